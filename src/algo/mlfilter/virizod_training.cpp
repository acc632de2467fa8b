/*
 * Turns labelled feature rows into a random forest with a decision cutoff per variant type, and
 * writes both types into one model file. trainVariantType does one type from start to end: it
 * flattens the rows, shuffles, splits and perhaps rebalances them, grows the forest, then scores
 * the validation rows to pick the cutoff. saveForestModels takes the finished pair and uses up
 * their texts. The caller's GlibcRand is shared state: each shuffle advances it, so the order of
 * the trainings and the row counts affect later shuffles. With more than one worker, trees and
 * predictions run as pool tasks that write to slots of their own.
 */
#include "algo/mlfilter/virizod_training.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "algo/mlfilter/forest_merge.h"
#include "algo/calling/model_file.h"
#include "base/coop.h"

namespace galvorin {
namespace {

// Progress lines of all trainings are printed one at a time.
std::mutex& progressMutex() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together.
  static std::mutex m;
  return m;
}

// Counts finished trees for one training and prints at roughly every tenth of the total. The
// counters are atomic so that a task which has not reached the next step returns without taking
// the lock.
struct Progress {
  std::atomic<int32_t> done{0};
  std::atomic<int32_t> threshold{0};
  int32_t total = 0;

  void treeDone() {
    // The increment returns this task's own count, so no two tasks see the same number.
    const int32_t c = ++done;
    const int32_t h = threshold.load();
    if (c < h) return;
    std::lock_guard<std::mutex> lock(progressMutex());
    if (threshold.load() != h) return;  // another task printed this step
    std::fprintf(stderr, "progress %d%% \n", static_cast<int>(std::ceil(done.load() * 100.0 / total)));
    // The next step is a tenth of the total, rounded up, and never beyond the total, so the last
    // tree can still reach it. With 25 trees the steps are 3, 6, 9 and so on up to 24, then 25.
    threshold = std::min(h + static_cast<int32_t>(std::ceil(total * 0.1)), total);
  }
};

// A pool with a single worker counts as no pool, both for growing the forest and for predicting.
bool oneThread(thread_coop* pool) { return !pool || pool->worker_count() <= 1; }

void dimensionLine(std::ostream* tuning, const char* what, int rows, int cols) {
  if (tuning) *tuning << "Dimension of " << what << " " << rows << "," << cols << std::endl;
}

}  // namespace

std::vector<int32_t> drawTreeSeeds(int32_t seed, int count) {
  // The seed is sign-extended to 64 bits before it becomes the generator's state: -1 gives all 64
  // bits set, not just the low 32. Another way of widening would change every tree grown from a
  // negative seed.
  cv::RNG rng(static_cast<uint64_t>(static_cast<int64_t>(seed)));
  std::vector<int32_t> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.push_back(static_cast<int32_t>(rng.next()));
  return out;
}

void shuffleRows(std::vector<int>& list, GlibcRand& rng) {
  for (size_t i = 1; i < list.size(); ++i) {
    // One number is drawn per step even if the entry stays in place, so a list of n rows uses n -
    // 1 draws, and an empty or one-row list uses none. Skipping a draw would shift all later
    // shuffles from the same generator.
    const size_t j = static_cast<size_t>(rng.next()) % (i + 1);
    if (j != i) std::swap(list[i], list[j]);
  }
}

// Cuts the shuffled list into consecutive parts, so the randomness comes wholly from the earlier
// shuffle. The percentage selects one of three schemes, and only values below 1 produce a test
// part.
RowSplit splitRows(const std::vector<int>& shuffled, float p) {
  RowSplit s;
  const int n = static_cast<int>(shuffled.size());
  if (p == 1.0f) {
    // Four fifths, rounded up, go to training: 11 rows give 9 and 2. A single row goes to training
    // and leaves validation empty.
    const int t = static_cast<int>(std::ceil(0.8 * n));
    s.train.assign(shuffled.begin(), shuffled.begin() + std::min(t, n));
    s.validation.assign(shuffled.begin() + std::min(t, n), shuffled.end());
  } else if (p > 1.0f) {
    // Above 1, the same rows serve for both training and validation.
    s.train = shuffled;
    s.validation = shuffled;
  } else {
    const int t = std::clamp(static_cast<int>(std::ceil(p * static_cast<float>(n))), 0, n);
    // What training leaves is halved, and an odd row goes to the test part. With p = 0.5 and 11
    // rows, training gets 6, validation 2 and test 3.
    const int h = (n - t) / 2;
    s.train.assign(shuffled.begin(), shuffled.begin() + t);
    s.validation.assign(shuffled.begin() + t, shuffled.begin() + t + h);
    s.test.assign(shuffled.begin() + t + h, shuffled.end());
  }
  return s;
}

std::vector<int> rebalance(const std::vector<int>& train, const std::vector<float>& labels, GlibcRand& rng,
                           std::ostream* tuning) {
  std::vector<int> pos, neg;
  // Rows whose label is neither 0 nor 1 are in neither class and drop out here.
  for (int r : train) {
    if (labels[r] == 1.0f) pos.push_back(r);
    else if (labels[r] == 0.0f) neg.push_back(r);
  }
  // The majority class is shuffled and cut to twice the minority, and comes first.
  const bool fewerPositives = pos.size() < neg.size();
  // These are references, so the shuffle and the cut below change pos or neg itself, and the
  // counts reported later are those after the cut. With equal classes the positives take the
  // majority role.
  std::vector<int>& majority = fewerPositives ? neg : pos;
  const std::vector<int>& minority = fewerPositives ? pos : neg;
  shuffleRows(majority, rng);
  // 5 positives and 100 negatives become 10 negatives and 5 positives. An empty minority cuts the
  // majority to nothing, and trainVariantType then throws for lack of training rows.
  majority.resize(std::min(majority.size(), 2 * minority.size()));
  std::vector<int> out = majority;
  out.insert(out.end(), minority.begin(), minority.end());
  const size_t npos = pos.size(), nneg = neg.size();
  if (tuning)
    *tuning << "REBALANCE: positive cases-" << npos << " | negative cases-" << nneg << " | total-" << out.size()
            << std::endl;
  return out;
}

std::vector<float> candidateCutoffs() {
  std::vector<float> out;
  // Each sum is formed in double and rounded back to float, and the rounding carries over to the
  // next candidate. Computing i * 0.02 instead could give slightly different cutoffs, and so a
  // different value in the model.
  for (float c = 0.02f; c <= 0.98f; c = static_cast<float>(static_cast<double>(c) + 0.02)) out.push_back(c);
  return out;
}

// Because only a strictly better score replaces the best, the lowest cutoff wins a tie: scores
// 0.1, 0.4, 0.4 select the second. NaN scores, which arise when a class has no rows, are passed
// over.
float chooseCutoff(const std::vector<float>& cutoffs, const std::vector<float>& performances) {
  float best = 0, bestPerformance = 0;
  for (size_t i = 0; i < cutoffs.size() && i < performances.size(); ++i)
    if (!std::isnan(performances[i]) && performances[i] > bestPerformance) {
      best = cutoffs[i];
      bestPerformance = performances[i];
    }
  return best;
}

void scoreCutoffs(const std::vector<float>& predictions, const std::vector<int>& labels,
                  const std::vector<float>& cutoffs, std::vector<float>& performances, std::ostream* tuning) {
  for (float c : cutoffs) {
    uint32_t tp = 0, tn = 0, fp = 0, fn = 0;
    for (size_t i = 0; i < predictions.size(); ++i) {
      // The comparison is strict, so a prediction equal to the cutoff counts as negative.
      const int predicted = predictions[i] > c ? 1 : 0;
      if (labels[i] == predicted) (predicted ? tp : tn)++;
      else (predicted ? fp : fn)++;
    }
    // With TP 8, FN 2, TN 15 and FP 5, sensitivity is 0.8, specificity 0.75 and the performance
    // 0.55. If a class has no rows its ratio is 0/0, which makes the performance NaN rather than
    // raising an error.
    const float sensitivity = static_cast<float>(tp) / static_cast<float>(tp + fn);
    const float specificity = static_cast<float>(tn) / static_cast<float>(tn + fp);
    const float performance = sensitivity + specificity - 1.0f;
    performances.push_back(performance);
    // The performance is already appended here, so the result does not depend on whether the
    // report is on.
    if (!tuning) continue;
    std::ostream& t = *tuning;
    const float precision1 = static_cast<float>(tp) / static_cast<float>(tp + fp);
    const float precision0 = static_cast<float>(tn) / static_cast<float>(tn + fn);
    // The usual F score, 2 * recall * precision / (recall + precision), with the recall written
    // out again from the counts. The example of TP 8, FN 2 and FP 5 gives about 0.696.
    const float f1 = (2.0f * static_cast<float>(tp) / static_cast<float>(tp + fn)) * precision1 /
                     (sensitivity + precision1);
    const float f0 = (2.0f * static_cast<float>(tn) / static_cast<float>(tn + fp)) * precision0 /
                     (specificity + precision0);
    t << "============prediction: TP " << tp << ", TN " << tn << ", FP " << fp << ", FN " << fn << "\n";
    t << "============cutoff is  " << static_cast<double>(c) << "\n";
    t << "============performance is " << static_cast<double>(performance) << "\n";
    t << "1-PRECISION " << static_cast<double>(precision1) << std::endl;
    t << "1-RECALL " << static_cast<double>(sensitivity) << std::endl;
    t << "1-Fscore " << static_cast<double>(f1) << std::endl;
    t << "0-PRECISION " << static_cast<double>(precision0) << std::endl;
    t << "0-RECALL " << static_cast<double>(specificity) << std::endl;
    t << "0-Fscore " << static_cast<double>(f0) << std::endl;
  }
}

void runTasks(thread_coop* pool, const std::vector<std::function<void()>>& tasks) {
  // Here the first exception leaves at once and the remaining tasks never start, unlike on the
  // pool, where the others still run to their end.
  if (!pool) {
    for (const auto& t : tasks) t();
    return;
  }
  std::vector<std::future<void>> futures;
  futures.reserve(tasks.size());
  for (const auto& t : tasks) futures.push_back(submitTask(pool, t));
  // Every task has ended before the first failure (in task order) is thrown on: none
  // may still be writing into the caller's slots.
  pool->wait_all(futures.begin(), futures.end());
}

namespace {

// Probabilities of the listed rows, with missing values routed by the surrogates.
std::vector<float> predictRows(const TrainingSettings& s, const RandomForest& forest, const std::vector<float>& x,
                               const std::vector<uint8_t>& m, int f, const std::vector<int>& rows) {
  // Sized up front, so tasks can fill separate elements at the same time without a lock. Results
  // follow the order of the row list, not the row numbers.
  std::vector<float> out(rows.size(), 0.0f);
  auto range = [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) {
      // Widened before the multiplication, so that row times features cannot overflow an int on
      // large inputs.
      const size_t r = static_cast<size_t>(rows[i]) * f;
      out[i] = static_cast<float>(forest.probability(x.data() + r, m.data() + r));
    }
  };
  if (oneThread(s.pool)) {
    range(0, rows.size());
    return out;
  }
  // Chunks rather than one task per row: the same numbers, without a task per row.
  constexpr size_t kChunk = 2048;
  std::vector<std::function<void()>> tasks;
  // The start is captured by value because the loop changes it while tasks may be running. 5000
  // rows make chunks starting at 0, 2048 and 4096, the last holding 904 rows.
  for (size_t a = 0; a < rows.size(); a += kChunk) tasks.push_back([&, a] { range(a, std::min(a + kChunk, rows.size())); });
  runTasks(s.pool, tasks);
  return out;
}

void dumpRows(const std::string& path, const VIRizodTrain::Bucket& rows) {
  std::ofstream out(path);
  char buf[64];
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    out << rows.labels[i];
    for (double v : rows.rows[i]) {
      // 17 significant digits are enough to read back the identical double.
      std::snprintf(buf, sizeof buf, "\t%.17g", v);
      out << buf;
    }
    out << "\n";
  }
}

}  // namespace

// The shuffle, the split and any rebalancing come first, in that fixed order, because they share
// the caller's generator. Predictions read the full matrices by original row number, while the
// trees see a compact copy of the training rows.
ForestModel trainVariantType(const TrainingSettings& s, const VIRizodTrain::Bucket& rows, int v, GlibcRand& rng) {
  const char* typeName = kVariantTypes[v];
  std::ostream* tuning = s.tuning;
  const int n = static_cast<int>(rows.rows.size());
  if (n == 0)
    throw std::runtime_error(std::string("VIRizodTrain: no ") + typeName + " calls were collected to train on");
  // The first row sets the feature count for the type. Each row is then read up to that many
  // columns, so none may be shorter.
  const int f = static_cast<int>(rows.rows.front().size());
  if (f == 0) throw std::runtime_error(std::string("VIRizodTrain: no ") + typeName + " features to train on");
  if (!s.dumpDir.empty()) dumpRows(s.dumpDir + "/" + typeName + ".rows.tsv", rows);

  std::vector<float> x(static_cast<size_t>(n) * f), y(n);
  // Missing values are marked by 1 in this mask, which has the same layout as x: feature j of row
  // i sits at i * f + j in both.
  std::vector<uint8_t> m(static_cast<size_t>(n) * f);
  int positives = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < f; ++j) {
      const double value = rows.rows[i][j];
      x[size_t(i) * f + j] = static_cast<float>(value);
      m[size_t(i) * f + j] = std::isnan(value) ? 1 : 0;
    }
    y[i] = static_cast<float>(rows.labels[i]);
    positives += rows.labels[i] == 1;
  }
  // The share is taken over all rows before the split, not over the training part.
  const float p = static_cast<float>(static_cast<double>(positives) / n);
  ForestParams params = s.forest;
  // Without a setting, the square root of the feature count is rounded up: 10 features give 4.
  if (params.nactiveVars < 1) params.nactiveVars = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(f))));
  const int T = s.forest.ntrees;

  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  shuffleRows(order, rng);
  RowSplit split = splitRows(order, s.trainingPercentage);
  // The float share is widened before it is compared. One in five becomes about 0.200000003 and is
  // left alone, whereas four in five becomes about 0.800000012 and is rebalanced.
  if (static_cast<double>(p) < 0.2 || static_cast<double>(p) > 0.8) {
    if (tuning)
      *tuning << "WARNING: The input data are highly imbalanced." << " Positive cases percentage is: " << p
              << " This might lead to prediction failure." << " The software will rebalance the training sample."
              << std::endl;
    // Only the training part is rebuilt. Validation and test keep their natural mix of classes.
    split.train = rebalance(split.train, y, rng, tuning);
  }
  const int t = static_cast<int>(split.train.size());
  if (tuning)
    *tuning << "Params used:" << " max depth: " << params.maxDepth << ", " << "min sample count: "
            << params.minSampleCount << ", " << "regression accuracy: " << params.regressionAccuracy << ", "
            << "use surrogates: " << (params.useSurrogates ? 1 : 0) << ", " << "max categories: "
            << params.maxCategories << ", " << "cal var importance: " << (params.calcVarImportance ? 1 : 0) << ", "
            << "nactive vars: " << params.nactiveVars << ", " << "max num of tree in the forest: " << T << ", "
            << "forest accuracy: " << params.forestAccuracy << ", " << "training sample number: " << t << ", "
            << std::endl;
  dimensionLine(tuning, "X", n, f);
  dimensionLine(tuning, "Y", n, 1);
  // Row k here is the k-th entry of split.train, so the order left by the shuffle and the
  // rebalancing is also the order in which training gets the rows.
  std::vector<float> xt(static_cast<size_t>(t) * f), yt(t);
  std::vector<uint8_t> mt(static_cast<size_t>(t) * f);
  for (int k = 0; k < t; ++k) {
    const int r = split.train[k];
    std::copy(x.begin() + size_t(r) * f, x.begin() + size_t(r + 1) * f, xt.begin() + size_t(k) * f);
    std::copy(m.begin() + size_t(r) * f, m.begin() + size_t(r + 1) * f, mt.begin() + size_t(k) * f);
    yt[k] = y[r];
  }
  dimensionLine(tuning, "X_train", t, f);
  dimensionLine(tuning, "Y_train", t, 1);
  if (t == 0)
    throw std::runtime_error(std::string("VIRizodTrain: no ") + typeName + " training rows are left after the split");

  // This holds pointers into xt, yt and mt, and the next step adds one to byValue. All four must
  // stay alive and unresized until the last tree is grown.
  TrainingRows train{xt.data(), yt.data(), mt.data(), t, f};
  // Sorted once for all the trees of the type, not once per one-tree forest.
  const RowOrder byValue = sortRowsByValue(train);
  train.order = &byValue;
  ForestModel model;
  const std::string source = std::string(typeName) + " forest";
  if (oneThread(s.pool)) {
    params.ntrees = T;
    // One seed grows the whole forest here, and it is the first one for either type. An empty seed
    // list throws through at().
    model.text = growForest(train, params, s.treeSeeds.at(0));
    model.forest = RandomForest::fromYaml(model.text, source, f);
  } else {
    // Set before any task starts, because the tasks share params by reference. T keeps the real
    // number of trees.
    params.ntrees = 1;
    Progress progress;
    progress.total = T;
    progress.threshold = static_cast<int32_t>(std::ceil(T * 0.1));
    // The join runs while later trees still grow, and each task reads its own tree for
    // the predictions: the merged text's trees are copies of these, so reading them
    // gives the forest that reading the merged text would, without a serial reread.
    OrderedForestMerge merge(static_cast<size_t>(T));
    std::vector<RandomForest> parts(T);
    std::vector<std::function<void()>> tasks;
    for (int k = 0; k < T; ++k)
      tasks.push_back([&, k] {
        // Seeds are stored type by type: with 100 trees per type, tree 5 of type 1 uses entry 105.
        // The seed depends on the tree's number and not on which worker runs it, so scheduling
        // cannot change the forest.
        std::string text = growForest(train, params, s.treeSeeds.at(static_cast<size_t>(v) * T + k));
        progress.treeDone();
        // The text must be parsed before the next line moves it into the merge.
        parts[k] = RandomForest::fromYaml(text, source, f);
        merge.offer(static_cast<size_t>(k), std::move(text));
      });
    runTasks(s.pool, tasks);
    // Reached only if every task succeeded, since runTasks throws otherwise, so each tree has been
    // offered by now.
    model.text = merge.finish();
    model.forest = RandomForest::join(std::move(parts));
  }
  model.modelType = "RF";

  const std::vector<float> cutoffs = candidateCutoffs();
  auto labelsOf = [&](const std::vector<int>& list) {
    std::vector<int> out;
    for (int r : list) out.push_back(static_cast<int>(y[r]));
    return out;
  };
  const std::vector<float> validation = predictRows(s, model.forest, x, m, f, split.validation);
  if (!s.dumpDir.empty()) {
    std::ofstream out(s.dumpDir + "/" + typeName + ".validation.tsv");
    for (size_t i = 0; i < validation.size(); ++i)
      out << split.validation[i] << "\t" << static_cast<int>(y[split.validation[i]]) << "\t" << validation[i] << "\n";
  }
  std::vector<float> performances;
  // With no validation rows every performance is NaN, and the cutoff then stays 0.
  scoreCutoffs(validation, labelsOf(split.validation), cutoffs, performances, tuning);
  model.cutoff = chooseCutoff(cutoffs, performances);
  if (!split.test.empty()) {
    if (tuning) *tuning << "Testing data performance:-------" << std::endl;
    // The cutoff is already fixed, so the test score goes only to the report and this vector is
    // thrown away.
    std::vector<float> ignored;
    scoreCutoffs(predictRows(s, model.forest, x, m, f, split.test), labelsOf(split.test), {model.cutoff}, ignored,
                 tuning);
  }
  if (tuning) *tuning << "*******Best cutoff chosen is " << model.cutoff << std::endl;
  return model;
}

namespace {

// Forest texts hold printable ASCII, newlines, tabs and carriage returns; for those
// bytes the JSON string is written here exactly as the JSON library writes it, whose
// escaper decodes UTF-8 byte by byte and takes a serial second of its own on forests of
// hundreds of megabytes. The length of the JSON string, or 0 for text of other bytes.
size_t plainJsonLength(const std::string& text) {
  size_t escapes = 0;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\n' || c == '\t' || c == '\r') ++escapes;
    else if (c < 0x20 || c > 0x7E) return 0;
  }
  // Each escaped character becomes two bytes, and the quotes add two more: the four characters a,
  // quote, b, newline take 4 + 2 + 2 = 8. Even an empty text gives 2, so 0 can stand for
  // unsuitable text.
  return text.size() + escapes + 2;
}

// Copies the stretches between escapes in one piece each; from is the first byte not yet written.
// The characters escaped here must match those counted by plainJsonLength, or the reserved size no
// longer fits.
void appendPlainJsonString(std::string& out, const std::string& text) {
  out += '"';
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* e = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : nullptr;
    if (!e) continue;
    out.append(text, from, i - from);
    out += e;
    from = i + 1;
  }
  out.append(text, from, std::string::npos);
  out += '"';
}

}  // namespace

std::string modelPayload(ForestModel models[2], const std::vector<std::string>& snp,
                         const std::vector<std::string>& indel) {
  nlohmann::json doc;
  for (int v = 0; v < 2; ++v) {
    nlohmann::json& m = doc["Models"][kVariantTypes[v]];
    m["cutoff"] = static_cast<double>(models[v].cutoff);
    m["ModelType"] = models[v].modelType;
    std::string joined;
    for (const std::string& e : v == 0 ? snp : indel) joined += e + ",";
    // Drops the comma after the last name; an empty list stays an empty string.
    if (!joined.empty()) joined.pop_back();
    m["Features"] = joined;
  }
  // The forests go in last: the document is written with a marker string in place of
  // each forest, and each marker is replaced by its forest's JSON string. Markers that
  // the rest of the document happens to hold, or a forest of other bytes, take the
  // library's own writer.
  const std::string marker = "\x01" "forest-text-";
  nlohmann::json probe = doc;
  // The model type doubles as the key that holds the forest, beside the ModelType entry. The digit
  // tells the two markers apart.
  for (int v = 0; v < 2; ++v) probe["Models"][kVariantTypes[v]][models[v].modelType] = marker + char('0' + v);
  const std::string frame = probe.dump();
  struct Spot {
    size_t at, length;
    int v;
    bool operator<(const Spot& o) const { return at < o.at; }
  };
  std::vector<Spot> spots;  // where each quoted marker sits, in text order
  bool fast = true;
  for (int v = 0; v < 2; ++v) {
    // The search uses the marker as the library writes it, with its control byte escaped and its
    // quotes included, so a replacement covers the quotes too.
    const std::string quoted = nlohmann::json(marker + char('0' + v)).dump();
    const size_t at = frame.find(quoted);
    // Each marker must occur exactly once. A second match, say in a feature name, would leave it
    // unclear which one to replace.
    fast = fast && at != std::string::npos && frame.find(quoted, at + 1) == std::string::npos;
    spots.push_back({at, quoted.size(), v});
  }
  // The library writes object keys in sorted order, which need not be the order of the variant
  // types. The splice below moves forward through the frame only, so the spots must follow the
  // text.
  std::sort(spots.begin(), spots.end());
  size_t total = frame.size();
  for (const Spot& sp : spots) {
    const size_t length = fast ? plainJsonLength(models[sp.v].text) : 0;
    fast = fast && length > 0;
    // The frame already counts the 21-byte quoted marker, so only the difference is added: a frame
    // of 300 with strings of 1000 and 2000 gives 300 + 979 + 1979 = 3258. A difference below zero
    // wraps around, yet the unsigned sum still comes out right.
    total += length - sp.length;
  }
  // Both forests must qualify before either text is consumed, so the library path below still
  // finds both intact.
  if (fast) {
    std::string out;
    out.reserve(total);
    size_t from = 0;
    for (const Spot& sp : spots) {
      out.append(frame, from, sp.at - from);
      appendPlainJsonString(out, models[sp.v].text);
      // Swapping with an empty temporary gives the buffer back at once, which clear() need not do.
      std::string().swap(models[sp.v].text);  // consumed, as the library path moves it
      from = sp.at + sp.length;
    }
    out.append(frame, from, std::string::npos);
    return out;
  }
  for (int v = 0; v < 2; ++v)
    // Moved, not copied: a forest text can take hundreds of megabytes.
    doc["Models"][kVariantTypes[v]][models[v].modelType] = std::move(models[v].text);
  return doc.dump();
}

bool saveForestModels(const std::string& path, ForestModel models[2], const std::vector<std::string>& snp,
                      const std::vector<std::string>& indel) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant form fills the caller's own struct instead of a static one shared between
  // threads.
  localtime_r(&now, &local);
  const std::string header = "##Created on " + std::to_string(local.tm_year + 1900) + "-" +
                             std::to_string(local.tm_mon + 1) + "-" + std::to_string(local.tm_mday) +
                             " by Galvorin Inc \n";
  // The payload is built before the write is tried, so the models have lost their texts even when
  // this throws. Failure is reported only by exception; the return value is true whenever there is
  // one.
  if (!writeModelFile(path, header, modelPayload(models, snp, indel)))
    throw std::runtime_error("Failed to open the model file to write.");
  return true;
}

}  // namespace galvorin
