// Helpers shared by the TNcnv sampling and model tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "algo/cnv/tncnv_models.h"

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

// Allele-fraction data with a plain likelihood: the alt count is binomial at f or
// 1 - f (either allele may be the minor one) or, at the outlier probability, uniform;
// weak normal priors keep the two bias parameters proper. The fit is a grid search.
class BinomialAlleleData : public AlleleFractionData {
 public:
  struct Site {
    int alt, ref;
  };
  std::vector<Site> sites;
  std::vector<std::pair<int32_t, int32_t>> ranges;
  double mb = 1, bv = 0.05, op = 0.01;
  std::vector<double> fractions;
  int fits = 0;

  void setSnpSegments(const std::vector<std::pair<int32_t, int32_t>>& r) override { ranges = r; }
  void fitModel() override {
    ++fits;
    mb = 1, bv = 0.05, op = 0.01;
    fractions.assign(ranges.size(), 0.5);
    for (size_t s = 0; s < ranges.size(); ++s) {
      if (ranges[s].second <= ranges[s].first) continue;
      double best = -std::numeric_limits<double>::infinity();
      for (int k = 1; k <= 500; ++k) {
        const double f = k / 1000.0, ll = segmentLogLikelihood(s, mb, bv, op, f);
        if (ll > best) best = ll, fractions[s] = f;
      }
    }
  }
  double meanBias() const override { return mb; }
  double biasVariance() const override { return bv; }
  double outlierProbability() const override { return op; }
  const std::vector<double>& segmentFractions() const override { return fractions; }
  void setSegmentFractions(const std::vector<double>& f) override { fractions = f; }
  double segmentLogLikelihood(size_t s, double, double, double pi, double f) const override {
    double total = 0;
    for (int32_t i = ranges[s].first; i < ranges[s].second; ++i) {
      const Site& x = sites[i];
      const int n = x.alt + x.ref;
      const double logC = std::lgamma(n + 1.0) - std::lgamma(x.alt + 1.0) - std::lgamma(x.ref + 1.0);
      const double a = std::exp(logC + x.alt * std::log(f) + x.ref * std::log(1 - f));
      const double b = std::exp(logC + x.ref * std::log(f) + x.alt * std::log(1 - f));
      total += std::log((1 - pi) * 0.5 * (a + b) + pi / (n + 1));
    }
    return total;
  }
  double totalLogLikelihood(double m, double v, double pi) const override {
    double total = -(m - 1) * (m - 1) / (2 * 0.01) - (v - 0.05) * (v - 0.05) / (2 * 0.001);
    for (size_t s = 0; s < ranges.size(); ++s) total += segmentLogLikelihood(s, m, v, pi, fractions[s]);
    return total;
  }
};

}  // namespace testing_tncnv
}  // namespace cnv
}  // namespace galvorin
