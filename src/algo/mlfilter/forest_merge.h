// Joining forest texts: the parallel training grows every tree as a one-tree forest of
// its own and writes it as text; mergeForests joins such texts into the text of one
// forest without building any forest object. The first text gives the settings; the
// trees follow in text order; "ntrees" is the sum, "oob_error" the tree-weighted mean
// and "var_importance" the tree-weighted sum (the first text's list taken as it is).
//
// The copy keeps the writer's one-line flow style for split records ("splits"
// elements) and for the "in", "not_in" and "var_type" lists, and block style for
// everything else. A scalar of no copyable kind prints "cannot parse YAML object" to
// standard error and is left out. Errors of OpenCV's reader and writer pass through.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cv {
class FileNode;
class FileStorage;
}  // namespace cv

namespace galvorin {

std::string mergeForests(const std::vector<std::string>& texts);

// The same join, one text at a time, so that texts can be merged (and dropped) as
// they are produced: add() the texts in their order, then finish() gives what
// mergeForests gives for them. Not thread-safe; finish() ends the merger.
class ForestMerger {
 public:
  ForestMerger();
  ~ForestMerger();
  ForestMerger(const ForestMerger&) = delete;
  ForestMerger& operator=(const ForestMerger&) = delete;

  void add(const std::string& text);
  std::string finish();

 private:
  std::unique_ptr<cv::FileStorage> out_;
  size_t added_ = 0;
  int totalTrees_ = 0;
  double oobSum_ = 0;
  std::vector<float> importance_;
};
// `name` is the name of the sequence the node sits in (empty for map members).
void copyForestNode(const cv::FileNode& node, cv::FileStorage& out, const std::string& name);
void writeForestScalar(const cv::FileNode& node, cv::FileStorage& out);

// A ForestMerger fed from many threads: text k is offered once, in any order, and is
// merged (and its memory given back) as soon as texts 0..k-1 are in, by the offering
// thread that finds the merger free; the others return at once. finish(), after every
// offer has returned, merges what is left and gives the joined text; the first merge
// error is thrown there, not from offer(). Texts never offered end the join early:
// finish() throws std::logic_error.
class OrderedForestMerge {
 public:
  explicit OrderedForestMerge(size_t count);

  void offer(size_t k, std::string text);
  std::string finish();

 private:
  void drain();
  void mergeReady();

  std::vector<std::string> texts_;
  std::unique_ptr<std::atomic<bool>[]> ready_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
  std::mutex mutex_;
  ForestMerger merger_;
};

}  // namespace galvorin
