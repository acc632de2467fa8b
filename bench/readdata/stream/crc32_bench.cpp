// CRC-32 throughput of each engine beside zlib's crc32, on buffers from a short
// record to a full BGZF block and beyond.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "readdata/stream/crc32.h"

namespace {

// Runs four CRC-32 routines over the same seeded random bytes, so that their rates differ by
// engine and length alone. The buffer is filled once, on first use, and a shared loop hashes its
// first n bytes through a small lambda per engine. It holds exactly 1 << 20 bytes, the largest Arg
// registered, and a longer one would read past its end.
const std::vector<unsigned char>& buffer() {
  static const std::vector<unsigned char> b = [] {
    std::mt19937 rng(3);
    std::vector<unsigned char> v(1 << 20);
    for (auto& c : v) c = static_cast<unsigned char>(rng());
    return v;
  }();
  return b;
}

template <typename F>
void run(benchmark::State& state, F crc) {
  const auto& b = buffer();
  const size_t n = static_cast<size_t>(state.range(0));
  uint32_t sum = 0;
  for (auto _ : state) {
    // The XOR merely keeps the result in use; it cancels to 0 after an even number of iterations,
    // so it is no value to compare.
    sum ^= crc(b.data(), n);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_Crc32Fast(benchmark::State& state) {
  run(state, [](const unsigned char* p, size_t n) { return galvorin::crc32_fast(0, p, static_cast<unsigned>(n)); });
}
void BM_Crc32Fold(benchmark::State& state) {
  // Tested first because fold() is called directly here.
  if (!galvorin::crc32_engine::has_fast_path()) {
    state.SkipWithError("no carry-less multiplication on this processor");
    return;
  }
  run(state, [](const unsigned char* p, size_t n) { return galvorin::crc32_engine::fold(p, n); });
}
void BM_Crc32Table(benchmark::State& state) {
  run(state, [](const unsigned char* p, size_t n) { return galvorin::crc32_engine::table(0, p, n); });
}
void BM_Crc32Zlib(benchmark::State& state) {
  run(state, [](const unsigned char* p, size_t n) {
    return static_cast<uint32_t>(::crc32(0, p, static_cast<uInt>(n)));
  });
}

BENCHMARK(BM_Crc32Fast)->Arg(64)->Arg(4096)->Arg(65280)->Arg(1 << 20);
BENCHMARK(BM_Crc32Fold)->Arg(64)->Arg(4096)->Arg(65280)->Arg(1 << 20);
BENCHMARK(BM_Crc32Table)->Arg(64)->Arg(4096)->Arg(65280)->Arg(1 << 20);
BENCHMARK(BM_Crc32Zlib)->Arg(64)->Arg(4096)->Arg(65280)->Arg(1 << 20);

}  // namespace
