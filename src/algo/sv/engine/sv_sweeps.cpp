/*
 * Walks each contig's breakpoint records and joins those whose anchored and clipped bases spell
 * the same junction. The sweeps choose which records to try together, and testDelDup and
 * testInversion decide by sequence. A match marks its records used in the shared groups and adds
 * the junction text to the explained list; then it either writes an imprecise record or, where an
 * end maps poorly, leaves a candidate for realignment. Used records are passed over from then on,
 * so the order of the sweeps and of their loops decides which match wins.
 */
#include "algo/sv/engine/sv_sweeps.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "algo/sv/engine/breakpoint_merge.h"
#include "algo/sv/engine/seq_match.h"

namespace galvorin {
namespace svengine {

double meanMapq(const PointMtStruct& r) {
  // Syn-mode loading keeps unsupported records; they count as mapping poorly rather
  // than dividing by zero.
  return r.support > 0 ? static_cast<double>(r.mapqSum) / r.support : 0.0;
}

// Three reads with a MAPQ sum of 14 average 4.67 and count as low; so does a record without reads.
bool lowMapq(const PointMtStruct& r) { return meanMapq(r) < 5.0; }

void writeImpreciseList(const SvOutput& out, const std::vector<RealignCandidate>& list, CandidateKind kind,
                        uint32_t& counter, int64_t minLen, int64_t maxLen) {
  for (const RealignCandidate& c : list) {
    if (kind == CandidateKind::Inversion) {
      const int64_t lo = std::min(c.pos, c.otherPos), hi = std::max(c.pos, c.otherPos);
      // Both ends belong to the inverted stretch, hence the + 1: 1000 and 1999 make 1000 bases.
      const int64_t length = std::llabs(hi - lo + 1);
      if (length >= minLen && length <= maxLen)
        writeImpreciseRecord(out, "INV", c.contig, static_cast<int>(lo), static_cast<int>(hi), counter, c.refBase);
      continue;
    }
    int64_t far = c.otherPos, near = c.pos;
    // After the swap near is the 'R' end and far the 'L' end, whichever of them was sent for
    // realignment, so the lines below repeat the arithmetic of testDelDup. With near 1000, far
    // 1999 and offset1 -2, e is 2002 and a DEL of 1002 bases is written.
    if (c.orient == 1) std::swap(far, near);
    const int64_t e = far - c.offset1 + 1;
    const int64_t length = std::llabs(e - near);
    if (length >= minLen && length <= maxLen)
      writeImpreciseRecord(out, near < far ? "DEL" : "DUP", c.contig, static_cast<int>(std::min(near, e)),
                           static_cast<int>(std::max(near, e) - 1), counter, c.refBase);
  }
}

bool testDelDup(PointMtStruct& a, PointMtStruct& b, const std::string& contig, const std::string& contig2,
                const std::string& type, SweepState& st) {
  // A must be the 'R' record and B the 'L' one. The sweeps offer pairs without looking at their
  // sides and rely on this test to turn the others away.
  if (!isActive(a, st.groups) || !isActive(b, st.groups) || a.side != 'R' || b.side != 'L') return false;
  const std::string anchorA = anchorSeq(a), anchorB = anchorSeq(b);
  const std::string tA = anchorA + clipSeq(a), tB = clipSeq(b) + anchorB;
  // n bases of overlap (microhomology) between A's junction and B's; the first found.
  int n = 0;
  bool found = false;
  // n runs from 0 down to -10, so an overlap of 3 bases is n = -3. The shift puts B's junction n
  // bases from A's: with 60 anchor bases in A and 20 clipped bases in B, n = 0 tries shift 40 and
  // n = -3 tries 37.
  for (; n >= -10; --n) {
    int s1, s2, len;
    if (!textsDifferAtShift(tA, tB, static_cast<int>(a.anchorLen) + n - static_cast<int>(b.clipLen), s1, s2, len)) {
      found = true;
      break;
    }
  }
  if (!found) return false;

  // From here on the pair is spent. Even if the length limits below keep the record from being
  // written, the function returns true and the sweep stops looking for a partner for A.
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
    // At least one end is low here, so !lowA means that B alone is. The poorly mapped anchor
    // becomes seq1 and its position goes into pos, while otherPos keeps the well mapped end.
    // orient tells writeImpreciseList which of the two is A's: otherPos for 1, pos for -1.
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

  // Subtracting the negative n moves B's end past the shared bases, so they are counted once. For
  // a.pos 1000, b.pos 1999 and n = -2, h is 2002, the length 1002 and hi 2001, to which the writer
  // adds 1 for END.
  const int64_t d = a.pos, h = static_cast<int64_t>(b.pos) + 1 - n;
  const int64_t lo = std::min(d, h), hi = std::max(d, h) - 1;
  if (contig2 != "=" && contig2 != contig) {
    writeFusionRecord(st.out, contig, static_cast<int>(d), contig2, static_cast<int>(h), st.counter, refBase);
  } else {
    const int64_t length = std::llabs(h - d);
    if (length >= st.minLen && length <= st.maxLen)
      writeImpreciseRecord(st.out, d < static_cast<int64_t>(b.pos) ? "DEL" : "DUP", contig, static_cast<int>(lo),
                           static_cast<int>(hi), st.counter, refBase);
  }
  return true;
}

// Three sweeps run per contig: two neighbouring pairs, then a lone record followed by a pair, then
// a pair followed by a lone record. With testInversion a match uses up its records, so full pairs
// get the first choice. gapTolerance governs the first sweep alone; the other two use 10. The size
// checks come first because n is unsigned and n - 3 would wrap for a short list.
void inversionSweeps(SweepState& st, uint32_t gapTolerance, const InversionTester& test) {
  for (auto& [contig, recs] : st.map) {
    const size_t n = recs.size();
    if (n > 3)
      for (size_t i = 0; i < n - 3; ++i) {
        if (!neighbours(recs, i, st.groups, gapTolerance)) continue;
        // Record i + 1 is the second half of the first pair, so the other end cannot start before
        // i + 2.
        for (size_t j = i + 2; j < n - 1; ++j)
          if (neighbours(recs, j, st.groups, gapTolerance) && test(recs, i, j, contig, false, false, gapTolerance))
            break;
      }
    if (n > 2) {
      // The lone record is i - 1, so the pair for the other end may begin right after it, at i.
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

namespace {

// text[from, to), clamped to the text (a junction gap may exceed a short anchor).
std::string slice(const std::string& text, int64_t from, int64_t to = INT64_MAX) {
  const int64_t n = static_cast<int64_t>(text.size());
  from = std::clamp<int64_t>(from, 0, n);
  to = std::clamp<int64_t>(to, from, n);
  return text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

bool differAt(const std::string& t1, const std::string& t2, int shift) {
  int s1, s2, len;
  return textsDifferAtShift(t1, t2, shift, s1, s2, len);
}

// t1 against t2 from `from` on, over the shorter of the two.
bool agreeFrom(const std::string& t1, const std::string& t2, int from) {
  // Texts are compared only as far as the shorter one goes, and an empty tail agrees with
  // anything.
  const std::string tail = slice(t2, from);
  const size_t n = std::min(t1.size(), tail.size());
  return t1.compare(0, n, tail, 0, n) == 0;
}

std::string readText(const PointMtStruct* r) {
  // A missing record gives an empty text, which makes joinInversion build the junction from the
  // other text alone.
  if (!r) return std::string();
  return r->side == 'L' ? clipSeq(*r) + anchorSeq(*r) : anchorSeq(*r) + clipSeq(*r);
}

}  // namespace

// Builds the two junction texts and the offset of the join in each. rightFirst only chooses the
// strand: the two forms of a text are reverse complements of each other, and the offset is then
// counted from the opposite end. A lone s1 of 100 bases with a = 60 has its join at 60, or at 40
// when turned around. Returns false, with out untouched, when an overlap comes back negative.
bool joinInversion(const std::string& s1, const std::string& t1, const std::string& s2, const std::string& t2,
                   int a, int a2, int b, int c, bool rightFirst, InvertedJunctions& out) {
  const int l1 = static_cast<int>(s1.size()), l2 = static_cast<int>(s2.size());
  // With either text missing there is nothing to compare. The length of s1 beyond a is taken
  // instead, which is not negative while a lies within s1, so the test below lets the join go on.
  const int k1 = s1.empty() || t1.empty() ? l1 - a : suffixPrefixOverlap(reverseComplement(s1), t1, l1 - a);
  const int k2 = s2.empty() || t2.empty() ? l2 - a2 : suffixPrefixOverlap(reverseComplement(s2), t2, l2 - a2);
  if (k1 < 0 || k2 < 0) return false;
  if (!s1.empty() && !t1.empty()) {
    if (rightFirst) {
      out.text1 = slice(s1, 0, a) + reverseComplement(slice(t1, 0, k1));
      out.offset1 = a;
    } else {
      out.text1 = slice(t1, 0, k1) + reverseComplement(slice(s1, 0, a));
      out.offset1 = k1;
    }
  } else if (!s1.empty()) {
    out.text1 = rightFirst ? s1 : reverseComplement(s1);
    out.offset1 = rightFirst ? a : l1 - a;
  } else {
    out.text1 = rightFirst ? reverseComplement(t1) : t1;
    out.offset1 = rightFirst ? static_cast<int>(t1.size()) - b : b;
  }
  if (!s2.empty() && !t2.empty()) {
    if (rightFirst) {
      out.text2 = reverseComplement(slice(s2, a2)) + slice(t2, k2);
      out.offset2 = l2 - a2;
    } else {
      out.text2 = reverseComplement(slice(t2, k2)) + slice(s2, a2);
      out.offset2 = static_cast<int>(t2.size()) - k2;
    }
  } else if (!s2.empty()) {
    out.text2 = rightFirst ? reverseComplement(s2) : s2;
    out.offset2 = rightFirst ? l2 - a2 : a2;
  } else {
    out.text2 = rightFirst ? t2 : reverseComplement(t2);
    out.offset2 = rightFirst ? c : static_cast<int>(t2.size()) - c;
  }
  return true;
}

// Tests whether the records at i and j are the two ends of one inversion. An end is a pair (k and
// k + 1) or a single record, and the gap between a pair's positions chooses the method: narrow
// pairs are compared anchor against clip, others go through joinInversion. Nothing is marked or
// stored until the sequences agree, so a false return leaves the records free for the next try.
bool testInversion(std::vector<PointMtStruct>& recs, size_t i, size_t j, const std::string& contig,
                   bool firstSingle, bool secondSingle, uint32_t tolerance, SweepState& st) {
  if ((!firstSingle && i + 1 >= recs.size()) || (!secondSingle && j + 1 >= recs.size()) || j >= recs.size())
    return false;
  if (firstSingle && secondSingle && recs[i].side != recs[j].side) return false;
  // Each end: its left-clip and right-clip records, one of them missing at a single end.
  PointMtStruct *l1 = nullptr, *r1 = nullptr, *l2 = nullptr, *r2 = nullptr;
  auto assign = [&](size_t k, bool single, PointMtStruct*& l, PointMtStruct*& r) {
    // The second record of a pair goes to the opposite slot without a look at its own side, so a
    // pair must hold one 'L' and one 'R' record.
    const bool isL = recs[k].side == 'L';
    (isL ? l : r) = &recs[k];
    if (!single) (isL ? r : l) = &recs[k + 1];
  };
  assign(i, firstSingle, l1, r1);
  assign(j, secondSingle, l2, r2);
  for (PointMtStruct* r : {l1, r1, l2, r2})
    if (r && !isActive(*r, st.groups)) return false;

  // A single record has no gap. Its -1 passes the range check while the tolerance is at least 1.
  const int64_t gapI = firstSingle ? -1 : static_cast<int64_t>(r1->pos) - static_cast<int64_t>(l1->pos);
  const int64_t gapJ = secondSingle ? -1 : static_cast<int64_t>(r2->pos) - static_cast<int64_t>(l2->pos);
  const int64_t tol = tolerance;
  if (gapI < -tol || gapI > tol || gapJ < -tol || gapJ > tol) return false;

  auto anchorLen = [](const PointMtStruct* r) { return r ? static_cast<int>(r->anchorLen) : 0; };
  auto clipLen = [](const PointMtStruct* r) { return r ? static_cast<int>(r->clipLen) : 0; };
  auto anchor = [](const PointMtStruct* r) { return r ? anchorSeq(*r) : std::string(); };
  auto clip = [](const PointMtStruct* r) { return r ? clipSeq(*r) : std::string(); };

  // A gap taken as unsigned: a negative one, and a single end's, count as wide.
  const bool wideI = static_cast<uint32_t>(gapI) > 10, wideJ = static_cast<uint32_t>(gapJ) > 10;
  InvertedJunctions jt;
  if (wideI || wideJ) {
    if (wideI && wideJ && !firstSingle && !secondSingle) return false;
    const std::string tR1 = readText(r1), tL1 = readText(l1), tR2 = readText(r2), tL2 = readText(l2);
    const bool joined = !wideI ? joinInversion(tR1, tL1, tR2, tL2, anchorLen(r1), anchorLen(r2), clipLen(l1),
                                               clipLen(l2), true, jt)
                               : joinInversion(tR2, tL2, tR1, tL1, anchorLen(r2), anchorLen(r1), clipLen(l2),
                                               clipLen(l1), false, jt);
    if (!joined) return false;
  } else {
    // Both ends paired with gaps 0 .. 10: each clip must read as the other end's anchor
    // turned around. The two left-clip records hold the reads of one junction and the
    // two right-clip records those of the other, so each pair is compared at one offset:
    // the microhomology of its junction, which the aligner may have put into either
    // gap. So the gaps are tried both ways round, and the homology is taken out of a
    // junction text once.
    const int I = static_cast<int>(gapI), J = static_cast<int>(gapJ);
    const std::string rcClipL1 = reverseComplement(clip(l1)), rcClipL2 = reverseComplement(clip(l2));
    const std::string rcClipR1 = reverseComplement(clip(r1)), rcClipR2 = reverseComplement(clip(r2));
    auto agrees = [&](int left, int right) {
      return agreeFrom(rcClipL1, anchor(l2), left) && agreeFrom(rcClipL2, anchor(l1), left) &&
             !differAt(anchor(r2), rcClipR1, anchorLen(r2) - right - clipLen(r1)) &&
             !differAt(anchor(r1), rcClipR2, anchorLen(r1) - right - clipLen(r2));
    };
    // Gaps of 3 and 0 are tried as left 0 with right 3, then as left 3 with right 0. Equal gaps
    // would only repeat the same comparison, so they fail at once.
    int left = J, right = I;
    if (!agrees(left, right)) {
      std::swap(left, right);
      if (I == J || !agrees(left, right)) return false;
    }
    // With 60 anchor bases in r1 and right = 3, text1 keeps 57 of them and its join lies at 57. In
    // text2 the shared bases are dropped from the front of l1's anchor instead.
    const int q1 = anchorLen(r1) - right;
    jt.text1 = slice(anchor(r1), 0, q1) + reverseComplement(anchor(r2));
    jt.offset1 = q1;
    jt.text2 = reverseComplement(slice(anchor(l1), left)) + anchor(l2);
    jt.offset2 = anchorLen(l1) - left;
  }
  st.explained.emplace_back(jt.text1, jt.offset1);
  st.explained.emplace_back(jt.text2, jt.offset2);

  const uint32_t p1 = l1 ? l1->pos : r1->pos;
  const uint32_t p2 = l2 ? l2->end - 1 : r2->end - 1;
  std::vector<const PointMtStruct*> involved;
  for (PointMtStruct* r : {l1, r1, l2, r2})
    if (r) involved.push_back(r);
  // The records are used up before the length is known, so an inversion outside the limits still
  // takes them.
  for (PointMtStruct* r : {l1, r1, l2, r2})
    if (r) markUsed(*r, st.groups);
  const int64_t support = totalSupport(st.groups, st.map, involved);
  std::vector<float> cov1, cov2;
  if (st.coverage && st.coverageNames) {
    cov1 = coverageAround(*st.coverage, *st.coverageNames, p1, contig);
    cov2 = coverageAround(*st.coverage, *st.coverageNames, p2, contig);
  }
  const float ratio1 = coverageRatio(cov1), ratio2 = coverageRatio(cov2);
  char refBase = 'N';
  if (l1) {
    const std::string a = anchorSeq(*l1);
    if (!a.empty()) refBase = a[0];
  } else {
    const std::string c = clipSeq(*l2);
    if (!c.empty()) refBase = complementBase(c.back());
  }

  // A missing record counts as mapping poorly.
  auto low = [](const PointMtStruct* r) { return !r || lowMapq(*r); };
  auto mq = [](const PointMtStruct* r) { return r ? meanMapq(*r) : 0.0; };
  // An end is low only when both of its records are, so one well mapped record is enough to keep
  // it out of realignment.
  const bool lowFirst = low(l1) && low(r1), lowSecond = low(l2) && low(r2);
  if (lowFirst || lowSecond) {
    RealignCandidate cand;
    cand.contig = contig;
    cand.support = static_cast<uint32_t>(support);
    cand.meanMapq1 = mq(l1);
    cand.meanMapq2 = mq(r1);
    cand.meanMapq3 = mq(l2);
    cand.meanMapq4 = mq(r2);
    cand.cov1 = cov1;
    cand.cov2 = cov2;
    cand.refBase = refBase;
    const int j1 = std::clamp<int>(jt.offset1, 0, static_cast<int>(jt.text1.size()));
    const int j2 = std::clamp<int>(jt.offset2, 0, static_cast<int>(jt.text2.size()));
    // Swapping halves between the two junctions undoes the inversion: the first text's left part
    // and the turned left part of the second give the unbroken sequence around the first end, and
    // the remaining halves give that around the second. These are what an aligner can place in one
    // piece.
    const std::string before = slice(jt.text1, 0, j1) + reverseComplement(slice(jt.text2, 0, j2));
    const std::string after = reverseComplement(slice(jt.text1, j1)) + slice(jt.text2, j2);
    // This is where the join lies in after: a text1 of 110 bases with j1 = 57 leaves 53 bases
    // ahead of it.
    const int32_t tail1 = static_cast<int32_t>(jt.text1.size()) - j1;
    if (lowFirst && lowSecond) {
      cand.seq1 = before;
      cand.seq2 = after;
      cand.offset1 = j1;
      cand.offset2 = tail1;
      cand.orient = 0;
      cand.otherPos = p1;
      cand.pos = p2;
      cand.bestRatio = ratio1;
      cand.ratioLimit = ratio2;
      // Without a list the candidate is dropped, yet its records stay used and the call still
      // reports a match.
      if (st.id) st.id->push_back(std::move(cand));
    } else if (lowFirst) {
      cand.seq1 = before;
      cand.offset1 = j1;
      cand.orient = -1;
      cand.otherPos = p1;
      cand.pos = p2;
      cand.bestRatio = ratio1;
      if (st.is) st.is->push_back(std::move(cand));
    } else {
      // otherPos and bestRatio belong to the end whose sequence goes out, here the second; pos is
      // the end that mapped well.
      cand.seq1 = after;
      cand.offset1 = tail1;
      cand.orient = 1;
      cand.otherPos = p2;
      cand.pos = p1;
      cand.bestRatio = ratio2;
      if (st.is) st.is->push_back(std::move(cand));
    }
    return true;
  }
  const int64_t length = std::llabs(static_cast<int64_t>(p2) - static_cast<int64_t>(p1) + 1);
  if (length >= st.minLen && length <= st.maxLen)
    writeImpreciseRecord(st.out, "INV", contig, static_cast<int>(p1), static_cast<int>(p2), st.counter, refBase);
  return true;
}

void inversionSweeps(SweepState& st, uint32_t gapTolerance) {
  inversionSweeps(st, gapTolerance,
                  [&st](std::vector<PointMtStruct>& recs, size_t i, size_t j, const std::string& contig,
                        bool firstSingle, bool secondSingle, uint32_t tolerance) {
                    return testInversion(recs, i, j, contig, firstSingle, secondSingle, tolerance, st);
                  });
}

void deletionSweep(SweepState& st) {
  for (auto& [contig, recs] : st.map) {
    const size_t n = recs.size();
    if (n <= 1) continue;
    for (size_t k = 1; k - 1 < n - 1; ++k) {
      if (!isActive(recs[k - 1], st.groups)) continue;
      // Looks forward from a record for the first later one that matches. A match uses up the
      // outer record, so the search must stop there.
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
      // Looks back through the earlier records, nearest first; the test comes before the
      // decrement, so m ends at 0 without wrapping. The type written still depends on the
      // positions compared in testDelDup, not on the sweep.
      for (size_t m = k; m-- > 0;)
        if (testDelDup(recs[k], recs[m], contig, "=", "DUP", st)) break;
    }
  }
}

}  // namespace svengine
}  // namespace galvorin
