/*
 * Converts option texts to numbers through strtoll, strtoull and strtod, and cuts list texts at
 * separators. The integer entry points hand their type's limits or the caller's bounds to one of
 * two templates, which convert at long long width first and only then clamp and narrow. On
 * kParseNoNumber the out value is left as it was; on kParseRange it has been written too. The key
 * and value functions build on tokenize and splitAtFirst and add to the caller's container without
 * clearing it.
 */
#include "base/parse.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace galvorin {
namespace {

// Skips signs and white space in any mix only to find the first digit; strtoll still reads from
// the start of text, so "+-5" gets base 10 here and is then refused as no number. "010" is octal
// and gives 8.
int chooseBase(const char* text) {
  const char* p = text;
  while (*p == '+' || *p == '-' || *p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 16;
  if (p[0] == '0') return 8;
  return 10;
}

// Signed conversion to long long with saturation: 0, 22 or 34 (value saturated).
int convertSigned(const char* text, long long* value) {
  if (!text) return kParseNoNumber;
  // strtoll leaves errno alone on success, so an ERANGE from an earlier call would pass for an
  // overflow here.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, chooseBase(text));
  if (end == text) return kParseNoNumber;
  *value = v;
  if (errno == ERANGE || (errno != 0 && v == 0)) return kParseRange;
  return kParseOk;
}

// Unsigned conversion; texts with a minus sign that convert to a non-zero value are
// negative and reported as out of range with *negative set.
int convertUnsigned(const char* text, unsigned long long* value, bool* negative) {
  *negative = false;
  if (!text) return kParseNoNumber;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // strtoull accepts a minus sign and negates in unsigned arithmetic: "-1" comes back as
  // ULLONG_MAX without an error. The sign must therefore be noted separately; "-0" still passes as
  // 0.
  bool minus = *p == '-';
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, chooseBase(text));
  if (end == text) return kParseNoNumber;
  *value = v;
  if (errno == ERANGE || (errno != 0 && v == 0)) return kParseRange;
  if (minus && v != 0) {
    *negative = true;
    return kParseRange;
  }
  return kParseOk;
}

template <typename T>
int signedInRange(const char* text, long long lo, long long hi, T* out) {
  long long v = 0;
  int rc = convertSigned(text, &v);
  if (rc == kParseNoNumber) return rc;
  // On overflow v holds LLONG_MIN or LLONG_MAX, so its sign tells which bound was crossed.
  if (rc == kParseRange) {
    *out = static_cast<T>(v < 0 ? lo : hi);
    return rc;
  }
  // Comparing before the cast keeps the narrowing lossless: parseInt on "3000000000" finds v above
  // 2147483647 and stores INT_MAX.
  if (v < lo) {
    *out = static_cast<T>(lo);
    return kParseRange;
  }
  if (v > hi) {
    *out = static_cast<T>(hi);
    return kParseRange;
  }
  *out = static_cast<T>(v);
  return kParseOk;
}

// negativeValue is what a negative text stores: "-5" gives UINT_MAX from parseUInt, 0 from
// parseULong and *lo from the ranged forms.
template <typename T>
int unsignedInRange(const char* text, unsigned long long lo, unsigned long long hi, T* out, T negativeValue) {
  unsigned long long v = 0;
  bool negative = false;
  int rc = convertUnsigned(text, &v, &negative);
  if (rc == kParseNoNumber) return rc;
  if (negative) {
    *out = negativeValue;
    return kParseRange;
  }
  if (rc == kParseRange || v > hi) {
    *out = static_cast<T>(hi);
    return kParseRange;
  }
  if (v < lo) {
    *out = static_cast<T>(lo);
    return kParseRange;
  }
  *out = static_cast<T>(v);
  return kParseOk;
}

}  // namespace

int parseBool(const char* text, bool* out) {
  if (text && strcasecmp(text, "true") == 0) {
    *out = true;
    return kParseOk;
  }
  if (text && strcasecmp(text, "false") == 0) {
    *out = false;
    return kParseOk;
  }
  return kParseNoNumber;
}

int parseInt(const char* text, int* out) { return signedInRange(text, INT_MIN, INT_MAX, out); }

// Both bounds are dereferenced unconditionally, so neither pointer may be null.
int parseIntInRange(const char* text, const int* lo, const int* hi, int* out) {
  return signedInRange(text, *lo, *hi, out);
}

int parseUInt(const char* text, unsigned* out) { return unsignedInRange(text, 0, UINT_MAX, out, UINT_MAX); }

int parseUIntInRange(const char* text, const unsigned* lo, const unsigned* hi, unsigned* out) {
  return unsignedInRange(text, *lo, *hi, out, *lo);
}

int parseLong(const char* text, long* out) { return signedInRange(text, LONG_MIN, LONG_MAX, out); }

int parseLongInRange(const char* text, const long* lo, const long* hi, long* out) {
  return signedInRange(text, *lo, *hi, out);
}

int parseULong(const char* text, unsigned long* out) {
  return unsignedInRange(text, 0, ULONG_MAX, out, 0ul);
}

int parseULongInRange(const char* text, const unsigned long* lo, const unsigned long* hi, unsigned long* out) {
  return unsignedInRange(text, *lo, *hi, out, *lo);
}

namespace {
int convertDouble(const char* text, double* v) {
  if (!text) return kParseNoNumber;
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(text, &end);
  if (end == text) return kParseNoNumber;
  if (errno == ERANGE) {
    // Underflow keeps the (zero or denormal) value, overflow saturates.
    *v = std::fabs(d) <= DBL_MIN ? d : (d < 0 ? -DBL_MAX : DBL_MAX);
    return kParseRange;
  }
  // strtod reads the word "inf" without setting errno, so infinity needs this check of its own.
  if (std::isinf(d)) {
    *v = d < 0 ? -DBL_MAX : DBL_MAX;
    return kParseRange;
  }
  *v = d;
  return kParseOk;
}
}  // namespace

int parseDouble(const char* text, double* out) {
  double v = 0;
  int rc = convertDouble(text, &v);
  if (rc != kParseNoNumber) *out = v;
  return rc;
}

int parseDoubleInRange(const char* text, const double* lo, const double* hi, double* out) {
  double v = 0;
  int rc = convertDouble(text, &v);
  if (rc == kParseNoNumber) return rc;
  bool overflow = rc == kParseRange && std::fabs(v) == DBL_MAX;
  if (v < *lo || (overflow && v < 0)) {
    *out = *lo;
    return kParseRange;
  }
  if (v > *hi || (overflow && v > 0)) {
    *out = *hi;
    return kParseRange;
  }
  *out = v;
  // An underflow inside the bounds keeps its code: "1e-400" in [0, 1] stores 0 and returns
  // kParseRange.
  return rc;
}

void tokenize(const char* text, const char* separator, std::vector<std::string>& out) {
  if (!text) return;
  size_t slen = std::strlen(separator);
  const char* p = text;
  // strstr finds an empty separator at p every time, which would loop forever; the whole text
  // becomes one piece instead.
  if (slen > 0) {
    while (const char* hit = std::strstr(p, separator)) {
      out.emplace_back(p, hit - p);
      p = hit + slen;
    }
  }
  if (*p) out.emplace_back(p);
}

void tokenizeInPlace(char* text, const char* separator, std::vector<char*>& out) {
  if (!text) return;
  size_t slen = std::strlen(separator);
  char* p = text;
  if (slen > 0) {
    while (char* hit = std::strstr(p, separator)) {
      *hit = '\0';
      out.push_back(p);
      p = hit + slen;
    }
  }
  if (*p) out.push_back(p);
}

void splitAtFirst(const char* text, const char* separator, std::string& head, std::string& tail) {
  const char* hit = *separator ? std::strstr(text, separator) : nullptr;
  if (!hit) {
    head = text;
    tail.clear();
    return;
  }
  head.assign(text, hit - text);
  // hit still points into text after head was written, so text must not lie in head's own buffer.
  tail = hit + std::strlen(separator);
}

size_t splitAtFirstInPlace(char* text, const char* separator, char** head, char** tail) {
  *head = text;
  char* hit = *separator ? std::strstr(text, separator) : nullptr;
  if (!hit) {
    *tail = nullptr;
    return 0;
  }
  size_t slen = std::strlen(separator);
  *hit = '\0';
  *tail = hit + slen;
  // Only the separator's first byte was overwritten, so strlen(*head) plus this length is the
  // offset of *tail in text.
  return slen;
}

void parseKeyValueList(const char* text, const char* separator, const char* keySeparator,
                       std::vector<std::pair<std::string, std::string>>& out) {
  std::vector<std::string> pieces;
  tokenize(text, separator, pieces);
  for (const std::string& p : pieces) {
    std::string k, v;
    // Only the first key separator counts: "a=b=c" split at "=" gives key "a" and value "b=c". A
    // piece without one becomes a key with an empty value.
    splitAtFirst(p.c_str(), keySeparator, k, v);
    out.emplace_back(std::move(k), std::move(v));
  }
}

void parseKeyValueMap(const char* text, const char* separator, const char* keySeparator,
                      std::map<std::string, std::string>& out) {
  std::vector<std::pair<std::string, std::string>> list;
  parseKeyValueList(text, separator, keySeparator, list);
  for (auto& kv : list) out[kv.first] = std::move(kv.second);
}

}  // namespace galvorin
