// Base-alignment quality of reads against their reference windows, with substitutions
// and small indels as real reads carry them: bases/s of the banded forward-backward.
// Arguments: read length, and the window's margin on each side of the read span: 3 as
// QualCal's windows have (half the band), or 7 (the whole band, which doubles the band
// the difference of lengths asks for). The end-to-end comparison with
// `samtools calmd -r` is scripts/bench/bench_qual_cal.sh.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "algo/qcal/align_qual_base.h"

namespace galvorin {
namespace {

struct Pair {
  std::string ref, query;
  std::vector<uint8_t> quals;
};

std::vector<Pair> makePairs(size_t n, int length, int margin) {
  std::mt19937 rng(35);
  const char* acgt = "ACGT";
  std::vector<Pair> pairs(n);
  for (Pair& p : pairs) {
    for (int i = 0; i < length + 2 * margin; ++i) p.ref += acgt[rng() % 4];
    p.query = p.ref.substr(static_cast<size_t>(margin), static_cast<size_t>(length));
    for (char& c : p.query)
      if (rng() % 50 == 0) c = acgt[rng() % 4];
    if (rng() % 4 == 0) p.query.erase(rng() % static_cast<unsigned>(length - 20) + 10, 1 + rng() % 3);
    if (rng() % 4 == 0) p.query.insert(rng() % static_cast<unsigned>(length - 20) + 10, "AC");
    p.query.resize(static_cast<size_t>(length), 'A');
    for (int i = 0; i < length; ++i) p.quals.push_back(static_cast<uint8_t>(10 + rng() % 31));
  }
  return pairs;
}

void BM_BaqBases(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  const std::vector<Pair> pairs = makePairs(256, length, static_cast<int>(state.range(1)));
  qcal::AlignQualBase q;
  std::vector<int32_t> st(static_cast<size_t>(length));
  std::vector<uint8_t> out(static_cast<size_t>(length));
  size_t i = 0;
  for (auto _ : state) {
    const Pair& p = pairs[i++ % pairs.size()];
    benchmark::DoNotOptimize(q.baqGlocal(p.ref.data(), static_cast<int>(p.ref.size()), p.query.data(),
                                         p.quals.data(), length, st.data(), out.data()));
  }
  state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_BaqBases)->ArgsProduct({{100, 150, 250}, {3, 7}});

}  // namespace
}  // namespace galvorin
