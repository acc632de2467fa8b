// WgsMetricsAlgo's block counts sixteen bases at a time; this file alone is compiled for
// its instruction set (the byte-masked loads of a block's tail need AVX-512 BW and VL,
// asked for by the function's target below).
// GCC 12 warns on the deliberately undefined operand inside its own set1/cvt intrinsics.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <algorithm>

#include "algo/metrics/wgs_count_internal.h"

namespace galvorin {

namespace {

// The attribute repeats the target of the exported functions below: an always_inline helper can
// only be inlined into a caller whose target includes its own. The helpers therefore need the same
// three features as their callers, and a feature added here has to be added there too.
#define WGS_TARGET __attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline

// Sixteen bases (the lanes of `lanes`): their depths and unfiltered depths gain their
// counts; returns the lanes counted in the depth.
template <bool kUnfiltered>
WGS_TARGET __mmask16 countLanes(const uint8_t* q, __mmask16 lanes, __m512i minQual, __m512i two, __m512i one,
                                int32_t* depth, int32_t* unfiltered) {
  // Bytes outside `lanes` are not read and load as 0, so a tail may end right at the end of its
  // buffer. Widening without sign keeps qualities 0 to 255, so a minQual of 300 counts none.
  const __m512i qual = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(lanes, q));
  const __mmask16 good = _mm512_mask_cmpge_epi32_mask(lanes, qual, minQual);
  const __m512i d = _mm512_maskz_loadu_epi32(lanes, depth);
  // Only `lanes` are written back, which leaves the depths after the block untouched.
  _mm512_mask_storeu_epi32(depth, lanes, _mm512_mask_add_epi32(d, good, d, one));
  if constexpr (kUnfiltered) {
    // This test ignores minQual: with a minimum of 20, quality 10 adds to the unfiltered depth
    // only and quality 2 to neither.
    const __mmask16 seen = _mm512_mask_cmpgt_epi32_mask(lanes, qual, two);
    const __m512i u = _mm512_maskz_loadu_epi32(lanes, unfiltered);
    _mm512_mask_storeu_epi32(unfiltered, lanes, _mm512_mask_add_epi32(u, seen, u, one));
  }
  return good;
}

template <bool kUnfiltered>
WGS_TARGET uint32_t countBlock(const uint8_t* q, uint32_t length, int minQual, int32_t* depth, int32_t* unfiltered) {
  const __m512i min = _mm512_set1_epi32(minQual), two = _mm512_set1_epi32(2), one = _mm512_set1_epi32(1);
  uint32_t counted = 0, i = 0;
  for (; i + 16 <= length; i += 16)
    counted += static_cast<uint32_t>(__builtin_popcount(
        countLanes<kUnfiltered>(q + i, 0xffff, min, two, one, depth + i, kUnfiltered ? unfiltered + i : nullptr)));
  if (i < length) {
    // Here length - i is 1 to 15. A length of 37 leaves 5 bases after two whole vectors, and the
    // mask is 0x1f.
    const __mmask16 rest = static_cast<__mmask16>((1u << (length - i)) - 1);
    counted += static_cast<uint32_t>(__builtin_popcount(
        countLanes<kUnfiltered>(q + i, rest, min, two, one, depth + i, kUnfiltered ? unfiltered + i : nullptr)));
  }
  // Callers want the bases left out: 37 bases with 30 counted return 7.
  return length - counted;
}

WGS_TARGET __mmask64 realLanes(const char* ref, __mmask64 lanes) {
  const __m512i b = _mm512_maskz_loadu_epi8(lanes, ref);
  const __mmask64 n = _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8('N')) | _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8('n')) |
                      _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8('.'));
  // Lanes that were not loaded hold 0, which matches none of the three letters, so without `lanes`
  // here they would pass as real bases.
  return lanes & ~n;
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vl"))) uint32_t countWgsBlockAvx512(const uint8_t* q, uint32_t length,
                                                                                  int minQual, int32_t* depth,
                                                                                  int32_t* unfiltered) {
  // The null test is made once per block and picks an instantiation, so the inner loop carries no
  // branch for it.
  return unfiltered ? countBlock<true>(q, length, minQual, depth, unfiltered)
                    : countBlock<false>(q, length, minQual, depth, nullptr);
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) uint32_t markWgsRealBasesAvx512(const char* ref, uint32_t n,
                                                                                     uint8_t* real) {
  const __m512i one = _mm512_set1_epi8(1);
  uint32_t count = 0;
  for (uint32_t p = 0; p < n; p += 64) {
    // Shifting a 64-bit value by 64 is undefined, so a full vector gets its own case. With n = 70
    // the second pass has 6 bytes left and the mask 0x3f.
    const __mmask64 lanes = n - p >= 64 ? ~__mmask64(0) : (__mmask64(1) << (n - p)) - 1;
    const __mmask64 is = realLanes(ref + p, lanes);
    // Each of the n bytes is written, 0 as well as 1, so `real` needs no clearing beforehand.
    _mm512_mask_storeu_epi8(real + p, lanes, _mm512_maskz_mov_epi8(is, one));
    count += static_cast<uint32_t>(__builtin_popcountll(is));
  }
  return count;
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) uint32_t findWgsNoCallsAvx512(const uint8_t* packed,
                                                                                   uint32_t length, uint32_t* out) {
  // Length 5 gives 3 bytes but 2 pairs: the third byte holds a base in its high half only.
  const uint32_t bytes = (length + 1) / 2, pairs = length / 2;  // an odd length leaves the last low half empty
  const __m512i high = _mm512_set1_epi8(static_cast<char>(0xf0)), low = _mm512_set1_epi8(0x0f);
  uint32_t n = 0;
  for (uint32_t i = 0; i < bytes; i += 64) {
    auto upTo = [](uint32_t k) { return k >= 64 ? ~__mmask64(0) : (__mmask64(1) << k) - 1; };
    const __mmask64 lanes = upTo(bytes - i);
    const __m512i b = _mm512_maskz_loadu_epi8(lanes, packed + i);
    const __mmask64 first = _mm512_mask_cmpeq_epi8_mask(lanes, _mm512_and_si512(b, high), high);
    // The low halves have their own mask, so the unused half of an odd read's last byte is never
    // reported, whatever it holds. At length 129 the second pass has one byte and no pair, and
    // this mask is 0.
    const __mmask64 second = _mm512_mask_cmpeq_epi8_mask(upTo(pairs - std::min(pairs, i)), _mm512_and_si512(b, low), low);
    // Visits just the bytes with a no-call, lowest first. The high half is the earlier base, so
    // writing it first keeps the offsets ascending.
    for (__mmask64 any = first | second; any; any &= any - 1) {
      const uint32_t j = static_cast<uint32_t>(__builtin_ctzll(any));
      out[n] = 2 * (i + j);
      // The offset stays only if n moves on. For byte 3 holding 0x1f, 6 is written and n stays,
      // then 7 overwrites it and n advances.
      n += (first >> j) & 1;
      out[n] = 2 * (i + j) + 1;
      n += (second >> j) & 1;
    }
  }
  return n;
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) int64_t addWgsGroupSpanAvx512(const int32_t* good,
                                                                                    const uint8_t* real, uint32_t n,
                                                                                    int32_t* depth) {
  const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
  // Sixteen lanes of 64-bit sums, low and high halves of the sixteen 32-bit ones.
  __m512i low = zero, high = zero;
  for (uint32_t i = 0; i < n; i += 16) {
    const __mmask16 lanes = n - i >= 16 ? __mmask16(0xffff) : static_cast<__mmask16>((1u << (n - i)) - 1);
    const __mmask16 on = _mm_mask_test_epi8_mask(lanes, _mm_maskz_loadu_epi8(lanes, real + i), _mm_set1_epi8(-1));
    // Positions without a real base load as 0, so they add neither depth nor overlap.
    const __m512i g = _mm512_maskz_loadu_epi32(on, good + i);
    const __m512i d = _mm512_maskz_loadu_epi32(lanes, depth + i);
    _mm512_mask_storeu_epi32(depth + i, lanes, _mm512_mask_add_epi32(d, _mm512_cmpgt_epi32_mask(g, zero), d, one));
    // A count of 3 adds 1 to the depth and 2 here. A count of 0 would give -1, which the maximum
    // lifts to 0; the unsigned widening below would otherwise turn it into 4294967295.
    const __m512i rest = _mm512_max_epi32(_mm512_sub_epi32(g, one), zero);
    low = _mm512_add_epi64(low, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(rest)));
    high = _mm512_add_epi64(high, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(rest, 1)));
  }
  return _mm512_reduce_add_epi64(_mm512_add_epi64(low, high));
}

}  // namespace galvorin
