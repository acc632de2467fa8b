/*
 * Supplies the default behaviour that algorithms and engines inherit: the run-mode check, the
 * lists of declared files, per-shard temporary names, and the lookup from name to builder. An
 * engine takes its shard from the walker's context but the temporary directory from the driver's,
 * reached through its Algo.
 */
#include "algo/algo.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/error_catalog.h"
#include "base/run_files.h"
#include "base/temp_file.h"

namespace galvorin {

const char* runModeName(int mode) {
  switch (mode) {
    case kModeTraversal: return "traversal";
    case kModeShardedTraversal: return "sharded traversal";
    case kModeNonTraversal: return "non-traversal";
    default: return nullptr;
  }
}

// A function-local static is built on the first call, so a builder that registers from its own
// static constructor finds the registry ready whatever the initialisation order.
AlgoRegistry& algoRegistry() {
  static AlgoRegistry r;
  return r;
}

void registerAlgoBuilder(const char* name, AlgoBuilder* builder) { algoRegistry().add(name ? name : "", builder); }

AlgoBuilder* findAlgoBuilder(const std::string& name) { return algoRegistry().find(name); }

Algo::Algo(RunContext* context, int argc, char** argv)
    : context_(context), name_(argc >= 0 && argv && argv[0] ? argv[0] : "") {}

Algo::~Algo() {}

void Algo::releaseEngine(Engine* engine, int algoIndex) { delete engine; }

void Algo::prepare() {
  int mode = context_ ? context_->mode : kModeTraversal;
  // Bit m stands for mode m: non-traversal is 2 and tests mask 4, which the default mask of 1
  // refuses.
  if (modes_ & (1u << (static_cast<unsigned>(mode) & 31))) return;
  char msg[256];
  // The unsigned cast turns a negative mode into a large number, so it takes the unknown branch
  // and runModeName never hands a null to %s.
  if (static_cast<unsigned>(mode) <= kModeNonTraversal)
    snprintf(msg, sizeof msg, "Algo %s does not support %s mode", name_.c_str(), runModeName(mode));
  else
    snprintf(msg, sizeof msg, "Algo %s unknown mode %d", name_.c_str(), mode);
  throw std::runtime_error(msg);
}

void Algo::declareInput(const std::string& path) {
  if (!path.empty() && path != "-") declaredInputs_.push_back(path);
}

void Algo::declareOutput(const std::string& path) {
  if (!path.empty() && path != "-") declaredOutputs_.push_back(path);
}

void Algo::refuseStreamOutput(const std::string& path, const char* what) const {
  if (path.empty() || !streamOutput(path)) return;
  throw std::invalid_argument(formatError(
      "%s: %s %s is standard output, a pipe or a device; it is written with an index and must be a file\n",
      name_.c_str(), what, path.c_str()));
}

std::string Algo::tempfile(const std::string& dir, const std::string& base, int slen) {
  return makeTempFile(dir, base, slen);
}

void Algo::Engine::beginShard() {
  start = context_->shard.start;
  end = context_->shard.end;
}

std::string Algo::Engine::tempfile(const std::string& file, int slen) const {
  if (slen < 0 || file.size() <= static_cast<size_t>(slen))
    throw std::invalid_argument(formatError("Temporary file name %s must be longer than its suffix of %d characters\n",
                                            file.c_str(), slen));
  std::string tag = "_" + std::to_string(context_->shard.seq);
  // The tag goes in before the suffix: "part.bam" with slen 4 in shard 7 becomes "part_7.bam".
  std::string name = file.substr(0, file.size() - slen) + tag + file.substr(file.size() - slen);
  const RunContext* driver = algo_ ? algo_->context() : nullptr;
  return Algo::tempfile(driver ? driver->temp_dir : std::string(), name, slen);
}

std::string Algo::Engine::shardPart(const std::string& output) const {
  const RunContext* driver = algo_ ? algo_->context() : nullptr;
  // A suffix length of 0 puts the shard number last, as the fallback below does by hand: "out.bam"
  // in shard 3 gives the base name "out.bam_3".
  if (driver && !driver->temp_dir.empty()) return tempfile(output, 0);
  return Algo::tempfile(scratchDirectory(std::string(), output), output + "_" + std::to_string(context_->shard.seq), 0);
}

}  // namespace galvorin
