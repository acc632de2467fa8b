/*
 * Keeps a targets-by-samples table of doubles as one heap array per row, with conversions, edits,
 * medians and a text form. Row edits keep rowData_, rowMedians_ and targets_ in step by index,
 * column edits do the same for columnMedians_ and sampleNames_, and an empty targets_ or
 * sampleNames_ means unset. An edit clears the flag of the medians it can have changed, and
 * computeMedians later refills just the stale ones. The reader puts target records and names into
 * a shared store and gives the matrix pointers into it; clone and appendColumns pass the stores on
 * so that those pointers stay valid.
 */
#include "algo/cnv/target_weight_matrix.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>

#include "algo/cnv/cnv_debug.h"
#include "algo/cnv/text_file.h"
#include "base/error.h"
#include "base/error_catalog.h"
#include "base/text.h"

namespace galvorin {
namespace cnv {
namespace {

// The trailing () value-initialises the array to 0.0; without it the doubles would be
// indeterminate. The array joins rowData_ or a list that replaces it, so the matrix frees it with
// delete[].
double* zeroRow(int32_t cols) { return new double[static_cast<size_t>(cols)](); }

// NaN for an empty row, so a matrix without samples still gets one entry per target. The pointer
// passed on is the matrix's live row, in which the position of a value is its sample, and not a
// scratch copy as for columns in computeMedians.
double copyMedian(const double* values, int32_t n) {
  if (n <= 0) return std::numeric_limits<double>::quiet_NaN();
  return median(const_cast<double*>(values), n, false);
}

}  // namespace

// Both validity flags keep their false default, so the first request computes the medians. The
// vectors are sized all the same, because removeRow and removeColumn erase an entry by index even
// while the medians are stale.
TargetWeightMatrix::TargetWeightMatrix(int32_t rows, int32_t cols, std::vector<double*> rowArrays)
    : Matrix(rows, cols),
      rowData_(std::move(rowArrays)),
      rowMedians_(static_cast<size_t>(rows)),
      columnMedians_(static_cast<size_t>(cols)) {}

TargetWeightMatrix::TargetWeightMatrix(int32_t rows, int32_t cols)
    : Matrix(rows, cols),
      rowMedians_(static_cast<size_t>(rows), 0.0),
      columnMedians_(static_cast<size_t>(cols), 0.0),
      rowMediansValid_(true),
      columnMediansValid_(true) {
  rowData_.reserve(static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; ++r) rowData_.push_back(zeroRow(cols));
}

// A deep copy of the values only: target records and sample names stay unset, so the row edits
// skip targets_ and matchTargets fails unless there are no rows.
TargetWeightMatrix::TargetWeightMatrix(const RowMajorMatrix& source)
    : Matrix(source.rows(), source.cols()),
      rowMedians_(static_cast<size_t>(source.rows())),
      columnMedians_(static_cast<size_t>(source.cols())) {
  for (int32_t r = 0; r < rows_; ++r) {
    double* row = new double[static_cast<size_t>(cols_)];
    for (int32_t c = 0; c < cols_; ++c) row[c] = source.get(r, c);
    rowData_.push_back(row);
  }
  // Both flags are still false here, so this fills the row and the column medians at once.
  computeMedians("all");
}

TargetWeightMatrix::~TargetWeightMatrix() {
  for (double* row : rowData_) delete[] row;
}

// The outer array and each row are separate new[] blocks, so the caller releases a result of 3
// rows with four delete[] calls.
double** TargetWeightMatrix::toRowArrays() const {
  double** out = new double*[static_cast<size_t>(rows_)];
  for (int32_t r = 0; r < rows_; ++r) {
    out[r] = new double[static_cast<size_t>(cols_)];
    std::memcpy(out[r], rowData_[r], sizeof(double) * static_cast<size_t>(cols_));
  }
  return out;
}

// Value (r, c) lands at r * cols_ + c: with 3 columns, (1, 2) goes to index 5. The offset is
// widened to 64 bits first, since rows times columns can exceed int32_t.
double* TargetWeightMatrix::toRowMajorArray() const {
  double* out = new double[static_cast<size_t>(rows_) * static_cast<size_t>(cols_)];
  for (int32_t r = 0; r < rows_; ++r)
    std::memcpy(out + static_cast<int64_t>(r) * cols_, rowData_[r], sizeof(double) * static_cast<size_t>(cols_));
  return out;
}

// Value (r, c) lands at c * rows_ + r: with 2 rows, (1, 2) goes to index 5. The caller owns the
// array.
double* TargetWeightMatrix::toColumnMajorArray() const {
  double* out = new double[static_cast<size_t>(rows_) * static_cast<size_t>(cols_)];
  for (int32_t r = 0; r < rows_; ++r)
    for (int32_t c = 0; c < cols_; ++c) out[static_cast<int64_t>(c) * rows_ + r] = rowData_[r][c];
  return out;
}

TargetWeightMatrix* TargetWeightMatrix::clone() const {
  std::vector<double*> rows;
  rows.reserve(rowData_.size());
  for (const double* row : rowData_) {
    double* copy = new double[static_cast<size_t>(cols_)];
    std::memcpy(copy, row, sizeof(double) * static_cast<size_t>(cols_));
    rows.push_back(copy);
  }
  // The new matrix owns the copied row arrays from here on. Its constructor leaves the medians
  // sized but stale, which is why only valid ones are copied below.
  auto* m = new TargetWeightMatrix(rows_, cols_, std::move(rows));
  if (rowMediansValid_) m->rowMedians_ = rowMedians_;
  if (columnMediansValid_) m->columnMedians_ = columnMedians_;
  m->rowMediansValid_ = rowMediansValid_;
  m->columnMediansValid_ = columnMediansValid_;
  m->sampleNames_ = sampleNames_;
  m->targets_ = targets_;
  // Copying the shared_ptrs keeps the records and names behind the copied pointers alive even when
  // this matrix is destroyed before the clone.
  m->stores_ = stores_;
  return m;
}

double* TargetWeightMatrix::column(int32_t c) const {
  double* out = new double[static_cast<size_t>(rows_)];
  for (int32_t r = 0; r < rows_; ++r) out[r] = rowData_[r][c];
  return out;
}

// Recomputes what was asked for and is stale; a valid set costs nothing, and a mode other than the
// three known ones changes nothing.
void TargetWeightMatrix::computeMedians(const std::string& mode) {
  const bool all = mode == "all";
  if ((all || mode == "row") && !rowMediansValid_) {
    rowMedians_.assign(static_cast<size_t>(rows_), 0.0);
    for (int32_t r = 0; r < rows_; ++r) rowMedians_[r] = copyMedian(rowData_[r], cols_);
    rowMediansValid_ = true;
  }
  if ((all || mode == "column") && !columnMediansValid_) {
    columnMedians_.assign(static_cast<size_t>(cols_), 0.0);
    // Columns are not contiguous in memory, so each is gathered into this scratch buffer, which is
    // refilled per column and may therefore be reordered. It holds at least one element even
    // without rows, in which case the medians become NaN.
    std::unique_ptr<double[]> gathered(new double[static_cast<size_t>(rows_ > 0 ? rows_ : 1)]);
    for (int32_t c = 0; c < cols_; ++c) {
      for (int32_t r = 0; r < rows_; ++r) gathered[r] = rowData_[r][c];
      columnMedians_[c] = rows_ > 0 ? median(gathered.get(), rows_, true) : std::numeric_limits<double>::quiet_NaN();
    }
    columnMediansValid_ = true;
  }
}

std::vector<double> TargetWeightMatrix::rowMedians() {
  computeMedians("row");
  return rowMedians_;
}

std::vector<double> TargetWeightMatrix::columnMedians() {
  computeMedians("column");
  return columnMedians_;
}

// The index must be valid, as nothing checks it. The other rows keep their values, so their
// medians stay as valid as they were; each column has lost a value, so the column medians go
// stale.
void TargetWeightMatrix::removeRow(int32_t r) {
  delete[] rowData_[r];
  rowData_.erase(rowData_.begin() + r);
  rowMedians_.erase(rowMedians_.begin() + r);
  if (!targets_.empty()) targets_.erase(targets_.begin() + r);
  // rowMediansValid_ is left alone on purpose: the entry of the removed row was erased above, and
  // the rest still match their rows.
  columnMediansValid_ = false;
  --rows_;
}

// Compacts in one pass: removing {1, 3} from five rows frees those two and moves rows 0, 2 and 4
// to 0, 1 and 2. The list must ascend without repeats, since the cursor moves on only when its
// current entry is met: with {3, 1}, row 1 would stay.
void TargetWeightMatrix::removeRows(const std::vector<int32_t>& list) {
  if (list.empty()) return;
  size_t next = 0, kept = 0;
  for (int32_t r = 0; r < rows_; ++r) {
    if (next < list.size() && list[next] == r) {
      delete[] rowData_[r];
      ++next;
      continue;
    }
    // kept never exceeds r, so this overwrites a slot whose pointer has already been moved down or
    // freed, and no array is lost.
    rowData_[kept] = rowData_[r];
    rowMedians_[kept] = rowMedians_[r];
    if (!targets_.empty()) targets_[kept] = targets_[r];
    ++kept;
  }
  rowData_.resize(kept);
  rowMedians_.resize(kept);
  if (!targets_.empty()) targets_.resize(kept);
  rows_ = static_cast<int32_t>(kept);
  columnMediansValid_ = false;
}

// Closes the gap inside each row without reallocating: for column 1 of 4, two doubles move left by
// one. The arrays keep their old length, which delete[] does not mind, and only the first cols_
// values count.
void TargetWeightMatrix::removeColumn(int32_t c) {
  for (double* row : rowData_)
    std::memmove(row + c, row + c + 1, sizeof(double) * static_cast<size_t>(cols_ - c - 1));
  columnMedians_.erase(columnMedians_.begin() + c);
  if (!sampleNames_.empty()) sampleNames_.erase(sampleNames_.begin() + c);
  rowMediansValid_ = false;
  // Lowered last, because the length of the move above is computed from the old column count.
  --cols_;
}

void TargetWeightMatrix::removeColumnByName(const std::string& name) {
  for (size_t c = 0; c < sampleNames_.size(); ++c) {
    if (sampleNames_[c] && name == sampleNames_[c]) {
      removeColumn(static_cast<int32_t>(c));
      return;
    }
  }
}

void TargetWeightMatrix::appendColumns(const TargetWeightMatrix& other) {
  // Checked before anything changes, so a mismatch leaves the matrix as it was. Only the number of
  // rows is compared; that the rows stand for the same targets in the same order is up to the
  // caller, who can ask matchTargets.
  if (other.rows_ != rows_) throw std::invalid_argument("Invalid matrix dimension.");
  sampleNames_.insert(sampleNames_.end(), other.sampleNames_.begin(), other.sampleNames_.end());
  const int32_t cols = cols_ + other.cols_;
  for (int32_t r = 0; r < rows_; ++r) {
    // Rows have no spare capacity, so each is rebuilt at the joint width: 3 own columns and 2
    // others give 5 doubles, with ours first.
    double* row = new double[static_cast<size_t>(cols)];
    std::memcpy(row, rowData_[r], sizeof(double) * static_cast<size_t>(cols_));
    std::memcpy(row + cols_, other.rowData_[r], sizeof(double) * static_cast<size_t>(other.cols_));
    delete[] rowData_[r];
    rowData_[r] = row;
  }
  cols_ = cols;
  // Only the length matters here, because both flags are cleared below and the values are
  // recomputed on demand.
  columnMedians_.resize(static_cast<size_t>(cols_));
  // The other's records must outlive us when it goes first.
  for (const auto& st : other.stores_)
    if (std::find(stores_.begin(), stores_.end(), st) == stores_.end()) stores_.push_back(st);
  rowMediansValid_ = columnMediansValid_ = false;
}

// With rows A, B, C and targets C, A, D, the result is the array of C, the array of A and a new
// zero row, and B is freed. The given pointers become targets_, so their records must outlive the
// matrix unless one of its stores holds them.
void TargetWeightMatrix::reorderRows(const std::vector<const CnvTarget*>& targets) {
  // emplace ignores a name already present, so the first row of a repeated name is the one found.
  // Rows beyond the end of targets_ have no name, cannot be matched and are dropped.
  std::map<std::string, int32_t> byName;
  for (int32_t r = 0; r < rows_; ++r)
    if (static_cast<size_t>(r) < targets_.size()) byName.emplace(targets_[r]->name, r);
  std::vector<double*> rows;
  rows.reserve(targets.size());
  std::vector<bool> used(rowData_.size(), false);
  for (const CnvTarget* t : targets) {
    auto it = byName.find(t->name);
    if (it != byName.end() && !used[it->second]) {
      rows.push_back(rowData_[it->second]);
      used[it->second] = true;
    } else if (it != byName.end()) {
      // A name listed twice gets a copy of its row: one array per row, each owned once.
      double* copy = new double[static_cast<size_t>(cols_)];
      std::memcpy(copy, rowData_[it->second], sizeof(double) * static_cast<size_t>(cols_));
      rows.push_back(copy);
    } else {
      rows.push_back(zeroRow(cols_));
    }
  }
  // Arrays marked as used now belong to the new list, so only the unclaimed ones are freed before
  // the swap.
  for (size_t r = 0; r < rowData_.size(); ++r)
    if (!used[r]) delete[] rowData_[r];
  rowData_.swap(rows);
  targets_ = targets;
  rows_ = static_cast<int32_t>(rowData_.size());
  rowMedians_.resize(rowData_.size());
  rowMediansValid_ = columnMediansValid_ = false;
}

// The end of a target takes no part in either comparison. Contigs are compared as C strings, so
// they must not be null.
bool TargetWeightMatrix::matchTargets(const std::vector<const CnvTarget*>& targets, bool ordered) const {
  if (targets.size() != static_cast<size_t>(rows_) || targets_.size() != targets.size()) {
    if (cnvDebugLevel() >= 1)
      std::fprintf(stderr, "Number of rows do not match: %u vs. %u.\n", static_cast<unsigned>(targets.size()),
                   static_cast<unsigned>(rows_));
    return false;
  }
  if (ordered) {
    for (size_t i = 0; i < targets.size(); ++i) {
      const CnvTarget& a = *targets[i];
      const CnvTarget& b = *targets_[i];
      if (std::strcmp(a.contig, b.contig) != 0 || a.start != b.start || a.name != b.name) {
        if (cnvDebugLevel() >= 1)
          std::fprintf(stderr, "mismatch row: %s:%u-%u vs. %s:%u-%u", a.contig, a.start, a.end, b.contig, b.start,
                       b.end);
        return false;
      }
    }
    return true;
  }
  // Equal counts were established above, so it is enough to look up each given target among ours.
  std::map<std::string, const CnvTarget*> byName;
  for (const CnvTarget* t : targets_) byName.emplace(t->name, t);
  for (const CnvTarget* t : targets) {
    auto it = byName.find(t->name);
    if (it == byName.end() || std::strcmp(it->second->contig, t->contig) != 0 || it->second->start != t->start)
      return false;
  }
  return true;
}

void TargetWeightMatrix::writeTargetWeights(const std::string& path) const {
  std::FILE* f = openTextFile(path);
  std::fputs("##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname", f);
  for (const char* s : sampleNames_) std::fprintf(f, "\t%s", s ? s : "");
  std::fputc('\n', f);
  for (int32_t r = 0; r < rows_; ++r) {
    const CnvTarget* t = static_cast<size_t>(r) < targets_.size() ? targets_[r] : nullptr;
    std::fprintf(f, "%s\t%d\t%d\t%s\t", t ? t->contig : "", t ? static_cast<int>(t->start) : 0,
                 t ? static_cast<int>(t->end) : 0, t ? t->name.c_str() : "");
    // The name field above already ends in a tab, so the first value goes without one. "%g" keeps
    // six significant digits: 1234567 is written as 1.23457e+06 and does not read back exactly.
    for (int32_t c = 0; c < cols_; ++c) std::fprintf(f, c ? "\t%g" : "%g", rowData_[r][c]);
    std::fputc('\n', f);
  }
  closeTextFile(f, path);
}

namespace {

// Spaces, tabs and the CR of a CRLF line end, at both ends.
std::string strip(const std::string& s) {
  // Tabs at the ends go too, so a trailing tab after the last value does not count as a further
  // field, and a line of blanks becomes empty.
  const char* ws = " \t\r\n\f\v";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

// A column counts as empty when none of its values is above 0, so one holding only negative ratios
// is listed as well, and without rows every column is.
std::vector<std::string> TargetWeightMatrix::emptyColumns() const {
  std::vector<std::string> out;
  for (int32_t c = 0; c < cols(); ++c) {
    bool any = false;
    for (int32_t r = 0; r < rows() && !any; ++r) any = get(r, c) > 0;
    if (any) continue;
    const bool named = static_cast<size_t>(c) < sampleNames_.size() && sampleNames_[c];
    out.push_back(named ? std::string(sampleNames_[c]) : "column " + std::to_string(c + 1));
  }
  return out;
}

TargetWeightMatrix* TargetWeightMatrix::readTargetWeights(const std::string& path, bool oneBased, Values values) {
  std::ifstream in(path);
  // The deques matter: push_back on a deque leaves existing elements where they are, so the
  // pointers taken to records and to name characters stay valid while the file is read. A vector
  // would move them as it grows.
  auto store = std::make_shared<Store>();
  std::vector<const char*> names;
  std::vector<const CnvTarget*> targets;
  std::vector<double*> rows;
  auto freeRows = [&rows] {
    for (double* r : rows) delete[] r;
  };
  size_t sampleCount = 0;
  std::string line;
  std::vector<std::string> fields;
  int64_t lineNumber = 0;
  bool warnedExtra = false;
  // The row arrays are raw until the matrix takes them over, so they are freed before the throw.
  auto fail = [&](const char* message) {
    freeRows();
    ErrorContext where;
    where.path = path;
    where.line = lineNumber;
    throw Error(message, where);
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    // getline sets eof together with a successful read only when the last line has no newline.
    // Comment lines are held to this too, as the test comes before they are skipped.
    if (in.eof()) fail("The input file is cut in the middle of a line.");
    if (!line.empty() && line[0] == '#') continue;
    fields = splitByChar(strip(line), '\t');
    if (fields[0] == "contig") {
      if (fields.size() < 5) fail("Incomplete header in the input file.");
      // More samples after rows were read would leave those rows short of values.
      if (!rows.empty()) fail("The input file has a header line after its data lines.");
      for (size_t i = 4; i < fields.size(); ++i) {
        store->names.push_back(fields[i]);
        names.push_back(store->names.back().c_str());
      }
      // Header lines before the first data row add up, in step with names: two of them with 2 and
      // 3 samples make 5 value columns.
      sampleCount += fields.size() - 4;
      continue;
    }
    // Tested before blank lines are skipped, so apart from '#' lines nothing, not even a blank
    // line, may precede the header.
    if (sampleCount == 0) fail("Ill-constructed input data file.");
    // Blank lines aside, a short row is a damaged file: leaving it out would drop a
    // target. Fields after the last sample are ignored, but not unseen.
    if (fields.size() == 1 && fields[0].empty()) continue;
    if (fields.size() < 4 + sampleCount) {
      const std::string what = "The input file has a line of " + std::to_string(fields.size()) +
                               " fields where the header has " + std::to_string(4 + sampleCount) + ".";
      fail(what.c_str());
    }
    if (fields.size() > 4 + sampleCount && !warnedExtra) {
      std::fprintf(stderr, "Warning: %s line %ld has %zu fields where the header has %zu; fields after the last sample are ignored\n",
                   path.c_str(), static_cast<long>(lineNumber), fields.size(), 4 + sampleCount);
      warnedExtra = true;
    }
    // strtoul / strtod would read a word as 0: a count matrix that says something
    // else than a number is refused, not taken as zeros.
    char* endp = nullptr;
    CnvTarget t;
    errno = 0;
    const unsigned long start = std::strtoul(fields[1].c_str(), &endp, 0);
    if (fields[1].empty() || *endp || errno) fail("Invalid target start in the input file.");
    const unsigned long end = std::strtoul(fields[2].c_str(), &endp, 0);
    if (fields[2].empty() || *endp || errno) fail("Invalid target end in the input file.");
    t.start = static_cast<uint32_t>(start - (oneBased ? 1 : 0));
    t.end = static_cast<uint32_t>(end);
    t.name = fields[3];
    store->names.push_back(fields[0]);
    t.contig = store->names.back().c_str();
    double* row = new double[sampleCount];
    // Listed before its values are parsed, so that a bad value below frees this row along with the
    // others.
    rows.push_back(row);
    for (size_t c = 0; c < sampleCount; ++c) {
      row[c] = std::strtod(fields[4 + c].c_str(), &endp);
      if (fields[4 + c].empty() || *endp) fail("Invalid value in the input file.");
      // strtod accepts "nan" and "inf" and turns an overflow into infinity, so finiteness needs
      // its own test.
      if (!std::isfinite(row[c])) fail("Invalid value in the input file: not a finite number.");
      if (values == Values::kCounts && (row[c] < 0 || row[c] > kMaxCount))
        fail("Invalid value in the input file: a read count below 0 or above 1e12.");
    }
    store->targets.push_back(std::move(t));
    targets.push_back(&store->targets.back());
  }
  // Also reached when the file could not be opened, since getline then fails at once. The line
  // number is set to -1 because no single line is to blame.
  if (rows.empty()) {
    lineNumber = -1;
    fail("Incorrect input target weights file.");
  }
  // The matrix owns the row arrays from here on, so fail() must not be called after this line: it
  // would free them a second time.
  auto* m = new TargetWeightMatrix(static_cast<int32_t>(rows.size()), static_cast<int32_t>(sampleCount), rows);
  m->sampleNames_ = std::move(names);
  m->targets_ = std::move(targets);
  m->stores_.push_back(std::move(store));
  return m;
}

}  // namespace cnv
}  // namespace galvorin
