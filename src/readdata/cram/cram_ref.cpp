/*
 * Hands out pointers into cached stretches of reference sequence, reading from the FASTA only when
 * no cached stretch covers the request. The engine's cram_get_ref goes through CramRef::get, which
 * pins a slice by raising its count and records the pointer; release looks that pointer up to
 * unpin the slice. Unpinned slices stay for later requests until purgeLocked drops them, except
 * whole contigs, which go at once. Counts kept under each cache's mutex are added to a table keyed
 * by path when the cache is destroyed, and the settings object can print that table at exit.
 */
#include "readdata/cram/cram_ref.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/error_catalog.h"
#include "base/timers.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_structs.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

// Never destroyed, so that the caches of readers still open at exit stay reachable
// from here instead of being lost with the map, and a reader closed during exit still
// finds its registry.
std::mutex& registryMutex() {
  static std::mutex* const m = new std::mutex;
  return *m;
}
std::map<FAHandle*, CramRef*>& registry() {
  static std::map<FAHandle*, CramRef*>* const r = new std::map<FAHandle*, CramRef*>;
  return *r;
}
// Never destroyed either: the exit report of the settings reads them, and caches may
// still be dropped while static objects go.
std::mutex& statsMutex() {
  static std::mutex* const m = new std::mutex;
  return *m;
}
std::map<std::string, CramRef::Stats>& statsTable() {
  static std::map<std::string, CramRef::Stats>* const t = new std::map<std::string, CramRef::Stats>;
  return *t;
}

// A variable that is set but holds no number gives 0, not the fallback, since strtol returns 0
// when it finds no digits.
int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? static_cast<int>(std::strtol(v, nullptr, 10)) : fallback;
}

// A reference about to be closed takes its cache with it.
void dropOnClose(FAHandle* ref) { CramRef::dropReference(ref); }
// The constant exists for its side effect: the comma expression registers the hook during static
// initialisation.
const bool kHookInstalled = (registerCramReferenceDropper(&dropOnClose), true);

}  // namespace

CramRefSettings::CramRefSettings()
    : cache_size(envInt("cram_ref_cache_size", 16)),
      len_min(envInt("cram_ref_cache_len_min", 16384)),
      total_len_max(envInt("cram_ref_cache_total_len_max", 0)),
      dumpstat(envInt("cram_dumpstat", 0)) {}

// Runs at exit, as instance() holds a static object. The table has only what destroyed caches
// added to it, so a cache still alive is not in the report.
CramRefSettings::~CramRefSettings() {
  if (!dumpstat) return;
  std::lock_guard<std::mutex> lock(statsMutex());
  for (const auto& [name, s] : statsTable())
    std::fprintf(stderr, "CramRef stat: total %ld/%ld gets/len %ld/%ld reads/len %ld purges, %s\n",
                 static_cast<long>(s.gets), static_cast<long>(s.get_len), static_cast<long>(s.reads),
                 static_cast<long>(s.read_len), static_cast<long>(s.purges), name.c_str());
}

CramRefSettings& CramRefSettings::instance() {
  static CramRefSettings settings;
  return settings;
}

CramRef* CramRef::forReference(FAHandle* ref) {
  (void)kHookInstalled;
  CramRefSettings::instance();  // made before the registry so it is destroyed after the caches' stats
  std::lock_guard<std::mutex> lock(registryMutex());
  // A new key yields a null pointer, filled in through the reference. Holding the registry lock
  // across both steps keeps two threads from making two caches for one handle.
  CramRef*& c = registry()[ref];
  if (!c) c = new CramRef(ref, false);
  return c;
}

// Must run while ref is still open, because the destructor reads its path. Registry caches are
// made with owns false, so deleting one leaves the FAHandle alone.
void CramRef::dropReference(FAHandle* ref) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto it = registry().find(ref);
  if (it == registry().end()) return;
  delete it->second;
  registry().erase(it);
}

CramRef::CramRef(FAHandle* ref, bool owns) : ref_(ref), owns_(owns) { CramRefSettings::instance(); }

CramRef::~CramRef() {
  if (ref_) {
    std::lock_guard<std::mutex> lock(statsMutex());
    // Added, not assigned: caches over the same path share one row.
    Stats& t = statsTable()[ref_->path()];
    t.gets += stats_.gets;
    t.get_len += stats_.get_len;
    t.reads += stats_.reads;
    t.read_len += stats_.read_len;
    t.purges += stats_.purges;
    t.lock_waits += stats_.lock_waits;
  }
  for (auto& [key, s] : slices_) {
    // Slices still pinned are reported and then freed like the rest, so pointers from get are dead
    // after this.
    if (s->refcnt) std::fprintf(stderr, "ref %d:%ld-%ld refcnt %d\n", s->ref_id, static_cast<long>(s->start),
                                static_cast<long>(s->end), s->refcnt);
    delete[] s->data;
    delete s;
  }
  if (owns_) delete ref_;
}

// The clone starts empty, and owns is true so that its destructor deletes the FAHandle copied
// here.
CramRef* CramRef::cloneForThread() const { return new CramRef(new FAHandle(*ref_), true); }

CramRef::Stats CramRef::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

int CramRef::cachedSlices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(slices_.size());
}

int64_t CramRef::cachedLength() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cached_len_;
}

// Tries without blocking first, so that a wait can be told from a free lock. The counter is raised
// only once the mutex is held, because the mutex guards it.
std::unique_lock<std::mutex> CramRef::lockCounted() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    lock.lock();
    ++stats_.lock_waits;
  }
  return lock;
}

void CramRef::freeSliceLocked(std::map<Key, Slice*>::iterator it) {
  cached_len_ -= it->second->end - it->second->start;
  delete[] it->second->data;
  delete it->second;
  slices_.erase(it);
}

// Goes in key order, not by age, and skips pinned slices. The length is tested after a slice is
// freed, so a call drops at least one unpinned slice if there is one; with the default limit of 0
// it drops them all.
void CramRef::purgeLocked() {
  const int64_t limit = CramRefSettings::instance().total_len_max;
  for (auto it = slices_.begin(); it != slices_.end();) {
    if (it->second->refcnt) {
      ++it;
      continue;
    }
    // Taken first, because freeing the slice invalidates its iterator.
    auto next = std::next(it);
    freeSliceLocked(it);
    ++stats_.purges;
    it = next;
    if (cached_len_ <= limit) break;
  }
}

const char* CramRef::get(const char* contig, int64_t start, int64_t end) {
  if (!ref_) throw std::runtime_error(errorFormat("CramRef: Missing reference\n"));
  const FaiEntry* e = ref_->entry(contig);
  if (!e) throw std::runtime_error(formatError("CramRef: Unknow reference %s\n", contig));
  static TimerStats* const timer = getTimerStats("CramRef::get");
  ScopedTimer t(timer);
  const CramRefSettings& cfg = CramRefSettings::instance();
  std::unique_lock<std::mutex> lock = lockCounted();
  ++stats_.gets;
  stats_.get_len += end - start;
  const int id = e->row;
  Slice* hit = nullptr;
  // Keys sort by ref_id and then start, so the walk ends at the first slice that begins past the
  // request. A slice must cover the whole range: 1000..17384 serves 2000..2100 at data + 1000, but
  // not 17000..17500.
  for (auto it = slices_.lower_bound(Key{id, INT64_MIN, INT64_MIN}); it != slices_.end() && it->first.ref_id == id &&
                                                                      it->first.start <= start;
       ++it)
    if (it->second->end >= end) {
      hit = it->second;
      break;
    }
  const char* result = nullptr;
  if (hit) {
    ++hit->refcnt;
    result = hit->data + (start - hit->start);
  } else {
    if (static_cast<int>(slices_.size()) > cfg.cache_size || cached_len_ > cfg.total_len_max) purgeLocked();
    // Reads ahead to len_min, then cuts at the contig's end. With the default and a contig of
    // 50000 bases, a request for 1000..1100 reads up to 17384, while 49000..49100 reads the last
    // 1000.
    int64_t len = std::max<int64_t>(cfg.len_min, end - start);
    len = std::min<int64_t>(len, std::max<int64_t>(0, static_cast<int64_t>(e->length) - start));
    if (len <= 0 || start < 0) return nullptr;
    char* data = new char[static_cast<size_t>(len)];
    const int got = ref_->fetch(contig, static_cast<Locus>(start), static_cast<Locus>(start + len), data);
    if (got <= 0) {
      delete[] data;
      return nullptr;
    }
    // The slice's end and key follow what was really read, which may be less than asked.
    len = got;
    ++stats_.reads;
    stats_.read_len += len;
    Slice* s = new Slice;
    s->refcnt = 1;
    s->whole = len == static_cast<int64_t>(e->length);
    s->ref_id = id;
    s->start = start;
    s->end = start + len;
    s->data = data;
    slices_[Key{id, start, start + len}] = s;
    cached_len_ += len;
    hit = s;
    result = data;
  }
  // Each get adds an entry, even for an equal pointer, so each needs its own release.
  pointers_.emplace(result, hit);
  return result;
}

int64_t CramRef::length(const char* contig) const {
  const FaiEntry* e = ref_ ? ref_->entry(contig) : nullptr;
  return e ? static_cast<int64_t>(e->length) : -1;
}

void CramRef::release(const char* ptr) {
  if (!ptr) return;
  std::unique_lock<std::mutex> lock = lockCounted();
  auto it = pointers_.find(ptr);
  if (it == pointers_.end()) {
    lock.unlock();
    throw std::runtime_error(formatError("CramRef: Try to release unknown ref ptr %p\n", static_cast<const void*>(ptr)));
  }
  Slice* s = it->second;
  pointers_.erase(it);
  // A whole contig is freed with its last user; other slices stay for reuse. The purge that
  // follows is triggered by the number of slices alone, not by their length.
  if (--s->refcnt == 0 && s->whole) freeSliceLocked(slices_.find(Key{s->ref_id, s->start, s->end}));
  if (static_cast<int>(slices_.size()) > CramRefSettings::instance().cache_size) purgeLocked();
}

namespace {

// The file's slices are stored against a reference and none was given: say which
// file, and how to give one.
[[noreturn]] void throwMissingReference(const cram_fd* fd) {
  const std::string name = cram_display_name(fd->file_name ? fd->file_name : "");
  throw std::runtime_error(
      formatError("CramRef: missing reference: %s is compressed against a reference FASTA; give it with -r", name.c_str()));
}

}  // namespace

// Only start shifts between the two conventions: 1..100 becomes [0, 100). The bases belong to the
// shared cache, so callers must not write to them and must give back exactly this pointer.
char* cram_get_ref(cram_fd* fd, int ref_id, int start, int end) {
  auto* cache = static_cast<CramRef*>(fd->reference_list.source);
  if (!cache) throwMissingReference(fd);
  if (ref_id < 0 || static_cast<size_t>(ref_id) >= fd->reference_list.refs.size()) return nullptr;
  return const_cast<char*>(cache->get(fd->reference_list.refs[static_cast<size_t>(ref_id)].name.c_str(),
                                      static_cast<int64_t>(start) - 1, end));
}

void cram_release_ref(cram_fd* fd, const char* ptr) {
  auto* cache = static_cast<CramRef*>(fd->reference_list.source);
  if (!cache) throwMissingReference(fd);
  cache->release(ptr);
}

}  // namespace galvorin
