// Damaged read files in a whole run: the walk meets the damage after the headers were
// accepted, on any thread. The run must end non-zero with a message naming the file,
// never with a signal, a sanitizer report or a zero status after reading part of it,
// and with the offset of the block that failed.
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
    size_t damagedAt;  // first damaged (or missing) byte
  };
  std::vector<Case> cases = {
      {"cut inside a late block", bytes.substr(0, bytes.size() - 3000), bytes.size() - 3000},
      {"cut inside the last data block", bytes.substr(0, bytes.size() - 40), bytes.size() - 40},
  };
  for (size_t at : {bytes.size() / 2, bytes.size() - 2000}) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    cases.push_back({"byte flipped in a late block", flipped, at});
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
      // The message names the file; the line after it says where: the start of the
      // block that failed (the one holding the damage), or of a block that the index
      // points at and the cut file no longer has.
      const std::string tag = "Error context: BGZF block at byte offset ";
      size_t k = r.err.find(tag);
      ASSERT_NE(k, std::string::npos) << r.err;
      ASSERT_NE(k, 0u);
      EXPECT_EQ(r.err[k - 1], '\n') << r.err;  // a line of its own
      const size_t offset = std::stoull(r.err.substr(k + tag.size()));
      const bool holdsDamage = offset <= c.damagedAt && offset + 65536 > c.damagedAt;
      EXPECT_TRUE(holdsDamage || offset >= c.data.size()) << r.err;
      ASSERT_LT(offset + 4, bytes.size());
      EXPECT_EQ(bytes.substr(offset, 4), std::string("\x1f\x8b\x08\x04", 4)) << "not a block start: " << offset;
    }
  }
}

}  // namespace
}  // namespace galvorin
