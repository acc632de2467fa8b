// _TestCaller: a hidden caller over VariantCallAlgo that takes only the options every
// caller shares; without --sites it makes no calls, so its output is the caller header
// (and, with --merge, the joined partial outputs). Options, each also as --name=value:
//   --emit_mode variant|confident|all|gvcf   --annotation LIST   --gq_bands LIST
//   --dbsnp VCF   --split_by_sample CONFIG   --call_conf Q   --emit_conf Q
//   --model FILE (may tune call_conf and emit_conf)   --merge OUTPUT PARTIAL...   OUTPUT
//   --sites VCF: call the sites of this fixture (FORMAT GL, log10 likelihoods per
//     sample in the output's sample order) through the shared engine, with synthetic
//     reference likelihoods at every other position in gVCF mode (they depend on the
//     position alone). Without it the caller makes no calls. The annotators of a
//     call at 0-based pos see the reference window [pos - 200, pos + 201) cut to the
//     contig.
//   --reads none|pileup|entries: what the annotators get of the input reads at a call
//     (none by default): the reads over the site from the read cache as a pileup, or
//     as read entries (whole-read clips) with a likelihood row per read from its base
//     at the site (the allele it shows favoured by 3, all equal when it shows none).
//
// Test annotators (registered by test_caller.cpp): one bound to _TestCaller serves INFO
// _TBOUND, writing no values; another bound one serves INFO _TCALLED and _TALTS (called
// samples and ALTs given, dropped ones included, of each call). DP, MQ, QD and MIN_DP
// are served by the real CoverageAnnotator.
#pragma once

#include "algo/calling/vcalgo.h"

namespace galvorin {

constexpr int kReadsNone = 0, kReadsPileup = 1, kReadsEntries = 2;

class TestCaller : public VariantCallAlgo {
 public:
  TestCaller(RunContext* context, int argc, char** argv);
  ~TestCaller() override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;

  std::string sitesPath;
  int readMode = 0;
  VCFCache* sites = nullptr;
};

}  // namespace galvorin
