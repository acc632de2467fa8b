// Plot data of QualCal --plot: per read group, covariate value and event, reported
// against empirical quality of one to three tables, as comma-separated text for an
// external charting step.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace galvorin {
namespace qcal {

class ReadQualCal;

// {table path, label} in output order. Throws std::runtime_error when the file cannot
// be opened or written, std::invalid_argument for a table that does not load.
void writePlotFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& inputs);
// Appends the rows of one table loaded counts-only.
void writePlotData(const ReadQualCal& table, std::ostream& out, const std::string& label);

}  // namespace qcal
}  // namespace galvorin
