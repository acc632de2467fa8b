#include "readdata/stream/crc32.h"

#include <cpuid.h>
#include <immintrin.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace galvorin {
namespace {

constexpr uint32_t kPoly = 0xEDB88320u;  // reflected form of 0x104C11DB7

// ---------------------------------------------------------------- constants
// Everything below follows from the polynomial; nothing is a magic number copied in.

// Polynomial arithmetic over GF(2) in the normal (unreflected) form, degree 32.
constexpr uint64_t kPolyNormal = 0x104C11DB7ull;

constexpr uint64_t xpow_mod(int n) {  // x^n mod P
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= kPolyNormal;
  }
  return r;
}

constexpr uint64_t reflect(uint64_t v, int bits) {
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i)
    if (v & (1ull << i)) r |= 1ull << (bits - 1 - i);
  return r;
}

// Carry-less multiplication of bit-reflected operands yields the reflected product
// one bit short, so every fold constant is reflect(x^n mod P) shifted left by one.
constexpr uint64_t fold_constant(int n) { return reflect(xpow_mod(n), 32) << 1; }

// floor(x^64 / P), for the Barrett reduction.
constexpr uint64_t barrett_mu() {
  // Long division of x^64 by P; the quotient has degree 32.
  unsigned __int128 a = static_cast<unsigned __int128>(1) << 64;
  uint64_t q = 0;
  for (int s = 32; s >= 0; --s) {
    if (a & (static_cast<unsigned __int128>(1) << (s + 32))) {
      q |= 1ull << s;
      a ^= static_cast<unsigned __int128>(kPolyNormal) << s;
    }
  }
  return q;
}

// Folding distances: 4 x 128 bits (the main loop), 128 bits, and the final 64 -> 32.
constexpr uint64_t kFold512Lo = fold_constant(512 + 32);
constexpr uint64_t kFold512Hi = fold_constant(512 - 32);
constexpr uint64_t kFold128Lo = fold_constant(128 + 32);
constexpr uint64_t kFold128Hi = fold_constant(128 - 32);
constexpr uint64_t kFold64 = fold_constant(64);
constexpr uint64_t kBarrettMu = reflect(barrett_mu(), 33);
constexpr uint64_t kBarrettPoly = reflect(kPolyNormal, 33);

static_assert(kBarrettPoly == ((static_cast<uint64_t>(kPoly) << 1) | 1), "reflected polynomial");

// ------------------------------------------------------------- table engine

using Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 16; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
  return t;
}

constexpr Tables kTables = make_tables();

inline uint32_t load_le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // x86-64 only: little-endian
  return v;
}

bool detect_fast_path() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & bit_PCLMUL) && (c & bit_SSSE3) && (c & bit_SSE4_1);
}

const bool g_fast_path = detect_fast_path();

// ----------------------------------------------------------- folding routine
//
// Four 128-bit accumulators walk the buffer 64 bytes per step; each step multiplies
// an accumulator's two halves by x^(512±32) mod P (reflected) and adds the next 64
// bytes. The four are then folded into one, further 16-byte blocks are folded in, and
// the 128-bit remainder is reduced to 64 and then 32 bits, the last step by Barrett
// reduction. Bytes past the last whole 16-byte block continue in the table engine.

__attribute__((target("pclmul,sse4.1,ssse3"))) inline __m128i fold_into(__m128i acc, __m128i k,
                                                                         __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse4.1,ssse3"))) uint32_t fold_register(const unsigned char* p,
                                                                       size_t blocks16) {
  // Precondition: blocks16 >= 4. Returns the finished CRC of 16 * blocks16 bytes.
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  auto load = [](const unsigned char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };

  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(-1));  // preset register
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  blocks16 -= 4;
  while (blocks16 >= 4) {
    x0 = fold_into(x0, k512, load(p));
    x1 = fold_into(x1, k512, load(p + 16));
    x2 = fold_into(x2, k512, load(p + 32));
    x3 = fold_into(x3, k512, load(p + 48));
    p += 64;
    blocks16 -= 4;
  }
  __m128i x = fold_into(x0, k128, x1);
  x = fold_into(x, k128, x2);
  x = fold_into(x, k128, x3);
  while (blocks16 > 0) {
    x = fold_into(x, k128, load(p));
    p += 16;
    --blocks16;
  }

  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  // 128 -> 64 bits (also appends the 32 zero bits of the CRC's x^32 factor).
  __m128i t = _mm_clmulepi64_si128(x, k128, 0x10);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
  // 64 -> 32 bits of remainder over a 64-bit value.
  t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), _mm_cvtsi64_si128(static_cast<long long>(kFold64)), 0x00);
  x = _mm_xor_si128(_mm_srli_si128(x, 4), t);
  // Barrett: q = floor(x * mu), remainder = x - q * P.
  const __m128i ru = _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kBarrettPoly));
  t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), ru, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), ru, 0x00);
  x = _mm_xor_si128(x, t);
  return ~static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

}  // namespace

namespace crc32_engine {

bool has_fast_path() { return g_fast_path; }

uint32_t table(uint32_t crc, const void* buf, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  const Tables& t = kTables;
  crc = ~crc;
  while (len >= 16) {
    uint32_t a = load_le32(p) ^ crc;
    uint32_t b = load_le32(p + 4);
    uint32_t c = load_le32(p + 8);
    uint32_t d = load_le32(p + 12);
    crc = t[15][a & 0xff] ^ t[14][(a >> 8) & 0xff] ^ t[13][(a >> 16) & 0xff] ^ t[12][a >> 24] ^
          t[11][b & 0xff] ^ t[10][(b >> 8) & 0xff] ^ t[9][(b >> 16) & 0xff] ^ t[8][b >> 24] ^
          t[7][c & 0xff] ^ t[6][(c >> 8) & 0xff] ^ t[5][(c >> 16) & 0xff] ^ t[4][c >> 24] ^
          t[3][d & 0xff] ^ t[2][(d >> 8) & 0xff] ^ t[1][(d >> 16) & 0xff] ^ t[0][d >> 24];
    p += 16;
    len -= 16;
  }
  while (len--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
  return ~crc;
}

uint32_t fold(const void* buf, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  if (len < 64) return table(0, p, len);
  size_t blocks16 = len / 16;
  uint32_t crc = fold_register(p, blocks16);
  size_t done = blocks16 * 16;
  return done == len ? crc : table(crc, p + done, len - done);
}

}  // namespace crc32_engine

uint32_t crc32_fast(uint32_t crc, const void* buf, unsigned len) {
  if (g_fast_path) {
    if (len == 0) return static_cast<uint32_t>(::crc32(crc, static_cast<const Bytef*>(buf), 0));
    if (crc == 0) return crc32_engine::fold(buf, len);
  }
  if (len < 32) return static_cast<uint32_t>(::crc32(crc, static_cast<const Bytef*>(buf), len));
  return crc32_engine::table(crc, buf, len);
}

const char* zlib_error_string(int code) {
  switch (code) {
    case Z_STREAM_END: return "stream end";
    case Z_NEED_DICT: return "need dictionary";
    case Z_ERRNO: return errno != 0 ? std::strerror(errno) : "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    default: return "";
  }
}

}  // namespace galvorin
