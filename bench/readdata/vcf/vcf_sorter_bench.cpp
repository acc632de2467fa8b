// VcfSorter: external sort of shuffled VCF lines on a pool of 8 workers (and on the
// calling thread), wall time per sort; lines per second as the rate.
//
// By default 200,000 generated lines, so the smoke run stays short. GALVORIN_SORT_BENCH_LINES=<n>
// sorts n lines (the 20 M comparison beside `bcftools sort`); peak memory is that of
// the process (run under /usr/bin/time -v).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/coop.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_sorter.h"

namespace {

using galvorin::Contig;

struct Fixture {
  std::string dir, input;
  std::vector<std::string> names;
  std::vector<Contig> contigs;
  long lines = 200000;
  Fixture() {
    if (const char* n = std::getenv("GALVORIN_SORT_BENCH_LINES")) lines = std::atol(n);
    std::string tmpl = (std::filesystem::temp_directory_path() / "vcfsort-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    for (int i = 1; i <= 24; ++i) names.push_back("chr" + std::to_string(i));
    for (const std::string& n : names) contigs.push_back(galvorin::makeContig(n.c_str(), 250000000));
    input = dir + "/in.txt";
    std::mt19937_64 rng(3);
    std::ofstream out(input);
    for (long i = 0; i < lines; ++i)
      out << names[rng() % names.size()] << '\t' << 1 + rng() % 249000000 << "\t.\tA\tC\t50\tPASS\tDP="
          << rng() % 100 << ";SVTYPE=DEL\tGT:AD\t0/1:3,4\n";
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void sortOnce(benchmark::State& state, int workers) {
  Fixture& f = fixture();
  galvorin::thread_coop pool;
  if (workers > 0) pool.start_workers(workers);
  galvorin::VCFHeader header;
  const std::string out = f.dir + "/out.vcf.gz";
  for (auto _ : state) {
    galvorin::sortVcfFiles("bench", &f.contigs, {f.input}, out.c_str(), f.dir, &header, workers > 0 ? &pool : nullptr);
    std::remove(out.c_str());
    std::remove((out + ".tbi").c_str());
  }
  pool.stop();
  pool.join_workers();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.lines));
}

void BM_VcfSort8Workers(benchmark::State& state) { sortOnce(state, 8); }
void BM_VcfSortCallingThread(benchmark::State& state) { sortOnce(state, 0); }
BENCHMARK(BM_VcfSort8Workers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VcfSortCallingThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
