/*
 * Turns the counts of one recalibration file into flat byte tables and corrects reads by looking
 * values up in them. prepareTables settles the quantization map and the cycle slots, then runs
 * clearEPSVecOne per read group, which estimates empirical qualities from coarse to fine and
 * writes them already quantized. recalibrateRead computes a cycle slot and a context column per
 * base and uses them as indexes. Both sides take their strides from cycleSlots and contextColumns,
 * so args and the seen cycle range must not change once the tables exist.
 */
#include "algo/qcal/read_qual_cal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <stdexcept>

#include "base/coop.h"
#include "base/error_catalog.h"
#include "base/timers.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace qcal {
namespace {

// A correction table larger than this comes from a table no sequencer produces; it
// is refused rather than left to exhaust memory.
constexpr int64_t kMaxTableBytes = int64_t(1) << 31;

// A k of 0 gives 1, and k may go up to 15: 4^15 is 2^30, while 4^16 would overflow int32_t.
int32_t powerOf4(int32_t k) {
  int32_t v = 1;
  for (int32_t i = 0; i < k; ++i) v *= 4;
  return v;
}

// Per-thread covariate lists, grown to the longest read and reused.
struct Scratch {
  std::vector<int32_t> cycles, indelCycles, ctxM, ctxI;
  void fit(int n) {
    if (cycles.size() >= static_cast<size_t>(n)) return;
    for (auto* v : {&cycles, &indelCycles, &ctxM, &ctxI}) v->resize(static_cast<size_t>(n));
  }
};

}  // namespace

ReadQualCal::ReadQualCal(const std::string& path, bool countsOnly) : path_(path), countsOnly_(countsOnly) {
  readGroupTable.max_load_factor(1.0);
  qualityTable.max_load_factor(1.0);
  contextTable.max_load_factor(1.0);
  cycleTable.max_load_factor(1.0);
  dimensions.max_load_factor(1.0);
}

ReadQualCal::~ReadQualCal() = default;

// The whole list is checked before it is stored, so a refused list leaves the earlier levels in
// force.
void ReadQualCal::setStaticLevels(const std::vector<int>& levels) {
  for (int l : levels)
    if (l < 0 || l > 253) throw std::invalid_argument(formatError("Static quality level %d is not within 0..253", l));
  staticLevels_ = levels;
  haveStaticLevels_ = true;
}

void ReadQualCal::init(bool deferred) {
  static TimerStats* const timer = getTimerStats("ReadQualCal::init");
  ScopedTimer t(timer);
  deferred_ = deferred;
  if (!loadRecalTable(*this, path_, ":", countsOnly_))
    throw std::invalid_argument("Error: QualCal failed to load table file " + path_);
}

void ReadQualCal::delayed_init(thread_coop* pool) {
  static TimerStats* const timer = getTimerStats("ReadQualCal::delayed_init");
  ScopedTimer t(timer);
  pool_ = pool;
  // Preparation empties the count maps, so a second run would have nothing to build from; clearing
  // deferred_ afterwards prevents it.
  if (countsOnly_ || !deferred_) return;
  prepareTables();
  deferred_ = false;
}

void ReadQualCal::resetQuantizationMap(int32_t n) {
  quantizedScore.assign(static_cast<size_t>(std::max(n, 0)), 0);
  quantizedCount.assign(static_cast<size_t>(std::max(n, 0)), 0);
}

void ReadQualCal::numberReadGroups() {
  // Name order: a fixed numbering that does not depend on the hash map.
  std::vector<std::string> names;
  names.reserve(readGroupTable.size());
  for (const auto& kv : readGroupTable) names.push_back(kv.first);
  std::sort(names.begin(), names.end());
  readGroupIndex.clear();
  for (size_t i = 0; i < names.size(); ++i) readGroupIndex[names[i]] = static_cast<int32_t>(i);
}

int ReadQualCal::findReadGroup(const std::string& name) const {
  auto it = readGroupIndex.find(name);
  return it == readGroupIndex.end() ? -1 : it->second;
}

// A group's platform starts at -1 and is written only when both the name and the platform text are
// known; recalibrateRead leaves reads of a group at -1 alone. Null text is looked up as an empty
// string.
int ReadQualCal::findReadGroup(const std::string& name, const char* platformText) {
  if (platforms_.size() != readGroupIndex.size()) platforms_.assign(readGroupIndex.size(), -1);
  const int r = findReadGroup(name);
  if (r < 0) return -1;
  const int code = lookupPlatform(platformText ? platformText : "");
  if (code < 0) return -1;
  platforms_[static_cast<size_t>(r)] = code;
  return r;
}

int ReadQualCal::cycleSlots() const {
  // Before any cycle is seen the minimum exceeds the maximum, and just the unknown slot remains.
  // Cycles -100 to 100 give 202 slots: 201 values, zero included, plus the unknown one. The 64-bit
  // subtraction keeps wide ranges from overflowing midway.
  if (seenMinCycle > seenMaxCycle) return 1;
  return static_cast<int>(int64_t(seenMaxCycle) - seenMinCycle + 2);
}

// A context size of 2 gives 16 + 1 = 17 columns, a size of 3 gives 65.
int ReadQualCal::contextColumns(int event) const {
  return powerOf4(event == M ? args.mismatches_context_size : args.indels_context_size) + 1;
}

void ReadQualCal::setIdentityQuantization() {
  const size_t n = static_cast<size_t>(args.maxQuality) + 1;
  quantizedScore.resize(n);
  quantizedCount.assign(n, 0);
  for (size_t q = 0; q < n; ++q) quantizedScore[q] = static_cast<uint8_t>(q);
}

void ReadQualCal::applyStaticLevels(const std::vector<int>& levels, bool roundingDown) {
  if (levels.empty()) return;
  if (levels.size() == 1) {
    for (uint8_t& s : quantizedScore)
      if (s > 5) s = static_cast<uint8_t>(levels[0]);
    return;
  }
  std::vector<int> sorted(levels);
  std::sort(sorted.begin(), sorted.end());
  uint8_t map[254] = {0};
  for (int q = 0; q <= 5; ++q) map[q] = static_cast<uint8_t>(q);
  int lower = 6;
  double pLower = 1.0 - std::pow(10.0, -6 / 10.0);
  for (int L : sorted) {
    const double pL = 1.0 - std::pow(10.0, -L / 10.0);
    for (int q = lower; q < L && q < 254; ++q) {
      if (roundingDown) {
        map[q] = static_cast<uint8_t>(lower);
      } else {
        // Nearest is measured in the probability of a correct base, not in quality units. Between
        // 10 (0.9) and 20 (0.99), quality 12 (0.937) goes to 10 while 13 (0.950) already goes to
        // 20.
        const double pq = 1.0 - std::pow(10.0, -q / 10.0);
        map[q] = static_cast<uint8_t>(pq - pLower > pL - pq ? L : lower);
      }
    }
    lower = L;
    pLower = pL;
  }
  for (int q = sorted.back(); q < 254; ++q) map[q] = static_cast<uint8_t>(sorted.back());
  // The map is applied on top of the scores already there, which prepareTables has just set to
  // identity.
  for (uint8_t& s : quantizedScore) s = map[s < 254 ? s : 253];
}

uint8_t ReadQualCal::quantize(double x) const {
  double r = std::round(x);
  if (!(r >= 1)) r = 1;  // NaN included
  if (r > args.maxQuality) r = args.maxQuality;
  const size_t i = static_cast<size_t>(r);
  return i < quantizedScore.size() ? quantizedScore[i] : static_cast<uint8_t>(i);
}

// Lays out the slots of the cycle values in four runs of m. For m = 4 they cover 1 2 3 4, then 4 3
// 2 1, then -1 -2 -3 -4, then -4 -3 -2 -1. A cycle outside the seen range gets the last slot; with
// -100 to 100 seen, cycle 1 gets slot 101.
void ReadQualCal::buildCycleSlotTable() {
  if (!cycleSlotTable_.empty()) return;
  const int32_t m = args.maximum_cycle_value;
  const int32_t unknown = cycleSlots() - 1;
  auto slot = [&](int32_t v) {
    return v >= seenMinCycle && v <= seenMaxCycle ? static_cast<int32_t>(int64_t(v) - seenMinCycle) : unknown;
  };
  cycleSlotTable_.resize(static_cast<size_t>(4) * m);
  int32_t* b = cycleSlotTable_.data();
  for (int32_t i = 0; i < m; ++i) {
    b[i] = slot(i + 1);
    b[m + i] = slot(m - i);
    b[2 * m + i] = slot(-(i + 1));
    b[3 * m + i] = slot(-(m - i));
  }
}

void ReadQualCal::prepareTables() {
  // The bytes written later are already quantized, so the map has to be final before any table is
  // filled. When the table's own quantization is kept, static levels have no effect.
  if (!args.keepTableQuantization) {
    setIdentityQuantization();
    if (haveStaticLevels_) applyStaticLevels(staticLevels_, roundingDown_);
  }
  buildCycleSlotTable();
  const size_t R = readGroupIndex.size();
  tables_.clear();
  // Sized before any task starts: each task writes through pointers to its own three entries,
  // which a later resize would invalidate.
  tables_.resize(3 * R);
  ranges_.assign(3 * R, DimensionIndex{0, 0});
  // Every lookup happens before the first task starts: the tasks only read the maps.
  struct Job {
    const std::string* name;
    EventUnits* units;
    const std::vector<DimensionIndex>* dims;
    size_t r;
  };
  std::vector<Job> jobs;
  // operator[] may insert a missing entry and rehash, but pointers to elements of an unordered_map
  // stay valid. A group without dimensions gets three empty ranges, and so one-byte tables.
  for (const auto& kv : readGroupIndex) {
    std::vector<DimensionIndex>& dims = dimensions[kv.first];
    if (dims.size() < 3) dims.resize(3);
    jobs.push_back({&kv.first, &readGroupTable[kv.first], &dims, static_cast<size_t>(kv.second)});
  }
  std::vector<std::future<void>> futures;
  for (const Job& j : jobs) {
    DimensionIndex* rangesOut = &ranges_[3 * j.r];
    std::unique_ptr<std::vector<uint8_t>>* tablesOut = &tables_[3 * j.r];
    if (pool_) {
      thread_coop::task_type task([this, j, rangesOut, tablesOut] {
        clearEPSVecOne(*j.name, *j.units, *j.dims, rangesOut, tablesOut);
      });
      futures.push_back(task.get_future());
      pool_->enqueue(std::move(task));
    } else {
      clearEPSVecOne(*j.name, *j.units, *j.dims, rangesOut, tablesOut);
    }
  }
  // The tasks read the maps cleared below, so they must have finished first.
  if (pool_) pool_->wait_all(futures.begin(), futures.end());
  readGroupTable.clear();
  qualityTable.clear();
  contextTable.clear();
  cycleTable.clear();
  dimensions.clear();
}

// Estimates go from coarse to fine, each using a coarser one as its prior: read group, then
// reported quality, then context and cycle separately. Each stage overwrites the cells it has rows
// for, so a cell without rows of its own keeps the coarser value.
void ReadQualCal::clearEPSVecOne(const std::string& name, const EventUnits& constUnits,
                                 const std::vector<DimensionIndex>& ranges, DimensionIndex* rangesOut,
                                 std::unique_ptr<std::vector<uint8_t>>* tablesOut) {
  static TimerStats* const timer = getTimerStats("ReadQualCal::clearEPSVecOne");
  ScopedTimer timing(timer);
  // The units belong to this read group alone; their empirical qualities are ours to set.
  EventUnits& units = const_cast<EventUnits&>(constUnits);
  for (int e = 0; e < 3; ++e) rangesOut[e] = DimensionIndex{};
  // Uses find rather than operator[] because other tasks search the same maps at the same time,
  // and an insertion would be a data race.
  auto qt = qualityTable.find(name);
  auto ct = contextTable.find(name);
  auto yt = cycleTable.find(name);
  const int S = cycleSlots();
  const int32_t maxQ = args.maxQuality;
  for (auto& eu : units) {
    const int e = eu.first;
    if (e < 0 || e > 2) continue;
    QCalDataUnit& U = eu.second;
    const int C = contextColumns(e);
    const int k = e == M ? args.mismatches_context_size : args.indels_context_size;
    const uint8_t o = e == M ? 0 : 33;
    const int lo = ranges[e].minQuality, hi = ranges[e].maxQuality;
    const int64_t CS = int64_t(C) * S;
    // Computed in 64 bits so that the limit is tested on the true size. An empty range (lo > hi,
    // as in the default 255 to 0) needs just the read-group byte.
    const int64_t size = lo <= hi ? (hi - lo + 2) * CS + 1 : 1;
    if (size > kMaxTableBytes)
      throw std::invalid_argument(formatError("QualCal table of read group %s would take %lld bytes", name.c_str(),
                                              static_cast<long long>(size)));
    tablesOut[e].reset(new std::vector<uint8_t>(static_cast<size_t>(size)));
    uint8_t* t = tablesOut[e]->data();
    rangesOut[e] = ranges[e];

    // A positive override replaces the reported quality as the first prior, for event M only.
    const double P0 = e == M && args.priorOverride > 0 ? args.priorOverride : U.reportedQuality;
    const double Qrg = estimateEmpiricalQuality(U.observations, maxQ, P0, static_cast<double>(U.errors) / kErrorUnit);
    U.empiricalQuality = Qrg;
    std::fill(t, t + size, static_cast<uint8_t>(quantize(Qrg) + o));
    if (lo > hi) continue;

    // With lo = 10, C = 17 and S = 202, quality 12, column 3, slot 5 lands at 1 + 2 * 3434 + 3 *
    // 202 + 5 = 7480.
    auto at = [&](int q, int64_t c, int64_t s) { return t + 1 + (q - lo) * CS + c * S + s; };
    std::vector<double> base(static_cast<size_t>(hi - lo + 1), Qrg);
    if (qt != qualityTable.end()) {
      auto ev = qt->second.find(e);
      if (ev != qt->second.end())
        for (auto& qv : ev->second) {
          const int q = qv.first;
          if (q < lo || q > hi) continue;
          QCalDataUnit& V = qv.second;
          const double Qq = estimateEmpiricalQuality(V.observations, maxQ, Qrg, static_cast<double>(V.errors) / kErrorUnit);
          V.empiricalQuality = Qq;
          base[q - lo] = Qq;
          std::fill(at(q, 0, 0), at(q, 0, 0) + CS, static_cast<uint8_t>(quantize(Qq) + o));
        }
    }
    // Context deltas by (quality, column); NaN where no context row exists.
    std::vector<double> delta(static_cast<size_t>((hi - lo + 1) * int64_t(C)), std::nan(""));
    if (ct != contextTable.end()) {
      auto ev = ct->second.find(e);
      if (ev != ct->second.end())
        for (auto& qm : ev->second) {
          const int q = qm.first;
          if (q < lo || q > hi) continue;
          const double b = base[q - lo];
          for (auto& cw : qm.second) {
            const std::string& text = cw.first;
            if (static_cast<int>(text.size()) != k) continue;
            int64_t c = 0;
            // Reads the context as a base-4 number with the first base lowest: codes 1 then 2 give
            // 1 + 2 * 4 = 9. The largest result is 4^k - 1, so the last column, for no context,
            // stays NaN in delta.
            for (size_t j = 0; j < text.size(); ++j) c += int64_t(baseIndex[static_cast<uint8_t>(text[j])] & 3) << (2 * j);
            QCalDataUnit& W = cw.second;
            const double Q = estimateEmpiricalQuality(W.observations, maxQ, b, static_cast<double>(W.errors) / kErrorUnit);
            W.empiricalQuality = Q;
            const double d = Q - b;
            delta[static_cast<size_t>((q - lo) * int64_t(C) + c)] = d;
            std::fill(at(q, c, 0), at(q, c, 0) + S, static_cast<uint8_t>(quantize(b + d) + o));
          }
        }
    }
    if (yt != cycleTable.end()) {
      auto ev = yt->second.find(e);
      if (ev != yt->second.end())
        for (auto& qm : ev->second) {
          const int q = qm.first;
          if (q < lo || q > hi) continue;
          const double b = base[q - lo];
          for (auto& cy : qm.second) {
            const long v = strtol(cy.first.c_str(), nullptr, 10);
            const int64_t s = v >= seenMinCycle && v <= seenMaxCycle ? v - seenMinCycle : S - 1;
            QCalDataUnit& Y = cy.second;
            const double Q = estimateEmpiricalQuality(Y.observations, maxQ, b, static_cast<double>(Y.errors) / kErrorUnit);
            Y.empiricalQuality = Q;
            const double dc = Q - b;
            // Context and cycle deltas are added before rounding: base 30 with -2.4 and -1.3 gives
            // 26.3, stored as 26 in an M table under the identity map. The context stage must be
            // complete by now, since its deltas are read here.
            for (int64_t c = 0; c < C; ++c) {
              const double d = delta[static_cast<size_t>((q - lo) * int64_t(C) + c)];
              *at(q, c, s) = static_cast<uint8_t>(quantize(std::isnan(d) ? b + dc : b + d + dc) + o);
            }
          }
        }
    }
  }
}

bool ReadQualCal::recalibrateRead(Read& read, uint8_t* quals, char* insertionQuals, char* deletionQuals,
                                  const QualTableSlot& selection) const {
  if (!read.readGroup || selection.readGroup < 0) return false;
  const size_t r = static_cast<size_t>(selection.readGroup);
  const int platform = platformOf(selection.readGroup);
  // Also ends here while no tables have been built, as before delayed_init.
  if (platform < 0 || 3 * r + 2 >= tables_.size()) return false;
  const int n = read.length;
  if (n <= 0 || !quals) return true;
  const std::vector<uint8_t>* tm = tables_[3 * r].get();
  const std::vector<uint8_t>* ti = insertionQuals ? tables_[3 * r + 1].get() : nullptr;
  const std::vector<uint8_t>* td = deletionQuals ? tables_[3 * r + 2].get() : nullptr;
  if (!tm && !ti && !td) return true;

  thread_local Scratch scratch;
  scratch.fit(n);
  const bool reverse = read.flag & bamflag::kReverse;
  const bool second = (read.flag & bamflag::kPaired) && (read.flag & bamflag::kRead2);
  const char* bases = read.getBases();
  const int S = cycleSlots();
  const int32_t m = args.maximum_cycle_value;
  const int32_t* const blocks[4] = {cycleSlotTable_.data(), cycleSlotTable_.data() + m,
                                    cycleSlotTable_.data() + 2 * m, cycleSlotTable_.data() + 3 * m};
  try {
    computeCycleColumns(bases, n, platform, reverse, second, seenMinCycle, seenMaxCycle, S - 1, m, blocks,
                        scratch.cycles.data(), scratch.indelCycles.data());
  } catch (const std::invalid_argument& e) {
    // Here the limit is the table's: name it and the read.
    throw std::invalid_argument(std::string(e.what()) + " (read " + (read.name ? read.name : "?") +
                                ", maximum_cycle_value of table file " + path_ + ")");
  }
  // Contexts from the qualities as they came: the tails must not move as bases are corrected.
  const int tail = args.tailThreshold;
  if (tm) computeContextColumns(bases, quals, n, args.mismatches_context_size, reverse, tail, scratch.ctxM.data());
  // The base qualities set the tail for indel contexts too, and one list serves both strings
  // because they share a context size.
  if (ti || td) computeContextColumns(bases, quals, n, args.indels_context_size, reverse, tail, scratch.ctxI.data());

  const int minQ = args.minCorrectedQuality;
  auto apply = [&](const std::vector<uint8_t>* table, int event, uint8_t* q, const int32_t* ctx, const int32_t* cyc) {
    if (!table) return;
    const DimensionIndex range = ranges_[3 * r + event];
    const int lo = range.minQuality, hi = range.maxQuality;
    const uint8_t* t = table->data();
    const int64_t CS = int64_t(contextColumns(event)) * S;
    for (int j = 0; j < n; ++j) {
      const int x = q[j];
      if (x < minQ) continue;
      if (x < lo || x > hi)
        q[j] = t[0];
      else
        q[j] = t[1 + (x - lo) * CS + int64_t(ctx[j]) * S + cyc[j]];
    }
  };
  apply(tm, M, quals, scratch.ctxM.data(), scratch.cycles.data());
  apply(ti, I, reinterpret_cast<uint8_t*>(insertionQuals), scratch.ctxI.data(), scratch.indelCycles.data());
  apply(td, D, reinterpret_cast<uint8_t*>(deletionQuals), scratch.ctxI.data(), scratch.indelCycles.data());
  return true;
}

}  // namespace qcal
}  // namespace galvorin
