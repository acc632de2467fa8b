#include "algo/sv/engine/sv_realign.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algo/sv/engine/sv_test_support.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace svengine {
namespace {


RealignCandidate candidate(const std::string& contig, const std::string& seq1, const std::string& seq2 = "") {
  RealignCandidate c;
  c.contig = contig;
  c.seq1 = seq1;
  c.seq2 = seq2;
  return c;
}

TEST(SvRealign, FastqNamesAndClipSelection) {
  Output out;
  writeSingleFastq({candidate("chr1", "ACGT"), candidate("chr1", "GG"), candidate("chrUn_x_1", "T")}, out.f, "DS");
  writePairFastq({candidate("chr2", "AAA", "CCC")}, out.f, "ID");
  EXPECT_EQ(out.text(),
            "@DS_chr1_0\nACGT\n+\nACGT\n@DS_chr1_1\nGG\n+\nGG\n@DS_chrUn_x_1_2\nT\n+\nT\n"
            "@ID_L_0\nAAA\n+\nAAA\n@ID_R_0\nCCC\n+\nCCC\n");

  // Clips longer than 20 with 5 reads, or longer than 10 with 3; mean MAPQ at least 5;
  // a grouped record counts its group's reads.
  std::mt19937 rng(9);
  SeqArena arena;
  BreakpointMap map;
  auto& v = map["chr1"];
  v.push_back(breakpointRecord('L', randomText(rng, 21), randomText(rng, 30), arena, 100, 5));     // written
  v.push_back(breakpointRecord('L', randomText(rng, 20), randomText(rng, 30), arena, 200, 2));     // too few reads for either
  v.push_back(breakpointRecord('R', randomText(rng, 11), randomText(rng, 30), arena, 300, 3));     // written
  v.push_back(breakpointRecord('R', randomText(rng, 30), randomText(rng, 30), arena, 400, 8, 4));  // MAPQ 4
  v.push_back(breakpointRecord('R', randomText(rng, 30), randomText(rng, 30), arena, 500, 8));     // inactive
  v.push_back(breakpointRecord('L', randomText(rng, 12), randomText(rng, 30), arena, 600, 1));     // group of 1 + 2
  v.push_back(breakpointRecord('L', randomText(rng, 12), randomText(rng, 30), arena, 700, 2));
  v[4].active = 0;
  std::vector<PMUGroup> groups(1);
  groups[0].members = {{"chr1", 5}, {"chr1", 6}};
  v[5].group = v[6].group = 0;
  std::vector<PointMtStruct*> recs;
  for (PointMtStruct& r : v) recs.push_back(&r);
  std::vector<HitRecord> hits(2);
  hits[0].pos = 17;
  Output fq;
  writeClipFastq(recs, fq.f, "chr1", groups, map, hits, 20, 5, 10, 3);
  ASSERT_EQ(hits.size(), recs.size());
  for (const HitRecord& h : hits) EXPECT_EQ(h.pos, kNoHit);
  EXPECT_EQ(hits[0].support, 5u);
  EXPECT_EQ(hits[5].support, 3u);
  EXPECT_EQ(hits[1].support, 0u);
  const std::vector<std::string> lines = bamtest::lines(fq.text());
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "@RS_chr1_0");
  EXPECT_EQ(lines[1], clipSeq(v[0]));
  EXPECT_EQ(lines[3], clipSeq(v[0]));
  EXPECT_EQ(lines[4], "@RS_chr1_2");
  EXPECT_EQ(lines[5], clipSeq(v[2]));
  EXPECT_EQ(lines[8], "@RS_chr1_5");
  EXPECT_EQ(lines[12], "@RS_chr1_6");
}

// Breakpoints of two contigs, one with '_' in its name, and the reader over SAM text.
struct SamFixture {
  std::mt19937 rng{10};
  SeqArena arena;
  BreakpointMap map;
  RealignMap recs;
  HitMap hits;
  std::vector<RealignCandidate> is, id, ds, dd;
  RealignLists lists;
  bamtest::TempDir dir;
  SamFixture() {
    map["chr1"].push_back(breakpointRecord('R', randomText(rng, 30), randomText(rng, 30), arena, 1000));
    map["chrUn_x_1"].push_back(breakpointRecord('L', randomText(rng, 30), randomText(rng, 30), arena, 5000));
    for (auto& [contig, v] : map) {
      for (PointMtStruct& r : v) recs[contig].push_back(&r);
      hits[contig].resize(v.size());
    }
    lists.is = &is;
    lists.id = &id;
    lists.ds = &ds;
    lists.dd = &dd;
  }
  int read(const std::string& sam, std::string* err = nullptr) {
    const std::string path = dir.file("x.sam");
    bamtest::writeFile(path, "@HD\tVN:1.6\n" + sam);
    testing::internal::CaptureStderr();
    const int status = readRealignedSam(path, recs, hits, lists, 1000000);
    const std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return status;
  }
};

std::string samLine(const std::string& name, int flag, const std::string& contig, int pos, int mapq = 60) {
  return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t" +
         std::to_string(mapq) + "\t30M\t*\t0\t0\tACGT\tACGT\n";
}

TEST(SvRealign, SamReaderRules) {
  {
    // A hit on the breakpoint's own contig (the contig name with '_' read back whole) is
    // kept against later ones elsewhere; a closer one on the own contig replaces it.
    SamFixture f;
    std::string err;
    EXPECT_EQ(f.read(samLine("RS_chrUn_x_1_0", 0, "chrUn_x_1", 7000, 40) + samLine("RS_chrUn_x_1_0", 0, "chr1", 5000) +
                         samLine("RS_chrUn_x_1_0", 0, "chrUn_x_1", 6000, 33) +
                         samLine("RS_chrUn_x_1_0", 0, "chrUn_x_1", 6500) + samLine("XX_chr1_0", 0, "chr1", 1) +
                         samLine("bad", 4, "*", 0) + samLine("FS_chr1_0", 0, "chr1", 9),
                     &err),
              0);
    const HitRecord& h = f.hits["chrUn_x_1"][0];
    EXPECT_EQ(h.contig, "chrUn_x_1");
    EXPECT_EQ(h.pos, 6000u);
    EXPECT_EQ(h.mapq, 33u);
    EXPECT_EQ(err, "Unrecognized SV prefix: XX\n");
  }
  {
    // A first hit elsewhere gives way to one on the own contig, never to another elsewhere.
    SamFixture f;
    EXPECT_EQ(f.read(samLine("RS_chr1_0", 0, "chr2", 100) + samLine("RS_chr1_0", 0, "chr3", 999)), 0);
    EXPECT_EQ(f.hits["chr1"][0].contig, "chr2");
    EXPECT_FALSE(f.hits["chr1"][0].reverse);
    EXPECT_EQ(f.read(samLine("RS_chr1_0", 16, "chr1", 9000)), 0);
    EXPECT_EQ(f.hits["chr1"][0].contig, "chr1");
    EXPECT_EQ(f.hits["chr1"][0].pos, 9000u);
    // The hit keeps the strand of the alignment that placed it.
    EXPECT_TRUE(f.hits["chr1"][0].reverse);
    EXPECT_EQ(f.read(samLine("RS_chr1_0", 0, "chr1", 1200)), 0);
    EXPECT_EQ(f.hits["chr1"][0].pos, 1200u);
    EXPECT_FALSE(f.hits["chr1"][0].reverse);
  }
  {
    // Malformed lines stop the reading: 10 fields, a name without index, an index past
    // the list. What was read before stays.
    struct Case {
      const char* what;
      std::string line, message;
    };
    for (const Case& c : std::vector<Case>{
             {"10 fields", "RS_chr1_0\t0\tchr1\t5\t60\t30M\t*\t0\t0\tACGT\n", "Wrong line from: "},
             {"two parts", samLine("RS_chr1", 0, "chr1", 5), "Wrong Qname: RS chr1\n"},
             {"no index", samLine("RS_chr1_x", 0, "chr1", 5), "Wrong Qname: RS chr1 x\n"},
             {"index past the list", samLine("DS_chr1_3", 0, "chr1", 5), "Wrong Qname: DS chr1 3\n"},
             {"breakpoint past the list", samLine("RS_chr1_1", 0, "chr1", 5), "Wrong Qname: RS chr1 1\n"}}) {
      SCOPED_TRACE(c.what);
      SamFixture f;
      std::string err;
      EXPECT_EQ(f.read(samLine("RS_chr1_0", 0, "chr1", 2000) + c.line + samLine("RS_chr1_0", 0, "chr1", 1001), &err),
                -1);
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
      EXPECT_EQ(f.hits["chr1"][0].pos, 2000u);
    }
  }
  {
    // DS: the placement closest to the known end wins; reverse and other-contig ones are
    // ignored. DD: a left junction paired with the closest right one (one sample).
    SamFixture f;
    RealignCandidate ds = candidate("chr1", "ACGTACGT");
    ds.pos = 100;
    ds.otherPos = 5000;
    f.ds.push_back(ds);
    RealignCandidate dd = candidate("chr1", std::string(30, 'A'), std::string(40, 'C'));
    dd.pos = 0;
    dd.otherPos = 100000;
    f.dd.push_back(dd);
    EXPECT_EQ(f.read(samLine("DS_chr1_0", 0, "chr1", 4000) + samLine("DS_chr1_0", 16, "chr1", 4990) +
                     samLine("DS_chr1_0", 0, "chr2", 4999) + samLine("DS_chr1_0", 0, "chr1", 3000) +
                     samLine("DD_L_0", 0, "chr2", 1000) + samLine("DD_L_0", 0, "chr2", 3000) +
                     samLine("DD_R_0", 0, "chr2", 3500)),
              0);
    EXPECT_EQ(f.ds[0].pos, 4000u);
    // Left junctions at 1000 + 30 and 3000 + 30, right at 3500: the closer pairs.
    EXPECT_EQ(f.dd[0].contig, "chr2");
    EXPECT_EQ(f.dd[0].otherPos, 3030u);
    EXPECT_EQ(f.dd[0].pos, 3500u);
  }
}

// Depth 10 in the first sample everywhere; the second has 5 over [1950, 2070) and 8 over
// [2950, 3080), else 10.
void writeDepths(const bamtest::TempDir& dir) {
  std::string first, second;
  for (uint32_t p = 0; p < 6000; ++p) {
    const uint32_t a = 10, b = p >= 1950 && p < 2070 ? 5 : p >= 2950 && p < 3080 ? 8 : 10;
    first.append(reinterpret_cast<const char*>(&a), 4);
    second.append(reinterpret_cast<const char*>(&b), 4);
  }
  bamtest::writeFile(dir.file("t_chr1.bpu"), first);
  bamtest::writeFile(dir.file("n_chr1.bpu"), second);
}

TEST(SvRealign, SamReaderWithTwoSamples) {
  SamFixture f;
  writeDepths(f.dir);
  std::vector<CoverageHandle> handles(2);
  const std::vector<std::string> names = {f.dir.file("t"), f.dir.file("n")};
  f.lists.coverage = &handles;
  f.lists.coverageNames = &names;
  // IS: the placement with the lowest second / first ratio at x = POS + offset1 wins,
  // one before the known end (d < 0) is ignored.
  RealignCandidate is = candidate("chr1", std::string(30, 'A'));
  is.pos = 1000;
  is.otherPos = 1200;
  is.orient = 1;
  is.offset1 = 10;
  is.bestRatio = 5;
  f.is.push_back(is);
  // ID: a side-L placement lowers its entry's ratio (from the candidate's cov1); a side-R
  // one after it on the forward strand pairs with it while the two ratios stay below
  // bestRatio + ratioLimit.
  RealignCandidate id = candidate("chr1", std::string(30, 'C'), std::string(30, 'G'));
  id.offset1 = 10;
  id.offset2 = 20;
  id.bestRatio = 0;
  id.ratioLimit = 1.5f;
  id.cov1 = {10, 10};
  f.id.push_back(id);
  EXPECT_EQ(f.read(samLine("IS_chr1_0", 0, "chr1", 900) + samLine("IS_chr1_0", 0, "chr1", 3000) +
                   samLine("IS_chr1_0", 0, "chr1", 2000) + samLine("IS_chr1_0", 0, "chr1", 4000) +
                   samLine("ID_L_0", 0, "chr1", 2000) + samLine("ID_R_0", 0, "chr1", 3000)),
            0);
  EXPECT_FLOAT_EQ(f.is[0].bestRatio, 0.5f);
  EXPECT_EQ(f.is[0].otherPos, 2010u);
  EXPECT_EQ(f.is[0].cov2, (std::vector<float>{10, 5}));
  EXPECT_EQ(f.id[0].otherPos, 2010u);
  EXPECT_EQ(f.id[0].pos, 3020u);
  EXPECT_EQ(f.id[0].orient, 1);
  EXPECT_EQ(f.id[0].cov1, (std::vector<float>{10, 5}));
  EXPECT_EQ(f.id[0].cov2, (std::vector<float>{10, 8}));
  // Above the bound nothing pairs.
  f.id[0] = id;
  f.id[0].ratioLimit = 1.2f;
  EXPECT_EQ(f.read(samLine("ID_L_0", 0, "chr1", 2000) + samLine("ID_R_0", 0, "chr1", 3000)), 0);
  EXPECT_EQ(f.id[0].pos, 0u);
  EXPECT_EQ(f.id[0].cov2, std::vector<float>{});
}

TEST(SvRealign, HitRecords) {
  // A breakpoint at 1000 with a 30-base clip; `info` is a piece of the INFO column.
  struct Case {
    const char* what;
    char side;
    std::string hitContig;
    uint32_t hit;
    bool reverse;
    bool otherContig;
    std::string line;  // "" when nothing is written
    std::string info;
  };
  for (const Case& c : std::vector<Case>{
           {"right clip, hit after it", 'R', "chr1", 3000, false, false, "chr1\t1000\t.\tX\t<DEL>\t", "END=3000"},
           {"right clip, hit before it", 'R', "chr1", 400, false, false, "chr1\t400\t.\tX\t<DUP>\t", "END=1000"},
           {"left clip, hit before it", 'L', "chr1", 400, false, false, "chr1\t430\t.\tX\t<DEL>\t", "END=1000"},
           {"too short", 'R', "chr1", 1050, false, false, "", ""},
           // A clip on the other strand: the inverted stretch from the breakpoint to the
           // clip's far end, never a DEL or DUP.
           {"right clip, reversed after it", 'R', "chr1", 3000, true, false, "chr1\t1000\t.\tX\t<INV>\t",
            "SVLEN=2030;SOMATIC;CIEND=-100,100;END=3030"},
           {"right clip, reversed before it", 'R', "chr1", 400, true, false, "chr1\t430\t.\tX\t<INV>\t", "END=1000"},
           {"left clip, reversed before it", 'L', "chr1", 400, true, false, "chr1\t400\t.\tX\t<INV>\t", "END=1000"},
           {"left clip, reversed after it", 'L', "chr1", 3000, true, false, "chr1\t1000\t.\tX\t<INV>\t", "END=3000"},
           {"reversed, too short", 'L', "chr1", 1060, true, false, "", ""},
           // Another contig: END never names a position there; CHR2/POS2 give the clip's
           // base next to the junction.
           {"another contig", 'R', "chr2", 7, false, true, "chr1\t1000\t.\tX\t<FUS>\t",
            "IMPRECISE;SVTYPE=FUS;SOMATIC;CHR2=chr2;POS2=7\tGT"},
           {"another contig, reversed", 'R', "chr2", 7, true, true, "chr1\t1000\t.\tX\t<FUS>\t", "CHR2=chr2;POS2=36\t"},
           {"another contig, left clip", 'L', "chr2", 7, false, true, "chr1\t1000\t.\tX\t<FUS>\t", "POS2=36\t"},
           {"another contig, left clip reversed", 'L', "chr2", 7, true, true, "chr1\t1000\t.\tX\t<FUS>\t", "POS2=7\t"},
           {"another contig without FUS", 'R', "chr2", 7, false, false, "", ""}}) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(11);
    SeqArena arena;
    std::string clip = randomText(rng, 30);
    clip[0] = 'T';
    PointMtStruct r = breakpointRecord(c.side, clip, randomText(rng, 40), arena, 1000);
    RealignMap recs{{"chr1", {&r}}};
    HitMap hits{{"chr1", {HitRecord()}}};
    hits["chr1"][0].contig = c.hitContig;
    hits["chr1"][0].pos = c.hit;
    hits["chr1"][0].reverse = c.reverse;
    Output text;
    SvOutput out;
    out.stream = text.f;
    uint32_t counter = 0;
    std::vector<PMUGroup> groups;
    ExplainedList explained;
    writeHitRecords(recs, hits, out, counter, groups, explained, c.otherContig, 100, 100000);
    std::string expected = c.line;
    const std::string ref(1, clipSeq(r)[0]);
    if (!expected.empty()) expected.replace(expected.find("\tX\t"), 3, "\t" + ref + "\t");
    const std::string written = text.text();
    EXPECT_EQ(written.empty(), expected.empty()) << written;
    if (!expected.empty()) {
      EXPECT_EQ(written.rfind(expected, 0), 0u) << written;
      EXPECT_NE(written.find(c.info), std::string::npos) << written;
      if (c.hitContig != "chr1") {
        EXPECT_EQ(written.find("END="), std::string::npos) << written;
      }
    }
    EXPECT_EQ(counter, expected.empty() ? 0u : 1u);
    // Every active breakpoint with a hit is explained and used, written or not.
    EXPECT_FALSE(isActive(r, groups));
    ASSERT_EQ(explained.size(), 1u);
    EXPECT_EQ(explained[0], std::make_pair(anchorSeq(r) + clipSeq(r), 40));
  }
  // No hit: nothing; a contig without hit records is reported.
  std::mt19937 rng(12);
  SeqArena arena;
  PointMtStruct r = breakpointRecord('R', randomText(rng, 30), randomText(rng, 40), arena, 1000);
  PointMtStruct s = breakpointRecord('R', randomText(rng, 30), randomText(rng, 40), arena, 1000);
  Output text;
  SvOutput out;
  out.stream = text.f;
  uint32_t counter = 0;
  std::vector<PMUGroup> groups;
  ExplainedList explained;
  testing::internal::CaptureStderr();
  writeHitRecords({{"chr1", {&r}}, {"chr2", {&s}}}, {{"chr1", {HitRecord()}}}, out, counter, groups, explained, true,
                  100, 100000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to find hit record for chr2\n");
  EXPECT_EQ(text.text(), "");
  EXPECT_TRUE(isActive(r, groups));
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
