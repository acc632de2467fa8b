#include "algo/cnv/panel_of_normals.h"

#include <utility>

namespace galvorin {
namespace cnv {

PanelOfNormals::PanelOfNormals(int32_t m, int32_t n, int32_t k, int32_t l, double* pinvData, double* singular,
                               double* reducedData, double* reducedPinvData, std::vector<const CnvTarget*> targets)
    : nTargets(m),
      nSamples(n),
      nSingular(k),
      nEigen(l),
      logNormalsPinv(new ColumnMajorMatrix(n, m, pinvData)),
      singularValues(singular),
      reducedPon(new ColumnMajorMatrix(m, l, reducedData)),
      reducedPonPinv(new ColumnMajorMatrix(l, m, reducedPinvData)),
      rawTargets(std::move(targets)) {}

PanelOfNormals::~PanelOfNormals() {
  if (ownsMatrices) {
    delete fntMatrix;
    delete logNormals;
  }
}

}  // namespace cnv
}  // namespace galvorin
