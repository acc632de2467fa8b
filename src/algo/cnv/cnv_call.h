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

// tangent: targets x samples, rows following `targets`; one table per column, in
// column order, each committed to `output` when complete. contigNames: the
// reference's, in reference order. eta: the early-stop error of the permutation tests.
void writeSegmentTables(const std::vector<const CnvTarget*>& targets, const Matrix& tangent,
                        const std::vector<const char*>& sampleNames, const CNV::Options& options, double eta,
                        const std::string& output, const std::vector<std::string>& contigNames);

}  // namespace cnv
}  // namespace galvorin
