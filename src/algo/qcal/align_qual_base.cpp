/*
 * Holds the tables and index arithmetic for counting base-quality observations and errors per read
 * group, split by quality, sequence context and machine cycle. The constructor fills the
 * probability tables and cycle lookups and sizes the count layout; setMaxCycle() rebuilds the
 * parts that depend on the cycle limit. Read groups are registered first, which assigns the
 * indexes getRGId() later returns. computeCycles() and computeContexts() turn a read's bases into
 * column numbers, and addCounts() merges separately gathered tables into this object's.
 */
#include "algo/qcal/align_qual_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/error_catalog.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace qcal {

AlignQualBase::AlignQualBase() { initTables(); }
AlignQualBase::~AlignQualBase() = default;

std::unique_ptr<AlignQualBase> AlignQualBase::engineCopy() const {
  std::unique_ptr<AlignQualBase> c(new AlignQualBase);
  c->setMaxCycle(args.maximum_cycle_value);
  // The slots start out null: the copy shares no counts with this object.
  c->tables.resize(tables.size());
  c->rgInfo = rgInfo;
  c->rgNames = rgNames;
  return c;
}

void AlignQualBase::initTables() {
  baq_.d = 1e-4;
  baq_.e = 0.1;
  baq_.bw = 7;
  baq_.minBaq = 4;
  for (int q = 0; q < kQualityRows; ++q) {
    // Qualities below 4 are treated as 4, which caps the error probability near 0.4. The error is
    // split over the three other bases: quality 20 gives 0.99 for a match and about 0.0033 for
    // each mismatch.
    const double eps = std::pow(10.0, -std::max(q, 4) / 10.0);
    baq_.emitMismatch[q] = 0.33333333333 * eps;
    baq_.emitMatch[q] = 1.0 - eps;
  }
  qualityRows = kQualityRows;
  minCountedQuality = 6;
  const int32_t n = args.maximum_cycle_value;
  // Any value other than n would do: it defeats the early return in setMaxCycle().
  args.maximum_cycle_value = n + 1;  // force the rebuild
  setMaxCycle(n);
}

// Each context table has 4^size columns plus one for a missing context: size 2 gives 17. Cycles -n
// to n take 2n + 1 columns plus one spare, so 1002 for n = 500. Every event region holds one
// single cell, one cell per quality, then quality by context and quality by cycle.
void AlignQualBase::recomputeGeometry() {
  int m = 1, k = 1;
  for (int i = 0; i < args.mismatches_context_size; ++i) m *= 4;
  for (int i = 0; i < args.indels_context_size; ++i) k *= 4;
  ctxColsM_ = m + 1;
  ctxColsI_ = k + 1;
  cycleColumns_ = 2 * args.maximum_cycle_value + 2;
  regionSize_[kEventM] = 1 + kQualityRows + kQualityRows * ctxColsM_ + kQualityRows * cycleColumns_;
  regionSize_[kEventI] = regionSize_[kEventD] = 1 + kQualityRows + kQualityRows * ctxColsI_ + kQualityRows * cycleColumns_;
  cellCount_ = regionSize_[0] + regionSize_[1] + regionSize_[2];
}

// Precomputes columns as cycle + n, so that cycle -n lands in column 0. With n = 500, the first
// entries of the four arrays are 501, 1000, 499 and 0, for cycles 1, 500, -1 and -500. Region
// sizes follow n, so offsets worked out earlier are stale after a change.
void AlignQualBase::setMaxCycle(int32_t n) {
  if (n == args.maximum_cycle_value && cellCount_ != 0) return;
  args.maximum_cycle_value = n;
  minCycle = -n;
  maxCycle = n;
  cycFirstAsc_.resize(n);
  cycFirstDesc_.resize(n);
  cycSecondDesc_.resize(n);
  cycSecondAsc_.resize(n);
  for (int i = 0; i < n; ++i) {
    cycFirstAsc_[i] = (i + 1) + n;
    cycFirstDesc_[i] = (n - i) + n;
    cycSecondDesc_[i] = -(i + 1) + n;
    cycSecondAsc_[i] = -(n - i) + n;
  }
  recomputeGeometry();
}

// Regions lie one after another in event order, so an offset is the sum of the sizes before it;
// event 0 starts at 0.
int32_t AlignQualBase::regionOffset(int event) const {
  int32_t off = 0;
  for (int e = 0; e < event; ++e) off += regionSize_[e];
  return off;
}

// Read groups with the same platform unit share one key and so one table, while code 2 keys by the
// read group id alone. For a shared key the first registration decides the stored platform code. A
// group on an unsupported platform still gets an index, with code -1.
void AlignQualBase::registerReadGroup(const std::string& id, const char* pu, const char* pl) {
  const std::string plText = pl ? pl : "";
  int code = lookupPlatform(plText);
  if (code < 0 || code == 1) {
    fprintf(stderr, "Warning: Unsupported platform: %s, no recalibration will be performed. \n", plText.c_str());
    code = -1;
  } else {
    platformCodes[plText] = code;
  }
  std::string key;
  if (code == 2) {
    key = id;
  } else {
    key = pu ? std::string("PU") + pu : "RG" + id;
    rgNames[key].push_back(id);
  }
  // Comes after the id was added to rgNames, so a second id with a known key is still listed under
  // it.
  if (rgIndex.count(key)) return;
  // rgInfo and tables grow together, which lets one index address both.
  const int32_t next = static_cast<int32_t>(rgInfo.size());
  rgIndex[key] = next;
  rgInfo.push_back({code, key});
  tables.emplace_back();
}

// Must build the key just as registerReadGroup() does, or a registered group would not be found.
// It relies on platformCodes, which registration fills; an unknown key gives -1.
int32_t AlignQualBase::getRGId(const std::string& id, const char* pu, const char* pl) const {
  std::string key;
  auto pc = pl ? platformCodes.find(pl) : platformCodes.end();
  if (pc != platformCodes.end() && pc->second == 2)
    key = id;
  else
    key = pu ? std::string("PU") + pu : "RG" + id;
  auto it = rgIndex.find(key);
  return it == rgIndex.end() ? -1 : it->second;
}

// Platforms 0 to 3 count one cycle per base from precomputed blocks; 5, 6, 8 and 9 count rounds of
// a fixed flow order. Any other code throws.
void computeCycleColumns(const char* bases, int n, int platform, bool reverse, bool second, int32_t minCycle,
                         int32_t maxCycle, int32_t missing, int32_t maxc, const int32_t* const blocks[4],
                         int32_t* cycles, int32_t* indelCycles) {
  if (platform >= 0 && platform <= 3) {
    if (n > maxc)
      throw std::invalid_argument(formatError(
          "cycle %d exceeding the maximum allowed: %d, please use the --cycle_val_max argument to increase the "
          "maximum allowed value, which will increase the memory consumption",
          n, maxc));
    // A reverse read starts maxc - n entries in, so that its last base gets cycle 1: with maxc 500
    // and n 100, columns run from 600 down to 501. The length check above keeps this offset from
    // going negative.
    const int32_t* src = blocks[(reverse ? 1 : 0) + (second ? 2 : 0)] + (reverse ? maxc - n : 0);
    for (int i = 0; i < n; ++i) cycles[i] = src[i];
    // The four bases at each end get no indel cycle, so a read of 8 or fewer has none and a read
    // of 10 keeps only positions 4 and 5.
    for (int i = 0; i < n; ++i) indelCycles[i] = (n <= 8 || i < 4 || i >= n - 4) ? missing : cycles[i];
    return;
  }
  if (platform == 5 || platform == 6 || platform == 8 || platform == 9) {
    const int step = second ? -1 : 1;
    int cycle = step;
    int done = 0;
    auto at = [&](int j) { return reverse ? n - 1 - j : j; };
    auto column = [&](int c) { return (c < minCycle || c > maxCycle) ? missing : static_cast<int32_t>(int64_t(c) - minCycle); };
    static const char kFlowOrder[4] = {'T', 'A', 'C', 'G'};
    while (done < n) {
      // A run of equal bases is used up by one flow, and the cycle advances only after all four
      // flows: TTAGT gets cycles 1, 1, 1, 1, 2.
      for (char flow : kFlowOrder)
        while (done < n && bases[at(done)] == flow) cycles[at(done++)] = column(cycle);
      cycle += step;
      // A base with index 4 matches no flow and would hold the loop forever; it is consumed here
      // under the cycle just advanced to.
      if (done < n && baseIndex[static_cast<uint8_t>(bases[at(done)])] == 4) cycles[at(done++)] = column(cycle);
    }
    std::memcpy(indelCycles, cycles, sizeof(int32_t) * n);
    return;
  }
  throw std::invalid_argument(formatError("the specified platform index %d is not supported", platform));
}

// Numbers the k bases ending at each position, in sequencing order, as a base-4 value. The column
// 4^k stands for no context and is the initial value everywhere, so positions skipped below keep
// it.
void computeContextColumns(const char* bases, const uint8_t* quals, int n, int k, bool reverse, int tailThreshold,
                           int32_t* out) {
  int32_t missing = 1;
  for (int i = 0; i < k; ++i) missing *= 4;
  for (int i = 0; i < n; ++i) out[i] = missing;
  // Only the low-quality ends are trimmed; a low-quality base between two good ones still takes
  // part. If no base exceeds the threshold, every column stays missing.
  int last = n - 1;
  while (last >= 0 && quals[last] <= tailThreshold) --last;
  if (last < 0) return;
  int first = 0;
  while (first < last && quals[first] <= tailThreshold) ++first;
  if (k < 1) {
    for (int i = first; i <= last; ++i) out[i] = 0;
    return;
  }
  // Walked in sequencing order, one base in and the oldest out per step: the newest
  // base is the most significant digit. A base that is not A, C, G or T restarts it.
  const int32_t top = missing / 4;
  int32_t key = 0;
  int valid = 0;
  const int step = reverse ? -1 : 1;
  // A reverse read is walked from its last base to its first and complemented, which restores the
  // order and strand in which it was sequenced.
  for (int i = reverse ? last : first, end = reverse ? first - 1 : last + 1; i != end; i += step) {
    uint8_t b = static_cast<uint8_t>(bases[i]);
    if (reverse) b = complementBase[b];
    const int32_t idx = baseIndex[b];
    if (idx > 3) {
      key = 0;
      valid = 0;
      continue;
    }
    // Dividing by 4 drops the oldest digit. For k = 2 and indexes 1, 2, 3 the key goes 4, 9, 14;
    // the first position stays at 16 because only one base has been seen.
    key = key / 4 + idx * top;
    if (++valid >= k) out[i] = key;
  }
}

void AlignQualBase::computeCycles(const char* bases, int n, int platform, bool reverse, bool second, int32_t* cycles,
                                  int32_t* indelCycles) const {
  // The order matters: computeCycleColumns() picks a block by adding 1 for a reverse read and 2
  // for a second one.
  const int32_t* const blocks[4] = {cycFirstAsc_.data(), cycFirstDesc_.data(), cycSecondDesc_.data(),
                                    cycSecondAsc_.data()};
  computeCycleColumns(bases, n, platform, reverse, second, minCycle, maxCycle, missingCycle(), args.maximum_cycle_value,
                      blocks, cycles, indelCycles);
}

void AlignQualBase::computeContexts(const char* bases, const uint8_t* quals, int n, int k, bool reverse,
                                    int32_t* out) const {
  computeContextColumns(bases, quals, n, k, reverse, args.tailThreshold, out);
}

// Merges by index, so both sides must number read groups and lay out cells alike. A table with no
// counterpart is moved in whole, otherwise its counts are added and it is freed; either way all
// incoming entries are null afterwards.
void AlignQualBase::addCounts(std::vector<std::unique_ptr<ReadGroupCounts>>& incoming) {
  if (tables.size() < incoming.size()) tables.resize(incoming.size());
  for (size_t i = 0; i < incoming.size(); ++i) {
    if (!incoming[i]) continue;
    if (!tables[i]) {
      tables[i] = std::move(incoming[i]);
      continue;
    }
    ReadGroupCounts& dst = *tables[i];
    const ReadGroupCounts& src = *incoming[i];
    const size_t n = std::min(dst.size(), src.size());
    for (size_t c = 0; c < n; ++c) {
      dst[c].observations += src[c].observations;
      dst[c].errors += src[c].errors;
    }
    incoming[i].reset();
  }
}

}  // namespace qcal
}  // namespace galvorin
