// GzipHandle: a sequential gzip stream over an inner handle. Reading inflates any gzip
// file, including multi-member files and BGZF files, as one continuous stream; a
// stream cut short inside a member is an error ("truncated file"), never a silent end.
// Writing deflates into one gzip member, finished at close().
//
// No random access: dup() and every seek (even tell) fail with EINVAL.
// Thread-safety: used by one thread at a time.
#pragma once

#include <memory>

#include "readdata/stream/io_handle.h"
#include "readdata/stream/zstream.h"

namespace galvorin {

class GzipHandle : public BufferIOHandle {
 public:
  static constexpr int64_t kBufferSize = 16384;
  static constexpr int64_t kZBufSize = 65536;

  // Write mode when inner is in write mode, else read mode. Takes ownership of inner.
  // level -1 is zlib's default; outside -1..9 the handle fails with ENOMEM.
  GzipHandle(IOHandle* inner, int level);
  ~GzipHandle() override;

  IOHandle* dup() override;
  IOHandle* open_same_kind(const char* name, const char* mode) override;
  int close() override;
  int64_t read(void* dst, size_t n) override;
  int64_t write(const void* src, size_t n) override;
  int64_t read_until(void* dst, size_t n, char delim) override;
  int64_t seek(int64_t off, int whence) override;
  int flush() override;
  int fill() override;
  int64_t size() override { return inner_ ? inner_->size() : -1; }
  int64_t mtime() override { return inner_ ? inner_->mtime() : -1; }
  const char* error_string() override;

 private:
  int do_close();
  int write_out(size_t n);

  IOHandle* inner_ = nullptr;
  ZStreamPtr stream_;  // null once closed, or when zlib refused the level
  bool closed_ = false;
  bool in_member_ = false;   // read: inflate has started a member it has not finished
  bool inner_eof_ = false;
  bool member_ended_ = false;  // read: at least one member was complete
  bool in_padding_ = false;    // read: zero padding after the last member began
  bool truncated_ = false;
  std::unique_ptr<unsigned char[]> zbuf_;
  int64_t zbuf_size_ = kZBufSize;
};

}  // namespace galvorin
