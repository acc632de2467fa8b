// The command-line rules that every metrics algorithm shares, one table over all of
// them through the driver: the message for an output that cannot be created (each
// algorithm's text, the system's reason alone after it, nothing left on disk), and the
// long-option rules (a unique prefix names its option and gives the output of the full
// name, a prefix of several options is refused with the algorithm's own text).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/bam_test_util.h"
#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/run_child.h"

namespace galvorin {
namespace {

using bamtest::TempDir;

struct Fixture {
  TempDir dir;
  std::string ref, bam, intervals;
  Fixture() {
    ref = testing_driver::writeReference(dir.path(), {{"chr1", 200000}, {"chr2", 120000}, {"chr3", 80000}});
    bam = testing_reads::writeSamAsBam(dir.path(), "in", testing_reads::makeVariedSam(7, 400, {"rg1", "rg2"}));
    intervals = dir.file("targets.interval_list");
    bamtest::writeFile(intervals,
                       "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:200000\n@SQ\tSN:chr2\tLN:120000\n@SQ\tSN:chr3\tLN:80000\n"
                       "chr1\t1001\t60000\t+\tt1\nchr2\t5001\t40000\t+\tt2\n");
    bamtest::writeFile(dir.file("plain"), "x");
  }
};

// One reference, BAM and interval list for every case of the suite.
class MetricsCommandLine : public ::testing::Test {
 public:
  static Fixture& data() { return *data_; }

 protected:
  static void SetUpTestSuite() { data_ = new Fixture; }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }

 private:
  static Fixture* data_;
};
Fixture* MetricsCommandLine::data_ = nullptr;

Fixture& fixture() { return MetricsCommandLine::data(); }

// The text of a run's output without the command-line header line (which repeats the
// arguments, abbreviations included).
std::string outputText(const std::string& path) {
  std::ifstream in(path);
  std::string line, text;
  while (std::getline(in, line))
    if (line.rfind("#GalvorinCommandLine:", 0) != 0) text += line + "\n";
  return text;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct Row {
  const char* algo;
  std::vector<std::string> needs;  // options the algorithm cannot run without
  // The algorithm's message for an unopenable output P with reason R.
  std::string (*openMessage)(const std::string& path, const std::string& reason);
  const char* outputSuffix;         // the file that holds the result (a prefix's first file)
  std::vector<std::string> full;    // options in full ...
  std::vector<std::string> prefix;  // ... and the same abbreviated to unique prefixes
  std::vector<std::string> refusedArgs;  // a prefix of several options (or, where the
                                         // table has no two options sharing a prefix, an option it lacks)
  const char* refused;                   // and the algorithm's text for it
  friend std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.algo; }
};

std::string plain(const std::string& p, const std::string& r) { return "cannot open file " + p + ", " + r; }
std::string hs(const std::string& p, const std::string& r) { return "HsMetricAlgo: " + plain(p, r); }
std::string coverage(const std::string& p, const std::string& r) { return "CoverageMetrics: " + plain(p, r); }
std::string wgs(const std::string& p, const std::string& r) {
  return "WgsMetricsAlgo: failed to create output file " + p + ": " + r;
}

std::vector<Row> rows() {
  const Fixture& f = fixture();
  const std::string summary = f.dir.file("gc_summary.txt");
  return {
      {"AlignmentStat", {}, plain, "", {"--adapter_seq", "AGATCGGAAGAGCACACGTCTGAACTCCAGTCAC"},
       {"--adapter", "AGATCGGAAGAGCACACGTCTGAACTCCAGTCAC"}, {"--x", "1"}, "AlignmentStat: unknown option ?"},
      {"MeanQualityByCycle", {}, plain, "", {}, {}, {"--adapter_seq", "A"}, "MeanQualityByCycle: unknown option"},
      {"QualDistribution", {}, plain, "", {}, {}, {"--adapter_seq", "A"}, "QualDistribution: unknown option"},
      {"InsertSizeMetricAlgo", {}, plain, "", {}, {}, {"--min", "1"}, "InsertSizeMetricAlgo: unknown option"},
      {"BaseDistributionByCycle", {}, plain, "", {"--aligned_reads_only", "true", "--pf_reads_only", "true"},
       {"--al", "true", "--pf", "true"}, {"--x", "true"}, "BaseDistributionByCycle: unknown option"},
      {"QualityYield", {}, plain, "", {"--include_secondary", "true"}, {"--include_se", "true"},
       {"--include_s", "true"}, "QualityYield: unknown option"},
      {"GCBias", {"--summary", summary}, plain, "", {"--accum_level", "SAMPLE", "--also_ignore_duplicates"},
       {"--acc", "SAMPLE", "--als"}, {"--a", "SAMPLE"}, "GCBias: invalid option ?"},
      {"HsMetricAlgo", {"--targets_list", f.intervals}, hs, "", {"--min_map_qual", "30", "--baits_list", f.intervals},
       {"--min_m", "30", "--b", f.intervals}, {"--min", "30"}, "HsMetricAlgo: invalid option ?"},
      {"WgsMetricsAlgo", {}, wgs, "", {"--coverage_cap", "40", "--min_base_qual", "10"},
       {"--cov", "40", "--min_b", "10"}, {"--min", "10"}, "WgsMetricsAlgo: invalid option?"},
      {"SequenceArtifactMetricsAlgo", {}, plain, ".pre_adapter_detail_metrics",
       {"--context_size", "0", "--include_unpaired", "true"}, {"--cont", "0", "--include_u", "true"},
       {"--include", "true"}, "SequenceArtifactMetricsAlgo: invalid option ?"},
      {"CoverageMetrics", {}, coverage, "", {"--min_map_qual", "20", "--cov_thresh", "5", "--omit_locus_stat"},
       {"--min_map", "20", "--cov", "5", "--omit_l"}, {"--min", "20"}, "CoverageMetrics: unknown option"},
  };
}

testing_driver::DriverRun run(const Row& row, const std::vector<std::string>& options, const std::string& output) {
  const Fixture& f = fixture();
  std::vector<std::string> args = {"-t", "2", "-r", f.ref, "-i", f.bam, "--algo", row.algo};
  args.insert(args.end(), row.needs.begin(), row.needs.end());
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(output);
  return testing_driver::runDriver(args);
}

bool hasLine(const std::string& err, const std::string& line) {
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

TEST_F(MetricsCommandLine, AnOutputThatCannotBeCreatedGetsItsMessage) {
  const Fixture& f = fixture();
  struct Place {
    std::string path, reason;
  } places[] = {
      {f.dir.file("missing/dir/out"), "No such file or directory"},
      {f.dir.file("plain") + "/out", "Not a directory"},
  };
  for (const Row& row : rows())
    for (const Place& p : places) {
      SCOPED_TRACE(row.algo + (" " + p.path));
      auto r = run(row, {}, p.path);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(hasLine(r.err, row.openMessage(p.path, p.reason))) << r.err;
      EXPECT_EQ(r.err.find("Failed to create output file"), std::string::npos) << r.err;
    }
  // GCBias's second output, its summary file, under the same text.
  Row gc = rows()[6];
  ASSERT_STREQ(gc.algo, "GCBias");
  const std::string summary = f.dir.file("missing/s.txt");
  gc.needs = {"--summary", summary};
  auto r = run(gc, {}, f.dir.file("gc_ok.txt"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(hasLine(r.err, "cannot open file " + summary + ", No such file or directory")) << r.err;
  EXPECT_FALSE(exists(f.dir.file("gc_ok.txt"))) << "a refused run leaves its first output behind";
  int status = 0;
  EXPECT_EQ(testing_support::runCommand("ls -a '" + f.dir.path() + "' | grep -c gc_ok", &status), "0\n")
      << "a temporary file is left";
}

TEST_F(MetricsCommandLine, UniquePrefixesNameTheirOptionAmbiguousOnesAreRefused) {
  const Fixture& f = fixture();
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.algo);
    if (!row.full.empty()) {
      const std::string a = f.dir.file(std::string(row.algo) + "_full"), b = f.dir.file(std::string(row.algo) + "_prefix");
      auto full = run(row, row.full, a);
      ASSERT_EQ(full.status, 0) << full.err;
      auto abbreviated = run(row, row.prefix, b);
      ASSERT_EQ(abbreviated.status, 0) << abbreviated.err;
      const std::string expected = outputText(a + row.outputSuffix);
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(outputText(b + row.outputSuffix), expected);
    }
    const std::string out = f.dir.file(std::string(row.algo) + "_refused");
    auto r = run(row, row.refusedArgs, out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(hasLine(r.err, row.refused)) << r.err;
    EXPECT_FALSE(exists(out + row.outputSuffix));
  }
}

}  // namespace
}  // namespace galvorin
