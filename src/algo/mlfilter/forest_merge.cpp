#include "algo/mlfilter/forest_merge.h"

#include <cstdio>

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
    out.startWriteStruct(own, cv::FileNode::MAP | (name == "splits" ? cv::FileNode::FLOW : 0));
    for (const cv::FileNode& e : node) copyForestNode(e, out, std::string());
    out.endWriteStruct();
  } else {
    writeForestScalar(node, out);
  }
}

std::string mergeForests(const std::vector<std::string>& texts) {
  cv::FileStorage out(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  int totalTrees = 0;
  double oobSum = 0;
  std::vector<float> importance;
  for (size_t i = 0; i < texts.size(); ++i) {
    cv::FileStorage in(texts[i], cv::FileStorage::READ | cv::FileStorage::MEMORY);
    const cv::FileNode forest = in.getFirstTopLevelNode();
    if (i == 0) {
      out.startWriteStruct(forest.name(), cv::FileNode::MAP, "opencv-ml-random-trees");
      for (const cv::FileNode& child : forest) {
        const std::string key = child.name();
        if (key == "trees") continue;
        if (key == "ntrees") {
          totalTrees += static_cast<int>(child);
        } else if (key == "oob_error") {
          oobSum += static_cast<float>(child);
        } else if (key == "var_importance") {
          const std::vector<float> v = readFloats(child);
          importance.insert(importance.end(), v.begin(), v.end());
        } else {
          copyForestNode(child, out, key);
        }
      }
      out.startWriteStruct("trees", cv::FileNode::SEQ);
    } else {
      oobSum += static_cast<float>(forest["oob_error"]);
      const int trees = static_cast<int>(forest["ntrees"]);
      totalTrees += trees;
      const std::vector<float> v = readFloats(forest["var_importance"]);
      if (importance.size() < v.size()) importance.resize(v.size(), 0.0f);
      for (size_t j = 0; j < v.size(); ++j) importance[j] = static_cast<float>(trees) * v[j] + importance[j];
    }
    for (const cv::FileNode& tree : forest["trees"]) copyForestNode(tree, out, "trees");
    in.release();
  }
  out.endWriteStruct();
  out << "oob_error" << oobSum / totalTrees << "ntrees" << totalTrees;
  out << "var_importance" << cv::Mat(static_cast<int>(importance.size()), 1, CV_32F, importance.data()).clone();
  out.endWriteStruct();
  return out.releaseAndGetString();
}

}  // namespace galvorin
