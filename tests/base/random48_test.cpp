#include "base/random48.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_child.h"

namespace galvorin {
namespace {

std::string hexBits(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIx64, bits);
  return text;
}

// The same draws, in the same order and format, as tests/data/random48/Rand.java.
std::string ourDraws(int64_t seed) {
  Random48 r(seed);
  std::ostringstream out;
  out << "seed " << seed << '\n';
  for (int i = 0; i < 20; ++i) out << "next32 " << r.next(32) << '\n';
  for (int i = 0; i < 20; ++i) out << "double " << hexBits(r.nextDouble()) << '\n';
  for (int i = 0; i < 5; ++i) out << "bool " << (r.nextBoolean() ? "true" : "false") << '\n';
  for (int i = 0; i < 5; ++i) out << "long " << r.nextLong() << '\n';
  for (int i = 0; i < 21; ++i) out << "gauss " << hexBits(r.nextGaussian()) << '\n';
  std::vector<int> list(20);
  for (int i = 0; i < 20; ++i) list[i] = i;
  r.shuffle(list);
  out << "shuffle";
  for (int v : list) out << ' ' << v;
  out << '\n';
  uint64_t digest = 0;
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits;
    const double g = r.nextGaussian();
    std::memcpy(&bits, &g, sizeof bits);
    digest = digest * 31 + bits;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIx64, digest);
  out << "digest " << text << '\n';
  return out.str();
}

TEST(Random48, KnownValuesOfTheJavaGenerator) {
  // Values every java.util.Random prints for these seeds.
  EXPECT_EQ(Random48(0).next(32), -1155484576);
  EXPECT_EQ(Random48(42).next(32), -1170105035);
  EXPECT_EQ(Random48(42).nextDouble(), 0.7275636800328681);
  EXPECT_EQ(Random48(0).nextGaussian(), 0.8025330637390305);
  // Seed 51 starts the state at 0x5DEECE65E, the start of the sensitivity sampler.
  EXPECT_EQ(Random48(51).state(), 0x5DEECE65EULL);
  // nextLong: two signed 32-bit halves, the low one added with its sign.
  EXPECT_EQ(Random48(0).nextLong(), -4962768465676381896LL);
  EXPECT_EQ(Random48(42).nextLong(), -5025562857975149833LL);
  Random48 minus(-1);
  EXPECT_EQ(minus.state(), (~0x5DEECE66DULL) & Random48::kMask);
}

TEST(Random48, DiscardSkipsAsManyStepsAsNextCalls) {
  for (uint64_t steps : {0ull, 1ull, 2ull, 3ull, 4ull, 1000ull, 123457ull, 1ull << 20}) {
    Random48 walked(51), jumped(51);
    for (uint64_t k = 0; k < steps; ++k) walked.next(32);
    jumped.discard(steps);
    EXPECT_EQ(jumped.state(), walked.state()) << steps;
    EXPECT_EQ(jumped.nextDouble(), walked.nextDouble()) << steps;
  }
  // The period is 2^48: a whole period comes back to the start.
  Random48 r(7);
  const uint64_t start = r.state();
  r.discard(1ull << 48);
  EXPECT_EQ(r.state(), start);
}

TEST(Random48, GaussianCacheAndSeedReset) {
  Random48 a(7), b(7);
  const double first = a.nextGaussian();
  const double second = a.nextGaussian();  // the cached partner: no draw
  const uint64_t stateAfterPair = a.state();
  EXPECT_NE(first, second);
  EXPECT_EQ(b.nextGaussian(), first);
  EXPECT_EQ(b.state(), stateAfterPair);  // the second value drew nothing
  // A new seed drops the cached value.
  a.setSeed(7);
  EXPECT_EQ(a.nextGaussian(), first);
}

TEST(Random48, ShuffleDrawsOncePerPlaceAboveZero) {
  std::vector<int> none, one{5};
  Random48 r(3);
  const uint64_t s = r.state();
  r.shuffle(none);
  r.shuffle(one);
  EXPECT_EQ(r.state(), s);
  EXPECT_EQ(one, std::vector<int>{5});
  std::vector<int> list{0, 1, 2, 3, 4, 5, 6, 7};
  Random48 x(3), y(3);
  x.shuffle(list);
  std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, 7};
  for (size_t k = 1; k < expected.size(); ++k) {
    const size_t j = static_cast<size_t>(y.nextDouble() * static_cast<double>(k + 1)) % (k + 1);
    std::swap(expected[k], expected[j]);
  }
  EXPECT_EQ(list, expected);
  EXPECT_EQ(x.state(), y.state());
}

// The peer: java.util.Random itself, through a source-file program run by `java`.
TEST(Random48, MatchesJavaUtilRandom) {
  int status = 0;
  testing_support::runCommand("command -v java >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "java not found";
  const std::string java = testing_support::runCommand(
      "java " GALVORIN_TEST_DATA "/random48/Rand.java 0 1 42 51 47382911 -1 2>&1", &status);
  ASSERT_EQ(status, 0) << java;
  const std::string ours =
      ourDraws(0) + ourDraws(1) + ourDraws(42) + ourDraws(51) + ourDraws(47382911) + ourDraws(-1);
  std::istringstream a(java), b(ours);
  std::string la, lb;
  int line = 0;
  while (std::getline(b, lb)) {
    ++line;
    ASSERT_TRUE(std::getline(a, la)) << "java output ends before line " << line;
    ASSERT_EQ(la, lb) << "line " << line;
  }
  EXPECT_FALSE(std::getline(a, la)) << "java prints more: " << la;
}

// The C library's 48-bit generator has the same multiplier and addend: from one state,
// every erand48() is that step's state over 2^48, so both walk the same sequence. The
// seed 42 is the state 0x5DEECE647, whose first coins are true, false, true, false, false.
TEST(Random48, StepsAsTheCLibraryGenerator) {
  Random48 r(42);
  ASSERT_EQ(r.state(), 0x5DEECE647ULL);
  unsigned short x[3] = {0xE647, 0xDEEC, 0x0005};
  for (int i = 0; i < 10000; ++i) {
    const double c = erand48(x);
    r.next(1);
    ASSERT_EQ(static_cast<double>(r.state()) * 0x1.0p-48, c) << i;
  }
  // nextDouble: the top 26 bits of one step and the top 27 of the next.
  Random48 d(42);
  unsigned short y[3] = {0xE647, 0xDEEC, 0x0005};
  for (int i = 0; i < 1000; ++i) {
    const uint64_t s1 = static_cast<uint64_t>(std::ldexp(erand48(y), 48));
    const uint64_t s2 = static_cast<uint64_t>(std::ldexp(erand48(y), 48));
    ASSERT_EQ(d.nextDouble(), static_cast<double>((s1 >> 22) * (1ULL << 27) + (s2 >> 21)) * 0x1.0p-53) << i;
  }
  Random48 coin(42);
  std::string coins;
  for (int i = 0; i < 5; ++i) coins += coin.nextBoolean() ? 'T' : 'F';
  EXPECT_EQ(coins, "TFTFF");
}

}  // namespace
}  // namespace galvorin
