// Fill row in 16 lanes of 32 bits; this file alone is compiled for its instruction set.
// GCC 12 warns on the deliberately undefined operand inside its own _mm512_max_epi32.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "algo/assembler/sw_kernels_internal.h"

namespace galvorin {

void swRowAvx512(const int32_t* hPrev, const int32_t* ePrev, const int32_t* prof, int32_t border, int32_t* h, int32_t* e,
                 int32_t W, int32_t go, int32_t ge) {
#define LD(X) _mm512_loadu_si512((const void*)(X))
#define ST(X, Y) _mm512_storeu_si512((void*)(X), Y)
  swRowFirst(hPrev, ePrev, border, h, e, go, ge);
  const __m512i vgo = _mm512_set1_epi32(go), vge = _mm512_set1_epi32(ge);
  int32_t c = 1;
  for (; c + 16 <= W; c += 16) {
    const __m512i ev = _mm512_max_epi32(_mm512_add_epi32(LD(ePrev + c), vge), _mm512_add_epi32(LD(hPrev + c), vgo));
    const __m512i d = _mm512_add_epi32(LD(hPrev + c - 1), LD(prof + c - 1));
    ST(e + c, ev);
    ST(h + c, _mm512_max_epi32(ev, d));
  }
  swRowTail(hPrev, ePrev, prof, h, e, c, W, go, ge);
#undef LD
#undef ST
}

}  // namespace galvorin
