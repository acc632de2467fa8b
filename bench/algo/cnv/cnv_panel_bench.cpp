// Building a panel from a log-normal matrix of targets x 100 samples: the thin SVD,
// the pseudo-inverse over every singular value, the rank choice and the second
// decomposition of the reduced matrix. Items are matrix elements. 20k targets by
// default, so the CI smoke run stays short; GALVORIN_CNV_PANEL_TARGETS sets another
// count. scripts/bench/bench_cnv_panel.sh runs 200k beside numpy. BM_WritePanel writes such
// a panel (with its matrices and three target lists) as the HDF5 panel file; the
// script writes the same datasets with h5py beside it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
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

void BM_WritePanel(benchmark::State& state) {
  const int32_t rows = targetCount(), cols = 100;
  std::unique_ptr<TargetWeightMatrix> m = logNormals(rows, cols), fnt = logNormals(rows, cols);
  std::deque<CnvTarget> targets;
  std::vector<const CnvTarget*> list;
  for (int32_t r = 0; r < rows; ++r) {
    targets.push_back(CnvTarget{"chr1", static_cast<uint32_t>(1000 * r), static_cast<uint32_t>(1000 * r + 200),
                                "T" + std::to_string(r)});
    list.push_back(&targets.back());
  }
  std::deque<std::string> names;
  std::vector<const char*> samples;
  for (int32_t c = 0; c < cols; ++c) samples.push_back(names.emplace_back("N" + std::to_string(c)).c_str());
  for (TargetWeightMatrix* x : {m.get(), fnt.get()}) {
    x->setTargets(list);
    x->setSampleNames(samples);
  }
  std::unique_ptr<PanelOfNormals> panel = m->buildPanel(-1);
  panel->logNormals = m.get();
  panel->fntMatrix = fnt.get();
  panel->rawTargets = list;
  panel->targetFactors.assign(static_cast<size_t>(rows), 1.0);
  panel->targetVariances.reset(new double[static_cast<size_t>(rows)]());
  char path[] = "/tmp/bench_cnv_panel_XXXXXX.h5";
  const int fd = mkstemps(path, 3);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  close(fd);
  for (auto _ : state) panel->write(path);
  std::remove(path);
  state.SetItemsProcessed(state.iterations() * rows * cols);
  state.counters["eigen"] = panel->nEigen;
}
BENCHMARK(BM_WritePanel)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cnv
}  // namespace galvorin
