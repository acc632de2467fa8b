// rANS 4x8 orders 0 and 1, both ways, on 4 MB of quality-like (Illumina-style binned
// values with runs) and base-like (ACGT with a few N) data, in memory. Throughput is
// reported per input byte (compression) and per output byte (decompression); gzip
// (the block method it competes with in the trials) runs beside it at level 5.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "readdata/cram/cram_compress.h"
#include "readdata/cram/rANS_static.h"

namespace {

using Bytes = std::vector<unsigned char>;

const Bytes& input(int kind) {
  static const Bytes data[2] = {
      [] {
        std::mt19937 rng(11);
        Bytes q(4 << 20);
        const unsigned char bins[] = {'#', '(', '0', '7', '<', 'A', 'F', 'J'};
        unsigned char cur = 'F';
        for (auto& c : q) {
          if (rng() % 4 == 0) cur = bins[std::min<unsigned>(7, static_cast<unsigned>(std::abs(std::normal_distribution<>(6, 1.5)(rng))))];
          c = cur;
        }
        return q;
      }(),
      [] {
        std::mt19937 rng(12);
        Bytes b(4 << 20);
        const char* acgt = "ACGT";
        for (auto& c : b) c = static_cast<unsigned char>(rng() % 500 == 0 ? 'N' : acgt[rng() % 4]);
        return b;
      }()};
  return data[kind];
}

void BM_RansCompress(benchmark::State& state) {
  const Bytes& in = input(static_cast<int>(state.range(0)));
  const int order = static_cast<int>(state.range(1));
  unsigned out = 0;
  for (auto _ : state) {
    unsigned char* z = galvorin::rans_compress(in.data(), static_cast<unsigned>(in.size()), &out, order);
    benchmark::DoNotOptimize(z);
    std::free(z);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(in.size()) / out;
}

void BM_RansDecompress(benchmark::State& state) {
  const Bytes& in = input(static_cast<int>(state.range(0)));
  const int order = static_cast<int>(state.range(1));
  unsigned clen = 0, out = 0;
  unsigned char* z = galvorin::rans_compress(in.data(), static_cast<unsigned>(in.size()), &clen, order);
  for (auto _ : state) {
    unsigned char* d = galvorin::rans_uncompress(z, clen, &out);
    if (!d || out != in.size()) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(d);
    std::free(d);
  }
  std::free(z);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_GzipCompress(benchmark::State& state) {
  const Bytes& in = input(static_cast<int>(state.range(0)));
  size_t out = 0;
  for (auto _ : state) {
    unsigned char* z = galvorin::cram_deflate(in.data(), in.size(), &out, 5, 1);
    benchmark::DoNotOptimize(z);
    std::free(z);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(in.size()) / out;
}

// Arguments: data kind (0 qualities, 1 bases), order.
BENCHMARK(BM_RansCompress)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RansDecompress)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
