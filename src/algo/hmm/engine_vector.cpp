// Constructors of the vector engines, built without vector flags: the processor check
// must not itself contain SSE4.1/AVX instructions, and neither may the inline base
// constructors and destructors (std::vector members) instantiated here.
#include "algo/hmm/engine_vector.h"

#include <xmmintrin.h>

#include <stdexcept>

#include "algo/hmm/cpu_features.h"

namespace galvorin {
namespace {

// Asks through cpuFeatures, so a replaced probe decides the outcome too.
void requireSse41() {
  if (!cpuFeatures().supportsSse41()) throw std::runtime_error("SSE4.1 instructions are not supported");
}

// Stricter than the SSE4.1 check: the operating system must also save the AVX registers, or the
// instructions could not be used even on a processor that has them.
void requireAvx() {
  if (!cpuFeatures().supportsAvx()) throw std::runtime_error("AVX instructions are not supported");
}

}  // namespace

// Sets one bit by OR, leaving the rounding mode and exception masks as they were. MXCSR belongs to
// the thread, so an engine must be constructed on the thread that will run it to get this mode.
void enableFlushToZero() { _mm_setcsr(_mm_getcsr() | 0x8000); }

template <typename T>
EngineRHSSE<T>::EngineRHSSE() {
  // The check comes first, so a constructor that throws leaves the thread's floating-point mode
  // unchanged.
  requireSse41();
  enableFlushToZero();
}

template <typename T>
EngineHRSSE<T>::EngineHRSSE() {
  requireSse41();
  enableFlushToZero();
}

template <typename T>
EngineRHAVX<T>::EngineRHAVX() {
  requireAvx();
  enableFlushToZero();
}

template <typename T>
EngineHRAVX<T>::EngineHRAVX() {
  requireAvx();
  enableFlushToZero();
}

template <typename T>
EngineRHSSE<T>::~EngineRHSSE() = default;

// Only these members are instantiated by name: the class-level instantiation stands in
// engine_sse.cpp and may appear once in a program.
template EngineRHSSE<float>::EngineRHSSE();
template EngineRHSSE<double>::EngineRHSSE();
template EngineRHSSE<float>::~EngineRHSSE();
template EngineRHSSE<double>::~EngineRHSSE();
template <typename T>
EngineHRSSE<T>::~EngineHRSSE() = default;

template EngineHRSSE<float>::EngineHRSSE();
template EngineHRSSE<double>::EngineHRSSE();
template EngineHRSSE<float>::~EngineHRSSE();
template EngineHRSSE<double>::~EngineHRSSE();
template <typename T>
EngineRHAVX<T>::~EngineRHAVX() = default;

template EngineRHAVX<float>::EngineRHAVX();
template EngineRHAVX<double>::EngineRHAVX();
template EngineRHAVX<float>::~EngineRHAVX();
template EngineRHAVX<double>::~EngineRHAVX();
template <typename T>
EngineHRAVX<T>::~EngineHRAVX() = default;

template EngineHRAVX<float>::EngineHRAVX();
template EngineHRAVX<double>::EngineHRAVX();
template EngineHRAVX<float>::~EngineHRAVX();
template EngineHRAVX<double>::~EngineHRAVX();

}  // namespace galvorin
