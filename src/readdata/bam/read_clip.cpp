#include "readdata/bam/read_clip.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "readdata/bam/read_name_filter.h"

namespace galvorin {

namespace {

using Pos = int64_t;  // signed positions for the linear soft-clip mappings

inline uint32_t opOf(uint32_t c) { return c & 0xf; }
inline uint32_t lenOf(uint32_t c) { return c >> 4; }
inline bool isMatch(uint32_t op) { return op == CIGAR_MATCH || op == CIGAR_EQUAL || op == CIGAR_DIFF; }

// True when the CIGAR consumes exactly the read's bases (or there is no CIGAR).
bool wellFormed(const Read& r) {
  if (r.nCigar <= 0) return true;
  int64_t q = 0;
  for (int i = 0; i < r.nCigar; ++i) {
    if (cigarConsumesQuery(r.cigar[i])) q += lenOf(r.cigar[i]);
  }
  return q == r.length;
}

// Soft-clip lengths at both ends (hard clips skipped).
void softClips(const Read& r, int& lead, int& trail) {
  lead = trail = 0;
  for (int i = 0; i < r.nCigar; ++i) {
    uint32_t op = opOf(r.cigar[i]);
    if (op == CIGAR_HARD_CLIP) continue;
    if (op != CIGAR_SOFT_CLIP) break;
    lead += lenOf(r.cigar[i]);
  }
  for (int i = r.nCigar - 1; i >= 0; --i) {
    uint32_t op = opOf(r.cigar[i]);
    if (op == CIGAR_HARD_CLIP) continue;
    if (op != CIGAR_SOFT_CLIP) break;
    trail += lenOf(r.cigar[i]);
  }
  if (lead + trail > r.length) trail = std::max(0, r.length - lead);
}

// Read offset of the base aligned at reference position `locus` (pos <= locus <= end):
// an insertion just before it is counted (so a fragment starting there leaves it out
// and one ending there keeps it); inside a deletion it is the next read base.
struct OffsetAt {
  int32_t offset = 0;
  bool inDel = false;     // locus lies strictly inside a D element, or at its start
  Locus delStart = 0;
  Locus delEnd = 0;
  bool afterDel = false;  // locus is exactly the end of a D element
};
OffsetAt offsetAt(const Read& r, Locus locus) {
  OffsetAt res;
  uint32_t rem = locus > r.pos ? locus - r.pos : 0;
  int32_t o = 0;
  Locus ref = r.pos;
  bool aligned = false;
  bool lastDel = false;
  Locus lastDelStart = 0;
  for (int i = 0; i < r.nCigar; ++i) {
    uint32_t op = opOf(r.cigar[i]);
    uint32_t len = lenOf(r.cigar[i]);
    if (isMatch(op)) {
      if (rem < len) {
        res.offset = o + rem;
        res.afterDel = rem == 0 && lastDel;
        res.delStart = lastDelStart;
        res.delEnd = ref;
        return res;
      }
      rem -= len;
      o += len;
      ref += len;
      aligned = true;
      lastDel = false;
    } else if (op == CIGAR_INS) {
      o += len;
    } else if (op == CIGAR_SOFT_CLIP) {
      if (aligned && rem == 0) break;  // trailing clip: the aligned part has ended
      o += len;
    } else if (op == CIGAR_DEL || op == CIGAR_REF_SKIP) {
      if (rem < len) {
        res.offset = o;
        if (op == CIGAR_DEL) {
          res.inDel = true;
          res.delStart = ref;
          res.delEnd = ref + len;
        }
        return res;
      }
      rem -= len;
      lastDel = op == CIGAR_DEL;
      lastDelStart = ref;
      ref += len;
      aligned = true;
    }
  }
  res.offset = o + static_cast<int32_t>(rem);
  res.afterDel = rem == 0 && lastDel;
  res.delStart = lastDelStart;
  res.delEnd = ref;
  return res;
}

// Reference position of read offset `o` through the CIGAR. Inside an insertion or a
// soft clip: the next aligned base. `endSide`: an offset reached exactly at a deletion
// stays before it (skipped regions are passed over either way).
Pos locusOfOffset(const Read& r, int32_t o, bool endSide) {
  int32_t q = 0;
  Pos ref = r.pos;
  for (int i = 0; i < r.nCigar; ++i) {
    uint32_t op = opOf(r.cigar[i]);
    uint32_t len = lenOf(r.cigar[i]);
    if (isMatch(op)) {
      if (o < q + static_cast<int32_t>(len)) return ref + (o - q);
      q += len;
      ref += len;
    } else if (op == CIGAR_INS || op == CIGAR_SOFT_CLIP) {
      q += len;
    } else if (op == CIGAR_DEL) {
      if (endSide && o == q) return ref;
      ref += len;
    } else if (op == CIGAR_REF_SKIP) {
      ref += len;
    }
  }
  return ref;
}

}  // namespace

uint32_t cigarKind(uint32_t element) {
  switch (opOf(element)) {
    case CIGAR_MATCH:
    case CIGAR_EQUAL:
    case CIGAR_DIFF:
      return cigarkind::SNP;
    case CIGAR_INS:
      return cigarkind::INS;
    case CIGAR_DEL:
      return cigarkind::DEL;
    case CIGAR_SOFT_CLIP:
      return cigarkind::SOFTCLIP;
    case CIGAR_HARD_CLIP:
      return 0;
    default:
      return cigarkind::OTHER;
  }
}

bool getAlignment(const Read& r, Locus start, Locus end, int& soff, int& eoff) {
  if (r.pos >= end || start >= r.end) return false;
  if (!wellFormed(r)) return false;
  uint32_t rem = std::max(start, r.pos) - r.pos;
  int32_t o = 0;
  int i = 0;
  Locus elemRef = r.pos;  // reference position at the start of element i
  int32_t elemOff = 0;    // read offset at the start of element i
  Locus ref = r.pos;
  bool found = false;
  for (; i < r.nCigar; ++i) {
    uint32_t op = opOf(r.cigar[i]);
    uint32_t len = lenOf(r.cigar[i]);
    elemRef = ref;
    elemOff = o;
    if (isMatch(op)) {
      if (rem < len) {
        soff = o + rem;
        found = true;
        break;
      }
      rem -= len;
      o += len;
      ref += len;
    } else if (op == CIGAR_INS || op == CIGAR_SOFT_CLIP) {
      o += len;
    } else if (op == CIGAR_DEL || op == CIGAR_REF_SKIP) {
      if (rem < len) {
        soff = o;
        found = true;
        break;
      }
      rem -= len;
      ref += len;
    }
  }
  if (!found) {
    soff = o + rem;
    eoff = o + static_cast<int32_t>(std::min(end, r.end) - std::min(std::min(end, r.end), ref));
    eoff = std::min(eoff, r.length);
    soff = std::min(soff, eoff);
    return true;
  }
  Locus limit = std::min(end, r.end);
  uint32_t dist = limit > elemRef ? limit - elemRef : 0;
  o = elemOff;
  bool stopped = false;
  for (; i < r.nCigar; ++i) {
    uint32_t op = opOf(r.cigar[i]);
    uint32_t len = lenOf(r.cigar[i]);
    if (isMatch(op)) {
      if (dist < len) {
        o += dist;
        stopped = true;
        break;
      }
      dist -= len;
      o += len;
    } else if (op == CIGAR_INS || op == CIGAR_SOFT_CLIP) {
      o += len;
    } else if (op == CIGAR_DEL || op == CIGAR_REF_SKIP) {
      if (dist < len) {
        stopped = true;
        break;
      }
      dist -= len;
    }
  }
  eoff = stopped ? o : o + static_cast<int32_t>(dist);
  eoff = std::min(eoff, r.length);
  soff = std::min(soff, eoff);
  return true;
}

void beginCigarWalk(const Read& r, CigarCursor& c, Locus start, Locus end, uint32_t mask) {
  c.winStart = std::max(start, r.pos);
  c.winEnd = std::min(end, r.end);
  c.refStart = c.refEnd = r.pos;
  c.mask = mask;
  c.readStart = c.readEnd = 0;
  c.index = 0;
  c.type = c.prevType = c.nextType = 0;
  c.op = 0;
  // A malformed record reports nothing.
  if (!wellFormed(r)) c.index = static_cast<uint32_t>(std::max(r.nCigar, 0));
}

bool nextCigarEvent(const Read& r, CigarCursor& c) {
  const uint32_t n = static_cast<uint32_t>(std::max(r.nCigar, 0));
  while (c.index < n && c.refEnd <= c.winEnd) {
    uint32_t e = r.cigar[c.index++];
    uint32_t len = lenOf(e);
    c.prevType = c.type;
    c.refStart = c.refEnd;
    c.readStart = c.readEnd;
    c.op = cigarOpChar(e);
    c.type = cigarKind(e);
    bool ref = cigarConsumesRef(e), query = cigarConsumesQuery(e);
    if (ref) c.refEnd += len;
    if (query) c.readEnd += len;
    if (c.type == 0) continue;  // H
    if (!(c.type & c.mask)) continue;
    if (c.refEnd < c.winStart) continue;
    if (c.refEnd == c.winStart && c.refStart < c.refEnd) continue;
    if (c.refStart < c.winStart) {
      uint32_t d = c.winStart - c.refStart;
      c.refStart = c.winStart;
      if (query) c.readStart += d;
      c.prevType = c.type;
    }
    if (c.refEnd > c.winEnd) {
      uint32_t d = c.refEnd - c.winEnd;
      c.refEnd = c.winEnd;
      if (query) c.readEnd -= d;
      c.nextType = c.type;
      c.index = n;
    } else {
      c.nextType = c.index < n ? cigarKind(r.cigar[c.index]) : 0;
    }
    return c.refStart < c.refEnd || c.readStart < c.readEnd;
  }
  return false;
}

// ---------------------------------------------------------------------------------
// Clip builders

namespace {

bool inwardPair(const Read& r) {
  if (r.isize == 0) return false;
  if ((r.flag & (bamflag::kPaired | bamflag::kUnmapped | bamflag::kMateUnmapped)) != bamflag::kPaired) return false;
  bool rev = r.flag & bamflag::kReverse, mrev = r.flag & bamflag::kMateReverse;
  if (rev == mrev) return false;
  if (rev) return static_cast<Pos>(r.matePos) + 1 < static_cast<Pos>(r.end);
  return static_cast<Pos>(r.matePos) + r.isize >= static_cast<Pos>(r.pos);
}

}  // namespace

bool makeTrimmedClip(const Read& r, Locus start, Locus end, int minQual, ReadClip& out, int mode) {
  if (r.length <= 0 || !r.quals || !wellFormed(r)) return false;
  // 1. Quality trim.
  int32_t q0 = 0;
  while (q0 < r.length && r.quals[q0] < minQual) ++q0;
  if (q0 >= r.length) return false;
  int32_t q1 = r.length;
  while (q1 > q0 && r.quals[q1 - 1] < minQual) --q1;
  // 2. Unclipped span.
  Pos u0 = r.pos;
  for (int i = 0; i < r.nCigar; ++i) {
    uint32_t op = opOf(r.cigar[i]);
    if (op == CIGAR_HARD_CLIP) continue;
    if (op != CIGAR_SOFT_CLIP) break;
    Pos L = lenOf(r.cigar[i]);
    if (L > u0) {
      q0 = std::max<int32_t>(q0, static_cast<int32_t>(L - u0));
      u0 = 0;
    } else {
      u0 -= L;
    }
  }
  Pos u1 = r.end;
  for (int i = r.nCigar - 1; i >= 0; --i) {
    uint32_t op = opOf(r.cigar[i]);
    if (op == CIGAR_HARD_CLIP) continue;
    if (op != CIGAR_SOFT_CLIP) break;
    u1 += lenOf(r.cigar[i]);
  }
  int lead, trail;
  softClips(r, lead, trail);
  Pos a0 = r.pos, a1 = r.end;
  if (u0 + q1 < a0) {
    Pos d = a0 - u0 - q1;
    a0 += d;
    a1 += d;
    u1 += d;
    u0 = r.pos - q1;
  }
  // 3-4. Span.
  bool inward = inwardPair(r);
  Pos s, e;
  if ((mode & kClipTrimSoftClip) || ((mode & kClipTrimAdaptor) && !inward)) {
    s = a0;
    e = a1;
  } else {
    s = u0;
    e = u1;
  }
  if ((mode & kClipTrimAdaptor) && inward) {
    if (r.isReverse()) {
      s = std::max<Pos>(s, r.matePos);
    } else {
      e = std::min<Pos>(e, s + std::abs(static_cast<Pos>(r.isize)));
    }
  }
  // 5. Window.
  Pos sloc = std::max<Pos>(s, start), eloc = std::min<Pos>(e, end);
  if (sloc >= eloc) return false;
  // 6. Offsets: linear over the soft clips, through the CIGAR in the aligned part.
  auto offsetOf = [&](Pos loc, bool isEnd, Pos& adjusted) -> int32_t {
    adjusted = loc;
    if (loc < a0) return static_cast<int32_t>(lead - (a0 - loc));
    if (loc > a1 || (loc == a1 && !isEnd && loc > a0)) return static_cast<int32_t>(r.length - trail + (loc - a1));
    OffsetAt at = offsetAt(r, static_cast<Locus>(loc - (a0 - r.pos)));
    Pos shift = a0 - r.pos;
    if (!isEnd && at.inDel) adjusted = at.delEnd + shift;
    if (isEnd && (at.inDel || at.afterDel)) adjusted = at.delStart + shift;
    return at.offset;
  };
  Pos adj;
  int32_t soff = offsetOf(sloc, false, adj);
  sloc = adj;
  int32_t eoff = offsetOf(eloc, true, adj);
  eloc = adj;
  if (sloc >= eloc) return false;
  // Inverse mapping for the quality trim.
  auto locusOf = [&](int32_t o, bool isEnd) -> Pos {
    if (o < lead) return a0 - (lead - o);
    if (o >= r.length - trail && !(isEnd && o == r.length - trail)) return a1 + (o - (r.length - trail));
    return locusOfOffset(r, o, isEnd) + (a0 - r.pos);
  };
  // 7. Quality trim inside the window.
  if (soff < q0) {
    soff = q0;
    sloc = locusOf(q0, false);
    if (sloc >= eloc) return false;
  }
  if (eoff > q1) {
    eoff = q1;
    eloc = locusOf(q1, true);
  }
  soff = std::max(soff, 0);
  eoff = std::min(eoff, r.length);
  if (soff >= eoff || sloc >= eloc) return false;
  // 8. Output.
  out.read = &r;
  out.soff = soff;
  out.eoff = eoff;
  out.sloc = static_cast<Locus>(sloc);
  out.eloc = static_cast<Locus>(eloc);
  out.mate = nullptr;
  out.mateOffset = out.mateLength = 0;
  out.alignStart = static_cast<Locus>(a0);
  out.alignEnd = static_cast<Locus>(a1);
  return true;
}

void makeReadClips(Locus start, Locus end, int minQual, const std::list<Read*>& reads, std::vector<ReadClip>& out,
                   int mode) {
  out.clear();
  out.reserve(reads.size());
  ReadClip clip;
  for (const Read* r : reads) {
    if (makeTrimmedClip(*r, start, end, minQual, clip, mode)) out.push_back(clip);
  }
  std::sort(out.begin(), out.end());
}

void makeSortedReadClips(Locus start, Locus end, const std::list<Read*>& reads, std::vector<ReadClip>& out,
                         std::vector<int>& mateIndex) {
  out.clear();
  out.reserve(reads.size());
  for (const Read* r : reads) {
    if (!wellFormed(*r)) continue;
    Locus sloc = std::max(start, r->pos), eloc = std::min(end, r->end);
    if (sloc >= eloc) continue;
    OffsetAt s = offsetAt(*r, sloc);
    if (s.inDel) {
      sloc = s.delEnd;
      if (sloc >= eloc) continue;
    }
    OffsetAt e = offsetAt(*r, eloc);
    if (e.inDel || e.afterDel) eloc = e.delStart;
    int32_t soff = s.offset, eoff = std::min(e.offset, r->length);
    if (sloc >= eloc || soff >= eoff) continue;
    ReadClip c;
    c.read = r;
    c.soff = soff;
    c.eoff = eoff;
    c.sloc = sloc;
    c.eloc = eloc;
    c.alignStart = sloc;
    c.alignEnd = eloc;
    out.push_back(c);
  }
  std::sort(out.begin(), out.end());
  mateIndex.assign(out.size(), -1);
  std::unordered_map<const char*, int, ReadNameHash, ReadNameEqual> seen;
  for (int j = 0; j < static_cast<int>(out.size()); ++j) {
    auto [it, fresh] = seen.emplace(out[j].read->name, j);
    if (!fresh) {
      mateIndex[j] = it->second;
      mateIndex[it->second] = j;
    }
  }
}

bool makeClip(const Read& r, Locus start, Locus end, Locus site, int flank, int minQual, ReadClip& out) {
  if (r.length <= 0 || !r.quals || !wellFormed(r)) return false;
  int lead, trail;
  softClips(r, lead, trail);
  // 1. Spans: offsets o < lead lie at u0 + o - g, offsets in the trailing clip at
  // u1 - (r - o).
  Pos u0 = r.pos, g = 0;
  for (int i = 0; i < r.nCigar; ++i) {
    uint32_t op = opOf(r.cigar[i]);
    if (op == CIGAR_HARD_CLIP) continue;
    if (op != CIGAR_SOFT_CLIP) break;
    Pos L = lenOf(r.cigar[i]);
    if (L > u0) {
      g = std::max(g, L - u0);
      u0 = 0;
    } else {
      u0 -= L;
    }
  }
  Pos u1 = static_cast<Pos>(r.end) + trail;
  Pos h = r.pos, v = r.end;
  Pos rl = r.length;
  // 2. Adaptor cut for an inward pair.
  if (r.isize != 0 && (r.flag & (bamflag::kPaired | bamflag::kUnmapped | bamflag::kMateUnmapped)) == bamflag::kPaired &&
      (bool(r.flag & bamflag::kReverse) != bool(r.flag & bamflag::kMateReverse))) {
    if (!r.isReverse() && static_cast<Pos>(r.pos) <= static_cast<Pos>(r.matePos) + r.isize) {
      v = std::min<Pos>(r.end, static_cast<Pos>(r.pos) + std::abs(static_cast<Pos>(r.isize)));
      if (v < static_cast<Pos>(r.end)) {
        rl -= u1 - v;
        u1 = v;
      }
    } else if (r.isReverse() && static_cast<Pos>(r.matePos) + 1 < static_cast<Pos>(r.end)) {
      h = std::max<Pos>(r.pos, r.matePos);
      if (h > static_cast<Pos>(r.pos)) {
        g += h - u0;
        u0 = h;
      }
    }
  }
  if (rl <= g) return false;
  // 3. Window end.
  Pos E = end, S = start;
  if (u0 + 1 < E && E < u0 + rl - g) {
    Pos e = g + E - u0;
    if (E <= h) {
      // The window ends in the leading soft clip: no aligned base reaches it.
      u1 = v = E;
    } else if (E <= v) {
      u1 = locusOfOffset(r, static_cast<int32_t>(std::min<Pos>(e, r.length)), false);
    } else {
      u1 -= rl - e;
    }
    rl = e;
  }
  // 4. Window start.
  if (u0 + 1 < S && S < u1) {
    if (S < h) {
      g += S - u0;
      u0 = S;
    } else if (S >= v) {
      return false;
    } else {
      g = offsetAt(r, static_cast<Locus>(S)).offset;
      h = u0 = S;
    }
  }
  rl = std::min<Pos>(rl, r.length);
  if (g < 0 || g >= rl) return false;
  // 5. Quality trim (bases at minQual are dropped here).
  Pos soff = g;
  while (soff < rl && r.quals[soff] <= minQual) ++soff;
  Pos eoff = rl;
  while (eoff > soff && r.quals[eoff - 1] <= minQual) --eoff;
  if (soff >= eoff) return false;
  // 6. Loci.
  auto locusOf = [&](Pos o, bool isEnd) -> Pos {
    if (o < lead) return u0 + o - g;
    if (o >= r.length - trail && !(isEnd && o == r.length - trail)) return u1 - (rl - o);
    return locusOfOffset(r, static_cast<int32_t>(o), isEnd);
  };
  Pos s0 = locusOf(soff, false), e0 = locusOf(eoff, true);
  Pos sA = soff < lead ? h : s0;
  Pos eA = eoff > r.length - trail ? v : e0;
  if (eA <= sA) sA = eA = e0;
  // 7. Soft-clipped bases are kept only next to the site.
  Pos site64 = site, fl = flank;
  Pos cs = s0, ce = e0;
  bool keep = (sA >= site64 - fl && sA <= site64 + 1) || (eA > site64 && eA <= site64 + 1 + fl);
  if (!keep) {
    soff += sA - s0;
    eoff -= e0 - eA;
    cs = sA;
    ce = eA;
    if (soff >= eoff) return false;
  }
  if (soff < 0 || eoff > r.length) return false;
  // 8. Output with flanks (and room for an insertion at either end).
  Pos af = std::abs(fl);
  Pos sloc = std::max<Pos>(cs - af, 0);
  if (s0 == static_cast<Pos>(r.pos) && r.nCigar > 0 && opOf(r.cigar[0]) == CIGAR_INS) {
    sloc = std::max<Pos>(sloc - lenOf(r.cigar[0]), 0);
  }
  Pos eloc = ce + af;
  if (e0 == static_cast<Pos>(r.end) && r.nCigar > 0 && opOf(r.cigar[r.nCigar - 1]) == CIGAR_INS) {
    eloc += lenOf(r.cigar[r.nCigar - 1]);
  }
  out.read = &r;
  out.soff = static_cast<int32_t>(soff);
  out.eoff = static_cast<int32_t>(eoff);
  out.sloc = static_cast<Locus>(sloc);
  out.eloc = static_cast<Locus>(std::min<Pos>(eloc, UINT32_MAX));
  out.mate = nullptr;
  out.mateOffset = out.mateLength = 0;
  out.alignStart = static_cast<Locus>(std::max<Pos>(sA, 0));
  out.alignEnd = static_cast<Locus>(std::max<Pos>(eA, 0));
  return true;
}

// ---------------------------------------------------------------------------------
// Mates

bool ReadClip::linkMate(ReadClip& other) {
  ReadClip* a = this;
  ReadClip* b = &other;
  if (a->sloc > b->sloc) std::swap(a, b);
  if (b->sloc >= a->eloc || a->sloc >= b->eloc) return false;
  Pos f;
  if (b->sloc == a->sloc) {
    f = 0;
  } else if (b->sloc < a->alignStart) {
    f = static_cast<Pos>(b->sloc) - a->sloc;
  } else if (b->sloc < a->alignEnd) {
    f = offsetAt(*a->read, b->sloc).offset - a->soff;
  } else {
    f = a->length() - (static_cast<Pos>(a->eloc) - b->sloc);
  }
  f = std::clamp<Pos>(f, 0, a->length());
  Pos len = std::min<Pos>(a->length() - f, b->length());
  if (len < 0) len = 0;
  a->mate = b;
  a->mateOffset = static_cast<int32_t>(f);
  b->mate = a;
  b->mateOffset = 0;
  a->mateLength = b->mateLength = static_cast<int32_t>(len);
  return true;
}

const uint8_t* ReadClip::mateAdjustedQuals(uint8_t* buffer) const {
  const uint8_t* q = read->quals + soff;
  if (!mate) return q;
  memcpy(buffer, q, length());
  // Bases are decoded lazily; decoding does not change what the read is.
  const char* mine = const_cast<Read*>(read)->getBases();
  const char* theirs = const_cast<Read*>(mate->read)->getBases();
  for (int32_t i = 0; i < mateLength; ++i) {
    int32_t k = mateOffset + i;
    if (k >= length() || mate->mateOffset + i >= mate->length()) break;
    if (mine[soff + k] == theirs[mate->soff + mate->mateOffset + i]) {
      buffer[k] = std::min<uint8_t>(buffer[k], 20);
    } else {
      buffer[k] = 0;
    }
  }
  return buffer;
}

bool ReadClip::operator<(const ReadClip& o) const {
  if (sloc != o.sloc) return sloc < o.sloc;
  return read->compare(*o.read) < 0;
}

void linkMateClips(std::vector<ReadClip>& clips) {
  std::unordered_map<const char*, size_t, ReadNameHash, ReadNameEqual> open;
  for (size_t i = 0; i < clips.size(); ++i) {
    const Read* r = clips[i].read;
    if (r->matePos == -1 || static_cast<Pos>(r->matePos) >= static_cast<Pos>(clips[i].eloc)) continue;
    auto it = open.find(r->name);
    if (it == open.end()) {
      open.emplace(r->name, i);
    } else {
      size_t k = it->second;
      open.erase(it);
      clips[k].linkMate(clips[i]);
    }
  }
}

// ---------------------------------------------------------------------------------
// Read pairs

namespace {

using ReadIt = std::list<Read*>::iterator;
using NameMap = std::unordered_map<const char*, ReadIt, ReadNameHash, ReadNameEqual>;

template <typename Take, typename OnRepeat>
void extractPairs(std::list<Read*>& in, std::list<Read*>& out, Take take, OnRepeat onRepeat) {
  NameMap seen;
  for (ReadIt it = in.begin(); it != in.end();) {
    ReadIt cur = it++;
    Read* r = *cur;
    if (!take(*r)) continue;
    auto found = seen.find(r->name);
    if (found == seen.end()) {
      seen.emplace(r->name, cur);
      continue;
    }
    ReadIt first = found->second;
    if (onRepeat(**first, *r)) {
      seen.erase(found);
      out.splice(out.end(), in, first);
      out.splice(out.end(), in, cur);
    } else {
      // The name now points at the later read (the key text must follow it).
      seen.erase(found);
      seen.emplace(r->name, cur);
    }
  }
}

}  // namespace

void extractMatePairs(std::list<Read*>& in, std::list<Read*>& out, uint32_t mask) {
  extractPairs(
      in, out, [mask](const Read& r) { return (r.flag & bamflag::kPaired) && (r.combinedFlag() & mask) == 0; },
      [](const Read&, const Read&) { return true; });
}

void extractPairedReads(std::list<Read*>& in, std::list<Read*>& out) {
  extractPairs(
      in, out, [](const Read& r) { return (r.flag & bamflag::kPaired) != 0; },
      [](const Read& first, const Read& cur) { return cur.pos < first.end; });
}

void extractOverlappingMates(std::list<Read*>& in, std::list<Read*>& out) {
  extractPairs(
      in, out,
      [](const Read& r) { return r.matePos != -1 && static_cast<Pos>(r.matePos) < static_cast<Pos>(r.end); },
      [](const Read&, const Read&) { return true; });
}

void countClippedQuals(const Read& r, int& leading, int& trailing, int minQual) {
  leading = trailing = 0;
  if (r.nCigar <= 0 || !wellFormed(r)) return;
  auto count = [&](int32_t from, int32_t n) {
    int c = 0;
    if (!r.quals) return n;
    for (int32_t k = from; k < from + n && k < r.length; ++k) c += r.quals[k] >= minQual;
    return c;
  };
  int32_t o = 0;
  int li = 0;
  for (; li < r.nCigar; ++li) {
    uint32_t op = opOf(r.cigar[li]);
    if (op == CIGAR_HARD_CLIP) continue;
    if (op != CIGAR_SOFT_CLIP) break;
    leading += count(o, lenOf(r.cigar[li]));
    o += lenOf(r.cigar[li]);
  }
  o = r.length;
  // A CIGAR of clips only has counted everything as leading.
  for (int i = r.nCigar - 1; i >= li; --i) {
    uint32_t op = opOf(r.cigar[i]);
    if (op == CIGAR_HARD_CLIP) continue;
    if (op != CIGAR_SOFT_CLIP) break;
    o -= lenOf(r.cigar[i]);
    trailing += count(o, lenOf(r.cigar[i]));
  }
}

}  // namespace galvorin
