/*
 * Turns intervals into region text and back, shifting the start by one between 1-based inclusive
 * and 0-based half-open. The parser works inside the caller's buffer and splits at the last colon,
 * so a contig name may itself hold colons. Numbers are checked in local variables first, so the
 * text is cut only once the region is valid.
 */
#include "readdata/reference/interval.h"

#include <cstdio>
#include <cstring>

#include "readdata/reference/decimal_internal.h"

namespace galvorin {

std::string formatInterval(const Interval& iv) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s:%u-%u", iv.contig ? iv.contig : "", iv.start + 1, iv.end);
  return buf;
}

bool parseLocus(Interval& out, char* text) {
  out.contig = text;
  out.start = 1;
  out.end = kContigEnd;
  char* colon = std::strrchr(text, ':');
  if (!colon) {
    out.start = 0;
    return true;
  }
  if (colon - text == 7 && std::strncmp(text, kNoCoor, 7) == 0) {
    *colon = '\0';
    out.start = 0;
    return true;
  }
  // Numbers are plain decimals; a value that does not fit 32 bits, a second number
  // that is not one, or text after the last number make the region invalid.
  const char* p = colon + 1;
  Locus start = 0;
  Locus end = kContigEnd;
  if (*p != '\0') {
    uint64_t first;
    bool over;
    size_t n = detail::scanDecimal(p, kContigEnd, first, over);
    if (n == 0 || over || first == 0) return false;
    p += n;
    start = static_cast<Locus>(first - 1);
    // A lone start means one base: "chr1:5" becomes [4, 5).
    if (*p == '\0') {
      end = static_cast<Locus>(first);
    } else {
      char sep = *p++;
      if (sep != '-' && sep != '+') return false;
      if (*p != '\0') {
        uint64_t second;
        n = detail::scanDecimal(p, kContigEnd, second, over);
        if (n == 0 || over || p[n] != '\0') return false;
        if (sep == '-') {
          end = static_cast<Locus>(second);
        } else {
          // The sum is 64-bit, so it cannot wrap before the check; "chr1:101+50" gives [100, 150).
          if (start + second > kContigEnd) return false;
          end = static_cast<Locus>(start + second);
        }
      }
    }
  }
  // "chr1:10-9" passes as the empty [9, 9); "chr1:10-8" is rejected.
  if (end < start) return false;
  *colon = '\0';
  out.start = start;
  out.end = end;
  return true;
}

}  // namespace galvorin
