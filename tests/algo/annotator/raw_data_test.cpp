#include "algo/annotator/raw_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/read.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace {

using rawdata::ASKVRawData;
using rawdata::ASSumRawData;
using rawdata::MedianRawData;
using rawdata::SumRawData;

// Feeds each text through a copy that has no terminator and is followed by bytes that
// would change the result if read, so reading past `length` shows up.
bool feed(Annotator::RawData& raw, const std::vector<int>& map, const std::string& text) {
  std::string buf = text + "9,9|9,9|9";
  return raw.accumulate(map, buf.data(), static_cast<int>(text.size()));
}

std::string out(Annotator::RawData& raw, const char* name) {
  std::string k = "unset", v;
  if (!raw.output(k, v)) return "<none>";
  EXPECT_EQ(k, name);
  return v;
}

struct Case {
  const char* what;
  std::vector<std::string> texts;
  std::vector<bool> accepted;
  std::string want;
};

TEST(RawDataTest, SumAndMedianValuesAndTheirForms) {
  const Case sums[] = {
      {"integers", {"10", "20", "5"}, {true, true, true}, "35"},
      {"a fraction switches to decimals", {"10", "2.5"}, {true, true}, "12.500"},
      {"a sign is not digits-only", {"-3"}, {true}, "-3.000"},
      {"so is a plus", {"+3", "4"}, {true, true}, "7.000"},
      {"30.0 too", {"30.0"}, {true}, "30.000"},
      {"decimals stay for good", {"1.5", "2", "3"}, {true, true, true}, "6.500"},
      {"integer form truncates", {"7"}, {true}, "7"},
      {"unreadable values are refused and change nothing", {"4", "4x", "", "1e", "5"},
       {true, false, true, false, true}, "9"},
      {"hexadecimal double syntax", {"0x10"}, {true}, "16.000"},
      {"nothing", {}, {}, "<none>"},
      {"only refused values", {"abc"}, {false}, "<none>"},
  };
  for (const Case& c : sums) {
    SumRawData raw("DP");
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(feed(raw, {}, c.texts[i]), c.accepted[i]) << c.what << i;
    EXPECT_EQ(out(raw, "DP"), c.want) << c.what;
    raw.clear();
    EXPECT_EQ(out(raw, "DP"), "<none>") << c.what;
    EXPECT_TRUE(feed(raw, {}, "2"));
    EXPECT_EQ(out(raw, "DP"), "2") << c.what << " (after clear the form starts again)";
  }

  const Case medians[] = {
      {"even count takes the upper middle", {"1", "9", "3", "7"}, {true, true, true, true}, "7"},
      {"odd count", {"5", "1", "3"}, {true, true, true}, "3"},
      {"decimal", {"60.5"}, {true}, "60.500"},
      {"one decimal among integers", {"2", "4.0", "6"}, {true, true, true}, "4.000"},
      {"refused value not counted", {"1", "x", "3"}, {true, false, true}, "3"},
      {"nothing", {}, {}, "<none>"},
  };
  for (const Case& c : medians) {
    MedianRawData raw("MQ");
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(feed(raw, {}, c.texts[i]), c.accepted[i]) << c.what << i;
    EXPECT_EQ(out(raw, "MQ"), c.want) << c.what;
    raw.clear();
    EXPECT_EQ(out(raw, "MQ"), "<none>");
  }
}

struct ASCase {
  const char* what;
  std::vector<int> map;
  std::vector<std::string> texts;
  std::vector<bool> accepted;
  std::string want;
};

TEST(RawDataTest, AlleleSpecificSumsFollowTheAlleleMap) {
  const ASCase ints[] = {
      {"two texts summed", {0, 1}, {"3,4|5,6", "1,1|0,2"}, {true, true}, "4,5|5,8"},
      {"output ALT missing in input", {0, -1, 1}, {"3,4|5,6"}, {true}, "3,4|0,0|5,6"},
      {"alleles reordered", {1, 0}, {"3,4|5,6"}, {true}, "5,6|3,4"},
      {"automatic base", {0, 1}, {"0x10,1|2,010"}, {true}, "16,1|2,8"},
      {"empty piece reads 0", {0, 1}, {",1|2,"}, {true}, "0,1|2,0"},
      {"too many pieces: the first dim stay", {0, 1}, {"1,2,3|4,5"}, {false}, "1,2|0,0"},
      {"too few pieces", {0, 1}, {"1|4,5"}, {false}, "1,0|0,0"},
      {"pieces added before a bad one stay", {0, 1}, {"1,2|4,x"}, {false}, "1,2|4,0"},
      {"a decimal is not an integer", {0, 1}, {"1.5,2|4,5"}, {false}, "0,0|0,0"},
      // Fewer fields than the map needs: refused, nothing read beyond the text.
      {"short text", {0, 1, 2}, {"1,2|3,4"}, {false}, "1,2|3,4|0,0"},
      {"empty text", {0, 1}, {""}, {false}, "<none>"},
      {"later text", {0, 1}, {"1,1|1,1", "1,2,3|1,1", "1,1|1,1"}, {true, false, true}, "3,4|2,2"},
  };
  for (const ASCase& c : ints) {
    ASSumRawData<long> raw("AS_SB_TABLE", 2);
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(feed(raw, c.map, c.texts[i]), c.accepted[i]) << c.what << i;
    EXPECT_EQ(out(raw, "AS_SB_TABLE"), c.want) << c.what;
  }
  // Once sized, a map of another length is refused instead of indexing past the values.
  ASSumRawData<long> raw("AS_SB_TABLE", 2);
  EXPECT_TRUE(feed(raw, {0, 1}, "1,1|1,1"));
  EXPECT_FALSE(feed(raw, {0, 1, 2}, "1,1|1,1|1,1"));
  EXPECT_EQ(out(raw, "AS_SB_TABLE"), "1,1|1,1");
}

TEST(RawDataTest, AlleleSpecificDoublesAndEmptyAccumulators) {
  ASSumRawData<double> mq("AS_RAW_MQ", 1);
  EXPECT_EQ(out(mq, "AS_RAW_MQ"), "<none>");
  EXPECT_TRUE(feed(mq, {0, 1}, "0|36000"));
  EXPECT_TRUE(feed(mq, {0, 1}, "0.00|100.0"));
  EXPECT_EQ(out(mq, "AS_RAW_MQ"), "0.000|36100.000");
  EXPECT_FALSE(feed(mq, {0, 1}, "0|1,2"));
  mq.clear();
  EXPECT_EQ(out(mq, "AS_RAW_MQ"), "<none>");
  // Dimension survives clear().
  EXPECT_TRUE(feed(mq, {0, -1}, "2.5"));
  EXPECT_EQ(out(mq, "AS_RAW_MQ"), "2.500|0.000");

  // A map with every allele missing reads nothing and keeps the accumulator empty.
  ASSumRawData<long> none("X", 2);
  EXPECT_TRUE(feed(none, {-1, -1}, "1,2|3,4"));
  EXPECT_EQ(out(none, "X"), "<none>");
}

TEST(RawDataTest, KeyCountPairsSumPerAlleleAndDropZeroCounts) {
  const ASCase cases[] = {
      {"two texts", {0, 1}, {"20,3,30,1|25,2", "20,1|25,2,40,0"}, {true, true}, "20,4,30,1|25,4"},
      {"keys sorted ascending", {0, 1}, {"30,1,20,3|"}, {true}, "20,3,30,1|"},
      {"odd piece count", {0, 1}, {"20,3,30"}, {false}, "20,3|"},
      {"bad integer", {0, 1}, {"20,x|1,1"}, {false}, "|"},
      {"missing output allele", {0, -1, 1}, {"1,1|2,2"}, {true}, "1,1||2,2"},
      {"short text", {0, 1}, {"1,1"}, {false}, "1,1|"},
      {"empty map", {}, {"1,1|2,2"}, {true}, "<none>"},
      {"counts summing to zero", {0}, {"5,2", "5,-2"}, {true, true}, ""},
  };
  for (const ASCase& c : cases) {
    ASKVRawData raw("AS_RAW_MQRankSum");
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(feed(raw, c.map, c.texts[i]), c.accepted[i]) << c.what << i;
    EXPECT_EQ(out(raw, "AS_RAW_MQRankSum"), c.want) << c.what;
    raw.clear();
    EXPECT_EQ(out(raw, "AS_RAW_MQRankSum"), "<none>");
  }
}

TEST(RawDataTest, SplitFieldsCountsEmptyFields) {
  struct SplitCase {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}}, {"a", {"a"}}, {"a|b", {"a", "b"}}, {"a|", {"a", ""}}, {"|", {"", ""}}, {"a||b", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    std::string buf = c.text + "|tail";  // never part of a field
    std::vector<std::string> got;
    EXPECT_TRUE(rawdata::splitFields(buf.data(), static_cast<int>(c.text.size()), '|', [&](const char* p, int n) {
      got.emplace_back(p, n);
      return true;
    }));
    EXPECT_EQ(got, c.want) << c.text;
  }
  // The callback's false stops the split at once.
  int calls = 0;
  EXPECT_FALSE(rawdata::splitFields("a,b,c", 5, ',', [&](const char*, int) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST(ReadUtilityTest, BestAlleleAndMargin) {
  const double kNaN = std::nan("");
  static const char kT[] = "T";
  const Allele kept(kT, 1), dropped(kT, 0);
  struct BestCase {
    const char* what;
    std::vector<Allele> alts;
    std::vector<double> row;
    int best, kept;
    double margin, keptMargin;
  } cases[] = {
      {"tie keeps REF", {kept}, {-0.5, -0.5}, 0, 0, 0.0, 0.0},
      {"ALT wins", {kept}, {-3, -0.1}, 1, 1, 2.9, 2.9},
      {"second raised by a later value", {kept, kept}, {-1, -5, -2}, 0, 0, 1.0, 1.0},
      {"dropped ALT best", {dropped, kept}, {-4, -0.5, -1}, -1, 2, 0.5, 3.0},
      {"dropped ALT second", {kept, dropped}, {-4, -0.5, -1}, 1, 1, 0.5, 3.5},
  };
  for (const BestCase& c : cases) {
    double m = -99, km = -99;
    EXPECT_EQ(bestAllele(c.alts, c.row.data(), m), c.best) << c.what;
    EXPECT_NEAR(m, c.margin, 1e-12) << c.what;
    EXPECT_EQ(bestKeptAllele(c.alts, c.row.data(), km), c.kept) << c.what;
    EXPECT_NEAR(km, c.keptMargin, 1e-12) << c.what;
  }
  // Not evaluated: the margin is left alone.
  const double row[] = {kNaN, 0};
  double m = 42;
  EXPECT_EQ(bestAllele({kept}, row, m), -1);
  EXPECT_EQ(bestKeptAllele({kept}, row, m), -1);
  EXPECT_EQ(m, 42);
}

TEST(ReadUtilityTest, FragmentWindow) {
  using namespace bamflag;
  const uint16_t kFwdPair = kPaired | kMateReverse;
  const uint16_t kRevPair = kPaired | kReverse;
  struct WindowCase {
    const char* what;
    uint16_t flag;
    Locus pos, end;
    int32_t matePos, isize;
    Locus wantStart, wantEnd;
  } cases[] = {
      {"forward, short insert", kFwdPair, 1000, 1100, 1010, 50, 1000, 1050},
      {"forward, insert above 100", kFwdPair, 1000, 1100, 1010, 150, 1000, 1100},
      {"forward, insert exactly 100", kFwdPair, 1000, 1100, 1010, 100, 1000, 1100},
      {"forward, mate beyond the fragment", kFwdPair, 1000, 1100, 900, 50, 1000, 1100},
      {"reverse, mate inside the read", kRevPair, 1000, 1100, 1020, -80, 1020, 1100},
      {"reverse, mate at the read's last base", kRevPair, 1000, 1100, 1099, -5, 1000, 1100},
      {"same strand", kPaired, 1000, 1100, 1010, 50, 1000, 1100},
      {"mate unmapped", kFwdPair | kMateUnmapped, 1000, 1100, 1010, 50, 1000, 1100},
      {"not paired", kMateReverse, 1000, 1100, 1010, 50, 1000, 1100},
      {"insert 0", kFwdPair, 1000, 1100, 1010, 0, 1000, 1100},
  };
  for (const WindowCase& c : cases) {
    Read r;
    r.flag = c.flag;
    r.pos = c.pos;
    r.end = c.end;
    r.matePos = c.matePos;
    r.isize = c.isize;
    Locus s = 0, e = 5000;
    fragmentWindow(r, s, e);
    EXPECT_EQ(s, c.wantStart) << c.what;
    EXPECT_EQ(e, c.wantEnd) << c.what;
  }
  // A window already inside the read is only narrowed, never widened.
  Read r;
  r.flag = kFwdPair;
  r.pos = 1000;
  r.end = 1100;
  r.matePos = 1010;
  r.isize = 50;
  Locus s = 1020, e = 1030;
  fragmentWindow(r, s, e);
  EXPECT_EQ(s, 1020u);
  EXPECT_EQ(e, 1030u);
}

}  // namespace
}  // namespace galvorin
