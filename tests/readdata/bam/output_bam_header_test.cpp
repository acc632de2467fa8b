/*
 * Checks how an output header builds its @PG records and its final text. Each test fills a
 * MergedBamHeader in memory, so no BAM file is opened, and hands its raw pointer to an
 * OutputBamHeader. addProgram then joins the inputs' @PG lines and appends the run's own records,
 * which the tests compare as whole strings. The text tests go on to render everything through
 * toRaw and text. The merged header is declared before the output header, so it is destroyed after
 * it.
 */
#include "readdata/bam/output_bam_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "readdata/bam/merged_bam_header.h"

namespace galvorin {
namespace {

// Expected lines are compared whole, so this has to equal the VN field that addProgram writes,
// byte for byte.
const std::string kVN = "VN:galvorin-genomics-201808.05";

// A merged header with no inputs opened, whose @PG lines per input are given.
std::unique_ptr<MergedBamHeader> mergedWith(const std::vector<std::pair<std::string, int>>& programLines) {
  // With an empty handle list there is nothing to read lines from, so they are assigned directly.
  // The int beside each line is its input index, which decides whether a repeated ID is a conflict
  // within one input or a merge across two.
  auto h = std::make_unique<MergedBamHeader>(std::vector<BAMHandle*>{}, nullptr);
  h->programLinesByInput = programLines;
  return h;
}

// Returns a copy of the lines, because both headers die with this call. The command line here has
// to stay identical to the one in ours().
std::vector<std::string> programLinesAfterAdd(const std::vector<std::pair<std::string, int>>& in) {
  auto merged = mergedWith(in);
  OutputBamHeader out(merged.get());
  out.addProgram("galvorin-ReadWriter", "driver -i x.bam --algo ReadWriter o.bam", "");
  return out.programLines;
}

// Builds the expected record with ID first and the other tags in alphabetical order, which puts PP
// between PN and VN: a parent of bwa ends the line in PP:bwa and then the version. An empty pp
// leaves the field out, as for a run with no parent record.
std::string ours(const std::string& id, const std::string& pp) {
  std::string s = "@PG\tID:" + id + "\tCL:driver -i x.bam --algo ReadWriter o.bam\tPN:galvorin-ReadWriter";
  if (!pp.empty()) s += "\tPP:" + pp;
  return s + "\t" + kVN;
}

// The order of expected matters, as the vectors are compared element by element: the inputs'
// records come first, then one record of ours for each leaf, meaning a chain end that the run is
// attached to.
struct ProgramCase {
  const char* what;
  std::vector<std::pair<std::string, int>> input;
  std::vector<std::string> expected;
};

// Our records follow the leaves' IDs in string order, not the order of the lines above them. In
// the fork case the lines run fork-2, fork-1a, fork-1b, yet ours attach to fork-1a, fork-1b,
// fork-2 and take the suffixes none, _1, _2 in that order.
TEST(OutputBamHeader, ProgramRecordsMergeAndChain) {
  const std::vector<ProgramCase> cases = {
      {"inputs without @PG still get the run's record, without PP", {}, {ours("galvorin-ReadWriter", "")}},
      {"one input: its record (ID first, fields sorted), ours behind it",
       {{"@PG\tPN:bwa\tID:bwa\tVN:0.7\tCL:bwa mem", 0}},
       {"@PG\tID:bwa\tCL:bwa mem\tPN:bwa\tVN:0.7", ours("galvorin-ReadWriter", "bwa")}},
      {"the same record in two inputs is written once",
       {{"@PG\tID:bwa\tPN:bwa\tVN:1\tCL:x", 0}, {"@PG\tID:bwa\tPN:bwa\tVN:1\tCL:x", 1}},
       {"@PG\tID:bwa\tCL:x\tPN:bwa\tVN:1", ours("galvorin-ReadWriter", "bwa")}},
      {"same ID, different VN: the second in order is renamed after its PN; two leaves",
       {{"@PG\tID:bwa\tPN:bwa\tVN:2", 0}, {"@PG\tID:bwa\tPN:bwa\tVN:1", 1}},
       {"@PG\tID:bwa\tPN:bwa\tVN:1", "@PG\tID:bwa_1\tPN:bwa\tVN:2", ours("galvorin-ReadWriter", "bwa"),
        ours("galvorin-ReadWriter_1", "bwa_1")}},
      {"a used ID is replaced by PN_n, or ID_n without PN",
       {{"@PG\tID:1\tPN:bwa", 0}, {"@PG\tID:1\tPN:samtools", 1}, {"@PG\tID:x\tVN:1", 0}, {"@PG\tID:x\tVN:2", 1}},
       {"@PG\tID:x\tVN:1", "@PG\tID:x_1\tVN:2", "@PG\tID:1\tPN:bwa", "@PG\tID:samtools_1\tPN:samtools",
        ours("galvorin-ReadWriter", "1"), ours("galvorin-ReadWriter_1", "samtools_1"),
        ours("galvorin-ReadWriter_2", "x"), ours("galvorin-ReadWriter_3", "x_1")}},
      {"a chain a <- b and a lone a: a once, only b is a leaf",
       {{"@PG\tID:a\tPN:p", 0}, {"@PG\tID:b\tPN:q\tPP:a", 0}, {"@PG\tID:a\tPN:p", 1}},
       {"@PG\tID:a\tPN:p", "@PG\tID:b\tPN:q\tPP:a", ours("galvorin-ReadWriter", "b")}},
      {"the lone a first: the entry takes its child count 0, so a and b are leaves",
       {{"@PG\tID:a\tPN:p", 0}, {"@PG\tID:a\tPN:p", 1}, {"@PG\tID:b\tPN:q\tPP:a", 1}},
       {"@PG\tID:a\tPN:p", "@PG\tID:b\tPN:q\tPP:a", ours("galvorin-ReadWriter", "a"),
        ours("galvorin-ReadWriter_1", "b")}},
      // A PP cycle is legal: its records are copied as written and are leaves.
      {"a cycle a <- b <- a",
       {{"@PG\tID:a\tPP:b", 0}, {"@PG\tID:b\tPP:a", 0}},
       {"@PG\tID:a\tPP:b", "@PG\tID:b\tPP:a", ours("galvorin-ReadWriter", "a"), ours("galvorin-ReadWriter_1", "b")}},
      // Two forks of one input with equal fields stay two records.
      {"a record its own parent beside a fork",
       {{"@PG\tID:fork-2\tPP:x", 0}, {"@PG\tID:x", 0}, {"@PG\tID:fork-1a\tPP:x", 0}, {"@PG\tID:fork-1b\tPP:fork-1b", 0}},
       {"@PG\tID:x", "@PG\tID:fork-2\tPP:x", "@PG\tID:fork-1a\tPP:x", "@PG\tID:fork-1b\tPP:fork-1b",
        ours("galvorin-ReadWriter", "fork-1a"), ours("galvorin-ReadWriter_1", "fork-1b"),
        ours("galvorin-ReadWriter_2", "fork-2")}},
      {"our own ID already taken by an input",
       {{"@PG\tID:galvorin-ReadWriter\tPN:galvorin-ReadWriter\tVN:old", 0}},
       {"@PG\tID:galvorin-ReadWriter\tPN:galvorin-ReadWriter\tVN:old",
        ours("galvorin-ReadWriter_1", "galvorin-ReadWriter")}},
  };
  for (const ProgramCase& c : cases) {
    EXPECT_EQ(programLinesAfterAdd(c.input), c.expected) << c.what;
  }
}

// A repeated ID is an error only inside one input, which is why both records of the second case
// carry index 1; across inputs the same pair would be renamed instead.
TEST(OutputBamHeader, InconsistentInputRecordsAreRefusedAndNothingIsAdded) {
  const std::vector<std::pair<std::vector<std::pair<std::string, int>>, std::string>> cases = {
      {{{"@PG\tPN:bwa", 0}}, "has \"@PG\" line that doesn't contain 'ID'"},
      {{{"@PG\tID:a", 1}, {"@PG\tID:a\tVN:2", 1}}, "has duplicated \"@PG\" lines for 'ID' a"},
      {{{"@PG\tID:a\tPP:z", 0}}, "has \"@PG\" line that has invalid 'PP' z"},
      // The PP must name a record of the same input.
      {{{"@PG\tID:a", 0}, {"@PG\tID:b\tPP:a", 1}}, "has \"@PG\" line that has invalid 'PP' a"},
  };
  for (const auto& [input, message] : cases) {
    auto merged = mergedWith(input);
    OutputBamHeader out(merged.get());
    try {
      out.addProgram("galvorin-ReadWriter", "cmd", "");
      // Reached only if addProgram returned normally. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted: " << message;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means the message begins with this prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Error: BAM file ", 0), 0u) << e.what();
    }
    // The refusal must come before the output is touched: neither lines nor reserved IDs may
    // remain.
    EXPECT_TRUE(out.programLines.empty());
    EXPECT_TRUE(out.programIds.empty());
  }
}

TEST(OutputBamHeader, ProgramNameAndCycleHelpers) {
  auto merged = mergedWith({});
  OutputBamHeader out(merged.get());
  // The third argument becomes PN, while the first still supplies the ID.
  out.addProgram("galvorin-Dedup", "c", "dedup");
  ASSERT_EQ(out.programLines.size(), 1u);
  EXPECT_EQ(out.programLines[0], "@PG\tID:galvorin-Dedup\tCL:c\tPN:dedup\t" + kVN);

  std::vector<ProgramRecord> chain(3);
  chain[0].attributes = {{"ID", "a"}};
  chain[1].attributes = {{"ID", "b"}, {"PP", "a"}};
  chain[2].attributes = {{"ID", "c"}, {"PP", "b"}};
  // Walking c, b, a visits three records and ends at a, which has no PP, so a budget of 3 is just
  // enough.
  EXPECT_FALSE(hasProgramCycle(chain, "c", 3));
  EXPECT_TRUE(hasProgramCycle(chain, "c", 2));  // a chain longer than the budget counts as a cycle
  // A start ID that names no record ends the walk at once and is no cycle.
  EXPECT_FALSE(hasProgramCycle(chain, "zz", 3));
}

TEST(OutputBamHeader, CommandLineCharactersAreEscapedNotRefused) {
  // A read group written for an aligner carries real tabs; the run's record shows them
  // as escapes and stays one line of the header, its password masked.
  struct Case {
    // In commandLine \t is a real tab; in cl \\t is a backslash and a letter. The last case shows
    // that a backslash already present is not doubled.
    std::string commandLine, cl;
  } cases[] = {
      {"driver --replace_rg rg1=ID:rg1\tSM:s1 o.bam", "driver --replace_rg rg1=ID:rg1\\tSM:s1 o.bam"},
      {"driver -i a\nb.bam o.bam", "driver -i a\\nb.bam o.bam"},
      {"driver -i https://u:secret@h/x.bam o.bam", "driver -i https://u:***@h/x.bam o.bam"},
      {"driver -i \"q\\.bam\" o.bam", "driver -i \"q\\.bam\" o.bam"},
  };
  for (const Case& c : cases) {
    auto merged = mergedWith({});
    OutputBamHeader out(merged.get());
    out.addProgram("galvorin-ReadWriter", c.commandLine, "");
    ASSERT_EQ(out.programLines.size(), 1u);
    EXPECT_EQ(out.programLines[0], "@PG\tID:galvorin-ReadWriter\tCL:" + c.cl + "\tPN:galvorin-ReadWriter\t" + kVN);
  }
  // The program's own names are not arguments: a control character there is a fault.
  auto merged = mergedWith({});
  OutputBamHeader out(merged.get());
  // This is a logic error type, unlike the runtime_error thrown for bad input records.
  EXPECT_THROW(out.addProgram("galvorin-Read\tWriter", "cmd", ""), std::invalid_argument);
}

TEST(OutputBamHeader, RawHeaderTextAndContigs) {
  auto merged = mergedWith({{"@PG\tID:bwa\tPN:bwa", 0}});
  merged->contigs = {Contig{"chr1", 0, 1000}, Contig{"chr2", 0, 500}};
  // Only chr1 gets extra attributes; they follow SN and LN in sorted order, so M5 precedes UR.
  // chr2 is written from its Contig alone.
  merged->addSqAttributes("chr1", {{"SN", "chr1"}, {"LN", "1000"}, {"UR", "file:/r.fa"}, {"M5", "abc"}});
  merged->readGroupLines = {"@RG\tID:rg1\tSM:s1"};
  merged->commentLines = {"@CO\tfirst"};
  merged->otherLines = {"@XY\tZ:1"};
  OutputBamHeader out(merged.get());
  out.addProgram("galvorin-ReadWriter", "cmd", "");

  RawBamHeaderPtr raw(out.toRaw());
  const std::string expected =
      "@HD\tVN:1.5\tSO:coordinate\n"
      "@SQ\tSN:chr1\tLN:1000\tM5:abc\tUR:file:/r.fa\n"
      "@SQ\tSN:chr2\tLN:500\n"
      "@RG\tID:rg1\tSM:s1\n"
      "@PG\tID:bwa\tPN:bwa\n"
      "@PG\tID:galvorin-ReadWriter\tCL:cmd\tPN:galvorin-ReadWriter\tPP:bwa\t" +
      kVN +
      "\n"
      "@CO\tfirst\n"
      "@XY\tZ:1\n";
  ASSERT_NE(raw->text, nullptr);
  // lText excludes the terminating NUL, so that byte is checked separately below.
  EXPECT_EQ(std::string(raw->text, raw->lText), expected);
  EXPECT_EQ(raw->text[raw->lText], '\0');
  ASSERT_EQ(raw->nTargets, 2);
  EXPECT_STREQ(raw->targetName[0], "chr1");
  EXPECT_STREQ(raw->targetName[1], "chr2");
  EXPECT_EQ(raw->targetLen[0], 1000u);
  EXPECT_EQ(raw->targetLen[1], 500u);

  // Own lists replace the merged ones; the same call twice gives the same text.
  out.hdLine = "@HD\tVN:1.6\tSO:coordinate";
  out.readGroupLines = {"@RG\tID:other"};
  out.contigs = {Contig{"chrM", 0, 16569}};
  const std::string t = out.text();
  // The @PG lines stay, since addProgram had already stored them in this header.
  EXPECT_EQ(t.rfind("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrM\tLN:16569\n@RG\tID:other\n@PG\tID:bwa", 0), 0u) << t;
  EXPECT_EQ(out.text(), t);
}

}  // namespace
}  // namespace galvorin
