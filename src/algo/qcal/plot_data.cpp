/*
 * Loads recalibration tables one at a time, regroups their cells by read group, covariate and
 * event, and writes one comma-separated row per group. writePlotFile opens the output and loads
 * each table; writePlotData folds its cells into a nested sorted map through mergeUnit, then
 * derives the qualities from the finished sums. Nothing is carried over from one table to the next
 * except the output stream.
 */
#include "algo/qcal/plot_data.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "algo/qcal/read_qual_cal.h"
#include "base/error_catalog.h"
#include "base/run_files.h"

namespace galvorin {
namespace qcal {
namespace {

// The sums behind one output row. The empirical quality stays at -1 until the merging is over,
// because it has to come from the totals.
struct PlotSummary {
  double reportedQuality = 0;
  double empiricalQuality = -1.0;
  int64_t observations = 0;
  int64_t errors = 0;
};

enum CovariateKind : int { kContext = 2, kCycle = 3, kQualityScore = 4 };
// Indexed by CovariateKind, whose values start at 2, so the first two entries only fill the gap.
const char* const kKindNames[5] = {"Invalid", "Invalid", "Context", "Cycle", "QualityScore"};
const char* const kEventNames[3] = {"Base Substitution", "Base Insertion", "Base Deletion"};

// read group -> kind -> value text -> event (std::string orders byte-wise).
using Aggregates = std::map<std::string, std::map<int, std::map<std::string, std::map<int, PlotSummary>>>>;

void mergeUnit(PlotSummary& a, const QCalDataUnit& u) {
  // The first unit is copied whole, which also keeps the weighted mean below from dividing by
  // zero.
  if (a.observations == 0) {
    a.reportedQuality = u.reportedQuality;
    a.observations = u.observations;
    a.errors = u.errors;
    return;
  }
  // Example: 100 observations at Q20 and 100 at Q30 average to an error rate of 0.0055, which is
  // Q22.6 and not Q25.
  const double n = static_cast<double>(a.observations), m = static_cast<double>(u.observations);
  // Averaged as error probabilities, weighted by observations.
  a.reportedQuality =
      -10.0 * std::log10((std::pow(10.0, -u.reportedQuality / 10.0) * m + std::pow(10.0, -a.reportedQuality / 10.0) * n) /
                         (m + n));
  a.observations += u.observations;
  a.errors += u.errors;
}

}  // namespace

void writePlotData(const ReadQualCal& t, std::ostream& out, const std::string& label) {
  Aggregates agg;
  for (const auto& rg : t.qualityTable)
    for (const auto& ev : rg.second)
      for (const auto& q : ev.second) {
        // Insertion and deletion keys carry an offset of 33 that mismatch keys lack: key 78
        // becomes 45.
        const int value = ev.first == ReadQualCal::M ? q.first : q.first - 33;
        mergeUnit(agg[rg.first][kQualityScore][std::to_string(value)][ev.first], q.second);
      }
  for (int kind : {kContext, kCycle}) {
    const auto& table = kind == kContext ? t.contextTable : t.cycleTable;
    for (const auto& rg : table)
      for (const auto& ev : rg.second)
        for (const auto& q : ev.second)
          for (const auto& v : q.second) mergeUnit(agg[rg.first][kind][v.first][ev.first], v.second);
  }
  char numbers[256];
  for (auto& rg : agg)
    for (auto& kind : rg.second)
      for (auto& value : kind.second)
        for (auto& ev : value.second) {
          PlotSummary& a = ev.second;
          // Back from fixed point: a sum of 25165824 is 1.5 errors.
          const double errors = static_cast<double>(a.errors) / kErrorUnit;
          // The averaged reported quality serves as the prior, so this must follow the merging.
          a.empiricalQuality = estimateEmpiricalQuality(a.observations, t.args.maxQuality, a.reportedQuality, errors);
          snprintf(numbers, sizeof numbers, "%ld,%.2f,%.2f,%.2f,%.2f,", static_cast<long>(a.observations), errors,
                   a.empiricalQuality, a.reportedQuality, a.empiricalQuality - a.reportedQuality);
          out << rg.first << ',' << value.first << ',' << kKindNames[kind.first] << ',' << kEventNames[ev.first] << ','
              << numbers << label << '\n';
          out.flush();
        }
}

void writePlotFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& inputs) {
  // Under a temporary name until every table has loaded: a failed run leaves no
  // half-written file.
  OutputFile file(path);
  std::ofstream out = openWriteFile(file.writePath(), std::ios::trunc);
  if (!out) throw std::runtime_error(formatError("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
  out << "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
         "AverageReportedQuality,Accuracy,Recalibration\n";
  out.flush();
  for (const auto& in : inputs) {
    ReadQualCal table(in.first, true);
    table.init(false);
    writePlotData(table, out, in.second);
  }
  if (!out) throw std::runtime_error(formatError("Failed to write to file %s: %s\n", path.c_str(), strerror(errno)));
  // Closing can still fail on buffered data, so the stream is tested again before the commit gives
  // the file its final name.
  out.close();
  if (!out) throw std::runtime_error(formatError("Failed to write to file %s: %s\n", path.c_str(), strerror(errno)));
  file.commit();
}

}  // namespace qcal
}  // namespace galvorin
