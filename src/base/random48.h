// Random48: the reproducible pseudo-random generator of the statistics that must give
// the same numbers on every run and platform. It is the 48-bit linear congruential
// generator of java.util.Random, step for step: a given seed yields the same next(),
// nextDouble(), nextLong(), nextBoolean() and nextGaussian() values as a java.util.Random built
// with that seed, so results can be checked against programs of that ecosystem.
//
// shuffle() is the one operation of its own: it walks the list upwards drawing
// nextDouble() for each place (see shuffle()).
//
// Not thread-safe: one generator per user; copying copies the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace galvorin {

class Random48 {
 public:
  static constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
  static constexpr uint64_t kAddend = 0xBULL;
  static constexpr uint64_t kMask = (1ULL << 48) - 1;

  explicit Random48(int64_t seed = 0) { setSeed(seed); }

  // Restarts the sequence: state = (seed XOR multiplier) mod 2^48; no cached Gaussian.
  void setSeed(int64_t seed) {
    state_ = (static_cast<uint64_t>(seed) ^ kMultiplier) & kMask;
    haveGaussian_ = false;
  }
  uint64_t state() const { return state_; }

  // The top `bits` (1..32) of the advanced state, as Java's signed int.
  int32_t next(int bits) {
    state_ = (state_ * kMultiplier + kAddend) & kMask;
    return static_cast<int32_t>(static_cast<uint32_t>(state_ >> (48 - bits)));
  }
  // Uniform in [0, 1) with 53 random bits.
  double nextDouble() {
    const int64_t hi = static_cast<int64_t>(next(26)) << 27;
    return static_cast<double>(hi + next(27)) * 0x1.0p-53;
  }
  bool nextBoolean() { return next(1) != 0; }
  // next(32) * 2^32 + next(32), both halves signed, in 64-bit two's complement.
  int64_t nextLong() {
    const uint64_t hi = static_cast<uint64_t>(static_cast<int64_t>(next(32))) << 32;
    return static_cast<int64_t>(hi + static_cast<uint64_t>(static_cast<int64_t>(next(32))));
  }
  // Advances the state by `steps` calls of next() at once (O(log steps)), as that many
  // next() calls would; a cached Gaussian stays. Lets parallel users start each part of
  // one sequence where a single generator would be.
  void discard(uint64_t steps) {
    // The step is the affine map x -> a x + c (mod 2^48); compose its powers.
    uint64_t a = kMultiplier, c = kAddend, ra = 1, rc = 0;
    for (; steps; steps >>= 1) {
      if (steps & 1) {
        ra = (ra * a) & kMask;
        rc = (rc * a + c) & kMask;
      }
      c = (c * a + c) & kMask;
      a = (a * a) & kMask;
    }
    state_ = (state_ * ra + rc) & kMask;
  }
  // Standard normal by the polar method; every second value comes from the cache.
  double nextGaussian();

  // For k = 1 .. n-1 upwards: j = int(nextDouble() * (k + 1)) mod (k + 1), entries k
  // and j swapped when they differ. Lists of 0 or 1 entries draw nothing.
  template <typename T>
  void shuffle(std::vector<T>& list) {
    for (size_t k = 1; k < list.size(); ++k) {
      const size_t j = shuffleIndex(k);
      if (j != k) std::swap(list[k], list[j]);
    }
  }
  // The draw of shuffle() for place k.
  size_t shuffleIndex(size_t k) {
    const uint64_t span = static_cast<uint64_t>(k) + 1;
    return static_cast<size_t>(static_cast<uint64_t>(nextDouble() * static_cast<double>(span)) % span);
  }

 private:
  uint64_t state_ = 0;
  double nextGaussian_ = 0;
  bool haveGaussian_ = false;
};

}  // namespace galvorin
