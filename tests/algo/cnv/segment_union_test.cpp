// The join of copy-ratio and SNP segments on small hand-made segmentations.
#include "algo/cnv/segment_union.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "algo/cnv/segments.h"

namespace galvorin {
namespace cnv {
namespace {

// Segments over `targets` cut at the given index ranges.
std::unique_ptr<Segments> cut(const std::vector<const CnvTarget*>& targets, const std::vector<double>& signal,
                              const std::vector<std::pair<int32_t, int32_t>>& ranges) {
  auto s = std::make_unique<Segments>(targets, signal.data());
  for (auto [a, b] : ranges)
    s->appendSegment(
        std::make_unique<Segment>(targets[static_cast<size_t>(a)]->contig, s.get(), a, b, s->parameters()));
  return s;
}

std::string spans(const std::vector<CombinedSegment>& v) {
  std::string out;
  for (const CombinedSegment& c : v)
    out += c.contig + ":" + std::to_string(c.start) + "-" + std::to_string(c.end) + " t" +
           std::to_string(c.targetCount) + " s" + std::to_string(c.snpCount) + ";";
  return out;
}

TEST(SegmentUnion, PiecesAroundAnSnpSegmentJoinIt) {
  const CnvTarget t1{"chr1", 120, 140, "a"}, t2{"chr1", 250, 260, "b"}, t3{"chr1", 400, 420, "c"};
  const std::vector<double> values = {1, 1, 1};
  auto cr = cut({&t1, &t2, &t3}, values, {{0, 3}});
  AllelicFraction af;
  af.setInputSites({{"chr1", 200, 10, 10}, {"chr1", 299, 8, 12}});
  af.groupSitesByContig();
  af.prepareSites();
  const std::vector<double> fractions = af.siteFractionCache;
  auto snp = cut(af.siteTargets(), fractions, {{0, 2}});
  // Breakpoints 120, 200, 300, 420: the pieces before and after the SNP segment join it.
  std::vector<CombinedSegment> u = unionSegments(af, *snp, *cr, 0);
  EXPECT_EQ(spans(u), "chr1:120-420 t3 s2;");
}

TEST(SegmentUnion, TouchingCopyRatioSegmentsAndSmallMerges) {
  const CnvTarget t[] = {{"chr1", 0, 50, "a"},    {"chr1", 50, 100, "b"},  {"chr1", 100, 150, "c"},
                         {"chr1", 150, 200, "d"}, {"chr1", 200, 250, "e"}, {"chr2", 0, 50, "f"}};
  std::vector<const CnvTarget*> targets;
  for (const CnvTarget& x : t) targets.push_back(&x);
  const std::vector<double> values = {1, 1, 2, 2, 4, 1};
  // [0, 100) and [100, 200) touch at 100: one breakpoint there, no empty piece.
  auto cr = cut(targets, values, {{0, 2}, {2, 4}, {4, 5}, {5, 6}});
  AllelicFraction af;
  af.prepareSites();
  auto snp = cut(af.siteTargets(), {}, {});
  std::vector<CombinedSegment> u = unionSegments(af, *snp, *cr, 0);
  EXPECT_EQ(spans(u), "chr1:0-100 t2 s0;chr1:100-200 t2 s0;chr1:200-250 t1 s0;chr2:0-50 t1 s0;");
  // Each copy-ratio segment is a key, so none is a spurious middle. With at least two
  // targets wanted: the last of chr1 goes into its left neighbour, chr2's lone one stays.
  std::vector<CombinedSegment> m = mergeSmallSegments(af, u, 2, 0);
  EXPECT_EQ(spans(m), "chr1:0-100 t2 s0;chr1:100-250 t3 s0;chr2:0-50 t1 s0;");
  // With three wanted: the first of chr1 is merged into the next, never across contigs.
  std::vector<CombinedSegment> m3 = mergeSmallSegments(af, u, 3, 0);
  EXPECT_EQ(spans(m3), "chr1:0-250 t5 s0;chr2:0-50 t1 s0;");
}

// One copy-ratio segment over nine targets with equal values, and four SNP segments of
// two sites each inside it. The union is A [100, 161) t1, M1 [161, 250) t1, B [250, 261)
// t0, M2 [261, 450) t2, C [450, 461) t0, M3 [461, 650) t2, D [650, 910) t3 (the tail
// after the last SNP segment joins D). M1, M2 and M3 have no site and are not a
// copy-ratio segment, so each is a spurious middle. None has site evidence; M1 and M2
// lack target evidence (B and C have no target) and M3's targets are all alike
// (0.5, 0.5); every middle touches both neighbours, so the gaps give (0.5, 0.5) too.
// Each is settled by the coin: true sends it left, false right.
struct CoinCase {
  int coinsDrawnBefore;
  const char* expected;
};

void PrintTo(const CoinCase& c, std::ostream* os) { *os << c.coinsDrawnBefore << " coins drawn first"; }

class SpuriousMiddleCoin : public ::testing::TestWithParam<CoinCase> {};

TEST_P(SpuriousMiddleCoin, TiesGoWhereTheCoinSays) {
  std::vector<CnvTarget> t;
  for (uint32_t p = 100; p <= 900; p += 100) t.push_back({"chr1", p, p + 10, "t" + std::to_string(p)});
  std::vector<const CnvTarget*> targets;
  for (const CnvTarget& x : t) targets.push_back(&x);
  const std::vector<double> values(targets.size(), 1.0);
  auto cr = cut(targets, values, {{0, 9}});
  AllelicFraction af;
  af.setInputSites({{"chr1", 150, 10, 10},
                    {"chr1", 160, 9, 11},
                    {"chr1", 250, 10, 10},
                    {"chr1", 260, 12, 8},
                    {"chr1", 450, 10, 10},
                    {"chr1", 460, 11, 9},
                    {"chr1", 650, 10, 10},
                    {"chr1", 660, 8, 12}});
  af.groupSitesByContig();
  af.prepareSites();
  const std::vector<double> fractions = af.siteFractionCache;
  auto snp = cut(af.siteTargets(), fractions, {{0, 2}, {2, 4}, {4, 6}, {6, 8}});
  for (int i = 0; i < GetParam().coinsDrawnBefore; ++i) af.coin();
  std::vector<CombinedSegment> u = unionSegments(af, *snp, *cr, 0);
  EXPECT_EQ(spans(u), GetParam().expected);
}

// After the restart the coins are T, F, T, F, F.
// - None drawn first (T, F, T): M1 joins A, M2 joins C, M3 joins the span M2 and C made.
// - One drawn first (F, T, F): M1 joins B, M2 joins the span M1 and B made, M3 joins D.
// - Two drawn first (T, F, F): M1 joins A, M2 joins C, M3 joins D.
INSTANTIATE_TEST_SUITE_P(
    SegmentUnion, SpuriousMiddleCoin,
    ::testing::Values(
        CoinCase{0, "chr1:100-250 t2 s2;chr1:250-261 t0 s2;chr1:261-650 t4 s2;chr1:650-910 t3 s2;"},
        CoinCase{1, "chr1:100-161 t1 s2;chr1:161-450 t3 s2;chr1:450-461 t0 s2;chr1:461-910 t5 s2;"},
        CoinCase{2, "chr1:100-250 t2 s2;chr1:250-261 t0 s2;chr1:261-461 t2 s2;chr1:461-910 t5 s2;"}),
    [](const ::testing::TestParamInfo<CoinCase>& info) {
      return "CoinsDrawnBefore" + std::to_string(info.param.coinsDrawnBefore);
    });

}  // namespace
}  // namespace cnv
}  // namespace galvorin
