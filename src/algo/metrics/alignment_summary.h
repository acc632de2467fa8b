// AlignmentSummaryMetric: the alignment summary of one group of reads (21 columns),
// and MultiCategoryReadMetric, which keeps one metric per read category
// (UNPAIRED, FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR) and labels the rows.
//
// Terms: a primary read is neither secondary nor supplementary; a pass-filter (PF)
// read is primary without the QC-fail bit; an aligned read is PF and mapped; a
// high-quality (HQ) read is aligned with mapping quality above 19. The cycle of read
// offset i of an n-base read is i + 1 forward, n - i reverse.
//
// Mismatch rule: an aligned base that differs from the reference is a mismatch,
// except a reference C read as T on a forward-strand read (bisulfite-like conversion
// is no error); a NUL reference byte (past the contig end) always differs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "algo/metrics/read_metrics.h"
#include "readdata/bam/read.h"

namespace galvorin {

// What every AlignmentSummaryMetric of one factory shares.
struct AlignmentSummaryConfig {
  std::vector<std::string> adapterKmers;  // distinct 16-base windows and their reverse complements
  int32_t maxInsertSize = 100000;
};

// The six adapters used when --adapter_seq is not given.
const std::vector<std::string>& defaultAdapters();
// Every distinct 16-character window with at most one 'N' of the adapters, and its
// reverse complement (other characters, lower case included, complement to 'N').
std::vector<std::string> adapterKmers(const std::vector<std::string>& adapters);

class AlignmentSummaryMetric : public ReadMetrics {
 public:
  explicit AlignmentSummaryMetric(const AlignmentSummaryConfig* config) : config_(config) {}

  void addRead(const BAMRead* read, const std::string& ref, Locus refStart) override;
  void merge(const ReadMetrics& other) override;
  void reset() override;
  void finalize() override;
  uint32_t nType() const override { return 1; }
  void titles(std::vector<std::string>& out) const override;
  void lines(std::vector<std::vector<std::string>>& out) const override;
  int64_t readCount() const override { return totalReads; }

  // Counts (accumulated by addRead, added by merge).
  int64_t adapterReads = 0, forwardAlignedReads = 0, chimeraCandidates = 0, chimeras = 0;
  int64_t totalReadLength = 0, indelEvents = 0, mismatches = 0, mismatchBases = 0, hqMismatchBases = 0;
  std::map<int, int64_t> cycleCounts;              // cycle -> no-calls and mismatching bases
  std::map<int64_t, int64_t> hqMismatchHistogram;  // HQ mismatches of one read -> reads
  int64_t totalReads = 0, pfReads = 0, pfNoiseReads = 0, pfReadsAligned = 0, pfAlignedBases = 0;
  int64_t pfHqAlignedReads = 0, pfHqAlignedBases = 0, pfHqAlignedQ20Bases = 0, readsAlignedInPairs = 0;
  // Derived by finalize.
  double pctPfReads = 0, pctPfReadsAligned = 0, pfHqMedianMismatches = 0, pfMismatchRate = 0;
  double pfHqErrorRate = 0, pfIndelRate = 0, meanReadLength = 0, pctReadsAlignedInPairs = 0;
  int64_t badCycles = 0;
  double strandBalance = 0, pctChimeras = 0, pctAdapter = 0;

 private:
  bool isAdapter(const char* bases, int length) const;
  void pairAndChimera(const BAMRead& read);
  void alignedBases(const BAMRead& read, const std::string& ref, Locus refStart);

  const AlignmentSummaryConfig* config_;
};

// The read categories, in the index order of MultiCategoryReadMetric.
enum ReadCategory { kUnpaired = 0, kFirstOfPair = 1, kSecondOfPair = 2, kPair = 3 };

// One metric per category; each read is counted once into a scratch metric, which is
// then merged into its categories. Rows: FIRST_OF_PAIR, SECOND_OF_PAIR and PAIR when
// FIRST_OF_PAIR has reads, then UNPAIRED when it has reads or FIRST_OF_PAIR has none.
template <typename Metric, typename Factory>
class MultiCategoryReadMetric : public ReadMetrics {
 public:
  explicit MultiCategoryReadMetric(const Factory& factory) : scratch_(make(factory)) {
    for (int i = 0; i < 4; ++i) categories_[i] = make(factory);
  }

  void addRead(const BAMRead* read, const std::string& ref, Locus refStart) override;
  void merge(const ReadMetrics& other) override {
    const auto& o = dynamic_cast<const MultiCategoryReadMetric&>(other);
    for (int i = 0; i < 4; ++i) categories_[i]->merge(*o.categories_[i]);
  }
  void reset() override {
    for (auto& c : categories_) c->reset();
  }
  void finalize() override {
    for (auto& c : categories_) c->finalize();
  }
  uint32_t nType() const override { return categories_[kUnpaired]->nType(); }
  int64_t readCount() const override {
    return categories_[kUnpaired]->readCount() + categories_[kPair]->readCount();
  }
  void titles(std::vector<std::string>& out) const override;
  void lines(std::vector<std::vector<std::string>>& out) const override;

  const Metric& category(ReadCategory c) const { return *categories_[c]; }

 private:
  static std::unique_ptr<Metric> make(const Factory& factory) {
    return std::unique_ptr<Metric>(static_cast<Metric*>(factory.create()));
  }
  std::unique_ptr<Metric> categories_[4];
  std::unique_ptr<Metric> scratch_;
};

class AlignmentSummaryMetricFactory : public ReadMetricsFactory {
 public:
  explicit AlignmentSummaryMetricFactory(const std::vector<std::string>& adapters) {
    config_.adapterKmers = adapterKmers(adapters);
  }
  ReadMetrics* create() const override { return new AlignmentSummaryMetric(&config_); }
  const AlignmentSummaryConfig& config() const { return config_; }

 private:
  AlignmentSummaryConfig config_;
};

class CategoryAlignmentSummaryFactory : public ReadMetricsFactory {
 public:
  explicit CategoryAlignmentSummaryFactory(const std::vector<std::string>& adapters) : inner_(adapters) {}
  ReadMetrics* create() const override {
    return new MultiCategoryReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricFactory>(inner_);
  }
  const AlignmentSummaryMetricFactory& inner() const { return inner_; }

 private:
  AlignmentSummaryMetricFactory inner_;
};

template <typename Metric, typename Factory>
void MultiCategoryReadMetric<Metric, Factory>::addRead(const BAMRead* read, const std::string& ref, Locus refStart) {
  scratch_->reset();
  scratch_->addRead(read, ref, refStart);
  if (read->flag & bamflag::kPaired) {
    categories_[(read->flag & bamflag::kRead1) ? kFirstOfPair : kSecondOfPair]->merge(*scratch_);
    categories_[kPair]->merge(*scratch_);
  } else {
    categories_[kUnpaired]->merge(*scratch_);
  }
}

template <typename Metric, typename Factory>
void MultiCategoryReadMetric<Metric, Factory>::titles(std::vector<std::string>& out) const {
  const uint32_t n = nType();
  std::vector<std::string> inner;
  categories_[kUnpaired]->titles(inner);
  if (inner.size() != n) throw std::runtime_error("inTitles.size() != nType");
  out.assign(n, std::string());
  for (uint32_t i = 0; i < n; ++i) out[i] = "CATEGORY\t" + inner[i];
}

template <typename Metric, typename Factory>
void MultiCategoryReadMetric<Metric, Factory>::lines(std::vector<std::vector<std::string>>& out) const {
  static const char* const kNames[4] = {"UNPAIRED", "FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"};
  const uint32_t n = nType();
  std::vector<std::vector<std::string>> inner[4];
  for (int c = 0; c < 4; ++c) {
    categories_[c]->lines(inner[c]);
    if (inner[c].size() != n) throw std::runtime_error("inTextOutput[i].size() != nType");
  }
  out.assign(n, std::vector<std::string>());
  auto append = [&](int c) {
    for (uint32_t j = 0; j < n; ++j)
      for (const std::string& l : inner[c][j]) out[j].push_back(std::string(kNames[c]) + "\t" + l);
  };
  const bool firsts = categories_[kFirstOfPair]->readCount() > 0;
  if (firsts) {
    append(kFirstOfPair);
    append(kSecondOfPair);
    append(kPair);
  }
  if (categories_[kUnpaired]->readCount() > 0 || !firsts) append(kUnpaired);
}

}  // namespace galvorin
