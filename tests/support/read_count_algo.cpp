// "_ReadCount" (group "_test"): counts the reads the read cache hands out, per contig
// and read group, and checks the order they arrive in. Output (one positional file):
// "<contig>\t<read group>\t<count>" lines in name order ("*" for unplaced reads), then
// "order_violations\t<n>". Option --mask N: the flag mask passed to the cache.
//
// A read is counted in the step that holds max(its start, the start of the interval
// its shard was cut from), so every read overlapping an interval is counted once, as
// `samtools view -c` over that region does.
#include <algorithm>
#include <cerrno>
#include <list>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "algo/algo.h"
#include "base/error_catalog.h"
#include "base/parse.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/interval.h"

namespace galvorin {
namespace {

using Counts = std::map<std::string, int64_t>;

class ReadCountAlgo : public Algo {
 public:
  ReadCountAlgo(RunContext* ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    if (helpMode()) {
      fprintf(stderr, "Usage for %s: --algo %s [--mask N] output\n", name_.c_str(), name_.c_str());
      return;
    }
    for (int i = 1; i < argc; ++i) {
      if (!strcmp(argv[i], "--mask") && i + 1 < argc) {
        unsigned m = 0;
        if (parseUInt(argv[++i], &m) != kParseOk)
          throw std::invalid_argument(formatError("%s: Invalid %s value %s\n", name_.c_str(), "mask", argv[i]));
        mask_ = m;
      } else {
        output_ = argv[i];
      }
    }
    if (output_.empty()) throw std::invalid_argument(name_ + ": missing output file");
  }

  class Result : public Algo::Result {
   public:
    Counts counts;
    int64_t violations = 0;
  };

  class Engine : public Algo::Engine {
   public:
    Engine(RunContext* ctx, Algo* algo, uint32_t mask) : Algo::Engine(ctx, algo), mask_(mask) {}
    void beginShard() override {
      Algo::Engine::beginShard();
      result_ = new Result;
      const Interval* iv = context_->shard.interval;
      ivStart_ = iv ? iv->start : 0;
    }
    void process(Locus from, Locus to) override {
      std::list<Read*> reads;
      context_->cache->getReads(from, to, mask_, reads);
      check(reads);
      for (const Read* r : reads) {
        Locus key = std::max(r->pos, ivStart_);
        if (key >= from && key < to) count(r);
      }
    }
    void processUnmapped() override {
      std::list<Read*> reads;
      context_->cache->getAllReads(mask_, reads);
      check(reads);
      for (const Read* r : reads) count(r);
    }
    Algo::Result* endShard() override {
      Result* r = result_;
      result_ = nullptr;
      return r;
    }
    ~Engine() override { delete result_; }

   private:
    void count(const Read* r) {
      const char* contig = r->tid >= 0 ? r->contigName() : "*";
      std::string key = std::string(contig ? contig : "?") + "\t" + (r->readGroup ? r->readGroup->id : "?");
      ++result_->counts[key];
    }
    // Non-decreasing positions; fully equal reads by lower input first.
    void check(const std::list<Read*>& reads) {
      const Read* prev = nullptr;
      for (const Read* r : reads) {
        if (prev && r->tid >= 0) {
          if (r->pos < prev->pos) ++result_->violations;
          if (r->pos == prev->pos && r->end == prev->end && prev->compare(*r) == 0 && r->inputIndex < prev->inputIndex)
            ++result_->violations;
        }
        prev = r;
      }
    }
    uint32_t mask_;
    Locus ivStart_ = 0;
    Result* result_ = nullptr;
  };

  bool skipsUnmapped() override { return false; }
  Algo::Engine* createEngine(RunContext* ctx, int) override { return new Engine(ctx, this, mask_); }
  void merge(const Shard&, Algo::Result* r, int) override {
    auto* res = static_cast<Result*>(r);
    for (const auto& [k, n] : res->counts) total_[k] += n;
    violations_ += res->violations;
    delete r;
  }
  void finish() override {
    FILE* f = fopen(output_.c_str(), "w");
    if (!f) throw std::runtime_error(formatError("Failed to open file %s: %s\n", output_.c_str(), strerror(errno)));
    for (const auto& [k, n] : total_) fprintf(f, "%s\t%lld\n", k.c_str(), static_cast<long long>(n));
    fprintf(f, "order_violations\t%lld\n", static_cast<long long>(violations_));
    if (fclose(f) != 0)
      throw std::runtime_error(formatError("Failed to close file %s: %s\n", output_.c_str(), strerror(errno)));
  }

 private:
  std::string output_;
  uint32_t mask_ = 0;
  Counts total_;
  int64_t violations_ = 0;
};

TemplateAlgoBuilder<ReadCountAlgo> readCountBuilder("_ReadCount", "_test");

}  // namespace
}  // namespace galvorin
