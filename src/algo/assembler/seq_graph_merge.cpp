/*
 * Simplifies a sequence graph without changing the sequences its paths spell. One step splits a
 * common ending off all predecessors of a vertex, another joins identical predecessors with their
 * successor, and a third collapses unbranched chains. The first prepares work for the second,
 * since the split leaves predecessors with equal sequences. Each step builds replacement vertices,
 * re-adds the outer edges with their reference flag and multiplicity, then removes the old
 * vertices, and returns whether the graph changed.
 */
#include "algo/assembler/seq_graph_merge.h"

#include <cstddef>
#include <memory_resource>
#include <set>
#include <stdexcept>
#include <string>

namespace galvorin {
namespace GRAPH {
namespace {

using Vertex = SeqGraph::Vertex;
using Edge = SeqGraph::Edge;

Vertex* newVertex(SeqGraph& g, std::string seq) {
  Vertex* v = g.addVertex();
  v->data.sequence = std::move(seq);
  v->data.id = g.nextVertexId();
  return v;
}

}  // namespace

// Needs at least two predecessors, each leading to v alone. ACGT and TTGT before v share the
// suffix GT, so the graph becomes AC to GT to v and TT to GT to v. Each predecessor gets its own
// copy of the suffix; mergeSharedPredecessors can join the copies afterwards. Pointers to the old
// predecessors are invalid after a true result.
bool splitSharedSuffix(SeqGraph& g, Vertex* v) {
  if (!v) throw std::runtime_error("v is NULL_Vertex");
  if (v->in.size() < 2) return false;
  std::vector<Vertex*> toSplit;
  for (Edge* e : v->in) toSplit.push_back(e->source);
  std::set<const Vertex*> outsOfV;
  for (Edge* e : v->out) outsOfV.insert(e->target);
  for (Vertex* m : toSplit)
    if (m == v || m->out.size() != 1 || m->out[0]->target != v || outsOfV.count(m)) return false;
  // The suffix cannot be longer than the shortest predecessor, which also keeps the indexing from
  // the end in range.
  size_t min = toSplit[0]->data.sequence.size();
  for (Vertex* m : toSplit) min = std::min(min, m->data.sequence.size());
  size_t s = 0;
  for (; s < min; ++s) {
    const std::string& f = toSplit[0]->data.sequence;
    const char c = f[f.size() - 1 - s];
    bool same = true;
    for (Vertex* m : toSplit) {
      const std::string& q = m->data.sequence;
      if (q[q.size() - 1 - s] != c) same = false;
    }
    if (!same) break;
  }
  const std::string& first = toSplit[0]->data.sequence;
  const std::string suffix = first.substr(first.size() - s);
  g.nextVertexId();  // the suffix template takes an id whether or not the split happens
  if (s == 0) return false;
  for (Vertex* m : toSplit) {
    // A reference source that consists of the suffix alone blocks the split.
    if (g.isRefSource(m)) {
      if (m->data.sequence.size() == s) return false;
      break;
    }
  }
  // If every predecessor equals the suffix, a split would only swap vertices for copies and still
  // report a change.
  bool allSuffix = true;
  for (Vertex* m : toSplit)
    if (m->data.sequence.size() != s) allSuffix = false;
  if (allSuffix) return false;

  // Removal waits until the loop is done, because removing an edge while walking m->in would
  // disturb that list.
  std::vector<Edge*> doomed;
  for (Vertex* m : toSplit) {
    Edge* out = m->out[0];
    Vertex* suffixCopy = newVertex(g, suffix);
    const size_t d = m->data.sequence.size() - s;
    Vertex* incoming = suffixCopy;
    if (d >= 1) {
      Vertex* prefixV = newVertex(g, m->data.sequence.substr(0, d));
      g.addEdge(prefixV, suffixCopy, SimpleEdge(out->data->isRef, 1));
      doomed.push_back(out);
      incoming = prefixV;
    }
    g.addEdge(suffixCopy, v, SimpleEdge(out->data->isRef, out->data->multiplicity));
    for (Edge* e : m->in) {
      g.addEdge(e->source, incoming, SimpleEdge(e->data->isRef, e->data->multiplicity));
      doomed.push_back(e);
    }
  }
  for (Edge* e : doomed) g.removeEdge(e);
  for (Vertex* m : toSplit) g.removeVertex(m);
  return true;
}

// Predecessors must spell the same sequence, lead only to v and have an incoming edge. One without
// incoming edges would leave nothing to reconnect, and its path would lose its start.
bool canMergePredecessors(const Vertex* v, const std::vector<Vertex*>& preds) {
  if (preds.empty()) return false;
  for (const Vertex* p : preds) {
    if (p->data.sequence != preds[0]->data.sequence) return false;
    if (p->out.size() != 1 || p->out[0]->target != v) return false;
    if (p->in.empty()) return false;
  }
  return true;
}

// Two predecessors GT before v = CC become one vertex GTCC, which takes over the incoming edges of
// both and the outgoing edges of v.
bool mergeSharedPredecessors(SeqGraph& g, Vertex* v) {
  std::vector<Vertex*> preds;
  for (Edge* e : v->in) preds.push_back(e->source);
  if (!canMergePredecessors(v, preds)) return false;
  Vertex* nv = newVertex(g, preds[0]->data.sequence + v->data.sequence);
  std::vector<Edge*> doomed;
  for (Vertex* p : preds) {
    for (Edge* e : p->in) {
      g.addEdge(e->source, nv, SimpleEdge(e->data->isRef, e->data->multiplicity));
      doomed.push_back(e);
    }
  }
  for (Edge* e : v->out) g.addEdge(nv, e->target, SimpleEdge(e->data->isRef, e->data->multiplicity));
  for (Edge* e : doomed) g.removeEdge(e);
  for (Vertex* p : preds) g.removeVertex(p);
  g.removeVertex(v);
  return true;
}

// Expects consecutive vertices of an unbranched path. A chain of one vertex is left as it is and
// reports no change.
bool mergeChain(SeqGraph& g, const std::vector<Vertex*>& chain) {
  if (chain.empty() || chain.front() == chain.back()) return false;
  size_t length = 0;
  for (Vertex* c : chain) length += c->data.sequence.size();
  std::string seq;
  seq.reserve(length);
  for (Vertex* c : chain) seq += c->data.sequence;
  Vertex* nv = newVertex(g, std::move(seq));
  // Copied first: an edge from the last vertex back to the first changes the in-list.
  // The copies live on the stack unless the vertex has an unusual number of edges.
  std::byte scratch[512];
  std::pmr::monotonic_buffer_resource local(scratch, sizeof scratch);
  const std::pmr::vector<Edge*> outs(chain.back()->out.begin(), chain.back()->out.end(), &local);
  for (Edge* e : outs) g.addEdge(nv, e->target, SimpleEdge(e->data->isRef, e->data->multiplicity));
  // Taken after the outgoing edges were added: an edge from the last vertex back to the first now
  // also exists as one from nv to the first, and is turned here into a loop on nv.
  const std::pmr::vector<Edge*> ins(chain.front()->in.begin(), chain.front()->in.end(), &local);
  for (Edge* e : ins) g.addEdge(e->source, nv, SimpleEdge(e->data->isRef, e->data->multiplicity));
  for (Vertex* c : chain) g.removeVertex(c);
  return true;
}

// Starts are collected before any merge. A start has one outgoing edge and does not itself
// continue an unbranched path, so no start lies inside another's chain and its pointer stays valid
// while other chains are replaced.
bool zipChains(SeqGraph& g) {
  std::vector<Vertex*> starts;
  for (Vertex& v : g.vertices()) {
    if (v.out.size() != 1) continue;
    if (v.in.size() != 1 || v.in[0]->source->out.size() > 1) starts.push_back(&v);
  }
  bool changed = false;
  std::vector<Vertex*> chain;
  for (Vertex* start : starts) {
    chain.assign(1, start);
    const bool f = start->data.isRef;
    Vertex* last = start;
    while (last->out.size() == 1) {
      Vertex* t = last->out[0]->target;
      // Stops at a joining vertex, a self-loop or a change of the reference flag. The walk cannot
      // return to its start, which either lacks a single incoming edge or follows a branching
      // vertex.
      if (t->in.size() != 1 || t == last || t->data.isRef != f) break;
      chain.push_back(t);
      last = t;
    }
    changed = mergeChain(g, chain) || changed;
  }
  return changed;
}

}  // namespace GRAPH
}  // namespace galvorin
