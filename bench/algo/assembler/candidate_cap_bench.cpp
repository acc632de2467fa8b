// The multi-k-mer assembler's last step over many candidate haplotypes: the read-coverage
// selection down to maxHaplotypes, or the unranked cap when haplotypes x read entries
// reach the selection's cell limit, then the CIGARs of what is kept. A region of 1,000
// read entries with 1,000 candidates must take well under a second either way; the
// uncapped iterative CIGAR step beside it shows the quadratic cost the cap avoids.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/assembler/haplotype_cigars.h"
#include "algo/assembler/haplotype_paths.h"
#include "algo/assembler/local_assembler.h"
#include "algo/assembler/read_threading.h"
#include "base/logger.h"

namespace galvorin {
namespace {

// A 400-base window, `n` complete candidates each carrying two seeded substitutions,
// and `reads` 150-base read entries drawn from the candidates (the reference entry
// first, as the assembler's read list has it).
std::string windowBases() {
  std::mt19937 rng(46);
  std::string s;
  for (int i = 0; i < 400; ++i) s.push_back("ACGT"[rng() % 4]);
  return s;
}

struct Region {
  std::string ref = windowBases();
  GenomeLoc loc{10000, 10400, "c"};
  Haplotype refHap{ref.data(), ref.size(), loc, true, 0, {cigarElem(400, kCigarM)}};
  std::vector<GRAPH::HaplotypeInfo> candidates;
  std::vector<std::string> readBases;
  GRAPH::ReadSequenceList list;

  Region(size_t n, size_t reads) {
    std::mt19937 rng(47);
    for (size_t i = 0; i < n; ++i) {
      GRAPH::HaplotypeInfo h;
      h.bases = ref;
      for (int k = 0; k < 2; ++k) {
        const size_t p = 30 + rng() % 340;
        h.bases[p] = "ACGT"[(std::string("ACGT").find(h.bases[p]) + 1 + rng() % 3) % 4];
      }
      candidates.push_back(h);
    }
    readBases.reserve(reads);
    for (size_t i = 0; i < reads; ++i) {
      const std::string& h = candidates[rng() % n].bases;
      readBases.push_back(h.substr(rng() % (h.size() - 150), 150));
    }
    list.addSequence("ref", "XXX_UNNAMED_XXX", ref.data(), 0, 400, 1, true);
    for (const std::string& r : readBases) list.addSequence("read", "s", r.data(), 0, 150, 1, false);
  }
};

// args: candidates, read entries, whether the selection is skipped, iterative CIGARs.
void BM_AlignCandidates(benchmark::State& state) {
  const Region r(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  size_t kept = 0;
  for (auto _ : state) {
    MultiKmerAssembler m;
    m.applyCallerSettings(kGermlineMultiKmerSettings);
    if (state.range(2)) m.selectionCellLimit = 1;
    m.iterativeCigar = state.range(3) != 0;
    std::vector<GRAPH::HaplotypeInfo> haps = r.candidates;
    AssemblyResultSet rs;
    rs.add(&r.refHap);
    m.alignCandidates(haps, r.refHap, rs, r.list);
    kept = rs.size();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["haplotypes_out"] = static_cast<double>(kept);
  state.counters["candidates/s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AlignCandidates)
    ->ArgNames({"candidates", "reads", "skipped", "iterative"})
    ->Args({1000, 1000, 0, 1})
    ->Args({1000, 1000, 0, 0})
    ->Args({1000, 1000, 1, 1})
    ->Args({1000, 1000, 1, 0})
    ->Unit(benchmark::kMillisecond);

// What the cap avoids: the iterative CIGAR step over every candidate.
void BM_IterativeCigarUncapped(benchmark::State& state) {
  const Region r(static_cast<size_t>(state.range(0)), 10);
  const Logger logger("bench");
  for (auto _ : state) {
    std::vector<GRAPH::HaplotypeInfo> haps = r.candidates;
    AssemblyResultSet rs;
    rs.add(&r.refHap);
    computeCigarIterative(haps, rs, r.loc, r.refHap, logger, 0);
    benchmark::DoNotOptimize(rs.size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IterativeCigarUncapped)->Arg(16)->Arg(32)->Arg(64)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin
