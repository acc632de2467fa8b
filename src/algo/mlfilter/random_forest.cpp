/*
 * Turns forest text into flat arrays of nodes and walks rows through them to count votes. Loading
 * checks each index, class and tree shape as it reads, so the walks follow node, column and
 * category indices without checks of their own. Plain walks compare the row's values directly;
 * masked walks try surrogates and then training counts when a value is missing. join() moves trees
 * between loaded forests without reading text again. Prediction only reads the stored arrays and
 * keeps its working state in locals, which is why concurrent calls need no lock.
 */
#include "algo/mlfilter/random_forest.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/core.hpp>

namespace galvorin {
namespace {

// Throws std::runtime_error, which the cv::Exception handler in fromYaml does not catch, so the
// message reaches the caller with the source named once.
[[noreturn]] void refuse(const std::string& source, const std::string& what) {
  throw std::runtime_error(source + ": " + what);
}

// An absent key gives an empty vector rather than an error; fromYaml relies on this to treat
// var_idx, var_type and the category lists as optional.
std::vector<int32_t> readInts(const cv::FileNode& node) {
  std::vector<int32_t> out;
  if (node.empty()) return out;
  if (node.isSeq()) {
    for (const cv::FileNode& n : node) out.push_back(static_cast<int>(n));
    return out;
  }
  cv::Mat m;
  node >> m;  // a matrix written as "!!opencv-matrix"
  m.convertTo(m, CV_32S);
  out.assign(m.begin<int32_t>(), m.end<int32_t>());
  return out;
}

}  // namespace

// Builds the forest in dependency order: the variable columns and category maps must be ready
// before any split is read, because readSplit translates its variable through both. Any refusal
// leaves by exception, so no half-read forest is returned.
RandomForest RandomForest::fromYaml(const std::string& text, const std::string& source, int expectedVars) {
  RandomForest forest;
  try {
    cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    const cv::FileNode root = fs["my_model"];
    if (root.empty() || !root.isMap()) refuse(source, "no forest under \"my_model\"");
    const int nclasses = static_cast<int>(root["nclasses"]);
    if (nclasses != 2) refuse(source, "the forest has " + std::to_string(nclasses) + " classes, not 2");
    if (!root["is_classifier"].empty() && static_cast<int>(root["is_classifier"]) != 1)
      refuse(source, "the forest is not a classifier");
    const int varAll = static_cast<int>(root["var_all"]);
    const int varCount = static_cast<int>(root["var_count"]);
    if (varAll <= 0 || varCount <= 0 || varCount > varAll)
      refuse(source, "the forest has no valid variable count (var_all " + std::to_string(varAll) + ", var_count " +
                         std::to_string(varCount) + ")");
    // A negative expectedVars skips this check. The comparison is with var_all, the width of a
    // row, and not with var_count, the number of variables splits may use.
    if (expectedVars >= 0 && varAll != expectedVars)
      refuse(source, "the forest reads " + std::to_string(varAll) + " variables but " + std::to_string(expectedVars) +
                         " features are given");
    forest.numVars_ = varAll;

    // Active variable -> row column.
    std::vector<int32_t> columns = readInts(root["var_idx"]);
    if (columns.empty()) {
      if (varCount != varAll) refuse(source, "var_count differs from var_all without var_idx");
      for (int i = 0; i < varCount; ++i) columns.push_back(i);
    }
    if (static_cast<int>(columns.size()) != varCount) refuse(source, "var_idx does not hold var_count entries");
    for (int32_t c : columns)
      if (c < 0 || c >= varAll) refuse(source, "var_idx names column " + std::to_string(c));

    // Categorical variables: their index among the categorical ones, and their maps.
    const std::vector<int32_t> varType = readInts(root["var_type"]);
    // Types 0, 1, 0, 1 give catIndex -1, 0, -1, 1: ordered variables keep -1, categorical ones are
    // numbered in order of appearance. Without var_type, every variable keeps -1.
    std::vector<int32_t> catIndex(varCount, -1);
    int ncat = 0;
    for (int i = 0; i < varCount && i < static_cast<int>(varType.size()); ++i)
      if (varType[i]) catIndex[i] = ncat++;
    const std::vector<int32_t> catCount = readInts(root["cat_count"]);
    const std::vector<int32_t> catMap = readInts(root["cat_map"]);
    if (ncat > 0) {
      if (static_cast<int>(catCount.size()) < ncat) refuse(source, "cat_count is shorter than the categorical variables");
      size_t at = 0;
      for (int ci = 0; ci < ncat; ++ci) {
        // The negative test comes first because the sum is unsigned and a negative count would
        // wrap. With counts 2 and 3 the maps are entries 0-1 and 2-4 of cat_map, so it needs at
        // least five entries.
        if (catCount[ci] < 0 || at + catCount[ci] > catMap.size()) refuse(source, "cat_map is shorter than cat_count");
        std::vector<int32_t> m(catMap.begin() + at, catMap.begin() + at + catCount[ci]);
        // category() searches the map by bisection, which needs ascending order.
        if (!std::is_sorted(m.begin(), m.end())) refuse(source, "cat_map is not sorted");
        forest.catMaps_.push_back(std::move(m));
        at += catCount[ci];
      }
    }

    // Fills one primary or surrogate split. It appends to tree.cats and tree.sets but never to
    // tree.nodes or tree.surrogates, so a reference to an element of tree.surrogates stays valid
    // as the `node` argument.
    auto readSplit = [&](const cv::FileNode& s, const std::string& at, Node& node, Tree& tree) {
      const int var = static_cast<int>(s["var"]);
      if (s["var"].empty() || var < 0 || var >= varCount) refuse(source, at + " splits on variable " + std::to_string(var));
      // From here the node names a row column, so the walks need no var_idx. catIndex is still
      // looked up with the untranslated number, since it is counted over active variables.
      node.var = columns[var];
      if (!s["le"].empty() || !s["gt"].empty()) {
        node.kind = s["le"].empty() ? kGt : kLe;
        node.threshold = static_cast<float>(static_cast<double>(s[node.kind == kLe ? "le" : "gt"]));
      } else if (!s["in"].empty() || !s["not_in"].empty()) {
        node.kind = s["in"].empty() ? kNotIn : kIn;
        // Node::cat has 16 bits, so the last index that fits is 65535. Surrogates count towards
        // this limit too, as they share tree.cats.
        if (tree.cats.size() > 0xFFFF) refuse(source, at + ": too many categorical splits in one tree");
        node.cat = static_cast<uint16_t>(tree.cats.size());
        CatSplit cs;
        cs.catVar = catIndex[var];
        std::vector<int32_t> set = readInts(s[node.kind == kIn ? "in" : "not_in"]);
        // Both walks look a category up with binary_search, so the set is sorted here once,
        // whatever order the text lists it in.
        std::sort(set.begin(), set.end());
        cs.begin = static_cast<int32_t>(tree.sets.size());
        tree.sets.insert(tree.sets.end(), set.begin(), set.end());
        cs.end = static_cast<int32_t>(tree.sets.size());
        tree.cats.push_back(cs);
      } else {
        refuse(source, at + " has a split of no known kind");
      }
    };

    const cv::FileNode trees = root["trees"];
    if (trees.empty() || !trees.isSeq() || trees.size() == 0) refuse(source, "the forest has no trees");
    const int ntrees = root["ntrees"].empty() ? static_cast<int>(trees.size()) : static_cast<int>(root["ntrees"]);
    if (ntrees != static_cast<int>(trees.size()))
      refuse(source, "ntrees is " + std::to_string(ntrees) + " but " + std::to_string(trees.size()) + " trees follow");

    int t = 0;
    for (const cv::FileNode& treeNode : trees) {
      const std::string where = "tree " + std::to_string(t);
      const cv::FileNode nodes = treeNode["nodes"];
      if (nodes.empty() || !nodes.isSeq() || nodes.size() == 0) refuse(source, where + " has no nodes");
      Tree tree;
      // Nodes come in pre-order: an inner node is followed by its left, then its right
      // subtree. Open inner nodes wait on a stack for their children.
      std::vector<int32_t> open;
      // Example: an inner root with two leaves. Node 0 is pushed with right -2; node 1 changes
      // that to -1, being the left child; node 2 sets right to 2 and pops node 0. The stack is
      // then empty, so a fourth node would be refused.
      int n = 0;
      for (const cv::FileNode& nn : nodes) {
        const std::string at = where + " node " + std::to_string(n);
        if (n > 0 && open.empty()) refuse(source, at + " follows a complete tree");
        Node node;
        const int32_t self = static_cast<int32_t>(tree.nodes.size());
        // The top open node gets its left child (always the node after it) first and
        // its right one second; -2 marks one still waiting for its left child.
        if (!open.empty()) {
          // This reference must not outlive the block: the push_back into tree.nodes further down
          // may move the array.
          Node& parent = tree.nodes[open.back()];
          if (parent.right == -2) {
            parent.right = -1;
          } else {
            parent.right = self;
            // Popped before this node can be pushed itself, so the top of the stack is always the
            // nearest ancestor still short of a child.
            open.pop_back();
          }
        }
        tree.counts.push_back(static_cast<int32_t>(static_cast<double>(nn["sample_count"])));
        // Recorded for leaves as well, which get an empty range, so that surrogateBegin stays
        // indexed by node number.
        tree.surrogateBegin.push_back(static_cast<int32_t>(tree.surrogates.size()));
        const cv::FileNode splits = nn["splits"];
        if (splits.empty()) {
          const cv::FileNode cls = nn["norm_class_idx"];
          // Without norm_class_idx the class is the rounded value, so 0.9999 counts as 1.
          const int c = cls.empty() ? static_cast<int>(std::lround(static_cast<double>(nn["value"])))
                                    : static_cast<int>(cls);
          if (c != 0 && c != 1) refuse(source, at + " has class " + std::to_string(c));
          node.leafClass = static_cast<uint8_t>(c);
        } else {
          if (!splits.isSeq() || splits.size() == 0) refuse(source, at + " has an empty split list");
          // The first split decides; the others stand in for it when its variable is
          // marked missing.
          bool primary = true;
          for (const cv::FileNode& s : splits) {
            Node& target = primary ? node : tree.surrogates.emplace_back();
            readSplit(s, at, target, tree);
            primary = false;
          }
          node.right = -2;
          open.push_back(self);
        }
        tree.nodes.push_back(node);
        ++n;
      }
      if (!open.empty()) refuse(source, where + " ends before all its nodes have two children");
      // The closing entry lets the last node read its range end at index + 1 like the others.
      tree.surrogateBegin.push_back(static_cast<int32_t>(tree.surrogates.size()));
      // tree.cats also holds categorical surrogates, so one of those is enough to turn the
      // interleaved walk off, even if the primary splits are all ordered.
      forest.ordered_ = forest.ordered_ && tree.cats.empty();
      forest.trees_.push_back(std::move(tree));
      ++t;
    }
  } catch (const cv::Exception& e) {
    refuse(source, std::string("the forest text does not read: ") + e.what());
  }
  return forest;
}

// Takes the parts by value and moves the trees out of them, so node arrays are not copied.
// Everything is compared before the first tree moves. Category maps must match because the sets
// stored in the trees are read through them.
RandomForest RandomForest::join(std::vector<RandomForest> parts) {
  if (parts.empty()) throw std::invalid_argument("RandomForest::join: no forests");
  RandomForest out = std::move(parts.front());
  size_t total = out.trees_.size();
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].numVars_ != out.numVars_ || parts[i].catMaps_ != out.catMaps_)
      throw std::invalid_argument("RandomForest::join: the forests read different variables");
    total += parts[i].trees_.size();
  }
  out.trees_.reserve(total);
  for (size_t i = 1; i < parts.size(); ++i) {
    out.ordered_ = out.ordered_ && parts[i].ordered_;
    for (Tree& t : parts[i].trees_) out.trees_.push_back(std::move(t));
  }
  return out;
}

// Returns the position in the variable's map, or the rounded value itself when there is no map; -1
// means unknown. With map 3, 7, 9 the value 7.2 rounds to 7 and gives 1, while 8 gives -1. NaN is
// caught first, as lround has no defined result for it.
int RandomForest::category(int32_t catVar, float v) const {
  if (std::isnan(v)) return -1;
  const int c = static_cast<int>(std::lround(v));
  if (catVar < 0 || catVar >= static_cast<int32_t>(catMaps_.size())) return c;
  const std::vector<int32_t>& m = catMaps_[catVar];
  auto it = std::lower_bound(m.begin(), m.end(), c);
  return it != m.end() && *it == c ? static_cast<int>(it - m.begin()) : -1;
}

bool RandomForest::goesLeft(const Tree& tree, const Node& node, float v) const {
  // The inequality acts as an exclusive or that flips the answer for gt. With threshold 0.5, the
  // value 0.4 goes left under le and right under gt.
  if (node.kind == kLe || node.kind == kGt) return (v <= node.threshold) != (node.kind == kGt);
  const CatSplit& cs = tree.cats[node.cat];
  const int c = category(cs.catVar, v);
  // Negative categories are never looked up, so an unknown one counts as unlisted: right under in,
  // left under not_in.
  const bool listed = c >= 0 && std::binary_search(tree.sets.begin() + cs.begin, tree.sets.begin() + cs.end, c);
  return node.kind == kIn ? listed : !listed;
}

// The caller keeps t below numTrees() and gives numVars() entries in both row and missing. A
// missing value is never read from row.
int RandomForest::treeClass(size_t t, const float* row, const uint8_t* missing) const {
  const Tree& tree = trees_[t];
  int32_t at = 0;
  while (tree.nodes[at].kind != kLeaf) {
    const Node& node = tree.nodes[at];
    const int32_t right = node.right, left = at + 1;
    int dir = 0;
    if (!missing[node.var]) {
      dir = goesLeft(tree, node, row[node.var]) ? -1 : 1;
    } else {
      // dir stays 0 until a surrogate with a present variable decides, so the first usable one in
      // stored order wins.
      for (int32_t s = tree.surrogateBegin[at]; s < tree.surrogateBegin[at + 1] && !dir; ++s) {
        const Node& sur = tree.surrogates[s];
        if (!missing[sur.var]) dir = goesLeft(tree, sur, row[sur.var]) ? -1 : 1;
      }
      // No variable of the node is present: the side more training rows took.
      if (!dir) dir = tree.counts[right] - tree.counts[left] < 0 ? -1 : 1;
    }
    at = dir < 0 ? left : right;
  }
  return tree.nodes[at].leafClass;
}

double RandomForest::probability(const float* row, const uint8_t* missing) const {
  if (trees_.empty()) return std::nan("");
  size_t votes = 0;
  for (size_t t = 0; t < trees_.size(); ++t) votes += treeClass(t, row, missing);
  // Divided in 32 bits, as in the unmasked overload, so equal votes give the same result from
  // both: 1 vote of 10 returns 0.1f widened to double, slightly above 0.1.
  return static_cast<float>(votes) / static_cast<float>(trees_.size());
}

int RandomForest::treeClass(size_t t, const float* row) const {
  const Tree& tree = trees_[t];
  const Node* node = &tree.nodes[0];
  while (node->kind != kLeaf) {
    const float v = row[node->var];
    bool left;
    if (node->kind == kLe || node->kind == kGt) {
      // NaN compares false: right under le, left under gt.
      left = (v <= node->threshold) != (node->kind == kGt);
    } else {
      const CatSplit& cs = tree.cats[node->cat];
      const int c = category(cs.catVar, v);
      const bool listed = c >= 0 && std::binary_search(tree.sets.begin() + cs.begin, tree.sets.begin() + cs.end, c);
      left = node->kind == kIn ? listed : !listed;
    }
    // node + 1 is always in the array: the loader accepts a tree only if every inner node is
    // followed by its left child.
    node = left ? node + 1 : &tree.nodes[node->right];
  }
  return node->leafClass;
}

double RandomForest::probability(const float* row) const {
  // A default-built forest has no trees and yields NaN, which compares false with any cutoff under
  // <, <=, > and >=.
  if (trees_.empty()) return std::nan("");
  size_t votes = 0, t = 0;
  if (ordered_) {
    // Four trees walked side by side: their node loads overlap instead of waiting on
    // each other, and the step is a select rather than a branch.
    constexpr size_t kLanes = 4;
    // With 102 ordered trees this loop takes 100 in 25 groups and leaves 2 for the single walk
    // below. If ordered_ is false, t is still 0 there and all trees take the single walk.
    for (; t + kLanes <= trees_.size(); t += kLanes) {
      const Node* base[kLanes];
      int32_t at[kLanes];
      for (size_t k = 0; k < kLanes; ++k) {
        base[k] = trees_[t + k].nodes.data();
        at[k] = 0;
      }
      for (bool moving = true; moving;) {
        moving = false;
        for (size_t k = 0; k < kLanes; ++k) {
          const Node& n = base[k][at[k]];
          // A lane that has reached its leaf stays put while the others go on; the group ends
          // after a pass in which no lane moves.
          if (n.kind == kLeaf) continue;
          // Tests only for le and gt, which is valid because ordered_ rules out categorical nodes
          // here.
          const bool left = (row[n.var] <= n.threshold) != (n.kind == kGt);
          at[k] = left ? at[k] + 1 : n.right;
          moving = true;
        }
      }
      for (size_t k = 0; k < kLanes; ++k) votes += base[k][at[k]].leafClass;
    }
  }
  for (; t < trees_.size(); ++t) votes += treeClass(t, row);
  // The vote share as a 32-bit float: the cutoff it is compared with is one too.
  return static_cast<float>(votes) / static_cast<float>(trees_.size());
}

}  // namespace galvorin
