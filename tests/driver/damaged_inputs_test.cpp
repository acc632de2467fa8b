// Damaged read files in a whole run: the walk meets the damage after the headers were
// accepted, on any thread. The run must end non-zero with a message naming the file,
// never with a signal, a sanitizer report or a zero status after reading part of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bam_test_util.h"
#include "support/read_fixtures.h"
#include "support/run_child.h"

namespace galvorin {
namespace {

using bamtest::TempDir;
using testing_support::runDriver;

TEST(DamagedReadInputs, WalkStopsWithTheFileName) {
  TempDir dir;
  const std::string good =
      bamtest::samToBam(dir, "good", testing_reads::makeVariedSam(91, 3000, {"rg1", "rg2"}), true);
  const std::string bytes = bamtest::readFile(good);
  const std::string index = bamtest::readFile(good + ".bai");
  ASSERT_GT(bytes.size(), 20000u);  // several BGZF blocks, so damage lands past the header

  struct Case {
    const char* what;
    std::string data;
  };
  std::vector<Case> cases = {
      {"cut inside a late block", bytes.substr(0, bytes.size() - 3000)},
      {"cut inside the last data block", bytes.substr(0, bytes.size() - 40)},
  };
  for (size_t at : {bytes.size() / 2, bytes.size() - 2000}) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    cases.push_back({"byte flipped in a late block", flipped});
  }
  for (const char* threads : {"1", "4"}) {
    auto ok = runDriver({"-t", threads, "-i", good, "--algo", "_ReadCount", dir.file("ok.txt")});
    ASSERT_TRUE(ok.exited && ok.status == 0) << ok.err;
    for (const Case& c : cases) {
      const std::string path = dir.file("bad.bam");
      bamtest::writeFile(path, c.data);
      bamtest::writeFile(path + ".bai", index);
      auto r = runDriver({"-t", threads, "-i", path, "--algo", "_ReadCount", dir.file("out.txt")});
      SCOPED_TRACE(std::string(c.what) + ", threads " + threads);
      EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace galvorin
