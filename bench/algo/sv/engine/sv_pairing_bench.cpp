// Stage-2 breakend search: every pair of scheduled records tested through the seed
// index, inline and on a pool of 8. items/s is tested pairs per second. 2000 random
// records of 100 bases on three contigs, with 50 planted deletion junctions among them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "algo/sv/engine/sv_pairing.h"
#include "base/coop.h"

namespace galvorin {
namespace svengine {
namespace {

// Builds seeded breakpoint records on three contigs, plans their pairing with seedBreakpoints, and
// times runStage2 over that plan. Records holds what the iterations share: the arena with the
// packed sequences, the sorted map and the plan. Stage2 builds it once, points a fresh context at
// it in each iteration, and frees the pairs that come back.
std::string randomText(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
  return s;
}

struct Records {
  SeqArena arena;
  BreakpointMap map;
  std::map<std::string, int> ids{{"chr1", 0}, {"chr2", 1}, {"chr3", 2}};
  Stage2Plan plan;
  Records() {
    std::mt19937 rng(9);
    const char* contigs[] = {"chr1", "chr2", "chr3"};
    for (int c = 0; c < 3; ++c) {
      auto& v = map[contigs[c]];
      const std::string g = randomText(rng, 400000);
      for (uint32_t i = 0; i < 650; ++i) {
        PointMtStruct r;
        r.side = rng() % 2 ? 'L' : 'R';
        r.pos = 1000 + i * 500;
        r.support = 8;
        packBreakpointSeq(r, randomText(rng, 40), randomText(rng, 60), arena);
        v.push_back(r);
      }
      for (uint32_t j = 0; j < 17; ++j) {  // a deletion junction P1 -> P1 + 5000
        // For j = 0, P1 is 10000 and P2 is 15000: a sits at 10001 with the bases after P2 as its
        // clip, b at 15001 with those before P1, so both spell the same join.
        const uint32_t p1 = 10000 + j * 20000, p2 = p1 + 5000;
        PointMtStruct a, b;
        a.side = 'R', a.pos = p1 + 1, a.support = 8;
        b.side = 'L', b.pos = p2 + 1, b.support = 8;
        packBreakpointSeq(a, g.substr(p2, 40), g.substr(p1 - 60, 60), arena);
        packBreakpointSeq(b, g.substr(p1 - 40, 40), g.substr(p2, 60), arena);
        v.push_back(a);
        v.push_back(b);
      }
      // The planted records were appended after the random ones, so order by position is restored
      // before the plan is made. Random positions are multiples of 500 and planted ones end in 1,
      // so no two tie.
      std::sort(v.begin(), v.end(), [](const PointMtStruct& x, const PointMtStruct& y) { return x.pos < y.pos; });
    }
    plan = seedBreakpoints(map, 40, 3);
  }
};

void Stage2(benchmark::State& state) {
  static Records recs;
  const int threads = static_cast<int>(state.range(0));
  thread_coop pool;
  if (threads > 1) pool.start_workers(threads - 1);
  std::vector<PMUGroup> groups;
  size_t found = 0;
  for (auto _ : state) {
    BreakendPairMap out;
    uint64_t done = 0;
    Stage2Context ctx;
    ctx.candidates = &recs.plan.candidates;
    ctx.groups = &groups;
    ctx.contigIds = &recs.ids;
    ctx.out = &out;
    ctx.minSupport = 3;
    ctx.minMatchLen = 40;
    ctx.k = recs.plan.k;
    ctx.minDistance = 100;
    ctx.totalPairs = 0;  // no progress lines
    ctx.donePairs = &done;
    ctx.bufferWords = recs.plan.bufferWords;
    runStage2(ctx, threads > 1 ? &pool : nullptr);
    found = 0;
    // The lists hold raw pointers, so the pairs are freed here, within the timed loop, before out
    // is destroyed.
    for (auto& [c, byRecord] : out)
      for (auto& [i, list] : byRecord)
        for (BNDIndex* p : list) delete p, ++found;
    benchmark::DoNotOptimize(done);
  }
  if (threads > 1) {
    pool.stop();
    pool.join_workers();
  }
  state.counters["pairs_found"] = static_cast<double>(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * recs.plan.totalPairs));
}
BENCHMARK(Stage2)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace svengine
}  // namespace galvorin
