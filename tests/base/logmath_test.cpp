/*
 * Checks base-10 log arithmetic: approximate addition, tables of integers and factorials, binomial
 * terms, and sums and normalization over vectors. Expected values come from the standard math
 * functions or from small sums worked by hand. Growing the tables changes state shared by later
 * calls, so larger arguments are tried both before and after the growth.
 */
#include "base/logmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace galvorin {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

TEST(LogAdd, TablePrecisionAgainstExactValues) {
  EXPECT_NEAR(log10AddPow10(0, 0), std::log10(2.0), 1e-9);
  // The exact excess at a gap of 8 is log10(1 + 1e-8), about 4.3e-9; it is dropped, so the larger
  // operand comes back unchanged and can be compared exactly.
  EXPECT_EQ(log10AddPow10(0, -8), 0);
  EXPECT_EQ(log10AddPow10(0, -9), 0);
  // Minus infinity is the log of zero and must add nothing. With both operands infinite, a plain
  // difference would be NaN.
  EXPECT_EQ(log10AddPow10(-kInf, 3), 3);
  EXPECT_EQ(log10AddPow10(3, -kInf), 3);
  EXPECT_EQ(log10AddPow10(-kInf, -kInf), -kInf);
  // Rounding d to steps of 1e-4 moves the result by at most half a step times the
  // slope of log10(1 + 10^-d), which is below 0.5.
  double worst = 0;
  for (double a = -20; a < 5; a += 0.37)
    for (double d = 0; d < 8; d += 0.0137) {
      double exact = std::log10(std::pow(10.0, a) + std::pow(10.0, a - d));
      worst = std::max(worst, std::fabs(log10AddPow10(a - d, a) - exact));
    }
  // Half a step is 5e-5; times the slope bound 0.5 that gives 2.5e-5, which leaves a small margin.
  EXPECT_LT(worst, 3e-5);
  EXPECT_NEAR(log10AddPow10(-1, -2, -3), std::log10(0.111), 1e-4);
  EXPECT_NEAR(log10AddPow10f(0.f, 0.f), std::log10(2.0f), 1e-5);
  EXPECT_NEAR(log10AddPow10f(-1.f, -2.f, -3.f), std::log10(0.111f), 1e-4);
}

TEST(LogTables, IntegersFactorialsAndChoose) {
  EXPECT_EQ(log10Int(0), -kInf);
  EXPECT_TRUE(std::isnan(log10Int(-1)));
  EXPECT_DOUBLE_EQ(log10Int(1000), 3.0);
  EXPECT_DOUBLE_EQ(log10Int(200), std::log10(200.0));
  EXPECT_EQ(log10Factorial(0), 0);
  EXPECT_NEAR(log10Factorial(10), std::log10(3628800.0), 1e-12);
  // lgamma(n + 1) is the natural log of n!, and dividing by ln 10 converts it to base 10.
  EXPECT_NEAR(log10Factorial(200), std::lgamma(201.0) / std::log(10.0), 1e-9);
  EXPECT_NEAR(log10Factorial(1000), std::lgamma(1001.0) / std::log(10.0), 1e-9);
  EXPECT_NEAR(log10Choose(5, 2), 1.0, 1e-12);
  // A k outside 0..n gives NaN, not the minus infinity of a zero count.
  EXPECT_TRUE(std::isnan(log10Choose(5, 7)));
  EXPECT_TRUE(std::isnan(log10Choose(5, -1)));
  EXPECT_NEAR(log10Factorialf(10), std::log10(3628800.0f), 1e-4);
  EXPECT_TRUE(std::isnan(log10Choosef(2, 3)));
  EXPECT_EQ(log10Intf(0), -std::numeric_limits<float>::infinity());

  growLog10Tables(500);  // beyond the start-up size: now table entries, same values
  EXPECT_NEAR(log10Factorial(400), std::lgamma(401.0) / std::log(10.0), 1e-9);
  EXPECT_DOUBLE_EQ(log10Int(499), std::log10(499.0));
  growLog10Tablesf(300);
  EXPECT_NEAR(log10Intf(299), std::log10(299.0f), 1e-6);
}

TEST(LogTables, BinomialPmf) {
  // The last argument is already a log10, so 0.5 would mean a probability above 1.
  EXPECT_TRUE(std::isnan(log10BinomialPmf(10, 3, 0.5)));
  double p = 0.3;
  double want = std::log10(120.0 * std::pow(p, 3) * std::pow(1 - p, 7));
  EXPECT_NEAR(log10BinomialPmf(10, 3, std::log10(p)), want, 1e-12);
  // log10p = 0 (p = 1): the (n - k) term vanishes.
  EXPECT_NEAR(log10BinomialPmf(4, 4, 0), 0, 1e-12);
  // Three successes in four need one failure, which has probability zero when p is 1.
  EXPECT_EQ(log10BinomialPmf(4, 3, 0), -kInf);
  // Here p is 0 and k is 0; multiplying the two directly would give 0 * -inf, which is NaN,
  // instead of log10(1) = 0.
  EXPECT_NEAR(log10BinomialPmf(4, 0, -kInf), 0, 1e-12);
  EXPECT_NEAR(log10BinomialPmff(10, 3, std::log10(0.3f)), static_cast<float>(want), 1e-4);
}

TEST(LogSums, SumAndNormalize) {
  std::vector<double> v = {-1, -2, -3};
  EXPECT_NEAR(log10SumPow10(v), std::log10(0.111), 1e-12);
  // The optional arguments are a start index and an exclusive end: from 1 the sum is 0.01 + 0.001,
  // the range 0 to 1 holds just the first element, and 2 to 2 is empty, giving the log of zero.
  EXPECT_NEAR(log10SumPow10(v, 1), std::log10(0.011), 1e-12);
  EXPECT_NEAR(log10SumPow10(v, 0, 1), -1, 1e-12);
  EXPECT_EQ(log10SumPow10(v, 2, 2), -kInf);
  std::vector<double> inf = {-kInf, -kInf};
  EXPECT_EQ(log10SumPow10(inf), -kInf);

  std::vector<double> a = {0, 0};
  normalizeLog10(a);
  EXPECT_NEAR(a[0], 0.5, 1e-12);
  EXPECT_NEAR(a[1], 0.5, 1e-12);
  std::vector<double> b = {0, 0};
  normalizeLog10(b, true);
  EXPECT_NEAR(b[0], -0.30103, 1e-5);
  std::vector<double> c = {-3, -1};
  // The third argument only subtracts the maximum, -1, and the result stays in log scale although
  // the second argument is false.
  normalizeLog10(c, false, true);
  EXPECT_EQ(c, (std::vector<double>{-2, 0}));
  std::vector<double> empty;
  normalizeLog10(empty);
  EXPECT_TRUE(empty.empty());

  std::vector<float> f = {-1, -2, -3};
  EXPECT_NEAR(log10SumPow10f(f), std::log10(0.111f), 1e-5);
  normalizeLog10f(f);
  EXPECT_NEAR(f[0] + f[1] + f[2], 1.0f, 1e-5);
}

}  // namespace
}  // namespace galvorin
