#include "support/read_fixtures.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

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
    out.push_back(n << 4 | op);
    n = 0;
  }
  return out;
}

std::string zTag(const char* tag, const std::string& value) {
  std::string s(tag, 2);
  s += 'Z';
  s += value;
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
  std::string bases = spec.bases;
  while (static_cast<int32_t>(bases.size()) < length) bases += "ACGT"[bases.size() % 4];
  bases.resize(length);
  std::vector<uint8_t> quals = spec.quals;
  quals.resize(length, 30);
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

int run(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string writeSamAsBam(const std::string& dir, const std::string& name, const std::string& sam) {
  std::string samPath = dir + "/" + name + ".sam", bamPath = dir + "/" + name + ".bam";
  {
    std::ofstream out(samPath, std::ios::binary | std::ios::trunc);
    out << sam;
    if (!out) throw std::runtime_error("cannot write " + samPath);
  }
  if (run("samtools view -b -o '" + bamPath + "' '" + samPath + "' 2>/dev/null") != 0 ||
      run("samtools index '" + bamPath + "' 2>/dev/null") != 0) {
    throw std::runtime_error("samtools could not convert " + samPath);
  }
  return bamPath;
}

}  // namespace testing_reads
}  // namespace galvorin
