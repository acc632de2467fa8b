// Output identity against files an earlier build wrote: a data folder holds
// commands.txt (a run name, a tab, the driver arguments with {ref}, {bam}, {data} and
// {out} standing for the input reference, the input BAM, the folder and the run's own
// output folder) and expected/NAME with each run's files as that build wrote them
// (made by tests/data/metrics_identity/make_expected.sh). A VCF is kept as its data
// lines, another file without its command-line header lines, and one above 256 kB as
// the sha256 of that text (NAME.sha256); indexes are not kept.
#pragma once

#include <string>
#include <vector>

namespace galvorin {
namespace testing_support {

struct IdentityRun {
  std::string name;
  std::vector<std::string> args;  // placeholders still in place
};

// The runs of dataDir/commands.txt.
std::vector<IdentityRun> identityRuns(const std::string& dataDir);

// Runs `run` on ref and bam into outDir (made here) with `extra` driver options before
// the first --algo, and expects every file of dataDir/expected/<name>, and no other
// file but indexes, in outDir with the kept text (gtest failures otherwise).
void checkIdentityRun(const std::string& dataDir, const IdentityRun& run, const std::string& ref,
                      const std::string& bam, const std::string& outDir, const std::vector<std::string>& extra = {});

}  // namespace testing_support
}  // namespace galvorin
