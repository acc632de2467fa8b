// VCFCache sequential scan throughput: one contig read window by window (steps of
// 1000 bases, as engines walk a shard), plain and BGZF, in MB of VCF text per second.
//
// Input: by default ~8 MB of generated 4-sample VCF written to a private temporary
// directory, so the smoke run stays short. GALVORIN_VCFCACHE_BENCH_INPUT=<file.vcf.gz>
// (indexed) with GALVORIN_VCFCACHE_BENCH_CONTIG=<name> scans that file instead (the
// comparison beside `bcftools view -H`); GALVORIN_VCFCACHE_BENCH_BYTES=<n> gives the
// contig's uncompressed text size for the rate.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "readdata/stream/io_handle.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_indexer.h"

namespace {

using galvorin::GenomeIndex;
using galvorin::Locus;
using galvorin::VCFCache;

struct Fixture {
  std::string dir, plain, gz, contig = "chr1";
  uint64_t bytes = 0;
  Locus length = 0;
  Fixture() {
    if (const char* in = std::getenv("GALVORIN_VCFCACHE_BENCH_INPUT")) {
      gz = plain = in;
      if (const char* c = std::getenv("GALVORIN_VCFCACHE_BENCH_CONTIG")) contig = c;
      const char* b = std::getenv("GALVORIN_VCFCACHE_BENCH_BYTES");
      bytes = b ? std::strtoull(b, nullptr, 10) : static_cast<uint64_t>(std::filesystem::file_size(in));
      length = 250000000;  // walks past the end of any human contig
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "vcfcache-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    plain = dir + "/scan.vcf";
    gz = dir + "/scan.vcf.gz";
    std::mt19937 rng(1);
    std::ofstream out(plain);
    out << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=10000000>\n"
        << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS0\tS1\tS2\tS3\n";
    Locus pos = 0;
    while (pos < 9000000) {
      pos += 1 + rng() % 200;
      out << "chr1\t" << pos << "\t.\tA\tG\t" << rng() % 99 << "\tPASS\tDP=" << rng() % 99
          << ";MQ=60.00;FS=1.234\tGT:AD:DP:GQ:PL\t0/1:5,6:11:99:120,0,150\t0/0:9,0:9:27:0,27,300\t"
          << "1/1:0,8:8:24:250,24,0\t0/1:3,4:7:60:80,0,60\n";
    }
    out.close();
    length = pos + 1;
    bytes = static_cast<uint64_t>(std::filesystem::file_size(plain));
    galvorin::indexVcfFile(plain.c_str(), nullptr);
    galvorin::indexVcfFile(plain.c_str(), gz.c_str());
  }
  ~Fixture() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void scan(benchmark::State& state, bool compressed) {
  Fixture& f = fixture();
  const std::string& path = compressed ? f.gz : f.plain;
  VCFCache parent(path.c_str(), GenomeIndex::Param());
  std::vector<const VCFCache::Event*> events;
  uint64_t n = 0;
  for (auto _ : state) {
    auto cache = parent.clone();
    cache->setContig(f.contig.c_str());
    for (Locus a = 0; a < f.length; a += 1000) {
      cache->fetch(a, a + 1000);
      events.clear();
      cache->getEvents(a, a + 1000, events);
      n += events.size();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
  state.counters["events"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
}

void BM_VcfCacheScanPlain(benchmark::State& state) { scan(state, false); }
void BM_VcfCacheScanBgzf(benchmark::State& state) { scan(state, true); }
BENCHMARK(BM_VcfCacheScanPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VcfCacheScanBgzf)->Unit(benchmark::kMillisecond);

}  // namespace
