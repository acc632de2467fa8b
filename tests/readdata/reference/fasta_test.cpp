#include "readdata/reference/fasta.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_files.h"

namespace galvorin {
namespace {

using testing_files::TempDir;

struct Seq {
  std::string name;
  std::string bases;
};

// Writes a FASTA with `width` bases per line and `eol` line ends, and its ".fai"
// beside it (as faiName, default path + ".fai"). Returns the FASTA path.
std::string writeFasta(const TempDir& dir, const std::string& name, const std::vector<Seq>& seqs, size_t width,
                       const std::string& eol, const std::string& preamble = "", std::string faiName = "") {
  std::string fa = preamble, fai;
  for (const Seq& s : seqs) {
    fa += ">" + s.name + " description" + eol;
    size_t offset = fa.size();
    for (size_t i = 0; i < s.bases.size(); i += width) fa += s.bases.substr(i, width) + eol;
    fai += s.name + "\t" + std::to_string(s.bases.size()) + "\t" + std::to_string(offset) + "\t" +
           std::to_string(width) + "\t" + std::to_string(width + eol.size()) + "\n";
  }
  std::string path = dir.write(name, fa);
  dir.write(faiName.empty() ? name + ".fai" : faiName, fai);
  return path;
}

std::string randomBases(size_t n, uint32_t seed, bool softMask) {
  std::mt19937 rng(seed);
  static const char kUpper[] = "ACGTN";
  std::string s(n, 'A');
  for (size_t i = 0; i < n; ++i) {
    s[i] = kUpper[rng() % 5];
    if (softMask && (i / 37) % 3 == 1) s[i] = static_cast<char>(std::tolower(s[i]));
  }
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(c));
  return s;
}

std::string fetchString(FAHandle& fa, const char* contig, Locus start, Locus end) {
  std::string out(end > start ? end - start : 0, '\0');
  int n = fa.fetch(contig, start, end, out.data());
  if (n < 0) return "<fail>";
  out.resize(static_cast<size_t>(n));
  return out;
}

struct Layout {
  const char* name;
  size_t width;
  const char* eol;
};

class FastaLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(FastaLayouts, RandomRangesMatchTheSequence) {
  TempDir dir;
  const Layout& l = GetParam();
  std::vector<Seq> seqs = {{"chr1", randomBases(5000, 1, true)}, {"chr2", randomBases(61, 2, false)},
                           {"chrM", randomBases(60, 3, true)},   {"one", "g"}};
  FAHandle fa(writeFasta(dir, "ref.fa", seqs, l.width, l.eol).c_str());
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    const Seq& s = seqs[rng() % seqs.size()];
    Locus a = rng() % (s.bases.size() + 1), b = rng() % (s.bases.size() + 3);
    if (a > b) std::swap(a, b);
    std::string want = a < s.bases.size() ? upper(s.bases.substr(a, b - a)) : "";
    ASSERT_EQ(fetchString(fa, s.name.c_str(), a, b), want) << s.name << ":" << a << "-" << b;
  }
}

TEST_P(FastaLayouts, LineBreaksClampingAndCase) {
  TempDir dir;
  const Layout& l = GetParam();
  std::string bases = randomBases(200, 9, true);
  FAHandle fa(writeFasta(dir, "ref.fa", {{"c", bases}}, l.width, l.eol).c_str());
  EXPECT_EQ(fetchString(fa, "c", 59, 62), upper(bases.substr(59, 3)));  // across the line end
  EXPECT_EQ(fetchString(fa, "c", 150, 1000), upper(bases.substr(150)));  // end clamped
  EXPECT_EQ(fetchString(fa, "c", 200, 210), "");                         // start == length
  EXPECT_EQ(fetchString(fa, "c", 10, 10), "");
  EXPECT_EQ(fetchString(fa, "c", 0, 200), upper(bases));
  char c;
  EXPECT_EQ(fa.fetch("absent", 0, 1, &c), -1);
}

const Layout kLayouts[] = {{"Lf60", 60, "\n"}, {"Crlf60", 60, "\r\n"}, {"Lf7", 7, "\n"}, {"Lf1", 1, "\n"}};
INSTANTIATE_TEST_SUITE_P(Layouts, FastaLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

TEST(Fasta, SoftMaskAndIupacCodes) {
  TempDir dir;
  FAHandle fa(writeFasta(dir, "ref.fa", {{"c", "acgtnRYKMswbdhvNx"}}, 60, "\n").c_str());
  EXPECT_EQ(fetchString(fa, "c", 0, 17), "ACGTNRYKMSWBDHVNX");
}

TEST(Fasta, ContigListAndIndexOf) {
  TempDir dir;
  FAHandle fa(
      writeFasta(dir, "ref.fa", {{"chr2", "ACGT"}, {"chr1", "AC"}, {"chrX", std::string(70, 'T')}}, 60, "\n").c_str());
  std::vector<Contig> contigs;
  std::map<std::string, int> indexOf = {{"chr1", 0}};
  contigs.push_back(Contig{"chr1", 0, 2});
  EXPECT_EQ(fa.getContigs(contigs, indexOf), 3u);
  ASSERT_EQ(contigs.size(), 3u);
  EXPECT_STREQ(contigs[1].name, "chr2");
  EXPECT_EQ(contigs[1].length, 4u);
  EXPECT_EQ(contigs[1].start, 0u);
  EXPECT_STREQ(contigs[2].name, "chrX");
  EXPECT_EQ(contigs[2].length, 70u);
  EXPECT_EQ(indexOf.at("chrX"), 2);
  ASSERT_NE(fa.entry("chrX"), nullptr);
  EXPECT_EQ(fa.entry("chrX")->row, 2);
  EXPECT_EQ(fa.contigNames().size(), 3u);
}

TEST(Fasta, AcceptedPreambleAndAlternateIndexName) {
  TempDir dir;
  std::string preamble = "\n\r\n;comment\n;" + std::string(3000, 'c') + "\n";
  std::string path = writeFasta(dir, "ref.fa", {{"c", "ACGTACGT"}}, 60, "\n", preamble, "ref.fai");
  FAHandle fa(path.c_str());  // only ref.fai exists
  EXPECT_EQ(fetchString(fa, "c", 2, 6), "GTAC");
}

TEST(Fasta, CopiesReadInParallel) {
  TempDir dir;
  std::vector<Seq> seqs = {{"a", randomBases(20000, 4, true)}, {"b", randomBases(30000, 5, false)}};
  FAHandle fa(writeFasta(dir, "ref.fa", seqs, 60, "\n").c_str());
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      FAHandle mine(fa);
      std::mt19937 rng(t);
      for (int i = 0; i < 500; ++i) {
        const Seq& s = seqs[rng() % 2];
        Locus a = rng() % s.bases.size();
        Locus b = std::min<Locus>(a + rng() % 2000, s.bases.size());
        if (fetchString(mine, s.name.c_str(), a, b) != upper(s.bases.substr(a, b - a))) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  EXPECT_EQ(fetchString(fa, "a", 0, 10), upper(seqs[0].bases.substr(0, 10)));  // parent still reads
}

TEST(Fasta, TruncatedContigReportsAndStaysUsable) {
  TempDir dir;
  std::string path = dir.write("ref.fa", ">c\nACGTACGTAC\nACGT\n>d\nGG\n");
  // "c" claims 30 bases; the file ends well before that.
  dir.write("ref.fa.fai", "d\t2\t22\t60\t61\nc\t30\t3\t10\t11\n");
  FAHandle fa(path.c_str());
  std::string out(30, '\0');
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fa.fetch("c", 0, 30, out.data()), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Error: Truncated contig c in FASTA file " + path + "\n");
  EXPECT_EQ(fetchString(fa, "d", 0, 2), "GG");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fa.fetch("c", 28, 30, out.data()), -1);  // starts past the file's end
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to seek to contig c:28 in FASTA file " + path), std::string::npos) << err;
}

// Construction failures: what is thrown and what is printed first.
struct OpenCase {
  const char* name;
  const char* fasta;      // null: no FASTA file
  const char* fai;        // null: no index
  const char* openAs;     // path relative to the temp dir; default "ref.fa"
  const char* thrown;     // "%s" is the temp dir
  const char* printed;
};

class FastaOpenErrors : public ::testing::TestWithParam<OpenCase> {};

std::string expand(const char* fmt, const std::string& dir) {
  std::string s = fmt;
  for (size_t p; (p = s.find("%s")) != std::string::npos;) s.replace(p, 2, dir);
  return s;
}

TEST_P(FastaOpenErrors, ThrowsInvalidArgument) {
  TempDir dir;
  const OpenCase& c = GetParam();
  if (c.fasta) dir.write("ref.fa", c.fasta);
  if (c.fai) dir.write("ref.fa.fai", c.fai);
  std::string path = c.openAs ? (std::string(c.openAs).find("://") != std::string::npos ? c.openAs : dir.file(c.openAs))
                              : dir.file("ref.fa");
  ::testing::internal::CaptureStderr();
  try {
    FAHandle fa(path.c_str());
    ::testing::internal::GetCapturedStderr();
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.what(), expand(c.thrown, dir.path()));
    EXPECT_EQ(err, expand(c.printed, dir.path()));
  }
}

const OpenCase kOpenCases[] = {
    {"MissingFasta", nullptr, nullptr, nullptr, "Error: Failed to open FASTA file %s/ref.fa: No such file or directory\n",
     ""},
    {"MissingIndex", ">c\nAC\n", nullptr, nullptr, "Error: Failed to find FASTA index file for %s/ref.fa; create it with: samtools faidx %s/ref.fa\n", ""},
    {"IndexGivenAsFasta", nullptr, "c\t2\t3\t60\t61\n", "ref.fa.fai", "Error: FASTA input %s/ref.fa.fai is an index file\n",
     ""},
    {"InvalidHeader", "ACGT\n>c\nAC\n", "c\t2\t9\t60\t61\n", nullptr, "Error: Invalid input file",
     "Error: FASTA: Invalid header at line 1 in %s/ref.fa\n"},
    {"InvalidHeaderAfterBlanks", "\n;x\nhello\n>c\n", "c\t2\t9\t60\t61\n", nullptr, "Error: Invalid input file",
     "Error: FASTA: Invalid header at line 3 in %s/ref.fa\n"},
    {"DuplicateIndexRow", ">c\nAC\n", "c\t2\t3\t60\t61\nc\t2\t3\t60\t61\n", nullptr,
     "Error: Invalid input file %s/ref.fa.fai", "Error: FASTA: Duplicate index entry at line 2\n"},
    {"MalformedIndexRow", ">c\nAC\n", "c\t2\t3\t60\n", nullptr, "Error: Invalid input file %s/ref.fa.fai",
     "Error: FASTA: Malformed index entry at line 1\n"},
    {"IndexRowWithoutTab", ">c\nAC\n", "c 2 3 60 61\n", nullptr, "Error: Invalid input file %s/ref.fa.fai",
     "Error: FASTA: Malformed index entry at line 1\n"},
    {"IndexZeroLineBases", ">c\nAC\n", "c\t2\t3\t0\t1\n", nullptr, "Error: Invalid input file %s/ref.fa.fai",
     "Error: FASTA: Malformed index entry at line 1\n"},
    {"IndexNegativeLength", ">c\nAC\n", "c\t-2\t3\t60\t61\n", nullptr, "Error: Invalid input file %s/ref.fa.fai",
     "Error: FASTA: Malformed index entry at line 1\n"},
    {"RemoteReference", nullptr, nullptr, "https://example.invalid/ref.fa",
     "Error: Reference https://example.invalid/ref.fa is not a local file: the reference and its .fai index must be "
     "local files\n",
     ""},
    {"RemoteS3Reference", nullptr, nullptr, "s3://bucket/ref.fa",
     "Error: Reference s3://bucket/ref.fa is not a local file: the reference and its .fai index must be local files\n",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, FastaOpenErrors, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

TEST(Fasta, CommentTooLong) {
  TempDir dir;
  dir.write("ref.fa", ";" + std::string(1023 * 12, 'c') + "\n>c\nAC\n");
  dir.write("ref.fa.fai", "c\t2\t9\t60\t61\n");
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(FAHandle(dir.file("ref.fa").c_str()), std::invalid_argument);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: FASTA: Comment too long at line 1 in " + dir.file("ref.fa") + "\n");
}

TEST(Fasta, EmptyFileWithEmptyIndexOpens) {
  TempDir dir;
  dir.write("ref.fa", "");
  dir.write("ref.fa.fai", "");
  FAHandle fa(dir.file("ref.fa").c_str());
  std::vector<Contig> contigs;
  std::map<std::string, int> indexOf;
  EXPECT_EQ(fa.getContigs(contigs, indexOf), 0u);
}

TEST(Fasta, ExtensionOnlyFromTheFileName) {
  // "/x.d/ref" has no extension: "/x.fai" must not be taken for its index.
  TempDir dir;
  dir.write("x.d/ref", ">c\nAC\n");
  dir.write("x.fai", "c\t2\t3\t60\t61\n");
  EXPECT_THROW(FAHandle(dir.file("x.d/ref").c_str()), std::invalid_argument);
}

}  // namespace
}  // namespace galvorin
