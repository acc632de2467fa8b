/*
 * Builds small tree-model texts in memory, loads them with TreeModel::fromText and checks either
 * the predictions or the wording of the refusal. header() and oneSplit() compose a valid two-class
 * model, and goesLeft() turns its class probabilities back into the side taken at the split. The
 * decision tests vary the split and the input value, while the refusal tests change one piece of a
 * valid text and look for the tree and field named in the Error. The tests share no mutable state,
 * so they can run in any order.
 */
#include "algo/learn/tree_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/error.h"

namespace galvorin {
namespace learn {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The class count is written three times because the loader refuses texts where num_class,
// num_tree_per_iteration and the objective disagree. maxFeature is the highest index, not a count:
// header(2, 1) describes a model that takes two columns. The closing blank line separates the
// header from the first tree.
std::string header(int classes, int maxFeature) {
  return "tree\nversion=v3\nnum_class=" + std::to_string(classes) +
         "\nnum_tree_per_iteration=" + std::to_string(classes) + "\nlabel_index=0\nmax_feature_idx=" +
         std::to_string(maxFeature) + "\nobjective=multiclass num_class:" + std::to_string(classes) + "\n\n";
}

// Class 0 gets +1 when the row goes left at one split and -1 when it goes right; class 1
// always 0, so P(class 0) tells the side.
std::string oneSplit(const std::string& decisionType, const std::string& threshold, int numCat = 0,
                     const std::string& cats = "") {
  // num_cat is 0 or 1 here
  std::string t = header(2, 1) + "Tree=0\nnum_leaves=2\nnum_cat=" + std::to_string(numCat) +
                  "\nsplit_feature=1\nsplit_gain=3.5\nthreshold=" + threshold + "\ndecision_type=" + decisionType +
                  "\nleft_child=-1\nright_child=-2\nleaf_value=1 -1\nleaf_count=4 5\n";
  if (numCat > 0) {  // one categorical split whose bitset is all of `cats`
    // Words are separated by single spaces, so the count is the spaces plus one. "10 2" has one
    // space, giving two words and "cat_boundaries=0 2". An empty cats would still count as one
    // word, so a categorical caller must pass at least one number.
    const size_t words = 1 + static_cast<size_t>(std::count(cats.begin(), cats.end(), ' '));
    t += "cat_boundaries=0 " + std::to_string(words) + "\ncat_threshold=" + cats + "\n";
  }
  // The second tree is a lone leaf of value 0 with empty split lists. It supplies class 1's
  // constant score and also shows that a tree without splits loads.
  t += "is_linear=0\nshrinkage=1\n\n\nTree=1\nnum_leaves=1\nnum_cat=0\nsplit_feature=\nthreshold=\n"
       "decision_type=\nleft_child=\nright_child=\nleaf_value=0\nis_linear=0\nshrinkage=1\n\n\n"
       "end of trees\n\nfeature_importances:\nf1=1\n";
  return t;
}

// The split reads feature 1, so column 0 holds a large decoy that would change the results if the
// wrong column were read. Going left gives scores 1 and 0, so p[0] is e/(e+1), about 0.73; going
// right gives -1 and 0, about 0.27. Comparing with 0.5 therefore recovers the side. It works only
// for models shaped like oneSplit's.
bool goesLeft(const TreeModel& m, double x) {
  const double row[2] = {12345.0, x};
  double p[2];
  m.predictRow(row, p);
  return p[0] > 0.5;
}

TEST(TreeModel, NumericalDecisionsFollowTheMissingTypeAndDefaultDirection) {
  struct Case {
    const char* type;  // decision_type: bit 1 default-left, bits 2-3 missing type
    double threshold;
    double x;
    bool left;
  };
  // Type 10 is binary 1010: bit 1 sends missing values left and bits 2-3 hold 2, which makes NaN
  // the missing value. Type 6 is 0110, default left with zero missing, and 4 and 8 are the same
  // two missing types with default right. Thresholds are often chosen so that comparing would give
  // the opposite side: for type 6 and threshold -3, a plain comparison would send 0.0 right, so
  // going left proves that the default direction was used.
  const Case cases[] = {
      // no missing type: NaN is read as 0.0 and compared
      {"0", 0.5, kNaN, true},      {"2", -0.5, kNaN, false},   {"0", 0.5, 0.5, true},
      {"0", 0.5, std::nextafter(0.5, 1.0), false}, {"0", 0.5, kInf, false}, {"0", 0.5, -kInf, true},
      // zero is missing: |x| <= 1e-35 takes the default direction, NaN counts as zero
      {"4", -3, 0.0, false},       {"6", 3, 0.0, true},        {"6", -3, 1e-36, true},
      {"6", -3, -1e-36, true},     {"4", 3, -1e-36, false},    {"6", -3, kNaN, true},
      {"4", 3, kNaN, false},       {"6", -3, 1e-34, false},    {"4", 3, 2.0, true},
      // NaN is missing: only NaN takes the default direction; zero is compared
      {"8", 3, kNaN, false},       {"10", -3, kNaN, true},     {"10", -3, 0.0, false},
      {"8", 3, 0.0, true},         {"10", 0, 0.0, true},       {"8", 1e300, kInf, false},
  };
  for (const Case& c : cases) {
    char t[64];
    // Seventeen significant digits bring a double back exactly when parsed, so the loaded
    // threshold equals the one in the case. This matters for the row that tests the next double
    // above 0.5.
    std::snprintf(t, sizeof t, "%.17g", c.threshold);
    const TreeModel m = TreeModel::fromText(oneSplit(c.type, t));
    EXPECT_EQ(goesLeft(m, c.x), c.left) << "decision_type " << c.type << " threshold " << t << " x " << c.x;
  }
}

// Category c is looked up as bit c % 32 of word c / 32, so 33 lands on bit 1 of word 1.
TEST(TreeModel, CategoricalDecisionsReadTheNodesBitset) {
  // Categories 1, 3 and 33: bits 1 and 3 of word 0 (10) and bit 1 of word 1 (2).
  const TreeModel m = TreeModel::fromText(oneSplit("1", "0", 1, "10 2"));
  struct Case {
    double x;
    bool left;
  };
  // 33.9 is truncated to 33 and goes left. 64 lies past the two stored words, and 2147483648 does
  // not fit an int; both must go right, as NaN and infinity do, without a bit being read outside
  // the set.
  const Case cases[] = {{1, true},     {3, true},     {33, true},    {33.9, true},  {0, false},   {2, false},
                        {32, false},   {34, false},   {64, false},   {1e9, false},  {-1, false},  {-0.5, false},
                        {kNaN, false}, {kInf, false}, {2147483648.0, false}, {2147483647.0, false}};
  for (const Case& c : cases) EXPECT_EQ(goesLeft(m, c.x), c.left) << "category " << c.x;
}

TEST(TreeModel, EdgeValuesReadAsLightGBMReadsThem) {
  // Its dense prediction drops every |x| <= 1e-35f (a float, 1.0000000180025095e-35 in
  // double) as a zero, and a category is the value truncated to an int.
  const double zero = static_cast<double>(1e-35f);
  const double aboveZero = std::nextafter(zero, 1.0);
  struct Case {
    const char* type;
    const char* threshold;
    int numCat;
    const char* cats;
    double x;
    bool left;
  };
  // The threshold -1e-40 rows show that the input is zeroed before the comparison: -1e-38 is below
  // the threshold as written, yet it becomes 0 and goes right, while -1e-30 is large enough to
  // keep its value and goes left.
  const Case cases[] = {
      // numerical, threshold 0: a tiny value is 0 and goes left; the first value past
      // the float zero is compared as it is
      {"0", "0", 0, "", 1e-36, true},          {"0", "0", 0, "", -1e-36, true},
      {"0", "0", 0, "", 1e-35, true},          {"0", "0", 0, "", zero, true},
      {"0", "0", 0, "", aboveZero, false},     {"0", "0", 0, "", 1e-300, true},
      {"0", "-1e-40", 0, "", -1e-38, false},    // -1e-38 is 0, above the threshold
      {"0", "-1e-40", 0, "", -1e-30, true},
      {"0", "1e-40", 0, "", 1e-38, true},       // 1e-38 is 0, not above the threshold
      // zero is missing: the float zero is the bound of the default direction
      {"4", "-3", 0, "", zero, false},         {"6", "-3", 0, "", zero, true},
      {"6", "-3", 0, "", -zero, true},         {"6", "-3", 0, "", -aboveZero, false},
      {"4", "-3", 0, "", aboveZero, false},    {"6", "3", 0, "", 1.00000001e-35, true},
      // categorical with category 0 in the set (bits 0, 1 and 3): values in (-1, 0)
      // truncate to 0; -1 and below are no category
      {"1", "0", 1, "11", -0.5, true},         {"1", "0", 1, "11", -0.999999, true},
      {"1", "0", 1, "11", std::nextafter(-1.0, 0.0), true}, {"1", "0", 1, "11", -1.0, false},
      {"1", "0", 1, "11", -1.5, false},        {"1", "0", 1, "11", -1e-36, true},
      {"1", "0", 1, "11", 1e-36, true},        {"1", "0", 1, "11", 0.999, true},
      {"1", "0", 1, "11", 2.5, false},         {"1", "0", 1, "11", 3.999, true},
      // without category 0, the same small values go right
      {"1", "0", 1, "10", -0.5, false},        {"1", "0", 1, "10", 1e-36, false},
  };
  for (const Case& c : cases) {
    const TreeModel m = TreeModel::fromText(oneSplit(c.type, c.threshold, c.numCat, c.cats));
    EXPECT_EQ(goesLeft(m, c.x), c.left) << "decision_type " << c.type << " threshold " << c.threshold << " cats "
                                        << c.cats << " x " << c.x;
  }
}

// The leaf values differ for each tree, so adding a tree to the wrong class changes the expected
// sums. The classes score 0.25 + 0.5 = 0.75, -1.5 + 0.125 = -1.375 and 2.0 - 0.75 = 1.25.
TEST(TreeModel, ScoresAddPerClassInFileOrderThenSoftmax) {
  // Two iterations of three classes; class c of iteration i is tree 3i + c.
  std::string t = header(3, 0);
  const double leaf[6] = {0.25, -1.5, 2.0, 0.5, 0.125, -0.75};
  for (int i = 0; i < 6; ++i) {
    char v[64];
    std::snprintf(v, sizeof v, "%.17g", leaf[i]);
    t += "Tree=" + std::to_string(i) + "\nnum_leaves=2\nnum_cat=0\nsplit_feature=0\nthreshold=10\n"
         "decision_type=2\nleft_child=-1\nright_child=-2\nleaf_value=" + std::string(v) + " 100\n\n";
  }
  t += "end of trees\n";
  const TreeModel m = TreeModel::fromText(t);
  EXPECT_EQ(m.numClasses(), 3);
  EXPECT_EQ(m.iterations(), 2);
  EXPECT_EQ(m.numFeatures(), 1);
  const double s[3] = {leaf[0] + leaf[3], leaf[1] + leaf[4], leaf[2] + leaf[5]};
  // Subtracting the top score keeps the exponentials at 1 or below. The first row is compared with
  // EXPECT_EQ, so these steps must round as the model's do: subtract the maximum, take exp, add in
  // class order, then divide. Rearranging them could change the last bit.
  const double top = std::max({s[0], s[1], s[2]});
  double e[3], sum = 0;
  for (int c = 0; c < 3; ++c) sum += (e[c] = std::exp(s[c] - top));
  // One feature per row: 1.0 is below the threshold 10 and takes the left leaves, 50.0 takes the
  // right ones, where each class collects 100 + 100.
  std::vector<double> rows = {1.0, 50.0}, out;
  m.predict(rows.data(), 2, 1, out);
  ASSERT_EQ(out.size(), 6u);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], e[c] / sum) << c;
  // The second row goes right everywhere: equal scores.
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(out[3 + c], 1.0 / 3);
}

TEST(TreeModel, CrlfTextAndFeatureNamesLoadAlike) {
  std::string lf = oneSplit("2", "0.5");
  // Inserting before the blank line makes the names the last header line; after it they would no
  // longer belong to the header.
  lf.insert(lf.find("\n\nTree=0"), "\nfeature_names=depth gc");
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const TreeModel a = TreeModel::fromText(lf), b = TreeModel::fromText(crlf);
  EXPECT_EQ(b.featureNames(), (std::vector<std::string>{"depth", "gc"}));
  for (double x : {0.0, 0.5, 0.75, kNaN}) EXPECT_EQ(goesLeft(a, x), goesLeft(b, x));
}

// The same six values are offered first as 2 rows of 3 columns, then as 3 rows of 2. The second
// call must succeed, so a refusal leaves the model and the output vector usable; 3 rows of 2
// classes give 6 probabilities.
TEST(TreeModel, AWrongColumnCountIsRefusedNamingBoth) {
  const TreeModel m = TreeModel::fromText(oneSplit("2", "0.5"), "snp.txt");
  std::vector<double> rows(6, 0.0), out;
  try {
    m.predict(rows.data(), 2, 3, out);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("have 3 columns but the model takes 2"), std::string::npos) << e.what();
  }
  m.predict(rows.data(), 3, 2, out);
  EXPECT_EQ(out.size(), 6u);
}

TEST(TreeModel, DamagedTextIsRefusedNamingTreeAndField) {
  const std::string good = oneSplit("2", "0.5");
  // Each call damages a fresh copy of the valid text at the first match, which for fields found in
  // both trees is the one in Tree=0. The check on the position reports a pattern that no longer
  // occurs; std::string::replace then throws out_of_range, so a stale case cannot pass unnoticed.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    std::string expect;
  };
  // A negative child -k stands for leaf k - 1. With two leaves, -3 would be leaf 2 and is out of
  // range, a left_child of 0 points the root at itself, and -2 repeats the leaf that right_child
  // already holds. Decision type 14 is binary 1110, whose bits 2-3 hold 3, a missing type that
  // does not exist. Type 1 makes the split categorical, so its threshold 0.5 has to be an index
  // and is refused.
  const std::vector<Case> cases = {
      {replace("objective=multiclass num_class:2", "objective=binary sigmoid:1"), "header, field objective"},
      {replace("objective=multiclass num_class:2", "objective=multiclass num_class:3"), "field objective"},
      {replace("objective=multiclass num_class:2", "objective=multiclassova num_class:2"), "field objective"},
      {replace("num_tree_per_iteration=2", "num_tree_per_iteration=1"), "field num_tree_per_iteration"},
      {replace("num_class=2", "num_class=1"), "field num_class"},
      {replace("max_feature_idx=1\n", ""), "field max_feature_idx: missing"},
      {replace("label_index=0", "average_output"), "field average_output"},
      {replace("end of trees\n", ""), "no \"end of trees\""},
      {replace("leaf_value=0\nis_linear=0", "leaf_value=0\nis_linear=1"), "Tree=1, field is_linear"},
      {replace("\n\n\nend of trees", "\n\n\nTree=2\nnum_leaves=1\nleaf_value=0\n\nend of trees"),
       "3 trees is not a multiple of num_class 2"},
      {replace("leaf_value=1 -1", "leaf_value=1"), "Tree=0, field leaf_value: 1 values"},
      {replace("split_feature=1\n", "split_feature=1 0\n"), "Tree=0, field split_feature: 2 values"},
      {replace("split_feature=1\n", "split_feature=2\n"), "Tree=0, field split_feature: 2 is out of range"},
      {replace("split_feature=1\n", "split_feature=-1\n"), "field split_feature"},
      {replace("left_child=-1", "left_child=-3"), "Tree=0, field left_child"},
      {replace("left_child=-1", "left_child=0"), "Tree=0, field left_child"},
      {replace("left_child=-1", "left_child=-2"), "leaf 1 is reached twice"},
      {replace("threshold=0.5", "threshold=half"), "Tree=0, field threshold: \"half\" is not a number"},
      {replace("threshold=0.5", "threshold=nan"), "Tree=0, field threshold"},
      {replace("leaf_value=1 -1", "leaf_value=1 inf"), "Tree=0, field leaf_value"},
      {replace("decision_type=2", "decision_type=14"), "field decision_type: 14 has an unknown missing-value type"},
      {replace("decision_type=2", "decision_type=99"), "field decision_type"},
      {replace("decision_type=2", "decision_type=1"), "field threshold: 0.5 is not a categorical split index"},
      {replace("num_leaves=2\nnum_cat=0", "num_leaves=2\nnum_cat=0\ncat_boundaries=0 1"), "field cat_boundaries"},
      {replace("num_leaves=2\nnum_cat=0", "num_leaves=2x\nnum_cat=0"), "field num_leaves: \"2x\" is not an integer"},
      {replace("num_leaves=2\nnum_cat=0", "num_leaves=99999999999999999999\nnum_cat=0"), "field num_leaves"},
      {replace("num_leaves=2\nnum_cat=0", "num_leaves=0\nnum_cat=0"), "field num_leaves"},
      {replace("\n\nTree=0", "\nfeature_names=a\n\nTree=0"), "field feature_names: 1 names"},
      {"", "field num_class: missing"},
  };
  for (const Case& c : cases) {
    try {
      TreeModel::fromText(c.text, "m.txt");
      // ADD_FAILURE records the miss without leaving the function, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted; expected " << c.expect;
    } catch (const Error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("Model text m.txt: "), std::string::npos) << what;
      EXPECT_NE(what.find(c.expect), std::string::npos) << "expected \"" << c.expect << "\" in: " << what;
    }
  }
}

TEST(TreeModel, CategoricalIndexesAndBitsetsAreChecked) {
  struct Case {
    std::string text;
    std::string expect;
  };
  const std::string good = oneSplit("1", "0", 1, "10 2");
  // The unchanged text must load first; otherwise the refusals below could come from the base text
  // instead of the damage. An Error here escapes and fails the test.
  TreeModel::fromText(good);
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    return t.replace(t.find(from), from.size(), to);
  };
  // Boundaries "0 3" promise three words where cat_threshold has two. 4294967296 is 2^32, one more
  // than a 32-bit word can hold.
  const std::vector<Case> cases = {
      {replace("threshold=0", "threshold=1"), "not a categorical split index below num_cat 1"},
      {replace("threshold=0", "threshold=-1"), "field threshold"},
      {replace("threshold=0", "threshold=0.5"), "field threshold"},
      {replace("cat_boundaries=0 2", "cat_boundaries=0 3"), "field cat_threshold: 2 values"},
      {replace("cat_boundaries=0 2", "cat_boundaries=1 2"), "field cat_boundaries: does not start at 0"},
      {replace("cat_boundaries=0 2", "cat_boundaries=0"), "field cat_boundaries: 1 values"},
      {replace("cat_threshold=10 2", "cat_threshold=10 4294967296"), "field cat_threshold"},
      {replace("num_cat=1", "num_cat=2"), "field num_cat"},
  };
  for (const Case& c : cases) {
    try {
      TreeModel::fromText(c.text, "m.txt");
      ADD_FAILURE() << "accepted; expected " << c.expect;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << "expected \"" << c.expect << "\" in: " << e.what();
    }
  }
}

// Every child here is in range and each of the four leaves is referenced exactly once, so checks
// on single fields or on repeated leaves find nothing. Only following the children from the root
// shows that nodes 1 and 2 are cut off.
TEST(TreeModel, AnUnreachedNodeIsRefused) {
  // Three inner nodes; 1 and 2 point at each other and the root only at leaves.
  const std::string t = header(2, 0) +
                        "Tree=0\nnum_leaves=4\nsplit_feature=0 0 0\nthreshold=1 2 3\ndecision_type=2 2 2\n"
                        "left_child=-1 2 1\nright_child=-2 -3 -4\nleaf_value=1 2 3 4\n\n"
                        "Tree=1\nnum_leaves=1\nleaf_value=0\n\nend of trees\n";
  try {
    TreeModel::fromText(t, "m.txt");
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Tree=0, field left_child: node 1 is not reached from the root"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace learn
}  // namespace galvorin
