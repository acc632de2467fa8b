/*
 * Shrinks a bracket [a, b] around x, the lowest sign-adjusted value so far, while w and v keep
 * earlier points that feed the parabola. Each pass picks a step, evaluates the objective once,
 * then updates bracket and points. The result is tracked apart from x, in the objective's own
 * sign.
 */
#include "algo/cnv/brent_optimizer.h"

#include <cmath>

namespace galvorin {
namespace cnv {

namespace {

// The older pair is passed first and wins ties; a NaN makes the newer one win.
const PointValuePair& better(const PointValuePair& older, const PointValuePair& newer, bool minimize) {
  if (minimize) return older.value <= newer.value ? older : newer;
  return older.value >= newer.value ? older : newer;
}

}  // namespace

bool BrentOptimizer::equalsWithinUlp(double x, double y) {
  const int64_t xb = bitPattern(x), yb = bitPattern(y);
  // With equal sign bits the subtraction cannot overflow; opposite signs are measured as distances
  // from +0 and -0 instead.
  if ((xb ^ yb) >= 0) return (xb > yb ? xb - yb : yb - xb) <= 1;
  const int64_t minusZero = INT64_MIN;
  int64_t deltaPlus, deltaMinus;
  if (xb < yb) {
    deltaPlus = yb;
    deltaMinus = xb - minusZero;
  } else {
    deltaPlus = xb;
    deltaMinus = yb - minusZero;
  }
  if (deltaPlus > 1) return false;
  // Comparing with 1 - deltaPlus avoids a sum that could overflow; -0.0 against the smallest
  // positive double gives 0 <= 0, so they count as equal.
  return deltaMinus <= 1 - deltaPlus;
}

PointValuePair BrentOptimizer::optimize(const std::function<double(double)>& objective, bool minimize, double lo,
                                        double hi, double start) const {
  if (!objective) throw std::bad_function_call();
  constexpr double kGolden = 0.3819659948348999;
  double a = lo < hi ? lo : hi, b = lo < hi ? hi : lo;
  double x = start, v = start, w = start, d = 0, e = 0;
  const double f0 = objective(start);
  double fx = minimize ? f0 : -f0;
  double fv = fx, fw = fx;
  PointValuePair current{start, f0}, best = current, previous;
  bool havePrevious = false;
  int32_t iteration = 0;
  for (;;) {
    const double m = 0.5 * (a + b);
    const double tol1 = relativeThreshold_ * std::fabs(x) + absoluteThreshold_;
    const double tol2 = 2 * tol1;
    // Equivalent to the farther bracket end lying within tol2 of x.
    if (std::fabs(x - m) <= tol2 - 0.5 * (b - a)) break;
    double p = 0, q = 0, r = 0, u;
    bool parabolic = false;
    if (std::fabs(e) > tol1) {
      r = (x - w) * (fx - fv);
      q = (x - v) * (fx - fw);
      p = (x - v) * q - (x - w) * r;
      q = 2 * (q - r);
      // Moving the sign into p keeps q non-negative, as the bounds tests need; q == 0 fails them,
      // so p / q never divides by zero.
      if (q > 0)
        p = -p;
      else
        q = -q;
      r = e;
      e = d;
      if (p > q * (a - x) && p < q * (b - x) && std::fabs(p) < std::fabs(0.5 * q * r)) {
        d = p / q;
        u = x + d;
        if (u - a < tol2 || b - u < tol2) d = x <= m ? tol1 : -tol1;
        parabolic = true;
      }
    }
    if (!parabolic) {
      // Steps into the larger part: a = 0, b = 1, x = 0.2 gives e = 0.8 and d of about 0.306.
      e = x < m ? b - x : a - x;
      d = kGolden * e;
    }
    if (std::fabs(d) < tol1)
      u = d >= 0 ? x + tol1 : x - tol1;
    else
      u = x + d;
    const double f = objective(u);
    const double fu = minimize ? f : -f;
    previous = current;
    havePrevious = true;
    current = PointValuePair{u, f};
    best = better(best, better(previous, current, minimize), minimize);
    // A tie moves x to the newer point, whereas best keeps the older one.
    if (fu <= fx) {
      if (u < x)
        b = x;
      else
        a = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      // While w still coincides with x, even a worse u must replace it to give the parabola
      // distinct points.
      if (fu <= fw || equalsWithinUlp(w, x)) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || equalsWithinUlp(v, x) || equalsWithinUlp(v, w)) {
        v = u;
        fv = fu;
      }
    }
    if (++iteration == maxIterations_) break;
  }
  if (!havePrevious) return best;
  return better(best, better(previous, current, minimize), minimize);
}

}  // namespace cnv
}  // namespace galvorin
