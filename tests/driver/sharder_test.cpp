#include "driver/sharder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace galvorin {
namespace {

// Contig names live here so that shards of one contig share one pointer.
const char* const kChr1 = "chr1";
const char* const kChr2 = "chr2";
const char* const kNoCoorName = "NO_COOR";

Shard range(const char* contig, uint32_t start, uint32_t end, int32_t index) {
  Shard r;
  r.contig = contig;
  r.start = start;
  r.end = end;
  r.index = index;
  return r;
}

SchedulerConfig config(int threads, uint32_t shardSize) {
  SchedulerConfig c;
  c.threads = threads;
  c.shardSize = shardSize;
  c.progress = 0;
  return c;
}

std::string describe(const Shard& s) {
  std::ostringstream o;
  o << s.seq << ":" << s.contig << ":" << s.start << "-" << s.end << "#" << s.index;
  return o.str();
}

// Every shard in cut order, taken by one walker.
std::vector<std::string> drain(Sharder& s, int walker = 0) {
  std::vector<std::string> out;
  Shard sh;
  while (s.next(sh, walker)) out.push_back(describe(sh));
  return out;
}

// Every shard at once through the base scheduler's next, which does not hold a lone
// walker behind the merger, so a test can hand shards off in any order it likes.
std::vector<Shard> cutAll(Sharder& s) {
  std::vector<Shard> shards;
  Shard sh;
  while (s.ShardScheduler::next(sh, 0)) shards.push_back(sh);
  return shards;
}

TEST(Sharder, CutsRangesIntoFullShardsAndARemainder) {
  std::vector<Shard> ranges = {range(kChr1, 0, 2500, 0), range(kChr2, 100, 900, 1)};
  Sharder s(ranges, config(1, 1000));
  EXPECT_EQ(4, s.shardCount());
  EXPECT_EQ(3300, s.totalBases());
  EXPECT_EQ((std::vector<std::string>{"0:chr1:0-1000#0", "1:chr1:1000-2000#0", "2:chr1:2000-2500#0",
                                      "3:chr2:100-900#1"}),
            drain(s));
}

TEST(Sharder, RangesCutByTheirOwnShardSizes) {
  std::vector<Shard> ranges = {range(kChr1, 0, 2500, 0), range(kChr2, 100, 900, 1)};
  SchedulerConfig c = config(1, 1000);
  c.rangeShardSizes = {1200, 300};
  Sharder s(ranges, c);
  EXPECT_EQ(6, s.shardCount());
  EXPECT_EQ((std::vector<std::string>{"0:chr1:0-1200#0", "1:chr1:1200-2400#0", "2:chr1:2400-2500#0",
                                      "3:chr2:100-400#1", "4:chr2:400-700#1", "5:chr2:700-900#1"}),
            drain(s));
}

// A range's cut by pieces of their own sizes: each piece from its start, the range's
// own size past the last piece; the shard count says the same.
TEST(Sharder, RangesCutByTheirPieces) {
  std::vector<Shard> ranges = {range(kChr1, 100, 2500, 0), range(kChr2, 0, 900, 1), range(kChr2, 1000, 1500, 2)};
  SchedulerConfig c = config(1, 1000);
  c.rangeShardSizes = {1200, 400, 1000};
  c.rangePieces = {{{700, 300}, {2000, 1000}}, {}, {{1100, 50}, {1500, 0}}};
  Sharder s(ranges, c);
  const std::vector<std::string> expect{"0:chr1:100-400#0",    "1:chr1:400-700#0",    "2:chr1:700-1700#0",
                                        "3:chr1:1700-2000#0",  "4:chr1:2000-2500#0",  "5:chr2:0-400#1",
                                        "6:chr2:400-800#1",    "7:chr2:800-900#1",    "8:chr2:1000-1050#2",
                                        "9:chr2:1050-1100#2"};
  std::vector<std::string> got = drain(s);
  // A piece of size 0 counts as 1: 400 one-base shards from 1100 on.
  ASSERT_EQ(got.size(), expect.size() + 400);
  EXPECT_EQ(s.shardCount(), static_cast<int32_t>(got.size()));
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + expect.size()), expect);
  EXPECT_EQ(got.back(), "409:chr2:1499-1500#2");
}

// The finer cut counts the stretches with reads only, within a range as across ranges;
// the stretches without keep the coarse size. Sizes are whole 16 KiB windows, at least
// six of them.
TEST(Sharder, FinerCutPlannedFromTheStretchesWithReads) {
  const char* const kBig = "big";
  const char* const kSmall = "small";
  const ReadStretches all{{0u, UINT32_MAX}}, none;
  struct Case {
    const char* what;
    std::vector<Shard> ranges;
    std::vector<ReadStretches> reads;
    int threads;
    uint32_t size;
    std::vector<uint32_t> perRange;
    std::vector<std::vector<ShardPiece>> pieces;
  };
  const std::vector<Case> cases = {
      // 1.2 Mbp with reads beside 100 Mbp without, 4 walkers: 1.2 M / 48 = 25 kb, raised
      // to six windows (98304), as if the long contig were not there.
      {"mostly without reads", {range(kChr1, 0, 1200000, 0), range(kBig, 0, 100000000, 1)}, {all, none}, 4,
       98304, {98304, 1000000}, {}},
      {"the short reference alone", {range(kChr1, 0, 1200000, 0)}, {all}, 4, 98304, {}, {}},
      // 8 walkers on 12 Mbp with reads: 125 kb rounded up to 8 windows.
      {"8 walkers", {range(kChr1, 0, 12000000, 0), range(kBig, 0, 100000000, 1), range(kSmall, 0, 5000, 2)},
       {all, none, all}, 8, 131072, {131072, 1000000, 131072}, {}},
      // Enough shards where the reads are: the default cut everywhere.
      {"enough shards with reads", {range(kChr1, 0, 60000000, 0), range(kBig, 0, 100000000, 1)}, {all, none}, 4,
       1000000, {}, {}},
      // No range with reads: all count (the long one alone gives enough shards).
      {"no reads anywhere", {range(kChr1, 0, 1200000, 0), range(kBig, 0, 100000000, 1)}, {none, none}, 4,
       1000000, {}, {}},
      {"no reads, short", {range(kChr1, 0, 1200000, 0), range(kSmall, 0, 5000, 1)}, {none, none}, 4, 98304, {}, {}},
      // Unknown (no index): every range may hold reads.
      {"unknown", {range(kChr1, 0, 1200000, 0), range(kBig, 0, 100000000, 1)}, {}, 4, 1000000, {}, {}},
      // Within one contig: reads in its first 1.2 Mbp (74 windows), then 100 Mbp without.
      {"reads at the start of a long contig", {range(kBig, 0, 101200000, 0)}, {{{0u, 1212416u}}}, 4, 98304,
       {1000000}, {{{1212416, 98304}, {101200000, 1000000}}}},
      {"reads in the middle", {range(kBig, 0, 101200000, 0)}, {{{50003968u, 51200000u}}}, 4, 98304, {1000000},
       {{{50003968, 1000000}, {51200000, 98304}, {101200000, 1000000}}}},
      {"reads at the end", {range(kBig, 0, 101200000, 0)}, {{{100007936u, 101203968u}}}, 4, 98304, {1000000},
       {{{100007936, 1000000}, {101200000, 98304}}}},
      // Two stretches a short gap apart count as one; so does a short gap before the
      // range's end (the range is then whole: no pieces).
      {"short gaps closed", {range(kChr1, 0, 1250000, 0)}, {{{16384u, 600000u}, {655360u, 1200000u}}}, 4, 98304,
       {}, {}},
      {"two panels", {range(kBig, 0, 101200000, 0), range(kChr1, 0, 2000000, 1)},
       {{{0u, 600000u}, {60000000u, 60600000u}}, none}, 4, 98304, {1000000, 1000000},
       {{{600000, 98304}, {60000000, 1000000}, {60600000, 98304}, {101200000, 1000000}}, {}}},
      // An interval's range takes only its part of the stretches.
      {"an interval over the reads' end", {range(kBig, 10000000, 20000000, 0)}, {{{0u, 11200000u}}}, 4, 98304,
       {1000000}, {{{11200000, 98304}, {20000000, 1000000}}}},
      // Reads over most of a whole-genome contig: enough default shards, nothing changes.
      {"a whole genome", {range(kChr1, 0, 248000000, 0)}, {{{0u, 247988224u}}}, 8, 1000000, {}, {}},
  };
  for (const Case& c : cases) {
    const ShardPlan plan = planFinerShards(c.ranges, c.reads, 1000000, c.threads);
    EXPECT_EQ(plan.shardSize, c.size) << c.what;
    EXPECT_EQ(plan.rangeShardSizes, c.perRange) << c.what;
    EXPECT_EQ(plan.rangePieces, c.pieces) << c.what;
  }
}

TEST(Sharder, ShardSizesNearTheTopOfThePositionRangeDoNotWrap) {
  std::vector<Shard> ranges = {range(kChr1, 0, 4294967000u, 0), range(kChr2, 4294966000u, 4294967295u, 1)};
  Sharder s(ranges, config(1, 4294967295u));
  EXPECT_EQ(2, s.shardCount());
  EXPECT_EQ((std::vector<std::string>{"0:chr1:0-4294967000#0", "1:chr2:4294966000-4294967295#1"}), drain(s));

  Sharder t({range(kChr1, 0, 4294967295u, 0)}, config(1, 3000000000u));
  EXPECT_EQ((std::vector<std::string>{"0:chr1:0-3000000000#0", "1:chr1:3000000000-4294967295#0"}), drain(t));
}

TEST(Sharder, UnplacedRangeIsCutFirstAndTheFrontierWaitsForThePlacedPass) {
  std::vector<Shard> ranges = {range(kChr1, 0, 1500, 0), range(kChr2, 0, 500, 1), range(kNoCoorName, 0, 0, 2)};
  Sharder s(ranges, config(1, 1000));
  {
    std::lock_guard<std::mutex> l(s.mutex());
    EXPECT_EQ(0, s.frontierGroupLocked());
    EXPECT_EQ(-1, s.frontierSeqLocked());
  }
  Shard sh;
  ASSERT_TRUE(s.next(sh, 0));
  EXPECT_EQ("0:NO_COOR:0-0#2", describe(sh));
  {
    // Cutting the unmapped shard ended the first pass: the placed pass starts at 1.
    std::lock_guard<std::mutex> l(s.mutex());
    EXPECT_EQ(0, s.frontierGroupLocked());
    EXPECT_EQ(1, s.frontierSeqLocked());
  }
  ASSERT_TRUE(s.next(sh, 0));
  EXPECT_EQ("1:chr1:0-1000#0", describe(sh));
  EXPECT_EQ((std::vector<std::string>{"2:chr1:1000-1500#0", "3:chr2:0-500#1"}), drain(s));

  Sharder only({range(kNoCoorName, 0, 0, 0)}, config(1, 1000));
  {
    std::lock_guard<std::mutex> l(only.mutex());
    EXPECT_EQ(0, only.frontierGroupLocked());
    EXPECT_EQ(0, only.frontierSeqLocked());
  }
  EXPECT_EQ((std::vector<std::string>{"0:NO_COOR:0-0#0"}), drain(only));
}

TEST(Sharder, TraversalGroupsStopAtTheContigCountOrTheReferenceLength) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("c" + std::to_string(i));
  std::vector<Shard> ranges;
  for (int i = 0; i < 12; ++i) ranges.push_back(range(names[i].c_str(), 0, 100, i));
  SchedulerConfig c = config(1, 1000000);
  Sharder s(ranges, c);
  std::vector<Shard> q;
  std::lock_guard<std::mutex> l(s.mutex());
  ASSERT_TRUE(s.refillLocked(q));
  EXPECT_EQ(10u, q.size());
  ASSERT_TRUE(s.refillLocked(q));
  EXPECT_EQ(2u, q.size());
  EXPECT_FALSE(s.refillLocked(q));
  EXPECT_TRUE(q.empty());

  // By length: three 400-base shards of one contig reach 1000 at the third; a new
  // contig starts a new span.
  SchedulerConfig c2 = config(1, 400);
  c2.groupRefLen = 1000;
  Sharder t({range(kChr1, 0, 2000, 0), range(kChr2, 0, 300, 1)}, c2);
  std::vector<size_t> sizes;
  while (t.refillLocked(q)) sizes.push_back(q.size());
  EXPECT_EQ((std::vector<size_t>{3, 3}), sizes);  // [0,1200) then 1200-2000 + chr2

  // By shard count: a panel's small targets on one contig (1,000 of 100 bases within
  // 200 kbp, under the length and contig limits) come in groups of at most 256, so
  // walkers work near each other and few results wait for the merger.
  std::vector<Shard> targets;
  for (int i = 0; i < 1000; ++i) targets.push_back(range(kChr1, i * 200, i * 200 + 100, i));
  Sharder panel(targets, config(4, 1000000));
  sizes.clear();
  while (panel.refillLocked(q)) sizes.push_back(q.size());
  EXPECT_EQ((std::vector<size_t>{256, 256, 256, 232}), sizes);

  // The unmapped shard always forms a group of its own.
  Sharder u({range(kChr1, 0, 100, 0), range(kNoCoorName, 0, 0, 1)}, config(1, 1000));
  ASSERT_TRUE(u.refillLocked(q));
  EXPECT_EQ(1u, q.size());
  EXPECT_STREQ("NO_COOR", q[0].contig);
}

TEST(Sharder, LoneWalkerAndWalkerMinusOneTakeTheEarliestQueuedShard) {
  std::vector<Shard> ranges;
  for (int i = 0; i < 6; ++i) ranges.push_back(range(kChr1, i * 100, i * 100 + 100, 0));
  SchedulerConfig c = config(2, 100);
  c.groupRefLen = 200;  // groups of two shards
  Sharder s(ranges, c);
  Shard sh;
  ASSERT_TRUE(s.ShardScheduler::next(sh, 1));  // walker 1 gets group {0,1}
  EXPECT_EQ(0, sh.seq);
  ASSERT_TRUE(s.ShardScheduler::next(sh, 0));  // walker 0 gets group {2,3}
  EXPECT_EQ(2, sh.seq);
  // Queues now: walker 0 holds 3, walker 1 holds 1; -1 serves the lower seq.
  ASSERT_TRUE(s.ShardScheduler::next(sh, -1));
  EXPECT_EQ(1, sh.seq);
  ASSERT_TRUE(s.ShardScheduler::next(sh, -1));
  EXPECT_EQ(3, sh.seq);
}

// Fills four queues with groups of the given sizes and returns the sharder.
struct StealFixture {
  std::vector<std::string> names;
  std::vector<Shard> ranges;
  std::unique_ptr<Sharder> sharder;
  StealFixture(int inter, int intra) {
    // Forty one-shard contigs: the contig limit makes groups of ten.
    for (int i = 0; i < 40; ++i) names.push_back("c" + std::to_string(i));
    for (int i = 0; i < 40; ++i) ranges.push_back(range(names[i].c_str(), 0, 10, i));
    SchedulerConfig c = config(4, 10);
    c.groupRefLen = 1000000;
    c.groupChrNum = 10;
    c.interPolicy = inter;
    c.intraPolicy = intra;
    sharder = std::make_unique<Sharder>(ranges, c);
    // Walkers 0..3 take one shard each: groups of 10 cut in order: w0 0-9, w1 10-19,...
    Shard sh;
    for (int w = 0; w < 4; ++w) sharder->ShardScheduler::next(sh, w);
    // Walker 1 takes six more, walker 2 two more: queue sizes 9, 3, 7, 9.
    for (int k = 0; k < 6; ++k) sharder->ShardScheduler::next(sh, 1);
    for (int k = 0; k < 2; ++k) sharder->ShardScheduler::next(sh, 2);
  }
  std::vector<size_t> sizes() {
    std::lock_guard<std::mutex> l(sharder->mutex());
    std::vector<size_t> s;
    for (const auto& q : sharder->queuesLocked()) s.push_back(q.size());
    return s;
  }
};

TEST(Sharder, StealPoliciesChooseVictimQueueAndShard) {
  struct Case {
    int inter, intra;
    int victim;          // queue that loses a shard
    int32_t stolenSeq;   // which shard
  } cases[] = {
      {0, 0, 1, 17},  // least: walker 1 (3 left: 17, 18, 19), first
      {0, 1, 1, 19},  // least, last
      {1, 0, 0, 1},   // most: walkers 0 and 3 tie at 9, lowest index wins; first
      {1, 1, 0, 9},   // most, last
  };
  for (const Case& c : cases) {
    StealFixture f(c.inter, c.intra);
    ASSERT_EQ((std::vector<size_t>{9, 3, 7, 9}), f.sizes());
    // Walker 3 drains its own queue; nothing is left to cut, so its next request steals.
    Shard sh;
    for (int k = 0; k < 9; ++k) f.sharder->ShardScheduler::next(sh, 3);
    std::vector<size_t> before = f.sizes();
    ASSERT_EQ(0u, before[3]);
    ASSERT_TRUE(f.sharder->ShardScheduler::next(sh, 3));
    std::vector<size_t> after = f.sizes();
    EXPECT_EQ(before[c.victim] - 1, after[c.victim]) << "inter " << c.inter << " intra " << c.intra;
    EXPECT_EQ(c.stolenSeq, sh.seq) << "inter " << c.inter << " intra " << c.intra;
  }
}

TEST(Sharder, RandomStealingIsTheSameInEveryRun) {
  auto run = [] {
    StealFixture f(2, 2);
    Shard sh;
    for (int k = 0; k < 9; ++k) f.sharder->ShardScheduler::next(sh, 3);
    std::vector<int32_t> stolen;
    while (f.sharder->ShardScheduler::next(sh, 3)) stolen.push_back(sh.seq);
    return stolen;
  };
  std::vector<int32_t> a = run(), b = run();
  EXPECT_EQ(19u, a.size());  // everything left in queues 0, 1 and 2
  EXPECT_EQ(a, b);
  // Random intra choice really mixes the order (not plain first or last).
  std::vector<int32_t> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NE(sorted, a);
}

TEST(Sharder, NoRangesMeansNoShardsAndAFinishedMerge) {
  Sharder s({}, config(2, 1000));
  Shard sh;
  EXPECT_FALSE(s.next(sh, 0));
  EXPECT_FALSE(s.next(sh, -1));
  std::vector<std::pair<Shard, Sharder::Results>> batch;
  EXPECT_FALSE(s.takeMergeable(batch));
}

// Results handed off and not yet taken by the merger. A shard that cannot merge yet
// stays here, which tells without waiting that the merger did not take it.
size_t pending(Sharder& s) {
  std::lock_guard<std::mutex> l(s.mutex());
  return s.pendingResultsLocked();
}

// Collects what a merger thread takes, in order.
class MergeLog {
 public:
  explicit MergeLog(Sharder& s) : sharder_(s), thread_([this] { run(); }) {}
  ~MergeLog() { thread_.join(); }
  // Waits until at least n shards were merged (or a second passed) and returns them.
  std::vector<int32_t> waitFor(size_t n) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::seconds(5), [&] { return seqs_.size() >= n; });
    return seqs_;
  }

 private:
  void run() {
    std::vector<std::pair<Shard, Sharder::Results>> batch;
    while (sharder_.takeMergeable(batch)) {
      std::lock_guard<std::mutex> l(m_);
      for (auto& e : batch) seqs_.push_back(e.first.seq);
      sharder_.merged(0);
      cv_.notify_all();
    }
  }
  Sharder& sharder_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int32_t> seqs_;
  std::thread thread_;
};

TEST(Sharder, MergesStrictlyInOrderWhateverOrderShardsFinishIn) {
  // chr1: seqs 1..6, chr2: seq 7, NO_COOR: seq 0 (cut first, merged last).
  std::vector<Shard> ranges = {range(kChr1, 0, 600, 0), range(kChr2, 0, 50, 1), range(kNoCoorName, 0, 0, 2)};
  Sharder s(ranges, config(8, 100));
  std::vector<Shard> shards = cutAll(s);
  ASSERT_EQ(8u, shards.size());
  auto bySeq = [&](int32_t seq) {
    for (const Shard& x : shards)
      if (x.seq == seq) return x;
    ADD_FAILURE() << "no seq " << seq;
    return Shard();
  };
  MergeLog log(s);
  s.handOff(bySeq(0), {}, {});  // the unmapped shard finishes first
  EXPECT_EQ(pending(s), 1u);
  s.handOff(bySeq(1), {}, {});
  s.handOff(bySeq(2), {}, {});
  EXPECT_EQ((std::vector<int32_t>{1, 2}), log.waitFor(2));
  s.handOff(bySeq(5), {}, {});
  s.handOff(bySeq(3), {}, {});
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), log.waitFor(3));
  EXPECT_EQ(pending(s), 2u);  // 5 waits for 4, 0 for the end
  s.handOff(bySeq(4), {}, {});
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5}), log.waitFor(5));
  s.handOff(bySeq(7), {}, {});
  EXPECT_EQ(pending(s), 2u);  // 7 waits for 6
  s.handOff(bySeq(6), {}, {});
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 0}), log.waitFor(8));
}

TEST(Sharder, PiecesOfOneIntervalMergeAsOneGroup) {
  // Two ranges with index 0 (pieces of one interval cut by --shard), one with index 2.
  std::vector<Shard> ranges = {range(kChr1, 0, 100, 0), range(kChr1, 300, 400, 0), range(kChr2, 0, 100, 2)};
  Sharder s(ranges, config(4, 100));
  std::vector<Shard> shards = cutAll(s);
  ASSERT_EQ(3u, shards.size());
  MergeLog log(s);
  s.handOff(shards[2], {}, {});
  s.handOff(shards[1], {}, {});
  EXPECT_EQ(pending(s), 2u);
  s.handOff(shards[0], {}, {});
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), log.waitFor(3));
}

// Result with a chosen memory estimate.
class SizedResult : public Algo::Result {
 public:
  explicit SizedResult(uint64_t n) : n_(n) {}
  uint64_t memoryEstimate() const override { return n_; }

 private:
  uint64_t n_;
};

// A shard whose every algorithm gave no result never reaches the merger; the others
// still come in merge order, whatever order they finish in, and shards without results
// take no place in the queue, so walkers ahead of the frontier are not held back by them.
TEST(Sharder, ShardsWithoutResultsLeaveTheQueueUnmerged) {
  struct Case {
    const char* what;
    // Per seq 1..8 (seq 0 is the unmapped shard): r a result, n all null, m one of two
    // null, t three of which one is null.
    std::string kinds;
    std::vector<int32_t> finishOrder;
  } cases[] = {
      {"every shard with a result", "rrrrrrrr", {1, 2, 3, 4, 5, 6, 7, 8, 0}},
      {"no shard with a result", "nnnnnnnn", {0, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"first and last without", "nrrrrrrn", {2, 1, 3, 0, 5, 4, 8, 6, 7}},
      {"every other one", "nrnrnrnr", {8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"one of two null keeps the shard", "mmnnmmnn", {1, 3, 2, 4, 6, 5, 8, 7, 0}},
      {"one, two and three results mixed", "trmtnrmt", {8, 1, 7, 2, 6, 3, 5, 4, 0}},
  };
  for (const Case& c : cases) {
    std::vector<Shard> ranges = {range(kChr1, 0, 800, 0), range(kNoCoorName, 0, 0, 1)};
    Sharder s(ranges, config(4, 100));
    std::vector<Shard> shards = cutAll(s);
    ASSERT_EQ(9u, shards.size()) << c.what;
    std::vector<int32_t> taken;
    // What each shard was handed off with, which the merger must get back as it was.
    std::mutex handedLock;
    std::map<int32_t, Sharder::Results> handed;
    std::vector<std::string> changed;
    std::thread merger([&] {
      std::vector<std::pair<Shard, Sharder::Results>> batch;
      while (s.takeMergeable(batch))
        for (auto& e : batch) {
          taken.push_back(e.first.seq);
          {
            std::lock_guard<std::mutex> l(handedLock);
            if (e.second != handed[e.first.seq]) changed.push_back(std::to_string(e.first.seq));
          }
          for (Algo::Result* r : e.second) delete r;
          s.merged(0);
        }
    });
    std::vector<int32_t> expected;
    for (int32_t seq = 1; seq <= 8; ++seq)
      if (c.kinds[static_cast<size_t>(seq - 1)] != 'n') expected.push_back(seq);
    expected.push_back(0);  // the unmapped shard merges last, with a result of its own
    for (int32_t seq : c.finishOrder) {
      const Shard* sh = nullptr;
      for (const Shard& x : shards)
        if (x.seq == seq) sh = &x;
      ASSERT_NE(sh, nullptr);
      const char kind = seq == 0 ? 'r' : c.kinds[static_cast<size_t>(seq - 1)];
      Sharder::Results r;
      if (kind == 'r') r = {new SizedResult(0)};
      if (kind == 'n') r = {nullptr, nullptr};
      if (kind == 'm') r = {nullptr, new SizedResult(0)};
      if (kind == 't') r = {new SizedResult(0), nullptr, new SizedResult(0)};
      {
        std::lock_guard<std::mutex> l(handedLock);
        handed[seq] = r;
      }
      s.handOff(*sh, std::move(r), {});
    }
    merger.join();
    EXPECT_EQ(taken, expected) << c.what;
    EXPECT_TRUE(changed.empty()) << c.what << ": results changed for shards " << testing::PrintToString(changed);
    std::lock_guard<std::mutex> l(s.mutex());
    EXPECT_EQ(0u, s.pendingResultsLocked()) << c.what;
  }

  // Four walkers ahead of the frontier with a queue of two: shards without results do
  // not fill it, so none of them waits.
  std::vector<Shard> ranges = {range(kChr1, 0, 1000, 0)};
  SchedulerConfig cfg = config(3, 100);
  cfg.capacity = 2;
  Sharder s(ranges, cfg);
  std::vector<Shard> shards = cutAll(s);
  std::atomic<int> finished{0};
  std::thread merger([&] {
    std::vector<std::pair<Shard, Sharder::Results>> batch;
    while (s.takeMergeable(batch))
      for (auto& e : batch) {
        for (Algo::Result* r : e.second) delete r;
        s.merged(0);
      }
  });
  std::vector<std::thread> ahead;
  for (int k = 1; k <= 4; ++k)
    ahead.emplace_back([&, k] {
      s.handOff(shards[k], {nullptr}, {});
      finished++;
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (finished.load() < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(4, finished.load()) << "walkers held back by shards without results";
  EXPECT_EQ(0u, pending(s)) << "shards without results queued";
  s.handOff(shards[0], {nullptr}, {});
  while (finished.load() < 4) s.merged(0);  // let a failing run end
  for (auto& t : ahead) t.join();
  for (size_t k = 5; k < shards.size(); ++k) s.handOff(shards[k], {nullptr}, {});
  merger.join();
}

// Results before the frontier come out in merge order and in bounded batches, so that
// 10^4 small ones are not held twice (queue and batch) at once; empty, one, exactly a
// batch, one more and many ready results.
TEST(Sharder, MergeableResultsComeInBoundedBatches) {
  const size_t b = Sharder::kMergeBatch;
  for (size_t ready : {size_t(0), size_t(1), b, b + 1, 3 * b - 72}) {
    Sharder s({range(kChr1, 0, static_cast<uint32_t>(ready + 1), 0)}, config(1, 1));
    std::vector<Shard> shards = cutAll(s);
    ASSERT_EQ(shards.size(), ready + 1);
    for (size_t k = 0; k < ready; ++k) s.handOff(shards[k], {new SizedResult(0)}, {});
    std::vector<size_t> sizes;
    std::vector<int32_t> seqs;
    std::vector<std::pair<Shard, Sharder::Results>> batch;
    auto take = [&] {
      ASSERT_TRUE(s.takeMergeable(batch));
      sizes.push_back(batch.size());
      for (auto& e : batch) {
        seqs.push_back(e.first.seq);
        for (Algo::Result* r : e.second) delete r;
        s.merged(0);
      }
    };
    for (size_t got = 0; got < ready; got += b) take();
    for (size_t k = 0; k < sizes.size(); ++k) EXPECT_EQ(sizes[k], std::min(b, ready - k * b)) << ready;
    for (size_t k = 0; k < seqs.size(); ++k) ASSERT_EQ(seqs[k], static_cast<int32_t>(k)) << ready;
    EXPECT_EQ(seqs.size(), ready);
    s.handOff(shards[ready], {new SizedResult(0)}, {});  // the last one ends the traversal
    take();
    EXPECT_EQ(seqs.back(), static_cast<int32_t>(ready));
    EXPECT_FALSE(s.takeMergeable(batch));
  }
}

TEST(Sharder, WalkerAheadOfTheMergerWaitsUntilTheQueueDrains) {
  struct Case {
    uint32_t capacity;
    int64_t memory;
    uint64_t resultBytes;
  } cases[] = {
      {2, 1ll << 40, 1024},  // by result count
      {1000, 3000, 1024},    // by pending memory
  };
  for (const Case& c : cases) {
    std::vector<Shard> ranges = {range(kChr1, 0, 1000, 0)};
    SchedulerConfig cfg = config(3, 100);
    cfg.capacity = c.capacity;
    cfg.memoryCapacity = c.memory;
    Sharder s(ranges, cfg);
    std::vector<Shard> shards = cutAll(s);
    // Three walkers; walker A holds shard 0 (the frontier) for a while.
    std::atomic<int> finished{0};
    std::vector<std::thread> ahead;
    for (int k = 1; k <= 4; ++k) {
      ahead.emplace_back([&, k] {
        s.handOff(shards[k], {new SizedResult(c.resultBytes)}, {});
        finished++;
      });
    }
    // A walker queues its result before it waits, so once all four are queued the
    // queue is over the cap and whichever walker queued last must still be waiting:
    // no merger runs yet to release it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pending(s) < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(pending(s), 4u) << "capacity " << c.capacity;
    EXPECT_LT(finished.load(), 4) << "capacity " << c.capacity;
    std::vector<Algo::Result*> merged;
    std::thread merger([&] {
      std::vector<std::pair<Shard, Sharder::Results>> batch;
      while (s.takeMergeable(batch)) {
        for (auto& e : batch) {
          int64_t mem = 0;
          for (auto* r : e.second) {
            mem += static_cast<int64_t>(r->memoryEstimate());
            delete r;
          }
          s.merged(mem);
        }
      }
    });
    s.handOff(shards[0], {}, {});
    for (auto& t : ahead) t.join();
    EXPECT_EQ(4, finished.load());
    for (size_t k = 5; k < shards.size(); ++k) s.handOff(shards[k], {}, {});
    merger.join();
    std::lock_guard<std::mutex> l(s.mutex());
    EXPECT_EQ(0u, s.pendingResultsLocked());
    EXPECT_EQ(0, s.pendingMemoryLocked());
  }
}

TEST(Sharder, ProgressLinesEveryFivePercent) {
  std::vector<Shard> ranges = {range(kChr1, 0, 1000, 0)};
  SchedulerConfig cfg = config(1, 10);  // 100 shards of 1 % each
  cfg.progress = 1;
  Sharder s(ranges, cfg);
  std::vector<Shard> shards;
  Shard sh;
  while (s.next(sh, 0)) shards.push_back(sh);
  testing::internal::CaptureStderr();
  {
    MergeLog log(s);
    for (const Shard& x : shards) s.handOff(x, {}, {});
  }
  std::string err = testing::internal::GetCapturedStderr();
  int lines = 0;
  for (size_t p = err.find("progress "); p != std::string::npos; p = err.find("progress ", p + 1)) ++lines;
  EXPECT_EQ(20, lines) << err;
  EXPECT_NE(std::string::npos, err.find("progress 5% @chr1:41, elapsed ")) << err;
  EXPECT_NE(std::string::npos, err.find("progress 100% @chr1:991, elapsed ")) << err;
  EXPECT_NE(std::string::npos, err.find("s, output queue size ")) << err;

  // Level 0 prints nothing; a run over no bases prints nothing either.
  for (int level : {0, 1}) {
    SchedulerConfig quiet = config(1, 10);
    quiet.progress = level;
    std::vector<Shard> r = level == 0 ? ranges : std::vector<Shard>{range(kNoCoorName, 0, 0, 0)};
    Sharder q(r, quiet);
    testing::internal::CaptureStderr();
    {
      MergeLog log(q);
      while (q.next(sh, 0)) q.handOff(sh, {}, {});
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "level " << level;
  }
}

}  // namespace
}  // namespace galvorin
