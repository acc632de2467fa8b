// Depth distributions of CoverageMetrics: the shared depth bins, histograms over them,
// the read-group attributes that partitions group by, and CoverageStats, the
// accumulator that goes from an engine's shard to an interval, the run totals and the
// genes.
//
// Bins: edges[j] is the lower edge of bin j, which covers [edges[j], edges[j+1]); the
// last bin covers [its edge, infinity). The first edge is always 0. The log build
// forces every edge at least one above the one before it, so with the defaults (1,
// 500, 499) there is one bin per depth up to 499 and one for 500 and more.
//
// Plain value types: each instance is touched by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace galvorin {

struct DepthBins {
  int32_t low = 1;
  int32_t high = 500;
  int32_t binCount = 499;
  bool logScale = true;
  std::vector<int32_t> edges;
  std::vector<int16_t> depthToBin;

  // Fills edges and depthToBin. Throws std::invalid_argument (text prefixed by
  // `who`) for settings that make no bins: low below 0, high not above low (after a
  // log build's low of 0 became 1), a bin count below 1, or more bins than the
  // 16-bit bin index holds.
  void build(const std::string& who = "");
  int32_t binOf(int64_t depth) const {
    if (depth < 0) return 0;
    if (depth >= high) return static_cast<int32_t>(edges.size()) - 1;
    if (depth < static_cast<int64_t>(depthToBin.size()) - 1) return depthToBin[static_cast<size_t>(depth)];
    return slowBinOf(depth);
  }
  size_t size() const { return edges.size(); }
  // Edge k, or high past the last edge.
  int32_t edge(size_t k) const { return k < edges.size() ? edges[k] : high; }

 private:
  int32_t slowBinOf(int64_t depth) const;
};

struct DepthHistogram {
  const DepthBins* bins = nullptr;  // null until first filled
  std::vector<int64_t> counts;
  int64_t loci = 0;

  void add(int64_t depth) {
    counts[static_cast<size_t>(bins->binOf(depth))] += 1;
    ++loci;
  }
  // Sizes the counts on first use.
  void prepare(const DepthBins* b) {
    if (counts.empty()) {
      bins = b;
      counts.assign(b->size(), 0);
      loci = 0;
    }
  }
  // Copies `other` when this one is empty, else adds it bin by bin.
  void addHistogram(const DepthHistogram& other);
  // Drops the empty bins past the last filled one (one bin stays in a filled-in
  // histogram, so that it still tells from one never filled), and their storage;
  // widen() gives back every bin.
  void trim();
  void widen() {
    if (!counts.empty() && bins && counts.size() < bins->size()) counts.resize(bins->size(), 0);
  }
};

struct DepthStats : DepthHistogram {
  int64_t depthSum = 0;
  void add(int64_t depth) {
    DepthHistogram::add(depth);
    depthSum += depth;
  }
};

// The attribute indexes of one read group, in partition bit order: sample, readgroup
// (ID), library, platform, center; -1 for a tag the @RG line lacks.
constexpr int kPartitionAttrs = 5;
struct ReadGroupAttrs {
  int32_t index[kPartitionAttrs] = {-1, -1, -1, -1, -1};
};

// A set of read groups sharing the attributes of `mask`; `attrs` is the record of the
// lowest-indexed read group of the set (not owned).
struct PartitionKey {
  const ReadGroupAttrs* attrs = nullptr;
  uint32_t mask = 0;
};
// Order of first appearance in the header, attribute by attribute in bit order.
struct PartitionKeyLess {
  bool operator()(const PartitionKey& a, const PartitionKey& b) const {
    for (int i = 0; i < kPartitionAttrs; ++i) {
      if (!(a.mask & (1u << i))) continue;
      if (a.attrs->index[i] != b.attrs->index[i]) return a.attrs->index[i] < b.attrs->index[i];
    }
    return false;
  }
};

using KeyStatsMap = std::map<PartitionKey, DepthStats, PartitionKeyLess>;

struct CoverageStats {
  int64_t loci = 0;
  int64_t depthSum = 0;
  std::map<uint32_t, KeyStatsMap> byKey;
  std::map<uint32_t, std::vector<DepthHistogram>> byRank;

  void add(const CoverageStats& other);
  template <typename Fn>
  void forEachHistogram(const Fn& fn) {
    for (auto& [mask, keys] : byKey)
      for (auto& [key, stats] : keys) fn(static_cast<DepthHistogram&>(stats));
    for (auto& [mask, ranks] : byRank)
      for (DepthHistogram& h : ranks) fn(h);
  }
  void clear() {
    loci = depthSum = 0;
    byKey.clear();
    byRank.clear();
  }
};

// The exclusive upper edge of the bin holding the q-quantile, as printed: "1" for a
// histogram never filled, ">high" when it lies in the last bin. These three read a
// trimmed histogram as its widened self.
std::string granularQuantile(const DepthHistogram& h, double q);
// Percent of the positions whose depth falls in the bin of `threshold` or above,
// + 1e-12; 1e-12 for an empty histogram.
double percentAtOrAbove(const DepthHistogram& h, int32_t threshold);
// The lower edge of the bin holding the median (edge 0 for an empty histogram).
int32_t medianLowerEdge(const DepthHistogram& h);

}  // namespace galvorin
