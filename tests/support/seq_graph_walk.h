// Shared by the sequence-graph tests: building vertices by hand and the brute-force
// walker whose source-to-sink sequences every graph rewrite must keep.
#pragma once

#include <set>
#include <string>

#include "algo/assembler/assembly_graph.h"

namespace galvorin {
namespace testing_graphs {

inline GRAPH::SeqGraph::Vertex* addSeqVertex(GRAPH::SeqGraph& g, const std::string& sequence) {
  GRAPH::SeqGraph::Vertex* v = g.addVertex();
  v->data.sequence = sequence;
  v->data.id = g.nextVertexId();
  return v;
}

inline void walkSeqPaths(const GRAPH::SeqGraph::Vertex* v, std::string acc, std::multiset<std::string>& out) {
  acc += v->data.sequence;
  if (v->out.empty()) out.insert(acc);
  for (const auto* e : v->out) walkSeqPaths(e->target, acc, out);
}

// Every sequence from a vertex without in-edges to one without out-edges, with repeats.
inline std::multiset<std::string> seqGraphPaths(const GRAPH::SeqGraph& g) {
  std::multiset<std::string> out;
  for (const auto& v : g.vertices())
    if (v.in.empty()) walkSeqPaths(&v, "", out);
  return out;
}

}  // namespace testing_graphs
}  // namespace galvorin
