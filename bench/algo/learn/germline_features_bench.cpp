// The germline model's per-record feature work in records/s on one thread, the part of
// REVEdoviVuduz's step beside prediction (tree_model_bench.cpp) and the VCF reading and
// writing (scripts/bench/bench_revedovivuduz.sh, beside bcftools view -Oz): parsing a record's
// values, the neighbour pass over a window's list, and encoding plus one prediction row.
// Seeded records of the Lumenvar form, 70% SNPs, about 30 bases apart.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algo/learn/feature_vector.h"
#include "algo/learn/germline_features.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_parser.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace {

using namespace learn;

// Times the stages that turn VCF records into model input, all fed from one seeded set that data()
// builds on first use. Each record goes from text line to parsed event to VCFRecord, and
// parseFeatureRecord then makes the FeatureRecord the later stages work on. The parse benchmark
// reads the shared records directly, while the others take their own list from parsedList. The two
// row benchmarks run computeNeighbourFeatures over that list before their loops, so only the
// per-record work is timed.
struct Records {
  std::vector<std::vector<char>> texts;
  std::vector<VCFCache::Event> events;
  std::vector<VCFRecord> records;
  VCFHeader header;

  explicit Records(size_t n) {
    std::mt19937 rng(62);
    std::uniform_real_distribution<double> u(0, 1);
    header.addSample("S1");
    texts.resize(n);
    events.resize(n);
    records.resize(n);
    char line[512];
    for (size_t i = 0; i < n; ++i) {
      const bool snp = u(rng) < 0.7;
      // Positions step by 30 from 100, so record 0 lies at 100 and record 1 at 130, in ascending
      // order. An SNP is A to C; the other records insert CAG after the A and carry it as RU too.
      // INFO DP runs from 5 to 54.
      std::snprintf(line, sizeof line,
                    "c1\t%zu\t.\tA\t%s\t%.2f\t.\tAC=1;AF=0.5;AN=2;DP=%d;MLEAC=1;MLEAF=0.5;MQ=%.2f;MQRankSum=%.3f;"
                    "FS=%.3f;SOR=%.3f;QD=%.2f;NBQ=%.2f;GC=0.41;UDP=%d;ReadPosEndDist=%.2f;Entropy=%.3f%s\t"
                    "GT:AD:DP:GQ:PL\t0/1:%d,%d:%d:%d:%d,0,%d",
                    100 + i * 30, snp ? "C" : "ACAG", u(rng) * 800, 5 + static_cast<int>(u(rng) * 50),
                    30 + u(rng) * 30, u(rng) * 4 - 2, u(rng) * 20, u(rng) * 3, u(rng) * 30, 20 + u(rng) * 20,
                    5 + static_cast<int>(u(rng) * 60), u(rng) * 40, u(rng) * 2, snp ? "" : ";RU=CAG",
                    static_cast<int>(u(rng) * 30), static_cast<int>(u(rng) * 30), 5 + static_cast<int>(u(rng) * 50),
                    static_cast<int>(u(rng) * 99), static_cast<int>(u(rng) * 500), static_cast<int>(u(rng) * 500));
      // The + 1 keeps the terminating NUL, since parse gets a bare pointer and no length.
      texts[i].assign(line, line + std::strlen(line) + 1);
      events[i].parse(texts[i].data());
      parseVcfRecord(events[i], header, records[i]);
    }
  }
};

// Built on the first call, and the benchmarks call it ahead of their loops, so making the 20000
// records is not timed.
const Records& data() {
  static const Records r(20000);
  return r;
}

// Returns a fresh list on each call, so what one benchmark writes into its list does not reach
// another.
std::vector<FeatureRecord> parsedList(const Records& d) {
  std::vector<FeatureRecord> list(d.records.size());
  for (size_t i = 0; i < list.size(); ++i) parseFeatureRecord(d.records[i], d.header, list[i]);
  return list;
}

void BM_ParseFeatureRecord(benchmark::State& state) {
  const Records& d = data();
  FeatureRecord f;
  size_t i = 0;
  for (auto _ : state) {
    parseFeatureRecord(d.records[i], d.header, f);
    benchmark::DoNotOptimize(f.plMiddle);
    // Wraps to the first record, because the library may ask for more iterations than there are
    // records.
    if (++i == d.records.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseFeatureRecord);

void BM_NeighbourPass(benchmark::State& state) {
  const Records& d = data();
  std::vector<FeatureRecord> list = parsedList(d);
  for (auto _ : state) {
    // Works in place on the same list, so from the second iteration on the records already hold an
    // earlier pass's results.
    computeNeighbourFeatures(list);
    benchmark::DoNotOptimize(list.back().nbMean[0][2]);
  }
  // One iteration covers the whole list, so 20000 items are counted per pass, against one per
  // iteration in the other benchmarks.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_NeighbourPass);

void BM_EncodeAndRow(benchmark::State& state) {
  const Records& d = data();
  std::vector<FeatureRecord> list = parsedList(d);
  computeNeighbourFeatures(list);
  const SnpEncoderSet snp;
  const IndelEncoderSet indel;
  // As the model filter does it: values only, default lists resolved to columns once.
  const std::vector<int32_t> snpColumns = featureColumns(defaultFeatureNames(false), false),
                             indelColumns = featureColumns(defaultFeatureNames(true), true);
  std::vector<double> matrix;
  FeatureRecord copy;
  size_t i = 0;
  for (auto _ : state) {
    // Encoding and assembling write into the record, so each iteration starts from a new copy and
    // the list keeps its state. The copying is part of the measured time.
    copy = list[i];
    encodeCategories(copy, snp, indel);
    assembleFeatureVector(copy, false);
    // Keeps the capacity, so the row starts at index 0 again without a new allocation once the
    // buffer has grown.
    matrix.clear();
    appendFeatureColumns(copy, matrix, copy.indel ? indelColumns : snpColumns);
    benchmark::DoNotOptimize(matrix.data());
    if (++i == list.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeAndRow);

// The training side's form: the whole named vector and one text row.
void BM_NamedRowText(benchmark::State& state) {
  const Records& d = data();
  std::vector<FeatureRecord> list = parsedList(d);
  computeNeighbourFeatures(list);
  const SnpEncoderSet snp;
  const IndelEncoderSet indel;
  size_t i = 0;
  for (auto _ : state) {
    // The copy and the names vector are both built anew for each row, so their allocations count
    // towards the time here, unlike in BM_EncodeAndRow, which reuses its buffers.
    FeatureRecord copy = list[i];
    computeFeatures(copy, snp, indel);
    std::vector<std::string> names;
    benchmark::DoNotOptimize(formatFeatureRow(copy, names));
    if (++i == list.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedRowText);

}  // namespace
}  // namespace galvorin
