// Local rewrites of a sequence graph that keep its source-to-sink sequences: splitting
// a shared suffix off the predecessors of a vertex, merging identical predecessors into
// it, and zipping linear chains into single vertices. Every new vertex takes its id from
// the graph's counter at the moment it is made.
#pragma once

#include <vector>

#include "algo/assembler/assembly_graph.h"

namespace galvorin {
namespace GRAPH {

bool splitSharedSuffix(SeqGraph& g, SeqGraph::Vertex* v);
bool canMergePredecessors(const SeqGraph::Vertex* v, const std::vector<SeqGraph::Vertex*>& preds);
bool mergeSharedPredecessors(SeqGraph& g, SeqGraph::Vertex* v);
bool mergeChain(SeqGraph& g, const std::vector<SeqGraph::Vertex*>& chain);
bool zipChains(SeqGraph& g);

}  // namespace GRAPH
}  // namespace galvorin
