// SVSolver's pairing of single breakends: solve (seed search, comparison, ranking and
// assignment) of seeded junctions seen from both sides, at 10,000 and 50,000 breakends,
// on one thread. scripts/bench/bench_sv_solver.sh times the whole run beside
// bcftools view -Oz + tabix of the same file.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "algo/sv/solver/sv_solver.h"

namespace galvorin {
namespace svsolver {
namespace {

BreakendMap junctions(int n) {
  std::mt19937 rng(static_cast<uint32_t>(n));
  auto bases = [&](int k) {
    std::string s;
    for (int i = 0; i < k; ++i) s += "ACGT"[rng() % 4];
    return s;
  };
  BreakendMap map;
  for (int j = 0; j < n / 2; ++j) {
    const std::string left = bases(60), right = bases(60), ins = bases(static_cast<int>(rng() % 6));
    Breakend a, b;
    a.contig = "chr" + std::to_string(1 + j % 3);
    a.pos = a.end = 1000 + 500 * static_cast<uint32_t>(j);
    a.allele = left.substr(59) + ins + right.substr(0, 25) + ".";
    a.side = 1;
    a.hap = breakendHaplotype(a.allele, 1, left.substr(20));
    a.cigar = "40M";
    b.contig = "chr" + std::to_string(1 + (j + 1) % 3);
    b.pos = b.end = 700 + 500 * static_cast<uint32_t>(j);
    b.allele = "." + left.substr(35) + ins + right.substr(0, 1);
    b.side = 0;
    b.hap = breakendHaplotype(b.allele, 0, right.substr(0, 40));
    b.cigar = "40M";
    map.emplace(a, nullptr);
    map.emplace(b, nullptr);
  }
  return map;
}

void BM_Solve(benchmark::State& state) {
  const BreakendMap base = junctions(static_cast<int>(state.range(0)));
  const Settings s;
  size_t paired = 0;
  for (auto _ : state) {
    BreakendMap map = base;
    std::vector<Adjacency> adj;
    solveAll(map, s, adj);
    assign(adj, map, nullptr);
    paired = 0;
    for (const auto& e : map) paired += e.second != nullptr;
    benchmark::DoNotOptimize(paired);
  }
  state.counters["paired"] = static_cast<double>(paired);
  state.counters["breakends_per_s"] =
      benchmark::Counter(static_cast<double>(base.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Solve)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace svsolver
}  // namespace galvorin
