/*
 * Implements dense matrix storage and arithmetic, text output, and selection-based statistics on
 * plain arrays. The base class does its work through virtual element access, while the two plain
 * layouts supply their own indexing and replace the copy that matches their storage with a block
 * copy. Multiplication also reads the stores directly when the layouts allow it. Median and
 * percentile both rest on quickSelect, which narrows a range by repeated partitioning and so
 * reorders whatever array it is given.
 */
#include "algo/cnv/matrix.h"

#include "algo/cnv/text_file.h"

#include <errno.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/error_catalog.h"
#include "base/run_files.h"

namespace galvorin {
namespace cnv {
namespace {

[[noreturn]] void indexError() { throw std::invalid_argument("Row/Column index exceeds the matrix dimension."); }
[[noreturn]] void shapeError() { throw std::invalid_argument("Invalid matrix dimension."); }

double* allocate(int32_t rows, int32_t cols) {
  // Widened before multiplying, as 50000 x 50000 is 2.5 billion elements and would overflow 32
  // bits.
  const int64_t n = static_cast<int64_t>(rows) * cols;
  if (rows < 0 || cols < 0 || n < 0) throw std::length_error("matrix element count is negative");
  return new double[static_cast<size_t>(n)];
}

}  // namespace

// Each row is its own allocation, so freeing needs the row count as well as the pointer.
double** Matrix::toRowArrays() const {
  double** out = new double*[static_cast<size_t>(rows_)];
  for (int32_t r = 0; r < rows_; ++r) {
    out[r] = new double[static_cast<size_t>(cols_)];
    for (int32_t c = 0; c < cols_; ++c) out[r][c] = get(r, c);
  }
  return out;
}

double* Matrix::toRowMajorArray() const {
  double* out = allocate(rows_, cols_);
  for (int32_t r = 0; r < rows_; ++r)
    for (int32_t c = 0; c < cols_; ++c) out[static_cast<int64_t>(r) * cols_ + c] = get(r, c);
  return out;
}

double* Matrix::toColumnMajorArray() const {
  double* out = allocate(rows_, cols_);
  for (int32_t c = 0; c < cols_; ++c)
    for (int32_t r = 0; r < rows_; ++r) out[static_cast<int64_t>(c) * rows_ + r] = get(r, c);
  return out;
}

void freeRowArrays(double** arrays, int32_t count) {
  if (!arrays) return;
  for (int32_t r = 0; r < count; ++r) delete[] arrays[r];
  delete[] arrays;
}

// c must be a different object from both operands, because its elements are written while theirs
// are still being read.
void Matrix::multiply(const Matrix& b, Matrix& c) const {
  if (rows_ != c.rows_ || b.rows_ != cols_ || b.cols_ != c.cols_) shapeError();
  const int32_t n = cols_;
  // The panel code multiplies a column-major factor into a row-major result: those
  // sides are read and written straight from their stores, the rest through get/set.
  for (int32_t i = 0; i < rows_; ++i) {
    for (int32_t j = 0; j < b.cols_; ++j) {
      double sum = 0;
      // Both stores are stepped along k: column-major moves by rows_ to reach the next column of
      // row i, row-major by b.cols_ to reach the next row of column j.
      if (layout_ == Layout::kColumnMajor && b.layout_ == Layout::kRowMajor) {
        for (int32_t k = 0; k < n; ++k)
          sum += data_[static_cast<int64_t>(k) * rows_ + i] * b.data_[static_cast<int64_t>(k) * b.cols_ + j];
      } else {
        for (int32_t k = 0; k < n; ++k) sum += get(i, k) * b.get(k, j);
      }
      if (c.layout_ == Layout::kRowMajor)
        c.data_[static_cast<int64_t>(i) * c.cols_ + j] = sum;
      else
        c.set(i, j, sum);
    }
  }
}

void Matrix::subtract(const Matrix& a, Matrix& c) const {
  if (rows_ != a.rows_ || rows_ != c.rows_ || cols_ != a.cols_ || cols_ != c.cols_) shapeError();
  for (int32_t i = 0; i < rows_; ++i)
    for (int32_t j = 0; j < cols_; ++j) c.set(i, j, get(i, j) - a.get(i, j));
}

void Matrix::add(const Matrix& a, Matrix& c) const {
  if (rows_ != a.rows_ || rows_ != c.rows_ || cols_ != a.cols_ || cols_ != c.cols_) shapeError();
  for (int32_t i = 0; i < rows_; ++i)
    for (int32_t j = 0; j < cols_; ++j) c.set(i, j, a.get(i, j) + get(i, j));
}

// A column-major copy of this matrix is already the row-major form of its transpose. In a 2 x 3
// matrix, element (1, 2) lands at 2 * 2 + 1 = 5, just where (2, 1) sits in the 3 x 2 result. The
// new matrix takes the array over.
RowMajorMatrix* Matrix::transpose() const { return new RowMajorMatrix(cols_, rows_, toColumnMajorArray()); }

std::vector<double> Matrix::columnMeans() const {
  std::vector<double> out(static_cast<size_t>(cols_), 0.0);
  for (int32_t c = 0; c < cols_; ++c) {
    double sum = 0;
    for (int32_t r = 0; r < rows_; ++r) sum += get(r, c);
    // With no rows this divides zero by zero and yields NaN.
    out[c] = sum / rows_;
  }
  return out;
}

void Matrix::writeText(const std::string& path, const std::string& header,
                       const std::vector<std::string>& labels) const {
  std::FILE* f = openTextFile(path);
  if (!header.empty()) std::fprintf(f, "%s\n", header.c_str());
  for (int32_t r = 0; r < rows_; ++r) {
    // Labels may be fewer than the rows; a row with a missing or empty label starts directly with
    // its values.
    if (static_cast<size_t>(r) < labels.size() && !labels[r].empty()) std::fprintf(f, "%s\t", labels[r].c_str());
    for (int32_t c = 0; c < cols_; ++c) std::fprintf(f, c ? "\t%g" : "%g", get(r, c));
    std::fputc('\n', f);
  }
  // The print calls above go unchecked, since the stream remembers a write error and closeTextFile
  // reports it.
  closeTextFile(f, path);
}

std::FILE* openTextFile(const std::string& path) {
  std::FILE* f = openWriteStream(path, "w");
  if (!f)
    throw std::runtime_error(formatError("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
  return f;
}

void closeTextFile(std::FILE* f, const std::string& path) {
  // The error flag and errno are read before fclose, which releases the stream and may change
  // errno. A failed write with no errno left is reported as EIO.
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  // fclose stands first in the condition so that it runs even after a failed write. It also
  // flushes buffered text, so a full disk may show up only here.
  if (std::fclose(f) != 0 || failed)
    throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", "CNV", path.c_str(),
                                         std::strerror(failed ? (err ? err : EIO) : errno)));
}

RowMajorMatrix::RowMajorMatrix(int32_t rows, int32_t cols, double* data) : Matrix(rows, cols) {
  data_ = data ? data : allocate(rows, cols);
  layout_ = Layout::kRowMajor;
}

// The base destructor does not release data_, so each plain class frees its own store.
RowMajorMatrix::~RowMajorMatrix() { delete[] data_; }

double RowMajorMatrix::get(int32_t row, int32_t col) const {
  if (row >= rows_ || col >= cols_ || row < 0 || col < 0) indexError();
  return data_[static_cast<int64_t>(row) * cols_ + col];
}

void RowMajorMatrix::set(int32_t row, int32_t col, double value) {
  if (row >= rows_ || col >= cols_ || row < 0 || col < 0) indexError();
  data_[static_cast<int64_t>(row) * cols_ + col] = value;
}

double* RowMajorMatrix::toRowMajorArray() const {
  double* out = allocate(rows_, cols_);
  std::memcpy(out, data_, sizeof(double) * static_cast<size_t>(rows_) * static_cast<size_t>(cols_));
  return out;
}

// Works in two passes, the mean first and then the squared deviations: 1, 2, 3 has mean 2, squares
// summing to 2, and variance 2 / 2 = 1. A single column gives NaN, as 0 is divided by 0.
double* RowMajorMatrix::rowVariances(bool standardDeviation) const {
  double* out = new double[static_cast<size_t>(rows_)];
  for (int32_t r = 0; r < rows_; ++r) {
    const double* row = data_ + static_cast<int64_t>(r) * cols_;
    double sum = 0;
    for (int32_t c = 0; c < cols_; ++c) sum += row[c];
    const double mean = sum / cols_;
    double squares = 0;
    for (int32_t c = 0; c < cols_; ++c) squares += (row[c] - mean) * (row[c] - mean);
    const double sd = std::sqrt(squares / (cols_ - 1));
    // The variance goes through the root as well, so both forms agree to the bit with
    // each other: var == sd * sd.
    out[r] = standardDeviation ? sd : sd * sd;
  }
  return out;
}

ColumnMajorMatrix::ColumnMajorMatrix(int32_t rows, int32_t cols, double* data) : Matrix(rows, cols) {
  data_ = data ? data : allocate(rows, cols);
  layout_ = Layout::kColumnMajor;
}

// Delegates to the allocating constructor, then copies element by element because the two layouts
// order their stores differently; the source keeps its own array.
ColumnMajorMatrix::ColumnMajorMatrix(const RowMajorMatrix& source) : ColumnMajorMatrix(source.rows(), source.cols()) {
  for (int32_t r = 0; r < rows_; ++r)
    for (int32_t c = 0; c < cols_; ++c) set(r, c, source.get(r, c));
}

ColumnMajorMatrix::~ColumnMajorMatrix() { delete[] data_; }

double ColumnMajorMatrix::get(int32_t row, int32_t col) const {
  if (row >= rows_ || col >= cols_ || row < 0 || col < 0) indexError();
  return data_[static_cast<int64_t>(col) * rows_ + row];
}

void ColumnMajorMatrix::set(int32_t row, int32_t col, double value) {
  if (row >= rows_ || col >= cols_ || row < 0 || col < 0) indexError();
  data_[static_cast<int64_t>(col) * rows_ + row] = value;
}

// The store is already in this order, so one block copy replaces the element loop of the base
// class.
double* ColumnMajorMatrix::toColumnMajorArray() const {
  double* out = allocate(rows_, cols_);
  std::memcpy(out, data_, sizeof(double) * static_cast<size_t>(rows_) * static_cast<size_t>(cols_));
  return out;
}

int64_t partitionAround(double* values, int64_t lo, int64_t hi, int64_t pivotIndex) {
  if (pivotIndex < lo || pivotIndex > hi) throw std::invalid_argument("Failed to perform array partition.");
  const double pivot = values[pivotIndex];
  // Nothing compares as smaller than NaN, so partitioning around it would be meaningless; the
  // caller finds the NaN at the returned index.
  if (std::isnan(pivot)) return pivotIndex;
  if (lo >= hi) return hi;
  // Lomuto: the pivot parks at hi, smaller values gather at the front. NaN values
  // compare false and so end up after the pivot.
  std::swap(values[pivotIndex], values[hi]);
  // Everything before store is smaller than the pivot. For 3, 9, 5, 1 with pivot 5, parking gives
  // 3, 9, 1, 5, the loop 3, 1, 9, 5, and the last swap 3, 1, 5, 9 with position 2 returned.
  int64_t store = lo;
  for (int64_t j = lo; j < hi; ++j)
    if (values[j] < pivot) std::swap(values[j], values[store++]);
  std::swap(values[store], values[hi]);
  return store;
}

// k is an index into the whole array, not an offset from first, and count is the end bound. It
// therefore stays unchanged as the range narrows.
double quickSelect(double* values, int64_t first, int64_t count, int64_t k) {
  int64_t last = count - 1;
  for (;;) {
    if (first >= last) return values[first];
    // The pivot sits 60 percent into the range: for 0 to 9, floor(5.4) picks index 5. The choice
    // is fixed, so equal input gives an equal order of swaps.
    const int64_t pivot = first + static_cast<int64_t>(std::floor(0.6 * static_cast<double>(last - first)));
    const int64_t q = partitionAround(values, first, last, pivot);
    // Must come before the comparison with k, as the index of a NaN pivot says nothing about rank.
    if (std::isnan(values[q])) return values[q];
    if (q == k) return values[q];
    // The pivot is in its final place, so only the side holding k is searched further and the
    // range shrinks on each round.
    if (k < q)
      last = q - 1;
    else
      first = q + 1;
  }
}

namespace {

// The array to select in: the caller's, or a private copy.
struct Work {
  // With inPlace the caller's array is borrowed and never freed here; otherwise the copy lives as
  // long as this object.
  Work(double* values, int64_t n, bool inPlace) {
    if (inPlace) {
      v = values;
    } else {
      copy.reset(new double[static_cast<size_t>(n)]);
      std::memcpy(copy.get(), values, sizeof(double) * static_cast<size_t>(n));
      v = copy.get();
    }
  }
  std::unique_ptr<double[]> copy;
  double* v;
};

}  // namespace

// An odd count has one middle element, such as index 2 of 5. An even count averages two, such as
// indexes 1 and 2 of 4. The second selection may run on the array the first one reordered, since
// rank does not depend on order.
double median(double* values, int64_t n, bool inPlace) {
  Work w(values, n, inPlace);
  if (n % 2) return quickSelect(w.v, 0, n, (n - 1) / 2);
  const double b = quickSelect(w.v, 0, n, n / 2);
  const double a = quickSelect(w.v, 0, n, n / 2 - 1);
  return 0.5 * (a + b);
}

// Ranks count from 1, so rank c is at index c - 1. For 10, 20, 30, 40 and p = 50, pos is 2.5, d is
// 20, e is 30, and the result is 25.
double percentile(double* values, int64_t n, bool inPlace, double p) {
  Work w(values, n, inPlace);
  if (p <= 0) return quickSelect(w.v, 0, n, 0);
  const double pos = p >= 100 ? static_cast<double>(n) : p * static_cast<double>(n + 1) / 100;
  const double c = std::floor(pos);
  // Small samples reach past the data and are clamped: with n = 4, p = 10 gives pos 0.5 and so the
  // minimum, and p = 95 gives 4.75 and so the maximum.
  if (c <= 0) return quickSelect(w.v, 0, n, 0);
  if (c >= static_cast<double>(n)) return quickSelect(w.v, 0, n, n - 1);
  const int64_t ci = static_cast<int64_t>(c);
  const double d = quickSelect(w.v, 0, n, ci - 1);
  const double e = quickSelect(w.v, 0, n, ci);
  return d + (e - d) * (pos - c);
}

// Divides by n - 1, so it needs at least two values; a single one yields NaN.
double sampleStdDev(const double* values, int64_t n) {
  double sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += values[i];
  const double mean = sum / static_cast<double>(n);
  double squares = 0;
  for (int64_t i = 0; i < n; ++i) squares += (values[i] - mean) * (values[i] - mean);
  return std::sqrt(squares / static_cast<double>(n - 1));
}

}  // namespace cnv
}  // namespace galvorin
