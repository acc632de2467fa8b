// The outputs of the algorithms that the driver now cuts finer (Vadeduzode in VCF and
// gVCF mode, QualCal), and of the one-pass indel informativeness of gVCF reference
// confidence, against the files the build before those changes wrote: the runs of
// tests/data/traversal_identity/commands.txt on the seeded input of
// tests/data/metrics_identity/make_input.py, as given, at one thread, and at shard
// sizes that cut the contigs (chr1 60 kb, chr2 30 kb) in several places, some at
// other step sizes and one that is no whole number of steps. Any dependence on where shards are cut shows as a difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/identity_runs.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::checkIdentityRun;
using testing_support::IdentityRun;
using testing_support::TempDir;

const std::string kData = GALVORIN_TEST_DATA "/traversal_identity";

TEST(TraversalIdentity, CallsBlocksAndTablesAsBeforeAtAnyCut) {
  TempDir dir;
  int status = 0;
  const std::string made = testing_support::runCommand(
      "python3 '" GALVORIN_TEST_DATA "/metrics_identity/make_input.py' '" + dir.file("in") + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << made;
  const std::vector<std::pair<std::string, std::vector<std::string>>> cuts = {
      {"as_given", {}},
      {"one_thread", {"-t", "1"}},
      {"cut_23k", {"--traverse_param", "23000/1000"}},
      {"cut_7k", {"-t", "3", "--traverse_param", "7000/100"}},
      {"cut_2500", {"--traverse_param", "2500/500"}},
      // Not a whole number of steps, as the finer cut's 16 KiB-window shards: the steps
      // of later shards start off the step grid and every shard ends with a short one.
      {"cut_16k", {"-t", "3", "--traverse_param", "16384/1000"}},
  };
  const std::vector<IdentityRun> runs = testing_support::identityRuns(kData);
  for (const IdentityRun& run : runs)
    for (const auto& [tag, extra] : cuts) {
      SCOPED_TRACE(run.name + " " + tag);
      checkIdentityRun(kData, run, dir.file("in/ref.fa"), dir.file("in/in.bam"), dir.file(tag + "_" + run.name),
                       extra);
    }
}

}  // namespace
}  // namespace galvorin
