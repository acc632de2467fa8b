/*
 * Decides whether a right-clip and a left-clip breakpoint belong to one rearrangement by laying
 * their junction texts over each other, and walks the records of each contig to propose the pairs.
 * A pair that fits ends as a record, a realignment candidate or, outside the length limits,
 * neither. Activity checks and marks go through the groups in SweepState, so the order of
 * proposals decides which partner a record gets.
 */
#include "algo/VAva/sv_sweeps.h"

#include <algorithm>
#include <cstdlib>

#include "algo/VAva/breakpoint_merge.h"
#include "algo/VAva/seq_match.h"

namespace galvorin {
namespace svengine {

double meanMapq(const PointMtStruct& r) {
  // Syn-mode loading keeps unsupported records; they count as mapping poorly rather
  // than dividing by zero.
  return r.support > 0 ? static_cast<double>(r.mapqSum) / r.support : 0.0;
}

bool lowMapq(const PointMtStruct& r) { return meanMapq(r) < 5.0; }

bool testDelDup(PointMtStruct& a, PointMtStruct& b, const std::string& contig, const std::string& contig2,
                const std::string& type, SweepState& st) {
  if (!isActive(a, st.groups) || !isActive(b, st.groups) || a.side != 'R' || b.side != 'L') return false;
  const std::string anchorA = anchorSeq(a), anchorB = anchorSeq(b);
  const std::string tA = anchorA + clipSeq(a), tB = clipSeq(b) + anchorB;
  // n bases of overlap (microhomology) between A's junction and B's; the first found.
  int n = 0;
  bool found = false;
  // Tried from no overlap down to ten bases, so the smallest overlap that fits wins. With
  // anchorLen 30, clipLen 20 and n = -2 the shift is 8: B's junction, at 20 in tB, faces base 28
  // of tA, two before A's junction.
  for (; n >= -10; --n) {
    int s1, s2, len;
    if (!textsDifferAtShift(tA, tB, static_cast<int>(a.anchorLen) + n - static_cast<int>(b.clipLen), s1, s2, len)) {
      found = true;
      break;
    }
  }
  if (!found) return false;

  markUsed(a, st.groups);
  markUsed(b, st.groups);
  st.explained.emplace_back(anchorA + anchorB, static_cast<int>(a.anchorLen));
  const char refBase = anchorB.empty() ? 'N' : anchorB[0];
  const int64_t support = totalSupport(st.groups, st.map, {&a});

  const bool lowA = lowMapq(a), lowB = lowMapq(b);
  if (st.lowMapqToLists && (lowA || lowB)) {
    RealignCandidate c;
    c.contig = contig;
    c.offset1 = n;
    c.meanMapq1 = meanMapq(a);
    c.meanMapq3 = meanMapq(b);
    c.refBase = refBase;
    c.support = static_cast<uint32_t>(support);
    // With one poor end, that end supplies seq1 and pos, while otherPos keeps the well-mapped one.
    // Candidates skip the length limits below.
    if (!lowA) {
      c.seq1 = anchorB;
      c.orient = 1;
      c.otherPos = a.pos;
      c.pos = b.pos;
      st.ds.push_back(std::move(c));
    } else if (!lowB) {
      c.seq1 = anchorA;
      c.orient = -1;
      c.otherPos = b.pos;
      c.pos = a.pos;
      st.ds.push_back(std::move(c));
    } else {
      c.seq1 = anchorA;
      c.seq2 = anchorB;
      c.orient = 1;
      c.otherPos = a.pos;
      c.pos = b.pos;
      st.dd.push_back(std::move(c));
    }
    return true;
  }

  // The overlap moves B's end to the right: with a.pos 100, b.pos 199 and n = -2, h is 202, giving
  // lo 100, hi 201 and length 102.
  const int64_t d = a.pos, h = static_cast<int64_t>(b.pos) + 1 - n;
  const int64_t lo = std::min(d, h), hi = std::max(d, h) - 1;
  if (contig2 != "=" && contig2 != contig) {
    writeImpreciseRecord(st.out, "FUS", contig, static_cast<int>(lo), static_cast<int>(hi), st.counter, refBase);
  } else {
    const int64_t length = std::llabs(h - d);
    if (length >= st.minLen && length <= st.maxLen)
      writeImpreciseRecord(st.out, d < static_cast<int64_t>(b.pos) ? "DEL" : "DUP", contig, static_cast<int>(lo),
                           static_cast<int>(hi), st.counter, refBase);
  }
  return true;
}

void inversionSweeps(SweepState& st, uint32_t gapTolerance, const InversionTester& test) {
  for (auto& [contig, recs] : st.map) {
    const size_t n = recs.size();
    if (n > 3)
      for (size_t i = 0; i < n - 3; ++i) {
        if (!neighbours(recs, i, st.groups, gapTolerance)) continue;
        // Starting at i + 2 keeps the two pairs from sharing a record; the bound leaves room for j
        // + 1.
        for (size_t j = i + 2; j < n - 1; ++j)
          if (neighbours(recs, j, st.groups, gapTolerance) && test(recs, i, j, contig, false, false, gapTolerance))
            break;
      }
    if (n > 2) {
      for (size_t i = 1; i - 1 < n - 2; ++i) {
        if (!isActive(recs[i - 1], st.groups) || i >= n - 1) continue;
        for (size_t j = i; j < n - 1; ++j)
          if (neighbours(recs, j, st.groups, 10) && test(recs, i - 1, j, contig, true, false, 10)) break;
      }
      for (size_t i = 0; i < n - 2; ++i) {
        if (!neighbours(recs, i, st.groups, 10)) continue;
        for (size_t j = i + 2; j < n; ++j)
          if (test(recs, i, j, contig, false, true, 10)) break;
      }
    }
  }
}

void deletionSweep(SweepState& st) {
  for (auto& [contig, recs] : st.map) {
    const size_t n = recs.size();
    // n is unsigned, so n - 1 would wrap on an empty contig and the loop would index records that
    // do not exist.
    if (n <= 1) continue;
    for (size_t k = 1; k - 1 < n - 1; ++k) {
      if (!isActive(recs[k - 1], st.groups)) continue;
      for (size_t j = k; j < n; ++j)
        if (testDelDup(recs[k - 1], recs[j], contig, "=", "DEL", st)) break;
    }
  }
}

void duplicationSweep(SweepState& st) {
  for (auto& [contig, recs] : st.map) {
    const size_t n = recs.size();
    if (n <= 1) continue;
    for (size_t k = 1; k < n; ++k) {
      if (!isActive(recs[k], st.groups)) continue;
      // Runs from k - 1 down to 0, nearest first; decrementing inside the condition lets the
      // unsigned index stop after 0.
      for (size_t m = k; m-- > 0;)
        if (testDelDup(recs[k], recs[m], contig, "=", "DUP", st)) break;
    }
  }
}

}  // namespace svengine
}  // namespace galvorin
