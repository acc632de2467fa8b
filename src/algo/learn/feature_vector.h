// From a FeatureRecord to the classifiers' input: the categorical encoders with their
// compiled-in tables, the named feature vector, and the two row forms built from it
// (numeric rows for prediction, text rows for the training tables).
//
// The category tables are part of every stored model: a code is a position in its
// table, a value outside the table encodes as the table's size. Changing a table (or
// its order) silently changes what every existing model reads.
//
// Named vector of a record (computeFeatures): 71 common values ("QUAL" ...
// "NB_AD_diff_DP_MEAN_1000", then "GC", "DB_present"), followed by "REF_ALT_inter",
// "AC_MLEAF_inter" for a SNP record (73 in all) or "RU_A_r", "RU_C_r", "RU_G_r",
// "RU_T_r", "RU" for an indel record (76). The default feature lists leave "GC" and
// "DB_present" out (71 SNP names, 74 indel names).
//
// A feature name that the vector lacks is refused with std::invalid_argument
// kVersionMismatch, and nothing is appended.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/learn/germline_features.h"

namespace galvorin {
namespace learn {

extern const char* const kVersionMismatch;

template <typename T>
class Encoder {
 public:
  Encoder() = default;
  // Codes are positions; a repeated value keeps its first position.
  explicit Encoder(std::vector<T> categories) : categories_(std::move(categories)) {
    for (size_t j = 0; j < categories_.size(); ++j) index_.emplace(categories_[j], static_cast<int32_t>(j));
  }
  virtual ~Encoder() = default;
  Encoder(const Encoder&) = default;
  Encoder& operator=(const Encoder&) = default;

  int32_t encode(const T& value) const {
    auto it = index_.find(value);
    return it == index_.end() ? static_cast<int32_t>(index_.size()) : it->second;
  }
  const std::vector<T>& categories() const { return categories_; }

 private:
  std::vector<T> categories_;
  std::map<T, int32_t> index_;
};

struct SnpEncoderSet {
  SnpEncoderSet();
  Encoder<std::string> ac;
  Encoder<bool> db;
  Encoder<std::string> ref, alt, refAlt, acMleaf;
};

struct IndelEncoderSet {
  IndelEncoderSet();
  Encoder<std::string> ac;
  Encoder<bool> db;
  Encoder<std::string> ref, alt, ru;
};

// Rewrites the record's categorical fields (indel records: RU, REF and ALT texts to
// their categories, the RU composition) and stores the seven codes.
void encodeCategories(FeatureRecord& record, const SnpEncoderSet& snp, const IndelEncoderSet& indel);
// With `named` false only the values are filled (the names and the index are the same
// for every record of a kind: featureNames); the prediction path reads columns.
void assembleFeatureVector(FeatureRecord& record, bool named = true);
// encodeCategories then assembleFeatureVector; callers pass a copy of a list's record.
void computeFeatures(FeatureRecord& record, const SnpEncoderSet& snp, const IndelEncoderSet& indel);

const std::vector<std::string>& baseFeatureNames();       // 69
const std::vector<std::string>& snpOnlyFeatureNames();    // 2
const std::vector<std::string>& indelOnlyFeatureNames();  // 5
// baseFeatureNames + the SNP or the indel names.
std::vector<std::string> defaultFeatureNames(bool indel);

// One training-table row: label, CHROM, POS (0-based), then the named values printed
// as "%g" prints them, and a newline. An empty `names` is first filled with the
// record's own names.
std::string formatFeatureRow(const FeatureRecord& record, std::vector<std::string>& names);
// Appends the named values as one row to a row-major matrix; an empty list stands for
// the record's whole vector. The matrix is untouched when a name is unknown.
void appendFeatureRow(const FeatureRecord& record, std::vector<double>& matrix, const std::vector<std::string>& names);

// formatFeatureRow by positions from featureColumns, appended to `out`, for a record of
// that kind whose values were assembled (names not needed).
void appendFeatureText(const FeatureRecord& record, const std::vector<int32_t>& columns, std::string& out);

// The names of the vector of a SNP (73) or an indel (76) record, in vector order.
const std::vector<std::string>& featureNames(bool indel);
// The vector positions of a feature list for records of a kind (an empty list: every
// position); a name the vector lacks throws kVersionMismatch.
std::vector<int32_t> featureColumns(const std::vector<std::string>& names, bool indel);
// appendFeatureRow by positions from featureColumns, for a record of that kind.
void appendFeatureColumns(const FeatureRecord& record, std::vector<double>& matrix, const std::vector<int32_t>& columns);

}  // namespace learn
}  // namespace galvorin
