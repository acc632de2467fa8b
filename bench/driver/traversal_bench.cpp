// Traversal overhead: a null engine over a 3.1 Gbp contig list (human-sized, from a
// large .fai over a tiny FASTA), default shard and step sizes. Measures the scheduler,
// the walkers' per-step loop with its profiling timer, the hand-off and the ordered
// merge; no reads and no reference bases are touched.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo/algo.h"
#include "base/coop.h"
#include "base/name_index.h"
#include "driver/driver_params.h"
#include "driver/sharder.h"
#include "driver/traversal_ranges.h"
#include "driver/walker.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

class NullAlgo : public Algo {
 public:
  NullAlgo(RunContext* ctx, int argc, char** argv) : Algo(ctx, argc, argv) {}
  class NullEngine : public Engine {
   public:
    using Engine::Engine;
    void process(Locus, Locus) override { benchmark::ClobberMemory(); }
    Result* endShard() override { return new Result; }
  };
  Engine* createEngine(RunContext* c, int) override { return new NullEngine(c, this); }
  void merge(const Shard&, Result* r, int) override {
    delete r;
    ++merged;
  }
  bool skipsUnmapped() override { return false; }
  long merged = 0;
};

// Writes the reference once per process into a private temporary directory.
struct Genome {
  std::string dir, fasta;
  Genome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "galvorin-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    dir = pattern;
    fasta = dir + "/genome.fa";
    std::ofstream(fasta) << ">chr1\nACGT\n";
    std::ofstream fai(fasta + ".fai");
    const std::pair<const char*, long> major[] = {
        {"chr1", 248956422}, {"chr2", 242193529}, {"chr3", 198295559}, {"chr4", 190214555}, {"chr5", 181538259},
        {"chr6", 170805979}, {"chr7", 159345973}, {"chr8", 145138636}, {"chr9", 138394717}, {"chr10", 133797422},
        {"chr11", 135086622}, {"chr12", 133275309}, {"chr13", 114364328}, {"chr14", 107043718},
        {"chr15", 101991189}, {"chr16", 90338345}, {"chr17", 83257441}, {"chr18", 80373285}, {"chr19", 58617616},
        {"chr20", 64444167}, {"chr21", 46709983}, {"chr22", 50818468}, {"chrX", 156040895}, {"chrY", 57227415},
        {"chrM", 16569}};
    for (const auto& [name, len] : major) fai << name << "\t" << len << "\t6\t4\t5\n";
    // Unplaced scaffolds bring the total to 3.1 Gbp and exercise multi-contig groups.
    for (int i = 0; i < 200; ++i) fai << "chrUn_" << i << "\t60000\t6\t4\t5\n";
    fai.close();
    // The reader checks that the file ends where the longest contig the index names
    // ends (its last base, or the line end after it): a sparse tail gives it that length
    // without the bytes (no base is ever fetched).
    std::filesystem::resize_file(fasta, 6 + (248956422 / 4) * 5 + 248956422 % 4);
  }
  ~Genome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_NullTraversal(benchmark::State& state) {
  static Genome genome;
  const int threads = static_cast<int>(state.range(0));
  FAHandle reference(genome.fasta.c_str());
  std::vector<Contig> contigs;
  reference.getContigs(contigs);
  NameIndex index;
  for (const Contig& c : contigs) index.insert(c.name);
  index.insert("NO_COOR");
  contigs.push_back(Contig{"NO_COOR", 0, 0});
  TraversalRanges tr = buildTraversalRanges(contigs, nullptr, nullptr);
  const auto position = [&index](const char* name) { return index.find(name); };

  DriverParams params;
  params.threadCount = threads;
  params.progress = 0;
  thread_coop pool;
  pool.start_workers(threads);
  RunContext ctx;
  ctx.reference = &reference;
  ctx.pool = &pool;
  char name[] = "_Null";
  char* argv[] = {name, nullptr};
  NullAlgo algo(&ctx, 1, argv);
  std::vector<Algo*> algos = {&algo};

  int64_t shards = 0;
  for (auto _ : state) {
    Sharder sharder(tr.ranges, params);
    shards += sharder.shardCount();
    Merger merger(&sharder, algos);
    std::thread mt([&] { merger(); });
    std::vector<std::unique_ptr<Walker>> walkers;
    std::vector<std::future<void>> fs;
    for (int i = 0; i < threads; ++i) {
      walkers.push_back(std::make_unique<Walker>(&sharder, &ctx, &contigs, position, &params, algos, &pool, i));
      Walker* w = walkers.back().get();
      fs.push_back(submitTask(&pool, [w] { (*w)(); }));
    }
    for (auto& f : fs) f.get();
    mt.join();
  }
  pool.stop();
  pool.join_workers();
  state.counters["Gbp"] = static_cast<double>(tr.bases) / 1e9;
  state.counters["shards/s"] = benchmark::Counter(static_cast<double>(shards), benchmark::Counter::kIsRate);
  if (algo.merged != shards) state.SkipWithError("not every shard was merged");
}
BENCHMARK(BM_NullTraversal)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace galvorin
