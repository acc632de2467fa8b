// Whole-run checks for damaged inputs, shared by the damaged-input tables of every
// file kind: a row runs the driver on one damaged file and states the class the run
// must end in:
//   refused  a non-zero exit and a message naming the file (and what was wrong),
//            never a signal, a sanitizer report or a zero status;
//   intact   a zero exit (a warning may be required) with the output the intact
//            input gives.
// Also the raw-BAM helpers of the patched-record table (record offsets in an
// uncompressed BAM, a SAM text whose records can be patched in place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_child.h"

namespace galvorin {
namespace testing_support {

struct DamagedInputRow {
  std::string what;               // the damage, printed when the row fails
  std::vector<std::string> args;  // driver arguments
  std::string file;               // the damaged file: a refusal must name it
  std::string message;            // text standard error must hold ("" = any)
  bool refused = true;
  // intact rows: the output to compare, and the intact run's output (both read by
  // `body` after the run).
  std::string output;
  std::string intactOutput;
};
std::ostream& operator<<(std::ostream& os, const DamagedInputRow& row);
DamagedInputRow refusedRow(std::string what, std::vector<std::string> args, std::string file, std::string message);
// `warning`: text standard error must hold ("" = none required).
DamagedInputRow intactRow(std::string what, std::vector<std::string> args, std::string output,
                          std::string intactOutput, std::string warning = "");

// The records of an output without its header lines (command lines differ between
// runs): BAM/CRAM through samtools view, .gz through bgzip -dc, anything else as text.
std::string outputBody(const std::string& path);

// Runs the row and checks its class (gtest failures carry the row and the driver's
// standard error). The run's result, for further checks.
ChildResult runDamagedRow(const DamagedInputRow& row);
// The checks alone, for runs made another way.
void expectNoCrashReport(const ChildResult& r);
void expectRefused(const ChildResult& r, const std::string& file, const std::string& message);

// Two contigs (chr1 100000, chr2 50000) of 1500 single-end 50M reads each with RG and
// NM tags, then 20 unplaced reads: records that keep their sizes when patched.
std::string patchableSam(unsigned seed);
int32_t load32(const std::string& bytes, size_t at);
// Start offsets of the records of an uncompressed BAM.
std::vector<size_t> recordOffsets(const std::string& raw);
// Offset of the first aux field's type byte in the record at `at`.
size_t firstAuxType(const std::string& raw, size_t at);

}  // namespace testing_support
}  // namespace galvorin
