// QualCal: counts observations and errors per read group, reported quality, context and
// cycle outside known sites, and writes the recalibration table (a binary partial table
// in a --shard run); --merge adds partial tables up.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo.h"
#include "algo/qcal/align_qual_base.h"
#include "readdata/reference/part_range.h"

namespace galvorin {

class Read;
class VCFCache;

class QualCal : public Algo {
 public:
  class Engine;
  class Result : public Algo::Result {};

  QualCal(RunContext* context, int argc, char** argv);
  ~QualCal() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override { delete result; }
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  void releaseEngine(Algo::Engine* engine, int algoIndex) override;
  std::vector<std::string> outputFiles() const override;
  // Each read is counted once, by the shard its start lies in, into integer sums.
  bool shardIndependent() const override { return true; }

  qcal::AlignQualBase& collector() { return collector_; }

  static constexpr uint32_t kDefaultFlagMask = 0xC0704;
  static constexpr uint32_t kProtectedFlagBits = 0xC0204;

 private:
  std::mutex mutex_;
  qcal::AlignQualBase collector_;
  std::vector<std::string> knownSitePaths_;
  std::string outputPath_;
  std::vector<std::pair<std::string, std::string>> plotInputs_;
  std::vector<std::unique_ptr<VCFCache>> knownSiteCaches_;
  uint32_t readFlagMask_ = kDefaultFlagMask;
  bool counting_ = false;
  // A merge's check of its parts' records, finished in prepare: after the run has
  // refused an output that is one of the parts.
  std::unique_ptr<PartCoverage> mergeCoverage_;
};

}  // namespace galvorin
