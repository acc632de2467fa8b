// PanelOfNormals: what is kept of a set of normal samples to normalise one sample
// later: the decomposition of the normals' log-normal matrix (its pseudo-inverse,
// singular values, the leading eigen-samples scaled by their singular values and
// their pseudo-inverse), the per-target variances, and the matrices and target lists
// they came from.
//
// The three factor matrices, the singular values and the variances are always owned.
// fntMatrix, logNormals and the target records belong to the creating run unless
// ownsMatrices is set (a loaded panel).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/matrix.h"
#include "algo/cnv/target_weight_matrix.h"

namespace galvorin {
namespace cnv {

class PanelOfNormals {
 public:
  // Takes over the arrays (new[]): pinvData n x m, reducedData m x l, reducedPinvData
  // l x m, all column-major, and k singular values.
  PanelOfNormals(int32_t m, int32_t n, int32_t k, int32_t l, double* pinvData, double* singularValues,
                 double* reducedData, double* reducedPinvData, std::vector<const CnvTarget*> targets);
  virtual ~PanelOfNormals();
  PanelOfNormals(const PanelOfNormals&) = delete;
  // The HDF5 panel file, replacing an existing one. Throws std::invalid_argument when
  // the file cannot be created, std::runtime_error when a write fails.
  void write(const std::string& path) const;
  // Fills an empty panel (PanelOfNormals() below) from an HDF5 panel file. Throws
  // std::invalid_argument when the file cannot be opened as HDF5, std::runtime_error
  // naming the part that could not be read.
  void load(const std::string& path);
  // Text files under `prefix`: prefix + "_inverse.txt", "_reduced_counts.txt",
  // "_reduced_counts_inverse.txt" (the three factor matrices, values only),
  // "_singular.txt", "_targetVar.txt", "_targetFactor.txt" (one value a line) and
  // "_logNormTargetList.txt", "_rawTargetList.txt", "_targetList.txt" (contig, 1-based
  // start, end, name). Throws std::runtime_error naming the file on a write failure.
  void dump(const std::string& prefix) const;
  PanelOfNormals() = default;
  PanelOfNormals& operator=(const PanelOfNormals&) = delete;

  int32_t nTargets = 0;
  int32_t nSamples = 0;
  int32_t nSingular = 0;  // -1 after a load that found no singular values
  int32_t nEigen = 0;
  std::unique_ptr<ColumnMajorMatrix> logNormalsPinv;  // n x m
  std::unique_ptr<double[]> singularValues;            // nSingular
  std::unique_ptr<ColumnMajorMatrix> reducedPon;       // m x l
  std::unique_ptr<ColumnMajorMatrix> reducedPonPinv;   // l x m
  std::unique_ptr<double[]> targetVariances;           // m
  std::vector<const CnvTarget*> rawTargets;
  std::vector<double> targetFactors;
  TargetWeightMatrix* fntMatrix = nullptr;
  TargetWeightMatrix* logNormals = nullptr;
  double version = 6.0;
  bool ownsMatrices = false;

 private:
  // After a load: every dataset's shape against the others; throws naming the file
  // and the dataset that disagrees.
  void checkShapes(const std::string& path, size_t variances) const;
  // What a load made: target records and names the matrices point to.
  std::deque<CnvTarget> loadedTargets_;
  std::deque<std::string> loadedStrings_;
};

}  // namespace cnv
}  // namespace galvorin
