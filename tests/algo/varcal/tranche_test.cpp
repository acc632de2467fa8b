/*
 * Exercises the code that turns scored variant data into sensitivity tranches, and the text file
 * they are written to and read from. Data flows from Scored through computeTranches to raw Tranche
 * pointers, which writeTranchesFile prints and readTranchesFile parses again. The caller owns the
 * pointers from both the computing and the reading function, and writing leaves them with the
 * caller, so the tests hand each list to freeAll. Failures are compared as text through errorOf,
 * which keeps the exception kind in the string.
 */
#include "algo/varcal/tranche.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::TempDir;

// Holds the data by value while computeTranches takes pointers. The pointers from ptrs() aim into
// the vector, so a later add() may reallocate it and leave them dangling; add everything first,
// then call ptrs().
struct Scored {
  void add(double lod, bool truth, bool known, bool snp, bool ti) {
    VariantDatum d;
    d.lod = lod;
    d.truth = truth;
    d.known = known;
    d.snp = snp;
    d.ti = ti;
    data.push_back(d);
  }
  std::vector<const VariantDatum*> ptrs() const {
    std::vector<const VariantDatum*> p;
    for (const auto& d : data) p.push_back(&d);
    return p;
  }
  std::vector<VariantDatum> data;
};

// The invalid_argument handler must stand before the std::exception one, because the first
// matching handler wins and the base class would take both. The prefix lets a test tell a wrong
// exception type from a wrong message.
std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "(none)";
}

// Clears the list after deleting, so the same vector can take the next result and a second call on
// it does nothing.
void freeAll(std::vector<Tranche*>& v) {
  for (Tranche* t : v) delete t;
  v.clear();
}

TEST(Tranche, TargetRangeAndTypeNames) {
  EXPECT_EQ(errorOf([] { Tranche("x", 100.5, 0, 0, 0, 0, 0, 1, 0, 0); }),
            "invalid_argument: Target false discovery rate(FDS) is unreasonable 100.500000");
  EXPECT_EQ(errorOf([] { Tranche("x", -0.5, 0, 0, 0, 0, 0, 1, 0, 0); }),
            "invalid_argument: Target false discovery rate(FDS) is unreasonable -0.500000");
  // NaN passes the constructor's range rule, whereas 100.5 and -0.5 do not. Comparisons with NaN
  // are false, so code that needs a real target has to test for it separately, as the reader does
  // for its "nan target" row.
  EXPECT_EQ(errorOf([] { Tranche("x", NAN, 0, 0, 0, 0, 0, 1, 0, 0); }), "(none)");
  EXPECT_STREQ(variantTypeName(0), "NON_VARIANT");
  EXPECT_STREQ(variantTypeName(3), "BOTH");
  EXPECT_STREQ(variantTypeName(4), "MNP");
  EXPECT_STREQ(variantTypeName(5), "");
  EXPECT_STREQ(variantTypeName(-1), "");
}

TEST(Tranche, ComputationCountsAndCuts) {
  Scored s;
  s.add(4.0, false, false, true, true);   // novel transition, above every truth site
  s.add(3.0, true, true, true, true);     // known SNP transition, truth
  s.add(2.0, false, false, false, false); // novel indel: a novel transversion
  s.add(1.0, true, true, false, false);   // known indel: neither known count
  s.add(0.0, false, false, true, true);   // novel transition
  s.add(-1.0, true, false, true, false);  // novel transversion, truth
  // The data are already in descending lod order, with truth sites at 3.0, 1.0 and -1.0. The
  // targets are deliberately unsorted, with one duplicate and one negative value.
  std::vector<Tranche*> t = computeTranches(s.ptrs(), {100, 90, 99, 90, 0, -5}, 1);
  ASSERT_EQ(t.size(), 5u);  // -5 skipped; ascending targets; duplicates kept
  EXPECT_EQ(t[0]->targetTruthSensitivity, 0);
  EXPECT_EQ(t[0]->minVQSLod, 4.0);  // the datum ranked after the highest truth site
  EXPECT_EQ(t[1]->targetTruthSensitivity, 90);
  EXPECT_EQ(t[2]->targetTruthSensitivity, 90);
  EXPECT_EQ(t[1]->minVQSLod, t[2]->minVQSLod);
  // The target of 100 needs the lowest truth site, at -1.0, so the cut takes in all six data: two
  // known (3.0 and 1.0) and four novel.
  const Tranche& all = *t[4];
  EXPECT_EQ(all.targetTruthSensitivity, 100);
  EXPECT_EQ(all.minVQSLod, -1.0);
  EXPECT_EQ(all.numKnown + all.numNovel, 6);
  EXPECT_EQ(all.callsAtTruthSites, all.accessibleTruthSites);
  // With no known transversion the ratio is reported as 0 rather than infinity or NaN, even though
  // a known transition exists.
  EXPECT_EQ(all.knownTiTv, 0.0);   // one known transition, no known transversion
  EXPECT_EQ(all.novelTiTv, 1.0);   // two novel transitions; the indel and one SNP transversions
  EXPECT_EQ(all.name, "anonymous");
  EXPECT_EQ(all.model, 1);
  freeAll(t);
  // The highest-ranked datum a truth site: target 0 gives no tranche.
  Scored top;
  // Here the 5.0 datum is itself a truth site, so nothing ranks above it to carry a target of 0.
  // In the first data set the 4.0 datum did.
  top.add(5.0, true, false, true, true);
  top.add(1.0, false, false, true, true);
  t = computeTranches(top.ptrs(), {0}, 2);
  EXPECT_TRUE(t.empty());
  // No data, and no truth site: nothing.
  t = computeTranches({}, {100, 90}, 1);
  EXPECT_TRUE(t.empty());
  Scored none;
  none.add(1.0, false, true, true, true);
  t = computeTranches(none.ptrs(), {100, 90}, 1);
  EXPECT_TRUE(t.empty());
  // Above 100 always reaches the range rule.
  EXPECT_EQ(errorOf([&] { auto v = computeTranches(s.ptrs(), {100.5}, 1); freeAll(v); }),
            "invalid_argument: Target false discovery rate(FDS) is unreasonable 100.500000");
}

TEST(Tranche, FileRowsAndReadBack) {
  TempDir dir;
  Scored s;
  // Gives lods from -3 to 6.5 in steps of 0.5, added in ascending order. Truth falls on i = 0, 3,
  // ..., 18, which makes seven truth sites.
  for (int i = 0; i < 20; ++i) s.add(i * 0.5 - 3, i % 3 == 0, i % 2 == 0, true, i % 4 == 0);
  std::vector<Tranche*> t = computeTranches(s.ptrs(), {90, 99.9, 90, 99}, 1);
  const std::string path = dir.file("snp.tranches");
  writeTranchesFile(t, path);
  const std::string text = testing_support::readFile(path);
  // rfind with position 0 can match only at the start, so this checks a prefix: two comment lines,
  // the column names, then the row with the lowest target.
  EXPECT_EQ(text.rfind("# Variant quality score tranches file\n# Version number 5\n"
                       "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
                       "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n90.00,",
                       0),
            0u);
  EXPECT_NE(text.find(",VQSRTrancheSNP0.00to90.00,SNP,"), std::string::npos);
  // Each filter name runs from the previous row's target to its own, starting at 0.00. The
  // duplicate 90 therefore gives the empty-looking range 90.00to90.00 instead of being merged.
  EXPECT_NE(text.find(",VQSRTrancheSNP90.00to90.00,SNP,"), std::string::npos);
  EXPECT_NE(text.find(",VQSRTrancheSNP90.00to99.00,SNP,"), std::string::npos);
  EXPECT_NE(text.find("\n99.90,"), std::string::npos);
  EXPECT_NE(text.find(",VQSRTrancheSNP99.00to99.90,SNP,"), std::string::npos);
  std::vector<Tranche*> back = readTranchesFile(path);
  ASSERT_EQ(back.size(), t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    // Rows are written by ascending target but come back highest first, so row i of the result is
    // compared with the i-th tranche from the end.
    const Tranche& a = *t[t.size() - 1 - i];
    const Tranche& b = *back[i];
    EXPECT_EQ(b.targetTruthSensitivity, a.targetTruthSensitivity);
    // The cut is text with four decimals, so it may differ by half a unit in the last place, 5e-5.
    // The targets in this test fit in two decimals and must match exactly.
    EXPECT_NEAR(b.minVQSLod, a.minVQSLod, 5e-5);
    EXPECT_EQ(b.numKnown, a.numKnown);
    EXPECT_EQ(b.numNovel, a.numNovel);
    EXPECT_EQ(b.accessibleTruthSites, a.accessibleTruthSites);
    EXPECT_EQ(b.model, 1);
  }
  EXPECT_EQ(back[0]->name, "VQSRTrancheSNP99.00to99.90");
  freeAll(t);
  freeAll(back);
  // Model index modulo 4 names the rows; an empty list writes the header alone.
  writeTranchesFile({}, path);
  // The position just after the newline before the first 90.00 row is the header's length.
  // Equality also shows that the earlier rows in the file were replaced, not appended to.
  EXPECT_EQ(testing_support::readFile(path).size(), text.find("\n90.00,") + 1);
}

TEST(Tranche, ReaderSkipsAndRejections) {
  TempDir dir;
  const std::string row = "90.00,1,2,0.5000,1.0000,-1.2500,VQSRTrancheINDEL0.00to90.00,Indel,3,2,0.6667\n";
  // Comment lines and a column-name line are skipped even between rows, and the latter need not
  // have eleven fields. Model names match regardless of case here: "snp" gives 1 and "Indel" gives
  // 2.
  const std::string good = dir.write("good", "# c\n" + row + "# again\ntargetTruthSensitivity,x\n" +
                                                 "99.00,1,2,0.5,1,-2.5,F2,snp,3,3,1\n");
  std::vector<Tranche*> t = readTranchesFile(good);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0]->targetTruthSensitivity, 99);
  EXPECT_EQ(t[0]->model, 1);
  EXPECT_EQ(t[0]->name, "F2");
  EXPECT_EQ(t[1]->model, 2);
  EXPECT_EQ(t[1]->minVQSLod, -1.25);
  freeAll(t);
  // The name serves both as the file name inside the temporary directory and as the label on a
  // failure. An error text ending in a space stands for a message that continues with the file's
  // path.
  struct Case {
    std::string name, text, error;
  };
  const std::vector<Case> cases = {
      {"mnp", "90,1,2,0.5,1,-1,F,MNP,3,2,0.6\n", "Unsupported model=MNP in tranche file "},
      {"nonvariant", "90,1,2,0.5,1,-1,F,NON_VARIANT,3,2,0.6\n", "Unsupported model=NON_VARIANT in tranche file "},
      {"blank", row + "\n" + row, "Unsupported tranche file "},
      {"ten", "90,1,2,0.5,1,-1,F,SNP,3,2\n", "Unsupported tranche file "},
      {"nan target", row + "nan,1,2,0.5,1,-1,F,SNP,3,2,0.6\n", "Unsupported tranche file "},
      {"nan cut", "90,1,2,0.5,1,nan,F,SNP,3,2,0.6\n", "Unsupported tranche file "},
      {"range", "100.5,1,2,0.5,1,-1,F,SNP,3,2,0.6\n", "Target false discovery rate(FDS) is unreasonable 100.500000"},
  };
  for (const Case& c : cases) {
    const std::string p = dir.write(c.name, c.text);
    // The range message comes without a path, the same text the Tranche constructor gives, so the
    // path is appended only to texts that leave room for it.
    const bool pathInMessage = c.error.back() == ' ';
    // If a read unexpectedly succeeds, the lambda frees the result and errorOf returns "(none)",
    // so the case fails without leaking.
    EXPECT_EQ(errorOf([&] { auto v = readTranchesFile(p); freeAll(v); }),
              "invalid_argument: " + c.error + (pathInMessage ? p : ""))
        << c.name;
  }
  EXPECT_EQ(errorOf([&] { auto v = readTranchesFile(dir.file("absent")); freeAll(v); }),
            "invalid_argument: cannot open file " + dir.file("absent") + ", No such file or directory");
  EXPECT_EQ(errorOf([&] { writeTranchesFile({}, dir.file("no/such/dir")); }),
            "invalid_argument: cannot open file " + dir.file("no/such/dir") + ", No such file or directory");
}

}  // namespace
}  // namespace galvorin
