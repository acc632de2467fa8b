#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/hmm/models.h"
#include "base/qual_tables.h"
#include "readdata/bam/merged_bam_header.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::ReadSpec;

// Records what a model hands to the engine.
struct RecordingEngine : PairHmmEngine {
  struct Call {
    int pos, base, ins, del, gcp;
  };
  std::vector<Call> calls;
  void setPriors(int, int pos, int b, int i, int d, int g) override { calls.push_back({pos, b, i, d, g}); }
  double computeLikelihood(int, const char*, int, const char*, bool) override { return 0; }
};

ReadClip wholeClip(const Read& r) {
  ReadClip c;
  c.read = &r;
  c.soff = 0;
  c.eoff = r.length;
  c.sloc = r.pos;
  c.eloc = r.end;
  return c;
}

TEST(QualTables, ErrorAndMatchProbabilities) {
  EXPECT_DOUBLE_EQ(qualToErrorProb[0], 1.0);
  EXPECT_DOUBLE_EQ(qualToErrorProb[30], 1e-3);
  EXPECT_FLOAT_EQ(qualToErrorProbF[20], 0.01f);
  EXPECT_DOUBLE_EQ(qualToErrorProb[127], std::pow(10.0, -12.7));
  // mm(45, 45) = 1 - 2e-4.5; mm(0, x) = 0 (the sum reaches 1); beyond 80 apart only
  // the smaller quality's error counts.
  EXPECT_NEAR(matchToMatchProb[matchToMatchIndex(45, 45)], 1 - 2 * std::pow(10.0, -4.5), 1e-15);
  EXPECT_EQ(matchToMatchProb[matchToMatchIndex(0, 40)], 0.0);
  EXPECT_DOUBLE_EQ(matchToMatchProb[matchToMatchIndex(120, 30)], 1 - 1e-3);
  EXPECT_NEAR(matchToMatchProb[matchToMatchIndex(100, 30)], 1 - 1e-3 - 1e-10, 1e-15);
  EXPECT_EQ(matchToMatchProbF[matchToMatchIndex(30, 20)], static_cast<float>(matchToMatchProb[matchToMatchIndex(20, 30)]));
}

TEST(HaploModel, PcrPenaltyTables) {
  const std::vector<uint8_t> c1 = {40, 40, 39, 38, 37, 36, 34, 32, 28, 23, 17, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
  EXPECT_EQ(pcrPenaltyTable(1.0), c1);
  const auto c2 = pcrPenaltyTable(2.0);
  ASSERT_EQ(c2.size(), 21u);
  EXPECT_EQ(c2[19], 20);
  EXPECT_EQ(c2[20], 17);
  const auto c3 = pcrPenaltyTable(3.0);
  ASSERT_EQ(c3.size(), 21u);
  EXPECT_EQ(std::vector<uint8_t>(c3.begin(), c3.begin() + 5), (std::vector<uint8_t>{40, 40, 40, 40, 39}));
  EXPECT_EQ(c3[19], 33);
  EXPECT_EQ(c3[20], 33);
  EXPECT_TRUE(pcrPenaltyTable(0.0).empty());
  HaploModel m(1);
  EXPECT_TRUE(m.setParam({{"pcrErrorRate", 0.0}}));
  EXPECT_TRUE(m.pcrPenalty.empty());
  EXPECT_TRUE(m.setParam({{"pcrErrorRate", 1.0}}));
  EXPECT_EQ(m.pcrPenalty, c1);
}

TEST(IndelModel, GapPenaltiesFromHomopolymerRuns) {
  IndelModel m(45, 10);
  const std::vector<uint8_t> want = {45, 45, 45, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 30};
  EXPECT_EQ(m.gapPenalty, want);
  // The floor tests the value as a byte: a GOP that goes below zero wraps past it.
  EXPECT_EQ(IndelModel(5, 10).gapPenalty[10], 254);
  EXPECT_EQ(IndelModel(35, 10).gapPenalty[10], 30);

  ReadSpec spec;
  spec.bases = "CAAAAAGT";
  spec.cigar = "8M";
  auto read = testing_reads::makeRead(spec);
  RecordingEngine e;
  e.init(8, 8, 8);
  m.setupRead(wholeClip(*read), e, false);
  ASSERT_EQ(e.calls.size(), 8u);
  const int runs[] = {45, 43, 43, 43, 43, 43, 45, 45};  // gapPenalty[1], [5] x5, [1], [1]
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(e.calls[i].ins, runs[i]) << i;
    EXPECT_EQ(e.calls[i].del, runs[i]) << i;
    EXPECT_EQ(e.calls[i].gcp, 10);
    EXPECT_EQ(e.calls[i].base, 30);
  }
}

TEST(HaploModel, ReadsWithoutIndelTagsGet45AtEveryLength) {
  // Longer than the shared run of 'N' that answers for missing tags.
  for (int len : {10, Read::kNRunLength + 300}) {
    ReadSpec spec;
    spec.cigar = std::to_string(len) + "M";
    spec.bases = std::string(static_cast<size_t>(len), 'A');
    for (int i = 0; i < len; ++i) spec.bases[i] = "ACGT"[(i * 7 + i / 3) % 4];
    auto read = testing_reads::makeRead(spec);
    HaploModel m(0);
    RecordingEngine e;
    e.init(len, len, len);
    m.setupRead(wholeClip(*read), e, false);
    ASSERT_EQ(e.calls.size(), static_cast<size_t>(len));
    for (int i = 0; i < len; ++i) {
      ASSERT_EQ(e.calls[i].ins, 45) << len << " at " << i;
      ASSERT_EQ(e.calls[i].del, 45) << len << " at " << i;
    }
  }
}

TEST(HaploModel, CapsAndThresholds) {
  ReadSpec spec;
  spec.bases = "ACGTACGTAC";
  spec.cigar = "10M";
  spec.mapq = 25;
  spec.quals = {40, 40, 10, 17, 18, 30, 40, 40, 40, 40};
  spec.aux = testing_reads::zTag("BI", "IIIIIIIII5") + testing_reads::zTag("BD", "!!!!!!!!!I");
  auto read = testing_reads::makeRead(spec);
  HaploModel m(0);
  ASSERT_TRUE(m.setParam({{"insQualCap", 30}}));
  RecordingEngine e;
  e.init(10, 10, 10);
  m.setupRead(wholeClip(*read), e, false);
  ASSERT_EQ(e.calls.size(), 10u);
  EXPECT_EQ(e.calls[0].base, 25);  // capped at the mapping quality
  EXPECT_EQ(e.calls[2].base, 6);   // below the threshold of 18
  EXPECT_EQ(e.calls[3].base, 6);
  EXPECT_EQ(e.calls[4].base, 18);
  EXPECT_EQ(e.calls[0].ins, 30);  // 'I' - 33 = 40, capped at 30
  EXPECT_EQ(e.calls[9].ins, 20);  // '5' - 33
  EXPECT_EQ(e.calls[0].del, 6);   // '!' - 33 = 0, raised to 6
  EXPECT_EQ(e.calls[9].del, 40);
}

TEST(HaploModel, TandemRepeatsCapGapQualities) {
  // After position 1 the unit "AC" is followed by one copy (fwd 2) and has one copy
  // ending at position 1 (back 1): cap pcrPenalty[3] = 38 at c = 1. After position 7
  // ("G") the unit "T" has one copy ahead (fwd 2) and none behind: pcrPenalty[2] = 39.
  ReadSpec spec;
  spec.bases = "ACACACAGTT";
  spec.cigar = "10M";
  auto read = testing_reads::makeRead(spec);
  HaploModel m(1);
  RecordingEngine e;
  e.init(10, 10, 10);
  m.setupRead(wholeClip(*read), e, false);
  ASSERT_EQ(e.calls.size(), 10u);
  EXPECT_EQ(e.calls[1].ins, 38);
  EXPECT_EQ(e.calls[1].del, 38);
  EXPECT_EQ(e.calls[7].ins, 39);
  EXPECT_EQ(e.calls[0].ins, 38);  // "CA" with two copies ahead (fwd 3), none behind
  EXPECT_EQ(e.calls[9].ins, 45);  // the last position has no repeat after it
}

TEST(HaploModel, MismappingFloorAndPoorlyModelledMark) {
  HaploModel marking(0), keeping(0);
  ASSERT_TRUE(keeping.setParam({{"filterPoorlyModeledRead", 0}}));
  ReadSpec spec;
  spec.cigar = "60M";
  auto read = testing_reads::makeRead(spec);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const HaploModel* model;
    std::vector<double> row;
    int ref;
    int len;
    std::vector<double> want;  // NaN where NaN is expected
  } cases[] = {
      {&keeping, {-50, -30, -31}, 0, 60, {-34.5, -30, -31}},  // the reference raised to best - 4.5
      {&keeping, {-50, -30, nan}, 0, 60, {-34.5, -30, nan}},  // NaN values pass through
      {&marking, {-50, -30, -31}, 0, 60, {nan, -30, -31}},    // best -30 < minLik -8: marked
      {&marking, {-9, -8.5}, -1, 60, {nan, -8.5}},            // minLik -8 for 60 bases
      {&marking, {-7, -9.5}, -1, 60, {-7, -9.5}},
      {&marking, {-4.5, -6}, -1, 50, {nan, -6}},              // minLik -4 for 50 bases
      {&marking, {-3.5, -6}, -1, 50, {-3.5, -6}},
      {&marking, {-3, -6}, 0, 50, {-3, -6}},                  // the reference's own value counts
      {&keeping, {-9, -9.5}, -1, 60, {-9, -9.5}},             // no mark with the filter off
  };
  for (const auto& c : cases) {
    ReadClip cl = wholeClip(*read);
    cl.eoff = c.len;
    std::vector<double> row = c.row;
    c.model->finishRead(cl, row.data(), static_cast<int>(row.size()), c.ref);
    for (size_t h = 0; h < row.size(); ++h) {
      if (std::isnan(c.want[h]))
        EXPECT_TRUE(std::isnan(row[h])) << &c - cases << ":" << h;
      else
        EXPECT_DOUBLE_EQ(row[h], c.want[h]) << &c - cases << ":" << h;
    }
  }
}

TEST(HaploModel, SetParamRejectsAndReports) {
  HaploModel m(0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.setParam({{"delQualCap", 40}, {"insQualCap", 30.5}}));
  EXPECT_FALSE(m.setParam({{"insQualCap", 300}, {"log10MismapRate", -std::numeric_limits<double>::infinity()}}));
  EXPECT_FALSE(m.setParam({{"filterPoorlyModeledRead", 3e9}}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "PairHMM param insQualCap value 30.500000 is not an integer\n"
            "PairHMM param insQualCap value 300.000000 is out of range\n"
            "PairHMM param log10MismapRate value -inf is out of range\n"
            "PairHMM param filterPoorlyModeledRead value 3000000000.000000 is out of range\n");
  EXPECT_EQ(m.insQualCap, 255);
  EXPECT_EQ(m.delQualCap, 40);  // the valid entry of the same map is applied
  EXPECT_EQ(m.log10MismapRate, -4.5);
  EXPECT_EQ(m.filterPoorlyModeledRead, 1);
  EXPECT_TRUE(m.setParam({{"unknownName", 1}, {"maxErrorsForRead", 3}}));
  EXPECT_EQ(m.maxErrorsForRead, 3);
}

TEST(TumorNormalModel, SampleKeysAndNormalCap) {
  TumorNormalModel m(0, 1);
  EXPECT_EQ(m.normalModel.mapQualCap, 60);
  EXPECT_EQ(m.tumorModel.mapQualCap, 0);
  EXPECT_TRUE(m.setParam({{"insQualCap", 40}, {"normal:insQualCap", 30}, {"tumor:delQualCap", 20}}));
  EXPECT_EQ(m.normalModel.insQualCap, 30);
  EXPECT_EQ(m.tumorModel.insQualCap, 40);
  EXPECT_EQ(m.tumorModel.delQualCap, 20);
  EXPECT_EQ(m.normalModel.delQualCap, 255);
  // The plain name sorts after "normal:pcrErrorRate" and wins for the normal model.
  EXPECT_TRUE(m.setParam({{"normal:pcrErrorRate", 2}, {"pcrErrorRate", 3}}));
  EXPECT_EQ(m.normalModel.pcrErrorRate, 3);

  ReadGroupRecord normal, tumor;
  normal.sampleIndex = 1;
  tumor.sampleIndex = 0;
  ReadSpec spec;
  spec.mapq = 70;
  spec.quals = std::vector<uint8_t>(10, 65);
  auto nr = testing_reads::makeRead(spec, &normal);
  auto tr = testing_reads::makeRead(spec, &tumor);
  RecordingEngine e;
  e.init(10, 10, 10);
  m.setupRead(wholeClip(*nr), e, false);
  EXPECT_EQ(e.calls[0].base, 60);
  e.calls.clear();
  m.setupRead(wholeClip(*tr), e, false);
  EXPECT_EQ(e.calls[0].base, 65);
}

TEST(HaploModel, DebugDumpLine) {
  ReadSpec spec;
  spec.name = "rd1";
  spec.bases = "ACGT";
  spec.cigar = "4M";
  spec.pos = 99;
  spec.quals = {30, 31, 32, 33};
  auto read = testing_reads::makeRead(spec);
  HaploModel m(0);
  RecordingEngine e;
  e.init(4, 4, 4);
  testing::internal::CaptureStderr();
  m.setupRead(wholeClip(*read), e, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "rd1\t100-103\tACGT\t?@AB\tNNNN\tNNNN\n");
}

}  // namespace
}  // namespace galvorin
