#include "base/qual_tables.h"

#include <cmath>

namespace galvorin {
namespace {

struct QualTables {
  double errorProb[kQualToErrorProbSize];
  float errorProbF[kQualToErrorProbSize];
  double matchToMatch[kMatchToMatchProbSize];
  float matchToMatchF[kMatchToMatchProbSize];
  double phred[kPhredErrorProbSize];

  QualTables() {
    for (size_t q = 0; q < kPhredErrorProbSize; ++q) phred[q] = std::pow(10.0, -static_cast<double>(q) / 10.0);
    for (size_t q = 0; q < kQualToErrorProbSize; ++q) {
      errorProb[q] = std::pow(10.0, -static_cast<double>(q) / 10.0);
      errorProbF[q] = std::pow(10.0f, -static_cast<float>(q) / 10.0f);
    }
    for (int a = 0; a < 255; ++a) {
      for (int b = 0; b <= a; ++b) {
        // The smaller error term cannot move the sum once the qualities are 80 apart.
        // phred[q] is pow(10, -q / 10), the same double as computing it here.
        double s = phred[b];
        if (a - b <= 80) s += phred[a];
        // log1p keeps the precision of 1 - s when s is tiny (high qualities).
        const double v = s >= 1.0 ? 0.0 : std::pow(10.0, std::log10(std::exp(1.0)) * std::log1p(-s));
        const size_t at = static_cast<size_t>(a) * (a + 1) / 2 + b;
        matchToMatch[at] = v;
        matchToMatchF[at] = static_cast<float>(v);
      }
    }
  }
};

const QualTables& tables() {
  static const QualTables t;
  return t;
}

}  // namespace

// Bound (and the tables filled) during static initialization, before main.
const double* const qualToErrorProb = tables().errorProb;
const float* const qualToErrorProbF = tables().errorProbF;
const double* const matchToMatchProb = tables().matchToMatch;
const float* const matchToMatchProbF = tables().matchToMatchF;
const double* const phredErrorProb = tables().phred;

}  // namespace galvorin
