// The "algo" help topic: the list of algorithms, or the help of named ones.
#include <cstdio>
#include <memory>

#include "algo/algo.h"
#include "base/help_topics.h"

namespace galvorin {
namespace {

void algoHelp(int argc, char** argv) {
  if (argc <= 1) {
    fprintf(stderr, "\nAvailable algos:\n");
    for (const auto& kv : algoRegistry())
      if (kv.second->listedInHelp()) fprintf(stderr, "  %s\n", kv.first.c_str());
    fprintf(stderr, "\nFor specific algo help information, type\n");
    fprintf(stderr, "  driver --help algo algo_name\n");
    return;
  }
  RunContext ctx;
  ctx.mode = kModeHelp;
  for (int i = 1; i < argc; ++i) {
    AlgoBuilder* b = findAlgoBuilder(argv[i]);
    if (!b) {
      fprintf(stderr, "Unknown algo %s\n", argv[i]);
      continue;
    }
    std::unique_ptr<Algo> a(b->create(&ctx, 1, argv + i));
  }
}

const HelpTopicRegistrar kAlgoTopic("algo", algoHelp);

}  // namespace
}  // namespace galvorin
