#include "algo/preproc/mate_info.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/coop.h"
#include "support/error_text.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_support::errorOf;

const char kFormatError[] = "Dedup: score info fie is in incorrect format or corrupted";

// Score-info lines parsed into events, kept alive for the test.
class Lines {
 public:
  void add(const std::string& chrom, uint32_t pos1, const std::string& info) {
    std::string line = chrom + "\t" + std::to_string(pos1) + "\t*\t*\t*\t*\t*\t" + info;
    texts_.emplace_back(line.begin(), line.end());
    texts_.back().push_back('\0');
    events_.emplace_back();
    ASSERT_EQ(events_.back().parse(texts_.back().data()), 0);
  }
  std::vector<const VCFCache::Event*> events() const {
    std::vector<const VCFCache::Event*> out;
    for (const auto& e : events_) out.push_back(&e);
    return out;
  }

 private:
  std::deque<std::vector<char>> texts_;
  std::deque<VCFCache::Event> events_;
};

// A running pool for the tests that want the parallel path.
struct Pool {
  Pool() { pool.start_workers(3); }
  ~Pool() {
    pool.stop();
    pool.join_workers();
  }
  thread_coop pool;
};

TEST(MateInfoByVcf, EmptyLoadAndTaskSplit) {
  EXPECT_EQ(MateInfoByVcf::taskCount(0), 1u);
  EXPECT_EQ(MateInfoByVcf::taskCount(1), 1u);
  EXPECT_EQ(MateInfoByVcf::taskCount(20000), 1u);
  EXPECT_EQ(MateInfoByVcf::taskCount(20001), 2u);
  EXPECT_EQ(MateInfoByVcf::taskCount(40001), 3u);

  MateInfoByVcf m;
  m.load({}, nullptr);
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m.lastTaskCount(), 1u);
  EXPECT_EQ(m.lookup(0, "r", true), nullptr);
}

TEST(MateInfoByVcf, SegmentPairingAndFields) {
  Lines lines;
  // Written by the second-segment read "q" (flag 0xA1 = paired, mate reverse, read 2)
  // under its mate's position 999.
  lines.add("chr1", 1000, "-3;250;1200;161;7;q");
  // Written by the first-segment read "q" (0x61) under the mate's position 5000.
  lines.add("chr1", 5001, "5000;5100;900;97;2;q");
  MateInfoByVcf m;
  m.load(lines.events(), nullptr);
  ASSERT_EQ(m.size(), 2u);

  const MateInfo* a = m.lookup(999, "q", true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->fivePrime, -3);
  EXPECT_EQ(a->end, 250);
  EXPECT_EQ(a->score, 1200);
  EXPECT_EQ(a->flags, 161);
  EXPECT_EQ(a->windowIndex, 7);
  EXPECT_EQ(m.lookup(999, "q", false), nullptr);  // same name, not first segment
  EXPECT_EQ(m.lookup(998, "q", true), nullptr);
  EXPECT_EQ(m.lookup(999, "qq", true), nullptr);

  ASSERT_NE(m.lookup(5000, "q", false), nullptr);
  EXPECT_EQ(m.lookup(5000, "q", false)->end, 5100);
  EXPECT_EQ(m.lookup(5000, "q", true), nullptr);

  // Through a read: its position, name and 0x40.
  testing_reads::ReadSpec s;
  s.name = "q";
  s.flag = 0x41;
  s.pos = 999;
  EXPECT_EQ(m.lookup(testing_reads::makeRead(s).get()), a);
  s.flag = 0x81;
  EXPECT_EQ(m.lookup(testing_reads::makeRead(s).get()), nullptr);

  // A new load replaces everything.
  m.load({}, nullptr);
  EXPECT_EQ(m.lookup(999, "q", true), nullptr);
}

TEST(MateInfoByVcf, FirstOfEqualKeysWinsAcrossTasks) {
  Pool p;
  Lines lines;
  lines.add("chr1", 11, "1;1;1;128;1;dup");
  for (int i = 0; i < 20000; ++i) lines.add("chr1", 20 + i, "0;0;0;128;0;fill" + std::to_string(i));
  // Event 20002, in the second task: same (pos, key, name) as the first line.
  lines.add("chr1", 11, "2;2;2;128;2;dup");
  // Same position and name but a first-segment writer: a different key, kept.
  lines.add("chr1", 11, "3;3;3;64;3;dup");
  for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &p.pool}) {
    MateInfoByVcf m;
    m.load(lines.events(), pool);
    EXPECT_EQ(m.lastTaskCount(), 2u);
    EXPECT_EQ(m.size(), 20002u);
    ASSERT_NE(m.lookup(10, "dup", true), nullptr);
    EXPECT_EQ(m.lookup(10, "dup", true)->score, 1);
    ASSERT_NE(m.lookup(10, "dup", false), nullptr);
    EXPECT_EQ(m.lookup(10, "dup", false)->score, 3);
    ASSERT_NE(m.lookup(20 + 19998, "fill19999", true), nullptr);  // last of the first task
  }
}

TEST(MateInfoByVcf, HighBytesInNames) {
  Lines lines;
  const std::string name = "r\xff\x80z";
  lines.add("chr1", 100, "1;2;3;128;4;" + name);
  MateInfoByVcf m;
  m.load(lines.events(), nullptr);
  ASSERT_NE(m.lookup(99, name.c_str(), true), nullptr);
  EXPECT_EQ(m.lookup(99, name.c_str(), true)->windowIndex, 4);
  EXPECT_EQ(m.lookup(99, "r\x7f\x80z", true), nullptr);
}

TEST(MateInfoByVcf, ManyNamesSpillIntoNewBlocks) {
  // 254-byte names: 1 MiB holds 4112 of them, so 10000 need three blocks; every
  // name must still be found intact.
  Lines lines;
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) {
    std::string n = std::to_string(i);
    n.resize(254, 'x');
    names.push_back(n);
    lines.add("chr1", 1 + i, "0;0;0;128;0;" + n);
  }
  MateInfoByVcf m;
  m.load(lines.events(), nullptr);
  ASSERT_EQ(m.size(), 10000u);
  for (int i = 0; i < 10000; i += 997) ASSERT_NE(m.lookup(i, names[i].c_str(), true), nullptr) << i;
  EXPECT_NE(m.lookup(9999, names[9999].c_str(), true), nullptr);
}

TEST(MateInfoByVcf, OneBadLineAnywhereFailsTheLoad) {
  Pool p;
  const std::string longName(255, 'n');
  struct Case {
    int at;
    std::string info;
  };
  const std::vector<Case> cases = {
      {0, "1;2;3;4;"},                   // four ';'
      {19999, "1;2;3;4;5"},              // last of the first task
      {20000, ""},                       // first of the second task
      {49999, "1;2;3;4;5;" + longName},  // a name longer than a BAM name
      {30000, "1;2;3;4;5;r30000\r"},     // a CR left by CRLF line ends
      {40000, "1;2;3;4;5;r 40000"},      // a blank inside the name
  };
  for (const Case& c : cases) {
    Lines lines;
    for (int i = 0; i < 50000; ++i) lines.add("chr1", 1 + i, i == c.at ? c.info : "1;2;3;4;5;r" + std::to_string(i));
    for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &p.pool}) {
      MateInfoByVcf m;
      // The message names the file (when told it) and the line.
      const std::vector<MateInfoByVcf::Source> sources = {{25000, "a.txt.gz"}, {50000, "b.txt.gz"}};
      EXPECT_EQ(errorOf([&] { m.load(lines.events(), pool, &sources); }),
                std::string(kFormatError) + " in file " + (c.at < 25000 ? "a.txt.gz" : "b.txt.gz") +
                    ", at the line of chr1:" + std::to_string(c.at + 1))
          << c.at;
      EXPECT_EQ(errorOf([&] { m.load(lines.events(), pool); }),
                std::string(kFormatError) + ", at the line of chr1:" + std::to_string(c.at + 1))
          << c.at;
      EXPECT_EQ(m.lookup(0, "r0", true), nullptr);
    }
  }
}

}  // namespace
}  // namespace galvorin
