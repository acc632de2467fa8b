#include "readdata/stream/http_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace galvorin {
namespace {

constexpr int kAttempts = 3;

IOHandle* makeHTTPFile(const char* name, const char* mode) { return new HTTPFile(name, mode); }

struct Registrar {
  Registrar() {
    IOHandle::registerScheme("http://", makeHTTPFile);
    IOHandle::registerScheme("https://", makeHTTPFile);
  }
} registrar;

// "bytes first-last/total"
bool parseContentRange(const std::string& v, int64_t& first, int64_t& last) {
  return std::sscanf(v.c_str(), "bytes %" SCNd64 "-%" SCNd64, &first, &last) == 2;
}

}  // namespace

int64_t parseHTTPDate(const std::string& text) {
  static const char* const formats[] = {"%a, %d %b %Y %H:%M:%S %Z", "%A, %d-%b-%Y %H:%M:%S %Z",
                                        "%a %b %e %H:%M:%S %Y"};
  for (const char* f : formats) {
    struct tm tm {};
    const char* end = strptime(text.c_str(), f, &tm);
    if (!end) continue;
    // The obsolete form writes two-digit years; read them the way mail and HTTP
    // software does (70-99: 1900s, 00-69: 2000s) instead of as years of the 1st century.
    int year = tm.tm_year + 1900;
    if (year >= 0 && year < 100) tm.tm_year = year < 70 ? year + 100 : year;
    return static_cast<int64_t>(timegm(&tm));
  }
  return -1;
}

HTTPFile::HTTPFile(HTTPClient* client, HTTPAuth* auth) : BufferIOHandle(false, kBufferSize), client_(client), auth_(auth) {}

HTTPFile::HTTPFile(const char* name, const char* mode) : HTTPFile(&HTTPClient::shared(), &HTTPAuth::plain()) {
  if (mode && mode[0] == 'w') {
    setError(EROFS);
    return;
  }
  request_.setURL(name);
  head();
}

void HTTPFile::head() {
  std::string saved = request_.method;
  request_.method = "HEAD";
  request_.headers.erase("Range");
  HTTPResponse response;
  bool ok = false;
  for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) {
    response = HTTPResponse();
    ok = client_->send(request_, response, *auth_) && response.status == 200;
  }
  request_.method = saved;
  if (!ok) {
    dumpExchange(request_, response);
    setError(response.status == 404 ? ENOENT : response.status == 403 ? EACCES : EIO);
    return;
  }
  auto cl = response.headers.find("content-length");
  size_ = cl == response.headers.end() ? 0 : std::strtoll(cl->second.c_str(), nullptr, 10);
  if (size_ < 0) size_ = 0;
  auto lm = response.headers.find("last-modified");
  mtime_ = lm == response.headers.end() ? -1 : parseHTTPDate(lm->second);
}

void HTTPFile::copyStateTo(HTTPFile& other) const {
  other.request_ = request_;
  other.size_ = size_;
  other.mtime_ = mtime_;
  other.duplicate = true;
}

IOHandle* HTTPFile::dup() {
  auto* h = new HTTPFile(client_, auth_);
  copyStateTo(*h);
  return h;
}

IOHandle* HTTPFile::open_same_kind(const char* name, const char* mode) { return IOHandle::open(name, mode); }

int HTTPFile::close() { return error_ ? -1 : 0; }

int HTTPFile::setBufferSize(size_t n) {
  if (n > 0 && n < static_cast<size_t>(kBufferSize)) n = kBufferSize;
  return BufferIOHandle::setBufferSize(n);
}

int64_t HTTPFile::seek(int64_t off, int whence) {
  if (whence == SEEK_CUR && off == 0) return tell();
  int64_t target;
  switch (whence) {
    case SEEK_SET: target = off; break;
    case SEEK_CUR: target = tell() + off; break;
    case SEEK_END: target = size_ + off; break;
    default: setError(EINVAL); return -1;
  }
  if (target < 0 || target > size_) {
    error_ = EINVAL;
    return -1;
  }
  reposition(target);
  return target;
}

int HTTPFile::flush() {
  error_ = EBADF;
  return -1;
}

int HTTPFile::fill() {
  const int64_t start = offset;
  const int64_t end = std::min(size_, start + capacity);
  cursor = buffer;
  avail = 0;
  if (start >= end) return 0;
  const int64_t want = end - start;
  char range[64];
  std::snprintf(range, sizeof range, "bytes=%" PRId64 "-%" PRId64, start, end - 1);
  request_.headers["Range"] = range;
  HTTPResponse response;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    response = HTTPResponse();
    if (!client_->send(request_, response, *auth_)) continue;
    const std::string& body = response.body;
    bool exact = false;
    if (response.status == 206) {
      auto cr = response.headers.find("content-range");
      int64_t first = -1, last = -1;
      exact = cr != response.headers.end() && parseContentRange(cr->second, first, last) && first == start &&
              last == end - 1 && static_cast<int64_t>(body.size()) == want;
    } else if (response.status == 200 && start == 0) {
      // The whole object: keep what the buffer holds.
      exact = static_cast<int64_t>(body.size()) >= want;
    }
    if (exact) {
      std::memcpy(buffer, body.data(), static_cast<size_t>(want));
      avail = want;
      offset += want;
      return 0;
    }
    if (response.status >= 200 && response.status < 300) {
      auto cr = response.headers.find("content-range");
      response.body = "Answer does not hold the requested " + std::string(range) + ": status " +
                      std::to_string(response.status) + ", content-range " +
                      (cr == response.headers.end() ? std::string("(none)") : cr->second) + ", " +
                      std::to_string(body.size()) + " body bytes\n";
    }
  }
  dumpExchange(request_, response);
  setError(EIO);
  return -1;
}

}  // namespace galvorin
