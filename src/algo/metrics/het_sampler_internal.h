// The sensitivity sampler's attempt kernels (the scalar one and the vector ones), shared
// between the model and the files compiled for the vector instruction sets.
//
// An attempt takes four generator steps from the state x before it: u1 (steps 1 and 2)
// picks the quality index i = int(u1 x size), u2 (steps 3 and 4) is accepted when
// weight[i] > u2. A kernel judges `count` attempts from state x and writes each
// accepted one as offset | (index << 32), the offset counted from `first`, in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/random48.h"

namespace galvorin {

constexpr uint64_t kHetMask = Random48::kMask;

// x -> a x + c (mod 2^48) for one to four generator steps, and for 32 (eight attempts).
struct HetSteps {
  struct Map {
    uint64_t a, c;
  };
  uint64_t a[4], c[4];
  Map round;
  constexpr HetSteps() : a{}, c{}, round{1, 0} {
    uint64_t ma = 1, mc = 0;
    for (int k = 0; k < 32; ++k) {
      ma = (ma * Random48::kMultiplier) & kHetMask;
      mc = (mc * Random48::kMultiplier + Random48::kAddend) & kHetMask;
      if (k < 4) a[k] = ma, c[k] = mc;
    }
    round = {ma, mc};
  }
};

// The states of eight lanes judging attempts l, l + 8, l + 16 ... from state x: lane l
// starts 4 l steps on (each then moves 32 steps, eight attempts, a round).
inline void hetLaneStarts(uint64_t x, uint64_t* start) {
  constexpr HetSteps s;
  for (int l = 0; l < 8; ++l) {
    start[l] = x;
    x = (x * s.a[3] + s.c[3]) & kHetMask;
  }
}

uint32_t judgeAttemptsScalar(const double* weight, size_t size, uint64_t x, uint32_t first, uint32_t count,
                             uint64_t* out);
// Needs AVX-512 F and DQ; the same accepted attempts as the scalar kernel.
uint32_t judgeAttemptsAvx512(const double* weight, size_t size, uint64_t x, uint32_t count, uint64_t* out);
// Needs AVX2 and a weight table shorter than 2^31; the same accepted attempts as the
// scalar kernel. `out` keeps `count` entries.
uint32_t judgeAttemptsAvx2(const double* weight, size_t size, uint64_t x, uint32_t count, uint64_t* out);

}  // namespace galvorin
