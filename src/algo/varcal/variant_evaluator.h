// VariantEvaluator's record views, stratifiers and evaluators: one or more call sets
// (eval tracks) against comparison sets (comp tracks, dbSNP among them), every eval
// record and every unmatched comp record counted into the strata it falls in, and the
// counts written as a report of eight tables. The algorithm (variant_evaluator.cpp)
// pairs the records of each start and hands the pairs to what this header declares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace vareval {

enum : int { kSnp = 1, kIndel = 2, kMnp = 4, kSymbolic = 8 };

// One record of one track as the evaluators see it; an empty side has no event.
struct TrackSite {
  const VCFCache::Event* event = nullptr;
  int32_t track = -1;
  int type = 0;      // OR of the ALT entries' kinds
  int altCount = 0;  // ALT entries other than "."
  Allele ref, alt;   // REF and the first ALT entry (symbolic ones as their code)

  void init(const VCFCache::Event* e, int32_t trackIndex);
};

struct SitePair {
  TrackSite eval, comp;
};

// 0: the two cannot pair; 2: same REF and first ALT of the same kind; 1 otherwise.
int matchScore(const TrackSite& eval, const TrackSite& comp);

bool isUnfiltered(const VCFCache::Event& e);
// One code per sample column: 0 no call, 1 hom-ref, 2 hom-var, 3 het, -1 anything else
// (a record without sample columns gives one -1).
void parseGenotypes(const VCFCache::Event& e, std::vector<int>& codes);
// REF, then every comma-separated ALT entry ("." included), symbolic ones as codes.
void trackSiteAlleles(const TrackSite& s, std::vector<Allele>& out);
bool allelesConcordant(const TrackSite& eval, const TrackSite& comp);
// 0 absent or no variant, 1 filtered, 2 mono, 3 poly.
int siteStatus(const TrackSite& s);

class Evaluation {
 public:
  virtual ~Evaluation() = default;
};

struct ReportColumn {
  const char* name;
  const char* format;  // the header's format text
};

class Evaluator {
 public:
  virtual ~Evaluator() = default;
  virtual const char* name() const = 0;
  virtual const char* description() const = 0;
  // Counts the pair into the slot, creating its counters on first need.
  virtual void update(std::unique_ptr<Evaluation>& slot, const SitePair& pair) const = 0;
  // Adds `from` into `into`; may exchange the two.
  virtual void merge(std::unique_ptr<Evaluation>& into, std::unique_ptr<Evaluation>& from) const = 0;
  virtual const std::vector<ReportColumn>& columns() const = 0;
  virtual int rowsPerStratum() const { return 1; }
  // The row's values, each after a tab.
  virtual void printRow(std::FILE* out, const Evaluation& e, int row) const = 0;
};

class Stratifier {
 public:
  virtual ~Stratifier() = default;
  virtual const char* name() const = 0;
  virtual const std::vector<std::string>& states() const = 0;
  // bits is sized to the state count; the pair's states are set.
  virtual void stratify(const SitePair& pair, std::vector<char>& bits) const = 0;
};

// The eight evaluators in slot order; `loci` is the run's processed-locus total that
// three of them print.
std::vector<std::unique_ptr<Evaluator>> makeEvaluators(const uint64_t* loci);
// The four stratifiers in radix order (CompRod, EvalRod, JexlExpression, Novelty).
std::vector<std::unique_ptr<Stratifier>> makeStratifiers(const std::vector<std::string>& compNames,
                                                         const std::vector<std::string>& evalNames,
                                                         const std::set<int32_t>& knownComps);

}  // namespace vareval
}  // namespace galvorin
