/*
 * Serves a remote object as a read-only stream, drawing on one HEAD exchange for its size and date
 * and on ranged GETs for its bytes. The named constructor calls head(), and IOHandle::open reaches
 * it through the schemes registered here. Reads go through the inherited buffer, which calls
 * fill() when it runs dry; seek() only moves the position, so the next fill() decides what to
 * request. Both steps reuse request_, which is why head() puts the method back and drops any Range
 * header, and why fill() sets Range before each send.
 */
#include "readdata/stream/http_file.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <chrono>
#include <thread>

#include "base/text.h"

namespace galvorin {
namespace {

constexpr int kHeadAttempts = 3;
constexpr int kAttempts = 4;      // a ranged read: one request and three re-requests
// The pauses before the three re-requests are 50, 100 and 200 ms, so a failing fill sleeps 350 ms
// in all.
constexpr int kBackoffMs = 50;   // doubled after each failed attempt

IOHandle* makeHTTPFile(const char* name, const char* mode) { return new HTTPFile(name, mode); }

// Constructing the static object below registers both schemes during static initialisation.
// Neither prefix is a prefix of the other, so their order in the table does not matter.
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

// Tries each form in turn and takes the first that strptime accepts. timegm reads the fields as
// UTC, so the host's time zone does not shift the result.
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
    // "94" parses as year 94 and is stored as tm_year 94, meaning 1994; "05" becomes 105, meaning
    // 2005. Four-digit years skip this line.
    if (year >= 0 && year < 100) tm.tm_year = year < 70 ? year + 100 : year;
    return static_cast<int64_t>(timegm(&tm));
  }
  return -1;
}

// Sends nothing, which lets dup() build a handle and fill in size and date from an existing one.
HTTPFile::HTTPFile(HTTPClient* client, HTTPAuth* auth) : BufferIOHandle(false, kBufferSize), client_(client), auth_(auth) {}

HTTPFile::HTTPFile(const char* name, const char* mode) : HTTPFile(&HTTPClient::shared(), &HTTPAuth::plain()) {
  if (mode && mode[0] == 'w') {
    setError(EROFS);
    return;
  }
  request_.setURL(name);
  head();
}

// Makes up to three attempts with no pause, and any status other than 200 counts as a failed one,
// 404 included. The last response decides both the error code and the text kept in failure_.
void HTTPFile::head() {
  std::string saved = request_.method;
  request_.method = "HEAD";
  request_.headers.erase("Range");
  HTTPResponse response;
  bool ok = false;
  for (int attempt = 0; attempt < kHeadAttempts && !ok; ++attempt) {
    // Start from an empty response so that a status, header or note of the previous attempt cannot
    // be taken for this one's.
    response = HTTPResponse();
    ok = client_->send(request_, response, *auth_) && response.status == 200;
  }
  if (!ok) dumpExchange(request_, response);  // still labelled HEAD
  request_.method = saved;
  if (!ok) {
    // What the last line of a failed open says: the server's answer, or why there was
    // none (the client's note), not the errno it maps to.
    std::string note = response.note;
    while (!note.empty() && std::isspace(static_cast<unsigned char>(note.back()))) note.pop_back();
    failure_ = !note.empty()            ? maskCredentials(note)
               : response.status > 0 ? "the server answered " + std::to_string(response.status) + " " + response.reason
                                     : "no answer from the server";
    setError(response.status == 404 ? ENOENT : response.status == 403 ? EACCES : EIO);
    return;
  }
  auto cl = response.headers.find("content-length");
  size_ = cl == response.headers.end() ? 0 : std::strtoll(cl->second.c_str(), nullptr, 10);
  if (size_ < 0) size_ = 0;
  auto lm = response.headers.find("last-modified");
  mtime_ = lm == response.headers.end() ? -1 : parseHTTPDate(lm->second);
}

// Hands over what head() learned, so the copy needs no HEAD of its own. Position, buffer, error
// code and failure_ are not copied.
void HTTPFile::copyStateTo(HTTPFile& other) const {
  other.request_ = request_;
  other.size_ = size_;
  other.mtime_ = mtime_;
  other.duplicate = true;
}

// The new handle shares the client and auth pointers, so both objects must outlive each of the
// handles.
IOHandle* HTTPFile::dup() {
  auto* h = new HTTPFile(client_, auth_);
  copyStateTo(*h);
  return h;
}

IOHandle* HTTPFile::open_same_kind(const char* name, const char* mode) { return IOHandle::open(name, mode); }

int HTTPFile::close() { return error_ ? -1 : 0; }

int HTTPFile::setBufferSize(size_t n) {
  // Zero is passed on as it is, because the base class takes it as "keep the present buffer".
  if (n > 0 && n < static_cast<size_t>(kBufferSize)) n = kBufferSize;
  return BufferIOHandle::setBufferSize(n);
}

// Sends no request. A target equal to size_ is valid and makes the next fill() report the end; a
// target outside 0..size_ fails and leaves the position alone.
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

// Returns 0 with avail 0 at the end of the object and -1 on failure. With size 2500000, offset
// 2097152 and capacity 1048576, end is 2500000 and the request is "bytes=2097152-2499999", 402848
// bytes.
int HTTPFile::fill() {
  const int64_t start = offset;
  const int64_t end = std::min(size_, start + capacity);
  // Emptied before the first request, and avail and offset change only once the whole range is in.
  // A failed fill therefore exposes no partial data, and a later read starts again at the same
  // offset.
  cursor = buffer;
  avail = 0;
  if (start >= end) return 0;
  const int64_t want = end - start;
  // Bytes of [start, end) already in the buffer: an answer cut off mid-body keeps
  // what arrived, and the next request asks only for the rest, after a short pause
  // that grows with each attempt (as object-store clients do).
  int64_t got = 0;
  std::string why;
  HTTPResponse response;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kBackoffMs << (attempt - 1)));
    const int64_t from = start + got;
    char range[64];
    std::snprintf(range, sizeof range, "bytes=%" PRId64 "-%" PRId64, from, end - 1);
    request_.headers["Range"] = range;
    response = HTTPResponse();
    const bool sent = client_->send(request_, response, *auth_);
    const std::string& body = response.body;
    bool placed = false;
    if (response.status == 206) {
      auto cr = response.headers.find("content-range");
      int64_t first = -1, last = -1;
      // Both ends must match exactly, since the body is copied to the place that belongs to the
      // requested range.
      placed = cr != response.headers.end() && parseContentRange(cr->second, first, last) && first == from &&
               last == end - 1;
    } else if (response.status == 200 && from == 0) {
      // With from above 0, a 200 body would still begin at byte 0 of the object and land in the
      // wrong place, even when only the rest of a cut answer was asked for.
      placed = true;  // the whole object, from its first byte
    }
    if (placed) {
      // A 200 body can be longer than the range; the limit keeps the copy inside the buffer.
      const int64_t usable = std::min<int64_t>(static_cast<int64_t>(body.size()), want - got);
      std::memcpy(buffer + got, body.data(), static_cast<size_t>(usable));
      got += usable;
      if (got == want) {
        avail = want;
        offset += want;
        return 0;
      }
      why = std::string(sent ? "short answer" : "connection lost mid-body") + " after " + std::to_string(got) +
            " of " + std::to_string(want) + " bytes";
      // Uses up an attempt but keeps got: after 300 of 1000 bytes from offset 0, the next request
      // is "bytes=300-999".
      continue;
    }
    // Separates an exchange that broke down from an answer that arrived but cannot be placed. why
    // is overwritten each time, so the final message gives the cause of the last attempt.
    if (!sent && (response.status == 0 || !response.note.empty())) {
      why = response.note.empty() ? std::string("no answer") : trim(response.note);
    } else {
      auto cr = response.headers.find("content-range");
      why = "answer does not hold the requested " + std::string(range) + ": status " +
            std::to_string(response.status) + ", content-range " +
            (cr == response.headers.end() ? std::string("(none)") : cr->second) + ", " +
            std::to_string(body.size()) + " body bytes";
    }
  }
  char range[64];
  std::snprintf(range, sizeof range, "bytes %" PRId64 "-%" PRId64, start, end - 1);
  failure_ = "reading " + maskCredentials(request_.toURL()) + " " + range + " failed after " +
             std::to_string(kAttempts) + " attempts: " + why;
  response.note = failure_;
  dumpExchange(request_, response);
  setError(EIO);
  return -1;
}

// Errors that leave failure_ empty, such as EROFS for write mode, fall back to the text for the
// error code.
const char* HTTPFile::error_string() { return failure_.empty() ? IOHandle::error_string() : failure_.c_str(); }

}  // namespace galvorin
