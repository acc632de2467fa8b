// The vector engine's fill, its lane widths and the seam that picks one.
//
// One row of the fill is two parts: the vertical gap and the diagonal for every column
// (independent across columns, done in lanes) and the horizontal gap, a sequential
// sweep. Every width computes the same H, E and F; the width is chosen once from the
// CPU features and can be forced (tests, benchmarks) to any width the CPU has.
#pragma once

#include <cstdint>

#include "algo/assembler/smith_waterman.h"

namespace galvorin {

enum class SwSimd : int { kScalar = 0, kSse41 = 1, kAvx2 = 2, kAvx512 = 3 };

const char* swSimdName(SwSimd w);
bool swSimdSupported(SwSimd w);  // compiled in and the CPU has it
SwSimd swSimdBest();             // the widest supported width
SwSimd swSimdActive();           // forced, or else the best
// Forces a width for later fills (std::invalid_argument when the CPU lacks it).
void swSimdForce(SwSimd w);
void swSimdReset();

// Row width of the fill: m + 1 columns rounded up to a multiple of 4.
inline int64_t swRowWidth(int32_t m) { return (int64_t(m) + 1 + 3) / 4 * 4; }

// Fills H, E and F (each n + 1 rows of W = swRowWidth(m) words, row after row) for the
// reference rows against the read columns, borders by `strategy`, at width `w`.
// `profile` is 5 rows of W words (A, C, G, T, N) that this call fills.
void swVectorFill(const char* reference, int32_t n, const char* read, int32_t m, const SWWeights& weights,
                  int32_t strategy, SwSimd w, int32_t* H, int32_t* E, int32_t* F, int32_t* profile);

// The direction fill's rows 1..n at width `w` (not kScalar), bytes compared as they
// are: H, dir and (when not null) the tie markers `tied` hold (n + 1) x (m + 1) cells
// row after row, row 0 and column 0 already holding the borders. Gives the cells of the
// scalar engine's loop (with its zero floor when `floorZero`) and of the marked fill;
// needs gap_open <= gap_extend.
void swDirectionFill(const char* reference, int32_t n, const char* read, int32_t m, const SWWeights& weights,
                     bool floorZero, SwSimd w, int32_t* H, int32_t* dir, uint8_t* tied);

// The profile row of each reference byte: A, C, G, T, N their own, all else N.
int swProfileRow(unsigned char c);

}  // namespace galvorin
