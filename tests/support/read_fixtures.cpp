/*
 * Builds reads along two paths. In memory, makeRecord turns a spec into a BAM record, with
 * parseCigar supplying the CIGAR words, and makeRead wraps that record in a BAMRead. On disk, SAM
 * text such as makeVariedSam's goes through writeSamAsBam to become a BAM file.
 */
#include "support/read_fixtures.h"

#include <sys/wait.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/bam_test_util.h"
#include "support/run_child.h"

namespace galvorin {
namespace testing_reads {

std::vector<uint32_t> parseCigar(const std::string& text) {
  std::vector<uint32_t> out;
  uint32_t n = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + (c - '0');
      continue;
    }
    const char* ops = kCigarOps;
    uint32_t op = 0;
    while (ops[op] && ops[op] != c) ++op;
    if (!ops[op]) throw std::invalid_argument("bad CIGAR op in " + text);
    // The length sits above a 4-bit op index into kCigarOps: "10M" gives 10 << 4 | 0 = 160.
    out.push_back(n << 4 | op);
    n = 0;
  }
  return out;
}

std::string zTag(const char* tag, const std::string& value) {
  std::string s(tag, 2);
  s += 'Z';
  s += value;
  // The terminator is part of the field, so results can be concatenated into ReadSpec::aux.
  s += '\0';
  return s;
}

void makeRecord(const ReadSpec& spec, bam1_t& record) {
  std::vector<uint32_t> cigar = parseCigar(spec.cigar);
  int32_t qlen = 0, rlen = 0;
  for (uint32_t c : cigar) {
    if (cigarConsumesQuery(c)) qlen += cigarLen(c);
    if (cigarConsumesRef(c)) rlen += cigarLen(c);
  }
  int32_t length = spec.length >= 0 ? spec.length : qlen;
  // Padding continues the ACGT cycle from the current size: "GG" with length 5 becomes "GGGTA".
  // Longer input is cut by the resize.
  std::string bases = spec.bases;
  while (static_cast<int32_t>(bases.size()) < length) bases += "ACGT"[bases.size() % 4];
  bases.resize(length);
  std::vector<uint8_t> quals = spec.quals;
  quals.resize(length, 30);
  // A read without a CIGAR spans one base; 10M at 100 ends at 110, exclusive.
  int32_t end = spec.pos + (cigar.empty() ? 1 : rlen);
  if (bam_build_record(&record, spec.name.c_str(), static_cast<int>(spec.name.size()), spec.flag, spec.tid, spec.pos,
                       end, spec.mapq, static_cast<int>(cigar.size()), cigar.data(), spec.mtid, spec.mpos, spec.isize,
                       length, bases.c_str(), quals.data(), static_cast<int>(spec.aux.size()),
                       reinterpret_cast<const uint8_t*>(spec.aux.data())) != 0) {
    throw std::runtime_error("bam_build_record failed");
  }
}

std::unique_ptr<BAMRead> makeRead(const ReadSpec& spec, const ReadGroupRecord* rg, int inputIndex) {
  bam1_t record;
  makeRecord(spec, record);
  return std::make_unique<BAMRead>(record, rg, false, inputIndex);
}

const char* const kContigs[] = {"chr1", "chr2", "chr3"};
const uint32_t kLengths[] = {200000, 120000, 80000};

// Equal arguments give equal text, because each choice comes from one seeded generator. Adding,
// removing or reordering a draw changes everything after it.
std::string makeVariedSam(unsigned seed, int reads, const std::vector<std::string>& groups, int orphans) {
  std::mt19937 rng(seed);
  std::ostringstream s;
  s << "@HD\tVN:1.6\tSO:coordinate\n";
  for (int c = 0; c < 3; ++c) s << "@SQ\tSN:" << kContigs[c] << "\tLN:" << kLengths[c] << "\n";
  for (const auto& g : groups) s << "@RG\tID:" << g << "\tSM:sample_" << g << "\tLB:lib\n";
  // Each CIGAR consumes 100 query bases, matching the 100-character SEQ and QUAL below.
  const char* cigars[] = {"100M", "10S90M", "50M2D50M", "30M5I65M", "95M5S"};
  const int flags[] = {0, 16, 1 | 2 | 32 | 64, 1 | 2 | 16 | 128, 1024, 256, 512, 2048, 1 | 8 | 64, 16 | 1024};
  for (int c = 0; c < 3; ++c) {
    std::vector<uint32_t> starts(reads);
    // Starts are 1-based and stay 200 short of the contig end, so even the 102-base span of
    // 50M2D50M fits. Sorting them keeps the header's coordinate order true.
    for (auto& p : starts) p = 1 + rng() % (kLengths[c] - 200);
    std::sort(starts.begin(), starts.end());
    for (int k = 0; k < reads; ++k) {
      int flag = flags[rng() % 10];
      int mapq = rng() % 8 == 0 ? 255 : static_cast<int>(rng() % 61);
      bool unmappedPlaced = rng() % 50 == 0;
      if (unmappedPlaced) flag = 4;
      s << "s" << seed << "_" << c << "_" << k << "\t" << flag << "\t" << kContigs[c] << "\t" << starts[k] << "\t"
        << (unmappedPlaced ? 0 : mapq) << "\t" << (unmappedPlaced ? "*" : cigars[rng() % 5]) << "\t*\t0\t0\t"
        << std::string(100, "ACGT"[k % 4]) << "\t" << std::string(100, 'I');
      // With orphans == 0 the short circuit avoids a modulo by zero and uses no draw; with 1, no
      // placed read gets a group.
      if (orphans == 0 || rng() % orphans != 0) s << "\tRG:Z:" << groups[rng() % groups.size()];
      s << "\n";
    }
  }
  // Unplaced reads come last, as coordinate order requires; 25 reads per contig give 2.
  for (int k = 0; k < reads / 10; ++k) {
    s << "u" << seed << "_" << k << "\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:" << groups[k % groups.size()] << "\n";
  }
  return s.str();
}

int run(const std::string& command) {
  int rc = -1;
  testing_support::runCommand(command, &rc);
  // Test for -1 first: it means no wait status was obtained. Death by a signal also returns -1.
  return rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string writeSamAsBam(const std::string& dir, const std::string& name, const std::string& sam) {
  return bamtest::samToBamIn(dir, name, sam, true);
}

}  // namespace testing_reads
}  // namespace galvorin
