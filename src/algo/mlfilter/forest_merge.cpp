/*
 * Streams forests from OpenCV FileStorage readers into one in-memory YAML writer, node by node.
 * The first ForestMerger::add opens the forest map and its tree sequence and leaves both open, so
 * later calls only append trees and update running totals. ForestMerger::finish writes those
 * totals after the trees, because they are known only then, and closes both structures.
 * mergeForests drives this in a plain loop, while OrderedForestMerge drives it from several
 * threads, with a mutex around the merger and per-text flags that keep the index order.
 */
#include "algo/mlfilter/forest_merge.h"

#include <cstdio>
#include <stdexcept>

#include <opencv2/core.hpp>

namespace galvorin {
namespace {

std::string nodeName(const cv::FileNode& node) { return node.isNamed() ? node.name() : std::string(); }

// A stored matrix ("!!opencv-matrix"): the reader gives no type tag, so it is told by
// its members, which the writer puts first ("rows", then "cols", "dt", "data"). Only
// the first member is looked at before the others: every tree node is a map too.
bool isMatrix(const cv::FileNode& node) {
  if (!node.isMap() || node.size() != 4) return false;
  const cv::FileNodeIterator first = node.begin();
  return (*first).name() == "rows" && !node["cols"].empty() && !node["dt"].empty() && !node["data"].empty();
}

// Takes a plain sequence or a stored matrix; the matrix is converted to CV_32F first because
// begin<float> needs that element type. A missing node gives an empty list.
std::vector<float> readFloats(const cv::FileNode& node) {
  std::vector<float> out;
  if (node.empty()) return out;
  if (node.isSeq()) {
    for (const cv::FileNode& n : node) out.push_back(static_cast<float>(n));
    return out;
  }
  cv::Mat m;
  node >> m;
  m.convertTo(m, CV_32F);
  out.assign(m.begin<float>(), m.end<float>());
  return out;
}

}  // namespace

void writeForestScalar(const cv::FileNode& node, cv::FileStorage& out) {
  const std::string name = nodeName(node);
  if (node.isReal()) {
    cv::write(out, name, static_cast<double>(node));
  } else if (node.isString()) {
    cv::write(out, name, static_cast<std::string>(node));
  } else if (node.isInt()) {
    cv::write(out, name, static_cast<int>(node));
  } else {
    std::fprintf(stderr, "cannot parse YAML object\n");
  }
}

void copyForestNode(const cv::FileNode& node, cv::FileStorage& out, const std::string& name) {
  if (!node.ptr()) return;  // missing
  const std::string own = nodeName(node);
  // Tested before isMap, since a matrix is a map too and would otherwise be copied member by
  // member, losing its matrix tag.
  if (isMatrix(node)) {
    cv::Mat m;
    node >> m;
    cv::write(out, own, m);
    return;
  }
  if (node.isSeq()) {
    const bool flow = own == "in" || own == "not_in" || own == "var_type";
    out.startWriteStruct(own, cv::FileNode::SEQ | (flow ? cv::FileNode::FLOW : 0));
    for (const cv::FileNode& e : node) copyForestNode(e, out, own);
    out.endWriteStruct();
  } else if (node.isMap()) {
    // Sequence elements have no name of their own, so the enclosing sequence's name, handed down
    // above, is what identifies a split record.
    out.startWriteStruct(own, cv::FileNode::MAP | (name == "splits" ? cv::FileNode::FLOW : 0));
    for (const cv::FileNode& e : node) copyForestNode(e, out, std::string());
    out.endWriteStruct();
  } else {
    writeForestScalar(node, out);
  }
}

ForestMerger::ForestMerger()
    : out_(std::make_unique<cv::FileStorage>(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY)) {}

// Defined here because the header only forward-declares cv::FileStorage, and unique_ptr needs the
// complete type to delete it.
ForestMerger::~ForestMerger() = default;

void ForestMerger::add(const std::string& text) {
  cv::FileStorage& out = *out_;
  cv::FileStorage in(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  const cv::FileNode forest = in.getFirstTopLevelNode();
  if (added_ == 0) {
    out.startWriteStruct(forest.name(), cv::FileNode::MAP, "opencv-ml-random-trees");
    for (const cv::FileNode& child : forest) {
      const std::string key = child.name();
      if (key == "trees") continue;
      if (key == "ntrees") {
        totalTrees_ += static_cast<int>(child);
      } else if (key == "oob_error") {
        oobSum_ += static_cast<float>(child);
      } else if (key == "var_importance") {
        const std::vector<float> v = readFloats(child);
        importance_.insert(importance_.end(), v.begin(), v.end());
      } else {
        copyForestNode(child, out, key);
      }
    }
    out.startWriteStruct("trees", cv::FileNode::SEQ);
  } else {
    oobSum_ += static_cast<float>(forest["oob_error"]);
    const int trees = static_cast<int>(forest["ntrees"]);
    totalTrees_ += trees;
    const std::vector<float> v = readFloats(forest["var_importance"]);
    // A longer list extends the totals with zeros; a shorter one leaves the tail as it is.
    if (importance_.size() < v.size()) importance_.resize(v.size(), 0.0f);
    // With 0.2 held, a three-tree text giving 0.5 makes 3 * 0.5 + 0.2 = 1.7.
    for (size_t j = 0; j < v.size(); ++j) importance_[j] = static_cast<float>(trees) * v[j] + importance_[j];
  }
  for (const cv::FileNode& tree : forest["trees"]) copyForestNode(tree, out, "trees");
  in.release();
  ++added_;
}

std::string ForestMerger::finish() {
  cv::FileStorage& out = *out_;
  out.endWriteStruct();
  // Two one-tree texts with errors 0.1 and 0.3 give 0.4 / 2 = 0.2.
  out << "oob_error" << oobSum_ / totalTrees_ << "ntrees" << totalTrees_;
  out << "var_importance" << cv::Mat(static_cast<int>(importance_.size()), 1, CV_32F, importance_.data()).clone();
  out.endWriteStruct();
  return out.releaseAndGetString();
}

OrderedForestMerge::OrderedForestMerge(size_t count) : texts_(count), ready_(new std::atomic<bool>[count]) {
  for (size_t k = 0; k < count; ++k) ready_[k] = false;
}

void OrderedForestMerge::offer(size_t k, std::string text) {
  texts_.at(k) = std::move(text);
  // Set only after the text is stored: a thread that sees the flag may read the text at once.
  ready_[k] = true;
  drain();
}

// The caller holds mutex_.
void OrderedForestMerge::mergeReady() {
  // next_ also moves past a text that failed, but failed_ then stops the loop, so nothing is
  // merged after an error.
  for (size_t k = next_; !failed_ && k < texts_.size() && ready_[k]; k = ++next_) {
    try {
      merger_.add(texts_[k]);
    } catch (...) {
      error_ = std::current_exception();
      failed_ = true;
    }
    std::string().swap(texts_[k]);
  }
}

void OrderedForestMerge::drain() {
  const size_t n = texts_.size();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
      if (!lock.owns_lock()) return;  // the holder looks again after letting go
      mergeReady();
    }
    // A text offered while the lock was held found it taken: take it up here.
    const size_t k = next_;
    if (failed_ || k >= n || !ready_[k]) return;
  }
}

std::string OrderedForestMerge::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mergeReady();
  }
  if (error_) std::rethrow_exception(error_);
  // If text 1 of three is missing, next_ stays at 1 even when text 2 is ready.
  if (next_ != texts_.size()) throw std::logic_error("OrderedForestMerge: a forest text was never offered");
  return merger_.finish();
}

std::string mergeForests(const std::vector<std::string>& texts) {
  ForestMerger merger;
  for (const std::string& text : texts) merger.add(text);
  return merger.finish();
}

}  // namespace galvorin
