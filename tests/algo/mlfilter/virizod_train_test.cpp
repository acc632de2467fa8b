/*
 * Tests the training side of the variant filter: random draws, cutoff choice and row splits, the
 * forest grower, the merging of forest texts, and the collector that labels calls. Grown forests
 * are checked from outside, by reading the written YAML back and recomputing splits, votes and
 * error rates from the traced bootstrap rows and active variables. Planted rows feed the grower
 * tests and, turned into buckets, the training of a whole variant type. The collector tests take
 * another path and feed truth and call lines in order. Random sources get fixed seeds, so a forest
 * can be expected to repeat.
 */
#include "algo/mlfilter/virizod_train.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "algo/mlfilter/forest_merge.h"
#include "algo/mlfilter/forest_trainer.h"
#include "algo/mlfilter/glibc_rand.h"
#include "algo/mlfilter/random_forest.h"
#include "algo/mlfilter/virizod_training.h"
#include "base/coop.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {
namespace {

TEST(GlibcRand, RepeatsTheCLibrarySequence) {
  for (unsigned seed : {1024u, 1u, 0u, 2046u}) {
    // std::rand keeps one state for the whole process, so the two sequences stay in step only
    // while nothing else in the program draws from it.
    std::srand(seed);
    GlibcRand ours(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(ours.next(), std::rand()) << "seed " << seed << " draw " << i;
  }
}

TEST(VIRizodTraining, TreeSeedsFollowTheMultiplyWithCarrySteps) {
  for (int32_t seed : {2046, 0, -5}) {
    // 0 starts from 2^32 - 1; a negative seed is widened with its sign.
    uint64_t state = seed == 0 ? 0xffffffffull : static_cast<uint64_t>(static_cast<int64_t>(seed));
    const std::vector<int32_t> seeds = drawTreeSeeds(seed, 6);
    ASSERT_EQ(seeds.size(), 6u);
    for (int32_t s : seeds) {
      // The low half is multiplied and the high half, the carry, is added. For -5 the carry starts
      // at 0xffffffff because of the widening with sign; widening as an unsigned number would
      // start it at 0 and change every seed.
      state = (state & 0xffffffffull) * 4164903690ull + (state >> 32);
      EXPECT_EQ(s, static_cast<int32_t>(static_cast<uint32_t>(state))) << "seed " << seed;
    }
    // A second call gives the same list, so no state is kept between calls.
    EXPECT_EQ(drawTreeSeeds(seed, 6), seeds);
  }
}

TEST(VIRizodTraining, CutoffCandidatesAndChoice) {
  const std::vector<float> c = candidateCutoffs();
  ASSERT_EQ(c.size(), 49u);
  EXPECT_EQ(c.front(), 0.02f);
  EXPECT_EQ(c.back(), 0.97999966f);
  // The last candidate lies slightly under 0.98f, so a prediction of 0.98 still counts as above
  // it. The scoring test below depends on this.
  EXPECT_LT(c.back(), 0.98f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Score i belongs to candidate i, so index 1 is the cutoff 0.04 and index 3 is 0.08. Lists
  // shorter than the 49 candidates are accepted.
  struct Case {
    std::vector<float> perf;
    float want;
  } cases[] = {
      {{0.1f, 0.5f, 0.5f, 0.2f}, 0.04f},  // a tie goes to the smaller cutoff
      {{nan, 0.3f, nan, 0.7f}, 0.08f},    // NaN never wins
      {{0.0f, -0.2f, 0.0f}, 0.0f},        // nothing above 0: cutoff 0
      {{nan, nan}, 0.0f},
  };
  for (const Case& k : cases) EXPECT_EQ(chooseCutoff(c, k.perf), k.want);
}

TEST(VIRizodTraining, CutoffScoresCountAboveAsPositive) {
  const std::vector<float> cutoffs = candidateCutoffs();
  // 0.98 (98 of 100 trees) beats the last candidate; a prediction equal to the cutoff
  // is negative.
  std::vector<float> perf;
  std::ostringstream tuning;
  // One score is appended for each cutoff given, and the report goes to the stream unless that is
  // null.
  scoreCutoffs({0.98f, 0.5f, 0.02f, 0.6f}, {1, 0, 0, 1}, {cutoffs.back(), 0.5f}, perf, &tuning);
  ASSERT_EQ(perf.size(), 2u);
  // Only 0.98 lies above the last candidate, so the positive row at 0.6 is missed. The score is
  // the recall of class 1 plus the recall of class 0, minus 1.
  EXPECT_FLOAT_EQ(perf[0], 0.5f + 1.0f - 1.0f);  // TP 1, FN 1, TN 2
  EXPECT_FLOAT_EQ(perf[1], 1.0f);                // 0.5 is not above 0.5
  const std::string t = tuning.str();
  EXPECT_EQ(t.substr(0, t.find("1-RECALL")),
            "============prediction: TP 1, TN 2, FP 0, FN 1\n============cutoff is  0.98\n"
            "============performance is 0.5\n1-PRECISION 1\n");
  // From the same counts: class 1 has precision 1 and recall 0.5, so its F-score is 2*0.5/1.5 =
  // 0.666667. Class 0 has precision 2/3 and recall 1, which gives 0.8.
  EXPECT_NE(t.find("1-Fscore 0.666667\n0-PRECISION 0.666667\n0-RECALL 1\n0-Fscore 0.8\n"), std::string::npos) << t;
  // Without rows every ratio is NaN.
  perf.clear();
  scoreCutoffs({}, {}, {0.5f}, perf, nullptr);
  EXPECT_TRUE(std::isnan(perf[0]));
}

TEST(VIRizodTraining, SplitTable) {
  // Below 1 the training part is rounded up and the rest is halved, the odd row going to the test
  // part: 61 of 100 leave 39, split into 19 and 20. At exactly 1 no test part is made, and very
  // few rows leave the validation part empty as well. Above 1 all rows serve both for training and
  // for validation.
  struct Case {
    float p;
    int n;
    size_t train, validation, test;
  } cases[] = {
      {0.6f, 10, 6, 2, 2}, {0.6f, 100, 61, 19, 20},  // 0.6f * 100 is 60.0000038
      {1.0f, 10, 8, 2, 0}, {1.0f, 4, 4, 0, 0},      {1.5f, 7, 7, 7, 0}, {0.5f, 5, 3, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<int> order(c.n);
    // Filled in descending order, so a split that sorted the rows would be noticed.
    for (int i = 0; i < c.n; ++i) order[i] = c.n - 1 - i;
    const RowSplit s = splitRows(order, c.p);
    EXPECT_EQ(s.train.size(), c.train) << c.p << " " << c.n;
    EXPECT_EQ(s.validation.size(), c.validation) << c.p << " " << c.n;
    EXPECT_EQ(s.test.size(), c.test) << c.p << " " << c.n;
    if (!s.train.empty()) { EXPECT_EQ(s.train.front(), c.n - 1); }  // shuffled order kept
    if (c.p > 1) { EXPECT_EQ(s.validation, order); }
  }
}

TEST(VIRizodTraining, RebalanceTable) {
  // The larger class is cut to twice the smaller one: 100 negatives against 10 positives become
  // 20, and 300 positives against 100 negatives become 200. A class already smaller is kept whole.
  struct Case {
    int pos, neg;
    const char* line;
    int firstBlock;  // rows of the first (shuffled, cut) class
  } cases[] = {
      {10, 100, "REBALANCE: positive cases-10 | negative cases-20 | total-30\n", 20},
      {300, 100, "REBALANCE: positive cases-200 | negative cases-100 | total-300\n", 200},
  };
  for (const Case& c : cases) {
    std::vector<float> labels;
    std::vector<int> train;
    for (int i = 0; i < c.pos + c.neg; ++i) {
      labels.push_back(i % (c.pos + c.neg) < c.pos ? 1.0f : 0.0f);
      train.push_back(i);
    }
    // Two generators with one seed: the first is used up by the call under test, the second
    // repeats its shuffle further down.
    GlibcRand rng(1024), again(1024);
    std::ostringstream tuning;
    const std::vector<int> out = rebalance(train, labels, rng, &tuning);
    EXPECT_EQ(tuning.str(), c.line);
    const bool minorityPositive = c.pos < c.neg;
    ASSERT_EQ(out.size(), static_cast<size_t>(c.firstBlock + std::min(c.pos, c.neg)));
    // The check flips at firstBlock. Rows before it must carry the label of the larger class, rows
    // after it that of the smaller one.
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(labels[out[i]] == 1.0f, (static_cast<int>(i) < c.firstBlock) != minorityPositive) << i;
    // The cut block is the start of the majority shuffled with the same generator.
    std::vector<int> majority;
    for (int i = 0; i < c.pos + c.neg; ++i)
      if ((labels[i] == 1.0f) != minorityPositive) majority.push_back(i);
    // A shuffle depends on the order it starts from, so the rows were gathered in ascending order,
    // the order they have in the training list.
    shuffleRows(majority, again);
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + c.firstBlock),
              std::vector<int>(majority.begin(), majority.begin() + c.firstBlock));
  }
}

// Rows with a planted rule: label 1 exactly when x0 > 20.5, other columns noise.
struct Rows {
  // Values are stored row by row, so column v of row r is x[r * f + v]. The mask m has the same
  // layout, with 1 marking a missing value.
  std::vector<float> x, y;
  std::vector<uint8_t> m;
  int n, f;
  Rows(int n_, int f_, unsigned seed) : n(n_), f(f_) {
    cv::RNG rng(seed);
    for (int i = 0; i < n; ++i) {
      const float x0 = static_cast<float>(rng.uniform(0, 41));  // integers 0 .. 40
      x.push_back(x0);
      for (int j = 1; j < f; ++j) x.push_back(static_cast<float>(rng.uniform(0.0, 100.0)));
      y.push_back(x0 > 20.5f ? 1.0f : 0.0f);
    }
    m.assign(x.size(), 0);
  }
  // Hands out raw pointers into the vectors, so the Rows object must live, and keep its sizes, as
  // long as the view is in use.
  TrainingRows view() const { return {x.data(), y.data(), m.data(), n, f}; }
};

// Sets the tree count and the number of variables tried at each node; everything else stays at its
// default, such as the depth limit of 15 that the merge test reads back.
ForestParams params(int trees, int active) {
  ForestParams p;
  p.ntrees = trees;
  p.nactiveVars = active;
  return p;
}

TEST(ForestTrainer, SeparableRowsSplitAtThePlantedValue) {
  const Rows rows(400, 4, 7);
  std::vector<TreeTrace> trace;
  // All four variables are active at each node, so the planted one cannot be left out by the draw.
  const std::string text = growForest(rows.view(), params(1, 4), 11, &trace);
  cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  // Nodes are listed in pre-order: the root is 0, and with two leaf children the left one is 1 and
  // the right one 2.
  const cv::FileNode root = (*fs["my_model"]["trees"].begin())["nodes"];
  const cv::FileNode split = *root[0]["splits"].begin();
  EXPECT_EQ(static_cast<int>(split["var"]), 0);
  // Midway between 20 and 21, the closest values on either side of the rule.
  EXPECT_EQ(static_cast<float>(split["le"]), 20.5f);
  // The two children are pure, hence leaves of the two classes.
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(static_cast<int>(root[1]["norm_class_idx"]), 0);
  EXPECT_EQ(static_cast<int>(root[2]["norm_class_idx"]), 1);
  // The bootstrap draws as many rows as there are, with repeats, so the root counts 400 samples.
  EXPECT_EQ(static_cast<int>(root[0]["sample_count"]), 400);
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].bootstrap.size(), 400u);
  // Importance: only x0 matters.
  const std::vector<float> imp = [&] {
    cv::Mat m;
    fs["my_model"]["var_importance"] >> m;
    return std::vector<float>(m.begin<float>(), m.end<float>());
  }();
  ASSERT_EQ(imp.size(), 4u);
  // Importances are scaled to sum to 1, so the only variable that is used gets all of it.
  EXPECT_FLOAT_EQ(imp[0], 1.0f);
  EXPECT_EQ(imp[1] + imp[2] + imp[3], 0.0f);
  // The split separates the classes exactly, so rows the tree has not seen are classified
  // correctly as well.
  EXPECT_EQ(static_cast<double>(fs["my_model"]["oob_error"]), 0.0);
}

// The root's split among the node's active variables, recomputed by brute force over
// every threshold: the trainer's choice must reach the same best Gini quality.
TEST(ForestTrainer, RootSplitIsTheGiniBestOfItsActiveVariables) {
  Rows rows(300, 6, 3);
  cv::RNG noise(5);
  // Flipping about three labels in ten rules out a perfect split, which makes the best threshold a
  // real choice.
  for (float& y : rows.y)
    if (noise.uniform(0.0, 1.0) < 0.3) y = 1 - y;
  for (int32_t seed : {1, 2, 3, 4}) {
    std::vector<TreeTrace> trace;
    const std::string text = growForest(rows.view(), params(1, 2), seed, &trace);
    const std::vector<int>& boot = trace[0].bootstrap;
    // Entry 0 of the trace belongs to the root, the first node to draw active variables.
    const std::vector<int>& active = trace[0].activeVars.at(0);
    ASSERT_EQ(active.size(), 2u);
    double best = -1;
    int bestVar = -1;
    float bestC = 0;
    for (int v : active) {
      std::set<float> values;
      for (int r : boot) values.insert(rows.x[size_t(r) * rows.f + v]);
      // Candidates lie between neighbouring distinct values, so the loop ends one short of the
      // last value. Both sides of a threshold then hold rows and the divisions below have no zero
      // divisor.
      for (auto it = values.begin(); std::next(it) != values.end(); ++it) {
        const float c = static_cast<float>((static_cast<double>(*it) + *std::next(it)) / 2);
        double l[2] = {0, 0}, g[2] = {0, 0};
        for (int r : boot) (rows.x[size_t(r) * rows.f + v] <= c ? l : g)[rows.y[r] != 0]++;
        // For each side, the squared class counts over the side's size; a larger sum means purer
        // sides. Counts of 3 and 1 on the left and 0 and 4 on the right give 10/4 + 16/4 = 6.5.
        const double q = (l[0] * l[0] + l[1] * l[1]) / (l[0] + l[1]) + (g[0] * g[0] + g[1] * g[1]) / (g[0] + g[1]);
        // The margin keeps rounding noise from replacing an equal split. On a tie the first one
        // found stays, meaning the earlier active variable and the lower threshold, and the
        // trainer has to settle ties the same way.
        if (q > best + 1e-9) {
          best = q;
          bestVar = v;
          bestC = c;
        }
      }
    }
    cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    const cv::FileNode split = *(*fs["my_model"]["trees"].begin())["nodes"][0]["splits"].begin();
    EXPECT_EQ(static_cast<int>(split["var"]), bestVar) << "seed " << seed;
    EXPECT_FLOAT_EQ(static_cast<float>(split["le"]), bestC) << "seed " << seed;
    EXPECT_NEAR(static_cast<double>(split["quality"]), best, 1e-6) << "seed " << seed;
  }
}

// Every node of grown trees, recomputed from the traced bootstrap and active
// variables: its row count and class, whether it may split, and its split as the
// brute-force Gini best among the node's active variables.
struct NodeCheck {
  // The references and the trace belong to the caller and must outlive the check.
  const Rows& rows;
  const ForestParams& p;
  const TreeTrace& trace;
  cv::FileNode nodes;
  // next is the pre-order index of the node to visit, and attempt counts the nodes that drew
  // active variables. Both run through the whole recursion and must end at the sizes of the node
  // list and the trace.
  int next = 0, attempt = 0;

  // The best split of `sample` among `vars`: quality, variable, threshold.
  bool best(const std::vector<int>& sample, const std::vector<int>& vars, double& q, int& var, float& c) const {
    // Stays false when no variable has two distinct values in the sample; the node must then be a
    // leaf even though it was allowed to try.
    bool found = false;
    for (int v : vars) {
      std::set<float> values;
      for (int r : sample) values.insert(rows.x[size_t(r) * rows.f + v]);
      for (auto it = values.begin(); it != values.end() && std::next(it) != values.end(); ++it) {
        const float t = static_cast<float>((static_cast<double>(*it) + *std::next(it)) / 2);
        double l[2] = {0, 0}, g[2] = {0, 0};
        for (int r : sample) (rows.x[size_t(r) * rows.f + v] <= t ? l : g)[rows.y[r] != 0]++;
        const double quality = (l[0] * l[0] + l[1] * l[1]) / (l[0] + l[1]) + (g[0] * g[0] + g[1] * g[1]) / (g[0] + g[1]);
        if (!found || quality > q + 1e-9) {
          q = quality;
          var = v;
          c = t;
          found = true;
        }
      }
    }
    return found;
  }

  // Visits a node, then its left and right subtrees, the order in which the nodes are written. A
  // failed ASSERT returns from the current call only, so the callers carry on and may report
  // further mismatches for the same tree.
  void check(const std::vector<int>& sample, int depth) {
    const cv::FileNode node = nodes[next++];
    int ones = 0;
    for (int r : sample) ones += rows.y[r] != 0;
    const int n = static_cast<int>(sample.size());
    ASSERT_EQ(static_cast<int>(node["sample_count"]), n) << "node " << next - 1;
    ASSERT_EQ(static_cast<int>(node["depth"]), depth);
    // An even count of both classes goes to class 0.
    EXPECT_EQ(static_cast<int>(node["norm_class_idx"]), ones > n - ones ? 1 : 0) << "node " << next - 1;
    // The size limit is strict: with a minimum of 8, a node of 8 rows stays a leaf and one of 9
    // may split. Pure nodes are not tried.
    const bool mayTry = n > p.minSampleCount && depth < p.maxDepth && ones > 0 && ones < n;
    double q = 0;
    int var = -1;
    float c = 0;
    const bool splittable = mayTry && best(sample, trace.activeVars.at(attempt), q, var, c);
    // Counted even if no split was found, because the trace holds an entry for each attempt.
    // Counting successes alone would pair later nodes with the wrong variables.
    if (mayTry) ++attempt;
    const cv::FileNode splits = node["splits"];
    ASSERT_EQ(!splits.empty(), splittable) << "node " << next - 1;
    if (!splittable) return;
    const cv::FileNode s = *splits.begin();
    EXPECT_EQ(static_cast<int>(s["var"]), var) << "node " << next - 1;
    EXPECT_FLOAT_EQ(static_cast<float>(s["le"]), c) << "node " << next - 1;
    EXPECT_NEAR(static_cast<double>(s["quality"]), q, 1e-6 * q);
    std::vector<int> left, right;
    // Equal values go left, as in the count inside best; otherwise the children would not match
    // the quality just checked.
    for (int r : sample) (rows.x[size_t(r) * rows.f + var] <= c ? left : right).push_back(r);
    check(left, depth + 1);
    check(right, depth + 1);
  }
};

TEST(ForestTrainer, EveryNodeIsItsRowsGiniBest) {
  Rows rows(400, 5, 29);
  cv::RNG noise(2);
  for (float& y : rows.y)
    if (noise.uniform(0.0, 1.0) < 0.2) y = 1 - y;
  // Column 4 is overwritten with the values 0 to 6, which gives few thresholds and large groups of
  // equal rows.
  for (int i = 0; i < rows.n; ++i) rows.x[size_t(i) * rows.f + 4] = static_cast<float>(i % 7);  // many ties
  ForestParams p = params(3, 2);
  // Low limits, so that with 400 noisy rows the depth and size rules actually stop some nodes.
  p.maxDepth = 6;
  p.minSampleCount = 8;
  std::vector<TreeTrace> trace;
  const std::string text = growForest(rows.view(), p, 77, &trace);
  cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  int t = 0;
  for (const cv::FileNode& tree : fs["my_model"]["trees"]) {
    NodeCheck check{rows, p, trace[t], tree["nodes"]};
    check.check(trace[t].bootstrap, 0);
    // Together these two show that the recursion used up each written node and each traced draw,
    // with nothing left over.
    EXPECT_EQ(check.next, static_cast<int>(tree["nodes"].size())) << "tree " << t;
    EXPECT_EQ(check.attempt, static_cast<int>(trace[t].activeVars.size())) << "tree " << t;
    // Guards against trees so small that the recursion would have proved little.
    EXPECT_GT(check.next, 7) << "tree " << t;
    ++t;
  }
  EXPECT_EQ(t, 3);
}

TEST(ForestTrainer, OutOfBagErrorMatchesTheTreesOnTheirUnseenRows) {
  Rows rows(250, 5, 9);
  cv::RNG noise(1);
  for (float& y : rows.y)
    if (noise.uniform(0.0, 1.0) < 0.25) y = 1 - y;
  std::vector<TreeTrace> trace;
  const std::string text = growForest(rows.view(), params(7, 2), 21, &trace);
  const RandomForest forest = RandomForest::fromYaml(text, "test", 5);
  ASSERT_EQ(forest.numTrees(), 7u);
  std::vector<int> votes0(rows.n), votes1(rows.n);
  for (size_t t = 0; t < 7; ++t) {
    // Marks the rows this tree was trained on; repeats in the bootstrap make no difference here.
    std::vector<bool> in(rows.n, false);
    for (int r : trace[t].bootstrap) in[r] = true;
    for (int r = 0; r < rows.n; ++r)
      if (!in[r]) (forest.treeClass(t, &rows.x[size_t(r) * rows.f]) ? votes1 : votes0)[r]++;
  }
  int voted = 0, wrong = 0;
  for (int r = 0; r < rows.n; ++r) {
    // A row drawn by all seven trees has no unseen vote and is left out of the denominator too.
    if (!votes0[r] && !votes1[r]) continue;
    ++voted;
    // Equal votes count as class 0, so a tied row is wrong exactly when its label is 1.
    wrong += (votes1[r] > votes0[r]) != (rows.y[r] != 0);
  }
  cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  EXPECT_NEAR(static_cast<double>(fs["my_model"]["oob_error"]), static_cast<double>(wrong) / voted, 1e-12);
  // Makes sure the comparison above was not between two zeros.
  EXPECT_GT(wrong, 0);
  // Same seed, same forest; another seed, another one.
  EXPECT_EQ(growForest(rows.view(), params(7, 2), 21), text);
  EXPECT_NE(growForest(rows.view(), params(7, 2), 22), text);
}

TEST(ForestTrainer, ImportancesRankTheVariablesByTheirPart) {
  // Label from 3 x0 + x1 (x0 in 0..40, x1 its own scale) plus noise; x2 and x3 play no part.
  Rows rows(600, 4, 41);
  cv::RNG noise(3);
  for (int i = 0; i < rows.n; ++i) {
    float* x = &rows.x[size_t(i) * 4];
    x[1] = static_cast<float>(noise.uniform(0.0, 40.0));
    // The first term runs from -60 to 60 and the second from -20 to 20, against noise with a
    // deviation of 10. With x0 = 25 and x1 = 10 the sum is 15 - 10 = 5, so the label is 1 unless
    // the noise is -5 or lower.
    rows.y[i] = 3 * (x[0] - 20) + (x[1] - 20) + noise.gaussian(10) > 0 ? 1.0f : 0.0f;
  }
  cv::FileStorage fs(growForest(rows.view(), params(30, 2), 5), cv::FileStorage::READ | cv::FileStorage::MEMORY);
  cv::Mat imp;
  fs["my_model"]["var_importance"] >> imp;
  ASSERT_EQ(imp.rows, 4);
  float sum = 0;
  for (int j = 0; j < 4; ++j) {
    EXPECT_GE(imp.at<float>(j), 0.0f);
    sum += imp.at<float>(j);
  }
  EXPECT_NEAR(sum, 1.0f, 1e-5);
  EXPECT_GT(imp.at<float>(0), imp.at<float>(1));
  // The weaker real variable must still outweigh both unrelated ones together.
  EXPECT_GT(imp.at<float>(1), imp.at<float>(2) + imp.at<float>(3));
  const double oob = static_cast<double>(fs["my_model"]["oob_error"]);
  // With noise in the labels, an error of exactly zero would mean that unseen rows were not what
  // was counted.
  EXPECT_GT(oob, 0.0);
  EXPECT_LT(oob, 0.3);
}

TEST(ForestTrainer, SurrogatesRouteMaskedValues) {
  // x1 is x0 mirrored (x1 = 100 - x0), x2 noise: with x0 masked, the stored surrogate
  // on x1 (inversed) must send the row where x0 would have.
  Rows rows(300, 3, 13);
  // The mirror turns the order round: x0 <= 20.5 holds exactly when x1 >= 79.5, so a surrogate on
  // x1 has to swap its sides.
  for (int i = 0; i < rows.n; ++i) rows.x[size_t(i) * 3 + 1] = 100 - rows.x[size_t(i) * 3];
  for (int i = 0; i < rows.n; i += 10) rows.m[size_t(i) * 3] = 1;  // some x0 missing in training too
  ForestParams p = params(1, 1);
  const std::string text = growForest(rows.view(), p, 31);
  const RandomForest forest = RandomForest::fromYaml(text, "test", 3);
  int agree = 0;
  for (float x0 = 0; x0 <= 40; x0 += 1) {
    const float row[3] = {x0, 100 - x0, 50};
    const uint8_t none[3] = {0, 0, 0}, masked[3] = {1, 0, 0};
    // With a single tree the probability is 0 or 1, so equal results mean the masked row got the
    // same class. The loop covers the 41 values from 0 to 40.
    agree += forest.probability(row, none) == forest.probability(row, masked);
  }
  EXPECT_EQ(agree, 41);
  // Without surrogates a masked row takes the side of the most training rows.
  p.useSurrogates = false;
  const RandomForest plain = RandomForest::fromYaml(growForest(rows.view(), p, 31), "test", 3);
  std::set<double> seen;
  for (float x0 = 0; x0 <= 40; x0 += 1) {
    const float row[3] = {x0, 100 - x0, 50};
    // With every value masked, each split sends the row by its training counts alone, so x0 can no
    // longer matter and a single result is left.
    const uint8_t masked[3] = {1, 1, 1};
    seen.insert(plain.probability(row, masked));
  }
  EXPECT_EQ(seen.size(), 1u);
}

TEST(ForestMerge, OneTreeForestsJoinIntoOne) {
  const Rows rows(200, 3, 17);
  std::vector<std::string> texts;
  const char* oob[] = {"0.1", "0.2", "0.3"};
  std::vector<float> importanceSum(3, 0.0f);
  for (int k = 0; k < 3; ++k) {
    // Each text gets its own seed, so the three trees are not simply copies made with one seed.
    std::string t = growForest(rows.view(), params(1, 1), 100 + k);
    // The real error is replaced by a known figure, so the merged one can be worked out by hand.
    t = std::regex_replace(t, std::regex("oob_error: [^\\n]*"), std::string("oob_error: ") + oob[k]);
    cv::FileStorage fs(t, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    cv::Mat m;
    fs["my_model"]["var_importance"] >> m;
    // Importances are added up by the merge and not scaled again, so three forests that each sum
    // to 1 give a total of 3.
    for (int j = 0; j < 3; ++j) importanceSum[j] += m.at<float>(j);
    texts.push_back(t);
  }
  const std::string merged = mergeForests(texts);
  cv::FileStorage fs(merged, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  const cv::FileNode root = fs["my_model"];
  EXPECT_EQ(static_cast<int>(root["ntrees"]), 3);
  // The error is the mean of the three, (0.1 + 0.2 + 0.3) / 3, compared with a tolerance for
  // rounding.
  EXPECT_NEAR(static_cast<double>(root["oob_error"]), 0.2, 1e-7);
  cv::Mat imp;
  root["var_importance"] >> imp;
  ASSERT_EQ(imp.rows, 3);
  for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(imp.at<float>(j), importanceSum[j]);
  // Stays at the count of a single text; only the tree count is added up.
  EXPECT_EQ(static_cast<int>(root["nsamples"]), 200);
  EXPECT_EQ(static_cast<int>(root["training_params"]["max_depth"]), 15);
  // Flow style kept where the writer uses it, block style elsewhere.
  EXPECT_NE(merged.find("var_type: [ 0, 0, 0 ]"), std::string::npos);
  EXPECT_NE(merged.find("splits:\n                  - { var:"), std::string::npos) << merged.substr(0, 2000);
  EXPECT_NE(merged.find("nodes:\n            -\n"), std::string::npos);
  EXPECT_NE(merged.find("cat_map: !!opencv-matrix"), std::string::npos);
  // The merged forest votes as its trees did alone.
  const RandomForest joined = RandomForest::fromYaml(merged, "merged", 3);
  ASSERT_EQ(joined.numTrees(), 3u);
  for (int r = 0; r < rows.n; ++r) {
    const float* row = &rows.x[size_t(r) * 3];
    double sum = 0;
    // Each one-tree forest answers 0 or 1, and the merged forest must give their mean.
    for (const std::string& t : texts) sum += RandomForest::fromYaml(t, "one", 3).probability(row);
    EXPECT_FLOAT_EQ(static_cast<float>(joined.probability(row)), static_cast<float>(sum / 3)) << r;
  }
}

// Texts offered from many threads in a scrambled order merge to what the one-call
// merge gives for them in slot order, and the per-text forests joined predict as the
// merged text read back does, with and without missing values.
TEST(ForestMerge, TextsOfferedOutOfOrderMergeAsInOrderAndJoinAsRead) {
  const Rows rows(300, 4, 23);
  constexpr int kTexts = 24;
  std::vector<std::string> texts;
  std::vector<RandomForest> parts;
  for (int k = 0; k < kTexts; ++k) {
    texts.push_back(growForest(rows.view(), params(1, 2), 500 + k));
    parts.push_back(RandomForest::fromYaml(texts.back(), "one", 4));
  }
  const std::string expected = mergeForests(texts);
  for (int round = 0; round < 3; ++round) {
    OrderedForestMerge merge(kTexts);
    std::atomic<int> taken{0};
    // Every thread takes slots from the far end first, so texts arrive after later ones.
    std::vector<std::thread> threads;
    for (int w = 0; w < 6; ++w)
      threads.emplace_back([&] {
        // Each increment hands out a different number, so every slot is offered exactly once. The
        // counter ends above the slot count, as each thread needs one failed try to stop.
        for (int i; (i = taken++) < kTexts;) merge.offer(kTexts - 1 - i, texts[kTexts - 1 - i]);
      });
    for (std::thread& t : threads) t.join();
    // Called after all threads have joined, when no offer can still be running.
    EXPECT_EQ(merge.finish(), expected) << "round " << round;
  }
  // Slot 1 is never offered, so finishing has to throw instead of merging around the gap.
  OrderedForestMerge gap(3);
  gap.offer(0, texts[0]);
  gap.offer(2, texts[2]);
  EXPECT_THROW(gap.finish(), std::logic_error);
  OrderedForestMerge bad(2);
  // Slot 1 arrives first and the unreadable text for slot 0 after it.
  bad.offer(1, texts[1]);
  bad.offer(0, "my_model: [ {");  // fails to read; reported by finish, not by offer
  EXPECT_THROW(bad.finish(), cv::Exception);

  const RandomForest read = RandomForest::fromYaml(expected, "merged", 4);
  const RandomForest joined = RandomForest::join(parts);
  ASSERT_EQ(joined.numTrees(), read.numTrees());
  for (int r = 0; r < rows.n; ++r) {
    const float* row = &rows.x[size_t(r) * 4];
    uint8_t mask[4];
    // The pattern masks one or two of the four columns, moving along with the row number.
    for (int j = 0; j < 4; ++j) mask[j] = (r + j) % 3 == 0;
    EXPECT_EQ(joined.probability(row), read.probability(row)) << r;
    EXPECT_EQ(joined.probability(row, mask), read.probability(row, mask)) << r;
    for (size_t t = 0; t < read.numTrees(); ++t) ASSERT_EQ(joined.treeClass(t, row, mask), read.treeClass(t, row, mask));
  }
  // A join needs at least one forest, and all of them must have the same number of variables; the
  // case after this one mixes 4 and 3.
  EXPECT_THROW(RandomForest::join({}), std::invalid_argument);
  EXPECT_THROW(RandomForest::join({parts[0], RandomForest::fromYaml(growForest(Rows(50, 3, 1).view(), params(1, 2), 1),
                                                                    "three", 3)}),
               std::invalid_argument);
}

TEST(ForestMerge, ScalarsAreCopiedByKindAndOthersLeftOut) {
  const std::string text = "%YAML:1.0\nmy_model: !!opencv-ml-random-trees\n   ntrees: 1\n   oob_error: 0.5\n"
                           "   name: \"x\"\n   ratio: 2.5\n   trees:\n      - { a: 1 }\n";
  const std::string merged = mergeForests({text, text});
  cv::FileStorage fs(merged, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  const cv::FileNode root = fs["my_model"];
  // The tree count is added (1 + 1) and the error averaged, while the name is taken over as it
  // stands.
  EXPECT_EQ(static_cast<int>(root["ntrees"]), 2);
  EXPECT_EQ(static_cast<double>(root["oob_error"]), 0.5);
  EXPECT_EQ(static_cast<std::string>(root["name"]), "x");
  EXPECT_TRUE(root["ratio"].isReal());
  EXPECT_EQ(root["trees"].size(), 2u);
  // A node that is no scalar handed to the scalar writer: a message, nothing written.
  cv::FileStorage out(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  out.startWriteStruct("m", cv::FileNode::MAP);
  testing::internal::CaptureStderr();
  // The text has no training_params, so it is the trees sequence that gets passed here.
  writeForestScalar(root["training_params"].empty() ? root["trees"] : root["training_params"], out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot parse YAML object\n");
  // Copying a node that does not exist writes nothing, which the empty map below confirms for both
  // calls.
  copyForestNode(root["absent"], out, "");
  out.endWriteStruct();
  EXPECT_EQ(out.releaseAndGetString(), "%YAML:1.0\n---\nm:\n   {}\n");  // an empty map
}

TEST(VIRizodTraining, PoolTasksAllEndThenTheFirstFailureIsThrown) {
  thread_coop pool;
  pool.start_workers(4);
  std::atomic<int> ran{0};
  std::vector<std::function<void()>> tasks;
  for (int k = 0; k < 40; ++k)
    tasks.push_back([&ran, k] {
      // Counted before the throw, so a total of 40 shows that neither failure kept another task
      // from running.
      ++ran;
      if (k == 30) throw std::runtime_error("task 30");
      if (k == 7) throw std::runtime_error("task 7");
    });
  try {
    runTasks(&pool, tasks);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    // "First" means first in the list, not in time: task 7 is reported even if task 30 happened to
    // fail earlier.
    EXPECT_STREQ(e.what(), "task 7");
  }
  EXPECT_EQ(ran.load(), 40);
  // Workers are told to stop before they are joined.
  pool.stop();
  pool.join_workers();
}

// Rows of the collector's bucket shape for trainVariantType.
VIRizodTrain::Bucket bucketOf(const Rows& rows) {
  // Cuts the flat values into one vector per row, widened from float to double, with the labels as
  // integers.
  VIRizodTrain::Bucket b;
  for (int i = 0; i < rows.n; ++i) {
    b.rows.emplace_back(rows.x.begin() + size_t(i) * rows.f, rows.x.begin() + size_t(i + 1) * rows.f);
    b.labels.push_back(static_cast<int32_t>(rows.y[i]));
  }
  return b;
}

TEST(VIRizodTraining, TrainsATypeAndReportsEveryStep) {
  Rows rows(120, 3, 23);
  // Element 4 is row 1, column 1. Training has to get through with this value missing.
  rows.x[4] = std::numeric_limits<float>::quiet_NaN();
  TrainingSettings s;
  // -1 leaves the number of active variables to the trainer; for three columns the report below
  // shows 2.
  s.forest = params(5, -1);
  s.treeSeeds = drawTreeSeeds(2046, 10);
  s.trainingPercentage = 0.6f;
  std::ostringstream tuning;
  s.tuning = &tuning;
  GlibcRand rng(1024);
  // No pool is set yet, so this run grows its forest without one.
  const ForestModel one = trainVariantType(s, bucketOf(rows), 0, rng);
  EXPECT_EQ(one.modelType, "RF");
  EXPECT_EQ(one.forest.numTrees(), 5u);
  const std::string t = tuning.str();
  // The report must begin with this text. A share of 0.6 of the 120 rows gives the 72 training
  // rows.
  EXPECT_EQ(t.find("Params used: max depth: 15, min sample count: 5, regression accuracy: 0, use surrogates: 1, "
                   "max categories: 10, cal var importance: 1, nactive vars: 2, max num of tree in the forest: 5, "
                   "forest accuracy: 0.0005, training sample number: 72, \nDimension of X 120,3\nDimension of Y 120,1\n"
                   "Dimension of X_train 72,3\nDimension of Y_train 72,1\n============prediction: "),
            0u)
      << t.substr(0, 400);
  size_t blocks = 0;
  // Moves one character past each match, since otherwise the search would find the same place
  // again without end.
  for (size_t at = 0; (at = t.find("============cutoff is", at)) != std::string::npos; ++at) ++blocks;
  EXPECT_EQ(blocks, 50u);  // 49 validation cutoffs and the test part's one
  EXPECT_NE(t.find("Testing data performance:-------\n"), std::string::npos);
  // Built with the same stream formatting of the float as the report, then compared with the
  // report's tail.
  std::ostringstream last;
  last << "*******Best cutoff chosen is " << one.cutoff << "\n";
  EXPECT_EQ(t.substr(t.size() - last.str().size()), last.str());
  EXPECT_GT(one.cutoff, 0.0f);

  // With a pool: one-tree forests from their own seeds, merged; the same on every run.
  thread_coop pool;
  pool.start_workers(3);
  s.pool = &pool;
  s.tuning = nullptr;
  testing::internal::CaptureStderr();
  // Both runs start from an equal generator state, so a difference between them could only come
  // from the order in which the threads finish.
  GlibcRand r1(1024), r2(1024);
  const ForestModel a = trainVariantType(s, bucketOf(rows), 1, r1);
  const ForestModel b = trainVariantType(s, bucketOf(rows), 1, r2);
  const std::string progress = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.cutoff, b.cutoff);
  // The pooled run is expected to give another forest than the run without a pool, so the two ways
  // are not interchangeable for the same seeds.
  EXPECT_NE(a.text, one.text);
  EXPECT_EQ(a.forest.numTrees(), 5u);
  // Five trees: a line after every tree (threshold step 1). Trees finishing together
  // print the count read under the lock, so a step may be skipped, or the last one
  // when its tree saw the threshold before the earlier print moved it; but every
  // training prints, and no training's figures go down.
  std::istringstream lines(progress);
  std::string line;
  int previous = 0, count = 0, drops = 0;
  while (std::getline(lines, line)) {
    int pct = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "progress %d%% ", &pct), 1) << progress;
    EXPECT_EQ(line, "progress " + std::to_string(pct) + "% ") << progress;
    // Five trees make steps of 20 percent, from 20 to 100.
    EXPECT_TRUE(pct % 20 == 0 && pct >= 20 && pct <= 100) << progress;
    // The captured text holds two trainings, so the figure may fall once, where the second begins.
    drops += pct < previous;
    previous = pct;
    ++count;
  }
  EXPECT_LE(drops, 1) << progress;
  // At least one line for each of the two trainings, and at most five for each.
  EXPECT_GE(count, 2) << progress;
  EXPECT_LE(count, 10) << progress;
  EXPECT_EQ(progress.back(), '\n') << progress;
  pool.stop();
  pool.join_workers();
}

TEST(VIRizodTraining, ImbalanceAtTheEdgesAndEmptyTypes) {
  struct Case {
    int pos, n;
    bool warned;
  } cases[] = {{4, 5, true}, {1, 5, false}, {2, 10, false}, {1, 10, true}};  // 0.8 counts, 0.2 does not
  for (const Case& c : cases) {
    Rows rows(c.n, 2, 3);
    // Replaces the planted labels with the exact number of positives the case asks for.
    for (int i = 0; i < c.n; ++i) rows.y[i] = i < c.pos ? 1.0f : 0.0f;
    TrainingSettings s;
    s.forest = params(2, -1);
    s.treeSeeds = drawTreeSeeds(1, 4);
    std::ostringstream tuning;
    s.tuning = &tuning;
    GlibcRand rng(1024);
    trainVariantType(s, bucketOf(rows), 0, rng);
    // A position of 0 means the warning comes before anything else in the report.
    EXPECT_EQ(tuning.str().find("WARNING: The input data are highly imbalanced. Positive cases percentage is: ") == 0,
              c.warned)
        << c.pos << "/" << c.n << ": " << tuning.str().substr(0, 200);
  }
  TrainingSettings s;
  s.forest = params(2, -1);
  s.treeSeeds = drawTreeSeeds(1, 4);
  GlibcRand rng(1024);
  try {
    // An empty bucket is refused with a message that names the type, here 1 for INDEL.
    trainVariantType(s, VIRizodTrain::Bucket(), 1, rng);
    ADD_FAILURE() << "an empty type trained";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "VIRizodTrain: no INDEL calls were collected to train on");
  }
}

TEST(VIRizodTraining, PayloadIsSortedCompactJson) {
  // Entry 0 is the SNP model and entry 1 the INDEL one.
  ForestModel m[2];
  m[0].cutoff = 0.5f;
  m[0].modelType = m[1].modelType = "RF";
  m[0].text = "snp forest";
  m[1].text = "indel \"forest\"";
  m[1].cutoff = 0.25f;
  // Keys are in byte order, which puts INDEL before SNP and the lower-case cutoff after the keys
  // that start with a capital. Both cutoffs are exact in binary, so they print without extra
  // digits.
  EXPECT_EQ(modelPayload(m, {"a", "b"}, {"c"}),
            "{\"Models\":{\"INDEL\":{\"Features\":\"c\",\"ModelType\":\"RF\",\"RF\":\"indel \\\"forest\\\"\","
            "\"cutoff\":0.25},\"SNP\":{\"Features\":\"a,b\",\"ModelType\":\"RF\",\"RF\":\"snp forest\","
            "\"cutoff\":0.5}}}");
  // Forest texts of every kind of byte, and feature lists that look like the writer's
  // own placeholders, give what the JSON library writes for the same document.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%YAML:1.0\n---\nmy_model: \"a\\b\"\t\r\n", "x"},
      {"ctl \x01 \x1f \x7f end", "x"},
      {"utf8 \xc3\xa9", "x"},
      {"", "\x01" "forest-text-0"},
      {"plain", "\x01" "forest-text-1,\x01" "forest-text-0"},
  };
  // The feature literals above are cut after \x01 because a hex escape runs on through further hex
  // digits and would swallow the f of "forest".
  for (const auto& [text, feature] : cases) {
    ForestModel c[2];
    c[0].modelType = c[1].modelType = "RF";
    c[0].text = text;
    c[1].text = text + "|indel";
    c[1].cutoff = 0.75f;
    nlohmann::json doc;
    for (int v = 0; v < 2; ++v) {
      nlohmann::json& d = doc["Models"][v == 0 ? "SNP" : "INDEL"];
      // Widened to double just as the payload must do it, since the JSON text is compared
      // character by character.
      d["cutoff"] = static_cast<double>(c[v].cutoff);
      d["ModelType"] = "RF";
      d["RF"] = c[v].text;
      d["Features"] = v == 0 ? feature : std::string("i");
    }
    EXPECT_EQ(modelPayload(c, {feature}, {"i"}), doc.dump()) << feature;
  }
  try {
    // The directory must not exist, so that opening the file fails.
    saveForestModels("/nonexistent-dir/m.model", m, {"a"}, {"a"});
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to open the model file to write.");
  }
}

// The collector: labels against the remembered truth record of the pair.
struct Collector {
  // The members point at one another: the inputs at truth and calls, these at the headers, and the
  // model is built from the address of the inputs. A Collector therefore has to stay where it was
  // constructed.
  VCFHeader truthHeader, callHeader;
  TrainingInput truth, calls;
  ModelInputs inputs;
  std::unique_ptr<VIRizodTrain> model;
  std::vector<std::vector<char>> texts;
  std::vector<VCFCache::Event> events;
  Collector() {
    callHeader.addInfo("TLOD", "1", "Float", "\"t\"");
    callHeader.addSample("NORMAL");
    callHeader.addSample("TUMOR");
    truth.header = &truthHeader;
    // Label 1 marks the input whose records are the truth.
    truth.label = 1;
    calls.header = &callHeader;
    // The position here is the index passed to add: 0 for truth lines and 1 for calls.
    inputs.inputs = {&truth, &calls};
    // The first feature list is for SNPs and the second for INDELs, so SNP rows have one value and
    // INDEL rows two.
    model = std::make_unique<VIRizodTrain>(&inputs, std::vector<std::string>{"TLOD"},
                                           std::vector<std::string>{"TLOD", "QUAL"});
    // The model receives pointers to elements of this vector, so it must not reallocate while
    // lines are added. A test that adds more than 64 lines needs a larger reservation.
    events.reserve(64);
  }
  void add(VariantModel& m, int index, const std::string& line) {
    // Growing the outer vector moves the inner ones without moving their bytes, so events parsed
    // earlier can still refer to their text.
    texts.emplace_back(line.begin(), line.end());
    texts.back().push_back('\0');
    events.emplace_back();
    ASSERT_EQ(events.back().parse(texts.back().data()), 0);
    // Sets the end to the start plus the length of REF, because a call is matched to the truth by
    // both ends.
    events.back().end = events.back().start + static_cast<int32_t>(std::strlen(events.back().refText()));
    m.add(index, &events.back());
  }
};

TEST(VIRizodTrain, LabelsCallsAgainstTheLastTruthRecord) {
  Collector c;
  // Lines go to a clone and reach the original model only through results that are merged.
  std::unique_ptr<VariantModel> clone(c.model->clone());
  VariantModel& m = *clone;
  const std::string tail = "\t.\tPASS\tTLOD=";
  c.add(m, 1, "c1\t5\t.\tA\tC" + tail + "1\tGT\t0/0\t0/1");   // before any truth: 0
  c.add(m, 0, "c1\t10\t.\tA\tC\t.\t.\t.");
  c.add(m, 1, "c1\t10\t.\tA\tC" + tail + "2\tGT\t0/0\t0/1");  // same start and end: 1
  c.add(m, 1, "c1\t10\t.\tA\tC" + tail + "3\tGT\t0/0\t0/1");  // a second match: 1
  c.add(m, 1, "c1\t10\t.\tA\tG" + tail + "4\tGT\t0/0\t0/1");  // other ALT: 0
  c.add(m, 1, "c1\t10\t.\tA\tC,G" + tail + "5\tGT\t0/0\t0/1");  // other ALT text, INDEL bucket: 0
  c.add(m, 1, "c2\t10\t.\tA\tC" + tail + "6\tGT\t0/0\t0/1");  // another contig: 0
  c.add(m, 0, "c2\t20\t.\tAT\tA\t.\t.\t.");
  c.add(m, 1, "c2\t20\t.\tAT\tA\t7" + std::string("\tPASS\tTLOD=7\tGT\t0/0\t0/1"));  // INDEL match: 1
  c.add(m, 1, "c2\t30\t.\tA\t." + tail + "8\tGT\t0/0\t0/1");  // ALT ".": SNP bucket, 0
  std::unique_ptr<VariantModel::Result> r(m.makeResult());
  // Taken after the first result, so no rows should be left for it. Merging it, or a null pointer,
  // must add nothing to the buckets.
  std::unique_ptr<VariantModel::Result> empty(m.makeResult());
  c.model->merge(r.get());
  c.model->merge(empty.get());
  c.model->merge(nullptr);
  const VIRizodTrain::Bucket& snp = c.model->bucket(0);
  const VIRizodTrain::Bucket& indel = c.model->bucket(1);
  // In the order the calls were added, those with TLOD 1, 2, 3, 4, 6 and 8; only 2 and 3 match the
  // remembered truth record in position and alleles.
  EXPECT_EQ(std::vector<int32_t>(snp.labels.begin(), snp.labels.end()), (std::vector<int32_t>{0, 1, 1, 0, 0, 0}));
  std::vector<double> tlods;
  for (const auto& row : snp.rows) tlods.push_back(row.at(0));
  EXPECT_EQ(tlods, (std::vector<double>{1, 2, 3, 4, 6, 8}));
  ASSERT_EQ(indel.rows.size(), 2u);
  // The first entry is the call with two ALT alleles, which this collector counts as an INDEL, and
  // the second is the matching deletion.
  EXPECT_EQ(std::vector<int32_t>(indel.labels.begin(), indel.labels.end()), (std::vector<int32_t>{0, 1}));
  // TLOD and QUAL are both 7 on that line.
  EXPECT_EQ(indel.rows[1], (std::vector<double>{7, 7}));
  EXPECT_TRUE(std::isnan(indel.rows[0][1]) || indel.rows[0][1] == 0);  // QUAL "."
}

TEST(VIRizodTrain, CompileErrorsCarryTheHint) {
  VCFHeader h;
  h.addSample("NORMAL");
  TrainingInput truth{nullptr, &h, 1}, calls{nullptr, &h, 0};
  ModelInputs inputs;
  inputs.inputs = {&truth, &calls};
  try {
    // TLOD is not declared either, yet the error names NLOD: the SNP list, given first, is also
    // the first to fail.
    VIRizodTrain m(&inputs, {"NLOD"}, {"TLOD"});
    ADD_FAILURE() << "compiled";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Unknown info field NLOD: the call file declares no INFO field NLOD (its numeric INFO fields: "
                 "none). Please use Galvorin Somarix tumor/normal vcf as input.");
  }
}

}  // namespace
}  // namespace galvorin
