// The "algo" help topic: the list of algorithms, or the help of named ones.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/help_topics.h"
#include "driver/driver.h"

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
      printUnknownAlgo(stderr, argv[i]);
      markHelpTopicFailed();
      continue;
    }
    std::unique_ptr<Algo> a(b->create(&ctx, 1, argv + i));
  }
}

const HelpTopicRegistrar kAlgoTopic("algo", algoHelp);

// Edit distance of the lower-case names: a wrong case costs nothing, so "dedup" finds
// "Dedup".
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

void printUnknownAlgo(FILE* out, const char* name) {
  fprintf(out, "Unknown algo %s\n", name);
  const std::string typed(name);
  std::string best;
  size_t bestDistance = std::string::npos;
  for (const auto& kv : algoRegistry()) {
    if (!kv.second->listedInHelp()) continue;
    const size_t d = editDistance(typed, kv.first);
    if (d < bestDistance) bestDistance = d, best = kv.first;
  }
  // A third of the name may be wrong (AlignStat for AlignmentStat); beyond that the
  // nearest name is no better a guess than the list.
  if (!best.empty() && bestDistance * 3 <= std::max(typed.size(), best.size()) + 1)
    fprintf(out, "Did you mean %s? (driver --help algo lists them all)\n", best.c_str());
}
}  // namespace galvorin
