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

// One row of the direction fill (the scalar engine's, with or without its zero floor,
// and the marked one with its tie markers). The kernel reads the row above
// (hPrev[0..m]) and the border h[0], updates the per-column vertical best and length
// (vBest, vLen: m + 1 entries, column 0 unused), and writes columns 1..m of h, dir and,
// when not null, tied; pre and diag are its scratch rows of m + 1 entries. The choice
// at a cell: with the horizontal best G and the vertical best V, the gap is V when
// V > G, else G; the diagonal wins when at least the gap (tied when equal, direction 0),
// else the gap (a vertical one by its length, a horizontal one by minus its length, the
// latter always tied); H is then raised to `floor` (0, or INT_MIN for none). Needs
// gap_open <= gap_extend (see sw_direction_lanes.h).
struct SwDirectionRow {
  const int32_t* hPrev;
  int32_t* h;
  int32_t* dir;
  uint8_t* tied;
  int32_t* vBest;
  int32_t* vLen;
  int32_t* pre;
  int32_t* diag;
  const char* read;
  int32_t m;
  char refLetter;
  int32_t match, mismatch, go, ge, floor;
};
using SwDirectionRowFn = void (*)(const SwDirectionRow& row);
void swDirectionRowSse41(const SwDirectionRow& row);
void swDirectionRowAvx2(const SwDirectionRow& row);
void swDirectionRowAvx512(const SwDirectionRow& row);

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
