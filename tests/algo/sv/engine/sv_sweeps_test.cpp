#include "algo/sv/engine/sv_sweeps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/engine/packed_seq.h"
#include "support/temp_dir.h"
#include "algo/sv/engine/sv_test_support.h"

namespace galvorin {
namespace svengine {
namespace {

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

// ref[s, e) inverted. Each junction has a left-clip and a right-clip record at the same
// index (first L, then R, as the file orders them): junction 1 joins ref[.., s) to the
// turned-around ref[.., e), junction 2 the turned-around ref[s, ..) to ref[e, ..).
std::vector<PointMtStruct> plantInversion(const std::string& ref, uint32_t s, uint32_t e, SeqArena& arena) {
  auto sub = [&](uint32_t from, uint32_t to) { return ref.substr(from, to - from); };
  std::vector<PointMtStruct> recs = {
      record('L', reverseComplement(sub(e, e + 30)), sub(s, s + 50), s, arena),
      record('R', reverseComplement(sub(e - 30, e)), sub(s - 50, s), s, arena),
      record('L', reverseComplement(sub(s, s + 30)), sub(e, e + 50), e, arena),
      record('R', reverseComplement(sub(s - 30, s)), sub(e - 50, e), e, arena),
  };
  for (PointMtStruct& r : recs) r.end = r.pos + 1;
  return recs;
}

TEST(SvSweeps, InversionOfTwoJunctionPairs) {
  std::mt19937 rng(21);
  const std::string ref = randomText(rng, 3000);
  {
    SeqArena arena;
    SweepRun run;
    run.map["chr1"] = plantInversion(ref, 1000, 1600, arena);
    inversionSweeps(run.st, 20);
    EXPECT_EQ(run.text(), "chr1\t1000\t.\t" + ref.substr(1000, 1) +
                              "\t<INV>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=INV;SVLEN=601;SOMATIC;"
                              "CIEND=-100,100;END=1601\tGT\t./.\n");
    EXPECT_EQ(run.counter, 1u);
    for (const PointMtStruct& r : run.map["chr1"]) EXPECT_FALSE(r.active);
    // The explained texts are the tumor's two junctions.
    ASSERT_EQ(run.explained.size(), 2u);
    EXPECT_EQ(run.explained[0], std::make_pair(ref.substr(950, 50) + reverseComplement(ref.substr(1550, 50)), 50));
    EXPECT_EQ(run.explained[1], std::make_pair(reverseComplement(ref.substr(1000, 50)) + ref.substr(1600, 50), 50));
  }
  struct Case {
    const char* what;
    int record;       // the record changed
    bool foreignClip;  // its clip replaced by unrelated bases (else: moved 11 bases on)
  } cases[] = {{"L1 clip", 0, true}, {"R2 clip", 3, true}, {"gap 11 at junction 2", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeqArena arena;
    SweepRun run;
    std::vector<PointMtStruct> recs = plantInversion(ref, 1000, 1600, arena);
    PointMtStruct& r = recs[static_cast<size_t>(c.record)];
    if (c.foreignClip)
      packBreakpointSeq(r, randomText(rng, 30), anchorSeq(r), arena);
    else
      r.pos += 11;
    EXPECT_FALSE(testInversion(recs, 0, 2, "chr1", false, false, 10, run.st));
    for (const PointMtStruct& x : recs) EXPECT_TRUE(x.active);
    EXPECT_TRUE(run.explained.empty());
  }
}

TEST(SvSweeps, PoorlyMappedInversionEndsGoToRealignmentLists) {
  std::mt19937 rng(23);
  const std::string ref = randomText(rng, 3000);
  testing_support::TempDir dir;
  // Tumor depth 20 and normal depth 40 over the whole contig: ratio 2 at either end.
  std::string tumor, normal;
  for (int k = 0; k < 3000; ++k) {
    tumor += std::string{20, 0, 0, 0};
    normal += std::string{40, 0, 0, 0};
  }
  dir.write("t_chr1.bpu", tumor);
  dir.write("n_chr1.bpu", normal);
  const std::vector<std::string> names = {dir.file("t"), dir.file("n")};
  struct Case {
    bool lowFirst, lowSecond;
    const char* list;
    uint32_t otherPos, pos;
    int orient;
  } cases[] = {{true, false, "IS", 1000, 1600, -1}, {false, true, "IS", 1600, 1000, 1}, {true, true, "ID", 1000, 1600, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lowFirst) + std::to_string(c.lowSecond));
    SeqArena arena;
    SweepRun run;
    std::vector<RealignCandidate> is, id;
    std::vector<CoverageHandle> handles(2);
    run.st.is = &is;
    run.st.id = &id;
    run.st.coverage = &handles;
    run.st.coverageNames = &names;
    std::vector<PointMtStruct> recs = plantInversion(ref, 1000, 1600, arena);
    // An end maps poorly only when both its records do: one good record keeps it.
    recs[0].mapqSum = c.lowFirst ? 4 * recs[0].support : recs[0].mapqSum;
    recs[1].mapqSum = c.lowFirst ? 0 : 4 * recs[1].support;
    recs[2].mapqSum = c.lowSecond ? 4 * recs[2].support : recs[2].mapqSum;
    recs[3].mapqSum = c.lowSecond ? 0 : 4 * recs[3].support;
    ASSERT_TRUE(testInversion(recs, 0, 2, "chr1", false, false, 10, run.st));
    EXPECT_EQ(run.text(), "");
    EXPECT_EQ(run.counter, 0u);
    const std::vector<RealignCandidate>& list = std::string(c.list) == "IS" ? is : id;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(is.size() + id.size(), 1u);
    const RealignCandidate& cand = list[0];
    EXPECT_EQ(cand.otherPos, c.otherPos);
    EXPECT_EQ(cand.pos, c.pos);
    EXPECT_EQ(cand.orient, c.orient);
    EXPECT_EQ(cand.support, 24u);
    EXPECT_EQ(cand.refBase, ref[1000]);
    // The text to realign is the reference around the poorly mapped end.
    const std::string around1 = ref.substr(950, 100), around2 = ref.substr(1550, 100);
    EXPECT_EQ(cand.seq1, c.lowFirst ? around1 : around2);
    EXPECT_EQ(cand.offset1, 50);
    if (c.lowFirst && c.lowSecond) {
      EXPECT_EQ(cand.seq2, around2);
      EXPECT_EQ(cand.offset2, 50);
      EXPECT_FLOAT_EQ(cand.ratioLimit, 2.0f);
    }
    EXPECT_FLOAT_EQ(cand.bestRatio, 2.0f);
    EXPECT_EQ(cand.cov1, (std::vector<float>{20, 40}));
    EXPECT_EQ(cand.cov2, (std::vector<float>{20, 40}));
    EXPECT_DOUBLE_EQ(cand.meanMapq1, c.lowFirst ? 4.0 : 60.0);
    EXPECT_DOUBLE_EQ(cand.meanMapq4, c.lowSecond ? 0.0 : 4.0);
  }
}

TEST(SvSweeps, InversionJoinOfTextPairs) {
  // rc("CCCCAAGT") = "ACTTGGGG": its last 6 bases begin "TTGGGGCA", 2 of them before
  // the junction at 4.
  InvertedJunctions j;
  ASSERT_TRUE(joinInversion("CCCCAAGT", "TTGGGGCA", "ACGTT", "", 4, 2, 0, 0, true, j));
  EXPECT_EQ(j.text1, "CCCCAA");
  EXPECT_EQ(j.offset1, 4);
  EXPECT_EQ(j.text2, "AACGT");
  EXPECT_EQ(j.offset2, 3);
  ASSERT_TRUE(joinInversion("CCCCAAGT", "TTGGGGCA", "ACGTT", "", 4, 2, 0, 0, false, j));
  EXPECT_EQ(j.text1, "TTGGGG");
  EXPECT_EQ(j.offset1, 2);
  EXPECT_EQ(j.text2, "ACGTT");
  EXPECT_EQ(j.offset2, 2);
  // Only a left-clip text at either end.
  ASSERT_TRUE(joinInversion("", "GGTCA", "", "ACCGT", 0, 0, 2, 3, false, j));
  EXPECT_EQ(j.text1, "GGTCA");
  EXPECT_EQ(j.offset1, 2);
  EXPECT_EQ(j.text2, "ACGGT");
  EXPECT_EQ(j.offset2, 2);
  ASSERT_TRUE(joinInversion("", "GGTCA", "", "ACCGT", 0, 0, 2, 3, true, j));
  EXPECT_EQ(j.text1, "TGACC");
  EXPECT_EQ(j.offset1, 3);
  EXPECT_EQ(j.text2, "ACCGT");
  EXPECT_EQ(j.offset2, 3);
  // No overlap: the join fails.
  EXPECT_FALSE(joinInversion("CCCCAAGT", "CACACACA", "ACGTT", "", 4, 2, 0, 0, true, j));
}

TEST(SvSweeps, InversionWithJunctionMicrohomology) {
  // Real evidence: the aligner put 2 bases of homology into the first end's gap and 1
  // into the second's, while the left-clip records (one junction's reads) differ by 1
  // and the right-clip records (the other junction's) by 2.
  std::ifstream in(std::string(GALVORIN_TEST_DATA) + "/sv/inversion_homology.tsv");
  ASSERT_TRUE(in) << "fixture missing";
  SeqArena arena;
  SweepRun run;
  std::vector<PointMtStruct>& recs = run.map["chr2"];
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    uint32_t pos;
    std::string side, anchor, clip;
    int support, mapqSum;
    f >> pos >> side >> anchor >> clip >> support >> mapqSum;
    recs.push_back(record(side[0], clip, anchor, pos, arena, support, mapqSum / support));
    recs.back().end = pos + 1;
  }
  ASSERT_EQ(recs.size(), 4u);
  inversionSweeps(run.st, 20);
  EXPECT_EQ(run.text(),
            "chr2\t71013\t.\tG\t<INV>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=INV;SVLEN=9002;SOMATIC;"
            "CIEND=-100,100;END=80015\tGT\t./.\n");
  // Each junction text holds its homology once: the right-clip records' junction is
  // the first's anchor then the second's turned around, cut 2 bases earlier.
  ASSERT_EQ(run.explained.size(), 2u);
  const std::string a1 = anchorSeq(recs[1]), a2 = anchorSeq(recs[3]);
  EXPECT_EQ(run.explained[0].first, a1.substr(0, a1.size() - 2) + reverseComplement(a2));
  EXPECT_EQ(run.explained[0].second, static_cast<int>(a1.size()) - 2);
}

TEST(SvSweeps, KeptCandidatesWriteTheRecordsOfWellMappedPairs) {
  // A candidate the aligner did not move gives the record its pair would have given.
  std::mt19937 rng(41);
  std::string ref = randomText(rng, 3000);
  std::string direct;
  for (int lowEnd = 0; lowEnd < 3; ++lowEnd) {  // none, A, B
    SCOPED_TRACE(lowEnd);
    SeqArena arena;
    std::string r = ref;
    Deletion d = plantDeletion(r, 1000, 1500, 3, arena);
    if (lowEnd == 1) d.a.mapqSum = 0;
    if (lowEnd == 2) d.b.mapqSum = 0;
    SweepRun run;
    ASSERT_TRUE(testDelDup(d.a, d.b, "chr1", "=", "DEL", run.st));
    writeImpreciseList(run.st.out, run.ds, CandidateKind::DeletionDuplication, run.counter, 50, 100000);
    if (lowEnd == 0) direct = run.text();
    EXPECT_EQ(run.text(), direct);
    EXPECT_EQ(run.counter, 1u);
  }
  ASSERT_NE(direct, "");
  // Inversions: either end poorly mapped, then both.
  std::string inversion;
  for (int low = 0; low < 4; ++low) {
    SCOPED_TRACE(low);
    SeqArena arena;
    SweepRun run;
    std::vector<RealignCandidate> is, id;
    run.st.is = &is;
    run.st.id = &id;
    std::vector<PointMtStruct> recs = plantInversion(ref, 1000, 1600, arena);
    for (int k = 0; k < 4; ++k)
      if (low & (k < 2 ? 1 : 2)) recs[static_cast<size_t>(k)].mapqSum = 0;
    ASSERT_TRUE(testInversion(recs, 0, 2, "chr1", false, false, 10, run.st));
    writeImpreciseList(run.st.out, is, CandidateKind::Inversion, run.counter, 50, 100000);
    writeImpreciseList(run.st.out, id, CandidateKind::Inversion, run.counter, 50, 100000);
    if (low == 0) inversion = run.text();
    EXPECT_EQ(run.text(), inversion);
  }
  EXPECT_NE(inversion.find("\t<INV>\t"), std::string::npos);
  // Length limits hold for the lists too.
  SweepRun run;
  RealignCandidate c;
  c.contig = "chr1";
  c.pos = 1000;
  c.otherPos = 1040;
  writeImpreciseList(run.st.out, {c}, CandidateKind::Inversion, run.counter, 50, 100000);
  EXPECT_EQ(run.text(), "");
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
