// Cycle test, chain pruning, unreferenced-path removal, conversion and end trimming.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/graph_ops.h"
#include "algo/assembler/kmer_factory.h"
#include "algo/assembler/read_threading.h"

namespace galvorin {
namespace {

using namespace GRAPH;

// A hand-made k-mer graph: vertices named by their k-mers, which the test's pool owns.
struct KG {
  // Vertices hold k-mer pointers obtained from this pool, so it is declared before g and therefore
  // destroyed after it.
  KMerFactory pool;
  // Each text has its own allocation, so the character pointer passed to intern stays valid when
  // this vector grows. A plain vector of strings could move short texts.
  std::vector<std::unique_ptr<std::string>> texts;
  int32_t ids = 0;
  SeqKmerGraph g{3, &ids, 4};
  // Uses the first three characters only, matching the k-mer size given to g. Each call adds a new
  // vertex, even for a repeated text. kmerId is the index in the pool, while id comes from the
  // graph's own counter.
  SeqKmerGraph::Vertex* v(const std::string& kmer) {
    texts.push_back(std::make_unique<std::string>(kmer));
    const std::string& t = *texts.back();
    const uint64_t id = pool.intern(t.data(), 3, kmerHash(t.data(), 3));
    auto* x = g.addVertex();
    x->data.kmer = pool.infos()[id].kmer;
    x->data.kmerId = static_cast<int32_t>(id);
    x->data.id = g.nextVertexId();
    return x;
  }
  SeqKmerGraph::Edge* e(SeqKmerGraph::Vertex* a, SeqKmerGraph::Vertex* b, int m, bool ref = false) {
    return g.addEdge(a, b, *g.createEdge(ref, m));
  }
};

// Every source-to-sink sequence of an acyclic graph, by plain recursion.
template <class G, class Spell>
void walk(const G& g, const typename G::Vertex* v, const typename G::Vertex* sink, std::string acc, Spell spell,
          std::set<std::string>& out) {
  // acc is passed by value, so sibling branches extend separate copies of the prefix.
  acc += spell(v);
  // Reaching the sink does not stop the recursion, which ends only where out-edges run out. That
  // is why the graph must be acyclic. Paths with the same spelling collapse into one set entry.
  if (v == sink) out.insert(acc);
  for (const auto* e : v->out) walk(g, e->target, sink, acc, spell, out);
}

// Neighbouring k-mers overlap in all but one base, so the source gives its whole k-mer and each
// later vertex only its last base: ACG then CGT spells ACGT.
std::set<std::string> kmerPaths(const SeqKmerGraph& g, const SeqKmerGraph::Vertex* s, const SeqKmerGraph::Vertex* t) {
  std::set<std::string> out;
  std::string first(s->data.kmer->bases, static_cast<size_t>(s->data.kmer->length));
  for (const auto* e : s->out)
    walk(g, e->target, t, first, [](const SeqKmerGraph::Vertex* v) {
      return std::string(1, v->data.kmer->bases[v->data.kmer->length - 1]);
    }, out);
  // The loop above starts at the successors of s and so never tests s itself; a path of one vertex
  // has to be added here.
  if (s == t) out.insert(first);
  return out;
}

// The vertices already hold just the bases to append, so the walk can start at s with an empty
// prefix.
std::set<std::string> seqPaths(const SeqGraph& g, const SeqGraph::Vertex* s, const SeqGraph::Vertex* t) {
  std::set<std::string> out;
  walk(g, s, t, "", [](const SeqGraph::Vertex* v) { return v->data.sequence; }, out);
  return out;
}

TEST(GraphOps, PruneChainJudgedAsAWhole) {
  struct Case {
    int factor;
    size_t edges, vertices;
  } cases[] = {{0, 10, 10}, {3, 10, 10}, {4, 5, 6}};
  // The reference has 6 vertices and 5 edges, and the bypass adds 4 and 5. Factor 3 keeps the
  // bypass because its heaviest edge is 3; factor 4 removes all of it. The reference edges weigh 1
  // and stay in either case.
  for (const Case& c : cases) {
    KG k;
    std::vector<SeqKmerGraph::Vertex*> r;
    for (const char* s : {"AAC", "ACG", "CGT", "GTA", "TAC", "ACC"}) r.push_back(k.v(s));
    for (size_t i = 0; i + 1 < r.size(); ++i) k.e(r[i], r[i + 1], 1, true);
    auto* b1 = k.v("CGG");
    auto* b2 = k.v("GGT");
    auto* b3 = k.v("GTT");
    auto* b4 = k.v("TTA");
    k.e(r[1], b1, 1);
    k.e(b1, b2, 1);
    k.e(b2, b3, 3);
    k.e(b3, b4, 1);
    k.e(b4, r[4], 1);
    k.g.refSource = r[0];
    pruneLowWeightChains(k.g, c.factor);
    EXPECT_EQ(k.g.edgeCount(), c.edges) << c.factor;
    EXPECT_EQ(k.g.vertexCount(), c.vertices) << c.factor;
    for (const auto& e : k.g.edges())
      if (c.factor == 4) { EXPECT_TRUE(e.data->isRef); }
  }
}

TEST(GraphOps, PruneSplitsChainsAtBranchingVertices) {
  KG k;
  auto* a = k.v("AAC");
  auto* b = k.v("ACG");
  k.e(a, b, 1, true);
  auto* x = k.v("CGA");  // leaves the reference, never returns, then forks
  auto* y = k.v("GAT");
  auto* z = k.v("GAC");
  k.e(b, x, 5);
  k.e(x, y, 1);
  k.e(x, z, 1);
  auto* z2 = k.v("ACA");
  // z has one edge in and one out, so x->z and z->z2 form one chain, whereas the two out-edges of
  // x end the chain coming from b. Only y and its edge disappear, from 6 vertices and 5 edges.
  k.e(z, z2, 6);
  k.g.refSource = a;
  pruneLowWeightChains(k.g, 3);
  // b->x (5) survives alone; x->y (1) dies; x->z->z2 holds a 6 and survives.
  EXPECT_EQ(k.g.edgeCount(), 4u);
  EXPECT_EQ(k.g.vertexCount(), 5u);
  EXPECT_EQ(k.g.findEdge(x, y), nullptr);
  EXPECT_NE(k.g.findEdge(x, z), nullptr);
}

TEST(GraphOps, HasCycle) {
  KG k;
  auto* a = k.v("AAC");
  auto* b = k.v("ACG");
  k.e(a, b, 1);
  EXPECT_FALSE(hasCycle(k.g));
  // A self-loop is the smallest cycle.
  k.e(b, b, 1);
  EXPECT_TRUE(hasCycle(k.g));

  // Two reads with the same two unique k-mers in opposite orders.
  KMerFactory f;
  ReadSequenceList list;
  static const char* sample = "XXX_UNNAMED_XXX";
  // The shared 4-base k-mers are CCAT and TGGA. r1 leads from CCAT to TGGA and r2 from TGGA back
  // to CCAT, which closes the loop.
  const std::string ref = "ACGTTGCA", r1 = "CCATTGGA", r2 = "TGGACCAT";
  list.addSequence("ref", sample, ref.data(), 0, 8, 1, true);
  list.addSequence("r1", "s", r1.data(), 0, 8, 1, false);
  list.addSequence("r2", "s", r2.data(), 0, 8, 1, false);
  ReadSequenceKmerGraphBuilder builder(&f, &list, 4, false, false, 0, 2, false);
  int32_t ids = 0;
  std::unique_ptr<SeqKmerGraph> g(builder.buildGraph(&ids, 0));
  ASSERT_TRUE(g);
  EXPECT_TRUE(hasCycle(*g));
}

TEST(GraphOps, RemoveUnreferencedPaths) {
  KG k;
  auto* a = k.v("AAC");
  auto* b = k.v("ACG");
  auto* c = k.v("CGT");
  k.e(a, b, 1, true);
  k.e(b, c, 1, true);
  auto* tail = k.v("CGA");  // leaves and never rejoins
  k.e(b, tail, 2);
  auto* head = k.v("TAC");  // enters and never started at the source
  k.e(head, b, 2);
  auto* loop = k.v("ACT");  // leaves and rejoins
  k.e(a, loop, 2);
  k.e(loop, c, 2);
  // Of 6 vertices and 6 edges, tail and head go with one edge each. The detour through loop stays
  // because it both leaves and rejoins the reference.
  removeUnreferencedPaths(k.g);
  EXPECT_EQ(k.g.vertexCount(), 4u);
  EXPECT_EQ(k.g.edgeCount(), 4u);

  // A single vertex without edges is left alone and does not throw, although it has no reference
  // edge.
  KG lone;
  lone.v("AAA");
  removeUnreferencedPaths(lone.g);
  EXPECT_EQ(lone.g.vertexCount(), 1u);

  KG none;
  // The two v calls may run in either order, which does not matter as only the exception is
  // checked.
  none.e(none.v("AAA"), none.v("AAC"), 1);
  try {
    removeUnreferencedPaths(none.g);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "must have ref source and sink");
  }
}

TEST(GraphOps, ConvertSpellsTheKmerPaths) {
  KG k;
  std::vector<SeqKmerGraph::Vertex*> r;
  for (const char* s : {"ACG", "CGT", "GTT", "TTG", "TGC", "GCA", "CAA", "AAG"}) r.push_back(k.v(s));
  for (size_t i = 0; i + 1 < r.size(); ++i) k.e(r[i], r[i + 1], static_cast<int>(i + 1), true);
  auto* h = k.v("GGT");  // dangling head onto the reference
  k.e(h, r[2], 2);
  r[3]->data.marker = '+';
  int32_t sids = 100;
  std::unique_ptr<SeqGraph> s(convertToSeqGraph(k.g, &sids));
  // Eight reference k-mers and the head give 9 vertices, so the id counter ends at 100 + 9 = 109.
  // Vertices without an in-edge keep the whole k-mer (ACG, GGT); the others keep the last base.
  ASSERT_EQ(s->vertexCount(), 9u);
  EXPECT_EQ(s->edgeCount(), 8u);
  EXPECT_EQ(s->refSource, nullptr);
  auto it = s->vertices().begin();
  EXPECT_EQ(it->data.sequence, "ACG");
  EXPECT_EQ(it->data.id, 100);
  EXPECT_TRUE(it->data.isRef);
  ++it;
  EXPECT_EQ(it->data.sequence, "T");
  EXPECT_EQ(std::next(it, 2)->data.marker, '+');
  EXPECT_EQ(s->vertices().back().data.sequence, "GGT");
  // Reference edges were added with weights 1 to 7, so counting up checks that conversion keeps
  // both weights and edge order.
  int m = 1;
  for (const auto& e : s->edges()) {
    if (!e.data->isRef) continue;
    EXPECT_EQ(e.data->multiplicity, m++);
  }
  EXPECT_EQ(sids, 109);
  EXPECT_EQ(seqPaths(*s, s->findRefSource(), s->findRefSink()), std::set<std::string>{"ACGTTGCAAG"});
}

TEST(GraphOps, TrimNonRefEndsWithADoubleQueuedEdge) {
  int32_t ids = 0;
  SeqGraph g(3, &ids);
  auto V = [&](const char* s) {
    auto* v = g.addVertex();
    v->data.sequence = s;
    v->data.id = g.nextVertexId();
    return v;
  };
  auto* src = V("ACG");
  auto* mid = V("T");
  auto* snk = V("A");
  g.addEdge(src, mid, SimpleEdge(true, 1));
  g.addEdge(mid, snk, SimpleEdge(true, 1));
  // Upstream: p -> u, u -> a -> src and u -> b -> src: u's in-edge is queued twice.
  auto* p = V("C");
  auto* u = V("G");
  auto* a = V("T");
  auto* b = V("C");
  g.addEdge(p, u, SimpleEdge(false, 1));
  g.addEdge(u, a, SimpleEdge(false, 1));
  g.addEdge(u, b, SimpleEdge(false, 1));
  g.addEdge(a, src, SimpleEdge(false, 1));
  g.addEdge(b, src, SimpleEdge(false, 1));
  // Downstream: a branch off the sink.
  auto* d = V("G");
  g.addEdge(snk, d, SimpleEdge(false, 1));
  // Both arms lead back to u, so p->u is met twice but must be removed once. Of 8 edges only the
  // two reference ones remain.
  trimNonRefEnds(g);
  EXPECT_EQ(g.edgeCount(), 2u);
  EXPECT_EQ(g.vertexCount(), 3u);
  EXPECT_EQ(&g.vertices().front(), src);

  // A reference edge upstream of the source stops the walk (cached source inside the path).
  int32_t ids2 = 0;
  SeqGraph h(3, &ids2);
  auto* x = h.addVertex();
  auto* y = h.addVertex();
  auto* z = h.addVertex();
  auto* w = h.addVertex();
  h.addEdge(w, x, SimpleEdge(false, 1));
  h.addEdge(x, y, SimpleEdge(true, 1));
  h.addEdge(y, z, SimpleEdge(true, 1));
  // The source is set past x on purpose: x->y is a reference edge, so w->x behind it is not
  // reached and all three edges stay.
  h.refSource = y;
  h.refSink = z;
  trimNonRefEnds(h);
  EXPECT_EQ(h.edgeCount(), 3u);
}

TEST(GraphOps, SeqGraphResultInvariant) {
  EXPECT_NO_THROW(SeqGraphResult(0, nullptr));
  try {
    // A null graph is accepted with status 0 but not with 2. The constructor throws a std::string,
    // which a handler for std::exception would not catch.
    SeqGraphResult r(2, nullptr);
    FAIL();
  } catch (const std::string& s) {
    EXPECT_EQ(s, "graph is NULL, status is 2");
  }
}

// Threaded from random reads: the cleaning steps and the conversion keep every
// source-to-sink sequence.
TEST(GraphOps, SourceToSinkSequencesSurviveCleaningAndConversion) {
  int acyclic = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::string ref(70, 'A');
    for (char& c : ref) c = "ACGT"[rng() % 4];
    std::vector<std::string> reads;
    for (int i = 0; i < 12; ++i) {
      // The start is at most 39, so 30 bases always fit into the 70 of the reference.
      const size_t p = rng() % 40;
      std::string r = ref.substr(p, 30);
      // The drawn base may equal the old one, so some of these reads stay unchanged. Adding or
      // reordering rng calls changes all later reads of the seed.
      if (rng() % 2) r[rng() % 30] = "ACGT"[rng() % 4];
      reads.push_back(r);
    }
    KMerFactory f;
    ReadSequenceList list;
    static const char* sample = "XXX_UNNAMED_XXX";
    list.addSequence("ref", sample, ref.data(), 0, 70, 1, true);
    // Raw pointers are taken only after reads has stopped growing, since push_back could move the
    // strings.
    for (const std::string& r : reads) list.addSequence("r", "s", r.data(), 0, 30, 1, false);
    ReadSequenceKmerGraphBuilder builder(&f, &list, 9, seed % 2 == 0, false, 0, 2, true);
    int32_t kids = 0, sids = 0;
    std::unique_ptr<SeqKmerGraph> g(builder.buildGraph(&kids, 0));
    ASSERT_TRUE(g);
    // The path walk would not end on a cycle reachable from the source, so such graphs are
    // skipped.
    if (hasCycle(*g)) continue;
    ++acyclic;
    // Taken before the in-place cleaning, as the baseline for each later step. The check that it
    // contains ref keeps the comparisons from passing on empty sets.
    const std::set<std::string> before = kmerPaths(*g, g->refSource, g->refSink);
    EXPECT_TRUE(before.count(ref)) << seed;
    removeUnreferencedPaths(*g);
    EXPECT_EQ(kmerPaths(*g, g->refSource, g->refSink), before) << seed;
    std::unique_ptr<SeqGraph> s(convertToSeqGraph(*g, &sids));
    auto* ss = s->findRefSource();
    auto* st = s->findRefSink();
    ASSERT_TRUE(ss && st);
    EXPECT_EQ(seqPaths(*s, ss, st), before) << seed;
    trimNonRefEnds(*s);
    // Source and sink are looked up again because trimming can delete vertices.
    EXPECT_EQ(seqPaths(*s, s->findRefSource(), s->findRefSink()), before) << seed;
  }
  // Guards against a test that skips nearly everything: at least 21 of the 40 seeds must give an
  // acyclic graph.
  EXPECT_GT(acyclic, 20);
}

}  // namespace
}  // namespace galvorin
