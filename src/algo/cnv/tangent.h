// The panel's decomposition and the tangent normalisation of samples against it: a
// sample's log2 ratios minus their projection on the panel's eigen-samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/matrix.h"
#include "algo/cnv/panel_of_normals.h"
#include "algo/cnv/target_weight_matrix.h"

namespace galvorin {
namespace cnv {

// log2(1e-9): where a (near) zero coverage ratio is floored before centring.
constexpr double kLogFloor = -29.897352853986263;
// One above the floor: values at or below it are left out of the projection.
constexpr double kZeroAtOrBelow = -28.897352853986263;

struct TangentResult {
  std::unique_ptr<RowMajorMatrix> tangent;        // panel targets x samples
  std::unique_ptr<RowMajorMatrix> betaHats;       // eigen-samples x samples
  std::unique_ptr<TargetWeightMatrix> input;      // the matrix as given
  std::unique_ptr<TargetWeightMatrix> normalized;  // centred log2 ratios
};

// matrix: one column per sample, rows in the panel's log-normal target order.
std::unique_ptr<TangentResult> tangentNormalize(const TargetWeightMatrix& matrix, const PanelOfNormals& panel);

// The entry for calling samples against a loaded panel. `counts` holds read counts,
// one column per sample, its rows in any order; it is changed in place: its rows
// become the panel's log-normal targets in the panel's order (a target the samples
// lack becomes a zero row, rows the panel does not use go), and each row is divided
// by its target's factor (a factor of 0 gives zeros, as when the panel was built).
// The result's tangent is panel targets x samples, its rows following
// result->input->targets(), its columns counts' samples.
std::unique_ptr<TangentResult> normalizeAgainstPanel(TargetWeightMatrix& counts, const PanelOfNormals& panel);

// Writes prefix + ".tn.tsv" (the tangent values under the target labels, starts
// 1-based, read back by readTargetWeights(path, true)) and, at debug level 1 and
// above, prefix + ".betaHats.txt" and prefix + ".preTangent.txt". Each file is
// committed when complete. Throws std::runtime_error naming the file on a write
// failure.
void writeTangentResults(const TangentResult& result, const std::string& prefix);

// The panel samples whose tangent-normalised coverage is uneven along a contig: per
// block of at least four targets (a contig, or a short contig joined to the targets
// after it), a sample's median of 2^value over one quarter of the block that lies
// 0.12 or more from the block's median over all samples. Prints one line per flagged
// sample and returns their names in the order flagged. Throws std::invalid_argument
// when the sample names do not match the tangent's columns.
std::vector<std::string> findSuspiciousSamples(const TangentResult& result);

}  // namespace cnv
}  // namespace galvorin
