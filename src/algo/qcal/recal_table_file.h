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
// computed empirical quality in its cell. Throws on open / write failures. A partial
// table of a --shard run ends with the shards the run was given (`partRecord`, see
// readdata/reference/part_range.h) after its last record: the string "GalvorinShards"
// and the record as a string. Tables without it read as before.
void writeRecalTable(AlignQualBase& tables, const std::string& path, bool partial,
                     const std::string& partRecord = std::string());

// Reads a partial table into the collector's arguments, geometry and names and returns
// its count arrays by table id; `partRecord` gets its shard record ("" when it has
// none). Throws std::runtime_error naming the file when it cannot be opened, is cut
// short, holds bytes after its last record that are no shard record, or does not fit
// the collector's geometry.
std::vector<std::unique_ptr<ReadGroupCounts>> loadPartialTable(AlignQualBase& tables, const std::string& path,
                                                               std::string* partRecord = nullptr);

}  // namespace qcal
}  // namespace galvorin
