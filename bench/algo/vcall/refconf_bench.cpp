// The reference-confidence model's per-read cost: the indel-informativeness test of an
// aligned stretch (20 shifted mismatch-sum passes) and the per-position row additions,
// reported as reference positions per second per thread at 30 reads per position.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "algo/vcall/vadeduzode.h"

namespace {

using namespace galvorin;

// Runs the per-read part of the reference-confidence calculation over simulated reads and
// accumulates it per position. makeData cuts reads from a random reference and adds errors; the
// timed loop calls markIndelInformative for each read, then adds one table row per base to the
// likelihood sums. ext and rows are indexed by reference position and cleared at each iteration,
// while the reads are made once.
struct Data {
  std::string ref;
  std::vector<std::string> reads;
  std::vector<std::vector<uint8_t>> quals;
  std::vector<int> starts;
};

Data makeData(int length, int depth, int readLen) {
  Data d;
  std::mt19937 rng(77);
  // A read may start at length - 1, so the reference has readLen extra bases to keep each one
  // whole.
  for (int i = 0; i < length + readLen; ++i) d.ref += "ACGT"[rng() & 3];
  const int n = length * depth / readLen;
  for (int r = 0; r < n; ++r) {
    const int s = static_cast<int>(rng() % length);
    std::string read = d.ref.substr(s, readLen);
    std::vector<uint8_t> q(readLen);
    for (int i = 0; i < readLen; ++i) {
      q[i] = static_cast<uint8_t>(20 + rng() % 21);
      // The new base is drawn from all four letters, so about a quarter of these draws leave the
      // read unchanged.
      if (rng() % 100 == 0) read[i] = "ACGT"[rng() & 3];
    }
    d.reads.push_back(read);
    d.quals.push_back(q);
    d.starts.push_back(s);
  }
  return d;
}

void BM_RefConfidencePositions(benchmark::State& state) {
  const int length = 10000, depth = 30, readLen = 150;
  static const Data d = makeData(length, depth, readLen);
  QualLikelihoodTable table(2);
  std::vector<double> rows(static_cast<size_t>(length + readLen) * 3);
  std::vector<int> ext(length + readLen), out(readLen);
  for (auto _ : state) {
    std::fill(rows.begin(), rows.end(), 0.0);
    std::fill(ext.begin(), ext.end(), 0);
    for (size_t r = 0; r < d.reads.size(); ++r) {
      const char* b = d.reads[r].data();
      const uint8_t* q = d.quals[r].data();
      const int s = d.starts[r];
      markIndelInformative(b, q, 0, readLen, d.ref.data(), s, static_cast<int>(d.ref.size()), readLen, out.data());
      for (int i = 0; i < readLen; ++i) {
        ext[s + i] += out[i] == 0;
        const double* t = table.row(q[i]);
        double* row = &rows[static_cast<size_t>(s + i) * 3];
        // A match adds the three values as they stand and a mismatch adds them in reverse, so t[2]
        // goes to row[0] and t[0] to row[2].
        if (b[i] == d.ref[s + i])
          for (int k = 0; k < 3; ++k) row[k] += t[k];
        else
          for (int k = 0; k < 3; ++k) row[k] += t[2 - k];
      }
    }
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * length);
  state.counters["positions/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * length,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RefConfidencePositions)->Unit(benchmark::kMillisecond);

}  // namespace
