// K-mers threaded per second on a 300-base region at 60x (100-base reads with a 1%
// error rate, k = 25), beside a plain count that hashes every k-mer into an
// unordered_map; the successor-cache hit rate is reported as a counter. Also the
// cleaning of one region's graph: pruning, unreferenced-path removal, conversion, trim;
// and the simplification of its cleaned sequence graph (quiet), with dangling ends
// recovered first as the read-threading assembler does. BM_RegionGraphLifeCycle times
// a region's graphs from the first k-mer to their release at k = 10 and 25 (threading,
// cleaning, recovery, conversion, zipping, simplification, teardown), which is where the
// caller's graph allocations are made and returned.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "algo/assembler/dangling_ends.h"
#include "algo/assembler/graph_ops.h"
#include "algo/assembler/kmer_factory.h"
#include "algo/assembler/read_threading.h"
#include "algo/assembler/seq_graph_merge.h"
#include "algo/assembler/simplify_graph.h"

namespace galvorin {
namespace {

constexpr int kK = 25;

// kmers counts the k-mers of the reads at k = kK, without those of ref: 180 reads x (100 - 25 + 1)
// = 13,680.
struct Region {
  std::string ref;
  std::vector<std::string> reads;
  size_t kmers = 0;
};

// Built on the first call and kept until exit. The sequence lists are given raw pointers into
// these strings, so the region must not change while a list is in use.
const Region& region() {
  static const Region r = [] {
    Region x;
    std::mt19937 rng(3);
    x.ref.resize(300);
    for (char& c : x.ref) c = "ACGT"[rng() % 4];
    for (int i = 0; i < 180; ++i) {  // 180 x 100 bases / 300 = 60x
      // Starts run from 0 to 200, so the last possible read ends exactly at base 300 and substr
      // never returns a short one.
      std::string s = x.ref.substr(rng() % 201, 100);
      // A redraw can return the base it replaces, one time in four, so about 0.75 bases per read
      // really change.
      for (char& c : s)
        if (rng() % 100 == 0) c = "ACGT"[rng() % 4];
      x.reads.push_back(s);
      x.kmers += s.size() - kK + 1;
    }
    return x;
  }();
  return r;
}

void fillList(GRAPH::ReadSequenceList& list, const Region& r) {
  static const char* refs = "XXX_UNNAMED_XXX";
  static const char* sample = "s";
  list.minLength = kK;
  list.addSequence("ref", refs, r.ref.data(), 0, static_cast<int32_t>(r.ref.size()), 1, true);
  for (const std::string& s : r.reads) list.addSequence("r", sample, s.data(), 0, static_cast<int32_t>(s.size()), 1, false);
}

// The factory, list and builder are made anew in each iteration, so the successor cache starts
// cold and set-up and teardown are part of the time. The hit rate is taken over all iterations
// together.
void BM_ThreadRegion(benchmark::State& state) {
  const Region& r = region();
  uint64_t hits = 0, lookups = 0;
  for (auto _ : state) {
    KMerFactory f;
    GRAPH::ReadSequenceList list;
    fillList(list, r);
    GRAPH::ReadSequenceKmerGraphBuilder b(&f, &list, kK, true, false, 0, 2, false);
    int32_t ids = 0;
    std::unique_ptr<GRAPH::SeqKmerGraph> g(b.buildGraph(&ids, 0));
    benchmark::DoNotOptimize(g.get());
    hits += b.cacheHits;
    lookups += b.cacheLookups;
  }
  // The rate counts read k-mers alone, although the 276 k-mers of the reference are threaded too;
  // this keeps the item count equal to that of BM_HashEveryKmer.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.kmers));
  state.counters["cache_hit_rate"] = lookups ? static_cast<double>(hits) / static_cast<double>(lookups) : 0.0;
}
BENCHMARK(BM_ThreadRegion);

void BM_HashEveryKmer(benchmark::State& state) {
  const Region& r = region();
  for (auto _ : state) {
    // The keys are views into the region's strings, so no k-mer is copied and the cost is hashing,
    // lookup and node allocation.
    std::unordered_map<std::string_view, int> count;
    count.reserve(1024);
    for (const std::string& s : r.reads)
      for (size_t i = 0; i + kK <= s.size(); ++i) ++count[std::string_view(s).substr(i, kK)];
    benchmark::DoNotOptimize(count.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * r.kmers));
}
BENCHMARK(BM_HashEveryKmer);

// Cleaning changes the graph in place, so each iteration needs a new one, built with the clock
// stopped. The objects are released at the end of the body, with the clock running.
void BM_CleanRegionGraph(benchmark::State& state) {
  const Region& r = region();
  for (auto _ : state) {
    state.PauseTiming();
    KMerFactory f;
    GRAPH::ReadSequenceList list;
    fillList(list, r);
    GRAPH::ReadSequenceKmerGraphBuilder b(&f, &list, kK, true, false, 0, 2, false);
    int32_t ids = 0, sids = 0;
    std::unique_ptr<GRAPH::SeqKmerGraph> g(b.buildGraph(&ids, 0));
    state.ResumeTiming();
    // A graph with a cycle skips the cleaning; such an iteration times the cycle check and the
    // release alone.
    if (!GRAPH::hasCycle(*g)) {
      GRAPH::pruneLowWeightChains(*g, 2);
      GRAPH::removeUnreferencedPaths(*g);
      std::unique_ptr<GRAPH::SeqGraph> s(GRAPH::convertToSeqGraph(*g, &sids));
      GRAPH::trimNonRefEnds(*s);
      benchmark::DoNotOptimize(s.get());
    }
  }
}
BENCHMARK(BM_CleanRegionGraph);

void BM_SimplifyRegionGraph(benchmark::State& state) {
  const Region& r = region();
  for (auto _ : state) {
    state.PauseTiming();
    KMerFactory f;
    GRAPH::ReadSequenceList list;
    fillList(list, r);
    GRAPH::ReadSequenceKmerGraphBuilder b(&f, &list, kK, false, false, 0, 2, false);
    int32_t ids = 0, sids = 0;
    std::unique_ptr<GRAPH::SeqKmerGraph> g(b.buildGraph(&ids, 0));
    std::unique_ptr<GRAPH::SeqGraph> s;
    if (!GRAPH::hasCycle(*g)) {
      GRAPH::pruneLowWeightChains(*g, 2);
      GRAPH::DanglingEndRecovery rec(g.get(), &f, -1);
      rec.recoverDanglingTails(2, 4);
      rec.recoverDanglingHeads(2, 4);
      GRAPH::removeUnreferencedPaths(*g);
      s.reset(GRAPH::convertToSeqGraph(*g, &sids));
      GRAPH::trimNonRefEnds(*s);
    }
    state.ResumeTiming();
    // s stays null when the k-mer graph has a cycle, and there is then nothing to simplify.
    if (s) GRAPH::simplifyGraph(false, *s, "", 100);
    benchmark::DoNotOptimize(s.get());
    // Both graphs are released with the clock stopped, so the time is that of simplifyGraph and
    // not of freeing its input.
    state.PauseTiming();
    s.reset();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SimplifyRegionGraph);

void BM_RegionGraphLifeCycle(benchmark::State& state) {
  const Region& r = region();
  size_t vertices = 0;
  for (auto _ : state) {
    // All objects of one k live inside this body, so their release is timed before the next k
    // starts.
    for (int32_t k : {10, kK}) {
      KMerFactory f;
      GRAPH::ReadSequenceList list;
      fillList(list, r);
      // Replaces the kK that fillList has just set, so that the list and the builder agree on k in
      // the pass at 10.
      list.minLength = k;
      GRAPH::ReadSequenceKmerGraphBuilder b(&f, &list, k, false, false, 0, 2, true);
      int32_t ids = 0, sids = 0;
      std::unique_ptr<GRAPH::SeqKmerGraph> g(b.buildGraph(&ids, 0));
      if (!g) continue;
      // Counted before the cycle check, so graphs that are then dropped still add to the counter,
      // which sums the vertices of both k values per iteration.
      vertices += g->vertexCount();
      if (GRAPH::hasCycle(*g)) continue;
      GRAPH::pruneLowWeightChains(*g, 2);
      GRAPH::DanglingEndRecovery rec(g.get(), &f, -1);
      rec.recoverDanglingTails(2, 4);
      rec.recoverDanglingHeads(2, 4);
      GRAPH::removeUnreferencedPaths(*g);
      std::unique_ptr<GRAPH::SeqGraph> s(GRAPH::convertToSeqGraph(*g, &sids));
      // The k-mer graph is no longer needed once converted; it is freed here, before the sequence
      // graph is worked on.
      g.reset();
      GRAPH::trimNonRefEnds(*s);
      GRAPH::zipChains(*s);
      GRAPH::simplifyGraph(false, *s, "", 100);
      benchmark::DoNotOptimize(s.get());
    }
  }
  state.counters["kmer_vertices_per_region"] =
      state.iterations() ? static_cast<double>(vertices) / static_cast<double>(state.iterations()) : 0.0;
}
BENCHMARK(BM_RegionGraphLifeCycle);

}  // namespace
}  // namespace galvorin
