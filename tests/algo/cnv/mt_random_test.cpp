// The segmentation's generator against R's Mersenne-Twister after set.seed(25).
#include "algo/cnv/mt_random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_child.h"

namespace galvorin {
namespace cnv {
namespace {

TEST(CnvMTRandom, FirstDrawsAndReseeding) {
  // set.seed(25); sprintf("%.17g", runif(5)) in R.
  const double expected[] = {0.41611842624843121, 0.69476365367881954, 0.14880063664168119, 0.89738504681736231,
                             0.12439208407886326};
  MTRandom a(25);
  for (double e : expected) EXPECT_EQ(a.uniform(), e);
  // Reseeding with -1 restarts from the stored seed, however far the generator went
  // (past one state regeneration here); a new seed is stored.
  for (int k = 0; k < 1000; ++k) a.uniform();
  a.reseed(-1);
  MTRandom b(25);
  for (int k = 0; k < 700; ++k) ASSERT_EQ(a.uniform(), b.uniform()) << "draw " << k;
  a.reseed(7);
  EXPECT_EQ(a.seed(), 7);
  MTRandom c(7);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(a.uniform(), c.uniform());
  a.reseed();
  MTRandom d(7);
  EXPECT_EQ(a.uniform(), d.uniform());
}

TEST(CnvMTRandom, TenThousandDrawsEqualR) {
  int status = 0;
  const std::string out = testing_support::runCommand(
      "Rscript -e 'set.seed(25); cat(sprintf(\"%.17g\", runif(10000)), sep=\"\\n\")' 2>/dev/null", &status);
  ASSERT_EQ(status, 0) << "Rscript (r-base-core, scripts/install-deps.sh) is needed as the oracle";
  std::istringstream in(out);
  MTRandom random(25);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    const double mine = random.uniform();
    ASSERT_EQ(mine, std::strtod(line.c_str(), nullptr)) << "draw " << n;
    ASSERT_GT(mine, 0.0);
    ASSERT_LT(mine, 1.0);
    ++n;
  }
  EXPECT_EQ(n, 10000);
}

}  // namespace
}  // namespace cnv
}  // namespace galvorin
