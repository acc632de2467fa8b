// Reads per second through the read cache: one contig walked in 1000-base steps over
// 1 and 4 inputs, next to the samtools pipeline that merges and counts the same files.
// The inputs are generated once (seeded) into a private directory under /tmp.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"

namespace galvorin {
namespace {

// Measures how fast reads come out of ReadCache when one contig is walked window by window, and
// how fast samtools counts the same BAMs. The first benchmark to run builds four sorted, indexed
// BAMs through the shared fixture, and they stay on disk until the process exits. The two cache
// benchmarks differ only in the container they hand to the common walk, while the samtools one
// times a shell command. All of them prepare their inputs before the timed loop and report the
// reads counted over all iterations as items.
constexpr int kReadsPerInput = 60000;
constexpr uint32_t kContigLength = 3000000;

class Fixture {
 public:
  Fixture() {
    char pattern[] = "/tmp/galvorin-cache-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // Four inputs cover the largest Arg used below; a bigger one would index past the end of
    // paths_.
    for (int i = 0; i < 4; ++i) paths_.push_back(make(i));
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::string make(int input) {
    std::mt19937 rng(1234 + input);
    std::vector<uint32_t> starts(kReadsPerInput);
    // Starts are 1-based and run from 1 to 2999800, so a 100-base read ends at 2999899 at the
    // latest, inside the contig. The sort that follows makes the SO:coordinate header true, which
    // samtools index relies on.
    for (auto& s : starts) s = 1 + rng() % (kContigLength - 200);
    std::sort(starts.begin(), starts.end());
    std::string sam = dir_ + "/in" + std::to_string(input) + ".sam";
    std::ofstream out(sam);
    out << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" << kContigLength << "\n@RG\tID:g" << input
        << "\tSM:s\n";
    const std::string seq(100, 'A'), qual(100, 'I');
    for (int k = 0; k < kReadsPerInput; ++k) {
      out << "r" << input << "_" << k << "\t0\tchr1\t" << starts[k] << "\t60\t100M\t*\t0\t0\t" << seq << '\t' << qual
          << "\tRG:Z:g" << input << '\n';
    }
    out.close();
    std::string bam = dir_ + "/in" + std::to_string(input) + ".bam";
    std::string cmd = "samtools view -b -o " + bam + " " + sam + " && samtools index " + bam;
    if (system(cmd.c_str()) != 0) throw std::runtime_error("samtools failed");
    return bam;
  }
  std::string dir_;
  std::vector<std::string> paths_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Walks the contig with the reads handed out into `Out`: a list (a node per read on
// the caller's side) or the vector the walkers reuse.
template <typename Out>
void walk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // owned keeps the handles open through the timed loop, since the cache is given plain pointers
  // to them.
  std::vector<std::unique_ptr<BAMHandle>> owned;
  std::vector<BAMHandle*> handles;
  for (int i = 0; i < n; ++i) {
    owned.emplace_back(BAMHandle::open(fixture().paths()[i], nullptr, true));
    handles.push_back(owned.back().get());
  }
  int64_t reads = 0;
  for (auto _ : state) {
    // A fresh cache per iteration makes its construction part of the measured time; opening the
    // BAMs is not.
    ReadCache cache(handles, nullptr);
    cache.setContig("chr1");
    Out out;
    for (uint32_t pos = 0; pos < kContigLength; pos += 1000) {
      cache.advance(pos, pos + 1000);
      out.clear();
      cache.getReads(pos, pos + 1000, 0, out);
      // Adds a read only when it does not start before the window. One at 950 counts in window 0,
      // but if it is handed out again for window 1000 it adds nothing, as 950 < 1000.
      for (const Read* r : out) reads += r->pos >= pos;
    }
    benchmark::DoNotOptimize(reads);
  }
  state.SetItemsProcessed(reads);
  state.SetLabel(std::to_string(n) + " input(s)");
}

void BM_ReadCacheWalk(benchmark::State& state) { walk<std::list<Read*>>(state); }
BENCHMARK(BM_ReadCacheWalk)->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReadCacheWalkVector(benchmark::State& state) { walk<std::vector<Read*>>(state); }
BENCHMARK(BM_ReadCacheWalkVector)->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond);

// The peer: samtools merge -u -o - ... | samtools view -c
void BM_SamtoolsMergeCount(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string cmd;
  if (n == 1) {
    cmd = "samtools view -c " + fixture().paths()[0];
  } else {
    cmd = "samtools merge -u -o -";
    for (int i = 0; i < n; ++i) cmd += " " + fixture().paths()[i];
    cmd += " | samtools view -c -";
  }
  int64_t reads = 0;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    long long c = 0;
    if (!p || fscanf(p, "%lld", &c) != 1) {
      if (p) pclose(p);
      state.SkipWithError("samtools failed");
      return;
    }
    pclose(p);
    reads += c;
  }
  state.SetItemsProcessed(reads);
  state.SetLabel(std::to_string(n) + " input(s)");
}
// Wall time is used because samtools spends its CPU time in child processes, which the benchmark's
// own CPU clock does not see.
BENCHMARK(BM_SamtoolsMergeCount)->Arg(1)->Arg(4)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin
