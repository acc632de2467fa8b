// The panel of normals' HDF5 file. Every dataset sits in a group named after it;
// matrices are doubles, target lists and names variable-length strings, a target
// being three strings (contig, 1-based start, end).
#include <H5Cpp.h>
#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/cnv/panel_of_normals.h"
#include "base/error_catalog.h"

namespace galvorin {
namespace cnv {
namespace {

// Moves a panel of normals between memory and its HDF5 file. PanelOfNormals::write opens the file
// and passes the panel's fields to a PanelWriter, through helpers that first bring matrices into
// the file's layout. PanelOfNormals::load runs the other way: it reads names, lists and vectors,
// builds targets and matrices from them, and has checkShapes compare the dimensions before the
// panel's counts are taken from the matrices. The two directions must agree on dataset paths, on
// which dimension is innermost and on the shift between 0-based and 1-based starts.
class PanelWriter {
 public:
  // Keeps a reference, so the file must outlive the writer.
  explicit PanelWriter(H5::H5File& file) : file_(file) {}

  // One staging array for every matrix of the file, so that each write touches fresh
  // memory once, not once per matrix.
  double* buffer(int64_t n) {
    // At least one element is allocated, so the pointer is valid even for an empty matrix.
    const size_t want = static_cast<size_t>(n > 0 ? n : 1);
    // The array grows but never shrinks, and its old contents are not carried over. A pointer from
    // an earlier call must not be used after the next one: fill the array, write it, then ask
    // again.
    if (want > bufferSize_) {
      buffer_.reset(new double[want]);
      bufferSize_ = want;
    }
    return buffer_.get();
  }

  // Writes data as one dataset; dims go from outermost to innermost and their product is the
  // number of doubles read from data. Null data, a zero dimension or a dataset already in the file
  // makes this return without writing, so callers can pass absent parts of a panel without testing
  // them first.
  void doubles(const std::string& path, const double* data, std::vector<hsize_t> dims) {
    for (hsize_t d : dims)
      if (d == 0 || !data) return;
    if (!prepare(path)) return;
    H5::DataSpace space(static_cast<int>(dims.size()), dims.data());
    // Fletcher-32 checksums per chunk: a panel damaged on disk fails to load instead
    // of changing the calls. Filters need chunks; these stay below 64 MiB each.
    std::vector<hsize_t> chunk = dims;
    // Halves the longest side, rounding up, until a chunk fits. For 200000 x 100 doubles the size
    // is 160,000,000 bytes, above 67,108,864; 100000 x 100 is still 80,000,000, and 50000 x 100
    // with 40,000,000 is accepted. Rounding up keeps each side at 1 or more.
    for (;;) {
      hsize_t n = sizeof(double);
      for (hsize_t d : chunk) n *= d;
      if (n <= (hsize_t(1) << 26)) break;
      auto largest = std::max_element(chunk.begin(), chunk.end());
      *largest = (*largest + 1) / 2;
    }
    H5::DSetCreatPropList props;
    props.setChunk(static_cast<int>(chunk.size()), chunk.data());
    props.setFletcher32();
    H5::DataSet set = file_.createDataSet(path, H5::PredType::NATIVE_DOUBLE, space, props);
    set.write(data, H5::PredType::NATIVE_DOUBLE);
  }

  // Writes a one-dimensional list of strings. An empty list creates no dataset, nor does a path
  // that already exists.
  void strings(const std::string& path, const std::vector<std::string>& values) {
    if (values.empty() || !prepare(path)) return;
    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    // The pointers borrow the characters of values, which must stay unchanged until the write
    // below is done.
    for (const std::string& v : values) pointers.push_back(v.c_str());
    const hsize_t dims[1] = {values.size()};
    H5::DataSpace space(1, dims);
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    H5::DataSet set = file_.createDataSet(path, type, space);
    set.write(pointers.data(), type);
  }

  // Flattens each target into three neighbouring strings, so a target with start 99 and end 200 on
  // chr1 becomes "chr1", "100", "200". The makeTargets lambda in load reads them back in the same
  // steps of three.
  void targets(const std::string& path, const std::vector<const CnvTarget*>& list) {
    if (list.empty()) return;
    const double columns = 3.0;
    // Shared by all target lists of the file: the first call creates it, and later calls find it
    // there and leave it alone.
    doubles("/num_target_cols/values", &columns, {1});
    std::vector<std::string> flat;
    flat.reserve(3 * list.size());
    for (const CnvTarget* t : list) {
      flat.push_back(t->contig ? t->contig : "");
      // The cast comes before the addition, so with a 64-bit unsigned long the largest 32-bit
      // start does not wrap to 0.
      flat.push_back(std::to_string(static_cast<unsigned long>(t->start) + 1));
      flat.push_back(std::to_string(t->end));
    }
    strings(path, flat);
  }

 private:
  // Creates the dataset's group when absent; false when the dataset is already there.
  bool prepare(const std::string& path) {
    // The library refuses to look a name up under a group that does not exist.
    const std::string group = path.substr(0, path.rfind('/'));
    if (!group.empty() && !file_.nameExists(group)) {
      file_.createGroup(group);
      // A group created just now is empty, so the dataset cannot exist yet and needs no lookup.
      return true;
    }
    return !file_.nameExists(path);
  }

  H5::H5File& file_;
  std::unique_ptr<double[]> buffer_;
  size_t bufferSize_ = 0;
};

// Keeps the order of the list, because load pairs names with targets by position.
std::vector<std::string> namesOf(const std::vector<const CnvTarget*>& list) {
  std::vector<std::string> out;
  for (const CnvTarget* t : list) out.push_back(t->name);
  return out;
}

// A null name becomes an empty string instead of being skipped: load demands exactly one name per
// sample column.
std::vector<std::string> namesOf(const std::vector<const char*>& list) {
  std::vector<std::string> out;
  for (const char* s : list) out.push_back(s ? s : "");
  return out;
}

// A missing matrix yields an empty list, for which the writer creates no dataset.
std::vector<const CnvTarget*> targetsOf(const TargetWeightMatrix* m) {
  return m ? m->targets() : std::vector<const CnvTarget*>();
}

// Edge of a transpose tile in elements; 64 doubles take 512 bytes. It affects speed alone, since
// the min() bounds in the loops handle sizes that are not a multiple of it.
constexpr int64_t kTile = 64;

// A matrix as [cols][rows] (rows innermost): the column-major array.
void transposed(PanelWriter& w, const std::string& path, ColumnMajorMatrix* m) {
  if (!m) return;
  // No copy is needed: element (r, c) sits at c * rows + r in memory, which is also its place in a
  // [cols][rows] dataset. With 3 rows, element (1, 2) is at index 7 in both.
  w.doubles(path, m->data(), {static_cast<hsize_t>(m->cols()), static_cast<hsize_t>(m->rows())});
}

// The same for one array per row, tile by tile (see asStored).
void transposed(PanelWriter& w, const std::string& path, const TargetWeightMatrix* m) {
  if (!m) return;
  const int64_t rows = m->rows(), cols = m->cols();
  double* a = w.buffer(rows * cols);
  // Takes 64 rows at a time and steps through their columns together, so the output is filled in
  // short contiguous runs. With 5 rows, element (2, 3) lands at 3 * 5 + 2 = 17.
  for (int64_t r0 = 0; r0 < rows; r0 += kTile)
    for (int64_t c = 0; c < cols; ++c)
      for (int64_t r = r0; r < std::min(rows, r0 + kTile); ++r) a[c * rows + r] = m->row(static_cast<int32_t>(r))[c];
  w.doubles(path, a, {static_cast<hsize_t>(cols), static_cast<hsize_t>(rows)});
}

// A column-major matrix as [rows][cols]. The transpose goes tile by tile: walking
// either side with a stride of a whole 200k-target column costs a cache miss per
// element, more than the write itself.
void asStored(PanelWriter& w, const std::string& path, ColumnMajorMatrix* m) {
  if (!m) return;
  const int64_t rows = m->rows(), cols = m->cols();
  const double* in = m->data();
  double* a = w.buffer(rows * cols);
  // Moves each element from c * rows + r to r * cols + c. In a 3 x 4 matrix, element (1, 2) goes
  // from index 7 to index 6.
  for (int64_t r0 = 0; r0 < rows; r0 += kTile)
    for (int64_t c0 = 0; c0 < cols; c0 += kTile)
      for (int64_t c = c0; c < std::min(cols, c0 + kTile); ++c)
        for (int64_t r = r0; r < std::min(rows, r0 + kTile); ++r) a[r * cols + c] = in[c * rows + r];
  w.doubles(path, a, {static_cast<hsize_t>(rows), static_cast<hsize_t>(cols)});
}

}  // namespace

// Writes the whole panel, replacing what the file at path held. Parts that are null or empty are
// left out without an error, although load insists on nearly all of them.
void PanelOfNormals::write(const std::string& path) const {
  // Stops the library from printing its own error stack; failures still arrive as exceptions and
  // are reported from the catch blocks.
  H5::Exception::dontPrint();
  std::unique_ptr<H5::H5File> file;
  try {
    file.reset(new H5::H5File(path, H5F_ACC_TRUNC));
  } catch (const H5::Exception&) {
    throw std::invalid_argument("Failed to open Panel of Normals input file.");
  }
  // Cleared so that a nonzero value in the catch below comes from this block and not from earlier
  // work. It decides whether the system's error text or the library's message is reported.
  errno = 0;
  try {
    PanelWriter w(*file);
    w.doubles("/version/values", &version, {1});
    w.targets("/targets/block0_values", targetsOf(fntMatrix));
    w.targets("/raw_targets/block0_values", rawTargets);
    w.targets("/log_normals_targets/block0_values", targetsOf(logNormals));
    w.doubles("/target_factors/values", targetFactors.data(), {targetFactors.size()});
    w.doubles("/target_variances/block0_values", targetVariances.get(), {static_cast<hsize_t>(nTargets)});
    // Every matrix dataset ends up with targets as its innermost dimension. The counts, log
    // normals and reduced panel hold targets as rows and are transposed; the two pseudo-inverses
    // already hold targets as columns and are written as they stand. load undoes exactly this
    // choice, so a change here needs the same change there.
    transposed(w, "/fnt_control_matrix/block0_values", fntMatrix);
    transposed(w, "/log_normals/block0_values", logNormals);
    asStored(w, "/log_normals_pinv/block0_values", logNormalsPinv.get());
    transposed(w, "/reduced_pon/block0_values", reducedPon.get());
    asStored(w, "/reduced_pon_pinv/block0_values", reducedPonPinv.get());
    w.strings("/target_factors/index", namesOf(targetsOf(fntMatrix)));
    w.strings("/raw_targets/index", namesOf(rawTargets));
    // The reduced panel has the same rows as logNormals, so its target names come from there.
    w.strings("/reduced_pon/axis1", namesOf(targetsOf(logNormals)));
    if (fntMatrix) w.strings("/fnt_control_matrix/axis0", namesOf(fntMatrix->sampleNames()));
    if (logNormals) w.strings("/log_normals/block0_items", namesOf(logNormals->sampleNames()));
    // nSingular is -1 after loading a file without singular values. Clamping it to 0 makes the
    // writer skip the dataset; cast directly, -1 would become an enormous dimension.
    w.doubles("/log_normals_singular_values/block0_values", singularValues.get(),
              {static_cast<hsize_t>(nSingular > 0 ? nSingular : 0)});
    // Closed inside the try block so that an error raised while closing is reported like a failed
    // write.
    file->close();
  } catch (const H5::Exception& e) {
    if (errno)
      throw std::runtime_error(formatError("%s: Failed to write to file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
    throw std::runtime_error(e.getDetailMsg());
  }
}


namespace {

// A dataset that is there but cannot be read is damaged (a checksum that fails, a
// cut file): say so with the file and dataset, not that the dataset is missing.
void throwIfDamaged(H5::H5File& file, const std::string& path, const H5::Exception& e) {
  // Stays false when the lookup itself throws, as it does if the parent group is missing. The
  // function then returns and the caller reports the dataset as not found.
  bool present = false;
  try {
    present = file.nameExists(path);
  } catch (const H5::Exception&) {
  }
  if (present)
    throw std::runtime_error("CNV: panel of normals " + file.getFileName() + ": dataset " + path +
                             " cannot be read (the file is damaged): " + e.getDetailMsg());
}

// Reads all strings of a dataset as one flat list, whatever its rank. The failure text is thrown
// when the dataset is absent; one that exists but cannot be read gets the message from
// throwIfDamaged.
std::vector<std::string> readStrings(H5::H5File& file, const std::string& path, const char* failure) {
  try {
    H5::DataSet set = file.openDataSet(path);
    H5::DataSpace space = set.getSpace();
    hsize_t n = static_cast<hsize_t>(space.getSimpleExtentNpoints());
    std::vector<char*> pointers(n, nullptr);
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    set.read(pointers.data(), type);
    std::vector<std::string> out;
    out.reserve(n);
    for (char* p : pointers) out.push_back(p ? p : "");
    // The library allocated each string during the read. They are released here with the same type
    // and space, after the copies in out have been made.
    H5Dvlen_reclaim(type.getId(), space.getId(), H5P_DEFAULT, pointers.data());
    return out;
  } catch (const H5::Exception& e) {
    throwIfDamaged(file, path, e);
    std::fprintf(stderr, "Dataset at %s is not found.\n", path.c_str());
    throw std::runtime_error(failure);
  }
}

// The dataset's doubles in file order and its dimensions.
std::vector<double> readDoubles(H5::H5File& file, const std::string& path, std::vector<hsize_t>* dims) {
  // HDF5 exceptions pass through to the caller, which decides what absence means: readVector and
  // readMatrix turn it into an error, while load accepts it for the singular values.
  H5::DataSet set = file.openDataSet(path);
  H5::DataSpace space = set.getSpace();
  const int rank = space.getSimpleExtentNdims();
  std::vector<hsize_t> d(static_cast<size_t>(rank > 0 ? rank : 0));
  if (rank > 0) space.getSimpleExtentDims(d.data());
  std::vector<double> out(static_cast<size_t>(space.getSimpleExtentNpoints()));
  if (!out.empty()) set.read(out.data(), H5::PredType::NATIVE_DOUBLE);
  if (dims) *dims = d;
  return out;
}

std::vector<double> readVector(H5::H5File& file, const std::string& path, const char* failure) {
  try {
    return readDoubles(file, path, nullptr);
  } catch (const H5::Exception& e) {
    throwIfDamaged(file, path, e);
    throw std::runtime_error(failure);
  }
}

// A two-dimensional dataset [a][b]; rows = a, cols = b.
std::vector<double> readMatrix(H5::H5File& file, const std::string& path, const char* failure, int32_t* a, int32_t* b) {
  try {
    std::vector<hsize_t> dims;
    std::vector<double> v = readDoubles(file, path, &dims);
    // This is not an H5::Exception, so it passes the catch below and reaches the caller with the
    // failure text unchanged.
    if (dims.size() != 2) throw std::runtime_error(failure);
    *a = static_cast<int32_t>(dims[0]);
    *b = static_cast<int32_t>(dims[1]);
    return v;
  } catch (const H5::Exception& e) {
    throwIfDamaged(file, path, e);
    std::fprintf(stderr, "Dataset at %s is not found.\n", path.c_str());
    throw std::runtime_error(failure);
  }
}

// Returns a new[] array that the caller must own. An empty vector still gives a non-null pointer.
double* copyOf(const std::vector<double>& v) {
  double* out = new double[v.size() > 0 ? v.size() : 1];
  std::copy(v.begin(), v.end(), out);
  return out;
}

}  // namespace

// Expects load to have set both TargetWeightMatrix pointers and the three decomposition matrices,
// since it dereferences them all. The first mismatch throws.
void PanelOfNormals::checkShapes(const std::string& path, size_t variances) const {
  // Every matrix of the panel is over its panel targets (the rows of logNormals) and
  // samples; the tangent step multiplies them without looking, so a panel whose
  // datasets disagree is refused here, not deep in a product.
  const int64_t targets = logNormals->rows(), samples = logNormals->cols();
  auto check = [&](const char* dataset, int64_t got, int64_t want, const char* what) {
    if (got != want)
      throw std::runtime_error("CNV: panel of normals " + path + ": dataset " + dataset + " has " +
                               std::to_string(got) + " " + what + " where /log_normals/block0_values has " +
                               std::to_string(want) + " (the datasets do not belong together)");
  };
  // A pseudo-inverse has the shape of the transposed matrix, so its rows are compared with samples
  // and its columns with targets.
  check("/log_normals_pinv/block0_values", logNormalsPinv->rows(), samples, "rows (samples)");
  check("/log_normals_pinv/block0_values", logNormalsPinv->cols(), targets, "columns (targets)");
  check("/reduced_pon/block0_values", reducedPon->rows(), targets, "targets");
  check("/reduced_pon_pinv/block0_values", reducedPonPinv->cols(), targets, "targets");
  check("/target_variances/block0_values", static_cast<int64_t>(variances), targets, "targets");
  // The number of eigen-samples has no counterpart in the log normals, so the two reduced matrices
  // are compared with each other.
  if (reducedPonPinv->rows() != reducedPon->cols())
    throw std::runtime_error("CNV: panel of normals " + path + ": dataset /reduced_pon_pinv/block0_values has " +
                             std::to_string(reducedPonPinv->rows()) + " eigen-samples where /reduced_pon/block0_values has " +
                             std::to_string(reducedPon->cols()));
  // Factors belong to the targets of fntMatrix, not to the panel targets: filterForPanel may have
  // removed further rows from logNormals after the factors were computed.
  if (targetFactors.size() != static_cast<size_t>(fntMatrix->rows()))
    throw std::runtime_error("CNV: panel of normals " + path + ": dataset /target_factors/values has " +
                             std::to_string(targetFactors.size()) + " targets where /fnt_control_matrix/block0_values has " +
                             std::to_string(fntMatrix->rows()));
}

// Fills the panel from a file made by write. Small datasets are read first, then targets and
// matrices are built from them; nSamples, nTargets and nEigen get their final values after
// checkShapes has passed.
void PanelOfNormals::load(const std::string& path) {
  H5::Exception::dontPrint();
  std::unique_ptr<H5::H5File> file;
  try {
    file.reset(new H5::H5File(path, H5F_ACC_RDONLY));
  } catch (const H5::Exception&) {
    throw std::invalid_argument("Failed to open Panel of Normals input file.");
  }
  errno = 0;
  try {
    H5::H5File& f = *file;
    // Stored, compared with nothing; a panel without it is not a panel file.
    const std::vector<double> v = readDoubles(f, "/version/values", nullptr);
    version = v.empty() ? std::nan("") : v[0];
    // fntMatrix and logNormals are created with new below, whereas createPanel points a panel at
    // matrices that others hold.
    ownsMatrices = true;
    // Names and lists are matched by position later: factorNames with targetList, rawNames with
    // rawList, and panelNames with panelList.
    const auto factorNames = readStrings(f, "/target_factors/index", "Failed to load target names from Panel of Normals input file.\n");
    const auto rawNames = readStrings(f, "/raw_targets/index", "Failed to load raw target names from Panel of Normals input file.\n");
    const auto panelNames = readStrings(f, "/reduced_pon/axis1", "Failed to load panel target names from Panel of Normals input file.\n");
    const auto targetList = readStrings(f, "/targets/block0_values", "Failed to load target list from Panel of Normals input file.\n");
    const auto rawList = readStrings(f, "/raw_targets/block0_values", "Failed to load raw target list from Panel of Normals input file.\n");
    const auto panelList = readStrings(f, "/log_normals_targets/block0_values", "Failed to load panel target list from Panel of Normals input file.\n");
    const auto sampleNames = readStrings(f, "/fnt_control_matrix/axis0", "Failed to load sample names from Panel of Normals input file.\n");
    const auto panelSamples = readStrings(f, "/log_normals/block0_items", "Failed to load panel sample names from Panel of Normals input file.\n");
    targetFactors = readVector(f, "/target_factors/values", "Failed to load target factors (raw target count medians values) from Panel of Normals input file.\n");
    const std::vector<double> variances = readVector(f, "/target_variances/block0_values", "Failed to load target variances from Panel of Normals input file.\n");
    targetVariances.reset(copyOf(variances));
    nTargets = static_cast<int32_t>(variances.size());

    // Rebuilds targets from triples of strings, so six strings give two targets. Surplus names are
    // ignored; too few names raise the given failure.
    auto makeTargets = [&](const std::vector<std::string>& flat, const std::vector<std::string>& names, const char* failure) {
      std::vector<const CnvTarget*> out;
      if (names.size() < flat.size() / 3) throw std::runtime_error(failure);
      for (size_t i = 0; i < flat.size() / 3; ++i) {
        // The target keeps a pointer into this stored string, and the returned list points into
        // loadedTargets_. Both containers must therefore keep their elements in place while they
        // grow.
        loadedStrings_.push_back(flat[3 * i]);
        CnvTarget t;
        t.contig = loadedStrings_.back().c_str();
        // Back to the 0-based start: "100" in the file becomes 99.
        t.start = static_cast<uint32_t>(std::strtoul(flat[3 * i + 1].c_str(), nullptr, 10) - 1);
        t.end = static_cast<uint32_t>(std::strtoul(flat[3 * i + 2].c_str(), nullptr, 10));
        t.name = names[i];
        loadedTargets_.push_back(std::move(t));
        out.push_back(&loadedTargets_.back());
      }
      return out;
    };
    // Builds a matrix with one array per target from a [samples][targets] dataset, where a is the
    // number of samples and b the number of targets.
    auto makeMatrix = [&](const std::string& dataset, const std::vector<std::string>& samples,
                          std::vector<const CnvTarget*> targets, const char* failure) {
      int32_t a = 0, b = 0;
      const std::vector<double> v = readMatrix(f, dataset, failure, &a, &b);
      // stored [samples][targets]
      std::vector<double*> rows;
      for (int32_t r = 0; r < b; ++r) {
        rows.push_back(new double[static_cast<size_t>(a > 0 ? a : 1)]);
        // Gathers one target over all samples. With 2 samples and 3 targets, row 1 takes v[1] and
        // v[4].
        for (int32_t c = 0; c < a; ++c) rows.back()[c] = v[static_cast<size_t>(c) * b + r];
      }
      auto* m = new TargetWeightMatrix(b, a, std::move(rows));
      m->computeMedians("all");
      std::vector<const char*> names;
      for (const std::string& s : samples) {
        loadedStrings_.push_back(s);
        names.push_back(loadedStrings_.back().c_str());
      }
      // Names and targets are tied to columns and rows by position, so both counts must match
      // exactly before they are attached.
      if (static_cast<int32_t>(names.size()) != a || static_cast<int32_t>(targets.size()) != b) {
        delete m;
        throw std::runtime_error(failure);
      }
      m->setSampleNames(std::move(names));
      m->setTargets(std::move(targets));
      return m;
    };
    const char* kCounts = "Failed to load target normalized count from Panel of Normals input file.\n";
    fntMatrix = makeMatrix("/fnt_control_matrix/block0_values", sampleNames, makeTargets(targetList, factorNames, kCounts), kCounts);
    logNormals = makeMatrix("/log_normals/block0_values", panelSamples, makeTargets(panelList, panelNames, kCounts), kCounts);
    rawTargets = makeTargets(rawList, rawNames, "Failed to load raw target list from Panel of Normals input file.\n");

    int32_t a = 0, b = 0;
    // [rows][cols] as stored: the row-major array of the matrix
    auto stored = [&](const std::string& dataset, const char* failure) {
      // The file order is row-major and the matrix is column-major, so elements are placed one by
      // one. In a 2 x 3 dataset, v[4] becomes element (1, 1).
      const std::vector<double> v = readMatrix(f, dataset, failure, &a, &b);
      auto* m = new ColumnMajorMatrix(a, b);
      for (int32_t r = 0; r < a; ++r)
        for (int32_t c = 0; c < b; ++c) m->set(r, c, v[static_cast<size_t>(r) * b + c]);
      return m;
    };
    logNormalsPinv.reset(stored("/log_normals_pinv/block0_values", "Failed to load target count inverse matrix from Panel of Normals input file.\n"));
    {
      const std::vector<double> v = readMatrix(f, "/reduced_pon/block0_values",
                                               "Failed to load reduced target count matrix from Panel of Normals input file.\n", &a, &b);
      // The dimensions are swapped instead of the data: [eigen-samples][targets] in file order is
      // already the column-major array of a targets x eigen-samples matrix. For a 2 x 3 dataset,
      // v[4] is element (1, 1) of the 3 x 2 matrix.
      reducedPon.reset(new ColumnMajorMatrix(b, a, copyOf(v)));
    }
    reducedPonPinv.reset(stored("/reduced_pon_pinv/block0_values", "Failed to load inverse of reduced target count matrix from Panel of Normals input file.\n"));
    checkShapes(path, variances.size());
    nSamples = logNormalsPinv->rows();
    // Replaces the value taken from the variances above; checkShapes has just shown that the two
    // are equal.
    nTargets = logNormalsPinv->cols();
    nEigen = reducedPonPinv->rows();
    // The singular values are optional. An HDF5 exception here is caught on the spot and marks
    // them absent with -1, so the rest of the panel remains usable.
    try {
      const std::vector<double> s = readDoubles(f, "/log_normals_singular_values/block0_values", nullptr);
      singularValues.reset(copyOf(s));
      nSingular = static_cast<int32_t>(s.size());
    } catch (const H5::Exception&) {
      nSingular = -1;
    }
    file->close();
  } catch (const H5::Exception& e) {
    if (errno)
      throw std::runtime_error(formatError("%s: Failed to load file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
    throw std::runtime_error(e.getDetailMsg());
  }
}

}  // namespace cnv
}  // namespace galvorin
