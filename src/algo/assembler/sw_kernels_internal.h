// Lane-width kernels of one fill row (vertical gap and diagonal). For c = 0..W-1:
//   e[c] = max(ePrev[c] + ge, hPrev[c] + go)
//   h[c] = max(e[c], c == 0 ? border : hPrev[c-1] + prof[c-1])
// Each kernel file is compiled for its instruction set only; the caller checks the CPU.
#pragma once

#include <cstdint>

namespace galvorin {

using SwRowFn = void (*)(const int32_t* hPrev, const int32_t* ePrev, const int32_t* prof, int32_t border, int32_t* h,
                         int32_t* e, int32_t W, int32_t go, int32_t ge);

void swRowScalar(const int32_t* hPrev, const int32_t* ePrev, const int32_t* prof, int32_t border, int32_t* h, int32_t* e,
                 int32_t W, int32_t go, int32_t ge);
void swRowSse41(const int32_t* hPrev, const int32_t* ePrev, const int32_t* prof, int32_t border, int32_t* h, int32_t* e,
                int32_t W, int32_t go, int32_t ge);
void swRowAvx2(const int32_t* hPrev, const int32_t* ePrev, const int32_t* prof, int32_t border, int32_t* h, int32_t* e,
               int32_t W, int32_t go, int32_t ge);
void swRowAvx512(const int32_t* hPrev, const int32_t* ePrev, const int32_t* prof, int32_t border, int32_t* h, int32_t* e,
                 int32_t W, int32_t go, int32_t ge);

// The horizontal sweep of one row, for gap_open <= gap_extend: then
//   F[c+1] = max(H[c] + go, F[c] + ge)  with H[c] taken before F is applied,
// so G[c] = F[c] - c*ge is a running maximum, done in lanes with a log-step scan;
// afterwards H[c] = max(H[c], F[c]). F[0] is the sentinel.
using SwSweepFn = void (*)(int32_t* h, int32_t* f, int32_t W, int32_t go, int32_t ge, int32_t sentinel);
void swSweepSse41(int32_t* h, int32_t* f, int32_t W, int32_t go, int32_t ge, int32_t sentinel);
void swSweepAvx2(int32_t* h, int32_t* f, int32_t W, int32_t go, int32_t ge, int32_t sentinel);
void swSweepAvx512(int32_t* h, int32_t* f, int32_t W, int32_t go, int32_t ge, int32_t sentinel);

// The scan's columns [from, W) one at a time, continuing from `run` = G[from].
inline void swSweepTail(int32_t* h, int32_t* f, int32_t from, int32_t W, int32_t go, int32_t ge, int32_t run) {
  for (int32_t c = from; c < W; ++c) {
    const int32_t fc = run + c * ge;
    f[c] = fc;
    const int32_t a = h[c] + go - (c + 1) * ge;
    if (fc > h[c]) h[c] = fc;
    if (a > run) run = a;
  }
}

// Column c = 0 and the columns [from, W) one at a time.
inline void swRowTail(const int32_t* hPrev, const int32_t* ePrev, const int32_t* prof, int32_t* h, int32_t* e,
                      int32_t from, int32_t W, int32_t go, int32_t ge) {
  for (int32_t c = from; c < W; ++c) {
    const int32_t ev = ePrev[c] + ge > hPrev[c] + go ? ePrev[c] + ge : hPrev[c] + go;
    const int32_t d = hPrev[c - 1] + prof[c - 1];
    e[c] = ev;
    h[c] = ev > d ? ev : d;
  }
}
inline void swRowFirst(const int32_t* hPrev, const int32_t* ePrev, int32_t border, int32_t* h, int32_t* e, int32_t go,
                       int32_t ge) {
  const int32_t ev = ePrev[0] + ge > hPrev[0] + go ? ePrev[0] + ge : hPrev[0] + go;
  e[0] = ev;
  h[0] = ev > border ? ev : border;
}

}  // namespace galvorin
