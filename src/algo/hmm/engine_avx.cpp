// AVX engines (256-bit floating point only, no FMA). Built with -mavx
// -ffp-contract=off (CMakeLists.txt); the constructors (engine_vector.cpp, built without
// those flags) check the processor before any of this can run. AVX has no 256-bit byte operations, so the base test
// runs on 16-byte halves and the two lane masks are joined.
#include <immintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/hmm/engine_vector.h"

// Must stand before the two includes: kernel_internal.h stops the build without it, and the name
// has to match the namespace reopened below.
#define HMM_ISA_NS isa_avx
#include "algo/hmm/kernel_internal.h"
#include "algo/hmm/vector_steps_internal.h"

namespace galvorin {
namespace isa_avx {
namespace {

// The 16-byte alignment of this and the following tables is required by _mm_load_si128, which
// faults on other addresses.
alignas(16) const unsigned char kNs[16] = {'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N',
                                           'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N'};
// Float lanes 0-3 and 4-7, forward and reversed.
alignas(16) const unsigned char kF8Lo[16] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
alignas(16) const unsigned char kF8Hi[16] = {4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7};
// Reversed tables put the last base in lane 0: for 8 floats, lane 0 takes base 7 and lane 7 takes
// base 0.
alignas(16) const unsigned char kF8RevLo[16] = {7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4};
alignas(16) const unsigned char kF8RevHi[16] = {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0};
// Double lanes 0-1 and 2-3.
alignas(16) const unsigned char kD4Lo[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
alignas(16) const unsigned char kD4Hi[16] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};
alignas(16) const unsigned char kD4RevLo[16] = {3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2};
alignas(16) const unsigned char kD4RevHi[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// Gives 0xFF in each byte where varying equals b or either one is 'N', otherwise 0. XOR with 'N'
// turns an 'N' into zero, and _mm_sign_epi8 yields zero where its second operand is zero, so a
// zero on either side survives to the final compare. For 'A' against 'C' the XORs are 0x0F and
// 0x0D, their difference 0x02 stays non-zero, and the result is 0.
inline __m128i agreeBytes(__m128i varying, char b) {
  const __m128i n = _mm_load_si128(reinterpret_cast<const __m128i*>(kNs));
  const __m128i bc = _mm_set1_epi8(b);
  const __m128i va = _mm_xor_si128(varying, n);
  const __m128i ba = _mm_xor_si128(bc, n);
  const __m128i eitherN = _mm_sign_epi8(va, ba);  // zero where either is 'N'
  const __m128i differ = _mm_sign_epi8(_mm_xor_si128(ba, va), eitherN);
  return _mm_cmpeq_epi8(differ, _mm_setzero_si128());
}

// Widens byte masks to lane masks: each table entry names the source byte for its position. With
// kF8Lo, a 0xFF in agree byte 1 fills bytes 4 to 7, which is float lane 1.
inline __m128i spread(__m128i agree, const unsigned char* table) {
  return _mm_shuffle_epi8(agree, _mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

struct AvxFloat {
  using T = float;
  using R = __m256;
  static constexpr int W = 8;
  // Unaligned access is needed: the arena is aligned to 16 bytes only, and a block may start at
  // any column.
  static R loadu(const T* p) { return _mm256_loadu_ps(p); }
  static void storeu(T* p, R v) { _mm256_storeu_ps(p, v); }
  static R set1(T v) { return _mm256_set1_ps(v); }
  static R add(R a, R b) { return _mm256_add_ps(a, b); }
  static R mul(R a, R b) { return _mm256_mul_ps(a, b); }
  // Picks pm in the lanes whose base agrees with b and px in the others. With reversed, lane k is
  // decided by varying[7 - k].
  static R select(const char* varying, char b, bool reversed, R pm, R px) {
    // Reads exactly 8 bytes, so varying[0..7] must be readable, whichever direction is asked for.
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(varying));
    const __m128i agree = agreeBytes(_mm_unpacklo_epi64(v8, v8), b);
    const __m128i lo = spread(agree, reversed ? kF8RevLo : kF8Lo);
    const __m128i hi = spread(agree, reversed ? kF8RevHi : kF8Hi);
    // The cast leaves the upper 128 bits undefined; the insert then fills them with lanes 4 to 7.
    const __m256 mask = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_castsi128_ps(lo)), _mm_castsi128_ps(hi), 1);
    // The blend looks only at each lane's sign bit and takes its second operand, pm, where that
    // bit is set.
    return _mm256_blendv_ps(px, pm, mask);
  }
};

struct AvxDouble {
  using T = double;
  using R = __m256d;
  static constexpr int W = 4;
  static R loadu(const T* p) { return _mm256_loadu_pd(p); }
  static void storeu(T* p, R v) { _mm256_storeu_pd(p, v); }
  static R set1(T v) { return _mm256_set1_pd(v); }
  static R add(R a, R b) { return _mm256_add_pd(a, b); }
  static R mul(R a, R b) { return _mm256_mul_pd(a, b); }
  static R select(const char* varying, char b, bool reversed, R pm, R px) {
    // Four bases are copied with memcpy because varying has no alignment guarantee; a wider load
    // would touch bytes beyond the block.
    int32_t w;
    std::memcpy(&w, varying, 4);
    const __m128i agree = agreeBytes(_mm_set1_epi32(w), b);
    const __m128i lo = spread(agree, reversed ? kD4RevLo : kD4Lo);
    const __m128i hi = spread(agree, reversed ? kD4RevHi : kD4Hi);
    const __m256d mask =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_castsi128_pd(lo)), _mm_castsi128_pd(hi), 1);
    return _mm256_blendv_pd(px, pm, mask);
  }
};

template <typename T>
struct Lanes;
template <>
struct Lanes<float> {
  using V = AvxFloat;
};
template <>
struct Lanes<double> {
  using V = AvxDouble;
};

}  // namespace
}  // namespace isa_avx

template <typename T>
double EngineRHAVX<T>::computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                                         bool debug) {
  using V = typename isa_avx::Lanes<T>::V;
  // The matrices and priors live in the scalar base class, so the shared kernel works on this
  // object as an EngineRH<T>; only the row steps differ.
  return isa_avx::kernelRH<T, isa_avx::VectorStepsRH<V>>(*this, readLen, readBases, hapLen, hapBases, debug);
}

template <typename T>
double EngineHRAVX<T>::computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                                         bool debug) {
  using V = typename isa_avx::Lanes<T>::V;
  return isa_avx::kernelHR<T, isa_avx::VectorStepsHR<V>>(*this, readLen, readBases, hapLen, hapBases, debug);
}

// These emit computeLikelihood for both precisions. The constructors and destructors have no
// definition in this unit and come from engine_vector.cpp.
template class EngineRHAVX<float>;
template class EngineRHAVX<double>;
template class EngineHRAVX<float>;
template class EngineHRAVX<double>;

}  // namespace galvorin
