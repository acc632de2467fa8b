// Factoring the shared prefix and suffix out of sibling vertices.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/split_shared_sequence.h"
#include "support/seq_graph_walk.h"

namespace galvorin {
namespace {

using namespace GRAPH;
using V = SeqGraph::Vertex;
using testing_graphs::seqGraphPaths;

// Puts two sibling vertices between a shared top and an optional bottom, factors out what they
// have in common, and compares the rewired graph with a table of expected edges. The stages run in
// a fixed order: compute the shared sequences, build the split graph, then apply it to the outer
// graph. A second test skips the build and expects the apply to throw.
V* add(SeqGraph& g, const std::string& s) { return testing_graphs::addSeqVertex(g, s); }

std::multiset<std::string> paths(const SeqGraph& g) { return seqGraphPaths(g); }
// Edges are keyed by their end sequences, so two edges with the same texts collapse into one entry
// and the later one wins.
std::map<std::string, std::pair<int, bool>> edgeTable(const SeqGraph& g) {
  std::map<std::string, std::pair<int, bool>> t;
  for (const auto& e : g.edges())
    t[e.source->data.sequence + ">" + e.target->data.sequence] = {e.data->multiplicity, e.data->isRef};
  return t;
}

struct Case {
  const char* a;
  const char* b;
  bool withBottom;
  const char* prefix;
  const char* suffix;
  std::map<std::string, std::pair<int, bool>> edges;
};

TEST(SplitSharedSequence, DiamondsAndSinkBranches) {
  const Case cases[] = {
      {"ACGTT", "ACTTT", true, "AC", "TT",
       {{"T>AC", {1, true}}, {"AC>G", {2, true}}, {"AC>T", {3, false}}, {"G>TT", {4, true}},
        {"T>TT", {5, false}}, {"TT>C", {1, true}}}},
      // ACG is prefix only: one direct prefix-to-suffix edge worth in + out multiplicity.
      {"ACG", "ACGTA", true, "ACG", "",
       {{"T>ACG", {1, true}}, {"ACG>C", {6, true}}, {"ACG>TA", {3, false}}, {"TA>C", {5, false}}}},
      // Sink branches explained by the prefix: no suffix vertex, the prefix copy ends them.
      {"ACG", "ACG", false, "ACG", "", {{"T>ACG", {1, true}}}},
  };
  for (const Case& c : cases) {
    int32_t ids = 0;
    SeqGraph g(3, &ids);
    V* top = add(g, "T");
    V* a = add(g, c.a);
    V* b = add(g, c.b);
    V* bottom = c.withBottom ? add(g, "C") : nullptr;
    // The four weights differ so that an expected edge shows its origin: AC>G carries 2 from here,
    // G>TT carries 4 from below, and ACG>C carries 2 + 4 = 6.
    g.addEdge(top, a, SimpleEdge(true, 2));
    g.addEdge(top, b, SimpleEdge(false, 3));
    if (bottom) {
      g.addEdge(a, bottom, SimpleEdge(true, 4));
      g.addEdge(b, bottom, SimpleEdge(false, 5));
    }
    const auto before = paths(g);
    std::vector<V*> sibs{a, b};
    SplitSharedSequence split(&g, &sibs);
    split.computeSharedSequence();
    EXPECT_EQ(split.prefix, c.prefix) << c.a << "/" << c.b;
    EXPECT_EQ(split.suffix, c.suffix) << c.a << "/" << c.b;
    // Read just before the build, which takes the next two ids, prefix first, even when the suffix
    // is empty.
    const int32_t firstNew = ids;
    split.buildSplitGraph();
    EXPECT_EQ(split.prefixVertex->data.id, firstNew);
    EXPECT_EQ(split.suffixVertex->data.id, firstNew + 1);
    split.applyToGraph(top, bottom);
    EXPECT_EQ(edgeTable(g), c.edges) << c.a << "/" << c.b;
    // Without a bottom, both ACG branches spell TACG and become one path, so the multisets would
    // differ.
    if (c.withBottom) { EXPECT_EQ(paths(g), before) << c.a << "/" << c.b; }
    // Copies in the outer graph keep the split graph's ids.
    for (const V& v : g.vertices())
      if (v.data.sequence == c.prefix) { EXPECT_EQ(v.data.id, firstNew); }
  }
}

TEST(SplitSharedSequence, ApplyBeforeBuildIsRefused) {
  int32_t ids = 0;
  SeqGraph g(3, &ids);
  std::vector<V*> sibs{add(g, "AC"), add(g, "AG")};
  SplitSharedSequence split(&g, &sibs);
  split.computeSharedSequence();
  EXPECT_THROW(split.applyToGraph(nullptr, nullptr), std::runtime_error);
  // The refused call must leave the vertex count as it was.
  EXPECT_EQ(g.vertexCount(), 2u);
}

}  // namespace
}  // namespace galvorin
