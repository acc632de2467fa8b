/*
 * Tests, thins and converts assembly graphs with iterative walks, so deep graphs cost no call
 * stack. The walks for cycles and weak chains keep their state in vertex and edge colours, which
 * each resets on entry, so no colour survives from one call to the next. Conversion to a sequence
 * graph uses the vertex index as scratch instead.
 */
#include "algo/assembler/graph_ops.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <unordered_set>
#include <utility>

namespace galvorin {
namespace GRAPH {

// Depth-first search in three colours: white is unvisited, gray is on the current path, black is
// finished. An edge into a gray vertex closes a cycle. The search runs on after the first hit, so
// every vertex ends black.
bool hasCycle(SeqKmerGraph& g) {
  using Vertex = SeqKmerGraph::Vertex;
  for (Vertex& v : g.vertices()) v.color = kWhite;
  bool cycle = false;
  std::vector<std::pair<Vertex*, size_t>> stack;
  for (Vertex& root : g.vertices()) {
    if (root.color != kWhite) continue;
    root.color = kGray;
    stack.assign(1, {&root, 0});
    while (!stack.empty()) {
      auto& top = stack.back();
      Vertex* v = top.first;
      if (top.second == v->out.size()) {
        v->color = kBlack;
        stack.pop_back();
        continue;
      }
      // The cursor moves on through top before the push below, which may reallocate the stack and
      // leave top dangling.
      Vertex* w = v->out[top.second++]->target;
      if (w->color == kGray) {
        cycle = true;
      } else if (w->color == kWhite) {
        w->color = kGray;
        stack.push_back({w, 0});
      }
    }
  }
  return cycle;
}

// Judges unbranched chains as a whole: one reference edge or one edge of enough weight keeps all
// of it. With pruneFactor 2, weights 1, 5, 1 all stay and 1, 1 both go. A factor of zero or less
// changes nothing.
void pruneLowWeightChains(SeqKmerGraph& g, int32_t pruneFactor) {
  using Vertex = SeqKmerGraph::Vertex;
  using Edge = SeqKmerGraph::Edge;
  if (pruneFactor <= 0) return;
  for (Edge& e : g.edges()) e.color = kWhite;
  std::vector<Edge*> chain;
  for (Vertex& s : g.vertices()) {
    // Chains start where the walk below would stop, at branches, merges and the reference source,
    // and also at heads, so no edge falls into two chains.
    const bool start = s.out.size() > 1 || s.in.size() > 1 || g.isRefSource(&s) || (s.in.empty() && !s.out.empty());
    if (!start) continue;
    for (Edge* e : s.out) {
      chain.assign(1, e);
      Vertex* t = e->target;
      while (t->out.size() == 1 && t->in.size() <= 1 && !g.isRefSource(t)) {
        chain.push_back(t->out[0]);
        t = t->out[0]->target;
        if (chain.size() > g.edgeCount()) break;  // a ring behind the start: every edge seen
      }
      bool strong = false;
      for (Edge* c : chain)
        if (c->data->isRef || c->data->pruningMultiplicity() >= pruneFactor) strong = true;
      if (strong)
        for (Edge* c : chain) c->color = kBlack;
    }
  }
  auto& es = g.edges();
  for (auto it = es.begin(); it != es.end();) {
    Edge* e = &*it;
    // Step on before removeEdge can take the current element out of the list.
    ++it;
    if (e->color != kBlack) g.removeEdge(e);
  }
  g.removeOrphanVertices();
}

// The caller owns the returned graph. Heads keep their whole k-mer and other vertices one base, so
// a path spells its sequence once: ACG, CGT, GTA become ACG, T, A, which reads ACGTA. Every vertex
// must have a k-mer.
SeqGraph* convertToSeqGraph(SeqKmerGraph& kg, int32_t* vertexIdCounter) {
  auto* sg = new SeqGraph(kg.kmerSize, vertexIdCounter);
  try {
    // Each k-mer vertex's index is its place in `made` while the edges are copied.
    std::vector<SeqGraph::Vertex*> made;
    made.reserve(kg.vertexCount());
    for (auto& kv : kg.vertices()) {
      SeqGraph::Vertex* v = sg->addVertex();
      const Kmer* k = kv.data.kmer;
      if (kv.in.empty())
        v->data.sequence.assign(k->bases, static_cast<size_t>(k->length));
      else
        v->data.sequence.assign(1, k->bases[k->length - 1]);
      v->data.id = sg->nextVertexId();
      v->data.marker = kv.data.marker;
      kv.index = made.size();
      made.push_back(v);
    }
    for (const auto& e : kg.edges())
      sg->addEdge(made[e.source->index], made[e.target->index], SimpleEdge(e.data->isRef, e.data->multiplicity));
  } catch (...) {
    delete sg;
    throw;
  }
  return sg;
}

// Cuts non-reference edges leading into the reference source or out of the sink, and stops at
// reference edges. Without both ends the graph is left as it is.
void trimNonRefEnds(SeqGraph& g) {
  using Vertex = SeqGraph::Vertex;
  using Edge = SeqGraph::Edge;
  Vertex* source = g.refSource ? g.refSource : g.findRefSource();
  Vertex* sink = g.refSink ? g.refSink : g.findRefSink();
  if (!source || !sink) return;
  // An edge queued twice must not be removed twice: removed edges are remembered by address
  // until the walk ends (the walk never adds edges, so an address is not reused meanwhile).
  std::unordered_set<const Edge*> removed;
  auto walk = [&](Vertex* from, bool upstream) {
    std::deque<Edge*> work(upstream ? from->in.begin() : from->out.begin(),
                           upstream ? from->in.end() : from->out.end());
    while (!work.empty()) {
      Edge* e = work.front();
      work.pop_front();
      // The address lookup must come first, because a removed edge may not be dereferenced for
      // isRef.
      if (removed.count(e) || e->data->isRef) continue;
      Vertex* next = upstream ? e->source : e->target;
      const auto& more = upstream ? next->in : next->out;
      work.insert(work.end(), more.begin(), more.end());
      removed.insert(e);
      g.removeEdge(e);
    }
  };
  walk(source, true);
  walk(sink, false);
  g.removeOrphanVertices();
}

// Takes ownership of the graph. The throwing case holds a null graph, so nothing leaks although
// the destructor does not run then.
SeqGraphResult::SeqGraphResult(int32_t status, SeqGraph* graph) : status(status), graph(graph) {
  if (!graph && status != 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "graph is NULL, status is %d", status);
    throw std::string(buf);
  }
}

SeqGraphResult::~SeqGraphResult() { delete graph; }

}  // namespace GRAPH
}  // namespace galvorin
