// Segmentation of seeded step signals, the smoothing and trimmed SD against the scipy
// oracle (cbs_oracle.py), the undo rules, the calls and the segment table.
#include "algo/cnv/cnv_debug.h"
#include "algo/cnv/segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "algo/cnv/combined_segment.h"
#include "support/error_text.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace cnv {
namespace {

using testing_support::errorOf;
using testing_support::readFile;
using testing_support::runCommand;
using testing_support::TempDir;

// Targets of 100 bases every 1000 on the named contigs, in the order given.
struct Layout {
  std::vector<CnvTarget> records;
  std::vector<const CnvTarget*> targets;
  Layout(const std::vector<std::pair<const char*, int>>& contigs) {
    for (const auto& [name, count] : contigs)
      for (int k = 0; k < count; ++k)
        records.push_back({name, static_cast<uint32_t>(1000 * k), static_cast<uint32_t>(1000 * k + 100),
                           std::string(name) + "_" + std::to_string(k)});
    for (const CnvTarget& t : records) targets.push_back(&t);
  }
};

// Noise around planted levels: {first index, end index, level} over a zero baseline.
std::vector<double> plant(int n, const std::vector<std::tuple<int, int, double>>& steps, double sd, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0, sd);
  std::vector<double> x(n);
  for (double& v : x) v = noise(gen);
  for (const auto& [a, b, level] : steps)
    for (int k = a; k < b; ++k) x[k] += level;
  return x;
}

std::vector<int> startsOf(const Segments& g) {
  std::vector<int> out;
  for (const auto& s : g.segments()) out.push_back(s->start);
  return out;
}

void configure(Segments& g, const std::string& undo = "", double pruneRatio = 0.05, double sdMultiple = 3,
               int nperm = 1000) {
  g.setParameters(2, nperm, 25, 200, undo, 0.01, 0.05, 0.025, pruneRatio, sdMultiple);
}

TEST(CnvSegments, SmoothingAndTrimmedSDAgainstOracle) {
  // Two long runs with outliers (single high and low values, a pair), and a contig of
  // one value between them, which smoothing lowers by the shift.
  Layout layout({{"chr1", 90}, {"chr3", 1}, {"chr2", 40}});
  std::vector<double> x = plant(131, {{20, 21, 3.0}, {45, 46, -2.5}, {60, 62, 2.0}, {100, 101, 4.0}}, 0.2, 5);
  x[90] = 1.7;
  TempDir dir;
  {
    std::FILE* f = std::fopen(dir.file("x.txt").c_str(), "w");
    for (size_t k = 0; k < x.size(); ++k) std::fprintf(f, "%s %a\n", layout.targets[k]->contig, x[k]);
    std::fclose(f);
  }
  int status = 0;
  std::istringstream out(runCommand(std::string("/usr/bin/python3 ") + GALVORIN_SOURCE_DIR +
                                        "/tests/algo/cnv/cbs_oracle.py smooth " + dir.file("x.txt"),
                                    &status));
  ASSERT_EQ(status, 0);
  std::vector<double> oracle;
  for (double v; out >> v;) oracle.push_back(v);
  ASSERT_EQ(oracle.size(), x.size() + 2);

  Segments g(layout.targets, x.data());
  configure(g);
  const double s0 = g.trimmedSD(0.025);
  EXPECT_NEAR(s0, oracle[0], 1e-12);
  g.prepare(true, false);
  int changed = 0;
  for (size_t k = 0; k < x.size(); ++k) {
    EXPECT_NEAR(g.working()[k], oracle[k + 1], 1e-12) << "index " << k;
    changed += g.working()[k] != x[k];
  }
  EXPECT_NEAR(g.sd(), oracle.back(), 1e-12);
  EXPECT_GE(changed, 4);
  EXPECT_EQ(g.working()[20] < x[20], true);
  EXPECT_NEAR(g.working()[90], 1.7 - 2 * s0, 1e-12);
  ASSERT_EQ(g.contigRuns().size(), 3u);
  EXPECT_EQ(g.contigRuns()[1].contig, "chr3");
  EXPECT_EQ(g.contigRuns()[1].count, 1);
  // The caller's signal stays as given.
  EXPECT_EQ(g.signal(), x.data());
  EXPECT_EQ(x[90], 1.7);
}

TEST(CnvSegments, LogTransformDropsNonPositiveAndNaN) {
  Layout layout({{"chr1", 6}});
  std::vector<double> x = {2, 0, 4, -1, std::nan(""), 0.5};
  Segments g(layout.targets, x.data());
  g.toLog2();
  ASSERT_EQ(g.valueCount(), 3);
  EXPECT_EQ(g.working(), (std::vector<double>{1, 2, -1}));
  EXPECT_EQ(g.targets()[1]->name, "chr1_2");
  EXPECT_EQ(g.targets()[2]->name, "chr1_5");
  std::vector<double> all = {1, 2, 4, 8, 16, 32};
  Segments h(layout.targets, all.data());
  h.toLog2();
  EXPECT_EQ(h.working(), (std::vector<double>{0, 1, 2, 3, 4, 5}));
}

// chr1 (hybrid: more than nmin values), chr2 and chr10 (brute force); chr10 is
// segmented before chr2 but listed after it, as the targets are.
struct Planted {
  Layout layout{{{"chr1", 400}, {"chr2", 150}, {"chr10", 120}}};
  std::vector<double> x;
  std::vector<int> boundaries = {0, 150, 230, 330, 400, 460, 490, 550, 610};
  Planted() { x = plant(670, {{150, 230, 1.0}, {330, 400, -0.8}, {460, 490, 0.9}, {610, 670, -1.0}}, 0.2, 79); }
};

TEST(CnvSegments, PlantedStepsAreFoundAndRepeat) {
  Planted p;
  Segments g(p.layout.targets, p.x.data());
  configure(g);
  g.prepare(true, false);
  g.segmentContigs();
  EXPECT_EQ(startsOf(g), p.boundaries);
  // The list follows the targets; ends meet the next start, means are 2^mean.
  const SegmentList& list = g.segments();
  for (size_t k = 0; k < list.size(); ++k) {
    EXPECT_EQ(list[k]->end, k + 1 < list.size() ? list[k + 1]->start : 670);
    double sum = 0;
    for (int t = list[k]->start; t < list[k]->end; ++t) sum += g.working()[t];
    EXPECT_DOUBLE_EQ(list[k]->mean, std::pow(2.0, sum / list[k]->count));
  }
  EXPECT_EQ(list[5]->contig, "chr2");
  EXPECT_EQ(list[7]->contig, "chr10");

  // Same data, same segments, whatever ran before; two runs at once in two threads
  // (each with its own generator) give what one run alone gives.
  std::vector<double> noisy = plant(670, {{100, 300, 0.3}}, 0.3, 11);
  Segments other(p.layout.targets, noisy.data());
  configure(other);
  other.prepare(true, false);
  other.segmentContigs();
  Segments again(p.layout.targets, p.x.data());
  configure(again);
  again.prepare(true, false);
  again.segmentContigs();
  EXPECT_EQ(startsOf(again), startsOf(g));
  std::vector<int> first, second;
  std::thread t1([&] {
    Segments a(p.layout.targets, p.x.data());
    configure(a);
    a.prepare(true, false);
    a.segmentContigs();
    first = startsOf(a);
  });
  std::thread t2([&] {
    Segments b(p.layout.targets, noisy.data());
    configure(b);
    b.prepare(true, false);
    b.segmentContigs();
    second = startsOf(b);
  });
  t1.join();
  t2.join();
  EXPECT_EQ(first, startsOf(g));
  EXPECT_EQ(second, startsOf(other));
}

TEST(CnvSegments, DebugLinesFollowTheContigNameOrder) {
  Planted p;
  Segments g(p.layout.targets, p.x.data());
  configure(g);
  g.prepare(true, false);
  setCnvDebugLevel(1);
  testing::internal::CaptureStderr();
  g.segmentContigs();
  g.callSegments(0.1, 2.0);
  const std::string err = testing::internal::GetCapturedStderr();
  setCnvDebugLevel(0);
  // chr10 is segmented before chr2 (byte order), though it follows it in the list.
  const std::vector<std::string> lines = {
      "Perform segmentation on contig chr1.\n",
      "Performing segmentation on segment from 0 to 400 (400 probes).\n",
      // Two change points: the right piece is segmented first, then the arc, then
      // the left piece.
      "Identified new segment: 230 -> 400.\n",
      "Performing segmentation on segment from 230 to 400 (170 probes).\n",
      "Identified new segment: 0 -> 150.\n",
      "Identified new segment: 150 -> 230.\n",
      "Performing segmentation on segment from 150 to 230 (80 probes).\n",
      "Performing segmentation on segment from 0 to 150 (150 probes).\n",
      "Contig chr1: number of segments: 4.\n",
      "Perform segmentation on contig chr10.\n",
      "Performing segmentation on segment from 550 to 670 (120 probes).\n",
      "Performing segmentation on segment from 610 to 670 (60 probes).\n",
      "Contig chr10: number of segments: 2.\n",
      "Perform segmentation on contig chr2.\n",
      "Contig chr2: number of segments: 3.\n",
      "Total number of segments: 9.\n",
      "Filtering threshold to call variant: ",
  };
  size_t from = 0;
  for (const std::string& line : lines) {
    const size_t at = err.find(line, from);
    ASSERT_NE(at, std::string::npos) << line << "\n" << err;
    from = at + line.size();
  }
}

TEST(CnvSegments, ShortAndFlatContigsStayWhole) {
  Layout layout({{"chrA", 3}, {"chrB", 40}});
  std::vector<double> x(43, 0.25);
  x[0] = 5;  // a contig shorter than twice the min width is not split
  Segments g(layout.targets, x.data());
  configure(g);
  g.prepare(false, false);
  g.segmentContigs();
  EXPECT_EQ(startsOf(g), (std::vector<int>{0, 3}));
  EXPECT_DOUBLE_EQ(g.segments()[1]->mean, std::pow(2.0, 0.25));
}

TEST(CnvSegments, UndoRules) {
  // A step of 0.5 over noise 0.1: found; "sdundo" merges it back once the SD
  // multiple times the trimmed SD exceeds it.
  Layout layout({{"chr1", 180}});
  std::vector<double> x = plant(180, {{60, 120, 0.5}}, 0.1, 3);
  auto run = [&](const std::string& rule, double pruneRatio, double sdMultiple) {
    Segments g(layout.targets, x.data());
    configure(g, rule, pruneRatio, sdMultiple);
    g.prepare(true, false);
    g.segmentContigs();
    EXPECT_EQ(g.segments().back()->end, 180);
    return startsOf(g);
  };
  EXPECT_EQ(run("", 0.05, 3), (std::vector<int>{0, 60, 120}));
  EXPECT_EQ(run("sdundo", 0.05, 3), (std::vector<int>{0, 60, 120}));
  EXPECT_EQ(run("sdundo", 0.05, 8), (std::vector<int>{0}));

  // "prune" merges at the first j whose cheapest merge costs more than 1 + ratio
  // times the residual of the splits, and only when that merge stays below the cap
  // (1 + 2 ratio): a ratio just under the cheaper pair's cost merges that pair; one
  // that tolerates every j merges nothing.
  Segments g(layout.targets, x.data());
  configure(g);
  g.prepare(true, false);
  std::vector<double> w = g.working();
  auto residual = [&](const std::vector<std::pair<int, int>>& groups) {
    double r = 0;
    for (double v : w) r += v * v;
    for (auto [from, to] : groups) {
      double sum = 0;
      for (int k = from; k < to; ++k) sum += w[k];
      r -= sum * sum / (to - from);
    }
    return r;
  };
  const double r0 = residual({{0, 60}, {60, 120}, {120, 180}});
  const double left = residual({{0, 120}, {120, 180}}) / r0, right = residual({{0, 60}, {60, 180}}) / r0;
  const double all = residual({{0, 180}}) / r0;
  const double cheaper = std::min(left, right);
  EXPECT_EQ(run("prune", 0.9 * (cheaper - 1), 3),
            left < right ? (std::vector<int>{0, 120}) : (std::vector<int>{0, 60}));
  EXPECT_EQ(run("prune", 1.01 * (std::max(all, cheaper) - 1), 3), (std::vector<int>{0, 60, 120}));
  // A real step costs far more than the cap of a small ratio: nothing to choose.
  EXPECT_EQ(run("prune", 0.05, 3), (std::vector<int>{0, 60, 120}));
}

TEST(CnvSegments, CallsFollowThePlant) {
  Planted p;
  Segments g(p.layout.targets, p.x.data());
  configure(g);
  g.prepare(true, false);
  g.segmentContigs();
  g.callSegments(0.1, 2.0);
  std::vector<int> calls;
  for (const auto& s : g.segments()) calls.push_back(s->call);
  EXPECT_EQ(calls, (std::vector<int>{0, 1, 0, -1, 0, 1, 0, 0, -1}));

  // No value below the cutoff: tau is -0 and every non-flat segment is called; one
  // value in W: tau is NaN and every call is 0.
  Layout two({{"chr1", 2}});
  std::vector<double> v = {0.5, 0.5};
  Segments none(two.targets, v.data());
  auto s = std::make_unique<Segment>("chr1", &none, 0, 2, none.parameters());
  s->mean = std::pow(2.0, 0.5);
  none.appendSegment(std::move(s));
  none.callSegments(0.1, 2.0);
  EXPECT_EQ(none.segments()[0]->call, 1);
  Layout three({{"chr1", 3}});
  std::vector<double> w = {0.0, 0.0, 0.3};
  Segments single(three.targets, w.data());
  single.appendSegment(std::make_unique<Segment>("chr1", &single, 0, 1, single.parameters()));
  single.appendSegment(std::make_unique<Segment>("chr1", &single, 1, 3, single.parameters()));
  single.segments()[0]->mean = 1.0;
  single.segments()[1]->mean = 4.0;
  single.callSegments(0.1, 2.0);
  EXPECT_EQ(single.segments()[1]->call, 1);  // V = {0}: no spread, tau = -0
  Layout four({{"chr1", 4}});
  std::vector<double> w2 = {0.0, 0.2, 0.1, 0.3};
  Segments one(four.targets, w2.data());
  one.appendSegment(std::make_unique<Segment>("chr1", &one, 0, 3, one.parameters()));
  one.appendSegment(std::make_unique<Segment>("chr1", &one, 3, 4, one.parameters()));
  one.segments()[0]->mean = 1.0;
  one.segments()[1]->mean = 4.0;
  one.callSegments(0.1, 0.5);  // W = {0.1}
  EXPECT_EQ(one.segments()[1]->call, 0);
}

TEST(CnvSegments, MergeNeutralNeighbours) {
  Layout layout({{"chr1", 8}, {"chr2", 2}});
  std::vector<double> x(10, 0.0);
  Segments g(layout.targets, x.data());
  const int bounds[][3] = {{0, 2, 0}, {2, 3, 0}, {3, 5, 0}, {5, 6, 1}, {6, 8, 0}, {8, 10, 0}};
  for (const auto& b : bounds) {
    auto s = std::make_unique<Segment>(b[0] < 8 ? "chr1" : "chr2", &g, b[0], b[1], g.parameters());
    s->call = b[2];
    g.appendSegment(std::move(s));
  }
  g.mergeNeutralNeighbours();
  ASSERT_EQ(startsOf(g), (std::vector<int>{0, 5, 6, 8}));
  EXPECT_EQ(g.segments()[0]->end, 5);
  EXPECT_EQ(g.segments()[0]->count, 5);
  EXPECT_EQ(g.segments()[0]->values.size(), 5u);
}

TEST(CnvSegmentTable, WriteReadAndMalformed) {
  Layout layout({{"chr1", 5}, {"chr2", 3}, {"chrU", 2}});
  std::vector<double> x = {0, 0, 1, 1, 1, -1, -1, 0, 0, 0};
  Segments g(layout.targets, x.data());
  const int bounds[][4] = {{0, 2, 0}, {2, 5, 1}, {5, 7, -1}, {7, 8, 0}, {8, 10, 0}};
  for (const auto& b : bounds) {
    auto s = std::make_unique<Segment>(layout.targets[b[0]]->contig, &g, b[0], b[1], g.parameters());
    s->call = b[2];
    s->mean = std::pow(2.0, b[2] * 1.0) + 1e-7;
    g.appendSegment(std::move(s));
  }
  TempDir dir;
  const std::string path = dir.file("T.seg");
  // chrU is not in the contig list: its segment is not written; chr2 comes first.
  writeSegmentTable(g, path, "T", {"chr2", "chr1", "chr9"});
  EXPECT_EQ(readFile(path),
            "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
            "T\tchr2\t1\t1100\t2\t0.500000\t-\n"
            "T\tchr2\t2001\t2100\t1\t1.000000\t0\n"
            "T\tchr1\t1\t1100\t2\t1.000000\t0\n"
            "T\tchr1\t2001\t4100\t3\t2.000000\t+\n");
  writeSegmentTable(g, path, "T", {"chr1", "chr2", "chrU"});
  auto back = readSegmentTable("T", path, layout.targets, x.data());
  ASSERT_EQ(back->segments().size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(back->segments()[k]->start, g.segments()[k]->start);
    EXPECT_EQ(back->segments()[k]->end, g.segments()[k]->end);
    EXPECT_EQ(back->segments()[k]->call, g.segments()[k]->call);
    EXPECT_NEAR(back->segments()[k]->mean, g.segments()[k]->mean, 1e-6);
    EXPECT_EQ(back->segments()[k]->contig, layout.targets[bounds[k][0]]->contig);
  }
  EXPECT_NE(errorOf([&] {
              writeSegmentTable(g, dir.file("no/such/dir/T.seg"), "T", {"chr1"});
            }).find("CNV: Failed to open file " + dir.file("no/such/dir/T.seg")),
            std::string::npos);

  const std::string head = "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n# note\n";
  struct Case {
    std::string body;
    std::string error;  // empty: reads, with `segments` segments and the last call
    size_t segments;
    int lastCall;
  };
  const std::string locus = "Interval list contig/start/end locus does not match those in the CNV result file.";
  const std::vector<Case> cases = {
      {"T\tchr1\t1\t1100\t2\t1.0\t+x\n  T\tchr1\t0x7d1\t4100\t3\t2.0\t-  \n", "", 2, -1},
      {"T\tchr1\t1\t1100\t2\t1.0\n", "CNV result file FILE is ill-formed.", 0, 0},
      {"\n", "CNV result file FILE is ill-formed.", 0, 0},
      {"N\tchr1\t1\t1100\t2\t1.0\t0\n", "Sample name of the CNV result file does not match.", 0, 0},
      {"T\tchr2\t1\t1100\t2\t1.0\t0\n", locus, 0, 0},
      {"T\tchr1\t0\t1100\t2\t1.0\t0\n", locus, 0, 0},
      {"T\tchr1\t1\t1100\t3\t1.0\t0\n", locus, 0, 0},
      {"T\tchr1\t1\t1100\t0\t1.0\t0\n", locus, 0, 0},
      {"T\tchr1\t1\t1100\t-2\t1.0\t0\n", locus, 0, 0},
      {"T\tchr1\t1\t1100\t11\t1.0\t0\n", locus, 0, 0},
      {"T\tchr1\t1\t5100\t5\t1.0\t0\nT\tchr2\t1\t3100\t3\t1."
       "0\t0\nT\tchrU\t1\t1100\t2\t1\t0\nT\tchrU\t1\t100\t1\t1\t0\n",
       locus, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string file = dir.file("case.seg");
    std::ofstream(file) << head << c.body;
    if (c.error.empty()) {
      auto s = readSegmentTable("T", file, layout.targets, x.data());
      ASSERT_EQ(s->segments().size(), c.segments) << c.body;
      EXPECT_EQ(s->segments().front()->call, 0) << c.body;
      EXPECT_EQ(s->segments().back()->call, c.lastCall) << c.body;
      EXPECT_EQ(s->segments().back()->start, 2);
    } else {
      std::string error = c.error;
      if (error.find("FILE") != std::string::npos) error.replace(error.find("FILE"), 4, file);
      EXPECT_EQ(errorOf([&] { readSegmentTable("T", file, layout.targets, x.data()); }), error) << c.body;
    }
  }
  EXPECT_EQ(errorOf([&] { readSegmentTable("T", dir.file("missing.seg"), layout.targets, x.data()); }),
            "Failed to open file segment file.");
}

TEST(CnvCombinedSegment, RangesMergeAndTighten) {
  // Copy-ratio targets of 100 bases every 1000; SNP sites one base long.
  Layout cr({{"chr1", 6}});
  std::vector<CnvTarget> siteRecords;
  for (uint32_t pos : {50u, 1500u, 2050u, 2500u, 4999u, 5050u}) siteRecords.push_back({"chr1", pos, pos + 1, ""});
  std::vector<const CnvTarget*> sites;
  for (const CnvTarget& t : siteRecords) sites.push_back(&t);
  std::vector<double> zeros(6, 0.0);
  Segments targets(cr.targets, zeros.data()), snps(sites, zeros.data());
  Segment c("chr1", &targets, 0, 6, targets.parameters());
  Segment s("chr1", &snps, 0, 6, snps.parameters());

  // [1050, 4999): targets 1 (ends 1100 > 1050) .. 4 (starts 4000 < 4999); sites from
  // 1500 until 4999, which ends the walk.
  CombinedSegment a("chr1", 1050, 4999, &c, &s);
  EXPECT_EQ(a.length, 3949);
  EXPECT_EQ(std::make_tuple(a.firstTarget, a.endTarget, a.targetCount), std::make_tuple(1, 5, 4));
  EXPECT_EQ(std::make_tuple(a.firstSnp, a.endSnp, a.snpCount), std::make_tuple(1, 4, 3));
  CombinedSegment tight = a;
  tight.tighten();
  EXPECT_EQ(tight.start, 1050u);  // max(1050, 1000), then min with the site at 1500
  EXPECT_EQ(tight.end, 4100u);    // min(4999, 4100), then max with 2501

  // Nothing inside: counts 0, ranges -1.
  CombinedSegment empty("chr1", 5200, 5300, &c, &s);
  EXPECT_EQ(std::make_tuple(empty.firstTarget, empty.endTarget, empty.targetCount), std::make_tuple(-1, -1, 0));
  EXPECT_EQ(std::make_tuple(empty.firstSnp, empty.endSnp, empty.snpCount), std::make_tuple(-1, -1, 0));
  CombinedSegment untouched = empty;
  untouched.tighten();
  EXPECT_EQ(untouched.start, 5200u);

  // Sites only: the span becomes the sites' extent.
  CombinedSegment onlySites("chr1", 2000, 3000, nullptr, &s);
  EXPECT_EQ(onlySites.firstTarget, -1);
  onlySites.tighten();
  EXPECT_EQ(onlySites.start, 2050u);
  EXPECT_EQ(onlySites.end, 2501u);

  // Merge: only b has targets, so b's range and count are kept; the site ranges join.
  CombinedSegment left("chr1", 0, 1000, nullptr, &s), right("chr1", 1000, 3000, &c, &s);
  CombinedSegment m = CombinedSegment::merge(left, right);
  EXPECT_EQ(std::make_tuple(m.start, m.end, m.length), std::make_tuple(0u, 3000u, 3000));
  EXPECT_EQ(std::make_tuple(m.firstTarget, m.endTarget, m.targetCount), std::make_tuple(1, 3, 2));
  EXPECT_EQ(std::make_tuple(m.firstSnp, m.endSnp, m.snpCount), std::make_tuple(0, 4, 4));
  EXPECT_EQ(m.copyRatioParent, &targets);
  CombinedSegment other("chr2", 0, 10, nullptr, nullptr);
  EXPECT_EQ(errorOf([&] { CombinedSegment::merge(left, other); }), "Cannot merge two segements on two contigs.");

  // The allele-fraction list rebuilt from the combined spans.
  snps.resetFromCombined({a, empty});
  ASSERT_EQ(snps.segments().size(), 2u);
  EXPECT_EQ(std::make_tuple(snps.segments()[0]->start, snps.segments()[0]->end, snps.segments()[0]->count),
            std::make_tuple(1, 4, 3));
  EXPECT_EQ(snps.segments()[0]->values.size(), 3u);
  EXPECT_EQ(snps.segments()[1]->start, -1);
  EXPECT_EQ(snps.segments()[1]->count, 0);
  EXPECT_EQ(snps.segments()[1]->statistic, -1);
}

}  // namespace
}  // namespace cnv
}  // namespace galvorin
