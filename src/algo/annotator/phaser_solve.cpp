// The haplotype-multiplicity solve of GraphPhaser, through Boost uBLAS.
//
// uBLAS checks its own results (and throws on a mismatch beyond its tolerance) only
// when built without NDEBUG. The answer of solve must not depend on the build type,
// so the checks are off here in every build: a zero pivot is seen through the
// factorization's return value and an inexact solution through the integer product
// test below. This is the only file that includes uBLAS; another one that does must
// set the same switch, or the two would instantiate the same templates differently.
#define BOOST_UBLAS_NDEBUG 1

#include <boost/numeric/ublas/lu.hpp>
#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "algo/annotator/phaser.h"

namespace galvorin {

int solve(const std::vector<std::vector<char>>& paths, const std::vector<int>& counts, std::vector<int>& x) {
  namespace ublas = boost::numeric::ublas;
  const size_t rows = counts.size();
  const size_t cols = paths.size();
  for (const std::vector<char>& p : paths)
    if (p.size() != rows) return 2;

  ublas::matrix<double> a(rows, cols);
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j) a(i, j) = paths[j][i] ? 1.0 : 0.0;
  ublas::vector<double> b(rows);
  for (size_t i = 0; i < rows; ++i) b(i) = counts[i];

  // Normal equations: at most haplotypes by haplotypes, whatever the window's length.
  ublas::matrix<double> normal = ublas::prod(ublas::trans(a), a);
  ublas::vector<double> r = ublas::prod(ublas::trans(a), b);
  ublas::permutation_matrix<std::size_t> pivots(cols);
  try {
    if (ublas::lu_factorize(normal, pivots) != 0) return 0;
    ublas::lu_substitute(normal, pivots, r);
  } catch (const std::runtime_error&) {
    return 2;
  } catch (const std::logic_error&) {
    return 2;
  }

  x.resize(cols);
  bool representable = true;
  for (size_t j = 0; j < cols; ++j) {
    const double v = std::floor(r(j) + 0.5);
    if (!(v >= INT_MIN && v <= INT_MAX)) {  // also NaN
      representable = false;
      x[j] = -1;
    } else {
      x[j] = static_cast<int>(v);
    }
  }
  if (!representable) return 2;
  for (int v : x)
    if (v < 0) return 2;
  for (size_t i = 0; i < rows; ++i) {
    long long sum = 0;
    for (size_t j = 0; j < cols; ++j)
      if (paths[j][i]) sum += x[j];
    if (sum != counts[i]) return 2;
  }
  return 1;
}

}  // namespace galvorin
