// WgsMetricsAlgo's per-base counting kernel (the scalar one and the vector one), shared
// between the algorithm and the file compiled for the vector instruction set.
//
// One aligned block of a read over step positions whose reference bases are all real:
// depth[i] gains 1 where q[i] >= minQual, unfiltered[i] (when not null) gains 1 where
// q[i] > 2, for i in [0, length). Returns how many of the block's bases the depth left
// out. minQual is at least 3, and may be above any quality a byte holds.
//
// Real reference bases: real[p] = 1 unless ref[p] is 'N', 'n' or '.' (then 0), for p in
// [0, n); returns how many are real.
#pragma once

#include <cstdint>

namespace galvorin {

uint32_t countWgsBlockScalar(const uint8_t* q, uint32_t length, int minQual, int32_t* depth, int32_t* unfiltered);
// Needs AVX-512 F, BW and VL; the same counts as the scalar kernel.
uint32_t countWgsBlockAvx512(const uint8_t* q, uint32_t length, int minQual, int32_t* depth, int32_t* unfiltered);
uint32_t markWgsRealBasesScalar(const char* ref, uint32_t n, uint8_t* real);
// Needs AVX-512 F, BW and VL.
uint32_t markWgsRealBasesAvx512(const char* ref, uint32_t n, uint8_t* real);

}  // namespace galvorin
