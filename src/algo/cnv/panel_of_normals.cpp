/*
 * Takes ownership of the factor arrays when a panel is built and writes a panel out as plain text.
 * dump hands each part to a small helper, and each helper wraps its writing in writeCommitted,
 * filling whatever path the callback receives and not the final name. The helpers accept absent
 * parts, so a partly filled panel can be dumped.
 */
#include "algo/cnv/panel_of_normals.h"

#include <cstdio>
#include <utility>

#include "algo/cnv/text_file.h"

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

// The factor matrices and arrays free themselves through unique_ptr; only the two raw pointers
// depend on the flag.
PanelOfNormals::~PanelOfNormals() {
  if (ownsMatrices) {
    delete fntMatrix;
    delete logNormals;
  }
}

namespace {

void writeValues(const std::string& path, const double* values, int64_t count) {
  writeCommitted(path, [&](const std::string& writePath) {
    std::FILE* f = openTextFile(writePath);
    // Null values or a count of -1 skip the loop and leave an empty file. %g keeps six significant
    // digits: 0.123456789 is written as 0.123457.
    for (int64_t i = 0; values && i < count; ++i) std::fprintf(f, "%g\n", values[i]);
    closeTextFile(f, writePath);
  });
}

void writeTargets(const std::string& path, const std::vector<const CnvTarget*>& targets) {
  writeCommitted(path, [&](const std::string& writePath) {
    std::FILE* f = openTextFile(writePath);
    // Only the start is shifted: the half-open span 99 to 200 is written as 100 to 200.
    for (const CnvTarget* t : targets)
      std::fprintf(f, "%s\t%u\t%u\t%s\n", t->contig ? t->contig : "", t->start + 1u, t->end, t->name.c_str());
    closeTextFile(f, writePath);
  });
}

void writeMatrix(const std::string& path, const Matrix* m) {
  if (!m) return;
  writeCommitted(path, [&](const std::string& writePath) { m->writeText(writePath, "", {}); });
}

// The empty list is static because a reference to it is returned.
const std::vector<const CnvTarget*>& targetsOf(const TargetWeightMatrix* m) {
  static const std::vector<const CnvTarget*> none;
  return m ? m->targets() : none;
}

}  // namespace

// File names are built as strings: a long prefix must not be cut into another name.
void PanelOfNormals::dump(const std::string& prefix) const {
  writeMatrix(prefix + "_inverse.txt", logNormalsPinv.get());
  writeMatrix(prefix + "_reduced_counts.txt", reducedPon.get());
  writeMatrix(prefix + "_reduced_counts_inverse.txt", reducedPonPinv.get());
  writeValues(prefix + "_singular.txt", singularValues.get(), nSingular);
  writeValues(prefix + "_targetVar.txt", targetVariances.get(), nTargets);
  writeValues(prefix + "_targetFactor.txt", targetFactors.data(), static_cast<int64_t>(targetFactors.size()));
  writeTargets(prefix + "_logNormTargetList.txt", targetsOf(logNormals));
  writeTargets(prefix + "_rawTargetList.txt", rawTargets);
  writeTargets(prefix + "_targetList.txt", targetsOf(fntMatrix));
}

}  // namespace cnv
}  // namespace galvorin
