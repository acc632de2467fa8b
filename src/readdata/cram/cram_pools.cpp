/*
 * Hands out memory from the end of the newest chunk or page and adds another when a request does
 * not fit. Older blocks are not searched again, so their unused tails stay unused until the whole
 * pool is freed. Blocks never move, which keeps earlier pointers valid while the pool lives. The
 * growable text works the other way: it is one reallocated buffer, so growing it can invalidate
 * pointers into it.
 */
#include "readdata/cram/cram_pools.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace galvorin {

string_pool* string_pool_create(size_t chunk_size) {
  string_pool* p = new (std::nothrow) string_pool;
  if (!p) return nullptr;
  p->chunk_size = chunk_size < 1024 ? 1024 : chunk_size;
  return p;
}

void string_pool_free(string_pool* pool) {
  if (!pool) return;
  for (auto& c : pool->chunks) std::free(c.bytes);
  delete pool;
}

char* string_pool_copy(string_pool* pool, const char* text, size_t length) {
  // An oversized copy raises the chunk size for later chunks too. With 10 bytes used and a length
  // of 5000, the size becomes 5001 and 10 + 5001 exceeds it, so a new chunk is started.
  if (length + 1 > pool->chunk_size) pool->chunk_size = length + 1;
  string_pool::chunk* last = pool->chunks.empty() ? nullptr : &pool->chunks.back();
  if (!last || last->used + length + 1 >= pool->chunk_size) {
    char* bytes = static_cast<char*>(std::malloc(pool->chunk_size));
    if (!bytes) return nullptr;
    try {
      pool->chunks.push_back({bytes, 0});
    } catch (const std::bad_alloc&) {
      std::free(bytes);
      return nullptr;
    }
    last = &pool->chunks.back();
  }
  char* out = last->bytes + last->used;
  if (length) std::memcpy(out, text, length);
  out[length] = '\0';
  last->used += length + 1;
  return out;
}

item_pool* item_pool_create(size_t item_size) {
  item_pool* p = new (std::nothrow) item_pool;
  if (!p) return nullptr;
  if (item_size == 0) item_size = 8;
  // Rounds up to a multiple of 8, so items carved back to back stay 8-byte aligned: 20 becomes 24.
  p->item_size = (item_size + 7) & ~size_t(7);
  return p;
}

namespace {

// Pages come straight from the system: zeroed, and resident only where items were
// taken. A header's pool holds a few dozen items on a 1 MiB page, and every CRAM
// file being written keeps a header of its own: from the heap, a page would be
// cleared (and so made resident) whole whenever it reuses freed memory.
char* newPage(size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap signals failure with MAP_FAILED, which is not null, so it is translated for the caller's
  // null test.
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

}  // namespace

void item_pool_free(item_pool* pool) {
  if (!pool) return;
  // Unmapping needs each page's own size, as it varies with the item size.
  for (auto& pg : pool->pages) ::munmap(pg.bytes, pg.size);
  delete pool;
}

void* item_pool_take(item_pool* pool) {
  item_pool::page* last = pool->pages.empty() ? nullptr : &pool->pages.back();
  // The last test also leaves the final slot of an exactly full page unused: 8-byte items stop at
  // 131071 of 131072. An item above 1 MiB gets a page to itself.
  if (!last || last->used + pool->item_size > last->size || last->used + pool->item_size >= item_pool::kPageBytes) {
    size_t items = item_pool::kPageBytes / pool->item_size;
    if (items == 0) items = 1;
    size_t size = items * pool->item_size;
    char* bytes = newPage(size);
    if (!bytes) return nullptr;
    try {
      pool->pages.push_back({bytes, 0, size});
    } catch (const std::bad_alloc&) {
      ::munmap(bytes, size);
      return nullptr;
    }
    last = &pool->pages.back();
  }
  void* out = last->bytes + last->used;
  last->used += pool->item_size;
  return out;
}

int cram_text_reserve(cram_text* t, size_t needed) {
  if (needed <= t->capacity) return 0;
  size_t cap = 16;
  while (cap < needed) {
    // Stops before the shift could wrap to 0 and loop forever.
    if (cap > (SIZE_MAX >> 1)) return -1;
    cap <<= 1;
  }
  char* b = static_cast<char*>(std::realloc(t->bytes, cap));
  // A failed realloc leaves the old buffer allocated, so the text is still intact.
  if (!b) return -1;
  t->bytes = b;
  t->capacity = cap;
  return 0;
}

int cram_text_reserve_exact(cram_text* t, size_t needed) {
  if (needed <= t->capacity) return 0;
  char* b = static_cast<char*>(std::realloc(t->bytes, needed));
  if (!b) return -1;
  t->bytes = b;
  t->capacity = needed;
  return 0;
}

int cram_text_append(cram_text* t, const char* bytes, size_t count) {
  // This may move the buffer, so the source bytes must not lie inside the text itself.
  if (cram_text_reserve(t, t->length + count + 1) < 0) return -1;
  if (count) std::memcpy(t->bytes + t->length, bytes, count);
  t->length += count;
  t->bytes[t->length] = '\0';
  return static_cast<int>(count);
}

int cram_text_vappendf(cram_text* t, const char* fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  size_t room = t->capacity > t->length ? t->capacity - t->length : 0;
  // First try, in the space left. The result is the full length needed even when the output was
  // cut: with 6 bytes of room, 5 characters fit with their NUL, while 6 cause a grow and a second
  // print.
  int n = std::vsnprintf(room ? t->bytes + t->length : nullptr, room, fmt, args);
  if (n < 0) {
    va_end(again);
    return -1;
  }
  if (static_cast<size_t>(n) + 1 > room) {
    if (cram_text_reserve(t, t->length + static_cast<size_t>(n) + 1) < 0) {
      va_end(again);
      // The cut first try may have written past the old end, so the terminator is put back.
      if (t->bytes) t->bytes[t->length] = '\0';
      return -1;
    }
    // The first print used up args, hence the copy made beforehand.
    std::vsnprintf(t->bytes + t->length, t->capacity - t->length, fmt, again);
  }
  va_end(again);
  t->length += static_cast<size_t>(n);
  return n;
}

int cram_text_appendf(cram_text* t, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = cram_text_vappendf(t, fmt, ap);
  va_end(ap);
  return n;
}

void cram_text_clear(cram_text* t) {
  t->length = 0;
  if (t->bytes) t->bytes[0] = '\0';
}

void cram_text_free(cram_text* t) {
  std::free(t->bytes);
  t->bytes = nullptr;
  t->length = t->capacity = 0;
}

}  // namespace galvorin
