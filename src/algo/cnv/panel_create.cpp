// CNV::createPanel: the panel of normals from the run's samples. A quality-control
// pass builds a provisional panel, tangent-normalises the normals against it and drops
// the samples whose coverage waves along a contig; the final pass builds the panel
// from what is left, stores each target's variance over the normalised normals and
// writes the panel file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/cnv/cnv.h"
#include "algo/cnv/cnv_debug.h"
#include "algo/cnv/tangent.h"
#include "algo/cnv/text_file.h"

namespace galvorin {
namespace cnv {
namespace {

// Prints the line and throws when too little is left to decompose.
void checkPanelShape(const TargetWeightMatrix& m) {
  if (m.cols() < 3) {
    std::fprintf(stderr, "Only %d samples left after filtering.\n", m.cols());
    throw std::runtime_error("Not enough samples left to create Panel of Normals. Exiting...\n");
  }
  if (m.rows() < 5) {
    std::fprintf(stderr, "Only %d target probes left after filtering.\n", m.rows());
    throw std::runtime_error("Not enough target probes left to create Panel of Normals. Exiting...\n");
  }
}

void writeValuesOnly(const std::string& path, const Matrix& m) {
  writeCommitted(path, [&](const std::string& writePath) { m.writeText(writePath, "", {}); });
}

// Each partial sum is cut to a whole number, as read counts are; the sum is kept in a
// double so that deep samples (past 2^31 reads in a column) do not wrap.
void divideByColumnTotals(TargetWeightMatrix& m) {
  for (int32_t c = 0; c < m.cols(); ++c) {
    double total = 0;
    for (int32_t r = 0; r < m.rows(); ++r) total = std::trunc(total + m.get(r, c));
    const float divisor = static_cast<float>(total);
    for (int32_t r = 0; r < m.rows(); ++r) m.set(r, c, m.get(r, c) / divisor);
  }
}

}  // namespace

void CNV::createPanel() {
  const Options& o = opt_;
  TargetWeightMatrix& counts = *counts_;
  // A normal without reads on the targets would divide by a zero total and turn the
  // whole decomposition to nan; it is left out, by name.
  for (const std::string& name : counts.emptyColumns()) {
    std::fprintf(stderr, "Warning: %s: sample %s has no reads on the targets; it is left out of the panel\n",
                 name_.c_str(), name.c_str());
    counts.removeColumnByName(name);
  }
  checkPanelShape(counts);
  divideByColumnTotals(counts);
  const int32_t qcEigenSamples = std::min({20, counts.cols(), counts.rows()});
  const std::vector<double> factors = TargetWeightMatrix::removeLowMedianTargets(counts, o.minMedianTargetPercentile);
  checkPanelShape(counts);

  auto logNormals = [&] {
    std::unique_ptr<TargetWeightMatrix> l(counts.clone());
    l->filterForPanel(o.maxZeroSamplePercentile, o.maxZeroTargetPercentile, o.outlierMedianSamplePercentile,
                      o.truncatePercentile);
    checkPanelShape(*l);
    return l;
  };
  // Every remaining normal (also those the filters left out of the decomposition)
  // against the panel, over the panel's targets.
  auto normalsAgainst = [&](const TargetWeightMatrix& l, const PanelOfNormals& panel) {
    std::unique_ptr<TargetWeightMatrix> c(counts.clone());
    c->reorderRows(l.targets());
    return tangentNormalize(*c, panel);
  };
  auto complete = [&](PanelOfNormals& panel, TargetWeightMatrix* l) {
    panel.targetFactors = factors;
    panel.logNormals = l;
    panel.fntMatrix = &counts;
    panel.rawTargets = targetList_;
  };

  if (!o.noQc) {
    std::unique_ptr<TargetWeightMatrix> l = logNormals();
    std::fprintf(stderr, "Starting QC with %d eigen-samples.\n", qcEigenSamples);
    std::unique_ptr<PanelOfNormals> panel = l->buildPanel(qcEigenSamples);
    std::fprintf(stderr, "SVD is done. Starting to apply PoN to calculate tangent normals.\n");
    std::unique_ptr<TangentResult> normals = normalsAgainst(*l, *panel);
    panel->targetVariances.reset(normals->tangent->rowVariances(true));
    std::fprintf(stderr, "Tangent normals and target variances are calculated.\nStarting to identify suspicious samples.\n");
    complete(*panel, l.get());
    const std::vector<std::string> suspicious = findSuspiciousSamples(*normals);
    if (!suspicious.empty()) {
      std::fprintf(stderr, "%u sample columns are removed.\n", static_cast<unsigned>(suspicious.size()));
      for (const std::string& name : suspicious) {
        counts.removeColumnByName(name);
        l->removeColumnByName(name);
      }
    }
    if (cnvDebugLevel()) {
      std::fprintf(stderr, "Saving QC results into %s.\n", (output_ + ".QC.*").c_str());
      writeValuesOnly(output_ + ".QC.logNorm.txt", *l);
      writeValuesOnly(output_ + ".QC.norm.txt", counts);
      writeTangentResults(*normals, output_ + ".QC");
      panel->dump(output_ + ".QC");
    }
    if (counts.cols() == 0)
      std::fprintf(stderr, "All samples are removed. No samples left to create Panel of Normals. Exiting...\n");
    // Quality control may have taken the count below what a panel needs.
    checkPanelShape(counts);
  }

  panelMatrix_ = logNormals();
  panel_ = panelMatrix_->buildPanel(o.numEigenSamples);
  std::fprintf(stderr, "SVD is done with %d eigen-samples. Starting to apply PoN to calculate tangent normals.\n",
               panel_->nEigen);
  std::unique_ptr<TangentResult> normals = normalsAgainst(*panelMatrix_, *panel_);
  std::fprintf(stderr, "Calculating target variances.\n");
  panel_->targetVariances.reset(normals->tangent->rowVariances(false));
  complete(*panel_, panelMatrix_.get());
  std::fprintf(stderr, "Saving panel of normals to %s.\n", output_.c_str());
  if (cnvDebugLevel()) {
    panel_->dump(output_);
    writeTangentResults(*normals, output_);
  }
  writeCommitted(output_, [&](const std::string& path) { panel_->write(path); });
}

}  // namespace cnv
}  // namespace galvorin
