/*
 * Ranks haplotypes by the read sequences they contain, rewrites a haplotype's CIGAR base by base,
 * and thins read clips by start position. The three functions share no state. The ranking fills a
 * containment table, then eliminates haplotypes one at a time. The rewrite gathers everything
 * between two matching bases into one block and emits it at the next match. The thinning bins
 * clips by start, derives one cap for the bins and shuffles those above it.
 */
#include "algo/assembler/haplotype_eval.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <tuple>
#include <cstdio>
#include <string_view>

#include "algo/assembler/haplotype_paths.h"

namespace galvorin {

void evaluateHaps(const GRAPH::ReadSequenceList& list, const std::vector<std::string>& haps,
                  std::vector<HapCoverInfo>& out) {
  out.clear();
  const size_t nH = haps.size(), nR = list.sequences.size();
  std::vector<std::vector<bool>> contains(nH, std::vector<bool>(nR, false));
  std::vector<int32_t> readCount(nR, 0), cover(nH, 0), unique(nH, 0);
  for (size_t h = 0; h < nH; ++h) {
    const std::string_view hv(haps[h]);
    for (size_t r = 0; r < nR; ++r) {
      const GRAPH::ReadSequence& s = list.sequences[r];
      // A range with stop <= start gives an empty view, which is found in every haplotype, so such
      // a read counts for all of them.
      const std::string_view rv(s.bases + s.start, static_cast<size_t>(std::max(0, s.stop - s.start)));
      if (hv.find(rv) == std::string_view::npos) continue;
      contains[h][r] = true;
      ++readCount[r];
      ++cover[h];
    }
  }
  for (size_t r = 0; r < nR; ++r)
    if (readCount[r] == 1)
      for (size_t h = 0; h < nH; ++h)
        if (contains[h][r]) ++unique[h];
  const std::vector<int32_t> distinct = unique;
  std::vector<bool> removed(nH, false);
  // The worst remaining haplotype (fewest unique reads, then fewest reads, then lowest
  // index) from a heap instead of a scan, so that many candidates cost n log n here.
  // Unique counts only grow, so an entry whose count is stale is dropped when popped.
  using Entry = std::tuple<int32_t, int32_t, size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  for (size_t h = 0; h < nH; ++h) heap.emplace(unique[h], cover[h], h);
  for (size_t step = 0; step < nH; ++step) {
    int64_t worst = -1;
    while (!heap.empty()) {
      const auto [u, c, h] = heap.top();
      heap.pop();
      if (removed[h] || u != unique[h]) continue;
      worst = static_cast<int64_t>(h);
      break;
    }
    // Each rise of a unique count pushes a fresh entry, so every remaining haplotype keeps one
    // current entry and the heap cannot run dry early.
    if (worst < 0) throw GRAPH::AssemblyCheckError("worst_iH >= 0");
    const size_t w = static_cast<size_t>(worst);
    removed[w] = true;
    out.push_back({static_cast<int32_t>(w), cover[w], distinct[w], unique[w], 0});
    for (size_t r = 0; r < nR; ++r) {
      if (!contains[w][r]) continue;
      // A count of 2 drops to 1, so one remaining haplotype now holds the read alone. With
      // haplotype 0 holding {A} and 1 holding {A, B}, 0 leaves first with p_distinct 0 and 1 rises
      // from 1 to 2.
      if (readCount[r]-- != 2) continue;
      for (size_t h = 0; h < nH; ++h)
        if (!removed[h] && contains[h][r]) {
          heap.emplace(++unique[h], cover[h], h);
          break;
        }
    }
  }
  if (out.size() != nH) throw GRAPH::AssemblyCheckError("(int)orderedHapCoverInfo.size() == nHap");
  for (int32_t c : readCount)
    if (c >= 2) throw GRAPH::AssemblyCheckError("readCovCnt[iR] < 2");
  std::reverse(out.begin(), out.end());
  // Each contained read is counted once, for its last holder, so the final p_cover is the number
  // of reads found in at least one haplotype.
  int32_t sum = 0;
  for (HapCoverInfo& i : out) i.p_cover = sum += i.p_distinct;
}

void normalizeHapCigar(const Haplotype& ref, Haplotype& hap) {
  int64_t r = static_cast<int64_t>(hap.loc.start) - ref.loc.start, h = 0;
  int64_t r0 = -1, h0 = -1;
  int32_t start = hap.loc.start;
  Cigar out;
  auto put = [&](int64_t n, uint32_t op) {
    if (n <= 0) return;
    if (!out.empty() && cigarOp(out.back()) == op) out.back() += static_cast<uint32_t>(n) << 4;
    else out.push_back(cigarElem(static_cast<uint32_t>(n), op));
  };
  // Keeps the earliest start, so neighbouring mismatches, insertions and deletions merge into one
  // block.
  auto open = [&]() {
    if (r0 < 0) {
      r0 = r;
      h0 = h;
    }
  };
  // Runs on a matching base before r and h advance, so that base stays outside the block. One
  // mismatch followed by a 2-base deletion gives R = 3, Q = 1 and becomes 1M2D.
  auto close = [&]() {
    const int64_t R = r - r0, Q = h - h0;
    // Nothing has matched yet: the bases so far are clipped and start moves to this match. A
    // leading deletion only moves start.
    if (h0 == 0) {
      start = ref.loc.start + static_cast<int32_t>(r);
      put(h, kCigarS);
    } else if (R == Q) {
      put(R, kCigarM);
    } else if (R > Q) {
      put(Q, kCigarM);
      put(R - Q, kCigarD);
    } else {
      put(R, kCigarM);
      put(Q - R, kCigarI);
    }
    r0 = h0 = -1;
  };
  for (uint32_t e : hap.cigar) {
    const uint32_t op = cigarOp(e);
    const int64_t n = cigarLen(e);
    switch (op) {
      case kCigarM:
      case kCigarEq:
      case kCigarX: {
        int64_t m = 0;
        for (int64_t i = 0; i < n; ++i, ++r, ++h) {
          const bool inside = r >= 0 && r < static_cast<int64_t>(ref.len) && h < static_cast<int64_t>(hap.len);
          if (inside && ref.bases[r] == hap.bases[h]) {
            if (r0 >= 0) {
              close();
              m = 1;
            } else {
              ++m;
            }
          } else if (r0 < 0) {
            put(m, kCigarM);
            m = 0;
            open();
          }
        }
        put(m, kCigarM);
        break;
      }
      case kCigarI:
      case kCigarS:
        open();
        h += n;
        break;
      case kCigarD:
        open();
        r += n;
        break;
      default:
        std::fprintf(stderr, "invalid orgCigar op %d in haplotype\n", static_cast<int>(op));
        throw GRAPH::AssemblyCheckError("false");
    }
  }
  // No match follows this block, so its haplotype bases are clipped and its reference bases
  // dropped.
  if (r0 >= 0) put(h - h0, kCigarS);
  hap.cigar = out;
  hap.loc.start = start;
  hap.loc.end = start + static_cast<int32_t>(cigarRefLength(out));
}

void resampleReadClips(const std::vector<ReadClip>& in, std::vector<ReadClip>& out, int64_t regionLength,
                       int64_t targetDepth) {
  out.clear();
  if (in.empty()) return;
  uint64_t s = UINT64_MAX;
  int64_t lmax = 0;
  for (const ReadClip& c : in) {
    // The unsigned cast makes a negative position huge, so it cannot become the minimum while a
    // non-negative one exists; it is later clamped into bin 0.
    s = std::min<uint64_t>(s, static_cast<uint64_t>(static_cast<int64_t>(c.read->pos)));
    lmax = std::max<int64_t>(lmax, c.read->length);
  }
  if (lmax == 0) return;
  const int64_t n = regionLength + lmax;
  const int64_t T = targetDepth * n / lmax;
  if (n <= 0 || T >= static_cast<int64_t>(in.size())) {
    out = in;
    return;
  }
  std::vector<std::vector<const ReadClip*>> bins(static_cast<size_t>(n));
  for (const ReadClip& c : in) {
    int64_t b = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(c.read->pos)) - s);
    b = std::min<int64_t>(std::max<int64_t>(b, 0), n - 1);
    bins[static_cast<size_t>(b)].push_back(&c);
  }
  std::vector<int64_t> counts;
  for (const auto& b : bins) counts.push_back(static_cast<int64_t>(b.size()));
  std::sort(counts.begin(), counts.end());
  int64_t cap = T / n;
  // Bins below the cap pass their unused share to the fuller ones. Counts 0, 1, 9, 10 with T = 12
  // move the cap from 3 to 4 to 5, keeping 0 + 1 + 5 + 5 = 11 clips.
  if (counts[0] < cap && n > 1) {
    int64_t B = T - counts[0], m = n - 1;
    size_t i = 1;
    for (;;) {
      cap = B / m;
      if (counts[i] < cap) {
        B -= counts[i];
        --m;
        ++i;
        if (m == 0) break;
      } else {
        break;
      }
    }
  }
  for (auto& b : bins) {
    if (static_cast<int64_t>(b.size()) > cap) {
      // Park-Miller minimal standard generator, restarted for every bin.
      uint64_t x = 1;
      auto draw = [&]() {
        x = 16807u * x % 2147483647u;
        return x;
      };
      for (size_t i = 1; i < b.size(); ++i) {
        // Splits the draws into i + 1 equal ranges of g values. Draws past the last full range are
        // repeated; otherwise the index below could exceed i and the choice would be uneven.
        const uint64_t g = 2147483645u / (i + 1);
        uint64_t v;
        do v = draw();
        while (!(v - 1 < (i + 1) * g));
        std::swap(b[i], b[(v - 1) / g]);
      }
      for (int64_t k = 0; k < cap; ++k) out.push_back(*b[static_cast<size_t>(k)]);
    } else {
      for (const ReadClip* c : b) out.push_back(*c);
    }
  }
}

}  // namespace galvorin
