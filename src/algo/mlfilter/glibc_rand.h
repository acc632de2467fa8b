// GlibcRand: the sequence the C library's srand()/rand() give on glibc (the additive
// feedback generator of degree 31), kept in a private object. Training shuffles must
// repeat on every run, and a shared process generator would move whenever any other
// code in the run draws from it.
#pragma once

#include <cstdint>

namespace galvorin {

class GlibcRand {
 public:
  explicit GlibcRand(uint32_t seed = 1) { seed_(seed); }

  // The next value of rand() after srand(seed): 0 .. 2^31 - 1.
  int32_t next() {
    r_[f_] += r_[b_];
    const int32_t out = static_cast<int32_t>(r_[f_] >> 1);
    f_ = (f_ + 1) % 31;
    b_ = (b_ + 1) % 31;
    return out;
  }

 private:
  void seed_(uint32_t seed) {
    if (seed == 0) seed = 1;  // as the C library treats 0
    int32_t word = static_cast<int32_t>(seed);
    r_[0] = static_cast<uint32_t>(word);
    for (int i = 1; i < 31; ++i) {
      // 16807 * word mod (2^31 - 1) without overflow (Schrage).
      const int32_t hi = word / 127773, lo = word % 127773;
      word = 16807 * lo - 2836 * hi;
      if (word < 0) word += 2147483647;
      r_[i] = static_cast<uint32_t>(word);
    }
    // The ring holds the last 31 states; front f and back b trail each other by 3.
    f_ = 3;
    b_ = 0;
    for (int i = 0; i < 310; ++i) next();
  }

  uint32_t r_[31];
  int f_ = 3, b_ = 0;
};

}  // namespace galvorin
