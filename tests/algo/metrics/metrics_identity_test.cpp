// The outputs of the metrics algorithms that were made faster (issue 84: the parallel
// het-sensitivity model of WgsMetricsAlgo, the per-locus rows of CoverageMetrics handed
// to the merger as ready blocks) against the files the build before those changes
// wrote: the runs of tests/data/metrics_identity/commands.txt on the seeded input of
// its make_input.py, every file equal without its command-line header line. The
// CoverageMetrics runs are repeated with rows spilled to the shards' temporary files
// after every step, and at one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "algo/metrics/coverage_metrics.h"
#include "driver/driver.h"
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

// Runs the driver with `args` in a child process into a fresh folder `out` and returns
// the counter `count` gave there once the run ended (-1 when the run failed).
long long driverCounterInChild(const std::string& out, std::vector<std::string> args, uint64_t (*count)()) {
  int status = 0;
  runCommand("mkdir -p '" + out + "'", &status);
  EXPECT_EQ(status, 0);
  const auto child = testing_support::runInChild([&] {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int code = driverMain(static_cast<int>(args.size()), argv.data());
    std::printf("counter %llu\n", static_cast<unsigned long long>(count()));
    return code;
  });
  EXPECT_TRUE(child.exited && child.status == 0) << out << ": " << child.err;
  const size_t at = child.out.find("counter ");
  return child.exited && child.status == 0 && at != std::string::npos ? std::stoll(child.out.substr(at + 8)) : -1;
}

// Every file of folder `want` equals the one of the same name in `got`, but for the
// command-line header lines; the folder holds the locus rows and the tables.
void expectSameFiles(const std::string& got, const std::string& want) {
  auto body = [](const std::string& path) {
    std::istringstream in(testing_support::readFile(path));
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("#", 0) != 0) out += line + "\n";
    return out;
  };
  int status = 0;
  std::istringstream names(runCommand("ls '" + want + "'", &status));
  int files = 0;
  for (std::string f; std::getline(names, f); ++files) EXPECT_EQ(body(got + "/" + f), body(want + "/" + f)) << got << " " << f;
  EXPECT_GT(files, 3) << got;
}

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

// The finer cut is a whole number of 16 KiB index windows, no whole number of steps:
// the steps of every shard but the first start off the step grid, and each shard ends
// with a short one. Runs that give their own cut keep it.
TEST_F(MetricsIdentity, SameAtShardsThatAreNoWholeNumberOfSteps) {
  for (const IdentityRun& run : testing_support::identityRuns(kData)) {
    if (std::find(run.args.begin(), run.args.end(), "--traverse_param") != run.args.end()) continue;
    check(run, "window_cut", {"--traverse_param", "16384/1000"});
  }
}

TEST_F(MetricsIdentity, CoverageMetricsAsBeforeFromMemorySpilledAndOnOneThread) {
  for (const IdentityRun& run : testing_support::identityRuns(kData)) {
    if (run.name.rfind("cov_", 0) != 0) continue;
    check(run, "memory");
    // Every step's rows go to the shard's temporary file (the merge copies the file,
    // then what is left in memory).
    CoverageMetrics::setRowsInMemory(1);
    check(run, "spilled");
    // A lone walker writes its rows into the output itself once every earlier shard is
    // merged, after those its file took while a merge was still due.
    check(run, "spilled_one_thread", {"-t", "1"});
    // A share some shards outgrow: those put the rest of their rows into their file at
    // the end, the others hand their rows over in memory, in one run.
    CoverageMetrics::setRowsInMemory(size_t(96) << 10);
    check(run, "shared");
    CoverageMetrics::setRowsInMemory(CoverageMetrics::kRowsInMemory);
    check(run, "one_thread", {"-t", "1"});
  }
}

// Shards too small to spill, ended while the rows held are over the share (a genome of
// many small contigs behind a slower merger): their rows go to their engine's one row
// file and are copied at their merge. Every table equals the run that holds all in
// memory, and the rows did go through the row files.
TEST_F(MetricsIdentity, CoverageMetricsRowsOfSmallShardsThroughTheEngineRowFiles) {
  auto run = [&](const std::string& tag, size_t share) {
    const std::string out = dir_->file(tag);
    CoverageMetrics::setRowsInMemory(share);
    const long long bytes = driverCounterInChild(
        out,
        {"driver", "-t", "4", "--traverse_param", "500/100", "-r", dir_->file("in/ref.fa"), "-i", dir_->file("in/in.bam"),
         "--interval", kData + "/regions.bed", "--algo", "CoverageMetrics", "--partition", "sample", "--partition",
         "readgroup", out + "/depth"},
        &CoverageMetrics::rowFileBytes);
    CoverageMetrics::setRowsInMemory(CoverageMetrics::kRowsInMemory);
    return bytes;
  };
  EXPECT_EQ(run("rows_in_memory", size_t(1) << 30), 0);
  EXPECT_GT(run("rows_in_row_files", size_t(16) << 10), 0);
  expectSameFiles(dir_->file("rows_in_row_files"), dir_->file("rows_in_memory"));
}

// Walkers of many small shards, in traversal groups of a few shards each, wait for the
// merger while more than a share of their shards are unmerged; the one holding the
// earliest shard never does. However small the share, the run ends with the files of one
// that never waits, and with walkers that did wait.
TEST_F(MetricsIdentity, CoverageMetricsWalkersHeldBackByTheMergerEndWithTheSameFiles) {
  struct Case {
    std::string tag;
    int64_t share;
    std::vector<std::string> region;
    bool waits;
  };
  const std::vector<std::string> bed = {"--interval", kData + "/regions.bed"};
  const std::vector<Case> cases = {
      {"share_never_reached", int64_t(1) << 40, {}, false},
      {"share_of_one", 1, {}, true},
      {"share_of_three", 3, {}, true},
      {"intervals_never_reached", int64_t(1) << 40, bed, false},
      {"intervals_share_of_one", 1, bed, true},
      {"intervals_share_of_two", 2, bed, true},
  };
  auto run = [&](const Case& c) {
    std::vector<std::string> args = {"driver", "-t", "8", "--traverse_param", "100/50", "--traverse_group_ref_len",
                                     "100", "-r", dir_->file("in/ref.fa"), "-i", dir_->file("in/in.bam")};
    args.insert(args.end(), c.region.begin(), c.region.end());
    for (const char* a : {"--algo", "CoverageMetrics", "--partition", "sample", "--partition", "readgroup"})
      args.push_back(a);
    args.push_back(dir_->file(c.tag) + "/depth");
    CoverageMetrics::setUnmergedShards(c.share);
    const long long waits = driverCounterInChild(dir_->file(c.tag), args, &CoverageMetrics::engineWaits);
    CoverageMetrics::setUnmergedShards(CoverageMetrics::kUnmergedShards);
    return waits;
  };
  // How often a walker waits depends on how far the merger falls behind; over these
  // runs of a few hundred shards each it does.
  long long waited = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const long long waits = run(c);
    EXPECT_GE(waits, 0);
    if (c.waits)
      waited += waits;
    else
      EXPECT_EQ(waits, 0);
  }
  EXPECT_GT(waited, 0);
  for (const Case& c : cases) {
    const std::string reference = c.region.empty() ? "share_never_reached" : "intervals_never_reached";
    if (c.tag != reference) expectSameFiles(dir_->file(c.tag), dir_->file(reference));
  }
}

// The cut is finer only where it cannot show: without --traverse_param, when every
// algorithm of the run gives the same output for any cut. 1.5 Mb in 1 Mb shards are 3
// shards for 8 walkers; cut finer they are 17 of 96 KiB (the smallest finer size, six
// 16 KiB index windows), every one starting on a window edge.
TEST(FinerShards, OnlyWithoutAGivenSizeAndWhenEveryAlgorithmAllowsIt) {
  TempDir dir;
  const std::string ref = testing_driver::writeReference(dir.path(), {{"chr1", 1200000}, {"chr2", 300000}});
  int status = 0;
  runCommand("printf '@HD\\tVN:1.6\\tSO:coordinate\\n@SQ\\tSN:chr1\\tLN:1200000\\n@SQ\\tSN:chr2\\tLN:300000\\n"
             "@RG\\tID:rg1\\tSM:S1\\n' | samtools view -b -o '" + dir.file("e.bam") + "' - && samtools index '" +
                 dir.file("e.bam") + "'",
             &status);
  ASSERT_EQ(status, 0);
  // The placed shards' starts, from the per-shard lines "seq: contig:start-end finished in ...".
  auto starts = [&](std::vector<std::string> options, std::vector<std::string> algos) {
    std::vector<std::string> args = {"--progress", "2", "-t", "8", "-r", ref, "-i", dir.file("e.bam")};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), algos.begin(), algos.end());
    const auto r = testing_driver::runDriver(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<long> out;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" finished in ") == std::string::npos) continue;
      const size_t colon = line.find(':', line.find(": ") + 2), dash = line.find('-', colon);
      out.push_back(colon == std::string::npos || dash == std::string::npos
                        ? -1
                        : std::stol(line.substr(colon + 1, dash - colon - 1)));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto shards = [&](std::vector<std::string> options, std::vector<std::string> algos) {
    return static_cast<int>(starts(std::move(options), std::move(algos)).size());
  };
  const std::vector<std::string> coverage = {"--algo", "CoverageMetrics", "--omit_base_output", dir.file("c/depth")};
  const std::vector<std::string> wgs = {"--algo", "WgsMetricsAlgo", dir.file("w.txt")};
  const std::vector<std::string> other = {"--algo", "AlignmentStat", dir.file("a.txt")};
  ASSERT_EQ(runCommand("mkdir -p '" + dir.file("c") + "'", &status), "");
  const std::vector<long> finer = starts({}, coverage);
  ASSERT_EQ(finer.size(), 17u);
  // Thirteen on chr1 and four on chr2, each contig cut from 0 in steps of 98304.
  const std::vector<long> want = {0, 0, 98304, 98304, 196608, 196608, 294912, 294912, 393216,
                                  491520, 589824, 688128, 786432, 884736, 983040, 1081344, 1179648};
  EXPECT_EQ(finer, want);
  std::vector<std::string> both = coverage;
  both.insert(both.end(), wgs.begin(), wgs.end());
  EXPECT_EQ(shards({}, both), 17);
  EXPECT_EQ(shards({"--traverse_param", "1000000/1000"}, coverage), 3);  // a size given is kept
  both.insert(both.end(), other.begin(), other.end());
  // One algorithm that does not say so keeps the cut (and its unplaced reads add a shard).
  EXPECT_EQ(shards({}, both), 4);
  EXPECT_EQ(shards({"-t", "1"}, coverage), 3);  // one walker never idles
  // Two walkers still get about twelve shards each (here the 96 KiB floor): with four
  // each, 188 kb shards would leave one walker alone with the last of 9.
  EXPECT_EQ(shards({"-t", "2"}, coverage), 17);
}

}  // namespace
}  // namespace galvorin
