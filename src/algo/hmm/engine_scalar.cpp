/*
 * Supplies the memory handling of the engines, the scaling constants and both scalar engines. init
 * carves one arena into six matrices and eight per-position arrays and writes border cells that
 * the kernel reads; setPriors turns the qualities of one read position into probabilities;
 * computeLikelihood passes the engine to the shared kernel. init has to come first, since it sets
 * the pointers and the start value, and priors must be set before a likelihood is asked for.
 */
#include <cmath>
#include <cstdio>

#include "algo/hmm/engine.h"
#include "base/qual_tables.h"

#define HMM_ISA_NS isa_scalar
#include "algo/hmm/kernel_internal.h"

namespace galvorin {

PairHmmEngine::~PairHmmEngine() = default;

void PairHmmEngine::init(int maxRead, int maxHap, int qualBufSize) {
  maxReadLen = maxRead;
  maxHapLen = maxHap;
  qualBuf.resize(static_cast<size_t>(qualBufSize));
}

uint8_t* PairHmmEngine::alignedArena(size_t bytes) {
  // Growing may move the storage, so pointers into the arena from an earlier call are stale
  // afterwards; layout sets them all again.
  if (arena.size() < bytes + 15) arena.resize(bytes + 15);
  const uintptr_t p = reinterpret_cast<uintptr_t>(arena.data());
  // The outer mask turns a step of 16 into 0 for an address already aligned. An address ending in
  // 0x8 moves by 8, and the worst case of 15 is covered by the extra bytes.
  return arena.data() + ((16 - (p & 15)) & 15);
}

template <>
const double EngineConstants<double>::kInitial = std::ldexp(1.0, 120);
template <>
const double EngineConstants<double>::kLog10Initial = std::log10(std::ldexp(1.0, 120));
// 2^120 still fits a float, whose range ends just below 2^128.
template <>
const float EngineConstants<float>::kInitial = std::ldexp(1.0f, 120);
// Taken in double and rounded once; the value is about 36.12.
template <>
const float EngineConstants<float>::kLog10Initial = static_cast<float>(std::log10(std::ldexp(1.0, 120)));

namespace {

template <typename T>
struct Tables;
template <>
struct Tables<double> {
  static const double* err() { return qualToErrorProb; }
  static const double* mm() { return matchToMatchProb; }
};
template <>
struct Tables<float> {
  static const float* err() { return qualToErrorProbF; }
  static const float* mm() { return matchToMatchProbF; }
};

// Lays out six (R+1) x (H+1) matrices and then `arrays` per-position arrays of R
// elements; returns the first array.
template <typename T>
T* layout(EngineScalarBase<T>& g, size_t rowStride, int arrays) {
  const size_t R = static_cast<size_t>(g.maxReadLen), H = static_cast<size_t>(g.maxHapLen);
  // The cell count is the same for both layouts; only rowStride tells them apart. With R = 2, H =
  // 3 and 8 arrays this makes 12 cells per matrix and 6 * 12 + 8 * 2 = 88 elements in all.
  const size_t cells = (R + 1) * (H + 1);
  T* base = reinterpret_cast<T*>(g.alignedArena((6 * cells + arrays * R) * sizeof(T)));
  g.FM = base;
  g.FX = base + cells;
  g.FY = base + 2 * cells;
  g.BM = base + 3 * cells;
  g.BX = base + 4 * cells;
  g.BY = base + 5 * cells;
  g.stride = rowStride;
  // Uses the longest haplotype rather than the current one, so the border cells stay valid for
  // every haplotype; finishResult corrects for the actual length.
  g.start = EngineConstants<T>::kInitial / static_cast<T>(g.maxHapLen);
  // The matrices may have moved and their borders are rewritten, so no earlier rows may be reused.
  g.prevHap = nullptr;
  g.fwdCount = g.bwdCount = g.prevHapLen = 0;
  return base + 6 * cells;
}

}  // namespace

template <typename T>
void EngineRH<T>::init(int maxRead, int maxHap, int qualBufSize) {
  PairHmmEngine::init(maxRead, maxHap, qualBufSize);
  T* arrays = layout<T>(*this, static_cast<size_t>(maxHap) + 1, 8);
  pm = arrays;
  px = arrays + maxRead;
  // The 8 arrays are pm, px and the six values of each record, which fill the remaining 6 *
  // maxRead elements.
  rec = arrays + 2 * static_cast<size_t>(maxRead);
  const size_t st = this->stride;
  // Row 0 is the border. Forward, FY carries the start value in every column, so an alignment may
  // begin at any haplotype position; backward, BM and BX carry it, so it may end at any.
  for (int c = 0; c <= maxHap; ++c) {
    this->FM[c] = 0;
    this->FX[c] = 0;
    this->FY[c] = this->start;
    this->BM[c] = this->start;
    this->BX[c] = this->start;
    this->BY[c] = 0;
  }
  for (int k = 1; k <= maxRead; ++k)
    for (T* m : {this->FM, this->FX, this->FY, this->BM, this->BX, this->BY}) m[k * st] = 0;
}

template <typename T>
void EngineRH<T>::setPriors(int readLen, int pos, int baseQual, int insQual, int delQual, int gcp) {
  const T* p = Tables<T>::err();
  pm[pos] = T(1) - p[baseQual];
  // The error probability is shared equally among the three other bases.
  px[pos] = p[baseQual] / T(3);
  // Records are packed six values apart, so position 2 starts at element 12.
  T* r = rec + static_cast<size_t>(pos) * kRecord;
  r[kMM] = Tables<T>::mm()[matchToMatchIndex(insQual, delQual)];
  r[kGM] = T(1) - p[gcp];
  r[kMX] = p[insQual];
  r[kXX] = p[gcp];
  r[kMY] = p[delQual];
  r[kYY] = p[gcp];
  // Rows kept from the previous read were computed with other priors, so kernelRH must find
  // nothing to reuse.
  if (pos == 0) this->prevHap = nullptr;
}

template <typename T>
double EngineRH<T>::computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                                      bool debug) {
  return isa_scalar::kernelRH<T, isa_scalar::ScalarStepsRH<T>>(*this, readLen, readBases, hapLen, hapBases,
                                                                 debug);
}

template <typename T>
void EngineHR<T>::init(int maxRead, int maxHap, int qualBufSize) {
  PairHmmEngine::init(maxRead, maxHap, qualBufSize);
  T* arrays = layout<T>(*this, static_cast<size_t>(maxRead) + 1, 8);
  T** order[8] = {&pm, &px, &mm, &gm, &mx, &xx, &my, &yy};
  for (int a = 0; a < 8; ++a) *order[a] = arrays + static_cast<size_t>(a) * maxRead;
  const size_t st = this->stride;
  for (int r = 0; r <= maxHap; ++r) {
    this->FM[r * st] = 0;
    this->FY[r * st] = this->start;
  }
  // Starts at column 1 so that the start value just written to FY[0] survives.
  for (int k = 1; k <= maxRead; ++k) this->FM[k] = this->FY[k] = 0;
}

template <typename T>
void EngineHR<T>::setPriors(int readLen, int pos, int baseQual, int insQual, int delQual, int gcp) {
  const T* p = Tables<T>::err();
  pm[pos] = T(1) - p[baseQual];
  px[pos] = p[baseQual] / T(3);
  mm[pos] = Tables<T>::mm()[matchToMatchIndex(insQual, delQual)];
  gm[pos] = T(1) - p[gcp];
  mx[pos] = p[insQual];
  xx[pos] = p[gcp];
  my[pos] = p[delQual];
  yy[pos] = p[gcp];
  const size_t st = this->stride;
  // In this layout the backward border is the column readLen, which moves with each read, so it is
  // written here and not in init. All maxHapLen + 1 rows are covered because the haplotype lengths
  // are not yet known.
  if (pos == 0) {
    this->prevHap = nullptr;
    for (int r = 0; r <= this->maxHapLen; ++r) {
      this->BM[r * st + readLen] = this->start;
      this->BY[r * st + readLen] = 0;
    }
  }
  // Clears backward row 0 below the read's end; kernelHR replaces it with the insertion-only
  // values when it keeps no backward rows.
  this->BM[pos] = this->BY[pos] = 0;
}

template <typename T>
double EngineHR<T>::computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                                      bool debug) {
  return isa_scalar::kernelHR<T, isa_scalar::ScalarStepsHR<T>>(*this, readLen, readBases, hapLen, hapBases,
                                                                 debug);
}

template class EngineRH<float>;
template class EngineRH<double>;
template class EngineHR<float>;
template class EngineHR<double>;

}  // namespace galvorin
