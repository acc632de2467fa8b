// "_ShardLog": a test-only algorithm that records, at merge time, one line per shard:
//   seq \t contig \t start \t end \t steps
// so that a run's output shows exactly which shards were merged in which order.
//
// Options: --slow_seq N --slow_ms M (shard N sleeps in beginShard), --throw_seq N
// (process() throws in shard N), --fail_prepare, --skip_unmapped (no NO_COOR shard), --margin N
// (engines widen their read window by N on both sides); one positional output file.
// Job metrics: "pending results behind the slow shard" (results ended but not yet
// merged when the slow shard ended: how far the other walkers ran ahead of it).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "algo/algo.h"
#include "base/error_catalog.h"

namespace galvorin {
namespace {

class ShardLog : public Algo {
 public:
  ShardLog(RunContext* ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    addSupportedMode(kModeShardedTraversal);
    if (helpMode()) {
      fprintf(stderr, "Usage for %s: [--slow_seq N --slow_ms M] [--throw_seq N] [--skip_unmapped] out\n", argv[0]);
      return;
    }
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      auto value = [&]() -> long {
        if (i + 1 >= argc) throw std::invalid_argument(formatError("%s: missing value for %s", argv[0], argv[i]));
        return std::strtol(argv[++i], nullptr, 10);
      };
      if (a == "--slow_seq") slowSeq_ = value();
      else if (a == "--slow_ms") slowMs_ = value();
      else if (a == "--throw_seq") throwSeq_ = value();
      else if (a == "--margin") margin_ = static_cast<uint32_t>(value());
      else if (a == "--skip_unmapped") skipUnmapped_ = true;
      else if (a == "--fail_prepare") failPrepare_ = true;
      else if (a.rfind("--", 0) == 0) throw std::invalid_argument(formatError("%s: unknown option", argv[0]));
      else out_ = a;
    }
    if (out_.empty()) throw std::invalid_argument(formatError("%s: missing output file", argv[0]));
  }

  struct Record : Result {
    std::string line;
  };

  class LogEngine : public Engine {
   public:
    LogEngine(RunContext* ctx, ShardLog* algo) : Engine(ctx, algo), log_(algo) {}
    void beginShard() override {
      Engine::beginShard();
      steps_ = 0;
      const Shard& s = context_->shard;
      if (s.seq == log_->slowSeq_) std::this_thread::sleep_for(std::chrono::milliseconds(log_->slowMs_));
      start = s.start > log_->margin_ ? s.start - log_->margin_ : 0;
      end = s.end + log_->margin_;
    }
    void process(Locus from, Locus to) override {
      const Shard& s = context_->shard;
      if (s.seq == log_->throwSeq_) throw std::runtime_error(formatError("_ShardLog: engine failure in shard %d", s.seq));
      if (from < s.start || to > s.end || from >= to)
        throw std::runtime_error(formatError("_ShardLog: step %u-%u outside shard %u-%u", from, to, s.start, s.end));
      ++steps_;
    }
    Result* endShard() override {
      const Shard& s = context_->shard;
      auto* r = new Record;
      r->line = std::to_string(s.seq) + "\t" + s.contig + "\t" + std::to_string(s.start) + "\t" +
                std::to_string(s.end) + "\t" + std::to_string(steps_) + "\n";
      int pending = ++log_->ended_ - log_->merged_.load();
      if (s.seq == log_->slowSeq_) log_->pendingAtSlow_ = pending - 1;
      return r;
    }

   private:
    ShardLog* log_;
    int steps_ = 0;
  };

  void prepare() override {
    Algo::prepare();
    if (failPrepare_) throw std::runtime_error(formatError("_ShardLog: prepare failed"));
  }
  Engine* createEngine(RunContext* walkerContext, int) override { return new LogEngine(walkerContext, this); }
  void merge(const Shard&, Result* result, int) override {
    auto* r = static_cast<Record*>(result);
    text_ += r->line;
    delete r;
    ++merged_;
  }
  void finish() override {
    FILE* f = fopen(out_.c_str(), "w");
    if (!f) throw std::runtime_error(formatError("Failed to open file %s: %s\n", out_.c_str(), strerror(errno)));
    bool ok = fwrite(text_.data(), 1, text_.size(), f) == text_.size();
    if (fclose(f) != 0 || !ok) throw std::runtime_error(formatError("Failed to write %s\n", out_.c_str()));
  }
  bool skipsUnmapped() override { return skipUnmapped_; }
  void reportMetrics(JobMetrics& m) override { m["pending results behind the slow shard"].push_back(std::to_string(pendingAtSlow_.load())); }

 private:
  std::string out_;
  long slowSeq_ = -1, slowMs_ = 0, throwSeq_ = -1;
  uint32_t margin_ = 0;
  bool skipUnmapped_ = false;
  bool failPrepare_ = false;
  std::string text_;
  std::atomic<int> ended_{0}, merged_{0}, pendingAtSlow_{-1};
};

TemplateAlgoBuilder<ShardLog> shardLogBuilder("_ShardLog", "_test");

}  // namespace
}  // namespace galvorin
