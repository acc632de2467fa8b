// Somarix: the composite tumor/normal caller. Its constructor is the only place its
// command line is read (somarix_options.h); the run itself (both detectors in one
// traversal, SV solving and the final merge) is not built yet, so every run that gets
// past the command-line checks is refused with a clear message.
#pragma once

#include "algo/algo.h"
#include "algo/onco/somarix_options.h"

namespace galvorin {

class Somarix : public Algo {
 public:
  Somarix(RunContext* context, int argc, char** argv);

  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;

  const SomarixConfig& config() const { return config_; }

 private:
  SomarixConfig config_;
};

}  // namespace galvorin
