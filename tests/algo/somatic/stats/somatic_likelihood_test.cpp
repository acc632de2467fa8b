// The somatic allele-fraction model and the Gauss-Legendre table against scipy and
// numpy (tests/integration/lib/somatic_model_oracle.py), and the fit's end on a row of
// minus infinity.
#include "algo/somatic/stats/somatic_likelihood.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using M = SomaticLikelihoodModel;

// Runs the Python oracle and returns its output as one vector per row. A non-zero exit is recorded
// but does not stop the caller, so callers assert the row count before they index the result.
std::vector<std::vector<double>> oracle(const std::string& args) {
  const std::string cmd =
      std::string("/usr/bin/python3 ") + GALVORIN_SOURCE_DIR + "/tests/integration/lib/somatic_model_oracle.py " + args;
  int status = 0;
  const std::string text = testing_support::runCommand(cmd, &status);
  EXPECT_EQ(status, 0) << cmd;
  return testing_support::numberRows(text);
}

TEST(SomaticLikelihood, DigammaBranchesAgainstScipy) {
  const std::vector<double> xs = {1e-6, 1e-5, 2e-5, 0.1, 0.5, 1.0, 2.5, 10.0, 48.9, 49.0, 60.0, 1e3, 1e6};
  std::string args = "digamma";
  // std::to_string keeps six decimals, so 1e-6 is the smallest argument here that does not turn
  // into zero.
  for (double x : xs) args += " " + std::to_string(x);
  const auto want = oracle(args);
  ASSERT_EQ(want.size(), xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    // Passing x through the same text conversion gives digamma the number the oracle was given,
    // not the unrounded literal.
    const double x = std::stod(std::to_string(xs[i]));
    // The small-argument branch is the series' first two terms; elsewhere the
    // asymptotic series' third term is off by 2 / (120 x^4) at the switch point 49.
    const double tol = x <= 1e-5 ? 1e-4 : 3e-9 + 1e-12 * std::fabs(want[i][0]);
    EXPECT_NEAR(M::digamma(x), want[i][0], tol) << x;
  }
  // Zero itself is outside the domain. The expected message is matched as a pattern against the
  // standard error of a child process.
  EXPECT_DEATH(M::digamma(0.0), "x > 0.");
}

TEST(SomaticLikelihood, EvidenceAndLodsAgainstNumpy) {
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/m.txt";
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(-12.0, 0.0);
  // One likelihood matrix of r reads by a alleles, stored row by row: read i, allele j is v[i * a
  // + j].
  struct Mat {
    size_t r, a;
    std::vector<double> v;
  };
  std::vector<Mat> mats;
  for (size_t a : {2, 3, 4})
    for (size_t r : {0, 1, 5, 40, 200}) {
      Mat m{r, a, {}};
      for (size_t k = 0; k < r * a; ++k) m.v.push_back(u(rng));
      // Some reads strongly for one allele, some flat.
      for (size_t i = 0; i < r; i += 7)
        for (size_t j = 0; j < a; ++j) m.v[i * a + j] = j == (i % a) ? -0.01 : -30.0;
      // Read 3 has the same value for each allele, so it favours none of them.
      if (r > 3)
        for (size_t j = 0; j < a; ++j) m.v[3 * a + j] = -2.0;
      mats.push_back(m);
    }
  {
    // The enclosing block closes the stream, which puts the whole file on disk before the oracle
    // opens it.
    std::ofstream f(path);
    // Seventeen significant digits bring a double back unchanged; the default six would give the
    // oracle a different matrix and break the 1e-9 tolerance.
    f.precision(17);
    for (const Mat& m : mats) {
      f << m.r << " " << m.a;
      for (double x : m.v) f << " " << x;
      f << "\n";
    }
  }
  const auto want = oracle("evidence " + path);
  ASSERT_EQ(want.size(), mats.size());
  for (size_t i = 0; i < mats.size(); ++i) {
    const Mat& m = mats[i];
    // The last argument is a flat prior, with a pseudocount of 1 for each allele.
    const double e = M::log10Evidence(m.r, m.a, m.v, std::vector<double>(m.a, 1.0));
    EXPECT_NEAR(e, want[i][0], 1e-9) << m.r << "x" << m.a;
    std::vector<double> lods;
    M::perAltLods(m.r, m.a, m.v, lods);
    // Allele 0 is the reference and has no log odds of its own, so a matrix of 3 alleles gives 2
    // values. The oracle's row holds the evidence first and these after it.
    ASSERT_EQ(lods.size(), m.a - 1);
    for (size_t j = 0; j < lods.size(); ++j) EXPECT_NEAR(lods[j], want[i][1 + j], 1e-9) << m.r << "x" << m.a;
    // Without reads the prior is all there is, so the evidence and the log odds must be exactly 0,
    // not just near it.
    if (m.r == 0) {
      EXPECT_EQ(e, 0.0);
      for (double l : lods) EXPECT_EQ(l, 0.0);
    }
  }
}

TEST(SomaticLikelihood, RowOfMinusInfinityEnds) {
  // Three reads by two alleles. The middle read is impossible under both, and subtracting minus
  // infinity from itself gives not-a-number, so an iteration that waits for a small change could
  // run on. Returning at all is the main point of this test.
  std::vector<double> L = {-1.0, -5.0, -INFINITY, -INFINITY, -0.5, -3.0};
  std::vector<double> post;
  M::getAlleleFractionsPosterior(3, 2, L, {1.0, 1.0}, post);
  EXPECT_EQ(post.size(), 2u);
  std::vector<double> lods;
  M::perAltLods(3, 2, L, lods);  // returns: a not-a-number log odds, which fails selection
  ASSERT_EQ(lods.size(), 1u);
  EXPECT_TRUE(std::isnan(lods[0]));
}

TEST(SomaticLikelihood, GaussLegendreAgainstNumpy) {
  // Order 1 has its single node at the centre of [-1, 1], with the interval's length as its
  // weight.
  EXPECT_EQ(GaussLegendre::abscissa(1), std::vector<double>{0.0});
  EXPECT_EQ(GaussLegendre::weight(1), std::vector<double>{2.0});
  const auto want = oracle("leggauss " + std::to_string(GaussLegendre::kMaxOrder));
  // The oracle prints two rows for each order n: nodes at 2(n - 1) and weights right after. Order
  // 3 is in rows 4 and 5.
  ASSERT_EQ(want.size(), 2 * GaussLegendre::kMaxOrder);
  for (size_t n = 1; n <= GaussLegendre::kMaxOrder; ++n) {
    const auto& x = GaussLegendre::abscissa(n);
    const auto& w = GaussLegendre::weight(n);
    ASSERT_EQ(x.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(x[i], want[2 * (n - 1)][i], 1e-12) << n << " " << i;
      EXPECT_NEAR(w[i], want[2 * (n - 1) + 1][i], 1e-12) << n << " " << i;
    }
  }
  EXPECT_DEATH(GaussLegendre::abscissa(101), "n <= abscissa_weights.size");
}

TEST(SomaticLikelihood, StrandArtifactAgainstScipy) {
  // af counts within nf and ar within nr, so {20, 5, 20, 5} has an alternate fraction of 10 / 40 =
  // 0.25.
  struct Case {
    uint64_t nf, af, nr, ar;
  };
  // The cases cover balanced strands, alternate reads on the forward strand alone, on the reverse
  // strand alone, and a very shallow site.
  const Case cases[] = {{20, 5, 20, 5}, {20, 8, 20, 0}, {15, 0, 25, 9}, {6, 1, 3, 0}, {120, 30, 80, 0}};
  for (const Case& c : cases) {
    const auto want = oracle("strand " + std::to_string(c.nf) + " " + std::to_string(c.af) + " " +
                             std::to_string(c.nr) + " " + std::to_string(c.ar));
    ASSERT_EQ(want.size(), 1u);
    const StrandArtifact s = strandArtifact(c.nf, c.af, c.nr, c.ar);
    ASSERT_TRUE(s.havePosterior);
    const std::string tag = std::to_string(c.af) + "/" + std::to_string(c.nf) + " " + std::to_string(c.ar) + "/" +
                            std::to_string(c.nr);
    // The oracle's row holds the forward, reverse and no-artifact posteriors, then the two strand
    // estimates. The posteriors are held to 1e-3 and the estimates to 1e-9, while the three
    // posteriors must still sum to 1 within 1e-12.
    EXPECT_NEAR(s.forward, want[0][0], 1e-3) << tag;
    EXPECT_NEAR(s.reverse, want[0][1], 1e-3) << tag;
    EXPECT_NEAR(s.none, want[0][2], 1e-3) << tag;
    EXPECT_NEAR(s.forward + s.reverse + s.none, 1.0, 1e-12);
    EXPECT_NEAR(s.mapForward, want[0][3], 1e-9) << tag;
    EXPECT_NEAR(s.mapReverse, want[0][4], 1e-9) << tag;
    EXPECT_DOUBLE_EQ(s.altFraction, double(c.af + c.ar) / double(c.nf + c.nr));
  }
  // No reads: the prior, and no alternate fraction.
  const StrandArtifact none = strandArtifact(0, 0, 0, 0);
  // The prior splits as 0.025 + 0.025 + 0.95 = 1, and 0 / 0 leaves the alternate fraction
  // not-a-number.
  EXPECT_NEAR(none.forward, 0.025, 1e-12);
  EXPECT_NEAR(none.reverse, 0.025, 1e-12);
  EXPECT_NEAR(none.none, 0.95, 1e-12);
  EXPECT_TRUE(std::isnan(none.altFraction));
}

}  // namespace
}  // namespace galvorin
