// ReadQualCal: one recalibration table file loaded for applying to reads.
//
// Life: construct (path) -> option setters -> init() loads the file and numbers its
// read groups -> the read filters record each read group's platform (findReadGroup
// with a PL) -> delayed_init() turns the counts into correction tables, one pool task
// per read group -> recalibrateRead() from any number of threads -> destroy.
//
// A correction table (read group r, event e) is a flat byte array:
//   byte 0                     the read-group value (qualities outside the table's range)
//   1 + (q - lo) * C * S + c * S + s   quality index q, context column c, cycle slot s
// with C = 4^k + 1 context columns (the last one: no context) and S cycle slots (the
// last one: unknown cycle). Every byte is already the quality as the read stores it
// (+33 for insertion and deletion strings), so correcting a base is one lookup.
//
// Counts-only objects (plot data) keep the loaded rows and build nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/qcal/align_qual_base.h"

namespace galvorin {

class Read;
class thread_coop;

namespace qcal {

// One loaded row of a table; the layout of RecalCell.
struct QCalDataUnit {
  double reportedQuality = 0.0;
  double empiricalQuality = -1.0;
  int64_t observations = 0;
  int64_t errors = 0;  // units of 2^-24 errors
};
static_assert(sizeof(QCalDataUnit) == sizeof(RecalCell), "a loaded row has the layout of a count cell");

// Which table, and which of its read groups, serves one read group of the input.
struct QualTableSlot {
  int table = -1;
  int readGroup = -1;
};

class ReadQualCal {
 public:
  enum MUTATION : int { M = 0, I = 1, D = 2 };
  struct DimensionIndex {
    uint8_t minQuality = 255;
    uint8_t maxQuality = 0;
  };

  ReadQualCal(const std::string& path, bool countsOnly);
  ~ReadQualCal();
  ReadQualCal(const ReadQualCal&) = delete;
  ReadQualCal& operator=(const ReadQualCal&) = delete;

  // Before init().
  void setRoundingDown(bool v) { roundingDown_ = v; }
  void setPriorOverride(double v) { args.priorOverride = v; }
  void setMinCorrectedQuality(int32_t v) { args.minCorrectedQuality = v; }
  // A non-empty list of levels in 0..253 (std::invalid_argument otherwise).
  void setStaticLevels(const std::vector<int>& levels);

  // Loads the file; without `deferred` also builds the correction tables. Throws
  // std::invalid_argument naming the path when the file does not load.
  void init(bool deferred);
  // Builds the correction tables of a deferred load, one task per read group on
  // `pool` (may be null). Does nothing the second time.
  void delayed_init(thread_coop* pool);

  // The read group's number, or -1.
  int findReadGroup(const std::string& name) const;
  // The same, recording the platform code of `platformText`; -1 also when the text
  // names no platform. Main thread, before delayed_init.
  int findReadGroup(const std::string& name, const char* platformText);

  // Rewrites quals (and insertion / deletion qualities when given: one character per
  // base, quality + 33) in place. False, changing nothing, when the slot's read group
  // has no table or no platform. Throws std::invalid_argument from the cycle
  // covariate (a discrete read longer than the cycle limit). Any thread.
  bool recalibrateRead(Read& read, uint8_t* quals, char* insertionQuals, char* deletionQuals,
                       const QualTableSlot& selection) const;

  const std::string& path() const { return path_; }
  bool countsOnly() const { return countsOnly_; }
  int platformOf(int readGroup) const {
    return readGroup >= 0 && static_cast<size_t>(readGroup) < platforms_.size() ? platforms_[readGroup] : -1;
  }

  // Filled by the reader; released once the correction tables exist.
  using EventUnits = std::map<int, QCalDataUnit>;
  using QualityUnits = std::map<int, std::map<uint8_t, QCalDataUnit>>;
  using CovariateUnits = std::map<int, std::map<uint8_t, std::map<std::string, QCalDataUnit>>>;
  RecalArguments args;
  std::unordered_map<std::string, EventUnits> readGroupTable;
  std::unordered_map<std::string, QualityUnits> qualityTable;
  std::unordered_map<std::string, CovariateUnits> contextTable;
  std::unordered_map<std::string, CovariateUnits> cycleTable;
  std::unordered_map<std::string, std::vector<DimensionIndex>> dimensions;
  std::vector<uint8_t> quantizedScore;
  std::vector<int64_t> quantizedCount;
  int32_t seenMinCycle = 2147483647;
  int32_t seenMaxCycle = -2147483647;
  std::map<std::string, int32_t> readGroupIndex;

  // Reader hooks: size the quantization map; number the read groups; build now.
  void resetQuantizationMap(int32_t n);
  void numberReadGroups();
  bool deferred() const { return deferred_; }
  void prepareTables();

  // Correction table geometry and contents (tests and benchmarks read them).
  int cycleSlots() const;
  int contextColumns(int event) const;
  const std::vector<uint8_t>* table(int readGroup, int event) const {
    const size_t i = static_cast<size_t>(readGroup) * 3 + event;
    return i < tables_.size() ? tables_[i].get() : nullptr;
  }
  DimensionIndex tableRange(int readGroup, int event) const { return ranges_[static_cast<size_t>(readGroup) * 3 + event]; }

  // The quantization map as prepared: identity, then the static levels.
  void setIdentityQuantization();
  void applyStaticLevels(const std::vector<int>& levels, bool roundingDown);

 private:
  void clearEPSVecOne(const std::string& name, const EventUnits& units, const std::vector<DimensionIndex>& ranges,
                      DimensionIndex* rangesOut, std::unique_ptr<std::vector<uint8_t>>* tablesOut);
  void buildCycleSlotTable();
  uint8_t quantize(double q) const;

  std::string path_;
  bool countsOnly_;
  bool deferred_ = false;
  bool roundingDown_ = false;
  bool haveStaticLevels_ = false;
  std::vector<int> staticLevels_;
  thread_coop* pool_ = nullptr;
  std::vector<int> platforms_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> tables_;
  std::vector<DimensionIndex> ranges_;
  std::vector<int32_t> cycleSlotTable_;  // 4 blocks of maximum_cycle_value slots
};

// Reads a table file into `target` (containers are added to). Prints its own
// messages; false when the file does not load. Throws std::runtime_error for a line
// longer than 4093 characters.
bool loadRecalTable(ReadQualCal& target, const std::string& path, const char* separator, bool raw);

}  // namespace qcal
}  // namespace galvorin
