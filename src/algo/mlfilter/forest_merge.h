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

#include <string>
#include <vector>

namespace cv {
class FileNode;
class FileStorage;
}  // namespace cv

namespace galvorin {

std::string mergeForests(const std::vector<std::string>& texts);
// `name` is the name of the sequence the node sits in (empty for map members).
void copyForestNode(const cv::FileNode& node, cv::FileStorage& out, const std::string& name);
void writeForestScalar(const cv::FileNode& node, cv::FileStorage& out);

}  // namespace galvorin
