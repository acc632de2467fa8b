// IOHandle: the one byte-stream interface of every reader and writer.
//
// Kinds: POSIXIOHandle (local files and descriptors), the remote kinds (HTTP(S), S3)
// and the compressed wrappers (BGZF, gzip). A handle is opened by name with
// IOHandle::open, which picks the kind from the name's scheme.
//
// Contract shared by every kind:
//  - failures are reported by the result (-1, 0 or null) and an errno-style code kept
//    in `error`, which is sticky: nothing clears it and close() then returns -1;
//  - the stream layer neither prints nor throws; callers build messages from
//    error_string() and the name they know;
//  - a handle is used by one thread at a time; readers shared between threads hand
//    each thread a dup(), which reads by position and must not outlive its parent.
//
// Mode strings: first character 'w' write, 'q' query (size/mtime only), anything else
// read. Digits give a compression level and 'u' means uncompressed for the
// compressed kinds.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace galvorin {

class IOHandle {
 public:
  explicit IOHandle(bool write) : rw_mode(write), duplicate(false) {}
  virtual ~IOHandle() = default;
  IOHandle(const IOHandle&) = delete;
  IOHandle& operator=(const IOHandle&) = delete;

  // A new read handle on the same object with its own position, or null.
  virtual IOHandle* dup() = 0;
  // Opens another object by name with the same scheme dispatch as open().
  virtual IOHandle* open_same_kind(const char* name, const char* mode) = 0;
  virtual int close() = 0;
  virtual int setBufferSize(size_t n) { return 0; }
  // Up to n bytes; 0 only at the end of the data (or n == 0); -1 on error.
  virtual int64_t read(void* dst, size_t n) = 0;
  // All n bytes, or -1.
  virtual int64_t write(const void* src, size_t n) = 0;
  // seek(0, SEEK_CUR) is tell and works in write mode too.
  virtual int64_t seek(int64_t off, int whence) = 0;
  // Bytes through the first delim, or n bytes, or to the end; not NUL-terminated.
  virtual int64_t read_until(void* dst, size_t n, char delim) = 0;
  virtual int flush() = 0;
  // Appends bytes [from, to) of src: 0 ok, -1 incompatible, -2 read error, -3 write
  // error. Only BGZF fills `offsets` (old -> new virtual offsets).
  virtual int copy(IOHandle* src, int64_t from, int64_t to, std::map<int64_t, int64_t>* offsets);
  virtual int64_t size();
  virtual int64_t mtime() { return -1; }
  virtual int error() { return error_; }
  virtual const char* error_string();

  bool is_write() const { return rw_mode; }
  bool is_duplicate() const { return duplicate; }

  // Scheme dispatch: "s3://", "http://", "https://" (case-sensitive) or a local path.
  // Returns null (errno set) when the handle reports an error after opening.
  static IOHandle* open(const char* name, const char* mode);
  // Why the last open() of this thread returned null: the failed handle's own account
  // (a remote kind names the server's answer or the connection error: "the server
  // answered 404 Not Found") while errno still holds the code that open() set, else
  // strerror(errno). For the messages of the callers of open().
  static const char* openError();
  // open(), then a BGZFHandle over it when the last path component ends in ".gz"
  // (of `kindOf` when given: the name a temporary file `name` will be renamed to).
  static IOHandle* open_compressed(const char* name, const char* mode, const char* kindOf = nullptr);
  // Size probe in query mode; -1 for any failure.
  static int64_t file_size(const char* name);

  int vprintf(const char* fmt, va_list args);
  int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // Remote kinds register a factory for their prefix at static-initialisation time.
  using Factory = IOHandle* (*)(const char* name, const char* mode);
  static void registerScheme(const char* prefix, Factory factory);

 protected:
  unsigned rw_mode : 1;
  unsigned duplicate : 1;
  int error_ = 0;
};

// Buffering base of most kinds. Read mode: the logical position is offset - avail and
// the buffered window is [offset - (cursor - buffer + avail), offset). Write mode:
// bytes [buffer, cursor) are pending and the position is offset + capacity - avail.
//
//          buffer            cursor              cursor+avail   buffer+capacity
//   read:  |<---- consumed ---->|<----- unread ----->|  (unused)  |
//   write: |<---- pending ----->|<-------------- free ------------>|
class BufferIOHandle : public IOHandle {
 public:
  BufferIOHandle(bool write, int64_t capacity);
  ~BufferIOHandle() override;

  int setBufferSize(size_t n) override;
  int64_t read(void* dst, size_t n) override;
  int64_t write(const void* src, size_t n) override;
  int64_t read_until(void* dst, size_t n, char delim) override;
  // Refills the read buffer from the underlying object (avail 0 afterwards = end).
  virtual int fill() = 0;

 protected:
  int64_t tell() const { return rw_mode ? offset + capacity - avail : offset - avail; }
  // Read mode: moves the cursor when target is buffered (returns false), else empties
  // the buffer and sets offset = target (returns whether offset changed).
  bool reposition(int64_t target);

  char* buffer = nullptr;
  char* cursor = nullptr;
  int64_t capacity = 0;
  int64_t avail = 0;
  int64_t offset = 0;
};

class POSIXIOHandle : public BufferIOHandle {
 public:
  static constexpr int64_t kDefaultBuffer = 16384;

  POSIXIOHandle(const char* path, const char* mode);
  // Takes ownership of an open descriptor ("-", temporary files).
  POSIXIOHandle(int fd, bool write);
  ~POSIXIOHandle() override;

  IOHandle* dup() override;
  IOHandle* open_same_kind(const char* name, const char* mode) override;
  int close() override;
  int64_t read(void* dst, size_t n) override;
  int64_t write(const void* src, size_t n) override;
  int64_t read_until(void* dst, size_t n, char delim) override;
  int64_t seek(int64_t off, int whence) override;
  int flush() override;
  int fill() override;
  int64_t size() override { return known_size; }
  int64_t mtime() override;

  int fd_number() const { return fd; }

 private:
  POSIXIOHandle(int fd, int64_t known_size);  // duplicate
  void init_size();
  int flush_pending();

  int fd = -1;
  int64_t known_size = -1;
};

}  // namespace galvorin
