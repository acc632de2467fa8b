// Joining the partial gVCF outputs of a sharded run (the callers' --merge), in MB/s of
// partial input, beside `bcftools concat -n` (block copy of the same files; its figure
// includes process start). 16 BGZF partial outputs of a seeded call set.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../tests/support/vcf_io_sim.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/gvcf_writer.h"

namespace galvorin {
namespace {

GenomeIndex::Param param(bool partial) {
  GenomeIndex::Param p;
  p.format = "vcf";
  p.partial = partial;
  p.gvcf = true;
  return p;
}

struct Partials {
  std::string dir;
  std::vector<std::string> paths;
  int64_t bytes = 0;
};

// The files are written on the first call, before the timed loop starts, and both benchmarks read
// the same set.
const Partials& partials() {
  static Partials p = [] {
    Partials out;
    char tmpl[] = "/tmp/galvorin-merge-bench-XXXXXX";
    out.dir = mkdtemp(tmpl);
    // std::atexit takes a plain function pointer, so the lambda cannot capture the path and reads
    // it from a static. The string is constructed before the handler is registered, so it is still
    // alive when the handler runs.
    static std::string removeAtExit = out.dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    auto genome = vcfsim::makeGenome(11, {{"chr1", 400000}, {"chr2", 300000}, {"chr3", 200000}});
    VCFHeader header = vcfsim::makeHeader(genome, {"S1"});
    auto shards = vcfsim::cutOutsideVariants(genome, 3, 64);
    const size_t kParts = 16;
    for (size_t i = 0; i < kParts; ++i) {
      // Each part ends at the index where the next begins, so no shard is lost or repeated. With
      // 100 shards, part 0 takes 0 to 5, part 1 takes 6 to 11 and part 15 takes 93 to 99.
      std::vector<vcfsim::SimShard> mine(shards.begin() + static_cast<long>(i * shards.size() / kParts),
                                         shards.begin() + static_cast<long>((i + 1) * shards.size() / kParts));
      std::string path = out.dir + "/part" + std::to_string(i) + ".g.vcf.gz";
      GVCFWriter w("bench", param(true));
      vcfsim::writeSharded(w, genome, mine, 2, out.dir, true, path, header);
      out.paths.push_back(path);
      out.bytes += IOHandle::file_size(path.c_str());
    }
    return out;
  }();
  return p;
}

void BM_MergePartials(benchmark::State& state) {
  const Partials& p = partials();
  std::string out = p.dir + "/joined.g.vcf.gz";
  for (auto _ : state) {
    // A new writer joins the parts in the order they were cut; close() is inside the loop, so
    // finishing the output is timed too.
    GVCFWriter w("bench", param(false));
    w.open(out.c_str());
    for (const std::string& path : p.paths) w.merge(path.c_str());
    w.close();
  }
  state.SetBytesProcessed(state.iterations() * p.bytes);
}
BENCHMARK(BM_MergePartials)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerBcftoolsConcat(benchmark::State& state) {
  if (std::system("command -v bcftools >/dev/null 2>&1") != 0) {
    state.SkipWithError("bcftools not found");
    return;
  }
  const Partials& p = partials();
  std::string cmd = "bcftools concat -n -O z -o " + p.dir + "/peer.g.vcf.gz";
  for (const std::string& path : p.paths) cmd += " " + path;
  cmd += " 2>/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("bcftools concat failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * p.bytes);
}
// Wall time is needed here: the work runs in a child process, whose CPU time the benchmark
// thread's clock does not show.
BENCHMARK(BM_PeerBcftoolsConcat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace galvorin
