/*
 * Cuts genome ranges into numbered shards, serves them to walker threads and passes their results
 * to a merger in range order. A walker gets work through next, from its own queue, a refill or
 * another walker's queue, and gives results back through handOff, which parks them in a slot and
 * moves the merge frontier. The merger takes finished slots with takeMergeable and has to report
 * their memory through merged, the one call that wakes held-back walkers. One mutex guards the
 * queues, the cut cursor, the frontier and the slots. planFinerShards stands apart: a pure
 * calculation of the shard sizes such a scheduler can be given.
 */
#include "driver/sharder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/timers.h"
#include "driver/driver_params.h"
#include "readdata/bam/bam_index.h"

namespace galvorin {
namespace {

bool isNoCoor(const char* contig) { return contig && std::strcmp(contig, kNoCoor) == 0; }

// Shared by all schedulers in the process, so that their progress lines do not interleave. It is
// taken while a scheduler mutex is held, so nothing may lock in the opposite order.
std::mutex& printMutex() {
  static std::mutex m;
  return m;
}

// Descriptor 0 carries progress only for a parent that gave us the write end of a
// pipe or socket there; anything else (a terminal, a file we would corrupt, a read
// end) gets nothing.
bool progressToStdin() {
  struct stat st;
  if (fstat(0, &st) != 0) return false;
  if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return false;
  int fl = fcntl(0, F_GETFL);
  if (fl < 0) return false;
  int acc = fl & O_ACCMODE;
  return acc == O_WRONLY || acc == O_RDWR;
}

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return;  // a failing progress write is ignored
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

SchedulerConfig SchedulerConfig::fromParams(const DriverParams& p) {
  SchedulerConfig c;
  c.threads = p.threadCount;
  c.shardSize = p.shardSize;
  c.rangeShardSizes = p.rangeShardSizes;
  c.rangePieces = p.rangePieces;
  c.groupRefLen = p.groupRefLen;
  c.groupChrNum = p.groupChrNum;
  c.interPolicy = p.interPolicy;
  c.intraPolicy = p.intraPolicy;
  c.capacity = p.schedulerCapacity;
  c.memoryCapacity = static_cast<int64_t>(p.schedulerMemoryCapacity);
  c.progress = p.progress;
  return c;
}

void writeProgressLine(const char* line) {
  // Descriptor 0 is examined once, on the first line written; a later change to it goes unnoticed.
  static const bool to_stdin = progressToStdin();
  size_t n = std::strlen(line);
  if (to_stdin) writeAll(0, line, n);
  writeAll(2, line, n);
}

// ---------------------------------------------------------------------------------
// ShardScheduler

ShardScheduler::ShardScheduler(const SchedulerConfig& cfg)
    : queues_(cfg.threads > 0 ? cfg.threads : 1),
      groupRefLen_(cfg.groupRefLen < 1 ? 1 : cfg.groupRefLen),
      groupChrNum_(cfg.groupChrNum),
      interPolicy_(cfg.interPolicy),
      intraPolicy_(cfg.intraPolicy) {
  // A fixed seed: the same sequence of requests makes the same random choices.
  random_[0] = 7919;
  random_[1] = 0;
  random_[2] = 0;
}

ShardScheduler::~ShardScheduler() = default;

// Advances random_, so the caller holds the mutex. nrand48 never returns a negative number, which
// lets callers cast the result to size_t before taking a remainder.
long ShardScheduler::drawRandom() { return nrand48(random_); }

// The bases of a group are those of its finished contigs (covered) plus the distance from the
// current contig's first shard to the latest end (span), so gaps between ranges of one contig
// count too. With a reference length of 3000, chr1 [0,2500) and chr2 [0,800) at shard size 1000
// give spans 1000, 2000, 2500, then 2500 + 800 = 3300, and the group closes with four shards.
bool ShardScheduler::refillLocked(std::vector<Shard>& queue) {
  queue.clear();
  int64_t covered = 0;
  int32_t contigs = 0;
  const char* current = nullptr;
  uint32_t groupStart = 0;
  int64_t span = 0;
  Shard s;
  while (cutLocked(s)) {
    queue.push_back(s);
    // Contigs are told apart by pointer, not by text: ranges of one contig count as one only if
    // they share the same string.
    if (s.contig != current) {
      covered += span;
      ++contigs;
      current = s.contig;
      groupStart = s.start;
      span = static_cast<int64_t>(s.end) - s.start;
    } else {
      span = static_cast<int64_t>(s.end) - groupStart;
    }
    // A group of a panel's 10^5 small targets spans few bases yet thousands of shards:
    // the walkers would work that many shards apart, every result between them queued.
    if (covered + span >= groupRefLen_ || contigs >= groupChrNum_ || isNoCoor(s.contig) ||
        queue.size() >= kGroupShards)
      break;
  }
  return !queue.empty();
}

bool ShardScheduler::next(Shard& out, int walker) {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextLocked(out, walker);
}

bool ShardScheduler::nextLocked(Shard& out, int walker) {
  const int n = static_cast<int>(queues_.size());
  // Each queue stays sorted by seq, since shards are cut in that order and removals keep it, so
  // comparing the fronts is enough to find the earliest queued shard. With every queue empty this
  // settles on queue 0, which is then refilled.
  if (walker < 0 || walker >= n) {
    walker = 0;
    int32_t best = -1;
    for (int i = 0; i < n; ++i) {
      if (!queues_[i].empty() && (best < 0 || queues_[i].front().seq < best)) {
        best = queues_[i].front().seq;
        walker = i;
      }
    }
  }
  std::vector<Shard>& own = queues_[walker];
  if (own.empty()) refillLocked(own);
  if (!own.empty()) {
    out = own.front();
    own.erase(own.begin());
    return true;
  }

  // Reached only when the refill cut nothing, so all remaining work sits in other walkers' queues.
  int victim = -1;
  switch (interPolicy_) {
    case 0:  // least: the shortest non-empty queue
      for (int i = 0; i < n; ++i)
        if (!queues_[i].empty() && (victim < 0 || queues_[i].size() < queues_[victim].size())) victim = i;
      break;
    case 1:  // most: the longest queue
      for (int i = 0; i < n; ++i)
        if (!queues_[i].empty() && (victim < 0 || queues_[i].size() > queues_[victim].size())) victim = i;
      break;
    default: {  // random among the non-empty queues
      std::vector<int> candidates;
      for (int i = 0; i < n; ++i)
        if (!queues_[i].empty()) candidates.push_back(i);
      if (!candidates.empty()) victim = candidates[static_cast<size_t>(drawRandom()) % candidates.size()];
      break;
    }
  }
  if (victim < 0) return false;

  std::vector<Shard>& q = queues_[victim];
  switch (intraPolicy_) {
    case 0:
      out = q.front();
      q.erase(q.begin());
      break;
    case 1:
      out = q.back();
      q.pop_back();
      break;
    default: {
      size_t k = static_cast<size_t>(drawRandom()) % q.size();
      out = q[k];
      q.erase(q.begin() + static_cast<long>(k));
      break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Sharder

Sharder::Sharder(std::vector<Shard> ranges, const DriverParams& params)
    : Sharder(std::move(ranges), SchedulerConfig::fromParams(params)) {}

// The limits at which walkers start to wait and the levels at which they are woken differ by a
// fifth, so that they do not stop and start on every merged result: with a capacity of 1000 they
// wait above 1000 queued shards and are woken at 800 or fewer. active_ starts at the number of
// queues, that is, with every walker counted as working.
Sharder::Sharder(std::vector<Shard> ranges, const SchedulerConfig& cfg)
    : ShardScheduler(cfg),
      ranges_(std::move(ranges)),
      shardSize_(cfg.shardSize ? cfg.shardSize : 1),
      rangeShardSizes_(cfg.rangeShardSizes),
      rangePieces_(cfg.rangePieces),
      capacity_(cfg.capacity),
      capacityLimit_(cfg.capacity),
      capacityRelease_(static_cast<int32_t>(cfg.capacity * 0.8)),
      memoryCapacity_(cfg.memoryCapacity),
      memoryLimit_(cfg.memoryCapacity),
      memoryRelease_(static_cast<int64_t>(static_cast<double>(cfg.memoryCapacity) * 0.8)),
      active_(static_cast<int>(queues_.size())),
      startTime_(wallSeconds()),
      progress_(cfg.progress) {
  const int32_t n = static_cast<int32_t>(ranges_.size());
  spans_.assign(ranges_.size(), Span());
  // With no ranges the cursor and the frontier both start in their finished state, so next and
  // takeMergeable return false at once instead of waiting.
  if (n == 0) {
    cursor_ = -1;
    openRange_ = -1;
    frontierGroup_ = -1;
    frontierSeq_ = -1;
    position_ = 0;
    return;
  }

  // m becomes the number of ranges before the trailing NO_COOR ones. If there are none of these,
  // or nothing else, a single pass in plain order does.
  int32_t m = n;
  while (m > 0 && isNoCoor(ranges_[m - 1].contig)) --m;
  if (m == n || m == 0) {
    cursor_ = 0;
    passEnd_ = n;
    deferredPassEnd_ = 0;
    frontierSeq_ = 0;
  } else {
    // Unmapped ranges first; nothing is mergeable until the placed pass starts.
    cursor_ = m;
    passEnd_ = n;
    deferredPassEnd_ = m;
    // A negative frontier stops advanceFrontierLocked, so unmapped shards finished early stay in
    // their slots until cutLocked starts the placed pass and sets a real position.
    frontierSeq_ = -1;
  }
  position_ = ranges_[cursor_].start;
  openRange_ = cursor_;
  spans_[openRange_].first = 0;

  int32_t maxIndex = 0;
  for (const Shard& r : ranges_) maxIndex = std::max(maxIndex, r.index);
  groupTable_.assign(static_cast<size_t>(maxIndex) + 1, -1);
  // Later ranges overwrite earlier ones with the same index, which leaves the last position of
  // each group: indexes 0, 0, 1 give the table 1, 2.
  for (int32_t k = 0; k < n; ++k) groupTable_[ranges_[k].index] = k;
  frontierGroup_ = groupOf(ranges_[0]);

  // Counts in advance what cutLocked will produce, one piece at a time; the two must use the same
  // arithmetic. For [0,2500) at size 1000, n is (2500 + 999) / 1000 = 3: two are added in the body
  // and one by the loop header. An empty range still counts as one shard.
  for (int32_t k = 0; k < n; ++k) {
    const Shard& r = ranges_[k];
    if (r.start < r.end) {
      totalBases_ += static_cast<int64_t>(r.end) - r.start;
      for (uint64_t p = r.start; p < r.end; ++shardCount_) {
        const auto [size, end] = cutAt(k, static_cast<uint32_t>(p));
        const uint64_t stop = std::min<uint64_t>(end, r.end);
        const uint64_t n = (stop - p + size - 1) / size;
        shardCount_ += static_cast<int32_t>(n - 1);
        p = std::min(stop, p + n * size);
      }
    } else {
      shardCount_ += 1;
    }
  }
  shardState_.assign(static_cast<size_t>(shardCount_), kNotDone);
}

Sharder::~Sharder() {
  // Results still here were never merged (a run that ended early); they are not ours.
}

bool Sharder::next(Shard& out, int walker) {
  if (active_.load(std::memory_order_relaxed) <= 1) walker = -1;
  return ShardScheduler::next(out, walker);
}

std::pair<uint64_t, uint64_t> Sharder::cutAt(int32_t k, uint32_t p) const {
  const uint64_t rangeEnd = ranges_[k].end;
  if (static_cast<size_t>(k) < rangePieces_.size()) {
    const std::vector<ShardPiece>& pieces = rangePieces_[k];
    // Finds the first piece ending after p, so a position equal to a piece's end already belongs
    // to the next piece.
    auto it = std::upper_bound(pieces.begin(), pieces.end(), p,
                               [](uint32_t at, const ShardPiece& piece) { return at < piece.end; });
    if (it != pieces.end()) return {it->size ? it->size : 1, std::min<uint64_t>(it->end, rangeEnd)};
  }
  return {shardSizeOf(k), rangeEnd};
}

bool Sharder::cutLocked(Shard& out) {
  if (cursor_ < 0) return false;
  const Shard& r = ranges_[cursor_];
  out = r;
  out.start = position_;
  const auto [size, pieceEnd] = cutAt(cursor_, position_);
  // A shard never crosses a piece's end, so the shard size can change only at a shard's start.
  const uint64_t end = std::min(static_cast<uint64_t>(position_) + size, pieceEnd);
  out.seq = nextSeq_++;
  if (end < r.end) {
    out.end = static_cast<uint32_t>(end);
    position_ = out.end;
    return true;
  }
  // The shard that finishes a range also closes its span and opens the next one in the same locked
  // step. The frontier relies on this: a range's last shard cannot complete before the range's end
  // seq is known.
  out.end = r.end;
  ++cursor_;
  if (cursor_ < passEnd_) {
    position_ = ranges_[cursor_].start;
    if (cursor_ != openRange_) {
      spans_[openRange_].end = nextSeq_;
      openRange_ = cursor_;
      spans_[openRange_].first = nextSeq_;
    }
  } else if (deferredPassEnd_ > 0) {
    passEnd_ = deferredPassEnd_;
    deferredPassEnd_ = 0;
    cursor_ = 0;
    position_ = ranges_[0].start;
    spans_[openRange_].end = nextSeq_;
    openRange_ = 0;
    spans_[0].first = nextSeq_;
    frontierGroup_ = groupOf(ranges_[0]);
    frontierSeq_ = spans_[0].first;
  } else {
    cursor_ = -1;
    spans_[openRange_].end = nextSeq_;
    // The merger's end condition depends on the cursor, so it has to look again once cutting is
    // over.
    mergerWake_.notify_all();
  }
  return true;
}

// Goes from seq to seq inside a group and, at the end of the group's last range, jumps to the
// first seq of the next range. With chr1 as seq 1 to 3, chr2 as 4 and NO_COOR as 0, the spans are
// [1,4), [4,5) and [0,1), and the frontier visits 1, 2, 3, 4, 0 and then becomes -1. A range still
// being cut has end -1, which no seq equals.
void Sharder::stepFrontierLocked() {
  ++frontierSeq_;
  if (frontierSeq_ != spans_[frontierGroup_].end) return;
  const int32_t nextRange = frontierGroup_ + 1;
  if (nextRange < static_cast<int32_t>(ranges_.size())) {
    frontierGroup_ = groupOf(ranges_[nextRange]);
    frontierSeq_ = spans_[nextRange].first;
  } else {
    frontierGroup_ = -1;
    frontierSeq_ = -1;
  }
}

void Sharder::advanceFrontierLocked() {
  // The frontier steps in merge order, so the slots it passes join ready_ in that order.
  while (frontierGroup_ >= 0 && frontierSeq_ >= 0) {
    const uint32_t state = stateOf(frontierSeq_);
    if (state == kNotDone) break;
    if (state >= kSlot) {
      ready_.push_back(state - kSlot);
      // The slot number now lives in ready_ alone; the slot may later hold another shard, so the
      // state must not keep pointing at it.
      shardState_[static_cast<size_t>(frontierSeq_)] = kDone;
    }
    stepFrontierLocked();
  }
  mergerWake_.notify_all();
}

void Sharder::printProgressLocked(const Shard& shard, int percent) {
  const double elapsed = wallSeconds() - startTime_;
  // The percentage is at least 5 here, since handOff calls this only on crossing a five-percent
  // step, so the division is sound. At 20 percent after 10 s the estimate is 10 / 20 * 80 = 40 s.
  const double remaining = elapsed / percent * (100 - percent);
  char line[1024];
  snprintf(line, sizeof line,
           "progress %d%% @%s:%d, elapsed %.1fs, est remaining %.1fs, peak mem %dMB, user %.1fs, sys %.1fs, "
           "output queue size %d\n",
           percent, shard.contig, static_cast<int>(shard.start + 1), elapsed, remaining,
           static_cast<int>(peakMemoryBytes() >> 20), cpuUser_ / 1e6, cpuSystem_ / 1e6,
           static_cast<int>(queuedCount_));
  std::lock_guard<std::mutex> lock(printMutex());
  writeProgressLine(line);
}

void Sharder::handOff(const Shard& shard, Results&& results, const ShardCost& cost) {
  std::unique_lock<std::mutex> lock(mutex_);
  // From here to the end of the call this walker does not count as active; next and the waiting
  // rule below both use that number.
  const int othersActive = active_.fetch_sub(1) - 1;
  for (Algo::Result* r : results)
    if (r) pendingMemory_ += static_cast<int64_t>(r->memoryEstimate());
  cpuUser_ += static_cast<int64_t>(cost.userMicros);
  cpuSystem_ += static_cast<int64_t>(cost.systemMicros);

  const int64_t length = shard.start < shard.end ? static_cast<int64_t>(shard.end) - shard.start : 0;
  if (progress_ != 0) {
    if (totalBases_ == 0) {
      doneBases_ += length;
    } else {
      const int64_t before = doneBases_ * 100 / totalBases_;
      doneBases_ += length;
      const int64_t after = doneBases_ * 100 / totalBases_;
      // Prints when the whole-number fifth changes: 9 to 12 percent prints (1 to 2), 11 to 14 does
      // not. A long shard that crosses several steps prints one line.
      if (before / 5 < after / 5) printProgressLocked(shard, static_cast<int>(after));
    }
  }

  // A shard whose every algorithm gave no result (a read-less scaffold of a draft
  // assembly, for most algorithms) has nothing to merge: it is only marked done, so
  // that 10^5 of them finishing ahead of a slow shard take a bit each, not a queue entry.
  const size_t seq = static_cast<size_t>(shard.seq);
  if (seq >= shardState_.size()) shardState_.resize(std::max(seq + 1, 2 * shardState_.size()), kNotDone);
  // all_of is true for an empty list, hence the separate test: a shard handed over with no result
  // entries at all still takes a slot and reaches the merger.
  if (!results.empty() && std::all_of(results.begin(), results.end(), [](const Algo::Result* x) { return x == nullptr; })) {
    shardState_[seq] = kDone;
  } else {
    uint32_t slot;
    if (freeQueued_.empty()) {
      slot = static_cast<uint32_t>(queued_.size());
      queued_.emplace_back();
    } else {
      slot = freeQueued_.back();
      freeQueued_.pop_back();
    }
    Queued& q = queued_[slot];
    q.shard = shard;
    if (results.size() == 1)
      q.first = results[0];
    else
      q.rest = std::make_unique<Results>(std::move(results));
    ++queuedCount_;
    shardState_[seq] = kSlot + slot;
  }
  advanceFrontierLocked();

  // A walker ahead of the merger waits while too much is queued; the lone active
  // walker never waits, since it is the one that moves the frontier.
  if (othersActive > 0 && frontierSeq_ >= 0 && shard.seq > frontierSeq_) {
    while (queuedCount_ > capacityLimit_ || pendingMemory_ > memoryLimit_) {
      walkerWake_.wait(lock);
      if (active_.load() == 0) break;
      // Other walkers may have moved the frontier up to this shard during the wait; it is then no
      // longer ahead and need not be held back, even above the limits.
      if (frontierSeq_ < 0 || frontierSeq_ >= shard.seq) break;
    }
  }
  active_.fetch_add(1);
}

bool Sharder::takeMergeable(std::vector<std::pair<Shard, Results>>& out) {
  out.clear();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // In batches of a bounded size: 10^4 small results before the frontier would
    // otherwise be held twice over, in the queue and in a batch as long.
    while (!ready_.empty() && out.size() < kMergeBatch) {
      const uint32_t slot = ready_.front();
      ready_.pop_front();
      Queued& q = queued_[slot];
      if (q.rest)
        out.emplace_back(q.shard, std::move(*q.rest));
      else
        out.emplace_back(q.shard, Results{q.first});
      // Empties the slot before it goes on the free list. The queue count drops here, but the
      // memory stays counted until merged is called, because the results are still alive.
      q.first = nullptr;
      q.rest.reset();
      freeQueued_.push_back(slot);
      --queuedCount_;
    }
    if (!out.empty()) return true;
    // Both tests are needed: the frontier may be finished only after the last cut, and shards may
    // still be running after it.
    if (cursor_ < 0 && frontierGroup_ < 0) return false;
    mergerWake_.wait(lock);
  }
}

// The amount has to equal what handOff added for the same results, otherwise the pending total
// drifts and the walkers are throttled at the wrong level.
void Sharder::merged(int64_t memory) {
  std::lock_guard<std::mutex> lock(mutex_);
  pendingMemory_ -= memory;
  if (static_cast<int64_t>(queuedCount_) <= capacityRelease_ && pendingMemory_ <= memoryRelease_)
    walkerWake_.notify_all();
}

// Works in three steps: reduce each range to its stretches with reads, count how many default
// shards those stretches touch, and, if that is under twelve per walker, derive a finer size and
// lay it over the stretches. Each early return leaves the default cut unchanged.
ShardPlan planFinerShards(const std::vector<Shard>& ranges, std::vector<ReadStretches> reads, uint32_t shardSize,
                          int threads) {
  constexpr int64_t kWindow = int64_t(1) << BamIndexBase::kLinearShift;
  constexpr int64_t kShardsPerWalker = 12, kSmallestShard = 6 * kWindow;
  ShardPlan plan{shardSize, {}, {}};
  const int64_t coarse = shardSize ? shardSize : 1;
  // Per range, the stretches with reads within it, short gaps (and short ends) closed;
  // made in the place of the range's own list (10^5 ranges: one table of lists, not two).
  const size_t known = reads.size();
  reads.resize(ranges.size());
  std::vector<ReadStretches>& held = reads;
  bool anyReads = false, anyWithout = false;
  for (size_t k = 0; k < ranges.size(); ++k) {
    const Shard& r = ranges[k];
    ReadStretches made;
    if (r.end <= r.start) {
      held[k].swap(made);
      continue;
    }
    // No list was given for this range, so all of it counts as holding reads.
    if (k >= known) {
      made.push_back({r.start, r.end});
    } else {
      for (auto s : reads[k]) {
        s.first = std::max(s.first, r.start), s.second = std::min(s.second, r.end);
        if (s.first >= s.second) continue;
        // The gap is measured from the previous stretch, or from the range's start for the first
        // one; this unsigned difference needs sorted, disjoint input. In [0,1000000), the
        // stretches [50000,200000), [250000,300000) and [600000,700000) become [0,300000) and
        // [600000,700000), as the first two gaps are under 98304 bases and the third is not.
        if (s.first - (made.empty() ? r.start : made.back().second) < kSmallestShard) {
          if (made.empty()) made.push_back({r.start, s.second});
          made.back().second = std::max(made.back().second, s.second);
        } else {
          made.push_back(s);
        }
      }
      if (!made.empty() && r.end - made.back().second < kSmallestShard) made.back().second = r.end;
    }
    held[k].swap(made);
    const ReadStretches& h = held[k];
    const bool whole = h.size() == 1 && h[0].first == r.start && h[0].second == r.end;
    if (!h.empty()) anyReads = true;
    if (!whole) anyWithout = true;
  }
  const bool mixed = anyReads && anyWithout;
  // Without both, every range counts whole.
  if (!mixed)
    for (size_t k = 0; k < ranges.size(); ++k)
      if (ranges[k].end > ranges[k].start) held[k] = {{ranges[k].start, ranges[k].end}};
  // The default cut's shards over stretches with reads, and those stretches' bases.
  int64_t shards = 0, bases = 0;
  // Counts the default shards touched by stretches, each once even when several stretches share
  // it. At size 1000000, [0,300000) adds 1 and [600000,700000) adds 0, because lastShard already
  // covers shard 0.
  for (size_t k = 0; k < ranges.size(); ++k) {
    int64_t lastShard = -1;
    for (const auto& s : held[k]) {
      bases += static_cast<int64_t>(s.second) - s.first;
      const int64_t first = (static_cast<int64_t>(s.first) - ranges[k].start) / coarse;
      const int64_t last = (static_cast<int64_t>(s.second) - 1 - ranges[k].start) / coarse;
      shards += last - std::max(first, lastShard + 1) + 1;
      lastShard = last;
    }
  }
  const int64_t want = kShardsPerWalker * threads;
  // Also guards the division below: with zero threads want is 0 and the function returns here.
  if (shards >= want || bases == 0) return plan;
  // Shares the bases out, rounded up, then rounds up to whole windows. For 48000000 bases and 8
  // walkers, want is 96 and the share 500000, which becomes 31 windows of 16384, or 507904.
  int64_t size = (bases + want - 1) / want;
  size = std::max(kSmallestShard, (size + kWindow - 1) / kWindow * kWindow);
  if (size >= static_cast<int64_t>(shardSize)) return plan;
  plan.shardSize = static_cast<uint32_t>(size);
  if (!mixed) return plan;
  bool pieces = false;
  plan.rangePieces.resize(ranges.size());
  for (size_t k = 0; k < ranges.size(); ++k) {
    const Shard& r = ranges[k];
    const ReadStretches& h = held[k];
    const bool whole = h.size() == 1 && h[0].first == r.start && h[0].second == r.end;
    // Ranges entirely with reads get the fine size and need no pieces; ranges without reads keep
    // the coarse one.
    plan.rangeShardSizes.push_back(whole ? plan.shardSize : shardSize);
    if (whole || h.empty()) continue;
    std::vector<ShardPiece>& out = plan.rangePieces[k];
    uint32_t at = r.start;
    // Pieces alternate between gaps at the coarse size and stretches at the fine one, and together
    // cover the range without holes. The stretches [0,300000) and [600000,700000) of [0,1000000)
    // give pieces ending at 300000 (fine), 600000 (coarse), 700000 (fine) and 1000000 (coarse).
    for (const auto& s : h) {
      if (at < s.first) out.push_back({s.first, shardSize});
      out.push_back({s.second, plan.shardSize});
      at = s.second;
    }
    if (at < r.end) out.push_back({r.end, shardSize});
    pieces = true;
  }
  if (!pieces) plan.rangePieces.clear();
  return plan;
}

}  // namespace galvorin
