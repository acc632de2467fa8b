/*
 * Checks FAHandle against FASTA files and indexes built in a temporary directory. writeFasta lays
 * out known sequences and derives the index rows from the same bytes, so expected bases come from
 * memory and not from a second reader. fetchString turns a fetch into a comparable string, and
 * upper() is applied to the expected side because fetched bases come back in upper case. The
 * failure tests write files that are malformed or disagree with their index, then compare the
 * exception text and, in most of them, the stderr output. A stderr capture has to be ended before
 * the next one starts, which shapes the order of statements around the try blocks.
 */
#include "readdata/reference/fasta.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cctype>
#include <fstream>
#include <iterator>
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
  // The preamble goes in first, so the offsets taken from fa.size() below already count its bytes.
  std::string fa = preamble, fai;
  for (const Seq& s : seqs) {
    fa += ">" + s.name + " description" + eol;
    // Taken after the header line: the index wants the byte of the contig's first base. For a
    // first contig "c" without preamble that is 15, the length of ">c description" and one line
    // feed.
    size_t offset = fa.size();
    // A last line shorter than width still gets its line end, so each contig's bases end with eol.
    for (size_t i = 0; i < s.bases.size(); i += width) fa += s.bases.substr(i, width) + eol;
    // The last two columns are bases per line and bytes per line. They differ by the line end, so
    // 60 bases give 61 with a line feed and 62 with CR LF.
    fai += s.name + "\t" + std::to_string(s.bases.size()) + "\t" + std::to_string(offset) + "\t" +
           std::to_string(width) + "\t" + std::to_string(width + eol.size()) + "\n";
  }
  std::string path = dir.write(name, fa);
  dir.write(faiName.empty() ? name + ".fai" : faiName, fai);
  return path;
}

// Gives the same bases for the same seed, so a failing range can be reproduced. N is drawn as
// often as each of the four bases.
std::string randomBases(size_t n, uint32_t seed, bool softMask) {
  std::mt19937 rng(seed);
  static const char kUpper[] = "ACGTN";
  std::string s(n, 'A');
  for (size_t i = 0; i < n; ++i) {
    s[i] = kUpper[rng() % 5];
    // Lower case comes in runs of 37 bases, at 37-73, 148-184 and so on. The period does not
    // divide 60, so the case changes fall at varying columns of a 60-base line.
    if (softMask && (i / 37) % 3 == 1) s[i] = static_cast<char>(std::tolower(s[i]));
  }
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(c));
  return s;
}

// Fills each "%s" in an expected message with the same path. The search restarts from the front
// after every replacement, so the inserted text must not contain "%s" itself or the loop would not
// end.
std::string expand(const char* fmt, const std::string& dir) {
  std::string s = fmt;
  for (size_t p; (p = s.find("%s")) != std::string::npos;) s.replace(p, 2, dir);
  return s;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sizes the buffer for the whole requested range, then shortens it to the count that fetch
// returned, which is how a clamped end becomes visible to the caller. A negative result becomes
// "<fail>", a string that no sequence in these tests equals. Exceptions from fetch pass through.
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
  // The lengths sit around the 60-base line: chr2 spills a single base onto a second line, chrM
  // fills exactly one line, and "one" has one base in all. The lower case "g" also checks the case
  // conversion.
  std::vector<Seq> seqs = {{"chr1", randomBases(5000, 1, true)}, {"chr2", randomBases(61, 2, false)},
                           {"chrM", randomBases(60, 3, true)},   {"one", "g"}};
  FAHandle fa(writeFasta(dir, "ref.fa", seqs, l.width, l.eol).c_str());
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    const Seq& s = seqs[rng() % seqs.size()];
    // a can equal the length and b can exceed it by two, so starts at the end and ends past it
    // both occur. The swap keeps a as the smaller value, which also means a never exceeds the
    // length.
    Locus a = rng() % (s.bases.size() + 1), b = rng() % (s.bases.size() + 3);
    if (a > b) std::swap(a, b);
    // substr cuts the count at the end of the string, the same clamping expected of fetch. A start
    // equal to the length expects an empty result, not a failure.
    std::string want = a < s.bases.size() ? upper(s.bases.substr(a, b - a)) : "";
    ASSERT_EQ(fetchString(fa, s.name.c_str(), a, b), want) << s.name << ":" << a << "-" << b;
  }
}

TEST_P(FastaLayouts, LineBreaksClampingAndCase) {
  TempDir dir;
  const Layout& l = GetParam();
  std::string bases = randomBases(200, 9, true);
  FAHandle fa(writeFasta(dir, "ref.fa", {{"c", bases}}, l.width, l.eol).c_str());
  // With 60 bases per line this reads base 59 from the first line and bases 60 and 61 from the
  // second. At 7 per line the range lies inside one line, columns 3 to 5.
  EXPECT_EQ(fetchString(fa, "c", 59, 62), upper(bases.substr(59, 3)));  // across the line end
  EXPECT_EQ(fetchString(fa, "c", 150, 1000), upper(bases.substr(150)));  // end clamped
  EXPECT_EQ(fetchString(fa, "c", 200, 210), "");                         // start == length
  EXPECT_EQ(fetchString(fa, "c", 10, 10), "");
  EXPECT_EQ(fetchString(fa, "c", 0, 200), upper(bases));
  char c;
  // An unknown contig is reported by the return value, not by an exception, unlike a file that
  // contradicts its index.
  EXPECT_EQ(fa.fetch("absent", 0, 1, &c), -1);
}

// One base per line puts a line end after every base, and 7 makes short ranges span several lines.
// The CR LF row checks that two bytes are skipped at each line end.
const Layout kLayouts[] = {{"Lf60", 60, "\n"}, {"Crlf60", 60, "\r\n"}, {"Lf7", 7, "\n"}, {"Lf1", 1, "\n"}};
INSTANTIATE_TEST_SUITE_P(Layouts, FastaLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

TEST(Fasta, SoftMaskAndIupacCodes) {
  TempDir dir;
  FAHandle fa(writeFasta(dir, "ref.fa", {{"c", "acgtnRYKMswbdhvNx"}}, 60, "\n").c_str());
  // Ambiguity codes are only changed to upper case, not replaced by N. Even "x" survives as "X".
  EXPECT_EQ(fetchString(fa, "c", 0, 17), "ACGTNRYKMSWBDHVNX");
}

TEST(Fasta, ContigListAndIndexOf) {
  TempDir dir;
  FAHandle fa(
      writeFasta(dir, "ref.fa", {{"chr2", "ACGT"}, {"chr1", "AC"}, {"chrX", std::string(70, 'T')}}, 60, "\n").c_str());
  std::vector<Contig> contigs;
  // The caller already holds chr1, so getContigs must append just the two new contigs and number
  // them on from there. chr2 thus becomes 1 here although it is row 0 of the index.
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
  // The row counts lines of the index and does not depend on the caller's numbering. For chrX both
  // happen to be 2; chr2 and chr1 differ, which the loop below checks.
  EXPECT_EQ(fa.entry("chrX")->row, 2);
  // Both the row list and the plain form are in ".fai" order, whatever a caller held.
  const std::vector<std::pair<std::string, uint32_t>> rows = {{"chr2", 4}, {"chr1", 2}, {"chrX", 70}};
  ASSERT_EQ(fa.contigCount(), rows.size());
  std::vector<Contig> plain;
  fa.getContigs(plain);
  ASSERT_EQ(plain.size(), rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    EXPECT_STREQ(fa.contigName(k), rows[k].first.c_str());
    EXPECT_STREQ(plain[k].name, rows[k].first.c_str());
    EXPECT_EQ(plain[k].length, rows[k].second);
    EXPECT_EQ(fa.entry(rows[k].first.c_str())->row, static_cast<int>(k));
  }
}

TEST(Fasta, AcceptedPreambleAndAlternateIndexName) {
  TempDir dir;
  // Blank lines, with either line end, and ";" comments may come before the first header. The
  // second comment is 3001 characters long, yet it is accepted; CommentTooLong covers the refusal.
  std::string preamble = "\n\r\n;comment\n;" + std::string(3000, 'c') + "\n";
  std::string path = writeFasta(dir, "ref.fa", {{"c", "ACGTACGT"}}, 60, "\n", preamble, "ref.fai");
  FAHandle fa(path.c_str());  // only ref.fai exists
  EXPECT_EQ(fetchString(fa, "c", 2, 6), "GTAC");
}

TEST(Fasta, CopiesReadInParallel) {
  TempDir dir;
  std::vector<Seq> seqs = {{"a", randomBases(20000, 4, true)}, {"b", randomBases(30000, 5, false)}};
  FAHandle fa(writeFasta(dir, "ref.fa", seqs, 60, "\n").c_str());
  // Each thread writes only its own element, so the counters need no lock. They are read after the
  // joins.
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Copied inside the thread, so several copies may be made from the parent at once, and each
      // thread then fetches through its own handle. Sharing fa itself for the fetches is not what
      // this test covers.
      FAHandle mine(fa);
      std::mt19937 rng(t);
      for (int i = 0; i < 500; ++i) {
        const Seq& s = seqs[rng() % 2];
        Locus a = rng() % s.bases.size();
        // The end is clamped here because substr is asked for b - a bases and both sides should
        // describe the same range.
        Locus b = std::min<Locus>(a + rng() % 2000, s.bases.size());
        if (fetchString(mine, s.name.c_str(), a, b) != upper(s.bases.substr(a, b - a))) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  EXPECT_EQ(fetchString(fa, "a", 0, 10), upper(seqs[0].bases.substr(0, 10)));  // parent still reads
}

// A FASTA that no longer matches its ".fai": cut short, or re-wrapped by another tool
// after the index was made. The last contig is written with `fileWidth` bases per
// line, its index row describes `faiWidth`; nothing may come back as bases that are
// not bases.
struct LayoutCase {
  const char* name;
  // Bases per line actually written for contig "c", and the number its index row claims.
  size_t fileWidth, faiWidth;
  size_t cut;             // bytes removed from the end of the FASTA
  bool failsAtOpen;       // else the fetch of `from`-`to` on contig "c" fails
  Locus from, to;
  const char* says;       // part of the message; "%s" is the FASTA's path
};

class FastaLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FastaLayout, RefusedNamingTheIndexAndTheFix) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  // "a" is shorter than a line and "b" is laid out as its index says; only "c", the
  // last contig, was re-wrapped or cut.
  const std::vector<Seq> seqs = {
      {"a", randomBases(40, 3, false)}, {"b", randomBases(100, 4, false)}, {"c", randomBases(330, 5, true)}};
  // Returns the FASTA text and appends the matching index rows to fai, with only contig "c" using
  // cWidth. Since "a" and "b" keep 60 bases per line, "c" starts at byte 152 in either layout: 3 +
  // 41 for "a", 3 + 102 for "b" and 3 for its own header.
  auto layout = [&](size_t cWidth, std::string& fai) {
    std::string fa;
    for (const Seq& q : seqs) {
      const size_t width = q.name == "c" ? cWidth : 60;
      fa += ">" + q.name + "\n";
      fai += q.name + "\t" + std::to_string(q.bases.size()) + "\t" + std::to_string(fa.size()) + "\t" +
             std::to_string(width) + "\t" + std::to_string(width + 1) + "\n";
      for (size_t i = 0; i < q.bases.size(); i += width) fa += q.bases.substr(i, width) + "\n";
    }
    return fa;
  };
  std::string fai, unused;
  // Two passes make the mismatch: the index rows come from the first and the file text from the
  // second, each pass discarding its other half.
  layout(c.faiWidth, fai);
  std::string fa = layout(c.fileWidth, unused);
  const std::string path = dir.write("ref.fa", fa.substr(0, fa.size() - c.cut));
  dir.write("ref.fa.fai", fai);
  std::string what;
  ::testing::internal::CaptureStderr();
  // The two failures have different types: opening throws invalid_argument and fetching throws
  // runtime_error. Neither derives from the other, so a failure at the wrong stage is not mistaken
  // for the right one.
  try {
    FAHandle fa(path.c_str());
    EXPECT_FALSE(c.failsAtOpen) << "opened";
    // Bases before the first disagreement still read right.
    EXPECT_EQ(fetchString(fa, "c", 0, 10), upper(seqs[2].bases.substr(0, 10)));
    EXPECT_EQ(fetchString(fa, "b", 0, 100), upper(seqs[1].bases));
    std::string out(c.to - c.from, '\0');
    try {
      fa.fetch("c", c.from, c.to, out.data());
      // ADD_FAILURE does not return from the test, so the stderr capture is still ended below.
      // FAIL would leave it open for the next test.
      ADD_FAILURE() << "fetched " << out;
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
  } catch (const std::invalid_argument& e) {
    EXPECT_TRUE(c.failsAtOpen) << e.what();
    what = e.what();
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(what.find(expand(c.says, path)), std::string::npos) << what;
  EXPECT_NE(what.find("its index " + path + ".fai"), std::string::npos) << what;
  EXPECT_NE(what.find("samtools faidx " + path), std::string::npos) << what;
}

// By the index, "c" at 60 bases per line ends at 152 + 5 * 61 + 30 = 487. Written at 100 per line
// the file has 486 bytes and opening notices. At 70 it has exactly 487, so only a fetch across
// base 60, at byte 152 + 60 = 212, finds a base where a line end belongs. At 50 a base still
// stands at byte 487. The from and to values are unused in rows that fail at open.
const LayoutCase kLayoutCases[] = {
    {"CutInsideLastContig", 60, 60, 100, true, 0, 0,
     "FASTA file %s is shorter than its index %s.fai says: contig c ends at byte 487, the file has 388 bytes"},
    // The file ends before the index says because its lines are longer: told as the
    // re-wrapping it is, not as a cut.
    {"MuchWiderLinesCaughtAtOpen", 100, 60, 0, true, 0, 0, "contig c has a base at byte 212"},
    {"WiderLinesFetchedAcrossALineEnd", 70, 60, 0, false, 55, 65,
     "contig c has a base at byte 212, where the index's 60 bases per line of 61 bytes put a line end"},
    {"NarrowerLinesCaughtAtOpen", 50, 60, 0, true, 40, 70,
     "the index's last contig c ends at byte 487, and bases follow it"},
    {"NarrowerIndexFetchedAcrossALineEnd", 60, 50, 0, false, 45, 55, "contig c has a base at byte 202"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FastaLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST(Fasta, FileCutAfterOpeningStopsTheFetch) {
  TempDir dir;
  // Longer than the stream's buffer, so that the fetch must read the file again.
  std::vector<Seq> seqs = {{"c", randomBases(200000, 5, false)}};
  std::string path = writeFasta(dir, "ref.fa", seqs, 60, "\n");
  FAHandle fa(path.c_str());
  // Shortens the file under the same path while fa is open. Base 190000 lies at byte 193181, from
  // 15 header bytes, 3166 full lines of 61 and 40 more, so the fetch needs data well past the
  // 100000 bytes kept.
  dir.write("ref.fa", readFile(path).substr(0, 100000));
  std::string out(100, '\0');
  try {
    fa.fetch("c", 190000, 190100, out.data());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Truncated contig c in FASTA file " + path + "\n");
  }
}

TEST(Fasta, IndexOlderThanTheFastaWarns) {
  TempDir dir;
  std::string path = writeFasta(dir, "ref.fa", {{"c", "ACGT"}}, 60, "\n");
  // Both files were just written and could carry nearly the same time, so the index is given a
  // fixed old one instead of relying on a delay.
  struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimes((path + ".fai").c_str(), old), 0);
  ::testing::internal::CaptureStderr();
  FAHandle fa(path.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: The index file is older than the data file: " + path + ".fai\n");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(::utimes(path.c_str(), old), 0);  // same age: no warning
  FAHandle same(path.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Construction failures: what is thrown and what is printed first.
struct OpenCase {
  // The name becomes part of the gtest test name, so it may hold only letters, digits and
  // underscores and must be unique in the table.
  const char* name;
  const char* fasta;      // null: no FASTA file
  const char* fai;        // null: no index
  const char* openAs;     // path relative to the temp dir; default "ref.fa"
  const char* thrown;     // "%s" is the temp dir
  const char* printed;
};

class FastaOpenErrors : public ::testing::TestWithParam<OpenCase> {};


TEST_P(FastaOpenErrors, ThrowsInvalidArgument) {
  TempDir dir;
  const OpenCase& c = GetParam();
  if (c.fasta) dir.write("ref.fa", c.fasta);
  if (c.fai) dir.write("ref.fa.fai", c.fai);
  // A name with "://" is passed on unchanged, since putting the temporary directory in front would
  // make it a local path.
  std::string path = c.openAs ? (std::string(c.openAs).find("://") != std::string::npos ? c.openAs : dir.file(c.openAs))
                              : dir.file("ref.fa");
  ::testing::internal::CaptureStderr();
  try {
    FAHandle fa(path.c_str());
    ::testing::internal::GetCapturedStderr();
    // FAIL returns from the test at once, so the capture is ended before it. When the constructor
    // throws, the catch block ends it instead; either way it is ended once.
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
  // A comment line of 12277 characters, against the 3001 that
  // AcceptedPreambleAndAlternateIndexName gets through.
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
  // With no contigs at all, opening succeeds and the list is simply empty.
  EXPECT_EQ(fa.getContigs(contigs, indexOf), 0u);
}

TEST(Fasta, ExtensionOnlyFromTheFileName) {
  // "/x.d/ref" has no extension: "/x.fai" must not be taken for its index.
  TempDir dir;
  dir.write("x.d/ref", ">c\nAC\n");
  // This row describes the FASTA correctly, with 2 bases at byte 3. If the extension were cut at
  // the last dot of the whole path, the index would be found and the file would open, so the
  // expected exception proves it was not.
  dir.write("x.fai", "c\t2\t3\t60\t61\n");
  EXPECT_THROW(FAHandle(dir.file("x.d/ref").c_str()), std::invalid_argument);
}

}  // namespace
}  // namespace galvorin
