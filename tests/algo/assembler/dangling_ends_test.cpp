// Dangling tails and heads joined back to the reference path.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/dangling_ends.h"
#include "algo/assembler/graph_ops.h"
#include "algo/assembler/kmer_factory.h"
#include "algo/assembler/read_threading.h"
#include "algo/assembler/smith_waterman.h"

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

// The recovery's alignment of a branch, for checking that a fixture has the CIGAR shape
// its case is about.
std::string branchCigar(const std::string& alt, const std::string& ref) {
  static const SWWeights w = {25, -50, -110, -6};
  Cigar c;
  SWResult r;
  r.cigar_out = &c;
  SWPairwiseAlignment sw(false, FREE_REFERENCE_END);
  sw.align(&r, ref.data(), static_cast<int32_t>(ref.size()), alt.data(), static_cast<int32_t>(alt.size()), &w);
  return cigarText(c);
}

// Tails with gaps: one simple gap is joined where the bases after it agree again; a
// branch ending in unaligned bases or holding two gaps is left alone.
TEST(DanglingEnds, TailCigarShapeDecidesTheJoin) {
  const std::string ref = uniqueReference(80);
  const size_t b = 20, s = b + K;
  struct Case {
    const char* what;
    std::string tail;   // bases after the branching vertex's k-mer
    const char* cigar;  // of the branch against the reference stretch
    int32_t added;
    size_t from, to;    // the join: altPath index -> reference vertex index
  } cases[] = {
      {"deletion", ref.substr(s + 1, 4), "1M1D4M", 1, 0, b + 2},
      {"insertion", std::string(1, other(ref[s])) + ref.substr(s, 4), "1M1I4M", 1, 1, b + 1},
      {"unaligned end", "GGTGGT", nullptr, 0, 0, 0},
      {"two gaps", ref.substr(s + 1, 6) + other(ref[s + 7]) + ref.substr(s + 7, 5), "1M1D6M1I5M", 0, 0, 0},
  };
  for (const Case& c : cases) {
    Graph gr;
    std::vector<V*> r = gr.path(ref, true);
    std::vector<V*> a = gr.path(ref.substr(b, K) + c.tail, false);
    ASSERT_EQ(a.front(), r[b]) << c.what;
    // A bubble off the reference path after the branch: the reference walk keeps to the
    // reference edge there.
    ASSERT_EQ(gr.byKmer.count(std::string(K, 'T')), 0u);
    V* bubble = gr.vertex(std::string(K, 'T'));
    gr.g.addEdge(r[b + 3], bubble, *gr.g.createEdge(false, 3));
    gr.g.addEdge(bubble, r[b + 5], *gr.g.createEdge(false, 3));
    for (size_t i = 1; i < a.size(); ++i) ASSERT_EQ(a[i]->in.size(), 1u) << c.what << ": not a plain branch";
    ASSERT_TRUE(a.back()->out.empty()) << c.what;
    std::string altBases, refBases;
    for (V* v : a) altBases.push_back(Graph::kmer(v).back());
    for (size_t i = b; i < r.size(); ++i) refBases.push_back(Graph::kmer(r[i]).back());
    const std::string cigar = branchCigar(altBases, refBases);
    if (c.cigar) {
      ASSERT_EQ(cigar, c.cigar) << c.what;
    } else {
      ASSERT_EQ(cigar.back(), 'I') << c.what << " " << cigar;
    }
    const size_t edges = gr.g.edgeCount(), vertices = gr.g.vertexCount();
    DanglingEndRecovery rec(&gr.g, &gr.pool);
    EXPECT_EQ(rec.recoverDanglingTails(2, 4), c.added) << c.what;
    EXPECT_EQ(gr.g.edgeCount(), edges + static_cast<size_t>(c.added)) << c.what;
    EXPECT_EQ(gr.g.vertexCount(), vertices) << c.what;
    if (c.added) {
      SeqKmerGraph::Edge* e = gr.g.findEdge(a[c.from], r[c.to]);
      ASSERT_NE(e, nullptr) << c.what;
      EXPECT_FALSE(e->data->isRef);
      EXPECT_EQ(e->data->multiplicity, 1);
    }
  }
}

// A head with a SNP next to its join vertex is joined; the same head with two gaps
// further up aligns with more than three CIGAR elements and is left alone.
TEST(DanglingEnds, HeadWithTwoGapsIsNotJoined) {
  const std::string ref = uniqueReference(80);
  const size_t s = 40;
  const std::string snp = ref.substr(s - 6, 5) + other(ref[s - 1]) + ref.substr(s, 2 * K);
  struct Case {
    const char* what;
    std::string read;
    bool fiveElements;
    int32_t added;
    size_t grown;
  } cases[] = {
      {"snp", snp, false, 1, 2},  // the SNP lies one base past the head: grown by two
      // Upstream of the SNP: a deletion of ref[s - 12] and an insertion before ref[s - 6].
      {"snp and two gaps", ref.substr(s - 16, 4) + ref.substr(s - 11, 5) + other(ref[s - 6]) + snp, true, 0, 0},
  };
  for (const Case& c : cases) {
    Graph gr;
    std::vector<V*> r = gr.path(ref, true);
    std::vector<V*> h = gr.path(c.read, false);
    ASSERT_TRUE(h.front()->in.empty()) << c.what;
    // The head as the recovery reads it: upwards from the join vertex.
    size_t join = 0;
    while (!h[join]->data.isRef) ++join;
    std::string altBases, refBases;
    for (size_t i = join; i > 0; --i) altBases.push_back(Graph::kmer(h[i]).back());
    const std::string first = Graph::kmer(h[0]);
    altBases.append(first.rbegin(), first.rend());
    size_t at = 0;
    while (r[at] != h[join]) ++at;
    for (size_t i = at; i > 0; --i) refBases.push_back(Graph::kmer(r[i]).back());
    const std::string r0 = Graph::kmer(r[0]);
    refBases.append(r0.rbegin(), r0.rend());
    const std::string cigar = branchCigar(altBases, refBases);
    const auto elements = std::count_if(cigar.begin(), cigar.end(), [](char x) { return x > '9'; });
    ASSERT_EQ(elements > 3, c.fiveElements) << c.what << " " << cigar;
    ASSERT_EQ(cigar.find('M'), cigar.find_first_not_of("0123456789")) << cigar;
    const size_t edges = gr.g.edgeCount(), vertices = gr.g.vertexCount();
    DanglingEndRecovery rec(&gr.g, &gr.pool, 5);  // a budget that the bases alone would not break
    EXPECT_EQ(rec.recoverDanglingHeads(2, 4), c.added) << c.what << " " << cigar;
    EXPECT_EQ(gr.g.vertexCount(), vertices + c.grown) << c.what;
    // A grown head loses one edge and gains one per new vertex, plus the join.
    const size_t gained = c.added ? (c.grown ? c.grown : 1) : 0;
    EXPECT_EQ(gr.g.edgeCount(), edges + gained) << c.what;
  }
}

// Every source-to-sink sequence of an acyclic k-mer graph, by plain recursion.
void walk(const V* v, const V* sink, std::string acc, std::set<std::string>& out) {
  acc.push_back(v->data.kmer->bases[v->data.kmer->length - 1]);
  if (v == sink) out.insert(acc);
  for (const auto* e : v->out) walk(e->target, sink, acc, out);
}
std::set<std::string> sourceToSink(const SeqKmerGraph& g) {
  std::set<std::string> out;
  const V* s = g.refSource;
  std::string first(s->data.kmer->bases, static_cast<size_t>(s->data.kmer->length));
  if (s == g.refSink) out.insert(first);
  for (const auto* e : s->out) walk(e->target, g.refSink, first, out);
  return out;
}

// Threaded from reads with variants near their ends: recovery keeps the graph acyclic,
// keeps every source-to-sink sequence and the reference ends, and only ever adds paths.
// The haplotype of a variant near a read end becomes a path in some of the graphs.
TEST(DanglingEnds, RecoveryOnThreadedGraphsOnlyAddsPaths) {
  int tried = 0, joined = 0, gained = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    std::string ref(90, 'A');
    for (char& c : ref) c = "ACGT"[rng() % 4];
    std::string alt = ref;
    const size_t snp = 30 + rng() % 30;
    alt[snp] = ref[snp] == 'A' ? 'C' : 'A';
    std::vector<std::string> reads;
    for (int i = 0; i < 14; ++i) {
      const bool onAlt = rng() % 2;
      const size_t len = 20 + rng() % 15;
      // Reads of the variant end a few bases past it or start a few bases before it.
      const size_t d = 1 + rng() % 5;
      size_t p = rng() % (ref.size() - len);
      if (onAlt) p = rng() % 2 ? snp + 1 + d - len : snp - d;
      reads.push_back((onAlt ? alt : ref).substr(p, len));
    }
    KMerFactory f;
    ReadSequenceList list;
    static const char* sample = "XXX_UNNAMED_XXX";
    list.addSequence("ref", sample, ref.data(), 0, static_cast<int32_t>(ref.size()), 1, true);
    for (const std::string& r : reads)
      list.addSequence("r", "s", r.data(), 0, static_cast<int32_t>(r.size()), 2, false);
    ReadSequenceKmerGraphBuilder builder(&f, &list, 9, false, false, 0, 2, true);
    int32_t ids = 0;
    std::unique_ptr<SeqKmerGraph> g(builder.buildGraph(&ids, 0));
    ASSERT_TRUE(g);
    if (hasCycle(*g)) continue;
    ++tried;
    pruneLowWeightChains(*g, 2);
    if (!g->refSource) g->refSource = g->findRefSource();
    if (!g->refSink) g->refSink = g->findRefSink();
    ASSERT_TRUE(g->refSource && g->refSink) << seed;
    const std::set<std::string> before = sourceToSink(*g);
    ASSERT_TRUE(before.count(ref)) << seed;
    const size_t edges = g->edgeCount();
    DanglingEndRecovery rec(g.get(), &f, -1);
    const int32_t tails = rec.recoverDanglingTails(2, static_cast<int32_t>(seed % 3));
    const int32_t heads = rec.recoverDanglingHeads(2, static_cast<int32_t>(seed % 3));
    EXPECT_FALSE(hasCycle(*g)) << seed;
    EXPECT_TRUE(g->isRefSource(g->refSource) && g->isRefSink(g->refSink)) << seed;
    EXPECT_GE(g->edgeCount(), edges + static_cast<size_t>(tails)) << seed;
    const std::set<std::string> after = sourceToSink(*g);
    for (const std::string& p : before) EXPECT_TRUE(after.count(p)) << seed << " lost " << p;
    if (tails + heads) ++joined;
    if (after.count(alt) && !before.count(alt)) ++gained;
  }
  EXPECT_GT(tried, 40);
  EXPECT_GT(joined, 10);
  EXPECT_GT(gained, 3);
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
