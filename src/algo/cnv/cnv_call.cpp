/*
 * Turns a sample's counts into called segments. The counts are normalised against the panel, the
 * tangent results are written, and each normalised column is then segmented, called and written as
 * a table. The normalisation has to come first, as the tables are made from its result and use the
 * target order it holds.
 */
#include "algo/cnv/cnv_call.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "algo/cnv/cnv_debug.h"
#include "algo/cnv/segments.h"
#include "algo/cnv/tangent.h"
#include "algo/cnv/text_file.h"
#include "base/run_files.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace cnv {

void writeSegmentTables(const std::vector<const CnvTarget*>& targets, const Matrix& tangent,
                        const std::vector<const char*>& sampleNames, const CNV::Options& o, double eta,
                        const std::string& output, const std::vector<std::string>& contigNames) {
  if (sampleNames.size() < static_cast<size_t>(tangent.cols()))
    throw std::invalid_argument("CNV: fewer sample names than tangent-normalised columns.");
  // Column j starts at j * rows in this array; the cast keeps that product from overflowing 32
  // bits. Segments gets a pointer into it, so the array must outlive the loop.
  std::unique_ptr<double[]> columns(tangent.toColumnMajorArray());
  const int32_t rows = tangent.rows();
  for (int32_t j = 0; j < tangent.cols(); ++j) {
    Segments g(targets, columns.get() + static_cast<size_t>(j) * rows);
    g.setParameters(o.minTargetPerSegment, o.nperm, o.kmax, o.nmin, o.undoSplits, o.alpha, eta, o.trim, o.undoPrune,
                    o.undoSD);
    g.prepare(true, false);
    g.segmentContigs();
    g.callSegments(o.outlierCutoff, o.neutralThreshold);
    OutputFile file(output);
    writeSegmentTable(g, file.writePath(), sampleNames[j], contigNames);
    file.commit();
  }
}

void CNV::callSample(TargetWeightMatrix& matrix) {
  // The matrix is left in the panel's target order, divided by the target factors.
  std::unique_ptr<TangentResult> result = normalizeAgainstPanel(matrix, *panel_);
  if (cnvDebugLevel())
    writeCommitted(output_ + "fnt.txt", [&](const std::string& path) { matrix.writeTargetWeights(path); });
  writeTangentResults(*result, output_);
  std::vector<Contig> contigs;
  std::map<std::string, int> indexOf;
  context_->reference->getContigs(contigs, indexOf);
  std::vector<std::string> contigNames;
  for (const Contig& c : contigs) contigNames.push_back(c.name);
  // Targets come from the result, not from targetList_, so that they line up with the rows of the
  // tangent matrix.
  writeSegmentTables(result->input->targets(), *result->tangent, sampleNames_, opt_, eta_, output_, contigNames);
}

}  // namespace cnv
}  // namespace galvorin
