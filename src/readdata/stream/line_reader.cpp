#include "readdata/stream/line_reader.h"

#include <cstring>

#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

// Enough for nearly every line of the text formats, so that growing is rare.
constexpr size_t kInitialCapacity = 4096;

}  // namespace

LineReader::LineReader(IOHandle* in, Options options) : in_(in), options_(options) {
  capacity_ = options_.maxLength ? options_.maxLength + 1 : kInitialCapacity;
  buf_.reset(new char[capacity_]);
  buf_[0] = '\0';
  consumed_ = lineStart_ = options_.startOffset;
}

LineReader::~LineReader() = default;

int64_t LineReader::fill(size_t limit) {
  size_t n = 0;
  for (;;) {
    size_t room = (limit ? limit + 1 : capacity_) - n - 1;
    int64_t got = in_->read_until(buf_.get() + n, room, '\n');
    if (got < 0) return -1;
    n += static_cast<size_t>(got);
    consumed_ += got;
    if (got == 0 || buf_[n - 1] == '\n') break;
    if (limit) break;  // the limit is reached
    if (n + 1 == capacity_) {
      // A long line: the buffer doubles, so a line costs amortized one copy.
      std::unique_ptr<char[]> bigger(new char[2 * capacity_]);
      std::memcpy(bigger.get(), buf_.get(), n);
      buf_ = std::move(bigger);
      capacity_ *= 2;
    }
  }
  return static_cast<int64_t>(n);
}

void LineReader::cut(size_t n) {
  const bool newline = n > 0 && buf_[n - 1] == '\n';
  if (newline) --n;
  const bool cr = options_.stripCR && n > 0 && buf_[n - 1] == '\r';
  if (cr) --n;
  termLength_ = 0;
  if (cr) term_[termLength_++] = '\r';
  if (newline) term_[termLength_++] = '\n';
  size_ = n;
  buf_[n] = '\0';
}

int LineReader::next() {
  const size_t limit = options_.maxLength;
  // What is left of a truncated line is skipped in pieces.
  while (!lineDone_) {
    int64_t n = fill(limit);
    if (n < 0) return -1;
    lineDone_ = n == 0 || buf_[n - 1] == '\n';
  }
  lineStart_ = consumed_;
  int64_t n = fill(limit);
  if (n <= 0) {
    size_ = 0;
    termLength_ = 0;
    buf_[0] = '\0';
    return static_cast<int>(n);
  }
  ++lineNumber_;
  lineDone_ = buf_[n - 1] == '\n' || !limit || static_cast<size_t>(n) < limit;
  cut(static_cast<size_t>(n));
  return 1;
}

int LineReader::nextPiece() {
  if (lineDone_) return 0;
  int64_t n = fill(options_.maxLength);
  if (n < 0) return -1;
  if (n == 0) {
    lineDone_ = true;
    size_ = 0;
    termLength_ = 0;
    buf_[0] = '\0';
    return 0;
  }
  lineDone_ = buf_[n - 1] == '\n' || static_cast<size_t>(n) < options_.maxLength;
  cut(static_cast<size_t>(n));
  return 1;
}

}  // namespace galvorin
