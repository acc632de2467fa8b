#include "algo/onco/somarix.h"

#include "algo/onco/somarix_merge.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace galvorin {

Somarix::Somarix(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  if (helpMode()) {
    printSomarixHelp(stderr, name());
    return;
  }
  config_ = parseSomarixCommandLine(context, argc, argv, std::getenv("syndbgmode"));
  if (config_.kind == SomarixConfig::kMerge) {
    addSupportedMode(kModeNonTraversal);
    mergeSomarixPartials(name(), config_.merge_mode, config_.output, config_.partials);
    return;
  }
  addSupportedMode(kModeShardedTraversal);
  // The detectors and the final merge are still to come; better no output than an
  // empty VCF passed off as a result.
  throw std::runtime_error(name() + ": the SNV/indel and SV detectors are not available in this build");
}

void Somarix::merge(const Shard&, Algo::Result* result, int) { delete result; }

Algo::Engine* Somarix::createEngine(RunContext*, int) { return nullptr; }

namespace {
const TemplateAlgoBuilder<Somarix> kBuilder("Somarix", "Somarix");
}  // namespace

}  // namespace galvorin
