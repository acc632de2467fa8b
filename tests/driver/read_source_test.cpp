// The read path of a whole run: the driver with the test-only _ReadCount algorithm over
// 1 and 4 inputs, with and without --interval, at 1 and 8 threads, against samtools.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "driver/driver.h"
#include "readdata/bam/read_group_modifier.h"
#include "support/bam_test_util.h"
#include "support/read_fixtures.h"
#include "support/run_child.h"

namespace galvorin {
namespace {

using bamtest::TempDir;
using testing_support::runDriver;

std::map<std::string, int64_t> parseCounts(const std::string& text) {
  std::map<std::string, int64_t> out;
  for (const std::string& l : bamtest::lines(text)) {
    size_t t = l.rfind('\t');
    out[l.substr(0, t)] = std::stoll(l.substr(t + 1));
  }
  return out;
}

int64_t samtoolsCount(const std::string& args) { return std::stoll(bamtest::run("samtools view -c " + args)); }

class ReadSourceRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    for (int i = 0; i < 4; ++i) {
      std::string sam =
          testing_reads::makeVariedSam(500 + i, 1200, {"rg" + std::to_string(i), "shared"});
      bams_.push_back(bamtest::samToBam(*dir_, "in" + std::to_string(i), sam, true));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    bams_.clear();
  }

  // Runs the driver; the parsed counts (and the exact output text in *text).
  // realReplaceRg: the child uses the real --replace_rg factory instead of the test one.
  std::map<std::string, int64_t> run(int inputs, int threads, const std::vector<std::string>& extra,
                                     std::string* text = nullptr, bool realReplaceRg = false) {
    std::string out = dir_->file("count_" + std::to_string(++runs_) + ".txt");
    std::vector<std::string> args{"-t", std::to_string(threads)};
    for (int i = 0; i < inputs; ++i) {
      args.push_back("-i");
      args.push_back(bams_[i]);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--algo", "_ReadCount", out});
    testing_support::ChildResult r;
    if (realReplaceRg) {
      r = testing_support::runInChild([&] {
        setReplaceRgFactory(&makeReadGroupModifier);
        std::vector<std::string> all{"driver"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        return driverMain(static_cast<int>(all.size()), argv.data());
      });
    } else {
      r = runDriver(args);
    }
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_NE(r.err.find("reads: "), std::string::npos) << r.err;
    std::string content = bamtest::readFile(out);
    if (text) *text = content;
    return parseCounts(content);
  }

  // samtools' count for (contig or region, read group) summed over the inputs.
  int64_t expected(int inputs, const std::string& region, const std::string& rg) {
    int64_t n = 0;
    for (int i = 0; i < inputs; ++i) n += samtoolsCount("-r " + rg + " " + bams_[i] + " '" + region + "'");
    return n;
  }

  static TempDir* dir_;
  static std::vector<std::string> bams_;
  int runs_ = 0;
};
TempDir* ReadSourceRun::dir_ = nullptr;
std::vector<std::string> ReadSourceRun::bams_;

TEST_F(ReadSourceRun, WholeGenomeCountsMatchSamtools) {
  for (int inputs : {1, 4}) {
    std::string t1, t8;
    auto c1 = run(inputs, 1, {}, &t1);
    auto c8 = run(inputs, 8, {}, &t8);
    EXPECT_EQ(t1, t8) << inputs << " inputs: -t 1 and -t 8 differ";
    EXPECT_EQ(c1["order_violations"], 0);
    int64_t total = 0, samtoolsTotal = 0;
    for (const auto& [k, n] : c1) {
      if (k != "order_violations") total += n;
    }
    for (int i = 0; i < inputs; ++i) samtoolsTotal += samtoolsCount(bams_[i]);
    EXPECT_EQ(total, samtoolsTotal) << inputs << " inputs";
    for (const char* contig : {"chr1", "chr2", "chr3", "*"}) {
      EXPECT_EQ(c1[std::string(contig) + "\tshared"], expected(inputs, contig, "shared")) << contig;
      EXPECT_EQ(c1[std::string(contig) + "\trg0"], expected(inputs, contig, "rg0")) << contig;
    }
  }
}

TEST_F(ReadSourceRun, IntervalCountsMatchSamtools) {
  for (int inputs : {1, 4}) {
    std::string t1, t8;
    auto c1 = run(inputs, 1, {"--interval", "chr1:1001-50000", "--interval", "chr3"}, &t1);
    auto c8 = run(inputs, 8, {"--interval", "chr1:1001-50000", "--interval", "chr3"}, &t8);
    EXPECT_EQ(t1, t8);
    EXPECT_EQ(c1["order_violations"], 0);
    EXPECT_EQ(c1["chr1\tshared"], expected(inputs, "chr1:1001-50000", "shared"));
    EXPECT_EQ(c1["chr1\trg0"], expected(inputs, "chr1:1001-50000", "rg0"));
    EXPECT_EQ(c1["chr3\tshared"], expected(inputs, "chr3", "shared"));
    EXPECT_EQ(c1.count("chr2\tshared"), 0u);
    EXPECT_EQ(c1.count("*\tshared"), 0u);  // unplaced reads are not visited with --interval
  }
}

TEST_F(ReadSourceRun, FiltersAndReplaceRgOnTheCommandLine) {
  auto c = run(1, 4, {"--read_filter", "MapQualFilter,min_map_qual=30"});
  EXPECT_EQ(c["chr2\tshared"], std::stoll(bamtest::run("samtools view -c -q 30 -r shared " + bams_[0] + " chr2")));
  // Everything of input 0's rg0 moves to a new read group.
  auto r = run(1, 2, {"--replace_rg", "rg0=ID:renamed\\tSM:x", "-i", bams_[0]}, nullptr, true);
  EXPECT_EQ(r["chr1\trg0"], expected(1, "chr1", "rg0"));
  // The input is given twice (the option binds to the one after it): the first copy
  // keeps rg0, the second carries the new name.
  EXPECT_EQ(r["chr1\trenamed"], expected(1, "chr1", "rg0"));
  EXPECT_EQ(r["chr1\tshared"], 2 * expected(1, "chr1", "shared"));
}

TEST_F(ReadSourceRun, BadInputsStopTheRunWithTheirMessages) {
  // A header without @RG in the second input: the merge reports it and the run fails.
  std::string noRg = dir_->file("norg.bam");
  bamtest::writeFile(dir_->file("norg.sam"), "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:200000\n@SQ\tSN:chr2\tLN:120000\n@SQ\tSN:chr3\tLN:80000\n");
  bamtest::run("samtools reheader " + dir_->file("norg.sam") + " " + bams_[1] + " > " + noRg + " && samtools index " + noRg);
  auto r = runDriver({"-i", bams_[0], "-i", noRg, "--algo", "_ReadCount", dir_->file("x.txt")});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("There is no readgroup (@RG) in BAM file " + noRg), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Invalid input BAM files"), std::string::npos) << r.err;

  // A read without a read group found during the walk ends the run (status 255).
  std::string orphans = bamtest::samToBam(*dir_, "orphans", testing_reads::makeVariedSam(77, 300, {"g"}, 3), true);
  auto w = runDriver({"-t", "4", "-i", orphans, "--algo", "_ReadCount", dir_->file("y.txt")});
  EXPECT_TRUE(w.exited);
  EXPECT_EQ(w.status, 255);
  EXPECT_NE(w.err.find("from " + orphans + " has no readgroup"), std::string::npos) << w.err;
}

}  // namespace
}  // namespace galvorin
