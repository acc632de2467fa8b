// Small dense matrices of doubles for the copy-number code, and the order statistics
// the whole family shares.
//
// Matrix is the abstract element interface; RowMajorMatrix keeps element (r, c) at
// r * cols + c, ColumnMajorMatrix at c * rows + r (the layout LAPACK expects).
// TargetWeightMatrix (target_weight_matrix.h) keeps one array per row instead.
//
// Ownership: a matrix owns its element store. Built from an array it takes the array
// over (allocated with new[]); built without one it allocates rows x cols doubles and
// leaves them uninitialised. Arrays returned by the to*Array operations belong to the
// caller (delete[]; freeRowArrays for toRowArrays).
//
// Errors: get/set of the two plain classes check their indexes and throw
// std::invalid_argument("Row/Column index exceeds the matrix dimension."); the
// arithmetic checks shapes first ("Invalid matrix dimension.") and writes nothing on
// a mismatch.
//
// Thread-safety: none inside; a matrix is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace galvorin {
namespace cnv {

class RowMajorMatrix;

class Matrix {
 public:
  Matrix(int32_t rows, int32_t cols) : rows_(rows), cols_(cols) {}
  virtual ~Matrix() {}
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  virtual double get(int32_t row, int32_t col) const = 0;
  virtual void set(int32_t row, int32_t col, double value) = 0;
  // rows arrays of cols doubles; free with freeRowArrays.
  virtual double** toRowArrays() const;
  virtual double* toRowMajorArray() const;
  virtual double* toColumnMajorArray() const;

  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }

  // c := this * b. Sums run over k in ascending order.
  void multiply(const Matrix& b, Matrix& c) const;
  // c := this - a (a and c may be one object).
  void subtract(const Matrix& a, Matrix& c) const;
  // c := a + this.
  void add(const Matrix& a, Matrix& c) const;
  // A new cols x rows matrix; the caller owns it.
  RowMajorMatrix* transpose() const;
  std::vector<double> columnMeans() const;
  // Plain-text dump: the header line when not empty, then per row an optional label
  // and tab, then the "%g" values separated by tabs. Throws std::runtime_error naming
  // the file when it cannot be opened, written or closed.
  void writeText(const std::string& path, const std::string& header, const std::vector<std::string>& labels) const;

 protected:
  // Storage order the arithmetic may index directly; kOther goes through get/set.
  enum class Layout { kOther, kRowMajor, kColumnMajor };
  // Element store of the plain classes; null for classes with their own store.
  const double* store() const { return data_; }

  int32_t rows_;
  int32_t cols_;
  double* data_ = nullptr;
  Layout layout_ = Layout::kOther;
};

// Frees what toRowArrays returned (null allowed).
void freeRowArrays(double** arrays, int32_t count);

class RowMajorMatrix : public Matrix {
 public:
  // data: null to allocate, else an array of rows * cols doubles taken over.
  RowMajorMatrix(int32_t rows, int32_t cols, double* data = nullptr);
  ~RowMajorMatrix() override;
  double get(int32_t row, int32_t col) const override;
  void set(int32_t row, int32_t col, double value) override;
  double* toRowMajorArray() const override;

  // One entry per row: the sample variance over the row's columns (n - 1), or its
  // square root with standardDeviation. The caller owns the array (delete[]).
  double* rowVariances(bool standardDeviation) const;
  double* data() { return data_; }
};

class ColumnMajorMatrix : public Matrix {
 public:
  ColumnMajorMatrix(int32_t rows, int32_t cols, double* data = nullptr);
  explicit ColumnMajorMatrix(const RowMajorMatrix& source);
  ~ColumnMajorMatrix() override;
  double get(int32_t row, int32_t col) const override;
  void set(int32_t row, int32_t col, double value) override;
  double* toColumnMajorArray() const override;
  double* data() { return data_; }
};

// Order statistics on plain arrays. With inPlace false they work on a private copy;
// with inPlace true they reorder the caller's array.
//
// Rearranges values[lo..hi] around values[pivotIndex]: the returned position holds
// the pivot value, nothing before it is greater and nothing after it smaller. A NaN
// pivot returns pivotIndex untouched. Throws std::invalid_argument("Failed to perform
// array partition.") unless lo <= pivotIndex <= hi.
int64_t partitionAround(double* values, int64_t lo, int64_t hi, int64_t pivotIndex);
// The k-th smallest (from 0) of values[first .. count - 1]; NaN when a NaN pivot is
// met.
double quickSelect(double* values, int64_t first, int64_t count, int64_t k);
// n > 0.
double median(double* values, int64_t n, bool inPlace);
// p in percent, interpolated at p * (n + 1) / 100; n > 0.
double percentile(double* values, int64_t n, bool inPlace, double p);
double sampleStdDev(const double* values, int64_t n);

}  // namespace cnv
}  // namespace galvorin
