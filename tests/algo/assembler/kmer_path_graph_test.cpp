// The k-mer path graph: its flag word and checks, the conversion from a de Bruijn graph,
// the fixup to k+1, haplotype enumeration; and best paths of a sequence graph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/haplotype_paths.h"
#include "algo/assembler/kmer_path_graph.h"
#include "algo/assembler/read_threading.h"

namespace galvorin {
namespace {

using namespace GRAPH;

std::string randomBases(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back("ACGT"[rng() % 4]);
  return s;
}

TEST(KmerPathGraph, FlagWordAndLists) {
  KmerVertex v;
  EXPECT_EQ(v.pos(), -1);
  EXPECT_FALSE(v.isRef() || v.notValid() || v.S() || v.E());
  struct Case {
    int64_t set;
    int16_t read;
  } cases[] = {{0, 0}, {32767, 32767}, {32768, -32768}, {40000, 40000 - 65536}, {65536, 0}};
  for (const Case& c : cases) {
    v.setPos(c.set);
    EXPECT_EQ(v.pos(), c.read) << c.set;
  }
  v.setPos(5);
  v.setRef(true);
  v.setE(true);
  v.setVisit(2);
  EXPECT_EQ(v.flags, (5u << 7) | (2u << 4) | 8u | 1u);

  KmerPathGraph g;
  g.clear(3);
  const int32_t a = g.addKmer(), b = g.addKmer();
  std::string three = "ACG", four = "ACGT";
  EXPECT_THROW(g.addPath(a, b, three, false), AssemblyCheckError);  // k bases: no step
  EXPECT_THROW(g.addPath(a, 7, four, false), AssemblyCheckError);
  EXPECT_EQ(g.addPath(a, b, four, true), 0);
  EXPECT_TRUE(four.empty());
  EXPECT_EQ(g.paths[0].seq, "ACGT");
  EXPECT_THROW(g.set_refidx_start_end(), AssemblyCheckError);  // no reference ends yet

  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.newOccurrenceList(3), i);
  g.clear(4);
  EXPECT_TRUE(g.kmers.empty() && g.paths.empty());
  EXPECT_EQ(g.newOccurrenceList(4), 2);  // free lists from the highest id down
  EXPECT_EQ(g.newOccurrenceList(4), 1);
  EXPECT_EQ(g.newOccurrenceList(4), 0);
  EXPECT_EQ(g.newOccurrenceList(4), 3);
}

TEST(KmerPathGraph, LoopsMergesAndLongIndels) {
  // source -> x -> sink with a self-loop path on y.
  KmerPathGraph g;
  g.clear(3);
  for (int i = 0; i < 4; ++i) g.addKmer();
  std::string p0 = "AAACC", p1 = "ACCGG", p2 = "GGTTT";
  g.addPath(0, 1, p0, true);
  g.addPath(1, 2, p1, true);
  g.addPath(3, 3, p2, false);
  g.ref_source = 0;
  g.ref_sink = 2;
  EXPECT_TRUE(g.hasLoop());
  EXPECT_TRUE(g.paths[2].loop);
  EXPECT_FALSE(g.paths[0].loop);
  g.mergeUnbranchedKmers();
  // 1 joins its in- and out-path into the lower id; 3 (self-loop) is merged with itself.
  EXPECT_FALSE(g.paths[0].notValid);
  EXPECT_EQ(g.paths[0].seq, "AAACCGG");
  EXPECT_EQ(g.paths[0].endKmer, 2);
  EXPECT_TRUE(g.paths[1].notValid && g.kmers[1].notValid());
  EXPECT_TRUE(g.paths[2].notValid && g.kmers[3].notValid());
  EXPECT_FALSE(g.hasLoop());
  std::ostringstream os, err;
  EXPECT_EQ(g.dump(os, err), 0);
  EXPECT_EQ(os.str(), "PathGraph_K3_KC2_EC1_RS0_RE2{\nP0[0(-1) AAACCGG 2(-1)]R \n> V0(-1)[-1,-1] > 0\n0 > V2(-1)[-1,-1] >\n}\n");
  g.paths[0].endKmer = 1;  // a broken list is reported by the dump
  EXPECT_EQ(g.dump(os, err), 1);
  EXPECT_EQ(err.str(), "error : in edge 0 of kmer 2 , end kmer id is 1\n");

  // A bubble whose branch spans `extra` more bases than the reference between 0 and 2.
  for (int maxIndel : {5}) {
    for (int extra : {5, 6, -5, -6}) {
      KmerPathGraph b;
      b.clear(3);
      for (int i = 0; i < 3; ++i) b.addKmer();
      std::string r = "AAC" + std::string(10, 'G') + "TTT", alt = "AAC" + std::string(10 + extra, 'C') + "TTT";
      b.kmers[0].setRef(true);
      b.kmers[2].setRef(true);
      b.kmers[0].setPos(0);
      b.kmers[2].setPos(static_cast<int64_t>(r.size()) - 3);
      b.addPath(0, 2, r, true);
      b.addPath(0, 2, alt, false);
      b.ref_source = 0;
      b.ref_sink = 2;
      EXPECT_EQ(b.hasLongIndel(maxIndel), std::abs(extra) > maxIndel) << extra;
    }
  }
}

struct Built {
  KMerFactory factory;
  ReadSequenceList list;
  std::vector<std::string> seqs;
  std::unique_ptr<ReadSequenceKmerGraphBuilder> builder;
  std::unique_ptr<SeqKmerGraph> graph;
  int32_t ids = 0;
  Built(const std::string& ref, const std::vector<std::string>& reads, int32_t k) {
    seqs.push_back(ref);
    for (const auto& r : reads) seqs.push_back(r);
    static const char* const refSample = "XXX_UNNAMED_XXX";
    list.addSequence("ref", refSample, seqs[0].data(), 0, static_cast<int32_t>(ref.size()), 1, true);
    for (size_t i = 1; i < seqs.size(); ++i)
      list.addSequence("r", "s", seqs[i].data(), 0, static_cast<int32_t>(seqs[i].size()), 1, false);
    builder = std::make_unique<ReadSequenceKmerGraphBuilder>(&factory, &list, k, false, false, 0, 2, false);
    graph.reset(builder->buildDeBruijnGraph(&ids, 0));
  }
};

TEST(KmerPathGraph, ConversionAndEnumeration) {
  const int32_t k = 10;
  const std::string ref = randomBases(80, 7);
  {
    Built b(ref, {ref.substr(5, 50)}, k);
    KmerPathGraph pg;
    convertKmerGraphToKmerPathGraph(b.factory, *b.graph, pg, *b.builder);
    ASSERT_EQ(pg.kmers.size(), 2u);
    ASSERT_EQ(pg.paths.size(), 1u);
    EXPECT_EQ(pg.paths[0].seq, ref);
    EXPECT_TRUE(pg.paths[0].isRef);
    EXPECT_TRUE(pg.kmers[0].S() && pg.kmers[1].E());
    EXPECT_EQ(pg.kmers[1].pos(), 80 - k);
    std::vector<HaplotypeInfo> haps;
    pg.enumerateHaplotypes(haps, false);
    ASSERT_EQ(haps.size(), 1u);
    EXPECT_EQ(haps[0].bases, ref);
    EXPECT_TRUE(haps[0].isRef && haps[0].hasRefStart && haps[0].hasRefEnd);
    EXPECT_EQ(pg.countHaplotypes(100), 1u);
  }
  // A SNP at 40, read twice: source, branch, join, sink; the alternative path alone is not reference.
  std::string alt = ref;
  alt[40] = alt[40] == 'A' ? 'C' : 'A';
  Built b(ref, {alt.substr(10, 60), alt.substr(12, 60)}, k);
  KmerPathGraph pg;
  convertKmerGraphToKmerPathGraph(b.factory, *b.graph, pg, *b.builder);
  ASSERT_EQ(pg.kmers.size(), 4u);
  ASSERT_EQ(pg.paths.size(), 4u);
  int nonRef = 0;
  for (const KmerPath& p : pg.paths) nonRef += !p.isRef;
  EXPECT_EQ(nonRef, 1);
  std::vector<HaplotypeInfo> haps;
  pg.enumerateHaplotypes(haps, false);
  std::set<std::string> got;
  for (const auto& h : haps) {
    got.insert(h.bases);
    EXPECT_TRUE(h.complete());
    EXPECT_EQ(h.isRef, h.bases == ref);
  }
  EXPECT_EQ(got, (std::set<std::string>{ref, alt}));
  EXPECT_EQ(pg.countHaplotypes(100), 2u);
  EXPECT_EQ(pg.countHaplotypes(1), 1u);
  EXPECT_FALSE(pg.hasLoop());
  EXPECT_FALSE(pg.hasLongIndel(0));

  // At k+1 the same haplotypes, and the reference ends move to the new k-mers.
  KmerPathGraph next;
  std::vector<HaplotypeInfo> iso;
  fixupKmerPathGraph(pg, next, iso, ref, true, false, false);
  EXPECT_EQ(next.k, k + 1);
  EXPECT_TRUE(iso.empty());
  std::vector<HaplotypeInfo> haps2;
  next.enumerateHaplotypes(haps2, false);
  std::set<std::string> got2;
  for (const auto& h : haps2) got2.insert(h.bases);
  EXPECT_EQ(got2, got);
  std::ostringstream os, err;
  EXPECT_EQ(next.dump(os, err), 0);
  EXPECT_EQ(os.str().rfind("PathGraph_K11_", 0), 0u);
}

// A hand-made junction X between two in-paths and two out-paths at k = 3, its evidence
// given by occurrence lists over sequences the test owns.
TEST(KmerPathGraph, FixupLinksOnlyWhatIsSeen) {
  struct Link {
    int from, to, flag;
    bool operator==(const Link& o) const { return from == o.from && to == o.to && flag == o.flag; }
  };
  struct Case {
    bool refOcc, readOcc, forced, oneIn;
    std::vector<Link> links;  // across X, in the order made
  } cases[] = {
      {false, true, false, false, {{1, 4, 1}, {3, 6, 1}}},  // only the pairs some read shows
      {false, true, true, false, {{1, 4, 1}, {3, 6, 1}}},   // two in, two out: nothing forced
      {true, true, false, false, {{1, 4, 3}, {3, 6, 1}}},   // reference and read on one pair
      {false, false, true, true, {{1, 2, 4}, {1, 4, 4}}},   // one in-path: every out-path forced
      {true, false, true, true, {{1, 2, 6}, {1, 4, 4}}},    // forced with reference support
      {false, false, false, true, {}},
  };
  // The reference "TTAACGGAAA", reads "AACGGA" and "CACGTC"; X = ACG.
  static const std::string refSeq = "TTAACGGAAA", readRef = "AACGGA", readAlt = "CACGTC";
  ReadSequence rs{"s", "ref", refSeq.data(), 0, 10, 1, true};
  ReadSequence rr{"s", "r1", readRef.data(), 0, 6, 1, false};
  ReadSequence ra{"s", "r2", readAlt.data(), 0, 6, 1, false};
  // Builds the case's graph in g (cleared first) and fixes it up into next; returns
  // what the fix-up printed (the links made and the graphs' dumps).
  auto fixup = [&](const Case& c, KmerPathGraph& g, KmerPathGraph& next) {
    g.clear(3);
    // 0 ref source, 1 second head, 2 X, 3 and 4 after X, 5 ref sink
    for (int i = 0; i < 6; ++i) g.addKmer();
    std::string a = "TTAACG", b = "GGCACG", o1 = "ACGGAA", o2 = "ACGTCC", e1 = "GAAA", e2 = "TCCA";
    g.addPath(0, 2, a, true);
    if (!c.oneIn) g.addPath(1, 2, b, false);
    g.addPath(2, 3, o1, true);
    g.addPath(2, 4, o2, false);
    g.addPath(3, 5, e1, true);
    g.addPath(4, 5, e2, false);
    g.ref_source = 0;
    g.ref_sink = 5;
    for (int i : {0, 2, 3, 5}) g.kmers[static_cast<size_t>(i)].setRef(true);
    auto list = [&](std::vector<KmerOccurrence> occ) {
      const int32_t l = g.newOccurrenceList(3);
      g.occurrenceLists[static_cast<size_t>(l)].occurrences = std::move(occ);
      return l;
    };
    g.kmers[0].refOcc = list({{&rs, 0}});
    g.kmers[5].refOcc = list({{&rs, 7}});
    if (c.refOcc) g.kmers[2].refOcc = list({{&rs, 3}});
    if (c.readOcc) g.kmers[2].readOcc = list({{&rr, 1}, {&ra, 1}});
    std::vector<HaplotypeInfo> haps;
    testing::internal::CaptureStderr();
    fixupKmerPathGraph(g, next, haps, refSeq, false, true, c.forced);
    return testing::internal::GetCapturedStderr();
  };
  // Graphs reused from case to case (the k-mers' lists and the paths' strings of the
  // cleared graph serve the next): the same links and dumps as fresh graphs, but for
  // which occurrence list a vertex was handed (free lists go out in another order).
  auto listsMasked = [](const std::string& dump) {
    static const std::regex lists(R"(\[(-1|\d+),(-1|\d+)\])");
    return std::regex_replace(dump, lists, "[list]");
  };
  KmerPathGraph reusedG, reusedNext;
  for (const Case& c : cases) {
    KmerPathGraph g, next;
    const std::string err = fixup(c, g, next);
    EXPECT_EQ(listsMasked(fixup(c, reusedG, reusedNext)), listsMasked(err));
    const int starts[2] = {c.oneIn ? 2 : 4, c.oneIn ? 4 : 6};
    std::vector<Link> got;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
      Link l;
      if (std::sscanf(line.c_str(), "link vertex %d to %d with flag %d", &l.from, &l.to, &l.flag) != 3) continue;
      const bool fromX = l.from == 1 || (!c.oneIn && l.from == 3);
      if (fromX && (l.to == starts[0] || l.to == starts[1])) got.push_back(l);
    }
    EXPECT_EQ(got.size(), c.links.size()) << err;
    for (size_t i = 0; i < std::min(got.size(), c.links.size()); ++i)
      EXPECT_TRUE(got[i] == c.links[i]) << i << ": " << got[i].from << " " << got[i].to << " " << got[i].flag;
    EXPECT_EQ(next.ref_source, 0);  // the reference's first (k+1)-mer
    EXPECT_NE(err.find("After kmerpth merge path:"), std::string::npos);
  }
}

// A path of exactly k+1 bases becomes one (k+1)-mer; unlinked, it is kept as a dangling haplotype.
TEST(KmerPathGraph, FixupKeepsIsolatedKmers) {
  for (bool keep : {false, true}) {
    KmerPathGraph g;
    g.clear(3);
    for (int i = 0; i < 4; ++i) g.addKmer();
    std::string r = "AACGTTGA", iso = "CCAT";
    g.addPath(0, 1, r, true);
    g.addPath(2, 3, iso, false);
    g.ref_source = 0;
    g.ref_sink = 1;
    KmerPathGraph next;
    std::vector<HaplotypeInfo> haps;
    fixupKmerPathGraph(g, next, haps, "AACGTTGA", keep, false, false);
    ASSERT_EQ(haps.size(), keep ? 1u : 0u);
    if (keep) {
      EXPECT_EQ(haps[0].bases, "CCAT");
      EXPECT_FALSE(haps[0].isRef || haps[0].hasRefStart || haps[0].hasRefEnd);
    }
    EXPECT_TRUE(next.kmers[2].notValid());
    std::vector<HaplotypeInfo> all;
    next.enumerateHaplotypes(all, false);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].bases, "AACGTTGA");
  }
}

TEST(BestPaths, WeightsAndCuts) {
  // source -> {a (3), b (1)} -> sink; a dead end off the source; ids renumbered.
  int32_t ids = 50;
  SeqGraph g(3, &ids);
  auto vtx = [&](const std::string& s) {
    auto* v = g.addVertex();
    v->data.sequence = s;
    v->data.id = g.nextVertexId();
    return v;
  };
  auto* src = vtx("AAA");
  auto* a = vtx("C");
  auto* b = vtx("G");
  auto* dead = vtx("T");
  auto* sink = vtx("TTT");
  g.addEdge(src, a, SimpleEdge(true, 3));
  g.addEdge(src, b, SimpleEdge(false, 1));
  g.addEdge(src, dead, SimpleEdge(false, 9));
  g.addEdge(a, sink, SimpleEdge(true, 2));
  g.addEdge(b, sink, SimpleEdge(false, 0));
  std::vector<HaplotypeInfo> out;
  bestPaths(g, 128, out, false);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bases, "AAACTTT");
  EXPECT_TRUE(out[0].isRef);
  EXPECT_NEAR(out[0].score, std::log10(0.75), 1e-12);
  EXPECT_EQ(out[1].bases, "AAAGTTT");
  EXPECT_FALSE(out[1].isRef);
  EXPECT_NEAR(out[1].score, std::log10(0.25), 1e-12);  // the weight-0 edge counts 0.5 alone on its vertex
  EXPECT_EQ(haplotypeInfoText(out[1]), "bases=AAAGTTT,SE,score=-60205999*.00000001");
  EXPECT_EQ(src->data.id, 0);
  EXPECT_EQ(sink->data.id, 4);
  bestPaths(g, 1, out, false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bases, "AAACTTT");

  // A cycle reachable from the source ends as a dead end instead of hanging.
  g.addEdge(a, src, SimpleEdge(false, 1));
  g.refSource = src;
  g.refSink = sink;
  bestPaths(g, 128, out, false);
  EXPECT_EQ(out.size(), 2u);

  int32_t ids1 = 0;
  SeqGraph one(3, &ids1);
  one.addVertex()->data.sequence = "ACGT";
  bestPaths(one, 8, out, false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bases, "ACGT");
  EXPECT_EQ(out[0].score, 0);
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace GRAPH {
namespace {

// Six bubbles in a row, each a common branch (weight 9) beside a rare one (weight 1):
// 64 paths. The best four take rare branches of the last bubbles only; covering every
// branch adds, for each rare branch missed, the best path through it (the common
// branches elsewhere), and nothing when every branch is already taken.
TEST(BestPaths, CoverEveryBranchAddsTheBestPathThroughEachMissedBranch) {
  int32_t ids = 0;
  SeqGraph g(3, &ids);
  auto vtx = [&](const std::string& s) {
    auto* v = g.addVertex();
    v->data.sequence = s;
    v->data.id = g.nextVertexId();
    return v;
  };
  auto* prev = vtx("AAAA");
  g.refSource = prev;
  std::string common;
  for (int b = 0; b < 6; ++b) {
    auto* c = vtx("C");
    auto* r = vtx("G");
    auto* join = vtx(std::string(1, "ACGTAC"[b]) + "TT");
    g.addEdge(prev, c, SimpleEdge(true, 9));
    g.addEdge(prev, r, SimpleEdge(false, 1));
    g.addEdge(c, join, SimpleEdge(true, 9));
    g.addEdge(r, join, SimpleEdge(false, 1));
    common += "C" + join->data.sequence;
    prev = join;
  }
  g.refSink = prev;
  std::vector<HaplotypeInfo> paths;
  bestPaths(g, 4, paths, false);
  ASSERT_EQ(paths.size(), 4u);
  coverEveryBranch(g, paths);
  // Every rare branch b: the all-common path with G at bubble b.
  std::set<std::string> held;
  for (const HaplotypeInfo& p : paths) EXPECT_TRUE(held.insert(p.bases).second) << "repeated " << p.bases;
  for (int b = 0; b < 6; ++b) {
    std::string want = "AAAA" + common;  // each bubble adds its branch and a join of 3
    want[static_cast<size_t>(4 + 4 * b)] = 'G';
    EXPECT_TRUE(held.count(want)) << "no best path through the rare branch of bubble " << b;
  }
  EXPECT_TRUE(held.count("AAAA" + common));
  EXPECT_LE(paths.size(), 4u + 6u);
  const size_t n = paths.size();
  coverEveryBranch(g, paths);
  EXPECT_EQ(paths.size(), n);  // every branch taken now
}

}  // namespace
}  // namespace GRAPH
}  // namespace galvorin
