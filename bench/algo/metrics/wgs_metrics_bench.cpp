// The heterozygous-SNP sensitivity model alone, at the default sample size and cap
// (10000 trials of 251 weighted draws), on a quality distribution shaped like a
// modern run's (most weight on a few high qualities, so most draws take several
// attempts) and a 30x Poisson-like depth distribution; and the artifact tables'
// finalize and formatting at context sizes 1 and 3. The end-to-end comparison with
// Picard and samtools is scripts/bench/bench_wgs_artifact.sh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "algo/metrics/sequence_artifact.h"
#include "base/coop.h"
#include "algo/metrics/het_sampler_internal.h"
#include "algo/metrics/wgs_metrics.h"
#include "base/random48.h"

namespace galvorin {
namespace {

void BM_HetSensitivity(benchmark::State& state) {
  std::vector<double> q(127, 0.0);
  q[2] = 0.02, q[12] = 0.03, q[23] = 0.05, q[37] = 0.9;
  std::vector<double> d(251, 0.0);
  double sum = 0;
  for (int k = 0; k <= 250; ++k) sum += d[k] = std::exp(k * std::log(30.0) - 30 - std::lgamma(k + 1.0));
  for (double& v : d) v /= sum;
  const int samples = static_cast<int>(state.range(0));
  // The second argument: pool workers beside the calling thread (0: no pool).
  const int workers = static_cast<int>(state.range(1));
  thread_coop pool;
  if (workers > 0) pool.start_workers(workers);
  for (auto _ : state)
    benchmark::DoNotOptimize(estimateHetSensitivity(q, d, samples, 3.0, workers > 0 ? &pool : nullptr));
  if (workers > 0) {
    pool.stop();
    pool.join_workers();
  }
}
BENCHMARK(BM_HetSensitivity)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({10000, 3})
    ->Args({10000, 7})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The sampler's attempt kernels alone, one block of 2^18 attempts on the weights above:
// 0 the scalar kernel, 1 the AVX-512 one (skipped without it).
void BM_HetAttempts(benchmark::State& state) {
  std::vector<double> w(127, 0.0);
  w[2] = 0.02 / 0.9, w[12] = 0.03 / 0.9, w[23] = 0.05 / 0.9, w[37] = 1;
  const bool vector = state.range(0) == 1;
  if (vector && !(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))) {
    state.SkipWithError("no AVX-512 DQ");
    return;
  }
  constexpr uint32_t kCount = 1u << 18;
  std::vector<uint64_t> out(kCount);
  const uint64_t x = Random48(51).state();
  for (auto _ : state)
    benchmark::DoNotOptimize(vector ? judgeAttemptsAvx512(w.data(), w.size(), x, kCount, out.data())
                                    : judgeAttemptsScalar(w.data(), w.size(), x, 0, kCount, out.data()));
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_HetAttempts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ArtifactFinalizeAndTables(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  std::mt19937 rng(41);
  std::vector<LibraryArtifactMetrics> base;
  base.emplace_back(c);
  for (auto& e : base[0].table) {
    e.proRefBases = rng() % 100000, e.conRefBases = rng() % 100000;
    e.proAltBases = rng() % 100, e.conAltBases = rng() % 100;
    e.fwdCxtRefBases = rng() % 100000, e.revCxtRefBases = rng() % 100000;
    e.fwdCxtAltBases = rng() % 100, e.revCxtAltBases = rng() % 100;
  }
  for (auto _ : state) {
    std::vector<LibraryArtifactMetrics> libs = base;
    libs[0].finalize();
    benchmark::DoNotOptimize(artifactTables(libs, "s", {"l"}).preAdapterDetail.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(base[0].table.size()));
}
BENCHMARK(BM_ArtifactFinalizeAndTables)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin
