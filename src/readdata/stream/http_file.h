// Remote objects as read-only, randomly accessible byte streams: HTTPFile for
// "http://" and "https://" names, S3File (s3file.h) for "s3://" names. Opened by
// name through IOHandle::open; the size and modification time come from one HEAD
// request, and every buffer fill is one ranged GET on a fresh connection.
//
// A fill accepts only bytes placed where they were asked for: 206 with a matching
// Content-Range, or 200 (the whole object) for a range that starts at 0. An answer cut
// off mid-body keeps the bytes that arrived; every failure is followed by a ranged
// re-request from the last good byte after a short, growing pause (three at most).
// Then the fill fails with EIO and error_string() says which object, which range and
// why, so a short or misplaced body never passes for data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/http/http.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {

class HTTPFile : public BufferIOHandle {
 public:
  static constexpr int64_t kBufferSize = 1 << 20;

  HTTPFile(const char* name, const char* mode);

  IOHandle* dup() override;
  IOHandle* open_same_kind(const char* name, const char* mode) override;
  int close() override;
  // Sizes below 1 MiB are raised to 1 MiB to keep the request count down.
  int setBufferSize(size_t n) override;
  int64_t seek(int64_t off, int whence) override;
  int flush() override;
  int fill() override;
  int64_t size() override { return size_; }
  int64_t mtime() override { return mtime_; }
  const char* error_string() override;

  const HTTPRequest& request() const { return request_; }

 protected:
  HTTPFile(HTTPClient* client, HTTPAuth* auth);
  // The HEAD step: size and mtime, or the error code by the final status.
  void head();
  void copyStateTo(HTTPFile& other) const;
  void setError(int e) {
    error_ = e;
    errno = e;
  }

  HTTPClient* client_;
  HTTPAuth* auth_;
  HTTPRequest request_;
  int64_t size_ = -1;
  int64_t mtime_ = -1;
  std::string failure_;  // the last failed fill, for error_string()
};

// A Last-Modified value in any of the three HTTP date forms, as Unix time; -1 when
// none matches.
int64_t parseHTTPDate(const std::string& text);

}  // namespace galvorin
