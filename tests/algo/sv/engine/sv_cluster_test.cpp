/*
 * Exercises the third stage of breakpoint clustering in pieces and then as a whole. Seeding,
 * window lookup, pairing of insertion halves, joining of chunk results and the two resolvers get
 * hand-made records; the Stage3 fixture then sends small BAM and VCF inputs through stage3Task.
 * Records sit in a BreakpointMap, and BNDIndex pairs point back at them. Writing a breakend pair
 * retires both its records, so a later pair cannot use them again. Accepted calls are counted by
 * side in CallCounts, index 0 for 'L' and 1 for 'R'.
 */
#include "algo/sv/engine/sv_cluster.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/engine/sv_resolve.h"
#include "algo/sv/engine/sv_test_support.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_cache.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace svengine {
namespace {


TEST(SvCluster, KmerSizeSeedsAndRanges) {
  // The k-mer size grows with the length given and levels off at 20: 18 gives 16, while 20, 30 and
  // 40 all give 20. The seeding below uses 30, hence the 20 in its offsets.
  for (auto [len, k] : std::vector<std::pair<int, uint32_t>>{{13, 12}, {18, 16}, {20, 20}, {30, 20}, {40, 20}})
    EXPECT_EQ(stage3KmerSize(len), k) << len;

  // Seed support 2: support 1 gets no seed; two 'L' records at one position share one
  // bound with count 2; an 'R' record there goes to the other direction; a contig
  // without an ordinal is not seeded.
  std::mt19937 rng(5);
  SeqArena arena;
  BreakpointMap map;
  auto& v = map["chr1"];
  v.push_back(breakpointRecord('L', randomText(rng, 30), randomText(rng, 60), arena, 100, 1));
  v.push_back(breakpointRecord('L', randomText(rng, 30), randomText(rng, 60), arena, 200));
  v.push_back(breakpointRecord('L', randomText(rng, 30), randomText(rng, 60), arena, 200));
  v.push_back(breakpointRecord('R', randomText(rng, 8), randomText(rng, 60), arena, 200));
  v.push_back(breakpointRecord('R', randomText(rng, 5), randomText(rng, 5), arena, 300));  // 10 bases: below K
  map["chrX"].push_back(breakpointRecord('L', randomText(rng, 30), randomText(rng, 60), arena, 50));
  // Records go in before seeding, since the seed list keeps their addresses. The 2 is the least
  // support, which leaves out v[0] with its support of 1.
  const Stage3Seeds seeds = seedStage3(map, {{"chr1", 0}}, 30, 2);
  EXPECT_EQ(seeds.k, 20u);
  EXPECT_EQ(seeds.list, (std::vector<PointMtStruct*>{&v[1], &v[2], &v[3]}));
  EXPECT_EQ(v[0].seedOff, -1);
  EXPECT_EQ(map["chrX"][0].seedOff, -1);
  // The middle k-mer straddles the breakpoint: a clip of 30 less K / 2 = 10 gives offset 20, so
  // bases 20 to 39 take ten from the clip and ten from the anchored part. kmer2 sits at the start
  // and kmer1 at the end of the 90 bases, at 90 - 20 = 70.
  EXPECT_EQ(v[1].seedOff, 20);
  EXPECT_EQ(v[1].kmer0, kmerAt(v[1].seq, 0, 20, 20));
  EXPECT_EQ(v[1].kmer2, kmerAt(v[1].seq, 0, 0, 20));
  EXPECT_EQ(v[1].kmer1, kmerAt(v[1].seq, 0, 70, 20));
  // The offset is 8 - 10 = -2 and is stored unclamped; only the k-mer itself is taken from 0.
  EXPECT_EQ(v[3].seedOff, -2);  // clip shorter than K / 2: kmer0 is the first k-mer
  EXPECT_EQ(v[3].kmer0, v[3].kmer2);
  ASSERT_EQ(seeds.index.size(), 2u);
  using Entry = std::map<unsigned, std::pair<unsigned, unsigned short>>;
  // An entry maps a bound to the first index in seeds.list and the number of records that share
  // it. Both 'L' records at 200 give 200 + 499 = 699 and fill slots 0 and 1; the 'R' record gives
  // 200 + 19 = 219 and fills slot 2.
  EXPECT_EQ(seeds.index[0][0], (Entry{{699, {0, 2}}}));
  EXPECT_EQ(seeds.index[1][0], (Entry{{219, {2, 1}}}));

  // Bounds in [max(r + 1, lower), min(upper, r + reach + 1)).
  struct Range {
    uint32_t r, lower, upper;
    size_t found;
  };
  std::vector<unsigned> out;
  // With the one bound 699 and a reach of 520, r = 698 starts the range right at 699 and r = 179
  // ends it at 700, so both find the two records. r = 699 starts at 700 and r = 178 ends at 699,
  // so both miss. The last two cases shut the bound out by lower = 700 and by the exclusive upper
  // = 699.
  for (const Range& c : std::vector<Range>{{698, 0, 10000, 2}, {699, 0, 10000, 0}, {179, 0, 10000, 2},
                                           {178, 0, 10000, 0}, {300, 700, 10000, 0}, {300, 0, 699, 0}}) {
    // The same vector serves every call, so the empty results also show that seedRange drops what
    // the call before it left there.
    seedRange(seeds, 0, 0, c.r, c.lower, c.upper, 520, 'L', out);
    EXPECT_EQ(out.size(), c.found) << c.r << " " << c.lower << " " << c.upper;
  }
  seedRange(seeds, 1, 0, 200, 0, 10000, 620, 'R', out);
  // The result holds indices into seeds.list, not positions: bound 219 lies in [201, 821) and
  // leads to slot 2, which is &v[3].
  EXPECT_EQ(out, std::vector<unsigned>{2});
  seedRange(seeds, 1, 3, 200, 0, 10000, 620, 'R', out);  // no such contig
  EXPECT_TRUE(out.empty());
}

// Joins one 'R' half and one 'L' half, changing one condition per case. Ten bases apart and one
// normal read over both sides are still accepted; eleven bases, or one normal read on each side,
// are not.
TEST(SvCluster, InsertionHalves) {
  std::mt19937 rng(6);
  SeqArena arena;
  struct Case {
    const char* what;
    uint32_t gap;        // 'L' position minus 'R' position
    uint32_t normalR, normalL;
    uint16_t clipL;
    uint32_t tumorL;
    bool pairs;
  };
  for (const Case& c : std::vector<Case>{{"10 apart", 10, 0, 0, 30, 3, true},
                                         {"11 apart", 11, 0, 0, 30, 3, false},
                                         {"same position", 0, 0, 0, 30, 3, true},
                                         {"one normal read", 10, 1, 0, 30, 3, true},
                                         {"two normal reads", 10, 1, 1, 30, 3, false},
                                         {"clip of 19", 10, 0, 0, 19, 3, false},
                                         {"too few tumor reads", 10, 0, 0, 30, 2, false}}) {
    SCOPED_TRACE(c.what);
    PointMtStruct r = breakpointRecord('R', randomText(rng, 30), randomText(rng, 40), arena, 3001);
    PointMtStruct l = breakpointRecord('L', randomText(rng, c.clipL), randomText(rng, 40), arena, 3001 + c.gap);
    // A half carries its record, its tumor reads and its normal reads. The 'R' half has 4 tumor
    // reads, above the limit of 3, so the count of the 'L' half decides.
    HalfMap left{{1, {&l, c.tumorL, c.normalL}}}, right{{0, {&r, 4, c.normalR}}};
    // The 2 is the contig that comes back in contigA, and the 3 is the least number of tumor
    // reads.
    const auto made = pairHalves(left, right, 2, 3);
    if (!c.pairs) {
      EXPECT_TRUE(made.empty());
      continue;
    }
    ASSERT_EQ(made.size(), 1u);
    // A pair is filed at the smaller of the 'L' position and the base before the 'R' position.
    // With 'R' at 3001, an 'L' at 3011 and an 'L' at 3001 both give 3000.
    const unsigned at = std::min(l.pos, r.pos - 1);
    ASSERT_EQ(made.count(at), 1u);
    ASSERT_EQ(made.at(at).size(), 1u);
    const BNDIndex& p = made.at(at)[0];
    // Side 1 of the pair is the 'R' half and side 2 the 'L' half, although pairHalves takes the
    // left map first. The four read counts must follow the same order.
    EXPECT_EQ(p.recA, &r);
    EXPECT_EQ(p.recB, &l);
    EXPECT_EQ(p.contigA, 2u);
    EXPECT_EQ(p.posA, at);
    EXPECT_EQ(insTumor1(p), 4u);
    EXPECT_EQ(insTumor2(p), c.tumorL);
    EXPECT_EQ(insNormal1(p), c.normalR);
    EXPECT_EQ(insNormal2(p), c.normalL);
  }
}

TEST(SvCluster, ChunkResultsJoinInChunkOrder) {
  // Two chunks of one contig both pair halves at position 500: the first chunk's list
  // stays. Breakend pairs of both are kept, under A's position, in chunk order.
  std::mt19937 rng(8);
  SeqArena arena;
  PointMtStruct a = breakpointRecord('R', randomText(rng, 30), randomText(rng, 30), arena, 501);
  PointMtStruct b = breakpointRecord('L', randomText(rng, 30), randomText(rng, 30), arena, 505);
  std::vector<std::pair<uint32_t, ChunkResult>> results(2);
  for (int i = 0; i < 2; ++i) {
    // A chunk names its contig by ordinal: 1 picks "chr2" from the list below, the name under
    // which the joined pairs are looked up.
    results[i].first = 1;
    BNDIndex ins;
    ins.recA = &a;
    ins.recB = &b;
    // The values 10 and 11 tell which chunk an insertion came from, as the two are otherwise
    // alike.
    insTumor1(ins) = 10 + i;
    results[i].second.insertions[500].push_back(ins);
    auto pair = std::make_unique<BNDIndex>();
    pair->offset = i;
    results[i].second.breakends.emplace_back(700, std::move(pair));
  }
  const std::vector<Contig> ordinals = {{"chr1", 0, 1000}, {"chr2", 0, 1000}};
  BreakendPairMap breakends;
  InsertionPairMap insertions;
  // The breakend map holds plain pointers, so ownership of the joined pairs passes to this vector,
  // which must live as long as the map is used. Insertions are held by value and need no owner.
  std::vector<std::unique_ptr<BNDIndex>> owned;
  joinChunkResults(results, ordinals, breakends, insertions, owned);
  ASSERT_EQ(insertions.count("chr2"), 1u);
  ASSERT_EQ(insertions["chr2"][500].size(), 1u);
  EXPECT_EQ(insTumor1(insertions["chr2"][500][0]), 10u);
  ASSERT_EQ(breakends["chr2"][700].size(), 2u);
  EXPECT_EQ(breakends["chr2"][700][0]->offset, 0);
  EXPECT_EQ(breakends["chr2"][700][1]->offset, 1);
  EXPECT_EQ(owned.size(), 2u);
}

// Scores that are the smaller mean mapping quality alone, so that a record's mapqSum
// sets them exactly.
QualScore mapqOnly() {
  std::array<Ramp, 10> ramps{};
  ramps[0] = {0, 100, 1};
  // The other nine ramps add nothing, so a mean quality of 29 or 30 lands just under or exactly on
  // the score threshold of 30 in the cases below.
  for (int i = 1; i < 10; ++i) ramps[i] = {0, 1, 0};
  return QualScore(ramps);
}

// Holds what the resolvers read and write for one case. The settings point at the fixture's own
// members, so it must stay where it was built. Each case makes a fresh one, so that counts, text
// and retired records don't carry over.
struct ResolveFixture {
  std::mt19937 rng{7};
  SeqArena arena;
  std::vector<PMUGroup> groups;
  QualScore score = mapqOnly();
  CallCounts calls = CallCounts(2);
  Output text;
  SvOutput out;
  std::vector<Contig> ordinals = {{"chr1", 0, 100000}, {"chr2", 0, 100000}};
  ResolveSettings s;
  // Records and pairs sit behind unique_ptr so that the raw pointers handed out by rec and pair
  // stay valid while the vectors grow.
  std::vector<std::unique_ptr<PointMtStruct>> recs;
  std::vector<std::unique_ptr<BNDIndex>> pairs;
  ResolveFixture() {
    out.stream = text.f;
    s.out = &out;
    s.groups = &groups;
    s.score = &score;
    s.calls = &calls;
    s.ordinals = &ordinals;
    s.minReadPairSupport = 3;
  }
  PointMtStruct* rec(char side, uint32_t pos, int meanMapq) {
    recs.push_back(std::make_unique<PointMtStruct>(
        breakpointRecord(side, randomText(rng, 30), randomText(rng, 40), arena, pos)));
    // Multiplying by the record's own support makes the mean come out exactly as asked.
    recs.back()->mapqSum = meanMapq * recs.back()->support;
    return recs.back().get();
  }
  // Positions are taken from the records as they are. A lies on the contig that keys the pair map,
  // so only B's contig is passed.
  BNDIndex* pair(PointMtStruct* a, PointMtStruct* b, uint32_t contigB, uint32_t tumor, uint32_t normal = 0) {
    pairs.push_back(std::make_unique<BNDIndex>());
    BNDIndex& p = *pairs.back();
    p.recA = a;
    p.recB = b;
    p.contigB = contigB;
    p.posA = a->pos;
    p.posB = b->pos;
    p.tumorPairs = tumor;
    p.normalPairs = normal;
    return &p;
  }
  // Searches without inserting, so a contig or position that was never counted reads as 0.
  unsigned counted(int side, const char* contig, uint32_t pos) const {
    const auto c = calls[side].find(contig);
    if (c == calls[side].end()) return 0;
    const auto p = c->second.find(pos);
    return p == c->second.end() ? 0 : p->second;
  }
};

// Runs single pairs through both passes. Without tumor read pairs, the first pass still writes a
// pair whose ends lie close: B at 1500 is 500 from A and is written, B at 2501 is 1501 away and is
// not. The second pass writes distant ends too. Counting asks for more than writing: the gap pair
// scores 40 and gets PASS but has no read pair, and the pair scoring 29 misses the threshold, so
// neither is counted.
TEST(SvCluster, BreakendResolution) {
  struct Case {
    const char* what;
    bool firstPass;
    uint32_t posB, contigB, tumor;
    int mapq;
    const char* qualFilter;  // "" when nothing is written
    bool counted;
  };
  for (const Case& c : std::vector<Case>{
           {"no tumor read pair", true, 5000, 0, 0, 40, "", false},
           {"gap pair", true, 1500, 0, 0, 40, "\t40\tPASS\t", false},
           {"gap pair beyond the margin", true, 2501, 0, 0, 40, "", false},
           {"other contig, a read pair, 30", true, 1500, 1, 2, 30, "\t30\tPASS\t", true},
           {"a read pair, 29", true, 5000, 0, 1, 29, "\t29\tq30\t", false},
           {"second pass without read pairs", false, 5000, 0, 0, 40, "\t40\tPASS\t", false}}) {
    SCOPED_TRACE(c.what);
    ResolveFixture f;
    PointMtStruct* a = f.rec('R', 1000, c.mapq);
    PointMtStruct* b = f.rec('L', c.posB, c.mapq);
    BreakendPairMap pairs;
    pairs["chr1"][0].push_back(f.pair(a, b, c.contigB, c.tumor));
    resolveBreakends(pairs, f.s, c.firstPass);
    const std::string text = f.text.text();
    // An empty filter marks a case that writes nothing; its records must then stay active so that
    // a later pass can still use them.
    if (!*c.qualFilter) {
      EXPECT_EQ(text, "");
      EXPECT_TRUE(isActive(*a, f.groups) && isActive(*b, f.groups));
      continue;
    }
    // A pair becomes two VCF lines, one for each breakend.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_NE(text.find(c.qualFilter), std::string::npos) << text;
    EXPECT_FALSE(isActive(*a, f.groups) || isActive(*b, f.groups));
    EXPECT_EQ(f.counted(1, "chr1", 1000), c.counted ? 1u : 0u);
    // B is an 'L' record, so its count belongs to side 0 and to its own contig, "chr2" when
    // contigB is 1.
    EXPECT_EQ(f.counted(0, c.contigB ? "chr2" : "chr1", c.posB), c.counted ? 1u : 0u);
  }
  // Two pairs sharing a record: only the first is written.
  ResolveFixture f;
  PointMtStruct* a = f.rec('R', 1000, 40);
  BreakendPairMap pairs;
  pairs["chr1"][0].push_back(f.pair(a, f.rec('L', 9000, 40), 0, 3));
  // The inner key sets the order: the pair under 0 is written first and retires A, so this one
  // finds A used and adds no lines.
  pairs["chr1"][1].push_back(f.pair(a, f.rec('L', 9500, 40), 0, 3));
  resolveBreakends(pairs, f.s, true);
  const std::string text = f.text.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("chr1:9000"), std::string::npos) << text;
}

// The first pass wants 3 tumor reads on both sides and at most one normal read in total, so 3 and
// 2 tumor reads fail, as do 1 + 1 normal ones. The second pass applies neither limit, which is why
// no tumor and 4 + 4 normal reads still give a record. A score of 29 is written but not counted.
TEST(SvCluster, InsertionResolution) {
  struct Case {
    const char* what;
    bool firstPass;
    uint32_t tumor1, tumor2, normal1, normal2;
    int mapq;
    bool written, counted;
  };
  for (const Case& c : std::vector<Case>{{"enough reads", true, 3, 3, 0, 0, 30, true, true},
                                         {"one normal read", true, 3, 3, 1, 0, 30, true, true},
                                         {"two normal reads", true, 3, 3, 1, 1, 30, false, false},
                                         {"too few on one side", true, 3, 2, 0, 0, 30, false, false},
                                         {"score 29", true, 3, 3, 0, 0, 29, true, false},
                                         {"second pass", false, 0, 0, 4, 4, 30, true, true}}) {
    SCOPED_TRACE(c.what);
    ResolveFixture f;
    BNDIndex p;
    p.recA = f.rec('R', 4001, c.mapq);
    p.recB = f.rec('L', 4005, c.mapq);
    // The position is set apart from the records, at 4000 rather than 4001 or 4005; the written
    // line and the counts of both sides use it.
    p.posA = 4000;
    insTumor1(p) = c.tumor1;
    insTumor2(p) = c.tumor2;
    insNormal1(p) = c.normal1;
    insNormal2(p) = c.normal2;
    InsertionPairMap pairs;
    pairs["chr1"][4000].push_back(p);
    int counter = 5;
    resolveInsertions(pairs, f.s, c.firstPass, counter);
    const std::string text = f.text.text();
    // The counter moves by one for a written record, whatever its score.
    EXPECT_EQ(counter, c.written ? 6 : 5);
    EXPECT_EQ(text.empty(), !c.written) << text;
    if (c.written) {
      EXPECT_EQ(text.rfind("chr1\t4000\t.\t", 0), 0u) << text;
    }
    EXPECT_EQ(f.counted(1, "chr1", 4000), c.counted ? 1u : 0u);
    EXPECT_EQ(f.counted(0, "chr1", 4000), c.counted ? 1u : 0u);
  }
}

// One contig of 10000 bases with a deletion junction chr1[..1000) + chr1[5000..): its
// right-clip side A at POS 1001 and left-clip side B at POS 5001, as stage 2 pairs them
// (windows [399, 1019) around A and [4979, 5499) around B); an insertion's two sides at
// 8001 ('R') and 8011 ('L'). Reads from a tumor and a normal read group.
class Stage3 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(12);
    g_ = randomText(rng, 10000);
    auto& v = map_["chr1"];
    // Each clip repeats the bases across the junction: A is anchored on g_[940, 1000) and its clip
    // is g_[5000, 5030), while B is anchored on g_[5000, 5060) and its clip is g_[970, 1000).
    v.push_back(breakpointRecord('R', g_.substr(5000, 30), g_.substr(940, 60), arena_, 1001));
    v.push_back(breakpointRecord('L', g_.substr(970, 30), g_.substr(5000, 60), arena_, 5001));
    // Random clips tie the insertion's two sides to no other place, which leaves position and
    // reads to pair them.
    v.push_back(breakpointRecord('R', randomText(rng, 30), g_.substr(7960, 40), arena_, 8001));
    v.push_back(breakpointRecord('L', randomText(rng, 30), g_.substr(8010, 40), arena_, 8011));
    ids_ = {{"chr1", 0}};
    // Seeding and stage2_ both take record addresses, so they come after the last push_back.
    seeds_ = seedStage3(map_, ids_, 40, 2);
    stage2_ = std::make_unique<BNDIndex>();
    stage2_->recA = &v[0];
    stage2_->recB = &v[1];
    stage2_->posA = 1000;
    stage2_->posB = 5000;
    index_ = emptyRangeIndex();
    // Row 0 (opposite sides), keyed by A's side 'R'.
    index_[0][1][0][399].push_back({1019, 4979, 5499, stage2_.get()});
  }

  // Runs chunk [0, 1000000) over `sam` reads and the pair lines `lines`.
  ChunkResult run(const std::string& reads, const std::string& lines, bool withIndex = true) {
    const std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:10000\n@RG\tID:t\tSM:TUMOR\n"
                            "@RG\tID:n\tSM:NORMAL\n" + reads;
    const std::string bam = bamtest::samToBam(dir_, "in", sam, true);
    bamtest::writeFile(dir_.file("mate.vcf"),
                       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=10000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + lines);
    // tabix needs a bgzipped file sorted by position, so callers must append their pair lines in
    // rising order.
    bamtest::run("bgzip -f " + dir_.file("mate.vcf") + " && tabix -f -p vcf " + dir_.file("mate.vcf.gz"));
    // The cache works on the handle's raw pointer, so the handle is declared first and is
    // destroyed after it.
    std::unique_ptr<BAMHandle> handle(BAMHandle::open(bam, nullptr, true));
    ReadCache cache(std::vector<BAMHandle*>{handle.get()}, nullptr);
    VCFCache mates(dir_.file("mate.vcf.gz").c_str(), GenomeIndex::Param(), VCFCache::Content::kOther);
    // An index without entries makes the task find the junction anew instead of counting into
    // stage2_.
    const RPRangeIndex none = emptyRangeIndex();
    Stage3Context ctx;
    ctx.ordinals = &ordinals_;
    ctx.contigIds = &ids_;
    ctx.groups = &groups_;
    ctx.seeds = &seeds_;
    ctx.index = withIndex ? &index_ : &none;
    ctx.maxWindow = 620;
    ctx.minSvSize = 100;
    ctx.minMatchLen = 40;
    ctx.minReadPairSupport = 2;
    ctx.tumorSample = cache.header()->sampleIndex.at("TUMOR");
    ctx.minMapq = 6;
    ctx.totalBases = 10000;
    uint64_t done = 0;
    ctx.doneBases = &done;
    testing::internal::CaptureStderr();
    ChunkResult r = stage3Task(ctx, mates, cache, 0, 0, 1000000);
    progress_ = testing::internal::GetCapturedStderr();
    // The chunk reaches to 1000000 but the contig ends at 10000, so progress grows by the contig's
    // bases, not by the chunk's length.
    EXPECT_EQ(done, 10000u);
    return r;
  }

  // A read pair: the read at `pos` (0-based) on `strand` and its mate at `mate`, with the
  // pair line filed for the read (the one that describes its mate).
  static std::string readPair(const std::string& name, int pos, bool forward, int mate, bool mateForward,
                              const char* group, std::string& lines) {
    // Each flag holds its own strand in bit 16 and the other read's in bit 32, so f2 is f1 with
    // the two swapped: a forward read with a reverse mate gives f1 = 33 and f2 = 17.
    const int f1 = 1 | (forward ? 0 : 16) | (mateForward ? 0 : 32), f2 = 1 | (mateForward ? 0 : 16) | (forward ? 0 : 32);
    // Class 0 stands for opposite strands and 1 for equal ones; the fixture's index entry is in
    // row 0.
    const int cls = forward == mateForward ? 1 : 0;
    const int tumor = std::string(group) == "t" ? 1 : 0;
    // The line carries the mate's flags, f2. POS counts from 1 while aprpos counts from 0: a read
    // at 500 with its mate at 5100 gives POS 501, aprpos=5100 and, for 100 aligned bases,
    // aprend=5200.
    lines += "chr1\t" + std::to_string(pos + 1) + "\t" + name + "\t*\t*\t" + std::to_string(f2) + "\t*\tAR=" +
             std::to_string(cls) + ";TN=" + std::to_string(tumor) + ";OR=0;aprrname=chr1;aprpos=" +
             std::to_string(mate) + ";aprmapq=60;aprend=" + std::to_string(mate + 100) + "\n";
    return name + "\t" + std::to_string(f1) + "\tchr1\t" + std::to_string(pos + 1) + "\t60\t100M\t=\t" +
           std::to_string(mate + 1) + "\t0\t*\t*\tRG:Z:" + group + "\n";
  }

  std::string g_;
  SeqArena arena_;
  BreakpointMap map_;
  std::map<std::string, int> ids_;
  std::vector<Contig> ordinals_ = {{"chr1", 0, 10000}};
  std::vector<PMUGroup> groups_;
  Stage3Seeds seeds_;
  std::unique_ptr<BNDIndex> stage2_;
  RPRangeIndex index_;
  bamtest::TempDir dir_;
  std::string progress_;
};

// Sends one read pair per case at the two windows of the deletion. Both windows are half-open: a
// read at 399 and a mate at 4979 count, a read at 1019 and a mate at 5499 do not. The reverse read
// lies inside but has the wrong strand for the 'R' side A.
TEST_F(Stage3, CountsReadPairsIntoTheirWindows) {
  struct Case {
    const char* what;
    int pos, mate;
    bool forward;
    const char* group;
    uint32_t tumor, normal;
  };
  for (const Case& c : std::vector<Case>{{"tumor pair", 500, 5100, true, "t", 1, 0},
                                         {"normal pair", 500, 5100, true, "n", 0, 1},
                                         {"read at LoBound1", 399, 5100, true, "t", 1, 0},
                                         {"read at UpBound1", 1019, 5100, true, "t", 0, 0},
                                         {"mate at UpBound2", 500, 5499, true, "t", 0, 0},
                                         {"mate at LoBound2", 500, 4979, true, "t", 1, 0},
                                         {"reverse read", 500, 5100, false, "t", 0, 0}}) {
    SCOPED_TRACE(c.what);
    // All cases share stage2_ and the task adds to its counts, so they restart from 0.
    stage2_->tumorPairs = stage2_->normalPairs = 0;
    std::string lines;
    const std::string reads = readPair("p1", c.pos, c.forward, c.mate, !c.forward, c.group, lines);
    run(reads, lines);
    EXPECT_EQ(stage2_->tumorPairs, c.tumor);
    EXPECT_EQ(stage2_->normalPairs, c.normal);
  }
  // Reads without any pair line in their window: nothing is counted.
  stage2_->tumorPairs = 0;
  std::string lines;
  // readPair still fills `lines`, but the run below gets an empty string, so the read is in the
  // BAM without its pair line.
  const std::string reads = readPair("p1", 500, true, 5100, false, "t", lines);
  run(reads, "");
  EXPECT_EQ(stage2_->tumorPairs, 0u);
  EXPECT_NE(progress_.find("VAva 3rd stage: progress 100%"), std::string::npos) << progress_;
}

TEST_F(Stage3, DiscoversBreakendsAndInsertionHalves) {
  // Two tumor pairs and a normal one across the deletion: one new pair A-B with their
  // counts, tested once. Reads whose mate is unmapped on both sides of the insertion.
  std::string lines, reads;
  reads += readPair("p1", 500, true, 5100, false, "t", lines);
  reads += readPair("p2", 600, true, 5200, false, "t", lines);
  reads += readPair("p3", 700, true, 5150, false, "n", lines);
  const auto unmappedMate = [&](const std::string& name, int pos, bool forward, const char* group) {
    // Bits 1 and 8 mark a paired read with an unmapped mate and 16 the reverse strand, giving 9 or
    // 25. The mate takes the read's own position, as is usual in SAM for unmapped mates.
    reads += name + "\t" + std::to_string(1 | 8 | (forward ? 0 : 16)) + "\tchr1\t" + std::to_string(pos + 1) +
             "\t60\t100M\t=\t" + std::to_string(pos + 1) + "\t0\t*\t*\tRG:Z:" + group + "\n";
  };
  // A pair line in each window of those reads (of a pair elsewhere) keeps them looked at.
  std::string unused;
  // Forward reads before 8001 count for the 'R' half, u1 and u2 as tumor and u3 as normal; the
  // reverse reads u4 and u5 after 8011 count for the 'L' half.
  unmappedMate("u1", 7600, true, "t");
  // Only the pair line is wanted here; the returned SAM text goes to `unused` and never reaches
  // the BAM.
  unused += readPair("x1", 7650, true, 9000, false, "t", lines);
  unmappedMate("u2", 7700, true, "t");
  unmappedMate("u3", 7750, true, "n");
  unmappedMate("u4", 8100, false, "t");
  unused += readPair("x2", 8150, true, 9000, false, "t", lines);
  unmappedMate("u5", 8200, false, "t");
  const ChunkResult r = run(reads, lines, false);
  ASSERT_EQ(r.breakends.size(), 1u);
  EXPECT_EQ(r.breakends[0].first, 1001u);  // filed by A's position
  const BNDIndex& p = *r.breakends[0].second;
  EXPECT_EQ(p.recA, &map_["chr1"][0]);
  EXPECT_EQ(p.recB, &map_["chr1"][1]);
  // posA is A's position less one, whereas posB is B's position unchanged and the filing key above
  // is A's full 1001.
  EXPECT_EQ(p.posA, 1000u);
  EXPECT_EQ(p.posB, 5001u);
  EXPECT_EQ(p.tumorPairs, 2u);
  EXPECT_EQ(p.normalPairs, 1u);
  ASSERT_EQ(r.insertions.size(), 1u);
  // The key is the smaller of 8011 and 8001 - 1.
  ASSERT_EQ(r.insertions.count(8000), 1u);
  const BNDIndex& ins = r.insertions.at(8000)[0];
  EXPECT_EQ(ins.recA, &map_["chr1"][2]);
  EXPECT_EQ(ins.recB, &map_["chr1"][3]);
  EXPECT_EQ(insTumor1(ins), 2u);
  EXPECT_EQ(insNormal1(ins), 1u);
  EXPECT_EQ(insTumor2(ins), 2u);
  EXPECT_EQ(insNormal2(ins), 0u);
  // Records never change activity here.
  for (const PointMtStruct& rec : map_["chr1"]) EXPECT_TRUE(isActive(rec, groups_));
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
