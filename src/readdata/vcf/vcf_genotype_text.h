// Two alleles of a diploid GT at p (a sample column's GT field), read as "%d%c%d" would
// read them with the separator '/' or '|': true with both numbers. The usual one-digit
// form is taken directly; anything else goes through sscanf, so the two always agree.
#pragma once

#include <cstdio>

namespace galvorin {

// GT's index among the colon-separated FORMAT keys (0 when first, as the format asks
// but does not require), -1 when there is none.
inline int gtKeyIndex(const char* format) {
  if (format[0] == 'G' && format[1] == 'T' && (format[2] == ':' || format[2] == '\0' || format[2] == '\t')) return 0;
  int k = 0;
  for (const char* f = format; *f && *f != '\t'; ++k) {
    if (f[0] == 'G' && f[1] == 'T' && (f[2] == ':' || f[2] == '\0' || f[2] == '\t')) return k;
    while (*f && *f != ':' && *f != '\t') ++f;
    if (*f == ':') ++f;
  }
  return -1;
}

// The k-th colon-separated field of the sample column starting at p, or null when the
// column has fewer fields (or k is -1).
inline const char* sampleField(const char* p, int k) {
  if (k < 0) return nullptr;
  for (; k > 0; --k) {
    while (*p && *p != ':' && *p != '\t') ++p;
    if (*p != ':') return nullptr;
    ++p;
  }
  return p;
}

inline bool readDiploid(const char* p, int& a, int& b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(p[0]) && (p[1] == '/' || p[1] == '|') && digit(p[2]) && !digit(p[3])) {
    a = p[0] - '0';
    b = p[2] - '0';
    return true;
  }
  char sep = 0;
  return std::sscanf(p, "%d%c%d", &a, &sep, &b) == 3 && (sep == '/' || sep == '|');
}

}  // namespace galvorin
