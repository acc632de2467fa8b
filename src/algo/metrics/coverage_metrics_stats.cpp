/*
 * Lays out the depth bins, merges histograms counted over them, and reads quantiles, percentages
 * and medians back from the counts. build() has to run before a depth is binned, as it fills the
 * edges and the depth table that binOf() reads. A histogram holds only a pointer to its bins, so
 * the bins must outlive it, and counts are merged by bin index, so both sides must use the same
 * bins. The quantile and the median walk the running sum of the counts and turn the bin they stop
 * in back into a depth through edge().
 */
#include "algo/metrics/coverage_metrics_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace galvorin {

namespace {

// Depths below this are looked up in a table; a very high histogram_high would
// otherwise cost two bytes per depth.
constexpr int64_t kTableDepths = int64_t{1} << 20;

}  // namespace

void DepthBins::build(const std::string& who) {
  const std::string prefix = who.empty() ? "" : who + ": ";
  if (low < 0) throw std::invalid_argument(prefix + "histogram_low must be 0 or more, not " + std::to_string(low));
  if (binCount < 1)
    throw std::invalid_argument(prefix + "histogram_bin_count must be 1 or more, not " + std::to_string(binCount));
  // Bin indexes are 16-bit.
  if (binCount > std::numeric_limits<int16_t>::max() - 2)
    throw std::invalid_argument(prefix + "histogram_bin_count must be at most " +
                                std::to_string(std::numeric_limits<int16_t>::max() - 2) + ", not " +
                                std::to_string(binCount));
  edges.clear();
  depthToBin.clear();
  if (logScale) {
    const int32_t lo = low == 0 ? 1 : low;
    if (high <= lo)
      throw std::invalid_argument(prefix + "histogram_high (" + std::to_string(high) +
                                  ") must be above histogram_low (" + std::to_string(lo) + ") on the log scale");
    low = lo;
    // Bin 0 covers the depths below low. With it and the closing high, a log build has binCount +
    // 2 edges, which the limit on binCount leaves room for.
    edges.push_back(0);
    edges.push_back(low);
    const double step = std::log10(static_cast<double>(high - low)) / binCount;
    int32_t e = low;
    for (int32_t j = 1; j < binCount; ++j) {
      const int32_t v = low + static_cast<int32_t>(std::trunc(std::pow(10.0, (j - 1) * step)));
      // Near low the powers grow by less than one per bin: with the defaults both j = 1 and j = 2
      // give v = 2, so the second edge is pushed up to 3.
      e = std::max(v, e + 1);
      edges.push_back(e);
    }
    edges.push_back(high);
  } else {
    if (high <= low)
      throw std::invalid_argument(prefix + "histogram_high (" + std::to_string(high) +
                                  ") must be above histogram_low (" + std::to_string(low) + ")");
    double step = static_cast<double>(high - low) / binCount;
    // Steps below one depth would repeat edges after rounding, so binCount itself is cut: low 0,
    // high 10 and 20 bins become 10 bins of one depth each.
    if (step < 1) {
      binCount = high - low;
      step = 1;
    }
    if (low > 0) edges.push_back(0);
    for (int32_t i = 0; i <= binCount; ++i) edges.push_back(low + static_cast<int32_t>(std::rint(i * step)));
  }
  const size_t n = edges.size();
  for (size_t j = 0; j + 1 < n; ++j) {
    const int64_t from = edges[j], to = std::min<int64_t>(edges[j + 1], kTableDepths);
    // Starting at the table's size keeps the bin of depth d at index d.
    for (int64_t d = std::max<int64_t>(from, static_cast<int64_t>(depthToBin.size())); d < to; ++d)
      depthToBin.push_back(static_cast<int16_t>(j));
  }
  // One entry past the depths covered: binOf() looks up only the entries before it.
  depthToBin.push_back(static_cast<int16_t>(n - 1));
}

int32_t DepthBins::slowBinOf(int64_t depth) const {
  // Only reached past the table, where the edges rise strictly.
  auto it = std::upper_bound(edges.begin(), edges.end(), depth, [](int64_t d, int32_t e) { return d < e; });
  // With edges 0, 10 and 20, a depth of 10 stops at the edge 20, index 2, and so gives bin 1.
  return static_cast<int32_t>(it - edges.begin()) - 1;
}

void DepthHistogram::addHistogram(const DepthHistogram& other) {
  if (other.counts.empty()) return;
  if (counts.empty()) {
    counts = other.counts;
    loci = other.loci;
    bins = other.bins;
    return;
  }
  // Trimming drops only the tail, so index i is the same bin on both sides even when the lengths
  // differ.
  if (counts.size() < other.counts.size()) counts.resize(other.counts.size(), 0);
  for (size_t i = 0; i < other.counts.size(); ++i) counts[i] += other.counts[i];
  loci += other.loci;
}

void DepthHistogram::trim() {
  if (counts.empty()) return;
  size_t n = counts.size();
  while (n > 1 && counts[n - 1] == 0) --n;
  if (n == counts.size()) return;
  // The swap frees the memory, which resize() would keep. A deeper depth may now lie past counts,
  // so widen() has to come before the next add().
  std::vector<int64_t>(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(n)).swap(counts);
}

void CoverageStats::add(const CoverageStats& other) {
  loci += other.loci;
  depthSum += other.depthSum;
  for (const auto& [mask, keys] : other.byKey) {
    KeyStatsMap& mine = byKey[mask];
    for (const auto& [key, stats] : keys) {
      DepthStats& s = mine[key];
      s.addHistogram(stats);
      // addHistogram() covers only the counts and loci.
      s.depthSum += stats.depthSum;
    }
  }
  for (const auto& [mask, ranks] : other.byRank) {
    std::vector<DepthHistogram>& mine = byRank[mask];
    if (mine.size() < ranks.size()) mine.resize(ranks.size());
    for (size_t r = 0; r < ranks.size(); ++r) mine[r].addHistogram(ranks[r]);
  }
}

namespace {

// Index of the bin where the running count first reaches `target`.
size_t binReaching(const DepthHistogram& h, double target) {
  int64_t sum = 0;
  for (size_t j = 0; j < h.counts.size(); ++j) {
    sum += h.counts[j];
    if (static_cast<double>(sum) >= target) return j;
  }
  return h.counts.empty() ? 0 : h.counts.size() - 1;
}

}  // namespace

std::string granularQuantile(const DepthHistogram& h, double q) {
  if (!h.bins) return "1";
  const double target = static_cast<double>(h.loci) * q;
  // With counts 0, 3, 4, 3 and q = 0.5 the target is 5; the running sum reaches it in bin 2, so
  // edge 3 is printed.
  const size_t index = target > 0 ? binReaching(h, target) + 1 : 1;
  // Against all the bins, not the counts held: a trimmed histogram lacks only empty
  // bins past its deepest.
  if (index < h.bins->size()) return std::to_string(h.bins->edge(index));
  return ">" + std::to_string(h.bins->high);
}

double percentAtOrAbove(const DepthHistogram& h, int32_t threshold) {
  if (h.loci == 0 || !h.bins) return 1e-12;
  // The whole bin counts: with edges 10 and 20, a threshold of 15 also takes in depths 10 to 14.
  const size_t b = static_cast<size_t>(h.bins->binOf(threshold));
  int64_t sum = 0;
  for (size_t j = b; j < h.counts.size(); ++j) sum += h.counts[j];
  return 100.0 * static_cast<double>(sum) / static_cast<double>(h.loci) + 1e-12;
}

int32_t medianLowerEdge(const DepthHistogram& h) {
  if (!h.bins) return 0;
  const double target = static_cast<double>(h.loci) * 0.5;
  const size_t j = target > 0 ? binReaching(h, target) : 0;
  return h.bins->edge(j);
}

}  // namespace galvorin
