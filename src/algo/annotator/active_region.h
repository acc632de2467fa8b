// Active-region tracking and the per-position stores beside it.
//
// A haplotype caller computes, per reference position, how likely the position holds
// a variant, and hands the values to an ActiveRegionTracker step by step. The tracker
// smooths them with a one-sided Gaussian kernel (applied on both sides), keeps the
// smoothed activity in an ordered map, and cuts active regions out of it as soon as
// no later step can still change them: a step that ends at `to` can reach back at most
// margin() positions, so everything below to - margin() is final.
//
// PositionWindow holds per-position integer counts (read depth) and answers the
// smallest centred-window mean over a region; PositionSeries holds the activity values
// (stored negated) so that a region's padded profile can be copied out. Both hold the
// zeros of a step without reads as one count after their values, so that reference
// without reads costs them nothing per position.
//
// Life, per shard: reset at the shard start; per step add, then nextRegion until it
// returns false; at the shard end truncate to the shard end and loop once more.
//
// Ownership and thread-safety: plain values, one per caller engine (one walker
// thread); nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory_resource>
#include <vector>

namespace galvorin {

class ActiveRegionTracker {
 public:
  // Activity at or below this is inactive: it neither starts nor extends a region.
  static constexpr double kActiveThreshold = 0.002;

  // halfWidth 0 means no smoothing. The callers pass 50, 17.0 and 1e-5.
  ActiveRegionTracker(int halfWidth, double sigma, double threshold);

  // How far behind the end of the last step a later step may still change activity.
  unsigned margin() const;
  void reset(uint32_t shardStart);
  // One step's values for [from, to). Non-positive activity is ignored. A positive
  // extension widens a value: in place it is added again at the same position once per
  // covered neighbour (extensionInPlace), otherwise it is spread over the neighbours.
  void add(uint32_t from, uint32_t to, const double* activity, const int* extension);
  // add() of a step whose every value is inactive, without a value per position.
  void addInactive(uint32_t from, uint32_t to);
  // Cuts the next final region [regionStart, regionEnd), or returns false when none
  // is ready yet. A region cut inside an active run ends just after the run's last
  // local minimum that lies at least minSize in; no region is longer than maxSize.
  bool nextRegion(uint32_t& regionStart, uint32_t& regionEnd, uint32_t minSize, uint32_t maxSize);
  // Drops everything at or after `position` and makes the rest final.
  void truncate(uint32_t position);

  // One side of the kernel, indexed by distance; empty without smoothing.
  const std::vector<double>& kernel() const { return kernel_; }
  uint32_t end() const { return end_; }
  uint32_t cutLimit() const { return cutLimit_; }
  // Everything below this is decided: the start of the first active position that no
  // region has taken yet, else the cut limit. Below cutLimit() alone is not enough:
  // a region may already have begun there and still be waiting for its end.
  uint32_t decided() const;
  // The smoothed activity held at `position` (0 when none is held).
  double activityAt(uint32_t position) const;
  size_t heldPositions() const { return activity_.size(); }

  bool extensionInPlace = true;

 private:
  void addValue(uint32_t position, double value, int64_t times);
  static std::vector<double> buildKernel(int halfWidth, double sigma);

  // Positions enter and leave the map by the million over a shard; their nodes are
  // recycled through the tracker's own pool rather than the global heap.
  std::pmr::unsynchronized_pool_resource nodes_;
  std::pmr::map<uint32_t, double> activity_{&nodes_};
  std::vector<double> kernel_;
  int start_ = 0;
  uint32_t end_ = 0;
  uint32_t cutLimit_ = 0;
};

// Per-position integer counts for consecutive positions from first().
class PositionWindow {
 public:
  void reset(uint32_t position, int width);
  // The window then ends exactly at `to`; values of [from, to) replace what was there.
  // from must not lie before first().
  void add(uint32_t from, uint32_t to, const int* values);
  // add() of all-zero values.
  void addZeros(uint32_t from, uint32_t to);
  // The ceiling of the smallest mean over width() consecutive values whose centre
  // lies in [from, to]; 0 when too few values are held.
  int minWindowMean(uint32_t from, uint32_t to) const;
  // Forgets the values that no window centred at or after `position` needs.
  void advance(uint32_t position);

  uint32_t first() const { return first_; }
  int width() const { return width_; }
  size_t held() const { return values_.size() + zeros_; }

 private:
  std::deque<int> values_;
  // Zeros held after values_.
  size_t zeros_ = 0;
  uint32_t first_ = 0;
  int width_ = 0;
};

// Per-position activity for consecutive positions from first(), stored negated.
class PositionSeries {
 public:
  void reset(uint32_t position);
  void add(uint32_t from, uint32_t to, const double* values);
  // add() of all-zero values (stored as -0.0, like any other negated value).
  void addZeros(uint32_t from, uint32_t to);
  // out = the stored values of [from, to), 0 where none is held.
  void get(uint32_t from, uint32_t to, std::vector<double>& out) const;
  void advance(uint32_t position);

  uint32_t first() const { return first_; }
  size_t held() const { return values_.size() + zeros_; }

 private:
  std::deque<double> values_;
  // Stored zeros (-0.0) held after values_.
  size_t zeros_ = 0;
  uint32_t first_ = 0;
};

}  // namespace galvorin
