// The training steps of VIRizodTrain's finish, per variant type: rows to matrices, the
// seeded shuffle, the training/validation/test split, rebalancing of an imbalanced
// training part, the forest (one forest of T trees on one thread; with a pool, T
// one-tree forests grown as pool tasks from T seeds and merged), the cutoff that
// maximises sensitivity + specificity - 1 on the validation part, and the model file.
//
// Reproducibility: the shuffles draw from the GlibcRand the caller owns (srand(1024)'s
// sequence, continued from SNP to INDEL); every tree from its own seed. With the same
// pool size the model is the same on every run; one worker thread and several give
// different (each reproducible) forests, since one grows all trees from one seed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "algo/mlfilter/forest_trainer.h"
#include "algo/mlfilter/glibc_rand.h"
#include "algo/mlfilter/random_forest.h"
#include "algo/mlfilter/virizod_train.h"

namespace galvorin {

class thread_coop;

struct ForestModel {
  std::string text;     // the forest as written into the model file
  RandomForest forest;  // the same, loaded
  float cutoff = 0;
  std::string modelType;
};

struct TrainingSettings {
  ForestParams forest;   // nactiveVars < 1: ceil(sqrt(features)); ntrees: trees per type
  float trainingPercentage = 1.0f;
  std::vector<int32_t> treeSeeds;  // ntrees per variant type, type-major
  std::ostream* tuning = nullptr;  // the tuning report, when on
  thread_coop* pool = nullptr;     // null or one worker: the one-thread path
  std::string dumpDir;             // test hook: rows and validation predictions go here
};

struct RowSplit {
  std::vector<int> train, validation, test;
};

// The seeds of the trees: `count` outputs of cv::RNG(seed), each as a 32-bit int.
std::vector<int32_t> drawTreeSeeds(int32_t seed, int count);
// For i = 1 .. n-1: swap entries i and rand() % (i + 1).
void shuffleRows(std::vector<int>& list, GlibcRand& rng);
RowSplit splitRows(const std::vector<int>& shuffled, float trainingPercentage);
// The training part rebuilt from its minority class and at most twice as many of the
// majority (shuffled); writes the REBALANCE line when tuning is on.
std::vector<int> rebalance(const std::vector<int>& train, const std::vector<float>& labels, GlibcRand& rng,
                           std::ostream* tuning);
// 0.02, 0.04, ... accumulated as 32-bit floats: 49 values, the last 0.97999966.
std::vector<float> candidateCutoffs();
// The first candidate of strictly greatest performance above 0; 0 when none.
float chooseCutoff(const std::vector<float>& cutoffs, const std::vector<float>& performances);
// Appends sensitivity + specificity - 1 per cutoff (a prediction above the cutoff is
// positive) and writes each cutoff's tuning block.
void scoreCutoffs(const std::vector<float>& predictions, const std::vector<int>& labels,
                  const std::vector<float>& cutoffs, std::vector<float>& performances, std::ostream* tuning);

// Runs the tasks on the pool (the caller helps), waits for all, then rethrows the
// first failure in task order. Without a pool they run in order on the caller.
void runTasks(thread_coop* pool, const std::vector<std::function<void()>>& tasks);

// Trains variant type `type` from its rows; shuffles draw from rng. Throws
// std::runtime_error for a type without rows or without training rows.
ForestModel trainVariantType(const TrainingSettings& settings, const VIRizodTrain::Bucket& rows, int type,
                             GlibcRand& rng);

// "##Created on Y-M-D by Galvorin Inc \n" (local date, no zero padding) and the JSON
// payload of both types; throws "Failed to open the model file to write." when the
// file cannot be written. Both move the forest texts out of the models.
bool saveForestModels(const std::string& path, ForestModel models[2], const std::vector<std::string>& snp,
                      const std::vector<std::string>& indel);
std::string modelPayload(ForestModel models[2], const std::vector<std::string>& snp,
                         const std::vector<std::string>& indel);

}  // namespace galvorin
