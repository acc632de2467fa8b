// Stream helpers for readdata's own files, over the public IOHandle interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace detail {

// IOHandle::read may return fewer bytes than asked before the end (a block or buffer
// boundary); this reads until n bytes arrived or the stream ends. The count read
// (short only at the end of data), or -1 when a read fails.
inline int64_t readFully(IOHandle* s, void* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    int64_t r = s->read(static_cast<char*>(dst) + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

// Binary index fields are little-endian; the host is x86-64, so values are copied as
// they lie. True when the whole field was transferred.
template <typename T>
bool writeField(IOHandle* out, T v) {
  return out->write(&v, sizeof v) == static_cast<int64_t>(sizeof v);
}

template <typename T>
bool readField(IOHandle* in, T& v) {
  return in->read(&v, sizeof v) == static_cast<int64_t>(sizeof v);
}

// What to print after a failed field transfer: the stream's own error, else the short
// read that ended the data early.
inline const char* streamError(IOHandle* h) { return h->error() ? h->error_string() : "file truncated"; }

}  // namespace detail
}  // namespace galvorin
