// Small builders for reads and BAM fixtures used by the read-layer tests.
//
// makeRead builds a BAMRead from a few fields and a CIGAR text; writeSamAsBam turns
// hand-written SAM text into a coordinate-sorted, indexed BAM with samtools (a peer
// tool of the test environment) in a private directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/read.h"

namespace galvorin {
namespace testing_reads {

struct ReadSpec {
  std::string name = "r";
  uint16_t flag = 0;
  int32_t tid = 0;
  int32_t pos = 100;
  std::string cigar = "10M";  // empty: no CIGAR
  int32_t length = -1;        // -1: the CIGAR's query length
  uint8_t mapq = 60;
  int32_t mtid = -1;
  int32_t mpos = -1;
  int32_t isize = 0;
  std::string bases;            // default: "ACGT" repeated
  std::vector<uint8_t> quals;   // default: 30 for every base
  std::string aux;              // raw aux bytes
};

// Parses "10M2I5S" into BAM CIGAR words.
std::vector<uint32_t> parseCigar(const std::string& text);
// Raw aux bytes of one Z field (tag, 'Z', text, NUL).
std::string zTag(const char* tag, const std::string& value);
std::unique_ptr<BAMRead> makeRead(const ReadSpec& spec, const ReadGroupRecord* rg = nullptr, int inputIndex = 0);
// The in-memory record of a spec.
void makeRecord(const ReadSpec& spec, bam1_t& record);

// A seeded SAM text over chr1 (200000), chr2 (120000) and chr3 (80000) with `reads`
// reads per contig of varied flags, mapping qualities (some 255), CIGARs and read
// groups (every `orphans`-th read, on average, without RG when orphans > 0), some
// placed-unmapped reads and reads / 10 unplaced ones.
std::string makeVariedSam(unsigned seed, int reads, const std::vector<std::string>& groups, int orphans = 0);

// Runs a shell command; the exit status.
int run(const std::string& command);
// Writes `sam` to dir/name.sam and converts it to dir/name.bam with its .bai index;
// returns the BAM path. Throws when samtools fails.
std::string writeSamAsBam(const std::string& dir, const std::string& name, const std::string& sam);

}  // namespace testing_reads
}  // namespace galvorin
