/*
 * Checks how the headers of several BAM inputs become one merged header. Each test fills Inputs
 * with header texts and contig lists, runs merge and looks at the resulting lines, read groups,
 * contigs and index tables. Problems with the inputs are printed to stderr and end in one general
 * exception, so merge hands back both the printed text and the exception text. Later tests use the
 * finished header: finding the read group of a record, and moving the contigs into reference
 * order, which has to carry the index tables along.
 */
#include "readdata/bam/merged_bam_header.h"

#include <gtest/gtest.h>

#include <memory>

#include "readdata/bam/read_group_modifier.h"
#include "support/fake_bam_handle.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::HeaderOnlyHandle;

// Coordinate order is required of every input, so texts meant to pass the sort check begin with
// this line.
const char* kHd = "@HD\tVN:1.6\tSO:coordinate\n";

// The two vectors run in parallel, and a position in them is the input number used by the merged
// tables. The handles live on the heap, so the raw pointers stay valid while the vectors grow.
// Tests declare Inputs before the merged header, so the handles are destroyed after it.
struct Inputs {
  std::vector<std::unique_ptr<HeaderOnlyHandle>> owned;
  std::vector<BAMHandle*> handles;
  void add(const std::string& path, const std::string& text,
           const std::vector<std::pair<std::string, uint32_t>>& contigs) {
    owned.push_back(std::make_unique<HeaderOnlyHandle>(path, text, contigs));
    handles.push_back(owned.back().get());
  }
};

// Builds the merge and returns what it printed; `error` gets the exception text.
std::string merge(Inputs& in, std::unique_ptr<MergedBamHeader>& out, std::string* error = nullptr,
                  const std::vector<ReadHeaderModifier*>* mods = nullptr) {
  ::testing::internal::CaptureStderr();
  // When the constructor throws, the assignment never happens and out keeps its old value, which
  // is null in the tests here. Exceptions other than runtime_error pass through.
  try {
    out = std::make_unique<MergedBamHeader>(in.handles, mods);
  } catch (const std::runtime_error& e) {
    if (error) *error = e.what();
  }
  // Reached with or without an exception. GoogleTest allows one stderr capture at a time, so this
  // one must end before a test starts its own.
  return ::testing::internal::GetCapturedStderr();
}

TEST(HeaderLines, ParseAndBuild) {
  std::string type;
  HeaderAttributes a;
  // XX has no colon and gets an empty value; DS splits at its first colon only, so a:b stays
  // whole.
  std::string line = "@RG\tSM:s\tID:x\tXX\tDS:a:b";
  ASSERT_TRUE(parseHeaderLine(line.data(), line.size(), type, a));
  EXPECT_EQ(type, "RG");
  EXPECT_EQ(a, (HeaderAttributes{{"ID", "x"}, {"SM", "s"}, {"XX", ""}, {"DS", "a:b"}}));
  // ID comes first and the rest in key order. The empty value is written with a colon, so a bare
  // XX does not come back as it was read.
  EXPECT_EQ(buildHeaderLine("RG", a), "@RG\tID:x\tDS:a:b\tSM:s\tXX:");
  EXPECT_FALSE(parseHeaderLine("@CO", 3, type, a));
  EXPECT_FALSE(parseHeaderLine("XX\ta:b", 6, type, a));
  std::vector<std::string> lines{"a", "b", "a", "c", "b"};
  // The first of each set of equal lines stays in its place.
  uniqueInOrder(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MergedBamHeader, ContigsAndTranslationTables) {
  Inputs in;
  in.add("a.bam", std::string(kHd) + "@RG\tID:a\tSM:s\n", {{"chr1", 1000}, {"chr2", 2000}});
  in.add("b.bam", std::string(kHd) + "@RG\tID:b\tSM:s\n", {{"chr2", 2000}, {"chr3", 3000}});
  std::unique_ptr<MergedBamHeader> h;
  EXPECT_EQ(merge(in, h), "");
  ASSERT_TRUE(h);
  // chr2 is in both inputs with the same length and counts once.
  ASSERT_EQ(h->contigs.size(), 3u);
  EXPECT_STREQ(h->contigs[2].name, "chr3");
  // The table is indexed by input, then merged contig, and holds the input's own index or -1. For
  // b.bam chr1 is absent, chr2 is its contig 0 and chr3 its contig 1.
  EXPECT_EQ(h->mergedToInput[1], (std::vector<int32_t>{-1, 0, 1}));
  EXPECT_STREQ(h->inputToName[1][0], "chr2");
  EXPECT_STREQ(h->inputToName[1][1], "chr3");
  // Both read groups name sample s, so they share sample index 0.
  EXPECT_EQ(h->samples.size(), 1u);
  EXPECT_EQ(h->readGroups[1].sampleIndex, 0);
  // A read group points back at the header that owns it, which ties it to that object's address.
  EXPECT_EQ(h->readGroups[1].header, h.get());
}

// The @SQ attributes beyond SN and LN come out on the merged contig's line: every key
// once, the first input's value, in key order; a contig of SN and LN alone gets none,
// and @SQ lines of a name no contig list holds are kept apart, not lost.
TEST(MergedBamHeader, SqFieldsKeepTheFirstValueOfEveryKey) {
  Inputs in;
  in.add("a.bam", std::string(kHd) + "@RG\tID:a\tSM:s\n@SQ\tSN:c1\tLN:10\tUR:file:/a.fa\tM5:m1\n@SQ\tSN:c2\tLN:20\n" +
                      "@SQ\tSN:ghost\tLN:5\tAS:x\n",
         {{"c1", 10}, {"c2", 20}});
  in.add("b.bam", std::string(kHd) + "@RG\tID:b\tSM:s\n@SQ\tSN:c1\tLN:10\tM5:m1\tUR:file:/b.fa\tSP:human\n" +
                      "@SQ\tSN:c3\tLN:30\tDS:third:of:three\n",
         {{"c1", 10}, {"c3", 30}});
  in.add("c.bam", std::string(kHd) + "@RG\tID:c\tSM:s\n@SQ\tSN:c2\tLN:20\tAS:asm\n", {{"c2", 20}});
  std::unique_ptr<MergedBamHeader> h;
  ASSERT_EQ(merge(in, h), "");
  ASSERT_TRUE(h);
  // For c1, UR appears in both files and a.bam wins, M5 agrees, and SP comes from b.bam alone. c2
  // is plain in a.bam, so its AS comes from the third input. A name never seen yields an empty
  // string.
  const struct {
    const char* name;
    const char* fields;
  } cases[] = {
      {"c1", "\tM5:m1\tSP:human\tUR:file:/a.fa"},
      {"c2", "\tAS:asm"},
      {"c3", "\tDS:third:of:three"},
      {"ghost", "\tAS:x"},
      {"none", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(h->sqFields(c.name), c.fields) << c.name;
}

// A run frees its inputs' header texts once merged: the merge keeps every line it took
// from them and the handles keep their contigs, and a second merge over such a handle is
// refused rather than made without the inputs' @RG and @PG lines.
TEST(MergedBamHeader, InputTextsFreedAfterTheMergeKeepWhatItTook) {
  Inputs in;
  in.add("a.bam", std::string(kHd) + "@RG\tID:a\tSM:s\n@PG\tID:bwa\n@SQ\tSN:chr1\tLN:1000\n", {{"chr1", 1000}});
  in.add("b.bam", std::string(kHd) + "@RG\tID:b\tSM:t\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:50\n",
         {{"chr1", 1000}, {"chr2", 50}});
  std::unique_ptr<MergedBamHeader> h;
  ASSERT_EQ(merge(in, h), "");
  ASSERT_TRUE(h);
  // Copied before the release, so that the check below compares against text that cannot have gone
  // with the inputs.
  const std::vector<std::string> readGroups = h->readGroupLines;
  for (BAMHandle* b : in.handles) b->releaseHeaderText();
  EXPECT_EQ(h->readGroupLines, readGroups);
  EXPECT_EQ(h->readGroupLines.size(), 2u);
  ASSERT_EQ(h->contigs.size(), 2u);
  EXPECT_STREQ(h->contigs[1].name, "chr2");
  for (BAMHandle* b : in.handles) {
    EXPECT_TRUE(b->headerTextReleased());
    ASSERT_NE(b->header, nullptr);
    EXPECT_EQ(b->header->lText, 0u);
    // Released text is an empty string, not a null pointer, and the contig names stay readable.
    EXPECT_STREQ(b->header->text, "");
    EXPECT_STREQ(b->header->targetName[0], "chr1");
  }
  // Constructed directly because the merge helper catches runtime_error, while this misuse is a
  // logic_error.
  EXPECT_THROW(MergedBamHeader again(in.handles, nullptr), std::logic_error);
}

// Read group b appears in both files with the same line and is kept once, as is the repeated @PG
// line.
TEST(MergedBamHeader, ReadGroupLines) {
  Inputs in;
  in.add("a.bam", std::string(kHd) + "@RG\tID:a\tSM:s\tPG:x\tLB:l\tPL:ILLUMINA\n@RG\tSM:t\tID:b\n@CO\thello\n", {});
  in.add("b.bam", std::string(kHd) + "@RG\tSM:t\tID:b\n@PG\tID:bwa\n@PG\tID:bwa\n", {});
  std::unique_ptr<MergedBamHeader> h;
  EXPECT_EQ(merge(in, h), "");
  ASSERT_TRUE(h);
  // PG removed and the line rebuilt with ID first; a line without PG kept as it was.
  EXPECT_EQ(h->readGroupLines, (std::vector<std::string>{"@RG\tID:a\tLB:l\tPL:ILLUMINA\tSM:s", "@RG\tSM:t\tID:b"}));
  ASSERT_EQ(h->readGroups.size(), 2u);
  EXPECT_STREQ(h->readGroups[0].platform, "ILLUMINA");
  EXPECT_STREQ(h->readGroups[0].library, "l");
  // An attribute missing from the @RG line is a null pointer, not an empty string.
  EXPECT_EQ(h->readGroups[0].center, nullptr);
  EXPECT_EQ(h->programLines, (std::vector<std::string>{"@PG\tID:bwa"}));
  // There is one entry per input, even for a.bam, which has no @PG line.
  EXPECT_EQ(h->programLinesByInput.size(), 2u);
  EXPECT_EQ(h->commentLines, (std::vector<std::string>{"@CO\thello"}));
}

// One pair of headers that must not merge. The first input always has chr1 of length 1000;
// messages holds pieces of text that must appear on stderr.
struct FailCase {
  const char* what;
  std::string textA, textB;
  std::vector<std::pair<std::string, uint32_t>> contigsB;
  std::vector<std::string> messages;
};

TEST(MergedBamHeader, EveryProblemIsReportedThenTheMergeFails) {
  const std::string rgA = "@RG\tID:a\tSM:s\n", rgB = "@RG\tID:b\tSM:s\n";
  // Each row spoils one thing, usually in b.bam, since conflicts are found when a later input is
  // held against earlier ones. A missing SN beside M5 prints its message twice for one line, and
  // the row expects both. The two AH rows put the tag in the first file and then in the second,
  // because its presence must agree whichever comes first.
  const std::vector<FailCase> cases = {
      {"contig lengths", std::string(kHd) + rgA, std::string(kHd) + rgB, {{"chr1", 2000}},
       {"Error: Incompatible contig length (chr1) among input BAM files\n"}},
      {"unsorted", std::string(kHd) + rgA, "@HD\tVN:1.6\tSO:unsorted\n" + rgB, {},
       {"Error: BAM file b.bam is not sorted by coordinate\n"}},
      {"no SO", std::string(kHd) + rgA, "@HD\tVN:1.6\n" + rgB, {}, {"Error: BAM file b.bam is not sorted by coordinate\n"}},
      {"no HD", std::string(kHd) + rgA, rgB, {}, {"Error: The header line (@HD) is missing in BAM file b.bam\n"}},
      {"no RG", std::string(kHd) + rgA, kHd, {}, {"Error: There is no readgroup (@RG) in BAM file b.bam\n"}},
      {"RG without ID", std::string(kHd) + rgA, std::string(kHd) + "@RG\tSM:s\n", {},
       {"Error: Readgroup from b.bam does not have ID\n"}},
      {"RG without SM", std::string(kHd) + rgA, std::string(kHd) + "@RG\tID:b\n", {},
       {"Error: Readgroup b from BAM file b.bam has no SM tag\n"}},
      {"M5 without SN twice", std::string(kHd) + rgA, std::string(kHd) + rgB + "@SQ\tLN:5\tM5:abc\n", {},
       {"Error: BAM file b.bam does not have SN at one @SQ line\nError: BAM file b.bam does not have SN at one @SQ line\n"}},
      {"M5 mismatch", std::string(kHd) + rgA + "@SQ\tSN:chr1\tLN:1000\tM5:aaa\n",
       std::string(kHd) + rgB + "@SQ\tSN:chr1\tLN:1000\tM5:bbb\n", {{"chr1", 1000}},
       {"Error: BAM file b.bam @SQ SN:chr1 M5:bbb does not match M5:aaa from previous input files\n"}},
      {"AH", std::string(kHd) + rgA + "@SQ\tSN:chr1\tLN:1000\tAH:*\n", std::string(kHd) + rgB + "@SQ\tSN:chr1\tLN:1000\n",
       {{"chr1", 1000}}, {"Error: Inconsistent AH tag in @SQ lines for SN:chr1 in the input headers\n"}},
      // A line of SN and LN alone first: kept as seen only, and still told apart.
      {"AH after a plain line", std::string(kHd) + rgA + "@SQ\tSN:chr1\tLN:1000\n",
       std::string(kHd) + rgB + "@SQ\tSN:chr1\tLN:1000\tAH:*\n", {{"chr1", 1000}},
       {"Error: Inconsistent AH tag in @SQ lines for SN:chr1 in the input headers\n"}},
      {"RG conflict", std::string(kHd) + "@RG\tID:x\tSM:s\tLB:1\n", std::string(kHd) + "@RG\tID:x\tSM:s\tLB:2\n", {},
       {"Readgroup x with different attributes is present in multiple bam files: a.bam, b.bam.\n"}},
  };
  for (const FailCase& c : cases) {
    Inputs in;
    in.add("a.bam", c.textA, {{"chr1", 1000}});
    in.add("b.bam", c.textB, c.contigsB);
    std::unique_ptr<MergedBamHeader> h;
    std::string error;
    std::string printed = merge(in, h, &error);
    EXPECT_FALSE(h) << c.what;
    // The exception reads the same for every problem; only the printed text tells which one it
    // was.
    EXPECT_EQ(error, "Error: Invalid input BAM files") << c.what;
    for (const std::string& m : c.messages) EXPECT_NE(printed.find(m), std::string::npos) << c.what << ": " << printed;
  }
}

// Equal ID and attributes mean the same read group, within one file or across files. Only
// differing attributes under one ID are a conflict.
TEST(MergedBamHeader, SameReadGroupTwiceIsOneRecord) {
  Inputs in;
  in.add("a.bam", std::string(kHd) + "@RG\tID:x\tSM:s\n@RG\tID:x\tSM:s\n", {});
  in.add("b.bam", std::string(kHd) + "@RG\tID:x\tSM:s\n", {});
  std::unique_ptr<MergedBamHeader> h;
  EXPECT_EQ(merge(in, h), "");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->readGroups.size(), 1u);
  EXPECT_EQ(h->readGroupLines.size(), 1u);
}

TEST(MergedBamHeader, ReadGroupOfRecords) {
  Inputs in;
  in.add("a.bam", std::string(kHd) + "@RG\tID:x\tSM:s\n@RG\tID:y\tSM:s\n", {{"chr1", 1000}});
  std::unique_ptr<MergedBamHeader> h;
  merge(in, h);
  ASSERT_TRUE(h);
  testing_reads::ReadSpec s;
  s.name = "q1";
  s.aux = testing_reads::zTag("RG", "y");
  bam1_t rec;
  testing_reads::makeRecord(s, rec);
  // The second argument is the input number, which supplies the file name in the errors below. The
  // index returned counts merged read groups, so y, the second line, is 1.
  auto ref = h->readGroupOf(&rec, 0);
  EXPECT_EQ(ref.index, 1);
  EXPECT_STREQ(ref.readGroup->id, "y");

  // The last two aux strings are built with explicit lengths: the first contains zero bytes that
  // would cut it short, and the second must end without a NUL.
  struct Bad {
    std::string aux;
    const char* message;
  } bad[] = {
      {"", "Error: Read q1 from a.bam has no readgroup\n"},
      {testing_reads::zTag("RG", "zz"), "Error: Read q1 from a.bam has a readgroup zz not present in the BAM header\n"},
      {std::string("RGi\x05\0\0\0", 7), "Error: Read q1 from a.bam has a malformed readgroup tag"},
      // No NUL inside the record: never read past it (the aux walk may not even see the field).
      {std::string("RGZxy", 5), "Error: Read q1 from a.bam has "},
  };
  for (const Bad& b : bad) {
    s.aux = b.aux;
    bam1_t r;
    testing_reads::makeRecord(s, r);
    try {
      h->readGroupOf(&r, 0);
      ADD_FAILURE() << b.message;
    } catch (const std::runtime_error& e) {
      // rfind from position 0 tests for a prefix, so a row may give only the opening of the
      // message.
      EXPECT_EQ(std::string(e.what()).rfind(b.message, 0), 0u) << e.what();
    }
  }
}

TEST(MergedBamHeader, ReferenceOrder) {
  std::vector<Contig> ref{{"chr1", 0, 1000}, {"chr2", 0, 2000}};
  {
    // Two files with one contig each can be put in any order, so the merged list is rearranged to
    // match the reference.
    Inputs in;
    in.add("a.bam", std::string(kHd) + "@RG\tID:x\tSM:s\n", {{"chr2", 2000}});
    in.add("b.bam", std::string(kHd) + "@RG\tID:x\tSM:s\n", {{"chr1", 1000}});
    std::unique_ptr<MergedBamHeader> h;
    merge(in, h);
    ASSERT_TRUE(h);
    // First met first, then the reference's order; every lookup follows the move.
    EXPECT_EQ(h->contigIndexOf("chr2"), 0);
    EXPECT_EQ(h->contigIndexOf("chr1"), 1);
    EXPECT_EQ(h->checkBamContigsAgainstReference(ref), 0);
    EXPECT_STREQ(h->contigs[0].name, "chr1");
    EXPECT_EQ(h->contigIndexOf("chr1"), 0);
    EXPECT_EQ(h->contigIndexOf("chr2"), 1);
    EXPECT_EQ(h->contigIndexOf("chr3"), -1);
    // A lookup needs the whole name; a prefix of chr1 finds nothing.
    EXPECT_EQ(h->contigIndexOf("chr"), -1);
    // Contig 0 of a.bam is chr2, which moved from merged index 0 to 1; chr1 of b.bam moved the
    // other way. The reverse table changes with them, so a.bam now has -1 in its first slot.
    EXPECT_EQ(h->mergedIndexOf(0, 0), 1);
    EXPECT_EQ(h->mergedIndexOf(1, 0), 0);
    EXPECT_EQ(h->mergedToInput[0], (std::vector<int32_t>{-1, 0}));
    EXPECT_EQ(h->mergedToInput[1], (std::vector<int32_t>{0, -1}));
  }
  {
    // Here one file holds chr2 before chr1. Rearranging the merged list cannot change the order
    // inside a file, so the check fails.
    Inputs in;
    in.add("a.bam", std::string(kHd) + "@RG\tID:x\tSM:s\n", {{"chr2", 2000}, {"chr1", 1000}});
    std::unique_ptr<MergedBamHeader> h;
    merge(in, h);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(h->checkBamContigsAgainstReference(ref), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Contigs in bam file a.bam are not in the same order as the reference contigs."), std::string::npos);
  }
  {
    Inputs in;
    // chrX is unknown to the reference and chr1 is one base short of 1000. Both are reported in
    // one call, and a failed check leaves the merged order alone.
    in.add("a.bam", std::string(kHd) + "@RG\tID:x\tSM:s\n", {{"chr2", 2000}, {"chrX", 10}, {"chr1", 999}});
    std::unique_ptr<MergedBamHeader> h;
    merge(in, h);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(h->checkBamContigsAgainstReference(ref), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: Contig chrX from the bam files is not present in the reference (bam file a.bam)\n"),
              std::string::npos);
    EXPECT_NE(
        err.find("Error: Contig chr1 has different size in the bam files than in the reference (bam file a.bam)\n"),
        std::string::npos);
    EXPECT_STREQ(h->contigs[0].name, "chr2");  // order unchanged
  }
}

TEST(MergedBamHeader, ReadGroupModifiersRewriteAndAdd) {
  ReadGroupModifier rename(0), add(1);
  // The doubled backslash leaves a backslash and a t in the argument, which the parser turns into
  // a tab. The text before the equals sign names the read group to rewrite; when it is empty, a
  // new read group is added.
  rename.parse("rg1=ID:rg1b\\tSM:s1\\tPG:p");
  add.parse("=ID:new\\tSM:s");
  // The list is not one entry per input: it has three for two files, and a null entry is accepted.
  std::vector<ReadHeaderModifier*> mods{&rename, nullptr, &add};
  Inputs in;
  in.add("a.bam", std::string(kHd) + "@RG\tID:rg1\tSM:s0\n@RG\tID:rg2\tSM:s0\n", {});
  in.add("b.bam", kHd, {});  // no @RG of its own
  std::unique_ptr<MergedBamHeader> h;
  std::string error;
  // b.bam would normally fail for having no read group; the added line fills that need before the
  // check.
  EXPECT_EQ(merge(in, h, &error, &mods), "");
  ASSERT_TRUE(h) << error;
  // rg1 takes the new ID and sample and loses PG like any other @RG line, while rg2, named by no
  // modifier, passes unchanged.
  EXPECT_EQ(h->readGroupLines,
            (std::vector<std::string>{"@RG\tID:rg1b\tSM:s1", "@RG\tID:rg2\tSM:s0", "@RG\tID:new\tSM:s"}));
  // The index is keyed by the rewritten ID, so the old one is gone.
  EXPECT_EQ(h->readGroupIndex.count("rg1"), 0u);
}

}  // namespace
}  // namespace galvorin
