#include "algo/cnv/mt_random.h"

namespace galvorin {
namespace cnv {

namespace {
constexpr int kShift = 397;
constexpr uint32_t kMatrix[2] = {0u, 0x9908B0DFu};
}  // namespace

MTRandom::MTRandom(int seed) : seed_(seed) { fill(static_cast<uint32_t>(seed)); }

void MTRandom::reseed(int seed) {
  if (seed != -1) seed_ = seed;
  fill(static_cast<uint32_t>(seed_));
}

void MTRandom::fill(uint32_t x) {
  for (int k = 0; k < 51; ++k) x = 69069u * x + 1u;
  for (int k = 0; k < kStateSize; ++k) {
    x = 69069u * x + 1u;
    state_[k] = x;
  }
  position_ = kStateSize;
}

void MTRandom::regenerate() {
  // In index order, in place: words from i + 397 on wrap to ones already renewed in
  // this pass, and the last word pairs with the new state_[0].
  for (int i = 0; i < kStateSize; ++i) {
    const uint32_t y = (state_[i] & 0x80000000u) | (state_[(i + 1) % kStateSize] & 0x7FFFFFFFu);
    state_[i] = state_[(i + kShift) % kStateSize] ^ (y >> 1) ^ kMatrix[y & 1u];
  }
  position_ = 0;
}

double MTRandom::uniform() {
  if (position_ >= kStateSize) regenerate();
  uint32_t y = state_[position_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  const double u = static_cast<double>(y) * 2.3283064365386963e-10;
  if (u <= 0.0) return 1.1641532185403984e-10;
  if (u >= 1.0) return 0.9999999998835847;
  return u;
}

}  // namespace cnv
}  // namespace galvorin
