/*
 * Sums clamped linear ramps into one score that is never below 0; the methods pick each ramp by
 * array position, so the order of the constructor's table must match the indexes used in both.
 */
#include "algo/sv/engine/qual_score.h"

#include <algorithm>

namespace galvorin {
namespace svengine {

QualScore::QualScore()
    : ramps_{{{6, 40, 11.0 / 34},
              {20, 40, 0.1},
              {10, 20, 1.4},
              {0, 2, -15},
              {0, 10, 3.2},
              {-600, 0, 1.0 / 60},
              {-1000, -500, 0.02},
              {5, 10, 0.2},
              {0, 20, -1.5},
              {20, 50, 1.0 / 3}}} {}

QualScore::BreakendScore QualScore::scoreBreakend(int flag, double a, double b, double c, double d, double e,
                                                  double f, double g, double h, double l) const {
  // Distances are negated so that nearer scores higher: with the default ramps, f of 0 adds 10,
  // 300 adds 5, and 600 or more adds 0.
  const auto& R = ramps_;
  const double sum = R[0](a) + R[1](b) + R[2](c) + R[3](d) + R[4](e) + R[5](-f) + R[6](-g) + R[7](h);
  const double last = R[8](l) / (flag ? 1 : 10);
  return {std::max(0.0, sum + last), last};
}

double QualScore::scoreInsertion(const int normal[2], const int tumor[2], double a, double b, double c, double d,
                                 double e) const {
  const auto& R = ramps_;
  double s = R[0](a) + R[1](b) + R[9](c) + R[3](normal[0]) + R[3](normal[1]);
  double m[2];
  // Integer division steps by ten reads: 39 counts as 3 and gives 9.6, raised to the floor of 10;
  // 40 gives 12.8.
  for (int i = 0; i < 2; ++i) m[i] = std::max(R[5].full(), R[4](tumor[i] / 10));
  s += std::min(m[0], m[1]) + R[7](d) + R[8](e) / 10;
  return std::max(0.0, s);
}

}  // namespace svengine
}  // namespace galvorin
