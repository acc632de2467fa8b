// The record check a merge of VCF parts makes on every line of every part, on one
// thread: the copy-and-cut check (checkVcfRecord on a copy) against the one-pass check
// of a line left in place. Lines: seeded gVCF blocks and variant records of one sample,
// in the proportions of a 30x germline run's parts. Items are records.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "readdata/vcf/vcf_cache.h"

namespace {

std::vector<std::string> makeLines() {
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  uint32_t pos = 1;
  for (int i = 0; i < 4096; ++i) {
    const uint32_t len = 1 + rng() % 40;
    std::string l = "chr1\t" + std::to_string(pos) + "\t.\tA\t";
    if (rng() % 16 == 0) {
      l += "G,<NON_REF>\t" + std::to_string(rng() % 900) + ".77\t.\tDP=" + std::to_string(rng() % 60) +
           ";ExcessHet=3.0103;MLEAC=1,0;MLEAF=0.500,0.00;RAW_MQandDP=" + std::to_string(rng() % 90000) +
           ",30\tGT:AD:DP:GQ:PL:SB\t0/1:14,17:31:99:520,0,420,562,471,1033:7,7,9,8";
    } else {
      const uint32_t dp = rng() % 60;
      l += "<NON_REF>\t.\t.\tEND=" + std::to_string(pos + len - 1) + "\tGT:DP:GQ:MIN_DP:PL\t0/0:" + std::to_string(dp) +
           ":" + std::to_string(rng() % 99) + ":" + std::to_string(dp) + ":0,90,1350";
    }
    lines.push_back(l);
    pos += len;
  }
  return lines;
}

const std::vector<std::string>& lines() {
  static const std::vector<std::string> l = makeLines();
  return l;
}

void BM_RecordCheckOnACopy(benchmark::State& state) {
  std::string copy;
  for (auto _ : state)
    for (const std::string& l : lines()) {
      copy.assign(l);
      galvorin::checkVcfRecord(&copy[0], 1, "part.g.vcf.gz");
      benchmark::DoNotOptimize(copy.data());
    }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines().size()));
}
BENCHMARK(BM_RecordCheckOnACopy);

void BM_RecordCheckInPlace(benchmark::State& state) {
  std::string scratch;
  for (auto _ : state)
    for (const std::string& l : lines()) {
      galvorin::checkVcfRecord(std::string_view(l), 1, "part.g.vcf.gz", scratch);
      benchmark::DoNotOptimize(scratch.data());
    }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines().size()));
}
BENCHMARK(BM_RecordCheckInPlace);

}  // namespace
