/*
 * Turns saved model text into plain arrays of nodes and leaves, and scores rows with them. Loading
 * first cuts the text into a header block and one block per tree, then checks the header, then
 * converts and checks the trees one by one. Scoring relies on those checks: the walk down a tree
 * indexes nodes, leaves and category words without testing them again. Raw class sums build up in
 * the caller's output buffer, where a softmax turns them into probabilities in place.
 */
#include "algo/learn/tree_model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_map>

#include "base/error.h"

namespace galvorin {
namespace learn {

namespace {

// The model text's name as the context of its errors.
ErrorContext fileContext(const std::string& path) {
  ErrorContext c;
  c.path = path;
  return c;
}

// decision_type packs a split's kind into four bits: bit 0 categorical, bit 1 the side missing
// values take, bits 2-3 the missing-value type. For example 10 (binary 1010) is a numerical split,
// default left, with type 2 (NaN is missing).
constexpr uint8_t kCategorical = 1;
constexpr uint8_t kDefaultLeft = 2;
constexpr int kMissingNone = 0;
constexpr int kMissingZero = 1;
constexpr int kMissingNaN = 2;
// LightGBM's zero, a float constant compared in double: a value this close to 0 is 0
// to its dense prediction (such values are dropped as zeros) and to its "zero is
// missing" split kind.
constexpr double kZeroThreshold = static_cast<double>(1e-35f);

inline int missingType(uint8_t kind) { return (kind >> 2) & 3; }

// Stripping '\r' here is what makes CRLF text work: "end of trees\r" would otherwise match no line
// test, and the last number of an array would fail to parse.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The items are views into the storage behind `s`, so that must outlive them. Runs of spaces yield
// no empty items: "1  2 " gives two.
std::vector<std::string_view> splitSpaces(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Fields of one block of key=value lines (the header, or one tree).
struct Block {
  std::string name;  // "header" or "Tree=N"
  // The values are views into the text given to fromText, so a block must not outlive that call. A
  // key repeated within a block keeps its last value.
  std::unordered_map<std::string, std::string_view> fields;
};

class Parser {
 public:
  explicit Parser(const std::string& source) : source_(source) {}

  // Being noreturn, it lets callers use an optional right after an "if absent, fail" test.
  [[noreturn]] void fail(const Block& block, const std::string& field, const std::string& what) const {
    std::string msg = "Model text " + source_ + ": " + block.name;
    if (!field.empty()) msg += ", field " + field;
    throw Error(msg + ": " + what, fileContext(source_));
  }

  // An absent key gives nullopt, while "key=" gives an empty view; the number parsers refuse the
  // latter.
  std::optional<std::string_view> get(const Block& b, const char* key) const {
    auto it = b.fields.find(key);
    if (it == b.fields.end()) return std::nullopt;
    return it->second;
  }

  long parseLong(const Block& b, const char* key, std::string_view text, long lo, long hi) const {
    const std::string s(text);
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    // The empty text needs its own test: strtol returns 0 for it with `end` at the terminator,
    // which looks like a full parse. A nonzero *end catches trailing characters, as in "12x".
    if (s.empty() || *end != '\0' || errno == ERANGE) fail(b, key, "\"" + s + "\" is not an integer");
    if (v < lo || v > hi)
      fail(b, key, s + " is out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
    return v;
  }

  // Takes whatever strtod takes, including "inf", "nan" and values that overflow to infinity.
  // Callers must apply their own limits, as the leaf and threshold checks do.
  double parseDouble(const Block& b, const char* key, std::string_view text) const {
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0') fail(b, key, "\"" + s + "\" is not a number");
    return v;
  }

  long requiredLong(const Block& b, const char* key, long lo, long hi) const {
    auto v = get(b, key);
    if (!v) fail(b, key, "missing");
    return parseLong(b, key, *v, lo, hi);
  }

  // An array field of exactly `size` values (absent or empty is taken as zero values).
  std::vector<std::string_view> array(const Block& b, const char* key, size_t size) const {
    auto v = get(b, key);
    std::vector<std::string_view> items = v ? splitSpaces(*v) : std::vector<std::string_view>{};
    if (items.size() != size)
      fail(b, key, std::to_string(items.size()) + " values where num_leaves and num_cat call for " +
                       std::to_string(size));
    return items;
  }

 private:
  // A reference, not a copy: the string must outlive the parser. fromText passes the model's own
  // source_, which it has set beforehand.
  const std::string& source_;
};

}  // namespace

TreeModel TreeModel::fromText(std::string_view text, const std::string& source) {
  TreeModel model;
  model.source_ = source;
  Parser p(model.source_);

  Block header;
  header.name = "header";
  std::vector<Block> trees;
  bool averageOutput = false, ended = false;
  // Points at the block that receives the next key. Growing `trees` may move its blocks, so the
  // pointer is taken anew after each emplace_back.
  Block* current = &header;
  size_t pos = 0;
  while (pos < text.size() && !ended) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty()) continue;
    if (line == "end of trees") {
      ended = true;
      break;
    }
    // This flag has no '=', so it must be tested before the search below, which skips such lines
    // and would lose it.
    if (line == "average_output") {
      averageOutput = true;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;  // "tree", section titles
    const std::string key(line.substr(0, eq));
    const std::string_view value = line.substr(eq + 1);
    if (key == "Tree") {
      trees.emplace_back();
      trees.back().name = "Tree=" + std::string(value);
      current = &trees.back();
      continue;
    }
    current->fields[key] = value;
  }

  if (averageOutput) p.fail(header, "average_output", "averaged outputs (random forest mode) are not supported");
  const long numClass = p.requiredLong(header, "num_class", 2, 1 << 16);
  const long perIteration = p.requiredLong(header, "num_tree_per_iteration", 1, 1 << 16);
  // The upper bound leaves room for the + 1 that turns the highest index into a column count held
  // in an int.
  const long maxFeature = p.requiredLong(header, "max_feature_idx", 0, std::numeric_limits<int32_t>::max() - 1);
  auto objective = p.get(header, "objective");
  if (!objective) p.fail(header, "objective", "missing");
  {
    const auto words = splitSpaces(*objective);
    const std::string expect = "num_class:" + std::to_string(numClass);
    if (words.size() != 2 || words[0] != "multiclass" || words[1] != expect)
      p.fail(header, "objective",
             "\"" + std::string(*objective) + "\" is not \"multiclass " + expect + "\" (only multi-class softmax models are taken)");
  }
  // Prediction gives tree t to class t % num_class, which holds only when each iteration has
  // exactly one tree per class.
  if (perIteration != numClass)
    p.fail(header, "num_tree_per_iteration",
           std::to_string(perIteration) + " differs from num_class " + std::to_string(numClass));
  model.numClasses_ = static_cast<int>(numClass);
  model.numFeatures_ = static_cast<int>(maxFeature + 1);
  if (auto names = p.get(header, "feature_names")) {
    for (std::string_view n : splitSpaces(*names)) model.featureNames_.emplace_back(n);
    if (model.featureNames_.size() != static_cast<size_t>(model.numFeatures_))
      p.fail(header, "feature_names",
             std::to_string(model.featureNames_.size()) + " names where max_feature_idx calls for " +
                 std::to_string(model.numFeatures_));
  }
  if (!ended) p.fail(header, "", "no \"end of trees\" line: the text is cut or not a model");
  // With 4 classes, 10 trees would leave classes 2 and 3 one tree short of the others.
  if (trees.size() % model.numClasses_ != 0)
    p.fail(header, "", std::to_string(trees.size()) + " trees is not a multiple of num_class " +
                           std::to_string(model.numClasses_));

  model.trees_.reserve(trees.size());
  for (const Block& b : trees) {
    if (auto linear = p.get(b, "is_linear")) {
      if (p.parseLong(b, "is_linear", *linear, 0, 1) == 1) p.fail(b, "is_linear", "linear trees are not supported");
    }
    const long leaves = p.requiredLong(b, "num_leaves", 1, std::numeric_limits<int32_t>::max());
    long numCat = 0;
    // A binary tree with L leaves has L - 1 splits, so no more than that can be categorical.
    if (auto c = p.get(b, "num_cat")) numCat = p.parseLong(b, "num_cat", *c, 0, leaves - 1);
    const size_t inner = static_cast<size_t>(leaves - 1);

    Tree tree;
    for (std::string_view v : p.array(b, "leaf_value", static_cast<size_t>(leaves))) {
      const double value = p.parseDouble(b, "leaf_value", v);
      // A non-finite score would turn every probability of its rows into NaN.
      if (!std::isfinite(value)) p.fail(b, "leaf_value", std::string(v) + " is not a finite number");
      tree.leaves.push_back(value);
    }
    const auto features = p.array(b, "split_feature", inner);
    const auto thresholds = p.array(b, "threshold", inner);
    const auto kinds = p.array(b, "decision_type", inner);
    const auto lefts = p.array(b, "left_child", inner);
    const auto rights = p.array(b, "right_child", inner);

    std::vector<uint32_t> boundaries;
    // Categorical split k owns the words from boundaries[k] up to boundaries[k + 1]. With "0 1 3",
    // split 0 has word 0 and split 1 has words 1 and 2; the last boundary is also the number of
    // words cat_threshold must hold.
    if (numCat > 0) {
      for (std::string_view v : p.array(b, "cat_boundaries", static_cast<size_t>(numCat + 1)))
        boundaries.push_back(static_cast<uint32_t>(p.parseLong(b, "cat_boundaries", v, 0, std::numeric_limits<int32_t>::max())));
      if (boundaries.front() != 0) p.fail(b, "cat_boundaries", "does not start at 0");
      for (size_t k = 1; k < boundaries.size(); ++k)
        if (boundaries[k] < boundaries[k - 1]) p.fail(b, "cat_boundaries", "is not ascending");
      for (std::string_view v : p.array(b, "cat_threshold", boundaries.back()))
        tree.catWords.push_back(static_cast<uint32_t>(p.parseLong(b, "cat_threshold", v, 0, 0xffffffffL)));
    } else {
      p.array(b, "cat_boundaries", 0);
      p.array(b, "cat_threshold", 0);
    }

    tree.nodes.resize(inner);
    for (size_t i = 0; i < inner; ++i) {
      Node& n = tree.nodes[i];
      n.feature = static_cast<int32_t>(p.parseLong(b, "split_feature", features[i], 0, maxFeature));
      n.kind = static_cast<uint8_t>(p.parseLong(b, "decision_type", kinds[i], 0, 15));
      if (missingType(n.kind) > kMissingNaN) p.fail(b, "decision_type", std::string(kinds[i]) + " has an unknown missing-value type");
      // With 4 leaves there are 3 nodes, so a child runs from -4 (leaf ~-4 = 3) to 2 (the last
      // node). The same range serves both sides.
      n.left = static_cast<int32_t>(p.parseLong(b, "left_child", lefts[i], -leaves, leaves - 2));
      n.right = static_cast<int32_t>(p.parseLong(b, "right_child", rights[i], -leaves, leaves - 2));
      const double t = p.parseDouble(b, "threshold", thresholds[i]);
      if (n.kind & kCategorical) {
        // For a categorical split the threshold is an index into the boundaries, not a value to
        // compare with. The negated range test also refuses NaN, before the cast to int.
        if (!(t >= 0 && t < static_cast<double>(numCat)) || t != std::floor(t))
          p.fail(b, "threshold", std::string(thresholds[i]) + " is not a categorical split index below num_cat " +
                                     std::to_string(numCat));
        const int k = static_cast<int>(t);
        n.catBegin = static_cast<int32_t>(boundaries[k]);
        n.catEnd = static_cast<int32_t>(boundaries[k + 1]);
      } else {
        // Every comparison with NaN is false, so such a split would send each compared value
        // right.
        if (std::isnan(t)) p.fail(b, "threshold", "NaN is not a split threshold");
        n.threshold = t;
      }
    }
    // Every node and leaf hangs from the root exactly once: a walk from the root then
    // ends at a leaf in at most num_leaves - 1 steps, whatever the input.
    if (inner > 0) {
      std::vector<uint8_t> nodeSeen(inner, 0), leafSeen(static_cast<size_t>(leaves), 0);
      std::vector<int32_t> stack{0};
      nodeSeen[0] = 1;
      // An explicit stack keeps a very deep, chain-like tree from exhausting the call stack.
      // Marking children when they are met, with the root marked beforehand, also catches a link
      // back to the root.
      while (!stack.empty()) {
        const Node& n = tree.nodes[static_cast<size_t>(stack.back())];
        stack.pop_back();
        for (int32_t child : {n.left, n.right}) {
          const char* field = child == n.left ? "left_child" : "right_child";
          uint8_t& seen = child >= 0 ? nodeSeen[static_cast<size_t>(child)] : leafSeen[static_cast<size_t>(~child)];
          if (seen)
            p.fail(b, field, (child >= 0 ? "node " + std::to_string(child) : "leaf " + std::to_string(~child)) +
                                 " is reached twice");
          seen = 1;
          if (child >= 0) stack.push_back(child);
        }
      }
      // Nodes that link only among themselves are never met by the walk, so reaching nothing twice
      // is not enough.
      for (size_t i = 0; i < inner; ++i)
        if (!nodeSeen[i]) p.fail(b, "left_child", "node " + std::to_string(i) + " is not reached from the root");
      for (size_t i = 0; i < leafSeen.size(); ++i)
        if (!leafSeen[i]) p.fail(b, "left_child", "leaf " + std::to_string(i) + " is not reached from the root");
    }
    model.trees_.push_back(std::move(tree));
  }
  return model;
}

// `row` must hold numFeatures() values: feature indices were checked against that count at load,
// and nothing is checked here.
double TreeModel::treeValue(const Tree& tree, const double* row) {
  if (tree.nodes.empty()) return tree.leaves[0];
  int32_t at = 0;
  for (;;) {
    const Node& n = tree.nodes[static_cast<size_t>(at)];
    double x = row[n.feature];
    bool left;
    if (n.kind & kCategorical) {
      // The category is the value truncated toward zero, as an int: -0.5 is category
      // 0; what truncates below 0, or past the int range, is no category.
      if (std::isnan(x) || x <= -1.0 || x >= 2147483648.0) {
        left = false;
      } else {
        const uint32_t v = static_cast<uint32_t>(x);
        // Category 37 is bit 5 of the split's second word (37 >> 5 = 1, 37 & 31 = 5). The word
        // test comes first, so a category past the split's own words goes right without reading
        // another split's.
        const uint32_t word = v >> 5;
        left = word < static_cast<uint32_t>(n.catEnd - n.catBegin) &&
               ((tree.catWords[static_cast<size_t>(n.catBegin) + word] >> (v & 31)) & 1u);
      }
    } else {
      // With type none, NaN is compared as 0. With type zero, NaN becomes 0 and so takes the
      // default side along with real zeros. With type NaN, only NaN takes the default side and 0
      // is compared as usual.
      const int missing = missingType(n.kind);
      if (std::isnan(x) && missing != kMissingNaN) x = 0.0;
      if ((missing == kMissingZero && std::fabs(x) <= kZeroThreshold) || (missing == kMissingNaN && std::isnan(x)))
        left = (n.kind & kDefaultLeft) != 0;
      else
        left = x <= n.threshold;
    }
    const int32_t next = left ? n.left : n.right;
    if (next < 0) return tree.leaves[static_cast<size_t>(~next)];
    at = next;
  }
}

// No column count is passed, so none can be checked: the caller must supply numFeatures() values
// and room for numClasses() results.
void TreeModel::predictRow(const double* row, double* probs) const { predictBlock(row, 1, numFeatures_, probs); }

void TreeModel::predictBlock(const double* input, size_t rows, size_t cols, double* out) const {
  const size_t k = static_cast<size_t>(numClasses_);
  std::fill(out, out + rows * k, 0.0);
  // The trees see the rows as LightGBM's dense prediction hands them on: every value
  // within its zero is 0. Done once per block (a copy only when some value needs it),
  // not at every node.
  const double* data = input;
  const size_t n = rows * cols;
  // Looks for the first tiny nonzero value. Exact zeros need no change and NaN fails the
  // comparison, so neither forces a copy.
  size_t first = 0;
  while (first < n && !(std::fabs(input[first]) <= kZeroThreshold && input[first] != 0.0)) ++first;
  // Per thread, so concurrent predictions on one model do not share it, and its capacity is reused
  // from block to block.
  thread_local std::vector<double> block;
  if (first < n) {
    block.assign(input, input + n);
    for (size_t i = first; i < n; ++i)
      if (std::fabs(block[i]) <= kZeroThreshold) block[i] = 0.0;
    data = block.data();
  }
  // Tree by tree over the block keeps one tree in cache while it meets every row; each
  // class still adds its trees in file order, so the sums are those of a row-by-row walk.
  for (size_t t = 0; t < trees_.size(); ++t) {
    const Tree& tree = trees_[t];
    // With 4 classes, tree 5 adds to class 1 of every row; the stride k steps from one row's score
    // to the next.
    double* score = out + t % k;
    for (size_t r = 0; r < rows; ++r) score[r * k] += treeValue(tree, data + r * cols);
  }
  for (size_t r = 0; r < rows; ++r) {
    double* probs = out + r * k;
    // Subtracting the largest score leaves the ratios unchanged but keeps exp from overflowing:
    // scores 1000 and 999 become exp(0) = 1 and exp(-1) = 0.368, giving 0.731 and 0.269. The
    // largest term is 1, so the sum cannot be 0.
    double top = probs[0];
    for (size_t c = 1; c < k; ++c) top = std::max(top, probs[c]);
    double sum = 0.0;
    for (size_t c = 0; c < k; ++c) {
      probs[c] = std::exp(probs[c] - top);
      sum += probs[c];
    }
    for (size_t c = 0; c < k; ++c) probs[c] /= sum;
  }
}

void TreeModel::predict(const double* data, size_t rows, size_t cols, std::vector<double>& out) const {
  // A wrong column count would shift every row after the first, or read past the matrix.
  if (cols != static_cast<size_t>(numFeatures_))
    throw Error("Model text " + source_ + ": prediction rows have " + std::to_string(cols) +
                    " columns but the model takes " + std::to_string(numFeatures_) + " (max_feature_idx + 1)",
                fileContext(source_));
  const size_t k = static_cast<size_t>(numClasses_);
  out.assign(rows * k, 0.0);
  // Bounds the work per tree pass and the size of the zeroed copy. 600 rows go as 256, 256 and 88;
  // the results do not depend on the cut, since each row is scored on its own.
  constexpr size_t kBlockRows = 256;
  for (size_t r = 0; r < rows; r += kBlockRows)
    predictBlock(data + r * cols, std::min(kBlockRows, rows - r), cols, out.data() + r * k);
}

}  // namespace learn
}  // namespace galvorin
