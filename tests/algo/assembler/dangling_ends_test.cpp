// Dangling tails and heads joined back to the reference path.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/dangling_ends.h"
#include "algo/assembler/kmer_factory.h"

namespace galvorin {
namespace {

using namespace GRAPH;
using V = SeqKmerGraph::Vertex;

constexpr int32_t K = 7;

// A reference of unique 7-mers, from the first seed that gives one.
std::string uniqueReference(size_t n) {
  for (uint32_t seed = 1;; ++seed) {
    std::mt19937 rng(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back("ACGT"[rng() % 4]);
    std::set<std::string> seen;
    bool ok = true;
    for (size_t i = 0; i + K <= n && ok; ++i) ok = seen.insert(s.substr(i, K)).second;
    if (ok) return s;
  }
}

// A de Bruijn style graph made by hand: every distinct k-mer one vertex.
struct Graph {
  KMerFactory pool;
  std::vector<std::unique_ptr<std::string>> texts;
  std::map<std::string, V*> byKmer;
  int32_t ids = 0;
  SeqKmerGraph g{K, &ids, 2};
  V* vertex(const std::string& kmer) {
    auto it = byKmer.find(kmer);
    if (it != byKmer.end()) return it->second;
    texts.push_back(std::make_unique<std::string>(kmer));
    const std::string& t = *texts.back();
    const uint64_t id = pool.intern(t.data(), K, kmerHash(t.data(), K));
    V* v = g.addVertex();
    v->data.kmer = pool.infos()[id].kmer;
    v->data.kmerId = static_cast<int32_t>(id);
    v->data.id = g.nextVertexId();
    byKmer[kmer] = v;
    return v;
  }
  // Threads `seq`; returns its vertices.
  std::vector<V*> path(const std::string& seq, bool ref, int m = 3) {
    std::vector<V*> out;
    for (size_t i = 0; i + K <= seq.size(); ++i) {
      V* v = vertex(seq.substr(i, K));
      if (!out.empty()) g.addEdge(out.back(), v, *g.createEdge(ref, m));
      out.push_back(v);
    }
    if (ref) {
      g.refSource = out.front();
      g.refSink = out.back();
    }
    return out;
  }
  static std::string kmer(const V* v) { return std::string(v->data.kmer->bases, K); }
};

char other(char c) { return c == 'A' ? 'C' : 'A'; }

TEST(DanglingEnds, TailJoinsWhereItsMatchingSuffixStarts) {
  const std::string ref = uniqueReference(60);
  const size_t b = 20, s = b + K;  // branch at r_b; the branch's first new base is s
  struct Case {
    int32_t minLength;
    size_t tail;  // branch bases after the SNP
    int32_t added;
  } cases[] = {
      {4, 3, 1},  // branching vertex + 4 new vertices > 4
      {5, 3, 0},  // exactly the minimum: not tried
      {0, 0, 0},  // one new vertex: tried, but no matching suffix to join
      {2, 2, 1},
  };
  for (const Case& c : cases) {
    Graph gr;
    std::vector<V*> r = gr.path(ref, true);
    std::string alt = ref.substr(b, K) + other(ref[s]) + ref.substr(s + 1, c.tail);
    std::vector<V*> a = gr.path(alt, false);
    ASSERT_EQ(a.front(), r[b]);
    ASSERT_TRUE(a.back()->out.empty());
    const size_t edges = gr.g.edgeCount();
    DanglingEndRecovery rec(&gr.g, &gr.pool);
    EXPECT_EQ(rec.recoverDanglingTails(2, c.minLength), c.added) << c.minLength << " " << c.tail;
    EXPECT_EQ(gr.g.edgeCount(), edges + static_cast<size_t>(c.added));
    if (c.added) {
      // From the SNP's own k-mer to the reference vertex after the SNP position.
      SeqKmerGraph::Edge* e = gr.g.findEdge(a[1], r[b + 2]);
      ASSERT_NE(e, nullptr);
      EXPECT_FALSE(e->data->isRef);
      EXPECT_EQ(e->data->multiplicity, 1);
      // Again: nothing new, and the edge is not raised.
      rec.recoverDanglingTails(2, c.minLength);
      EXPECT_EQ(gr.g.edgeCount(), edges + 1);
      EXPECT_EQ(e->data->multiplicity, 1);
    }
  }
}

TEST(DanglingEnds, WeakTailEdgeAndReferenceEndsAreNoCandidates) {
  const std::string ref = uniqueReference(60);
  Graph gr;
  std::vector<V*> r = gr.path(ref, true);
  const size_t b = 20, s = b + K;
  std::string alt = ref.substr(b, K) + other(ref[s]) + ref.substr(s + 1, 3);
  std::vector<V*> a = gr.path(alt, false, 1);  // below the prune factor everywhere
  DanglingEndRecovery rec(&gr.g, &gr.pool);
  EXPECT_EQ(rec.recoverDanglingTails(2, 4), 0);
  EXPECT_EQ(rec.recoverDanglingHeads(2, 4), 0);  // the reference source is no head

  Graph one;
  one.vertex(ref.substr(0, K));
  DanglingEndRecovery lone(&one.g, &one.pool);
  EXPECT_EQ(lone.recoverDanglingTails(2, 0), 0);
  EXPECT_EQ(lone.recoverDanglingHeads(2, 0), 0);
  EXPECT_EQ(one.g.edgeCount(), 0u);

  V* v = r.back();
  EXPECT_THROW(rec.recoverTail(r[3], 2, 0), std::runtime_error);
  EXPECT_EQ(rec.recoverTail(v, 2, 0), 0);
}

// A read starting `lead` bases before a SNP at reference position s: its k-mers that
// hold the SNP form a head ending on the reference vertex that starts at s + 1.
TEST(DanglingEnds, HeadJoinsAtTheReferenceVertexBeforeIt) {
  const std::string ref = uniqueReference(80);
  const size_t s = 40;
  struct Case {
    size_t lead;
    int32_t maxMismatches;
    bool secondSnp;  // also at s - 2
    int32_t added;
    size_t newVertices;
  } cases[] = {
      {K - 1, -1, false, 1, 0},  // k head vertices: joined as they are
      {3, -1, false, 1, 4},      // four head vertices: grown first
      {2, -1, false, 0, 0},      // three head vertices plus the join: the minimum length
      {K - 1, 1, true, 0, 0},    // two differences over a budget of one
      {K - 1, 2, true, 1, 3},    // the furthest difference lies past the head: grown
  };
  for (const Case& c : cases) {
    Graph gr;
    std::vector<V*> r = gr.path(ref, true);
    std::string genome = ref;
    genome[s] = other(ref[s]);
    if (c.secondSnp) genome[s - 2] = other(ref[s - 2]);
    const std::string read = genome.substr(s - c.lead, c.lead + 2 * K);
    std::vector<V*> h = gr.path(read, false);
    ASSERT_TRUE(h.front()->in.empty());
    const size_t vertices = gr.g.vertexCount(), edges = gr.g.edgeCount();
    DanglingEndRecovery rec(&gr.g, &gr.pool, c.maxMismatches);
    EXPECT_EQ(rec.recoverDanglingHeads(2, 4), c.added) << c.lead;
    EXPECT_EQ(gr.g.vertexCount(), vertices + c.newVertices) << c.lead;
    if (!c.added) {
      EXPECT_EQ(gr.g.edgeCount(), edges);
      continue;
    }
    // The join is at the furthest difference from the join vertex: the edge leaves the
    // reference vertex just before the genome k-mer that starts one base past it.
    const size_t idx = c.secondSnp ? K + 2 : K;
    const size_t first = s + 1 - idx;
    V* from = r[first - 1];
    std::vector<V*> into;
    for (auto* e : from->out)
      if (!e->data->isRef) into.push_back(e->target);
    ASSERT_EQ(into.size(), 1u);
    V* x = into[0];
    std::string spelled = Graph::kmer(x);
    while (x->out.size() == 1 && !x->data.isRef) {
      EXPECT_EQ(x->out[0]->data->multiplicity, 3);  // grown vertices carry the old head's weight
      x = x->out[0]->target;
      spelled.push_back(Graph::kmer(x).back());
    }
    EXPECT_EQ(x, r[s + 1]);
    EXPECT_EQ(spelled, genome.substr(first, spelled.size()));
    // A grown head keeps its old vertex without its out-edge.
    if (c.newVertices) {
      EXPECT_TRUE(h.front()->out.empty());
    }
  }
}

TEST(DanglingEnds, ReferenceHeadOfOneVertexIsNotJoined) {
  const std::string ref = uniqueReference(60);
  Graph gr;
  std::vector<V*> r = gr.path(ref, true);
  // A second reference-flagged vertex without in-edges, feeding the reference path.
  V* x = gr.vertex(std::string(K, 'A') == ref.substr(0, K) ? std::string(K, 'C') : std::string(K, 'A'));
  x->data.isRef = true;
  gr.g.addEdge(x, r[10], *gr.g.createEdge(false, 3));
  DanglingEndRecovery rec(&gr.g, &gr.pool);
  EXPECT_EQ(rec.recoverDanglingHeads(2, 0), 0);
}

TEST(DanglingEnds, AddKmerEdgeKeepsAnExistingEdge) {
  Graph gr;
  V* a = gr.vertex("ACGTACG");
  V* b = gr.vertex("CGTACGT");
  auto* e = gr.g.addEdge(a, b, *gr.g.createEdge(false, 5));
  auto* again = addKmerEdge(gr.g, a, b, *gr.g.createEdge(true, 7));
  EXPECT_EQ(again, e);
  EXPECT_EQ(e->data->multiplicity, 5);
  EXPECT_FALSE(e->data->isRef);
  V* c = gr.vertex("GTACGTT");
  auto* f = addKmerEdge(gr.g, b, c, *gr.g.createEdge(true, 7));
  EXPECT_EQ(f->data->multiplicity, 7);
  EXPECT_EQ(f->data->sampleCounts, std::vector<int64_t>{7});
  EXPECT_EQ(f->data->currentSampleCount, 7);
  EXPECT_TRUE(b->data.isRef && c->data.isRef);
}

}  // namespace
}  // namespace galvorin
