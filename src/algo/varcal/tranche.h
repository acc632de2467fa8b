// Tranches: cuts of a recalibrated call set at a minimum VQSLOD, each chosen so that a
// target share of the truth sites scores at or above it; and the tranches file that
// VarCal writes and ApplyVarCal reads back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/varcal/varcal.h"

namespace galvorin {

// Variant-type names by index: 0 "NON_VARIANT", 1 "SNP", 2 "INDEL", 3 "BOTH", 4 "MNP";
// "" for any other index. Tranche models use 1, 2 and 3.
const char* variantTypeName(int index);

// printf into a string of any length (the folder's messages and header lines).
std::string printfText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct Tranche {
  // Throws std::invalid_argument "Target false discovery rate(FDS) is unreasonable %f"
  // for a target outside [0, 100] (NaN passes).
  Tranche(std::string name, double targetTruthSensitivity, double minVQSLod, double knownTiTv, double novelTiTv,
          int32_t numKnown, int32_t numNovel, int32_t model, int32_t accessibleTruthSites, int32_t callsAtTruthSites);

  std::string name;
  double targetTruthSensitivity;
  double minVQSLod;
  double knownTiTv;
  double novelTiTv;
  int32_t numKnown;
  int32_t numNovel;
  int32_t model;
  int32_t accessibleTruthSites;
  int32_t callsAtTruthSites;
};

// The search for a cut: one running value per datum of the data sorted by score.
class SelectionMetric {
 public:
  explicit SelectionMetric(std::string name) : name(std::move(name)) {}
  virtual ~SelectionMetric() = default;
  virtual double thresholdFor(double target) const = 0;
  virtual void computeRunning() = 0;
  double runningAt(size_t i) const { return runningValues[i]; }

  std::string name;
  std::vector<double> runningValues;
};

// Running value at i: 1 - (truth sites at i or above) / (all truth sites); NaN for all
// when there is no truth site.
class TruthSensitivityMetric : public SelectionMetric {
 public:
  explicit TruthSensitivityMetric(const std::vector<const VariantDatum*>& sorted);
  double thresholdFor(double target) const override { return 1 - target / 100; }
  void computeRunning() override;

  const std::vector<const VariantDatum*>& data;
  int32_t truthCount = 0;
};

// One tranche per target that the data reach, in ascending target order (duplicates
// give equal tranches; negative targets none; a target above 100 throws). The caller
// owns the records.
std::vector<Tranche*> computeTranches(const std::vector<const VariantDatum*>& data, const std::vector<double>& targets,
                                      int model);

// The tranches file: three header lines, then one row per tranche in ascending target
// order. Throws std::invalid_argument "cannot open file <path>, <reason>" and, when
// closing fails, std::runtime_error "VarCal: Failed to close file ...".
void writeTranchesFile(const std::vector<Tranche*>& tranches, const std::string& path);

// The tranches of a file in descending target order, each named by its filterName
// column; the caller owns them. Throws std::invalid_argument for an unopenable file,
// "Unsupported tranche file <path>" for a row that does not parse (or has a NaN
// target or minVQSLod) and "Unsupported
// model=<model> in tranche file <path>" for a model other than SNP, INDEL or BOTH.
std::vector<Tranche*> readTranchesFile(const std::string& path);

}  // namespace galvorin
