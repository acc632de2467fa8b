#include "readdata/vcf/vcf_cache.h"

#include <sys/time.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "readdata/stream/io_handle.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_indexer.h"
#include "support/error_text.h"
#include "support/vcf_io_sim.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

const std::string kHeader =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=100000>\n"
    "##contig=<ID=chr2,length=50000>\n"
    "##contig=<ID=chr3,length=1000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
// The same contigs for records without sample columns.
const std::string kSitesHeader = kHeader.substr(0, kHeader.find("\tFORMAT")) + "\n";

using testing_support::errorOf;

// Sorted lines: mostly SNPs, some deletions and gVCF blocks with END.
std::string randomBody(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  std::string body;
  for (const auto& [chrom, len] : std::vector<std::pair<std::string, int>>{{"chr1", 100000}, {"chr2", 50000}}) {
    int pos = 1;
    for (int i = 0; i < n; ++i) {
      pos += 1 + static_cast<int>(rng() % (2 * len / n));
      if (pos >= len) break;
      int kind = static_cast<int>(rng() % 10);
      std::string ref = kind < 7 ? "A" : std::string(1 + rng() % 30, 'C');
      std::string info = kind == 9 ? "DP=4;END=" + std::to_string(pos + static_cast<int>(rng() % 500)) : "DP=7";
      body += chrom + "\t" + std::to_string(pos) + "\t.\t" + ref + "\tT\t30\tPASS\t" + info + "\tGT:DP\t0/1:7\n";
    }
  }
  return body;
}

std::string indexed(TempDir& dir, const std::string& name, const std::string& text) {
  std::string plain = dir.file(name);
  vcftest::writeText(plain, text);
  indexVcfFile(plain.c_str(), nullptr);
  return plain;
}

std::string indexedGz(TempDir& dir, const std::string& name, const std::string& text) {
  std::string plain = dir.file(name + ".src");
  vcftest::writeText(plain, text);
  std::string gz = dir.file(name + ".gz");
  indexVcfFile(plain.c_str(), gz.c_str());
  return gz;
}

// The spans of every line per contig, parsed once.
struct Truth {
  std::map<std::string, std::vector<std::pair<long, long>>> spans;
  explicit Truth(const std::string& body) {
    for (const std::string& l : vcfsim::dataLines(body)) spans[l.substr(0, l.find('\t'))].push_back(vcfsim::span(l));
  }
};

std::vector<long> brute(const Truth& truth, const std::string& chrom, Locus a, Locus b) {
  std::vector<long> out;
  auto it = truth.spans.find(chrom);
  if (it == truth.spans.end()) return out;
  for (const auto& [s, e] : it->second)
    if (e > static_cast<long>(a) && s < static_cast<long>(b)) out.push_back(s);
  return out;
}

std::vector<long> window(VCFCache& cache, Locus a, Locus b) {
  cache.fetch(a, b);
  std::vector<const VCFCache::Event*> ev;
  cache.getEvents(a, b, ev);
  std::vector<long> out;
  for (const auto* e : ev) out.push_back(e->start);
  return out;
}

TEST(VCFCacheTest, OpeningChecksFormatVersionAndIndex) {
  TempDir dir;
  std::string good = indexed(dir, "good.vcf", kSitesHeader + "chr1\t5\t.\tA\tC\t.\t.\t.\n");
  EXPECT_NO_THROW(VCFCache(good.c_str(), GenomeIndex::Param()));
  std::string old = dir.file("old.vcf");
  vcftest::writeText(old, "##fileformat=VCFv3.3\n#CHROM\n");
  std::string noIndex = dir.file("noindex.vcf");
  vcftest::writeText(noIndex, kHeader);
  std::string empty = dir.file("empty.vcf");
  vcftest::writeText(empty, "");
  std::string other = dir.file("other.vcf");
  vcftest::writeText(other, "chr1\t5\n");
  // Inputs that need another form, each refused with the command that makes one: a
  // plain file without index (above), gzip that is not BGZF, BCF.
  std::string gzip = dir.file("gzip.vcf.gz");
  vcftest::writeText(gzip, std::string("\x1f\x8b\x08\x00\0\0\0\0\0\x03", 10) + "rest of a gzip member");
  std::string bcf = dir.file("calls.bcf");
  vcftest::writeText(bcf, std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0", 18) + "block");
  // Lines an indexer leaves out (tabix skips a POS of "."): the index of the header
  // alone knows no record, and the file's one line is checked as any record.
  std::string headerOnly = indexedGz(dir, "headonly.vcf", kSitesHeader);
  std::string posDot = dir.file("posdot.vcf.gz");
  std::string unknown = dir.file("unknown.vcf.gz");
  for (const auto& [made, record] :
       {std::pair{posDot, "chr1\t.\tdot\tA\tC\t50\tPASS\t.\n"}, std::pair{unknown, "chr1\t5\t.\tA\tC\t.\t.\t.\n"}}) {
    const std::string text = kSitesHeader + record;
    std::unique_ptr<IOHandle> out(IOHandle::open_compressed(made.c_str(), "w"));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->write(text.data(), text.size()), static_cast<int64_t>(text.size()));
    ASSERT_EQ(out->close(), 0);
    vcftest::writeText(made + ".tbi", vcftest::readText(headerOnly + ".tbi"));
  }
  struct Case {
    std::string path, message;
  } cases[] = {
      {old, "Error: Unsupported format v3.3 for vcf file " + old + "\n"},
      {empty, "Error: Empty vcf file " + empty + "\n"},
      {other, "Error: Unrecognized format for vcf file " + other + "\n"},
      {noIndex, "Error: vcf file " + noIndex + " has no index " + noIndex +
                    ".idx: make an indexed VCF of it with: bgzip -c " + noIndex +
                    " > X.vcf.gz && tabix -p vcf X.vcf.gz\n"},
      {gzip, "Error: The compression of vcf file " + gzip +
                 " is not BGZF (it is plain gzip), which cannot be read through an index: recompress it with: gunzip "
                 "-c " + gzip + " | bgzip -c > X.vcf.gz && tabix -p vcf X.vcf.gz\n"},
      {bcf, "Error: vcf file " + bcf + " is BCF, which is not read here: make an indexed VCF of it with: bcftools view "
                "-Oz -o X.vcf.gz " + bcf + " && tabix -p vcf X.vcf.gz\n"},
      {posDot, "Error: Invalid POS in vcf file " + posDot + ", at the line of chr1:.\n"},
      {unknown, "Error: The index file " + unknown + ".tbi does not belong to the data file " + unknown +
                    ": it knows no record, yet the file holds records of contig chr1; rebuild it with: tabix -p vcf " +
                    unknown + "\n"},
      {dir.file("none.vcf"), "Error: Failed to open vcf file " + dir.file("none.vcf") + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(errorOf([&] { VCFCache(c.path.c_str(), GenomeIndex::Param()); }), c.message) << c.path;
    testing::internal::GetCapturedStderr();
  }
}

TEST(VCFCacheTest, EventParseCutsColumnsAndFindsEnd) {
  struct Case {
    std::string line;
    int rc, start, end;
  } cases[] = {
      {"chr1\t100\t.\tACGTA\tA\t.\t.\tDP=3", 0, 99, 104},
      {"chr1\t100\t.\tA\t<NON_REF>\t.\t.\tDP=3;END=250\tGT\t0/0", 0, 99, 250},
      {"chr1\t100\t.\tA\t<NON_REF>\t.\t.\tEND=250", 0, 99, 250},
      {"chr1\t100\t.\tAC\tA\t.\t.\tXEND=7", 0, 99, 101},
      {"chr1\t100\t.\tAC", 0, 99, 101},
      {"chr1\t100", -1, 0, 0},
      {"chr1", -1, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.line.begin(), c.line.end());
    buf.push_back('\0');
    VCFCache::Event ev;
    ASSERT_EQ(ev.parse(buf.data()), c.rc) << c.line;
    if (c.rc) continue;
    EXPECT_EQ(ev.start, c.start) << c.line;
    EXPECT_EQ(ev.end, c.end) << c.line;
  }
  std::string line = "chr1\t100\tid1\tA\tG\t30\tPASS\tDP=1\tGT:DP\t0/1:3\t1/1:4";
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  VCFCache::Event ev;
  ASSERT_EQ(ev.parse(buf.data()), 0);
  EXPECT_STREQ(ev.chrom(), "chr1");
  EXPECT_STREQ(ev.idText(), "id1");
  EXPECT_STREQ(ev.altText(), "G");
  EXPECT_STREQ(ev.qualText(), "30");
  EXPECT_STREQ(ev.filterText(), "PASS");
  EXPECT_STREQ(ev.infoText(), "DP=1");
  EXPECT_STREQ(ev.formatText(), "GT:DP");
  EXPECT_STREQ(ev.samplesText(), "0/1:3\t1/1:4");
  // Missing columns are the empty string at the line's end.
  std::string shortLine = "chr1\t100\t.\tA";
  std::vector<char> sb(shortLine.begin(), shortLine.end());
  sb.push_back('\0');
  ASSERT_EQ(ev.parse(sb.data()), 0);
  EXPECT_STREQ(ev.altText(), "");
  EXPECT_EQ(ev.samples, static_cast<uint32_t>(shortLine.size()));
}

TEST(VCFCacheTest, EventValidateRefusesDamagedRecordsAndUpperCasesBases) {
  struct Case {
    std::string line;
    int rc;
    std::string ref, alt;  // after validation, for rc 0
  } cases[] = {
      {"chr1\t100\t.\tacGt\tc,<DEL>,a[chr2:5[,*\t.\t.\tDP=3", 0, "ACGT", "C,<DEL>,a[chr2:5[,*"},
      {"chr1\t0\t.\tA\tC\t.\t.\t.", 0, "A", "C"},
      {"chr1\t100\t.\tA\t<NON_REF>\t.\t.\tEND=100", 0, "A", "<NON_REF>"},
      {"chr1\t-5\t.\tA\tC\t.\t.\t.", VCFCache::Event::kBadPos, "", ""},
      {"chr1\tabc\t.\tA\tC\t.\t.\t.", VCFCache::Event::kBadPos, "", ""},
      {"chr1\t10x\t.\tA\tC\t.\t.\t.", VCFCache::Event::kBadPos, "", ""},
      {"chr1\t\t.\tA\tC\t.\t.\t.", VCFCache::Event::kBadPos, "", ""},
      {"chr1\t100\t.\tA\tC\t.\t.", VCFCache::Event::kMissingColumn, "", ""},
      {"chr1\t100\t.\t\tC\t.\t.\t.", VCFCache::Event::kMissingColumn, "", ""},
      {"chr1\t100\t.\tA\tC\t.\t.\t", VCFCache::Event::kMissingColumn, "", ""},
      {"\t100\t.\tA\tC\t.\t.\t.", VCFCache::Event::kMissingColumn, "", ""},
      {"chr1\t100\t.\tA\t<NON_REF>\t.\t.\tEND=abc", VCFCache::Event::kBadEnd, "", ""},
      {"chr1\t100\t.\tA\t<NON_REF>\t.\t.\tEND=120x", VCFCache::Event::kBadEnd, "", ""},
      {"chr1\t100\t.\tA\t<NON_REF>\t.\t.\tEND=99", VCFCache::Event::kEndBeforePos, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.line.begin(), c.line.end());
    buf.push_back('\0');
    VCFCache::Event ev;
    ASSERT_EQ(ev.parse(buf.data()), 0) << c.line;
    ASSERT_EQ(ev.validate(0), c.rc) << c.line;
    if (c.rc) continue;
    EXPECT_EQ(std::string(ev.refText()), c.ref) << c.line;
    EXPECT_EQ(std::string(ev.altText()), c.alt) << c.line;
  }
}

// A gVCF variant line of `samples` samples, each of 15 bytes: their tabs sixteen
// bytes apart, so that a count of tabs by byte lane meets them all in one lane.
std::string manySamples(size_t samples) {
  std::string line = "chr7\t1000\t.\tG\tA,<NON_REF>\t33.6\t.\tDP=31;END=1000\tGT:AD:DP:GQ";
  for (size_t i = 0; i < samples; ++i) line += "\t0/1:14,17:31:99";
  return line;
}

std::string withNulAt(std::string line, size_t at) {
  line[at] = '\0';
  return line;
}

// The one-pass record check a merge makes without a copy: it passes only lines the
// full check (parse and validate on a copy) passes, whatever the damage, and it passes
// the common lines themselves (else every line would take the slow path).
TEST(VCFCacheTest, OnePassRecordCheckPassesOnlyWhatTheFullCheckPasses) {
  struct Sound {
    std::string line;
    size_t samples;
    bool variants;
  } sound[] = {
      {"chr1\t200314\t.\tG\t<NON_REF>\t.\t.\tEND=200315\tGT:DP:GQ:MIN_DP:PL\t0/0:32:90:32:0,90,1350", 1, true},
      {"chr1\t1\t.\tG\tA,<NON_REF>\t533.64\t.\tDP=31;ExcessHet=3.0103;MLEAC=1,0\tGT:AD:DP:GQ:PL:SB\t"
       "0/1:14,17:31:99:520,0,420,562,471,1033:7,7,9,8",
       1, true},
      {"c1\t100\t.\tA\tC\t30\tPASS\tDP=3;END=100\tGT\t0/1\t1/1\t0/0", 3, true},
      {"c1\t0\t.\tA\tC\t.\t.\t.", 0, true},
      {"c1\t7\t.\tA\tC\t12.\t.\tEND=7;DP=1;END=9", 0, true},
      {"c1\t999999999\t.\tA\tC\t.\t.\tX\tGT\t", 0, true},
      {"c1\t100\t.\tA\t<DEL>\tscore\t.\tEND=400\tGT\t0/1", 1, false},
      // Long enough that the tabs of the fixed columns span more than one block.
      {"contig_with_a_rather_long_name_for_a_scaffold_of_a_draft_assembly\t12\trs1\tACGTACGTACGTACGTACGTACGT\t"
       "A\t1\t.\tEND=35\tGT:PL\t0/1:1,2,3\t1/1:4,5,6",
       2, true},
      // Nine digits in POS and END, the fixed columns' tabs in the first 64 bytes.
      {"chr1\t123456789\t.\tA\t<NON_REF>\t.\t.\tEND=123456790\tGT:DP:GQ:MIN_DP:PL\t0/0:30:90:30:0,90,1350", 1, true},
      // Eight digits each; a line of 16 to 63 bytes; an END that ends the line.
      {"chr1\t12345678\t.\tA\t<NON_REF>\t.\t.\tEND=23456789\tGT:DP:GQ:MIN_DP:PL\t0/0:30:90:30:0,90,1350", 1, true},
      {"c1\t5\t.\tA\tC\t.\t.\tEND=5\tGT\t0/1", 1, true},
      {"c1\t5\t.\tA\t<NON_REF>\t.\t.\tEND=12", 0, true},
      {"c1\t5\t.\tA\t<NON_REF>\t.\t.\tEND=123456789", 0, true},
      // Hundreds of samples: more than 255 blocks of sixteen bytes.
      {manySamples(400), 400, true},
  };
  // True when the full check passes the line.
  auto fullPasses = [](const std::string& line, size_t samples, bool variants) {
    std::string copy = line;
    try {
      checkVcfRecord(&copy[0], samples, "in.vcf", variants);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  // The columns a passed line hands its reader: the tabs that end CHROM .. FILTER,
  // POS, and the END of an INFO that is "END=n" alone (else 0), as a search finds them.
  auto columnsRight = [](const std::string& line, const VcfRecordColumns& got) {
    size_t tab = std::string::npos;
    for (size_t k = 0; k < 7; ++k) {
      tab = line.find('\t', tab + 1);
      if (got.tabs[k] != tab) return false;
    }
    const size_t infoTo = line.find('\t', tab + 1);
    const std::string info = line.substr(tab + 1, infoTo == std::string::npos ? std::string::npos : infoTo - tab - 1);
    const bool sole = info.size() > 4 && info.compare(0, 4, "END=") == 0 &&
                      info.find_first_not_of("0123456789", 4) == std::string::npos;
    return got.pos == std::stoll(line.substr(got.tabs[0] + 1)) && got.soleEnd == (sole ? std::stoll(info.substr(4)) : 0);
  };
  for (const Sound& c : sound) {
    ASSERT_TRUE(fullPasses(c.line, c.samples, c.variants)) << c.line;
    VcfRecordColumns columns;
    EXPECT_TRUE(vcfRecordPlainlySound(c.line, c.samples, c.variants, &columns)) << c.line;
    EXPECT_TRUE(columnsRight(c.line, columns)) << c.line;
  }
  // Each refusal of the full check, and forms it accepts that the one pass leaves to it.
  const struct {
    std::string line;
    size_t samples;
  } doubtful[] = {
      {"chr1\t-5\t.\tA\tC\t.\t.\t.", 0},          {"chr1\t10x\t.\tA\tC\t.\t.\t.", 0},
      {"chr1\t\t.\tA\tC\t.\t.\t.", 0},            {"chr1\t100\t.\tA\tC\t.\t.", 0},
      {"chr1\t100\t.\t\tC\t.\t.\t.", 0},          {"chr1\t100\t.\tA\tC\t.\t.\t", 0},
      {"\t100\t.\tA\tC\t.\t.\t.", 0},             {"chr1\t100\t.\tA\tC\t.\t.\tEND=120x", 0},
      {"chr1\t100\t.\tA\tC\t.\t.\tEND=99", 0},     {"chr1\t100\t.\tA\tC\t.\t.\tDP=1;END=", 0},
      {"chr1\t100\t.\tA\tC\t.\t.\tEND=200;END=5", 0}, {"chr1\t100\t.\tA\tC\t12abc\t.\t.", 0},
      {"chr1\t100\t.\tA\tC\t1.2.3\t.\t.", 0},     {"chr1\t100\t.\tA\tC\t30\t.\t.\tGT", 1},
      {"chr1\t100\t.\tA\tC\t30\t.\t.\tGT\t0/1", 2}, {"chr1\t100\t.\tA\tC\t30\t.\t.\tGT\t0/1", 0},
      {"chr1\t100\t.\tA\tC\t30\t.\t.\t\t0/1", 1},   {"chr1\t100\t.\tA\tC\t1e3\t.\t.", 0},
      {"chr1\t1000000000\t.\tA\tC\t.\t.\t.", 0},  {"chr1\t1\t.\tA\tC\t.\t.\tEND=9999999999", 0},
      {std::string("chr1\t100\t.\tA\tC\t.\t.\tDP=1\0;END=50", 28), 0},
      // Bytes beside the digits in POS and END ('/' and ':'), in each length read.
      {"chr1\t1:0\t.\tA\tC\t.\t.\t.", 0},         {"chr1\t1/0\t.\tA\tC\t.\t.\t.", 0},
      {"chr1\t12345678:\t.\tA\tC\t.\t.\t.", 0},   {"chr1\t/23456789\t.\tA\tC\t.\t.\t.", 0},
      {"chr1\t1\t.\tA\t<NON_REF>\t.\t.\tEND=2:\tGT\t0/0", 1}, {"chr1\t1\t.\tA\t<NON_REF>\t.\t.\tEND=/2", 0},
      {"chr1\t123456789\t.\tA\t<NON_REF>\t.\t.\tEND=12345678\tGT:DP\t0/0:3", 1},
      // A sample short or a NUL, far into a long line.
      {manySamples(400), 401},                    {manySamples(400), 399},
      {withNulAt(manySamples(400), 3000), 400},   {withNulAt(manySamples(400), 90), 400},
      {withNulAt(manySamples(2), 60), 2},
  };
  for (const auto& c : doubtful) EXPECT_FALSE(vcfRecordPlainlySound(c.line, c.samples)) << c.line;
  // Seeded damage to the sound lines: a byte changed, removed or added, once or more.
  std::mt19937 rng(20261230);
  const std::string bytes = std::string("\t;.,:0123456789-+eENDX=a", 25) + '\0';
  size_t passed = 0, tried = 0;
  for (int round = 0; round < 40000; ++round) {
    const Sound& base = sound[rng() % std::size(sound)];
    std::string line = base.line;
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0 && !line.empty(); --k) {
      const size_t at = rng() % line.size();
      const char b = bytes[rng() % bytes.size()];
      switch (rng() % 3) {
        case 0: line[at] = b; break;
        case 1: line.erase(at, 1); break;
        default: line.insert(at, 1, b); break;
      }
    }
    const size_t samples = rng() % 4 == 0 ? rng() % 4 : base.samples;
    const bool variants = rng() % 4 == 0 ? !base.variants : base.variants;
    ++tried;
    VcfRecordColumns columns;
    if (!vcfRecordPlainlySound(line, samples, variants, &columns)) continue;
    ++passed;
    ASSERT_TRUE(columnsRight(line, columns)) << line;
    // A NUL cuts the copy short, so that the full check would see another line: the
    // one pass must never pass one.
    ASSERT_EQ(line.find('\0'), std::string::npos) << line;
    ASSERT_TRUE(fullPasses(line, samples, variants)) << line << " (" << samples << " samples)";
  }
  // Damage that leaves a sound line (a digit for a digit) is seen as such.
  EXPECT_GT(passed, tried / 20);
  // The checked form names the file and the line as the full check does.
  std::string scratch;
  EXPECT_NO_THROW(checkVcfRecord(std::string_view(sound[0].line), 1, "in.vcf", scratch));
  EXPECT_EQ(errorOf([&] { checkVcfRecord(std::string_view("chr1\t100\t.\tA\tC\t.\t.\tEND=99"), 0, "in.vcf", scratch); }),
            "Error: END before POS in vcf file in.vcf, at the line of chr1:100\n");
}

// Every reader's record check: as many sample columns as the header names, after a
// FORMAT column, and a QUAL that is "." or a number; the message names the file and
// the line.
TEST(VCFCacheTest, RecordsKeepTheirSamplesAndANumericQual) {
  struct Case {
    std::string line;
    size_t samples;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"c1\t100\t.\tA\tC\t12.5\tPASS\tDP=3\tGT\t0/1\t1/1", 2, nullptr},
      {"c1\t100\t.\tA\tC\t.\tPASS\tDP=3", 0, nullptr},
      {"c1\t100\t.\tA\tC\t1e3\tPASS\tDP=3\tGT\t0/1", 1, nullptr},
      {"c1\t100\t.\tA\tC\t-0.5\tPASS\tDP=3", 0, nullptr},
      {"c1\t100\t.\tA\tC\t.5\tPASS\tDP=3\tGT", 0, nullptr},
      {"c1\t100\t.\tA\tC\t12abc\tPASS\tDP=3\tGT\t0/1", 1, "Invalid QUAL 12abc in vcf file in.vcf, at the line of c1:100"},
      {"c1\t100\t.\tA\tC\tquality\tPASS\tDP=3", 0, "Invalid QUAL quality in vcf file in.vcf"},
      {"c1\t100\t.\tA\tC\t12.\t.\tDP=3", 0, nullptr},
      {"c1\t100\t.\tA\tC\t1.2.3\t.\tDP=3", 0, "Invalid QUAL 1.2.3"},
      {"c1\t100\t.\tA\tC\t30\tPASS\tDP=3", 2, "Wrong number of sample columns in vcf file in.vcf, at the line of c1:100: 0, the header names 2"},
      {"c1\t100\t.\tA\tC\t30\tPASS\tDP=3\tGT", 1, "Wrong number of sample columns in vcf file in.vcf, at the line of c1:100: 0, the header names 1"},
      {"c1\t100\t.\tA\tC\t30\tPASS\tDP=3\tGT\t0/1", 2, ": 1, the header names 2"},
      {"c1\t100\t.\tA\tC\t30\tPASS\tDP=3\tGT\t0/1\t0/1", 1, ": 2, the header names 1"},
      {"c1\t100\t.\tA\tC\t30\tPASS\tDP=3\tGT\t0/1", 0, ": 1, the header names 0"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string header = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    if (c.samples) header += "\tFORMAT";
    for (size_t i = 0; i < c.samples; ++i) header += "\tS" + std::to_string(i);
    const std::string path = indexed(dir, "in.vcf", header + "\n" + c.line + "\n");
    // The open reads the first record (where the index says the records begin): a bad
    // one is refused there or by the fetch, with the same message.
    std::string err = errorOf([&] {
      VCFCache cache(path.c_str(), GenomeIndex::Param());
      cache.setContig("c1");
      std::vector<const VCFCache::Event*> ev;
      cache.fetch(0, 1000);
      cache.getEvents(0, 1000, ev);
      if (ev.size() != 1) throw std::runtime_error("records: " + std::to_string(ev.size()));
    });
    for (size_t at; (at = err.find(path)) != std::string::npos;) err.replace(at, path.size(), "in.vcf");
    if (!c.refusal) EXPECT_EQ(err, "(no error)") << c.line;
    else EXPECT_NE(err.find(c.refusal), std::string::npos) << c.line << "\n" << err;
  }
}

TEST(VCFCacheTest, CrlfLinesReadLikeLfAndADamagedRecordNamesTheFileAndTheLine) {
  TempDir dir;
  // The CR of a CRLF line is no part of the record.
  std::string crlf =
      indexed(dir, "crlf.vcf", kSitesHeader + "chr1\t10\t.\tA\tC\t.\t.\tDP=1\r\nchr1\t20\t.\tA\tC\t.\t.\tDP=2\r\n");
  VCFCache c1(crlf.c_str(), GenomeIndex::Param());
  c1.setContig("chr1");
  std::vector<const VCFCache::Event*> ev;
  c1.fetch(0, 100);
  c1.getEvents(0, 100, ev);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_STREQ(ev[0]->infoText(), "DP=1");
  EXPECT_STREQ(ev[1]->infoText(), "DP=2");
  // A record of seven columns is refused, named by file and line.
  std::string cut = indexed(dir, "cut.vcf", kSitesHeader + "chr1\t10\t.\tA\tC\t.\t.\tDP=1\nchr1\t20\t.\tA\tC\t.\t.\n");
  VCFCache c2(cut.c_str(), GenomeIndex::Param());
  c2.setContig("chr1");
  EXPECT_EQ(errorOf([&] { window(c2, 0, 100); }), "Error: Missing or empty column in vcf file " + cut +
                                                      ", at the line of chr1:20 (eight columns are required)\n");
}

TEST(VCFCacheTest, FieldIteratorWalksInfoAndSampleColumns) {
  std::string line = "chr1\t100\t.\tA\tG\t.\t.\tDP=10;DB;AF=0.5\tGT:AD:DP\t0/1:3,4\t1/1:5,6:9";
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  VCFCache::Event ev;
  ASSERT_EQ(ev.parse(buf.data()), 0);
  auto items = [&](int sample) {
    std::vector<std::string> out;
    VCFFieldIterator it;
    for (it.init(&ev, sample); it.index >= 0; it.next())
      out.push_back(std::string(it.key, static_cast<size_t>(it.keyLength)) + "=" +
                    (it.value ? std::string(it.value, static_cast<size_t>(it.valueLength)) : "<none>"));
    return out;
  };
  EXPECT_EQ(items(-1), (std::vector<std::string>{"DP=10", "DB=<none>", "AF=0.5"}));
  EXPECT_EQ(items(0), (std::vector<std::string>{"GT=0/1", "AD=3,4", "DP="}));
  EXPECT_EQ(items(1), (std::vector<std::string>{"GT=1/1", "AD=5,6", "DP=9"}));
  EXPECT_TRUE(items(2).empty());
  std::string dot = "chr1\t100\t.\tA\tG\t.\t.\t.";
  std::vector<char> db(dot.begin(), dot.end());
  db.push_back('\0');
  ASSERT_EQ(ev.parse(db.data()), 0);
  EXPECT_EQ(items(-1), (std::vector<std::string>{".=<none>"}));
}

class VCFCacheWindows : public ::testing::TestWithParam<bool> {};

TEST_P(VCFCacheWindows, WindowsEqualBruteForceForwardJumpsAndResets) {
  TempDir dir;
  const std::string body = randomBody(3, 3000);
  const Truth truth(body);
  std::string path = GetParam() ? indexedGz(dir, "w.vcf", kHeader + body) : indexed(dir, "w.vcf", kHeader + body);
  VCFCache cache(path.c_str(), GenomeIndex::Param());
  cache.setContig("chr1");
  // Forward walk in steps: after the first indexed read no further seek is needed.
  EXPECT_EQ(window(cache, 1000, 2000), brute(truth, "chr1", 1000, 2000));
  uint64_t seeks = cache.stats().seeks;
  for (Locus a = 2000; a < 20000; a += 1000) ASSERT_EQ(window(cache, a, a + 1000), brute(truth, "chr1", a, a + 1000));
  EXPECT_EQ(cache.stats().seeks, seeks);
  EXPECT_TRUE(cache.sequential());
  // A far jump goes through the index again.
  EXPECT_EQ(window(cache, 60000, 60500), brute(truth, "chr1", 60000, 60500));
  EXPECT_GT(cache.stats().seeks, seeks);
  // A window before the cached one resets the cache.
  EXPECT_EQ(window(cache, 500, 600), brute(truth, "chr1", 500, 600));
  EXPECT_EQ(cache.windowStart(), 500u);
  // Random windows, mostly forward, with jumps back and contig changes.
  std::mt19937 rng(17);
  Locus a = 0;
  for (int i = 0; i < 400; ++i) {
    const char* chrom = (i / 100) % 2 ? "chr2" : "chr1";
    if (i % 100 == 0) {
      cache.setContig(chrom);
      a = 0;
    }
    int move = static_cast<int>(rng() % 10);
    if (move == 0)
      a = rng() % 40000;
    else
      a += rng() % 1500;
    Locus b = a + 1 + rng() % 2500;
    ASSERT_EQ(window(cache, a, b), brute(truth, chrom, a, b)) << chrom << ":" << a << "-" << b;
  }
  // A contig the index does not know gives nothing.
  cache.setContig("chrUnknown");
  EXPECT_TRUE(window(cache, 0, 100000).empty());
  cache.setContig(nullptr);
}

TEST_P(VCFCacheWindows, ClonesOnThreadsShareTheIndex) {
  TempDir dir;
  const std::string body = randomBody(5, 2000);
  const Truth truth(body);
  std::string path = GetParam() ? indexedGz(dir, "t.vcf", kHeader + body) : indexed(dir, "t.vcf", kHeader + body);
  VCFCache parent(path.c_str(), GenomeIndex::Param());
  std::vector<std::unique_ptr<VCFCache>> clones;
  for (int t = 0; t < 8; ++t) clones.push_back(parent.clone());
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      VCFCache& c = *clones[static_cast<size_t>(t)];
      EXPECT_EQ(c.index(), parent.index());
      std::mt19937 rng(static_cast<uint32_t>(t));
      const char* chrom = t % 2 ? "chr2" : "chr1";
      c.setContig(chrom);
      Locus a = 0;
      for (int i = 0; i < 150; ++i) {
        a = rng() % 8 == 0 ? rng() % 45000 : a + rng() % 800;
        Locus b = a + 1 + rng() % 1200;
        if (window(c, a, b) != brute(truth, chrom, a, b)) {
          failures[static_cast<size_t>(t)] = std::string(chrom) + ":" + std::to_string(a);
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  clones.clear();
}

INSTANTIATE_TEST_SUITE_P(Kinds, VCFCacheWindows, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "bgzf" : "plain"; });

TEST(VCFCacheTest, LongLinesGrowTheBlockSize) {
  TempDir dir;
  std::string info = "X=" + std::string(40000, 'x');
  std::string body = "chr1\t10\t.\tA\tC\t.\t.\tDP=1\n"
                     "chr1\t20\t.\tA\tC\t.\t.\t" + info + "\n"
                     "chr1\t30\t.\tA\tC\t.\t.\tDP=2\n";
  std::string path = indexed(dir, "long.vcf", kSitesHeader + body);
  VCFCache cache(path.c_str(), GenomeIndex::Param());
  cache.setContig("chr1");
  cache.fetch(0, 100);
  std::vector<const VCFCache::Event*> ev;
  cache.getEvents(0, 100, ev);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(std::string(ev[1]->infoText()), info);
  EXPECT_STREQ(ev[2]->infoText(), "DP=2");
  EXPECT_EQ(cache.blockSize(), 65536u);  // 16384 -> 32768 -> 65536
  // The settings parser.
  struct Case {
    const char* text;
    unsigned want;
  } cases[] = {{"64M", 67108864}, {"64X", 777}, {"0", 777}, {"-3", 777}, {"32k", 32768}, {"100", 100}, {nullptr, 777}};
  for (const Case& c : cases) EXPECT_EQ(VCFCache::parseSetting(c.text, 777), c.want) << (c.text ? c.text : "null");
}

TEST(VCFCacheTest, ContinuedReadDetectsAnUnsortedLine) {
  TempDir dir;
  std::string body;
  for (int p = 1000; p <= 6000; p += 100) body += "chr1\t" + std::to_string(p) + "\t.\tA\tC\t.\t.\t.\n";
  std::string path = indexed(dir, "u.vcf", kSitesHeader + body);
  // Same bytes per line, so the index stays valid: POS 2200 becomes 0050.
  std::string text = vcftest::readText(path);
  text.replace(text.find("chr1\t2200\t"), 10, "chr1\t0050\t");
  vcftest::writeText(path, text);
  VCFCache cache(path.c_str(), GenomeIndex::Param());
  cache.setContig("chr1");
  window(cache, 1000, 2000);  // reads on up to the line at 2200
  EXPECT_EQ(errorOf([&] { window(cache, 2500, 3500); }), "Error: Unsorted vcf file " + path + "\n");
}

// An index made for an earlier, shorter version of the file (its chr1 lines only), and
// a file cut at a block boundary beside its old index: refused at open, naming both
// files and the command that rebuilds the index, where reading would have lost chr2 in
// silence. An intact index older than its file only warns.
TEST(VCFCacheTest, IndexOfAnotherVersionOfTheFileIsRefused) {
  TempDir dir;
  const std::string body = randomBody(31, 4000);  // several BGZF blocks per contig
  // Earlier versions of the file: its chr1 records, the first half of those, none.
  std::string chr1Only, chr1Half;
  std::vector<std::string> chr1Lines;
  for (const std::string& l : vcfsim::dataLines(body))
    if (l.compare(0, 5, "chr1\t") == 0) chr1Lines.push_back(l);
  ASSERT_GT(chr1Lines.size(), 100u);
  for (size_t i = 0; i < chr1Lines.size(); ++i) {
    chr1Only += chr1Lines[i] + "\n";
    if (i < chr1Lines.size() / 2) chr1Half += chr1Lines[i] + "\n";
  }
  const std::string full = indexedGz(dir, "full.vcf", kHeader + body);
  const std::string old = indexedGz(dir, "old.vcf", kHeader + chr1Only);
  const std::string half = indexedGz(dir, "half.vcf", kHeader + chr1Half);
  const std::string none = indexedGz(dir, "none.vcf", kHeader);
  // Of the file without its first contig; and a third contig (chr2's lines again) with
  // the index of the copy without the middle one.
  std::string chr2Only, chr3Lines;
  for (const std::string& l : vcfsim::dataLines(body))
    if (l.compare(0, 5, "chr2\t") == 0) chr2Only += l + "\n", chr3Lines += "chr3" + l.substr(4) + "\n";
  const std::string second = indexedGz(dir, "second.vcf", kHeader + chr2Only);
  const std::string three = indexedGz(dir, "three.vcf", kHeader + body + chr3Lines);
  const std::string outer = indexedGz(dir, "outer.vcf", kHeader + chr1Only + chr3Lines);
  struct Case {
    std::string data, index, says;
  };
  std::string gz = vcftest::readText(full);
  const std::vector<Case> cases = {
      {full, second + ".tbi", "records of contig chr1 lie before the first record it knows, one of contig chr2"},
      {three, outer + ".tbi", "follow the last record it knows"},
      {full, old + ".tbi", "records of contig chr2 follow the last record it knows"},
      {full, half + ".tbi", "records of contig chr1 follow the last record it knows"},
      {full, none + ".tbi", "it knows no record, yet the file holds records of contig chr1"},
      {"", full + ".tbi", "its entry for contig chr2 points at offset"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string path = dir.file("case" + std::to_string(k++) + ".vcf.gz");
    std::string data = c.data.empty() ? std::string() : vcftest::readText(c.data);
    if (c.data.empty()) {
      // Cut where a block begins, about halfway, as a full disk leaves it.
      size_t at = 0, keep = 0;
      while (at + 18 <= gz.size() && at < gz.size() / 2) {
        keep = at;
        at += static_cast<size_t>(static_cast<unsigned char>(gz[at + 16]) | static_cast<unsigned char>(gz[at + 17]) << 8) + 1;
      }
      data = gz.substr(0, keep);
    }
    vcftest::writeText(path, data);
    vcftest::writeText(path + ".tbi", vcftest::readText(c.index));
    testing::internal::CaptureStderr();
    const std::string err = errorOf([&] { VCFCache(path.c_str(), GenomeIndex::Param()); });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Error: The index file " + path + ".tbi does not belong to the data file " + path + ": ", 0), 0u)
        << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_NE(err.find("rebuild it with: tabix -p vcf " + path + "\n"), std::string::npos) << err;
  }
  // Intact but older than its file: a warning, and the file reads.
  struct timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimes((full + ".tbi").c_str(), past), 0);
  testing::internal::CaptureStderr();
  VCFCache ok(full.c_str(), GenomeIndex::Param());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: The index file is older than the data file: " + full + ".tbi\n");
  ok.setContig("chr2");
  EXPECT_FALSE(window(ok, 0, 50000).empty());
}

// A last line without its newline is a record where the file is whole (BGZF ending
// with its end-of-file block, as htslib reads it), and a file cut short elsewhere: BGZF
// without the end block. The index is the one of the intact lines.
TEST(VCFCacheTest, LastLineWithoutNewlineIsARecordOnlyInAWholeFile) {
  TempDir dir;
  const std::string text = kSitesHeader + "chr1\t10\t.\tA\tC\t.\t.\t.\nchr1\t20\t.\tA\tC\t.\t.\t.";
  // The index of the same lines, the last one with its line end, in the same blocks.
  const std::string intact = dir.file("intact.vcf.gz");
  {
    std::unique_ptr<IOHandle> out(IOHandle::open_compressed(intact.c_str(), "w"));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->write(text.data(), text.size()), static_cast<int64_t>(text.size()));
    ASSERT_EQ(out->write("\n", 1), 1);
    ASSERT_EQ(out->close(), 0);
  }
  indexVcfFile(intact.c_str(), nullptr);
  struct Case {
    const char* name;
    bool endBlock;
    std::vector<long> starts;  // empty: refused as truncated
  } cases[] = {{"whole.vcf.gz", true, {9, 19}}, {"cut.vcf.gz", false, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    {
      std::unique_ptr<IOHandle> out(IOHandle::open_compressed(path.c_str(), "w"));
      ASSERT_TRUE(out);
      ASSERT_EQ(out->write(text.data(), text.size()), static_cast<int64_t>(text.size()));
      ASSERT_EQ(out->close(), 0);
    }
    std::string bytes = vcftest::readText(path);
    if (!c.endBlock) vcftest::writeText(path, bytes.substr(0, bytes.size() - 28));
    vcftest::writeText(path + ".tbi", vcftest::readText(intact + ".tbi"));
    testing::internal::CaptureStderr();
    VCFCache cache(path.c_str(), GenomeIndex::Param());
    cache.setContig("chr1");
    if (c.starts.empty()) {
      EXPECT_EQ(errorOf([&] { window(cache, 0, 100); }), "Error: Truncated vcf file " + path + "\n");
    } else {
      EXPECT_EQ(window(cache, 0, 100), c.starts);
    }
    testing::internal::GetCapturedStderr();
  }
}

TEST(VCFCacheTest, TruncatedAndCorruptedFilesFail) {
  TempDir dir;
  std::string body = "chr1\t10\t.\tA\tC\t.\t.\t.\nchr1\t20\t.\tA\tC\t.\t.\t.\n";
  std::string cut = indexed(dir, "cut.vcf", kSitesHeader + body);
  std::string text = vcftest::readText(cut);
  text.back() = '.';  // the last line loses its newline; the size stays what the index saw
  vcftest::writeText(cut, text);
  VCFCache c1(cut.c_str(), GenomeIndex::Param());
  c1.setContig("chr1");
  EXPECT_EQ(errorOf([&] { window(c1, 0, 100); }), "Error: Truncated vcf file " + cut + "\n");

  std::string bad = indexed(dir, "bad.vcf", kSitesHeader + body);
  text = vcftest::readText(bad);
  text.replace(text.find("chr1\t20"), 7, "chrX\t20");
  vcftest::writeText(bad, text);
  VCFCache c2(bad.c_str(), GenomeIndex::Param());
  c2.setContig("chr1");
  EXPECT_EQ(errorOf([&] { window(c2, 0, 100); }),
            "Error: Corrupted index for " + bad + ": it puts contig chr1 where the file has a record of chrX; remove it and index the file again\n");

  // A data line of fewer than three columns (same length, so the index still fits).
  std::string two = indexed(dir, "two.vcf", kSitesHeader + body);
  text = vcftest::readText(two);
  size_t at = text.find("chr1\t20\t.\tA\tC\t.\t.\t.");
  text.replace(at, 19, "chr1\t20____________");
  vcftest::writeText(two, text);
  VCFCache c3(two.c_str(), GenomeIndex::Param());
  c3.setContig("chr1");
  EXPECT_EQ(errorOf([&] { window(c3, 0, 100); }), "Error: Corrupted vcf file " + two + "\n");
}

TEST(VCFCacheTest, HeaderFirstEventAndContigChecks) {
  TempDir dir;
  std::string body = "chr1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\nchr2\t20\t.\tA\tC\t.\t.\t.\tGT\t0/1\n";
  std::string gz = indexedGz(dir, "h.vcf", kHeader + body);
  VCFCache cache(gz.c_str(), GenomeIndex::Param());
  VCFHeader h;
  std::vector<char> buf;
  const VCFCache::Event* first = cache.readFirstEvent(h, buf);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->chrom(), "chr1");
  EXPECT_EQ(first->start, 9);
  EXPECT_EQ(h.samples, (std::vector<std::string>{"S1"}));
  // The reading position was restored: windows still work.
  cache.setContig("chr2");
  EXPECT_EQ(window(cache, 0, 100), (std::vector<long>{19}));
  // Lengths come from the header where the index (.tbi) has none.
  const std::vector<Contig>& contigs = cache.getContigs();
  ASSERT_GE(contigs.size(), 2u);
  EXPECT_STREQ(contigs[0].name, "chr1");
  EXPECT_EQ(contigLength(contigs[0]), 100000);
  EXPECT_EQ(contigLength(contigs[1]), 50000);

  auto check = [&](const std::string& header, std::vector<std::pair<const char*, int>> ref, bool strict,
                   std::string& err) {
    std::string p = indexed(dir, "c" + std::to_string(std::hash<std::string>()(header + (strict ? "s" : ""))) + ".vcf",
                            header + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    VCFCache c(p.c_str(), GenomeIndex::Param());
    std::vector<Contig> list;
    std::map<std::string, int> index;
    for (auto& [n, l] : ref) {
      index[n] = static_cast<int>(list.size());
      list.push_back(makeContig(n, l));
    }
    testing::internal::CaptureStderr();
    bool ok = c.checkContigs(list, index, strict);
    err = testing::internal::GetCapturedStderr();
    return ok;
  };
  std::string err;
  const std::string v = "##fileformat=VCFv4.2\n";
  EXPECT_FALSE(check(v + "##contig=<ID=chr1,length=1000>\n", {{"chr1", 1001}}, false, err));
  EXPECT_NE(err.find("Contig chr1 has a different size in the vcf file"), std::string::npos) << err;
  EXPECT_TRUE(check(v + "##contig=<ID=chr1>\n", {{"chr1", 5}}, true, err));
  EXPECT_TRUE(check(v + "##contig=<ID=chr1,length=5>\n##contig=<ID=chrZ,length=9>\n", {{"chr1", 5}}, false, err));
  EXPECT_EQ(err, "");
  EXPECT_FALSE(check(v + "##contig=<ID=chr1,length=5>\n##contig=<ID=chrZ,length=9>\n", {{"chr1", 5}}, true, err));
  EXPECT_NE(err.find("Contig chrZ from the vcf file"), std::string::npos) << err;
  EXPECT_TRUE(check(v + "##contig=<ID=chrQ,length=5>\n", {{"chr1", 5}}, false, err));
  EXPECT_NE(err.find("Warning: Contigs in the vcf file"), std::string::npos) << err;
  EXPECT_TRUE(check(v, {{"chr1", 5}}, true, err));
  EXPECT_TRUE(checkVcfContigs(nullptr, "/no/such/file", true));
}

// The contigs that hold records, against the reference: none of them there refuses
// the file (every reader would see nothing); some missing warn once with their count.
TEST(VCFCacheTest, RecordContigsTheReferenceLacksAreRefusedOrCounted) {
  TempDir dir;
  struct Case {
    std::string body;
    bool ok;
    const char* message;  // in standard error; null: nothing printed
  } cases[] = {
      {"chr1\t10\t.\tA\tC\t.\t.\t.\nchr2\t10\t.\tA\tC\t.\t.\t.\n", true, nullptr},
      {"1\t10\t.\tA\tC\t.\t.\t.\n2\t10\t.\tA\tC\t.\t.\t.\n", false,
       "none of the contigs of @ are in the reference; its first is 1, the reference's chr1"},
      {"chr1\t10\t.\tA\tC\t.\t.\t.\nchrUn\t10\t.\tA\tC\t.\t.\t.\nchrUn2\t5\t.\tA\tC\t.\t.\t.\n", true,
       "Warning: 2 of the 3 contigs with records in vcf file @ are not in the reference (the first is chrUn)"},
      // chr2 ends at 50000: a deletion across the end is in it, two records are past it.
      {"chr1\t10\t.\tA\tC\t.\t.\t.\nchr2\t49999\t.\tACGT\tA\t.\t.\t.\nchr2\t50001\t.\tA\tC\t.\t.\t.\n"
       "chr2\t60000\t.\tA\tC\t.\t.\t.\n",
       true, "Warning: 2 records of vcf file @ lie past the end of their contig in the reference (the first at chr2:50001)"},
  };
  std::vector<Contig> reference = {makeContig("chr1", 100000), makeContig("chr2", 50000)};
  std::map<std::string, int> index = {{"chr1", 0}, {"chr2", 1}};
  int n = 0;
  for (const Case& c : cases) {
    // Without contig lines: the records alone decide.
    const std::string path = indexed(dir, "r" + std::to_string(n++) + ".vcf",
                                     "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + c.body);
    VCFCache cache(path.c_str(), GenomeIndex::Param());
    testing::internal::CaptureStderr();
    const bool ok = cache.checkContigs(reference, index, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.body;
    if (!c.message) {
      EXPECT_EQ(err, "") << c.body;
      continue;
    }
    std::string want = c.message;
    want.replace(want.find('@'), 1, path);
    EXPECT_NE(err.find(want), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// The header checks every reader makes when it opens a file.
TEST(VCFCacheTest, HeadersWithoutColumnsOrWithBadSampleNamesAreRefused) {
  TempDir dir;
  const std::string v = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=1000>\n";
  const std::string cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
  struct Case {
    std::string columns;  // the "#CHROM" line and its end, or "" for none
    std::string samples;  // sample part of the record
    const char* refusal;  // null: opens and reads the record
  } cases[] = {
      {cols + "\n", "", nullptr},
      {cols + "\tFORMAT\tA\tB\n", "\tGT\t0/1\t1/1", nullptr},
      {cols + "\tFORMAT\tA\tB\r\n", "\tGT\t0/1\t1/1", nullptr},  // the CR of a CRLF line
      {"", "", "has no \"#CHROM\" line naming its columns"},
      {"", "\tGT\t0/1", "has no \"#CHROM\" line naming its columns"},
      {cols + "\tFORMAT\tA\tA\n", "\tGT\t0/1\t1/1", "Sample name A is given twice in the \"#CHROM\" line of vcf file @"},
      {cols + "\tFORMAT\tA\tB\tA\n", "\tGT\t0/1\t1/1\t0/0", "Sample name A is given twice"},
      {cols + "\tFORMAT\tS\x1b" "1\tB\n", "\tGT\t0/1\t1/1", "Sample name \"S\\x1b1\" of vcf file @ holds the control character 0x1b"},
      {cols + "\tFORMAT\tA\r\tB\n", "\tGT\t0/1\t1/1", "Sample name \"A\\x0d\" of vcf file @ holds the control character 0x0d"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir.file("h" + std::to_string(n++) + ".vcf");
    vcftest::writeText(path, v + c.columns + "chr1\t10\t.\tA\tC\t.\t.\t." + c.samples + "\n");
    indexVcfFile(path.c_str(), nullptr);
    std::string err = errorOf([&] {
      VCFCache cache(path.c_str(), GenomeIndex::Param());
      cache.setContig("chr1");
      if (window(cache, 0, 100).size() != 1) throw std::runtime_error("record lost");
    });
    if (!c.refusal) {
      EXPECT_EQ(err, "(no error)") << c.columns;
      continue;
    }
    std::string want = c.refusal;
    if (size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, path);
    EXPECT_NE(err.find(want), std::string::npos) << c.columns << "\n" << err;
  }
}

// A record at POS 0 (a telomere) is handed to the readers that ask for every record,
// with the contig's first window, and to no other.
TEST(VCFCacheTest, PositionZeroIsKeptForReadersThatAskForIt) {
  TempDir dir;
  const std::string path = indexed(dir, "t.vcf", kSitesHeader + "chr1\t0\t.\tN\t.[chr2:5[\t.\t.\t.\nchr1\t5\t.\tA\tC\t.\t.\t.\n");
  for (bool keep : {false, true}) {
    VCFCache cache(path.c_str(), GenomeIndex::Param());
    cache.keepPositionZero(keep);
    std::unique_ptr<VCFCache> copy = cache.clone();
    for (VCFCache* c : {&cache, copy.get()}) {
      c->setContig("chr1");
      EXPECT_EQ(window(*c, 0, 100), keep ? (std::vector<long>{-1, 4}) : (std::vector<long>{4})) << keep;
      // A later window does not hand it out again.
      EXPECT_EQ(window(*c, 3, 100), (std::vector<long>{4})) << keep;
    }
  }
}

}  // namespace
}  // namespace galvorin
