// Copy-number inputs that are damaged or do not fit, in whole CNV runs: a read-count
// matrix cut or ragged or with counts no read count can be is refused naming the file
// and line; targets on contigs the reference lacks, and a normal without reads in a
// panel build, are reported by name and the run goes on without them; a sample without
// reads is not called.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::runCommand;
using testing_support::runDriver;
using testing_support::TempDir;

bool exists(const std::string& path) { return testing_support::pathExists(path); }

// A read-count matrix over six chr1 targets: samples P1..P<n>, with rotated counts
// (no target below the panel's median threshold); `zeros` names a sample whose counts
// are all 0.
std::string matrix(int n, const std::string& zeros = "") {
  const int base[] = {80, 97, 100, 113, 121, 136, 90, 104};
  std::string text = "contig\tstart\tstop\tname";
  for (int c = 0; c < n; ++c) text += "\tP" + std::to_string(c + 1);
  text += "\n";
  for (int r = 0; r < 6; ++r) {
    text += "chr1\t" + std::to_string(100 * r) + "\t" + std::to_string(100 * r + 50) + "\t" +
            std::string(1, static_cast<char>('A' + r));
    for (int c = 0; c < n; ++c) text += "\t" + std::string("P" + std::to_string(c + 1) == zeros ? "0" : std::to_string(base[(r + c) % 8]));
    text += "\n";
  }
  return text;
}

struct CnvFixture {
  TempDir dir;
  std::string ref = testing_driver::writeReference(dir.path(), {{"chr1", 20000}, {"chr2", 5000}});
  std::string cov = dir.write("cov.tsv", matrix(6));
  std::string pon = dir.file("p6.h5");
  CnvFixture() {
    auto r = runDriver({"-r", ref, "--algo", "CNV", "--coverage", cov, "--create_pon", pon});
    if (!r.exited || r.status != 0) throw std::runtime_error("panel fixture: " + r.err);
  }
};

TEST(DamagedCnvInputs, CoverageFilesAreRefusedNamingFileAndLine) {
  CnvFixture s;
  const std::string good = matrix(6);
  const size_t third = [&] {
    size_t at = 0;
    for (int k = 0; k < 3; ++k) at = good.find('\n', at) + 1;
    return at;
  }();
  auto withRow = [&](const std::string& row) { return good.substr(0, third) + row + good.substr(third); };
  struct Case {
    const char* what;
    std::string text;
    std::string message;
    int line;
  };
  const Case cases[] = {
      {"cut mid-line", good.substr(0, good.size() - 9), "The input file is cut in the middle of a line.", 7},
      {"a column missing", withRow("chr1\t900\t950\tZ\t1\t2\t3\t4\t5\n"),
       "The input file has a line of 9 fields where the header has 10.", 4},
      {"a negative count", withRow("chr1\t900\t950\tZ\t1\t2\t-3\t4\t5\t6\n"),
       "Invalid value in the input file: a read count below 0 or above 1e12.", 4},
      {"a huge count", withRow("chr1\t900\t950\tZ\t1\t2\t3e300\t4\t5\t6\n"),
       "Invalid value in the input file: a read count below 0 or above 1e12.", 4},
      {"nan", withRow("chr1\t900\t950\tZ\t1\t2\tnan\t4\t5\t6\n"), "Invalid value in the input file: not a finite number.",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = s.dir.write("bad.tsv", c.text);
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--create_pon"}, std::vector<std::string>{"--create_coverage"}}) {
      const std::string out = s.dir.file("out");
      std::vector<std::string> args = {"-r", s.ref, "--algo", "CNV", "--coverage", bad};
      args.insert(args.end(), mode.begin(), mode.end());
      args.push_back(out);
      auto r = runDriver(args);
      ASSERT_TRUE(r.exited) << r.err;
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(c.message + "\nError context: file " + bad + ", line " + std::to_string(c.line)),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(exists(out));
    }
  }
}

TEST(DamagedCnvInputs, MissingContigsAndSamplesWithoutReads) {
  CnvFixture s;
  // Targets on a contig the reference lacks: named in a warning, the rest counted.
  const std::string bed = s.dir.write("t.bed",
                                      "chr1\t1000\t1100\tT1\nchr1\t1500\t1600\tT2\nchr1\t3000\t3100\tT3\n"
                                      "chr1\t5000\t5100\tT4\nchr2\t100\t200\tU1\n1\t100\t200\tX1\n1\t300\t400\tX2\n");
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:20000\n@SQ\tSN:chr2\tLN:5000\n@RG\tID:a\tSM:S1\n";
  for (int i = 0; i < 5; ++i)
    sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1011 + 10 * i) + "\t60\t10M\t*\t0\t0\tAAAAAAAAAA\tIIIIIIIIII\tRG:Z:a\n";
  const std::string bam = testing_reads::writeSamAsBam(s.dir.path(), "s1", sam);
  const std::string counts = s.dir.file("counts.tsv");
  auto r = runDriver({"-r", s.ref, "-i", bam, "--algo", "CNV", "--target", bed, "--target_padding", "0",
                      "--create_coverage", counts});
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  EXPECT_NE(r.err.find("Warning: CNV: 2 targets of " + bed + " are on contig 1, which the reference lacks; they are left out"),
            std::string::npos)
      << r.err;
  int status = 0;
  EXPECT_EQ(runCommand("grep -c -v '^#' '" + counts + "'", &status), "6\n");  // the column line and five targets

  // A normal without reads among the panel's samples: left out by name; the panel is
  // the one the other six make.
  const std::string seven = s.dir.write("seven.tsv", matrix(7, "P4"));
  const std::string pon7 = s.dir.file("p7.h5");
  r = runDriver({"-r", s.ref, "--algo", "CNV", "--coverage", seven, "--create_pon", pon7});
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  EXPECT_NE(r.err.find("Warning: CNV: sample P4 has no reads on the targets; it is left out of the panel"),
            std::string::npos)
      << r.err;
  const std::string dump = runCommand("h5dump -d /fnt_control_matrix/axis0 '" + pon7 + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dump.find("\"P4\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"P7\""), std::string::npos) << dump;

  // A sample without reads is not called: its copy ratios would all be 0/0.
  std::string empty = "contig\tstart\tstop\tname\tS0\n";
  for (int t = 0; t < 6; ++t)
    empty += "chr1\t" + std::to_string(100 * t) + "\t" + std::to_string(100 * t + 50) + "\t" +
             std::string(1, static_cast<char>('A' + t)) + "\t0\n";
  const std::string call = s.dir.file("call.txt");
  r = runDriver({"-r", s.ref, "--algo", "CNV", "--coverage", s.dir.write("empty.tsv", empty), "--pon", s.pon, call});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("CNV: sample S0 has no reads on the targets; there is nothing to call"), std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(call));
}

}  // namespace
}  // namespace galvorin
