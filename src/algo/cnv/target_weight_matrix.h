// TargetWeightMatrix: values per target (rows) and sample (columns) with the target
// records and sample names attached and the row and column medians cached; and the
// read-count matrix file it is written to and read from.
//
// The read-count file (tab-separated text):
//   ##fileFormat  = tsv
//   ##title= Read counts per target and sample
//   contig  start  stop  name  <sample>...
//   chr1    1000   1250  T1    17 ...        start 0-based, stop exclusive, "%g" values
//
// Ownership: target records and sample names are shared by pointer between a matrix
// and its clones. Those the reader makes are held by a store that the matrix and
// every clone share, so they live as long as any of them; records and names set from
// outside stay their owner's. Row arrays are owned.
//
// Medians: rowMedians()/columnMedians() recompute only what an edit made stale; get()
// and set() index the rows directly without a bounds check (the counting code is the
// hot user).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/matrix.h"

namespace galvorin {
namespace cnv {

class PanelOfNormals;

struct CnvTarget {
  const char* contig = nullptr;  // not owned
  uint32_t start = 0;            // 0-based
  uint32_t end = 0;              // exclusive
  std::string name;
};

class TargetWeightMatrix : public Matrix {
 public:
  // Takes over `rowArrays` (rows arrays of cols doubles, each new[]); medians stale.
  TargetWeightMatrix(int32_t rows, int32_t cols, std::vector<double*> rowArrays);
  // All zeros, medians (0) current.
  TargetWeightMatrix(int32_t rows, int32_t cols);
  explicit TargetWeightMatrix(const RowMajorMatrix& source);
  ~TargetWeightMatrix() override;

  double get(int32_t row, int32_t col) const override { return rowData_[row][col]; }
  void set(int32_t row, int32_t col, double value) override {
    rowData_[row][col] = value;
    rowMediansValid_ = columnMediansValid_ = false;
  }
  double** toRowArrays() const override;
  double* toRowMajorArray() const override;
  double* toColumnMajorArray() const override;

  // A copy of the values and the valid medians, sharing targets and names.
  TargetWeightMatrix* clone() const;
  // New array of rows doubles (delete[]).
  double* column(int32_t c) const;
  // mode "all", "row" or "column".
  void computeMedians(const std::string& mode);
  std::vector<double> rowMedians();
  std::vector<double> columnMedians();

  void removeRow(int32_t r);
  // Row indexes in ascending order.
  void removeRows(const std::vector<int32_t>& list);
  void removeColumn(int32_t c);
  // The first column of that sample name; no match, no change.
  void removeColumnByName(const std::string& name);
  // other has the same rows; its columns and sample names follow ours.
  void appendColumns(const TargetWeightMatrix& other);
  // Rows follow `targets` by name: missing names get zero rows, unlisted rows go.
  void reorderRows(const std::vector<const CnvTarget*>& targets);
  // Same targets as `targets`: in order (contig, start and name per position), or in
  // any order (by name, with contig and start equal).
  bool matchTargets(const std::vector<const CnvTarget*>& targets, bool ordered) const;

  // Panel preparation of the normals' counts. removeLowMedianTargets rounds every
  // value to four significant digits, drops the targets whose median lies below the
  // `percentile` of all target medians, divides each row by its median and returns
  // those medians (taken before the division). filterForPanel (all four in percent)
  // drops zero-heavy samples and targets and samples of extreme median, imputes the
  // remaining zeros, truncates the tails, takes log2 by column median and centres the
  // result. Both throw std::runtime_error when no target or no sample is left.
  static std::vector<double> removeLowMedianTargets(TargetWeightMatrix& matrix, double percentile);
  void filterForPanel(double maxZeroSamplePct, double maxZeroTargetPct, double outlierMedianPct,
                      double truncatePct);

  // On the log-normal matrix (targets x samples): decomposes it and builds a panel of
  // numEigenSamples eigen-samples (<= 0: the automatic choice). Throws
  // std::runtime_error when a decomposition or pseudo-inverse fails.
  std::unique_ptr<PanelOfNormals> buildPanel(int32_t numEigenSamples) const;

  // Throws std::runtime_error naming the file when it cannot be opened, written or
  // closed.
  void writeTargetWeights(const std::string& path) const;
  // What the values of a matrix file are: read counts (finite, 0 .. kMaxCount) or
  // other values such as log2 ratios (finite).
  enum class Values { kCounts, kRatios };
  static constexpr double kMaxCount = 1e12;
  // The matrix of a read-count file; oneBased: starts in the file are 1-based. Format
  // errors throw galvorin::Error with the file and line as context: every data line
  // must hold the four target fields and one value per sample (further fields are
  // ignored with a warning), and the file must end with a newline (a cut file would
  // lose its last targets). The caller owns the result.
  static TargetWeightMatrix* readTargetWeights(const std::string& path, bool oneBased,
                                               Values values = Values::kRatios);

  // The names of the columns without a positive value (samples without reads on the
  // targets); "column N" (1-based) for a column without a name.
  std::vector<std::string> emptyColumns() const;

  const std::vector<const char*>& sampleNames() const { return sampleNames_; }
  const std::vector<const CnvTarget*>& targets() const { return targets_; }
  void setSampleNames(std::vector<const char*> names) { sampleNames_ = std::move(names); }
  void setTargets(std::vector<const CnvTarget*> targets) { targets_ = std::move(targets); }
  const double* row(int32_t r) const { return rowData_[r]; }

 private:
  // What the reader made, shared with clones.
  struct Store {
    std::deque<CnvTarget> targets;
    std::deque<std::string> names;
  };

  std::vector<const char*> sampleNames_;
  std::vector<const CnvTarget*> targets_;
  std::vector<double*> rowData_;
  std::vector<double> rowMedians_;
  std::vector<double> columnMedians_;
  bool rowMediansValid_ = false;
  bool columnMediansValid_ = false;
  std::vector<std::shared_ptr<Store>> stores_;
};

}  // namespace cnv
}  // namespace galvorin
