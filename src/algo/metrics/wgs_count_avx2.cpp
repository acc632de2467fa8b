// WgsMetricsAlgo's counting kernels for CPUs with AVX2 and no AVX-512; this file alone
// is compiled for its instruction set. AVX2 has no byte-masked loads, so the whole
// vectors run over what the block holds and its tail goes to the scalar kernel, which
// then counts exactly what the vector one would have.
#include <immintrin.h>

#include "algo/metrics/wgs_count_internal.h"

namespace galvorin {

namespace {

#define WGS_TARGET __attribute__((target("avx2"), always_inline)) inline

// Eight bases: their depths (and unfiltered depths) gain their counts; returns the
// bases counted in the depth.
template <bool kUnfiltered>
WGS_TARGET uint32_t countLanes(__m128i bytes, __m256i below, __m256i two, int32_t* depth, int32_t* unfiltered) {
  const __m256i qual = _mm256_cvtepu8_epi32(bytes);
  const __m256i good = _mm256_cmpgt_epi32(qual, below);  // all ones where counted
  __m256i* d = reinterpret_cast<__m256i*>(depth);
  _mm256_storeu_si256(d, _mm256_sub_epi32(_mm256_loadu_si256(d), good));
  if constexpr (kUnfiltered) {
    __m256i* u = reinterpret_cast<__m256i*>(unfiltered);
    _mm256_storeu_si256(u, _mm256_sub_epi32(_mm256_loadu_si256(u), _mm256_cmpgt_epi32(qual, two)));
  }
  return static_cast<uint32_t>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(good)))));
}

template <bool kUnfiltered>
WGS_TARGET uint32_t countBlock(const uint8_t* q, uint32_t length, int minQual, int32_t* depth, int32_t* unfiltered) {
  const __m256i below = _mm256_set1_epi32(minQual - 1), two = _mm256_set1_epi32(2);
  uint32_t counted = 0, i = 0;
  for (; i + 16 <= length; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
    counted += countLanes<kUnfiltered>(bytes, below, two, depth + i, kUnfiltered ? unfiltered + i : nullptr);
    counted += countLanes<kUnfiltered>(_mm_unpackhi_epi64(bytes, bytes), below, two, depth + i + 8,
                                       kUnfiltered ? unfiltered + i + 8 : nullptr);
  }
  const uint32_t left = i - counted;
  return left + countWgsBlockScalar(q + i, length - i, minQual, depth + i, kUnfiltered ? unfiltered + i : nullptr);
}

}  // namespace

__attribute__((target("avx2"))) uint32_t countWgsBlockAvx2(const uint8_t* q, uint32_t length, int minQual,
                                                           int32_t* depth, int32_t* unfiltered) {
  return unfiltered ? countBlock<true>(q, length, minQual, depth, unfiltered)
                    : countBlock<false>(q, length, minQual, depth, nullptr);
}

__attribute__((target("avx2"))) uint32_t markWgsRealBasesAvx2(const char* ref, uint32_t n, uint8_t* real) {
  const __m256i one = _mm256_set1_epi8(1), bigN = _mm256_set1_epi8('N'), smallN = _mm256_set1_epi8('n'),
                dot = _mm256_set1_epi8('.');
  uint32_t count = 0, p = 0;
  for (; p + 32 <= n; p += 32) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + p));
    const __m256i no = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b, bigN), _mm256_cmpeq_epi8(b, smallN)),
                                       _mm256_cmpeq_epi8(b, dot));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(real + p), _mm256_andnot_si256(no, one));
    count += 32 - static_cast<uint32_t>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(no))));
  }
  return count + markWgsRealBasesScalar(ref + p, n - p, real + p);
}

__attribute__((target("avx2"))) uint32_t findWgsNoCallsAvx2(const uint8_t* packed, uint32_t length, uint32_t* out) {
  const uint32_t pairs = length / 2;  // bytes holding two bases
  const __m256i high = _mm256_set1_epi8(static_cast<char>(0xf0)), low = _mm256_set1_epi8(0x0f);
  uint32_t n = 0, i = 0;
  for (; i + 32 <= pairs; i += 32) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + i));
    const uint32_t first = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(b, high), high)));
    const uint32_t second = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(b, low), low)));
    // Both offsets of a byte are written and each kept only when it is a no-call.
    for (uint32_t any = first | second; any; any &= any - 1) {
      const uint32_t j = static_cast<uint32_t>(__builtin_ctz(any));
      out[n] = 2 * (i + j);
      n += (first >> j) & 1;
      out[n] = 2 * (i + j) + 1;
      n += (second >> j) & 1;
    }
  }
  const uint32_t rest = findWgsNoCallsScalar(packed + i, length - 2 * i, out + n);
  for (uint32_t k = n; k < n + rest; ++k) out[k] += 2 * i;
  return n + rest;
}

__attribute__((target("avx2"))) int64_t addWgsGroupSpanAvx2(const int32_t* good, const uint8_t* real, uint32_t n,
                                                            int32_t* depth) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
  __m256i sum = zero;  // four lanes of 64-bit sums
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i r = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(real + i)));
    const __m256i off = _mm256_cmpeq_epi32(r, zero);
    const __m256i g = _mm256_andnot_si256(off, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(good + i)));
    __m256i* d = reinterpret_cast<__m256i*>(depth + i);
    _mm256_storeu_si256(d, _mm256_sub_epi32(_mm256_loadu_si256(d), _mm256_cmpgt_epi32(g, zero)));
    const __m256i rest = _mm256_sub_epi32(_mm256_max_epi32(g, one), one);  // good - 1 above 1, else 0
    sum = _mm256_add_epi64(sum, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(rest)));
    sum = _mm256_add_epi64(sum, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(rest, 1)));
  }
  alignas(32) int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + addWgsGroupSpanScalar(good + i, real + i, n - i, depth + i);
}

}  // namespace galvorin
