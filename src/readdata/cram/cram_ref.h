// CramRef: the process-wide, reference-counted cache of reference pieces that CRAM
// decoding and encoding fetch bases from; one per open FAHandle, shared by every
// thread using that reference, dropped through dropCramReference when the reference
// is about to be closed. Limits come from the environment variables
// cram_ref_cache_size, cram_ref_cache_len_min and cram_ref_cache_total_len_max;
// cram_dumpstat=1 prints per-reference usage at exit.
//
// Thread-safety: every operation on one cache runs under its mutex; the registry and
// the statistics table have a mutex each (taken in that order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace galvorin {

class FAHandle;
struct cram_fd;

struct CramRefSettings {
  int cache_size = 16;
  int len_min = 16384;
  int total_len_max = 0;
  int dumpstat = 0;
  CramRefSettings();
  ~CramRefSettings();
  static CramRefSettings& instance();
};

class CramRef {
 public:
  struct Stats {
    int64_t gets = 0, get_len = 0, reads = 0, read_len = 0, purges = 0;
    // Calls of get and release that found the cache locked by another thread.
    int64_t lock_waits = 0;
  };

  static CramRef* forReference(FAHandle* ref);
  static void dropReference(FAHandle* ref);

  // Bases of [start, end) of `contig` (0-based), or null when nothing could be read.
  // Throws std::runtime_error for an unknown contig or a cache without reference.
  const char* get(const char* contig, int64_t start, int64_t end);
  // Bases of `contig` in the reference (get gives no more than that), -1 when unknown.
  int64_t length(const char* contig) const;
  // Gives back one pointer from get; throws for a pointer it did not hand out.
  void release(const char* ptr);
  // A private cache over a copy of the reference (not in the registry; owned by the caller).
  CramRef* cloneForThread() const;

  explicit CramRef(FAHandle* ref, bool owns = false);
  ~CramRef();
  CramRef(const CramRef&) = delete;
  CramRef& operator=(const CramRef&) = delete;

  Stats stats() const;
  int cachedSlices() const;
  int64_t cachedLength() const;

 private:
  struct Slice {
    bool whole = false;
    int ref_id = 0;
    int refcnt = 0;
    int64_t start = 0, end = 0;
    char* data = nullptr;
  };
  struct Key {
    int ref_id;
    int64_t start, end;
    bool operator<(const Key& o) const {
      if (ref_id != o.ref_id) return ref_id < o.ref_id;
      if (start != o.start) return start < o.start;
      return end < o.end;
    }
  };
  void purgeLocked();
  std::unique_lock<std::mutex> lockCounted();
  void freeSliceLocked(std::map<Key, Slice*>::iterator it);

  mutable std::mutex mutex_;
  Stats stats_;
  std::map<Key, Slice*> slices_;
  std::multimap<const char*, Slice*> pointers_;
  FAHandle* ref_;
  bool owns_;
  int64_t cached_len_ = 0;
};

// Engine shims: 1-based inclusive positions on the engine file's reference list.
char* cram_get_ref(cram_fd* fd, int ref_id, int start, int end);
void cram_release_ref(cram_fd* fd, const char* ptr);

// ASCII upper case in place: what toupper gives in the C locale, which the program never
// leaves, in a loop the compiler vectorises (reference windows and whole contigs).
inline void upperCaseAscii(char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(p[i] >= 'a' && p[i] <= 'z' ? p[i] - ('a' - 'A') : p[i]);
}

}  // namespace galvorin
