/*
 * Replaces sibling vertices by one shared prefix, one shared suffix and the middles that differ.
 * computeSharedSequence has to run first, since buildSplitGraph cuts the siblings with the two
 * strings it leaves; applyToGraph then copies the finished split graph into the outer graph. Edge
 * flags and multiplicities are taken from the siblings while building, because applying removes
 * them.
 */
#include "algo/assembler/split_shared_sequence.h"

#include <map>
#include <stdexcept>

namespace galvorin {
namespace GRAPH {
namespace {

using Vertex = SeqGraph::Vertex;

// Edges are not carried over; applyToGraph adds them once both ends have their copies.
Vertex* copyInto(SeqGraph& g, const Vertex* v) {
  Vertex* c = g.addVertex();
  c->data.sequence = v->data.sequence;
  c->data.marker = v->data.marker;
  c->data.id = v->data.id;
  return c;
}

}  // namespace

void SplitSharedSequence::computeSharedSequence() {
  const std::vector<Vertex*>& v = *toSplits;
  size_t min = v[0]->data.sequence.size();
  for (const Vertex* m : v) min = std::min(min, m->data.sequence.size());
  const std::string& first = v[0]->data.sequence;
  size_t p = 0;
  for (; p < min; ++p) {
    bool same = true;
    for (const Vertex* m : v) same = same && m->data.sequence[p] == first[p];
    if (!same) break;
  }
  // The suffix may use only what the prefix left of the shortest sibling, so the two never
  // overlap. For AA and AAA the prefix takes both letters of AA, the suffix stays empty and the
  // middles are nothing and A.
  size_t s = 0;
  for (; s < min - p; ++s) {
    const char c = first[first.size() - 1 - s];
    bool same = true;
    for (const Vertex* m : v) same = same && m->data.sequence[m->data.sequence.size() - 1 - s] == c;
    if (!same) break;
  }
  prefix = first.substr(0, p);
  suffix = first.substr(first.size() - s);
}

void SplitSharedSequence::buildSplitGraph() {
  splitGraph.reset();
  remainders.clear();
  splitGraph = std::make_unique<SeqGraph>(graph->kmerSize, graph->vertexIdCounter);
  SeqGraph& sg = *splitGraph;
  prefixVertex = sg.addVertex();
  prefixVertex->data.sequence = prefix;
  prefixVertex->data.id = sg.nextVertexId();
  suffixVertex = sg.addVertex();
  suffixVertex->data.sequence = suffix;
  suffixVertex->data.id = sg.nextVertexId();
  for (const Vertex* m : *toSplits) {
    // A sibling without exactly one edge on a side counts as multiplicity 0 there and lends its
    // own reference flag.
    const int32_t inM = m->in.size() == 1 ? m->in[0]->data->multiplicity : 0;
    const bool inRef = m->in.size() == 1 ? m->in[0]->data->isRef : m->data.isRef;
    const int32_t outM = m->out.size() == 1 ? m->out[0]->data->multiplicity : 0;
    const bool outRef = m->out.size() == 1 ? m->out[0]->data->isRef : m->data.isRef;
    const long L = static_cast<long>(m->data.sequence.size()) - static_cast<long>(suffix.size()) -
                   static_cast<long>(prefix.size());
    // With no middle left, the sibling becomes a direct edge from prefix to suffix, its two
    // multiplicities summed.
    if (L < 1) {
      sg.addEdge(prefixVertex, suffixVertex, SimpleEdge(inRef || outRef, inM + outM));
      continue;
    }
    Vertex* r = sg.addVertex();
    r->data.sequence = m->data.sequence.substr(prefix.size(), static_cast<size_t>(L));
    r->data.id = sg.nextVertexId();
    remainders.push_back(r);
    sg.addEdge(prefixVertex, r, SimpleEdge(inRef, inM));
    sg.addEdge(r, suffixVertex, SimpleEdge(outRef, outM));
  }
}

void SplitSharedSequence::applyToGraph(Vertex* top, Vertex* bottom) {
  if (!splitGraph) throw std::runtime_error("splitGraph is NULL");
  SeqGraph& g = *graph;
  for (Vertex* m : *toSplits) g.removeVertex(m);
  std::map<const Vertex*, Vertex*> map;
  for (const Vertex* r : remainders) map[r] = copyInto(g, r);
  const bool hasPS = splitGraph->findEdge(prefixVertex, suffixVertex) != nullptr;
  const bool onlyPS = hasPS && prefixVertex->out.size() == 1;
  // An empty prefix still gets a vertex when there is no top to join the middles to. With a top,
  // the edges start at top itself. The suffix and bottom mirror this.
  const bool needPrefix = !prefix.empty() || (!top && !onlyPS);
  const bool needSuffix = !suffix.empty() || (!bottom && !onlyPS);
  Vertex* upper = top;
  if (needPrefix) {
    upper = copyInto(g, prefixVertex);
    if (top) {
      // The joining edge counts as reference if any branch behind it does.
      bool ref = false;
      for (const auto* e : prefixVertex->out) ref = ref || e->data->isRef;
      g.addEdge(top, upper, SimpleEdge(ref, 1));
    }
  }
  map[prefixVertex] = upper;
  Vertex* lower = bottom;
  if (needSuffix) {
    lower = copyInto(g, suffixVertex);
    if (bottom) {
      bool ref = false;
      for (const auto* e : suffixVertex->in) ref = ref || e->data->isRef;
      g.addEdge(lower, bottom, SimpleEdge(ref, 1));
    }
  }
  map[suffixVertex] = lower;
  if (upper) {
    for (const auto* e : prefixVertex->out) {
      if (e->target == suffixVertex) {
        if (lower) g.addEdge(upper, lower, SimpleEdge(e->data->isRef, e->data->multiplicity));
      } else {
        g.addEdge(upper, map[e->target], SimpleEdge(e->data->isRef, e->data->multiplicity));
      }
    }
  }
  if (lower) {
    // The direct edge is left to the prefix side above, so it is not added twice.
    for (const auto* e : suffixVertex->in)
      if (e->source != prefixVertex) g.addEdge(map[e->source], lower, SimpleEdge(e->data->isRef, e->data->multiplicity));
  }
}

}  // namespace GRAPH
}  // namespace galvorin
