// WgsMetricsAlgo's per-base counting kernels (the scalar ones and the vector ones), shared
// between the algorithm and the files compiled for the vector instruction sets.
//
// One aligned block of a read over step positions whose reference bases are all real:
// depth[i] gains 1 where q[i] >= minQual, unfiltered[i] (when not null) gains 1 where
// q[i] > 2, for i in [0, length). Returns how many of the block's bases the depth left
// out. minQual is at least 3, and may be above any quality a byte holds.
//
// Real reference bases: real[p] = 1 unless ref[p] is 'N', 'n' or '.' (then 0), for p in
// [0, n); returns how many are real.
//
// No-calls of a read: the offsets of the bases of code 15 among the `length` bases of
// a record's packed sequence, written to out[0, n) in ascending order (out has room for
// length + 1: the vector kernel writes one past what it keeps); returns n.
//
// A group's span of good bases: where real[i], depth[i] gains 1 if good[i] > 0, and
// the rest, good[i] - 1, is overlap; for i in [0, n). Returns the overlap.
#pragma once

#include <cstdint>

namespace galvorin {

uint32_t countWgsBlockScalar(const uint8_t* q, uint32_t length, int minQual, int32_t* depth, int32_t* unfiltered);
// Needs AVX-512 F, BW and VL; the same counts as the scalar kernel.
uint32_t countWgsBlockAvx512(const uint8_t* q, uint32_t length, int minQual, int32_t* depth, int32_t* unfiltered);
// Needs AVX2.
uint32_t countWgsBlockAvx2(const uint8_t* q, uint32_t length, int minQual, int32_t* depth, int32_t* unfiltered);
uint32_t findWgsNoCallsScalar(const uint8_t* packed, uint32_t length, uint32_t* out);
// Needs AVX-512 F, BW and VL.
uint32_t findWgsNoCallsAvx512(const uint8_t* packed, uint32_t length, uint32_t* out);
// Needs AVX2.
uint32_t findWgsNoCallsAvx2(const uint8_t* packed, uint32_t length, uint32_t* out);
int64_t addWgsGroupSpanScalar(const int32_t* good, const uint8_t* real, uint32_t n, int32_t* depth);
// Needs AVX-512 F, BW and VL.
int64_t addWgsGroupSpanAvx512(const int32_t* good, const uint8_t* real, uint32_t n, int32_t* depth);
// Needs AVX2.
int64_t addWgsGroupSpanAvx2(const int32_t* good, const uint8_t* real, uint32_t n, int32_t* depth);
uint32_t markWgsRealBasesScalar(const char* ref, uint32_t n, uint8_t* real);
// Needs AVX-512 F, BW and VL.
uint32_t markWgsRealBasesAvx512(const char* ref, uint32_t n, uint8_t* real);
// Needs AVX2.
uint32_t markWgsRealBasesAvx2(const char* ref, uint32_t n, uint8_t* real);

}  // namespace galvorin
