// The directed graphs of local assembly: the k-mer graph threaded from the region's
// sequences and the sequence graph made from it.
//
// Storage is our own bidirectional adjacency list. Vertices and edges live in linked
// lists, so a handle (the element's address) stays valid until that element is removed;
// out- and in-edge lists are vectors. Every list keeps insertion order and removal keeps
// the order of the rest: the graph algorithms take "the first" match in these orders, so
// their results depend on it.
//
// A graph is built, cleaned and dropped once per k-mer size and region, thousands of
// small nodes each time, so everything it holds (list nodes, edge records, adjacency
// vectors) comes from its own arena and is returned in one piece when the graph goes.
// Memory of removed elements is not reused before then: the cleaning passes remove at
// most what was built, so a graph's arena stays within a small multiple of its largest
// size. The arena is not thread-safe; neither is the graph.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/kmer_factory.h"

namespace galvorin {
namespace GRAPH {

enum Color : int { kWhite = 0, kGray = 1, kBlack = 4 };

struct SeqStringVertex {
  std::string sequence;
  char marker = 0;
  bool isRef = false;
  int32_t id = -1;
};

struct MultiSampleKmerVertex {
  const Kmer* kmer = nullptr;
  char marker = 0;
  bool isRef = false;
  int32_t id = -1;
  int32_t kmerId = -1;
};

std::string vertexName(const SeqStringVertex& v);
std::string vertexName(const MultiSampleKmerVertex& v);

class SimpleEdge {
 public:
  SimpleEdge() = default;
  SimpleEdge(bool ref, int32_t m) : multiplicity(m), isRef(ref) {}
  virtual ~SimpleEdge() = default;
  virtual std::string label() const { return std::to_string(multiplicity); }
  // Called on the graph's own copy when a record is added as a new edge.
  void initCopy() {}
  int32_t pruningMultiplicity() const { return multiplicity; }

  int32_t multiplicity = 0;
  bool isRef = false;
};

// The per-sample counts an edge keeps, as a min-heap. An edge holds at most its capacity
// plus the one being added, and the callers' graphs keep one or two, so the first few sit
// in the edge itself; past them the counts move to a vector for good.
class SampleCounts {
 public:
  using value_type = int64_t;
  using iterator = int64_t*;
  using const_iterator = const int64_t*;
  static constexpr size_t kInline = 3;

  explicit SampleCounts(int64_t first) { reset(first); }
  void reset(int64_t first) {
    spill_.clear();
    spilled_ = false;
    inline_[0] = first;
    size_ = 1;
  }
  void push_back(int64_t v) {
    if (!spilled_ && size_ < kInline) {
      inline_[size_++] = v;
      return;
    }
    if (!spilled_) {
      spill_.assign(inline_, inline_ + size_);
      spilled_ = true;
    }
    spill_.push_back(v);
    ++size_;
  }
  void pop_back() {
    if (spilled_) spill_.pop_back();
    --size_;
  }
  size_t size() const { return size_; }
  int64_t front() const { return *begin(); }
  int64_t* begin() { return spilled_ ? spill_.data() : inline_; }
  int64_t* end() { return begin() + size_; }
  const int64_t* begin() const { return spilled_ ? spill_.data() : inline_; }
  const int64_t* end() const { return begin() + size_; }
  friend bool operator==(const SampleCounts& a, const std::vector<int64_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  int64_t inline_[kInline];
  size_t size_ = 0;
  bool spilled_ = false;
  std::vector<int64_t> spill_;
};

class MultiSampleEdge : public SimpleEdge {
 public:
  MultiSampleEdge(bool ref, int32_t m, uint64_t capacity);
  std::string label() const override;
  void initCopy();
  // The smallest retained per-sample count.
  int32_t pruningMultiplicity() const { return static_cast<int32_t>(sampleCounts.front()); }
  // Closes the current sample: its count joins the heap, which keeps the largest ones.
  void flushSampleCount();
  void addCount(int32_t n) {
    multiplicity += n;
    currentSampleCount += n;
  }

  int64_t currentSampleCount = 0;
  uint64_t singleSampleCapacity = 0;
  SampleCounts sampleCounts;
};

// An edge's record, held inside the edge rather than behind a second allocation; the
// graph code reaches it with `->` as through a pointer.
template <class E>
struct InPlaceRecord {
  explicit InPlaceRecord(const E& e) : value(e) {}
  E* operator->() { return &value; }
  const E* operator->() const { return &value; }
  E& operator*() { return value; }
  const E& operator*() const { return value; }
  E value;
};

template <class V, class E>
class DirectedGraph {
 public:
  struct Edge;
  using EdgePtrs = std::pmr::vector<Edge*>;
  struct Vertex {
    explicit Vertex(std::pmr::memory_resource* arena) : out(arena), in(arena) {}
    V data;
    int color = kWhite;
    uint64_t index = 0;
    EdgePtrs out;
    EdgePtrs in;
    typename std::pmr::list<Vertex>::iterator self;
  };
  struct Edge {
    Edge(Vertex* u, Vertex* v, const E& e) : source(u), target(v), data(e) {}
    Vertex* source = nullptr;
    Vertex* target = nullptr;
    int color = kWhite;
    InPlaceRecord<E> data;
    typename std::pmr::list<Edge>::iterator self;
  };
  using VertexList = std::pmr::list<Vertex>;
  using EdgeList = std::pmr::list<Edge>;

  DirectedGraph() = default;
  DirectedGraph(const DirectedGraph&) = delete;
  DirectedGraph& operator=(const DirectedGraph&) = delete;
  virtual ~DirectedGraph() = default;

  Vertex* addVertex() {
    vertices_.emplace_back(&arena_);
    Vertex* v = &vertices_.back();
    v->self = std::prev(vertices_.end());
    return v;
  }

  // A second edge between the same pair folds into the first: multiplicities add and
  // the reference flag is or-ed; nothing else of the existing edge changes.
  Edge* addEdge(Vertex* u, Vertex* v, const E& e) {
    for (Edge* x : u->out) {
      if (x->target == v) {
        x->data->multiplicity += e.multiplicity;
        x->data->isRef = x->data->isRef || e.isRef;
        return x;
      }
    }
    edges_.emplace_back(u, v, e);
    Edge* x = &edges_.back();
    x->self = std::prev(edges_.end());
    try {
      x->data->initCopy();
      u->out.push_back(x);
      v->in.push_back(x);
    } catch (...) {
      if (!u->out.empty() && u->out.back() == x) u->out.pop_back();
      edges_.erase(x->self);
      throw;
    }
    if (e.isRef) {
      u->data.isRef = true;
      v->data.isRef = true;
    }
    return x;
  }

  void removeEdge(Edge* e) {
    eraseFrom(e->source->out, e);
    eraseFrom(e->target->in, e);
    edges_.erase(e->self);
  }

  virtual bool removeVertex(Vertex* x) {
    if (!x) return false;
    std::vector<Edge*>& doomed = doomed_;
    doomed.assign(x->in.begin(), x->in.end());
    for (Edge* e : x->out)
      if (e->target != x) doomed.push_back(e);  // a self-loop is already listed once
    for (Edge* e : doomed) removeEdge(e);
    doomed.clear();
    vertices_.erase(x->self);
    return true;
  }

  Edge* findEdge(Vertex* u, Vertex* v) const {
    for (Edge* x : u->out)
      if (x->target == v) return x;
    return nullptr;
  }

  VertexList& vertices() { return vertices_; }
  const VertexList& vertices() const { return vertices_; }
  EdgeList& edges() { return edges_; }
  const EdgeList& edges() const { return edges_; }
  size_t vertexCount() const { return vertices_.size(); }
  size_t edgeCount() const { return edges_.size(); }
  static int32_t outDegree(const Vertex* v) { return static_cast<int32_t>(v->out.size()); }
  static int32_t inDegree(const Vertex* v) { return static_cast<int32_t>(v->in.size()); }

 private:
  static constexpr size_t kArenaFirstBlock = 16 * 1024;

  static void eraseFrom(EdgePtrs& list, Edge* e) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == e) {
        list.erase(it);
        return;
      }
    }
  }

  // removeVertex's edge list, kept from call to call: graphs are pruned a vertex at a time.
  std::vector<Edge*> doomed_;
  // Declared before the lists, so it outlives them.
  std::pmr::monotonic_buffer_resource arena_{kArenaFirstBlock};
  VertexList vertices_{&arena_};
  EdgeList edges_{&arena_};
};

template <class V, class E>
class SeqBaseGraph : public DirectedGraph<V, E> {
 public:
  using Base = DirectedGraph<V, E>;
  using Vertex = typename Base::Vertex;
  using Edge = typename Base::Edge;

  SeqBaseGraph(int32_t kmerSize, int32_t* vertexIdCounter)
      : kmerSize(kmerSize), vertexIdCounter(vertexIdCounter) {
    if (kmerSize < 1) throw std::runtime_error("kmerSize must >= 1");
  }

  int32_t nextVertexId() { return (*vertexIdCounter)++; }

  bool isRefSource(const Vertex* v) const {
    if (refSource) return v == refSource;
    for (const Edge* e : v->in)
      if (e->data->isRef) return false;
    for (const Edge* e : v->out)
      if (e->data->isRef) return true;
    return this->vertexCount() == 1;
  }
  bool isRefSink(const Vertex* v) const {
    if (refSink) return v == refSink;
    for (const Edge* e : v->out)
      if (e->data->isRef) return false;
    for (const Edge* e : v->in)
      if (e->data->isRef) return true;
    return this->vertexCount() == 1;
  }
  Vertex* findRefSource() {
    for (Vertex& v : this->vertices())
      if (isRefSource(&v)) return &v;
    return nullptr;
  }
  Vertex* findRefSink() {
    for (Vertex& v : this->vertices())
      if (isRefSink(&v)) return &v;
    return nullptr;
  }
  // Only the source cache protects an isolated vertex; the sink cache does not.
  void removeOrphanVertices() {
    auto& vs = this->vertices();
    for (auto it = vs.begin(); it != vs.end();) {
      Vertex* v = &*it;
      ++it;
      if (v->in.empty() && v->out.empty() && !isRefSource(v)) this->removeVertex(v);
    }
  }

  int32_t kmerSize;
  Vertex* refSource = nullptr;
  Vertex* refSink = nullptr;
  int32_t* vertexIdCounter;
};

using SeqGraph = SeqBaseGraph<SeqStringVertex, SimpleEdge>;

class SeqKmerGraph : public SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge> {
 public:
  SeqKmerGraph(int32_t kmerSize, int32_t* vertexIdCounter, int32_t singleSampleCapacity)
      : SeqBaseGraph(kmerSize, vertexIdCounter), singleSampleCapacity(singleSampleCapacity) {}

  virtual std::unique_ptr<MultiSampleEdge> createEdge(bool isRef, int32_t multiplicity) const;
  // The same record by value, for a caller that adds it at once.
  MultiSampleEdge edgeRecord(bool isRef, int32_t multiplicity) const;

  int32_t singleSampleCapacity;
  int32_t refSourceKmerId = -1;
  int32_t refSinkKmerId = -1;
};

}  // namespace GRAPH
}  // namespace galvorin
