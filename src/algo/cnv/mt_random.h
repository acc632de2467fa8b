// MTRandom: the 32-bit Mersenne Twister (MT19937) behind the segmentation's
// permutation tests, seeded the way R seeds its "Mersenne-Twister" kind, so that
// MTRandom(25) hands out exactly what `set.seed(25); runif(...)` gives in R.
//
// Seeding: x = seed; x = 69069 x + 1 (mod 2^32) 675 times; the first 51 values are
// thrown away (R's 50 scrambling rounds plus the slot it keeps for the position) and
// the other 624 fill the state. The first draw regenerates the state, so no raw
// seeding word is ever handed out.
//
// Each draw is a double strictly inside (0, 1): a tempered word of 0 becomes
// 1.1641532185403984e-10, so floor(u * (k + 1)) always lies in 0 .. k.
//
// Thread-safety: none; one generator per segmentation run.
#pragma once

#include <cstdint>

namespace galvorin {
namespace cnv {

class MTRandom {
 public:
  explicit MTRandom(int seed);
  virtual ~MTRandom() {}

  // -1: the stored seed; any other value is stored first.
  void reseed(int seed);
  void reseed() { reseed(-1); }
  double uniform();
  int seed() const { return seed_; }

 private:
  void fill(uint32_t seed);
  void regenerate();

  static constexpr int kStateSize = 624;
  uint32_t state_[kStateSize];
  int position_ = kStateSize;
  int seed_ = 0;
};

}  // namespace cnv
}  // namespace galvorin
