#include "algo/mlfilter/forest_trainer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include <opencv2/core.hpp>

namespace galvorin {
namespace {

struct Split {
  int var = 0;
  float c = 0;
  bool inversed = false;  // "gt": v <= c goes right
  double quality = 0;
};

struct Node {
  int depth = 0;
  int count = 0;  // rows reaching the node, bootstrap duplicates included
  int cls = 0;
  double risk = 0;
  int left = -1, right = -1;
  std::vector<Split> splits;  // primary first, then surrogates by falling quality
};

using Tree = std::vector<Node>;  // pre-order: a node's left child follows it

// One row's way down: the first split whose variable is present decides; with none,
// the side that more training rows took.
int leafOf(const Tree& tree, const float* x, const uint8_t* m) {
  int at = 0;
  while (tree[at].left >= 0) {
    const Node& node = tree[at];
    int dir = 0;
    for (const Split& s : node.splits) {
      if (m[s.var]) continue;
      const bool left = (x[s.var] <= s.c) != s.inversed;
      dir = left ? -1 : 1;
      break;
    }
    if (!dir) dir = tree[node.right].count - tree[node.left].count < 0 ? -1 : 1;
    at = dir < 0 ? node.left : node.right;
  }
  return at;
}

// Grows one tree over a bootstrap. Every variable keeps the node's rows that have a
// value for it sorted by that value, in one buffer per variable; a split partitions
// each node's range stably into its children's, so nothing is sorted again below
// the root. Thresholds lie only between distinct values, so the order among equal
// values does not change any choice.
class Grower {
 public:
  Grower(const TrainingRows& rows, const RowOrder& order, const ForestParams& p, cv::RNG& rng, TreeTrace* trace)
      : rows_(rows), order_(&order), p_(p), rng_(rng), trace_(trace), vars_(rows.f) {
    std::iota(vars_.begin(), vars_.end(), 0);
  }

  Tree grow(const std::vector<int>& sample) {
    const int m = static_cast<int>(sample.size()), f = rows_.f;
    label_.resize(m);
    dir_.assign(m, 0);
    all_.resize(m);
    for (int s = 0; s < m; ++s) {
      label_[s] = rows_.y[sample[s]] != 0 ? 1 : 0;
      all_[s] = s;
    }
    // The bootstrap slots of each row, grouped by row: walking the rows in value order
    // and emitting their slots gives each variable's sorted entries without a sort.
    const int n = rows_.n;
    slotBegin_.assign(n + 1, 0);
    for (int s = 0; s < m; ++s) ++slotBegin_[sample[s] + 1];
    for (int r = 0; r < n; ++r) slotBegin_[r + 1] += slotBegin_[r];
    slotsByRow_.resize(m);
    fill_.assign(slotBegin_.begin(), slotBegin_.end() - 1);
    for (int s = 0; s < m; ++s) slotsByRow_[fill_[sample[s]]++] = s;
    sorted_.assign(f, {});
    std::vector<Range> ranges(f);
    for (int v = 0; v < f; ++v) {
      std::vector<Entry>& b = sorted_[v];
      b.reserve(m);
      for (int32_t r : (*order_)[v]) {
        const float value = x(r, v);
        for (int k = slotBegin_[r]; k < slotBegin_[r + 1]; ++k) b.push_back({value, slotsByRow_[k]});
      }
      ranges[v] = {0, static_cast<int>(b.size())};
    }
    Tree tree;
    build(tree, {0, m}, ranges, 0);
    return tree;
  }

 private:
  struct Entry {
    float value;
    int slot;  // position in the bootstrap
  };
  struct Range {
    int begin, end;
  };

  float x(int r, int v) const { return rows_.x[static_cast<size_t>(r) * rows_.f + v]; }
  bool missing(int r, int v) const { return rows_.mask[static_cast<size_t>(r) * rows_.f + v] != 0; }

  int build(Tree& tree, Range all, const std::vector<Range>& ranges, int depth) {
    const int self = static_cast<int>(tree.size());
    tree.emplace_back();
    const int count = all.end - all.begin;
    int ones = 0;
    for (int k = all.begin; k < all.end; ++k) ones += label_[all_[k]];
    {
      Node& node = tree[self];
      node.depth = depth;
      node.count = count;
      node.cls = ones > count - ones ? 1 : 0;
      node.risk = std::min(ones, count - ones);
    }
    if (count <= p_.minSampleCount || depth >= p_.maxDepth || ones == 0 || ones == count) return self;

    // A fresh random choice of the variables this node may split on.
    for (int k = 0; k < p_.nactiveVars; ++k) std::swap(vars_[k], vars_[k + rng_.uniform(0, rows_.f - k)]);
    if (trace_) trace_->activeVars.emplace_back(vars_.begin(), vars_.begin() + p_.nactiveVars);
    Split best;
    bool found = false;
    for (int k = 0; k < p_.nactiveVars; ++k) {
      Split s;
      const int v = vars_[k];
      if (giniSplit(v, ranges[v], s) && (!found || s.quality > best.quality)) {
        best = s;
        found = true;
      }
    }
    if (!found) return self;

    // Directions: -1 left, 1 right, 0 while unknown (the primary value is missing).
    for (int k = all.begin; k < all.end; ++k) dir_[all_[k]] = 0;
    int nl = 0, nr = 0;
    for (int k = ranges[best.var].begin; k < ranges[best.var].end; ++k) {
      const Entry& e = sorted_[best.var][k];
      dir_[e.slot] = e.value <= best.c ? -1 : 1;
      (dir_[e.slot] < 0 ? nl : nr)++;
    }
    const bool unknown = nl + nr < count;
    std::vector<Split> splits{best};
    if (p_.useSurrogates) {
      std::vector<Split> surrogates;
      for (int v = 0; v < rows_.f; ++v) {
        Split s;
        if (v != best.var && surrogateSplit(v, ranges[v], std::max(nl, nr), s)) surrogates.push_back(s);
      }
      std::stable_sort(surrogates.begin(), surrogates.end(),
                       [](const Split& a, const Split& b) { return a.quality > b.quality; });
      splits.insert(splits.end(), surrogates.begin(), surrogates.end());
    }
    if (unknown) {
      // Surrogates, best first, route what is still unknown; the rest go the way most
      // known rows went.
      for (size_t s = 1; s < splits.size(); ++s) {
        const Split& sp = splits[s];
        for (int k = ranges[sp.var].begin; k < ranges[sp.var].end; ++k) {
          const Entry& e = sorted_[sp.var][k];
          if (dir_[e.slot]) continue;
          dir_[e.slot] = ((e.value <= sp.c) != sp.inversed) ? -1 : 1;
        }
      }
      const int8_t majority = nr - nl < 0 ? -1 : 1;
      for (int k = all.begin; k < all.end; ++k)
        if (!dir_[all_[k]]) dir_[all_[k]] = majority;
    }
    const int left = partition(all_, all);
    if (left == all.begin || left == all.end) return self;
    std::vector<Range> lr(rows_.f), rr(rows_.f);
    for (int v = 0; v < rows_.f; ++v) {
      const int mid = partitionEntries(sorted_[v], ranges[v]);
      lr[v] = {ranges[v].begin, mid};
      rr[v] = {mid, ranges[v].end};
    }
    tree[self].splits = std::move(splits);
    const int l = build(tree, {all.begin, left}, lr, depth + 1);
    const int r = build(tree, {left, all.end}, rr, depth + 1);
    tree[self].left = l;
    tree[self].right = r;
    return self;
  }

  // Stable partition of a range by direction: the left side first; returns its end.
  int partition(std::vector<int>& slots, Range range) {
    scratchSlots_.clear();
    int out = range.begin;
    for (int k = range.begin; k < range.end; ++k) {
      if (dir_[slots[k]] < 0) slots[out++] = slots[k];
      else scratchSlots_.push_back(slots[k]);
    }
    std::copy(scratchSlots_.begin(), scratchSlots_.end(), slots.begin() + out);
    return out;
  }
  int partitionEntries(std::vector<Entry>& entries, Range range) {
    scratch_.clear();
    int out = range.begin;
    for (int k = range.begin; k < range.end; ++k) {
      if (dir_[entries[k].slot] < 0) entries[out++] = entries[k];
      else scratch_.push_back(entries[k]);
    }
    std::copy(scratch_.begin(), scratch_.end(), entries.begin() + out);
    return out;
  }

  // Between two distinct neighbours; never on the upper one, whose rows must go right.
  static float midpoint(float a, float b) {
    const float c = static_cast<float>((static_cast<double>(a) + b) * 0.5);
    return c < b ? c : a;
  }

  bool giniSplit(int v, Range range, Split& out) const {
    const Entry* e = sorted_[v].data();
    int r1 = 0;
    for (int k = range.begin; k < range.end; ++k) r1 += label_[e[k].slot];
    int r0 = range.end - range.begin - r1, l0 = 0, l1 = 0;
    bool found = false;
    for (int k = range.begin; k + 1 < range.end; ++k) {
      if (label_[e[k].slot]) ++l1, --r1;
      else ++l0, --r0;
      if (!(e[k].value < e[k + 1].value)) continue;
      const double L = l0 + l1, R = r0 + r1;
      const double q = (double(l0) * l0 + double(l1) * l1) / L + (double(r0) * r0 + double(r1) * r1) / R;
      if (!found || q > out.quality) {
        out.var = v;
        out.c = midpoint(e[k].value, e[k + 1].value);
        out.inversed = false;
        out.quality = q;
        found = true;
      }
    }
    return found;
  }

  // The threshold on v that sends the most rows of known direction the way the
  // primary split sends them; kept only when it beats sending them all one way.
  bool surrogateSplit(int v, Range range, int majority, Split& out) const {
    const Entry* e = sorted_[v].data();
    int L = 0, R = 0;
    for (int k = range.begin; k < range.end; ++k) {
      const int8_t d = dir_[e[k].slot];
      L += d < 0;
      R += d > 0;
    }
    int ll = 0, rl = 0, last = -1;
    bool found = false;
    // Rows of unknown direction take no part: compare each known row with the next
    // known one.
    for (int k = range.begin; k < range.end; ++k) {
      const int8_t d = dir_[e[k].slot];
      if (!d) continue;
      if (last >= 0 && e[last].value < e[k].value) {
        const int straight = ll + (R - rl), inverse = rl + (L - ll);
        const bool inv = inverse > straight;
        const double q = inv ? inverse : straight;
        if (!found || q > out.quality) {
          out.var = v;
          out.c = midpoint(e[last].value, e[k].value);
          out.inversed = inv;
          out.quality = q;
          found = true;
        }
      }
      (d < 0 ? ll : rl)++;
      last = k;
    }
    return found && out.quality > majority;
  }

  const TrainingRows& rows_;
  const RowOrder* order_;
  const ForestParams& p_;
  cv::RNG& rng_;
  TreeTrace* trace_;
  std::vector<int> vars_;
  std::vector<uint8_t> label_;  // per slot
  std::vector<int8_t> dir_;     // per slot, for the node being split
  std::vector<int> all_;        // every slot, grouped by node
  std::vector<std::vector<Entry>> sorted_;
  std::vector<Entry> scratch_;
  std::vector<int> scratchSlots_;
  std::vector<int> slotBegin_, fill_, slotsByRow_;
};

void writeTree(cv::FileStorage& fs, const Tree& tree) {
  fs.startWriteStruct("", cv::FileNode::MAP);
  fs << "best_tree_idx" << -1;
  fs.startWriteStruct("nodes", cv::FileNode::SEQ);
  for (const Node& node : tree) {
    fs.startWriteStruct("", cv::FileNode::MAP);
    fs << "depth" << node.depth << "sample_count" << node.count << "value" << static_cast<double>(node.cls)
       << "norm_class_idx" << node.cls << "Tn" << 0 << "complexity" << 0 << "alpha" << 0.0 << "node_risk"
       << node.risk << "tree_risk" << 0.0 << "tree_error" << 0.0;
    if (!node.splits.empty()) {
      fs.startWriteStruct("splits", cv::FileNode::SEQ);
      for (const Split& s : node.splits) {
        fs.startWriteStruct("", cv::FileNode::MAP | cv::FileNode::FLOW);
        fs << "var" << s.var << "quality" << s.quality << (s.inversed ? "gt" : "le") << s.c;
        fs.endWriteStruct();
      }
      fs.endWriteStruct();
    }
    fs.endWriteStruct();
  }
  fs.endWriteStruct();
  fs.endWriteStruct();
}

}  // namespace

RowOrder sortRowsByValue(const TrainingRows& rows) {
  RowOrder order(rows.f);
  for (int v = 0; v < rows.f; ++v) {
    std::vector<int32_t>& o = order[v];
    o.reserve(rows.n);
    for (int r = 0; r < rows.n; ++r)
      if (!rows.mask[static_cast<size_t>(r) * rows.f + v]) o.push_back(r);
    const float* x = rows.x;
    const int f = rows.f;
    std::sort(o.begin(), o.end(), [x, f, v](int32_t a, int32_t b) {
      return x[static_cast<size_t>(a) * f + v] < x[static_cast<size_t>(b) * f + v];
    });
  }
  return order;
}

std::string growForest(const TrainingRows& rows, const ForestParams& params, int32_t seed,
                       std::vector<TreeTrace>* trace) {
  if (rows.n <= 0 || rows.f <= 0) throw std::invalid_argument("no training rows");
  for (int i = 0; i < rows.n; ++i)
    if (rows.y[i] != 0 && rows.y[i] != 1) throw std::invalid_argument("a training label other than 0 or 1");
  ForestParams p = params;
  p.nactiveVars = std::clamp(p.nactiveVars, 1, rows.f);
  const int n = rows.n, f = rows.f;
  RowOrder own;
  if (!rows.order) own = sortRowsByValue(rows);
  const RowOrder& order = rows.order ? *rows.order : own;
  // As cv::RNG defines it: the int widened with its sign, 0 becoming 2^32 - 1.
  cv::RNG rng(static_cast<uint64_t>(static_cast<int64_t>(seed)));

  std::vector<Tree> trees;
  std::vector<int> votes0(n, 0), votes1(n, 0);
  std::vector<double> importance(f, 0.0);
  std::vector<uint8_t> inBag(n);
  std::vector<int> oob;
  std::vector<float> xrow(f);
  std::vector<uint8_t> mrow(f);
  double oobError = 0;
  for (int t = 0; t < p.ntrees; ++t) {
    TreeTrace* tt = nullptr;
    if (trace) {
      trace->emplace_back();
      tt = &trace->back();
    }
    std::vector<int> sample(n);
    std::fill(inBag.begin(), inBag.end(), 0);
    for (int i = 0; i < n; ++i) {
      sample[i] = rng.uniform(0, n);
      inBag[sample[i]] = 1;
    }
    if (tt) tt->bootstrap = sample;
    Grower grower(rows, order, p, rng, tt);
    trees.push_back(grower.grow(sample));
    const Tree& tree = trees.back();

    oob.clear();
    int correct = 0;
    for (int i = 0; i < n; ++i) {
      if (inBag[i]) continue;
      oob.push_back(i);
      const int cls = tree[leafOf(tree, rows.x + size_t(i) * f, rows.mask + size_t(i) * f)].cls;
      (cls ? votes1 : votes0)[i]++;
      correct += cls == (rows.y[i] != 0);
    }
    int voted = 0, wrong = 0;
    for (int i = 0; i < n; ++i) {
      if (votes0[i] + votes1[i] == 0) continue;
      ++voted;
      wrong += (votes1[i] > votes0[i] ? 1 : 0) != (rows.y[i] != 0 ? 1 : 0);
    }
    oobError = voted ? static_cast<double>(wrong) / voted : 0.0;

    if (p.calcVarImportance && !oob.empty()) {
      // How many out-of-bag rows the tree gets wrong once one variable is shuffled
      // among them (value and missing mark move together).
      std::vector<int> perm(oob.size());
      for (int v = 0; v < f; ++v) {
        std::iota(perm.begin(), perm.end(), 0);
        for (size_t k = perm.size(); k > 1; --k) std::swap(perm[k - 1], perm[rng.uniform(0, static_cast<int>(k))]);
        int permutedCorrect = 0;
        for (size_t k = 0; k < oob.size(); ++k) {
          const int i = oob[k], j = oob[perm[k]];
          std::copy(rows.x + size_t(i) * f, rows.x + size_t(i + 1) * f, xrow.begin());
          std::copy(rows.mask + size_t(i) * f, rows.mask + size_t(i + 1) * f, mrow.begin());
          xrow[v] = rows.x[size_t(j) * f + v];
          mrow[v] = rows.mask[size_t(j) * f + v];
          permutedCorrect += tree[leafOf(tree, xrow.data(), mrow.data())].cls == (rows.y[i] != 0);
        }
        importance[v] += correct - permutedCorrect;
      }
    }
  }
  double total = 0;
  for (double& v : importance) total += v = std::max(v, 0.0);
  cv::Mat imp(f, 1, CV_32F);
  for (int v = 0; v < f; ++v) imp.at<float>(v) = static_cast<float>(total > 0 ? importance[v] / total : 0.0);

  cv::FileStorage fs(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  fs.startWriteStruct("my_model", cv::FileNode::MAP, "opencv-ml-random-trees");
  fs << "nclasses" << 2 << "nsamples" << n << "nactive_vars" << p.nactiveVars << "oob_error" << oobError
     << "ntrees" << p.ntrees << "is_classifier" << 1 << "var_all" << f << "var_count" << f << "ord_var_count" << f
     << "cat_var_count" << 0;
  fs.startWriteStruct("training_params", cv::FileNode::MAP);
  fs << "use_surrogates" << (p.useSurrogates ? 1 : 0) << "max_categories" << p.maxCategories << "max_depth"
     << p.maxDepth << "min_sample_count" << p.minSampleCount << "cross_validation_folds" << 0;
  fs.endWriteStruct();
  fs.startWriteStruct("var_type", cv::FileNode::SEQ | cv::FileNode::FLOW);
  for (int v = 0; v < f; ++v) fs << 0;
  fs.endWriteStruct();
  fs << "var_importance" << imp;
  // The response's two categories, as a classifier's file keeps them.
  fs << "cat_count" << cv::Mat(1, 1, CV_32S, cv::Scalar(2));
  fs << "cat_map" << (cv::Mat_<int>(1, 2) << 0, 1);
  fs.startWriteStruct("trees", cv::FileNode::SEQ);
  for (const Tree& tree : trees) writeTree(fs, tree);
  fs.endWriteStruct();
  fs.endWriteStruct();
  return fs.releaseAndGetString();
}

}  // namespace galvorin
