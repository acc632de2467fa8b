// CNV: targeted copy number. Counts, per target of a target list and per sample (SM),
// the reads that overlap the target, and keeps the counts as one target-by-sample
// TargetWeightMatrix; at the end it writes that read-count matrix and, with
// --create_pon, builds the panel of normals from the samples and writes it.
//
// Life of a run: the constructor parses and checks the options; prepare() loads a
// --pon panel (and dumps it with --dump_pon), then builds the target list (from the
// panel, from a --coverage matrix checked against the panel, or from --target:
// padded, then split at overlaps or merged and cut into pieces), the per-contig
// target lookup, the samples (distinct SM in byte order) and the zero count matrix;
// every walker's Engine (cnv_engine.cpp) counts per shard; merge() adds the shards in
// genome order; finish() appends the --coverage columns, writes the matrix and, with
// --create_pon, runs createPanel() (panel_create.cpp).
//
// Thread-safety: after prepare() the targets, rows and sample columns are read-only
// and shared by all engines; the count matrix is touched only by merge() and
// finish().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/cnv/panel_of_normals.h"
#include "algo/cnv/target_weight_matrix.h"
#include "readdata/reference/interval.h"

namespace galvorin {
namespace cnv {

// One contig's targets in position order, free of overlaps, with the count-matrix
// row of each (-1: the target has no row, e.g. an empty interval).
struct ContigTargets {
  std::vector<CnvTarget> targets;
  std::vector<int32_t> rows;
};

class CNV : public Algo {
 public:
  class Engine;
  class Result;

  CNV(RunContext* context, int argc, char** argv);
  ~CNV() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  std::vector<std::string> outputFiles() const override;
  // A read counts in the step where it starts, wherever the shards are cut (the
  // identity tests cut steps and shards at several sizes).
  bool shardIndependent() const override { return true; }

  // The contig's targets, or null for a contig without targets.
  const ContigTargets* targetsOfContig(const char* contig) const;
  void printSettings() const;

  bool noReadInput() const { return noReadInput_; }
  uint32_t readFlagMask() const { return readFlagMask_; }
  uint64_t sampleCount() const { return sampleCount_; }
  const std::map<std::string, int32_t>& sampleIndex() const { return sampleIndex_; }
  const std::vector<const CnvTarget*>& targetList() const { return targetList_; }
  const TargetWeightMatrix* countMatrix() const { return counts_; }
  const std::string& matrixPath() const { return matrixPath_; }
  const std::string& outputPath() const { return output_; }
  // The --pon panel once prepare() has loaded it, or the panel createPanel() built;
  // null otherwise.
  const PanelOfNormals* panel() const { return panel_.get(); }

  struct Options {
    std::string target;
    int targetPadding = 250;
    int targetMinSplit = 500;
    bool createPon = false;
    bool createCoverage = false;
    std::string coverage;
    bool coverageGiven = false;
    std::string pon;
    double minMedianTargetPercentile = 25;
    double maxZeroSamplePercentile = 2;
    double maxZeroTargetPercentile = 5;
    double outlierMedianSamplePercentile = 2.5;
    double truncatePercentile = 0.1;
    int numEigenSamples = -1;
    bool noQc = false;
    double alpha = 0.01;
    int nperm = 10000;
    int minTargetPerSegment = 2;
    int kmax = 25;
    int nmin = 200;
    double trim = 0.025;
    std::string undoSplits;
    double undoPrune = 0.05;
    int undoSD = 3;
    double outlierCutoff = 0.1;
    double neutralThreshold = 2;
    bool dumpPon = false;
  };
  const Options& options() const { return opt_; }

 private:
  void targetsFromIntervals();
  void targetsFromList();
  void writeProcessedBed();
  void loadPanel();
  // Builds the panel from the count matrix, which it edits in place (each sample
  // divided by its total, filtered) and hands to the panel; writes the panel to the
  // output.
  void createPanel();
  // Normalises a clone of the count matrix against the loaded panel, writes the
  // tangent files and one segment table per sample (cnv_call.cpp).
  void callSample(TargetWeightMatrix& matrix);

  std::string output_;
  std::string matrixPath_;
  std::map<std::string, int32_t> targetIndex_;
  std::vector<const CnvTarget*> targetList_;
  std::map<std::string, ContigTargets> targetsByContig_;
  std::vector<const char*> sampleNames_;
  std::map<std::string, int32_t> sampleIndex_;
  uint32_t readFlagMask_ = 0x604;
  uint32_t lockedFlagBits_ = 0x204;
  uint64_t sampleCount_ = 0;
  uint64_t targetCount_ = 0;
  bool noReadInput_ = false;
  // Without read input the count matrix is the coverage matrix itself.
  TargetWeightMatrix* counts_ = nullptr;
  std::unique_ptr<TargetWeightMatrix> coverage_;
  std::unique_ptr<PanelOfNormals> panel_;
  // The log-normal matrix the saved panel was decomposed from.
  std::unique_ptr<TargetWeightMatrix> panelMatrix_;
  Options opt_;
  double eta_ = 0.05;
  std::unique_ptr<IntervalList> targetIntervals_;
};

}  // namespace cnv
}  // namespace galvorin
