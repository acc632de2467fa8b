// One row of the direction fill in L lanes of 32 bits, written once over the compiler's
// generic vectors; each kernel file instantiates it for its own instruction set (only
// those files include this header).
//
// The row is two passes over columns 1..m. The first is independent across columns:
// the vertical gap (best and length, opening only when strictly better), the diagonal,
// and their maximum `pre` (and 0 under the floor). The second resolves the horizontal
// gap, which depends on the cell to its left. With B[j] = pre[j-1] + go - (j-1)*ge the
// horizontal best is G[j] = (j-1)*ge + max(B[1..j]), and its length is j + 1 - (the
// first column where that maximum is reached): an opening restarts the gap only when
// it is strictly better, i.e. where the running maximum strictly grows. Taking `pre`
// instead of the final H of the left cell changes neither, as long as opening costs at
// least as much as extending (a cell whose H came from the horizontal gap opens no
// better gap than extending it). Both are log-step scans of a running maximum. The
// choice at each cell then follows the scalar fill's order exactly (see SwDirectionRow).
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "algo/assembler/sw_kernels_internal.h"

namespace galvorin {
namespace direction_lanes {
// Internal linkage: every kernel file keeps its own copy, built for its instruction set.
namespace {

// The first pass for column j alone.
inline void columnFirst(const SwDirectionRow& r, int32_t j) {
  const int32_t dg = r.hPrev[j - 1] + (r.read[j - 1] == r.refLetter ? r.match : r.mismatch);
  const int32_t ve = r.vBest[j] + r.ge, vo = r.hPrev[j] + r.go;
  if (vo > ve) {
    r.vBest[j] = vo;
    r.vLen[j] = 1;
  } else {
    r.vBest[j] = ve;
    ++r.vLen[j];
  }
  r.diag[j] = dg;
  const int32_t pre = dg > r.vBest[j] ? dg : r.vBest[j];
  r.pre[j] = pre > r.floor ? pre : r.floor;
}

// The choice at a cell from its diagonal, vertical and horizontal bests and lengths.
inline void choose(const SwDirectionRow& r, int32_t j, int32_t g, int32_t kg) {
  const int32_t dg = r.diag[j], v = r.vBest[j];
  const bool vertical = v > g;
  const int32_t gap = vertical ? v : g;
  int32_t h;
  if (dg >= gap) {
    h = dg;
    r.dir[j] = 0;
    if (r.tied) r.tied[j] = dg == gap;
  } else {
    h = gap;
    r.dir[j] = vertical ? r.vLen[j] : -kg;
    if (r.tied) r.tied[j] = !vertical;
  }
  r.h[j] = h > r.floor ? h : r.floor;
}

// The second pass for columns [from, m], continuing the running maximum `run` of B
// and the column `runAt` where it was first reached.
inline void columnsSecond(const SwDirectionRow& r, int32_t from, int32_t run, int32_t runAt) {
  for (int32_t j = from; j <= r.m; ++j) {
    const int32_t b = r.pre[j - 1] + r.go - (j - 1) * r.ge;
    if (b > run) run = b, runAt = j;
    choose(r, j, (j - 1) * r.ge + run, j - runAt + 1);
  }
}

// The vector types of each width (a vector size cannot depend on a template argument).
typedef int32_t Words4 __attribute__((vector_size(16)));
typedef int32_t Words8 __attribute__((vector_size(32)));
typedef int32_t Words16 __attribute__((vector_size(64)));
typedef uint8_t Bytes4 __attribute__((vector_size(4)));
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
template <int L>
struct VectorTypes;
template <>
struct VectorTypes<4> {
  using Words = Words4;
  using Bytes = Bytes4;
};
template <>
struct VectorTypes<8> {
  using Words = Words8;
  using Bytes = Bytes8;
};
template <>
struct VectorTypes<16> {
  using Words = Words16;
  using Bytes = Bytes16;
};

template <int L>
struct Lanes {
  using V = typename VectorTypes<L>::Words;
  using Bytes = typename VectorTypes<L>::Bytes;

  static V load(const int32_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(int32_t* p, V v) { std::memcpy(p, &v, sizeof v); }
  static V splat(int32_t x) { return V{} + x; }
  static V max(V a, V b) { return a > b ? a : b; }
  template <int... I>
  static V iota(std::integer_sequence<int, I...>) {
    return V{I...};
  }

  // x moved up by S lanes, the low S lanes taken from `fill`.
  template <int S, int... I>
  static V up(V x, V fill, std::integer_sequence<int, I...>) {
#if defined(__clang__)
    return __builtin_shufflevector(x, fill, (I < S ? L + I : I - S)...);
#else
    return __builtin_shuffle(x, fill, V{(I < S ? L + I : I - S)...});
#endif
  }
  template <int S>
  static V up(V x, V fill) {
    return up<S>(x, fill, std::make_integer_sequence<int, L>{});
  }
  // Inclusive running maximum across the lanes, `low` shifted in.
  template <int S = 1>
  static V scan(V x, V low) {
    if constexpr (S < L) return scan<2 * S>(max(x, up<S>(x, low)), low);
    else return x;
  }

  static void row(const SwDirectionRow& r) {
    const V go = splat(r.go), ge = splat(r.ge), match = splat(r.match), mismatch = splat(r.mismatch), one = splat(1);
    const V floor = splat(r.floor);
    const V letter = splat(uint8_t(r.refLetter));
    int32_t j = 1;
    for (; j + L - 1 <= r.m; j += L) {
      Bytes rb;
      std::memcpy(&rb, r.read + j - 1, sizeof rb);
      const V dg = load(r.hPrev + j - 1) + (__builtin_convertvector(rb, V) == letter ? match : mismatch);
      const V ve = load(r.vBest + j) + ge, vo = load(r.hPrev + j) + go;
      const V open = vo > ve;
      const V v = open ? vo : ve;
      store(r.vBest + j, v);
      store(r.vLen + j, open ? one : load(r.vLen + j) + one);
      store(r.diag + j, dg);
      store(r.pre + j, max(max(dg, v), floor));
    }
    for (; j <= r.m; ++j) columnFirst(r, j);

    r.pre[0] = r.h[0];
    const V lowest = splat(INT_MIN), none = splat(0), step = splat(L), stepGe = splat(L * r.ge);
    V col = iota(std::make_integer_sequence<int, L>{}) + 1;  // j of each lane
    V colGe = (col - 1) * ge;                                 // (j-1)*ge
    int32_t run = INT_MIN, runAt = 0;
    j = 1;
    for (; j + L - 1 <= r.m; j += L) {
      const V b = load(r.pre + j - 1) + go - colGe;
      const V carried = splat(run);
      const V best = max(scan(b, lowest), carried);
      const V grows = best > up<1>(best, carried);
      const V at = max(scan(grows & col, none), splat(runAt));
      const V g = colGe + best, kg = col - at + one;
      run = best[L - 1];
      runAt = at[L - 1];

      const V dg = load(r.diag + j), v = load(r.vBest + j);
      const V vertical = v > g;
      const V gap = vertical ? v : g;
      const V take = dg >= gap;
      store(r.h + j, max(take ? dg : gap, floor));
      store(r.dir + j, take ? none : (vertical ? load(r.vLen + j) : -kg));
      if (r.tied) {
        const V tie = take ? (dg == gap) : ~vertical;
        const Bytes tb = __builtin_convertvector(tie & one, Bytes);
        std::memcpy(r.tied + j, &tb, sizeof tb);
      }
      col += step;
      colGe += stepGe;
    }
    columnsSecond(r, j, run, runAt);
  }
};

}  // namespace
}  // namespace direction_lanes
}  // namespace galvorin
