/*
 * Checks joint-calling arithmetic without opening a gVCF: how inputs are split over tasks, how
 * many open files a run needs, where a genotype falls in VCF order, and how a CIGAR is cut to a
 * query range. The tests call free functions of zavadaziv and share no state. The first, second
 * and last compare against tables of cases, while the genotype test walks GenotypeIndex from start
 * to end and uses it as the reference for the closed form.
 */
#include "algo/vcall/zavadaziv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/calling/genotype.h"

namespace galvorin {
namespace {

TEST(JointHeaderTasks, InputsSplitOverTasksFirstOnesTakeOneMore) {
  struct Case {
    size_t inputs, tasks;
    std::vector<size_t> sizes;
  };
  // The remainder goes to the leading tasks, one input each: 121 over 8 is 15 each with 1 left, so
  // the first task gets 16. With fewer inputs than tasks the trailing tasks get 0, and the result
  // still has one entry per task.
  const Case cases[] = {
      {7, 3, {3, 2, 2}}, {2, 3, {1, 1, 0}}, {9, 3, {3, 3, 3}}, {1, 1, {1}}, {120, 8, {15, 15, 15, 15, 15, 15, 15, 15}},
      {121, 8, {16, 15, 15, 15, 15, 15, 15, 15}},
  };
  for (const Case& c : cases) EXPECT_EQ(zavadaziv::taskSizes(c.inputs, c.tasks), c.sizes) << c.inputs << "/" << c.tasks;
}

TEST(JointOpenFiles, ARunThatCannotHoldItsInputsIsRefusedNamingTheLimitAndTheUlimit) {
  // One file per input up to the lazy-index threshold, two past it; room for the rest.
  const uint64_t at100 = zavadaziv::openFilesNeeded(100, 1), at101 = zavadaziv::openFilesNeeded(101, 1);
  // 100 inputs count 100 files and 101 inputs count 202, so the step across the threshold is 102
  // and the constant part cancels out.
  EXPECT_EQ(at101 - at100, 102u);
  EXPECT_LT(zavadaziv::openFilesNeeded(1100, 1), zavadaziv::openFilesNeeded(1100, 16));
  EXPECT_GE(zavadaziv::openFilesNeeded(1100, 4), 2200u + 2 * 4);
  struct Case {
    size_t inputs, walkers;
    OpenFileLimit limit;
    bool refused;
  };
  // The boundary cases are built from the computed need, so they stay exact when the fixed
  // allowance changes.
  const uint64_t need1100 = zavadaziv::openFilesNeeded(1100, 4);
  const Case cases[] = {
      {2, 1, {1024, 1024}, false},
      {100, 8, {1024, 4096}, false},
      {1100, 4, {1024, 1024}, true},                           // the common default, hard as low
      {1100, 4, {1024, 1048576}, true},                        // a soft limit the driver could not raise
      {1100, 4, {need1100, need1100}, false},                  // exactly enough
      {1100, 4, {need1100 - 1, need1100 - 1}, true},           // one short
      {1100, 4, {kNoFileLimit, kNoFileLimit}, false},          // unlimited
      {100000, 64, {1048576, 1048576}, false},
  };
  for (const Case& c : cases) {
    const uint64_t needed = zavadaziv::openFilesNeeded(c.inputs, c.walkers);
    const std::string why = zavadaziv::openFileShortfall("ZAVAdaziv", c.inputs, needed, c.limit);
    EXPECT_EQ(!why.empty(), c.refused) << c.inputs << " inputs, soft limit " << c.limit.soft << ": " << why;
    // An accepted run has an empty message, so there is no text to look into.
    if (!c.refused) continue;
    const std::string soft = "soft limit " + std::to_string(c.limit.soft) + ",";
    const std::string hard = "hard limit " + std::to_string(c.limit.hard) + ")";
    const std::string ulimit = "'ulimit -n " + std::to_string(needed) + "'";
    EXPECT_EQ(why.rfind("ZAVAdaziv: " + std::to_string(c.inputs) + " input gVCFs", 0), 0u) << why;
    EXPECT_NE(why.find(soft), std::string::npos) << why;
    EXPECT_NE(why.find(hard), std::string::npos) << why;
    EXPECT_NE(why.find(ulimit), std::string::npos) << why;
  }
}

TEST(JointGenotypeIndex, ClosedFormMatchesTheVcfOrderWalk) {
  // Long runs of one allele (ploidy 7, 12) step the binomial along the run.
  for (int ploidy : {1, 2, 3, 4, 7, 12}) {
    for (int alleles = 1; alleles <= 5; ++alleles) {
      // GenotypeIndex takes the highest allele number, not the allele count, hence the minus one.
      GenotypeIndex g(alleles - 1, ploidy);
      int walked = 0;
      do {
        std::vector<int> sorted;
        // Expands the counts to an ascending allele list, the form genotypeIndexOf is given here:
        // at ploidy 3, counts {1, 2} become 0, 1, 1, which is index 2 after 000 and 001.
        for (int a = 0; a < alleles; ++a)
          for (int k = 0; k < g.counts[a]; ++k) sorted.push_back(a);
        EXPECT_EQ(zavadaziv::genotypeIndexOf(sorted), g.index) << "ploidy " << ploidy << " alleles " << alleles;
        ++walked;
      } while (g.next());
      EXPECT_EQ(zavadaziv::genotypeCount(alleles, ploidy), walked);
    }
  }
}

TEST(JointBreakendCigar, QueryRangeClipKeepsOverlapsAndReturnsTheReferenceOffset) {
  struct Case {
    const char* cigar;
    int a, b;
    const char* clipped;
    int refOffset;
  };
  const Case cases[] = {
      {"40M", 15, 43, "25M", 15},
      {"40M", 0, 28, "28M", 0},
      {"10M5I10M", 8, 20, "2M5I5M", 8},
      {"10M3D10M", 5, 15, "5M3D5M", 5},
      {"5S20M", 2, 10, "3S5M", 0},
  };
  for (const Case& c : cases) {
    Cigar cig = parseCigar(c.cigar);
    // clipCigar shortens cig in place and returns the reference bases skipped before the range.
    // For 5S20M and [2,10) it keeps 3S5M and returns 0, because soft-clipped bases use up query
    // but no reference.
    const int off = zavadaziv::clipCigar(cig, c.a, c.b);
    EXPECT_EQ(cigarText(cig), c.clipped) << c.cigar << " [" << c.a << "," << c.b << ")";
    EXPECT_EQ(off, c.refOffset) << c.cigar;
  }
}

}  // namespace
}  // namespace galvorin
