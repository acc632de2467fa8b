// Sequential BAM decoding (records/s) and Read construction. By default a seeded file
// of 100,000 paired 150-base records is written to a private temporary file; set
// GALVORIN_BAM_BENCH_FILE to measure an existing BAM instead (and compare with
// `samtools view -c` on the same file).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/bam/bam_impl.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace {

// Both benchmarks read one BAM file, chosen or generated on first use and then shared through a
// static. A generated file is written with a header and seeded records, so its contents repeat
// from run to run. Each iteration opens its own handle and reads from the header to the last
// record; one benchmark stops at the raw record, the other also builds a read object from it.
struct BenchFile {
  std::string path;
  bool owned = false;
  ~BenchFile() {
    if (owned) ::unlink(path.c_str());
  }
};

void writeSample(const std::string& path, int records) {
  BAMImpl out(path);
  out.open("w1");
  auto* h = new RawBamHeader;
  const char* text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:50000000\n@RG\tID:g1\tSM:s1\n";
  // lText leaves out the terminating NUL, while the allocation and copy below take one byte more
  // to keep it.
  h->lText = static_cast<uint32_t>(std::char_traits<char>::length(text));
  h->text = static_cast<char*>(std::malloc(h->lText + 1));
  std::char_traits<char>::copy(h->text, text, h->lText + 1);
  h->nTargets = 1;
  h->targetName = static_cast<char**>(std::malloc(sizeof(char*)));
  h->targetName[0] = static_cast<char*>(std::malloc(5));
  std::char_traits<char>::copy(h->targetName[0], "chr1", 5);
  h->targetLen = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
  h->targetLen[0] = 50000000;
  // The header must be set and written before the first record, since a BAM file stores it ahead
  // of them.
  out.setHeader(h);
  out.writeHeader();

  std::mt19937 rng(42);
  std::string bases(150, 'A'), quals(150, 0);
  uint32_t cigar[3];
  bam1_t r;
  int32_t pos = 0;
  for (int i = 0; i < records; ++i) {
    // Steps of 0 to 399 never go backwards, which keeps the coordinate order the header declares.
    // With 100000 records pos stays at or below 39900000, inside the 50000000-base contig.
    pos += int32_t(rng() % 400);
    for (auto& b : bases) b = "ACGT"[rng() & 3];
    // Qualities are raw values from 2 to 40, without the +33 offset of SAM text.
    for (auto& q : quals) q = char(2 + rng() % 39);
    int nCigar = 1;
    // A CIGAR entry holds the length above the low four bits and the operation in them; operation
    // 0 is M, so this is 150M.
    cigar[0] = 150u << 4;
    // Every seventh record is 70M3D80M. The deletion uses no read bases, so 70 + 80 still matches
    // the 150 bases and qualities supplied.
    if (i % 7 == 0) {
      cigar[0] = 70u << 4;
      cigar[1] = 3u << 4 | CIGAR_DEL;
      cigar[2] = 80u << 4;
      nCigar = 3;
    }
    std::string name = "sim:" + std::to_string(i);
    // 0x63 marks the first mate, forward with its mate reversed; 0x93 marks the second mate, on
    // the reverse strand. Both are flagged as properly paired.
    bam_build_record(&r, name.c_str(), int(name.size()), uint16_t(i & 1 ? 0x93 : 0x63), 0, pos, pos + 150, 60, nCigar,
                     cigar, 0, pos + 200, 350, 150, bases.c_str(), reinterpret_cast<const uint8_t*>(quals.data()), 0,
                     nullptr);
    uint8_t nm = uint8_t(rng() % 4);
    bam_append_tag(&r, "NM", 'C', 1, &nm);
    // The length of a Z tag counts its terminating NUL: 4 for "150", and 3 for "g1" below.
    bam_append_tag(&r, "MD", 'Z', 4, "150");
    uint8_t as = 140;
    bam_append_tag(&r, "AS", 'C', 1, &as);
    bam_append_tag(&r, "RG", 'Z', 3, "g1");
    out.writeRecord(&r);
  }
  out.close();
}

const BenchFile& sampleFile() {
  static BenchFile f = [] {
    BenchFile b;
    if (const char* p = std::getenv("GALVORIN_BAM_BENCH_FILE")) {
      // owned stays false here, so the destructor leaves a file named by the environment in place.
      b.path = p;
      return b;
    }
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one and falls back to /tmp.
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/galvorin-bam-bench-XXXXXX";
    // mkstemp overwrites the X characters in place, so it needs a writable, NUL-terminated buffer;
    // the final path is read back from it.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    if (fd < 0) std::abort();
    ::close(fd);
    b.path = buf.data();
    b.owned = true;
    writeSample(b.path, 100000);
    return b;
  }();
  return f;
}

void BM_SequentialDecode(benchmark::State& state) {
  const std::string& path = sampleFile().path;
  int64_t total = 0;
  for (auto _ : state) {
    // Opening the file and reading its header fall inside the timed loop, so they are part of each
    // iteration's cost.
    std::unique_ptr<BAMHandle> h(BAMHandle::open(path, nullptr, false));
    h->readHeader();
    bam1_t* r = nullptr;
    int64_t n = 0;
    while (h->bam_read1(r) > 0) ++n;
    bam_free(r);
    benchmark::DoNotOptimize(n);
    total += n;
  }
  state.SetItemsProcessed(total);
  // total adds up all iterations; dividing by their number gives back the records in one pass.
  state.counters["records"] = benchmark::Counter(double(total) / double(state.iterations()));
}
BENCHMARK(BM_SequentialDecode)->Unit(benchmark::kMillisecond);

// Decoding plus what the read cache does per record: a BAMRead and its bases.
void BM_DecodeToReads(benchmark::State& state) {
  const std::string& path = sampleFile().path;
  int64_t total = 0;
  for (auto _ : state) {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(path, nullptr, false));
    h->readHeader();
    bam1_t* r = nullptr;
    while (h->bam_read1(r) > 0) {
      // read is destroyed at the end of each pass, before bam_read1 is given r again.
      BAMRead read(*r, nullptr, state.range(0) != 0, 0);
      benchmark::DoNotOptimize(read.getBases());
      ++total;
    }
    bam_free(r);
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_DecodeToReads)->Arg(0)->Arg(1)->ArgNames({"bibd"})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin
