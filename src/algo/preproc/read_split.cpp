/*
 * Cuts spliced reads into one read per aligned stretch and trims short ends that reach into an
 * intron and match the reference badly there. splitAtSplices walks the CIGAR, has makeSplitPiece
 * build each stretch, and hands pieces to the output or, with a fixer, pieces and splices to the
 * OverhangFixer. The fixer checks pieces against splices in whichever order they arrive and
 * narrows a piece's clip range, which finalize then turns into a new read. Coordinates are
 * half-open, and a piece's owned flag says whether its read may be deleted here.
 */
#include "algo/preproc/read_split.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "readdata/bam/bam_record.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace {

// BAM CIGAR layout: length in the upper 28 bits, operation code in the lower 4, so 5S is 5 << 4 |
// 4 = 84.
uint32_t op(uint32_t len, uint32_t code) { return len << 4 | code; }

// Summed leading S lengths (H before or between them skipped) and the index after them.
int32_t leadingSoft(const uint32_t* c, int n, int* after = nullptr) {
  int32_t s = 0;
  int i = 0;
  for (; i < n; ++i) {
    const uint32_t o = cigarOp(c[i]);
    if (o == CIGAR_SOFT_CLIP)
      s += static_cast<int32_t>(cigarLen(c[i]));
    else if (o != CIGAR_HARD_CLIP)
      break;
  }
  // For a CIGAR made of clips alone this is n.
  if (after) *after = i;
  return s;
}

// Summed trailing S lengths (H skipped), only when that run lies after the leading one.
int32_t trailingSoft(const uint32_t* c, int n) {
  // Starting after the leading run keeps a CIGAR such as 10S from being counted at both ends.
  // 5H3S20M4S2H gives 3 leading and 4 trailing.
  int after = 0;
  leadingSoft(c, n, &after);
  int32_t s = 0;
  for (int i = n - 1; i >= after; --i) {
    const uint32_t o = cigarOp(c[i]);
    if (o == CIGAR_SOFT_CLIP)
      s += static_cast<int32_t>(cigarLen(c[i]));
    else if (o != CIGAR_HARD_CLIP)
      break;
  }
  return s;
}

// Covers the operations [from, to); 10M100N20M spans 130 reference bases but holds 30 read bases.
int32_t refLength(const uint32_t* c, int from, int to) {
  int32_t s = 0;
  for (int i = from; i < to; ++i)
    if (cigarConsumesRef(c[i])) s += static_cast<int32_t>(cigarLen(c[i]));
  return s;
}

int32_t queryLength(const uint32_t* c, int from, int to) {
  int32_t s = 0;
  for (int i = from; i < to; ++i)
    if (cigarConsumesQuery(c[i])) s += static_cast<int32_t>(cigarLen(c[i]));
  return s;
}

// With a fixer the piece goes to its pending list and out stays as it was, so splitAtSplices then
// returns 0.
void pass(OverhangFixer* fixer, std::deque<SplitPiece>& out, Read* r, int32_t owned) {
  SplitPiece p;
  p.set(r, 0, INT32_MAX, owned);
  if (fixer)
    fixer->addPiece(p);
  else
    out.push_back(p);
}

}  // namespace

void SplitPiece::set(Read* r, int32_t lo, int32_t hi, int32_t own) {
  read = r;
  owned = own;
  readLength = r ? r->length : 0;
  if (!r) {
    unclippedStart = unclippedEnd = clipStart = clipEnd = 0;
    return;
  }
  // Soft clips widen the bounds, hard clips do not, as their bases are not in the read. A read at
  // 3 with 5S in front starts at -2, and with lo = 0 its clipStart becomes 0; applyClip must not
  // take that for a cut.
  unclippedStart = static_cast<int32_t>(r->pos) - leadingSoft(r->cigar, r->nCigar);
  unclippedEnd = static_cast<int32_t>(r->end) + trailingSoft(r->cigar, r->nCigar);
  clipStart = std::max(unclippedStart, lo);
  clipEnd = std::min(unclippedEnd, hi);
}

// Returns the same pointer when there is nothing to cut or nothing would remain, else a new heap
// read that the caller has to take over.
Read* SplitPiece::applyClip() const {
  const int32_t u0 = unclippedStart, u1 = unclippedEnd;
  if (!read || clipStart >= clipEnd) return read;
  const bool uncutStart = clipStart == u0 || (clipStart == 0 && u0 < 0);
  if (uncutStart && clipEnd == u1) return read;
  // The distance from the unclipped start is used as a number of read bases to drop; insertions
  // and deletions inside the cut are made up for by startShift and endShift.
  const int32_t cutStart = (clipStart == 0 && u0 < 0) ? 0 : clipStart - u0;
  const int32_t cutEnd = u1 - clipEnd;
  const int32_t keepEnd = readLength - cutEnd;
  if (cutStart < 0 || keepEnd <= cutStart) return read;
  const uint32_t* c = read->cigar;
  const int n = read->nCigar;
  const int32_t leadH = n > 0 && cigarOp(c[0]) == CIGAR_HARD_CLIP ? static_cast<int32_t>(cigarLen(c[0])) : 0;
  // At least two operations are needed, or a lone H would be counted at both ends.
  const int32_t trailH =
      n >= 2 && cigarOp(c[n - 1]) == CIGAR_HARD_CLIP ? static_cast<int32_t>(cigarLen(c[n - 1])) : 0;
  std::vector<uint32_t> cig;
  int32_t startShift = 0, endShift = 0, q = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t o = cigarOp(c[i]);
    const int32_t len = static_cast<int32_t>(cigarLen(c[i]));
    if (o == CIGAR_HARD_CLIP) continue;
    if (cigarConsumesQuery(c[i])) {
      // Keeps the part of the operation inside the kept bases [cutStart, keepEnd).
      const int32_t a = std::max(q, cutStart), b = std::min(q + len, keepEnd);
      if (b > a) cig.push_back(op(static_cast<uint32_t>(b - a), o));
      if (o == CIGAR_INS) {
        // Inserted bases take no room on the reference, so those cut away are taken off the hard
        // clip's length.
        startShift -= std::max(0, std::min(q + len, cutStart) - q);
        endShift -= std::max(0, q + len - std::max(q, keepEnd));
      }
      q += len;
    } else if (o == CIGAR_DEL || o == CIGAR_PAD) {
      // A deletion right at the cut is kept here and then merged into the hard clip by
      // normalizeHardClips.
      if (cutStart <= q && q < keepEnd) cig.push_back(c[i]);
      if (o == CIGAR_DEL) {
        // A deletion inside the cut has no bases but does span reference, so it lengthens the
        // clip: dropping 5 bases from 3M2D7M at 100 gives 7H5M at 107.
        if (q < cutStart) startShift += len;
        if (q >= keepEnd) endShift += len;
      }
    }
  }
  int32_t lead = leadH + cutStart;
  if (lead > 0) lead += startShift;
  if (lead > 0) cig.insert(cig.begin(), op(static_cast<uint32_t>(lead), CIGAR_HARD_CLIP));
  const int32_t trail = trailH + cutEnd + endShift;
  if (trail > 0) cig.push_back(op(static_cast<uint32_t>(trail), CIGAR_HARD_CLIP));
  normalizeHardClips(cig);
  int32_t position = static_cast<int32_t>(read->pos);
  // The start moves by the growth of the leading clips, H and S together. Dropping 3 bases of
  // 5S10M gives 3H2S10M, still 5 clipped, so the position stays.
  if (cutStart > 0) {
    auto clipSum = [](const uint32_t* v, size_t count) {
      int32_t s = 0;
      for (size_t i = 0; i < count; ++i) {
        const uint32_t o = cigarOp(v[i]);
        if (o != CIGAR_HARD_CLIP && o != CIGAR_SOFT_CLIP) break;
        s += static_cast<int32_t>(cigarLen(v[i]));
      }
      return s;
    };
    position += clipSum(cig.data(), cig.size()) - clipSum(c, static_cast<size_t>(n));
  }
  return makePartialRead(read, position, cig, cutStart, keepEnd - cutStart);
}

void SplitPiece::finalize() {
  Read* r = applyClip();
  // An unchanged pointer must leave here, or an owned read would be deleted while the piece still
  // uses it.
  if (r == read) return;
  // A borrowed read is left to its owner. The new read is owned, and set opens the clip range
  // again from its own bounds.
  if (owned) delete read;
  set(r, 0, INT32_MAX, 1);
}

// An alignment should not begin or end with D or N next to the clip, so these are folded into the
// H: 5H2D10M becomes 7H10M and 2 is returned. The trailing side is not reported because it does
// not move the start.
int32_t normalizeHardClips(std::vector<uint32_t>& cigar) {
  int32_t added = 0;
  if (!cigar.empty() && cigarOp(cigar[0]) == CIGAR_HARD_CLIP) {
    uint32_t len = cigarLen(cigar[0]);
    size_t i = 1;
    while (i < cigar.size() && (cigarOp(cigar[i]) == CIGAR_DEL || cigarOp(cigar[i]) == CIGAR_REF_SKIP)) {
      len += cigarLen(cigar[i]);
      added += static_cast<int32_t>(cigarLen(cigar[i]));
      ++i;
    }
    cigar.erase(cigar.begin() + 1, cigar.begin() + static_cast<std::ptrdiff_t>(i));
    cigar[0] = op(len, CIGAR_HARD_CLIP);
  }
  if (cigar.size() >= 2 && cigarOp(cigar.back()) == CIGAR_HARD_CLIP) {
    uint32_t len = cigarLen(cigar.back());
    size_t i = cigar.size() - 1;
    while (i > 0 && (cigarOp(cigar[i - 1]) == CIGAR_DEL || cigarOp(cigar[i - 1]) == CIGAR_REF_SKIP)) {
      len += cigarLen(cigar[i - 1]);
      --i;
    }
    cigar.erase(cigar.begin() + static_cast<std::ptrdiff_t>(i), cigar.end() - 1);
    cigar.back() = op(len, CIGAR_HARD_CLIP);
  }
  return added;
}

// Name, flags, mapping quality, mate fields and tags are carried over from the whole read;
// position, CIGAR, bases and qualities are the piece's own. The caller owns the result.
Read* makePartialRead(Read* read, int32_t position, const std::vector<uint32_t>& cigar, int32_t queryOffset,
                      int32_t queryLength) {
  bam1_t whole;
  read->toBam(whole);
  const int32_t total = whole.l_qseq;
  // Checked before the offsets are used, so a CIGAR longer than the sequence throws instead of
  // reading past the buffers.
  if (queryOffset < 0 || queryLength < 0 || queryOffset + queryLength > total)
    throw std::runtime_error(std::string("read ") + whole.qname() + ": its CIGAR reaches past its " +
                             std::to_string(total) + " bases");
  std::vector<char> letters(static_cast<size_t>(total) + 1);
  bam_get_bases(&whole, letters.data(), false);
  const uint8_t* quals = whole.qual();
  const int32_t end = position + refLength(cigar.data(), 0, static_cast<int>(cigar.size()));
  bam1_t piece;
  if (bam_build_record(&piece, whole.qname(), whole.l_qname - 1, whole.flag, whole.tid, position, end, whole.mapq,
                       static_cast<int>(cigar.size()), cigar.data(), whole.mtid, whole.mpos, whole.isize, queryLength,
                       letters.data() + queryOffset, quals + queryOffset, whole.l_aux, whole.aux()) != 0)
    throw std::runtime_error(std::string("cannot build a piece of read ") + whole.qname());
  return new BAMRead(piece, read->readGroup, false, 0);
}

// Builds the read for operations [first, end). For 5S10M100N20M at 100 the pieces are 5S10M120H at
// 100 and 115H20M at 210, the second taking its bases from offset 15.
Read* makeSplitPiece(Read* read, int first, int end) {
  const uint32_t* c = read->cigar;
  const int n = read->nCigar;
  const int32_t pos = static_cast<int32_t>(read->pos);
  const int32_t pieceStart = pos + refLength(c, 0, first);
  const int32_t pieceEnd = pos + refLength(c, 0, end);
  const int32_t qoff = queryLength(c, 0, first);
  const int32_t qlen = queryLength(c, first, end);
  std::vector<uint32_t> cig(c + first, c + end);
  if (first > 0) {
    // The hard clip covers the reference distance to the read's start, introns included, plus its
    // soft clip, so start minus H still gives the whole read's unclipped start: 210 - 115 = 95.
    const int32_t h = leadingSoft(c, n) + (pieceStart - pos);
    if (h > 0) cig.insert(cig.begin(), op(static_cast<uint32_t>(h), CIGAR_HARD_CLIP));
  }
  if (end < n - 1) {
    const int32_t h = trailingSoft(c, n) + (static_cast<int32_t>(read->end) - pieceEnd);
    if (h > 0) cig.push_back(op(static_cast<uint32_t>(h), CIGAR_HARD_CLIP));
  }
  // Deletions folded into the leading clip lie before the first kept base, so the start moves past
  // them.
  const int32_t merged = normalizeHardClips(cig);
  return makePartialRead(read, pieceStart + merged, cig, qoff, qlen);
}

size_t splitAtSplices(Read* read, std::deque<SplitPiece>& out, int32_t windowStart, int32_t windowEnd,
                      OverhangFixer* fixer) {
  const size_t before = out.size();
  const uint32_t* c = read->cigar;
  const int n = read->nCigar;
  bool hasN = false;
  // A zero-length N skips nothing: no splice there.
  for (int i = 0; i < n && !hasN; ++i) hasN = cigarOp(c[i]) == CIGAR_REF_SKIP && cigarLen(c[i]) > 0;
  // An unspliced read is passed on as it is, lent and not owned, and without a test against the
  // window.
  if (!hasN) {
    pass(fixer, out, read, 0);
    return out.size() - before;
  }
  int32_t p = static_cast<int32_t>(read->pos), pieceStart = p;
  int lastN = -1;
  for (int i = 0; i < n; ++i) {
    const int32_t len = static_cast<int32_t>(cigarLen(c[i]));
    if (cigarOp(c[i]) == CIGAR_REF_SKIP && len > 0) {
      // Stretches that do not overlap the window are not built at all. The original spliced read
      // is not passed on and stays with the caller.
      if (pieceStart < windowEnd && p > windowStart) pass(fixer, out, makeSplitPiece(read, lastN + 1, i), 1);
      if (fixer && windowStart < p + len && p < windowEnd) fixer->addSplice({p, p + len});
      pieceStart = p + len;
      lastN = i;
    }
    // N consumes reference too, so this also carries p over the intron.
    if (cigarConsumesRef(c[i])) p += len;
  }
  if (pieceStart < windowEnd && static_cast<int32_t>(read->end) > windowStart)
    pass(fixer, out, makeSplitPiece(read, lastN + 1, n), 1);
  return out.size() - before;
}

void OverhangFixer::reset(int32_t maxBases, int32_t maxMismatches, const char* reference, int32_t refStart,
                          int32_t refEnd) {
  overhangMaxBases = maxBases;
  overhangMaxMismatches = maxMismatches;
  // The pointer is kept, not the bases, so the reference must outlive its use by the fixer.
  referenceBases = reference;
  referenceStart = refStart;
  referenceEnd = refEnd;
  splicesByStart.clear();
  splicesByEnd.clear();
  pending.clear();
}

size_t OverhangFixer::spliceCount() const {
  size_t n = 0;
  // Each splice is stored in both maps, so one of them is enough for the count.
  for (const auto& kv : splicesByStart) n += kv.second.size();
  return n;
}

void OverhangFixer::addPiece(const SplitPiece& piece) {
  SplitPiece p = piece;
  std::set<Splice> near;
  const int32_t u0 = p.unclippedStart, u1 = p.unclippedEnd;
  // Only a splice with an end inside the piece can cause an overhang, so the maps are searched by
  // start and by end within the piece's bounds. The set removes splices found both ways.
  auto take = [&](const std::map<int32_t, std::set<Splice>>& m) {
    for (auto it = m.lower_bound(u0 - 1); it != m.end() && it->first <= u1 + 1; ++it)
      for (const Splice& s : it->second)
        if (u0 < s.end && s.start < u1) near.insert(s);
  };
  take(splicesByStart);
  take(splicesByEnd);
  // Checked before the piece is stored; a trimmed piece has new bounds, and the next splice is
  // judged against those.
  for (const Splice& s : near) checkOverhang(s, p);
  pending.push_back(p);
}

void OverhangFixer::addSplice(const Splice& splice) {
  auto it = splicesByStart.find(splice.start);
  // A known splice has already been checked against the pending pieces, and later pieces find it
  // through the maps.
  if (it != splicesByStart.end() && it->second.count(splice)) return;
  for (SplitPiece& p : pending) checkOverhang(splice, p);
  splicesByStart[splice.start].insert(splice);
  splicesByEnd[splice.end].insert(splice);
}

void OverhangFixer::checkOverhang(const Splice& splice, SplitPiece& piece) const {
  if (!piece.read) return;
  const int32_t u0 = piece.unclippedStart, u1 = piece.unclippedEnd, L = piece.readLength;
  const int32_t s = splice.start, e = splice.end;
  int32_t len, refFrom, readFrom;
  bool endOverhang;
  // The piece starts before the intron and ends inside it. With splice 110 to 210 and a 33-base
  // piece from 80 to 113, the last 3 bases are compared with the reference from 110.
  if (u0 < s && s < u1 && u1 < e) {
    endOverhang = true;
    len = u1 - s;
    refFrom = s;
    readFrom = L - len;
  } else if (s < u0 && u0 < e && e < u1) {
    endOverhang = false;
    len = e - u0;
    refFrom = u0;
    readFrom = 0;
  } else {
    return;
  }
  // An overhang longer than the limit or than half the read is left alone.
  if (len > overhangMaxBases || len > L / 2) return;
  // Without reference bases for the whole overhang there is no verdict, and the piece stays as it
  // is.
  if (!referenceBases || refFrom < referenceStart || refFrom + len > referenceEnd) return;
  const char* bases = piece.read->getBases();
  if (!bases || readFrom < 0) return;
  int32_t mismatches = 0;
  bool clip = false;
  for (int32_t i = 0; i < len; ++i) {
    if (bases[readFrom + i] != referenceBases[refFrom - referenceStart + i]) ++mismatches;
    if (mismatches > overhangMaxMismatches) {
      clip = true;
      break;
    }
  }
  // Below the mismatch limit the piece is still trimmed when at least half the overhang, rounded
  // up, disagrees: 1 of 1, 2 of 3 or 2 of 4.
  if (!clip && mismatches < (len + 1) / 2) return;
  // The cut falls on the intron's edge: the piece then ends at the splice start or begins at the
  // splice end.
  if (endOverhang) {
    piece.clipStart = std::max(piece.clipStart, 0);
    piece.clipEnd = std::min(piece.clipEnd, s);
  } else {
    piece.clipStart = std::max(piece.clipStart, e);
  }
  piece.finalize();
}

}  // namespace galvorin
