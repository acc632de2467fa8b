#include "readdata/vcf/vcf_position.h"

namespace galvorin {

VcfNumber readVcfNumber(const char* text, int64_t* value) {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') {
    *value = 0;
    return VcfNumber::kNotNumber;
  }
  int64_t v = 0;
  bool tooLarge = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Saturates: the digits after the limit only need to be skipped.
    if (!tooLarge) {
      v = v * 10 + (*p - '0');
      if (v > kMaxVcfPosition) tooLarge = true;
    }
  }
  if (tooLarge) {
    *value = negative ? -(kMaxVcfPosition + 1) : kMaxVcfPosition + 1;
    return negative ? VcfNumber::kOk : VcfNumber::kTooLarge;
  }
  *value = negative ? -v : v;
  return VcfNumber::kOk;
}

const char* findInfoEnd(const char* info) {
  // The last END, since the record model keeps the last value of a repeated key: the
  // END checked here is the one a rewrite of the record carries.
  const char* found = nullptr;
  for (const char* p = info; *p && *p != '\t'; ++p) {
    if ((p == info || p[-1] == ';') && p[0] == 'E' && p[1] == 'N' && p[2] == 'D' && p[3] == '=') found = p + 4;
  }
  return found;
}

}  // namespace galvorin
