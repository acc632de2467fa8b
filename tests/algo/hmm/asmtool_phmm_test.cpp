/*
 * Runs the asmtool phmm command as a child process and checks its printed rows and exit status.
 * SetUp writes a BAM and a two-haplotype FASTA into the fixture's temporary directory, and run
 * builds one command line from them, with the engine chosen through the phmm environment variable.
 * One test compares two engines on the same input, the other expects failure for an unknown name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/read_fixtures.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::runCommand;

// Two reads of a hand-written SAM against a reference haplotype and one with a SNP.
struct PhmmFixture : ::testing::Test {
  void SetUp() override {
    const std::string hap = "ACGTTGCAAGGCTTACCGATCGATCGGATTACAGGCATCGATTTACGGACT";
    // The SNP is at offset 20, C to T. rA starts at offset 5 and rB at 15, so it falls inside both
    // reads, at read positions 15 and 5.
    const std::string alt = hap.substr(0, 20) + "T" + hap.substr(21);
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n";
    sam += "rA\t0\tc1\t101\t60\t30M\t*\t0\t0\t" + hap.substr(5, 30) + "\t" + std::string(30, 'I') + "\n";
    sam += "rB\t0\tc1\t111\t60\t30M\t*\t0\t0\t" + alt.substr(15, 30) + "\t" + std::string(30, 'I') + "\n";
    bam = testing_reads::writeSamAsBam(dir.path(), "in", sam);
    haps = dir.path() + "/haps.fa";
    testing_support::writeFile(haps, ">ref\n" + hap + "\n>alt\n" + alt + "\n");
  }
  std::string run(const std::string& env, int* status) {
    return runCommand(env + " " + GALVORIN_ASMTOOL + " phmm --model haplo -i " + bam +
                          " --region c1:100-200 " + haps + " 2>&1",
                      status);
  }
  testing_support::TempDir dir;
  std::string bam, haps;
};

TEST_F(PhmmFixture, PrintsOneRowPerClipAndEnginesAgree) {
  int status = -1;
  const std::string scalar = run("phmm=drh", &status);
  ASSERT_EQ(status, 0) << scalar;
  const std::string vec = run("phmm=fhravx", &status);
  ASSERT_EQ(status, 0) << vec;
  std::istringstream a(scalar), b(vec);
  std::string na, nb;
  double a0, a1, b0, b1;
  for (const char* name : {"rA", "rB"}) {
    ASSERT_TRUE(a >> na >> a0 >> a1) << scalar;
    ASSERT_TRUE(b >> nb >> b0 >> b1) << vec;
    EXPECT_EQ(na, name);
    EXPECT_EQ(nb, name);
    EXPECT_NEAR(a0, b0, 1e-3);
    EXPECT_NEAR(a1, b1, 1e-3);
  }
  // rA matches the reference haplotype, rB the alternative one.
  std::istringstream c(scalar);
  c >> na >> a0 >> a1 >> nb >> b0 >> b1;
  // Columns follow the FASTA order, ref then alt. One mismatch at quality 40 costs about 4.5 in
  // log10, so 3 leaves a margin.
  EXPECT_GT(a0, a1 + 3);
  EXPECT_GT(b1, b0 + 3);
}

TEST_F(PhmmFixture, UnknownEngineNameIsAnError) {
  // Starts at 0 so that a status left unset would fail the check below.
  int status = 0;
  const std::string out = run("phmm=avx512", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("phmm: unknown likelihood engine 'avx512'"), std::string::npos) << out;
}

}  // namespace
}  // namespace galvorin
