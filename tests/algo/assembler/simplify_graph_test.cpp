// The simplification loop: sequences kept in both modes, stop rules, id effects.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/simplify_graph.h"
#include "support/seq_graph_walk.h"

namespace galvorin {
namespace {

using namespace GRAPH;
using V = SeqGraph::Vertex;
using testing_graphs::seqGraphPaths;

V* add(SeqGraph& g, const std::string& s) { return testing_graphs::addSeqVertex(g, s); }

// Simplification may fold equal paths into one: the set of sequences is what it keeps.
std::set<std::string> paths(const SeqGraph& g) {
  const auto all = seqGraphPaths(g);
  return std::set<std::string>(all.begin(), all.end());
}
void randomDag(SeqGraph& g, std::mt19937& rng) {
  const int n = 4 + static_cast<int>(rng() % 7);
  std::vector<V*> vs;
  for (int i = 0; i < n; ++i) {
    std::string s(1 + rng() % 5, 'A');
    for (char& ch : s) ch = "ACGT"[rng() % 2 ? 1 : rng() % 4];
    vs.push_back(add(g, s));
  }
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (rng() % 3 == 0) g.addEdge(vs[i], vs[j], SimpleEdge(rng() % 4 == 0, 1 + static_cast<int>(rng() % 5)));
}

TEST(SimplifyGraph, RandomDagsKeepTheirSequencesInBothModes) {
  int shrunk = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    for (bool print : {false, true}) {
      std::mt19937 rng(seed);
      int32_t ids = 0;
      SeqGraph g(3, &ids);
      randomDag(g, rng);
      const auto before = paths(g);
      const size_t nv = g.vertexCount();
      testing::internal::CaptureStderr();
      simplifyGraph(print, g, "p.", 100);
      const std::string err = testing::internal::GetCapturedStderr();
      ASSERT_EQ(paths(g), before) << "seed " << seed << " print " << print;
      EXPECT_EQ(err.empty(), !print);
      if (g.vertexCount() < nv) ++shrunk;
      // A copy is structurally equal to its source.
      std::unique_ptr<SeqGraph> copy(copySequenceGraph(g));
      EXPECT_TRUE(sameStructure(*copy, g));
      EXPECT_EQ(paths(*copy), before);
      if (g.edgeCount()) {
        ++g.edges().back().data->multiplicity;
        EXPECT_FALSE(sameStructure(*copy, g));
      }
    }
  }
  EXPECT_GT(shrunk, 100);
}

TEST(SimplifyGraph, DiamondWithoutSharedBasesSpendsTwoIds) {
  int32_t ids = 0;
  SeqGraph g(3, &ids);
  V* top = add(g, "ACG");
  V* a = add(g, "A");
  V* c = add(g, "C");
  V* bottom = add(g, "GT");
  g.addEdge(top, a, SimpleEdge(true, 1));
  g.addEdge(top, c, SimpleEdge(false, 1));
  g.addEdge(a, bottom, SimpleEdge(true, 1));
  g.addEdge(c, bottom, SimpleEdge(false, 1));
  EXPECT_FALSE(simplifyDiamond(g, top));
  EXPECT_EQ(ids, 6);
  EXPECT_FALSE(simplifyDiamond(g, a));  // one out-edge: no diamond, no ids
  EXPECT_EQ(ids, 6);
}

TEST(SimplifyGraph, TailsMergeFromTenSharedBases) {
  for (int shared : {9, 10}) {
    int32_t ids = 0;
    SeqGraph g(3, &ids);
    V* top = add(g, "ACG");
    const std::string common(static_cast<size_t>(shared), 'T');
    g.addEdge(top, add(g, common + "A"), SimpleEdge(false, 1));
    g.addEdge(top, add(g, common + "C"), SimpleEdge(false, 1));
    const auto before = paths(g);
    EXPECT_EQ(simplifyTail(g, top), shared == 10);
    EXPECT_EQ(paths(g), before);
    // The merge adds the shared part and, the branches having distinct ends, an empty
    // suffix vertex below them.
    EXPECT_EQ(g.vertexCount(), shared == 10 ? 5u : 3u);
    if (shared == 10) { EXPECT_EQ(g.vertices().back().data.sequence, ""); }
  }
}

TEST(SimplifyGraph, StopRulesAndDumps) {
  auto make = [](SeqGraph& g) {
    V* top = add(g, "ACG");
    V* a = add(g, "TAC");
    V* c = add(g, "TCC");
    V* bottom = add(g, "GT");
    g.addEdge(top, a, SimpleEdge(true, 1));
    g.addEdge(top, c, SimpleEdge(false, 1));
    g.addEdge(a, bottom, SimpleEdge(true, 1));
    g.addEdge(c, bottom, SimpleEdge(false, 1));
  };
  {
    int32_t ids = 0;
    SeqGraph g(3, &ids);
    make(g);
    simplifyGraph(false, g, "", 0);  // only the initial zip, which finds no chain here
    EXPECT_EQ(g.vertexCount(), 4u);
  }
  {
    int32_t ids = 0;
    SeqGraph g(3, &ids);
    make(g);
    testing::internal::CaptureStderr();
    simplifyGraph(true, g, "c1_", 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("c1_simplifyGraph.0.1.dot\ndigraph assemblyGraphs {\n"), std::string::npos);
    for (const char* n : {"0.2.diamonds", "0.2.tails", "0.3.split_suffix", "0.4.merge_suffix"})
      EXPECT_NE(err.find(std::string("c1_simplifyGraph.") + n + ".dot\n"), std::string::npos) << n;
    EXPECT_EQ(err.find("simplifyGraph.1."), std::string::npos);  // one pass only
    const std::set<std::string> want{"ACGTACGT", "ACGTCCGT"};
    EXPECT_EQ(paths(g), want);
  }
}

// Diamonds nested `depth` deep: level i runs top -> {side, T -> level i+1 -> C} -> bottom,
// the innermost one top -> {side, other} -> bottom. Every side branch starts with T and
// ends with C like the way down, so each level is factored after the one inside it. A
// quiet pass stops at its first change: the graph changes on about depth + 1 passes
// (99 passes at depth 98, 101 at depth 99); verbose passes need about half as many.
V* nestedDiamonds(SeqGraph& g, int depth, int& calls, V** bottomOut) {
  auto text = [&](size_t n) { return std::string("ACGTAGCA").substr(static_cast<size_t>(++calls % 3), n); };
  V* top = add(g, text(3));
  V* bottom = add(g, text(3));
  V* side = add(g, "T" + text(2) + "C");
  g.addEdge(top, side, SimpleEdge(false, 1));
  g.addEdge(side, bottom, SimpleEdge(false, 1));
  if (depth > 0) {
    V* innerBottom = nullptr;
    V* inner = nestedDiamonds(g, depth - 1, calls, &innerBottom);
    V* pre = add(g, "T");
    V* post = add(g, "C");
    g.addEdge(top, pre, SimpleEdge(true, 1));
    g.addEdge(pre, inner, SimpleEdge(true, 1));
    g.addEdge(innerBottom, post, SimpleEdge(true, 1));
    g.addEdge(post, bottom, SimpleEdge(true, 1));
  } else {
    V* other = add(g, "T" + text(2) + "C");
    g.addEdge(top, other, SimpleEdge(true, 1));
    g.addEdge(other, bottom, SimpleEdge(true, 1));
  }
  *bottomOut = bottom;
  return top;
}

TEST(SimplifyGraph, GuardEndsTheLoopAfter101ChangingPasses) {
  struct Case {
    int depth;
    bool print;
    int32_t maxCycles;
    bool throws;
  } cases[] = {
      {98, false, 2147483647, false},  // 99 changing passes, then one without a change
      {99, false, 2147483647, true},   // passes 0..100 all change
      {99, false, 101, false},         // maxCycles ends the loop first
      {99, false, 102, true},
      {215, true, 2147483647, true},   // verbose passes do more each: a deeper nest
  };
  for (const Case& c : cases) {
    int32_t ids = 0;
    int calls = 0;
    SeqGraph g(3, &ids);
    V* bottom = nullptr;
    nestedDiamonds(g, c.depth, calls, &bottom);
    const std::set<std::string> before = paths(g);
    std::string what;
    testing::internal::CaptureStderr();
    try {
      simplifyGraph(c.print, g, "r1_", c.maxCycles);
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string tag = std::to_string(c.depth) + (c.print ? " verbose" : " quiet");
    EXPECT_EQ(paths(g), before) << tag;
    if (!c.throws) {
      EXPECT_EQ(what, "") << tag;
      EXPECT_EQ(err, "") << tag;
      continue;
    }
    EXPECT_EQ(what, "Infinite loop detected in simplification routines for kmer graph 3") << tag;
    const size_t warn = err.find(
        " SeqGraphUtil WARN :Infinite loop detected in simpliciation routines.  Writing current graph to "
        "debugMeZelt.dot\n");
    const size_t dump = err.find("r1_debugMeZelt.dot\ndigraph assemblyGraphs {\n");
    if (c.print) {
      EXPECT_NE(warn, std::string::npos) << tag;
      ASSERT_NE(dump, std::string::npos) << tag;
      EXPECT_GT(dump, warn) << tag;
      EXPECT_EQ(err.compare(err.size() - 2, 2, "}\n"), 0) << tag;  // the document is the last thing written
    } else {
      EXPECT_EQ(err, "") << tag;
    }
  }
}

}  // namespace
}  // namespace galvorin
