// K-mer pool, graph records, read threading and the Graphviz text of the graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/graph_dot.h"
#include "algo/assembler/kmer_factory.h"
#include "algo/assembler/read_threading.h"

namespace galvorin {
namespace {

using namespace GRAPH;

// Checks the graph-building half of the assembler from the bottom up: interning k-mers to dense
// ids, the vertex and edge records, threading of sequences into k-mer graphs, and the Graphviz
// text of the results. The threading tests fill a sequence list, hand it with a k-mer pool to a
// builder, and compare vertices, edges and multiplicities with counts worked out by hand or by a
// separate tally. The pool keeps pointers into the strings it is given, so each test keeps its
// sequences alive and unmoved while pool or graph is in use. Failure is shown in two ways: a null
// graph for a repeated reference k-mer, and an exception for a second reference.
std::string kmerText(const Kmer* k) { return std::string(k->bases, static_cast<size_t>(k->length)); }

TEST(KMerFactory, IdsAreDenseFirstSeenAndKeepFirstBases) {
  KMerFactory f;
  EXPECT_EQ(f.count(), 0u);
  EXPECT_EQ(f.bufferCount(), 1u);  // an empty pool already holds its probe's buffer
  const std::string a = "ACGTACGT", b = "TTACGTAA";
  EXPECT_EQ(f.intern(a.data(), 4, kmerHash(a.data(), 4)), 0u);      // ACGT
  EXPECT_EQ(f.intern(a.data() + 1, 4, kmerHash(a.data() + 1, 4)), 1u);  // CGTA
  EXPECT_EQ(f.intern(b.data() + 2, 4, kmerHash(b.data() + 2, 4)), 0u);  // ACGT again, other read
  // The pool stores the address of the first sighting and copies no bases, so finding ACGT again
  // in the other string must not redirect the record there.
  EXPECT_EQ(f.infos()[0].kmer->bases, a.data());
  EXPECT_EQ(f.count(), 2u);
  ASSERT_EQ(f.infos().size(), 2u);
  // A fresh record has -1 in each successor slot; 0 could not mark an empty slot because it is a
  // real id.
  for (int n : f.infos()[1].next) EXPECT_EQ(n, -1);
  // Equal hashes, different bases: equality is by bases, so two ids.
  const std::string c = "GGGG", d = "CCCC";
  EXPECT_EQ(f.intern(c.data(), 4, 7), 2u);
  EXPECT_EQ(f.intern(d.data(), 4, 7), 3u);
  // Both colliding k-mers must stay reachable: a lookup that stopped at the first entry with hash
  // 7 could return the wrong id or add a duplicate.
  EXPECT_EQ(f.intern(c.data(), 4, 7), 2u);
}

TEST(KMerFactory, BlockIsReplacedWhenItsLastRecordIsHandedOut) {
  KMerFactory f;
  // The probe took record 1 of 256; 254 misses take records 2..255, the 255th the last.
  std::vector<std::string> seqs;
  std::mt19937 rng(5);
  for (int i = 0; i < 600; ++i) {
    std::string s(12, 'A');
    for (char& c : s) c = "ACGT"[rng() & 3];
    seqs.push_back(s);
  }
  size_t distinct = 0;
  // Interning starts only after the vector is full. Strings this short are commonly stored inside
  // the string object, so growing the vector later could move their bases and leave the pool with
  // dangling pointers.
  for (const std::string& s : seqs) {
    const uint64_t before = f.count();
    f.intern(s.data(), 12, kmerHash(s.data(), 12));
    // Counting growth of the pool, not loop rounds, keeps the expected buffer count right even if
    // the generator repeats a 12-mer.
    if (f.count() > before) ++distinct;
    // One record is always the probe; the current block is never full.
    EXPECT_EQ(f.bufferCount(), (distinct + 1) / KMerFactory::kBlockRecords + 1);
    EXPECT_LT(f.usedInBuffer(), KMerFactory::kBlockRecords);
    // 255 distinct k-mers and the probe make 256 records, so the formula above gives 256 / 256 + 1
    // = 2 buffers, with nothing used yet in the second.
    if (distinct == 255) { EXPECT_EQ(f.usedInBuffer(), 0u); }
  }
  EXPECT_EQ(f.count(), distinct);
  // Every earlier record stays where it was: ids still resolve to their own bases.
  for (uint64_t i = 0; i < f.count(); ++i) {
    const Kmer* k = f.infos()[i].kmer;
    // The loop bound is read anew each round, so this lookup must find the existing entry; if it
    // added one, the pool would grow while being walked.
    EXPECT_EQ(f.intern(k->bases, 12, kmerHash(k->bases, 12)), i);
  }
}

// The index doubles past half full: every id must survive the moves, copies at other
// addresses must find their first-seen id, and k-mers that share a hash (and so a
// probe sequence) must stay apart.
TEST(KMerFactory, IdsSurviveIndexGrowth) {
  KMerFactory f;
  std::mt19937 rng(11);
  std::vector<std::string> seqs;
  std::set<std::string> seen;
  while (seqs.size() < 20000) {
    std::string s(16, 'A');
    for (char& c : s) c = "ACGT"[rng() & 3];
    // Only unseen strings are kept, which makes the position in seqs equal to the id expected from
    // the pool.
    if (seen.insert(s).second) seqs.push_back(s);
  }
  for (size_t i = 0; i < seqs.size(); ++i) {
    // Every 100th k-mer gets the same hash as the first one.
    const int64_t h = i % 100 == 0 ? 42 : kmerHash(seqs[i].data(), 16);
    ASSERT_EQ(f.intern(seqs[i].data(), 16, h), i) << seqs[i];
  }
  for (size_t i = 0; i < seqs.size(); ++i) {
    const std::string copy = seqs[i];
    // The hash must be the one given at insertion, including the forced 42, since the lookup
    // starts from the hash passed in and not from one it computes.
    const int64_t h = i % 100 == 0 ? 42 : kmerHash(copy.data(), 16);
    ASSERT_EQ(f.intern(copy.data(), 16, h), i) << copy;
    // Lookups through the temporary copy must leave the stored pointer on the original; the copy
    // is gone at the end of this round.
    ASSERT_EQ(f.infos()[i].kmer->bases, seqs[i].data());
  }
  EXPECT_EQ(f.count(), seqs.size());
}

TEST(KMerFactory, RollingHashEqualsFullHash) {
  const std::string s = "ACGTTGCAaNnTTAGC\x90\xff";  // signed bytes roll too
  for (int64_t k : {1, 3, 7}) {
    const int64_t f = kmerRollFactor(k);
    int64_t h = kmerHash(s.data(), k);
    // The string has 18 characters, so for k = 7 the last start is 11 and that window takes in
    // both bytes above 0x7f.
    for (size_t i = 1; i + k <= s.size(); ++i) {
      // Each step drops the base before the window and appends the one at its end. h is carried
      // from window to window, so one wrong step would also spoil the comparisons after it.
      h = kmerRoll(h, s[i - 1], s[i + k - 1], f);
      EXPECT_EQ(h, kmerHash(s.data() + i, k)) << "k=" << k << " i=" << i;
    }
  }
  // Pins the formula itself, since the loop above only shows that two functions agree: multiply by
  // 33, then add the next character, here 65 * 33 + 67 = 2212.
  EXPECT_EQ(kmerHash("AC", 2), 65 * 33 + 67);
}

// --- graph records ---------------------------------------------------------------------

TEST(GraphRecords, AddEdgeFoldsAndFlagsReferenceEnds) {
  int32_t ids = 0;
  SeqGraph g(3, &ids);
  auto* u = g.addVertex();
  auto* v = g.addVertex();
  auto* e1 = g.addEdge(u, v, SimpleEdge(false, 2));
  EXPECT_FALSE(u->data.isRef);
  // A second edge between the same two vertices is merged into the first: the multiplicities add
  // up (2 + 3 = 5), the reference flag is taken over, and the existing edge is returned.
  auto* e2 = g.addEdge(u, v, SimpleEdge(true, 3));
  EXPECT_EQ(e1, e2);
  EXPECT_EQ(g.edgeCount(), 1u);
  EXPECT_EQ(e1->data->multiplicity, 5);
  EXPECT_TRUE(e1->data->isRef);
  EXPECT_FALSE(u->data.isRef);  // folding leaves the vertices' flags alone
  auto* w = g.addVertex();
  // A newly made reference edge does flag both its ends, so v, left unflagged by the fold above,
  // is flagged here.
  g.addEdge(v, w, SimpleEdge(true, 1));
  EXPECT_TRUE(v->data.isRef);
  EXPECT_TRUE(w->data.isRef);
}

TEST(GraphRecords, RemoveVertexSelfLoopAndOrphans) {
  int32_t ids = 0;
  SeqGraph g(3, &ids);
  EXPECT_FALSE(g.removeVertex(nullptr));
  auto* a = g.addVertex();
  EXPECT_TRUE(g.isRefSource(a));  // a lone vertex is source and sink
  EXPECT_TRUE(g.isRefSink(a));
  g.removeOrphanVertices();
  EXPECT_EQ(g.vertexCount(), 1u);
  auto* b = g.addVertex();
  auto* c = g.addVertex();
  // The self-loop sits in both the in-list and the out-list of b, so removing b must drop and
  // count it once: three edges go to zero, not below.
  g.addEdge(b, b, SimpleEdge(false, 1));
  g.addEdge(a, b, SimpleEdge(true, 1));
  g.addEdge(b, c, SimpleEdge(false, 1));
  EXPECT_EQ(g.edgeCount(), 3u);
  EXPECT_TRUE(g.removeVertex(b));
  EXPECT_EQ(g.edgeCount(), 0u);
  // The neighbours must forget the removed edges too, or their lists would point at destroyed
  // records.
  EXPECT_TRUE(a->out.empty());
  EXPECT_TRUE(c->in.empty());
  // a has no reference edge left and is not alone: both orphans go; the cached source stays.
  g.refSource = c;
  g.removeOrphanVertices();
  ASSERT_EQ(g.vertexCount(), 1u);
  // The address is compared, so the surviving vertex must not have been moved by the removal of
  // its neighbours.
  EXPECT_EQ(&g.vertices().front(), c);
}

TEST(GraphRecords, FindRefSourceTakesTheFirstInVertexOrder) {
  int32_t ids = 0;
  SeqGraph g(3, &ids);
  auto* x = g.addVertex();
  auto* s1 = g.addVertex();
  auto* s2 = g.addVertex();
  auto* t = g.addVertex();
  g.addEdge(s1, t, SimpleEdge(true, 1));
  g.addEdge(s2, t, SimpleEdge(true, 1));
  // x comes first in vertex order but has no reference edge, so it is passed over. The edge it
  // sends into s1 is not a reference edge and does not stop s1 from being a source.
  g.addEdge(x, s1, SimpleEdge(false, 1));
  EXPECT_EQ(g.findRefSource(), s1);
  EXPECT_EQ(g.findRefSink(), t);
}

TEST(GraphRecords, SampleHeapAndLabel) {
  int32_t ids = 0;
  SeqKmerGraph g(3, &ids, 1);
  auto* u = g.addVertex();
  auto* v = g.addVertex();
  auto* e = g.addEdge(u, v, *g.createEdge(false, 1));
  for (int i = 0; i < 4; ++i) e->data->addCount(1);
  e->data->flushSampleCount();
  // The edge starts with 1 and gains four more. Only the flush turns the running count into a
  // sample's entry and sets it back to zero.
  EXPECT_EQ(e->data->sampleCounts, std::vector<int64_t>{5});
  EXPECT_EQ(e->data->label(), "5/5");
  EXPECT_EQ(e->data->currentSampleCount, 0);

  // Past the counts an edge holds in place they move to the heap and stay a heap that
  // keeps the largest ones; copies (a graph's own record) carry them along.
  SeqKmerGraph many(3, &ids, 5);
  auto* w = many.addVertex();
  auto* x = many.addVertex();
  auto* f = many.addEdge(w, x, *many.createEdge(false, 0));
  // With room for five, the first five counts fill the heap. Then 1 is rejected, 6 pushes out 2,
  // and 3 is rejected, which leaves 4, 6, 7, 8 and 9.
  const std::vector<int32_t> perSample = {9, 2, 7, 4, 8, 1, 6, 3};
  for (int32_t c : perSample) {
    f->data->addCount(c);
    f->data->flushSampleCount();
  }
  // Sorted on a copy because a heap promises only where its smallest entry is, not the order of
  // the rest.
  std::vector<int64_t> kept(f->data->sampleCounts.begin(), f->data->sampleCounts.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<int64_t>{4, 6, 7, 8, 9}));
  // The pruning value is the smallest count kept, here the fifth largest sample, while the
  // multiplicity still sums all eight samples, including those dropped from the heap.
  EXPECT_EQ(f->data->pruningMultiplicity(), 4);
  EXPECT_EQ(f->data->multiplicity, 40);
  const MultiSampleEdge copy = *f->data;
  EXPECT_EQ(copy.pruningMultiplicity(), 4);
  EXPECT_EQ(copy.sampleCounts.size(), 5u);
  // Resetting the original to a single 3 must not touch the copy, which therefore needs storage of
  // its own for its five counts.
  f->data->sampleCounts.reset(3);
  EXPECT_EQ(f->data->sampleCounts, std::vector<int64_t>{3});
  EXPECT_EQ(copy.sampleCounts.size(), 5u);

  SeqKmerGraph zero(3, &ids, 0);
  // A graph with a sample capacity of zero can be constructed and fails only when an edge is made;
  // a k of zero already fails in the constructor.
  EXPECT_THROW(zero.createEdge(false, 1), std::runtime_error);
  EXPECT_THROW(SeqKmerGraph(0, &ids, 1), std::runtime_error);
}

// --- read threading --------------------------------------------------------------------

struct Built {
  KMerFactory factory;
  ReadSequenceList list;
  int32_t ids = 0;
  // Declared last so that it is destroyed first: the graph's vertices point at k-mers held by the
  // factory, and the graph was given the address of ids.
  std::unique_ptr<SeqKmerGraph> g;
};

TEST(ReadThreading, ReferenceChainOfTenBasesAtK3) {
  Built b;
  const std::string ref = "ACGTTGCAAG";
  static const char* sample = "XXX_UNNAMED_XXX";
  b.list.addSequence("ref", sample, ref.data(), 0, 10, 1, true);
  ReadSequenceKmerGraphBuilder builder(&b.factory, &b.list, 3, true, false, 0, 2, false);
  b.g.reset(builder.buildGraph(&b.ids, 0));
  ASSERT_TRUE(b.g);
  // Ten bases hold 10 - 3 + 1 = 8 windows of three, all different here, joined by 7 edges.
  EXPECT_EQ(b.g->vertexCount(), 8u);
  ASSERT_EQ(b.g->edgeCount(), 7u);
  for (const auto& e : b.g->edges()) {
    EXPECT_TRUE(e.data->isRef);
    EXPECT_EQ(e.data->multiplicity, 1);
  }
  for (const auto& v : b.g->vertices()) EXPECT_EQ(v.data.marker, '+');
  // Vertices are listed in the order they were made, so a lone reference puts its source first and
  // its sink last.
  EXPECT_EQ(b.g->refSource, &b.g->vertices().front());
  EXPECT_EQ(b.g->refSink, &b.g->vertices().back());
  EXPECT_EQ(kmerText(b.g->refSink->data.kmer), "AAG");
  EXPECT_EQ(b.ids, 8);
}

TEST(ReadThreading, RepeatedReferenceKmer) {
  const std::string ref = "ACGTTACGGA";  // ACG twice
  static const char* sample = "XXX_UNNAMED_XXX";
  for (bool allow : {false, true}) {
    // A new pool, list and id counter for each round, so the refused build leaves nothing behind
    // for the second one.
    Built b;
    b.list.addSequence("ref", sample, ref.data(), 0, 10, 1, true);
    ReadSequenceKmerGraphBuilder builder(&b.factory, &b.list, 3, true, false, 0, 2, allow);
    b.g.reset(builder.buildGraph(&b.ids, 0));
    if (!allow) {
      // A repeated reference k-mer is refused with a null graph and not an exception, so callers
      // have to test the result.
      EXPECT_FALSE(b.g);
      continue;
    }
    ASSERT_TRUE(b.g);
    int acg = 0;
    for (const auto& v : b.g->vertices()) acg += kmerText(v.data.kmer) == "ACG";
    EXPECT_EQ(acg, 2);
    // The eight windows hold only seven distinct k-mers, yet there are eight vertices: each
    // occurrence of ACG gets its own, which keeps the reference a simple path.
    EXPECT_EQ(b.g->vertexCount(), 8u);
    int marked = 0;
    for (const auto& v : b.g->vertices()) marked += v.data.marker == '+';
    EXPECT_EQ(marked, 6);  // the two ACG vertices are not unique
  }
}

TEST(ReadThreading, ReadSegmentsCutAtN) {
  const std::string clip = "ACGTNACGT";
  // Qualities are plain numbers without the printable offset of FASTQ text: 40 passes the minimum
  // of 10 as it stands.
  const std::string quals(9, 40);
  struct Case {
    int minLength;
    // Segments are half-open and may be exactly the minimum long: both pieces around the N have 4
    // bases, kept at a minimum of 4 and dropped at 5.
    std::vector<std::pair<int, int>> segments;
  } cases[] = {{4, {{0, 4}, {5, 9}}}, {5, {}}};
  for (const Case& c : cases) {
    ReadSequenceList list;
    list.minLength = c.minLength;
    list.minBaseQuality = 10;
    list.addReadSegments("s1", "r1", clip.data(), quals.data(), 0, 9);
    ASSERT_EQ(list.sequences.size(), c.segments.size()) << c.minLength;
    for (size_t i = 0; i < c.segments.size(); ++i) {
      EXPECT_EQ(list.sequences[i].start, c.segments[i].first);
      EXPECT_EQ(list.sequences[i].stop, c.segments[i].second);
      // A segment keeps the pointer to the whole clip and marks its part with start and stop, so
      // the offsets count from the clip's first base.
      EXPECT_EQ(list.sequences[i].bases, clip.data());
    }
    EXPECT_EQ(list.count, static_cast<int>(c.segments.size()));
    EXPECT_EQ(list.totalLength, c.minLength == 4 ? 8 : 0);
    EXPECT_EQ(list.maxLength, c.minLength == 4 ? 4 : 0);
  }
  // A low-quality base cuts like an N.
  ReadSequenceList list;
  list.minLength = 2;
  list.minBaseQuality = 10;
  std::string q(9, 40);
  q[2] = 9;
  list.addReadSegments("s1", "r1", clip.data(), q.data(), 0, 9);
  // [0,2) kept, [3,4) too short, [5,9) kept.
  ASSERT_EQ(list.sequences.size(), 2u);
  EXPECT_EQ(list.sequences[0].stop, 2);
  EXPECT_EQ(list.sequences[1].start, 5);
  EXPECT_EQ(list.sequences[1].stop, 9);
  EXPECT_EQ(list.totalLength, 6);
}

TEST(ReadThreading, ActiveAlleleOfCount1000) {
  static const char* sample = "XXX_UNNAMED_XXX";
  const std::string ref = "ACGTTGCAAGTC";
  // The allele differs at ref position 6 (C>T); it is given from offset 0 or from offset 2,
  // where its start vertex GTT has a single line of in-edges that counting backwards follows.
  const std::string alt = "ACGTTGTAAGTC";
  struct Case {
    int from;
    // From offset 3 the allele starts at TTG. Counting backwards adds 1000 to GTT>TTG and CGT>GTT
    // but stops after k - 1 = 2 edges, so ACG>CGT keeps the reference's 1. From offset 2 the same
    // two steps still reach ACG>CGT.
    int acg_cgt, cgt_gtt;
  } cases[] = {{0, 1001, 1001}, {2, 1001, 1001}, {3, 1, 1001}};
  for (const Case& c : cases) {
    Built b;
    b.list.addSequence("ref", sample, ref.data(), 0, 12, 1, true);
    // The pointer itself is advanced and start stays 0, so the bases cut off in front are not part
    // of this sequence.
    b.list.addSequence("activeAllele", sample, alt.data() + c.from, 0, 12 - c.from, 1000, false);
    ReadSequenceKmerGraphBuilder builder(&b.factory, &b.list, 3, true, false, 0, 2, false);
    b.g.reset(builder.buildGraph(&b.ids, 0));
    ASSERT_TRUE(b.g);
    std::map<std::string, int> mult;
    for (const auto& e : b.g->edges())
      mult[kmerText(e.source->data.kmer) + ">" + kmerText(e.target->data.kmer)] = e.data->multiplicity;
    // Nine reference edges and four on the allele's branch. The size is checked before the lookups
    // below because indexing a map with a missing key would insert it.
    EXPECT_EQ(mult.size(), 13u) << c.from;
    EXPECT_EQ(mult["ACG>CGT"], c.acg_cgt) << c.from;
    EXPECT_EQ(mult["CGT>GTT"], c.cgt_gtt) << c.from;
    EXPECT_EQ(mult["GTT>TTG"], 1001) << c.from;
    EXPECT_EQ(mult["TTG>TGT"], 1000);  // the allele's own branch
    EXPECT_EQ(mult["TGT>GTA"], 1000);
    EXPECT_EQ(mult["TAA>AAG"], 1000);  // rejoins the reference vertex AAG
    EXPECT_EQ(mult["TTG>TGC"], 1);
    EXPECT_EQ(mult["CAA>AAG"], 1);
    EXPECT_EQ(mult["AGT>GTC"], 1001);
  }
}

TEST(ReadThreading, TwoReferencesThrow) {
  Built b;
  static const char* sample = "XXX_UNNAMED_XXX";
  const std::string r1 = "ACGTTG", r2 = "GGCCAT";
  b.list.addSequence("ref", sample, r1.data(), 0, 6, 1, true);
  b.list.addSequence("ref", sample, r2.data(), 0, 6, 1, true);
  ReadSequenceKmerGraphBuilder builder(&b.factory, &b.list, 3, true, false, 0, 2, false);
  try {
    delete builder.buildGraph(&b.ids, 0);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    // The first reference takes vertex ids 0 to 3 for its four k-mers, so the second begins at 4.
    // rfind with position 0 tests for a prefix and leaves the rest of the message open.
    EXPECT_EQ(std::string(e.what()).rfind("Found two refSources! prev: 0, new: 4 MV_", 0), 0u) << e.what();
  }
}

TEST(ReadThreading, ReadWhoseOnlyUniqueKmerIsLastIsNotThreaded) {
  Built b;
  static const char* sample = "XXX_UNNAMED_XXX";
  const std::string ref = "ACGTTG";
  const std::string read = "AAAAAAC";  // AAA repeats; AAC, the last, is the only unique one
  b.list.addSequence("ref", sample, ref.data(), 0, 6, 1, true);
  b.list.addSequence("r", "s1", read.data(), 0, 7, 1, false);
  ReadSequenceKmerGraphBuilder builder(&b.factory, &b.list, 3, false, false, 0, 2, false);
  b.g.reset(builder.buildGraph(&b.ids, 0));
  ASSERT_TRUE(b.g);
  // Only the reference's four k-mers and three edges are there; starting at the read's final k-mer
  // would leave no further base to make an edge from.
  EXPECT_EQ(b.g->vertexCount(), 4u);
  EXPECT_EQ(b.g->edgeCount(), 3u);
}

TEST(ReadThreading, CapacityOneKeepsTheLargestSampleCount) {
  Built b;
  static const char* ref_sample = "XXX_UNNAMED_XXX";
  static const char* s1 = "s1";
  static const char* s2 = "s2";
  const std::string ref = "ACGTTGCA";
  const std::string read = "ACGTTCCA";  // branches after ACGTT
  b.list.addSequence("ref", ref_sample, ref.data(), 0, 8, 1, true);
  for (int i = 0; i < 3; ++i) b.list.addSequence("r", s1, read.data(), 0, 8, 1, false);
  for (int i = 0; i < 7; ++i) b.list.addSequence("r", s2, read.data(), 0, 8, 1, false);
  ReadSequenceKmerGraphBuilder builder(&b.factory, &b.list, 3, false, false, 0, 1, false);
  b.g.reset(builder.buildGraph(&b.ids, 0));
  ASSERT_TRUE(b.g);
  // Without this flag the test would pass even if the read's branch were never built, as the
  // checks inside the loop would not run.
  bool seen = false;
  for (const auto& e : b.g->edges()) {
    if (kmerText(e.source->data.kmer) == "TTC") {
      // created with 1 by the first read of s1, then 2 more; s2 adds 7
      EXPECT_EQ(e.data->multiplicity, 10);
      EXPECT_EQ(e.data->pruningMultiplicity(), 7);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

// De Bruijn edges equal count-weighted (k+1)-mer tallies over the segments.
TEST(ReadThreading, DeBruijnMultiplicitiesAreKPlusOneMerTallies) {
  std::mt19937 rng(11);
  std::string region(300, 'A');
  for (char& c : region) c = "ACGT"[rng() % 4];
  const int k = 15;
  std::vector<std::string> reads;
  for (int i = 0; i < 120; ++i) {
    // Start positions run from 0 to 239, so a 60-base read always fits in the 300-base region.
    const size_t p = rng() % (region.size() - 60);
    std::string r = region.substr(p, 60);
    if (rng() % 4 == 0) r[rng() % 60] = 'N';
    if (rng() % 3 == 0) r[rng() % 60] = "ACGT"[rng() % 4];
    reads.push_back(r);
  }
  Built b;
  static const char* refs = "XXX_UNNAMED_XXX";
  b.list.minLength = k;
  b.list.addSequence("ref", refs, region.data(), 0, 300, 1, true);
  const std::string quals(60, 30);
  static const char* samples[] = {"a", "b"};
  for (size_t i = 0; i < reads.size(); ++i)
    b.list.addReadSegments(samples[i % 2], "r", reads[i].data(), quals.data(), 0, 60);
  // Counted from the cut segments, not the raw reads. An uncut read gives 60 - 16 + 1 = 45
  // tallies; an N at position 30 leaves pieces of 30 and 29 bases, which give 15 and 14.
  std::map<std::string, int> tally;
  for (const ReadSequence& s : b.list.sequences)
    for (int p = s.start; p + k + 1 <= s.stop; ++p) tally[std::string(s.bases + p, k + 1)] += s.count;

  ReadSequenceKmerGraphBuilder builder(&b.factory, &b.list, k, false, false, 0, 2, true);
  b.g.reset(builder.buildDeBruijnGraph(&b.ids, 0));
  ASSERT_TRUE(b.g);
  std::map<std::string, int> edges;
  for (const auto& e : b.g->edges()) {
    // The source k-mer plus the target's last base spells the (k+1)-mer of the edge; the check
    // below confirms that the two k-mers really overlap by k - 1 bases.
    const std::string key = kmerText(e.source->data.kmer) + e.target->data.kmer->bases[k - 1];
    EXPECT_EQ(kmerText(e.target->data.kmer), key.substr(1));
    EXPECT_TRUE(edges.emplace(key, e.data->multiplicity).second) << "parallel edge " << key;
  }
  EXPECT_EQ(edges, tally);
  // One vertex per distinct k-mer.
  std::map<std::string, int> kmers;
  for (const auto& v : b.g->vertices()) ++kmers[kmerText(v.data.kmer)];
  for (const auto& kv : kmers) EXPECT_EQ(kv.second, 1) << kv.first;
  // Ids also cover the k-mers before a segment's start (cut pieces of the same clip), but
  // only k-mers inside segments become vertices.
  std::set<std::string> inside;
  // Uses k where the tally used k + 1: a segment of exactly 15 bases adds a k-mer here but no edge
  // there.
  for (const ReadSequence& s : b.list.sequences)
    for (int p = s.start; p + k <= s.stop; ++p) inside.insert(std::string(s.bases + p, k));
  EXPECT_EQ(kmers.size(), inside.size());
  EXPECT_GT(b.factory.count(), inside.size());
  // Reads mostly follow k-mers already seen: the successor cache answers most steps.
  EXPECT_GT(builder.cacheHits * 2, builder.cacheLookups);
}

// --- Graphviz text ---------------------------------------------------------------------

TEST(GraphDot, EmptyAndTinyDocuments) {
  int32_t ids = 0;
  {
    SeqGraph g(3, &ids);
    std::ostringstream os;
    writeSequenceGraphDot(g, os, 2, true);
    EXPECT_EQ(os.str(), "digraph assemblyGraphs {\n}\n");
    std::ostringstream bare;
    writeSequenceGraphDot(g, bare, 2, false);
    EXPECT_EQ(bare.str(), "");
  }
  SeqGraph g(3, &ids);
  auto* a = g.addVertex();
  // This replaces the vertex's whole record, so it has to come before the edges: adding a
  // reference edge sets flags in the records of both ends.
  a->data = SeqStringVertex{"ACG", 0, false, g.nextVertexId()};
  auto* b = g.addVertex();
  b->data = SeqStringVertex{"T", '+', false, g.nextVertexId()};
  auto* c = g.addVertex();
  c->data = SeqStringVertex{"GG", 0, false, g.nextVertexId()};
  g.addEdge(a, b, SimpleEdge(true, 3));
  g.addEdge(a, c, SimpleEdge(false, 2));
  g.addEdge(b, c, SimpleEdge(false, 0));
  std::ostringstream os;
  // With a threshold of 2 the edge of weight 2 is dotted and the one of weight 3 is not; weight 0
  // also stays solid. A reference edge gets a second, red line.
  writeSequenceGraphDot(g, os, 2, true);
  EXPECT_EQ(os.str(),
            "digraph assemblyGraphs {\n"
            "\tSV_0_ACG -> SV_1_T [label=\"3\"];\n"
            "\tSV_0_ACG -> SV_1_T [color=red];\n"
            "\tSV_0_ACG -> SV_2_GG [style=dotted,color=grey,label=\"2\"];\n"
            "\tSV_1_T -> SV_2_GG [label=\"0\"];\n"
            "\tSV_0_ACG [label=\"ACG\",shape=box]\n"
            "\tSV_1_T [label=\"T+\",shape=box]\n"
            "\tSV_2_GG [label=\"GG\",shape=box]\n"
            "}\n");
  std::ostringstream zero;
  // At threshold 0 not even the weight-0 edge is dotted.
  writeSequenceGraphDot(g, zero, 0, true);
  EXPECT_EQ(zero.str().find("dotted"), std::string::npos);
}

TEST(GraphDot, KmerGraphLabelsAndThreadingForm) {
  Built b;
  static const char* sample = "XXX_UNNAMED_XXX";
  const std::string ref = "ACGTT";
  b.list.addSequence("ref", sample, ref.data(), 0, 5, 1, true);
  ReadSequenceKmerGraphBuilder builder(&b.factory, &b.list, 3, true, false, 0, 2, false);
  b.g.reset(builder.buildGraph(&b.ids, 0));
  ASSERT_TRUE(b.g);
  const std::string body =
      "\tMV_0_ACG -> MV_1_CGT [%slabel=\"1/1\"];\n"
      "\tMV_0_ACG -> MV_1_CGT [color=red];\n"
      "\tMV_1_CGT -> MV_2_GTT [%slabel=\"1/1\"];\n"
      "\tMV_1_CGT -> MV_2_GTT [color=red];\n"
      "\tMV_0_ACG [label=\"ACG+\",shape=box]\n"
      "\tMV_1_CGT [label=\"T+\",shape=box]\n"
      "\tMV_2_GTT [label=\"T+\",shape=box]\n";
  // Both forms share one expected text and differ only in the style put in place of each %s. The
  // loop ends because neither style contains %s itself.
  auto fill = [&](const char* style) {
    std::string s = body;
    for (size_t p; (p = s.find("%s")) != std::string::npos;) s.replace(p, 2, style);
    return "digraph assemblyGraphs {\n" + s + "}\n";
  };
  std::ostringstream pruned, threading;
  // Reference edges are dotted too when their weight of 1 does not exceed the threshold, whereas
  // the threading form takes no threshold and dots nothing. In both, the source shows its full
  // k-mer and later vertices only their last base.
  writeKmerGraphDot(*b.g, pruned, 1, true);
  writeThreadingGraphDot(*b.g, threading);
  EXPECT_EQ(pruned.str(), fill("style=dotted,color=grey,"));
  EXPECT_EQ(threading.str(), fill(""));
}

}  // namespace
}  // namespace galvorin
