// End-to-end runs of the driver's traversal with the test-only "_ShardLog" algorithm,
// which writes one line per merged shard: seq, contig, start, end, steps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/driver_run.h"
#include "support/temp_files.h"

namespace galvorin {
namespace {

using testing_driver::DriverRun;
using testing_driver::runDriver;
using testing_files::readAll;
using testing_files::TempDir;

// Start is 0-based and end is exclusive, so the command-line region chr1:5001-6000 is logged as
// 5000 to 6000.
struct Line {
  int seq;
  std::string contig;
  long start, end, steps;
};

// Reading stops at the first row that does not give all five fields, so cut-off output shows as a
// short list rather than as an error; empty text gives an empty list.
std::vector<Line> parse(const std::string& text) {
  std::vector<Line> out;
  std::istringstream in(text);
  Line l;
  while (in >> l.seq >> l.contig >> l.start >> l.end >> l.steps) out.push_back(l);
  return out;
}

// contig/start/end only: what sharded runs must reproduce together.
std::string regions(const std::string& text) {
  // Seqs are left out because they are numbered afresh in each run, so the parts of a sharded run
  // could not match the whole run on them.
  std::string out;
  for (const Line& l : parse(text)) out += l.contig + ":" + std::to_string(l.start) + "-" + std::to_string(l.end) + "\n";
  return out;
}

// A needle that begins with a newline counts only where a line starts, which keeps the same words
// inside another line from being counted.
int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Each test starts from a fresh directory and reference, and goes through run(), which supplies a
// working command line that the test's own arguments extend or override.
class Traversal : public ::testing::Test {
 protected:
  void SetUp() override {
    // At 1000 bases per shard these lengths give 25, 13, 1 and 1 shards. They include a short last
    // shard (345 bases on chr2), a contig below the shard size (chr3) and one below the 250-base
    // step (chrM).
    ref_ = testing_driver::writeReference(dir_.path(), {{"chr1", 25000}, {"chr2", 12345}, {"chr3", 800}, {"chrM", 100}});
  }
  // Runs _ShardLog with `driverArgs` (shard size 1000, step 250) and returns its output.
  DriverRun run(std::vector<std::string> driverArgs, std::vector<std::string> algoArgs, std::string& out,
                const std::string& stdinPath = "") {
    // A new name for each run keeps a run that stops early from being judged by the output of the
    // run before it.
    std::string path = dir_.file("out" + std::to_string(++runs_) + ".txt");
    std::vector<std::string> args = {"-r", ref_, "--traverse_param", "1000/250"};
    // The test's arguments follow the defaults so that a repeated option takes the place of the
    // default; HugeShardAndStepSizesEndTheWalk relies on this for --traverse_param.
    args.insert(args.end(), driverArgs.begin(), driverArgs.end());
    args.push_back("--algo");
    args.push_back("_ShardLog");
    args.insert(args.end(), algoArgs.begin(), algoArgs.end());
    // The output path closes the algorithm's arguments, so algoArgs has to go in before it.
    args.push_back(path);
    DriverRun r = runDriver(args, stdinPath);
    out = readAll(path);
    return r;
  }

  TempDir dir_;
  std::string ref_;
  int runs_ = 0;
};

TEST_F(Traversal, MergeOrderIsTheSameForEveryThreadCountAndStealPolicy) {
  std::string reference;
  DriverRun r = run({"-t", "1"}, {}, reference);
  ASSERT_EQ(0, r.status) << r.err;
  std::vector<Line> lines = parse(reference);
  // 25 + 13 + 1 + 1 placed shards, then the unplaced shard, which was cut first.
  ASSERT_EQ(41u, lines.size()) << reference;
  EXPECT_EQ("NO_COOR", lines.back().contig);
  EXPECT_EQ(0, lines.back().seq);
  std::map<std::string, long> covered;
  // The last line, NO_COOR, is left out. A contig not yet in covered reads as 0, so its first
  // shard must start at 0 and each later one where the previous ended.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const Line& l = lines[i];
    EXPECT_EQ(static_cast<int>(i) + 1, l.seq);
    EXPECT_EQ(covered[l.contig], l.start) << "gap or overlap at " << l.contig << ":" << l.start;
    covered[l.contig] = l.end;
    // Steps are bases over 250, rounded up: the 345-base end of chr2 gives (345 + 249) / 250 = 2,
    // and chrM's 100 bases give 1.
    EXPECT_EQ((l.end - l.start + 249) / 250, l.steps);
  }
  // The loop can't notice a missing tail, as it only links neighbouring shards; comparing the last
  // ends with the contig lengths does.
  EXPECT_EQ((std::map<std::string, long>{{"chr1", 25000}, {"chr2", 12345}, {"chr3", 800}, {"chrM", 100}}), covered);

  const char* inter[] = {"least", "most", "random"};
  const char* intra[] = {"first", "last", "random"};
  for (const char* t : {"2", "8"}) {
    std::string out;
    DriverRun rt = run({"-t", t}, {}, out);
    ASSERT_EQ(0, rt.status) << rt.err;
    EXPECT_EQ(reference, out) << "-t " << t;
  }
  for (const char* a : inter) {
    for (const char* b : intra) {
      std::string out;
      // Three full shards already make 3000 bases, so the 41 shards are handed out in small groups
      // and the walkers' queues run empty often, which is when the steal policies matter.
      DriverRun rp = run({"-t", "8", "--inter_traverse_group_steal_policy", a, "--intra_traverse_group_steal_policy", b,
                          "--traverse_group_ref_len", "3000", "--traverse_group_chr_num", "2"},
                         {}, out);
      ASSERT_EQ(0, rp.status) << rp.err;
      EXPECT_EQ(reference, out) << a << "/" << b;
    }
  }
}

// Joined and whole output agree line by line only because the parts are listed in merge order and
// chr1 is split at 10000, a multiple of the shard size. A split at 10500 would log 10000-10500 and
// 10500-11500 where the whole run logs 10000-11000.
TEST_F(Traversal, DisjointShardRunsTogetherEqualTheWholeRun) {
  std::string whole;
  ASSERT_EQ(0, run({"-t", "4"}, {}, whole).status);
  // Unplaced reads merge last in the whole run; the part that takes them is listed last.
  const std::vector<std::string> parts[] = {
      {"--shard", "chr1:1-10000"},
      {"--shard", "chr1:10001-25000", "--shard", "chr2"},
      {"--shard", "chr3,chrM", "--shard", "NO_COOR"},
  };
  std::string joined;
  for (const auto& part : parts) {
    std::vector<std::string> args = {"-t", "3"};
    args.insert(args.end(), part.begin(), part.end());
    std::string out;
    DriverRun r = run(args, {}, out);
    ASSERT_EQ(0, r.status) << r.err;
    joined += regions(out);
  }
  EXPECT_EQ(regions(whole), joined);

  // A shard cutting through an interval: its pieces merge in interval order.
  std::string out;
  // The ranges are the overlaps of intervals and shards: chr1 500-4500 with 2000-3000 and
  // 3500-9000 leaves 2000-3000 and 3500-4500, and chr2 0-2000 with 1000-1500 leaves 1000-1500.
  DriverRun r = run({"-t", "4", "--interval", "chr1:501-4500,chr2:1-2000", "--shard", "chr1:2001-3000,chr1:3501-9000",
                     "--shard", "chr2:1001-1500"},
                    {"--skip_unmapped"}, out);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("chr1:2000-3000\nchr1:3500-4500\nchr2:1000-1500\n", regions(out));
  // The two pieces on chr1 count as one interval, while the bases are summed over the pieces: 1000
  // + 1000 + 500.
  EXPECT_NE(std::string::npos, r.err.find("contig: 2 intervals 2500 bases\n")) << r.err;
}

TEST_F(Traversal, IntervalsChooseTheRangesAndUnplacedReadsOnlyWhenNamed) {
  std::string out;
  DriverRun r = run({"-t", "2", "--interval", "chr2:101-2000", "--interval", "chr1:5001-7000,chrM"}, {}, out);
  ASSERT_EQ(0, r.status) << r.err;
  // Contig-list order, not command-line order; no NO_COOR shard.
  EXPECT_EQ("chr1:5000-6000\nchr1:6000-7000\nchr2:100-1100\nchr2:1100-2000\nchrM:0-100\n", regions(out));
  EXPECT_NE(std::string::npos, r.err.find("contig: 3 intervals 4000 bases\n")) << r.err;

  r = run({"--interval", "chr3,NO_COOR"}, {}, out);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("chr3:0-800\nNO_COOR:0-0\n", regions(out));

  // An algorithm that skips unplaced reads, or --skip_no_coor: no NO_COOR range at all.
  r = run({"--interval", "chr3,NO_COOR"}, {"--skip_unmapped"}, out);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("chr3:0-800\n", regions(out));
  r = run({"--skip_no_coor", "--interval", "chrM"}, {}, out);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("chrM:0-100\n", regions(out));
}

TEST_F(Traversal, BackPressureBoundsPendingResultsBehindASlowShard) {
  std::regex metric("pending results behind the slow shard: ([0-9]+)\n");
  // The match points into the string searched, so each run's err must outlive it, and the number
  // is taken out before m is used for the next run.
  std::smatch m;
  std::string out, reference;
  // Without the unplaced shard, seq 0 is chr1:0-1000, the first to merge. While it sleeps 400 ms
  // nothing else can merge, and the other 39 shards can pile up behind it.
  DriverRun free = run({"-t", "4"}, {"--skip_unmapped", "--slow_seq", "0", "--slow_ms", "400"}, reference);
  ASSERT_EQ(0, free.status) << free.err;
  ASSERT_TRUE(std::regex_search(free.err, m, metric)) << free.err;
  int unbounded = std::stoi(m[1]);
  DriverRun capped = run({"-t", "4", "--scheduler_capacity", "2"},
                         {"--skip_unmapped", "--slow_seq", "0", "--slow_ms", "400"}, out);
  ASSERT_EQ(0, capped.status) << capped.err;
  ASSERT_TRUE(std::regex_search(capped.err, m, metric)) << capped.err;
  int bounded = std::stoi(m[1]);
  // Capacity plus, per walker, one result in the map and one on its way there.
  EXPECT_LE(bounded, 2 + 2 * 4);
  EXPECT_GT(unbounded, 30) << "the other walkers should finish everything behind the slow shard";
  EXPECT_EQ(reference, out);

  // The same by memory: every result counts 1024 bytes.
  DriverRun mem = run({"-t", "4", "--scheduler_memory_capacity", "2k"},
                      {"--skip_unmapped", "--slow_seq", "0", "--slow_ms", "400"}, out);
  ASSERT_EQ(0, mem.status) << mem.err;
  ASSERT_TRUE(std::regex_search(mem.err, m, metric)) << mem.err;
  // Two results of 1024 bytes fill 2k, so the bound is the same 10 as with a capacity of two
  // results.
  EXPECT_LE(std::stoi(m[1]), 2 + 2 * 4);
  EXPECT_EQ(reference, out);
}

TEST_F(Traversal, EngineFailureIsPrintedAndEndsTheProcessWith255AndAPrepareFailureWith1) {
  std::string out;
  DriverRun r = run({"-t", "4"}, {"--throw_seq", "3"}, out);
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Error: _ShardLog: engine failure in shard 3\n")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("overall:")) << "a failed run must not report success";

  // Failures in the algorithms' prepare, as pool tasks and on the main thread (mode 2):
  // set-up errors, as in a constructor.
  r = run({"-t", "2"}, {"--fail_prepare"}, out);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Error: _ShardLog: prepare failed\n")) << r.err;
  r = run({"--passthru"}, {}, out);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Algo _ShardLog does not support non-traversal mode\n")) << r.err;
}

TEST_F(Traversal, StartUpAndEndOfRunReports) {
  setenv("GALVORIN_JOB_TAG", "tag-42", 1);
  std::string out;
  DriverRun r = run({"-t", "3"}, {}, out);
  // The tag is removed before the first assertion, since a failing ASSERT leaves the test at once
  // and later tests in this process would inherit the variable.
  unsetenv("GALVORIN_JOB_TAG");
  ASSERT_EQ(0, r.status) << r.err;
  const std::string& e = r.err;
  // The 5 intervals are the four contigs and NO_COOR, which adds no bases: 25000 + 12345 + 800 +
  // 100 = 38245.
  std::vector<std::string> inOrder = {
      "cmdline: driver -r " + ref_ + " --traverse_param 1000/250 -t 3 --algo _ShardLog ",
      "sw version: galvorin-genomics-201808.05\n",
      "threads: 3 max ",
      "job tag: tag-42\n",
      "algo: _ShardLog\n",
      "reads: 0\n",
      "progress 100% @",
      "pending results behind the slow shard: -1\n",
      "contig: 5 intervals 38245 bases\n",
      "done: 1 calls ",
      "execute: 1 calls ",
      "idle: ",
      "init: 1 calls ",
      "overall: ",
  };
  // Each search begins where the previous piece was found, which checks the order while leaving
  // timings and other text between the pieces free to vary.
  size_t at = 0;
  for (const std::string& piece : inOrder) {
    size_t p = e.find(piece, at);
    ASSERT_NE(std::string::npos, p) << "missing or out of order: " << piece << "\n" << e;
    at = p;
  }
  // One line per 5 % makes 20. The largest shard is 1000 of 38245 bases, about 2.6 %, so no single
  // shard can pass two marks at once.
  EXPECT_EQ(20, count(e, "\nprogress ")) << e;
  EXPECT_EQ(0, count(e, " finished in "));
}

TEST_F(Traversal, ProgressLevelsAndDescriptorZero) {
  std::string out;
  DriverRun quiet = run({"--progress", "0"}, {}, out);
  ASSERT_EQ(0, quiet.status) << quiet.err;
  EXPECT_EQ(0, count(quiet.err, "\nprogress "));
  EXPECT_EQ(0, count(quiet.err, " finished in "));

  DriverRun chatty = run({"--progress", "2", "-t", "2"}, {}, out);
  ASSERT_EQ(0, chatty.status) << chatty.err;
  // The unplaced shard reports too: 40 placed shards and one NO_COOR.
  EXPECT_EQ(41, count(chatty.err, " finished in ")) << chatty.err;
  // The first placed shard has seq 1 because the unplaced one took 0. Time and memory differ
  // between runs, so only their format is matched.
  std::regex shardLine("\n1: chr1:0-1000 finished in [0-9]+\\.[0-9]{3} s, 0 reads, mem = [0-9]+M\n");
  EXPECT_TRUE(std::regex_search(chatty.err, shardLine)) << chatty.err;
  EXPECT_EQ(20, count(chatty.err, "\nprogress "));

  // A regular file on descriptor 0 (opened read-write) is never written to.
  std::string input = dir_.write("stdin.txt", "");
  DriverRun r = run({}, {}, out, input);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(20, count(r.err, "\nprogress "));
  EXPECT_EQ("", readAll(input));
}

TEST_F(Traversal, JobDirectoryIsCreatedForTheRunAndRemovedAfterIt) {
  // The base is a directory of its own because dir_ also holds the reference and the outputs and
  // would never be empty.
  std::string base = dir_.file("tmp");
  ASSERT_EQ(0, mkdir(base.c_str(), 0700));
  std::string out;
  DriverRun r = run({"--temp_dir", base}, {}, out);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(base));

  // A run stopped after the directory exists leaves nothing behind either.
  r = run({"--temp_dir", base, "--interval", "chr1:1-100", "--shard", "chr2"}, {}, out);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("\nEmpty input intervals\n")) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(base));

  // The parent of the base is missing as well, so creating the job directory fails; the driver is
  // expected to report the full path it tried, random parts included, and not to create the
  // parents.
  r = run({"--temp_dir", dir_.file("missing/base")}, {}, out);
  EXPECT_EQ(1, r.status);
  std::regex msg("Failed to create temporary directory .*/missing/base/job[0-9]+\\.[0-9a-f]{8}\\.[0-9a-f]{12}: No such file or directory\n");
  EXPECT_TRUE(std::regex_search(r.err, msg)) << r.err;
}

// run() adds a valid reference, algorithm and output path to each case, so the case's own
// arguments are what must stop the driver.
TEST_F(Traversal, StartUpErrorsExitWithStatusOne) {
  struct Case {
    std::vector<std::string> driverArgs;
    std::string message;
  } cases[] = {
      {{"--traverse_param", "0/100"}, "traverse_param"},
      {{"--traverse_param", "1000/0"}, "traverse_param"},
      // A table that does not load stops the run only with inputs (qual_apply.sh); a
      // rejected filter string stops it before anything is opened.
      {{"-q", dir_.file("table.csv"), "--read_filter", "QualCalFilter,prior=3"}, "QualCalFilter: missing param table"},
      {{"-i", dir_.file("reads.bam")}, "reads.bam"},
      {{"--interval", "chrX:1-10"}, "chrX"},
      {{"-r", dir_.file("missing.fa")}, "missing.fa"},
      {{"--interval", "chr1:1-100", "--shard", "chr2"}, "\nEmpty input intervals\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    DriverRun r = run(c.driverArgs, {}, out);
    EXPECT_EQ(1, r.status) << c.driverArgs[0] << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

// Both sizes are the largest 32-bit unsigned value. Added to a 32-bit position above 0 they wrap
// (1 + 4294967295 gives 0), and a walk that wrapped could go round without reaching its end.
TEST_F(Traversal, HugeShardAndStepSizesEndTheWalk) {
  std::string out;
  DriverRun r = run({"--traverse_param", "4294967295/4294967295", "-t", "2"}, {}, out);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("chr1:0-25000\nchr2:0-12345\nchr3:0-800\nchrM:0-100\nNO_COOR:0-0\n", regions(out));
  // A placed contig fits in a single step, while the unplaced shard spans no bases and so takes
  // none.
  for (const Line& l : parse(out)) EXPECT_EQ(l.contig == "NO_COOR" ? 0 : 1, l.steps);
}

}  // namespace
}  // namespace galvorin
