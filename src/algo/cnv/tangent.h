// The panel's decomposition and the tangent normalisation of samples against it: a
// sample's log2 ratios minus their projection on the panel's eigen-samples.
#pragma once

#include <cstdint>
#include <memory>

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

}  // namespace cnv
}  // namespace galvorin
