// Hybrid-selection accumulator: which reads and bases count where, mate-overlap
// clipping, saturating depths, merge, the derived values and both tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "algo/metrics/hs_metrics.h"
#include "algo/metrics/insert_size.h"
#include "readdata/bam/merged_bam_header.h"
#include "support/fake_bam_handle.h"
#include "support/read_fixtures.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;
namespace f = bamflag;

constexpr uint16_t kR1 = f::kPaired | f::kRead1;
constexpr uint16_t kR2 = f::kPaired | f::kRead2;

// Contigs "1" (100000) and "2" (50000); targets and baits on "1" only unless a test
// adds its own.
class HsFixture : public ::testing::Test {
 protected:
  // handle_ must stay declared above header_: members are built in declaration order, and header_
  // is given the address of handle_. The one @RG line here becomes header_.readGroups[0], which
  // add() attaches to its reads.
  HsFixture()
      : handle_("a.bam", "@HD\tVN:1.6\tSO:coordinate\n@RG\tID:g\tSM:s\n", {{"1", 100000}, {"2", 50000}}),
        header_({&handle_}, nullptr) {}

  // Lists as given (merged here); territories from the merged lists.
  void setLists(const std::vector<std::pair<Locus, Locus>>& targets, const std::vector<std::pair<Locus, Locus>>& baits) {
    // Replacing the lists destroys the old ones. Earlier metrics were given pointers into them,
    // and their coverage maps are keyed by target addresses, so a test has to be done with a
    // metric before it calls this a second time.
    targetList_ = load("t.interval_list", targets);
    baitList_ = load("b.interval_list", baits);
    targetList_->merge();
    baitList_->merge();
    // Reset first, because a test may call setLists() twice and the loops below only add. The
    // intervals are half-open, so [1000, 1100) adds 100.
    info_.targetTerritory = info_.baitTerritory = 0;
    for (auto& e : targetList_->targets()) for (auto& t : e.second) info_.targetTerritory += t.end - t.start;
    for (auto& e : baitList_->targets()) for (auto& t : e.second) info_.baitTerritory += t.end - t.start;
    info_.genomeSize = 150000;
    info_.baitSetName = "baits";
  }

  // A Picard list file of intervals on "1" (0-based, half-open as given).
  std::unique_ptr<IntervalList> load(const std::string& name, const std::vector<std::pair<Locus, Locus>>& ivs) {
    // Same contigs and lengths as in the constructor, whose sum is also the genomeSize set above.
    std::string text = "@HD\tVN:1.6\n@SQ\tSN:1\tLN:100000\n@SQ\tSN:2\tLN:50000\n";
    // The file format is 1-based with an inclusive end, so only the start moves: {1000, 1100} is
    // written as 1001 to 1100.
    for (auto& iv : ivs) text += "1\t" + std::to_string(iv.first + 1) + "\t" + std::to_string(iv.second) + "\t+\tx\n";
    auto list = std::make_unique<IntervalList>();
    EXPECT_TRUE(list->load(dir_.write(name, text).c_str()));
    return list;
  }

  // Builds the default lists on first use, so a test that wants its own must call setLists()
  // beforehand. The metric receives the addresses of config_ and info_, which is why tests change
  // settings before creating it.
  std::unique_ptr<HsMetric> metric() {
    if (!targetList_) setLists({{1000, 1100}}, {{1000, 1100}});
    return std::make_unique<HsMetric>(&config_, &info_, &targetList_->targets(), static_cast<int64_t>(targetList_->count()),
                                      &baitList_->targets(), static_cast<int64_t>(baitList_->count()));
  }

  // Indexes the merged list, not the intervals as written in the test. The returned address
  // doubles as the key of hqCoverage and unfilteredCoverage, so it must come from the same list
  // the metric was built on.
  const IntervalEntry* target(size_t i = 0) { return &targetList_->targets().at("1")[i]; }

  void add(HsMetric& m, ReadSpec s) {
    auto r = makeRead(s, &header_.readGroups[0]);
    m.addReadWithMate(r.get(), nullptr, std::string(), 0);
  }

  // Gives one quality to all bases; 1000 values are more than any cigar used with it needs.
  static ReadSpec read(int32_t pos, const std::string& cigar = "10M", uint16_t flag = 0, uint8_t q = 30) {
    ReadSpec s;
    s.pos = pos;
    s.cigar = cigar;
    s.flag = flag;
    s.quals.assign(1000, q);
    return s;
  }

  testing_support::TempDir dir_;
  testing_reads::HeaderOnlyHandle handle_;
  MergedBamHeader header_;
  HsMetricConfig config_;
  TargetSetInfo info_;
  // Null until setLists() runs; metric() tests targetList_ to decide whether to make the defaults.
  std::unique_ptr<IntervalList> targetList_, baitList_;
};

// An empty result means the target has no entry in the map at all, which differs from an array of
// zeros. It uses find() because the map is const and a lookup must not create an entry.
std::vector<int16_t> depths(const HsMetric& m, const IntervalEntry* t, const DepthMap& map) {
  auto it = map.find(t);
  return it == map.end() ? std::vector<int16_t>() : it->second;
}

// Distances are taken between bases: the bait's last base is 1099, so a read at 1349 is 250 away
// and near, one at 1350 is 251 away and off. Nearness is decided for the read as a whole, since
// the read at 1349 has all 10 bases counted as near although it runs to 1358. A read that touches
// the bait is split instead: at 1095, bases 1095 to 1099 are on it and the other 5 are near.
TEST_F(HsFixture, ReadAndBaseAccountingPerRead) {
  // Target and bait [1000, 1100); every read 10M of quality 30 unless said otherwise.
  struct Case {
    const char* why;
    int32_t pos;
    uint16_t flag;
    uint8_t mapq, qual;
    int tid;
    // total, pf, pfUnique, pfBases, pfUqAligned, pfBasesAligned, onBait, nearBait, offBait, onTarget
    std::vector<int64_t> counts;
    // excDupe, excMapq, excBaseq, excOffTarget
    std::vector<double> excluded;
  } cases[] = {
      {"on target", 1000, 0, 60, 30, 0, {1, 1, 1, 10, 1, 10, 10, 0, 0, 10}, {0, 0, 0, 0}},
      {"secondary", 1000, f::kSecondary, 60, 30, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
      {"supplementary: bases, no read", 1000, f::kSupplementary, 60, 30, 0, {0, 0, 0, 0, 0, 10, 10, 0, 0, 10},
       {0, 0, 0, 0}},
      {"QC fail: a read only", 1000, f::kQcFail, 60, 30, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
      {"unmapped", 1000, f::kUnmapped, 60, 30, 0, {1, 1, 1, 10, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
      {"duplicate: baits, no coverage", 1000, f::kDuplicate, 60, 30, 0, {1, 1, 0, 10, 0, 10, 10, 0, 0, 0},
       {10, 0, 0, 0}},
      {"mapq 19", 1000, 0, 19, 30, 0, {1, 1, 1, 10, 1, 10, 10, 0, 0, 0}, {0, 10, 0, 0}},
      {"mapq 20", 1000, 0, 20, 30, 0, {1, 1, 1, 10, 1, 10, 10, 0, 0, 10}, {0, 0, 0, 0}},
      {"quality 2", 1000, 0, 60, 2, 0, {1, 1, 1, 10, 1, 10, 10, 0, 0, 0}, {0, 0, 10, 0}},
      {"quality 10 in a target", 1000, 0, 60, 10, 0, {1, 1, 1, 10, 1, 10, 10, 0, 0, 0}, {0, 0, 10, 0}},
      {"quality 10 off the targets", 1349, 0, 60, 10, 0, {1, 1, 1, 10, 1, 10, 0, 10, 0, 0}, {0, 0, 10, 0}},
      {"starts 250 after the bait's last base", 1349, 0, 60, 30, 0, {1, 1, 1, 10, 1, 10, 0, 10, 0, 0},
       {0, 0, 0, 10}},
      {"starts 251 after it", 1350, 0, 60, 30, 0, {1, 1, 1, 10, 1, 10, 0, 0, 10, 0}, {0, 0, 0, 10}},
      {"ends 250 before the bait's first base", 741, 0, 60, 30, 0, {1, 1, 1, 10, 1, 10, 0, 10, 0, 0},
       {0, 0, 0, 10}},
      {"ends 251 before it", 740, 0, 60, 30, 0, {1, 1, 1, 10, 1, 10, 0, 0, 10, 0}, {0, 0, 0, 10}},
      {"half on the bait", 1095, 0, 60, 30, 0, {1, 1, 1, 10, 1, 10, 5, 5, 0, 5}, {0, 0, 0, 5}},
      {"contig without targets", 1000, 0, 60, 30, 1, {1, 1, 1, 10, 1, 10, 0, 0, 10, 0}, {0, 0, 0, 10}},
      {"contig without targets, quality 3", 1000, 0, 60, 3, 1, {1, 1, 1, 10, 1, 10, 0, 0, 10, 0}, {0, 0, 10, 0}},
  };
  for (const Case& c : cases) {
    auto m = metric();
    ReadSpec s = read(c.pos, "10M", c.flag, c.qual);
    s.mapq = c.mapq;
    s.tid = c.tid;
    add(*m, s);
    // The order must match the list above `counts`, as the vectors are compared position by
    // position.
    const std::vector<int64_t> got = {m->totalReads,       m->pfReads,        m->pfUniqueReads, m->pfBases,
                                      m->pfUqReadsAligned, m->pfBasesAligned, m->onBaitBases,   m->nearBaitBases,
                                      m->offBaitBases,     m->onTargetBases};
    EXPECT_EQ(got, c.counts) << c.why;
    // Exact comparison of doubles is fine here, because the values are small whole numbers.
    const std::vector<double> exc = {m->excDupe, m->excMapq, m->excBaseq, m->excOffTarget};
    EXPECT_EQ(exc, c.excluded) << c.why;
    EXPECT_EQ(m->excOverlap, 0) << c.why;
    // Index 9 is onTargetBases. A target gets its hqCoverage entry only once a base is counted on
    // it, so a read filtered out by duplicate flag, mapping quality or base quality leaves the map
    // empty.
    const bool covered = c.counts[9] > 0;
    EXPECT_EQ(m->hqCoverage.count(target()), covered ? 1u : 0u) << c.why;
    // Every aligned base of a counted read lands in exactly one bucket.
    if (!(c.flag & (f::kDuplicate | f::kSecondary | f::kQcFail | f::kUnmapped)) && c.mapq >= 20) {
      // Duplicates and reads below mapping quality 20 are skipped because their bases go to
      // excDupe or excMapq, which this sum lacks. For the read at 1095 it is 5 + 0 + 5 = 10.
      EXPECT_EQ(m->onTargetBases + m->excBaseq + m->excOffTarget, m->pfBasesAligned) << c.why;
    }
  }
}

TEST_F(HsFixture, QualityTenCountsUnfilteredNotHighQuality) {
  auto m = metric();
  add(*m, read(1000, "10M", 0, 10));
  // Quality 10 creates no high-quality entry, so the helper returns an empty vector rather than
  // 100 zeros.
  EXPECT_EQ(depths(*m, target(), m->hqCoverage), std::vector<int16_t>());
  auto u = depths(*m, target(), m->unfilteredCoverage);
  // The array spans the whole target and is indexed by offset from its start, so the read at 1000
  // fills 0 to 9 and index 10 is the first untouched position.
  ASSERT_EQ(u.size(), 100u);
  EXPECT_EQ(u[0], 1);
  EXPECT_EQ(u[9], 1);
  EXPECT_EQ(u[10], 0);
  // baseqCounts is indexed by the quality value itself: ten bases of quality 10 land in bin 10.
  EXPECT_EQ(m->baseqCounts[10], 10);
  add(*m, read(1000, "10M", 0, 2));  // quality 2 never reaches the coverage
  EXPECT_EQ(depths(*m, target(), m->unfilteredCoverage)[0], 1);
  EXPECT_EQ(m->baseqCounts[2], 0);
}

TEST_F(HsFixture, QualitiesWithoutABinAreLeftOut) {
  // Set before metric() because the cap fixes the number of bins: 30 gives bins 0 to 30, so 31.
  config_.coverageCap = 30;
  auto m = metric();
  ASSERT_EQ(m->baseqCounts.size(), 31u);
  add(*m, read(1000, "10M", 0, 40));
  add(*m, read(1000, "10M", 0, 255));  // missing qualities
  add(*m, read(1000, "10M", 0, 30));
  // Qualities 40 and 255 must neither grow the vector nor be folded into the last bin, which holds
  // just the 10 bases of the third read. All three reads still count towards on-target bases and
  // depth.
  EXPECT_EQ(m->baseqCounts.size(), 31u);
  EXPECT_EQ(m->baseqCounts[30], 10);
  EXPECT_EQ(m->onTargetBases, 30);
  EXPECT_EQ(depths(*m, target(), m->hqCoverage)[0], 3);
}

// A pair is counted through its first read, so that it is not counted twice. The same distance
// rule as for bases applies (1349 is near enough, 1350 is not), and a duplicate adds to the
// selected pairs but not to the unique ones.
TEST_F(HsFixture, SelectedPairs) {
  struct Case {
    const char* why;
    int32_t pos;
    uint16_t flag;
    int64_t selected, unique;
  } cases[] = {
      {"first of a mapped pair near a bait", 1349, kR1, 1, 1},
      {"duplicate", 1000, kR1 | f::kDuplicate, 1, 0},
      {"too far", 1350, kR1, 0, 0},
      {"second of pair", 1000, kR2, 0, 0},
      {"mate unmapped", 1000, kR1 | f::kMateUnmapped, 0, 0},
      {"supplementary", 1000, kR1 | f::kSupplementary, 0, 0},
      {"unpaired", 1000, f::kRead1, 0, 0},
  };
  for (const Case& c : cases) {
    auto m = metric();
    ReadSpec s = read(c.pos, "10M", c.flag);
    s.mtid = 0;
    // The mate lies far behind the read's end, so overlap clipping plays no part in these cases.
    s.mpos = 5000;
    add(*m, s);
    EXPECT_EQ(m->pfSelectedPairs, c.selected) << c.why;
    EXPECT_EQ(m->pfSelectedUniquePairs, c.unique) << c.why;
  }
}

// The result is the number of aligned bases from the mate's start to the read's end, and only the
// mate that starts first is clipped. With one common start the second of pair gives up all its
// bases. For 70M10D30M at 1000 and a mate at 1060, 1060 to 1069 give 10 bases, the deletion gives
// none and 1080 to 1109 give 30: together 40, though the span is 50 long.
TEST(HsOverlap, BasesToClip) {
  struct Case {
    const char* why;
    uint16_t flag;
    int32_t pos, mpos;
    const char* cigar;
    int32_t expected;
  } cases[] = {
      {"mate starts inside", kR1, 1000, 1060, "100M", 40},
      {"mate starts at the end", kR1, 1000, 1100, "100M", 0},
      {"mate starts before", kR2, 1060, 1000, "100M", 0},
      {"one start, first of pair", kR1, 1000, 1000, "100M", 0},
      {"one start, second of pair", kR2, 1000, 1000, "100M", 100},
      {"a deletion ending at the mate's start adds nothing", kR1, 1000, 1060, "50M10D40M", 40},
      {"nor one after it", kR1, 1000, 1060, "70M10D30M", 40},
      {"mate starts inside a deletion", kR1, 1000, 1055, "50M10D40M", 40},
      {"soft clips are not aligned", kR1, 1000, 1060, "100M20S", 40},
      {"insertion adds nothing", kR1, 1000, 1060, "70M5I30M", 40},
      {"not paired", f::kRead1, 1000, 1060, "100M", 0},
      {"mate unmapped", kR1 | f::kMateUnmapped, 1000, 1060, "100M", 0},
  };
  for (const Case& c : cases) {
    ReadSpec s;
    s.flag = c.flag;
    s.pos = c.pos;
    s.mtid = 0;
    s.mpos = c.mpos;
    s.cigar = c.cigar;
    auto r = makeRead(s);
    EXPECT_EQ(countOverlapBasesToClip(*r), c.expected) << c.why;
  }
  // Only the mate's position is looked at, as the peer tools do: a mate on another
  // contig that starts inside the read's span clips it all the same.
  ReadSpec s;
  s.flag = kR1;
  s.pos = 1000;
  // Apart from this contig index the read equals the first row of the table, and so does the
  // result.
  s.mtid = 1;
  s.mpos = 1060;
  s.cigar = "100M";
  EXPECT_EQ(countOverlapBasesToClip(*makeRead(s)), 40);
}

TEST_F(HsFixture, OverlapClippingOfTheLeftMostMate) {
  // Wide enough to hold both mates completely, so a base missing from the target count can only be
  // due to clipping.
  setLists({{900, 1300}}, {{900, 1300}});
  auto m = metric();
  ReadSpec a = read(1000, "100M", kR1 | f::kMateReverse);
  a.mtid = 0;
  a.mpos = 1060;
  ReadSpec b = read(1060, "100M", kR2 | f::kReverse);
  b.mtid = 0;
  b.mpos = 1000;
  add(*m, a);
  // The mate starts at 1060 and this read ends before 1100, so bases 1060 to 1099 are clipped and
  // 1000 to 1059 stay.
  EXPECT_EQ(m->excOverlap, 40);
  EXPECT_EQ(m->onTargetBases, 60);
  add(*m, b);  // the later mate keeps all its bases
  EXPECT_EQ(m->excOverlap, 40);
  EXPECT_EQ(m->onTargetBases, 160);
  auto d = depths(*m, target(), m->hqCoverage);
  // 1059 is the last base taken from the first mate, 1060 the first taken from the second: depth
  // stays 1 across the seam, without a gap or a double count.
  EXPECT_EQ(d[1059 - 900], 1);
  EXPECT_EQ(d[1060 - 900], 1);  // once, not twice
  EXPECT_EQ(d[1159 - 900], 1);

  // Only the metric created next is meant to see this change; `m` is not used again.
  config_.clipOverlappingReads = false;
  auto n = metric();
  add(*n, a);
  add(*n, b);
  EXPECT_EQ(n->excOverlap, 0);
  EXPECT_EQ(n->onTargetBases, 200);
  // Without clipping, both mates cover 1060, and the on-target count is the full 100 + 100.
  EXPECT_EQ(depths(*n, target(), n->hqCoverage)[1060 - 900], 2);
}

// Clipping has to count bases, not reference positions. The read ends at 1110, so going back 40
// positions would stop at 1070 and leave 1060 to 1069 covered; going back 40 bases skips the
// deletion and stops at 1060.
TEST_F(HsFixture, ClippingWithADeletionInTheOverlap) {
  setLists({{900, 1300}}, {{900, 1300}});
  auto m = metric();
  ReadSpec a = read(1000, "70M10D30M", kR1);
  a.mtid = 0;
  a.mpos = 1060;
  add(*m, a);
  EXPECT_EQ(m->excOverlap, 40);
  EXPECT_EQ(m->onTargetBases, 60);
  auto d = depths(*m, target(), m->hqCoverage);
  EXPECT_EQ(d[1059 - 900], 1);
  EXPECT_EQ(d[1060 - 900], 0);
  EXPECT_EQ(d[1080 - 900], 0);
  // Deleted positions are not aligned bases: 60 kept and 40 clipped make up the 100 of 70M and
  // 30M.
  EXPECT_EQ(m->onTargetBases + m->excOverlap, m->pfBasesAligned);
}

TEST_F(HsFixture, MatesWithOneStartClipTheSecondOfPair) {
  setLists({{900, 1300}}, {{900, 1300}});
  auto m = metric();
  for (uint16_t flag : {uint16_t(kR1 | f::kMateReverse), uint16_t(kR2 | f::kReverse)}) {
    ReadSpec s = read(1000, "100M", flag);
    s.mtid = 0;
    s.mpos = 1000;
    add(*m, s);
  }
  EXPECT_EQ(m->excOverlap, 100);
  EXPECT_EQ(m->onTargetBases, 100);
  // The second read has no base left after clipping; its bases count as overlap and must not show
  // up as off-target as well.
  EXPECT_EQ(m->excOffTarget, 0);
  // Nothing is both excluded and counted.
  EXPECT_EQ(m->onTargetBases + m->excOverlap, m->pfBasesAligned);
  EXPECT_EQ(depths(*m, target(), m->hqCoverage)[1000 - 900], 1);
}

TEST_F(HsFixture, DepthsSaturateAtInt16Max) {
  auto m = metric();
  const ReadSpec s = read(1000, "1M");
  auto r = makeRead(s, &header_.readGroups[0]);
  // The read is built once and passed straight to count(). 32770 is three more than an int16_t can
  // hold, so a depth that kept counting would turn negative.
  for (int k = 0; k < 32770; ++k) m->count(*r);
  EXPECT_EQ(depths(*m, target(), m->hqCoverage)[0], 32767);
  EXPECT_EQ(depths(*m, target(), m->unfilteredCoverage)[0], 32767);
  // The base totals are wider than the depths and stay exact while the depths stop at 32767.
  EXPECT_EQ(m->onTargetBases, 32770);
  auto other = metric();
  for (int k = 0; k < 5; ++k) other->count(*r);
  // Merging must saturate too: 5 + 32767 does not fit an int16_t, whereas the totals add up to 5 +
  // 32770 = 32775.
  other->merge(*m);
  EXPECT_EQ(depths(*other, target(), other->hqCoverage)[0], 32767);
  EXPECT_EQ(other->onTargetBases, 32775);
}

TEST_F(HsFixture, MergeAddsEverythingAndChecksItsInput) {
  setLists({{1000, 1100}, {2000, 2010}}, {{1000, 1100}});
  // All three metrics share one target list, so their maps use the same addresses as keys and can
  // be compared directly below.
  auto a = metric(), b = metric(), whole = metric();
  const std::vector<std::pair<int32_t, uint16_t>> reads = {
      {990, kR1}, {1000, 0}, {1005, f::kDuplicate}, {1095, kR1}, {2000, 0}, {2005, kR2}, {3000, 0}};
  for (size_t i = 0; i < reads.size(); ++i) {
    // Qualities run from 10 to 28 in steps of 3, so the reads fall into different baseqCounts
    // bins.
    ReadSpec s = read(reads[i].first, "10M", reads[i].second, static_cast<uint8_t>(10 + 3 * i));
    s.mtid = 0;
    s.mpos = 5000;
    // The first three reads go to `a`, the other four to `b`. In unfilteredCoverage the first
    // target then has an entry on both sides, which must be added, and the second only in `b`,
    // which must be inserted.
    add(i < 3 ? *a : *b, s);
    add(*whole, s);
  }
  a->merge(*b);
  // Finalized only after the merge: ratios and percentiles have to be worked out from the combined
  // counts and cannot themselves be added.
  for (HsMetric* m : {a.get(), whole.get()}) m->finalize();
  std::vector<std::vector<std::string>> la, lw;
  a->lines(la);
  whole->lines(lw);
  EXPECT_EQ(la, lw);
  EXPECT_EQ(a->hqCoverage, whole->hqCoverage);
  EXPECT_EQ(a->unfilteredCoverage, whole->unfilteredCoverage);

  InsertSizeMetric wrong;
  // merge() takes any metric type by reference and must refuse one of another class.
  EXPECT_THROW(a->merge(wrong), std::bad_cast);
  auto c = metric(), d = metric();
  // Both entries are set by hand under the same key, with lengths 100 and 99, because reads on one
  // list would give arrays of equal length.
  c->hqCoverage[target()] = std::vector<int16_t>(100, 1);
  d->hqCoverage[target()] = std::vector<int16_t>(99, 1);
  try {
    c->merge(*d);
    FAIL() << "no error for depth arrays of different sizes";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "depth_ref.size() != size");
  }
}

// The cursor skips intervals that end before the query, margin included, and is never moved back,
// so queries have to come in ascending order. The list must be sorted for the same reason. Each
// call also replaces the contents of `out`.
TEST(HsOverlapScan, CursorOnlyMovesForward) {
  std::vector<IntervalEntry> list(3);
  list[0].start = 100, list[0].end = 200;
  list[1].start = 300, list[1].end = 400;
  list[2].start = 1000, list[2].end = 1100;
  int32_t cursor = 0;
  std::vector<const IntervalEntry*> out;
  TargetMetric::collectOverlaps(150, 350, list, cursor, 0, out);
  EXPECT_EQ(out, (std::vector<const IntervalEntry*>{&list[0], &list[1]}));
  EXPECT_EQ(cursor, 0);
  TargetMetric::collectOverlaps(500, 510, list, cursor, 0, out);
  EXPECT_TRUE(out.empty());
  // Both intervals ending at 200 and 400 lie before 500, so the cursor now points at the third.
  EXPECT_EQ(cursor, 2);
  TargetMetric::collectOverlaps(150, 160, list, cursor, 0, out);  // earlier reads are not looked for again
  EXPECT_TRUE(out.empty());
  // The margin widens the query: 760 + 250 = 1010 passes the start at 1000, so the third interval
  // is found although the bare range ends 240 before it.
  TargetMetric::collectOverlaps(650, 760, list, cursor, 250, out);
  EXPECT_EQ(out, (std::vector<const IntervalEntry*>{&list[2]}));
  TargetMetric::collectOverlaps(5000, 5010, list, cursor, 250, out);
  // 1100 + 250 is still before 5000, so the cursor runs off the end of the list, and even a query
  // inside the third interval then finds nothing.
  EXPECT_EQ(cursor, 3);
  TargetMetric::collectOverlaps(1000, 1010, list, cursor, 250, out);
  EXPECT_TRUE(out.empty());
}

// The directory is dropped first and then the part from the last dot on. This order matters for
// dir.old/baits, where the only dot belongs to the directory. Just one extension goes, so
// exome.baits survives, and a name that begins with its only dot becomes empty.
TEST(HsNames, BaitSetName) {
  const std::pair<const char*, const char*> cases[] = {
      {"baits", "baits"},
      {"baits.interval_list", "baits"},
      {"/data/exome.baits.interval_list", "exome.baits"},
      {"dir.old/baits", "baits"},
      {"dir.old/baits.il", "baits"},
      {"./b", "b"},
      {".hidden", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(baitSetNameOf(c.first), c.second) << c.first;
}

TEST(HsNames, GcFractionCountsBothCases) {
  // Four of ten letters are G or C in either case; the two N still count in the length.
  EXPECT_DOUBLE_EQ(gcFraction("ACGTacgtNN", 10), 0.4);
  EXPECT_DOUBLE_EQ(gcFraction("GGCC", 4), 1.0);
  // S is an ambiguity code that stands for G or C, yet it is not counted.
  EXPECT_DOUBLE_EQ(gcFraction("ATSK", 4), 0.0);
}

TEST(HsLibrarySize, LanderWatermanRoot) {
  // Without duplicates, or with more unique pairs than pairs, there is no finite root to find, and
  // the answer is 0.
  EXPECT_EQ(estimateLibrarySize(0, 0), 0);
  EXPECT_EQ(estimateLibrarySize(1000, 1000), 0);
  EXPECT_EQ(estimateLibrarySize(1000, 1001), 0);
  for (auto nc : {std::pair<int64_t, int64_t>{1000, 900}, {100000, 99000}, {5000000, 1000000}, {10, 9}}) {
    const double n = static_cast<double>(nc.first), c = static_cast<double>(nc.second);
    const int64_t l = estimateLibrarySize(nc.first, nc.second);
    ASSERT_GT(l, nc.second);
    // The root of c / x - 1 + exp(-n / x): one side of it at l, the other at l + 1.
    const auto f = [&](double x) { return c / x - 1 + std::exp(-n / x); };
    // The function is positive below the root and negative above it, so the two checks together
    // say that l is the root rounded down. The 1e-9 only allows for rounding.
    EXPECT_GE(f(static_cast<double>(l)), -1e-9) << nc.first;
    EXPECT_LE(f(static_cast<double>(l + 1)), 1e-9) << nc.first;
  }
}

// Finalize over hand-set counts: one target [1000, 1010).
class HsFinalize : public HsFixture {
 protected:
  // Makes one target as long as `d`, with an equal bait, and puts the depths straight into the
  // map. The read counts matter: with no reads finalize() leaves even coverageCounts at 0, as
  // NoReadsAndNoDuplicates shows.
  std::unique_ptr<HsMetric> covered(const std::vector<int16_t>& d) {
    setLists({{1000, 1000 + static_cast<Locus>(d.size())}}, {{1000, 1000 + static_cast<Locus>(d.size())}});
    auto m = metric();
    m->totalReads = m->pfReads = m->pfUniqueReads = 1;
    m->hqCoverage[target()] = d;
    return m;
  }
  static std::vector<std::string> fields(const HsMetric& m) {
    std::vector<std::vector<std::string>> l;
    m.lines(l);
    std::vector<std::string> out;
    std::stringstream s(l[0][0]);
    // The row ends in a tab, and getline() yields no empty field after it, so the vector has one
    // element per column.
    for (std::string x; std::getline(s, x, '\t');) out.push_back(x);
    return out;
  }
};

TEST_F(HsFinalize, Fold80AndTargetBases) {
  auto m = covered({5, 5, 5, 5, 5, 10, 10, 10, 10, 10});
  m->finalize();
  EXPECT_DOUBLE_EQ(m->meanTargetCoverage, 7.5);
  // The mean 7.5 is divided by the depth at the 20 % mark. Five of the ten positions are at 5, so
  // the mark falls there: 7.5 / 5 = 1.5.
  EXPECT_DOUBLE_EQ(m->fold80BasePenalty, 1.5);
  EXPECT_EQ(m->pctTargetBases[0], 1);
  EXPECT_EQ(m->pctTargetBases[1], 1);
  // The cutoff at index 2 is met by the five positions at depth 10 but not by those at 5; nothing
  // reaches the one at index 3.
  EXPECT_EQ(m->pctTargetBases[2], 0.5);
  EXPECT_EQ(m->pctTargetBases[3], 0);
  EXPECT_EQ(m->coverageCounts[5], 5);
  EXPECT_EQ(m->coverageCounts[10], 5);
  EXPECT_EQ(m->zeroCvgTargetsPct, 0);
}

TEST_F(HsFinalize, UncoveredTargetsCountInTheSpreadAndAsListed) {
  // [1000, 1010) at depths 1, 5 x 9; [2000, 2001) without a base; [3000, 3004) and
  // [3002, 3006) listed apart, joined into one uncovered target.
  setLists({{1000, 1010}, {2000, 2001}, {3000, 3004}, {3002, 3006}}, {{1000, 1010}});
  auto m = metric();
  m->totalReads = 1;
  m->hqCoverage[target(0)] = {1, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  m->finalize();
  // 17 positions, 46 / 17 deep; the 20 % mark (3 positions) is reached at depth 1
  // only with the 7 uncovered positions counted at depth 0 (it falls at depth 5 without).
  EXPECT_DOUBLE_EQ(m->meanTargetCoverage, 46.0 / 17);
  EXPECT_EQ(m->fold80BasePenalty, 0);  // 7 positions at 0 already reach the mark
  // Two merged targets are uncovered, but the divisor is the number of intervals as listed, 4, not
  // the 3 left after merging.
  EXPECT_DOUBLE_EQ(m->zeroCvgTargetsPct, 2.0 / 4);
  EXPECT_EQ(m->coverageCounts[0], 7);

  setLists({{1000, 1010}, {2000, 2001}}, {{1000, 1010}});
  auto one = metric();
  one->totalReads = 1;
  one->hqCoverage[target(0)] = {1, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  one->finalize();
  // Of 11 positions 20 % is 2.2, so the mark is 2. The uncovered position and the one at depth 1
  // reach it together, and the mean 46 / 11 is divided by 1.
  EXPECT_DOUBLE_EQ(one->fold80BasePenalty, 46.0 / 11);  // the mark at depth 1, not 5
  EXPECT_DOUBLE_EQ(one->zeroCvgTargetsPct, 0.5);
}

TEST_F(HsFinalize, ThirtyPercentAtDepthZero) {
  auto m = covered({0, 0, 0, 4, 4, 4, 4, 4, 4, 4});
  m->pfSelectedPairs = 100;
  m->pfSelectedUniquePairs = 90;
  m->onTargetBases = m->onTargetFromPairBases = m->pfUqBasesAligned = 28;
  m->finalize();
  EXPECT_EQ(m->fold80BasePenalty, 0);
  EXPECT_GT(m->hsLibrarySize, 0);
  // The 20 % mark falls at depth 0, so no depth goal can be reached. That gives -1 although a
  // library size exists, unlike the 0 given when there is no library size.
  for (double p : m->hsPenalty) EXPECT_EQ(p, -1);
}

TEST_F(HsFinalize, PenaltiesWithADuplicatedLibrary) {
  auto m = covered(std::vector<int16_t>(10, 20));
  m->pfSelectedPairs = 100;
  m->pfSelectedUniquePairs = 90;
  // Matches the depths above: 10 positions at 20.
  m->onTargetBases = m->onTargetFromPairBases = 200;
  m->pfUqBasesAligned = 400;
  m->finalize();
  // With a uniform depth the mean and the 20 % mark are both 20. The goalMult below relies on
  // that, hence an ASSERT.
  ASSERT_EQ(m->fold80BasePenalty, 1);
  // goalMult = goal / 20; the library of ~450 pairs reaches it within the search.
  for (size_t i = 0; i < m->hsPenalty.size(); ++i) EXPECT_GT(m->hsPenalty[i], 0) << i;
  // A library of limited size yields more and more duplicates as sequencing goes on, so the deeper
  // goal costs more.
  EXPECT_LT(m->hsPenalty[0], m->hsPenalty[5]);
}

TEST_F(HsFinalize, NoReadsAndNoDuplicates) {
  setLists({{1000, 1010}}, {{1000, 1020}});
  auto none = metric();
  none->finalize();
  auto v = fields(*none);
  ASSERT_EQ(v.size(), 50u);
  // Target territory over bait territory, 10 / 20; it needs no reads, unlike the fields after it.
  EXPECT_EQ(v[4], "0.5");  // BAIT_DESIGN_EFFICIENCY
  for (size_t i = 5; i < v.size(); ++i) EXPECT_EQ(v[i], "0") << i;
  for (int64_t c : none->coverageCounts) EXPECT_EQ(c, 0);

  auto unique = covered(std::vector<int16_t>(10, 20));
  // Equal counts mean no duplicates, so the library size cannot be estimated and the penalties
  // stay at 0.
  unique->pfSelectedPairs = unique->pfSelectedUniquePairs = 50;
  unique->finalize();
  EXPECT_EQ(unique->hsLibrarySize, 0);
  for (double p : unique->hsPenalty) EXPECT_EQ(p, 0);
}

TEST_F(HsFinalize, RatiosAndFormats) {
  setLists({{1000, 1010}, {2000, 2010}, {3000, 3010}}, {{1000, 1030}});
  auto m = metric();
  m->totalReads = 4;
  m->pfReads = 3;
  m->pfUniqueReads = 3;
  m->pfUqReadsAligned = 1;
  m->hqCoverage[target(0)] = std::vector<int16_t>(10, 350);
  m->finalize();
  auto v = fields(*m);
  EXPECT_EQ(v[8], "0.75");       // PCT_PF_READS
  EXPECT_EQ(v[11], "0.333333");  // PCT_PF_UQ_READS_ALIGNED
  EXPECT_EQ(v[26], "0.666667");  // ZERO_CVG_TARGETS_PCT: two of three targets
  EXPECT_EQ(m->pctTargetBases[7], 10.0 / 30);
  std::vector<std::vector<std::string>> l;
  m->lines(l);
  // One row per depth from 0 to 200: depth, positions, base qualities. The 20 positions of the two
  // uncovered targets are in row 0, and the 10 at depth 350 are collected in the last row.
  ASSERT_EQ(l[1].size(), 201u);
  EXPECT_EQ(l[1][0], "0\t20\t0");
  EXPECT_EQ(l[1][200], "200\t10\t0");
  EXPECT_EQ(l[0][0].back(), '\t');
  std::vector<std::string> t;
  m->titles(t);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].back(), '\t');
  EXPECT_EQ(t[1], "coverage\tcount\tbaseq_count");
  // Titles and values both close with a tab, so 50 tabs mean 50 columns, and the two rows must
  // agree.
  EXPECT_EQ(std::count(t[0].begin(), t[0].end(), '\t'), 50);
  EXPECT_EQ(std::count(l[0][0].begin(), l[0][0].end(), '\t'), 50);
}

TEST_F(HsFinalize, GcDropoutBinFiftyCountsForBoth) {
  setLists({{1000, 1010}, {2000, 2010}}, {{1000, 2010}});
  // One fraction per merged target, in list order: 0.5 belongs to target(0), which stays
  // uncovered, and 0.2 to target(1).
  info_.targetGc["1"] = {0.5, 0.2};
  auto m = metric();
  m->totalReads = 1;
  m->hqCoverage[target(1)] = std::vector<int16_t>(10, 3);
  m->finalize();
  // Bin 50 holds half the territory and none of the coverage.
  EXPECT_DOUBLE_EQ(m->atDropout, 50);
  EXPECT_DOUBLE_EQ(m->gcDropout, 50);
}

TEST_F(HsFinalize, DebugDumpLines) {
  setLists({{999, 1002}, {2000, 2003}}, {{999, 1002}});
  auto m = metric();
  m->totalReads = 1;
  m->hqCoverage[target(0)] = {3, 0, 5};
  m->hqCoverage[target(1)] = {0, 0, 0};  // a zero sum writes nothing
  ::setenv("debugDump", "", 1);
  testing::internal::CaptureStderr();
  m->finalize();
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("debugDump");
  // The start is printed 1-based, so 999 becomes 1000 while the end stays 1002; then follow the
  // sum 3 + 0 + 5 and the depths.
  EXPECT_EQ(err, "1:1000-1002:8:3, 0, 5\n");

  auto quiet = metric();
  quiet->totalReads = 1;
  quiet->hqCoverage[target(0)] = {3, 0, 5};
  testing::internal::CaptureStderr();
  quiet->finalize();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(HsFinalize, DepthSumsDoNotWrap) {
  // 200000 positions at 32767: a sum far beyond 32 bits.
  setLists({{0, 200000}}, {{0, 200000}});
  info_.targetGc["1"] = {0.7};
  auto m = metric();
  m->totalReads = 1;
  m->hqCoverage[target()] = std::vector<int16_t>(200000, 32767);
  ::setenv("debugDump", "1", 1);
  testing::internal::CaptureStderr();
  m->finalize();
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("debugDump");
  // The dump goes on with 200000 depths, so only the part before the first of them is compared.
  // The sum is 6553400000, while an unsigned 32-bit number ends at 4294967295.
  EXPECT_EQ(err.substr(0, err.find(":32767")), "1:1-200000:" + std::to_string(int64_t{32767} * 200000));
  EXPECT_DOUBLE_EQ(m->meanTargetCoverage, 32767);
  // The only bin holds the whole territory and the whole coverage, so there is no shortfall on
  // either side.
  EXPECT_EQ(m->atDropout, 0);
  EXPECT_EQ(m->gcDropout, 0);
}

}  // namespace
}  // namespace galvorin
