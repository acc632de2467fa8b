// Applying recalibration tables while reads are read.
//
// QualCalFilter ("-q PATH", "--read_filter QualCalFilter,...") only holds its parsed
// parameters. Once the read source exists the driver swaps each one for a
// QualTransform over the table it loads (convertQualCalFilters), and the transform
// rewrites base, insertion and deletion qualities of every read of the read groups
// its table covers; it can keep the qualities as read in OQ, or (use_oq) put the OQ
// qualities back.
//
// Threads: parse, applyOptions and selectTables run on the main thread before the
// walk; QualTransform::filter and needsBIBD are called by every walker at once and
// only read the transform and its (prepared) tables.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/read_qual_cal.h"
#include "readdata/bam/read_filter.h"

namespace galvorin {

struct ReadGroupRecord;

namespace qcal {

enum QualCalFilterFlags : int {
  kNoIndel = 1,
  kKeepOQ = 2,
  kUseOQ = 4,
  kRemoveBIBD = 8,
  kRemoveOQ = 16,
};

class QualCalFilter : public ReadFilter {
 public:
  QualCalFilter() : ReadFilter("QualCalFilter") {}
  // Left unchanged: the driver replaces this filter before any read is read.
  Read* filter(Read* read) override { return read; }
  bool parse(const char* options) override;
  void help() const override;
  // Copies the given options into a table that is not loaded yet.
  void applyOptions(ReadQualCal& table) const;
  std::vector<std::string> inputFiles() const override {
    if (table.empty()) return {};
    return {table};
  }

  std::string table;
  double prior = 0.0;
  int min_qual = 0;
  std::vector<int> levels;
  int flags = 0;
  bool rounding_down = true;
  std::map<std::string, std::string> params;
};

class QualTransform : public ReadFilter {
 public:
  explicit QualTransform(const std::deque<ReadGroupRecord>& readGroups);
  Read* filter(Read* read) override;
  bool needsBIBD(const ReadGroupRecord* readGroup) const override;

  // Assigns every read group to the table covering it (tables may hold nulls; flags
  // run parallel). Throws std::invalid_argument when two tables cover one read group.
  void selectTables(const std::vector<ReadQualCal*>& tables, const std::vector<int>& flags);

  const std::vector<QualTableSlot>& slots() const { return slots_; }
  // The read groups the last selection leaves as they are, each with why: "rg1 (no PL),
  // rg2 (in no table)"; empty when every one is recalibrated or no table was given.
  const std::string& leftAsTheyAre() const { return leftAsTheyAre_; }
  bool useOQ() const { return useOQ_; }

 private:
  Read* restoreOQ(Read* read) const;
  std::string leftAsTheyAre_;

  const std::deque<ReadGroupRecord>& readGroups_;
  std::vector<ReadQualCal*> tables_;
  std::vector<int> flags_;
  std::vector<QualTableSlot> slots_;
  bool useOQ_ = false, removeBIBD_ = false, removeOQ_ = false;
};

// The driver's step once the read cache exists: every QualCalFilter of `filters` is
// replaced in place by a QualTransform over its table (loaded, preparation deferred;
// appended to `tables`, null for a filter without table), then all tables are checked
// together. Throws std::invalid_argument for a table that does not load or for
// conflicting tables.
void convertQualCalFilters(std::vector<std::unique_ptr<ReadFilter>>& filters,
                           const std::deque<ReadGroupRecord>& readGroups,
                           std::vector<std::unique_ptr<ReadQualCal>>& tables);

}  // namespace qcal
}  // namespace galvorin
