// The join of copy-ratio and SNP segments on small hand-made segmentations.
#include "algo/cnv/segment_union.h"

#include <gtest/gtest.h>

#include <memory>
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

}  // namespace
}  // namespace cnv
}  // namespace galvorin
