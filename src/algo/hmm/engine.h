// Likelihood engines of the pair HMM: the abstract PairHmmEngine and the scalar
// engines EngineRH<T> (one matrix row per read position) and EngineHR<T> (one row per
// haplotype position), for T = float and double.
//
// One engine belongs to one thread. Per batch of reads: init(longest read, longest
// haplotype, quality buffer size); per read: setPriors for positions 0..L-1 in order
// (position 0 ends the reuse of the previous read's rows); then computeLikelihood per
// haplotype. Between calls of one read the engine keeps the forward rows of the prefix
// and the backward rows of the suffix it shares with the previous haplotype, whose
// bases the caller keeps unchanged (the engine holds the pointer, not a copy).
//
// The kernel splits the haplotype at e: forward recurrences over haplotype positions
// 1..e, backward ones from the end down to e, joined at e. The result is
// log10(maxHapLen * (Sum / hapLen)) - log10(2^120), where every alignment starts at
// 2^120 / maxHapLen, so that float matrices stay far from underflow.
//
// Nothing allocates inside setPriors or computeLikelihood; init only grows buffers.
// The vector engines (engine_vector.h) derive from these and replace computeLikelihood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace galvorin {

class PairHmmEngine {
 public:
  virtual ~PairHmmEngine();
  // Sizes the matrices for reads up to maxReadLen and haplotypes up to maxHapLen.
  virtual void init(int maxReadLen, int maxHapLen, int qualBufSize);
  // Probabilities of read position pos from its qualities (each 0..127) and the gap
  // continuation penalty.
  virtual void setPriors(int readLen, int pos, int baseQual, int insQual, int delQual, int gcp) = 0;
  // log10 likelihood of the read under the haplotype; 1 <= readLen <= maxReadLen,
  // hapLen <= maxHapLen (0 gives not-a-number). With debug the terms go to stderr.
  virtual double computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                                   bool debug) = 0;

  std::vector<uint8_t> arena;
  std::vector<uint8_t> qualBuf;  // the models' adjusted qualities of the current read
  int32_t maxReadLen = 0;
  int32_t maxHapLen = 0;

  // The arena's first 16-byte-aligned byte after growing it to `bytes` + 15.
  uint8_t* alignedArena(size_t bytes);
};

template <typename T>
struct EngineConstants {
  static const T kInitial;       // 2^120
  static const T kLog10Initial;  // log10(2^120), rounded to T
};

// State shared by both layouts.
template <typename T>
class EngineScalarBase : public PairHmmEngine {
 public:
  int32_t fwdCount = 0;  // haplotype positions whose forward values are valid
  int32_t bwdCount = 0;  // the same for the backward values
  int32_t prevHapLen = 0;
  const char* prevHap = nullptr;  // null: nothing to reuse
  T* FM = nullptr;
  T* FX = nullptr;
  T* FY = nullptr;
  T* BM = nullptr;
  T* BX = nullptr;
  T* BY = nullptr;
  T start = 0;  // kInitial / maxHapLen
  size_t stride = 0;
};

// Read-major: row k of a forward matrix holds the values after k read bases (columns:
// haplotype bases consumed); backward row j has j read bases still to come (columns:
// haplotype bases still to come). FX and BX are one-row buffers updated in place.
// Per position: pm, px, then one record {mm, gm, mx, xx, my, yy}.
template <typename T>
class EngineRH : public EngineScalarBase<T> {
 public:
  void init(int maxReadLen, int maxHapLen, int qualBufSize) override;
  void setPriors(int readLen, int pos, int baseQual, int insQual, int delQual, int gcp) override;
  double computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                           bool debug) override;

  enum { kMM = 0, kGM, kMX, kXX, kMY, kYY, kRecord };
  T* pm = nullptr;
  T* px = nullptr;
  T* rec = nullptr;  // kRecord values per read position
};

// Haplotype-major: row r of a forward matrix holds the values after r haplotype bases,
// backward row r those with r haplotype bases still to come; column k is the number of
// read bases consumed. FX entry r-1 holds the read-end insertion value of forward row r.
template <typename T>
class EngineHR : public EngineScalarBase<T> {
 public:
  void init(int maxReadLen, int maxHapLen, int qualBufSize) override;
  void setPriors(int readLen, int pos, int baseQual, int insQual, int delQual, int gcp) override;
  double computeLikelihood(int readLen, const char* readBases, int hapLen, const char* hapBases,
                           bool debug) override;

  T* pm = nullptr;
  T* px = nullptr;
  T* mm = nullptr;
  T* gm = nullptr;
  T* mx = nullptr;
  T* xx = nullptr;
  T* my = nullptr;
  T* yy = nullptr;
};

extern template class EngineRH<float>;
extern template class EngineRH<double>;
extern template class EngineHR<float>;
extern template class EngineHR<double>;

}  // namespace galvorin
