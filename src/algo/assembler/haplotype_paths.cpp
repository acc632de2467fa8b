#include "algo/assembler/haplotype_paths.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <iostream>
#include <utility>

namespace galvorin {
namespace GRAPH {

namespace {

using Vertex = SeqGraph::Vertex;

struct Candidate {
  bool isRef;
  double logw;
  const std::vector<HaplotypeInfo>* list;
  size_t index;
  double key;
  int64_t ikey() const { return std::llround(key * 1e8); }
};

// A binary max-heap on the integer key with a fixed tie discipline, so that equal keys
// come out in the same order on every platform: a new candidate rises only past a
// strictly smaller parent; the sinking one takes the right child only when the left is
// strictly smaller, and stops once that child is not greater.
class CandidateHeap {
 public:
  bool empty() const { return h_.empty(); }
  void push(const Candidate& c) {
    h_.push_back(c);
    size_t i = h_.size() - 1;
    while (i > 0) {
      const size_t p = (i - 1) / 2;
      if (!(h_[p].ikey() < h_[i].ikey())) break;
      std::swap(h_[p], h_[i]);
      i = p;
    }
  }
  Candidate pop() {
    Candidate top = h_.front();
    h_.front() = h_.back();
    h_.pop_back();
    size_t i = 0;
    for (;;) {
      const size_t l = 2 * i + 1, r = l + 1;
      if (l >= h_.size()) break;
      size_t c = l;
      if (r < h_.size() && h_[l].ikey() < h_[r].ikey()) c = r;
      if (!(h_[c].ikey() > h_[i].ikey())) break;
      std::swap(h_[c], h_[i]);
      i = c;
    }
    return top;
  }
  std::vector<Candidate>& items() { return h_; }

 private:
  std::vector<Candidate> h_;
};

// The graph's cached reference source and sink, else the first vertex without a
// reference in-edge but with a reference out-edge (and the reverse for the sink).
void referenceEnds(SeqGraph& g, const std::vector<Vertex*>& byId, Vertex*& source, Vertex*& sink) {
  auto hasRef = [](const SeqGraph::EdgePtrs& es) {
    for (const auto* e : es)
      if (e->data->isRef) return true;
    return false;
  };
  source = g.refSource;
  sink = g.refSink;
  if (!source)
    for (Vertex* v : byId)
      if (!hasRef(v->in) && hasRef(v->out)) {
        source = v;
        break;
      }
  if (!sink)
    for (Vertex* v : byId)
      if (!hasRef(v->out) && hasRef(v->in)) {
        sink = v;
        break;
      }
}

}  // namespace

void bestPaths(SeqGraph& g, int32_t maxHaps, std::vector<HaplotypeInfo>& out, bool debug) {
  out.clear();
  std::vector<int32_t> formerIds;
  std::vector<Vertex*> byId;
  for (Vertex& v : g.vertices()) {
    formerIds.push_back(v.data.id);
    v.data.id = static_cast<int32_t>(byId.size());
    byId.push_back(&v);
  }
  const size_t n = byId.size();
  if (n == 0) return;
  Vertex* source = nullptr;
  Vertex* sink = nullptr;
  referenceEnds(g, byId, source, sink);
  if (n == 1) {
    if (!source) source = byId[0];
    if (!sink) sink = byId[0];
  }
  if (!source) return;

  std::vector<std::vector<HaplotypeInfo>> lists(n);
  std::vector<uint8_t> state(n, 0);  // 0 unvisited, 1 in progress (a dead end if met again), 2 done
  const size_t cap = maxHaps > 0 ? static_cast<size_t>(maxHaps) : 0;
  auto finish = [&](Vertex* v) {
    const size_t id = static_cast<size_t>(v->data.id);
    std::vector<HaplotypeInfo>& mine = lists[id];
    if (v->out.empty()) {
      if (v == sink) {
        HaplotypeInfo h;
        h.bases = v->data.sequence;
        h.isRef = true;
        mine.push_back(std::move(h));
      }
    } else {
      CandidateHeap heap;
      double sum = 0;
      size_t total = 0;
      for (const SeqGraph::Edge* e : v->out) {
        const size_t w = static_cast<size_t>(e->target->data.id);
        if (state[w] != 2 || lists[w].empty()) continue;
        double weight = static_cast<double>(e->data->multiplicity);
        if (weight <= 0.5) weight = 0.5;
        sum += weight;
        total += lists[w].size();
        const double logw = std::log10(weight);
        heap.push({e->data->isRef, logw, &lists[w], 0, logw + lists[w].front().score});
      }
      if (!heap.empty()) {
        const double norm = std::log10(sum);
        for (Candidate& c : heap.items()) {
          c.logw -= norm;
          c.key -= norm;
        }
      }
      const size_t want = std::min(total, cap);
      while (mine.size() < want && !heap.empty()) {
        Candidate c = heap.pop();
        const HaplotypeInfo& r = (*c.list)[c.index];
        HaplotypeInfo h;
        h.score = c.logw + r.score;
        h.bases = v->data.sequence + r.bases;
        h.isRef = c.isRef && r.isRef;
        mine.push_back(std::move(h));
        if (c.index + 1 < c.list->size()) {
          ++c.index;
          c.key = (*c.list)[c.index].score + c.logw;
          heap.push(c);
        }
      }
    }
    state[id] = 2;
    if (debug) {
      std::cerr << "id " << formerIds[id] << '\n';
      for (size_t i = 0; i < mine.size(); ++i) std::cerr << i << ' ' << haplotypeInfoText(mine[i]) << '\n';
    }
  };
  struct Frame {
    Vertex* v;
    size_t next;
  };
  std::vector<Frame> stack{{source, 0}};
  state[static_cast<size_t>(source->data.id)] = 1;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.v->out.size()) {
      Vertex* v = f.v;
      stack.pop_back();
      finish(v);
      continue;
    }
    Vertex* w = f.v->out[f.next++]->target;
    if (state[static_cast<size_t>(w->data.id)] == 0) {
      state[static_cast<size_t>(w->data.id)] = 1;
      stack.push_back({w, 0});
    }
  }
  out = std::move(lists[static_cast<size_t>(source->data.id)]);
}

}  // namespace GRAPH
}  // namespace galvorin

namespace galvorin {
namespace GRAPH {

void coverEveryBranch(SeqGraph& g, std::vector<HaplotypeInfo>& paths) {
  std::vector<Vertex*> byId;
  for (Vertex& v : g.vertices()) {
    v.data.id = static_cast<int32_t>(byId.size());
    byId.push_back(&v);
  }
  const size_t n = byId.size();
  Vertex* source = nullptr;
  Vertex* sink = nullptr;
  referenceEnds(g, byId, source, sink);
  if (n < 2 || !source || !sink) return;
  auto id = [](const Vertex* v) { return static_cast<size_t>(v->data.id); };

  // Post-order from the source; an edge to a vertex still in progress is a dead end, as
  // in the best-path search, so only edges to vertices finished earlier count.
  std::vector<Vertex*> post;
  std::vector<uint8_t> state(n, 0);
  std::vector<size_t> rank(n, 0);
  struct Frame {
    Vertex* v;
    size_t next;
  };
  std::vector<Frame> stack{{source, 0}};
  state[id(source)] = 1;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.v->out.size()) {
      state[id(f.v)] = 2;
      rank[id(f.v)] = post.size();
      post.push_back(f.v);
      stack.pop_back();
      continue;
    }
    Vertex* w = f.v->out[f.next++]->target;
    if (state[id(w)] == 0) {
      state[id(w)] = 1;
      stack.push_back({w, 0});
    }
  }
  const double none = -std::numeric_limits<double>::infinity();
  auto forward = [&](const Vertex* u, const SeqGraph::Edge* e) {
    return state[id(e->target)] == 2 && rank[id(e->target)] < rank[id(u)];
  };
  auto weight = [](const SeqGraph::Edge* e) {
    const double w = static_cast<double>(e->data->multiplicity);
    return w <= 0.5 ? 0.5 : w;
  };
  // Best log10 path probability from each vertex to the sink, with the edge taken, and
  // each vertex's log10 normaliser over its edges that reach the sink.
  std::vector<double> suffix(n, none), norm(n, 0);
  std::vector<const SeqGraph::Edge*> next(n, nullptr);
  for (Vertex* v : post) {
    const size_t i = id(v);
    if (v->out.empty()) {
      if (v == sink) suffix[i] = 0;
      continue;
    }
    double sum = 0;
    for (const SeqGraph::Edge* e : v->out)
      if (forward(v, e) && suffix[id(e->target)] > none) sum += weight(e);
    if (sum <= 0) continue;
    norm[i] = std::log10(sum);
    for (const SeqGraph::Edge* e : v->out) {
      if (!forward(v, e) || !(suffix[id(e->target)] > none)) continue;
      const double s = std::log10(weight(e)) - norm[i] + suffix[id(e->target)];
      if (s > suffix[i]) {
        suffix[i] = s;
        next[i] = e;
      }
    }
  }
  if (!(suffix[id(source)] > none)) return;
  auto usable = [&](const Vertex* u, const SeqGraph::Edge* e) {
    return forward(u, e) && suffix[id(e->target)] > none;
  };
  auto logp = [&](const Vertex* u, const SeqGraph::Edge* e) { return std::log10(weight(e)) - norm[id(u)]; };
  // Best log10 probability from the source to each vertex, with the edge that reaches it.
  std::vector<double> prefix(n, none);
  std::vector<const SeqGraph::Edge*> prev(n, nullptr);
  prefix[id(source)] = 0;
  for (size_t k = post.size(); k-- > 0;) {
    Vertex* u = post[k];
    if (!(prefix[id(u)] > none)) continue;
    for (const SeqGraph::Edge* e : u->out) {
      if (!usable(u, e)) continue;
      const double s = prefix[id(u)] + logp(u, e);
      if (s > prefix[id(e->target)]) {
        prefix[id(e->target)] = s;
        prev[id(e->target)] = e;
      }
    }
  }

  // The edges the given paths take: each path's bases walked from the source, at each
  // vertex along the first usable edge whose target's sequence comes next.
  std::set<const SeqGraph::Edge*> covered;
  auto walk = [&](const std::string& bases) {
    const Vertex* v = source;
    size_t at = v->data.sequence.size();
    if (bases.compare(0, at, v->data.sequence) != 0) return;
    while (at < bases.size()) {
      const SeqGraph::Edge* taken = nullptr;
      for (const SeqGraph::Edge* e : v->out) {
        if (!usable(v, e)) continue;
        const std::string& s = e->target->data.sequence;
        if (bases.compare(at, s.size(), s) == 0) {
          taken = e;
          break;
        }
      }
      if (!taken) return;
      covered.insert(taken);
      at += taken->target->data.sequence.size();
      v = taken->target;
    }
  };
  std::set<std::string> held;
  for (const HaplotypeInfo& p : paths) {
    held.insert(p.bases);
    walk(p.bases);
  }
  for (size_t k = post.size(); k-- > 0;) {
    Vertex* u = post[k];
    if (!(prefix[id(u)] > none)) continue;
    for (const SeqGraph::Edge* e : u->out) {
      if (!usable(u, e) || covered.count(e)) continue;
      // The best path through e: the best prefix to u, e, the best suffix after it.
      std::vector<const Vertex*> head;
      bool isRef = e->data->isRef;
      for (const Vertex* x = u; x != source; x = prev[id(x)]->source) {
        head.push_back(x);
        isRef = isRef && prev[id(x)]->data->isRef;
      }
      head.push_back(source);
      HaplotypeInfo h;
      for (size_t j = head.size(); j-- > 0;) h.bases += head[j]->data.sequence;
      for (const Vertex* x = e->target;; x = next[id(x)]->target) {
        h.bases += x->data.sequence;
        if (!next[id(x)]) break;
        isRef = isRef && next[id(x)]->data->isRef;
      }
      h.score = prefix[id(u)] + logp(u, e) + suffix[id(e->target)];
      h.isRef = isRef;
      walk(h.bases);
      covered.insert(e);
      if (held.insert(h.bases).second) paths.push_back(std::move(h));
    }
  }
}

}  // namespace GRAPH
}  // namespace galvorin
