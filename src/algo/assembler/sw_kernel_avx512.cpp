// Fill rows of the vector engine and of the direction fill in 16 lanes of 32 bits; this file
// alone is compiled for its instruction set.
// GCC 12 warns on the deliberately undefined operand inside its own _mm512_max_epi32.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "algo/assembler/sw_kernels_internal.h"
#include "algo/assembler/sw_direction_lanes.h"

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

void swSweepAvx512(int32_t* h, int32_t* f, int32_t W, int32_t go, int32_t ge, int32_t sentinel) {
  const __m512i vs = _mm512_set1_epi32(sentinel);
  __m512i run = vs;
  __m512i col = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i sixteen = _mm512_set1_epi32(16), one = _mm512_set1_epi32(1), vge = _mm512_set1_epi32(ge),
                vgo = _mm512_set1_epi32(go), last = _mm512_set1_epi32(15);
  int32_t c = 0;
  for (; c + 16 <= W; c += 16) {
    const __m512i hv = _mm512_loadu_si512((const void*)(h + c));
    const __m512i a = _mm512_sub_epi32(_mm512_add_epi32(hv, vgo), _mm512_mullo_epi32(_mm512_add_epi32(col, one), vge));
    // alignr(x, vs, 16 - k): x shifted up by k lanes, the sentinel shifted in.
    __m512i x = _mm512_max_epi32(a, _mm512_alignr_epi32(a, vs, 15));
    x = _mm512_max_epi32(x, _mm512_alignr_epi32(x, vs, 14));
    x = _mm512_max_epi32(x, _mm512_alignr_epi32(x, vs, 12));
    x = _mm512_max_epi32(x, _mm512_alignr_epi32(x, vs, 8));
    const __m512i g = _mm512_max_epi32(run, _mm512_alignr_epi32(x, vs, 15));
    const __m512i fv = _mm512_add_epi32(g, _mm512_mullo_epi32(col, vge));
    _mm512_storeu_si512((void*)(f + c), fv);
    _mm512_storeu_si512((void*)(h + c), _mm512_max_epi32(hv, fv));
    run = _mm512_max_epi32(run, _mm512_permutexvar_epi32(last, x));
    col = _mm512_add_epi32(col, sixteen);
  }
  swSweepTail(h, f, c, W, go, ge, _mm512_cvtsi512_si32(run));
}

void swDirectionRowAvx512(const SwDirectionRow& row) { direction_lanes::Lanes<16>::row(row); }

}  // namespace galvorin
