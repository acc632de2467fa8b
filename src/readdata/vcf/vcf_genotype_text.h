// Two alleles of a diploid GT at the start of a sample column, read as "%d%c%d" would
// read them with the separator '/' or '|': true with both numbers. The usual one-digit
// form is taken directly; anything else goes through sscanf, so the two always agree.
#pragma once

#include <cstdio>

namespace galvorin {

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
