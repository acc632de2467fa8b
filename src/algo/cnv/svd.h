// svdMatrix: one thin singular value decomposition of an m x n matrix (system LAPACK),
// its pseudo-inverse over every singular value, and the leading eigen-samples scaled
// by their singular values.
//
// All arrays are column-major. Each has an owner flag: an array whose flag is cleared
// (release*) has been handed on and is no longer freed here.
#pragma once

#include <cstdint>

namespace galvorin {
namespace cnv {

class svdMatrix {
 public:
  svdMatrix(int32_t m, int32_t n);
  virtual ~svdMatrix();
  svdMatrix(const svdMatrix&) = delete;
  svdMatrix& operator=(const svdMatrix&) = delete;

  // a: column-major m x n. jobU/jobVT 'S' computes the thin factor, 'N' skips it; any
  // other letter fails. With copyInput false LAPACK overwrites a. False on a bad job
  // letter or when LAPACK reports a failure.
  bool decompose(double* a, char jobU, char jobVT, bool copyInput);
  // n x m; needs u and vt.
  bool computePseudoInverse();
  // requested > 0: min(requested, k); otherwise the leading singular values above 0.7
  // of their mean. Needs singular values and u.
  bool chooseRank(int32_t requested);

  int32_t m() const { return m_; }
  int32_t n() const { return n_; }
  int32_t k() const { return k_; }
  int32_t rank() const { return rank_; }
  const double* singularValues() const { return singularValues_; }
  const double* u() const { return u_; }
  const double* vt() const { return vt_; }
  const double* pseudoInverse() const { return pseudoInverse_; }
  const double* reduced() const { return reduced_; }

  // Hand an array on; the caller frees it with delete[].
  double* releaseSingularValues() { return release(singularValues_, ownsSingular_); }
  double* releasePseudoInverse() { return release(pseudoInverse_, ownsPinv_); }
  double* releaseReduced() { return release(reduced_, ownsReduced_); }
  // Frees vt now (the panel keeps only u's scaled columns).
  void freeVt();

 private:
  static double* release(double* p, bool& owns) {
    owns = false;
    return p;
  }

  int32_t m_, n_, k_;
  int32_t rank_ = 0;
  double* singularValues_ = nullptr;
  double* u_ = nullptr;
  double* vt_ = nullptr;
  double* pseudoInverse_ = nullptr;
  double* reduced_ = nullptr;
  bool ownsSingular_ = true, ownsU_ = true, ownsVt_ = true, ownsPinv_ = true, ownsReduced_ = true;
};

}  // namespace cnv
}  // namespace galvorin
