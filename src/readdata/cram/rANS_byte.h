// Byte-wise rANS with 32-bit states and 12-bit frequencies: the coder primitives of the
// CRAM rANS 4x8 codec. States stay in [2^23, 2^31); the encoder writes its
// renormalisation bytes backwards, the decoder reads them forwards.
#pragma once

#include <cstdint>

namespace galvorin {
namespace rans {

constexpr uint32_t kLower = 1u << 23;  // lower bound of a normalised state
constexpr int kScaleBits = 12;
constexpr uint32_t kTotal = 1u << kScaleBits;

struct EncSymbol {
  uint32_t x_max;     // states at or above this are renormalised first
  uint32_t rcp_freq;  // fixed-point reciprocal of the frequency
  uint32_t bias;
  uint16_t cmpl_freq;  // kTotal - frequency
  uint16_t rcp_shift;  // shift of the 64-bit product (32 included)
};

struct DecSymbol {
  uint16_t start;
  uint16_t freq;
};

// start + freq <= kTotal, 1 <= freq < kTotal.
inline void encSymbolInit(EncSymbol* s, uint32_t start, uint32_t freq) {
  s->x_max = freq << (23 - kScaleBits + 8);
  s->cmpl_freq = static_cast<uint16_t>(kTotal - freq);
  if (freq < 2) {
    s->rcp_freq = ~0u;
    s->rcp_shift = 32;
    s->bias = start + kTotal - 1;
  } else {
    uint32_t shift = 0;
    while (freq > (1u << shift)) ++shift;
    s->rcp_freq = static_cast<uint32_t>(((uint64_t(1) << (shift + 31)) + freq - 1) / freq);
    s->rcp_shift = static_cast<uint16_t>(shift - 1 + 32);
    s->bias = start;
  }
}

// Renormalises (bytes go to *--ptr) and encodes one symbol into the state.
inline void encPut(uint32_t* state, unsigned char** ptr, const EncSymbol* s) {
  uint32_t x = *state;
  if (x >= s->x_max) {
    unsigned char* p = *ptr;
    do {
      *--p = static_cast<unsigned char>(x);
      x >>= 8;
    } while (x >= s->x_max);
    *ptr = p;
  }
  uint32_t q = static_cast<uint32_t>((uint64_t(x) * s->rcp_freq) >> s->rcp_shift);
  *state = x + s->bias + q * s->cmpl_freq;
}

// encPut without the renormalisation branch for the caller that keeps at least 2
// writable bytes before *ptr: whether a state sheds its first byte is as likely as not
// and mispredicts, so the byte is written always and kept only when due. A state above
// [2^23, 2^31) never arises, so a second byte (frequencies below 16) ends it.
inline void encPutFast(uint32_t* state, unsigned char** ptr, const EncSymbol* s) {
  uint32_t x = *state;
  unsigned char* p = *ptr;
  const uint32_t xMax = s->x_max;
  p[-1] = static_cast<unsigned char>(x);
  const bool shed = x >= xMax;
  p -= shed;
  x = shed ? x >> 8 : x;
  if (x >= xMax) {
    *--p = static_cast<unsigned char>(x);
    x >>= 8;
  }
  *ptr = p;
  uint32_t q = static_cast<uint32_t>((uint64_t(x) * s->rcp_freq) >> s->rcp_shift);
  *state = x + s->bias + q * s->cmpl_freq;
}

// Writes the state as 4 little-endian bytes before *ptr.
inline void encFlush(uint32_t state, unsigned char** ptr) {
  unsigned char* p = *ptr - 4;
  p[0] = static_cast<unsigned char>(state);
  p[1] = static_cast<unsigned char>(state >> 8);
  p[2] = static_cast<unsigned char>(state >> 16);
  p[3] = static_cast<unsigned char>(state >> 24);
  *ptr = p;
}

inline uint32_t decAdvance(uint32_t x, uint32_t start, uint32_t freq) {
  return freq * (x >> kScaleBits) + (x & (kTotal - 1)) - start;
}

// Renormalisation without a bound: the caller knows at least 2 bytes remain.
inline void decRenormFast(uint32_t* state, const unsigned char** ptr) {
  uint32_t x = *state;
  const unsigned char* p = *ptr;
  if (x < kLower) {
    x = (x << 8) | *p++;
    if (x < kLower) x = (x << 8) | *p++;
  }
  *state = x;
  *ptr = p;
}

// Bounded renormalisation; false when the input ends first.
inline bool decRenorm(uint32_t* state, const unsigned char** ptr, const unsigned char* end) {
  uint32_t x = *state;
  const unsigned char* p = *ptr;
  while (x < kLower) {
    if (p >= end) return false;
    x = (x << 8) | *p++;
  }
  *state = x;
  *ptr = p;
  return true;
}

}  // namespace rans
}  // namespace galvorin
