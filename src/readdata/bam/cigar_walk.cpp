/*
 * Translates between reference positions and read offsets by stepping through a read's CIGAR, and
 * cuts the CIGAR into events inside a window. The mappings carry a remaining distance or a running
 * offset and stop at the element holding the target. A window walk keeps its whole state in the
 * caller's cursor, so beginCigarWalk must run before the repeated nextCigarEvent calls.
 * getAlignment, beginCigarWalk and countClippedQuals check wellFormed themselves; softClips,
 * offsetAt and locusOfOffset leave that to their caller.
 */
#include "readdata/bam/cigar_walk.h"

#include <algorithm>

#include "readdata/bam/cigar_walk_internal.h"

namespace galvorin {

namespace cigarwalk {

bool wellFormed(const Read& r) {
  if (r.nCigar <= 0) return true;
  // One element can be up to 2^28 - 1 long, so a few damaged ones would overflow a 32-bit sum.
  int64_t q = 0;
  for (int i = 0; i < r.nCigar; ++i) {
    if (cigarConsumesQuery(r.cigar[i])) q += lenOf(r.cigar[i]);
  }
  return q == r.length;
}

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
  // With clips only, both loops count the same elements: 10S on 10 bases gives lead 10 and trail
  // 10, and trail drops to 0 here.
  if (lead + trail > r.length) trail = std::max(0, r.length - lead);
}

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
        // Insertions before locus are already in o: for pos 100 and 5M2I5M, locus 105 gives 7, not
        // 5.
        res.offset = o + rem;
        // For pos 100 and 5M2D5M, locus 107 arrives here with rem 0 and lastDel set, and reports
        // the deletion [105, 107). The bounds mean nothing unless afterDel or inDel is set.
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
      // A leading clip is passed over and counted, as aligned is still false. For pos 100 and
      // 5M3S, locus 105 stops with offset 5 instead of 8.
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
  // No element contained locus; without a CIGAR this is simply locus - pos.
  res.offset = o + static_cast<int32_t>(rem);
  res.afterDel = rem == 0 && lastDel;
  res.delStart = lastDelStart;
  res.delEnd = ref;
  return res;
}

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
      // For pos 100 and 5M2D5M, offset 5 gives 105 with endSide and 107 without, where the next
      // match answers.
      if (endSide && o == q) return ref;
      ref += len;
    } else if (op == CIGAR_REF_SKIP) {
      ref += len;
    }
  }
  return ref;
}

}  // namespace cigarwalk

using namespace cigarwalk;

// M, = and X share a kind, so a mask cannot tell them apart; the 0 of a hard clip matches no mask.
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

// Works in two passes: the first finds the element containing the window start and sets soff, the
// second resumes at that same element to find eoff. For pos 100 and 5M2I5M, window [105, 107)
// gives [7, 9), while [100, 105) gives [0, 7) with the insertion.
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
        // A window wholly inside a deletion still returns true, with an empty range (soff ==
        // eoff).
        soff = o;
        found = true;
        break;
      }
      rem -= len;
      ref += len;
    }
  }
  if (!found) {
    // Reads without a CIGAR land here and map linearly: pos 100 and window [103, 106) give [3, 6).
    // The inner min keeps the subtraction from going below zero.
    soff = o + rem;
    eoff = o + static_cast<int32_t>(std::min(end, r.end) - std::min(std::min(end, r.end), ref));
    eoff = std::min(eoff, r.length);
    soff = std::min(soff, eoff);
    return true;
  }
  Locus limit = std::min(end, r.end);
  // Distances now count from the start of element i, not from the window start, because the second
  // pass consumes that element whole.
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
  // Placing index at the end makes the first nextCigarEvent call return false.
  c.op = 0;
  // A malformed record reports nothing.
  if (!wellFormed(r)) c.index = static_cast<uint32_t>(std::max(r.nCigar, 0));
}

bool nextCigarEvent(const Read& r, CigarCursor& c) {
  const uint32_t n = static_cast<uint32_t>(std::max(r.nCigar, 0));
  // The comparison includes equality so that an insertion lying exactly at winEnd is still
  // reported.
  while (c.index < n && c.refEnd <= c.winEnd) {
    uint32_t e = r.cigar[c.index++];
    uint32_t len = lenOf(e);
    // A zero-length element covers nothing: it is not an event, and it neither ends the
    // walk nor stands between the kinds of its neighbours.
    if (len == 0) continue;
    // Position and kind advance before any filter, so elements that are masked out still move the
    // offsets and still serve as prevType.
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
    // An element that ends at winStart is dropped if it covers reference, but an insertion or clip
    // sitting at winStart is kept.
    if (c.refEnd == c.winStart && c.refStart < c.refEnd) continue;
    // Both cuts on one element: 10M at pos 100 with window [103, 106) becomes reference 103 to 106
    // and read 3 to 6, with prevType and nextType equal to type.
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
      // Nothing behind a cut element can lie in the window, so the walk ends after this event.
      c.index = n;
    } else {
      uint32_t k = c.index;
      while (k < n && lenOf(r.cigar[k]) == 0) ++k;
      c.nextType = k < n ? cigarKind(r.cigar[k]) : 0;
    }
    // A match or deletion starting exactly at winEnd has been cut to nothing and must not be
    // reported.
    return c.refStart < c.refEnd || c.readStart < c.readEnd;
  }
  return false;
}

void countClippedQuals(const Read& r, int& leading, int& trailing, int minQual) {
  leading = trailing = 0;
  if (r.nCigar <= 0 || !wellFormed(r)) return;
  auto count = [&](int32_t from, int32_t n) {
    int c = 0;
    // Without qualities every clipped base counts as good.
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
    // Trailing clips are located backwards from the read end: 3S5M2S on 10 bases checks offsets 8
    // and 9.
    o -= lenOf(r.cigar[i]);
    trailing += count(o, lenOf(r.cigar[i]));
  }
}

}  // namespace galvorin
