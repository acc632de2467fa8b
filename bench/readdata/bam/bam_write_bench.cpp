// BAM writing: a shard writer indexing while it writes (on the calling thread, and
// with block compression on a pool of 8), and the parallel writer joining parts with
// their index data. Records are seeded 150-base pairs built in memory; files go to a
// private temporary directory. Counters: records/s and output bytes/s.
//
// The whole-job figure beside `samtools view -@8 -b --write-index` is taken by
// scripts/bench/bench_readwriter.sh.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/coop.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/parallel_bam_writer.h"
#include "readdata/bam/read_writer.h"

namespace galvorin {
namespace {

constexpr int kRecords = 50000;

struct Scratch {
  std::string dir;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "galvorin-bench-XXXXXX").string();
    if (mkdtemp(pattern.data())) dir = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

RawBamHeader* benchHeader() {
  auto* h = new RawBamHeader;
  const char* text = "@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chr1\tLN:50000000\n@RG\tID:g1\tSM:s1\n";
  h->text = strdup(text);
  h->lText = static_cast<uint32_t>(std::strlen(text));
  h->nTargets = 1;
  h->targetName = static_cast<char**>(calloc(1, sizeof(char*)));
  h->targetName[0] = strdup("chr1");
  h->targetLen = static_cast<uint32_t*>(calloc(1, sizeof(uint32_t)));
  h->targetLen[0] = 50000000;
  return h;
}

const std::vector<BamRecordPtr>& sampleRecords() {
  static const std::vector<BamRecordPtr> records = [] {
    std::vector<BamRecordPtr> out;
    std::mt19937 rng(42);
    std::string bases(150, 'A');
    std::vector<uint8_t> quals(150);
    const uint32_t cigar = 150u << 4;
    const uint8_t aux[] = {'R', 'G', 'Z', 'g', '1', 0};
    int32_t pos = 0;
    for (int i = 0; i < kRecords; ++i) {
      pos += static_cast<int32_t>(rng() % 200);
      for (auto& b : bases) b = "ACGT"[rng() & 3];
      for (auto& q : quals) q = static_cast<uint8_t>(2 + rng() % 39);
      const std::string name = "read" + std::to_string(i);
      BamRecordPtr r(new bam1_t);
      bam_build_record(r.get(), name.c_str(), static_cast<int>(name.size()), 0x63, 0, pos, pos + 150, 60, 1, &cigar,
                       0, pos + 250, 400, 150, bases.c_str(), quals.data(), sizeof aux, aux);
      out.push_back(std::move(r));
    }
    return out;
  }();
  return records;
}

int64_t fileSize(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// A run creates (and lists) each shard part before its writer opens it.
void createPart(const std::string& path) {
  if (std::FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
}

// One shard part per iteration, indexed while written; range(0) = pool threads.
void BM_ShardWriter(benchmark::State& state) {
  Scratch scratch;
  RawBamHeaderPtr header(benchHeader());
  const int threads = static_cast<int>(state.range(0));
  thread_coop pool;
  if (threads) pool.start_workers(threads);
  const auto& records = sampleRecords();
  BamWriter writer(scratch.dir + "/out.bam", {});
  const std::string part = scratch.dir + "/part.bam";
  int64_t bytes = 0;
  for (auto _ : state) {
    createPart(part);
    writer.open(part.c_str(), header.get(), false, true);
    if (threads) writer.setPool(&pool);
    for (const auto& r : records) writer.add(r.get());
    writer.close();
    benchmark::DoNotOptimize(writer.takeResultData());
    bytes += fileSize(part);
  }
  if (threads) {
    pool.stop();
    pool.join_workers();
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * records.size(), benchmark::Counter::kIsRate);
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShardWriter)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Joining 16 ready parts (with their index data) into one output; parts are written
// outside the timed section.
void BM_ParallelJoin(benchmark::State& state) {
  Scratch scratch;
  RawBamHeaderPtr header(benchHeader());
  const auto& records = sampleRecords();
  constexpr int kParts = 16;
  BamWriter writer(scratch.dir + "/out.bam", {});
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<ParallelReadWriter::Result>> parts;
    const size_t per = records.size() / kParts;
    for (int k = 0; k < kParts; ++k) {
      auto res = std::make_unique<ParallelReadWriter::Result>();
      res->path = scratch.dir + "/part" + std::to_string(k);
      createPart(res->path);
      writer.open(res->path.c_str(), header.get(), false, true);
      for (size_t i = k * per; i < (k + 1) * per; ++i) writer.add(records[i].get());
      writer.close();
      res->data = writer.takeResultData();
      parts.push_back(std::move(res));
    }
    state.ResumeTiming();
    const std::string out = scratch.dir + "/joined.bam";
    std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(out, nullptr, {}, "bam"));
    pw->open(header.get());
    for (auto& p : parts) pw->merge(p.release());
    pw->close();
    bytes += fileSize(out);
  }
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParallelJoin)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace galvorin
