// CollectVCMetrics: a call set summarised against dbSNP in Picard's two variant
// calling metrics tables (summary and per-sample detail). The counting rules are the
// functions below, so that tests can drive them record by record; the algorithm around
// them (collect_vc_metrics.cpp) only fetches each step's records and merges shards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace galvorin {
namespace vcmetrics {

// Record class bits of an ALT list.
enum : int { kSnp = 1, kIndel = 2, kMnp = 4, kSymbolic = 8 };

struct Counts {
  int64_t totalSnps = 0, numInDbSnp = 0, filteredSnps = 0, totalIndels = 0, filteredIndels = 0,
          numInDbSnpIndels = 0;
  double totalMultiallelicSnps = 0, numInDbSnpMultiallelic = 0, totalComplexIndels = 0,
         numInDbSnpComplexIndels = 0;
  int64_t numSingletons = 0;
  // Derived when the tables are written.
  int64_t novelSnps = 0;
  float pctDbSnp = 0;
  double dbsnpTiTv = 0, novelTiTv = 0;
  int64_t novelIndels = 0;
  float pctDbSnpIndels = 0;
  double dbsnpInsDelRatio = 0, novelInsDelRatio = 0, snpReferenceBias = 0;
  // Counted.
  int64_t refAlleleDepth = 0, altAlleleDepth = 0, novelDeletions = 0, novelInsertions = 0, novelTransitions = 0,
          novelTransversions = 0, dbsnpDeletions = 0, dbsnpInsertions = 0, dbsnpTransitions = 0,
          dbsnpTransversions = 0;

  // Adds every counted field of `o` (the derived ones are left alone).
  void add(const Counts& o);
  // Fills the derived fields from the counted ones.
  void derive();
};

struct SampleCounts : Counts {
  double hetHomvarRatio = 0;  // derived
  int64_t hetCount = 0, homVarCount = 0;

  void add(const SampleCounts& o);
  void derive();
};

// The class bits of a record (0: nothing to count) and its ALT texts, every piece of the
// column split at "," (empty ones included).
int classifyEvent(const char* ref, const char* alt, std::vector<std::string>* alts);

// One genotype code per tab-separated sample column, from its GT field wherever FORMAT
// puts the key: 0 no call (or no GT), 1 homozygous reference, 2 homozygous alternate,
// 3 heterozygous. A line without sample columns gives one 0.
void genotypeCodes(const char* format, const char* samples, std::vector<int>& codes);

// The AD list of each sample column (empty when FORMAT has no AD, for "./." columns and
// for an empty subfield).
void alleleDepths(const char* format, const char* samples, std::vector<std::vector<int32_t>>& depths);

// What the counting needs of one record.
struct RecordView {
  const char* ref;
  const char* alt;
  const char* filter;
  const char* format;
  const char* samples;
  bool inDbsnpSnp = false, inDbsnpIndel = false;
};

// The two dbSNP flags of a record starting at `start`, from the dbSNP events of its
// window in file order: known as a SNP when a dbSNP SNP starts there; known as an indel
// when a dbSNP indel starts there or starts earlier and spans it.
struct KnownSite {
  uint32_t start, end;
  const char* ref;
  const char* alt;
};
template <typename It>
void dbsnpFlags(uint32_t start, It first, It last, RecordView& rec) {
  for (; first != last; ++first) {
    const KnownSite q = *first;
    if (q.start > start) break;
    if (q.start == start) {
      const int c = classifyEvent(q.ref, q.alt, nullptr);
      rec.inDbsnpSnp |= c == kSnp;
      rec.inDbsnpIndel |= c == kIndel;
    } else if (start < q.end) {
      rec.inDbsnpIndel |= classifyEvent(q.ref, q.alt, nullptr) == kIndel;
    }
  }
}

// Scratch buffers, kept per engine so that counting allocates nothing per record.
struct CountScratch {
  std::vector<std::string> alts;
  std::vector<int> codes;
  std::vector<std::vector<int32_t>> depths;
};

// Counts one record into the summary and into the records of the samples that carry it
// (`perSample` has one entry per header sample; columns past it are counted in the
// summary only).
void countRecord(const RecordView& record, Counts& summary, std::vector<SampleCounts>& perSample,
                 CountScratch& scratch);

// The title lines and rows of the two tables, each ending in a tab (no newline).
std::string summaryTitle();
std::string detailTitle();
std::string summaryRow(const Counts& c);
std::string detailRow(const std::string& sample, const SampleCounts& c);

}  // namespace vcmetrics
}  // namespace galvorin
