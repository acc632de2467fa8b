// ITF8 and LTF8, the CRAM format's variable-length integers, in memory. The readers
// never look past `end`: they give the number of bytes used, or 0 when the buffer ends
// inside the number.
#pragma once

#include <cstdint>

namespace galvorin {

// Length of an ITF8 number from its first byte.
inline int itf8_length(unsigned char b0) {
  return b0 < 0x80 ? 1 : b0 < 0xC0 ? 2 : b0 < 0xE0 ? 3 : b0 < 0xF0 ? 4 : 5;
}

inline int itf8_get(const unsigned char* p, const unsigned char* end, int32_t* v) {
  if (p >= end) return 0;
  int n = itf8_length(p[0]);
  if (end - p < n) return 0;
  uint32_t u;
  switch (n) {
    case 1: u = p[0]; break;
    case 2: u = (uint32_t(p[0] & 0x3f) << 8) | p[1]; break;
    case 3: u = (uint32_t(p[0] & 0x1f) << 16) | (uint32_t(p[1]) << 8) | p[2]; break;
    case 4: u = (uint32_t(p[0] & 0x0f) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; break;
    default:
      u = (uint32_t(p[0] & 0x0f) << 28) | (uint32_t(p[1]) << 20) | (uint32_t(p[2]) << 12) | (uint32_t(p[3]) << 4) |
          (p[4] & 0x0f);
  }
  *v = static_cast<int32_t>(u);
  return n;
}

inline int itf8_size(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return u < 0x80 ? 1 : u < 0x4000 ? 2 : u < 0x200000 ? 3 : u < 0x10000000 ? 4 : 5;
}

// Writes up to 5 bytes; the number written.
inline int itf8_put(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  if (u < 0x80) {
    p[0] = static_cast<unsigned char>(u);
    return 1;
  }
  if (u < 0x4000) {
    p[0] = static_cast<unsigned char>(0x80 | (u >> 8));
    p[1] = static_cast<unsigned char>(u);
    return 2;
  }
  if (u < 0x200000) {
    p[0] = static_cast<unsigned char>(0xC0 | (u >> 16));
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u);
    return 3;
  }
  if (u < 0x10000000) {
    p[0] = static_cast<unsigned char>(0xE0 | (u >> 24));
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
    return 4;
  }
  p[0] = static_cast<unsigned char>(0xF0 | (u >> 28));
  p[1] = static_cast<unsigned char>(u >> 20);
  p[2] = static_cast<unsigned char>(u >> 12);
  p[3] = static_cast<unsigned char>(u >> 4);
  p[4] = static_cast<unsigned char>(u & 0x0f);
  return 5;
}

inline int ltf8_length(unsigned char b0) {
  int n = 1;
  for (unsigned char m = 0x80; n < 9 && (b0 & m); m >>= 1) ++n;
  return n;
}

inline int ltf8_get(const unsigned char* p, const unsigned char* end, int64_t* v) {
  if (p >= end) return 0;
  int n = ltf8_length(p[0]);
  if (end - p < n) return 0;
  uint64_t u;
  if (n == 9) {
    u = 0;
  } else {
    // The lead byte keeps 8 - n value bits (none for 8 and 9 bytes).
    int bits = 8 - n;
    u = bits > 0 ? (p[0] & ((1u << bits) - 1)) : 0;
  }
  for (int i = 1; i < n; ++i) u = (u << 8) | p[i];
  *v = static_cast<int64_t>(u);
  return n;
}

inline int ltf8_size(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  int n = 1;
  while (n < 9 && u >= (uint64_t(1) << (7 * n))) ++n;
  return n;
}

// Writes up to 9 bytes; the number written.
inline int ltf8_put(unsigned char* p, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  int n = ltf8_size(v);
  if (n == 9) {
    p[0] = 0xFF;
    for (int i = 1; i < 9; ++i) p[i] = static_cast<unsigned char>(u >> (8 * (8 - i)));
    return 9;
  }
  // n - 1 leading one bits, then a zero bit (none for 8 bytes), then the value.
  unsigned char lead = static_cast<unsigned char>(0xFF00u >> (n - 1));
  for (int i = n - 1; i >= 1; --i) {
    p[i] = static_cast<unsigned char>(u);
    u >>= 8;
  }
  p[0] = static_cast<unsigned char>(lead | u);
  return n;
}

// A bounded reader of ITF8 numbers and byte runs inside [p, end): a read past the end
// clears `ok` (and every later read gives 0 / null).
struct itf8_reader {
  const unsigned char* p;
  const unsigned char* end;
  bool ok = true;
  int32_t itf8() {
    int32_t v = 0;
    const int n = ok ? itf8_get(p, end, &v) : 0;
    if (!n) ok = false;
    p += n;
    return v;
  }
  const unsigned char* take(int64_t n) {
    if (!ok || n < 0 || n > end - p) {
      ok = false;
      return nullptr;
    }
    const unsigned char* q = p;
    p += n;
    return q;
  }
  bool done() const { return ok && p == end; }
};

}  // namespace galvorin
