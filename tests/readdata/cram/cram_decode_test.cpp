// Mate fields of records decoded from CRAMs that samtools writes, where one read name
// has two or more records in a slice and samtools attaches each to the one before it
// (a chain of mates). Every record must come out as samtools' own decoder gives it:
// the chain's last record takes the chain's first as its mate, template lengths are
// those of the whole chain. Pairs are the plain two-record case.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/bam_record.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/cram/sam_text_header.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace {

// One record of a case: all on c1, mate on c1; length 0 makes a placed unmapped
// record (CIGAR '*', 50 bases).
struct Seg {
  int flag, pos, length, mpos, tlen;
};

struct ChainCase {
  const char* name;
  std::vector<Seg> segs;
  // Columns 2, 7, 8 and 9 of the last record as samtools decodes it: the chain's
  // first record as its mate.
  const char* last;
};

std::ostream& operator<<(std::ostream& os, const ChainCase& c) {
  os << c.name << ":";
  for (const Seg& s : c.segs) os << " {" << s.flag << " " << s.pos << " " << s.length << " " << s.mpos << " " << s.tlen << "}";
  return os;
}

const std::vector<ChainCase>& cases() {
  static const std::vector<ChainCase> table = {
      {"pair", {{65, 101, 50, 101, 50}, {129, 101, 50, 101, -50}}, "129 = 101 -50"},
      {"three_at_one_start", {{65, 101, 50, 101, 50}, {129, 101, 50, 101, -50}, {65, 101, 50, 101, 50}}, "65 = 101 50"},
      // The last record's stored mate is the middle one at 151; its decoded mate is the first.
      {"three_at_two_starts", {{65, 101, 50, 151, 100}, {129, 151, 50, 101, -100}, {65, 101, 50, 151, 100}},
       "65 = 101 100"},
      {"three_rightmost_first", {{65, 151, 50, 101, -100}, {129, 101, 50, 151, 100}, {65, 151, 50, 101, -100}},
       "65 = 151 -100"},
      {"four",
       {{65, 101, 50, 151, 100}, {129, 151, 50, 101, -100}, {65, 101, 50, 151, 100}, {129, 151, 50, 101, -100}},
       "129 = 101 -100"},
      // One start for all: only first segments are positive, whatever was stored.
      {"four_at_one_start",
       {{65, 101, 50, 101, -50}, {65, 101, 50, 101, 50}, {129, 101, 50, 101, -50}, {65, 101, 50, 101, 50}},
       "65 = 101 50"},
      {"five_of_several_lengths",
       {{65, 101, 50, 151, 100},
        {129, 151, 50, 101, -100},
        {65, 101, 30, 151, 100},
        {129, 151, 50, 101, -100},
        {65, 101, 20, 151, 100}},
       "65 = 101 100"},
      {"reverse_middle", {{65, 101, 50, 151, 100}, {145, 151, 50, 101, -100}, {97, 101, 50, 151, 100}},
       "97 = 101 100"},
      {"unmapped_last", {{65, 101, 50, 101, 50}, {129, 101, 50, 101, -50}, {69, 101, 0, 101, 50}}, "69 = 101 0"},
      // The unmapped record shares the leftmost start, so the second segment there is negative.
      {"unmapped_last_of_four",
       {{65, 151, 50, 101, -100}, {129, 101, 50, 151, 100}, {65, 151, 50, 101, -100}, {133, 101, 0, 151, 100}},
       "133 = 151 0"},
      {"three_at_one_start_first_segments", {{65, 101, 50, 101, -50}, {65, 101, 50, 101, 50}, {129, 101, 50, 101, -50}},
       "129 = 101 -50"},
      {"second_segments_at_the_left",
       {{129, 289, 20, 698, 459}, {129, 698, 50, 289, -459}, {129, 289, 50, 698, 459}},
       "129 = 289 -459"},
  };
  return table;
}

// Columns 2 to 9 of a SAM line.
std::string fields(const std::string& line) {
  std::istringstream in(line);
  std::string f, out;
  for (int i = 0; i < 9 && std::getline(in, f, '\t'); ++i)
    if (i) out += (i > 1 ? " " : "") + f;
  return out;
}

std::string fields(const sam_text_header* h, const bam1_t& b) {
  std::string out = std::to_string(b.flag) + " " + (b.tid < 0 ? "*" : h->refs[static_cast<size_t>(b.tid)].name) +
                    " " + std::to_string(b.pos + 1) + " " + std::to_string(b.mapq) + " ";
  if (!b.n_cigar) out += "*";
  for (uint16_t i = 0; i < b.n_cigar; ++i) out += std::to_string(cigarLen(b.cigar()[i])) + cigarOpChar(b.cigar()[i]);
  out += std::string(" ") + (b.mtid < 0 ? "*" : b.mtid == b.tid ? "=" : h->refs[static_cast<size_t>(b.mtid)].name);
  return out + " " + std::to_string(b.mpos + 1) + " " + std::to_string(b.isize);
}

struct ChainFiles {
  bamtest::TempDir dir;
  std::string ref, bam;
  std::unique_ptr<FAHandle> fa;
  ChainFiles() {
    std::mt19937 rng(52);
    std::string seq;
    for (int i = 0; i < 1000; ++i) seq += "ACGT"[rng() % 4];
    ref = dir.file("ref.fa");
    std::string fasta = ">c1\n";
    for (size_t i = 0; i < seq.size(); i += 60) fasta += seq.substr(i, 60) + "\n";
    bamtest::writeFile(ref, fasta);
    bamtest::run("samtools faidx '" + ref + "'");
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:1000\n@RG\tID:g\tSM:s\n";
    for (const ChainCase& c : cases())
      for (const Seg& s : c.segs) {
        const int len = s.length ? s.length : 50;
        sam << c.name << '\t' << s.flag << "\tc1\t" << s.pos << '\t' << (s.length ? 60 : 0) << '\t'
            << (s.length ? std::to_string(s.length) + "M" : "*") << "\t=\t" << s.mpos << '\t' << s.tlen << '\t'
            << seq.substr(static_cast<size_t>(s.pos - 1), static_cast<size_t>(len)) << '\t'
            << std::string(static_cast<size_t>(len), 'I') << "\tRG:Z:g\n";
      }
    bamtest::writeFile(dir.file("chains.sam"), sam.str());
    bam = dir.file("chains.bam");
    bamtest::run("samtools view -b -o '" + bam + "' '" + dir.file("chains.sam") + "'");
    fa = std::make_unique<FAHandle>(ref.c_str());
  }
  ~ChainFiles() { CramRef::dropReference(fa.get()); }

  // Columns 2-9 of every record of a samtools CRAM of the cases, by read name: ours
  // and samtools'.
  void decode(const std::string& version, std::map<std::string, std::vector<std::string>>& ours,
              std::map<std::string, std::vector<std::string>>& peer) {
    const std::string cram = dir.file("chains" + version + ".cram");
    bamtest::run("samtools view -C --no-PG -T '" + ref + "' --output-fmt-option version=" + version + " -o '" + cram +
                 "' '" + bam + "'");
    for (const std::string& line : bamtest::lines(bamtest::run("samtools view -T '" + ref + "' '" + cram + "'")))
      peer[line.substr(0, line.find('\t'))].push_back(fields(line));
    cram_fd* fd = cram_open_path(cram.c_str(), "rb");
    ASSERT_TRUE(fd);
    cram_install_reference(fd, CramRef::forReference(fa.get()));
    bam1_t b;
    while (cram_next_bam_record(fd, &b) >= 0) ours[b.qname()].push_back(fields(fd->header, b));
    EXPECT_EQ(fd->err, 0);
    cram_close(fd);
  }
};

TEST(CramDecodeMates, ChainedMatesDecodeAsSamtoolsDecodesThem) {
  ChainFiles files;
  for (const std::string version : {"3.0", "2.1"}) {
    std::map<std::string, std::vector<std::string>> ours, peer;
    files.decode(version, ours, peer);
    for (const ChainCase& c : cases()) {
      SCOPED_TRACE(testing::Message() << "CRAM " << version << ", " << c);
      const std::vector<std::string>& got = ours[c.name];
      ASSERT_EQ(got.size(), c.segs.size());
      EXPECT_EQ(got, peer[c.name]);
      const std::string& last = got.back();
      // flag, then RNEXT, PNEXT and TLEN (columns 7-9).
      std::istringstream in(last);
      std::vector<std::string> f{std::istream_iterator<std::string>(in), {}};
      ASSERT_EQ(f.size(), 8u);
      EXPECT_EQ(f[0] + " " + f[5] + " " + f[6] + " " + f[7], c.last);
    }
  }
}

// Slices whose reads cover no reference base (no CIGAR, no bases): the slice spans none,
// fetches none and decodes as samtools decodes it, alone, several of them, and before a
// slice of ordinary reads.
TEST(CramDecodeSpans, SlicesOfReadsSpanningNoBaseDecode) {
  ChainFiles files;
  const std::string head = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n@RG\tID:g\tSM:s\n";
  auto none = [](const std::string& name, int pos, int flag) {
    return name + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t1\t0M\t*\t0\t0\t*\t*\tRG:Z:g\n";
  };
  struct Case {
    const char* what;
    std::string body;
    int perSlice;
  } table[] = {
      {"one read", none("A0", 4, 16), 10},
      {"three reads", none("A0", 4, 16) + none("A1", 9, 0) + none("A2", 9, 16), 10},
      {"then a slice of aligned reads",
       none("A0", 4, 0) + "B0\t0\tc1\t20\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n", 1},
  };
  for (const Case& c : table) {
    for (const std::string version : {"3.0", "2.1"}) {
      SCOPED_TRACE(std::string(c.what) + ", CRAM " + version);
      const std::string sam = files.dir.file("span.sam"), cram = files.dir.file("span" + version + ".cram");
      bamtest::writeFile(sam, head + c.body);
      bamtest::run("samtools view -C --no-PG -T '" + files.ref + "' --output-fmt-option version=" + version +
                   " --output-fmt-option seqs_per_slice=" + std::to_string(c.perSlice) + " -o '" + cram + "' '" +
                   sam + "'");
      std::vector<std::string> peer, ours;
      for (const std::string& line : bamtest::lines(bamtest::run("samtools view -T '" + files.ref + "' '" + cram + "'")))
        peer.push_back(line.substr(0, line.find('\t')) + " " + fields(line));
      cram_fd* fd = cram_open_path(cram.c_str(), "rb");
      ASSERT_TRUE(fd);
      cram_install_reference(fd, CramRef::forReference(files.fa.get()));
      bam1_t b;
      while (cram_next_bam_record(fd, &b) >= 0) ours.push_back(std::string(b.qname()) + " " + fields(fd->header, b));
      EXPECT_EQ(fd->err, 0);
      cram_close(fd);
      EXPECT_EQ(ours, peer);
      EXPECT_EQ(ours.size(), bamtest::lines(c.body).size());
    }
  }
}

}  // namespace
}  // namespace galvorin
