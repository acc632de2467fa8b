// The Monte Carlo machinery of the TNcnv modellers: an exponential deviate, a
// univariate slice sampler, a slice width from the curvature of a log-density, and
// the posterior summary (mode, highest-density interval, deciles) of kept samples.
//
// Everything draws from a Random48 held by the caller, in a fixed order, so a chain
// started from the same state and inputs repeats exactly. Nothing here keeps state
// between calls except the deviate's constant table, built once (thread-safely) on
// first use.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "base/random48.h"

namespace galvorin {
namespace cnv {

struct PosteriorSummary {
  double mode = 0;
  double lower = 0;
  double upper = 0;
  double deciles[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// q[i] = sum_{j=1..i+1} (ln 2)^j / j!, stopping at the first sum that reaches 1 or
// after 19 terms.
const std::vector<double>& exponentialTable();

// An exponential deviate of the given mean (Ahrens and Dieter's method SA): one
// uniform for the integer part and the first fraction, more only in the rare tail.
double exponentialDeviate(Random48& g, double mean);

namespace detail {
inline double clampInside(double v, double lower, double upper, double eps) {
  // NaN passes through: both comparisons are false for it.
  if (v < lower + eps) v = lower + eps;
  if (v > upper - eps) v = upper - eps;
  return v;
}
}  // namespace detail

// One slice-sampling step from `start` for the log-density f on (lower, upper):
// a slice level below f(x) by an exponential deviate, an interval of width w placed
// at random around x, at most 16 doublings towards a random side while either end is
// still inside the slice, then at most 100 shrinking draws. The result lies in
// [lower + 1e-10, upper - 1e-10] (NaN stays NaN). A NaN density accepts nothing, so
// the 101st candidate is returned. f is called at most 119 times.
template <class F>
double sliceSample(Random48& g, F&& f, double lower, double upper, double start, double w) {
  constexpr double eps = 1e-10;
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  const double x = detail::clampInside(start, lower, upper, eps);
  const double z = f(x) - exponentialDeviate(g, 1.0);
  double L = x - g.nextDouble() * w;
  double R = L + w;
  double fL = L > lower ? f(L) : kNegInf;
  double fR = R < upper ? f(R) : kNegInf;
  for (int k = 0; k < 16 && (fL > z || fR > z); ++k) {
    const double d = R - L;
    if (g.nextBoolean()) {
      L -= d;
      fL = L > lower ? f(L) : kNegInf;
    } else {
      R += d;
      fR = R < upper ? f(R) : kNegInf;
    }
  }
  double c = L + g.nextDouble() * (R - L);
  for (int k = 0; k < 100; ++k) {
    if (lower < c && c < upper && f(c) > z) return detail::clampInside(c, lower, upper, eps);
    if (c < x)
      L = c;
    else
      R = c;
    c = L + g.nextDouble() * (R - L);
  }
  return detail::clampInside(c, lower, upper, eps);
}

// sqrt(-1 / f'') at x by a central difference of step min(|x| / 2, 1e-6); |x| / 10
// when the curvature is not negative (or not a number).
double estimateSliceWidth(const std::function<double(double)>& f, double x);

// The 10 %, 20 %, ..., 90 % percentiles (position p (n + 1) / 100, interpolated).
// Throws std::invalid_argument("Cannot get percentile for zero-length dataset.").
std::vector<double> deciles(const std::vector<double>& samples);

// Finds the maximising point of `objective` on [lo, hi] from `start` with the given
// iteration limit and tolerances; the posterior mode is searched through it.
using ModeSearch = std::function<double(const std::function<double(double)>& objective, double lo, double hi,
                                        double start, int32_t maxIterations, double relativeThreshold,
                                        double absoluteThreshold)>;

// Mode of a Gaussian kernel density estimate (Silverman's bandwidth), the shortest
// window holding floor((1 - alpha) n) + 1 sorted samples, and the deciles. Throws
// std::invalid_argument "Cannot get posterior for zero-length dataset." and "Alpha
// should be within 0 and 1.".
PosteriorSummary posteriorSummary(const std::vector<double>& samples, double alpha, const ModeSearch& maximise);

}  // namespace cnv
}  // namespace galvorin
