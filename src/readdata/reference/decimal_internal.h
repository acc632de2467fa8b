// Strict unsigned decimal conversion for file coordinates, for readdata's own files.
// Coordinates in BED, Picard and ".fai" files are plain decimals: no sign, no base
// prefix, no leading white space, no trailing text. A leading zero does not mean
// octal ("010" is ten).
#pragma once

#include <cstdint>
#include <cstddef>

namespace galvorin {
namespace detail {

enum DecimalResult { kDecimalOk = 0, kDecimalInvalid = 22, kDecimalRange = 34 };

// Appends digit d to value unless that would pass max; once past, value stays at the
// last fitting prefix and `over` stays set, so the caller can still consume digits.
inline void appendDigit(uint64_t& value, unsigned d, uint64_t max, bool& over) {
  if (over) return;
  if (value > (max - d) / 10) over = true;
  else value = value * 10 + d;
}

// Reads the digits of [s, s + n); every byte must be a digit and there must be one.
inline int parseDecimal(const char* s, size_t n, uint64_t max, uint64_t& value) {
  value = 0;
  if (n == 0) return kDecimalInvalid;
  bool over = false;
  for (size_t i = 0; i < n; ++i) {
    unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) return kDecimalInvalid;
    appendDigit(value, d, max, over);
  }
  if (over) {
    value = max;
    return kDecimalRange;
  }
  return kDecimalOk;
}

inline int parseDecimalU32(const char* s, size_t n, uint32_t& value) {
  uint64_t v;
  int r = parseDecimal(s, n, 0xFFFFFFFFull, v);
  value = static_cast<uint32_t>(v);
  return r;
}

// Scans a decimal prefix of `s` (digits only) into `value`; returns the number of
// bytes consumed, 0 when `s` does not start with a digit; `overflow` is set when the
// value does not fit in `max`.
inline size_t scanDecimal(const char* s, uint64_t max, uint64_t& value, bool& overflow) {
  value = 0;
  overflow = false;
  size_t i = 0;
  for (;; ++i) {
    unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) break;
    appendDigit(value, d, max, overflow);
  }
  return i;
}

}  // namespace detail
}  // namespace galvorin
