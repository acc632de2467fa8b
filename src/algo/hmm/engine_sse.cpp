// SSE4.1 engines. Built with -msse4.1 -ffp-contract=off (CMakeLists.txt); nothing
// here may run before the constructor's processor check has passed.
#include <immintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/hmm/engine_vector.h"

// Names the namespace for the kernel and step templates, so it has to precede both includes and
// match the one reopened below.
#define HMM_ISA_NS isa_sse41
#include "algo/hmm/kernel_internal.h"
#include "algo/hmm/vector_steps_internal.h"

namespace galvorin {
namespace isa_sse41 {
namespace {

// Aligned because _mm_load_si128 requires it, as it does for the two shuffle tables.
alignas(16) const unsigned char kNs[16] = {'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N',
                                           'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N'};
alignas(16) const unsigned char kSpread4[16] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
// Lane 0 takes base 3 and lane 3 base 0, for blocks whose lanes run against memory order.
alignas(16) const unsigned char kSpread4Rev[16] = {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0};

// 0xFF in byte k where varying byte k agrees with b (equal, or either is 'N').
inline __m128i agreeBytes(__m128i varying, char b) {
  const __m128i n = _mm_load_si128(reinterpret_cast<const __m128i*>(kNs));
  const __m128i bc = _mm_set1_epi8(b);
  const __m128i va = _mm_xor_si128(varying, n);
  // A byte that is 'N' becomes zero here and in va. _mm_sign_epi8 negates, keeps or zeroes its
  // first operand by the sign of the second, and a negated non-zero byte stays non-zero, so no
  // false zero can arise.
  const __m128i ba = _mm_xor_si128(bc, n);
  const __m128i eitherN = _mm_sign_epi8(va, ba);  // zero where either is 'N'
  // Zero for equal bytes through the XOR and for an 'N' through eitherN. With b = 'N', ba is 0, so
  // every byte ends as agreeing.
  const __m128i differ = _mm_sign_epi8(_mm_xor_si128(ba, va), eitherN);
  return _mm_cmpeq_epi8(differ, _mm_setzero_si128());
}

// The set of operations and the width W that the vector steps are built on, for four floats.
struct SseFloat {
  using T = float;
  using R = __m128;
  static constexpr int W = 4;
  static R loadu(const T* p) { return _mm_loadu_ps(p); }
  static void storeu(T* p, R v) { _mm_storeu_ps(p, v); }
  static R set1(T v) { return _mm_set1_ps(v); }
  static R add(R a, R b) { return _mm_add_ps(a, b); }
  static R mul(R a, R b) { return _mm_mul_ps(a, b); }
  // Takes pm where the base agrees with b and px elsewhere; with reversed, lane k is decided by
  // varying[3 - k].
  static R select(const char* varying, char b, bool reversed, R pm, R px) {
    int32_t w;
    // Copies just the four bases of the block, at any alignment. The broadcast below repeats them,
    // and the shuffle uses only bytes 0 to 3.
    std::memcpy(&w, varying, 4);
    const __m128i agree = agreeBytes(_mm_set1_epi32(w), b);
    const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(reversed ? kSpread4Rev : kSpread4));
    // Each base's mask byte is repeated over the four bytes of its lane; the blend then tests the
    // lane's top bit.
    return _mm_blendv_ps(px, pm, _mm_castsi128_ps(_mm_shuffle_epi8(agree, spread)));
  }
};

struct SseDouble {
  using T = double;
  using R = __m128d;
  static constexpr int W = 2;
  static R loadu(const T* p) { return _mm_loadu_pd(p); }
  static void storeu(T* p, R v) { _mm_storeu_pd(p, v); }
  static R set1(T v) { return _mm_set1_pd(v); }
  static R add(R a, R b) { return _mm_add_pd(a, b); }
  static R mul(R a, R b) { return _mm_mul_pd(a, b); }
  static R select(const char* varying, char b, bool reversed, R pm, R px) {
    // Two lanes: the scalar rule per lane is as cheap as the byte trick.
    const bool lo = basesAgree(varying[reversed ? 1 : 0], b);
    const bool hi = basesAgree(varying[reversed ? 0 : 1], b);
    // _mm_set_epi64x takes the high lane first. For reversed input, lo came from varying[1] and hi
    // from varying[0].
    const __m128i mask = _mm_set_epi64x(hi ? -1 : 0, lo ? -1 : 0);
    return _mm_blendv_pd(px, pm, _mm_castsi128_pd(mask));
  }
};

// Maps the element type to its operations, so one computeLikelihood template serves float and
// double.
template <typename T>
struct Lanes;
template <>
struct Lanes<float> {
  using V = SseFloat;
};
template <>
struct Lanes<double> {
  using V = SseDouble;
};

}  // namespace
}  // namespace isa_sse41

template <typename T>
double EngineRHSSE<T>::computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                                         bool debug) {
  using V = typename isa_sse41::Lanes<T>::V;
  // Split, reuse and joining are the shared kernel's; only the row steps are replaced by the
  // SSE4.1 ones.
  return isa_sse41::kernelRH<T, isa_sse41::VectorStepsRH<V>>(*this, readLen, readBases, hapLen, hapBases, debug);
}

template <typename T>
double EngineHRSSE<T>::computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                                         bool debug) {
  using V = typename isa_sse41::Lanes<T>::V;
  return isa_sse41::kernelHR<T, isa_sse41::VectorStepsHR<V>>(*this, readLen, readBases, hapLen, hapBases, debug);
}

// Emits computeLikelihood here, under this unit's flags; constructors and destructors are
// instantiated in engine_vector.cpp.
template class EngineRHSSE<float>;
template class EngineRHSSE<double>;
template class EngineHRSSE<float>;
template class EngineHRSSE<double>;

}  // namespace galvorin
