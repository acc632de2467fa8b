/*
 * Checks how a refGene table is read into genes and transcripts and how it is then queried by
 * position. A fixture writes six rows to a temporary file and loads them before each of its tests,
 * so the structure test and the overlap test start from the same two genes. The load-failure cases
 * build their own files and compare the exact text printed on stderr, and the integer-list parser
 * is called directly on small buffers.
 */
#include "readdata/reference/refseq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_files.h"

namespace galvorin {
namespace {

using testing_files::TempDir;

// One refGene row; exon lists as written in the file.
std::string row(const std::string& name, const std::string& chrom, int txStart, int txEnd, int cdsStart, int cdsEnd,
                int exonCount, const std::string& starts, const std::string& ends, const std::string& gene,
                const std::string& startStat = "cmpl", const std::string& endStat = "cmpl",
                const std::string& frames = "") {
  // An empty frames argument becomes one "0," per exon, so exonCount 2 gives "0,0,". To get a
  // frame count that disagrees with exonCount, the caller has to pass the list itself.
  std::string f = frames;
  if (f.empty())
    for (int i = 0; i < exonCount; ++i) f += "0,";
  // This makes 17 tab-separated columns, with the frames in column 16. The loader asks for at
  // least 16, so the last one also checks that surplus columns are accepted.
  return "0\t" + name + "\t" + chrom + "\t+\t" + std::to_string(txStart) + "\t" + std::to_string(txEnd) + "\t" +
         std::to_string(cdsStart) + "\t" + std::to_string(cdsEnd) + "\t" + std::to_string(exonCount) + "\t" + starts +
         "\t" + ends + "\t0\t" + gene + "\t" + startStat + "\t" + endStat + "\t" + f + "\textra\n";
}

class RefSeq : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text = "#bin\tname\tchrom\n";
    text += row("NM_1", "chr1", 100, 1000, 150, 900, 2, "100,500,", "200,1000,", "GENEA");  // kept
    text += row("NM_2", "chr1", 100, 1000, 150, 900, 1, "100", "300", "GENEA", "incmpl", "cmpl", "0");  // kept
    text += row("NR_3", "chr1", 100, 1000, 500, 500, 1, "100,", "1000,", "NONCODING");  // cdsStart == cdsEnd
    text += row("NM_4", "chr1", 100, 1000, 150, 900, 1, "100,", "1000,", "UNKGENE", "unk", "cmpl");  // dropped
    text += row("NM_5", "chr1", 2000, 3000, 2100, 2900, 1, "2000,", "3000,", "GENEB", "cmpl", "none");  // dropped
    text += row("NM_6", "chr2", 10, 50, 20, 40, 2, "10,40,", "20,50,", "GENEC", "cmpl", "incmpl");  // kept
    // A fatal failure in SetUp makes googletest skip the test body, so no test queries a table
    // that failed to load.
    ASSERT_TRUE(table_.load(dir_.write("refGene.txt", text).c_str()));
  }
  // Flattens the genes found to "name#id" strings in result order, so that order, repeats and ids
  // are compared in one step. It also holds lookup to its return value: true exactly when
  // something was found.
  std::vector<std::string> genes(const char* chrom, int start, int end, bool repeat) {
    std::vector<const RefSeqGene*> g;
    bool any = table_.lookup(chrom, start, end, g, repeat);
    EXPECT_EQ(any, !g.empty());
    std::vector<std::string> names;
    for (const RefSeqGene* x : g) names.push_back(x->name + "#" + std::to_string(x->id));
    return names;
  }
  TempDir dir_;
  RefSeqTable table_;
};

using Names = std::vector<std::string>;

TEST_F(RefSeq, KeepsOnlyCodingTranscripts) {
  EXPECT_EQ(table_.transcriptCount(), 3);
  // Two exons from NM_1, one from NM_2 and two from NM_6.
  EXPECT_EQ(table_.exonCount(), 5);
  ASSERT_EQ(table_.genes().size(), 2u);  // GENEA, GENEC
  EXPECT_EQ(table_.genes()[0]->name, "GENEA");
  EXPECT_EQ(table_.genes()[0]->transcripts.size(), 2u);
  EXPECT_EQ(table_.genes()[1]->name, "GENEC");
  // Ids number the kept genes without gaps: NONCODING, UNKGENE and GENEB come before GENEC in the
  // file, but their rows are dropped and use up no id.
  EXPECT_EQ(table_.genes()[1]->id, 1);
  const RefSeqTranscript* t = table_.genes()[0]->transcripts[0];
  EXPECT_STREQ(t->chrom, "chr1");
  EXPECT_EQ(t->name, "NM_1");
  EXPECT_EQ(t->exonStarts, (std::vector<int>{100, 500}));  // trailing comma, count 2
  EXPECT_EQ(t->exonEnds, (std::vector<int>{200, 1000}));
  EXPECT_EQ(t->exonFrames.size(), 2u);
  EXPECT_EQ(t->gene, table_.genes()[0]);
}

// Queries and exons are both half-open: the exon 500-1000 is hit by 999-1200, which shares
// position 999, but not by 1000-1200.
TEST_F(RefSeq, LookupByExonOverlap) {
  struct Case {
    const char* chrom;
    int start, end;
    bool repeat;
    Names want;
  } cases[] = {
      {"chr1", 150, 160, false, {"GENEA#0"}},             // both transcripts, gene once
      {"chr1", 150, 160, true, {"GENEA#0", "GENEA#0"}},   // once per transcript
      {"chr1", 250, 280, false, {"GENEA#0"}},             // NM_2's exon only
      {"chr1", 320, 480, false, {}},                      // intron of both
      {"chr1", 50, 100, false, {}},                       // ends at the exon start
      {"chr1", 1000, 1200, false, {}},                    // starts at the exon end
      {"chr1", 999, 1200, false, {"GENEA#0"}},
      {"chr1", 2100, 2200, false, {}},                    // a dropped transcript
      {"chr2", 0, 100, true, {"GENEC#1"}},
      {"chrX", 0, 100000, false, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(genes(c.chrom, c.start, c.end, c.repeat), c.want) << c.chrom << ":" << c.start << "-" << c.end;

  std::vector<RefSeqTranscript*> found;
  EXPECT_TRUE(table_.findTranscripts("chr1", 250, 280, found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->name, "NM_2");
  // The vector still holds NM_2 from the call before, so a search without a hit has to clear it.
  EXPECT_FALSE(table_.findTranscripts("chr1", 320, 480, found));
  EXPECT_TRUE(found.empty());
}

TEST(RefSeqLoad, Failures) {
  TempDir dir;
  const std::string badStat = row("NM", "chr1", 1, 9, 2, 8, 1, "1,", "9,", "G", "cmpl", "done");
  // exonCount says 2, but there is one start, one end and one frame.
  const std::string badCount = row("NM", "chr1", 1, 9, 2, 8, 2, "1,", "9,", "G", "cmpl", "cmpl", "0");
  // The message quotes the row without its newline, so the expected text has to lose it too.
  auto chomp = [](const std::string& s) { return s.substr(0, s.size() - 1); };
  struct Case {
    const char* name;
    std::string content;
    std::string printed;  // "%s" is the path
  } cases[] = {
      {"missing", "", "Failed to open RefSeq file %s, No such file or directory\n"},
      {"blank", "\n", "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n"},
      {"short", "0\tNM\tchr1\t+\t1\n", "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n"},
      {"stat", badStat, "Unknown cds stat descr at line \"" + chomp(badStat) + "\" in RefSeq file %s\n"},
      {"count", badCount,
       "Exon starts or ends or frames count does not match exonCount at line \"" + chomp(badCount) +
           "\" in RefSeq file %s\n"},
  };
  for (const Case& c : cases) {
    std::string path = std::string(c.name) == "missing" ? dir.file("none.txt") : dir.write(c.name, c.content);
    RefSeqTable t;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(t.load(path.c_str())) << c.name;
    std::string want = c.printed;
    want.replace(want.find("%s"), 2, path);
    // Ends the capture begun for this case, so that each comparison sees the output of a single
    // load.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), want) << c.name;
  }
}

TEST(RefSeqLoad, ParseIntList) {
  // The old 7 must be gone after the first call: results replace the contents and are not
  // appended.
  std::vector<int> v{7};
  char a[] = "1,22,-3";
  EXPECT_EQ(parseIntList(a, v), 3u);
  EXPECT_EQ(v, (std::vector<int>{1, 22, -3}));
  char b[] = "5,";
  // A trailing comma opens one more, empty item that reads as 0, so "5," counts as two values.
  EXPECT_EQ(parseIntList(b, v), 2u);
  EXPECT_EQ(v, (std::vector<int>{5, 0}));
  char c[] = "x9";
  // Text that does not start with a number is still one item, with value 0.
  EXPECT_EQ(parseIntList(c, v), 1u);
  EXPECT_EQ(v, (std::vector<int>{0}));
}

}  // namespace
}  // namespace galvorin
