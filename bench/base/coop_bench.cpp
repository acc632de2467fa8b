#include <benchmark/benchmark.h>

#include <vector>

#include "base/coop.h"

namespace {

// Cost of one submit + run + wait round trip through the pool.
void BM_SubmitAndWait(benchmark::State& state) {
  galvorin::thread_coop pool;
  pool.start_workers(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::future<void>> fs;
    for (int i = 0; i < 64; ++i) fs.push_back(galvorin::submitTask(&pool, [] {}));
    pool.wait_all(fs.begin(), fs.end());
  }
  pool.stop();
  pool.join_workers();
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_SubmitAndWait)->Arg(1)->Arg(4);

}  // namespace
