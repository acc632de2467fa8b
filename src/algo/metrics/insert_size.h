// Insert-size metrics: one histogram of absolute insert sizes per pair orientation
// (FR, TANDEM, RF), each pair counted once through its second read, and the
// statistics of every orientation holding more than 5 % of all pairs.
//
// Median, median absolute deviation, extremes, widths and READ_PAIRS describe the
// whole distribution; finalize then cuts the histogram at median + 10 MAD, and mean,
// standard deviation and the printed histogram describe what is left.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"

namespace galvorin {

enum PairOrientation { kFR = 0, kTandem = 1, kRF = 2 };

struct InsertSizeStats {
  int64_t readPairs = 0;
  int32_t maxInsertSize = 0;
  int32_t minInsertSize = 0;
  double median = 0;
  double medianAbsoluteDeviation = 0;
  double mean = 0;
  double standardDeviation = 0;
  std::array<int64_t, 10> widthOf{};  // 10 % ... 90 %, then 99 %
};

// The median of a histogram: the mean of the keys at which the running count first
// reaches ceil(n / 2) and n / 2 + 1. Keys are truncated to integers before the mean
// is taken (so two middle deviations of 0.5 and 1.5 give 0.5, not 1.0).
double histogramMedian(const std::map<int32_t, int64_t>& h);
double histogramMedian(const std::map<double, int64_t>& h);
// Statistics of one histogram holding n >= 1 pairs; trims `h` at the cut.
InsertSizeStats insertSizeStats(std::map<int32_t, int64_t>& h, double deviations);

class InsertSizeMetric : public ReadMetrics {
 public:
  void addRead(const BAMRead* read, const std::string& ref, Locus refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;
  uint32_t nType() const override { return 2; }
  void titles(std::vector<std::string>& out) const override;
  void lines(std::vector<std::vector<std::string>>& out) const override;
  int64_t readCount() const override { return totalPairs; }

  // An orientation is printed when it holds more than minimumPct of all pairs.
  bool reported(int orientation) const;

  std::map<int32_t, int64_t> histograms[3];  // by PairOrientation
  int64_t pairs[3] = {0, 0, 0};
  int64_t totalPairs = 0;
  InsertSizeStats statistics[3];
  const double deviations = 10.0;
  const double minimumPct = 0.05;

 private:
  int64_t threshold_ = 0;
};

class InsertSizeMetricBuilder : public ReadMetricsFactory {
 public:
  ReadMetrics* create() const override { return new InsertSizeMetric; }
};

}  // namespace galvorin
