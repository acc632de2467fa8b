// Suffix splitting, predecessor merging and chain zipping.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/seq_graph_merge.h"
#include "support/seq_graph_walk.h"

namespace galvorin {
namespace {

using namespace GRAPH;
using V = SeqGraph::Vertex;
using testing_graphs::seqGraphPaths;

V* add(SeqGraph& g, const std::string& s) { return testing_graphs::addSeqVertex(g, s); }

std::multiset<std::string> paths(const SeqGraph& g) { return seqGraphPaths(g); }

std::map<std::string, int> edgeTable(const SeqGraph& g) {
  std::map<std::string, int> t;
  for (const auto& e : g.edges()) t[e.source->data.sequence + ">" + e.target->data.sequence] = e.data->multiplicity;
  return t;
}

TEST(SeqGraphMerge, SplitSharedSuffixThenMergePredecessors) {
  int32_t ids = 0;
  SeqGraph g(3, &ids);
  V* x = add(g, "GG");
  V* y = add(g, "TT");
  V* a = add(g, "ACGT");
  V* c = add(g, "CCGT");
  V* v = add(g, "A");
  g.addEdge(x, a, SimpleEdge(false, 4));
  g.addEdge(y, c, SimpleEdge(false, 6));
  g.addEdge(a, v, SimpleEdge(false, 2));
  g.addEdge(c, v, SimpleEdge(false, 3));
  const auto before = paths(g);
  EXPECT_TRUE(splitSharedSuffix(g, v));
  // template id 5, then CGT 6, A 7, CGT 8, C 9
  EXPECT_EQ(ids, 10);
  EXPECT_EQ(g.vertexCount(), 7u);
  std::map<std::string, int> want{{"GG>A", 4}, {"TT>C", 6}, {"A>CGT", 1}, {"C>CGT", 1}, {"CGT>A", 3}};
  // both copies lead to v: the table folds them by text, so look at v's in-edges too
  ASSERT_EQ(v->in.size(), 2u);
  EXPECT_EQ(v->in[0]->data->multiplicity, 2);
  EXPECT_EQ(v->in[1]->data->multiplicity, 3);
  EXPECT_EQ(edgeTable(g), want);
  EXPECT_EQ(paths(g), before);

  EXPECT_TRUE(mergeSharedPredecessors(g, v));
  EXPECT_EQ(g.vertexCount(), 5u);
  EXPECT_EQ(g.vertices().back().data.sequence, "CGTA");
  EXPECT_EQ(g.vertices().back().data.id, 10);
  EXPECT_EQ(paths(g), before);
}

TEST(SeqGraphMerge, SplitRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> preds;
    bool secondOut, backEdge, refSourceSuffixOnly;
  } cases[] = {
      {"no common suffix", {"ACGA", "CCGT"}, false, false, false},
      {"all are the suffix", {"GT", "GT"}, false, false, false},
      {"second out-edge", {"ACGT", "CCGT"}, true, false, false},
      {"edge back from v", {"ACGT", "CCGT"}, false, true, false},
      {"reference source is only the suffix", {"CGT", "ACGT"}, false, false, true},
  };
  for (const Case& c : cases) {
    int32_t ids = 0;
    SeqGraph g(3, &ids);
    V* v = add(g, "A");
    std::vector<V*> ps;
    for (const std::string& s : c.preds) {
      V* p = add(g, s);
      if (!c.refSourceSuffixOnly || !ps.empty()) g.addEdge(add(g, "TT"), p, SimpleEdge(false, 1));
      g.addEdge(p, v, SimpleEdge(c.refSourceSuffixOnly && ps.empty(), 1));
      ps.push_back(p);
    }
    if (c.refSourceSuffixOnly) g.addEdge(v, add(g, "C"), SimpleEdge(true, 1));
    if (c.secondOut) g.addEdge(ps[0], add(g, "C"), SimpleEdge(false, 1));
    if (c.backEdge) g.addEdge(v, ps[1], SimpleEdge(false, 1));
    const size_t nv = g.vertexCount(), ne = g.edgeCount();
    const int32_t before = ids;
    EXPECT_FALSE(splitSharedSuffix(g, v)) << c.name;
    EXPECT_EQ(g.vertexCount(), nv) << c.name;
    EXPECT_EQ(g.edgeCount(), ne) << c.name;
    // Refusals after the suffix is computed still spend the template's id.
    const bool pastSuffix = !c.secondOut && !c.backEdge;
    EXPECT_EQ(ids, before + (pastSuffix ? 1 : 0)) << c.name;
  }
  int32_t ids = 0;
  SeqGraph g(3, &ids);
  EXPECT_THROW(splitSharedSuffix(g, nullptr), std::runtime_error);
}

TEST(SeqGraphMerge, MergePredecessorsNeedsInEdges) {
  int32_t ids = 0;
  SeqGraph g(3, &ids);
  V* v = add(g, "A");
  V* p = add(g, "CG");
  V* q = add(g, "CG");
  g.addEdge(add(g, "T"), p, SimpleEdge(false, 1));
  g.addEdge(p, v, SimpleEdge(false, 1));
  g.addEdge(q, v, SimpleEdge(false, 1));  // q is a source
  EXPECT_FALSE(mergeSharedPredecessors(g, v));
  EXPECT_EQ(g.vertexCount(), 4u);
}

TEST(SeqGraphMerge, ZipChainsCutsAtReferenceChangesAndKeepsEndWeights) {
  int32_t ids = 0;
  SeqGraph g(3, &ids);
  V* a = add(g, "ACG");
  V* b = add(g, "T");
  V* c = add(g, "T");
  V* d = add(g, "G");
  V* e = add(g, "C");
  V* f = add(g, "A");
  g.addEdge(a, b, SimpleEdge(true, 5));
  g.addEdge(b, c, SimpleEdge(true, 4));
  g.addEdge(c, d, SimpleEdge(false, 3));  // d is not on the reference
  g.addEdge(d, e, SimpleEdge(false, 2));
  g.addEdge(e, f, SimpleEdge(false, 7));
  d->data.isRef = false;
  const auto before = paths(g);
  // Starts are collected before any merge: d follows a one-out vertex, so it is no start
  // in this call and its chain waits for the next one.
  EXPECT_TRUE(zipChains(g));
  EXPECT_EQ(paths(g), before);
  std::map<std::string, int> first{{"ACGTT>G", 3}, {"G>C", 2}, {"C>A", 7}};
  EXPECT_EQ(edgeTable(g), first);
  // The merged vertex is new: no reference edge touches it, so its flag is clear and the
  // next call zips it together with the rest.
  ASSERT_EQ(g.vertices().back().data.sequence, "ACGTT");
  EXPECT_FALSE(g.vertices().back().data.isRef);
  EXPECT_TRUE(zipChains(g));
  EXPECT_EQ(paths(g), before);
  ASSERT_EQ(g.vertexCount(), 1u);
  EXPECT_EQ(g.vertices().front().data.sequence, "ACGTTGCA");
  EXPECT_FALSE(zipChains(g));

  // A two-vertex cycle has no chain start.
  int32_t ids2 = 0;
  SeqGraph h(3, &ids2);
  V* x = add(h, "A");
  V* y = add(h, "C");
  h.addEdge(x, y, SimpleEdge(false, 1));
  h.addEdge(y, x, SimpleEdge(false, 1));
  EXPECT_FALSE(zipChains(h));
  EXPECT_EQ(h.vertexCount(), 2u);
}

// Seeded random DAGs: every rewrite, applied wherever it can act, keeps the source-to-sink
// sequences (with their multiplicity of paths).
TEST(SeqGraphMerge, RandomDagsKeepTheirSequences) {
  int changedSplit = 0, changedMerge = 0, changedZip = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    int32_t ids = 0;
    SeqGraph g(3, &ids);
    const int n = 4 + static_cast<int>(rng() % 6);
    std::vector<V*> vs;
    for (int i = 0; i < n; ++i) {
      std::string s(1 + rng() % 4, 'A');
      for (char& ch : s) ch = "ACGT"[rng() % 2 ? 1 : rng() % 4];  // C-rich, so suffixes are shared
      vs.push_back(add(g, s));
    }
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j)
        if (rng() % 3 == 0) g.addEdge(vs[i], vs[j], SimpleEdge(rng() % 4 == 0, 1 + static_cast<int>(rng() % 5)));
    const auto before = paths(g);
    for (int round = 0; round < 3; ++round) {
      std::vector<V*> all;
      for (V& v : g.vertices()) all.push_back(&v);
      for (V* v : all) {
        bool alive = false;
        for (V& w : g.vertices()) alive = alive || &w == v;
        if (!alive) continue;
        if (splitSharedSuffix(g, v)) {
          ++changedSplit;
          ASSERT_EQ(paths(g), before) << "split, seed " << seed;
        } else if (mergeSharedPredecessors(g, v)) {
          ++changedMerge;
          ASSERT_EQ(paths(g), before) << "merge, seed " << seed;
        }
      }
      if (zipChains(g)) {
        ++changedZip;
        ASSERT_EQ(paths(g), before) << "zip, seed " << seed;
      }
    }
  }
  EXPECT_GT(changedSplit, 20);
  EXPECT_GT(changedMerge, 5);
  EXPECT_GT(changedZip, 100);
}

}  // namespace
}  // namespace galvorin
