/*
 * Turns reads into ReadClip fragments in three ways: by trimming for assembly, by cutting out the
 * aligned part alone, and by building a flanked fragment around a site. Each route narrows a range
 * of read offsets and a range of loci side by side, using linear arithmetic in the soft clips and
 * CIGAR lookups in the aligned part, and gives up once either range is empty. The list builders
 * clear their output, add the surviving clips and sort them; anything that refers to a clip by
 * index or address has to be set after that sort.
 */
#include "readdata/bam/read_clip.h"

#include <algorithm>
#include <unordered_map>

#include "readdata/bam/cigar_walk_internal.h"
#include "readdata/bam/read_name_filter.h"

namespace galvorin {

using namespace cigarwalk;

namespace {

// Decides whether the template length may be used to cut adaptor read-through. Both mates must be
// mapped on opposite strands, and the positions must fit an inward layout. A forward read at 1000
// with its mate at 700 and isize -400 fails, since 300 < 1000; a reverse read ending at 250 with
// its mate at 100 passes.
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
    // The clip would run past position 0, so the bases with no locus are cut through q0. With pos
    // 3 and 5S, q0 becomes at least 2 and offset 2 lies at locus 0.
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
  // Every base that survived the quality trim lies in the leading soft clip. All loci move right
  // so that these bases end at the original pos: with pos 100, 10S and q1 = 6, d is 4, u0 becomes
  // 94 and the kept bases cover [94, 100). From here a0 and r.pos differ, so each CIGAR lookup
  // below must take the shift off and add it back.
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
      // The template length is counted from s, which is the unclipped start when soft clips are
      // kept: s = 90 and isize 120 put e at 210 at most.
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
    // A deletion has no read bases, so an edge inside one moves inwards. For 10M5D10M at 100, a
    // start at 112 becomes 115 and an end at 112 becomes 110; with both edges in the same deletion
    // they cross, and the check after the two calls rejects the clip.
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
    // The offset moves first and the locus is derived from it, so that both describe the same base
    // after the trim.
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

// Neither qualities nor soft clips play a part here: the window is intersected with [pos, end) and
// both edges are mapped through the CIGAR. Malformed reads and reads left without a base are
// skipped, so indexes in `out` do not match positions in `reads`.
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
  // Indexes are taken only now because the sort has fixed the final positions.
  mateIndex.assign(out.size(), -1);
  std::unordered_map<const char*, int, ReadNameHash, ReadNameEqual> seen;
  for (int j = 0; j < static_cast<int>(out.size()); ++j) {
    auto [it, fresh] = seen.emplace(out[j].read->name, j);
    if (!fresh) {
      // The map keeps the first clip of a name. Two clips point at each other; with three at 0, 1
      // and 2 the links end as 2, 0, 0, so a link need not be mutual.
      mateIndex[j] = it->second;
      mateIndex[it->second] = j;
    }
  }
}

// The state is kept in step throughout: g is the first kept offset and u0 its locus, rl is one
// past the last kept offset and u1 its locus, and [h, v) is the aligned span still in use. A step
// that moves one of a pair must move the other, since the final locusOf computes from them. `out`
// is written only on success.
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
        // The trailing clip goes together with the bases past the template end. With pos 100,
        // 100M10S and isize 80, v is 180 and u1 is 210, so rl drops from 110 to 80.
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
      // Inside the aligned part the offset comes from the CIGAR, whereas rl may have been counted
      // linearly, so g can reach rl; the check below catches that.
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
  // No aligned base is left, so the aligned part collapses to an empty one at e0.
  if (eA <= sA) sA = eA = e0;
  // 7. Soft-clipped bases are kept only next to the site.
  Pos site64 = site, fl = flank;
  Pos cs = s0, ce = e0;
  // With site 500 and flank 10, soft clips stay if the aligned part starts in [490, 501] or ends
  // in [501, 511]. Otherwise both ends are pulled in to the aligned part, and a fragment made only
  // of soft clip loses its whole length.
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

bool ReadClip::operator<(const ReadClip& o) const {
  // The tie-break dereferences `read`, so a default-built clip must not be sorted. std::sort is
  // not stable, so clips equal under both keys may come out in either order.
  if (sloc != o.sloc) return sloc < o.sloc;
  return read->compare(*o.read) < 0;
}

}  // namespace galvorin
