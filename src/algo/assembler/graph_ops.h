// Checks and thinning of the assembly graphs between threading and haplotype paths:
// cycle test, low-weight chain pruning, removal of what no reference path passes,
// the conversion of a k-mer graph into a sequence graph and the trim of its outer ends.
//
// Searches use explicit stacks and keep their marks in the graph's own colours and
// scratch indexes, so they allocate no side tables.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"

namespace galvorin {
namespace GRAPH {

bool hasCycle(SeqKmerGraph& g);
void pruneLowWeightChains(SeqKmerGraph& g, int32_t pruneFactor);

// Keeps only vertices that are reachable from the reference source and reach the sink.
template <class V, class E>
void removeUnreferencedPaths(SeqBaseGraph<V, E>& g) {
  using Vertex = typename SeqBaseGraph<V, E>::Vertex;
  Vertex* source = g.refSource ? g.refSource : g.findRefSource();
  Vertex* sink = g.refSink ? g.refSink : g.findRefSink();
  if (!source || !sink) throw std::runtime_error("must have ref source and sink");
  std::vector<Vertex*> stack;
  stack.reserve(std::max<size_t>(1, g.vertexCount() / 2));
  auto mark = [&](Vertex* from, bool forward) {
    for (Vertex& v : g.vertices()) v.color = kWhite;
    from->color = kGray;
    stack.assign(1, from);
    while (!stack.empty()) {
      Vertex* v = stack.back();
      stack.pop_back();
      const auto& list = forward ? v->out : v->in;
      for (auto* e : list) {
        Vertex* w = forward ? e->target : e->source;
        if (w->color == kWhite) {
          w->color = kGray;
          stack.push_back(w);
        }
      }
      v->color = kBlack;
    }
  };
  mark(source, true);
  for (Vertex& v : g.vertices()) v.index = v.color == kBlack ? 1 : 0;
  mark(sink, false);
  auto& vs = g.vertices();
  for (auto it = vs.begin(); it != vs.end();) {
    Vertex* v = &*it;
    ++it;
    if (!(v->index == 1 && v->color == kBlack)) g.removeVertex(v);
  }
}

// Overwrites the k-mer vertices' `index` (scratch of the conversion).
SeqGraph* convertToSeqGraph(SeqKmerGraph& kg, int32_t* vertexIdCounter);
void trimNonRefEnds(SeqGraph& g);

struct SeqGraphResult {
  // A null graph is allowed only with status 0; otherwise a std::string is thrown.
  SeqGraphResult(int32_t status, SeqGraph* graph);
  ~SeqGraphResult();
  SeqGraphResult(const SeqGraphResult&) = delete;
  SeqGraphResult& operator=(const SeqGraphResult&) = delete;

  int32_t status;
  SeqGraph* graph;
};

}  // namespace GRAPH
}  // namespace galvorin
