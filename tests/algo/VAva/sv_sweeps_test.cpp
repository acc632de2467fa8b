#include "algo/VAva/sv_sweeps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "algo/VAva/packed_seq.h"

namespace galvorin {
namespace svengine {
namespace {

std::string randomText(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
  return s;
}

PointMtStruct record(char side, const std::string& clip, const std::string& anchor, uint32_t pos, SeqArena& arena,
                     int support = 6, int mapq = 60) {
  PointMtStruct r;
  r.side = side;
  r.pos = pos;
  r.support = support;
  r.mapqSum = mapq * support;
  packBreakpointSeq(r, clip, anchor, arena);
  return r;
}

// A run's shared state with its lines captured in memory.
struct SweepRun {
  BreakpointMap map;
  std::vector<PMUGroup> groups;
  uint32_t counter = 0;
  ExplainedList explained;
  std::vector<RealignCandidate> ds, dd;
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  SweepState st{map, groups, SvOutput{f, false}, counter, explained, ds, dd, true, 50, 100000};
  ~SweepRun() {
    if (f) std::fclose(f);
    std::free(buf);
  }
  std::string text() {
    std::fflush(f);
    return std::string(buf, size);
  }
};

// Reference positions are 0-based indexes into `ref`. The right-clip end A sits at the
// first deleted index, the left-clip end B at the first index its reads keep.
struct Deletion {
  PointMtStruct a, b;
};
// ref[from, to) deleted, with the `homology` bases before `to` equal to those before
// `from`, so B's reads keep them and its clip is that much shorter.
Deletion plantDeletion(std::string& ref, int from, int to, int homology, SeqArena& arena) {
  for (int i = 0; i < homology; ++i) ref[to - homology + i] = ref[from - homology + i];
  Deletion d;
  d.a = record('R', ref.substr(to, 30), ref.substr(from - 50, 50), from, arena);
  d.b = record('L', ref.substr(from - 30, 30 - homology), ref.substr(to - homology, 50), to - homology, arena);
  return d;
}

TEST(SvSweeps, DeletionOverlapsUpToTenBases) {
  struct Case {
    int homology;
    bool used;
  } cases[] = {{0, true}, {3, true}, {10, true}, {11, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.homology);
    std::mt19937 rng(7 + c.homology);
    std::string ref = randomText(rng, 3000);
    SeqArena arena;
    Deletion d = plantDeletion(ref, 1000, 1500, c.homology, arena);
    SweepRun run;
    ASSERT_EQ(testDelDup(d.a, d.b, "chr1", "=", "DEL", run.st), c.used);
    if (!c.used) {
      EXPECT_TRUE(d.a.active && d.b.active);
      EXPECT_EQ(run.text(), "");
      continue;
    }
    EXPECT_FALSE(d.a.active || d.b.active);
    // Whatever the overlap, the record spans the deleted bases.
    EXPECT_EQ(run.text(),
              "chr1\t1000\t.\t" + ref.substr(1500 - c.homology, 1) +
                  "\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=501;SOMATIC;CIEND=-100,100;"
                  "END=1501\tGT\t./.\n");
    EXPECT_EQ(run.counter, 1u);
    ASSERT_EQ(run.explained.size(), 1u);
    EXPECT_EQ(run.explained[0].first, ref.substr(950, 50) + ref.substr(1500 - c.homology, 50));
    EXPECT_EQ(run.explained[0].second, 50);
  }
}

TEST(SvSweeps, SideOrderAndActivity) {
  std::mt19937 rng(11);
  std::string ref = randomText(rng, 3000);
  SeqArena arena;
  Deletion d = plantDeletion(ref, 1000, 1500, 0, arena);
  SweepRun run;
  // B then A: a left clip followed by a right clip is never this pair.
  EXPECT_FALSE(testDelDup(d.b, d.a, "chr1", "=", "DEL", run.st));
  // A record in an inactive group is used already.
  run.groups.push_back(PMUGroup{0, {}});
  d.b.group = 0;
  EXPECT_FALSE(testDelDup(d.a, d.b, "chr1", "=", "DEL", run.st));
  EXPECT_TRUE(d.a.active);
  EXPECT_EQ(run.text(), "");
}

TEST(SvSweeps, DuplicationLengthLimitsAndFusion) {
  // Tandem copy of ref[900, 1000): reads run ...ref[999] ref[900]...
  std::mt19937 rng(13);
  const std::string ref = randomText(rng, 3000);
  SeqArena arena;
  auto pair = [&] {
    return std::make_pair(record('R', ref.substr(900, 30), ref.substr(950, 50), 1000, arena),
                          record('L', ref.substr(970, 30), ref.substr(900, 50), 900, arena));
  };
  {
    SweepRun run;
    auto [a, b] = pair();
    ASSERT_TRUE(testDelDup(a, b, "chr2", "=", "DUP", run.st));
    EXPECT_EQ(run.text(),
              "chr2\t901\t.\t" + ref.substr(900, 1) +
                  "\t<DUP>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DUP;SVLEN=99;SOMATIC;CIEND=-100,100;"
                  "END=1000\tGT\t./.\n");
  }
  {
    // Outside the length limits: used, no line.
    SweepRun run;
    run.st.minLen = 200;
    auto [a, b] = pair();
    EXPECT_TRUE(testDelDup(a, b, "chr2", "=", "DUP", run.st));
    EXPECT_FALSE(a.active || b.active);
    EXPECT_EQ(run.text(), "");
    EXPECT_EQ(run.counter, 0u);
  }
  {
    // Another contig: a fusion, whatever its length.
    SweepRun run;
    run.st.minLen = 200;
    auto [a, b] = pair();
    EXPECT_TRUE(testDelDup(a, b, "chr2", "chr5", "DUP", run.st));
    EXPECT_NE(run.text().find("<FUS>"), std::string::npos);
  }
}

TEST(SvSweeps, PoorMappingGoesToRealignmentLists) {
  struct Case {
    int mapqA, mapqB;
    int ds, dd, orient;
  } cases[] = {{60, 4, 1, 0, 1}, {4, 60, 1, 0, -1}, {4, 4, 0, 1, 1}, {5, 5, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mapqA << "/" << c.mapqB);
    std::mt19937 rng(17);
    std::string ref = randomText(rng, 3000);
    SeqArena arena;
    Deletion d = plantDeletion(ref, 1000, 1500, 0, arena);
    d.a.mapqSum = c.mapqA * d.a.support;
    d.b.mapqSum = c.mapqB * d.b.support;
    SweepRun run;
    ASSERT_TRUE(testDelDup(d.a, d.b, "chr1", "=", "DEL", run.st));
    ASSERT_EQ(run.ds.size(), static_cast<size_t>(c.ds));
    ASSERT_EQ(run.dd.size(), static_cast<size_t>(c.dd));
    if (c.ds + c.dd == 0) {
      EXPECT_EQ(run.counter, 1u);  // both map well: a record
      continue;
    }
    EXPECT_EQ(run.text(), "");
    const RealignCandidate& rc = c.ds ? run.ds[0] : run.dd[0];
    EXPECT_EQ(rc.orient, c.orient);
    EXPECT_EQ(rc.contig, "chr1");
    EXPECT_EQ(rc.support, 6u);
    EXPECT_EQ(rc.offset1, 0);
    EXPECT_DOUBLE_EQ(rc.meanMapq1, c.mapqA);
    EXPECT_DOUBLE_EQ(rc.meanMapq3, c.mapqB);
    EXPECT_EQ(rc.refBase, ref[1500]);
    const std::string anchorA = ref.substr(950, 50), anchorB = ref.substr(1500, 50);
    if (c.dd) {
      EXPECT_EQ(rc.seq1, anchorA);
      EXPECT_EQ(rc.seq2, anchorB);
      EXPECT_EQ(rc.otherPos, 1000u);
      EXPECT_EQ(rc.pos, 1500u);
    } else if (c.orient == 1) {
      EXPECT_EQ(rc.seq1, anchorB);
      EXPECT_EQ(rc.otherPos, 1000u);
      EXPECT_EQ(rc.pos, 1500u);
    } else {
      EXPECT_EQ(rc.seq1, anchorA);
      EXPECT_EQ(rc.otherPos, 1500u);
      EXPECT_EQ(rc.pos, 1000u);
    }
  }
}

TEST(SvSweeps, SweepsFindPlantedDeletionsAndDuplicationsInOrder) {
  std::mt19937 rng(23);
  std::string ref = randomText(rng, 6000);
  SeqArena arena;
  SweepRun run;
  Deletion d1 = plantDeletion(ref, 1000, 1400, 2, arena);
  Deletion d2 = plantDeletion(ref, 3000, 3600, 0, arena);
  // A second left clip as good as d1's partner: the first pair found ends the search
  // for d1.a, so this one stays active.
  PointMtStruct twin = d1.b;
  twin.pos = d1.b.pos + 5;
  // Tandem copy of ref[4500, 4800).
  PointMtStruct dupA = record('R', ref.substr(4500, 30), ref.substr(4750, 50), 4800, arena);
  PointMtStruct dupB = record('L', ref.substr(4770, 30), ref.substr(4500, 50), 4500, arena);
  PointMtStruct noise = record('L', randomText(rng, 30), randomText(rng, 50), 2000, arena);
  run.map["chrA"] = {d1.a, d1.b, twin, noise, d2.a, dupB, d2.b, dupA};
  run.map["chrB"] = {};
  deletionSweep(run.st);
  duplicationSweep(run.st);
  const std::string text = run.text();
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << text;
  auto posEnd = [](const std::string& line) {
    const size_t p = line.find('\t') + 1, e = line.find(";END=") + 5;
    return line.substr(p, line.find('\t', p) - p) + "-" + line.substr(e, line.find('\t', e) - e) +
           line.substr(line.find("SVTYPE="), 10);
  };
  EXPECT_EQ(posEnd(lines[0]), "1000-1401SVTYPE=DEL");
  EXPECT_EQ(posEnd(lines[1]), "3000-3601SVTYPE=DEL");
  EXPECT_EQ(posEnd(lines[2]), "4501-4800SVTYPE=DUP");
  EXPECT_EQ(run.counter, 3u);
  const std::vector<PointMtStruct>& recs = run.map["chrA"];
  EXPECT_TRUE(recs[2].active);  // the twin
  EXPECT_TRUE(recs[3].active);  // noise
  for (size_t i : {0, 1, 4, 5, 6, 7}) EXPECT_FALSE(recs[i].active) << i;
}

TEST(SvSweeps, InversionProposalOrder) {
  auto bare = [](char side, uint32_t pos) {
    PointMtStruct r;
    r.side = side;
    r.pos = pos;
    return r;
  };
  SweepRun run;
  // Junction pairs: (0,1) 4 apart, (2,3) 11 apart (a pair only within a tolerance of
  // 11), (4,5) 3 apart.
  run.map["chrA"] = {bare('L', 100), bare('R', 104), bare('L', 300), bare('R', 311), bare('L', 500), bare('R', 503)};
  // Three records: no pair-to-pair proposal, the other two sweeps still run.
  run.map["chrB"] = {bare('L', 100), bare('R', 105), bare('L', 200)};
  std::vector<std::string> seen;
  auto tester = [&](std::vector<PointMtStruct>& recs, size_t i, size_t j, const std::string& contig, bool firstSingle,
                    bool secondSingle, uint32_t tolerance) {
    const std::string p = contig + ":" + std::to_string(i) + "," + std::to_string(j) + (firstSingle ? "S" : "P") +
                          (secondSingle ? "S" : "P") + std::to_string(tolerance);
    seen.push_back(p);
    // A used proposal may leave records it did not name inactive; later proposals see it.
    if (p == "chrA:0,2PP11") recs[3].active = 0;
    return p == "chrA:0,2PP11" || p == "chrA:0,3PS10";
  };
  inversionSweeps(run.st, 11, tester);
  const std::vector<std::string> want = {"chrA:0,2PP11", "chrA:0,4SP10", "chrA:1,4SP10", "chrA:2,4SP10",
                                         "chrA:0,2PS10", "chrA:0,3PS10", "chrB:0,2PS10"};
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
