/*
 * Maps a lane width to its row kernels and drives them down the matrix, one reference row at a
 * time. swVectorFill keeps H, E and F apart and runs a vertical-and-diagonal kernel, then a
 * horizontal sweep, on each row; swDirectionFill keeps H and directions and gives its kernel the
 * whole row in one call. Both check the CPU before the first kernel call, since the kernels leave
 * that to their caller. The width in force is a process-wide override or else the best one found,
 * but the fills take theirs as an argument and do not read that state.
 */
#include "algo/assembler/sw_simd.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/sw_kernels_internal.h"

namespace galvorin {

void swRowScalar(const int32_t* hPrev, const int32_t* ePrev, const int32_t* prof, int32_t border, int32_t* h, int32_t* e,
                 int32_t W, int32_t go, int32_t ge) {
  // Column 0 has no left neighbour, so it takes `border` as its diagonal; the tail starts at 1
  // because it reads hPrev[c - 1].
  swRowFirst(hPrev, ePrev, border, h, e, go, ge);
  swRowTail(hPrev, ePrev, prof, h, e, 1, W, go, ge);
}

namespace {

// -1: not forced.
std::atomic<int> forced{-1};

SwRowFn kernel(SwSimd w) {
  switch (w) {
    case SwSimd::kSse41: return swRowSse41;
    case SwSimd::kAvx2: return swRowAvx2;
    case SwSimd::kAvx512: return swRowAvx512;
    default: return swRowScalar;
  }
}

// Null for the scalar width, which makes swVectorFill use its own column-by-column loop.
SwSweepFn sweepKernel(SwSimd w) {
  switch (w) {
    case SwSimd::kSse41: return swSweepSse41;
    case SwSimd::kAvx2: return swSweepAvx2;
    case SwSimd::kAvx512: return swSweepAvx512;
    default: return nullptr;
  }
}

// Null for the scalar width; swDirectionFill turns that into an exception, as it has no scalar
// path.
SwDirectionRowFn directionKernel(SwSimd w) {
  switch (w) {
    case SwSimd::kSse41: return swDirectionRowSse41;
    case SwSimd::kAvx2: return swDirectionRowAvx2;
    case SwSimd::kAvx512: return swDirectionRowAvx512;
    default: return nullptr;
  }
}

}  // namespace

const char* swSimdName(SwSimd w) {
  switch (w) {
    case SwSimd::kSse41: return "sse4.1";
    case SwSimd::kAvx2: return "avx2";
    case SwSimd::kAvx512: return "avx512bw";
    default: return "scalar";
  }
}

bool swSimdSupported(SwSimd w) {
  switch (w) {
    case SwSimd::kScalar: return true;
    case SwSimd::kSse41: return __builtin_cpu_supports("sse4.1");
    case SwSimd::kAvx2: return __builtin_cpu_supports("avx2");
    case SwSimd::kAvx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }
  return false;
}

SwSimd swSimdBest() {
  // The CPU is probed once, on the first call, and the widest width is tried first.
  static const SwSimd best = [] {
    for (SwSimd w : {SwSimd::kAvx512, SwSimd::kAvx2, SwSimd::kSse41})
      if (swSimdSupported(w)) return w;
    return SwSimd::kScalar;
  }();
  return best;
}

SwSimd swSimdActive() {
  // Relaxed order is enough: the value is a lone int and no other data is published through it.
  const int f = forced.load(std::memory_order_relaxed);
  return f < 0 ? swSimdBest() : SwSimd(f);
}

void swSimdForce(SwSimd w) {
  // Checked before the store, so a refused width leaves the earlier setting in place and
  // swSimdActive can cast the stored number back without checking.
  if (!swSimdSupported(w))
    throw std::invalid_argument(std::string("Smith-Waterman lane width ") + swSimdName(w) + " is not supported by this CPU");
  forced.store(int(w), std::memory_order_relaxed);
}

void swSimdReset() { forced.store(-1, std::memory_order_relaxed); }

int swProfileRow(unsigned char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return 4;
  }
}

void swVectorFill(const char* reference, int32_t n, const char* read, int32_t m, const SWWeights& wt, int32_t strategy,
                  SwSimd w, int32_t* H, int32_t* E, int32_t* F, int32_t* profile) {
  if (!swSimdSupported(w)) throw std::invalid_argument(std::string("unsupported lane width ") + swSimdName(w));
  const SwRowFn row = kernel(w);
  // The lane scan of the horizontal gap needs opening to cost at least as much as
  // extending; other weights, and the one-column width, sweep one column at a time.
  const SwSweepFn sweep = wt.gap_open <= wt.gap_extend ? sweepKernel(w) : nullptr;
  const int64_t W = swRowWidth(m);
  // The order must match the row numbers of swProfileRow, which selects the row for each reference
  // byte.
  static const char kLetters[5] = {'A', 'C', 'G', 'T', 'N'};
  for (int k = 0; k < 5; ++k) {
    int32_t* p = profile + k * W;
    for (int32_t j = 0; j < m; ++j) p[j] = read[j] == kLetters[k] ? wt.match : wt.mismatch;
    // The kernels run over all W columns, so the padding needs defined values. With m = 5, W is 8:
    // columns 6 and 7 are padding, and column 6 reads p[5].
    for (int64_t j = m; j < W; ++j) p[j] = 0;
  }
  const bool penalised = strategy == END_TO_END || strategy == FREE_REFERENCE_END;
  for (int64_t j = 0; j < W; ++j) {
    H[j] = 0;
    E[j] = kSwSentinel;
    F[j] = kSwSentinel;
  }
  if (penalised)
    for (int32_t j = 1; j <= m; ++j) H[j] = wt.gap_open + (j - 1) * wt.gap_extend;
  for (int32_t i = 1; i <= n; ++i) {
    int32_t* h = H + i * W;
    int32_t* e = E + i * W;
    int32_t* f = F + i * W;
    // Column 0 of row i stands for i skipped reference bases, one opening and i - 1 extensions; it
    // costs nothing under the other strategies.
    const int32_t border = penalised ? wt.gap_open + (i - 1) * wt.gap_extend : 0;
    // This must come before the sweep, which starts from the vertical and diagonal best left in h.
    // Row i reads only row i - 1 of H and E, so rows go in ascending order.
    row(h - W, e - W, profile + swProfileRow((unsigned char)reference[i - 1]) * W, border, h, e, int32_t(W), wt.gap_open,
        wt.gap_extend);
    // The horizontal gap depends on the cell to its left: one sequential sweep.
    if (sweep) {
      sweep(h, f, int32_t(W), wt.gap_open, wt.gap_extend, kSwSentinel);
      continue;
    }
    // The running value stays in a register: the rows do not alias, but the compiler
    // cannot know that.
    int32_t fc = kSwSentinel;
    // With open -11, extend -1 and h starting 20, 3: column 1 gets F = 9 and is raised to 9, then
    // column 2 gets F = max(9 - 11, 9 - 1) = 8.
    for (int64_t c = 0; c < W; ++c) {
      f[c] = fc;
      const int32_t hv = h[c] > fc ? h[c] : fc;
      h[c] = hv;
      // Opening starts from H after F was applied. While gap_open <= gap_extend, a cell raised by
      // F cannot gain by opening again, so the lane sweep may use H from before; with cheaper
      // opening it can, and this loop covers that.
      const int32_t open = hv + wt.gap_open, ext = fc + wt.gap_extend;
      fc = open > ext ? open : ext;
    }
  }
}

void swDirectionFill(const char* reference, int32_t n, const char* read, int32_t m, const SWWeights& wt, bool floorZero,
                     SwSimd w, int32_t* H, int32_t* dir, uint8_t* tied) {
  const SwDirectionRowFn row = directionKernel(w);
  if (!row || !swSimdSupported(w))
    throw std::invalid_argument(std::string("direction fill at lane width ") + swSimdName(w));
  if (wt.gap_open > wt.gap_extend)
    throw std::invalid_argument("direction fill in lanes: opening a gap must cost at least extending it");
  // Rows are m + 1 cells with no padding, unlike those of swVectorFill.
  const size_t S = size_t(m) + 1;
  // The vertical bests start at the sentinel, their lengths at 0.
  std::vector<int32_t> scratch(4 * S);
  int32_t* vBest = scratch.data();
  std::fill(vBest, vBest + S, kSwSentinel);
  SwDirectionRow r{};
  r.vBest = vBest;
  r.vLen = vBest + S;
  r.pre = vBest + 2 * S;
  r.diag = vBest + 3 * S;
  r.read = read;
  r.m = m;
  r.match = wt.match, r.mismatch = wt.mismatch, r.go = wt.gap_open, r.ge = wt.gap_extend;
  r.floor = floorZero ? 0 : std::numeric_limits<int32_t>::min();
  // vBest and vLen carry each column's vertical gap from one row to the next, so the rows cannot
  // be reordered or split up.
  for (int32_t i = 1; i <= n; ++i) {
    const size_t at = size_t(i) * S;
    r.hPrev = H + at - S;
    r.h = H + at;
    r.dir = dir + at;
    // Null has to stay null: the kernel takes a non-null pointer as a request to write markers.
    r.tied = tied ? tied + at : nullptr;
    r.refLetter = reference[i - 1];
    row(r);
  }
}

}  // namespace galvorin
