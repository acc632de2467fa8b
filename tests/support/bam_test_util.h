// Test helpers for BAM records and files: a private temporary directory, BAM fixtures
// made from hand-written SAM text with samtools, a record builder with sane defaults,
// and SAM text of a record (columns 1-11 and the aux fields) to compare with samtools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/bam/bam_record.h"
#include "support/temp_dir.h"

namespace galvorin {

struct RawBamHeader;

namespace bamtest {

// A fresh directory under TMPDIR, removed with its contents at destruction.
using testing_support::TempDir;

// Runs a shell command; its standard output, or throws (with that output) when it
// exits non-zero.
std::string run(const std::string& command);
std::vector<std::string> lines(const std::string& text);
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// Two contigs, chr1 (100000 bases) and chr2 (50000), with one read group "rg1".
extern const char* const kToyHeader;
// Writes `sam` (a complete SAM text) to dir/name.sam and converts it to dir/name.bam
// with samtools (sorted input expected); indexes it when asked. Returns the BAM path.
std::string samToBam(const TempDir& dir, const std::string& name, const std::string& sam, bool index);
// The same in any directory.
std::string samToBamIn(const std::string& dir, const std::string& name, const std::string& sam, bool index);

// A record with defaults: mapped forward read on contig 0, mapq 60, no aux.
struct RecordSpec {
  std::string name = "r1";
  uint16_t flag = 0;
  int32_t tid = 0;
  int32_t pos = 100;
  uint8_t mapq = 60;
  std::string cigar = "";  // empty: "<len>M" when bases are given, else none
  int32_t mtid = -1;
  int32_t mpos = -1;
  int32_t isize = 0;
  std::string bases = "ACGTACGTAC";
  std::string quals = "";  // Phred+33 text; empty = absent (0xff)
};
// An unplaced unmapped read: flag 4, no contig, position or CIGAR, mapq 0.
RecordSpec unplacedSpec(const std::string& name, const std::string& bases);
std::vector<uint32_t> parseCigar(const std::string& text);
void buildRecord(bam1_t& record, const RecordSpec& spec);
void appendIntTag(bam1_t& record, const char tag[2], char type, int64_t value);
void appendStringTag(bam1_t& record, const char tag[2], const std::string& value);

// SAM text of a record as samtools view prints it (aux fields in stored order).
std::string samLine(const bam1_t& record, const RawBamHeader* header);

}  // namespace bamtest
}  // namespace galvorin
