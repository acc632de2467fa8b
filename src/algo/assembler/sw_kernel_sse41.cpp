// Fill rows of the vector engine and of the direction fill in 4 lanes of 32 bits; this file
// alone is compiled for its instruction set.
#include <immintrin.h>

#include "algo/assembler/sw_kernels_internal.h"
#include "algo/assembler/sw_direction_lanes.h"

namespace galvorin {

void swRowSse41(const int32_t* hPrev, const int32_t* ePrev, const int32_t* prof, int32_t border, int32_t* h, int32_t* e,
                int32_t W, int32_t go, int32_t ge) {
#define LD(X) _mm_loadu_si128((const __m128i*)(X))
#define ST(X, Y) _mm_storeu_si128((__m128i*)(X), Y)
  swRowFirst(hPrev, ePrev, border, h, e, go, ge);
  const __m128i vgo = _mm_set1_epi32(go), vge = _mm_set1_epi32(ge);
  int32_t c = 1;
  for (; c + 4 <= W; c += 4) {
    const __m128i ev = _mm_max_epi32(_mm_add_epi32(LD(ePrev + c), vge), _mm_add_epi32(LD(hPrev + c), vgo));
    const __m128i d = _mm_add_epi32(LD(hPrev + c - 1), LD(prof + c - 1));
    ST(e + c, ev);
    ST(h + c, _mm_max_epi32(ev, d));
  }
  swRowTail(hPrev, ePrev, prof, h, e, c, W, go, ge);
#undef LD
#undef ST
}

void swSweepSse41(int32_t* h, int32_t* f, int32_t W, int32_t go, int32_t ge, int32_t sentinel) {
  const __m128i vs = _mm_set1_epi32(sentinel);
  __m128i run = vs;  // G before the block, in every lane
  __m128i col = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4), vge = _mm_set1_epi32(ge), vgo = _mm_set1_epi32(go);
  int32_t c = 0;
  for (; c + 4 <= W; c += 4) {
    const __m128i hv = _mm_loadu_si128((const __m128i*)(h + c));
    // A[c] = H[c] + go - (c + 1) * ge
    const __m128i a = _mm_sub_epi32(_mm_add_epi32(hv, vgo), _mm_mullo_epi32(_mm_add_epi32(col, _mm_set1_epi32(1)), vge));
    __m128i x = _mm_max_epi32(a, _mm_alignr_epi8(a, vs, 12));
    x = _mm_max_epi32(x, _mm_alignr_epi8(x, vs, 8));
    // exclusive scan within the block, joined to the running value
    const __m128i g = _mm_max_epi32(run, _mm_alignr_epi8(x, vs, 12));
    const __m128i fv = _mm_add_epi32(g, _mm_mullo_epi32(col, vge));
    _mm_storeu_si128((__m128i*)(f + c), fv);
    _mm_storeu_si128((__m128i*)(h + c), _mm_max_epi32(hv, fv));
    run = _mm_max_epi32(run, _mm_shuffle_epi32(x, 0xff));
    col = _mm_add_epi32(col, four);
  }
  swSweepTail(h, f, c, W, go, ge, _mm_cvtsi128_si32(run));
}

void swDirectionRowSse41(const SwDirectionRow& row) { direction_lanes::Lanes<4>::row(row); }

}  // namespace galvorin
