#include "algo/vcall/joint_site.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace galvorin {
namespace {

// Records of one position, one per input, parsed as the reader splits them.
struct Records {
  explicit Records(const std::vector<std::string>& lines) : texts(lines.size()), events(lines.size()) {
    for (size_t i = 0; i < lines.size(); ++i) {
      texts[i].assign(lines[i].begin(), lines[i].end());
      texts[i].push_back('\0');
      EXPECT_EQ(events[i].parse(texts[i].data()), 0) << lines[i];
    }
  }
  std::vector<std::vector<char>> texts;
  std::vector<VCFCache::Event> events;
};

std::string joinRange(int n, const char* item) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(item);
  return s;
}

// A 40-ploid sample of a one-ALT record at a site where another input brings nine more
// ALTs: its own PL list is short (41 values), but the merged genotypes number
// C(50, 40), some ten billion. The merge must refuse the site quickly, naming GT,
// instead of walking them.
TEST(JointSiteMerge, HighPloidyOverManyMergedAllelesIsRefusedNotWalked) {
  std::string gt = "0";
  for (int i = 1; i < 40; ++i) gt += "/0";
  std::string pl;
  for (int i = 0; i <= 40; ++i) pl += (i ? "," : "") + std::to_string(i);
  const std::string many = "C,G,AT,CA,CG,CT,CC,CAA,CAT,<NON_REF>";
  for (int ploidy : {40, 4}) {
    SCOPED_TRACE(ploidy);
    std::string g = ploidy == 40 ? gt : "0/0/0/0";
    std::string l = ploidy == 40 ? pl : "0,1,2,3,4";
    Records r({"c1\t100\t.\tA\tT\t.\t.\t.\tGT:PL\t" + g + ":" + l,
               "c1\t100\t.\tA\t" + many + "\t.\t.\t.\tGT:PL\t0/1:" + joinRange(66, "5")});
    std::vector<int> ploidies{ploidy, 2};
    joint::SiteMerger m({0, 20}, {{0}, {1}}, ploidies, 2, true);
    for (size_t i = 0; i < 2; ++i) m.makeEvent(i, &r.events[i], 99);
    ASSERT_TRUE(m.build("A"));
    ASSERT_EQ(m.alts.size(), 10u);
    m.prune();
    const auto t0 = std::chrono::steady_clock::now();
    if (ploidy == 40) {
      try {
        m.reindex();
        FAIL() << "a ten-billion-genotype site was merged";
      } catch (const joint::MalformedRecord& e) {
        EXPECT_EQ(e.input, 0u);
        EXPECT_EQ(e.key, "GT");
        EXPECT_NE(std::string(e.what()).find("ploidy 40 over the 11 merged alleles"), std::string::npos) << e.what();
      }
    } else {
      // Tetraploid: C(14, 4) = 1001 genotypes, every merged allele but T taking the
      // record's REF likelihoods (it has no NON_REF): 0/0/0/0 is 0, all-T is 4.
      m.reindex();
      ASSERT_EQ(m.gls[0].gl.size(), 1001u);
      EXPECT_DOUBLE_EQ(m.gls[0].gl[0], 0.0);
      GenotypeIndex g4(10, 4);
      std::vector<double> want;
      do {
        // Copies of T (merged allele 1) pick the record genotype with as many T copies.
        want.push_back(-0.1 * g4.counts[1]);
      } while (g4.next());
      EXPECT_EQ(m.gls[0].gl, want);
      ASSERT_EQ(m.gls[1].gl.size(), 66u);  // diploid over 11 alleles
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
}

// High ploidies over few merged alleles: the walk is allowed while genotypes x ploidy
// stays within bounds (100-ploid over 3 alleles: 5151 genotypes, each the record's
// genotype with as many T copies) and refused beyond (800-ploid: 321201 genotypes of
// 800 copies each), both at once.
TEST(JointSiteMerge, HighPloidyWalkIsBoundedByGenotypesTimesPloidy) {
  for (int ploidy : {100, 800}) {
    SCOPED_TRACE(ploidy);
    std::string gt = "0", pl = "0";
    for (int i = 1; i < ploidy; ++i) gt += "/0";
    for (int i = 1; i <= ploidy; ++i) pl += "," + std::to_string(i);
    Records r({"c1\t100\t.\tA\tT\t.\t.\t.\tGT:PL\t" + gt + ":" + pl,
               "c1\t100\t.\tA\tC,<NON_REF>\t.\t.\t.\tGT:PL\t0/1:" + joinRange(6, "5")});
    std::vector<int> ploidies{ploidy, 2};
    joint::SiteMerger m({0, 20}, {{0}, {1}}, ploidies, 2, true);
    for (size_t i = 0; i < 2; ++i) m.makeEvent(i, &r.events[i], 99);
    ASSERT_TRUE(m.build("A"));
    ASSERT_EQ(m.alts.size(), 2u);
    const auto t0 = std::chrono::steady_clock::now();
    if (ploidy == 800) {
      try {
        m.reindex();
        FAIL() << "an 800-ploid walk over 321201 genotypes was taken";
      } catch (const joint::MalformedRecord& e) {
        EXPECT_EQ(e.key, "GT");
        EXPECT_NE(std::string(e.what()).find("(321201)"), std::string::npos) << e.what();
      }
    } else {
      m.reindex();
      GenotypeIndex g(2, ploidy);
      std::vector<double> want;
      do want.push_back(-0.1 * g.counts[1]);
      while (g.next());
      ASSERT_EQ(want.size(), 5151u);
      EXPECT_EQ(m.gls[0].gl, want);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace galvorin
