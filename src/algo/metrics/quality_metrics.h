// Per-read quality metrics: mean quality by cycle, quality distribution, base
// distribution by cycle and quality yield.
//
// Cycles: offset i of an n-base read is cycle index i forward, n - 1 - i reverse;
// bases are counted as stored (reverse reads are not complemented). Second-of-pair
// reads (flags 0x1 and 0x80) are printed after the first-of-pair block, numbered
// from the longest read's length + 1.
//
// A read stored without qualities (every byte 255) adds no quality anywhere; its read
// and base counts stay.
//
// The OQ variants of the first two count reads but no quality, so their tables come
// out empty (an empty title line and no rows).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/read_metrics.h"

namespace galvorin {

// Which reads a metric counts; secondary and supplementary reads never count.
struct ReadSelection {
  bool alignedReadsOnly = false;
  bool pfReadsOnly = false;
  bool useOQ = false;
  bool includeNoCalls = false;
};

// True when read `flag` passes the selection (secondary and supplementary never do).
bool selected(const ReadSelection& s, uint16_t flag);
// True when a read carries qualities (BAM marks their absence with 255 in byte 0).
bool hasQualities(const uint8_t* quals, int length);

class MeanQualityByCycleMetric : public ReadMetrics {
 public:
  explicit MeanQualityByCycleMetric(const ReadSelection* config) : config_(config) {}
  void addRead(const BAMRead* read, const std::string& ref, Locus refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  uint32_t nType() const override { return 1; }
  void titles(std::vector<std::string>& out) const override;
  void lines(std::vector<std::vector<std::string>>& out) const override;
  int64_t readCount() const override { return readCount_; }

 private:
  void grow(size_t n);
  const ReadSelection* config_;
  std::vector<double> sums_[2];     // [0] first-of-pair and unpaired, [1] second-of-pair
  std::vector<int64_t> counts_[2];  // bases behind each sum
  int64_t readCount_ = 0;
};

class QualityDistributionMetric : public ReadMetrics {
 public:
  static constexpr int kBins = 128;
  explicit QualityDistributionMetric(const ReadSelection* config) : config_(config) {}
  void addRead(const BAMRead* read, const std::string& ref, Locus refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  uint32_t nType() const override { return 1; }
  void titles(std::vector<std::string>& out) const override;
  void lines(std::vector<std::vector<std::string>>& out) const override;
  int64_t readCount() const override { return readCount_; }
  const std::array<int64_t, kBins>& histogram() const { return histogram_; }

 private:
  const ReadSelection* config_;
  std::array<int64_t, kBins> histogram_{};
  int64_t readCount_ = 0;
};

class BaseDistributionByCycleMetric : public ReadMetrics {
 public:
  explicit BaseDistributionByCycleMetric(const ReadSelection* config) : config_(config) {}
  void addRead(const BAMRead* read, const std::string& ref, Locus refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  uint32_t nType() const override { return 1; }
  void titles(std::vector<std::string>& out) const override;
  void lines(std::vector<std::vector<std::string>>& out) const override;
  int64_t readCount() const override { return readTotal_; }

 private:
  void grow(size_t n);
  const ReadSelection* config_;
  std::vector<double> bases_[2][5];  // [read end][A C G T other][cycle index]
  std::vector<int64_t> totals_[2];
  int64_t readTotal_ = 0;
};

struct QualityYieldConfig {
  bool includeSecondary = false;
  bool includeSupplementary = false;
};

class QualityYieldMetric : public ReadMetrics {
 public:
  explicit QualityYieldMetric(const QualityYieldConfig* config) : config_(config) {}
  void addRead(const BAMRead* read, const std::string& ref, Locus refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;
  uint32_t nType() const override { return 1; }
  void titles(std::vector<std::string>& out) const override;
  void lines(std::vector<std::vector<std::string>>& out) const override;
  int64_t readCount() const override { return c_[kTotalReads]; }

  enum Column {
    kTotalReads, kPfReads, kReadLength, kTotalBases, kPfBases, kQ20Bases, kPfQ20Bases,
    kQ30Bases, kPfQ30Bases, kQ20Yield, kPfQ20Yield, kColumns
  };
  int64_t value(Column c) const { return c_[c]; }

 private:
  const QualityYieldConfig* config_;
  std::array<int64_t, kColumns> c_{};
};

// A factory for any metric constructed from a pointer to its configuration.
template <typename Metric, typename Config>
class ConfiguredMetricFactory : public ReadMetricsFactory {
 public:
  explicit ConfiguredMetricFactory(const Config& config) : config_(config) {}
  ReadMetrics* create() const override { return new Metric(&config_); }
  const Config& config() const { return config_; }

 private:
  Config config_;
};

}  // namespace galvorin
