// The calling half of a CNV run against a panel of normals: each sample's tangent-
// normalised log2 ratios are segmented per contig, the segments called gain, loss or
// neutral, and the segment table written to the run's output path (one table per
// sample, each replacing the previous one, as the run has one output path).
#pragma once

#include <string>
#include <vector>

#include "algo/cnv/cnv.h"
#include "algo/cnv/matrix.h"
#include "algo/cnv/target_weight_matrix.h"

namespace galvorin {
namespace cnv {

// The segmentation and call settings of a run, from CNV's options.
struct CallSettings {
  int32_t minWidth = 2;
  int32_t nperm = 10000;
  int32_t kmax = 25;
  int32_t nmin = 200;
  std::string undoRule;
  double alpha = 0.01;
  double eta = 0.05;
  double trim = 0.025;
  double pruneRatio = 0.05;
  double sdMultiple = 3;
  double outlierCutoff = 0.1;
  double neutralThreshold = 2;

  static CallSettings of(const CNV::Options& options, double eta);
};

// tangent: targets x samples, rows following `targets`; one table per column, in
// column order, each committed to `output` when complete. contigNames: the
// reference's, in reference order.
void writeSegmentTables(const std::vector<const CnvTarget*>& targets, const Matrix& tangent,
                        const std::vector<const char*>& sampleNames, const CallSettings& settings,
                        const std::string& output, const std::vector<std::string>& contigNames);

}  // namespace cnv
}  // namespace galvorin
