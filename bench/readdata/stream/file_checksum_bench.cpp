// Cost of naming a run's inputs by what they hold, as a --shard part's record does:
// the CRC-32 of every byte of a reference FASTA (wholeFileCrc32, by 1, 4 and 8
// readers) and the sampled checksum of any other input (sampledFileCrc32), over a
// generated FASTA in a private directory, read from the page cache.
//
// The size is 64 MiB by default (the smoke runs); GALVORIN_CHECKSUM_BENCH_MB sets
// another, e.g. 3000 for a human-sized reference (3 Gbp of 60-base lines):
//   GALVORIN_CHECKSUM_BENCH_MB=3000 build/bench/bench_readdata --benchmark_filter=FileChecksum
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "readdata/stream/file_checksum.h"

namespace galvorin {
namespace {

class Fasta {
 public:
  static Fasta& get(int64_t megabytes) {
    static std::unique_ptr<Fasta> made;
    if (!made || made->megabytes_ != megabytes) made.reset(new Fasta(megabytes));
    return *made;
  }
  ~Fasta() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }
  int64_t bytes() const { return bytes_; }

 private:
  explicit Fasta(int64_t megabytes) : megabytes_(megabytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "galvorin-checksum-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    path_ = dir_ + "/ref.fa";
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path_.c_str(), "w"), std::fclose);
    if (!out) throw std::runtime_error("cannot write the benchmark reference");
    // 1 MiB of random bases in 60-base lines, written over and over.
    std::mt19937 rng(17);
    std::string block;
    while (block.size() < (1u << 20)) {
      for (int i = 0; i < 60; ++i) block += "ACGT"[rng() & 3];
      block += '\n';
    }
    const std::string header = ">chr1\n";
    std::fwrite(header.data(), 1, header.size(), out.get());
    bytes_ = static_cast<int64_t>(header.size());
    for (int64_t i = 0; i < megabytes; ++i) {
      if (std::fwrite(block.data(), 1, block.size(), out.get()) != block.size())
        throw std::runtime_error("cannot write the benchmark reference");
      bytes_ += static_cast<int64_t>(block.size());
    }
  }
  int64_t megabytes_;
  std::string dir_, path_;
  int64_t bytes_ = 0;
};

int64_t benchMegabytes() {
  const char* size = std::getenv("GALVORIN_CHECKSUM_BENCH_MB");
  const long long mb = size ? std::atoll(size) : 0;
  return mb > 0 ? mb : 64;
}

void BM_FileChecksumWhole(benchmark::State& state) {
  const Fasta& fasta = Fasta::get(benchMegabytes());
  const int threads = static_cast<int>(state.range(0));
  uint32_t crc = 0;
  for (auto _ : state) {
    if (!wholeFileCrc32(fasta.path(), threads, &crc)) state.SkipWithError("cannot read the reference");
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fasta.bytes());
  state.counters["file_MB"] = static_cast<double>(fasta.bytes()) / 1e6;
}

void BM_FileChecksumSampled(benchmark::State& state) {
  const Fasta& fasta = Fasta::get(benchMegabytes());
  uint32_t crc = 0;
  for (auto _ : state) {
    if (!sampledFileCrc32(fasta.path(), &crc)) state.SkipWithError("cannot read the reference");
    benchmark::DoNotOptimize(crc);
  }
  state.counters["file_MB"] = static_cast<double>(fasta.bytes()) / 1e6;
}

BENCHMARK(BM_FileChecksumWhole)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileChecksumSampled)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace galvorin
