// The TNcnv modelling step: slice samples per second on a cheap density (the
// sampler's own overhead), and one whole fit of 200 segments at the default chain
// lengths (100/50 copy ratio, 200/100 allele fraction). The allele-fraction
// likelihood here is the tests' binomial stand-in; peer: the Python sampler of
// tests/algo/cnv/tncnv_sampling_oracle.py on the same density.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../../../tests/algo/cnv/tncnv_test_util.h"
#include "algo/cnv/tncnv_models.h"
#include "algo/cnv/tncnv_sampling.h"

namespace galvorin {
namespace cnv {
namespace {

void BM_SliceSampleNormal(benchmark::State& state) {
  Random48 g(42);
  double x = 0;
  for (auto _ : state) {
    x = sliceSample(g, [](double v) { return -0.5 * v * v; }, -5, 5, x, 2.5);
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SliceSampleNormal);

// 200 segments of 30 targets and 20 sites of depth 60, alternating states.
void BM_Fit200Segments(benchmark::State& state) {
  Random48 g(7);
  std::vector<ModelSegment> segments;
  std::vector<double> signal;
  testing_tncnv::BinomialAlleleData data;
  for (int s = 0; s < 200; ++s) {
    const double cr = (s % 3 == 0) ? 0.0 : (s % 3 == 1 ? -0.4 : 0.58), f = (s % 3 == 1) ? 0.1 : 0.5;
    ModelSegment m{"chr" + std::to_string(1 + s / 20), static_cast<uint32_t>(30000 * (s % 20)),
                   static_cast<uint32_t>(30000 * (s % 20 + 1)), static_cast<int32_t>(signal.size()), 0,
                   static_cast<int32_t>(data.sites.size()), 0};
    for (int t = 0; t < 30; ++t) signal.push_back(cr + 0.15 * g.nextGaussian());
    for (int k = 0; k < 20; ++k) {
      const double p = g.nextBoolean() ? f : 1 - f;
      int alt = 0;
      for (int r = 0; r < 60; ++r) alt += g.nextDouble() < p;
      data.sites.push_back({alt, 60 - alt});
    }
    m.endTarget = static_cast<int32_t>(signal.size());
    m.endSnp = static_cast<int32_t>(data.sites.size());
    segments.push_back(m);
  }
  for (auto _ : state) {
    ACNVModeller modeller(&data, segments, &signal, 100, 50, 200, 100, testing_tncnv::goldenMaximise);
    modeller.fit();
    benchmark::DoNotOptimize(modeller.copyRatioSummaries().data());
  }
}
BENCHMARK(BM_Fit200Segments)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cnv
}  // namespace galvorin
