/*
 * Finds the part of an assembled region where its haplotypes differ from the reference, pads it,
 * and cuts the haplotypes to a window around it. Events of the haplotypes and those given by the
 * caller set the active span; padding and limits turn it into the padded span. Marks over indels,
 * clips and repeats can then push the padded edges outwards, and the haplotypes' deletions can
 * widen the cutting window further. Each haplotype is finally cut by walking its CIGAR, and cuts
 * that compare equal are kept once. The spans are handed back only at the end.
 */
#include "algo/assembler/region_trimmer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "algo/assembler/cigar_tools.h"
#include "base/logger.h"

namespace galvorin {
namespace {

Logger trimLog("Trimmer");

// Errors of one haplotype are reported only in debug runs, and then whatever the
// logger's threshold, because they explain why a haplotype vanished from the region.
void reportError(FILE* debug, const char* what) {
  if (debug && trimLog.engine) trimLog.engine->write(kLogError, what, trimLog.tag);
}

// Events are gathered in a local list first, so a haplotype that throws halfway adds nothing to
// `out`. Both exception types are caught because a plain C string may be thrown as well.
bool listEvents(const Haplotype& h, const Haplotype& ref, std::vector<Event>& out, FILE* debug) {
  std::vector<Event> mine;
  try {
    h.getEvents(ref, mine);
  } catch (const std::exception& e) {
    reportError(debug, e.what());
    return false;
  } catch (const char* e) {
    reportError(debug, e);
    return false;
  }
  out.insert(out.end(), mine.begin(), mine.end());
  return true;
}

// Positions of indel and clip events widened by one base each side; a padded edge
// must not cut through them.
struct RepeatSpan {
  // Half-open and in absolute reference positions; start equal to end means no repeat.
  int32_t start = 0, end = 0;
};

// The reference stretch around an indel event that repeats the indel's bases with their
// smallest period, when it holds more than the indel itself; else an empty span.
RepeatSpan repeatAround(const Event& e, const Haplotype& ref) {
  const int32_t hs = ref.loc.start, he = hs + static_cast<int32_t>(ref.len);
  // Both events carry one anchor base: an insertion after loc.start, a deletion of
  // [loc.start + 1, loc.end).
  const int32_t at = e.loc.start + 1;
  std::string seq;
  int32_t left = at, right = at;
  if (e.type == EVENT_DELETION) {
    if (at < hs || e.loc.end > he || e.loc.end <= at) return {};
    seq.assign(ref.bases + (at - hs), static_cast<size_t>(e.loc.end - at));
    right = e.loc.end;
  } else {
    // The length counts the anchor base, so a length below 2 inserts nothing, and the inserted
    // bases begin one past the event's offset in the haplotype.
    if (e.length < 2 || at < hs || at > he) return {};
    seq.assign(e.haplotype->bases + e.offset + 1, static_cast<size_t>(e.length - 1));
  }
  // The smallest shift at which the sequence matches itself: CACACA gives 2, ACG gives its full
  // length 3. The last unit may be partial, so CACAC also gives 2.
  size_t period = 1;
  while (period < seq.size()) {
    size_t i = 0;
    while (i + period < seq.size() && seq[i] == seq[i + period]) ++i;
    if (i + period == seq.size()) break;
    ++period;
  }
  const int32_t p = static_cast<int32_t>(period);
  const auto base = [&](int32_t pos) { return ref.bases[pos - hs]; };
  // A deletion's own bases are already a reference stretch to grow from. An insertion has none, so
  // one full period must first be found to the right of the insertion point, compared with the
  // start of the inserted bases, or else to its left, compared with their end.
  if (e.type == EVENT_INSERTION) {
    // The inserted unit must continue the reference on one side at least.
    while (right < he && right - at < p && base(right) == seq[static_cast<size_t>(right - at)]) ++right;
    if (right - at < p) {
      right = at;
      while (left > hs && at - left < p && base(left - 1) == seq[seq.size() - 1 - static_cast<size_t>(at - left)]) --left;
      if (at - left < p) return {};
    }
  }
  while (left > hs && left - 1 + p < he && base(left - 1) == base(left - 1 + p)) --left;
  while (right < he && right - p >= hs && base(right) == base(right - p)) ++right;
  // By now the stretch has grown as long as each base equals the one a period away. Deleting one
  // CA from CACACA leaves a span of 6 against 2 and is reported; a lone CA gives 2 against 2 and
  // is no repeat.
  if (right - left <= static_cast<int32_t>(seq.size())) return {};
  return {left, right};
}

// One flag per reference position from hs to he. The extra slot lets an exclusive end equal to he
// be looked up; mark() stops before it, so it stays clear.
class Marks {
 public:
  Marks(int32_t hs, int32_t he) : hs_(hs), he_(he), marks_(size_t(std::max(0, he - hs) + 1), 0) {}
  void mark(int32_t from, int32_t to) {
    for (int32_t p = std::max(from, hs_); p < std::min(to, he_); ++p) marks_[size_t(p - hs_)] = 1;
  }
  bool at(int32_t p) const {
    if (p < hs_ || p > he_) return false;
    return marks_[size_t(p - hs_)] != 0;
  }
  // Walks to the first unmarked position or to hs. With 110 to 114 marked, a start of 113 becomes
  // 109, so the window opens on an unmarked base.
  int32_t moveLeft(int32_t start) const {
    if (start > hs_ && at(start)) {
      int32_t q = start - 1;
      while (q > hs_ && at(q)) --q;
      return q;
    }
    return start;
  }
  // The end is exclusive, so the base before it must be unmarked too. With 110 to 114 marked, an
  // end of 112 becomes 116 and the last base inside is 115. The walk stops at he at the latest.
  int32_t moveRight(int32_t end) const {
    if (end < he_) {
      int32_t p = end;
      while ((at(p) || at(p - 1)) && p < he_) ++p;
      return p;
    }
    return end;
  }

 private:
  int32_t hs_, he_;
  std::vector<uint8_t> marks_;
};

void appendMerged(Cigar& c, uint32_t len, uint32_t op) {
  if (!c.empty() && cigarOp(c.back()) == op)
    c.back() = cigarElem(cigarLen(c.back()) + len, op);
  else
    c.push_back(cigarElem(len, op));
}

}  // namespace

// Walks the CIGAR with offsets into the reference (refPos) and the haplotype's bases (hapPos), and
// notes which bases match the window's edges. For 10M2D10M starting at 100 and the window [105,
// 118), S is 5 and E is 18: the first M keeps 5, the deletion stays whole, the last M keeps 6. The
// result is 5M2D6M with bases 5 to 16, exclusive.
Haplotype* trimHaplotypeToWindow(const Haplotype& h, int32_t s, int32_t e) {
  const int64_t S = int64_t(s) - h.loc.start, E = int64_t(e) - h.loc.start;
  int64_t refPos = 0, hapPos = 0, alnStart = -1, alnEnd = -1;
  Cigar out;
  const size_t n = h.cigar.size();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t op = cigarOp(h.cigar[i]);
    const int64_t L = cigarLen(h.cigar[i]);
    // At the right edge only a soft clip may still be taken, since it consumes no reference and
    // belongs to the haplotype's end.
    if (refPos == E && op != kCigarS) break;
    bool overlap = false;
    switch (op) {
      case kCigarM: case kCigarEq: case kCigarX:
        if (refPos + L <= S) {
          hapPos += L;
          refPos += L;
        } else {
          overlap = true;
        }
        break;
      case kCigarD:
        if (refPos + L <= S)
          refPos += L;
        else
          overlap = true;
        break;
      case kCigarI:
        // An insertion at the window's left edge belongs to the cut; the walk stops
        // before one at the right edge.
        if (refPos >= S) out.push_back(h.cigar[i]);
        hapPos += L;
        break;
      case kCigarS:
        // A leading clip is kept only when the window opens where the haplotype does; otherwise
        // its bases are just stepped over.
        if (i == 0) {
          if (S == 0) {
            out.push_back(h.cigar[i]);
            alnStart = 0;
          }
          hapPos += L;
        } else {
          out.push_back(h.cigar[i]);
          alnEnd = hapPos + L;
          hapPos += L;
          i = n;  // a trailing clip ends the haplotype
        }
        break;
      default:
        throw std::runtime_error("Unsupported cigar operator in trimCigar");
    }
    if (overlap) {
      // The parts of this element that stick out of the window on the left and on the right.
      const int64_t lc = std::max<int64_t>(0, S - refPos), rc = std::max<int64_t>(0, refPos + L - E);
      const int64_t keep = L - lc - rc;
      const bool del = op == kCigarD;
      if (keep > 0) appendMerged(out, uint32_t(keep), op);
      // A start already set to 0 by a kept leading clip must stand, or the clip's bases would be
      // lost while its element stays in the CIGAR. A deletion consumes no bases, so hapPos is not
      // shifted for it.
      if (alnStart == -1 && refPos + lc == S) alnStart = hapPos + (del ? 0 : lc);
      if (refPos + L - rc == E) alnEnd = hapPos + (del ? 0 : L - rc);
      refPos += L;
      if (!del) hapPos += L;
    }
    if (refPos > E) break;
  }
  if (alnStart < 0 || alnEnd < 0) throw std::runtime_error("aln_start < 0 || aln_end < 0");
  // Guards the copy below: a CIGAR that consumes more bases than the haplotype holds would read
  // past its end.
  if (alnEnd < alnStart || alnEnd > int64_t(h.len))
    throw std::runtime_error("haplotype CIGAR " + cigarText(h.cigar) + " does not fit its " + std::to_string(h.len) +
                             " bases");
  if (out.empty()) return nullptr;
  const uint32_t first = cigarOp(out.front()), last = cigarOp(out.back());
  if (first == kCigarD || first == kCigarI || last == kCigarD || last == kCigarI) return nullptr;
  const int64_t len = alnEnd - alnStart;
  char* bases = new char[size_t(len) + 1];
  if (len) std::memcpy(bases, h.bases + alnStart, size_t(len));
  bases[len] = 0;
  Haplotype* t = new Haplotype(bases, uint64_t(len), GenomeLoc{s, e, h.loc.contig}, h.isRef, h.score, std::move(out));
  t->ownsBases = true;
  return t;
}

void RegionTrimmer::trimActiveRegion(const GenomeLoc& region, int32_t maxExtendStep, const Haplotype& refHaplotype,
                                     const std::vector<Haplotype*>& haplotypes, GenomeLoc& activeRegion,
                                     GenomeLoc& paddedRegion, std::vector<Haplotype*>& trimmed,
                                     bool confineToVariation, FILE* debug) const {
  trimActiveRegion(region, maxExtendStep, refHaplotype, haplotypes, std::vector<Event>(), activeRegion, paddedRegion,
                   trimmed, confineToVariation, debug);
}

void RegionTrimmer::trimActiveRegion(const GenomeLoc& region, int32_t maxExtendStep, const Haplotype& refHaplotype,
                                     const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                                     GenomeLoc& activeRegion, GenomeLoc& paddedRegion, std::vector<Haplotype*>& trimmed,
                                     bool confineToVariation, FILE* debug) const {
  std::vector<Event> events(givenEvents);
  for (const Haplotype* h : haplotypes) listEvents(*h, refHaplotype, events, debug);
  if (events.empty()) return;

  const int32_t rs = region.start, re = region.end;
  const int32_t hs = refHaplotype.loc.start, he = refHaplotype.loc.end;

  // Stays the whole region when no event overlaps it. Events outside the region do not shape this
  // span, but they still count for the marks further down.
  GenomeLoc variant = region;
  bool seen = false, nonSnp = false;
  for (const Event& e : events) {
    if (!(e.loc.start < re && rs < e.loc.end)) continue;
    if (!seen) {
      variant.start = e.loc.start;
      variant.end = e.loc.end;
      seen = true;
    } else {
      variant.start = std::min(variant.start, e.loc.start);
      variant.end = std::max(variant.end, e.loc.end);
    }
    if (e.type != EVENT_SNP) nonSnp = true;
  }

  const char* contig = region.contig;
  const GenomeLoc maxSpan{std::max(hs, std::max(0, rs - maxExtension)), std::min(he, re + maxExtension), contig};
  const GenomeLoc callable{std::max(variant.start, hs), std::min(variant.end, he), contig};
  const int32_t pad = nonSnp ? indelPadding : snpPadding;
  // The padding is capped by maxSpan, yet the result is never smaller than the callable span. For
  // region [1000, 1300), one SNP at [1290, 1291) and default settings, padding 20 gives [1270,
  // 1311), given enough reference.
  const GenomeLoc extended{std::min(std::max(maxSpan.start, std::max(0, callable.start - pad)), callable.start),
                           std::max(std::min(maxSpan.end, callable.end + pad), callable.end), contig};
  const GenomeLoc& chosen = confineToVariation ? callable : extended;
  const GenomeLoc active{std::max(chosen.start, rs), std::min(chosen.end, re), contig};

  // The larger overhang of the extended span over the active one is applied to both sides, up to
  // maxExtendStep. In the example above, active is [1270, 1300) and the overhang is 11, so padded
  // becomes [1259, 1311) if the step allows 11.
  int32_t g = std::max(0, extended.end - active.end);
  const int32_t left = active.start - extended.start;
  if (left >= 0 && left > g) g = left;
  g = std::min(g, maxExtendStep);
  GenomeLoc padded{std::max(hs, std::max(0, active.start - g)), std::min(he, active.end + g), contig};

  // Without protectIndels nothing is marked, and the moves below return their argument unchanged.
  Marks marks(hs, he);
  if (protectIndels) {
    for (const Event& e : events)
      if (e.type == EVENT_INSERTION || e.type == EVENT_DELETION || e.type == EVENT_SOFTCLIP) {
        marks.mark(std::max(e.loc.start - 1, hs), std::min(e.loc.end + 1, he));
        if (protectRepeats && e.type != EVENT_SOFTCLIP) {
          const RepeatSpan span = repeatAround(e, refHaplotype);
          if (span.end > span.start) marks.mark(std::max(span.start - 1, hs), std::min(span.end + 1, he));
        }
      }
    const int32_t start0 = padded.start, end0 = padded.end;
    padded.start = marks.moveLeft(padded.start);
    padded.end = marks.moveRight(padded.end);
    // Only an edge that was moved gets the extra distance. It is then checked against the marks
    // again, because it may have landed in another event.
    if (padPastIndels) {
      const int32_t beyond = std::max(g, snpPadding);
      if (padded.start != start0) padded.start = marks.moveLeft(std::max(hs, padded.start - beyond));
      if (padded.end != end0) padded.end = marks.moveRight(std::min(he, padded.end + beyond));
    }
  }

  GenomeLoc window = padded;
  if (padDeletions) {
    // Only the part of a deletion inside the padded region widens the window; a
    // deletion elsewhere must not shrink it.
    int64_t widest = 0;
    for (const Haplotype* h : haplotypes) {
      std::vector<Event> ev;
      if (!listEvents(*h, refHaplotype, ev, debug)) continue;
      int64_t sum = 0;
      for (const Event& e : ev)
        if (e.type == EVENT_DELETION)
          sum += std::max(0, std::min(e.loc.end, padded.end) - std::max(e.loc.start, padded.start));
      // Deletions add up within one haplotype, and the haplotype with the largest sum decides. If
      // one lacks 30 bases and another 10 + 15, the window grows by 30 on each side.
      widest = std::max(widest, sum);
    }
    const int32_t d = int32_t(std::min<int64_t>(widest, INT32_MAX / 2));
    window.start = std::max(hs, padded.start - d);
    window.end = std::min(he, padded.end + d);
    window.start = marks.moveLeft(window.start);
    window.end = marks.moveRight(window.end);
  }

  // Ordered by the comparator, which also sets the order in which the cuts are appended. Of equal
  // cuts the first one inserted survives.
  std::set<Haplotype*, HaplotypeBasesLess> unique;
  for (const Haplotype* h : haplotypes) {
    const int32_t s = std::max(window.start, h->loc.start), e = std::min(window.end, h->loc.end);
    if (s >= e) continue;
    std::unique_ptr<Haplotype> t;
    try {
      t.reset(trimHaplotypeToWindow(*h, s, e));
    } catch (const std::exception& ex) {
      reportError(debug, ex.what());
      continue;
    }
    if (!t) continue;
    t->loc.contig = contig;
    // Ownership leaves the smart pointer only when the set took the haplotype; a duplicate is
    // freed here.
    if (unique.insert(t.get()).second) t.release();
  }
  trimmed.insert(trimmed.end(), unique.begin(), unique.end());

  if (debug && trimmed.size() >= 2) {
    std::ostringstream os;
    os << "after trimm :\n";
    os << "callableSpan : " << callable.toString() << "\n";
    os << "padding      : " << pad << "\n";
    os << "maxSpan      : " << maxSpan.toString() << "\n";
    os << "extendedSpan : " << extended.toString() << "\n";
    os << "active region " << active.toString() << "\n";
    os << "extened active region " << window.toString() << "\n";
    os << "return extened active region " << padded.toString() << "\n";
    const int32_t wl = std::max(0, window.end - window.start);
    Haplotype refCut(refHaplotype.bases + (window.start - hs), uint64_t(wl), window, true, 0,
                     Cigar{cigarElem(uint32_t(wl), kCigarM)});
    os << "refHaplotype : ";
    try {
      Haplotype::printEvents(os, refCut, refHaplotype, false);
    } catch (const std::exception& ex) {
      os << ex.what();
    }
    os << "\n";
    for (size_t i = 0; i < trimmed.size(); ++i) {
      os << i << " : ";
      try {
        Haplotype::printEvents(os, *trimmed[i], refHaplotype, false);
      } catch (const std::exception& ex) {
        os << ex.what();
      }
      os << "\n";
    }
    const std::string text = os.str();
    fwrite(text.data(), 1, text.size(), debug);
  }

  // The caller gets the padded span, not the possibly wider window the haplotypes were cut to.
  activeRegion = active;
  paddedRegion = padded;
}

}  // namespace galvorin
