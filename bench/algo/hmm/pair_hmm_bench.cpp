// Cell updates per second of the twelve likelihood engines: 150-base reads against 32
// haplotypes of 300-400 bases, cold (unrelated haplotypes, nothing to reuse) and as
// the front end visits them (variants of one sequence in base order, prefix and suffix
// reuse). Counter "cells" = read length x haplotype length per call, per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algo/hmm/pair_hmm.h"

namespace galvorin {
namespace {

const char* const kEngines[] = {"drh",    "frh",    "dhr",    "fhr",    "drhsse", "frhsse",
                                "dhrsse", "fhrsse", "drhavx", "frhavx", "dhravx", "fhravx"};

std::string randomBases(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  for (auto& c : s) c = "ACGT"[rng() % 4];
  return s;
}

struct Workload {
  std::vector<std::string> haps;
  std::vector<std::string> reads;
  int maxHap = 0;
};

Workload makeWorkload(bool related) {
  std::mt19937 rng(42);
  Workload w;
  const std::string base = randomBases(rng, 350);
  for (int h = 0; h < 32; ++h) {
    if (related) {
      std::string v = base;
      const size_t at = 20 + rng() % 300;
      if (h % 3 == 0) v.insert(at, randomBases(rng, 1 + rng() % 40));
      else if (h % 3 == 1) v.erase(at, 1 + rng() % 30);
      else v[at] = "ACGT"[(v[at] + 1) % 4];
      w.haps.push_back(v);
    } else {
      w.haps.push_back(randomBases(rng, 300 + rng() % 101));
    }
    w.maxHap = std::max<int>(w.maxHap, static_cast<int>(w.haps.back().size()));
  }
  std::sort(w.haps.begin(), w.haps.end());
  for (int r = 0; r < 8; ++r) {
    const std::string& src = w.haps[rng() % w.haps.size()];
    std::string read = src.substr(rng() % (src.size() - 150), 150);
    read[rng() % 150] = 'N';
    w.reads.push_back(read);
  }
  return w;
}

void BM_Engine(benchmark::State& state, const char* name, bool related) {
  const Workload w = makeWorkload(related);
  auto e = PairHMM::makeEngine(name);
  e->init(150, w.maxHap, 150);
  double cells = 0;
  for (auto _ : state) {
    for (const auto& read : w.reads) {
      for (int i = 0; i < 150; ++i) e->setPriors(150, i, 30, 45, 45, 10);
      for (const auto& h : w.haps) {
        benchmark::DoNotOptimize(
            e->computeLikelihood(150, read.data(), static_cast<int>(h.size()), h.data(), false));
        cells += 150.0 * h.size();
      }
    }
  }
  state.counters["cells"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
}

int registerAll() {
  for (const char* name : kEngines) {
    benchmark::RegisterBenchmark((std::string("cold/") + name).c_str(), BM_Engine, name, false);
    benchmark::RegisterBenchmark((std::string("sorted/") + name).c_str(), BM_Engine, name, true);
  }
  return 0;
}
const int registered = registerAll();

}  // namespace
}  // namespace galvorin
