/*
 * Opens streams by name and supplies the buffering that concrete handles build on. open() picks a
 * registered factory by prefix, or a POSIX file, and turns a handle's error code into null plus
 * errno. BufferIOHandle moves bytes between the caller and one buffer and leaves the transfer to
 * the virtual fill() and flush(); POSIXIOHandle implements these over a descriptor. Seeking rests
 * on offset being the file position just past the buffered bytes.
 */
#include "readdata/stream/io_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/run_files.h"
#include "readdata/stream/bgzf_handle.h"

namespace galvorin {
namespace {

// Entries stay in registration order, and open() takes the first prefix that matches.
struct SchemeTable {
  std::vector<std::pair<std::string, IOHandle::Factory>> schemes;
};

// A function-local static is built on first use, so registrars in other source files may run
// during static initialisation in any order.
SchemeTable& schemeTable() {
  static SchemeTable t;
  return t;
}

bool hasPrefix(const char* s, const std::string& p) { return std::strncmp(s, p.c_str(), p.size()) == 0; }

}  // namespace

void IOHandle::registerScheme(const char* prefix, Factory factory) {
  schemeTable().schemes.emplace_back(prefix, factory);
}

const char* IOHandle::error_string() { return std::strerror(error()); }

namespace {

// The last failed open() of the thread: its errno and the handle's account of it.
struct OpenFailure {
  int code = 0;
  std::string text;
};
// Per thread, like errno, so a failed open elsewhere cannot replace this thread's account.
thread_local OpenFailure lastOpenFailure;

}  // namespace

// Must be called while errno still holds the value left by open(). If it has changed since, the
// stored text no longer applies and the plain errno text is returned. The pointer to the stored
// text lasts until the thread's next open().
const char* IOHandle::openError() {
  const int code = errno;
  if (code != 0 && code == lastOpenFailure.code && !lastOpenFailure.text.empty()) return lastOpenFailure.text.c_str();
  return std::strerror(code);
}

// Copies bytes from..to-1: 0 to 2500 asks for 1024, 1024 and 452. Returns -2 when reading fails
// and -3 when writing fails; a source that ends early still gives 0. The map argument is not used
// here.
int IOHandle::copy(IOHandle* src, int64_t from, int64_t to, std::map<int64_t, int64_t>*) {
  src->seek(from, SEEK_SET);
  char buf[1024];
  int64_t pos = from;
  while (pos < to) {
    size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buf, to - pos));
    int64_t got = src->read(buf, want);
    if (got < 0) return -2;
    if (got == 0) break;
    if (write(buf, static_cast<size_t>(got)) < 0) return -3;
    pos += got;
  }
  return 0;
}

// Fallback that seeks to the end and back, so it works only on handles that can seek; others
// override it.
int64_t IOHandle::size() {
  int64_t saved = seek(0, SEEK_CUR);
  int64_t end = seek(0, SEEK_END);
  seek(saved, SEEK_SET);
  return end;
}

IOHandle* IOHandle::open(const char* name, const char* mode) {
  // Cleared first, so that an old text cannot be matched with the same errno from a new failure.
  lastOpenFailure = OpenFailure();
  IOHandle* h = nullptr;
  // Only write mode treats "-" specially; for reading it goes on as an ordinary name.
  if (std::strcmp(name, "-") == 0 && mode && mode[0] == 'w') {
    // Standard output, on a descriptor of its own so that closing the output leaves
    // the process's standard output usable.
    const int fd = ::dup(1);
    if (fd < 0) return nullptr;
    return new POSIXIOHandle(fd, true);
  }
  for (const auto& [prefix, factory] : schemeTable().schemes) {
    if (hasPrefix(name, prefix)) {
      h = factory(name, mode);
      break;
    }
  }
  if (!h) {
    // Reached when no factory claimed the name. Without this test a remote name would be tried as
    // a local path and fail with a misleading error.
    static const char* const kRemote[] = {"s3://", "http://", "https://"};
    for (const char* r : kRemote) {
      if (hasPrefix(name, r)) {
        errno = EPROTONOSUPPORT;
        return nullptr;
      }
    }
    h = new POSIXIOHandle(name, mode);
  }
  if (h->error() != 0) {
    // Code and text are taken before the delete that destroys them, and errno is set after it,
    // since the destructor may change errno.
    int e = h->error();
    lastOpenFailure = OpenFailure{e, h->error_string()};
    delete h;
    errno = e;
    return nullptr;
  }
  return h;
}

// The choice rests on the last suffix of the final path component: "calls.vcf.gz" is wrapped,
// "runs.gz/out.vcf" is not. kindOf lets a file opened under one name be treated according to
// another.
IOHandle* IOHandle::open_compressed(const char* name, const char* mode, const char* kindOf) {
  IOHandle* h = open(name, mode);
  if (!h) return nullptr;
  const char* kind = kindOf ? kindOf : name;
  const char* base = std::strrchr(kind, '/');
  base = base ? base + 1 : kind;
  const char* ext = std::strrchr(base, '.');
  if (ext && std::strcmp(ext + 1, "gz") == 0) return new BGZFHandle(h, -1);
  return h;
}

int64_t IOHandle::file_size(const char* name) {
  // Mode "q" opens a local file non-blocking, so a FIFO with no writer does not hang the call.
  std::unique_ptr<IOHandle> h(open(name, "q"));
  if (!h) return -1;
  return h->size();
}

int IOHandle::vprintf(const char* fmt, va_list args) {
  char stack[1024];
  va_list copy;
  // Formatting consumes a va_list, and args is needed again if the text turns out not to fit.
  va_copy(copy, args);
  int n = vsnprintf(stack, sizeof stack, fmt, copy);
  va_end(copy);
  if (n < 0) {
    error_ = EINVAL;
    return -1;
  }
  // n leaves out the terminating NUL, so 1023 characters just fit the 1024-byte array. At 1024 the
  // first result was cut and is formatted again on the heap.
  if (n <= 1023) return static_cast<int>(write(stack, static_cast<size_t>(n)));
  std::unique_ptr<char[]> heap(new char[n + 1]);
  vsnprintf(heap.get(), static_cast<size_t>(n) + 1, fmt, args);
  return static_cast<int>(write(heap.get(), static_cast<size_t>(n)));
}

int IOHandle::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vprintf(fmt, ap);
  va_end(ap);
  return r;
}

// ---------------------------------------------------------------- BufferIOHandle

BufferIOHandle::BufferIOHandle(bool write, int64_t cap) : IOHandle(write) {
  capacity = cap;
  buffer = new char[static_cast<size_t>(cap)];
  cursor = buffer;
  // avail has two meanings: free space when writing, unread bytes when reading. A new write buffer
  // is all free; a new read buffer is empty, so the first read calls fill().
  avail = write ? cap : 0;
}

// Does not flush: the derived part is already gone here, so a derived class has to write out its
// pending bytes in its own destructor.
BufferIOHandle::~BufferIOHandle() { delete[] buffer; }

int BufferIOHandle::setBufferSize(size_t n) {
  // Pending output lives in the buffer about to be deleted, so it must go out first. If that
  // fails, the old buffer stays in place.
  if (rw_mode && flush() < 0) return -1;
  if (n != 0) {
    delete[] buffer;
    buffer = new char[n];
    capacity = static_cast<int64_t>(n);
  }
  cursor = buffer;
  avail = rw_mode ? capacity : 0;
  return 0;
}

// Refills until n bytes are copied or the data ends: with 4 bytes buffered and n 10, it copies 4,
// fills, then copies 6. A fill() that succeeds but leaves avail at 0 marks the end. A failed fill
// gives -1 even if some bytes were already copied.
int64_t BufferIOHandle::read(void* dst, size_t n) {
  if (rw_mode) {
    error_ = EBADF;
    return -1;
  }
  if (n == 0) return 0;
  char* out = static_cast<char*>(dst);
  size_t done = 0;
  while (done < n) {
    if (avail == 0) {
      if (fill() < 0) return -1;
      if (avail == 0) break;
    }
    size_t k = std::min<size_t>(n - done, static_cast<size_t>(avail));
    std::memcpy(out + done, cursor, k);
    cursor += k;
    avail -= static_cast<int64_t>(k);
    done += k;
  }
  return static_cast<int64_t>(done);
}

int64_t BufferIOHandle::write(const void* src, size_t n) {
  if (!rw_mode) {
    error_ = EBADF;
    return -1;
  }
  if (n == 0) return 0;
  const char* in = static_cast<const char*>(src);
  size_t done = 0;
  while (done < n) {
    // Flushes only when more bytes need room, so a buffer filled exactly stays pending. A device
    // error can thus surface in a later write, flush or close.
    if (avail == 0 && flush() < 0) return -1;
    size_t k = std::min<size_t>(n - done, static_cast<size_t>(avail));
    std::memcpy(cursor, in + done, k);
    cursor += k;
    avail -= static_cast<int64_t>(k);
    done += k;
  }
  return static_cast<int64_t>(n);
}

// Stops after the delimiter, after n bytes or at the end of data, whichever comes first. The
// delimiter is included and no NUL is added: "ab;cd" with ';' returns 3 and leaves "cd" unread.
// The last byte tells the caller whether the delimiter was found.
int64_t BufferIOHandle::read_until(void* dst, size_t n, char delim) {
  if (rw_mode) {
    error_ = EBADF;
    return -1;
  }
  if (n == 0) return 0;
  char* out = static_cast<char*>(dst);
  size_t done = 0;
  for (;;) {
    size_t k = std::min<size_t>(static_cast<size_t>(avail), n - done);
    if (k > 0) {
      const void* hit = std::memchr(cursor, delim, k);
      if (hit) k = static_cast<size_t>(static_cast<const char*>(hit) - cursor) + 1;
      std::memcpy(out + done, cursor, k);
      cursor += k;
      avail -= static_cast<int64_t>(k);
      done += k;
      if (hit || done == n) return static_cast<int64_t>(done);
    }
    if (avail == 0) {
      if (fill() < 0) return -1;
      if (avail == 0) return static_cast<int64_t>(done);
    }
  }
}

// With offset 1000, 300 bytes consumed and 200 unread, the buffer covers 500 to 1000; target 600
// puts the cursor at buffer + 100 with avail 400. Returns true only when the target lies outside
// the buffer and differs from offset, meaning the underlying position must follow.
bool BufferIOHandle::reposition(int64_t target) {
  int64_t window_start = offset - ((cursor - buffer) + avail);
  if (target >= window_start && target <= offset && (cursor - buffer) + avail > 0) {
    cursor = buffer + (target - window_start);
    avail = offset - target;
    return false;
  }
  cursor = buffer;
  avail = 0;
  bool moved = target != offset;
  offset = target;
  return moved;
}

// ----------------------------------------------------------------- POSIXIOHandle

POSIXIOHandle::POSIXIOHandle(const char* path, const char* mode)
    : BufferIOHandle(mode && mode[0] == 'w', kDefaultBuffer) {
  const bool write = mode && mode[0] == 'w';
  int flags = O_RDONLY;
  if (write)
    // "we": the file must exist already (it was created and listed as the run's).
    flags = std::strchr(mode, 'e') ? O_WRONLY | O_TRUNC : O_WRONLY | O_CREAT | O_TRUNC;
  else if (mode && mode[0] == 'q')
    flags = O_RDONLY | O_NONBLOCK;
  // Close-on-exec keeps the descriptor out of programs the process starts. A failure stays in
  // error_, where IOHandle::open picks it up.
  fd = write ? openWriteDescriptor(path, flags | O_CLOEXEC) : ::open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  init_size();
}

POSIXIOHandle::POSIXIOHandle(int f, bool write) : BufferIOHandle(write, kDefaultBuffer), fd(f) {
  if (fd >= 0) init_size();
}

// Borrows the descriptor of another handle: it is not closed here, so the handle that owns it must
// stay open as long as this one is used.
POSIXIOHandle::POSIXIOHandle(int f, int64_t size) : BufferIOHandle(false, kDefaultBuffer), fd(f), known_size(size) {
  duplicate = true;
}

void POSIXIOHandle::init_size() {
  // A pipe cannot seek, so its size becomes -1 and seek() refuses it. Elsewhere the position must
  // return to 0, because fill() reads from wherever the descriptor stands. The size is taken once,
  // and later growth does not extend the range seek() accepts.
  known_size = ::lseek(fd, 0, SEEK_END);
  if (known_size >= 0) ::lseek(fd, 0, SEEK_SET);
  else known_size = -1;
}

POSIXIOHandle::~POSIXIOHandle() {
  if (fd >= 0) {
    // A write error cannot be returned from a destructor; callers who need to know call close()
    // first, after which fd is -1 and nothing is left to do.
    if (rw_mode) flush_pending();
    if (!duplicate) ::close(fd);
    fd = -1;
  }
}

IOHandle* POSIXIOHandle::dup() {
  if (rw_mode || fd < 0) {
    error_ = EBADF;
    return nullptr;
  }
  return new POSIXIOHandle(fd, known_size);
}

IOHandle* POSIXIOHandle::open_same_kind(const char* name, const char* mode) { return IOHandle::open(name, mode); }

// Flushes before closing, and a failed flush shows in the result through error_. A second call
// touches no descriptor and reports the same state.
int POSIXIOHandle::close() {
  if (fd >= 0) {
    if (rw_mode) flush();
    if (!duplicate) ::close(fd);
    fd = -1;
  }
  return error_ ? -1 : 0;
}

// Without this check a closed handle would go on serving bytes left in its buffer.
int64_t POSIXIOHandle::read(void* dst, size_t n) {
  if (fd < 0) {
    error_ = EBADF;
    return -1;
  }
  return BufferIOHandle::read(dst, n);
}

// After close() the buffer could still accept bytes that nothing would ever write out.
int64_t POSIXIOHandle::write(const void* src, size_t n) {
  if (fd < 0) {
    error_ = EBADF;
    return -1;
  }
  return BufferIOHandle::write(src, n);
}

int64_t POSIXIOHandle::read_until(void* dst, size_t n, char delim) {
  if (fd < 0) {
    error_ = EBADF;
    return -1;
  }
  return BufferIOHandle::read_until(dst, n, delim);
}

int POSIXIOHandle::fill() {
  assert(!rw_mode && "!rw_mode");
  // A duplicate shares its descriptor, so it reads at its own offset with pread and leaves the
  // shared position alone. The owner reads at the descriptor's position, which seek() keeps equal
  // to offset.
  ssize_t got = duplicate ? ::pread(fd, buffer, static_cast<size_t>(capacity), offset)
                          : ::read(fd, buffer, static_cast<size_t>(capacity));
  if (got < 0) {
    error_ = errno;
    return -1;
  }
  offset += got;
  avail = got;
  cursor = buffer;
  return 0;
}

// Pending bytes start at the front of the buffer: capacity 100 with avail 30 means 70 to write.
// The loop continues after partial writes and interrupted calls.
int POSIXIOHandle::flush_pending() {
  int64_t pending = capacity - avail;
  const char* p = buffer;
  while (pending > 0) {
    ssize_t w = duplicate ? ::pwrite(fd, p, static_cast<size_t>(pending), offset)
                          : ::write(fd, p, static_cast<size_t>(pending));
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return -1;
    }
    p += w;
    pending -= w;
    offset += w;
  }
  cursor = buffer;
  avail = capacity;
  return 0;
}

int POSIXIOHandle::flush() {
  if (!rw_mode || fd < 0) {
    error_ = EBADF;
    return -1;
  }
  return flush_pending();
}

int64_t POSIXIOHandle::seek(int64_t off, int whence) {
  if (fd < 0) {
    error_ = EBADF;
    return -1;
  }
  // Asking for the position comes first, so it also works on write handles and pipes, for which
  // every other seek fails with EBADF.
  if (whence == SEEK_CUR && off == 0) return tell();
  if (rw_mode || known_size < 0) {
    error_ = EBADF;
    return -1;
  }
  int64_t target;
  switch (whence) {
    // offset lies past the unread bytes, so the caller's position is offset - avail: with 4096 and
    // 1000, a step of -96 gives 3000.
    case SEEK_CUR: target = off + offset - avail; break;
    case SEEK_END: target = off + known_size; break;
    case SEEK_SET: target = off; break;
    default: error_ = EINVAL; return -1;
  }
  if (target < 0 || target > known_size) {
    error_ = EINVAL;
    return -1;
  }
  // A target inside the buffer costs no system call. Otherwise the descriptor must move too, or
  // the next fill() would read from the old place; a duplicate needs only its offset.
  if (reposition(target) && !duplicate) {
    if (::lseek(fd, target, SEEK_SET) < 0) {
      error_ = errno;
      return -1;
    }
  }
  return target;
}

// Asks the descriptor, not the path, so the answer concerns the opened file even if its name now
// leads to another. Whole seconds only.
int64_t POSIXIOHandle::mtime() {
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtime);
}

}  // namespace galvorin
