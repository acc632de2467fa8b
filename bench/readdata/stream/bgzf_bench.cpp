// BGZF compression (calling thread, and on a pool of 1 or 8 workers) and
// decompression throughput, in memory so that the disk does not count.
//
// Input: by default 8 MB of generated alignment-like text, so the smoke run stays
// short. GALVORIN_BGZF_BENCH_INPUT=<file> benchmarks that file instead (the 500 MB
// comparison beside `bgzip -@8 -c` / `bgzip -dc -@8`). GALVORIN_BGZF_BENCH_BGZF=<file>
// decompresses that BGZF file (a BAM, say) instead, beside `bgzip -dc` on the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/coop.h"
#include "readdata/stream/bgzf_handle.h"

namespace {

using galvorin::BGZFHandle;
using galvorin::BufferIOHandle;
using galvorin::IOHandle;

// Write sink that keeps the bytes (decompression input) or only counts them.
class MemorySink : public BufferIOHandle {
 public:
  // keep may be null, and flush() then only advances offset. Otherwise the string must outlive the
  // sink, whose destructor can still append to it.
  explicit MemorySink(std::string* keep) : BufferIOHandle(true, 1 << 16), keep_(keep) {}
  // The flush happens here because the base destructor could no longer reach this class's
  // override. After close() it appends nothing, as avail is already back at capacity.
  ~MemorySink() override { flush(); }
  IOHandle* dup() override { return nullptr; }
  IOHandle* open_same_kind(const char*, const char*) override { return nullptr; }
  int close() override { return flush(); }
  // Answers the position query alone; bytes already passed on cannot be revisited.
  int64_t seek(int64_t off, int whence) override { return whence == SEEK_CUR && off == 0 ? tell() : -1; }
  int fill() override { return -1; }
  int flush() override {
    // avail is the room left, so the difference is what is pending: with a capacity of 65536 and
    // 65000 free, 536 bytes go out.
    size_t n = static_cast<size_t>(capacity - avail);
    if (keep_) keep_->append(buffer, n);
    offset += static_cast<int64_t>(n);
    cursor = buffer;
    avail = capacity;
    return 0;
  }

 private:
  std::string* keep_;
};

// Read source over a string.
class MemorySource : public BufferIOHandle {
 public:
  explicit MemorySource(const std::string* data) : BufferIOHandle(false, 1 << 16), data_(data) {}
  IOHandle* dup() override { return nullptr; }
  IOHandle* open_same_kind(const char*, const char*) override { return nullptr; }
  int close() override { return 0; }
  int flush() override { return -1; }
  int64_t seek(int64_t off, int whence) override {
    if (whence == SEEK_CUR && off == 0) return tell();
    // The end of the data is a valid target but nothing beyond it, because fill() subtracts offset
    // from the size in unsigned arithmetic, which would wrap.
    if (whence != SEEK_SET || off < 0 || off > static_cast<int64_t>(data_->size())) return -1;
    reposition(off);
    return off;
  }
  int fill() override {
    // offset is the position just past the buffered bytes, so the next fill starts there. With a
    // capacity of 65536, a 100000-byte string arrives as 65536 and then 34464 bytes; after that
    // avail is 0 while the return value is still 0.
    size_t left = data_->size() - static_cast<size_t>(offset);
    size_t n = std::min<size_t>(left, static_cast<size_t>(capacity));
    std::memcpy(buffer, data_->data() + offset, n);
    offset += static_cast<int64_t>(n);
    cursor = buffer;
    avail = static_cast<int64_t>(n);
    return 0;
  }

 private:
  const std::string* data_;
};

const std::string& input() {
  static const std::string data = [] {
    if (const char* path = std::getenv("GALVORIN_BGZF_BENCH_INPUT")) {
      std::ifstream in(path, std::ios::binary);
      std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A file that cannot be opened and one that is empty both give an empty string, and both end
      // the process.
      if (s.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(1);
      }
      return s;
    }
    std::mt19937 rng(42);
    std::string s;
    s.reserve(8 << 20);
    int i = 0;
    // Whole records are added until the size reaches 8 MiB, so the text may run slightly over but
    // ends on a complete line.
    while (s.size() < (8u << 20)) {
      s += "read" + std::to_string(i++) + "\t99\tchr1\t" + std::to_string(rng() % 100000000) + "\t60\t100M\t";
      for (int k = 0; k < 100; ++k) s += "ACGT"[rng() % 4];
      s += '\t';
      // Qualities run from '5' (33 + 20 = 53) to 'I' (73), which is Phred 20 to 40.
      for (int k = 0; k < 100; ++k) s += static_cast<char>('!' + 20 + rng() % 21);
      s += '\n';
    }
    return s;
  }();
  return data;
}

std::string slurp_or_exit(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (s.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  return s;
}

const std::string& compressed() {
  static const std::string c = [] {
    if (const char* path = std::getenv("GALVORIN_BGZF_BENCH_BGZF")) return slurp_or_exit(path);
    std::string out;
    BGZFHandle w(new MemorySink(&out), -1);
    w.write(input().data(), input().size());
    // Closed before the return, since the writer's destructor runs only after the return value has
    // been formed. out is declared ahead of the writer so that it outlives it.
    w.close();
    return out;
  }();
  return c;
}

// Arg: 0 = calling thread, else the number of pool workers.
void BM_BgzfCompress(benchmark::State& state) {
  const std::string& data = input();
  const int workers = static_cast<int>(state.range(0));
  // The pool lives outside the timed loop, so starting and joining its threads is not measured.
  galvorin::thread_coop pool;
  if (workers > 0) pool.start_workers(workers);
  for (auto _ : state) {
    BGZFHandle w(new MemorySink(nullptr), -1);
    if (workers > 0) w.flush_blocks(&pool, nullptr, nullptr);
    // The chain stops at the first failure, so a failed write is followed by neither the flush nor
    // the close.
    if (w.write(data.data(), data.size()) < 0 || w.flush_blocks(nullptr, nullptr, nullptr) < 0 || w.close() < 0)
      state.SkipWithError("compression failed");
  }
  pool.stop();
  pool.join_workers();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
// Wall time, because work done on pool threads does not show in the calling thread's CPU time.
BENCHMARK(BM_BgzfCompress)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BgzfDecompress(benchmark::State& state) {
  const std::string& c = compressed();
  // The expected length is known only when the data was made from input(); for a BGZF file given
  // by the user, just read errors are checked.
  const bool own_input = std::getenv("GALVORIN_BGZF_BENCH_BGZF") == nullptr;
  std::vector<char> buf(1 << 16);
  size_t total = 0;
  for (auto _ : state) {
    BGZFHandle r(new MemorySource(&c), -1);
    // Reset per iteration, so after the loop it holds the uncompressed size of one pass, which is
    // then multiplied by the iteration count.
    total = 0;
    int64_t got;
    while ((got = r.read(buf.data(), buf.size())) > 0) total += static_cast<size_t>(got);
    if (got < 0 || (own_input && total != input().size())) state.SkipWithError("decompression failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}
BENCHMARK(BM_BgzfDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
