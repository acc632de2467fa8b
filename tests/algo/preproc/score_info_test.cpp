/*
 * Checks, on literal inputs, the text forms and the per-read arithmetic of score info: the mate
 * line split at semicolons, the key=value record about a set of reads, the hash key of a read
 * name, and the position, distance and quality rules for one read. Most tests loop over a table
 * and print the failing row's input, so a new edge case is one more row. Reads come from makeRead,
 * with a ReadSpec in which a test sets just the fields it depends on. The tests share no state and
 * can run in any order.
 */
#include "algo/preproc/score_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;

TEST(ScoreInfoParse, FieldsNameAndMalformedTexts) {
  struct Case {
    std::string text;
    bool ok;
    MateInfo info;
    std::string name;
  };
  const std::string name254(254, 'n');
  // The wrap row, traced: 99999999999 - 23 * 4294967296 = 1215752191, which fits a signed 32-bit
  // value, while 4294967295 becomes -1. An over-long number is therefore accepted, not refused.
  const std::vector<Case> cases = {
      {"10;20;30;40;5;read/1", true, {10, 20, 30, 40, 5}, "read/1"},
      {"-3;2;1200;65;7;q", true, {-3, 2, 1200, 65, 7}, "q"},
      {";20;30;40;5;a", true, {0, 20, 30, 40, 5}, "a"},           // empty first field
      {"1;;3;4;5;a", true, {1, 0, 3, 4, 5}, "a"},                 // empty second field
      {";;;;;", true, {0, 0, 0, 0, 0}, ""},                       // all empty, empty name
      {"-;2;3;4;5;a", true, {0, 2, 3, 4, 5}, "a"},                // a lone minus is 0
      {"1;2;3;4;5;a;b;c", true, {1, 2, 3, 4, 5}, "a;b;c"},        // ';' inside the name
      {"1;2;3;4;5;", true, {1, 2, 3, 4, 5}, ""},
      // Digits wrap in 32 bits and read as signed.
      {"4294967295;2147483648;99999999999;-2147483648;0;w", true,
       {-1, INT32_MIN, 1215752191, INT32_MIN, 0}, "w"},
      {"1;2;3;4;5;" + name254, true, {1, 2, 3, 4, 5}, name254},
      {"1;2;3;4;5;" + name254 + "x", false, {}, ""},              // name of 255 bytes
      {"1;2;3;4;", false, {}, ""},                                // four ';'
      {"1;2;3;4;5", false, {}, ""},                               // fifth not closed
      {"1;2;3", false, {}, ""},
      {"", false, {}, ""},
      {"1;2;3;4;5;read\r", false, {}, ""},                       // the CR of a CRLF line
      {"1;2;3;4;5;re ad", false, {}, ""},                         // no read name holds a blank
  };
  for (const Case& c : cases) {
    MateInfo info;
    const char* name = nullptr;
    size_t length = 0;
    // The name comes back as pointer and length, so it is compared through both and not as a
    // terminated string.
    ASSERT_EQ(parseScoreInfo(c.text.c_str(), info, name, length), c.ok) << c.text;
    // After a refusal the outputs are not looked at; callers get no promise about them from this
    // test.
    if (!c.ok) continue;
    EXPECT_EQ(info.fivePrime, c.info.fivePrime) << c.text;
    EXPECT_EQ(info.end, c.info.end) << c.text;
    EXPECT_EQ(info.score, c.info.score) << c.text;
    EXPECT_EQ(info.flags, c.info.flags) << c.text;
    EXPECT_EQ(info.windowIndex, c.info.windowIndex) << c.text;
    EXPECT_EQ(std::string(name, length), c.name) << c.text;
  }
}

TEST(ScoreInfoRecord, FormatsAndParsesBackAndRefusesDamagedTexts) {
  ScoreInfoRecord r;
  r.input.reads = 5831;
  // Sixteen significant hex digits: the text carries them in lower case without a 0x prefix.
  r.input.fingerprint = 0x7cd56f82eab4c955ull;
  r.lines = 896;
  r.reduce = 0;
  r.fixmate = 1;
  r.pairStartDistThr = 300;
  const std::string text = formatScoreInfoRecord(r);
  EXPECT_EQ(text, "reads=5831;fingerprint=7cd56f82eab4c955;lines=896;reduce=0;fixmate=1;pair_start_dist_thr=300");
  ScoreInfoRecord back;
  ASSERT_TRUE(parseScoreInfoRecord(text.c_str(), back));
  EXPECT_EQ(back.input.reads, r.input.reads);
  EXPECT_EQ(back.input.fingerprint, r.input.fingerprint);
  EXPECT_EQ(back.lines, r.lines);
  EXPECT_EQ(back.reduce, 0);
  EXPECT_EQ(back.fixmate, 1);
  EXPECT_EQ(back.pairStartDistThr, 300);
  // Dropping four characters removes "=300" whole, so the last key stays without a value; the
  // added x tests that nothing may follow the last number. The explicit std::string keeps all list
  // elements one type, which the loop's deduction needs.
  for (const std::string& bad : {text.substr(0, text.size() - 4), text + "x", std::string("reads=1"), std::string("")})
    EXPECT_FALSE(parseScoreInfoRecord(bad.c_str(), back)) << bad;
}

TEST(ScoreInfoRecord, FingerprintIgnoresOrderAndSplitButNotTheReads) {
  ReadSpec spec;
  auto a = makeRead(spec);
  a->name = "a";
  auto b = makeRead(spec);
  b->name = "b";
  ScoreInfoReads ab, ba, left, right, aa;
  ab.add(*a);
  ab.add(*b);
  ba.add(*b);
  ba.add(*a);
  left.add(*a);
  right.add(*b);
  left += right;
  // The same read twice gives the same count as a and b together, so the fingerprints can differ
  // only through the reads themselves.
  aa.add(*a);
  aa.add(*a);
  EXPECT_EQ(ab.fingerprint, ba.fingerprint);
  EXPECT_EQ(ab.fingerprint, left.fingerprint);
  EXPECT_EQ(left.reads, 2u);
  EXPECT_NE(ab.fingerprint, aa.fingerprint);
  ScoreInfoReads one, moved;
  one.add(*a);
  // Moved after one has taken the read in: only the position differs between the two sums.
  a->pos += 1;
  moved.add(*a);
  EXPECT_NE(one.fingerprint, moved.fingerprint);
}

// The values fit a base-131 polynomial over signed bytes, doubled to free bit 0 for the segment.
// For "ab": (97 * 131 + 98) * 2 = 25610 = 0x640a.
TEST(ScoreInfoNameKey, SignedBytesAndSegmentBit) {
  struct Case {
    std::string name;
    uint32_t key0;
  };
  // Oracle values from an independent big-integer evaluation of the hash.
  const std::vector<Case> cases = {
      {"", 0x0},
      {"ab", 0x640a},
      {"\x80", 0xffffff00},  // 0x80 counts as -128
      {"r\xffz", 0x3bb3f2},
      {"pair0000123/long_name_with_many_bytes_0123456789", 0x203d9278},  // 64-bit wrap
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scoreInfoNameKey(c.name.c_str(), 0), c.key0) << c.name;
    EXPECT_EQ(scoreInfoNameKey(c.name.c_str(), 1), c.key0 | 1u) << c.name;
    // The overload with an explicit length must agree with the one for terminated strings.
    EXPECT_EQ(scoreInfoNameKey(c.name.data(), c.name.size(), 1), c.key0 | 1u) << c.name;
  }
}

TEST(ScoreInfoRead, FivePrimeWithAndWithoutSoftClips) {
  struct Case {
    uint16_t flag;
    int32_t pos;
    std::string cigar;
    int32_t withClips;
    int32_t without;
  };
  // Forward reads subtract the leading soft clip from pos; reverse reads start from the last
  // aligned base and add the trailing one. For 4M2D4M2I6S the reference span is 4 + 2 + 4 = 10,
  // insertions not counted: 100 + 10 - 1 = 109, plus 6 is 115.
  const std::vector<Case> cases = {
      {0, 2, "5S95M", -3, 2},         // clip reaches past the contig start
      {0, 100, "10M", 100, 100},
      {0, 100, "5H3S10M4S", 97, 100},  // hard clips never count
      {0x10, 100, "10M", 109, 109},
      {0x10, 100, "3S10M5S2H", 114, 109},
      {0x10, 100, "4M2D4M2I6S", 115, 109},
  };
  for (const Case& c : cases) {
    ReadSpec s;
    s.flag = c.flag;
    s.pos = c.pos;
    s.cigar = c.cigar;
    auto r = makeRead(s);
    EXPECT_EQ(fivePrimePosition(*r, true), c.withClips) << c.cigar;
    EXPECT_EQ(fivePrimePosition(*r, false), c.without) << c.cigar;
  }
}

TEST(ScoreInfoRead, FarPairRule) {
  struct Case {
    int32_t tid, pos, mtid, mpos, thr;
    bool far;
  };
  // The threshold itself already counts as far. With mate contig and position both -1, the
  // distance is 1001, hence far at 600.
  const std::vector<Case> cases = {
      {0, 1000, 0, 1599, 600, false},  // 599 apart
      {0, 1000, 0, 1600, 600, true},   // 600 apart
      {0, 1600, 0, 1000, 600, true},   // either direction
      {0, 1000, 1, 1000, 600, true},   // other contig, same position
      {0, 1000, -1, 1000, 600, false}, // unplaced mate: distance only
      {0, 1000, -1, -1, 600, true},
      {0, 1000, 0, 1050, 50, true},
      {0, 1000, 0, 1049, 50, false},
  };
  for (const Case& c : cases) {
    ReadSpec s;
    s.flag = 0x1;
    s.tid = c.tid;
    s.pos = c.pos;
    s.mtid = c.mtid;
    s.mpos = c.mpos;
    auto r = makeRead(s);
    EXPECT_EQ(isFarPair(*r, c.thr), c.far) << c.pos << " " << c.mtid << ":" << c.mpos << " thr " << c.thr;
  }
}

TEST(ScoreInfoRead, ScoreCountsQualitiesOfAtLeast15) {
  ReadSpec s;
  s.cigar = "6M";
  // 15 is the lowest quality that counts; 14, 2 and 0 add nothing, which leaves 71.
  s.quals = {14, 15, 40, 2, 0, 16};
  EXPECT_EQ(readScore(*makeRead(s)), 15 + 40 + 16);
}

}  // namespace
}  // namespace galvorin
