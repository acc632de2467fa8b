#include "algo/cnv/cbs.h"

#include <algorithm>
#include <boost/math/distributions/hypergeometric.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "base/error_catalog.h"
#include "base/logmath.h"

namespace galvorin {
namespace cnv {

namespace {

// Extremes of the partial sums over one block, with the first position of each.
struct Block {
  int32_t start = 0;
  int32_t end = 0;  // inclusive
  double min = 0, max = 0;
  int32_t minAt = 0, maxAt = 0;
};

void partialSums(const double* x, int32_t n, std::vector<double>& s) {
  s.resize(n);
  double sum = 0;
  for (int32_t k = 0; k < n; ++k) s[k] = sum += x[k];
}

void blockExtremes(const std::vector<double>& s, Block& b) {
  b.min = b.max = s[b.start];
  b.minAt = b.maxAt = b.start;
  for (int32_t k = b.start + 1; k <= b.end; ++k) {
    if (s[k] < b.min) b.min = s[k], b.minAt = k;
    if (s[k] > b.max) b.max = s[k], b.maxAt = k;
  }
}

// Blocks of about n / count values each, ends at round((k + 1) n / count) - 1.
std::vector<Block> makeBlocks(const std::vector<double>& s, int32_t n, int32_t count) {
  std::vector<Block> blocks(count);
  int32_t start = 0;
  for (int32_t k = 0; k < count; ++k) {
    blocks[k].start = start;
    blocks[k].end = static_cast<int32_t>(std::round(static_cast<double>(k + 1) * n / count)) - 1;
    blockExtremes(s, blocks[k]);
    start = blocks[k].end + 1;
  }
  return blocks;
}

inline double arcT(int32_t n, double diff, int32_t len) {
  return static_cast<double>(n) * diff * diff / (static_cast<double>(len) * (n - len));
}

// Largest |S_{i+len} - S_i| over i in [lo, hi], the first i reaching it.
inline double widestStep(const std::vector<double>& s, int32_t lo, int32_t hi, int32_t len, int32_t& at) {
  double best = -1;
  for (int32_t i = lo; i <= hi; ++i) {
    const double h = std::fabs(s[i + len] - s[i]);
    if (h > best) best = h, at = i;
  }
  return best;
}

// Standard normal distribution function; an infinite argument gives 0 or 1.
inline double normalCdf(double z) { return 0.5 * boost::math::erfc(-z / std::sqrt(2.0)); }

double nu(double x, double tolerance) {
  double lambda;
  if (x > 0.01) {
    const double lambda0 = std::log(2.0) - 2 * std::log(x);
    lambda = lambda0 - 2 * normalCdf(-x * std::sqrt(1.0) / 2) / 1 - 2 * normalCdf(-x * std::sqrt(2.0) / 2) / 2;
    if (std::fabs((lambda - lambda0) / lambda) > tolerance) {
      int d = 3;
      int terms = 2;
      double previous;
      do {
        previous = lambda;
        for (int t = 0; t < terms; ++t, ++d) lambda -= 2 * normalCdf(-x * std::sqrt(static_cast<double>(d)) / 2) / d;
        terms *= 2;
      } while (std::fabs((lambda - previous) / lambda) > tolerance);
    }
  } else {
    lambda = -0.583 * x;
  }
  return std::exp(lambda);
}

// Integral of 1 / (t (1 - t))^2, antiderivative in y = t - 1/2.
inline double integralQ(double y) { return 8 * y / (1 - 4 * y * y) + 2 * std::log((1 + 2 * y) / (1 - 2 * y)); }

constexpr double kLowest = -1.7976931348623157e308;
constexpr double kLn10 = 2.302585092994046;

inline double lnChoose(double a, double b) {
  if (a < b) return kLowest;
  return log10Choose(static_cast<int>(a), static_cast<int>(b)) * kLn10;
}

}  // namespace

MaxArc findMaxArc(const double* values, int32_t n, double tss, int32_t minWidth) {
  std::vector<double> s;
  partialSums(values, n, s);
  int32_t c = 1;
  if (n > 49) c = static_cast<int32_t>(std::round(std::sqrt(static_cast<float>(n))));
  const std::vector<Block> blocks = makeBlocks(s, n, c);

  double gMin = 0, gMax = 0;
  int32_t gMinAt = n - 1, gMaxAt = n - 1;
  for (const Block& b : blocks) {
    if (b.min < gMin) gMin = b.min, gMinAt = b.minAt;
    if (b.max > gMax) gMax = b.max, gMaxAt = b.maxAt;
  }
  MaxArc arc;
  double best = 0;
  if (gMax - gMin <= 0) {
    arc.i = arc.j = n - 1;
  } else {
    arc.i = std::min(gMinAt, gMaxAt);
    arc.j = std::max(gMinAt, gMaxAt);
    best = arcT(n, gMax - gMin, arc.j - arc.i);

    struct Candidate {
      int32_t k, l;
      int32_t w, v, g;
      double bound, estimate;
    };
    std::vector<Candidate> kept;
    for (int32_t k = 0; k < c; ++k) {
      const Block& bk = blocks[k];
      for (int32_t l = k; l < c; ++l) {
        const Block& bl = blocks[l];
        const int32_t w = std::min(bl.end - bk.start, n - minWidth);
        const int32_t v = std::max(k == l ? 1 : bl.start - bk.end, minWidth);
        const double up = std::fabs(bl.max - bk.min), down = std::fabs(bk.max - bl.min);
        const double d = std::max(down, up);
        const double denom = std::min(static_cast<double>(w) * (n - w), static_cast<double>(v) * (n - v));
        const double bound = static_cast<double>(n) * d * d / denom;
        if (bound < best) continue;
        Candidate cand{k, l, w, v, 0, bound, 0};
        if (up > down) {
          cand.g = std::abs(bl.maxAt - bk.minAt);
          cand.estimate = arcT(n, bl.max - bk.min, cand.g);
        } else {
          cand.g = std::abs(bl.minAt - bk.maxAt);
          cand.estimate = arcT(n, bk.max - bl.min, cand.g);
        }
        kept.push_back(cand);
      }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate& a, const Candidate& b) { return a.estimate < b.estimate; });
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      if (it->bound < best) continue;
      const Block& bk = blocks[it->k];
      const Block& bl = blocks[it->l];
      const int32_t last = std::min(it->g, n - it->g);
      auto scan = [&](int32_t len) {
        const int32_t lo = std::max(bk.start, bl.start - len);
        const int32_t hi = std::min(bk.end, bl.end - len);
        if (lo > hi) return;
        int32_t at = lo;
        const double h = widestStep(s, lo, hi, len, at);
        const double t = arcT(n, h, len);
        if (t > best) {
          best = t;
          arc.i = at;
          arc.j = at + len;
        }
      };
      if (2 * it->v <= n && it->v <= last)
        for (int32_t len = it->v; len <= last; ++len) scan(len);
      if (it->w >= n - last && 2 * it->w >= n)
        for (int32_t len = it->w; len >= n - last; --len) scan(len);
    }
  }
  arc.statistic = best + 0.0001 >= tss ? (n - 2) * best : best / ((tss - best) / (n - 2));
  return arc;
}

double maxShortArcStatistic(const double* values, int32_t n, double tss, int32_t minWidth, int32_t kmax) {
  std::vector<double> s;
  partialSums(values, n, s);
  const int32_t nb = n / kmax;
  const std::vector<Block> blocks = makeBlocks(s, n, nb);
  const double dn = n;
  double best = 0;
  auto bound = [&](double d2, int32_t len) { return d2 * dn / (static_cast<double>(len) * (n - len)); };

  for (const Block& b : blocks) {
    const int32_t f = std::abs(b.maxAt - b.minAt);
    if (f >= minWidth && f <= kmax) best = std::max(best, arcT(n, b.max - b.min, f));
  }
  auto inside = [&](const Block& b) {
    const double d2 = (b.max - b.min) * (b.max - b.min);
    for (int32_t len = minWidth; len <= kmax && best <= bound(d2, len); ++len) {
      if (b.end - len < b.start) continue;
      int32_t at = 0;
      best = std::max(best, arcT(n, widestStep(s, b.start, b.end - len, len, at), len));
    }
  };
  auto spread2 = [](const Block& a, const Block& b) {
    const double d = std::max(std::fabs(a.max - b.min), std::fabs(b.max - a.min));
    return d * d;
  };

  inside(blocks[0]);
  // Short arcs through the end of the values, scanned as their long complements.
  {
    const double d2 = spread2(blocks[nb - 1], blocks[0]);
    if (!(best > bound(d2, minWidth))) {
      for (int32_t len = minWidth;; ++len) {
        int32_t at = 0;
        best = std::max(best, arcT(n, widestStep(s, 0, len - 1, n - len, at), len));
        if (!(len + 1 <= kmax && bound(d2, len + 1) >= best)) break;
      }
    }
  }
  for (int32_t i = 1; i < nb; ++i) {
    inside(blocks[i]);
    const double d2 = spread2(blocks[i - 1], blocks[i]);
    const int32_t edge = blocks[i - 1].end;
    for (int32_t len = minWidth; len <= kmax && best <= bound(d2, len); ++len) {
      int32_t at = 0;
      best = std::max(best, arcT(n, widestStep(s, edge + 1 - len, edge, len, at), len));
    }
  }
  return best + 0.0001 > tss ? (n - 2) * best : best / ((tss - best) / (n - 2));
}

double tailProbability(double b, int32_t n, double delta, int32_t gridCount, double tolerance) {
  const double dd = (0.5 - delta) / gridCount;
  const double c = b / std::sqrt(static_cast<double>(n));
  double sum = 0;
  for (int32_t i = 1; i <= gridCount; ++i) {
    const double t = 0.5 + (i - 0.5) * dd;
    const double l = 0.5 + (i - 1) * dd;
    const double x = c / std::sqrt(t * (1 - t));
    const double v = nu(x, tolerance);
    sum += v * v * (integralQ(l + dd - 0.5) - integralQ(l - 0.5));
  }
  return 0.19947114 * b * b * b * std::exp(-b * b / 2) * sum;
}

double changePointPValue(const double* values, int32_t nL, int32_t nR, int32_t nperm, MTRandom& random) {
  if (nL == 1 || nR == 1) return 1.0;
  const int32_t n = nL + nR;
  std::vector<double> x(values, values + n);
  const int32_t m = std::min(nL, nR);
  double total = 0, squares = 0;
  for (double v : x) total += v, squares += v * v;
  const double mean = total / n;
  double group = 0;
  const int32_t from = nL <= nR ? 0 : nL;
  for (int32_t k = from; k < from + m; ++k) group += x[k];
  const double d = 0.99999 * std::fabs(group / m - mean);
  const double tss = squares - n * mean * mean;
  const double bsum = d * d * m * n / (n - m);
  const double f = bsum / ((tss - bsum) / (n - 2));
  if (f > 25 && m > 9) return 0.0;
  int32_t count = 0;
  for (int32_t p = 0; p < nperm; ++p) {
    for (int32_t k = n - 1; k >= n - m; --k) {
      const int32_t index = static_cast<int32_t>(random.uniform() * (k + 1));
      std::swap(x[index], x[k]);
    }
    double tail = 0;
    for (int32_t k = n - m; k < n; ++k) tail += x[k];
    if (std::fabs(tail / m - mean) >= d) ++count;
  }
  return static_cast<double>(count) / nperm;
}

void shuffleValues(double* values, int32_t n, MTRandom& random) {
  for (int32_t k = n - 1; k >= 0; --k) {
    const int32_t index = static_cast<int32_t>(random.uniform() * (k + 1));
    if (index < k) std::swap(values[index], values[k]);
  }
}

std::vector<double> StoppingBoundary::lnFactorials(int32_t nperm) {
  std::vector<double> out(static_cast<size_t>(nperm) + 1);
  for (int32_t n = 0; n <= nperm; ++n) out[n] = std::lgamma(n + 1.0);
  return out;
}

namespace {

// P(X <= e) for X the marked items among `mid` of `big`, k of them marked, summed from
// the first possible count with the ratio of neighbouring terms. The ln n! values are
// within a few ulps of numbers below ~1e5 each, so the result is within about 1e-9
// relative of the exact value: good for every comparison that is not a near tie.
double quickCdf(const std::vector<double>& lf, int32_t big, int32_t k, int32_t mid, int32_t e) {
  const int32_t first = std::max(0, k + mid - big);
  const int32_t last = std::min({e, k, mid});
  if (last < first) return 0;
  const int32_t rest = big - k;
  double lnFirst = lf[k] - lf[first] - lf[k - first] + lf[rest] - lf[mid - first] - lf[rest - mid + first] - lf[big] +
                   lf[mid] + lf[big - mid];
  double term = 1, sum = 1;
  for (int32_t x = first; x < last; ++x) {
    term *= (static_cast<double>(k - x) * (mid - x)) / (static_cast<double>(x + 1) * (rest - mid + x + 1));
    sum += term;
    // The first term may be far below the sum (it can underflow on its own); keep the
    // running terms finite by moving a factor into the logarithm.
    if (sum > 1e280) {
      term *= 1e-280;
      sum *= 1e-280;
      lnFirst += 280 * kLn10;
    }
  }
  return std::min(1.0, std::max(0.0, std::exp(lnFirst + std::log(sum))));
}

// Comparisons whose quick value lies this close (relative) to the trial error go to the
// exact distribution: a thousand times the quick value's error, and far above the exact
// one's, so neither can flip a comparison decided outside it.
constexpr double kNearTie = 1e-6;

}  // namespace

double StoppingBoundary::fillRow(int32_t nperm, int32_t k, int32_t* row, double etaTrial, RowCache* cache) {
  const int32_t big = nperm;
  // P(X <= e) for X the marked items among `mid` of `big`, k of them marked, from the
  // math library's distribution: the arbiter of every entry.
  auto exact = [&](int32_t e, int32_t mid) {
    const uint64_t key = static_cast<uint64_t>(mid) << 32 | static_cast<uint32_t>(e);
    if (cache) {
      auto hit = cache->exact.find(key);
      if (hit != cache->exact.end()) return hit->second;
      ++cache->exactCalls;
    }
    boost::math::hypergeometric_distribution<double> dist(static_cast<unsigned>(k), static_cast<unsigned>(mid),
                                                          static_cast<unsigned>(big));
    const double p = std::min(1.0, std::max(0.0, boost::math::cdf(dist, static_cast<unsigned>(e))));
    if (cache) cache->exact.emplace(key, p);
    return p;
  };
  const bool quick = cache && !cache->lnFactorial.empty();
  // Is P(X <= e) at `mid` permutations at most the trial error? Decided by the quick sum
  // unless it is a near tie.
  auto below = [&](int32_t e, int32_t mid) {
    if (e < k + mid - big) return 0.0 <= etaTrial;
    if (quick) {
      const double q = quickCdf(cache->lnFactorial, big, k, mid, e);
      if (std::fabs(q - etaTrial) > kNearTie * etaTrial) return q <= etaTrial;
    }
    return exact(e, mid) <= etaTrial;
  };
  // The bisection of (lo, big] as it stands: with the quick sum deciding, probing
  // every step costs little, and the entry does not rest on P falling monotonically.
  auto search = [&](int32_t e, int32_t lo) {
    int32_t bl = lo, bh = big;
    while (bh - bl >= 2) {
      const int32_t mid = (bl + bh) / 2;
      if (below(e, mid))
        bh = mid;
      else
        bl = mid;
    }
    return bh;
  };
  int32_t lo = 1;
  for (int32_t e = 0; e < k; ++e) {
    if (big - lo <= 1) {
      row[e] = big;
    } else {
      row[e] = search(e, lo);
    }
    lo = row[e] + 1;
  }

  const double dN = big;
  const double total = lnChoose(dN, k);
  double p = std::exp(lnChoose(dN - row[0], k) - total);
  if (k > 1) p += std::exp(std::log(static_cast<double>(row[0])) + lnChoose(dN - row[1], k - 1) - total);
  if (k > 2) {
    const double z = lnChoose(dN - row[2], k - 2) - total;
    p += std::exp(std::log(static_cast<double>(row[0])) + std::log(row[0] - 1.0) - std::log(2.0) + z);
    p += std::exp(std::log(static_cast<double>(row[0])) + std::log(static_cast<double>(row[1] - row[0])) + z);
  }
  for (int32_t e = 3; e < k; ++e) {
    const double m = row[e - 3];
    const double z = lnChoose(dN - row[e], k - e) - total;
    p += std::exp(lnChoose(m, e) + z);
    p += std::exp(lnChoose(m, e - 1) + std::log(row[e - 1] - m) + z);
    p += std::exp(lnChoose(m, e - 2) + std::log(row[e - 2] - m) +
                  std::log(static_cast<double>(row[e - 1] - row[e - 2])) + z);
    p += std::exp(lnChoose(m, e - 2) + std::log(row[e - 2] - m) + std::log(row[e - 2] - m - 1) - std::log(2.0) + z);
  }
  return p;
}

StoppingBoundary::StoppingBoundary(int32_t nperm, double alpha, double eta) {
  // A negative level would leave the table without rows (and the tests reading row
  // nrej + 1 outside it); a level of 1 or more asks for as many rows as permutations.
  if (!(alpha >= 0 && alpha < 1) || nperm < 1)
    throw std::invalid_argument(formatError("%s: alpha value %g is out of range [0, 1) for %d permutations.\n",
                                            "CNV", alpha, nperm));
  rows_ = static_cast<int32_t>(std::floor(nperm * alpha) + 1);
  table_.assign(static_cast<size_t>(rows_) * (rows_ + 1) / 2, 0);
  table_[0] = nperm - static_cast<int32_t>(nperm * eta);
  double eta0 = eta;
  RowCache cache;
  if (rows_ > 1) cache.lnFactorial = lnFactorials(nperm);
  for (int32_t k = 2; k <= rows_; ++k) {
    int32_t* r = &table_[static_cast<size_t>(k) * (k - 1) / 2];
    // The trial errors of one row probe many of the same (count, exceedances) pairs,
    // and each exact distribution value costs a prime factorisation over nperm.
    cache.exact.clear();
    double etaHi = 1.1 * eta0;
    double pHi = fillRow(nperm, k, r, etaHi, &cache);
    double etaLo = 0.25 * eta0;
    double pLo = fillRow(nperm, k, r, etaLo, &cache);
    while ((etaHi - etaLo) / etaLo > 0.01) {
      eta0 = etaLo + (eta - pLo) * (etaHi - etaLo) / (pHi - pLo);
      const double p = fillRow(nperm, k, r, eta0, &cache);
      if (p > eta)
        etaHi = eta0, pHi = p;
      else
        etaLo = eta0, pLo = p;
    }
  }
}

std::shared_ptr<const StoppingBoundary> StoppingBoundary::get(int32_t nperm, double alpha, double eta) {
  // Each parameter set is built once, by its first caller, outside the lock, so sets
  // that differ build side by side; later callers of a set wait for its table.
  using Table = std::shared_ptr<const StoppingBoundary>;
  static std::mutex lock;
  static std::map<std::tuple<int32_t, double, double>, std::shared_future<Table>> built;
  std::promise<Table> promise;
  std::shared_future<Table> table;
  bool build = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = built.find({nperm, alpha, eta});
    if (it == built.end()) {
      table = promise.get_future().share();
      built.emplace(std::make_tuple(nperm, alpha, eta), table);
      build = true;
    } else {
      table = it->second;
    }
  }
  if (build) {
    try {
      promise.set_value(std::make_shared<const StoppingBoundary>(nperm, alpha, eta));
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  }
  return table.get();
}

}  // namespace cnv
}  // namespace galvorin
