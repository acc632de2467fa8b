// Probability tables of the read-likelihood engines, filled by a static initializer
// before main and only read afterwards (no lock needed).
//
//   qualToErrorProb[q]  = 10^(-q/10), q = 0..127 (the float twin is computed in float)
//   matchToMatchProb[a*(a+1)/2 + b], 0 <= b <= a <= 254: 1 - (10^(-a/10) + 10^(-b/10)),
//     dropping the smaller term when a - b > 80 and 0 when the sum reaches 1 (the float
//     twin holds the double values rounded to float)
//   phredErrorProb[q]   = 10^(-q/10), q = 0..256 (entry 0 is 1): the pileup callers' table
//     (VEvez, ContaminationAssessment), one definition for both; the base codes they
//     pair it with are kAcgtCodes (base/nucleotide.h)
#pragma once

#include <cstddef>

namespace galvorin {

constexpr size_t kQualToErrorProbSize = 128;
constexpr size_t kMatchToMatchProbSize = 255 * 256 / 2;

extern const double* const qualToErrorProb;
extern const float* const qualToErrorProbF;
extern const double* const matchToMatchProb;
extern const float* const matchToMatchProbF;

constexpr size_t kPhredErrorProbSize = 257;
extern const double* const phredErrorProb;

// Index of mm(a, b) in the triangle; either argument order (the larger is the row).
inline size_t matchToMatchIndex(int a, int b) {
  if (a < b) {
    const int t = a;
    a = b;
    b = t;
  }
  return static_cast<size_t>(a) * (a + 1) / 2 + b;
}

}  // namespace galvorin
