// Mate fixes of one step: pairs present in the list, ends known from score-info lines,
// and the write range that decides which reads get an entry.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/preproc/dedup.h"
#include "readdata/bam/merged_bam_header.h"
#include "support/fake_bam_handle.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;
namespace f = bamflag;

constexpr uint16_t kR1 = f::kPaired | f::kRead1;
constexpr uint16_t kR2 = f::kPaired | f::kRead2;
const WriteRange kAll{0, 0, 1000000};

class MateFixTest : public ::testing::Test {
 protected:
  MateFixTest()
      : handle_("a.bam", "@HD\tVN:1.6\tSO:coordinate\n@RG\tID:g\tSM:s\n", {{"chr1", 100000}, {"chr2", 50000}}),
        header_({&handle_}, nullptr) {}

  // A 100-base read on chr1 unless said otherwise; the mate on chr1 at mpos.
  std::unique_ptr<BAMRead> read(uint16_t flag, int32_t pos, int32_t mpos, int32_t isize,
                                const std::string& cigar = "100M") {
    ReadSpec s;
    s.name = "p";
    s.flag = flag;
    s.pos = pos;
    s.cigar = (flag & f::kUnmapped) ? "" : cigar;
    s.length = 100;
    s.mtid = 0;
    s.mpos = mpos;
    s.isize = isize;
    return makeRead(s, &header_.readGroups[0]);
  }

  testing_reads::HeaderOnlyHandle handle_;
  MergedBamHeader header_;
};

// Expected entry of a read; absent when `has` is false.
struct Want {
  bool has;
  uint32_t flags;
  int32_t isize;
};

void expectFix(const MateFixMap& fixes, const Read* r, const Want& w, const char* what) {
  auto it = fixes.find(r);
  ASSERT_EQ(it != fixes.end(), w.has) << what;
  if (!w.has) return;
  EXPECT_EQ(it->second.flags, w.flags) << what;
  EXPECT_EQ(it->second.isize, w.isize) << what;
}

TEST_F(MateFixTest, PairsInTheList) {
  // Forward 100..200 and its reverse mate 300..400: 5' ends 100 and 399, sizes 300 / -300.
  struct Case {
    const char* what;
    uint16_t xFlag;
    int32_t xPos, xIsize;
    uint16_t yFlag;
    int32_t yPos, yIsize;
    WriteRange range;
    Want x, y;
  };
  const uint16_t fwd1 = kR1 | f::kMateReverse, rev2 = kR2 | f::kReverse;
  const std::vector<Case> cases = {
      {"consistent", fwd1, 100, 300, rev2, 300, -300, kAll, {false, 0, 0}, {false, 0, 0}},
      {"sizes 300 and -300", fwd1, 100, 5, rev2, 300, 0, kAll, {true, fwd1, 300}, {true, rev2, -300}},
      {"mate-reverse bit missing", kR1, 100, 300, rev2, 300, -300, kAll, {true, fwd1, 300}, {false, 0, 0}},
      {"mate-unmapped bit wrong", fwd1 | f::kMateUnmapped, 100, 300, rev2, 300, -300, kAll, {true, fwd1, 300},
       {false, 0, 0}},
      // The first segment comes second in the list: the size is still from its view.
      {"first segment listed second", rev2, 300, 0, fwd1, 100, 0, kAll, {true, rev2, -300}, {true, fwd1, 300}},
      {"first segment reverse and right", kR1 | f::kReverse, 300, 0, kR2 | f::kMateReverse, 100, 0, kAll,
       {true, kR1 | f::kReverse, -300}, {true, kR2 | f::kMateReverse, 300}},
      // One end unmapped, placed at its mate: mate-unmapped on the mapped end, 0 sizes.
      {"one end unmapped", kR1, 100, 7, kR2 | f::kUnmapped | f::kMateReverse, 100, 7, kAll,
       {true, kR1 | f::kMateUnmapped, 0}, {true, kR2 | f::kUnmapped, 0}},
      // Outside the write range: before lo, at or after to, ending at or before from.
      {"x before lo", fwd1, 100, 5, rev2, 300, 0, {150, 250, 1000}, {false, 0, 0}, {true, rev2, -300}},
      {"y at to", fwd1, 100, 5, rev2, 300, 0, {0, 0, 300}, {true, fwd1, 300}, {false, 0, 0}},
      {"x ends at from", fwd1, 100, 5, rev2, 300, 0, {0, 200, 1000}, {false, 0, 0}, {true, rev2, -300}},
      {"x ends past from", fwd1, 100, 5, rev2, 300, 0, {0, 199, 1000}, {true, fwd1, 300}, {true, rev2, -300}},
  };
  for (const Case& c : cases) {
    auto x = read(c.xFlag, c.xPos, c.yPos, c.xIsize);
    auto y = read(c.yFlag, c.yPos, c.xPos, c.yIsize);
    MateFixMap fixes;
    fixPair(header_, fixes, x.get(), y.get(), c.range);
    expectFix(fixes, x.get(), c.x, c.what);
    expectFix(fixes, y.get(), c.y, c.what);
    EXPECT_LE(fixes.size(), 2u) << c.what;
  }
}

class OneMate : public MateInfoBase {
 public:
  explicit OneMate(MateInfo info) : info_(info) {}
  const MateInfo* lookup(const Read*) override {
    ++lookups;
    return &info_;
  }
  int lookups = 0;

 private:
  MateInfo info_;
};

TEST_F(MateFixTest, FarEndsFromTheirLines) {
  // Forward 100..200, its reverse mate at 5000..5100 known only from its line.
  MateInfo info;
  info.end = 5100;
  info.flags = kR2 | f::kReverse;
  struct Case {
    const char* what;
    uint16_t flag;
    int32_t mpos, isize;
    WriteRange range;
    int lookups;
    Want want;
  };
  const std::vector<Case> cases = {
      {"bits and size fixed", kR1, 5000, 0, kAll, 1, {true, kR1 | f::kMateReverse, 5000}},
      {"already right", kR1 | f::kMateReverse, 5000, 5000, kAll, 1, {false, 0, 0}},
      {"outside the range", kR1, 5000, 0, {0, 0, 100}, 0, {false, 0, 0}},
      // 599 apart is no far pair with 600: not looked up, no entry.
      {"near mate absent", kR1, 699, 0, kAll, 0, {false, 0, 0}},
      {"600 apart", kR1, 700, 0, kAll, 1, {true, kR1 | f::kMateReverse, 5000}},
  };
  DedupParams params;
  for (const Case& c : cases) {
    auto r = read(c.flag, 100, c.mpos, c.isize);
    OneMate mates(info);
    MateFixMap fixes;
    fixMate(params, header_, mates, c.range, {r.get()}, 0x900, fixes);
    EXPECT_EQ(mates.lookups, c.lookups) << c.what;
    expectFix(fixes, r.get(), c.want, c.what);
  }
  // A masked read neither gets a fix nor serves as a mate.
  auto x = read(kR1 | f::kSecondary, 100, 300, 5);
  auto y = read(kR2 | f::kReverse, 300, 100, 0);
  OneMate mates(info);
  MateFixMap fixes;
  fixMate(params, header_, mates, kAll, {x.get(), y.get()}, 0x900, fixes);
  EXPECT_TRUE(fixes.empty());
}

}  // namespace
}  // namespace galvorin
