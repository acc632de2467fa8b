// QualScore: the quality of a breakend pair or an insertion, a sum of clamped linear
// terms ("ramps") over evidence features, rounded by the writers (+ 0.5, truncated).
//
// Ramp r(x; lo, hi, w) = 0 for x <= lo, w (hi - lo) for x >= hi, w (x - lo) between.
// Pure functions of the settings: one instance is shared read-only by all tasks.
#pragma once

#include <array>

namespace galvorin {
namespace svengine {

struct Ramp {
  double lo = 0, hi = 0, w = 0;
  double operator()(double x) const { return x <= lo ? 0 : x >= hi ? w * (hi - lo) : w * (x - lo); }
  double full() const { return w * (hi - lo); }
};

class QualScore {
 public:
  // The engine's settings.
  QualScore();
  explicit QualScore(const std::array<Ramp, 10>& ramps) : ramps_(ramps) {}

  struct BreakendScore {
    double score;
    double last;
  };
  // a: smaller mean MAPQ, b: smaller anchor length, c: smaller flank, d: normal pairs,
  // e: tumor pairs, f: distance to the nearest read-pair position, g: distance between
  // the breakends on one contig (2147483647 otherwise), h: smaller support, l: offset;
  // the last term is divided by 10 when flag is 0.
  BreakendScore scoreBreakend(int flag, double a, double b, double c, double d, double e, double f, double g,
                              double h, double l) const;
  // normal, tumor: the pair's read counters; a: smaller mean MAPQ, b: smaller anchor
  // length, c: smaller clip length, d: smaller support, e: the breakpoints' distance.
  double scoreInsertion(const int normal[2], const int tumor[2], double a, double b, double c, double d,
                        double e) const;

  const std::array<Ramp, 10>& ramps() const { return ramps_; }

 private:
  std::array<Ramp, 10> ramps_;
};

}  // namespace svengine
}  // namespace galvorin
