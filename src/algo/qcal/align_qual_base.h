// AlignQualBase: the covariate collector of base-quality recalibration.
//
// It holds the run arguments, the read-group / platform registry, the rules that turn
// one read into per-base covariates (reported quality, context, cycle) for the three
// events M (mismatch), I (insertion), D (deletion), the base-alignment-quality (BAQ)
// spreading of errors, and the flat count arrays:
//
//   per read group:  [M region][I region][D region]
//   one region:      [total][94 quality cells][94 x contexts][94 x cycles]
//
// Errors are fixed point, 2^24 units per error, so that adding the arrays of several
// walkers (or of several partial files) gives the same table in any order.
//
// Ownership and threads: the algorithm owns one collector; every engine owns a private
// copy (engineCopy) whose arrays are moved into the algorithm's by addCounts under the
// algorithm's mutex. Nothing here locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reference/locus.h"

namespace galvorin {

class Read;

namespace qcal {

enum EventType : int { kEventM = 0, kEventI = 1, kEventD = 2 };
constexpr int kEvents = 3;
constexpr const char kEventLetters[] = "MID";
constexpr int kQualityRows = 94;
constexpr int kMaxQualityIndex = 93;
constexpr int64_t kErrorUnit = 1 << 24;

// Process-wide constant tables, filled before main and read-only afterwards.
extern const std::vector<double>& qualityPrior;     // 41: log10(0.9 exp(-2 d^2)), -DBL_MAX on underflow
extern const std::vector<double>& log10ErrorProb;   // 61: -q/10
extern const std::vector<double>& log10CorrectProb; // 61: log10(1 - 10^(-q/10)); [0] = -inf
extern const int32_t* const baseIndex;              // 256: A/a/* 0, C 1, G 2, T 3, others 4
extern const uint8_t* const complementBase;         // 256: ACGT/acgt -> upper complement
extern const char kBaseList[5];                     // "ACGT"

// The table builders (n = -1 leaves the table empty).
void buildQualityPriorTable(std::vector<double>& table, int n);
void buildLog10ErrorTable(std::vector<double>& table, int n, double s);
void buildLog10CorrectTable(std::vector<double>& table, int n, double s);

// Empirical quality of `observations` bases carrying `errors` errors, given a prior
// quality; capped at maxQuality. Pure; any thread.
double estimateEmpiricalQuality(int64_t observations, int32_t maxQuality, double prior, double errors);

// Platform code of a PL text by substring match in sorted name order, or -1.
int lookupPlatform(const std::string& pl);

// The covariate rules shared by counting and applying.
//
// Cycle column of each of n bases. Discrete platforms read theirs from one of four
// blocks of maxc columns (cycles +1..+maxc, +maxc..+1, -1..-maxc, -maxc..-1), chosen by
// strand and pair side; flow platforms map cycle c to c - minCycle. Cycles outside
// [minCycle, maxCycle] get `missing`. indelCycles gets the insertion / deletion columns
// (discrete: the four bases at either end missing). Throws std::invalid_argument for a
// discrete read longer than maxc or an unknown platform.
void computeCycleColumns(const char* bases, int n, int platform, bool reverse, bool second, int32_t minCycle,
                         int32_t maxCycle, int32_t missing, int32_t maxc, const int32_t* const blocks[4],
                         int32_t* cycles, int32_t* indelCycles);
// Context column of each of n bases for context length k (4^k: no context), outside
// the low-quality tails (qualities at or below tailThreshold at either end).
void computeContextColumns(const char* bases, const uint8_t* quals, int n, int k, bool reverse, int tailThreshold,
                           int32_t* out);

struct RecalArguments {
  int32_t maxQuality = 93;
  std::string binary_tag_name;
  std::vector<std::string> covariates;
  std::string default_platform;
  uint8_t deletions_default_quality = 45;
  std::string force_platform;
  int32_t indels_context_size = 3;
  uint8_t insertions_default_quality = 45;
  uint8_t low_quality_tail = 2;
  int32_t maximum_cycle_value = 500;
  int32_t mismatches_context_size = 2;
  int8_t mismatches_default_quality = -1;
  bool no_standard_covs = false;
  int32_t quantizing_levels = 16;
  double priorOverride = -1.0;
  bool run_without_dbsnp = false;
  int32_t minCorrectedQuality = 6;
  int32_t keepTableQuantization = 0;
  uint8_t tailThreshold = 2;
};

struct RecalCell {
  double estimatedQuality = 0.0;
  double empiricalQuality = -1.0;
  int64_t observations = 0;
  int64_t errors = 0;
};
static_assert(sizeof(RecalCell) == 32, "the partial file stores cells as they are in memory");

using ReadGroupCounts = std::vector<RecalCell>;

// Element kinds of a prepared read.
enum PreparedKind : int { kAligned = 1, kInsertion = 2, kDeletion = 4, kSoftClip = 16, kGap = -1 };
struct PreparedElement {
  int kind;
  int length;
};

struct PreparedRead {
  Locus alignedStart = 0, alignedEnd = 0;
  Locus windowStart = 0, windowEnd = 0;
  int countedOffset = 0;
  int countedLength = 0;
  bool leadingClip = false, trailingClip = false;
  int leadingDeletions = 0;
  int elementCount = 0;  // elements kept (also counted without the list)
  bool unusable = false;
};

struct BaqParams {
  double d = 1e-4;
  double e = 0.1;
  int bw = 7;
  int minBaq = 4;
  double emitMatch[kQualityRows];
  double emitMismatch[kQualityRows];
};

// Error weights from the per-base quality deltas of the BAQ capping walk: a flag keeps
// its weight where delta is 0; each run of nonzero deltas, widened by one base on each
// side (where there is one), shares its flags evenly, per event.
void spreadErrorWeights(const int* delta, const int32_t* const errFlags[3], int n, double* const weights[3]);

class AlignQualBase {
 public:
  AlignQualBase();
  ~AlignQualBase();
  AlignQualBase(const AlignQualBase&) = delete;
  AlignQualBase& operator=(const AlignQualBase&) = delete;

  // A counting copy for one engine: same cycle limit, one empty slot per id, copies of
  // rgInfo and rgNames.
  std::unique_ptr<AlignQualBase> engineCopy() const;

  void initTables();
  void setMaxCycle(int32_t n);

  // Registering form: used while reading the input header.
  void registerReadGroup(const std::string& id, const char* pu, const char* pl);
  // Looking-up form: the table id or -1.
  int32_t getRGId(const std::string& id, const char* pu, const char* pl) const;

  // Covariates of n counted bases. cycles: one column per base (shared by M, I and D
  // for flow platforms; `indelCycles` gets the I/D columns). Throws
  // std::invalid_argument for a too long discrete read or an unknown platform.
  void computeCycles(const char* bases, int n, int platform, bool reverse, bool second, int32_t* cycles,
                     int32_t* indelCycles) const;
  void computeContexts(const char* bases, const uint8_t* quals, int n, int k, bool reverse, int32_t* out) const;

  // Read preparation: extents, adaptor cut, elements (when `elements` is not null).
  PreparedRead prepareRead(const Read& read, Locus contigLength, std::vector<PreparedElement>* elements) const;

  // Counts one read into the array of `tableId`. `ref` holds the reference bases from
  // refStart on (refLength of them); `sites` are known-site intervals as offsets from
  // `siteBase`. False when the read was not counted.
  bool countRead(Read& read, int32_t tableId, int platform, Locus contigLength, const char* ref, Locus refStart,
                 Locus refLength, const std::vector<std::pair<int32_t, int32_t>>& sites, Locus siteBase);

  // BAQ of a query against a window: fills state (4 x pos + 0/1, or -1) and qualities.
  // Returns false for an unusable query.
  bool baqGlocal(const char* ref, int W, const char* query, const uint8_t* quals, int n, int32_t* state, uint8_t* q);

  // Error weights of the three events (Part of counting; public for tests). errFlags
  // are 0/1 per base; elements are the counted elements (no soft clips).
  bool fractionalErrors(const char* bases, const uint8_t* quals, int n, const int32_t* const errFlags[3],
                        const std::vector<PreparedElement>& elements, const char* window, int W, int offset,
                        bool unusable, double* const weights[3]);

  // Moves `incoming[i]` into this collector's slot i or adds it cell by cell.
  void addCounts(std::vector<std::unique_ptr<ReadGroupCounts>>& incoming);

  // Geometry.
  int contextColumns(int event) const { return event == kEventM ? ctxColsM_ : ctxColsI_; }
  int cycleColumns() const { return cycleColumns_; }
  int32_t regionSize(int event) const { return regionSize_[event]; }
  int32_t regionOffset(int event) const;
  int32_t cellCount() const { return cellCount_; }
  int32_t missingCycle() const { return 2 * args.maximum_cycle_value + 1; }

  RecalArguments args;
  // Geometry fields as stored in a partial file.
  int32_t qualityRows = kQualityRows;
  int32_t minCountedQuality = 6;
  int32_t minCycle = -500, maxCycle = 500;

  struct RgInfo {
    int32_t platform;
    std::string key;
  };
  std::map<std::string, int32_t> rgIndex;
  std::vector<RgInfo> rgInfo;
  std::map<std::string, std::vector<std::string>> rgNames;
  std::map<std::string, int32_t> platformCodes;
  std::vector<std::unique_ptr<ReadGroupCounts>> tables;

  const BaqParams& baq() const { return baq_; }

 private:
  friend void setGeometryFromFile(AlignQualBase&, const int32_t*, int32_t, int32_t);
  void recomputeGeometry();

  int ctxColsM_ = 17, ctxColsI_ = 65;
  int cycleColumns_ = 1002;
  int32_t regionSize_[3] = {0, 0, 0};
  int32_t cellCount_ = 0;
  std::vector<int32_t> cycFirstAsc_, cycFirstDesc_, cycSecondDesc_, cycSecondAsc_;
  BaqParams baq_;

  // Work buffers, grown and reused.
  std::vector<PreparedElement> elements_;
  std::vector<uint8_t> mask_;
  std::vector<int32_t> flags_[3];
  std::vector<double> weights_[3];
  std::vector<int32_t> cycles_, indelCycles_, ctxM_, ctxI_;
  std::vector<int32_t> state_;
  std::vector<uint8_t> baqQ_;
  std::vector<int> delta_;
  std::vector<double> fwd_, bwd_, scale_;
  // Per-query emissions of a match and a mismatch, and base indexes of query and window,
  // looked up once per computation instead of once per banded cell and pass.
  std::vector<double> emitM_, emitX_;
  std::vector<uint8_t> queryIdx_, refIdx_;
  std::vector<char> qbases_;
};

}  // namespace qcal
}  // namespace galvorin
