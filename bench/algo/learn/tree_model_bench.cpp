// Gradient-boosted tree prediction in row-trees/s (rows x trees walked per second) on one
// thread, at the size of the germline SNP and indel models: 73 features, 4 classes of
// 200 trees with 31 leaves. Without settings it predicts a seeded random model of that
// shape; scripts/bench/bench_tree_model.sh hands it scikit-learn's model text and rows instead
// (GALVORIN_TREE_MODEL, GALVORIN_TREE_ROWS) and times predict_proba on the same.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/learn/tree_model.h"

namespace galvorin {
namespace {

// Measures TreeModel::predict over a flat matrix held row after row. setup() prepares model and
// matrix once, from files if both environment variables are set and from a seeded generator
// otherwise. Generated trees are written as model text and go through TreeModel::fromText like a
// real model, so both ways share one loader.
constexpr int kFeatures = 73, kClasses = 4, kStages = 200, kLeaves = 31;

// A random tree of kLeaves leaves: each split picks a leaf and splits it.
std::string randomTree(int index, std::mt19937& rng) {
  std::normal_distribution<double> value(0.0, 0.3);
  std::uniform_int_distribution<int> feature(0, kFeatures - 1);
  std::vector<int> feat, left, right;
  std::vector<double> thr;
  std::vector<std::pair<int, bool>> leafSlot{{-1, false}};  // parent node, is-left
  while (static_cast<int>(leafSlot.size()) < kLeaves) {
    const size_t pick = std::uniform_int_distribution<size_t>(0, leafSlot.size() - 1)(rng);
    const int node = static_cast<int>(feat.size());
    // Copies the pair, so the slot can be overwritten below while parent and isLeft keep their
    // values.
    const auto [parent, isLeft] = leafSlot[pick];
    if (parent >= 0) (isLeft ? left : right)[static_cast<size_t>(parent)] = node;
    feat.push_back(feature(rng));
    // Gives thresholds a standard deviation of 0.9, close to the 1.0 of the generated row values,
    // so splits tend to send rows both ways.
    thr.push_back(value(rng) * 3);
    // The zeros are placeholders: each child link is set later, either when that leaf is split or
    // in the loop over the remaining leaves.
    left.push_back(0);
    right.push_back(0);
    // The split leaf's slot becomes the left child and a new slot the right one, so each round
    // adds one leaf and 30 rounds give 31. Splitting slot 1 after the root makes node 1 and sets
    // right[0] = 1.
    leafSlot[pick] = {node, true};
    leafSlot.push_back({node, false});
  }
  // Leaves are stored as the complement of their index, leaf 0 as -1 and leaf 30 as -31, which
  // keeps them apart from the non-negative node numbers.
  for (size_t l = 0; l < leafSlot.size(); ++l) {
    const auto [parent, isLeft] = leafSlot[l];
    (isLeft ? left : right)[static_cast<size_t>(parent)] = ~static_cast<int>(l);
  }
  std::ostringstream t;
  // 17 significant digits let a double survive the trip through text unchanged.
  t.precision(17);
  auto list = [&t](const char* key, const auto& v) {
    t << key << '=';
    for (size_t i = 0; i < v.size(); ++i) t << (i ? " " : "") << v[i];
    t << '\n';
  };
  t << "Tree=" << index << "\nnum_leaves=" << kLeaves << "\nnum_cat=0\n";
  list("split_feature", feat);
  list("threshold", thr);
  list("decision_type", std::vector<int>(feat.size(), 2));
  list("left_child", left);
  list("right_child", right);
  std::vector<double> leaves(kLeaves);
  for (double& v : leaves) v = value(rng);
  list("leaf_value", leaves);
  t << "shrinkage=0.1\n\n";
  return t.str();
}

// A path that cannot be opened gives an empty string here, with no error raised.
std::string slurp(const char* path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Setup {
  learn::TreeModel model;
  std::vector<double> rows;
  size_t cols = 0;
};

const Setup& setup() {
  static const Setup s = [] {
    Setup out;
    const char* modelPath = std::getenv("GALVORIN_TREE_MODEL");
    const char* rowsPath = std::getenv("GALVORIN_TREE_ROWS");
    // Both variables are needed; with only one set, the random model is used.
    if (modelPath && rowsPath) {
      out.model = learn::TreeModel::fromText(slurp(modelPath), modelPath);
      std::ifstream in(rowsPath);
      std::string line;
      // Values are appended without row marks, so each line must hold as many tab-separated fields
      // as the model has features.
      while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string v;
        while (std::getline(f, v, '\t')) out.rows.push_back(std::strtod(v.c_str(), nullptr));
      }
      out.cols = static_cast<size_t>(out.model.numFeatures());
      return out;
    }
    std::mt19937 rng(73);
    // These literals repeat the constants above: max_feature_idx is 73 - 1 = 72 and the class
    // count is 4. Change them together.
    std::string text = "tree\nversion=v3\nnum_class=4\nnum_tree_per_iteration=4\nmax_feature_idx=72\n"
                       "objective=multiclass num_class:4\n\n";
    for (int t = 0; t < kClasses * kStages; ++t) text += randomTree(t, rng);
    text += "end of trees\n";
    out.model = learn::TreeModel::fromText(text, "random model");
    std::normal_distribution<double> x(0.0, 1.0);
    out.rows.resize(2000 * kFeatures);
    for (double& v : out.rows) v = x(rng);
    out.cols = kFeatures;
    return out;
  }();
  return s;
}

void BM_PredictRows(benchmark::State& state) {
  const Setup& s = setup();
  const size_t rows = s.rows.size() / s.cols;
  std::vector<double> out;
  for (auto _ : state) {
    s.model.predict(s.rows.data(), rows, s.cols, out);
    benchmark::DoNotOptimize(out.data());
  }
  // The random model has 200 x 4 = 800 trees, so one call over its 2000 rows counts 1.6 million
  // row-trees.
  const double trees = static_cast<double>(s.model.iterations()) * s.model.numClasses();
  state.counters["row_trees_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * trees * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PredictRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin
