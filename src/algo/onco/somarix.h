// Somarix: the composite tumor/normal caller. Its constructor is the only place its
// command line is read (somarix_options.h). A merge run does its whole work there. The
// traversal runs (both detectors in one pass, SV solving, the final merge) are not built
// yet, so they are refused with a clear message once the command line has been checked.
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
