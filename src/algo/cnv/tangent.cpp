/*
 * Learns the noise shared by a set of samples through singular value decomposition and removes it
 * from the coverage of others. Building a panel keeps the strongest eigen-samples and the
 * pseudo-inverse of that reduced matrix; normalising projects log2 ratios onto them and subtracts
 * the projection. The residual then feeds both the text table and the check for samples with
 * shifted stretches. The matrix products pair targets by position, so normalizeAgainstPanel puts
 * the counts in the panel's target order before calling tangentNormalize.
 */
#include "algo/cnv/tangent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "algo/cnv/cnv_debug.h"
#include "algo/cnv/svd.h"
#include "algo/cnv/text_file.h"

namespace galvorin {
namespace cnv {

namespace {

// Both factors are requested because the pseudo-inverse needs them. LAPACK returns singular values
// in descending order, so a first one below 1e-9 means the whole matrix is practically zero.
void decomposeOrThrow(svdMatrix& svd, double* a, bool copyInput) {
  if (!svd.decompose(a, 'S', 'S', copyInput) || std::fabs(svd.singularValues()[0]) < 1e-9)
    throw std::runtime_error("Failed to perform SVD on the target coverage matrix.");
  if (!svd.computePseudoInverse()) throw std::runtime_error("Failed to calculate pseudo-inverse.");
}

}  // namespace

// Decomposes twice: the full m x n matrix ranks the eigen-samples, then the m x l matrix of the
// kept ones yields the l x m pseudo-inverse used for projecting. Without a positive request,
// singular values 10, 4 and 1 have mean 5, so the threshold is 3.5 and l is 2.
std::unique_ptr<PanelOfNormals> TargetWeightMatrix::buildPanel(int32_t numEigenSamples) const {
  const int32_t m = rows_, n = cols_;
  svdMatrix full(m, n);
  {
    // LAPACK destroys its input: it gets a private copy.
    std::unique_ptr<double[]> a(toColumnMajorArray());
    decomposeOrThrow(full, a.get(), false);
  }
  // Safe to drop here because the pseudo-inverse already exists and chooseRank reads just u and
  // the singular values.
  full.freeVt();
  if (!full.chooseRank(numEigenSamples)) throw std::runtime_error("Failed to get low rank target weight matrix.");
  const int32_t l = full.rank();
  svdMatrix reduced(m, l);
  // Decomposes a copy, since LAPACK would overwrite the reduced array that goes into the panel
  // below.
  decomposeOrThrow(reduced, const_cast<double*>(full.reduced()), true);
  // Releasing clears the owner flags, so the destructors of full and reduced leave these arrays to
  // the panel.
  return std::unique_ptr<PanelOfNormals>(new PanelOfNormals(m, n, full.k(), l, full.releasePseudoInverse(),
                                                            full.releaseSingularValues(), full.releaseReduced(),
                                                            reduced.releasePseudoInverse(), targets_));
}

// Works on clones and leaves matrix unchanged. A count of 50 in a sample with mean 100 becomes
// log2(0.5) = -1; if that sample's median is -0.2, it enters the projection as -0.8.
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
  // One coefficient per eigen-sample and sample: (l x m) times (m x samples).
  result->betaHats.reset(new RowMajorMatrix(panel.nEigen, cols));
  panel.reducedPonPinv->multiply(*z, *result->betaHats);
  result->tangent.reset(new RowMajorMatrix(panel.nTargets, cols));
  panel.reducedPon->multiply(*result->betaHats, *result->tangent);
  // Subtracts from w, not z, so floored targets keep their low values in the result. The tangent
  // matrix holds the projection before this call and the residual after it.
  w->subtract(*result->tangent, *result->tangent);
  result->input.reset(matrix.clone());
  result->normalized = std::move(w);
  return result;
}

// Changes the caller's counts in place, both row order and values; the result's input is a copy of
// those divided counts.
std::unique_ptr<TangentResult> normalizeAgainstPanel(TargetWeightMatrix& counts, const PanelOfNormals& panel) {
  if (!panel.logNormals || !panel.fntMatrix || !panel.reducedPon || !panel.reducedPonPinv)
    throw std::invalid_argument("The Panel of Normals is incomplete: it has no target lists or no decomposition.");
  counts.reorderRows(panel.logNormals->targets());
  // Factors pair with the factor-normalised matrix's targets by position.
  std::map<std::string, double> factorOf;
  const std::vector<const CnvTarget*>& factorTargets = panel.fntMatrix->targets();
  // A repeated name keeps its first factor. A target past the end of targetFactors gets 0, just
  // like a name that is not found below.
  for (size_t i = 0; i < factorTargets.size(); ++i)
    factorOf.emplace(factorTargets[i]->name, i < panel.targetFactors.size() ? panel.targetFactors[i] : 0.0);
  const std::vector<const CnvTarget*>& targets = counts.targets();
  for (int32_t r = 0; r < counts.rows(); ++r) {
    auto it = factorOf.find(targets[r]->name);
    const double factor = it == factorOf.end() ? 0.0 : it->second;
    // A zero factor gives zeros, as the panel's own division did: dividing would make
    // the sample's column mean infinite and spoil every target of it.
    for (int32_t c = 0; c < counts.cols(); ++c) counts.set(r, c, factor == 0 ? 0.0 : counts.get(r, c) / factor);
  }
  return tangentNormalize(counts, panel);
}

void writeTangentResults(const TangentResult& result, const std::string& prefix) {
  const TargetWeightMatrix& input = *result.input;
  std::vector<std::string> labels;
  labels.reserve(input.targets().size());
  // Turns a zero-based half-open range into one-based inclusive positions: start 99, end 200 is
  // written as 100 and 200.
  for (const CnvTarget* t : input.targets())
    labels.push_back(std::string(t->contig ? t->contig : "") + "\t" + std::to_string(t->start + 1u) + "\t" +
                     std::to_string(t->end) + "\t" + t->name);
  std::string header = "contig\tstart\tstop\tname\t";
  for (size_t c = 0; c < input.sampleNames().size(); ++c) {
    if (c) header += '\t';
    header += input.sampleNames()[c] ? input.sampleNames()[c] : "";
  }
  writeCommitted(prefix + ".tn.tsv", [&](const std::string& path) { result.tangent->writeText(path, header, labels); });
  if (cnvDebugLevel() < 1) return;
  // Rows here are eigen-samples, so the target labels and header do not apply.
  writeCommitted(prefix + ".betaHats.txt", [&](const std::string& path) { result.betaHats->writeText(path, "", {}); });
  writeCommitted(prefix + ".preTangent.txt",
                 [&](const std::string& path) { result.normalized->writeText(path, header, labels); });
}

namespace {

// Measured on ratios after exp2, not on log2 values.
constexpr double kSuspiciousShift = 0.12;

}  // namespace

// Flags a sample when the median of a quarter of a contig block differs from the block's median
// over all samples by at least the limit, in either direction: 1.15 or 0.85 against 1.0. A flagged
// sample is skipped from then on, so it is reported once.
std::vector<std::string> findSuspiciousSamples(const TangentResult& result) {
  const TargetWeightMatrix& input = *result.input;
  const RowMajorMatrix& tangent = *result.tangent;
  const std::vector<const char*>& names = input.sampleNames();
  if (static_cast<int64_t>(names.size()) != tangent.cols())
    throw std::invalid_argument(
        "The number of targets in the input tangent normalization result does not match the number of samples");
  const int32_t samples = tangent.cols();
  std::vector<bool> active(static_cast<size_t>(samples), true);
  std::vector<std::string> flagged;
  std::vector<double> all, one;
  // Targets [first, first + h) under the block's name.
  auto examine = [&](const char* contig, size_t first, size_t h) {
    all.clear();
    for (size_t i = first; i < first + h; ++i)
      for (int32_t c = 0; c < samples; ++c) all.push_back(std::exp2(tangent.get(static_cast<int32_t>(i), c)));
    const double blockMedian = median(all.data(), static_cast<int64_t>(all.size()), true);
    // With h = 10 the quarters hold 2 targets and start at 0, 2, 5 and 7, leaving targets 4 and 9
    // out. Blocks have at least 4 targets, so a quarter is never empty.
    const size_t quarter = h / 4;
    one.resize(h);
    for (int32_t c = 0; c < samples; ++c) {
      if (!active[c]) continue;
      for (size_t k = 0; k < h; ++k) one[k] = std::exp2(tangent.get(static_cast<int32_t>(first + k), c));
      for (size_t t = 0; t < 4; ++t) {
        const double partial = median(one.data() + t * h / 4, static_cast<int64_t>(quarter), false);
        if (std::fabs(partial - blockMedian) >= kSuspiciousShift) {
          std::fprintf(stderr, "Sample #%d %s is suspicious at contig %s with partial median %g larger than %g.\n", c,
                       names[c] ? names[c] : "", contig, partial - blockMedian, kSuspiciousShift);
          flagged.push_back(names[c] ? names[c] : "");
          active[c] = false;
          break;
        }
      }
    }
  };
  const std::vector<const CnvTarget*>& targets = input.targets();
  const size_t count = std::min(targets.size(), static_cast<size_t>(tangent.rows()));
  const char* current = nullptr;
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    const char* contig = targets[i]->contig ? targets[i]->contig : "";
    if (!current) {
      current = contig;
      start = i;
      continue;
    }
    // The final target closes the open block itself, as no later name change will; end is
    // exclusive and then includes it.
    const bool last = i + 1 == count;
    if (!last && std::strcmp(contig, current) == 0) continue;
    const size_t end = last ? i + 1 : i;
    // A short contig stays open and takes in the targets that follow, under its name.
    if (end - start < 4) continue;
    // With 2 targets on one contig followed by 10 on the next, the first block closes at 4 targets
    // and the second starts with the remaining 8.
    examine(current, start, end - start);
    current = contig;
    start = i;
  }
  return flagged;
}

}  // namespace cnv
}  // namespace galvorin
