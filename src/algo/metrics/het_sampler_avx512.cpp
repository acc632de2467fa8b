// The sensitivity sampler's attempts judged eight at a time; this file alone is compiled
// for its instruction set (the 64-bit multiplications and conversions need AVX-512 DQ,
// asked for by the function's target below).
// GCC 12 warns on the deliberately undefined operand inside its own set1/cvt intrinsics.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "algo/metrics/het_sampler_internal.h"

namespace galvorin {

namespace {

#define HET_TARGET __attribute__((target("avx512f,avx512dq"), always_inline)) inline

HET_TARGET __m512i advance(__m512i x, __m512i a, __m512i c, __m512i mask) {
  return _mm512_and_si512(_mm512_add_epi64(_mm512_mullo_epi64(x, a), c), mask);
}

// nextDouble from two consecutive steps: the top 26 bits of the first shifted up 27,
// plus the top 27 bits of the second, times 2^-53 (exact: below 2^53).
HET_TARGET __m512d unit(__m512i first, __m512i second, __m512d scale) {
  const __m512i bits = _mm512_add_epi64(_mm512_slli_epi64(_mm512_srli_epi64(first, 22), 27), _mm512_srli_epi64(second, 21));
  return _mm512_mul_pd(_mm512_cvtepi64_pd(bits), scale);
}

}  // namespace

__attribute__((target("avx512f,avx512dq"))) uint32_t judgeAttemptsAvx512(const double* weight, size_t size,
                                                                          uint64_t x, uint32_t count,
                                                                          uint64_t* out) {
  constexpr uint64_t m = kHetMask;
  const HetSteps s;
  // Lane l judges attempts l, l + 8, l + 16 ...: its state starts 4 l steps on and moves
  // 32 steps (eight attempts) a round.
  alignas(64) uint64_t start[8];
  hetLaneStarts(x, start);
  __m512i state = _mm512_load_si512(start);
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(m));
  const __m512i a1 = _mm512_set1_epi64(static_cast<long long>(s.a[0])), c1 = _mm512_set1_epi64(static_cast<long long>(s.c[0]));
  const __m512i a2 = _mm512_set1_epi64(static_cast<long long>(s.a[1])), c2 = _mm512_set1_epi64(static_cast<long long>(s.c[1]));
  const __m512i a3 = _mm512_set1_epi64(static_cast<long long>(s.a[2])), c3 = _mm512_set1_epi64(static_cast<long long>(s.c[2]));
  const __m512i a4 = _mm512_set1_epi64(static_cast<long long>(s.a[3])), c4 = _mm512_set1_epi64(static_cast<long long>(s.c[3]));
  const __m512i a32 = _mm512_set1_epi64(static_cast<long long>(s.round.a));
  const __m512i c32 = _mm512_set1_epi64(static_cast<long long>(s.round.c));
  const __m512d scale = _mm512_set1_pd(0x1.0p-53), vsize = _mm512_set1_pd(static_cast<double>(size));
  __m512i offset = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  const __m512i eight = _mm512_set1_epi64(8);
  uint32_t n = 0, k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m512d u1 = unit(advance(state, a1, c1, mask), advance(state, a2, c2, mask), scale);
    const __m512d u2 = unit(advance(state, a3, c3, mask), advance(state, a4, c4, mask), scale);
    const __m512i i = _mm512_cvttpd_epi64(_mm512_mul_pd(u1, vsize));
    const __m512d w = _mm512_i64gather_pd(i, weight, 8);
    const __mmask8 accepted = _mm512_cmp_pd_mask(w, u2, _CMP_GT_OQ);
    // Offset in the low half, quality index in the high half: the layout of HetAccept.
    _mm512_mask_compressstoreu_epi64(out + n, accepted, _mm512_or_si512(offset, _mm512_slli_epi64(i, 32)));
    n += static_cast<uint32_t>(__builtin_popcount(accepted));
    state = advance(state, a32, c32, mask);
    offset = _mm512_add_epi64(offset, eight);
  }
  if (k < count) {
    alignas(64) uint64_t rest[8];
    _mm512_store_si512(rest, state);
    n += judgeAttemptsScalar(weight, size, rest[0], k, count - k, out + n);
  }
  return n;
}

}  // namespace galvorin
