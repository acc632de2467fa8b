/*
 * Registers small algorithms that each drive one path of a run: option parsing, mode checks, a
 * crash in prepare, a failing constructor, undeclared outputs and the help listing. None of them
 * processes reads: createEngine returns null and merge merely deletes what it is given. Those that
 * write a file parse their arguments in the constructor, keep them in members and do the writing
 * in finish. The builder objects at the end bind each class to its name and group.
 */
#include "support/test_algos.h"

#include <cfloat>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "algo/algo.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/parse.h"
#include "base/run_files.h"

namespace galvorin {
namespace {

// The parser's index points into this table. "count" comes back as 'c', while entries with 0 come
// back as 0 and are told apart by name. "hidden_knob" has no help text, and its value is accepted
// and ignored. The null entry ends the table.
const OptionDescriptor kCountOptions[] = {
    {"count", 1, 'c', "Number to report"},
    {"ratio", 1, 0, "A fraction in [0, 1]\nsecond line"},
    {"hidden_knob", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

class TestCount : public Algo {
 public:
  TestCount(RunContext* ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    addSupportedMode(kModeNonTraversal);
    opts_.addOptions(kCountOptions);
    // Help returns before parsing, so asking for help without an output file is no error.
    if (helpMode()) {
      fprintf(stderr, "Usage for %s: --algo %s [options] output\n", name_.c_str(), name_.c_str());
      opts_.printHelp(stderr, "Options for %s:\n", name_.c_str());
      return;
    }
    int c, idx = 0;
    while ((c = opts_.parse(argc, argv, &idx)) != -1) {
      if (c == 'c') {
        if (parseInt(optarg, &count_) != kParseOk)
          throw std::invalid_argument(formatError("%s: Invalid %s value %s\n", name_.c_str(), "count", optarg));
      } else if (c == 0 && !strcmp(kCountOptions[idx].name, "ratio")) {
        // The bounds are variables because the parser takes their addresses, and the same two
        // values go into the message. A ratio of 1.5 fails as out of range, text without a number
        // as an invalid value.
        double lo = 0, hi = 1;
        int rc = parseDoubleInRange(optarg, &lo, &hi, &ratio_);
        if (rc == kParseNoNumber)
          throw std::invalid_argument(formatError("%s: Invalid %s value %s\n", name_.c_str(), "ratio", optarg));
        if (rc == kParseRange)
          throw std::invalid_argument(formatError("%s: %s val %s is %s\n", name_.c_str(), "ratio", optarg,
                                                  rangeErrorText(lo, hi).c_str()));
      } else if (c != 0) {
        throw std::invalid_argument(name_ + ": unknown option");
      }
    }
    if (optind < argc) output_ = argv[optind];
    if (output_.empty()) throw std::invalid_argument(name_ + ": missing output file");
  }
  void prepare() override {
    Algo::prepare();
    // Written out by finish, so a run that calls prepare once shows prepared=1.
    ++prepared_;
  }
  void finish() override {
    FILE* f = fopen(output_.c_str(), "w");
    if (!f) throw std::runtime_error(formatError("Failed to open file %s: %s\n", output_.c_str(), strerror(errno)));
    fprintf(f, "count=%d prepared=%d\n", count_, prepared_);
    if (fclose(f) != 0)
      throw std::runtime_error(formatError("Failed to close file %s: %s\n", output_.c_str(), strerror(errno)));
  }
  void reportMetrics(JobMetrics& m) override { m["test count"].push_back(std::to_string(count_)); }
  void merge(const Shard&, Result* r, int) override { delete r; }
  Engine* createEngine(RunContext*, int) override { return nullptr; }

 private:
  OptionSet opts_;
  int count_ = 0;
  double ratio_ = 0;
  int prepared_ = 0;
  std::string output_;
};

class TestTraversalOnly : public Algo {
 public:
  // No mode is added here, unlike in the other classes, so the algorithm keeps just what the base
  // class supports.
  TestTraversalOnly(RunContext* ctx, int argc, char** argv) : Algo(ctx, argc, argv) { helpMode(); }
  void merge(const Shard&, Result* r, int) override { delete r; }
  Engine* createEngine(RunContext*, int) override { return nullptr; }
};

class TestCrash : public Algo {
 public:
  TestCrash(RunContext* ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    addSupportedMode(kModeNonTraversal);
  }
  void prepare() override {
    Algo::prepare();
    // A real fault at an unmapped, aligned, non-null address (a null store would be
    // caught by the undefined-behaviour checker before it faults).
    static volatile uintptr_t address = 16;
    // The address is read at run time because it is volatile, and the volatile target keeps the
    // compiler from dropping the store.
    volatile int* p = reinterpret_cast<volatile int*>(address);
    *p = 42;
  }
  void merge(const Shard&, Result* r, int) override { delete r; }
  Engine* createEngine(RunContext*, int) override { return nullptr; }
};

class TestThrowCtor : public Algo {
 public:
  // The base class is already built when this throws, so its destructor runs but this class's own
  // does not.
  TestThrowCtor(RunContext* ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
  }
  void merge(const Shard&, Result* r, int) override { delete r; }
  Engine* createEngine(RunContext*, int) override { return nullptr; }
};

// Declares its first argument as its output and writes "done\n" to it through an
// OutputFile in finish. With --stray PATH it also writes PATH, declared nowhere:
// through an OutputFile in finish (--how output, the default), through a stream on
// PATH itself (--how stream), or through an OutputFile made in its constructor, before
// the run has checked any output (--how early).
class TestUndeclared : public Algo {
 public:
  TestUndeclared(RunContext* ctx, int argc, char** argv) : Algo(ctx, argc, argv) {
    addSupportedMode(kModeNonTraversal);
    if (helpMode()) return;
    // An argument that isn't a recognised option with a value becomes the output, and the last
    // such argument is kept.
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if ((arg == "--stray" || arg == "--how") && i + 1 < argc)
        (arg == "--stray" ? stray_ : how_) = argv[++i];
      else
        output_ = arg;
    }
    declareOutput(output_);
    // Held in a member, so this object lives as long as the algorithm instead of ending with the
    // constructor.
    if (how_ == "early") early_ = OutputFile(stray_);
  }
  void finish() override {
    // The object is gone at the end of this statement without a commit; constructing it is the
    // whole point.
    if (!stray_.empty() && how_ == "output") OutputFile stray(stray_);
    if (!stray_.empty() && how_ == "stream") {
      if (FILE* f = openWriteStream(stray_, "w")) std::fclose(f);
    }
    OutputFile out(output_);
    FILE* f = openWriteStream(out.writePath(), "w");
    if (!f) throw std::runtime_error(formatError("Failed to open file %s: %s\n", output_.c_str(), strerror(errno)));
    std::fputs("done\n", f);
    if (std::fclose(f) != 0)
      throw std::runtime_error(formatError("Failed to close file %s: %s\n", output_.c_str(), strerror(errno)));
    // The commit follows a checked close, so a failed write throws and leaves the output
    // uncommitted.
    out.commit();
  }
  void merge(const Shard&, Result* r, int) override { delete r; }
  Engine* createEngine(RunContext*, int) override { return nullptr; }

 private:
  std::string output_, stray_, how_ = "output";
  OutputFile early_;
};

// Behaves like its base; a separate type lets it be registered under a group of its own.
class TestListed : public TestTraversalOnly {
 public:
  using TestTraversalOnly::TestTraversalOnly;
};

const TemplateAlgoBuilder<TestCount> kCount("_TestCount", "_test");
const TemplateAlgoBuilder<TestTraversalOnly> kTraversalOnly("_TestTraversalOnly", "_test");
const TemplateAlgoBuilder<TestCrash> kCrash("_TestCrash", "_test");
const TemplateAlgoBuilder<TestThrowCtor> kThrowCtor("_TestThrowCtor", "_test");
const TemplateAlgoBuilder<TestListed> kListed("_TestListed", "TestGroup");
const TemplateAlgoBuilder<TestUndeclared> kUndeclared("_TestUndeclared", "_test");

}  // namespace
}  // namespace galvorin
