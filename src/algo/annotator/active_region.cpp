#include "algo/annotator/active_region.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace galvorin {

namespace {
constexpr double kSqrtTwoPi = 2.5066282746310002;
// How far a spread extension reaches, whatever the margin.
constexpr int64_t kMaxSpread = 50;
}  // namespace

std::vector<double> ActiveRegionTracker::buildKernel(int halfWidth, double sigma) {
  std::vector<double> k(static_cast<size_t>(halfWidth) + 1);
  for (int i = 0; i <= halfWidth; ++i)
    k[i] = std::exp(-static_cast<double>(i) * i / (2.0 * sigma * sigma)) / (kSqrtTwoPi * sigma);
  // Summed outside in, far tail first, so that the small weights are not lost.
  double sum = 0;
  for (int i = halfWidth; i >= 1; --i) sum += k[i];
  sum += k[0];
  for (int i = 1; i <= halfWidth; ++i) sum += k[i];
  for (double& v : k) v /= sum;
  return k;
}

ActiveRegionTracker::ActiveRegionTracker(int halfWidth, double sigma, double threshold) {
  if (halfWidth <= 0) return;
  kernel_ = buildKernel(halfWidth, sigma);
  int keep = -1;
  for (int n = halfWidth; n >= 0; --n) {
    if (kernel_[n] >= threshold) {
      keep = n;
      break;
    }
  }
  // Dropping the tail changes the sum, so the kept weights are normalised afresh.
  if (keep >= 0 && keep != halfWidth) kernel_ = buildKernel(keep, sigma);
}

unsigned ActiveRegionTracker::margin() const {
  return kernel_.empty() ? 50u : static_cast<unsigned>(kernel_.size()) + 49u;
}

void ActiveRegionTracker::reset(uint32_t shardStart) {
  start_ = static_cast<int>(shardStart);
  end_ = 0;
  cutLimit_ = 0;
  activity_.clear();
}

double ActiveRegionTracker::activityAt(uint32_t position) const {
  auto it = activity_.find(position);
  return it == activity_.end() ? 0.0 : it->second;
}

// Adds `value` at `position`, smoothed, `times` times over. The repeated additions of
// one in-place extension are done entry by entry; each entry sees the same sums in the
// same order as from separate calls, so the result is bit for bit the same.
void ActiveRegionTracker::addValue(uint32_t position, double value, int64_t times) {
  if (kernel_.empty()) {
    double& a = activity_[position];
    for (int64_t t = 0; t < times; ++t) a += value;
    return;
  }
  const int64_t k = static_cast<int64_t>(kernel_.size()) - 1;
  const int64_t back = std::min<int64_t>(k, static_cast<int64_t>(position) - start_);
  if (-back > k) return;  // more than the kernel's reach before the shard start
  const uint64_t first = static_cast<uint64_t>(static_cast<int64_t>(position) - back);
  auto it = activity_.lower_bound(static_cast<uint32_t>(first));
  for (int64_t d = -back; d <= k; ++d) {
    const uint64_t q = static_cast<uint64_t>(static_cast<int64_t>(position) + d);
    if (q > std::numeric_limits<uint32_t>::max()) break;
    if (it == activity_.end() || it->first != q) it = activity_.emplace_hint(it, static_cast<uint32_t>(q), 0.0);
    const double w = value * kernel_[static_cast<size_t>(std::llabs(d))];
    for (int64_t t = 0; t < times; ++t) it->second += w;
    ++it;
  }
}

void ActiveRegionTracker::add(uint32_t from, uint32_t to, const double* activity, const int* extension) {
  const int64_t m = margin();
  for (uint32_t p = from; p < to; ++p) {
    const double v = activity[p - from];
    if (!(v > 0)) continue;  // also drops NaN, which would poison every neighbour
    const int64_t e = extension ? extension[p - from] : 0;
    if (e <= 0) {
      addValue(p, v, 1);
    } else if (extensionInPlace) {
      const int64_t reach = std::min(e, m);
      addValue(p, v, reach + std::min<int64_t>(reach, p) + 1);
    } else {
      const int64_t reach = std::min(e, kMaxSpread);
      for (int64_t i = -std::min<int64_t>(reach, p); i <= reach; ++i) addValue(static_cast<uint32_t>(p + i), v, 1);
    }
  }
  addInactive(from, to);
}

void ActiveRegionTracker::addInactive(uint32_t, uint32_t to) {
  const int64_t m = margin();
  end_ = to;
  cutLimit_ = to < m ? 0 : static_cast<uint32_t>(to - m);
}

bool ActiveRegionTracker::nextRegion(uint32_t& regionStart, uint32_t& regionEnd, uint32_t minSize,
                                     uint32_t maxSize) {
  if (cutLimit_ <= maxSize) {
    regionStart = regionEnd = 0;
    return false;
  }
  auto it = activity_.begin();
  while (it != activity_.end() && it->second <= kActiveThreshold && it->first < cutLimit_) it = activity_.erase(it);
  if (it == activity_.end() || it->first >= cutLimit_) return false;

  const uint64_t p = it->first;
  regionStart = it->first;
  const uint64_t limit = p + maxSize;
  if (cutLimit_ < limit) {  // the region could still reach positions that may change
    regionEnd = it->first;
    return false;
  }

  double best = DBL_MAX;
  bool haveCandidate = false;
  uint64_t candidate = 0;
  // A cut at u ends the region just after u - 1, a local minimum of the activity.
  auto test = [&](uint64_t u, double a, double b, double c) {
    if (u >= p + minSize && a <= best && a <= b && a < c) {
      best = a;
      candidate = u;
      haveCandidate = true;
    }
  };
  double before1 = it->second;  // activity at e - 1
  double before2 = 0;           // at e - 2; nothing counts before the region
  uint64_t e = p + 1;
  ++it;
  while (it != activity_.end() && it->first == e && it->second > kActiveThreshold && e < limit) {
    test(e, before1, it->second, before2);
    before2 = before1;
    before1 = it->second;
    ++e;
    ++it;
  }

  // Whether the run goes on at e decides the cut, so e must be final itself: a run of
  // exactly the maximum size ends at the limit, which may be the first position a later
  // step can still change. Deciding before would follow what the step has added so far.
  if (e >= cutLimit_) {
    regionEnd = regionStart;
    return false;
  }
  uint64_t cut;
  if (it == activity_.end() || it->first != e || it->second <= kActiveThreshold) {
    cut = e;  // a gap or an inactive position ends the run
  } else if (haveCandidate) {
    test(e, before1, it->second, before2);
    cut = candidate;
  } else {
    cut = limit;
  }
  activity_.erase(activity_.begin(), activity_.lower_bound(static_cast<uint32_t>(cut)));
  regionEnd = static_cast<uint32_t>(cut);
  return true;
}

uint32_t ActiveRegionTracker::decided() const {
  for (auto it = activity_.begin(); it != activity_.end() && it->first < cutLimit_; ++it)
    if (it->second > kActiveThreshold) return it->first;
  return cutLimit_;
}

void ActiveRegionTracker::truncate(uint32_t position) {
  end_ = std::min(position, end_);
  activity_.erase(activity_.lower_bound(end_), activity_.end());
  cutLimit_ = std::numeric_limits<uint32_t>::max();
}

void PositionWindow::reset(uint32_t position, int width) {
  width_ = width;
  const uint32_t half = static_cast<uint32_t>(std::max(width, 0) / 2);
  first_ = position < half ? 0 : position - half;
  values_.clear();
  zeros_ = 0;
}

void PositionWindow::add(uint32_t from, uint32_t to, const int* values) {
  // The held zeros become values; resize() writes the same zeros.
  zeros_ = 0;
  values_.resize(to > first_ ? to - first_ : 0);
  for (uint32_t q = std::max(from, first_); q < to; ++q) values_[q - first_] = values[q - from];
}

void PositionWindow::addZeros(uint32_t from, uint32_t to) {
  const size_t n = to > first_ ? to - first_ : 0;
  const size_t f = from > first_ ? from - first_ : 0;
  // Values from `from` on are overwritten with zeros, a hole before it is zeros too:
  // all of it joins the held zeros.
  const size_t keep = std::min({values_.size(), f, n});
  values_.resize(keep);
  zeros_ = n - keep;
}

int PositionWindow::minWindowMean(uint32_t from, uint32_t to) const {
  const int64_t w = width_;
  const int64_t held = static_cast<int64_t>(this->held());
  if (w <= 0 || held <= w) return 0;
  const int64_t stored = static_cast<int64_t>(values_.size());
  const auto at = [&](int64_t i) { return i < stored ? values_[static_cast<size_t>(i)] : 0; };
  const int64_t h = w / 2;
  const int64_t first = first_;
  const int64_t c0 = std::max<int64_t>(from, first + h);
  const int64_t c1 = std::min<int64_t>(to, first + held - w + h);
  if (c0 >= c1) return 0;
  int64_t sum = 0;
  const int64_t lo = c0 - h - first;
  for (int64_t i = lo; i < lo + w; ++i) sum += at(i);
  int64_t smallest = sum;
  for (int64_t c = c0 + 1; c <= c1; ++c) {
    const int64_t left = c - h - first;
    sum += at(left + w - 1) - at(left - 1);
    smallest = std::min(smallest, sum);
  }
  return static_cast<int>((w + smallest - 1) / w);
}

void PositionWindow::advance(uint32_t position) {
  const uint32_t half = static_cast<uint32_t>(std::max(width_, 0) / 2);
  if (position < half) return;
  const uint32_t p = position - half;
  if (first_ >= p) return;
  const size_t drop = std::min<size_t>(p - first_, held());
  const size_t stored = std::min(drop, values_.size());
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(stored));
  zeros_ -= drop - stored;
  first_ = p;
}

void PositionSeries::reset(uint32_t position) {
  first_ = position;
  values_.clear();
  zeros_ = 0;
}

void PositionSeries::add(uint32_t from, uint32_t to, const double* values) {
  const size_t n = to > first_ ? to - first_ : 0;
  if (zeros_ > 0) {
    values_.resize(std::min(n, values_.size() + zeros_), -0.0);
    zeros_ = 0;
  }
  values_.resize(n);
  for (uint32_t q = std::max(from, first_); q < to; ++q) values_[q - first_] = -values[q - from];
}

void PositionSeries::addZeros(uint32_t from, uint32_t to) {
  const size_t n = to > first_ ? to - first_ : 0;
  const size_t f = from > first_ ? from - first_ : 0;
  if (f > held()) {
    // A hole before `from` holds +0.0, as add() leaves it: not the stored zeros.
    values_.resize(values_.size() + zeros_, -0.0);
    values_.resize(std::min(f, n));
    zeros_ = n - values_.size();
    return;
  }
  const size_t keep = std::min({values_.size(), f, n});
  values_.resize(keep);
  zeros_ = n - keep;
}

void PositionSeries::get(uint32_t from, uint32_t to, std::vector<double>& out) const {
  out.assign(to > from ? to - from : 0, 0.0);
  const size_t held = this->held();
  for (uint32_t q = from; q < to; ++q) {
    if (q >= first_ && q - first_ < held) out[q - from] = q - first_ < values_.size() ? values_[q - first_] : -0.0;
  }
}

void PositionSeries::advance(uint32_t position) {
  if (first_ >= position) return;
  const size_t drop = std::min<size_t>(position - first_, held());
  const size_t stored = std::min(drop, values_.size());
  values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(stored));
  zeros_ -= drop - stored;
  first_ = position;
}

}  // namespace galvorin
