// Fill row in 8 lanes of 32 bits; this file alone is compiled for its instruction set.
#include <immintrin.h>

#include "algo/assembler/sw_kernels_internal.h"

namespace galvorin {

void swRowAvx2(const int32_t* hPrev, const int32_t* ePrev, const int32_t* prof, int32_t border, int32_t* h, int32_t* e,
               int32_t W, int32_t go, int32_t ge) {
#define LD(X) _mm256_loadu_si256((const __m256i*)(X))
#define ST(X, Y) _mm256_storeu_si256((__m256i*)(X), Y)
  swRowFirst(hPrev, ePrev, border, h, e, go, ge);
  const __m256i vgo = _mm256_set1_epi32(go), vge = _mm256_set1_epi32(ge);
  int32_t c = 1;
  for (; c + 8 <= W; c += 8) {
    const __m256i ev = _mm256_max_epi32(_mm256_add_epi32(LD(ePrev + c), vge), _mm256_add_epi32(LD(hPrev + c), vgo));
    const __m256i d = _mm256_add_epi32(LD(hPrev + c - 1), LD(prof + c - 1));
    ST(e + c, ev);
    ST(h + c, _mm256_max_epi32(ev, d));
  }
  swRowTail(hPrev, ePrev, prof, h, e, c, W, go, ge);
#undef LD
#undef ST
}

}  // namespace galvorin
