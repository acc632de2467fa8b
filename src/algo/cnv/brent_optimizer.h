// BrentOptimizer: the extremum of a function of one variable inside a bracket, by
// golden-section steps mixed with parabolic interpolation (no derivatives). Every fit
// of the allele-fraction model and the mode of a posterior density go through it.
//
// The search is stated for minimising; maximising minimises the negated function,
// while the returned value is always the objective's own. Among equal values the
// earliest evaluated point wins, so a constant objective returns the start point.
// The golden factor is the single-precision 0.381966 widened to double, which is why
// results differ slightly (within the tolerance) from the exact (3 - sqrt 5) / 2.
//
// An optimiser is a value with its three settings and no state between calls: each
// run owns its own, so two runs never share one.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

namespace galvorin {
namespace cnv {

// The 64-bit pattern of a double as a signed integer: the ulp test here and the
// tie-breaking of equal values in the similarity statistics compare these.
inline int64_t bitPattern(double x) {
  int64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

struct PointValuePair {
  double point = 0;
  double value = 0;
};

class BrentOptimizer {
 public:
  BrentOptimizer(int32_t maxIterations = 1000, double relativeThreshold = 0.001, double absoluteThreshold = 0.001)
      : maxIterations_(maxIterations), relativeThreshold_(relativeThreshold), absoluteThreshold_(absoluteThreshold) {}
  virtual ~BrentOptimizer() = default;

  void configure(int32_t maxIterations, double relativeThreshold, double absoluteThreshold) {
    maxIterations_ = maxIterations;
    relativeThreshold_ = relativeThreshold;
    absoluteThreshold_ = absoluteThreshold;
  }

  // The best point of [min(lo, hi), max(lo, hi)], starting at `start` (evaluated
  // first; it may lie on a bound). At most maxIterations + 1 evaluations. An empty
  // objective throws std::bad_function_call.
  PointValuePair optimize(const std::function<double(double)>& objective, bool minimize, double lo, double hi,
                          double start) const;

  // Equality within one unit in the last place (the bit patterns of two doubles
  // differ by at most one, across the sign as well).
  static bool equalsWithinUlp(double x, double y);

 private:
  int32_t maxIterations_;
  double relativeThreshold_;
  double absoluteThreshold_;
};

}  // namespace cnv
}  // namespace galvorin
