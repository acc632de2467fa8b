// CRAM decoding by region on 1, 2, 4 and 8 walker threads, as the driver's walkers
// read it: one handle opened with its .crai, one reopen() clone per walker sharing the
// process-wide CramRef of the reference, the contigs cut into 100 kb regions handed
// out in order from a shared counter. Reports reads/s, the CramRef gets and its lock
// waits (calls of get/release that found the cache held by another walker) per run.
//
// Input: GALVORIN_BENCH_CRAM (an indexed CRAM) and GALVORIN_BENCH_REF (its FASTA with
// .fai); scripts/bench/bench_cram_inputs.sh makes both and runs this beside the driver.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

using Region = std::tuple<int32_t, int32_t, int32_t>;

void BM_CramWalkers(benchmark::State& state) {
  const char* cram = std::getenv("GALVORIN_BENCH_CRAM");
  const char* refPath = std::getenv("GALVORIN_BENCH_REF");
  if (!cram || !refPath) {
    state.SkipWithError("GALVORIN_BENCH_CRAM and GALVORIN_BENCH_REF not set (see scripts/bench/bench_cram_inputs.sh)");
    return;
  }
  const int walkers = static_cast<int>(state.range(0));
  FAHandle ref(refPath);
  std::unique_ptr<BAMHandle> source(BAMHandle::open(cram, &ref, true));
  const RawBamHeader* h = source->getHeader();
  std::vector<Region> regions;
  for (int32_t tid = 0; tid < h->nTargets; ++tid)
    for (int64_t b = 0; b < h->targetLen[tid]; b += 100000)
      regions.emplace_back(tid, static_cast<int32_t>(b),
                           static_cast<int32_t>(std::min<int64_t>(b + 100000, h->targetLen[tid])));
  CramRef* cache = CramRef::forReference(&ref);
  int64_t reads = 0, waits = 0, gets = 0;
  for (auto _ : state) {
    const CramRef::Stats before = cache->stats();
    std::atomic<size_t> next{0};
    std::atomic<int64_t> count{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < walkers; ++w) {
      threads.emplace_back([&] {
        std::unique_ptr<BAMHandle> mine(source->reopen());
        mine->setReference(&ref);
        std::unique_ptr<BAMHandle::FetchState> fs(mine->newFetchState());
        int64_t n = 0;
        for (size_t i; (i = next.fetch_add(1)) < regions.size();) {
          auto [tid, b, e] = regions[i];
          fs->fetch(tid, b, e, b);
          for (; fs->current; fs->advance()) ++n;
        }
        count += n;
      });
    }
    for (std::thread& t : threads) t.join();
    reads += count.load();
    const CramRef::Stats after = cache->stats();
    waits += after.lock_waits - before.lock_waits;
    gets += after.gets - before.gets;
  }
  state.counters["reads/s"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
  state.counters["lock_waits"] = benchmark::Counter(static_cast<double>(waits), benchmark::Counter::kAvgIterations);
  state.counters["ref_gets"] = benchmark::Counter(static_cast<double>(gets), benchmark::Counter::kAvgIterations);
  state.counters["reads"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CramWalkers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace galvorin
