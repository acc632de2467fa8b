// The outputs of the metrics algorithms that were made faster (issue 84: the parallel
// het-sensitivity model of WgsMetricsAlgo, the per-locus rows of CoverageMetrics handed
// to the merger as ready blocks) against the files the build before those changes
// wrote: the runs of tests/data/metrics_identity/commands.txt on the seeded input of
// its make_input.py, every file equal without its command-line header line. The
// CoverageMetrics runs are repeated with rows spilled to the shards' temporary files
// after every step, and at one thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/metrics/coverage_metrics.h"
#include "support/driver_run.h"
#include "support/identity_runs.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::checkIdentityRun;
using testing_support::IdentityRun;
using testing_support::runCommand;
using testing_support::TempDir;

const std::string kData = GALVORIN_TEST_DATA "/metrics_identity";

class MetricsIdentity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    int status = 0;
    const std::string out = runCommand("python3 '" + kData + "/make_input.py' '" + dir_->file("in") + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Runs `run` into dir/<tag>_<name> and compares every file with expected/<name>.
  static void check(const IdentityRun& run, const std::string& tag, const std::vector<std::string>& extra = {}) {
    SCOPED_TRACE(run.name + " " + tag);
    checkIdentityRun(kData, run, dir_->file("in/ref.fa"), dir_->file("in/in.bam"), dir_->file(tag + "_" + run.name),
                     extra);
  }

  static TempDir* dir_;
};
TempDir* MetricsIdentity::dir_ = nullptr;

TEST_F(MetricsIdentity, WgsMetricsAsBefore) {
  for (const IdentityRun& run : testing_support::identityRuns(kData))
    if (run.name.rfind("wgs_", 0) == 0) check(run, "as_given");
}

TEST_F(MetricsIdentity, CoverageMetricsAsBeforeFromMemorySpilledAndOnOneThread) {
  for (const IdentityRun& run : testing_support::identityRuns(kData)) {
    if (run.name.rfind("cov_", 0) != 0) continue;
    check(run, "memory");
    // Every step's rows go to the shard's temporary file (the merge copies the file,
    // then what is left in memory).
    CoverageMetrics::setRowsInMemory(1);
    check(run, "spilled");
    CoverageMetrics::setRowsInMemory(size_t(64) << 20);
    check(run, "one_thread", {"-t", "1"});
  }
}

// The cut is finer only where it cannot show: without --traverse_param, when every
// algorithm of the run gives the same output for any cut. 1.5 Mb in 1 Mb shards are 3
// shards for 8 walkers; cut finer they are 15 of 100 kb (the smallest finer size).
TEST(FinerShards, OnlyWithoutAGivenSizeAndWhenEveryAlgorithmAllowsIt) {
  TempDir dir;
  const std::string ref = testing_driver::writeReference(dir.path(), {{"chr1", 1200000}, {"chr2", 300000}});
  int status = 0;
  runCommand("printf '@HD\\tVN:1.6\\tSO:coordinate\\n@SQ\\tSN:chr1\\tLN:1200000\\n@SQ\\tSN:chr2\\tLN:300000\\n"
             "@RG\\tID:rg1\\tSM:S1\\n' | samtools view -b -o '" + dir.file("e.bam") + "' - && samtools index '" +
                 dir.file("e.bam") + "'",
             &status);
  ASSERT_EQ(status, 0);
  auto shards = [&](std::vector<std::string> options, std::vector<std::string> algos) {
    std::vector<std::string> args = {"--progress", "2", "-t", "8", "-r", ref, "-i", dir.file("e.bam")};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), algos.begin(), algos.end());
    const auto r = testing_driver::runDriver(args);
    EXPECT_EQ(r.status, 0) << r.err;
    int n = 0;
    for (size_t k = 0; (k = r.err.find(" finished in ", k)) != std::string::npos; ++k) ++n;
    return n;
  };
  const std::vector<std::string> coverage = {"--algo", "CoverageMetrics", "--omit_base_output", dir.file("c/depth")};
  const std::vector<std::string> wgs = {"--algo", "WgsMetricsAlgo", dir.file("w.txt")};
  const std::vector<std::string> other = {"--algo", "AlignmentStat", dir.file("a.txt")};
  ASSERT_EQ(runCommand("mkdir -p '" + dir.file("c") + "'", &status), "");
  EXPECT_EQ(shards({}, coverage), 15);
  std::vector<std::string> both = coverage;
  both.insert(both.end(), wgs.begin(), wgs.end());
  EXPECT_EQ(shards({}, both), 15);
  EXPECT_EQ(shards({"--traverse_param", "1000000/1000"}, coverage), 3);  // a size given is kept
  both.insert(both.end(), other.begin(), other.end());
  // One algorithm that does not say so keeps the cut (and its unplaced reads add a shard).
  EXPECT_EQ(shards({}, both), 4);
  EXPECT_EQ(shards({"-t", "1"}, coverage), 3);  // one walker never idles
  // Two walkers still get about twelve shards each (here the 100 kb floor): with four
  // each, 188 kb shards would leave one walker alone with the last of 9.
  EXPECT_EQ(shards({"-t", "2"}, coverage), 15);
}

}  // namespace
}  // namespace galvorin
