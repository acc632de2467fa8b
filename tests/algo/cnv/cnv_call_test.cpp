// The calling half of a CNV run: the panel-factor division and one segment table per
// sample column.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/cnv/cnv_call.h"
#include "algo/cnv/segments.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace cnv {
namespace {

using testing_support::TempDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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

TEST(CnvCall, DivideByPanelFactors) {
  std::vector<CnvTarget> t = {{"chr1", 0, 100, "A"}, {"chr1", 200, 300, "B"}, {"chr1", 400, 500, "C"},
                              {"chr2", 0, 100, "D"}};
  auto sample = matrixOf({&t[0], &t[1], &t[2]}, {{2, 20}, {4, 40}, {8, 80}});
  // Factors by the factor-normalised targets' positions (the repeated A keeps its
  // first factor); the log-normal targets set the order, and D, which has neither
  // counts nor a factor, ends 0 / 0.
  auto fnt = matrixOf({&t[0], &t[1], &t[2], &t[0]}, {{1}, {1}, {1}, {1}});
  auto logNormals = matrixOf({&t[2], &t[0], &t[3]}, {{1}, {1}, {1}});
  PanelOfNormals panel;
  panel.fntMatrix = fnt.get();
  panel.logNormals = logNormals.get();
  panel.targetFactors = {2, 4, 0.5, 100};
  divideByTargetFactors(*sample, panel);
  ASSERT_EQ(sample->rows(), 3);
  EXPECT_EQ(sample->targets()[0]->name, "C");
  EXPECT_EQ(sample->get(0, 0), 16);
  EXPECT_EQ(sample->get(0, 1), 160);
  EXPECT_EQ(sample->get(1, 0), 1);
  EXPECT_EQ(sample->get(1, 1), 10);
  EXPECT_TRUE(std::isnan(sample->get(2, 0)));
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
  CallSettings s;
  s.nperm = 1000;
  TempDir dir;
  const std::vector<std::string> contigs = {"chr1", "chr2", "chr10"};
  writeSegmentTables(targets, *tangent, {"N", "T"}, s, dir.file("both.seg"), contigs);
  // The second sample alone, through the same steps.
  auto onlyT = matrixOf(targets, [&] {
    std::vector<std::vector<double>> r;
    for (const auto& row : rows) r.push_back({row[1]});
    return r;
  }());
  writeSegmentTables(targets, *onlyT, {"T"}, s, dir.file("T.seg"), contigs);
  const std::string both = slurp(dir.file("both.seg"));
  EXPECT_EQ(both, slurp(dir.file("T.seg")));
  // Only the last sample's table stays; chr1 has no step in T, chr10 loses its tail.
  EXPECT_EQ(both.rfind("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\nT\tchr1\t1\t119100\t120\t", 0), 0u)
      << both;
  EXPECT_EQ(both.find("N\t"), std::string::npos);
  EXPECT_NE(both.find("T\tchr10\t1\t49100\t50\t"), std::string::npos) << both;
  EXPECT_NE(both.find("T\tchr10\t50001\t119100\t70\t"), std::string::npos) << both;
  EXPECT_NE(both.find("\t-\n"), std::string::npos) << both;
}

}  // namespace
}  // namespace cnv
}  // namespace galvorin
