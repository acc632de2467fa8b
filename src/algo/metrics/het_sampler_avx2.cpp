// The sensitivity sampler's attempts judged eight at a time in two registers of four,
// for CPUs with AVX2 and no AVX-512. AVX2 has no 64-bit multiply, no conversion between
// 64-bit integers and doubles and no compressing store, so each is built from what it
// has, exactly: the generator's product from three 32-bit ones (only its low 48 bits
// are kept), the unit doubles from two halves that each fit a double's mantissa, and
// the quality index through a 32-bit conversion (the kernel is only asked for weight
// tables shorter than 2^31).
// GCC 12 warns on the deliberately undefined operand inside its own gather intrinsic.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "algo/metrics/het_sampler_internal.h"

namespace galvorin {

namespace {

#define HET_TARGET __attribute__((target("avx2"), always_inline)) inline

// The product's low 64 bits: lo(x) lo(a) + (hi(x) lo(a) + lo(x) hi(a)) << 32.
HET_TARGET __m256i advance(__m256i x, __m256i a, __m256i aHigh, __m256i c, __m256i mask) {
  const __m256i low = _mm256_mul_epu32(x, a);
  const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), a), _mm256_mul_epu32(x, aHigh));
  return _mm256_and_si256(_mm256_add_epi64(_mm256_add_epi64(low, _mm256_slli_epi64(cross, 32)), c), mask);
}

// A lane's value v < 2^52 as a double: its bits under those of 2^52, less 2^52.
HET_TARGET __m256d toDouble(__m256i v) {
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000ll);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, magic)), _mm256_castsi256_pd(magic));
}

// nextDouble from two consecutive steps: (top 26 bits of the first) 2^-26 + (top 27 of
// the second) 2^-53. Both terms and their sum are multiples of 2^-53 below 1, so each is
// exact and the sum equals the one conversion of the 53-bit whole.
HET_TARGET __m256d unit(__m256i first, __m256i second) {
  const __m256d high = _mm256_mul_pd(toDouble(_mm256_srli_epi64(first, 22)), _mm256_set1_pd(0x1.0p-26));
  const __m256d low = _mm256_mul_pd(toDouble(_mm256_srli_epi64(second, 21)), _mm256_set1_pd(0x1.0p-53));
  return _mm256_add_pd(high, low);
}

struct Lanes {
  __m256i a, aHigh, c;
};

HET_TARGET Lanes lanes(uint64_t a, uint64_t c) {
  return {_mm256_set1_epi64x(static_cast<long long>(a)), _mm256_set1_epi64x(static_cast<long long>(a >> 32)),
          _mm256_set1_epi64x(static_cast<long long>(c))};
}

// The 64-bit lanes of `accepted` (a 4-bit mask) moved to the front: the 32-bit lane
// pairs each mask's permutation takes.
struct Pack {
  int32_t lane[16][8];
  constexpr Pack() : lane{} {
    for (int m = 0; m < 16; ++m) {
      int n = 0;
      for (int l = 0; l < 4; ++l)
        if (m >> l & 1) lane[m][2 * n] = 2 * l, lane[m][2 * n + 1] = 2 * l + 1, ++n;
      for (; n < 4; ++n) lane[m][2 * n] = 0, lane[m][2 * n + 1] = 1;
    }
  }
};
constexpr Pack kPack;

// Four attempts from their lanes' state: writes the accepted ones at out (all four
// lanes are stored, the accepted first) and returns how many there were.
HET_TARGET uint32_t judge(__m256i state, const Lanes* step, __m256i mask, __m256d size, const double* weight,
                          __m256i offset, uint64_t* out) {
  const __m256d u1 = unit(advance(state, step[0].a, step[0].aHigh, step[0].c, mask),
                          advance(state, step[1].a, step[1].aHigh, step[1].c, mask));
  const __m256d u2 = unit(advance(state, step[2].a, step[2].aHigh, step[2].c, mask),
                          advance(state, step[3].a, step[3].aHigh, step[3].c, mask));
  const __m128i i = _mm256_cvttpd_epi32(_mm256_mul_pd(u1, size));
  const __m256d w = _mm256_i32gather_pd(weight, i, 8);
  const int accepted = _mm256_movemask_pd(_mm256_cmp_pd(w, u2, _CMP_GT_OQ));
  // Offset in the low half, quality index in the high half: the layout of HetAccept.
  const __m256i packed = _mm256_or_si256(offset, _mm256_slli_epi64(_mm256_cvtepu32_epi64(i), 32));
  const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPack.lane[accepted]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(packed, order));
  return static_cast<uint32_t>(__builtin_popcount(static_cast<unsigned>(accepted)));
}

}  // namespace

__attribute__((target("avx2"))) uint32_t judgeAttemptsAvx2(const double* weight, size_t size, uint64_t x,
                                                           uint32_t count, uint64_t* out) {
  constexpr uint64_t m = kHetMask;
  const HetSteps s;
  // Lane l judges attempts l, l + 8, l + 16 ... (lanes 0-3 in one register, 4-7 in the
  // other): its state starts 4 l steps on and moves 32 steps (eight attempts) a round.
  alignas(32) uint64_t start[8];
  hetLaneStarts(x, start);
  __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(start));
  __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(start + 4));
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(m));
  const Lanes step[4] = {lanes(s.a[0], s.c[0]), lanes(s.a[1], s.c[1]), lanes(s.a[2], s.c[2]), lanes(s.a[3], s.c[3])};
  const Lanes round = lanes(s.round.a, s.round.c);
  const __m256d vsize = _mm256_set1_pd(static_cast<double>(size));
  __m256i offset = _mm256_setr_epi64x(0, 1, 2, 3);
  const __m256i four = _mm256_set1_epi64x(4), eight = _mm256_set1_epi64x(8);
  uint32_t n = 0, k = 0;
  // Each store writes four entries at out + n, n <= k: within the count while k + 8 <= it.
  for (; k + 8 <= count; k += 8) {
    n += judge(low, step, mask, vsize, weight, offset, out + n);
    n += judge(high, step, mask, vsize, weight, _mm256_add_epi64(offset, four), out + n);
    low = advance(low, round.a, round.aHigh, round.c, mask);
    high = advance(high, round.a, round.aHigh, round.c, mask);
    offset = _mm256_add_epi64(offset, eight);
  }
  if (k < count) {
    alignas(32) uint64_t rest[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(rest), low);
    n += judgeAttemptsScalar(weight, size, rest[0], k, count - k, out + n);
  }
  return n;
}

}  // namespace galvorin
