// Training of the recalibration's mixture model as VarCal runs it: 8 Gaussians over 6
// annotations, default priors and iteration limits, on 10^6 data, without a pool and
// with pools of 1 and 8 worker threads. The counters give the E/M iterations run and
// the time per E/M iteration beside the random start with its k-means rounds: the
// per-iteration figure is the one to set beside scikit-learn's.
//
// The matrix: VARCAL_BENCH_MATRIX names a file of little-endian doubles (rows of 6),
// written by scripts/bench/bench_varcal_mixture.sh, which fits the same file with
// scikit-learn's BayesianGaussianMixture; without it, a seeded matrix of 8 clusters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "algo/varcal/gaussian_mixture.h"
#include "base/coop.h"
#include "base/random48.h"
#include "base/timers.h"

namespace galvorin {
namespace {

constexpr int kAnnotations = 6;
constexpr int kGaussians = 8;

std::vector<double> loadMatrix() {
  std::vector<double> values;
  if (const char* path = std::getenv("VARCAL_BENCH_MATRIX")) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
      std::perror(path);
      std::exit(1);
    }
    double buf[4096];
    size_t got;
    while ((got = std::fread(buf, sizeof(double), 4096, f)) > 0) values.insert(values.end(), buf, buf + got);
    std::fclose(f);
    return values;
  }
  std::mt19937_64 rng(54);
  std::normal_distribution<double> normal(0, 1);
  std::uniform_int_distribution<int> cluster(0, kGaussians - 1);
  std::vector<double> centres(kGaussians * kAnnotations);
  for (double& c : centres) c = 2 * normal(rng);
  for (int i = 0; i < 1000000; ++i) {
    const int c = cluster(rng);
    for (int a = 0; a < kAnnotations; ++a) values.push_back(centres[c * kAnnotations + a] + 0.6 * normal(rng));
  }
  return values;
}

struct Matrix {
  Matrix() {
    const std::vector<double> v = loadMatrix();
    const size_t n = v.size() / kAnnotations;
    data.resize(n);
    for (size_t i = 0; i < n; ++i) {
      data[i].x.assign(v.begin() + static_cast<long>(i * kAnnotations), v.begin() + static_cast<long>((i + 1) * kAnnotations));
      data[i].missing.assign(kAnnotations, false);
      ptrs.push_back(&data[i]);
    }
  }
  std::vector<VariantDatum> data;
  std::vector<Datum*> ptrs;
};

const Matrix& matrix() {
  static const Matrix m;
  return m;
}

// range(0): worker threads of the pool, 0 = no pool.
void BM_TrainMixture(benchmark::State& state) {
  const Matrix& m = matrix();
  const int threads = static_cast<int>(state.range(0));
  std::unique_ptr<thread_coop> pool;
  if (threads > 0) {
    pool = std::make_unique<thread_coop>();
    pool->start_workers(threads);
  }
  TimerStats* const mstep = getTimerStats("VBEM::MStep");
  TimerStats* const init = getTimerStats("VBEM::initRandomModel");
  uint64_t iterations = 0;
  double initSeconds = 0, emSeconds = 0;
  for (auto _ : state) {
    VarCal::Param p;
    Random48 random(47382911);
    GaussianMixtureModel model(kGaussians, kAnnotations, p, &random);
    model.pool = pool.get();
    const uint64_t before = mstep->calls.load();
    const uint64_t initBefore = init->wall.load();
    const double start = wallSeconds();
    model.train(m.ptrs);
    const double total = wallSeconds() - start;
    iterations += mstep->calls.load() - before;
    const double initPart = static_cast<double>(init->wall.load() - initBefore) * 1e-6;
    initSeconds += initPart;
    emSeconds += total - initPart;
    benchmark::DoNotOptimize(model.mixtureWeightLog10.data());
  }
  // The random start with its k-means rounds, and each E/M iteration (with the final
  // maximum-likelihood pass spread over them).
  state.counters["data"] = static_cast<double>(m.ptrs.size());
  state.counters["em_iterations"] = benchmark::Counter(static_cast<double>(iterations), benchmark::Counter::kAvgIterations);
  state.counters["init_s"] = benchmark::Counter(initSeconds, benchmark::Counter::kAvgIterations);
  state.counters["s_per_em_iteration"] = iterations ? emSeconds / static_cast<double>(iterations) : 0.0;
  if (pool) {
    pool->stop();
    pool->join_workers();
  }
}
BENCHMARK(BM_TrainMixture)->Arg(0)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace galvorin
