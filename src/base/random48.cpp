#include "base/random48.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace galvorin {

namespace {

double fromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
uint64_t toBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// The natural logarithm as the reference generator's platform computes it (the
// classic argument reduction to [sqrt(2)/2, sqrt(2)) with a degree-14 odd polynomial
// in s = f / (2 + f)). The C library's log is more accurate but rounds some results
// the other way, and one such last bit changes every later Gaussian of a model.
// Only arguments in (0, 1) occur here; the other cases are kept for completeness.
double referenceLog(double x) {
  static const double ln2Hi = fromBits(0x3fe62e42fee00000ULL);
  static const double ln2Lo = fromBits(0x3dea39ef35793c76ULL);
  static const double two54 = fromBits(0x4350000000000000ULL);
  static const double lg[8] = {0,
                               fromBits(0x3FE5555555555593ULL),
                               fromBits(0x3FD999999997FA04ULL),
                               fromBits(0x3FD2492494229359ULL),
                               fromBits(0x3FCC71C51D8E78AFULL),
                               fromBits(0x3FC7466496CB03DEULL),
                               fromBits(0x3FC39A09D078C69FULL),
                               fromBits(0x3FC2F112DF3E5244ULL)};
  uint64_t bits = toBits(x);
  int32_t hx = static_cast<int32_t>(bits >> 32);
  const uint32_t lx = static_cast<uint32_t>(bits);
  int k = 0;
  if (hx < 0x00100000) {  // subnormal, zero or negative
    if (((hx & 0x7fffffff) | static_cast<int32_t>(lx)) == 0) return -HUGE_VAL;
    if (hx < 0) return std::nan("");
    k -= 54;
    x *= two54;
    bits = toBits(x);
    hx = static_cast<int32_t>(bits >> 32);
  }
  if (hx >= 0x7ff00000) return x + x;
  k += (hx >> 20) - 1023;
  hx &= 0x000fffff;
  const int32_t i0 = (hx + 0x95f64) & 0x100000;
  // x or x / 2 brought next to 1
  bits = (static_cast<uint64_t>(static_cast<uint32_t>(hx | (i0 ^ 0x3ff00000))) << 32) | (toBits(x) & 0xffffffffULL);
  x = fromBits(bits);
  k += i0 >> 20;
  const double f = x - 1.0;
  const double dk = static_cast<double>(k);
  if ((0x000fffff & (2 + hx)) < 3) {  // |f| < 2^-20
    if (f == 0) return k == 0 ? 0.0 : dk * ln2Hi + dk * ln2Lo;
    const double r = f * f * (0.5 - 0.33333333333333333 * f);
    return k == 0 ? f - r : dk * ln2Hi - ((r - dk * ln2Lo) - f);
  }
  const double s = f / (2.0 + f);
  const double z = s * s;
  int32_t i = hx - 0x6147a;
  const double w = z * z;
  const int32_t j = 0x6b851 - hx;
  const double t1 = w * (lg[2] + w * (lg[4] + w * lg[6]));
  const double t2 = z * (lg[1] + w * (lg[3] + w * (lg[5] + w * lg[7])));
  i |= j;
  const double r = t2 + t1;
  if (i > 0) {
    const double hfsq = 0.5 * f * f;
    if (k == 0) return f - (hfsq - s * (hfsq + r));
    return dk * ln2Hi - ((hfsq - (s * (hfsq + r) + dk * ln2Lo)) - f);
  }
  if (k == 0) return f - s * (f - r);
  return dk * ln2Hi - ((s * (f - r) - dk * ln2Lo) - f);
}

}  // namespace

double Random48::nextGaussian() {
  if (haveGaussian_) {
    haveGaussian_ = false;
    return nextGaussian_;
  }
  double a, b, s;
  do {
    a = 2 * nextDouble() - 1;
    b = 2 * nextDouble() - 1;
    s = a * a + b * b;
  } while (s >= 1 || s == 0);
  // sqrt is correctly rounded everywhere; the logarithm is not, hence referenceLog.
  const double m = std::sqrt(-2 * referenceLog(s) / s);
  nextGaussian_ = b * m;
  haveGaussian_ = true;
  return a * m;
}

}  // namespace galvorin
