// Mate fields (FLAG, RNEXT, PNEXT, TLEN) of pairs whose fields a decoder would not
// rebuild as they are: both segments first (or second) at one start, stored lengths that
// are not the template's, unmapped mates, mates elsewhere, inconsistent mate bits. Our
// writer must keep every record as it went in, read back by our reader and by samtools,
// and still attach ordinary pairs; a CRAM samtools writes must decode as samtools
// decodes it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/read_writer.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace {

// One record: contig, 1-based start, length (0: unmapped, CIGAR '*', 50 bases), RNEXT
// ("=" or a contig), PNEXT, TLEN.
struct Seg {
  int flag;
  const char* rname;
  int pos, length;
  const char* rnext;
  int pnext, tlen;
};

struct PairCase {
  const char* name;
  std::vector<Seg> segs;
  // How our writer stores each record: 'D' detached, 'N' its mate is a later record,
  // '-' attached to an earlier record. Ordinary pairs must attach ("N-").
  const char* stored;
};

std::ostream& operator<<(std::ostream& os, const PairCase& c) {
  os << c.name << ":";
  for (const Seg& s : c.segs)
    os << " {" << s.flag << " " << s.rname << ":" << s.pos << " " << s.length << " " << s.rnext << ":" << s.pnext
       << " " << s.tlen << "}";
  return os;
}

const std::vector<PairCase>& cases() {
  static const std::vector<PairCase> table = {
      // Two first segments at one start: each decoder gives each its own sign, so only
      // +/+ could attach, and the stored pair rule rejects it; both stay detached.
      {"first_segments_minus_plus", {{65, "c1", 101, 50, "=", 101, -50}, {65, "c1", 101, 50, "=", 101, 50}}, "DD"},
      {"first_segments_plus_minus", {{65, "c1", 111, 50, "=", 111, 50}, {65, "c1", 111, 50, "=", 111, -50}}, "DD"},
      {"first_segments_plus_plus", {{65, "c1", 121, 50, "=", 121, 50}, {65, "c1", 121, 50, "=", 121, 50}}, "DD"},
      {"second_segments_plus_minus", {{129, "c1", 131, 50, "=", 131, 50}, {129, "c1", 131, 50, "=", 131, -50}}, "DD"},
      {"second_segments_minus_minus", {{129, "c1", 141, 50, "=", 141, -50}, {129, "c1", 141, 50, "=", 141, -50}}, "DD"},
      {"neither_segment", {{1, "c1", 151, 50, "=", 151, 50}, {1, "c1", 151, 50, "=", 151, -50}}, "DD"},
      {"unflagged_then_first", {{1, "c1", 161, 50, "=", 161, -50}, {65, "c1", 161, 50, "=", 161, 50}}, "N-"},
      {"both_segment_bits", {{193, "c1", 171, 50, "=", 171, -50}, {193, "c1", 171, 50, "=", 171, 50}}, "DD"},
      {"first_segments_two_lengths", {{65, "c1", 181, 50, "=", 181, -50}, {65, "c1", 181, 30, "=", 181, 50}}, "DD"},
      // One start, one first and one second segment: ordinary.
      {"one_start_opposite_strands", {{99, "c1", 201, 50, "=", 201, 50}, {147, "c1", 201, 50, "=", 201, -50}}, "N-"},
      {"one_start_second_segment_first",
       {{163, "c1", 211, 50, "=", 211, -50}, {83, "c1", 211, 50, "=", 211, 50}},
       "N-"},
      {"one_start_forward", {{65, "c1", 221, 50, "=", 221, 50}, {129, "c1", 221, 50, "=", 221, -50}}, "N-"},
      {"one_start_reverse", {{113, "c1", 231, 50, "=", 231, 50}, {177, "c1", 231, 50, "=", 231, -50}}, "N-"},
      {"one_start_two_lengths", {{129, "c1", 241, 30, "=", 241, -50}, {65, "c1", 241, 50, "=", 241, 50}}, "N-"},
      {"one_inside_the_other", {{99, "c1", 301, 100, "=", 331, 100}, {147, "c1", 331, 30, "=", 301, -100}}, "N-"},
      {"ordinary", {{99, "c1", 401, 50, "=", 451, 100}, {147, "c1", 451, 50, "=", 401, -100}}, "N-"},
      // Stored lengths other than the template's.
      {"tlen_zero", {{99, "c1", 501, 50, "=", 551, 0}, {147, "c1", 551, 50, "=", 501, 0}}, "DD"},
      {"tlen_other", {{99, "c1", 511, 50, "=", 561, 123}, {147, "c1", 561, 50, "=", 511, -123}}, "DD"},
      {"tlen_five_prime", {{83, "c1", 521, 50, "=", 541, -30}, {163, "c1", 541, 50, "=", 521, 30}}, "DD"},
      {"tlen_one_off", {{99, "c1", 531, 50, "=", 581, 100}, {147, "c1", 581, 50, "=", 531, -99}}, "DD"},
      // Unmapped mates have no template length; a stored one must survive.
      {"unmapped_mate", {{73, "c1", 601, 50, "=", 601, 0}, {133, "c1", 601, 0, "=", 601, 0}}, "DD"},
      {"unmapped_mate_with_tlen", {{73, "c1", 611, 50, "=", 611, 50}, {133, "c1", 611, 0, "=", 611, -50}}, "DD"},
      {"unmapped_first", {{69, "c1", 621, 0, "=", 621, 0}, {137, "c1", 621, 50, "=", 621, 0}}, "DD"},
      // Mate fields that point elsewhere than the other record.
      {"pnext_elsewhere", {{99, "c1", 701, 50, "=", 755, 100}, {147, "c1", 751, 50, "=", 701, -100}}, "DD"},
      {"rnext_elsewhere", {{99, "c1", 711, 50, "c2", 761, 100}, {147, "c1", 761, 50, "=", 711, -100}}, "DD"},
      {"mate_reverse_not_set", {{65, "c1", 721, 50, "=", 771, 100}, {145, "c1", 771, 50, "=", 721, -100}}, "DD"},
      {"mate_reverse_set_wrongly", {{99, "c1", 731, 50, "=", 781, 100}, {163, "c1", 781, 50, "=", 731, -100}}, "DD"},
      {"mate_unmapped_set_wrongly", {{73, "c1", 741, 50, "=", 791, 100}, {129, "c1", 791, 50, "=", 741, -100}}, "DD"},
      {"secondary_pair", {{355, "c1", 801, 50, "=", 851, 100}, {403, "c1", 851, 50, "=", 801, -100}}, "N-"},
      {"supplementary", {{2145, "c1", 811, 50, "=", 861, 100}, {147, "c1", 861, 50, "=", 811, -100}}, "DD"},
      // Three records of one name: the third keeps its own fields.
      {"three", {{65, "c1", 901, 50, "=", 901, 50}, {129, "c1", 901, 50, "=", 901, -50}, {65, "c1", 901, 50, "=", 901, 50}},
       "N-D"},
      {"three_first_segments",
       {{65, "c1", 911, 50, "=", 911, -50}, {65, "c1", 911, 50, "=", 911, 50}, {129, "c1", 911, 50, "=", 911, -50}},
       "DN-"},
      {"other_contigs", {{65, "c1", 1001, 50, "c2", 1001, 0}, {129, "c2", 1001, 50, "c1", 1001, 0}}, "DD"},
      {"other_contigs_with_tlen", {{65, "c1", 1011, 50, "c2", 1011, 50}, {129, "c2", 1011, 50, "c1", 1011, -50}}, "DD"},
      // Past the contig's end (c2 has 2000 bases): decoders measure the template to
      // the read's own end, the pair rule to the contig's; neither length attaches.
      {"past_the_end", {{99, "c2", 1951, 50, "=", 1971, 50}, {147, "c2", 1971, 50, "=", 1951, -50}}, "DD"},
      {"past_the_end_full_length",
       {{99, "c2", 1961, 30, "=", 1971, 80}, {147, "c2", 1971, 70, "=", 1961, -80}},
       "DD"},
  };
  return table;
}

// Columns 1 to 11 of a SAM line.
std::string columns(const std::string& line) {
  std::string out;
  size_t at = 0;
  for (int i = 0; i < 11; ++i) {
    const size_t tab = line.find('\t', at);
    out += (i ? "\t" : "") + line.substr(at, tab - at);
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return out;
}

struct MateFiles {
  bamtest::TempDir dir;
  std::string ref, bam;
  std::map<std::string, std::string> contigs;
  std::unique_ptr<FAHandle> fa;
  // Columns 1-11 of every record by read name, in file order.
  std::map<std::string, std::vector<std::string>> input;
  // The records of `table` on two contigs c1 and c2 of `contigLength` bases.
  explicit MateFiles(const std::vector<PairCase>& table = cases(), int contigLength = 2000) {
    std::mt19937 rng(57);
    std::string fasta;
    for (const char* name : {"c1", "c2"}) {
      std::string& seq = contigs[name];
      for (int i = 0; i < contigLength; ++i) seq += "ACGT"[rng() % 4];
      fasta += std::string(">") + name + "\n";
      for (size_t i = 0; i < seq.size(); i += 60) fasta += seq.substr(i, 60) + "\n";
    }
    ref = dir.file("ref.fa");
    bamtest::writeFile(ref, fasta);
    bamtest::run("samtools faidx '" + ref + "'");
    std::ostringstream sam;
    const std::string length = std::to_string(contigLength);
    sam << "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:" << length << "\n@SQ\tSN:c2\tLN:" << length
        << "\n@RG\tID:g\tSM:s\n";
    for (const PairCase& c : table)
      for (const Seg& s : c.segs) {
        const size_t len = s.length ? static_cast<size_t>(s.length) : 50;
        std::string bases = contigs[s.rname].substr(static_cast<size_t>(s.pos - 1), len);
        bases.resize(len, 'A');
        std::ostringstream line;
        line << c.name << '\t' << s.flag << '\t' << s.rname << '\t' << s.pos << '\t' << (s.length ? 60 : 0) << '\t'
             << (s.length ? std::to_string(s.length) + "M" : "*") << '\t' << s.rnext << '\t' << s.pnext << '\t'
             << s.tlen << '\t' << bases << '\t' << std::string(len, 'I');
        sam << line.str() << "\tRG:Z:g\n";
      }
    bamtest::writeFile(dir.file("mates.sam"), sam.str());
    bam = dir.file("mates.bam");
    bamtest::run("samtools sort --no-PG -o '" + bam + "' '" + dir.file("mates.sam") + "' && samtools index '" + bam + "'");
    input = samtools(bam);
    fa = std::make_unique<FAHandle>(ref.c_str());
  }
  ~MateFiles() { CramRef::dropReference(fa.get()); }

  // Our writer's CRAM of the BAM's records.
  std::string writeOurs(const std::string& version) {
    const std::string path = dir.file("ours" + version + ".cram");
    std::unique_ptr<BAMHandle> in(BAMHandle::open(bam, fa.get(), false));
    in->readHeader();
    std::unique_ptr<ReadWriter> w(ReadWriter::create(path, fa.get(), {{"version", version}}, "cram"));
    w->open(nullptr, in->getHeader(), true, true);
    bam1_t* r = nullptr;
    while (in->bam_read1(r) > 0) w->add(r);
    delete r;
    w->close();
    return path;
  }

  // Columns 1-11 of every record as our reader decodes the file, by read name.
  std::map<std::string, std::vector<std::string>> ours(const std::string& path) {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(path, fa.get(), false));
    h->readHeader();
    std::map<std::string, std::vector<std::string>> out;
    bam1_t* r = nullptr;
    while (h->bam_read1(r) > 0) out[r->qname()].push_back(columns(bamtest::samLine(*r, h->getHeader())));
    delete r;
    return out;
  }

  std::map<std::string, std::vector<std::string>> samtools(const std::string& path) {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& line : bamtest::lines(bamtest::run("samtools view -T '" + ref + "' '" + path + "'")))
      out[line.substr(0, line.find('\t'))].push_back(columns(line));
    return out;
  }

  // How each record of a CRAM is stored, by read name, in the letters of
  // PairCase::stored.
  std::map<std::string, std::string> stored(const std::string& cram) {
    std::map<std::string, std::string> out;
    cram_fd* fd = cram_open_path(cram.c_str(), "rb");
    if (!fd) return out;
    cram_install_reference(fd, CramRef::forReference(fa.get()));
    bam1_t b;
    while (cram_record* cr = cram_next_record(fd)) {
      cram_slice* s = fd->current_container->slice;
      if (cram_record_to_bam(fd, s, cr, static_cast<int>(cr - s->crecs.data()), &b) < 0) break;
      out[b.qname()] += (cr->cram_flags & 2) ? 'D' : (cr->cram_flags & 4) ? 'N' : '-';
    }
    EXPECT_EQ(fd->err, 0);
    cram_close(fd);
    return out;
  }
};

// One set of files for the suite, gone before the process-wide reference caches are.
std::unique_ptr<MateFiles>& filesHolder() {
  static std::unique_ptr<MateFiles> f;
  return f;
}
MateFiles& files() {
  if (!filesHolder()) filesHolder() = std::make_unique<MateFiles>();
  return *filesHolder();
}

class CramMates : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { filesHolder().reset(); }
};

TEST_F(CramMates, OurWriterKeepsEveryMateFieldForBothReaders) {
  MateFiles& f = files();
  for (const std::string version : {"3.0", "2.1"}) {
    const std::string cram = f.writeOurs(version);
    auto ours = f.ours(cram), peer = f.samtools(cram);
    auto stored = f.stored(cram);
    for (const PairCase& c : cases()) {
      SCOPED_TRACE(testing::Message() << "CRAM " << version << ", " << c);
      const std::vector<std::string>& want = f.input[c.name];
      ASSERT_EQ(want.size(), c.segs.size());
      EXPECT_EQ(ours[c.name], want) << "read back by our reader";
      EXPECT_EQ(peer[c.name], want) << "read back by samtools";
      EXPECT_EQ(stored[c.name], c.stored);
    }
  }
}

// Ordinary pairs whose mates are a few thousand records apart in one slice (further
// than the writer keeps the records of a slice being encoded) still attach, and every
// record reads back as it went in.
TEST_F(CramMates, PairsFarApartInASliceAttach) {
  std::vector<std::string> names;
  std::vector<PairCase> table;
  const int pairs = 3000, gap = 10000, length = 100;
  for (int i = 0; i < pairs; ++i) names.push_back("far" + std::to_string(i));
  for (int i = 0; i < pairs; ++i) {
    const int first = 1 + 2 * i, second = first + gap, tlen = second + length - first;
    table.push_back({names[static_cast<size_t>(i)].c_str(),
                     {{99, "c1", first, length, "=", second, tlen}, {147, "c1", second, length, "=", first, -tlen}},
                     "N-"});
  }
  MateFiles f(table, gap + 2 * pairs + length);
  const std::string cram = f.writeOurs("3.0");
  auto ours = f.ours(cram);
  auto stored = f.stored(cram);
  for (const PairCase& c : table) {
    SCOPED_TRACE(testing::Message() << c);
    EXPECT_EQ(ours[c.name], f.input[c.name]);
    EXPECT_EQ(stored[c.name], c.stored);
  }
}

TEST_F(CramMates, SamtoolsCramsDecodeAsSamtoolsDecodesThem) {
  MateFiles& f = files();
  for (const std::string version : {"3.0", "2.1"}) {
    const std::string cram = f.dir.file("peer" + version + ".cram");
    bamtest::run("samtools view -C --no-PG -T '" + f.ref + "' --output-fmt-option version=" + version + " -o '" +
                 cram + "' '" + f.bam + "' && samtools index '" + cram + "'");
    auto ours = f.ours(cram), peer = f.samtools(cram);
    for (const PairCase& c : cases()) {
      SCOPED_TRACE(testing::Message() << "CRAM " << version << " by samtools, " << c);
      ASSERT_EQ(peer[c.name].size(), c.segs.size());
      EXPECT_EQ(ours[c.name], peer[c.name]);
    }
  }
}

}  // namespace
}  // namespace galvorin
