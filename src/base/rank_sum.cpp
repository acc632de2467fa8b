/*
 * Computes a rank-sum z score from tie groups, and the inverse error functions by Chebyshev
 * series. rankSumZ hands small samples to exactZ, which counts arrangements and converts the
 * resulting probability through erfcInv; larger samples take a closed formula that needs no
 * series. erfInv and erfcInv choose a series by how close the argument lies to its limits, map it
 * to t and call series, which trims the shared ranges in gSeries before clenshaw reads them. Both
 * routes to the z score use doubled ranks, so the averaged ranks of ties stay whole numbers.
 */
#include "base/rank_sum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace galvorin {
namespace {

// Chebyshev expansions, in the variable t on [-1, 1], of the inverse error function
// divided by its multiplier (a for the central series, y = sqrt(-ln(1 - a^2)) for the
// tails). Four series share one table.
const double kCoefficients[130] = {
    // far tail (C): 38 coefficients
    0.9566797090204925, -0.023107004309064906, -0.0043742360975084086,
    -0.0005765034226511856, -1.0961022307092346e-05, 2.5108547024644305e-05,
    1.0562336067947759e-05, 2.754412330030641e-06, 4.3248449832833806e-07,
    -2.0530336655208857e-08, -4.3891536665431755e-08, -1.76840095080882e-08,
    -3.991289028046343e-09, -1.869324124559196e-10, 2.7292273967460915e-10,
    1.328172131565504e-10, 3.183424844822914e-11, 1.6700607751930078e-12,
    -2.0364649611530725e-12, -9.648468127959683e-13, -2.1956727781227543e-13,
    -9.568981300993877e-15, 1.3703257223564548e-14, 6.253850542097272e-15,
    1.4584615270645876e-15, 1.0781239974315247e-16, -7.092299794268385e-17,
    -3.9141177057480146e-17, -1.1165920421095262e-17, -1.577036143499415e-18,
    2.853153299534173e-19, 2.7166667980471407e-19, 9.577748301726392e-20,
    1.768394219651702e-20, -9.82132815612387e-22, -2.0459941700477496e-21,
    -8.016204019478215e-22, -1.6312104057232723e-22,
    // middle tail (B): 27 coefficients
    0.9121588034175537, -0.016266281867663695, 0.0004335564729494455,
    0.00021443857007445922, 2.625751075764812e-06, -3.0210910501037976e-06,
    -1.2406061836757172e-08, 6.240660929999175e-08, -5.401247900957863e-10,
    -1.423207897531591e-09, 3.438402819553024e-11, 3.358487039001506e-11,
    -1.4584288516514106e-12, -8.10217425882949e-13, 5.253240858800602e-14,
    1.971154086076689e-14, -1.749433382085999e-15, -4.800596619609384e-16,
    5.573030005037898e-17, 1.1632606468006643e-17, -1.7262497125779907e-18,
    -2.7849697066635845e-19, 5.244927740325795e-20, 6.527336534074993e-21,
    -1.570655398446113e-21, -1.4772163422369694e-22, 4.6481048533806846e-23,
    // extreme tail (D): 26 coefficients
    0.9885750640661893, 0.010857705184599479, -0.0017511651027627953,
    2.1196993206563317e-05, 1.566487140424351e-05, -5.190416869103123e-07,
    -3.713578974267178e-08, 1.2174308662357452e-09, -1.7681155266134248e-10,
    -1.1937218255614454e-11, 3.802505358315081e-13, -6.60188322347682e-14,
    -8.79170551542777e-15, -3.5068693154460237e-16, -6.972214830913978e-17,
    -1.0956792785959172e-17, -1.1536377704878642e-18, -1.3262233450588095e-19,
    -2.6392726012013855e-20, 5.350611193650911e-22, -2.259977816995902e-21,
    9.561070538924826e-22, -5.241074041701038e-22, 2.4970930444907846e-22,
    -1.1501507329743425e-22, 4.905318264797986e-23,
    // |a| <= 0.8 (A): 39 coefficients
    0.9928853766189408, 0.12046751614310448, 0.016078199342099943,
    0.0026867044371623157, 0.0004996347302357263, 9.889821859912044e-05,
    2.0391812763994434e-05, 4.327271617735422e-06, 9.380814128593406e-07,
    2.0673472086834273e-07, 4.615969910543001e-08, 1.0416679702714622e-08,
    2.371500999592122e-09, 5.43928406847139e-10, 1.255489864097987e-10,
    2.913818036632015e-11, 6.794942180879718e-12, 1.5912343331469283e-12,
    3.7402505852454034e-13, 8.820877624208701e-14, 2.086508977245107e-14,
    4.948804103865823e-15, 1.1766394739746984e-15, 2.8038557245651504e-16,
    6.695066384181518e-17, 1.6016549539167284e-17, 3.838258273050621e-18,
    9.21285149246025e-19, 2.2146148490767167e-19, 5.3309118790756996e-20,
    1.2848825299098699e-20, 3.1006118769508786e-21, 7.490664681745591e-22,
    1.8115579267342976e-22, 4.385464985068403e-23, 1.0626387023165314e-23,
    2.577147544103372e-24, 6.255407384450542e-25, 1.5195508643948857e-25,
};

// Both indexes into kCoefficients are inclusive, and `first` holds the constant term.
struct SeriesRange {
  int first;
  int last;
};

// Indexed by ChebyshevSeries; trimmed once (see trimSeries).
SeriesRange gSeries[4] = {{91, 129}, {38, 64}, {0, 37}, {65, 90}};
bool gUntrimmed = true;

// Drops the coefficients below double precision once; runs from a static initializer
// before other threads exist, so it needs no lock.
void trimSeries() {
  if (!gUntrimmed) return;
  gUntrimmed = false;
  const double eps = std::ldexp(1.0, -54);
  for (SeriesRange& s : gSeries) {
    for (int k = s.first; k <= s.last; ++k) {
      if (std::fabs(kCoefficients[k]) < eps) {
        // The first coefficient under 2^-54 (about 5.6e-17) stays in as the last term: the central
        // series shrinks from 91..129 to 91..116.
        s.last = k;
        break;
      }
    }
  }
}

// Sums c[k] * T_k(t) from the highest term down without forming the polynomials. The constant term
// counts in full, not halved, and is added after the loop: with two terms the loop leaves b1 = c1,
// and the result is t * c1 + c0.
double clenshaw(const SeriesRange& s, double t) {
  double b1 = 0, b2 = 0;
  for (int k = s.last; k > s.first; --k) {
    double b0 = 2 * t * b1 - b2 + kCoefficients[k];
    b2 = b1;
    b1 = b0;
  }
  return t * b1 - b2 + kCoefficients[s.first];
}

// Trimming ahead of the read keeps the range right even if another static initializer gets here
// before kWarmUp is set.
double series(int which, double t) {
  trimSeries();
  return clenshaw(gSeries[which], t);
}

// Maps a * a from [0, 0.64] onto t in [-1, 1], since 3.125 * 0.64 = 2. The series depends only on
// the square, so the factor a supplies the sign.
double centralValue(double a) { return a * series(kSeriesCentral, 3.125 * a * a - 1); }

// Only the side effect matters: 0.5 reaches the central series, and that call trims all four
// ranges.
[[maybe_unused]] const double kWarmUp = erfcInv(0.5);

// One value in each sample, the first sample's being smaller, gives doubled ranks 2 and 4 and tObs
// = 0. The two arrangements score 0 and 2, so below = 0, at = 1, total = 2, p = 0.5 and z is about
// -0.674.
double exactZ(int s1, int s2, const TieGroups& groups) {
  const int n = s1 + s2;
  std::vector<int> rank2(n);
  int64_t tObs = -static_cast<int64_t>(s1) * (s1 + 1);
  int d = 0;
  for (const auto& g : groups) {
    int t = g.first + g.second;
    // Tied values share their average rank, doubled: two ties after one smaller value hold ranks 2
    // and 3, so each gets 2 * 1 + 2 + 1 = 5. The bound on d + i keeps writes inside rank2.
    for (int i = 0; i < t && d + i < n; ++i) rank2[d + i] = 2 * d + t + 1;
    tObs += static_cast<int64_t>(g.first) * (2 * d + t + 1);
    d += t;
  }
  // Distribution of the statistic over every choice of s1 of the n positions. Counting
  // by dynamic programming over positions gives the same histogram as enumerating the
  // (n choose s1) arrangements, in O(n x s1 x max sum) instead of O(n x arrangements).
  const int maxSum = 2 * n * s1;
  // ways[k][sum] counts the choices of k positions, among those visited so far, whose doubled
  // ranks add up to sum. k must run downwards so that ways[k - 1] does not yet include position i;
  // otherwise one position could be chosen twice.
  std::vector<std::vector<int64_t>> ways(s1 + 1, std::vector<int64_t>(maxSum + 1, 0));
  ways[0][0] = 1;
  for (int i = 0; i < n; ++i)
    for (int k = std::min(i + 1, s1); k >= 1; --k)
      for (int sum = maxSum; sum >= rank2[i]; --sum) ways[k][sum] += ways[k - 1][sum - rank2[i]];
  const int64_t offset = static_cast<int64_t>(s1) * (s1 + 1);
  int64_t below = 0, at = 0, total = 0;
  for (int sum = 0; sum <= maxSum; ++sum) {
    int64_t c = ways[s1][sum];
    if (!c) continue;
    int64_t t = sum - offset;
    total += c;
    if (t < tObs) below += c;
    else if (t == tObs) at += c;
  }
  // p is twice the lower-tail probability, with arrangements equal to the observed one counted by
  // half. As erfc(-z / sqrt(2)) / 2 is the normal distribution function, the next line gives the z
  // whose lower tail is p / 2.
  double p = static_cast<double>(2 * below + at) / static_cast<double>(total);
  return -std::sqrt(2.0) * erfcInv(p);
}

}  // namespace

double chebyshevSeries(int which, double t) {
  if (which < 0 || which > 3) return std::numeric_limits<double>::quiet_NaN();
  return series(which, t);
}

std::pair<int, int> chebyshevSeriesRange(int which) {
  trimSeries();
  return {gSeries[which].first, gSeries[which].last};
}

double erfcInv(double x) {
  if (std::isnan(x) || x < 0 || x > 2) return std::numeric_limits<double>::quiet_NaN();
  if (x == 1) return 0;
  if (x == 0) return std::numeric_limits<double>::infinity();
  if (x == 2) return -std::numeric_limits<double>::infinity();
  double a = 1 - x;
  if (std::fabs(a) <= 0.8) return centralValue(a);
  // x * (2 - x) equals 1 - a * a but is taken from x itself, because for x = 1e-20 the rounded a
  // is exactly 1 and the logarithm would be infinite.
  double y = std::sqrt(-std::log(x * (2 - x)));
  // The distance to the nearer end picks the tail series. Limits and mappings belong together: at
  // m = 0.0025 the middle series reaches t = -1 and the far one starts at t = 1.
  double m = std::min(x, 2 - x);
  double v;
  if (m >= 0.0025)
    v = series(kSeriesMiddleTail, -1.5488130423732616 * y + 2.565490123147816);
  else if (m >= 5e-16)
    v = series(kSeriesFarTail, -0.5594576313298323 * y + 2.2879157162633574);
  else
    v = series(kSeriesExtremeTail, 2.7949908201245997 - 9.199992358830151 / std::sqrt(y));
  return a < 0 ? -y * v : y * v;
}

double erfInv(double x) {
  if (std::isnan(x) || std::fabs(x) > 1) return std::numeric_limits<double>::quiet_NaN();
  // The limits are infinite, not 0: callers turn probabilities of 0 or 1 into z scores.
  if (x == 1) return std::numeric_limits<double>::infinity();
  if (x == -1) return -std::numeric_limits<double>::infinity();
  if (x == 0) return 0;
  double ax = std::fabs(x);
  if (ax <= 0.8) return centralValue(x);
  // The factored form avoids the rounding of ax * ax, which would cost digits near 1.
  double y = std::sqrt(-std::log((1 - ax) * (1 + ax)));
  double v = ax <= 0.9975 ? series(kSeriesMiddleTail, -1.5488130423732616 * y + 2.565490123147816)
                          : series(kSeriesFarTail, -0.5594576313298323 * y + 2.2879157162633574);
  return x < 0 ? -y * v : y * v;
}

double rankSumZ(const int* alternative, int s1, int s2, const TieGroups& groups) {
  if (s1 <= 0 || s2 <= 0) return std::numeric_limits<double>::quiet_NaN();
  // The exact route takes no continuity correction, so `alternative` has no effect there.
  if (s1 <= 9 && s2 <= 9) return exactZ(s1, s2, groups);
  const int64_t n = s1 + s2;
  int64_t t2 = -static_cast<int64_t>(s1) * (s1 + 1);
  int64_t ties = 0;
  int64_t d = 0;
  for (const auto& g : groups) {
    int64_t t = g.first + g.second;
    t2 += g.first * (2 * d + t + 1);
    ties += t * (t * t - 1);
    d += t;
  }
  int64_t f = n * (n * n - 1);
  // With every value tied the variance below would be 0, so this returns before the division.
  if (ties == f) return 0;
  int64_t prod = static_cast<int64_t>(s1) * s2;
  // On the doubled scale the expected value is s1 * s2 and the usual half-unit correction becomes
  // 1. With s1 = s2 = 10, no ties and t2 = 140, c is 1, var is 100 * 21 / 3 = 700 and z is 39 /
  // 26.46, about 1.47.
  int64_t diff = alternative && *alternative ? *alternative : t2 - prod;
  int c = (diff > 0) - (diff < 0);
  double var = static_cast<double>(prod) * static_cast<double>(n + 1) *
               (1.0 - static_cast<double>(ties) / static_cast<double>(f)) / 3.0;
  return static_cast<double>(t2 - prod - c) / std::sqrt(var);
}

}  // namespace galvorin
