// WgsMetricsAlgo's per-base counting kernel (the scalar one and the vector one), shared
// between the algorithm and the file compiled for the vector instruction set.
//
// One aligned block of a read over step positions whose reference bases are all real:
// depth[i] gains 1 where q[i] >= minQual, unfiltered[i] (when not null) gains 1 where
// q[i] > 2, for i in [0, length). Returns how many of the block's bases the depth left
// out. minQual is at least 3, and may be above any quality a byte holds.
#pragma once

#include <cstdint>

namespace galvorin {

uint32_t countWgsBlockScalar(const uint8_t* q, uint32_t length, int minQual, int32_t* depth, int32_t* unfiltered);
// Needs AVX-512 F, BW and VL; the same counts as the scalar kernel.
uint32_t countWgsBlockAvx512(const uint8_t* q, uint32_t length, int minQual, int32_t* depth, int32_t* unfiltered);

}  // namespace galvorin
