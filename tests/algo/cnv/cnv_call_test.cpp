// The calling half of a CNV run: one segment table per sample column, and a whole
// call against a panel through the driver.
#include "algo/cnv/cnv_call.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/cnv/segments.h"
#include "support/driver_run.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace cnv {
namespace {

using testing_driver::DriverRun;
using testing_driver::runDriver;
using testing_driver::writeReference;
using testing_support::readFile;
using testing_support::TempDir;

std::unique_ptr<TargetWeightMatrix> matrixOf(const std::vector<const CnvTarget*>& targets,
                                             const std::vector<std::vector<double>>& rows) {
  std::vector<double*> data;
  for (const auto& r : rows) {
    data.push_back(new double[r.size()]);
    std::copy(r.begin(), r.end(), data.back());
  }
  auto m = std::make_unique<TargetWeightMatrix>(static_cast<int32_t>(rows.size()),
                                                static_cast<int32_t>(rows.front().size()), data);
  m->setTargets(targets);
  return m;
}

TEST(CnvCall, OneTablePerSampleEachLikeARunOfItsOwn) {
  std::vector<CnvTarget> records;
  for (const char* contig : {"chr1", "chr2", "chr10"})
    for (int k = 0; k < 120; ++k)
      records.push_back({contig, static_cast<uint32_t>(1000 * k), static_cast<uint32_t>(1000 * k + 100), ""});
  std::vector<const CnvTarget*> targets;
  for (const CnvTarget& r : records) targets.push_back(&r);
  std::mt19937 gen(8);
  std::normal_distribution<double> noise(0, 0.15);
  std::vector<std::vector<double>> rows(360, std::vector<double>(2));
  for (int k = 0; k < 360; ++k) {
    rows[k][0] = noise(gen) + (k >= 40 && k < 80 ? 1.0 : 0.0);
    rows[k][1] = noise(gen) + (k >= 290 ? -1.0 : 0.0);
  }
  auto tangent = matrixOf(targets, rows);
  CNV::Options s;
  s.nperm = 1000;
  TempDir dir;
  const std::vector<std::string> contigs = {"chr1", "chr2", "chr10"};
  writeSegmentTables(targets, *tangent, {"N", "T"}, s, 0.05, dir.file("both.seg"), contigs);
  // The second sample alone, through the same steps.
  auto onlyT = matrixOf(targets, [&] {
    std::vector<std::vector<double>> r;
    for (const auto& row : rows) r.push_back({row[1]});
    return r;
  }());
  writeSegmentTables(targets, *onlyT, {"T"}, s, 0.05, dir.file("T.seg"), contigs);
  const std::string both = readFile(dir.file("both.seg"));
  EXPECT_EQ(both, readFile(dir.file("T.seg")));
  // Only the last sample's table stays; chr1 has no step in T, chr10 loses its tail.
  EXPECT_EQ(both.rfind(
                "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\nT\tchr1\t1\t119100\t120\t", 0),
            0u)
      << both;
  EXPECT_EQ(both.find("N\t"), std::string::npos);
  EXPECT_NE(both.find("T\tchr10\t1\t49100\t50\t"), std::string::npos) << both;
  EXPECT_NE(both.find("T\tchr10\t50001\t119100\t70\t"), std::string::npos) << both;
  EXPECT_NE(both.find("\t-\n"), std::string::npos) << both;
}

// Normal samples: Poisson counts around target capture x sample depth; the tumour has
// a gain (x2) on chr2 and a loss (x0.5) at the end of chr10. A panel is made from the
// normals, then the tumour is called against it, twice.
TEST(CnvCall, DriverCallsAPlantedSampleAgainstAPanel) {
  TempDir dir;
  const std::string ref = writeReference(dir.path(), {{"chr1", 300000}, {"chr2", 300000}, {"chr10", 300000}});
  std::mt19937 gen(79);
  std::gamma_distribution<double> capture(20, 0.05);
  const int perContig = 150, normals = 12;
  std::vector<double> cap;
  for (int k = 0; k < 3 * perContig; ++k) cap.push_back(capture(gen));
  auto table = [&](int samples, const char* prefix, const std::function<double(int)>& ratio) {
    std::string text = "contig\tstart\tstop\tname";
    for (int c = 0; c < samples; ++c) text += std::string("\t") + prefix + std::to_string(c);
    text += "\n";
    std::vector<double> depth;
    for (int c = 0; c < samples; ++c) depth.push_back(300 * (0.7 + 0.6 * (gen() % 1000) / 1000.0));
    const char* contigs[] = {"chr1", "chr2", "chr10"};
    for (int k = 0; k < 3 * perContig; ++k) {
      const int at = 1000 * (k % perContig);
      text += std::string(contigs[k / perContig]) + "\t" + std::to_string(at) + "\t" + std::to_string(at + 200) +
              "\tT" + std::to_string(k);
      for (int c = 0; c < samples; ++c) {
        std::poisson_distribution<int> reads(depth[c] * cap[k] * ratio(k));
        text += "\t" + std::to_string(reads(gen));
      }
      text += "\n";
    }
    return text;
  };
  const std::string cov = dir.write("normals.tsv", table(normals, "N", [](int) { return 1.0; }));
  const std::string pon = dir.file("pon.h5");
  // Every target kept (no low-median cut), so the planted edges stay at known rows.
  DriverRun made = runDriver(
      {"-r", ref, "--algo", "CNV", "--coverage", cov, "--min_median_target_percentile", "0", "--create_pon", pon});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string tumour = dir.write("tumour.tsv", table(1, "T", [&](int k) {
                                         if (k >= perContig + 40 && k < perContig + 90) return 2.0;
                                         if (k >= 2 * perContig + 100) return 0.5;
                                         return 1.0;
                                       }));
  const std::string out = dir.file("T.seg");
  std::vector<std::string> args = {"-r",    ref, "--algo",  "CNV",  "--coverage", tumour,
                                   "--pon", pon, "--nperm", "1000", out};
  DriverRun first = runDriver(args);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string seg = readFile(out);
  EXPECT_EQ(seg.rfind("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n", 0), 0u);
  // Reference order (chr10 last), the planted edges, the calls.
  const std::vector<std::string> expected = {"T0\tchr1\t1\t149200\t150\t",   "T0\tchr2\t1\t39200\t40\t",
                                             "T0\tchr2\t40001\t89200\t50\t", "T0\tchr2\t90001\t149200\t60\t",
                                             "T0\tchr10\t1\t99200\t100\t",   "T0\tchr10\t100001\t149200\t50\t"};
  size_t from = 0;
  for (const std::string& line : expected) {
    const size_t at = seg.find("\n" + line, from);
    ASSERT_NE(at, std::string::npos) << line << "\n" << seg;
    from = at + 1;
  }
  std::vector<std::string> calls;
  std::istringstream lines(seg);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) calls.push_back(line.substr(line.rfind('\t') + 1));
  EXPECT_EQ(calls, (std::vector<std::string>{"0", "0", "+", "0", "0", "-"})) << seg;
  EXPECT_NE(readFile(out + ".tn.tsv").find("contig\tstart\tstop\tname\tT0\n"), std::string::npos);
  EXPECT_FALSE(readFile(out + ".targetWeights").empty());
  // The table reads back over the targets of the tangent file, as the tumor-normal
  // modelling reads both.
  std::unique_ptr<TargetWeightMatrix> tn(TargetWeightMatrix::readTargetWeights(out + ".tn.tsv", true));
  std::unique_ptr<double[]> values(tn->column(0));
  auto back = readSegmentTable("T0", out, tn->targets(), values.get());
  ASSERT_EQ(back->segments().size(), 6u);
  EXPECT_EQ(back->segments()[2]->call, 1);
  EXPECT_EQ(back->segments()[5]->start, 400);
  // A second run writes the same bytes.
  DriverRun second = runDriver(args);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(readFile(out), seg);

  // Two groups in one run, which may finish at the same time, each with its own
  // permutation count: each table equals that of a run of its own, with one thread or
  // eight.
  const std::string alone = dir.file("alone.seg");
  DriverRun single = runDriver({"-r", ref, "--algo", "CNV", "--coverage", tumour, "--pon", pon, "--nperm", "300",
                                "--undo_splits", "prune", alone});
  ASSERT_EQ(single.status, 0) << single.err;
  for (const char* threads : {"1", "8"}) {
    const std::string a = dir.file(std::string("a") + threads + ".seg"), b = dir.file(std::string("b") + threads + ".seg");
    DriverRun both = runDriver({"-r", ref, "-t", threads, "--algo", "CNV", "--coverage", tumour, "--pon", pon, "--nperm",
                                "1000", a, "--algo", "CNV", "--coverage", tumour, "--pon", pon, "--nperm", "300",
                                "--undo_splits", "prune", b});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(readFile(a), seg) << threads;
    EXPECT_EQ(readFile(b), readFile(alone)) << threads;
  }
}

}  // namespace
}  // namespace cnv
}  // namespace galvorin
