// ApplyVarCal: the FILTER values of a call set from VarCal's recalibration VCF and its
// tranches file.
//
// One VqsrModel per variant type (SNP, INDEL or BOTH). For each input record of the
// model's class the record that VarCal wrote for the same variant (same start, END equal
// to the record's end) lends its INFO entries (VQSLOD, culprit, training flags); the
// VQSLOD then picks the record's FILTER: the tranche whose cut it reaches (tranche
// mode, --sensitivity) or LOW_VQSLOD below a fixed cut-off.
//
// The pieces below are the per-record rules, free of the driver, so that tests can
// drive them directly. The algorithm itself registers from apply_var_cal.cpp.
//
// Errors: parseModelParams and loadModel print every problem to standard error (each
// line "Error: ...") and return false; the caller throws one collective error.
#pragma once

#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/varcal/tranche.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {

struct VqsrModel {
  std::string name;
  std::map<std::string, std::string> params;
  int32_t varType = 1;  // bit set: 1 SNP, 2 INDEL, 3 BOTH
  std::string recalPath;
  std::string tranchesPath;
  std::vector<Tranche> tranches;  // in force, descending target
  std::unique_ptr<VCFCache> recalCache;
  double sensitivity = -DBL_MAX;  // -DBL_MAX: not given
  double vqslodCutoff = -DBL_MAX;

  bool trancheMode() const { return sensitivity >= 0; }
};

namespace applyvarcal {

// Bits of a record's ALT alleles against REF: 1 SNP (both one character), 4 MNP (equal
// lengths above one), 2 INDEL (lengths differ); an empty ALT or one equal to REF adds
// nothing. `altCount`, when given, receives the number of ALT texts.
int variantTypeBits(const char* ref, const char* alt, int* altCount = nullptr);

// The model's parameters from key=value pairs; every problem is printed (prefixed with
// the model's name) and the result is false when there was any.
bool parseModelParams(VqsrModel& model, const std::map<std::string, std::string>& pairs);

// Reads the tranches file and opens the recal file. False (after printing why) only for
// a sensitivity given together with a cut-off; file errors throw.
bool loadModel(VqsrModel& model);

// The FILTER identifier for score x under the model.
std::string decideFilter(const VqsrModel& model, double x);

// Adds f to a record's FILTER list, replacing an empty, "." or PASS entry.
void setFilter(std::vector<std::string>& filters, const std::string& f);

// The ID of a "##INFO=<...>" or "##FILTER=<...>" line ("" when it has none); commas and
// "ID=" inside double quotes do not count.
std::string headerLineId(const std::string& line);

// Appends one data line for the event with its FILTER and INFO rebuilt (INFO keys in
// byte order, "." when empty); the columns after INFO are copied as read, up to the last
// non-empty one.
void appendRecordLine(const VCFCache::Event& event, const std::vector<std::string>& filters,
                      const std::map<std::string, std::string>& info, std::string& out);

}  // namespace applyvarcal
}  // namespace galvorin
