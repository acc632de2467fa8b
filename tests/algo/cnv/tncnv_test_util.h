// Helpers shared by the TNcnv sampling and model tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

namespace galvorin {
namespace cnv {
namespace testing_tncnv {

// A plain golden-section maximiser, standing in for the run's optimiser: it meets the
// same contract (a point of [lo, hi] within the given tolerances of a local maximum).
inline double goldenMaximise(const std::function<double(double)>& f, double lo, double hi, double /*start*/,
                             int32_t maxIterations, double rel, double abs) {
  const double g = (std::sqrt(5.0) - 1) / 2;
  double a = lo, b = hi;
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = f(c), fd = f(d);
  for (int32_t i = 0; i < 4 * maxIterations && (b - a) > 0.1 * (rel * std::fabs(c) + abs); ++i) {
    if (fc >= fd) {
      b = d, d = c, fd = fc;
      c = b - g * (b - a), fc = f(c);
    } else {
      a = c, c = d, fc = fd;
      d = a + g * (b - a), fd = f(d);
    }
  }
  return 0.5 * (a + b);
}

}  // namespace testing_tncnv
}  // namespace cnv
}  // namespace galvorin
