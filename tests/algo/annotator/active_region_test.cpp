#include "algo/annotator/active_region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace galvorin {
namespace {

using Region = std::pair<uint32_t, uint32_t>;

double twoSidedSum(const std::vector<double>& k) {
  double sum = k.empty() ? 0 : k[0];
  for (size_t i = 1; i < k.size(); ++i) sum += 2 * k[i];
  return sum;
}

TEST(ActiveRegionTrackerTest, CallersKernelKeepsAllWeightsAndSumsToOne) {
  ActiveRegionTracker t(50, 17.0, 1e-5);
  const std::vector<double>& k = t.kernel();
  ASSERT_EQ(k.size(), 51u);
  EXPECT_NEAR(k[0], 0.0235371, 5e-8);
  EXPECT_NEAR(k[17], 0.0142759, 5e-8);
  EXPECT_NEAR(k[50], 0.000311398, 5e-10);
  EXPECT_NEAR(twoSidedSum(k), 1.0, 1e-12);
  for (size_t i = 1; i < k.size(); ++i) EXPECT_LT(k[i], k[i - 1]) << i;
  EXPECT_EQ(t.margin(), 100u);

  ActiveRegionTracker flat(0, 17.0, 1e-5);
  EXPECT_TRUE(flat.kernel().empty());
  EXPECT_EQ(flat.margin(), 50u);
}

TEST(ActiveRegionTrackerTest, ThresholdTruncatesAndRenormalisesTheKernel) {
  const std::vector<double> full = ActiveRegionTracker(50, 17.0, 1e-5).kernel();
  // No weight reaches a threshold above k[0]: nothing is cut.
  EXPECT_EQ(ActiveRegionTracker(50, 17.0, full[0] * 2).kernel(), full);

  const double between = (full[30] + full[31]) / 2;
  const std::vector<double> cut = ActiveRegionTracker(50, 17.0, between).kernel();
  ASSERT_EQ(cut.size(), 31u);
  EXPECT_NEAR(twoSidedSum(cut), 1.0, 1e-12);
  EXPECT_GT(cut[0], full[0]);  // the tail's weight went to the rest
  for (size_t i = 1; i < cut.size(); ++i) EXPECT_NEAR(cut[i] / cut[0], full[i] / full[0], 1e-12) << i;
  EXPECT_EQ(ActiveRegionTracker(50, 17.0, between).margin(), 80u);
}

// A flat tracker (no smoothing) keeps the added values exactly, so the cut rules can
// be driven with chosen profiles. Regions come out of one add over [0, length) and a
// nextRegion loop, then truncate and a last loop.
struct Profile {
  std::vector<double> values;
  explicit Profile(uint32_t length) : values(length, 0.0) {}
  Profile& set(uint32_t from, uint32_t to, double v) {
    for (uint32_t p = from; p < to; ++p) values[p] = v;
    return *this;
  }
};

std::vector<Region> drain(ActiveRegionTracker& t, uint32_t minSize, uint32_t maxSize) {
  std::vector<Region> out;
  uint32_t s = 0, e = 0;
  while (t.nextRegion(s, e, minSize, maxSize)) out.emplace_back(s, e);
  return out;
}

std::vector<Region> cutFlat(const Profile& p, uint32_t minSize = 50, uint32_t maxSize = 300) {
  ActiveRegionTracker t(0, 17.0, 1e-5);
  t.reset(0);
  const uint32_t n = static_cast<uint32_t>(p.values.size());
  t.add(0, n, p.values.data(), nullptr);
  std::vector<Region> out = drain(t, minSize, maxSize);
  t.truncate(n);
  for (const Region& r : drain(t, minSize, maxSize)) out.push_back(r);
  return out;
}

TEST(ActiveRegionTrackerTest, CutRulesOverChosenProfiles) {
  struct Case {
    const char* what;
    Profile profile;
    std::vector<Region> want;
  };
  const uint32_t n = 2000;
  std::vector<Case> cases = {
      {"exactly 0.002 is inactive", Profile(n).set(500, 501, 0.002), {}},
      {"0.0021 is active", Profile(n).set(500, 501, 0.0021), {{500, 501}}},
      {"a gap ends a region shorter than the minimum", Profile(n).set(500, 520, 0.5), {{500, 520}}},
      {"an inactive position ends it too", Profile(n).set(500, 520, 0.5).set(520, 521, 0.001).set(521, 540, 0.5),
       {{500, 520}, {521, 540}}},
      {"a zero splits a run", Profile(n).set(500, 520, 0.5).set(521, 540, 0.5), {{500, 520}, {521, 540}}},
      {"no local minimum: cut at start + maximum size", Profile(n).set(500, 1200, 0.5),
       {{500, 800}, {800, 1100}, {1100, 1200}}},
      {"cut just after a local minimum", Profile(n).set(500, 1200, 0.5).set(600, 601, 0.1),
       {{500, 601}, {601, 901}, {901, 1200}}},
      {"a minimum within the minimum size is no candidate", Profile(n).set(500, 1000, 0.5).set(520, 521, 0.1),
       {{500, 800}, {800, 1000}}},
      {"a deeper earlier minimum wins", Profile(n).set(500, 1000, 0.5).set(600, 601, 0.05).set(700, 701, 0.1),
       {{500, 601}, {601, 701}, {701, 1000}}},
      {"an equal later minimum replaces the earlier", Profile(n).set(500, 1000, 0.5).set(600, 601, 0.1).set(700, 701, 0.1),
       {{500, 701}, {701, 1000}}},
      // The position at start + maximum size is tested too once a candidate exists.
      {"the last position is tested as well", Profile(n).set(500, 1200, 0.5).set(600, 601, 0.2).set(799, 800, 0.1),
       {{500, 800}, {800, 1100}, {1100, 1200}}},
      {"a run that only ends at the map's end", Profile(n).set(1500, 2000, 0.5), {{1500, 1800}, {1800, 2000}}},
  };
  for (const Case& c : cases) EXPECT_EQ(cutFlat(c.profile), c.want) << c.what;
}

TEST(ActiveRegionTrackerTest, RegionsWaitForLookAheadAndTheShardEnd) {
  ActiveRegionTracker t(0, 17.0, 1e-5);
  t.reset(0);
  Profile p(1200);
  p.set(0, 1200, 0.5);
  uint32_t s = 7, e = 7;
  // An end of at most maximum size + margin cuts nothing.
  t.add(0, 350, p.values.data(), nullptr);
  EXPECT_EQ(t.cutLimit(), 300u);
  EXPECT_FALSE(t.nextRegion(s, e, 50, 300));
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 0u);
  // Nothing is decided while a region has begun at 0, although 300 bases are final.
  EXPECT_EQ(t.decided(), 0u);
  t.add(350, 351, p.values.data() + 350, nullptr);
  ASSERT_TRUE(t.nextRegion(s, e, 50, 300));
  EXPECT_EQ(Region(s, e), Region(0, 300));
  // The next region could still reach positions that are not final.
  EXPECT_FALSE(t.nextRegion(s, e, 50, 300));
  EXPECT_EQ(Region(s, e), Region(300, 300));
  EXPECT_EQ(t.decided(), 300u);
  t.add(351, 700, p.values.data() + 351, nullptr);
  ASSERT_TRUE(t.nextRegion(s, e, 50, 300));
  EXPECT_EQ(Region(s, e), Region(300, 600));
  EXPECT_FALSE(t.nextRegion(s, e, 50, 300));
  // The shard ends at 650: what lies beyond goes, the rest is cut.
  t.truncate(650);
  EXPECT_EQ(t.end(), 650u);
  EXPECT_EQ(t.cutLimit(), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(drain(t, 50, 300), (std::vector<Region>{{600, 650}}));
  EXPECT_EQ(t.heldPositions(), 0u);
  EXPECT_EQ(t.decided(), std::numeric_limits<uint32_t>::max());
  // Inactive before a late start: decided up to that start, small cut limit or not.
  t.reset(0);
  Profile late(400);
  late.set(120, 400, 0.5);
  t.add(0, 250, late.values.data(), nullptr);
  EXPECT_EQ(t.cutLimit(), 200u);
  EXPECT_FALSE(t.nextRegion(s, e, 50, 300));
  EXPECT_EQ(t.decided(), 120u);
  Profile quiet(400);
  t.reset(0);
  t.add(0, 250, quiet.values.data(), nullptr);
  EXPECT_FALSE(t.nextRegion(s, e, 50, 300));
  EXPECT_EQ(t.decided(), 200u);
  // truncate never raises the end.
  t.reset(0);
  t.add(0, 100, p.values.data(), nullptr);
  t.truncate(500);
  EXPECT_EQ(t.end(), 100u);
  EXPECT_EQ(drain(t, 50, 300), (std::vector<Region>{{0, 100}}));
}

// The smoothed activity of every position in [from, to).
std::vector<double> track(const ActiveRegionTracker& t, uint32_t from, uint32_t to) {
  std::vector<double> out;
  for (uint32_t p = from; p < to; ++p) out.push_back(t.activityAt(p));
  return out;
}

TEST(ActiveRegionTrackerTest, ExtensionsInPlaceAndSpread) {
  struct Case {
    const char* what;
    bool inPlace;
    uint32_t at;
    int extension;
    std::vector<uint32_t> plainAdds;  // the same effect as single adds without extension
  };
  auto many = [](uint32_t at, int times) { return std::vector<uint32_t>(times, at); };
  auto span = [](uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t p = from; p <= to; ++p) v.push_back(p);
    return v;
  };
  const Case cases[] = {
      {"in place, seven times", true, 1000, 3, many(1000, 7)},
      {"in place near the start", true, 1, 3, many(1, 5)},
      {"in place, capped at the margin", true, 1000, 500, many(1000, 201)},
      {"spread over 997..1003", false, 1000, 3, span(997, 1003)},
      {"spread at position 1 starts at 0", false, 1, 3, span(0, 4)},
      {"spread capped at 50", false, 1000, 80, span(950, 1050)},
      {"no extension", false, 1000, 0, {1000}},
      {"negative extension", true, 1000, -4, {1000}},
  };
  for (const Case& c : cases) {
    ActiveRegionTracker t(50, 17.0, 1e-5), want(50, 17.0, 1e-5);
    t.extensionInPlace = c.inPlace;
    t.reset(0);
    want.reset(0);
    const double v = 0.5;
    t.add(c.at, c.at + 1, &v, &c.extension);
    for (uint32_t p : c.plainAdds) want.add(p, p + 1, &v, nullptr);
    EXPECT_EQ(t.heldPositions(), want.heldPositions()) << c.what;
    EXPECT_EQ(track(t, 0, 1200), track(want, 0, 1200)) << c.what;
  }
  // The kernel itself: one value spreads over p - 50 .. p + 50 with the kernel's weights.
  ActiveRegionTracker t(50, 17.0, 1e-5);
  t.reset(0);
  const double v = 2.0;
  t.add(1000, 1001, &v, nullptr);
  EXPECT_EQ(t.heldPositions(), 101u);
  EXPECT_DOUBLE_EQ(t.activityAt(1000), 2.0 * t.kernel()[0]);
  EXPECT_DOUBLE_EQ(t.activityAt(950), 2.0 * t.kernel()[50]);
  EXPECT_DOUBLE_EQ(t.activityAt(1033), 2.0 * t.kernel()[33]);
}

TEST(ActiveRegionTrackerTest, NothingIsWrittenBeforeTheShardStartOrForNonPositiveValues) {
  ActiveRegionTracker t(50, 17.0, 1e-5);
  t.reset(1000);
  const double v = 1.0;
  t.add(1010, 1011, &v, nullptr);
  EXPECT_EQ(t.heldPositions(), 61u);  // 1000 .. 1060
  EXPECT_EQ(t.activityAt(999), 0.0);
  EXPECT_GT(t.activityAt(1000), 0.0);
  t.reset(1000);
  t.add(949, 950, &v, nullptr);  // 51 before the start: out of the kernel's reach
  EXPECT_EQ(t.heldPositions(), 0u);
  t.add(950, 951, &v, nullptr);  // 50 before: only the start itself
  EXPECT_EQ(t.heldPositions(), 1u);
  EXPECT_DOUBLE_EQ(t.activityAt(1000), t.kernel()[50]);

  t.reset(0);
  const double bad[] = {0.0, -1.0, std::nan(""), -std::numeric_limits<double>::infinity()};
  const int ext[] = {3, 3, 3, 3};
  t.add(500, 504, bad, ext);
  EXPECT_EQ(t.heldPositions(), 0u);
  EXPECT_EQ(t.end(), 504u);
  EXPECT_EQ(t.cutLimit(), 404u);
}

// A seeded track: quiet stretches and active bursts (lone spikes, steady rises,
// noise of varied strength), with some in-place extensions.
struct Track {
  std::vector<double> activity;
  std::vector<int> extension;
};

Track randomTrack(uint32_t length, unsigned seed) {
  std::mt19937 rng(seed);
  Track t{std::vector<double>(length, 0.0), std::vector<int>(length, 0)};
  uint32_t p = 0;
  while (p < length) {
    p += std::uniform_int_distribution<uint32_t>(20, 1500)(rng);
    // Some bursts are lone weak spikes: once smoothed they stay active over a few
    // positions only.
    if (std::uniform_int_distribution<int>(0, 4)(rng) == 0) {
      if (p < length) t.activity[p] = std::uniform_real_distribution<double>(0.1, 0.3)(rng);
      p += 1;
      continue;
    }
    const uint32_t burst = std::uniform_int_distribution<uint32_t>(2, 900)(rng);
    // Others rise steadily: no local minimum, so they are cut at the maximum size.
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
      for (uint32_t q = p; q < std::min(length, p + burst); ++q) t.activity[q] = 0.05 + 0.001 * (q - p);
      p += burst;
      continue;
    }
    for (uint32_t q = p; q < std::min(length, p + burst); ++q) {
      const double roll = std::uniform_real_distribution<double>(0, 1)(rng);
      t.activity[q] = roll < 0.05 ? 0.0 : roll < 0.15 ? 0.0005 : std::uniform_real_distribution<double>(0, 1)(rng);
      if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) t.extension[q] = std::uniform_int_distribution<int>(1, 8)(rng);
    }
    p += burst;
  }
  return t;
}

std::vector<Region> regionsInSteps(const Track& track, uint32_t shardStart, uint32_t step) {
  ActiveRegionTracker t(50, 17.0, 1e-5);
  t.reset(shardStart);
  std::vector<Region> out;
  const uint32_t end = static_cast<uint32_t>(track.activity.size());
  for (uint32_t from = shardStart; from < end; from += step) {
    const uint32_t to = std::min(end, from + step);
    t.add(from, to, track.activity.data() + from, track.extension.data() + from);
    for (const Region& r : drain(t, 50, 300)) out.push_back(r);
  }
  t.truncate(end);
  for (const Region& r : drain(t, 50, 300)) out.push_back(r);
  return out;
}

TEST(ActiveRegionTrackerTest, RegionsDoNotDependOnTheStepSize) {
  const Track track = randomTrack(150000, 20261219);
  const uint32_t shardStart = 1000;
  const std::vector<Region> one = regionsInSteps(track, shardStart, 1);
  EXPECT_EQ(regionsInSteps(track, shardStart, 100), one);
  EXPECT_EQ(regionsInSteps(track, shardStart, 10000), one);

  ASSERT_GT(one.size(), 100u);
  size_t full = 0, short_ = 0;
  uint32_t previousEnd = shardStart;
  for (const Region& r : one) {
    EXPECT_LT(r.first, r.second);
    EXPECT_GE(r.first, previousEnd);  // disjoint and ascending
    EXPECT_LE(r.second - r.first, 300u);
    full += r.second - r.first == 300;
    short_ += r.second - r.first < 50;
    previousEnd = r.second;
  }
  // The track exercises every kind of cut.
  EXPECT_GT(full, 0u);
  EXPECT_GT(short_, 0u);
  EXPECT_GT(one.size() - full - short_, 0u);
}

// The regions of `values` added `step` positions at a time (0: all in one add), each
// step drained, then truncated at the end and drained once more.
std::vector<Region> regionsAtStep(ActiveRegionTracker& t, const std::vector<double>& values, uint32_t step,
                                  uint32_t maxSize) {
  t.reset(0);
  std::vector<Region> out;
  const uint32_t end = static_cast<uint32_t>(values.size());
  for (uint32_t from = 0; from < end; from += step ? step : end) {
    const uint32_t to = step ? std::min(end, from + step) : end;
    t.add(from, to, values.data() + from, nullptr);
    for (const Region& r : drain(t, 50, maxSize)) out.push_back(r);
  }
  t.truncate(end);
  for (const Region& r : drain(t, 50, maxSize)) out.push_back(r);
  return out;
}

TEST(ActiveRegionTrackerTest, ARunOfExactlyTheMaximumSizeIsCutAlikeAtEveryStep) {
  // A run [500, 800) of 300 positions with a local minimum at 600; what follows it
  // decides whether it is one region or cut at the minimum, whatever has been added
  // when the run is looked at.
  struct Case {
    const char* what;
    Profile profile;
    std::vector<Region> want;
  };
  const uint32_t n = 3000;
  auto run = [&]() { return Profile(n).set(500, 800, 0.5).set(600, 601, 0.1); };
  std::vector<Case> cases = {
      {"nothing after it", run(), {{500, 800}}},
      {"activity after a gap", run().set(900, 950, 0.5), {{500, 800}, {900, 950}}},
      {"activity right after a zero", run().set(801, 850, 0.5), {{500, 800}, {801, 850}}},
      {"an inactive position, then activity", run().set(800, 801, 0.001).set(801, 850, 0.5),
       {{500, 800}, {801, 850}}},
      {"the run going on", run().set(800, 900, 0.5), {{500, 601}, {601, 900}}},
      {"at the end of the values", Profile(800).set(500, 800, 0.5).set(600, 601, 0.1), {{500, 800}}},
  };
  for (const Case& c : cases)
    for (uint32_t step : {0u, 1u, 7u, 50u, 70u, 251u, 300u, 350u, 1000u}) {
      ActiveRegionTracker t(0, 17.0, 1e-5);
      EXPECT_EQ(regionsAtStep(t, c.profile.values, step, 300), c.want) << c.what << ", step " << step;
    }
}

TEST(PositionWindowTest, MinWindowMeanIsTheCeilingOfTheSmallestCentredMean) {
  PositionWindow w;
  w.reset(12, 4);
  EXPECT_EQ(w.first(), 10u);
  const int values[] = {1, 2, 3, 4, 5, 6};
  w.add(10, 16, values);
  // Centres 12, 13, 14: sums 10, 14, 18; ceil(10 / 4) = 3.
  EXPECT_EQ(w.minWindowMean(10, 100), 3);
  EXPECT_EQ(w.minWindowMean(13, 100), 4);  // ceil(14 / 4)
  EXPECT_EQ(w.minWindowMean(14, 100), 0);  // one centre is not a range
  EXPECT_EQ(w.minWindowMean(0, 13), 3);
  EXPECT_EQ(w.minWindowMean(20, 30), 0);

  // Holding no more than one window's worth answers 0.
  PositionWindow few;
  few.reset(10, 4);
  few.add(8, 12, values);
  EXPECT_EQ(few.minWindowMean(0, 100), 0);
}

TEST(PositionWindowTest, ResetAddAndAdvanceKeepTheWindowAligned) {
  PositionWindow w;
  w.reset(3, 10);  // position below half the width
  EXPECT_EQ(w.first(), 0u);
  w.reset(100, 9);
  EXPECT_EQ(w.first(), 96u);

  const int ones[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const int sevens[] = {7, 7};
  w.add(96, 106, ones);
  EXPECT_EQ(w.held(), 10u);
  w.add(98, 100, sevens);  // the window now ends at 100: the values after it go
  EXPECT_EQ(w.held(), 4u);
  w.add(110, 112, sevens);  // a jump fills the hole with zeros
  EXPECT_EQ(w.held(), 16u);

  w.advance(3);  // below half the width: nothing
  EXPECT_EQ(w.first(), 96u);
  w.advance(104);  // keeps what a window centred at 104 needs
  EXPECT_EQ(w.first(), 100u);
  EXPECT_EQ(w.held(), 12u);
  w.advance(100);  // never moves back
  EXPECT_EQ(w.first(), 100u);
  w.advance(1000);  // past everything held
  EXPECT_EQ(w.first(), 996u);
  EXPECT_EQ(w.held(), 0u);
}

TEST(PositionSeriesTest, StoresNegatedValuesAndZerosOutside) {
  PositionSeries s;
  s.reset(100);
  const double v[] = {0.5, 1.0, -2.0, 0.25};
  s.add(100, 104, v);
  std::vector<double> out = {9.0};
  s.get(98, 106, out);
  EXPECT_EQ(out, (std::vector<double>{0, 0, -0.5, -1.0, 2.0, -0.25, 0, 0}));
  s.get(5, 5, out);
  EXPECT_TRUE(out.empty());
  s.get(10, 3, out);
  EXPECT_TRUE(out.empty());

  s.advance(102);
  EXPECT_EQ(s.first(), 102u);
  s.get(100, 104, out);
  EXPECT_EQ(out, (std::vector<double>{0, 0, 2.0, -0.25}));
  s.advance(50);
  EXPECT_EQ(s.first(), 102u);
  s.advance(200);
  EXPECT_EQ(s.held(), 0u);
  EXPECT_EQ(s.first(), 200u);
}

// One step of the store tests: values [from, to) added (zeros when `zeros`), then an
// advance to `advance` (none when 0).
struct StoreStep {
  uint32_t from, to;
  bool zeros;
  uint32_t advance;
};

// Steps that cover appends, a jump over a hole, a step back over held values (zeros and
// values), zeros after zeros and advances into and past the held zeros.
const std::vector<StoreStep> kStoreSteps = {
    {100, 110, false, 0}, {110, 130, true, 0}, {130, 135, false, 104}, {135, 160, true, 0},
    {170, 180, true, 0},  {175, 190, false, 0}, {150, 155, true, 0},   {155, 170, true, 150},
    {168, 172, false, 0}, {172, 400, true, 390}, {400, 410, false, 0},  {380, 405, true, 0},
    {405, 420, true, 1000}, {1000, 1010, false, 0}};

// What add() of explicit zeros and addZeros() leave must not differ in anything a
// caller can see: the held count, the first position, the window means and the stored
// values with the sign of each zero.
TEST(PositionStoresTest, ZerosHeldAsACountReadLikeAddedZeros) {
  PositionWindow wv, wz;
  PositionSeries sv, sz;
  wv.reset(100, 8);
  wz.reset(100, 8);
  sv.reset(100);
  sz.reset(100);
  int step = 0;
  for (const StoreStep& st : kStoreSteps) {
    SCOPED_TRACE(::testing::Message() << "step " << step++ << ": [" << st.from << ", " << st.to << ")");
    const size_t n = st.to - st.from;
    std::vector<int> depths(n);
    std::vector<double> activity(n);
    for (size_t i = 0; i < n; ++i) {
      depths[i] = st.zeros ? 0 : static_cast<int>(1 + (st.from + i) % 7);
      activity[i] = st.zeros ? 0.0 : 0.125 * static_cast<double>(1 + (st.from + i) % 5);
    }
    wv.add(st.from, st.to, depths.data());
    sv.add(st.from, st.to, activity.data());
    if (st.zeros) {
      wz.addZeros(st.from, st.to);
      sz.addZeros(st.from, st.to);
    } else {
      wz.add(st.from, st.to, depths.data());
      sz.add(st.from, st.to, activity.data());
    }
    if (st.advance) {
      for (PositionWindow* w : {&wv, &wz}) w->advance(st.advance);
      for (PositionSeries* s : {&sv, &sz}) s->advance(st.advance);
    }
    ASSERT_EQ(wz.held(), wv.held());
    ASSERT_EQ(wz.first(), wv.first());
    ASSERT_EQ(sz.held(), sv.held());
    ASSERT_EQ(sz.first(), sv.first());
    for (uint32_t a = 90; a < 1020; a += 13) EXPECT_EQ(wz.minWindowMean(a, a + 40), wv.minWindowMean(a, a + 40)) << a;
    std::vector<double> expected, got;
    sv.get(90, 1020, expected);
    sz.get(90, 1020, got);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], expected[i]) << 90 + i;
      EXPECT_EQ(std::signbit(got[i]), std::signbit(expected[i])) << 90 + i;
    }
  }
  // The long stretch of zeros is a count, not a value per position.
  PositionWindow big;
  big.reset(0, 8);
  big.addZeros(0, 100000000);
  EXPECT_EQ(big.held(), 100000000u);
  EXPECT_EQ(big.minWindowMean(50000000, 50000010), 0);
  big.advance(99999990);
  EXPECT_EQ(big.held(), 14u);
}

TEST(ActiveRegionTrackerTest, AnInactiveStepActsAsAStepOfInactiveValues) {
  ActiveRegionTracker a(50, 17.0, 1e-5), b(50, 17.0, 1e-5);
  a.reset(0);
  b.reset(0);
  std::vector<double> activity(1000, 0.0);
  std::vector<int> extension(1000, 0);
  activity[500] = 0.9;
  extension[500] = 3;
  a.add(0, 1000, activity.data(), extension.data());
  b.add(0, 1000, activity.data(), extension.data());
  const std::vector<double> none(5000, -0.0);
  a.add(1000, 6000, none.data(), nullptr);
  b.addInactive(1000, 6000);
  EXPECT_EQ(b.end(), a.end());
  EXPECT_EQ(b.cutLimit(), a.cutLimit());
  EXPECT_EQ(b.decided(), a.decided());
  EXPECT_EQ(b.heldPositions(), a.heldPositions());
  const std::vector<Region> regions = drain(a, 50, 300);
  ASSERT_EQ(regions.size(), 1u);  // the active site's region, cut once the step passed it
  EXPECT_EQ(drain(b, 50, 300), regions);
}

}  // namespace
}  // namespace galvorin
