// The panel of normals' HDF5 file. Every dataset sits in a group named after it;
// matrices are doubles, target lists and names variable-length strings, a target
// being three strings (contig, 1-based start, end).
#include <H5Cpp.h>
#include <errno.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/cnv/panel_of_normals.h"
#include "base/error_catalog.h"

namespace galvorin {
namespace cnv {
namespace {

class PanelWriter {
 public:
  explicit PanelWriter(H5::H5File& file) : file_(file) {}

  void doubles(const std::string& path, const double* data, std::vector<hsize_t> dims) {
    for (hsize_t d : dims)
      if (d == 0 || !data) return;
    if (!prepare(path)) return;
    H5::DataSpace space(static_cast<int>(dims.size()), dims.data());
    H5::DataSet set = file_.createDataSet(path, H5::PredType::NATIVE_DOUBLE, space);
    set.write(data, H5::PredType::NATIVE_DOUBLE);
  }

  void strings(const std::string& path, const std::vector<std::string>& values) {
    if (values.empty() || !prepare(path)) return;
    std::vector<const char*> pointers;
    pointers.reserve(values.size());
    for (const std::string& v : values) pointers.push_back(v.c_str());
    const hsize_t dims[1] = {values.size()};
    H5::DataSpace space(1, dims);
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    H5::DataSet set = file_.createDataSet(path, type, space);
    set.write(pointers.data(), type);
  }

  void targets(const std::string& path, const std::vector<const CnvTarget*>& list) {
    if (list.empty()) return;
    const double columns = 3.0;
    doubles("/num_target_cols/values", &columns, {1});
    std::vector<std::string> flat;
    flat.reserve(3 * list.size());
    for (const CnvTarget* t : list) {
      flat.push_back(t->contig ? t->contig : "");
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
      return true;
    }
    return !file_.nameExists(path);
  }

  H5::H5File& file_;
};

std::vector<std::string> namesOf(const std::vector<const CnvTarget*>& list) {
  std::vector<std::string> out;
  for (const CnvTarget* t : list) out.push_back(t->name);
  return out;
}

std::vector<std::string> namesOf(const std::vector<const char*>& list) {
  std::vector<std::string> out;
  for (const char* s : list) out.push_back(s ? s : "");
  return out;
}

std::vector<const CnvTarget*> targetsOf(const TargetWeightMatrix* m) {
  return m ? m->targets() : std::vector<const CnvTarget*>();
}

// A matrix as [cols][rows] (rows innermost): the column-major array.
void transposed(PanelWriter& w, const std::string& path, const Matrix* m) {
  if (!m) return;
  std::unique_ptr<double[]> a(m->toColumnMajorArray());
  w.doubles(path, a.get(), {static_cast<hsize_t>(m->cols()), static_cast<hsize_t>(m->rows())});
}

// A matrix as [rows][cols].
void asStored(PanelWriter& w, const std::string& path, const Matrix* m) {
  if (!m) return;
  std::unique_ptr<double[]> a(m->toRowMajorArray());
  w.doubles(path, a.get(), {static_cast<hsize_t>(m->rows()), static_cast<hsize_t>(m->cols())});
}

}  // namespace

void PanelOfNormals::write(const std::string& path) const {
  H5::Exception::dontPrint();
  std::unique_ptr<H5::H5File> file;
  try {
    file.reset(new H5::H5File(path, H5F_ACC_TRUNC));
  } catch (const H5::Exception&) {
    throw std::invalid_argument("Failed to open Panel of Normals input file.");
  }
  errno = 0;
  try {
    PanelWriter w(*file);
    w.doubles("/version/values", &version, {1});
    w.targets("/targets/block0_values", targetsOf(fntMatrix));
    w.targets("/raw_targets/block0_values", rawTargets);
    w.targets("/log_normals_targets/block0_values", targetsOf(logNormals));
    w.doubles("/target_factors/values", targetFactors.data(), {targetFactors.size()});
    w.doubles("/target_variances/block0_values", targetVariances.get(), {static_cast<hsize_t>(nTargets)});
    transposed(w, "/fnt_control_matrix/block0_values", fntMatrix);
    transposed(w, "/log_normals/block0_values", logNormals);
    asStored(w, "/log_normals_pinv/block0_values", logNormalsPinv.get());
    transposed(w, "/reduced_pon/block0_values", reducedPon.get());
    asStored(w, "/reduced_pon_pinv/block0_values", reducedPonPinv.get());
    w.strings("/target_factors/index", namesOf(targetsOf(fntMatrix)));
    w.strings("/raw_targets/index", namesOf(rawTargets));
    w.strings("/reduced_pon/axis1", namesOf(targetsOf(logNormals)));
    if (fntMatrix) w.strings("/fnt_control_matrix/axis0", namesOf(fntMatrix->sampleNames()));
    if (logNormals) w.strings("/log_normals/block0_items", namesOf(logNormals->sampleNames()));
    w.doubles("/log_normals_singular_values/block0_values", singularValues.get(),
              {static_cast<hsize_t>(nSingular > 0 ? nSingular : 0)});
    file->close();
  } catch (const H5::Exception& e) {
    if (errno)
      throw std::runtime_error(formatError("%s: Failed to write to file %s: %s\n", "CNV", path.c_str(), std::strerror(errno)));
    throw std::runtime_error(e.getDetailMsg());
  }
}

}  // namespace cnv
}  // namespace galvorin
