#include "algo/cnv/tangent.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "algo/cnv/svd.h"

namespace galvorin {
namespace cnv {

namespace {

void decomposeOrThrow(svdMatrix& svd, double* a, bool copyInput) {
  if (!svd.decompose(a, 'S', 'S', copyInput) || std::fabs(svd.singularValues()[0]) < 1e-9)
    throw std::runtime_error("Failed to perform SVD on the target coverage matrix.");
  if (!svd.computePseudoInverse()) throw std::runtime_error("Failed to calculate pseudo-inverse.");
}

}  // namespace

std::unique_ptr<PanelOfNormals> TargetWeightMatrix::buildPanel(int32_t numEigenSamples) const {
  const int32_t m = rows_, n = cols_;
  svdMatrix full(m, n);
  {
    // LAPACK destroys its input: it gets a private copy.
    std::unique_ptr<double[]> a(toColumnMajorArray());
    decomposeOrThrow(full, a.get(), false);
  }
  full.freeVt();
  if (!full.chooseRank(numEigenSamples)) throw std::runtime_error("Failed to get low rank target weight matrix.");
  const int32_t l = full.rank();
  svdMatrix reduced(m, l);
  decomposeOrThrow(reduced, const_cast<double*>(full.reduced()), true);
  return std::unique_ptr<PanelOfNormals>(new PanelOfNormals(m, n, full.k(), l, full.releasePseudoInverse(),
                                                            full.releaseSingularValues(), full.releaseReduced(),
                                                            reduced.releasePseudoInverse(), targets_));
}

std::unique_ptr<TangentResult> tangentNormalize(const TargetWeightMatrix& matrix, const PanelOfNormals& panel) {
  std::unique_ptr<TargetWeightMatrix> w(matrix.clone());
  const int32_t rows = w->rows(), cols = w->cols();
  const std::vector<double> means = w->columnMeans();
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      // A NaN ratio (a sample without reads) is not below the floor and stays NaN.
      const double y = w->get(r, c) / means[c];
      w->set(r, c, y < 1e-9 ? kLogFloor : std::log2(y));
    }
  }
  const std::vector<double> medians = w->columnMedians();
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) w->set(r, c, w->get(r, c) - medians[c]);
  // Floored values say "no coverage", not "very low": they do not steer the projection.
  std::unique_ptr<TargetWeightMatrix> z(w->clone());
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      if (z->get(r, c) <= kZeroAtOrBelow) z->set(r, c, 0);
  auto result = std::make_unique<TangentResult>();
  result->betaHats.reset(new RowMajorMatrix(panel.nEigen, cols));
  panel.reducedPonPinv->multiply(*z, *result->betaHats);
  result->tangent.reset(new RowMajorMatrix(panel.nTargets, cols));
  panel.reducedPon->multiply(*result->betaHats, *result->tangent);
  w->subtract(*result->tangent, *result->tangent);
  result->input.reset(matrix.clone());
  result->normalized = std::move(w);
  return result;
}

}  // namespace cnv
}  // namespace galvorin
