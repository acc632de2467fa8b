// VCF record writing and index building, in records per second.
//
// The data file is generated once into $TMPDIR (default /tmp). Its size is
// GALVORIN_VCF_BENCH_RECORDS records (default 200000, about 25 MB); set it to about
// 8000000 for a 1 GB file to compare with `bcftools view -Ov` and `tabix -p vcf`.
// GALVORIN_VCF_BENCH_KEEP=1 keeps the file for such comparisons.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "readdata/stream/io_handle.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/linear_index.h"
#include "readdata/vcf/tabix.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_indexer.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace {

// An empty TMPDIR counts as unset.
std::string tmpDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// The count is also part of the data file's name, so dataFile() and Cleanup must both get it from
// here.
size_t recordTarget() {
  const char* n = std::getenv("GALVORIN_VCF_BENCH_RECORDS");
  return n ? std::strtoull(n, nullptr, 10) : 200000;
}

// fillRecord() reads up to 3 bases from offsets 0 to 19, so this must hold at least 22 characters.
const char kBases[] = "ACGTTGCAACGTAGCTAGCTAGGATCCATGCAAGT";

// The sample name and the INFO and FORMAT keys must stay in step with those fillRecord() sets.
VCFHeader benchHeader() {
  VCFHeader h;
  h.addOther("reference", "file:///bench/ref.fa");
  for (int c = 1; c <= 4; ++c) h.addLine("contig", ("chr" + std::to_string(c)).c_str(), "length", "250000000", nullptr);
  h.addInfo("DP", "1", "Integer", "\"Total depth\"");
  h.addInfo("AF", "A", "Float", "\"Allele frequency\"");
  h.addInfo("MQ", "1", "Float", "\"Mapping quality\"");
  for (const char* f : {"GT", "AD", "DP", "GQ", "PL"}) h.addStandardFormat(f);
  h.addSample("NA0001");
  return h;
}

// A typical germline call; `i` varies the values.
void fillRecord(VCFRecord& r, const std::string& chrom, int32_t pos, unsigned i) {
  r.clear();
  r.chrom = chrom;
  r.pos = pos;
  // Every seventh record has a three-base REF: i = 7 gives REF AAC and ALT G, while i = 8 has one
  // base on each side.
  r.ref = Allele(kBases + i % 20, (i % 7 == 0) ? 3 : 1);
  r.alts = {Allele(kBases + (i + 3) % 20, 1)};
  r.qual = 30.0 + (i % 1000) * 0.37;
  r.filters.insert("PASS");
  r.addInfo("DP", static_cast<int>(20 + i % 40));
  r.addInfo("AF", "%.3f", (i % 2) ? 0.5 : 1.0);
  r.addInfo("MQ", 60.0);
  r.addFormat("NA0001", "GT", "%s", (i % 2) ? "0/1" : "1/1");
  r.addFormat("NA0001", "AD", static_cast<int>(i % 20));
  r.addFormat("NA0001", "AD", static_cast<int>(10 + i % 25));
  r.addFormat("NA0001", "DP", static_cast<int>(20 + i % 40));
  r.addFormat("NA0001", "GQ", static_cast<int>(i % 99));
  r.addFormat("NA0001", "PL", "%d,%d,%d", static_cast<int>(i % 500), 0, static_cast<int>(300 + i % 900));
}

// Writes `n` records; returns the number written.
size_t writeRecords(IOHandle* out, size_t n) {
  VCFHeader h = benchHeader();
  h.write(out);
  VCFRecord r;
  std::mt19937 rng(5);
  size_t written = 0;
  for (int c = 1; c <= 4 && written < n; ++c) {
    std::string chrom = "chr" + std::to_string(c);
    int32_t pos = 0;
    // The + 1 covers the remainder of n / 4, and the check on written stops at exactly n. For n =
    // 10 the contigs get 3, 3, 3 and 1 records.
    for (size_t k = 0; k < n / 4 + 1 && written < n; ++k) {
      // The step is 1 to 100, so positions strictly rise within a contig, the coordinate order
      // that indexing relies on.
      pos += 1 + static_cast<int32_t>(rng() % 100);
      fillRecord(r, chrom, pos, static_cast<unsigned>(written));
      r.write(out, h.samples);
      ++written;
    }
  }
  return written;
}

// The shared input file, made once per process.
const std::string& dataFile() {
  static const std::string path = [] {
    // The record count is in the name, so a run with another count does not pick up this file. An
    // existing readable file is reused as it is.
    std::string p = tmpDir() + "/galvorin_vcf_bench_" + std::to_string(recordTarget()) + ".vcf";
    if (access(p.c_str(), R_OK) != 0) {
      // The records go to a name private to this process, and the file is renamed only if close
      // succeeds. A partly written file therefore never appears under the shared name.
      std::string part = p + ".part" + std::to_string(getpid());
      std::unique_ptr<IOHandle> out(IOHandle::open(part.c_str(), "w"));
      writeRecords(out.get(), recordTarget());
      if (out->close() == 0) std::rename(part.c_str(), p.c_str());
    }
    return p;
  }();
  return path;
}

// The global object's destructor runs at process exit and removes the data file and its indexes,
// even a file kept by an earlier run. The path must be built just as in dataFile().
struct Cleanup {
  ~Cleanup() {
    const char* keep = std::getenv("GALVORIN_VCF_BENCH_KEEP");
    if (keep && *keep == '1') return;
    std::string p = tmpDir() + "/galvorin_vcf_bench_" + std::to_string(recordTarget()) + ".vcf";
    for (const char* suffix : {"", ".idx", ".tbi"}) std::remove((p + suffix).c_str());
  }
} cleanup;

void BM_RecordFormat(benchmark::State& state) {
  VCFRecord r;
  std::vector<std::string> samples = {"NA0001"};
  std::string line;
  unsigned i = 0;
  for (auto _ : state) {
    // Filling the record is inside the timed loop, so the rate covers building the record as well
    // as formatting it.
    fillRecord(r, "chr1", static_cast<int32_t>(1000 + i), i);
    line.clear();
    r.format(line, samples);
    benchmark::DoNotOptimize(line.data());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordFormat);

// Records written to a file, plain or BGZF.
void BM_RecordWrite(benchmark::State& state) {
  const bool gz = state.range(0) != 0;
  const size_t n = std::min<size_t>(recordTarget(), 50000);
  // The extension is all that differs between the plain and BGZF cases. The process id keeps
  // concurrent runs apart.
  std::string path = tmpDir() + "/galvorin_vcf_bench_write_" + std::to_string(getpid()) + (gz ? ".vcf.gz" : ".vcf");
  size_t total = 0;
  for (auto _ : state) {
    std::unique_ptr<IOHandle> out(IOHandle::open_compressed(path.c_str(), "w"));
    total += writeRecords(out.get(), n);
    // Closing is timed too, so output still buffered at that point counts towards the result.
    out->close();
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_RecordWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The indexer over the shared file: in place (.idx), or copied to BGZF (.tbi).
void BM_IndexVcfFile(benchmark::State& state) {
  const bool copy = state.range(0) != 0;
  // Fetched before the loop, so generating the file on first use is not timed.
  const std::string& in = dataFile();
  std::string out = tmpDir() + "/galvorin_vcf_bench_copy_" + std::to_string(getpid()) + ".vcf.gz";
  for (auto _ : state) indexVcfFile(in.c_str(), copy ? out.c_str() : nullptr);
  // Only the copy and its index are removed here; the .idx beside the shared file is left to
  // Cleanup.
  if (copy)
    for (const char* suffix : {"", ".tbi"}) std::remove((out + suffix).c_str());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * recordTarget()));
}
BENCHMARK(BM_IndexVcfFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// In-memory index building per record.
void BM_IndexAdd(benchmark::State& state) {
  // DenseRange(0, 2) runs the three index types in turn: 0 linear, 1 interval tree, 2 tabix.
  const int kind = static_cast<int>(state.range(0));
  const uint32_t n = 100000;
  for (auto _ : state) {
    std::unique_ptr<GenomeIndex::ContigIndex> ci;
    if (kind == 0)
      ci.reset(new LinearChrIndex("chr1", 8000));
    else if (kind == 1)
      ci.reset(new IntervalTreeChrIndex("chr1"));
    else
      ci.reset(new Tabix::Index("chr1"));
    ci->setStart(0);
    // Starts are 37 apart and spans at most 5 long, so the intervals ascend without overlapping,
    // and the last argument rises by 120 per record. For i = 3 the call is add(111, 115, 480).
    for (uint32_t i = 0; i < n; ++i) ci->add(i * 37, i * 37 + 1 + i % 5, (i + 1) * 120);
    ci->finish();
    benchmark::DoNotOptimize(ci.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_IndexAdd)->DenseRange(0, 2);

}  // namespace
}  // namespace galvorin
