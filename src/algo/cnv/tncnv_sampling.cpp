/*
 * Draws exponential deviates, sizes slice-sampling steps and condenses a chain's kept samples into
 * a summary. The header's slice sampler takes its level from exponentialDeviate, which uses a
 * varying number of uniforms, so adding, removing or reordering a draw changes everything sampled
 * afterwards. posteriorSummary works in stages: moments, density mode, shortest interval, then
 * deciles.
 */
#include "algo/cnv/tncnv_sampling.h"

#include <algorithm>
#include <stdexcept>

#include "algo/cnv/matrix.h"

namespace galvorin {
namespace cnv {

const std::vector<double>& exponentialTable() {
  // A function-local static: built once even when two runs start together.
  static const std::vector<double> table = [] {
    std::vector<double> q;
    const double ln2 = std::log(2.0);
    double term = 1.0, sum = 0.0;
    for (int j = 1; j <= 19; ++j) {
      // Builds (ln 2)^j / j! from the previous term, so no factorial is computed.
      term *= ln2 / j;
      sum += term;
      q.push_back(sum);
      if (sum >= 1.0) break;
    }
    return q;
  }();
  return table;
}

double exponentialDeviate(Random48& g, double mean) {
  const std::vector<double>& q = exponentialTable();
  double a = 0;
  double u = g.nextDouble();
  // Each doubling adds ln 2 (q[0]) to the result. For u = 0.3, one doubling gives 0.6, rescaled
  // below to 0.2, and the deviate is mean * (0.693 + 0.2).
  while (u < 0.5) {
    a += q[0];
    u *= 2;
  }
  u = 2 * u - 1;
  if (u <= q[0]) return mean * (a + u);
  size_t i = 0;
  // The table position of u sets how many uniforms the minimum covers: u = 0.8 lies between q[0] =
  // 0.693 and q[1] = 0.933, so two are drawn.
  double umin = g.nextDouble();
  do {
    ++i;
    const double v = g.nextDouble();
    if (v < umin) umin = v;
    // The table's last sum is 1 to double precision, so u (< 1) ends the loop there.
  } while (u > q[i] && i + 1 < q.size());
  return mean * (a + umin * q[0]);
}

double estimateSliceWidth(const std::function<double(double)>& f, double x) {
  const double h = std::min(0.5 * std::fabs(x), 1e-6);
  const double fallback = std::fabs(x) / 10;
  const double fp = f(x + h);
  const double f0 = f(x);
  const double fm = f(x - h);
  const double d2 = (fp - 2 * f0 + fm) / (h * h);
  return d2 < 0 ? std::sqrt(-1 / d2) : fallback;
}

std::vector<double> deciles(const std::vector<double>& samples) {
  if (samples.empty()) throw std::invalid_argument("Cannot get percentile for zero-length dataset.");
  std::vector<double> out(9);
  std::vector<double> work;
  for (int k = 0; k < 9; ++k) {
    work = samples;  // each percentile on an unsorted copy
    out[k] = percentile(work.data(), static_cast<int64_t>(work.size()), true, 10.0 * (k + 1));
  }
  return out;
}

PosteriorSummary posteriorSummary(const std::vector<double>& samples, double alpha, const ModeSearch& maximise) {
  const size_t n = samples.size();
  if (n == 0) throw std::invalid_argument("Cannot get posterior for zero-length dataset.");
  // Written as a negated test so that a NaN alpha is rejected too.
  if (!(alpha > 0 && alpha < 1)) throw std::invalid_argument("Alpha should be within 0 and 1.");
  double sum = 0;
  for (double s : samples) sum += s;
  const double mean = sum / n;
  double sq = 0, dev = 0;
  double lo = samples[0], hi = samples[0];
  for (double s : samples) {
    sq += (s - mean) * (s - mean);
    dev += s - mean;
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  }
  // The dev term would be zero in exact arithmetic; it corrects for rounding in the mean.
  const double sd = std::sqrt((sq - dev * dev / n) / (static_cast<double>(n) - 1));

  double mode;
  // Constant samples would give a zero bandwidth and a division by zero in the density.
  if (std::fabs(sd) < 1e-10 || std::isnan(mean)) {
    mode = mean;
  } else {
    const double h = 1.06 * sd * std::pow(static_cast<double>(n), -0.2);
    const double norm = 1.0 / (n * h * std::sqrt(2 * M_PI));
    const std::function<double(double)> kde = [&](double x) {
      double acc = 0;
      for (double s : samples) {
        const double t = (x - s) / h;
        acc += std::exp(-0.5 * t * t);
      }
      return acc * norm;
    };
    mode = maximise(kde, lo, hi, mean, 100, 0.01, 0.01 * (hi - lo));
  }

  PosteriorSummary out;
  out.mode = mode;
  // Samples containing NaN have a NaN mean and so end here, which keeps them out of std::sort,
  // whose ordering NaN breaks.
  if (std::isnan(mode)) {
    out.lower = out.upper = mode;
  } else {
    std::vector<double> sorted(samples);
    std::sort(sorted.begin(), sorted.end());
    // With n = 50 and alpha = 0.05, k is 47: windows of 48 samples, starting at r = 0, 1 or 2.
    const size_t k = static_cast<size_t>(std::floor((1 - alpha) * n));
    out.lower = lo;
    out.upper = hi;
    double width = hi - lo;
    for (size_t r = 0; r + k < n; ++r) {
      // The strict comparison keeps the leftmost of equally short windows.
      if (sorted[r + k] - sorted[r] < width) {
        width = sorted[r + k] - sorted[r];
        out.lower = sorted[r];
        out.upper = sorted[r + k];
      }
    }
  }
  const std::vector<double> d = deciles(samples);
  std::copy(d.begin(), d.end(), out.deciles);
  return out;
}

}  // namespace cnv
}  // namespace galvorin
