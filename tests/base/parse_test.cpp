/*
 * Pins the contract of the text parsers and splitters. A number parser returns 0 on success, 22
 * when the text holds no number and 34 when the value is out of range; on 22 the out variable
 * keeps its old value, on 34 it receives a substitute such as the crossed bound. Several tests
 * reuse one out variable from call to call, so the order of those calls is part of what they
 * check.
 */
#include "base/parse.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>

namespace galvorin {
namespace {

struct IntCase {
  const char* text;
  int rc;
  long value;  // expected out; for 22 the out value must be unchanged (sentinel)
};

constexpr int kSentinel = -777;

TEST(ParseInt, CodesValuesAndBases) {
  // The prefix picks the base, so "010" is octal 8 and "0x1F" is 31. Parsing stops at the first
  // character that does not fit, hence 12 from "12abc", while "abc" has no leading digit and gives
  // 22.
  const IntCase cases[] = {
      {"0x1F", 0, 31},         {"010", 0, 8},           {"12abc", 0, 12},      {"abc", 22, kSentinel},
      {"", 22, kSentinel},     {"99999999999", 34, INT_MAX}, {"-99999999999", 34, INT_MIN},
      {"-42", 0, -42},         {"  +7", 0, 7},          {"0", 0, 0},           {"2147483647", 0, INT_MAX},
      {"2147483648", 34, INT_MAX}, {"-0x10", 0, -16},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Set again for each row, so a value left by the row before cannot pass for an untouched one.
    int out = kSentinel;
    EXPECT_EQ(parseInt(c.text, &out), c.rc);
    EXPECT_EQ(out, c.value);
  }
}

TEST(ParseInt, InRangeClampsToTheCrossedBound) {
  int lo = 0, hi = 10, out = kSentinel;
  EXPECT_EQ(parseIntInRange("-5", &lo, &hi, &out), 34);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(parseIntInRange("11", &lo, &hi, &out), 34);
  EXPECT_EQ(out, 10);
  EXPECT_EQ(parseIntInRange("7", &lo, &hi, &out), 0);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(parseIntInRange("x", &lo, &hi, &out), 22);
  // Still the 7 of the call before: a text without a number is not clamped to either bound.
  EXPECT_EQ(out, 7);
}

TEST(ParseUnsigned, NegativeTextsAreOutOfRange) {
  unsigned u = 5;
  EXPECT_EQ(parseUInt("-1", &u), 34);
  // A negative text ends at the top of unsigned here, while parseULong below gives 0 for "-3".
  EXPECT_EQ(u, 4294967295u);
  EXPECT_EQ(parseUInt("4294967295", &u), 0);
  EXPECT_EQ(u, 4294967295u);
  EXPECT_EQ(parseUInt("4294967296", &u), 34);
  EXPECT_EQ(u, 4294967295u);
  EXPECT_EQ(parseUInt("0x400", &u), 0);
  EXPECT_EQ(u, 0x400u);
  unsigned long ul = 9;
  EXPECT_EQ(parseULong("-3", &ul), 34);
  EXPECT_EQ(ul, 0u);
  EXPECT_EQ(parseULong("18446744073709551615", &ul), 0);
  EXPECT_EQ(ul, ULONG_MAX);
  unsigned lo = 10, hi = 20;
  EXPECT_EQ(parseUIntInRange("25", &lo, &hi, &u), 34);
  EXPECT_EQ(u, 20u);
  EXPECT_EQ(parseUIntInRange("5", &lo, &hi, &u), 34);
  EXPECT_EQ(u, 10u);
}

TEST(ParseLong, SaturatesAndChecksBounds) {
  long v = 0;
  EXPECT_EQ(parseLong("9223372036854775808", &v), 34);
  EXPECT_EQ(v, LONG_MAX);
  // This is -1.5 times 2^32, a value that would not survive a detour through a 32-bit int.
  EXPECT_EQ(parseLong("-6442450944", &v), 0);
  EXPECT_EQ(v, -6442450944L);
  long lo = -1, hi = 1;
  EXPECT_EQ(parseLongInRange("-2", &lo, &hi, &v), 34);
  EXPECT_EQ(v, -1);
}

TEST(ParseDouble, OverflowUnderflowAndBounds) {
  double d = 1;
  // Infinity counts as overflow: the caller gets the largest finite double, not inf.
  EXPECT_EQ(parseDouble("inf", &d), 34);
  EXPECT_EQ(d, DBL_MAX);
  EXPECT_EQ(parseDouble("-inf", &d), 34);
  EXPECT_EQ(d, -DBL_MAX);
  EXPECT_EQ(parseDouble("1e-400", &d), 34);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(parseDouble("1e999", &d), 34);
  EXPECT_EQ(d, DBL_MAX);
  EXPECT_EQ(parseDouble("2.5x", &d), 0);
  EXPECT_EQ(d, 2.5);
  d = 3;
  EXPECT_EQ(parseDouble("x", &d), 22);
  EXPECT_EQ(d, 3);
  double lo = 0, hi = 1;
  EXPECT_EQ(parseDoubleInRange("1.5", &lo, &hi, &d), 34);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(parseDoubleInRange("-0.5", &lo, &hi, &d), 34);
  EXPECT_EQ(d, 0.0);
  // The caller's bound wins over DBL_MAX when the text overflows double itself.
  EXPECT_EQ(parseDoubleInRange("1e999", &lo, &hi, &d), 34);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(parseDoubleInRange("0.25", &lo, &hi, &d), 0);
  EXPECT_EQ(d, 0.25);
}

TEST(ParseBool, OnlyTrueAndFalseInAnyCase) {
  bool b = false;
  EXPECT_EQ(parseBool("TRUE", &b), 0);
  EXPECT_TRUE(b);
  EXPECT_EQ(parseBool("fAlse", &b), 0);
  EXPECT_FALSE(b);
  // Starting from true makes a rejected text that stored false show up.
  b = true;
  EXPECT_EQ(parseBool("1", &b), 22);
  EXPECT_TRUE(b);
}

TEST(Tokenize, KeepsInnerEmptyPiecesButNotAnEmptyLastOne) {
  std::vector<std::string> v;
  tokenize("a,,b,", ",", v);
  EXPECT_EQ(v, (std::vector<std::string>{"a", "", "b"}));
  v.clear();
  // The delimiter is matched as a whole; taken as a set of characters it would leave an empty
  // piece between x and y.
  tokenize("x::y", "::", v);
  EXPECT_EQ(v, (std::vector<std::string>{"x", "y"}));
  v.clear();
  tokenize("", ",", v);
  EXPECT_TRUE(v.empty());

  char text[] = "a,,b,";
  std::vector<char*> p;
  tokenizeInPlace(text, ",", p);
  // Stops the test here on a wrong count, since the lines below index p.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_STREQ(p[0], "a");
  EXPECT_STREQ(p[1], "");
  EXPECT_STREQ(p[2], "b");
}

TEST(SplitAtFirst, BothForms) {
  std::string h, t;
  splitAtFirst("k=v=w", "=", h, t);
  EXPECT_EQ(h, "k");
  EXPECT_EQ(t, "v=w");
  splitAtFirst("plain", "=", h, t);
  EXPECT_EQ(h, "plain");
  EXPECT_EQ(t, "");

  char text[] = "key=>value";
  char *head, *tail;
  EXPECT_EQ(splitAtFirstInPlace(text, "=>", &head, &tail), 2u);
  EXPECT_STREQ(head, "key");
  EXPECT_STREQ(tail, "value");
  char none[] = "novalue";
  // Without a delimiter the in-place form returns 0 and a null tail, where the string form above
  // gives an empty tail.
  EXPECT_EQ(splitAtFirstInPlace(none, "=", &head, &tail), 0u);
  EXPECT_EQ(tail, nullptr);
}

TEST(KeyValues, MapReplacesListKeepsOrderAndDuplicates) {
  std::map<std::string, std::string> m;
  parseKeyValueMap("a=1,b,a=3", ",", "=", m);
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "3"}, {"b", ""}}));
  std::vector<std::pair<std::string, std::string>> l;
  // Only the first "=" of an item splits it, so "drop=x=y" has the value "x=y".
  parseKeyValueList("drop=DUP,pass=all,drop=x=y", ",", "=", l);
  EXPECT_EQ(l, (std::vector<std::pair<std::string, std::string>>{{"drop", "DUP"}, {"pass", "all"}, {"drop", "x=y"}}));
}

}  // namespace
}  // namespace galvorin
