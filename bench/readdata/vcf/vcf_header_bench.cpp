// VCF header building over many contigs, as every VCF-writing algorithm does at set-up
// (one "##contig" line per reference contig) and as a joint run merges each input's
// header into its own: a draft assembly has 10^5 to 10^6 scaffolds. The time per
// contig must stay flat from 10^3 to 10^6 contigs (it grew with the count when each
// line was found by searching the list). scripts/bench/bench_contig_scale.sh measures
// the same over whole runs, beside the peers.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "readdata/vcf/vcf_header.h"

namespace galvorin {
namespace {

std::vector<std::string> scaffoldNames(int64_t n) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) names.push_back("scaffold" + std::to_string(i + 1));
  return names;
}

void addContigs(VCFHeader& h, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    h.addLine("contig", name.c_str(), "length", "250", "assembly", "unknown", nullptr);
}

void BM_HeaderAddContigs(benchmark::State& state) {
  const std::vector<std::string> names = scaffoldNames(state.range(0));
  for (auto _ : state) {
    VCFHeader h;
    addContigs(h, names);
    benchmark::DoNotOptimize(h.lines.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HeaderAddContigs)->Arg(1000)->Arg(50000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One input's header (the same contigs, one sample) merged into the run's.
void BM_HeaderMerge(benchmark::State& state) {
  const std::vector<std::string> names = scaffoldNames(state.range(0));
  VCFHeader input;
  addContigs(input, names);
  input.addSample("S1");
  for (auto _ : state) {
    state.PauseTiming();
    VCFHeader run;
    addContigs(run, names);
    state.ResumeTiming();
    std::vector<int> index;
    benchmark::DoNotOptimize(run.merge(input, index));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HeaderMerge)->Arg(1000)->Arg(50000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin
