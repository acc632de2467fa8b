// LineReader: the lines of an IOHandle, one at a time, with where each one starts.
//
// A line is the bytes up to and including '\n'; the text handed out leaves the
// terminator out (and one '\r' before it when stripCR is set) and is NUL-terminated in
// the reader's own buffer, which callers may cut up in place until the next call. The
// last line of the data needs no terminator (terminated() tells).
//
// Lines are of any length unless a limit is given: then a longer line is handed out
// as its first `maxLength` bytes with truncated() set, and the next call to next()
// skips the rest of it (nextPiece() hands the rest out instead, piece by piece).
//
// Positions: lineNumber() is 1-based; offset() counts the bytes of data before the
// current line from where the reader started (plus the start offset given), so it is
// the byte offset in the file for a reader that starts at the beginning. For a
// compressed stream it counts the decompressed data.
//
// The reader takes no bytes beyond the line it hands out, so the stream stands right
// after it: callers may look at or move the stream's position between lines (offset()
// then goes on counting from where the reader was). With a limit, move it only after
// a line that was not truncated.
//
// Failures: next() answers -1 when the stream fails; the stream's error() and
// error_string() say why. The reader never throws and never prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace galvorin {

class IOHandle;

class LineReader {
 public:
  struct Options {
    size_t maxLength = 0;  // 0: no limit
    bool stripCR = false;  // drop one '\r' at the end of the text as well
    int64_t startOffset = 0;
  };

  explicit LineReader(IOHandle* in) : LineReader(in, Options()) {}
  LineReader(IOHandle* in, Options options);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // 1: a line is in data(); 0: the end of the data; -1: a read error.
  int next();
  // The next piece of a truncated line (the reader has a limit): 1 with the piece in
  // data(), 0 when the line has ended, -1 on a read error. Pieces do not count as lines.
  int nextPiece();

  char* data() { return buf_.get(); }
  const char* data() const { return buf_.get(); }
  size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(buf_.get(), size_); }
  // The bytes dropped from the end of the current line or piece: "\n", "\r\n", "\r"
  // (stripCR, unterminated) or "".
  std::string_view terminator() const { return std::string_view(term_, termLength_); }
  // The current line ended with '\n' (false for a last line without one and for the
  // first part of a truncated line).
  bool terminated() const { return termLength_ > 0 && term_[termLength_ - 1] == '\n'; }
  // The current line is longer than the limit and was cut.
  bool truncated() const { return !lineDone_; }

  int64_t lineNumber() const { return lineNumber_; }
  // Data offset of the first byte of the current line (after the last line: of its end).
  int64_t offset() const { return lineStart_; }
  // Data offset just past everything read so far.
  int64_t endOffset() const { return consumed_; }
  IOHandle* stream() const { return in_; }

 private:
  // Reads one line or piece into the buffer: bytes read, 0 at the end, -1 on error.
  int64_t fill(size_t limit);
  void cut(size_t n);

  IOHandle* in_;
  Options options_;
  std::unique_ptr<char[]> buf_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  char term_[2] = {0, 0};
  size_t termLength_ = 0;
  int64_t lineNumber_ = 0;
  int64_t lineStart_ = 0;
  int64_t consumed_ = 0;
  bool lineDone_ = true;
};

}  // namespace galvorin
