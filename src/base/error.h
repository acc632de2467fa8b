// Error: the program's exception for failures that happened somewhere in a file.
//
// what() is the complete message the program prints, exactly as it would be without
// any context; the context (which file, where in it, which record) rides along in
// optional fields for the top-level handler, which adds it on a line of its own when
// the message does not already say it. Code that catches std::runtime_error keeps
// working unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

namespace galvorin {

struct ErrorContext {
  std::string path;         // the file, empty when unknown
  int64_t offset = -1;      // byte offset in the file (for BGZF: of the block), -1 unknown
  int32_t inBlock = -1;     // BGZF only: offset inside the block's data, -1 otherwise
  int64_t line = -1;        // 1-based line of a text file, -1 unknown
  std::string record;       // record or read name, empty when unknown

  // Splits a BGZF virtual offset (block file offset << 16 | offset in its data).
  ErrorContext& atVirtualOffset(int64_t voff) {
    if (voff >= 0) {
      offset = voff >> 16;
      inBlock = static_cast<int32_t>(voff & 0xffff);
    }
    return *this;
  }
  bool empty() const { return path.empty() && offset < 0 && line < 0 && record.empty(); }
};

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, ErrorContext context = {})
      : std::runtime_error(message), context_(std::move(context)) {}
  explicit Error(const char* message, ErrorContext context = {})
      : std::runtime_error(message), context_(std::move(context)) {}

  const ErrorContext& context() const noexcept { return context_; }

 private:
  ErrorContext context_;
};

// The context of `e` as one line without its newline, leaving out the file when the
// message already names it; empty when there is nothing to add (or e is no Error).
std::string errorContextLine(const std::exception& e);

// What every top-level handler prints for an exception: the message on its own line,
// then the context line when there is one.
void printException(FILE* out, const std::exception& e);

}  // namespace galvorin
