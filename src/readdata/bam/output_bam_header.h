// OutputBamHeader: the header of one BAM output, built on the run's merged input
// header by the algorithm that writes the output.
//
// Use: construct on the MergedBamHeader (every other field empty), call addProgram
// once with "galvorin-<algorithm>" and the command line, then toRaw. addProgram first
// merges the inputs' @PG records into one consistent set:
//
//   - each input's chain (PP links) is checked: IDs present and unique, every PP
//     naming a record of the same input, no cycle;
//   - records that several inputs share (same attributes apart from ID and PP, and
//     the same chain of ancestors) are written once;
//   - clashing IDs are renamed (the PN value, or the old ID, + "_" + n);
//   - the run's own record is chained behind every record that is last of its chain
//     (one new line per such leaf), or written without PP when there is none.
//
// The lines come in programRecordLess order, not input order.
//
// Ownership: the merged header is only read and must outlive this object. toRaw's
// result belongs to the caller (freeRawBamHeader, then delete).
//
// Thread-safety: built and used on one thread before the walk.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "readdata/reference/interval.h"

namespace galvorin {

class MergedBamHeader;
struct RawBamHeader;

// The version text every program record of this toolkit carries.
extern const char* const kProgramVersion;

// One @PG record while the inputs' records are merged.
struct ProgramRecord {
  std::map<std::string, std::string> attributes;
  const ProgramRecord* parent = nullptr;  // the record of the same input named by PP
  int children = 0;                       // records of the same input naming it as PP
  int input = 0;
  std::string cycleId;  // the ID of a record whose PP leads round a cycle (not linked)
  int twin = 0;         // earlier records of its input that are equal to it otherwise
};

// The order of program records: attributes other than ID and PP, then the parents'
// (a record on a PP cycle, linked to none, by its ID too; records of one input that
// are equal otherwise by their order there).
bool programRecordLess(const ProgramRecord* a, const ProgramRecord* b);
// True when the PP chain from `id` does not end within `budget` steps.
bool hasProgramCycle(const std::vector<ProgramRecord>& records, const std::string& id, int budget);
// A @PG line from attributes: ID first, then the other keys in byte order.
std::string buildProgramLine(const std::map<std::string, std::string>& attributes);
// Fills programLines, programIds and leafProgramIds from merged.programLinesByInput.
// Throws std::runtime_error when an input's records are inconsistent; nothing is
// written to the outputs then.
void mergeProgramRecords(const MergedBamHeader& merged, std::vector<std::string>& programLines,
                         std::set<std::string>& programIds, std::set<std::string>& leafProgramIds);

class OutputBamHeader {
 public:
  explicit OutputBamHeader(const MergedBamHeader* mergedHeader) : merged(mergedHeader) {}

  // Adds the run's program record(s): PN = programName, or programId when empty;
  // VN = kProgramVersion; CL = commandLine. Throws std::runtime_error when an input's
  // @PG records are inconsistent.
  void addProgram(const std::string& programId, const std::string& commandLine, const std::string& programName);
  // The binary header of this output (caller-owned). Every call gives the same header.
  RawBamHeader* toRaw() const;
  // The header text toRaw puts into the raw header.
  std::string text() const;

  const MergedBamHeader* merged;
  std::string hdLine;                        // empty: "@HD\tVN:1.5\tSO:coordinate"
  std::vector<Contig> contigs;               // empty: the merged header's contigs
  std::vector<std::string> readGroupLines;   // empty: the merged header's
  std::vector<std::string> programLines;     // filled by addProgram
  std::vector<std::string> commentLines;     // empty: the merged header's
  std::vector<std::string> otherLines;       // empty: the merged header's
  std::set<std::string> programIds;          // every ID in programLines
  std::set<std::string> leafProgramIds;      // merged IDs that no merged record names as PP
};

}  // namespace galvorin
