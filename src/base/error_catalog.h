// Program-wide catalog of error-message formats.
//
// Every error text of the program is built from a printf-style format through
// formatError()/errorFormat(). Each place of use also drops a pointer to its format
// literal into the link-time section "set_err_fmt", so the catalog (and
// `driver --query_error_format`) can list every format the binary uses without a
// central list.
//
// Thread-safety: the returned text lives in a per-thread 4096-byte buffer; copy it
// (into an exception) or print it before the calling thread formats another one.
#pragma once

#include <cstdio>

namespace galvorin {

// Implementation entry points; call them through the macros below so that the
// format is registered in the catalog.
const char* formatErrorText(const char* fmt, ...);
const char* errorFormatText(const char* fmt);

// Prints formatError("Fork failed\n") to standard error.
void reportForkFailed();

class ErrorFormatCatalog {
 public:
  static ErrorFormatCatalog& instance();
  // Number of places of use recorded for a format text (0 when unknown).
  int uses(const char* fmt) const;
  // Number of distinct format texts.
  size_t distinct() const;
  // Lists every format, grouped by override code; formats without an override are
  // listed under -1 in case-insensitive order (the --query_error_format output).
  void list(FILE* out) const;
};

}  // namespace galvorin

// Registers `fmt` (a string literal) in the link-time section and yields it.
#define GALVORIN_ERR_FMT(fmt)                                                   \
  ([]() -> const char* {                                                        \
    __attribute__((section("set_err_fmt"), used)) static const char* entry_ = fmt; \
    return entry_;                                                              \
  }())

// "Error: " followed by the formatted message, in the calling thread's buffer.
// The dead printf call keeps the compiler's format checking.
#define formatError(fmt, ...)                                                   \
  ((false ? (void)std::printf(fmt, ##__VA_ARGS__) : (void)0),                   \
   ::galvorin::formatErrorText(GALVORIN_ERR_FMT(fmt), ##__VA_ARGS__))

// The format to print with one's own arguments: "Error: " + fmt (or its override).
#define errorFormat(fmt) (::galvorin::errorFormatText(GALVORIN_ERR_FMT(fmt)))
