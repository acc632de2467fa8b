// Fill rows of the vector engine and of the direction fill in 8 lanes of 32 bits; this file
// alone is compiled for its instruction set.
#include <immintrin.h>

#include "algo/assembler/sw_kernels_internal.h"
#include "algo/assembler/sw_direction_lanes.h"

namespace galvorin {

// Takes the better of vertical gap and diagonal; horizontal gaps depend on the cell to the left,
// so swSweepAvx2 adds them to h afterwards. h must not be hPrev, because each block reads hPrev[c
// - 1] after the block before it has stored its h.
void swRowAvx2(const int32_t* hPrev, const int32_t* ePrev, const int32_t* prof, int32_t border, int32_t* h, int32_t* e,
               int32_t W, int32_t go, int32_t ge) {
#define LD(X) _mm256_loadu_si256((const __m256i*)(X))
#define ST(X, Y) _mm256_storeu_si256((__m256i*)(X), Y)
  swRowFirst(hPrev, ePrev, border, h, e, go, ge);
  const __m256i vgo = _mm256_set1_epi32(go), vge = _mm256_set1_epi32(ge);
  int32_t c = 1;
  // With W = 20 the blocks cover columns 1 to 8 and 9 to 16, and 17 to 19 are left to swRowTail.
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

// f[c] is c * ge plus the maximum over k < c of h[k] + go - (k + 1) * ge. With h[0] = 200, go =
// -260 and ge = -11 that term is -49, so f[3] is at least -82, which is 200 - 260 - 22. Using h
// from before the sweep is enough while go <= ge.
void swSweepAvx2(int32_t* h, int32_t* f, int32_t W, int32_t go, int32_t ge, int32_t sentinel) {
  const __m256i vs = _mm256_set1_epi32(sentinel);
  __m256i run = vs;
  __m256i col = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i eight = _mm256_set1_epi32(8), one = _mm256_set1_epi32(1), vge = _mm256_set1_epi32(ge),
                vgo = _mm256_set1_epi32(go);
  // Lane shifts across the whole register, the sentinel shifted in.
  const __m256i s1 = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6), s2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5),
                s4 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 3), last = _mm256_set1_epi32(7);
#define SHIFT(v, idx, mask) _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, idx), vs, mask)
  int32_t c = 0;
  for (; c + 8 <= W; c += 8) {
    const __m256i hv = _mm256_loadu_si256((const __m256i*)(h + c));
    const __m256i a = _mm256_sub_epi32(_mm256_add_epi32(hv, vgo), _mm256_mullo_epi32(_mm256_add_epi32(col, one), vge));
    // Shifts by 1, 2 and 4 together let each lane see every lower lane of the block.
    __m256i x = _mm256_max_epi32(a, SHIFT(a, s1, 0x01));
    x = _mm256_max_epi32(x, SHIFT(x, s2, 0x03));
    x = _mm256_max_epi32(x, SHIFT(x, s4, 0x0f));
    // One more shift leaves out the column itself, since a gap opens from a cell to its left.
    const __m256i g = _mm256_max_epi32(run, SHIFT(x, s1, 0x01));
    const __m256i fv = _mm256_add_epi32(g, _mm256_mullo_epi32(col, vge));
    _mm256_storeu_si256((__m256i*)(f + c), fv);
    _mm256_storeu_si256((__m256i*)(h + c), _mm256_max_epi32(hv, fv));
    // Taken from x, not g, because g lacks the block's last column.
    run = _mm256_max_epi32(run, _mm256_permutevar8x32_epi32(x, last));
    col = _mm256_add_epi32(col, eight);
  }
#undef SHIFT
  swSweepTail(h, f, c, W, go, ge, _mm256_cvtsi256_si32(run));
}

void swDirectionRowAvx2(const SwDirectionRow& row) { direction_lanes::Lanes<8>::row(row); }

}  // namespace galvorin
