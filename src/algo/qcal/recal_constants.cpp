// The constant tables of recalibration and the empirical-quality estimate.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algo/qcal/align_qual_base.h"
#include "base/logmath.h"

namespace galvorin {
namespace qcal {

void buildQualityPriorTable(std::vector<double>& table, int n) {
  table.clear();
  for (int d = 0; d <= n; ++d) {
    const double v = std::log10(0.9 * std::exp(-2.0 * d * d));
    // With doubles, exp(-2 * d * d) underflows to zero from d = 20 on and its logarithm is minus
    // infinity; -DBL_MAX replaces that so the sums built on this table keep a defined order.
    table.push_back(std::isinf(v) ? -DBL_MAX : v);
  }
}

void buildLog10ErrorTable(std::vector<double>& table, int n, double s) {
  table.clear();
  if (n < 0) return;
  const int per = static_cast<int>(s + 0.5);
  for (int i = 0; i < (n + 1) * per; ++i) table.push_back(-(i / s) / 10.0);
}

void buildLog10CorrectTable(std::vector<double>& table, int n, double s) {
  table.clear();
  if (n < 0) return;
  const int per = static_cast<int>(s + 0.5);
  // Entry 0 is log10(0), minus infinity, and stays so: estimateEmpiricalQuality filters the
  // infinite or NaN product it gives for q = 0.
  for (int i = 0; i < (n + 1) * per; ++i) table.push_back(std::log10(1.0 - std::pow(10.0, -(i / s) / 10.0)));
}

namespace {

struct Constants {
  std::vector<double> prior, err, correct;
  int32_t index[256];
  uint8_t complement[256];
  Constants() {
    buildQualityPriorTable(prior, 40);
    buildLog10ErrorTable(err, 60, 1);
    buildLog10CorrectTable(correct, 60, 1);
    for (int i = 0; i < 256; ++i) {
      // Index 4 marks a byte that is not a base; the loop below gives both letter cases 0 to 3,
      // and '*' ends up sharing 0 with A.
      index[i] = 4;
      complement[i] = static_cast<uint8_t>(i);
    }
    const char* up = "ACGT";
    const char* comp = "TGCA";
    for (int b = 0; b < 4; ++b) {
      index[static_cast<uint8_t>(up[b])] = b;
      index[static_cast<uint8_t>(up[b] + 32)] = b;
      complement[static_cast<uint8_t>(up[b])] = static_cast<uint8_t>(comp[b]);
      complement[static_cast<uint8_t>(up[b] + 32)] = static_cast<uint8_t>(comp[b]);
    }
    index[static_cast<uint8_t>('*')] = 0;
  }
};

// Filled by static initialisation, before main.
const Constants& constants() {
  static const Constants c;
  return c;
}
const Constants& kFilledAtStartup = constants();

}  // namespace

const std::vector<double>& qualityPrior = constants().prior;
const std::vector<double>& log10ErrorProb = constants().err;
const std::vector<double>& log10CorrectProb = constants().correct;
const int32_t* const baseIndex = constants().index;
const uint8_t* const complementBase = constants().complement;
const char kBaseList[5] = "ACGT";

// Picks the whole quality from 0 to 60 with the highest log10 binomial likelihood plus prior, then
// caps it at maxQuality. With 1000 observations, 1 error and prior 30, n is 1002 and k is 2: the
// likelihood alone peaks near 27, but the prior term keeps the answer at 30.
double estimateEmpiricalQuality(int64_t observations, int32_t maxQuality, double prior, double errors) {
  int64_t n = observations + 2;
  int64_t k = static_cast<int64_t>(errors + 0.5) + 1;
  constexpr int64_t kMaxN = 2147483646;
  if (n > kMaxN) {
    // n has to fit an int for log10Choose, so both counts shrink by the same factor and the error
    // rate is kept.
    k = static_cast<int64_t>(k * (2147483646.0 / n) + 0.5);
    n = kMaxN;
  }
  // K above N (more errors than observations) leaves every candidate NaN: result 0.
  const double l = (k < 0 || k > n) ? std::nan("") : log10Choose(static_cast<int>(n), static_cast<int>(k));
  const Constants& c = constants();
  double best = -DBL_MAX;
  int bestQ = 0;
  for (int q = 0; q <= 60; ++q) {
    double like = k * c.err[q] + l + (n - k) * c.correct[q];
    if (std::isnan(like) || std::isinf(like)) like = -DBL_MAX;
    // Truncation makes a distance below one count as zero: with prior 29.6 both 29 and 30 take the
    // top prior entry.
    double diff = std::fabs(std::trunc(q - prior));
    if (std::isnan(diff) || diff > 40) diff = 40;
    const double score = like + c.prior[static_cast<int>(diff)];
    // The strict comparison leaves ties with the lower quality, and a candidate at -DBL_MAX cannot
    // displace the starting 0.
    if (score > best) {
      best = score;
      bestQ = q;
    }
  }
  return static_cast<double>(bestQ < maxQuality ? bestQ : maxQuality);
}

int lookupPlatform(const std::string& pl) {
  static const struct {
    const char* name;
    int code;
  } kNames[] = {{"454", 5},     {"CAPILLARY", 8}, {"COMPLETE", 3},   {"COMPLETE_GENOMICS", 3},
                {"HELICOS", 9}, {"ILLUMINA", 0},  {"IONTORRENT", 6}, {"LS454", 5},
                {"PACBIO", 2},  {"SLX", 0},       {"SOLEXA", 0},     {"SOLID", 1}};
  std::string up(pl);
  for (char& ch : up)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  // The first entry found anywhere in the name wins, so "LS454" already matches "454"; no match
  // gives -1, which countRead refuses.
  for (const auto& n : kNames)
    if (up.find(n.name) != std::string::npos) return n.code;
  return -1;
}

}  // namespace qcal
}  // namespace galvorin
