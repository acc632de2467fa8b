// Factors the common prefix and suffix out of sibling vertices of a sequence graph (the
// middles of a diamond, or the sink branches of a fork): a small split graph holds the
// prefix, the suffix and each sibling's distinct middle, and is then wired into the
// outer graph in place of the siblings. Short-lived: one object per attempt.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"

namespace galvorin {
namespace GRAPH {

class SplitSharedSequence {
 public:
  using Vertex = SeqGraph::Vertex;
  SplitSharedSequence(SeqGraph* graph, const std::vector<Vertex*>* toSplits) : graph(graph), toSplits(toSplits) {}
  virtual ~SplitSharedSequence() = default;

  void computeSharedSequence();
  void buildSplitGraph();
  // top and bottom may be null (sink or source branches).
  void applyToGraph(Vertex* top, Vertex* bottom);

  SeqGraph* graph;
  std::string prefix, suffix;
  Vertex* prefixVertex = nullptr;
  Vertex* suffixVertex = nullptr;
  const std::vector<Vertex*>* toSplits;
  std::unique_ptr<SeqGraph> splitGraph;
  std::vector<Vertex*> remainders;
};

}  // namespace GRAPH
}  // namespace galvorin
