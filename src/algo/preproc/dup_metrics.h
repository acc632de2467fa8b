// What duplicate marking reports besides the marked reads: optical duplicates within
// a duplicate group, the per-library count histograms, and the duplication metrics
// file (final table or the raw counters of one shard, joined later with --merge).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace galvorin {

class Read;

// Counts per bin of width binsize from min; values at or above max land in max's bin.
struct Histogram {
  std::vector<int32_t> bins;
  double binsize = 1;
  double min = 1;
  double max = 2147483647;

  void add(double v);
  // Both histograms must share min and binsize (a programming error otherwise).
  Histogram& operator+=(const Histogram& a);
  int64_t total() const;
};

// Connected components of points linked when |dx| <= distance and |dy| <= distance.
int32_t countPointClusters(std::vector<std::pair<int32_t, int32_t>> points, int32_t distance);

// Optical duplicates among the reads of one duplicate group (one read per member):
// per (read group, tile) key, members minus clusters. A name gives its tile, x and y
// from its last three ':' fields when it has more than three colons; others add
// nothing. Keys with a negative 16-bit tile are skipped.
int32_t countOpticalDuplicates(const std::vector<const Read*>& reads, int32_t distance);

using LibraryCounters = std::vector<std::map<std::string, uint64_t>>;

namespace dedup {
// Library size from read pairs examined (less optical duplicates) and unique pairs:
// 0 when nothing is to estimate, -1 when the search interval does not bracket a root
// (with a message on standard error). (The hybrid-selection metrics estimate theirs
// with a search of their own.)
int64_t estimateLibrarySize(int64_t readPairs, int64_t uniquePairs);
}  // namespace dedup

// The metrics file: the final table, or with partial set the raw counters that
// readPartialMetrics adds up, after a "#GalvorinShards=<...>" line when the run was
// given shards (`partRecord`, readdata/reference/part_range.h). Throws
// std::runtime_error naming the path on failure.
void writeDupMetrics(const LibraryCounters& counters, const std::vector<std::string>& libraryNames,
                     const std::string& path, bool partial, const std::string& commandLine,
                     const std::string& partRecord = std::string());
// Adds one partial file's counters (by library number) into counters; names are set
// from the file when still empty; `partRecord` gets its shard record ("" without one).
// Throws std::invalid_argument naming the path.
void readPartialDupMetrics(const std::string& path, LibraryCounters& counters, std::vector<std::string>& names,
                           std::string* partRecord = nullptr);

}  // namespace galvorin
