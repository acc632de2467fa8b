// The recalibration table file (text, five sections) and the binary partial table of a
// sharded run, with its reading side for --merge.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/align_qual_base.h"

namespace galvorin {
namespace qcal {

// Writes the text table, or with `partial` the binary partial table. Stores each
// computed empirical quality in its cell. Throws on open / write failures.
void writeRecalTable(AlignQualBase& tables, const std::string& path, bool partial);

// Reads a partial table into the collector's arguments, geometry and names and returns
// its count arrays by table id. Throws std::runtime_error naming the file when it
// cannot be opened, is cut short, or does not fit the collector's geometry.
std::vector<std::unique_ptr<ReadGroupCounts>> loadPartialTable(AlignQualBase& tables, const std::string& path);

}  // namespace qcal
}  // namespace galvorin
