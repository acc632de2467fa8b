// The vector engines: the kernels of EngineRH/EngineHR computed W cells at a time with
// SSE4.1 (W = 4 floats or 2 doubles) or AVX (8 floats or 4 doubles, no FMA).
//
// init and setPriors are the scalar engines'. Forward values equal the scalar
// engine's bit for bit (same operands, same operations, same order); backward values
// computed in blocks group their products differently and may differ in the last
// bits, and with them the result.
//
// A constructor checks the processor (cpu_features.h) and throws std::runtime_error
// "SSE4.1 instructions are not supported" / "AVX instructions are not supported";
// on success it turns on flush-to-zero (MXCSR bit 15, denormals-are-zero untouched)
// for the calling thread, for the rest of that thread's life.
#pragma once

#include "algo/hmm/engine.h"

namespace galvorin {

template <typename T>
class EngineRHSSE : public EngineRH<T> {
 public:
  EngineRHSSE();
  ~EngineRHSSE() override;
  double computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                           bool debug) override;
};

template <typename T>
class EngineHRSSE : public EngineHR<T> {
 public:
  EngineHRSSE();
  ~EngineHRSSE() override;
  double computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                           bool debug) override;
};

template <typename T>
class EngineRHAVX : public EngineRH<T> {
 public:
  EngineRHAVX();
  ~EngineRHAVX() override;
  double computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                           bool debug) override;
};

template <typename T>
class EngineHRAVX : public EngineHR<T> {
 public:
  EngineHRAVX();
  ~EngineHRAVX() override;
  double computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                           bool debug) override;
};

extern template class EngineRHSSE<float>;
extern template class EngineRHSSE<double>;
extern template class EngineHRSSE<float>;
extern template class EngineHRSSE<double>;
extern template class EngineRHAVX<float>;
extern template class EngineRHAVX<double>;
extern template class EngineHRAVX<float>;
extern template class EngineHRAVX<double>;

// Sets MXCSR's flush-to-zero bit of the calling thread (built without vector flags).
void enableFlushToZero();

}  // namespace galvorin
