/*
 * Builds and queries an ordered index of mate information parsed from score-info lines. load cuts
 * the events into tasks that parse into separate buffers, then merges those buffers in task order
 * on the calling thread, so the content does not depend on which task finished first. Records hold
 * bare pointers into name blocks, so records and blocks are handed over and cleared together. The
 * lookups build a key with the segment bit set the opposite way from parseEvents, and both sides
 * must change together.
 */
#include "algo/preproc/mate_info.h"

#include <cstring>
#include <future>
#include <stdexcept>
#include <string>

#include "base/coop.h"
#include "base/timers.h"
#include "readdata/bam/read.h"

namespace galvorin {

// Names are compared when position and key are equal, which settles key collisions. The signed
// comparison puts a key of 0xFFFFFFFF (-1) before 0.
bool MateInfoRecordLess::operator()(const MateInfoRecord& a, const MateInfoRecord& b) const {
  if (a.pos != b.pos) return a.pos < b.pos;
  if (a.nameKey != b.nameKey) return static_cast<int32_t>(a.nameKey) < static_cast<int32_t>(b.nameKey);
  return std::strcmp(a.name, b.name) < 0;
}

const char* NameBlocks::add(const char* name, size_t length) {
  // used_ starts at kBlockSize, so the first name opens a block and blocks_.back() is not called
  // on an empty deque. Growing the deque moves the block pointers, not the characters, so names
  // handed out earlier stay valid.
  if (length + 1 > kBlockSize - used_) {
    blocks_.emplace_back(new char[kBlockSize]);
    used_ = 0;
  }
  char* out = blocks_.back().get() + used_;
  std::memcpy(out, name, length);
  out[length] = '\0';
  used_ += length + 1;
  return out;
}

void NameBlocks::take(NameBlocks& other) {
  for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
  other.blocks_.clear();
  // The other object has no blocks left, so its next add must open one.
  other.used_ = kBlockSize;
  // Whatever was left in our last block is abandoned; only the moved ones are filled.
  used_ = kBlockSize;
}

void NameBlocks::clear() {
  blocks_.clear();
  used_ = kBlockSize;
}

MateInfoByVcf::~MateInfoByVcf() {
  // Records point into the name blocks, so they go first.
  records_.clear();
  names_.clear();
}

size_t MateInfoByVcf::taskCount(size_t n) {
  // Signed arithmetic matters for n = 0: -1 / 20000 is 0 and the result is 1, where an unsigned n
  // - 1 would wrap. 20000 events make 1 task, 20001 make 2.
  const long long k = static_cast<long long>(n);
  return static_cast<size_t>((k - 1) / static_cast<long long>(kEventsPerTask) + 1);
}

// Writes to nothing but data, so tasks can run side by side without a lock.
void MateInfoByVcf::parseEvents(const VCFCache::Event* const* first, const VCFCache::Event* const* last,
                                ScoreInfoTaskData& data) {
  for (const VCFCache::Event* const* it = first; it != last; ++it) {
    const VCFCache::Event* e = *it;
    MateInfoRecord r;
    const char* name = nullptr;
    size_t length = 0;
    if (!parseScoreInfo(e->infoText(), r.info, name, length)) {
      data.formatError = true;
      // The address of the list slot is kept, not the event, so that load can work out the line's
      // index from it.
      data.bad = it;
      return;
    }
    r.pos = static_cast<uint32_t>(e->start);
    r.nameKey = scoreInfoNameKey(name, length, (r.info.flags & bamflag::kRead1) ? 0u : 1u);
    // The copy gives the record a terminated name that no longer depends on the event's text.
    r.name = data.names.add(name, length);
    data.records.push_back(r);
  }
}

void MateInfoByVcf::load(const std::vector<const VCFCache::Event*>& events, thread_coop* pool,
                         const std::vector<Source>* sources) {
  static TimerStats* const loadTimer = getTimerStats("MateInfoByVcf::load");
  static TimerStats* const parseTimer = getTimerStats("MateInfoByVcf::parse_events");
  static TimerStats* const buildTimer = getTimerStats("MateInfoByVcf::buildInfoMap");
  ScopedTimer total(loadTimer);
  records_.clear();
  names_.clear();
  formatError_ = false;

  const size_t n = events.size();
  const size_t tasks = taskCount(n);
  lastTasks_ = tasks;
  // Sized once and not resized, so the addresses given to the tasks stay valid.
  std::vector<ScoreInfoTaskData> data(tasks);
  const VCFCache::Event* const* base = events.data();
  auto range = [&](size_t i, const VCFCache::Event* const*& first, const VCFCache::Event* const*& last) {
    const size_t lo = kEventsPerTask * i;
    const size_t hi = std::min(n, kEventsPerTask * (i + 1));
    first = base + lo;
    last = base + hi;
  };
  {
    ScopedTimer t(parseTimer);
    if (pool && tasks > 1) {
      std::vector<std::future<void>> futures;
      futures.reserve(tasks);
      for (size_t i = 0; i < tasks; ++i) {
        const VCFCache::Event* const* first;
        const VCFCache::Event* const* last;
        range(i, first, last);
        ScoreInfoTaskData* d = &data[i];
        futures.push_back(submitTask(pool, [first, last, d]() { parseEvents(first, last, *d); }));
      }
      // The buffers may be read after this point, when the tasks are done with them.
      pool->wait_all(futures.begin(), futures.end());
    } else {
      for (size_t i = 0; i < tasks; ++i) {
        const VCFCache::Event* const* first;
        const VCFCache::Event* const* last;
        range(i, first, last);
        parseEvents(first, last, data[i]);
      }
    }
  }
  const VCFCache::Event* const* bad = nullptr;
  {
    ScopedTimer t(buildTimer);
    // insert keeps an existing record, so of several lines with the same key the earliest in
    // events wins.
    for (ScoreInfoTaskData& d : data) {
      // Tested before the flag is set, so bad stays with the first failing task; as each task
      // stops at its first bad line, this is the earliest one in the list.
      if (d.formatError && !formatError_) bad = d.bad;
      if (d.formatError) formatError_ = true;
      for (const MateInfoRecord& r : d.records) records_.insert(r);
      names_.take(d.names);
    }
  }
  // A single bad line empties the whole index, so no partial content is left to query after the
  // throw.
  if (formatError_) {
    records_.clear();
    names_.clear();
    std::string where;
    if (bad) {
      const size_t i = static_cast<size_t>(bad - base);
      if (sources)
        for (const Source& s : *sources)
          if (i < s.end) {
            if (s.path) where = std::string(" in file ") + s.path;
            break;
          }
      const VCFCache::Event* e = *bad;
      where += ", at the line of " + std::string(e->chrom()) + ":" + std::to_string(static_cast<int64_t>(e->start) + 1);
    }
    throw std::runtime_error("Dedup: score info fie is in incorrect format or corrupted" + where);
  }
}

const MateInfo* MateInfoByVcf::lookup(uint32_t pos, const char* name, bool firstSegment) const {
  // The key borrows the caller's name for the search, so nothing is copied.
  MateInfoRecord key;
  key.pos = pos;
  key.nameKey = scoreInfoNameKey(name, firstSegment ? 1u : 0u);
  key.name = name;
  auto it = records_.find(key);
  return it == records_.end() ? nullptr : &it->info;
}

// A null or unnamed read is not counted as a miss.
const MateInfo* MateInfoByVcf::lookup(const Read* read) {
  if (!read || !read->name) return nullptr;
  const MateInfo* info = lookup(static_cast<uint32_t>(read->pos), read->name, (read->flag & bamflag::kRead1) != 0);
  if (!info) ++misses_;
  return info;
}

}  // namespace galvorin
