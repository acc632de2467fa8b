// Mate information of far pairs, looked up by the second duplicate-marking pass.
//
// MateInfoByVcf::load turns one step's score-info lines (VCFCache events of every
// score-info file) into an ordered set keyed by (mate position, name key, name):
//
//   events ──split in tasks of 20000──► parse tasks on the pool (each: own records,
//   own 1 MiB name blocks, own error flag) ──in task order──► set (first key wins)
//
// lookup(read) answers with the line that the read's mate wrote at the read's own
// position: the key's segment bit is 1 for a first-segment query and 1 for a line
// written by a read that is not first segment, so mates find each other.
//
// Ownership: the records point into name blocks owned by the object; the pointers
// returned by lookup stay valid until the next load. One object per walker; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "algo/preproc/score_info.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {

class Read;
class thread_coop;

struct MateInfoRecord {
  uint32_t pos = 0;
  uint32_t nameKey = 0;
  const char* name = nullptr;
  MateInfo info;
};

// pos unsigned, then nameKey as signed 32-bit, then the name byte-wise.
struct MateInfoRecordLess {
  bool operator()(const MateInfoRecord& a, const MateInfoRecord& b) const;
};

class MateInfoBase {
 public:
  MateInfoBase() = default;
  virtual ~MateInfoBase() {}
  MateInfoBase(const MateInfoBase&) = delete;
  MateInfoBase& operator=(const MateInfoBase&) = delete;
  // What the file says about the read's mate; null when nothing.
  virtual const MateInfo* lookup(const Read* read) = 0;
};

// Name storage: 1 MiB blocks, names packed back to back with their NUL.
class NameBlocks {
 public:
  static constexpr size_t kBlockSize = 1u << 20;
  // Copies the name and a NUL; a new block when it does not fit in the current one.
  const char* add(const char* name, size_t length);
  // Moves every block of `other` here (their contents do not move).
  void take(NameBlocks& other);
  void clear();
  size_t blockCount() const { return blocks_.size(); }

 private:
  std::deque<std::unique_ptr<char[]>> blocks_;
  size_t used_ = kBlockSize;  // in the last block
};

struct ScoreInfoTaskData {
  std::deque<MateInfoRecord> records;
  NameBlocks names;
  bool formatError = false;
  const VCFCache::Event* const* bad = nullptr;  // the first malformed line
};

class MateInfoByVcf : public MateInfoBase {
 public:
  static constexpr size_t kEventsPerTask = 20000;

  MateInfoByVcf() = default;
  ~MateInfoByVcf() override;

  // Where the events of one file end in the list given to load, and its name.
  struct Source {
    size_t end = 0;
    const char* path = nullptr;
  };

  // Replaces the content with the given events' lines (pool may be null). Throws
  // std::runtime_error when any line is malformed, naming the line (and, with
  // sources, the file it came from).
  void load(const std::vector<const VCFCache::Event*>& events, thread_coop* pool,
            const std::vector<Source>* sources = nullptr);
  const MateInfo* lookup(const Read* read) override;
  // The record of (pos, name, segment bit of the querying read's 0x40), or null.
  const MateInfo* lookup(uint32_t pos, const char* name, bool firstSegment) const;

  size_t size() const { return records_.size(); }
  // Lookups of a read that found no line, since construction.
  uint64_t misses() const { return misses_; }
  // Tasks the last load made.
  size_t lastTaskCount() const { return lastTasks_; }
  // Number of parse tasks for n events: (n - 1) / 20000 + 1, so 0 events make one.
  static size_t taskCount(size_t n);

  // One parse task: events [first, last) into data; stops at the first bad line.
  static void parseEvents(const VCFCache::Event* const* first, const VCFCache::Event* const* last,
                          ScoreInfoTaskData& data);

 private:
  std::set<MateInfoRecord, MateInfoRecordLess> records_;
  NameBlocks names_;
  bool formatError_ = false;
  size_t lastTasks_ = 0;
  uint64_t misses_ = 0;
};

}  // namespace galvorin
