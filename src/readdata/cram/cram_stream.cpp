/*
 * Adapts IOHandle to the calling style of C stdio for the CRAM engine, turning its results into
 * byte counts, characters or status codes. Streams come from the open or dup functions and end in
 * cram_stream_close, which deletes the handle even when closing fails. The engine mutex is one
 * object shared by all its users.
 */
#include "readdata/cram/cram_stream.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "readdata/bam/bam_handle.h"
#include "readdata/stream/gzip_handle.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {

IOHandle* cram_stream_open(const char* name, const char* mode) {
  if (std::strcmp(name, "-") == 0) {  // standard input or output, on a descriptor of our own
    const bool write = mode[0] == 'w';
    int fd = ::dup(write ? 1 : 0);
    return fd < 0 ? nullptr : new POSIXIOHandle(fd, write);
  }
  return IOHandle::open(name, mode);
}

IOHandle* cram_stream_open_gzip(const char* name, const char* mode) {
  IOHandle* inner = IOHandle::open(name, mode);
  if (!inner) return nullptr;
  int level = -1;
  // A 'u' anywhere in the mode wins over digits. Otherwise the first run of digits is the level:
  // "w9" gives 9, "rb" leaves -1.
  for (const char* p = mode; *p; ++p) {
    if (*p == 'u') {
      level = 0;
      break;
    }
  }
  if (level != 0) {
    for (const char* p = mode; *p; ++p)
      if (*p >= '0' && *p <= '9') {
        level = 0;
        while (*p >= '0' && *p <= '9') level = level * 10 + (*p++ - '0');
        break;
      }
  }
  return new GzipHandle(inner, level);
}

int cram_stream_close(IOHandle* s) {
  if (!s) return -1;
  int r = s->close();
  delete s;
  return r;
}

IOHandle* cram_stream_dup(IOHandle* s, const char* name) { return s ? s->dup() : nullptr; }

size_t cram_stream_read(void* buf, size_t size, size_t count, IOHandle* s) {
  size_t want = size * count, got = 0;
  // Repeats because one read may return less than asked. End of data and failure both just end the
  // loop, so callers see a short count.
  while (got < want) {
    int64_t r = s->read(static_cast<char*>(buf) + got, want - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

size_t cram_stream_write(const void* buf, size_t size, size_t count, IOHandle* s) {
  size_t want = size * count;
  if (want == 0) return 0;
  // A partial write counts as failure and gives 0.
  return s->write(buf, want) == static_cast<int64_t>(want) ? want : 0;
}

int cram_stream_getc(IOHandle* s) {
  unsigned char c;
  // The unsigned byte keeps 0xFF (255) distinct from -1.
  return s->read(&c, 1) == 1 ? c : -1;
}

int cram_stream_putc(int c, IOHandle* s) {
  unsigned char b = static_cast<unsigned char>(c);
  return s->write(&b, 1) == 1 ? b : -1;
}

int64_t cram_stream_tell(IOHandle* s) { return s->seek(0, SEEK_CUR); }

int cram_stream_seek(IOHandle* s, int64_t offset, int whence) { return s->seek(offset, whence) < 0 ? -1 : 0; }

int cram_stream_flush(IOHandle* s) { return s->flush(); }

char* cram_stream_gets(char* buf, int size, IOHandle* s) {
  if (size <= 1) return nullptr;
  // One byte is held back for the terminating NUL.
  int64_t n = s->read_until(buf, static_cast<size_t>(size - 1), '\n');
  if (n <= 0) return nullptr;
  buf[n] = '\0';
  return buf;
}

bool cram_is_file(const char* path) { return is_cram_file(path); }

std::mutex* cram_engine_mutex() {
  static std::mutex* m = new std::mutex;
  return m;
}

// Empty because other users may still hold the same mutex.
void cram_engine_mutex_release(std::mutex*) {}

void cram_engine_mutex_lock(std::mutex* m) { m->lock(); }

void cram_engine_mutex_unlock(std::mutex* m) { m->unlock(); }

}  // namespace galvorin
