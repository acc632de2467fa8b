// ForestTrainer: grows the two-class random forests of the learned filter and writes
// them as the forest text RandomForest reads (file-storage YAML under "my_model",
// type "opencv-ml-random-trees", trees as pre-order node lists with their splits).
//
// Per tree: a bootstrap of n rows drawn with replacement; at every node a fresh random
// choice of nactiveVars variables, the Gini-best split among them at the midpoint of
// two neighbouring distinct values (rows whose value is masked as missing take no
// part), surrogate splits over all other variables that route the masked rows (and are
// stored after the primary split, best first), and the node left a leaf at max depth,
// at min sample count or when pure. The out-of-bag rows give the forest's error and,
// by permuting one variable at a time among them, the variable importances.
//
// Every draw comes from one cv::RNG seeded from `seed`, so a forest is a function of
// its seed, its rows and its parameters only: the thread that trains it does not
// matter. train() may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace galvorin {

struct ForestParams {
  int32_t maxDepth = 15;
  int32_t minSampleCount = 5;
  float regressionAccuracy = 0;
  bool useSurrogates = true;
  int32_t maxCategories = 10;
  bool calcVarImportance = true;
  int32_t nactiveVars = 1;  // resolved: 1 .. number of variables
  int32_t ntrees = 100;
  float forestAccuracy = 0.0005f;
  int32_t termCrit = 1;  // by tree count only
};

// Per variable, the rows that have a value for it, ordered by that value (ties in any
// order): what every tree's bootstrap is sorted by.
using RowOrder = std::vector<std::vector<int32_t>>;
struct TrainingRows;
RowOrder sortRowsByValue(const TrainingRows& rows);

// Rows are row-major n x f; labels are 0 or 1; mask is 1 where a value is missing.
// `order`, when set, is sortRowsByValue of these rows, shared by forests grown from
// them; without it each forest sorts the rows once for itself.
struct TrainingRows {
  const float* x = nullptr;
  const float* y = nullptr;
  const uint8_t* mask = nullptr;
  int n = 0, f = 0;
  const RowOrder* order = nullptr;
};

// What one tree was grown from, for tests that recompute the tree independently.
struct TreeTrace {
  std::vector<int> bootstrap;                // row numbers, in drawing order
  std::vector<std::vector<int>> activeVars;  // per split attempt, in pre-order of the nodes
};

// Throws std::invalid_argument for no rows, no variables or a label other than 0/1.
std::string growForest(const TrainingRows& rows, const ForestParams& params, int32_t seed,
                       std::vector<TreeTrace>* trace = nullptr);

}  // namespace galvorin
