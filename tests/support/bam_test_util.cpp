/*
 * Builds BAM test input and turns records back into SAM text for comparison. Whole files go from
 * SAM text through the samtools command, while single records are filled in memory from a
 * RecordSpec and can then be given tags. samLine is the reverse step, printing a record's fields
 * and tags as one line. Failed commands and failed record builds throw, so a test stops at the
 * cause.
 */
#include "support/bam_test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "readdata/bam/bam_handle.h"
#include "support/read_fixtures.h"
#include "support/run_child.h"

namespace galvorin {
namespace bamtest {

// Status -1 means the command could not be run; other nonzero values throw with the captured
// output in the message.
std::string run(const std::string& command) {
  int status = 0;
  std::string out = testing_support::runCommand(command, &status);
  if (status == -1) throw std::runtime_error("cannot run: " + command);
  if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + out);
  return out;
}

// A final newline adds no empty entry, but blank lines inside are kept: "a\n\nb\n" gives a, an
// empty string and b.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

void writeFile(const std::string& path, const std::string& bytes) { testing_support::writeFile(path, bytes); }

std::string readFile(const std::string& path) { return testing_support::readFile(path); }

// The order of the @SQ lines fixes the ids: chr1 is tid 0 and chr2 is tid 1.
const char* const kToyHeader =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:100000\n"
    "@SQ\tSN:chr2\tLN:50000\n"
    "@RG\tID:rg1\tSM:s1\n";

std::string samToBam(const TempDir& dir, const std::string& name, const std::string& sam, bool index) {
  return samToBamIn(dir.path(), name, sam, index);
}

// Paths are put between single quotes in the shell commands, so dir and name must not contain one.
// With index set, the records must already be in coordinate order, as samtools index requires.
std::string samToBamIn(const std::string& dir, const std::string& name, const std::string& sam, bool index) {
  std::string samPath = dir + "/" + name + ".sam";
  std::string bamPath = dir + "/" + name + ".bam";
  writeFile(samPath, sam);
  // --no-PG stops samtools from adding its own @PG line, so the header stays as given.
  run("samtools view --no-PG -b -o '" + bamPath + "' '" + samPath + "' 2>&1");
  if (index) run("samtools index '" + bamPath + "' 2>&1");
  return bamPath;
}

std::vector<uint32_t> parseCigar(const std::string& text) { return testing_reads::parseCigar(text); }

// Flag 4 marks the read unmapped. The cigar must be "*", because buildRecord replaces an empty one
// with a full match.
RecordSpec unplacedSpec(const std::string& name, const std::string& bases) {
  RecordSpec s;
  s.name = name;
  s.flag = 4;
  s.tid = -1;
  s.pos = -1;
  s.mapq = 0;
  s.cigar = "*";
  s.bases = bases;
  return s;
}

void buildRecord(bam1_t& r, const RecordSpec& s) {
  std::string cigarText = s.cigar;
  // An empty cigar means a full match, so five bases give 5M, while "*" means no cigar.
  if (cigarText.empty() && !s.bases.empty()) cigarText = std::to_string(s.bases.size()) + "M";
  if (cigarText == "*") cigarText.clear();
  std::vector<uint32_t> cig = parseCigar(cigarText);
  std::vector<uint8_t> q;
  // Quality characters are offset by 33: '!' becomes 0 and 'I' becomes 40.
  for (char c : s.quals) q.push_back(static_cast<uint8_t>(c - 33));
  // The end only sets the bin; work it out the same way the reader would.
  int64_t refLen = 0;
  for (uint32_t c : cig)
    if (cigarConsumesRef(c)) refLen += cigarLen(c);
  // A record that consumes no reference counts as one base long. At pos 100, 5M2D3M spans 10 bases
  // and ends at 110; an unplaced read at -1 ends at 0.
  int32_t end = static_cast<int32_t>(s.pos + (refLen ? refLen : 1));
  // Only the base count is passed, so nonempty quals need one character per base; empty quals
  // become a null pointer.
  if (bam_build_record(&r, s.name.c_str(), int(s.name.size()), s.flag, s.tid, s.pos, end, s.mapq, int(cig.size()),
                       cig.data(), s.mtid, s.mpos, s.isize, int32_t(s.bases.size()), s.bases.c_str(),
                       q.empty() ? nullptr : q.data(), 0, nullptr) != 0)
    throw std::runtime_error("bam_build_record failed");
}

// The type letter sets the width: 1, 2 or otherwise 4 bytes, lowest byte first. Higher bits are
// cut off, so 300 stored as 'C' becomes 44.
void appendIntTag(bam1_t& r, const char tag[2], char type, int64_t v) {
  uint8_t buf[4];
  int n = (type == 'c' || type == 'C') ? 1 : (type == 's' || type == 'S') ? 2 : 4;
  for (int i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(uint64_t(v) >> (8 * i));
  bam_append_tag(&r, tag, type, n, buf);
}

void appendStringTag(bam1_t& r, const char tag[2], const std::string& v) {
  // The length includes the terminating null, which is part of a Z value.
  bam_append_tag(&r, tag, 'Z', int(v.size() + 1), v.c_str());
}

std::string samLine(const bam1_t& r, const RawBamHeader* h) {
  // An id outside the header, or one used without a header, prints as # and the number, so such a
  // record can still be shown.
  auto contig = [h](int32_t t) -> std::string {
    if (t < 0) return "*";
    if (h && t < h->nTargets) return h->targetName[t];
    return "#" + std::to_string(t);
  };
  std::string s = r.qname();
  s += '\t' + std::to_string(r.flag);
  s += '\t' + contig(r.tid);
  // Widening before adding 1 avoids overflow at the largest position, and an unplaced -1 prints as
  // 0.
  s += '\t' + std::to_string(int64_t(r.pos) + 1);
  s += '\t' + std::to_string(int(r.mapq));
  std::string cig;
  for (int i = 0; i < r.n_cigar; ++i) cig += std::to_string(cigarLen(r.cigar()[i])) + cigarOpChar(r.cigar()[i]);
  s += '\t' + (cig.empty() ? std::string("*") : cig);
  // The negative check comes first, so two unplaced mates print "*" and not "=".
  s += '\t' + (r.mtid < 0 ? std::string("*") : (r.mtid == r.tid ? std::string("=") : contig(r.mtid)));
  s += '\t' + std::to_string(int64_t(r.mpos) + 1);
  s += '\t' + std::to_string(r.isize);
  s += '\t';
  if (r.l_qseq == 0) {
    s += "*\t*";
  } else {
    std::string b(static_cast<size_t>(r.l_qseq), ' ');
    bam_get_bases(&r, &b[0], false);
    s += b;
    s += '\t';
    const uint8_t* q = r.qual();
    // A first quality byte of 0xff marks absent qualities in BAM.
    if (q[0] == 0xff) {
      s += '*';
    } else {
      for (int i = 0; i < r.l_qseq; ++i) s += static_cast<char>(q[i] + 33);
    }
  }
  std::vector<uint8_t*> fields;
  bam_list_tags(&r, fields);
  // The end of the record's data is passed as the limit for reading each tag.
  const uint8_t* limit = r.data + r.dataLength;
  for (const uint8_t* f : fields) {
    s += '\t';
    bam_format_tag_sam(s, f, limit);
  }
  return s;
}

}  // namespace bamtest
}  // namespace galvorin
