// Arena pools of the CRAM engine and its growable text.
//
// string_pool: NUL-terminated copies carved from chunks; item_pool: fixed-size records
// carved from 1 MiB pages mapped from the system (resident only as far as they are
// used). Both are freed whole by their owner; nothing taken from a pool is freed on
// its own. cram_text: a byte buffer that always ends with a NUL.
//
// Failures (memory) give null or -1; nothing here prints or throws.
// Thread-safety: a pool or text is used by one thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <vector>

namespace galvorin {

struct string_pool {
  struct chunk {
    char* bytes;
    size_t used;
  };
  size_t chunk_size = 0;  // size of the next chunk (grows for an oversized copy)
  std::vector<chunk> chunks;
};

// A requested chunk size below 1,024 becomes 1,024; null without memory.
string_pool* string_pool_create(size_t chunk_size);
void string_pool_free(string_pool* pool);
// A NUL-terminated copy of the first `length` bytes of text, or null without memory.
char* string_pool_copy(string_pool* pool, const char* text, size_t length);

struct item_pool {
  static constexpr size_t kPageBytes = size_t(1) << 20;
  struct page {
    char* bytes;
    size_t used;
    size_t size;
  };
  size_t item_size = 0;  // the requested size raised to a multiple of 8 (0 -> 8)
  std::vector<page> pages;
};

item_pool* item_pool_create(size_t item_size);
void item_pool_free(item_pool* pool);
// The next zeroed item, or null without memory.
void* item_pool_take(item_pool* pool);

// Growable text: `bytes[length]` is always a NUL once anything was appended (an empty
// text may have no buffer: cram_text_str gives "" then).
struct cram_text {
  size_t length = 0;
  size_t capacity = 0;
  char* bytes = nullptr;
};

// Capacity for `needed` bytes (NUL included), raised to a power of two. 0 or -1.
int cram_text_reserve(cram_text* t, size_t needed);
// Capacity for exactly `needed` bytes (NUL included), for a text whose size is known
// (a header of 10^6 @SQ lines would otherwise carry up to as much again unused). 0 or -1.
int cram_text_reserve_exact(cram_text* t, size_t needed);
// Appends count bytes; the number added, or -1 without memory.
int cram_text_append(cram_text* t, const char* bytes, size_t count);
// printf-style append; the number of characters added, or -1.
int cram_text_appendf(cram_text* t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int cram_text_vappendf(cram_text* t, const char* fmt, va_list args);
inline const char* cram_text_str(const cram_text* t) { return t->bytes ? t->bytes : ""; }
void cram_text_clear(cram_text* t);  // length 0, buffer kept
void cram_text_free(cram_text* t);   // buffer released

}  // namespace galvorin
