/*
 * Narrows a region's reads to those that count at one event by setting bits in their status words,
 * which stay writable through a const EventReads because it holds a reference to them.
 * applyContaminationDownsampling has to run first: it marks the reads it keeps with
 * kClipKeptDownsample, in one pass for the tumor and one for the rest. removeOverlap then looks at
 * just those reads and marks with kClipKeptOverlap the ones left after comparing mates. Neither
 * step clears its bit at the start, so the words must arrive without it. informativeColumn works
 * apart from the status words, on one matrix row.
 */
#include "algo/somatic/haplotype/somatic_event.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>

#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace somatic {

namespace {

// A read without a read group gets -1, so it is no tumor read once tumorIndex is set and falls
// into the non-tumor pass.
int sampleOf(const Read& r) { return r.readGroup ? r.readGroup->sampleIndex : -1; }

void listRead(const EventReads& ev, size_t i, bool withSample) {
  const ReadClip& c = ev.clips[i];
  std::fprintf(stderr, "R%d %s\t%u\t%d\t%s", static_cast<int>(i), c.read->name, c.sloc + 1, c.eoff - c.soff,
               c.read->cigarString().c_str());
  if (withSample) std::fprintf(stderr, "\t%c", sampleOf(*c.read) == ev.normalIndex ? 'N' : 'T');
  std::fputc('\n', stderr);
}

// The pattern generator works in 32-bit two's complement; unsigned arithmetic gives
// the same bits without signed overflow.
int32_t wrapMulAdd(int32_t a, int32_t m, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(m) + static_cast<uint32_t>(b));
}

}  // namespace

bool EventReads::isTumor(size_t i) const { return sampleOf(*clips[i].read) == tumorIndex; }

// The old best becomes second without a look at the former second, which it already led or tied
// within tol. {-5, -2, -3} gives 1 with second 2. {-2, -1.99995} with tol 1e-4 gives 0, so near
// ties go to the earlier column and thus to REF.
int bestTwoColumns(const double* row, size_t n, double tol, int& second) {
  int best = 0;
  second = -1;
  for (size_t k = 1; k < n; ++k) {
    const int c = static_cast<int>(k);
    if (row[k] > row[best] + tol) {
      second = best;
      best = c;
    } else if (second < 0 || row[k] > row[second] + tol) {
      second = c;
    }
  }
  return best;
}

// The first term is the distance from one allele holding every read, the other from two equal
// alleles: {50, 10} gives min(10, 40) = 10, {30, 28} gives min(28, 2) = 2. The counts come by
// value because sorting loses their column order.
int32_t downsampleScore(std::vector<int32_t> counts, int32_t total) {
  std::sort(counts.begin(), counts.end());
  const size_t n = counts.size();
  const int32_t m = n > 0 ? counts[n - 1] : 0, s = n > 1 ? counts[n - 2] : 0;
  return std::min(total - m, total - 2 * s);
}

void contaminationDownsample(const EventReads& ev, int flagMask, bool isTumor, double fraction, int mode,
                             double tol, bool debug, const std::vector<std::pair<std::string, int>>& alleles) {
  const size_t n = ev.clips.size(), A = ev.width;
  assert(ev.matrix.size() == n * A);
  auto considered = [&](size_t i) { return (ev.status[i] & flagMask) == flagMask && ev.isTumor(i) == isTumor; };
  std::vector<int> best(n, -1);
  std::vector<int32_t> count(A, 0);
  int32_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!considered(i)) continue;
    const double* row = ev.row(i);
    int second = -1;
    const int b = bestTwoColumns(row, A, tol, second);
    // With a single allele second stays -1, and a NaN makes the comparison false. Such reads keep
    // best -1, are not counted and cannot be chosen for removal.
    if (second >= 0 && row[b] - row[second] > 0.2) {
      best[i] = b;
      ++count[static_cast<size_t>(b)];
      ++total;
    }
  }
  // The cast rounds down: 37 reads at 0.05 give 1.85, so 1 is removed, and a shallow sample may
  // lose none.
  const int32_t remove = static_cast<int32_t>(total * fraction);
  if (debug) {
    std::fprintf(stderr, "contaminationDownsampling for sample %s with frac %f nAllele=%d\n",
                 (isTumor ? ev.tumorName : ev.normalName).c_str(), fraction, static_cast<int>(A));
    for (const auto& [text, column] : alleles) {
      std::fprintf(stderr, "reads for allele %s%s", text.c_str(), column == 0 ? "*\n" : "\n");
      for (size_t i = 0; i < n; ++i)
        if (best[i] == column) listRead(ev, i, false);
    }
    std::fprintf(stderr, "totalValidRead %d numReadsToRemove %d\n", total, remove);
  }

  std::vector<int32_t> target = count;
  if (remove > 0) {
    int32_t bestScore = downsampleScore(count, total);
    // An odd number loses one read in the halving: 5 means 2 from each of two alleles, but 5 when
    // one allele bears it alone.
    const int32_t half = remove / 2;
    std::vector<int32_t> candidate;
    // Tries each pair of alleles, an allele with itself included. For counts {50, 10} and remove 5
    // the score starts at 10; 5 off the first leaves 10, 2 off both gives 8, 5 off the second
    // gives 5, so the target is {50, 5}.
    for (const auto& ea : alleles) {
      for (const auto& eb : alleles) {
        candidate = count;
        const size_t a = static_cast<size_t>(ea.second), b = static_cast<size_t>(eb.second);
        if (a == b) {
          candidate[a] = std::max(0, candidate[a] - remove);
        } else {
          candidate[a] = std::max(0, candidate[a] - half);
          candidate[b] = std::max(0, candidate[b] - half);
        }
        // Summed afresh because the clamp at 0 can take away fewer reads than asked.
        int32_t t = 0;
        for (int32_t v : candidate) t += v;
        const int32_t score = downsampleScore(candidate, t);
        // Strictly lower, so the earliest of equal candidates wins, and when none improves on the
        // untouched counts nothing is removed.
        if (score < bestScore) {
          bestScore = score;
          target = candidate;
        }
      }
    }
    if (debug) {
      std::fputs("Allele:", stderr);
      for (const auto& [text, column] : alleles) std::fprintf(stderr, "\t%s%s", text.c_str(), column == 0 ? "*" : "");
      std::fputs("\ncounts:", stderr);
      for (const auto& e : alleles) std::fprintf(stderr, "\t%d", count[static_cast<size_t>(e.second)]);
      std::fputs("\ntarget:", stderr);
      for (const auto& e : alleles) std::fprintf(stderr, "\t%d", target[static_cast<size_t>(e.second)]);
      std::fputc('\n', stderr);
    }
  }
  std::vector<int32_t> toRemove(A);
  for (size_t a = 0; a < A; ++a) toRemove[a] = count[a] - target[a];

  // remaining holds the informative reads of each allele not yet visited. The state starts from
  // the counts alone, so equal counts give the same pattern on every run.
  std::vector<int32_t> taken(A, 0), remaining = count, state(A);
  for (size_t a = 0; a < A; ++a) state[a] = wrapMulAdd(count[a], 32719, toRemove[a]);
  for (size_t i = 0; i < n; ++i) {
    if (!considered(i)) continue;
    if (best[i] < 0) {
      ev.status[i] |= kClipKeptDownsample;
      continue;
    }
    const size_t a = static_cast<size_t>(best[i]);
    bool drop;
    if (mode == 0) {
      drop = taken[a] < toRemove[a];
      if (drop) ++taken[a];
    } else if (toRemove[a] <= 0) {
      --remaining[a];
      drop = false;
    } else {
      const int32_t next = wrapMulAdd(state[a], 1, 1);
      // Draws below the number of reads left and drops the read when the draw is below the number
      // still to remove: with 10 left and 3 to remove, 0 to 2 drop it. Once both numbers are equal
      // every draw drops, so exactly the planned number goes. The divisor is at least 1 because
      // this read is itself still counted.
      state[a] = wrapMulAdd(next, 32719, 3) % 32749 % remaining[a];
      --remaining[a];
      drop = state[a] < toRemove[a];
      if (drop) --toRemove[a];
    }
    if (!drop) ev.status[i] |= kClipKeptDownsample;
  }
}

void applyContaminationDownsampling(const EventReads& ev, const ContaminationSettings& s,
                                    const std::vector<std::pair<std::string, int>>& alleles, int dbg) {
  const int candidate = kClipPassBaseFilter | kClipWellModeled | kClipOverlapsEvent;
  const bool debug = (dbg & 0x100) != 0;
  // The bit must be set even without downsampling, since removeOverlap skips reads that lack it.
  auto keepAll = [&](bool tumor) {
    for (size_t i = 0; i < ev.clips.size(); ++i)
      if ((ev.status[i] & candidate) == candidate && ev.isTumor(i) == tumor) ev.status[i] |= kClipKeptDownsample;
  };
  if (s.normalFraction > 0)
    contaminationDownsample(ev, candidate, false, s.normalFraction, s.mode, s.tol, debug, alleles);
  else
    keepAll(false);
  if (s.tumorFraction > 0)
    contaminationDownsample(ev, candidate, true, s.tumorFraction, s.mode, s.tol, debug, alleles);
  else
    keepAll(true);
  if (debug) {
    std::fputs("read filtered by contamination downsample\n", stderr);
    for (size_t i = 0; i < ev.clips.size(); ++i)
      if ((ev.status[i] & candidate) == candidate && !(ev.status[i] & kClipKeptDownsample)) listRead(ev, i, true);
  }
}

void removeOverlap(const EventReads& ev, uint32_t pos, double tol, int dbg, std::vector<int>& mates,
                   PairDisagreement disagree) {
  const size_t n = ev.clips.size();
  // Leaves a link just on the later read of a pair, pointing back to the earlier one. Equality
  // also clears the self links left by an earlier call, so the same vector can serve event after
  // event.
  for (size_t i = 0; i < n; ++i)
    if (mates[i] >= static_cast<int>(i)) mates[i] = -1;
  auto covers = [&](size_t i) { return ev.clips[i].sloc <= pos && pos < ev.clips[i].eloc; };
  for (size_t e = 0; e < n; ++e) {
    if (!(ev.status[e] & kClipKeptDownsample)) continue;
    assert(!std::isnan(*ev.row(e)) && "!std::isnan(*t)");
    ev.status[e] |= kClipKeptOverlap;
    const int k = mates[e];
    // No link back means an unpaired read or the earlier of a pair; naming itself tells its mate
    // that it was examined.
    if (k < 0) {
      mates[e] = static_cast<int>(e);
      continue;
    }
    // The earlier mate was not kept by the downsampling, so there is nothing to compare and this
    // read stands.
    if (mates[k] < 0) {
      mates[k] = static_cast<int>(e);
      continue;
    }
    const size_t c = static_cast<size_t>(mates[k]);
    if (!(ev.status[c] & kClipKeptDownsample) || !covers(e) || !covers(c)) continue;
    int second;
    const int be = bestTwoColumns(ev.row(e), ev.width, tol, second);
    const int bc = bestTwoColumns(ev.row(c), ev.width, tol, second);
    if (be != bc) {
      if (disagree == PairDisagreement::kDropBoth || ev.isTumor(e)) {
        ev.status[e] &= ~kClipKeptOverlap;
        ev.status[c] &= ~kClipKeptOverlap;
      } else {
        // The alleles differ, so at most one is REF. If the earlier read c favours an ALT, e loses
        // the bit; if c favours REF, e must favour an ALT and c loses it.
        ev.status[bc != 0 ? e : c] &= ~kClipKeptOverlap;
      }
    } else if (ev.row(c)[bc] > ev.row(e)[be]) {
      ev.status[e] &= ~kClipKeptOverlap;
    } else {
      ev.status[c] &= ~kClipKeptOverlap;
    }
  }
  // Restores the forward links: {1, 0} became {-1, 0}, then {0, 0} once read 0 was examined, and
  // is {1, 0} again here.
  for (size_t i = 0; i < n; ++i)
    if (mates[i] >= 0) mates[static_cast<size_t>(mates[i])] = static_cast<int>(i);
  if (dbg & 0x100) {
    for (int pass = 0; pass < 2; ++pass) {
      std::fputs(pass == 0 ? "tumor read filtered by overlapping reads\n" : "normal read filtered by overlapping reads\n",
                 stderr);
      for (size_t i = 0; i < n; ++i)
        if (ev.isTumor(i) == (pass == 0) && (ev.status[i] & kClipKeptDownsample) && !(ev.status[i] & kClipKeptOverlap))
          listRead(ev, i, true);
    }
  }
}

int informativeColumn(const ReadClip& clip, const double* row, const std::vector<char>& kept, int sampleIndex) {
  if (std::isnan(row[0]) || sampleOf(*clip.read) != sampleIndex) return -1;
  // Leaves out 0 and also 255, which in SAM means that no mapping quality is available.
  if (clip.read->mapq < 1 || clip.read->mapq > 254) return -1;
  int best = 0, second = -1;
  // REF takes part whatever kept says. For {-8, -2, -2.1} with both ALTs kept the lead is 0.1 and
  // the result -1; with just the first kept, REF is second, the lead is 6 and the result 1. With
  // no ALT kept second stays -1 and no read counts.
  for (size_t a = 0; a < kept.size(); ++a) {
    if (!kept[a]) continue;
    const int k = static_cast<int>(a) + 1;
    if (row[k] > row[best] + 1e-4) {
      second = best;
      best = k;
    } else if (second < 0 || row[k] > row[second] + 1e-4) {
      second = k;
    }
  }
  return second >= 0 && row[best] - row[second] > 0.2 ? best : -1;
}

}  // namespace somatic
}  // namespace galvorin
