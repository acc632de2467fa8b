// Base letters as small codes: A 0, C 1, G 2, T 3 (upper case only), 4 for anything
// else, in a table built at compile time for per-base lookups on hot paths.
#pragma once

#include <cstdint>

namespace galvorin {

struct AcgtCodes {
  uint8_t code[256];
  constexpr AcgtCodes() : code() {
    for (int i = 0; i < 256; ++i) code[i] = 4;
    code[static_cast<unsigned char>('A')] = 0;
    code[static_cast<unsigned char>('C')] = 1;
    code[static_cast<unsigned char>('G')] = 2;
    code[static_cast<unsigned char>('T')] = 3;
  }
};

inline constexpr AcgtCodes kAcgtCodes{};

}  // namespace galvorin
