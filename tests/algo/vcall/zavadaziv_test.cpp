#include "algo/vcall/zavadaziv.h"

#include <gtest/gtest.h>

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
  const Case cases[] = {
      {7, 3, {3, 2, 2}}, {2, 3, {1, 1, 0}}, {9, 3, {3, 3, 3}}, {1, 1, {1}}, {120, 8, {15, 15, 15, 15, 15, 15, 15, 15}},
      {121, 8, {16, 15, 15, 15, 15, 15, 15, 15}},
  };
  for (const Case& c : cases) EXPECT_EQ(zavadaziv::taskSizes(c.inputs, c.tasks), c.sizes) << c.inputs << "/" << c.tasks;
}

TEST(JointGenotypeIndex, ClosedFormMatchesTheVcfOrderWalk) {
  // Long runs of one allele (ploidy 7, 12) step the binomial along the run.
  for (int ploidy : {1, 2, 3, 4, 7, 12}) {
    for (int alleles = 1; alleles <= 5; ++alleles) {
      GenotypeIndex g(alleles - 1, ploidy);
      int walked = 0;
      do {
        std::vector<int> sorted;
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
    const int off = zavadaziv::clipCigar(cig, c.a, c.b);
    EXPECT_EQ(cigarText(cig), c.clipped) << c.cigar << " [" << c.a << "," << c.b << ")";
    EXPECT_EQ(off, c.refOffset) << c.cigar;
  }
}

}  // namespace
}  // namespace galvorin
