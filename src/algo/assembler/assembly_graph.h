// The directed graphs of local assembly: the k-mer graph threaded from the region's
// sequences and the sequence graph made from it.
//
// Storage is our own bidirectional adjacency list. Vertices and edges live in linked
// lists, so a handle (the element's address) stays valid until that element is removed;
// out- and in-edge lists are vectors. Every list keeps insertion order and removal keeps
// the order of the rest: the graph algorithms take "the first" match in these orders, so
// their results depend on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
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
  std::vector<int64_t> sampleCounts;  // min-heap
};

template <class V, class E>
class DirectedGraph {
 public:
  struct Edge;
  struct Vertex {
    V data;
    int color = kWhite;
    uint64_t index = 0;
    std::vector<Edge*> out;
    std::vector<Edge*> in;
    typename std::list<Vertex>::iterator self;
  };
  struct Edge {
    Vertex* source = nullptr;
    Vertex* target = nullptr;
    int color = kWhite;
    std::unique_ptr<E> data;
    typename std::list<Edge>::iterator self;
  };
  using VertexList = std::list<Vertex>;
  using EdgeList = std::list<Edge>;

  DirectedGraph() = default;
  DirectedGraph(const DirectedGraph&) = delete;
  DirectedGraph& operator=(const DirectedGraph&) = delete;
  virtual ~DirectedGraph() = default;

  Vertex* addVertex() {
    vertices_.emplace_back();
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
    auto rec = std::make_unique<E>(e);
    rec->initCopy();
    edges_.emplace_back();
    Edge* x = &edges_.back();
    x->self = std::prev(edges_.end());
    x->source = u;
    x->target = v;
    x->data = std::move(rec);
    u->out.push_back(x);
    v->in.push_back(x);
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
    std::vector<Edge*> doomed(x->in.begin(), x->in.end());
    for (Edge* e : x->out)
      if (e->target != x) doomed.push_back(e);  // a self-loop is already listed once
    for (Edge* e : doomed) removeEdge(e);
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
  static void eraseFrom(std::vector<Edge*>& list, Edge* e) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == e) {
        list.erase(it);
        return;
      }
    }
  }

  VertexList vertices_;
  EdgeList edges_;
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

  int32_t singleSampleCapacity;
  int32_t refSourceKmerId = -1;
  int32_t refSinkKmerId = -1;
};

}  // namespace GRAPH
}  // namespace galvorin
