/*
 * Writes a small breakpoint VCF, compresses and indexes it, and loads it through VCFCache to check
 * which records loadBreakpoints keeps and how their fields and sequences come back. Records end up
 * in a BreakpointMap keyed by contig name, and their sequences are read while the arena given to
 * the loader is still alive. A second test fills maps by hand to walk the read-support thresholds
 * and to show that a grouped breakpoint takes its active state from its group.
 */
#include "algo/sv/engine/breakpoint_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/reference/locus.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_cache.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace svengine {
namespace {

// Builds one eight-column record. The loader's mean mapping quality is tmapq / rct, so those two
// arguments decide whether a record passes the filter.
std::string line(const char* contig, int pos, const char* type, const std::string& ref, const std::string& alt,
                 int rct, int tmapq, int rd = 30, const char* refColumn = "*") {
  return std::string(contig) + "\t" + std::to_string(pos) + "\t*\t" + refColumn + "\t*\t*\t*\tend=" +
         std::to_string(pos + 1) + ";rct=" + std::to_string(rct) + ";type=" + type + ";ref=" + ref + ";alt=" + alt +
         ";tmapq=" + std::to_string(tmapq) + ";rd=" + std::to_string(rd) + "\n";
}

TEST(BreakpointLoad, ReadsFiltersAndPacks) {
  bamtest::TempDir dir;
  std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n##contig=<ID=chr2,length=5000>\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  text += line("chr1", 100, "L", "ACGTACGT", "TTTT", 10, 60);   // mean 6.0: not above 6
  text += line("chr1", 200, "L", "ACGTACGT", "TTTT", 10, 61);   // kept
  text += line("chr1", 300, "R", "GGA", "CCAT", 0, 0);          // 0 / 0: dropped
  // In floating point 5 / 0 is infinity and exceeds the limit, while 0 / 0 is not-a-number, for
  // which a greater-than test is false.
  text += line("chr1", 400, "R", "GGA", "CCAT", 0, 5);          // 5 / 0: kept
  text += line("chr1", 999, "L", "ACGT", "TT", 4, 240, 30, "ACGTACGT");  // spans two windows: read once
  // 65536 is one more than the largest 16-bit length, 65535.
  text += line("chr2", 50, "R", std::string(65536, 'A'), "CC", 5, 300);  // too long for 16 bits
  text += line("chr2", 60, "R", "AAC", "GT", 5, 300);
  bamtest::writeFile(dir.file("bp.vcf"), text);
  // tabix needs sorted input, so new records must keep the contigs together and the positions
  // ascending.
  bamtest::run("bgzip -f " + dir.file("bp.vcf") + " && tabix -p vcf " + dir.file("bp.vcf.gz"));
  const std::vector<Contig> contigs = {{"chr1", 0, 5000}, {"chr2", 0, 5000}};
  {
    VCFCache cache(dir.file("bp.vcf.gz").c_str(), GenomeIndex::Param(), VCFCache::Content::kOther);
    SeqArena arena;
    BreakpointMap map;
    testing::internal::CaptureStderr();
    // The result counts records read, not kept: seven lines go in, but only three on chr1 and one
    // on chr2 reach the map.
    EXPECT_EQ(loadBreakpoints(cache, contigs, false, 6.0f, arena, map), 7u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("chr2:50 skipped"), std::string::npos);
    ASSERT_EQ(map["chr1"].size(), 3u);
    const PointMtStruct& r = map["chr1"][0];
    EXPECT_EQ(r.pos, 200u);
    EXPECT_EQ(r.end, 201u);  // the event ends at POS (REF "*"), plus one
    EXPECT_EQ(r.side, 'L');
    EXPECT_EQ(r.support, 10);
    EXPECT_EQ(r.mapqSum, 61);
    EXPECT_EQ(r.depth, 30);
    EXPECT_EQ(r.active, 1);
    EXPECT_EQ(r.group, -1);
    EXPECT_EQ(clipSeq(r), "TTTT");
    EXPECT_EQ(anchorSeq(r), "ACGTACGT");
    EXPECT_EQ(map["chr1"][1].pos, 400u);
    EXPECT_EQ(map["chr1"][2].pos, 999u);
    ASSERT_EQ(map["chr2"].size(), 1u);
    // On side R the clipped bases follow the anchor: AAC + GT.
    EXPECT_EQ(wholeSeq(map["chr2"][0]), "AACGT");
    EXPECT_EQ(automaticMinReadSupport(map), 3);
    // Four breakpoints were kept, but the one at 400 has a read count of 0 and is not counted.
    EXPECT_EQ(supportedBreakpoints(map), 3u);
    // Ordinals follow the contig list passed in, so chr1 gets none although the map holds it.
    const auto ids = contigOrdinals(map, {{"chr2", 0, 5000}});
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.at("chr2"), 0);
  }
  {
    // syn_mode keeps every record whatever its mapping quality.
    VCFCache cache(dir.file("bp.vcf.gz").c_str(), GenomeIndex::Param(), VCFCache::Content::kOther);
    SeqArena arena;
    BreakpointMap map;
    testing::internal::CaptureStderr();
    loadBreakpoints(cache, contigs, true, -1.0f, arena, map);
    testing::internal::GetCapturedStderr();
    // All five chr1 records are here, including the one at 300 whose mean is 0 / 0.
    EXPECT_EQ(map["chr1"].size(), 5u);
  }
}

TEST(BreakpointLoad, AutomaticReadSupport) {
  BreakpointMap map;
  EXPECT_EQ(automaticMinReadSupport(map), 3);
  struct Case {
    size_t supported;
    int threshold;
  };
  // The cases probe just past each step: 100000 breakpoints still need 3 reads, 100001 need 5.
  const Case cases[] = {{100000, 3}, {100001, 5}, {1000001, 7}, {1500001, 10}, {1800001, 12}};
  for (const Case& c : cases) {
    // assign replaces the whole vector, so the unsupported entry appended for the previous case
    // does not pile up.
    map["chr1"].assign(c.supported, PointMtStruct());
    for (PointMtStruct& r : map["chr1"]) r.support = 4;
    map["chr1"].push_back(PointMtStruct());  // support 0: not counted
    EXPECT_EQ(automaticMinReadSupport(map), c.threshold) << c.supported;
  }
  std::vector<PMUGroup> groups(1);
  PointMtStruct a, b;
  // b now points at groups[0], while a stays ungrouped and answers for itself.
  b.group = 0;
  EXPECT_TRUE(isActive(a, groups) && isActive(b, groups));
  markUsed(b, groups);
  EXPECT_FALSE(isActive(b, groups));
  EXPECT_EQ(b.active, 1);  // the group's flag, not its own
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
