// Building a panel from a log-normal matrix of targets x 100 samples: the thin SVD,
// the pseudo-inverse over every singular value, the rank choice and the second
// decomposition of the reduced matrix. Items are matrix elements. 20k targets by
// default, so the CI smoke run stays short; GALVORIN_CNV_PANEL_TARGETS sets another
// count. scripts/bench_cnv_panel.sh runs 200k beside numpy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "algo/cnv/panel_of_normals.h"
#include "algo/cnv/target_weight_matrix.h"

namespace galvorin {
namespace cnv {
namespace {

std::unique_ptr<TargetWeightMatrix> logNormals(int32_t rows, int32_t cols) {
  std::mt19937_64 rng(78);
  std::normal_distribution<double> noise(0, 0.3);
  std::vector<double*> data;
  for (int32_t r = 0; r < rows; ++r) {
    data.push_back(new double[cols]);
    for (int32_t c = 0; c < cols; ++c) data.back()[c] = noise(rng);
  }
  return std::make_unique<TargetWeightMatrix>(rows, cols, data);
}

int32_t targetCount() {
  const char* env = std::getenv("GALVORIN_CNV_PANEL_TARGETS");
  const long n = env ? std::atol(env) : 0;
  return n > 0 ? static_cast<int32_t>(n) : 20000;
}

void BM_BuildPanel(benchmark::State& state) {
  const int32_t rows = targetCount(), cols = 100;
  std::unique_ptr<TargetWeightMatrix> m = logNormals(rows, cols);
  for (auto _ : state) {
    std::unique_ptr<PanelOfNormals> panel = m->buildPanel(-1);
    benchmark::DoNotOptimize(panel->reducedPon.get());
  }
  state.SetItemsProcessed(state.iterations() * rows * cols);
}
BENCHMARK(BM_BuildPanel)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cnv
}  // namespace galvorin
