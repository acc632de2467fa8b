// Reference fetch throughput: sequential 1 kb fetches over a generated 100 Mbp
// reference, and the same regions through `samtools faidx -r` for comparison.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

// Times 1000-base fetches from a FASTA that is generated, together with its index and a region
// list, on the first use of Reference::get() and deleted at process exit. One benchmark streams
// through all contigs with a single open handle; another opens a new handle per iteration and
// reads the regions that the third passes to samtools. The last two cover the same 10 Mbp of chr2,
// so their byte rates can be set side by side. The constants are tied: kContigLength has to be a
// multiple of kFetch, and kRegionsPerRun * kFetch must not exceed it.
constexpr uint32_t kContigs = 4;
constexpr uint32_t kContigLength = 25000000;  // 4 x 25 Mbp = 100 Mbp
constexpr uint32_t kLine = 60;
constexpr uint32_t kFetch = 1000;
constexpr uint32_t kRegionsPerRun = 10000;  // 10 Mbp per samtools run

// The generated reference, made once per process in a private directory.
class Reference {
 public:
  static Reference& get() {
    static Reference r;
    return r;
  }
  ~Reference() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& fasta() const { return fasta_; }
  const std::string& regions() const { return regions_; }
  std::string contig(uint32_t i) const { return "chr" + std::to_string(i + 1); }

 private:
  Reference() {
    std::string pattern = (std::filesystem::temp_directory_path() / "galvorin-fasta-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    fasta_ = dir_ + "/ref.fa";
    regions_ = dir_ + "/regions.txt";
    // Both files are closed, and so flushed, when the constructor ends, before a caller can open
    // them. unique_ptr does not run its deleter on null, so a failed fopen never reaches fclose.
    std::unique_ptr<FILE, int (*)(FILE*)> fa(std::fopen(fasta_.c_str(), "w"), std::fclose);
    std::unique_ptr<FILE, int (*)(FILE*)> fai(std::fopen((fasta_ + ".fai").c_str(), "w"), std::fclose);
    if (!fa || !fai) throw std::runtime_error("cannot write the benchmark reference");
    // State of a xorshift generator with a fixed seed, so the bases are the same in each process.
    // It must not be zero, because shifts and XORs would keep it there.
    uint64_t state = 88172645463325252ull;
    static const char kBases[] = "ACGTacgt";
    char line[kLine + 1];
    line[kLine] = '\n';
    uint64_t offset = 0;
    for (uint32_t c = 0; c < kContigs; ++c) {
      std::string header = ">" + contig(c) + "\n";
      std::fputs(header.c_str(), fa.get());
      offset += header.size();
      // The .fai columns are name, length, byte offset of the first base, bases per line and bytes
      // per line. The offset is taken after the header: chr1 starts at 6, and its 25000000 bases,
      // 416667 newlines and the next 6-byte header put chr2 at 25416679.
      std::fprintf(fai.get(), "%s\t%u\t%llu\t%u\t%u\n", contig(c).c_str(), kContigLength,
                   static_cast<unsigned long long>(offset), kLine, kLine + 1);
      for (uint32_t done = 0; done < kContigLength; done += kLine) {
        // The last line holds only the contig's last bases: no base past its length.
        const uint32_t bases = std::min(kLine, kContigLength - done);
        for (uint32_t i = 0; i < bases; ++i) {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          // The low three bits pick one of eight letters, which mixes upper and lower case.
          line[i] = kBases[state & 7];
        }
        // A full line ends at index 60, the extra slot of the buffer; a contig's last line has 40
        // bases and ends at index 40.
        line[bases] = '\n';
        std::fwrite(line, 1, bases + 1, fa.get());
        offset += bases + 1;
      }
    }
    std::unique_ptr<FILE, int (*)(FILE*)> reg(std::fopen(regions_.c_str(), "w"), std::fclose);
    // Regions are 1-based with an inclusive end, so r = 0 gives chr2:1-1000, the same bases as the
    // 0-based fetch of 0 to 1000 in BM_RegionsFile.
    for (uint32_t r = 0; r < kRegionsPerRun; ++r)
      std::fprintf(reg.get(), "chr2:%u-%u\n", r * kFetch + 1, (r + 1) * kFetch);
  }

  std::string dir_, fasta_, regions_;
};

void BM_SequentialFetch1kb(benchmark::State& state) {
  FAHandle fa(Reference::get().fasta().c_str());
  std::vector<std::string> names;
  for (uint32_t c = 0; c < kContigs; ++c) names.push_back(Reference::get().contig(c));
  std::vector<char> out(kFetch);
  uint32_t contig = 0;
  Locus at = 0;
  for (auto _ : state) {
    int n = fa.fetch(names[contig].c_str(), at, at + kFetch, out.data());
    if (n != static_cast<int>(kFetch)) {
      state.SkipWithError("fetch failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    at += kFetch;
    // After 25000 fetches the contig is used up exactly, and the walk moves to the next one, from
    // chr4 back to chr1.
    if (at >= kContigLength) {
      at = 0;
      contig = (contig + 1) % kContigs;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFetch);
}
BENCHMARK(BM_SequentialFetch1kb);

// The same 10000 regions samtools is given below, through a fresh handle each run.
void BM_RegionsFile(benchmark::State& state) {
  std::vector<char> out(kFetch);
  for (auto _ : state) {
    FAHandle fa(Reference::get().fasta().c_str());
    for (uint32_t r = 0; r < kRegionsPerRun; ++r) {
      if (fa.fetch("chr2", r * kFetch, (r + 1) * kFetch, out.data()) != static_cast<int>(kFetch)) {
        state.SkipWithError("fetch failed");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRegionsPerRun * kFetch);
}
BENCHMARK(BM_RegionsFile)->Unit(benchmark::kMillisecond);

// Peer figure: `samtools faidx -r` on the same regions (includes process start and
// writing the FASTA output to /dev/null).
void BM_SamtoolsFaidxRegions(benchmark::State& state) {
  // Probed before Reference::get(), so a machine without samtools does not generate the reference
  // just to skip this benchmark.
  if (std::system("command -v samtools >/dev/null 2>&1") != 0) {
    state.SkipWithError("samtools not installed");
    return;
  }
  std::string cmd = "samtools faidx -r '" + Reference::get().regions() + "' '" + Reference::get().fasta() +
                    "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("samtools faidx failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRegionsPerRun * kFetch);
}
BENCHMARK(BM_SamtoolsFaidxRegions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace galvorin
