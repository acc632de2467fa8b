#include "algo/cnv/svd.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
// Reference LAPACK (Fortran): the trailing arguments are the hidden lengths of the two
// character arguments.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             size_t jobuLen, size_t jobvtLen);
}

namespace galvorin {
namespace cnv {

svdMatrix::svdMatrix(int32_t m, int32_t n) : m_(m), n_(n), k_(std::min(m, n)) {}

svdMatrix::~svdMatrix() {
  if (ownsSingular_) delete[] singularValues_;
  if (ownsU_) delete[] u_;
  if (ownsVt_) delete[] vt_;
  if (ownsPinv_) delete[] pseudoInverse_;
  if (ownsReduced_) delete[] reduced_;
}

void svdMatrix::freeVt() {
  if (ownsVt_) delete[] vt_;
  vt_ = nullptr;
}

bool svdMatrix::decompose(double* a, char jobU, char jobVT, bool copyInput) {
  if ((jobU != 'S' && jobU != 'N') || (jobVT != 'S' && jobVT != 'N')) return false;
  if (m_ <= 0 || n_ <= 0) return false;
  const size_t m = static_cast<size_t>(m_), n = static_cast<size_t>(n_), k = static_cast<size_t>(k_);
  delete[] singularValues_;
  singularValues_ = new double[k];
  ownsSingular_ = true;
  if (jobU == 'S') {
    delete[] u_;
    u_ = new double[m * k];
    ownsU_ = true;
  }
  if (jobVT == 'S') {
    delete[] vt_;
    vt_ = new double[k * n];
    ownsVt_ = true;
  }
  std::unique_ptr<double[]> copy;
  if (copyInput) {
    copy.reset(new double[m * n]);
    std::memcpy(copy.get(), a, sizeof(double) * m * n);
    a = copy.get();
  }
  // LAPACK wants leading dimensions of at least 1 even for factors it does not write.
  const int mm = m_, nn = n_, lda = m_, ldu = m_, ldvt = std::max(k_, 1);
  double dummy = 0;
  double* u = u_ ? u_ : &dummy;
  double* vt = vt_ ? vt_ : &dummy;
  int info = 0, lwork = -1;
  double query = 0;
  dgesvd_(&jobU, &jobVT, &mm, &nn, a, &lda, singularValues_, u, &ldu, vt, &ldvt, &query, &lwork, &info, 1, 1);
  if (info != 0) return false;
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<size_t>(std::max(lwork, 1)));
  dgesvd_(&jobU, &jobVT, &mm, &nn, a, &lda, singularValues_, u, &ldu, vt, &ldvt, work.data(), &lwork, &info, 1, 1);
  return info == 0;
}

bool svdMatrix::computePseudoInverse() {
  if (!u_ || !vt_ || !singularValues_) return false;
  const size_t m = static_cast<size_t>(m_), n = static_cast<size_t>(n_);
  delete[] pseudoInverse_;
  pseudoInverse_ = new double[n * m]();
  ownsPinv_ = true;
  // pinv(c, r) = sum_j vt(j, c) / s_j * u(r, j), j ascending. Column r of pinv is built
  // as a sum of the scaled rows of vt, so every inner loop runs over contiguous memory.
  std::vector<double> scaled(static_cast<size_t>(k_) * n);
  for (int32_t j = 0; j < k_; ++j)
    for (size_t c = 0; c < n; ++c) scaled[c * k_ + j] = vt_[c * k_ + j] / singularValues_[j];
  for (size_t r = 0; r < m; ++r) {
    double* out = pseudoInverse_ + r * n;  // column r of the n x m result
    for (size_t c = 0; c < n; ++c) {
      const double* v = &scaled[c * k_];
      double sum = 0;
      for (int32_t j = 0; j < k_; ++j) sum += v[j] * u_[static_cast<size_t>(j) * m + r];
      out[c] = sum;
    }
  }
  return true;
}

bool svdMatrix::chooseRank(int32_t requested) {
  if (!singularValues_ || !u_) return false;
  if (requested > 0) {
    rank_ = std::min(requested, k_);
  } else {
    rank_ = 0;
    if (k_ > 0) {
      double sum = 0;
      for (int32_t j = 0; j < k_; ++j) sum += singularValues_[j];
      const double threshold = 0.7 * (sum / k_);
      while (rank_ < k_ && singularValues_[rank_] > threshold) ++rank_;
    }
  }
  const size_t m = static_cast<size_t>(m_);
  delete[] reduced_;
  reduced_ = new double[m * static_cast<size_t>(std::max(rank_, 0))];
  ownsReduced_ = true;
  for (int32_t j = 0; j < rank_; ++j)
    for (size_t r = 0; r < m; ++r) reduced_[j * m + r] = u_[j * m + r] * singularValues_[j];
  return true;
}

}  // namespace cnv
}  // namespace galvorin
