// Lines per second of the second pass's score-info load: one step's events parsed
// into the mate lookup set, without and with a pool of 8 threads. Names as aligners
// make them; positions spread over a window, as a step of a deep file sees them.
#include <benchmark/benchmark.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "algo/preproc/mate_info.h"
#include "base/coop.h"

namespace galvorin {
namespace {

struct Events {
  explicit Events(size_t n) {
    std::mt19937 rng(27);
    texts.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const unsigned pos = 100000 + static_cast<unsigned>(rng() % 20000);
      std::string line = "chr1\t" + std::to_string(pos + 1) + "\t*\t*\t*\t*\t*\t" + std::to_string(pos - 5) + ";" +
                         std::to_string(pos + 145) + ";" + std::to_string(3000 + rng() % 2000) + ";" +
                         std::to_string((rng() & 1) ? 99 : 147) + ";" + std::to_string(1 + rng() % 5000) +
                         ";A00123:8:H7K2LDSXX:" + std::to_string(1 + rng() % 4) + ":" + std::to_string(rng() % 10000) +
                         ":" + std::to_string(rng() % 30000) + ":" + std::to_string(rng() % 40000);
      texts.emplace_back(line.begin(), line.end());
      texts.back().push_back('\0');
    }
    events.resize(n);
    for (size_t i = 0; i < n; ++i) {
      events[i].parse(texts[i].data());
      pointers.push_back(&events[i]);
    }
  }
  std::vector<std::vector<char>> texts;
  std::deque<VCFCache::Event> events;
  std::vector<const VCFCache::Event*> pointers;
};

void BM_Load(benchmark::State& state) {
  static Events data(200000);
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<const VCFCache::Event*> events(data.pointers.begin(), data.pointers.begin() + n);
  const int threads = static_cast<int>(state.range(1));
  thread_coop pool;
  if (threads > 0) pool.start_workers(threads);
  MateInfoByVcf m;
  for (auto _ : state) {
    m.load(events, threads > 0 ? &pool : nullptr);
    benchmark::DoNotOptimize(m.size());
  }
  state.counters["lines"] = benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
  if (threads > 0) {
    pool.stop();
    pool.join_workers();
  }
}
BENCHMARK(BM_Load)->Args({20000, 0})->Args({200000, 0})->Args({200000, 8})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin
