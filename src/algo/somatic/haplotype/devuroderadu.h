// DEvuroderadu: the filtering somatic haplotype caller. It runs the DEdurarudaze2
// frame (window scan, regions, assembly, pair-HMM, per-allele likelihoods,
// contamination downsampling, the overlapping-pair rule) with its own pieces:
//   - a three-pass active-locus test at a fixed error of 1e-3 (tumor counts, tumor
//     log-odds at the candidates, normal log-odds at the loci that pass);
//   - a fixed-fraction tumor/normal model, one ALT per record (the best passing one)
//     and a FILTER set (germline risk, triallelic, low tumor LOD and fraction, panel
//     of normals, normal evidence, STR contraction, clustered read positions, strand
//     artifact, event-count filters);
//   - dbSNP identifiers and the germline risk of dbSNP sites not in COSMIC;
//   - the optional per-region read table (area_info).
//
// Errors of options and inputs are std::invalid_argument, failed writes and closes
// std::runtime_error, each beginning with the algorithm name.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/annotation_context.h"
#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/stats/somatic_stats.h"
#include "base/run_files.h"

namespace galvorin {

namespace devu {

// The per-Phred table: row q holds log10(1-e), log10(0.5(1-e) + 0.5e/3), log10(e/3),
// 1-e, (1-e)/3, e/3 and log10(2(1-e)/3) for e = 10^(-q/10), q = 0..256.
const double* phredRow(int q);
// 0..3 for "ACGT" (upper case only), 4 for every other byte.
int baseCode(char c);

// The area-information record of one region.
struct AreaInfo {
  int total = 0;
  int poor = 0;
  int diploid = 0;
  int haplotypes = 0;
  int phaseSpan = 0;
  double entropy = 0;
};
extern const char kAreaHeader[];
// The rows the filtering somatic callers share: the 11 FILTER lines, FORMAT AF, GQ, GT
// and PL, and INFO DB, ECNT, HCNT, MAX_ED, MIN_ED, NLOD, PON and TLOD.
void addSomaticHeaderLines(VCFHeader& header);
// Appends a shard's area-information file to `out` in 16 KB blocks and removes it. A
// file that cannot be opened (its system error printed first) or a short write is a
// std::runtime_error beginning with `algo` (with `catalogued`, the write failure comes
// through the error-message catalog, after "Error: ").
void appendAreaFile(const std::string& algo, const std::string& temp, std::FILE* out, bool catalogued);

// Counts the reads of one region over the haplotype columns `columns` of `matrix`
// (one row of `width` values per read): a read with a NaN first value is skipped, one
// without bit 1 in its flag word (not explained by any haplotype) is poor, others go to
// their best column (the first within 1e-6 of the maximum). Returns whether any read
// was counted. A row whose values are all -inf or NaN is a broken invariant (thrown as
// std::logic_error rather than aborting).
bool calcAreaInfo(size_t nHaplotypes, const std::vector<int>& columns, const std::vector<double>& matrix,
                  size_t width, const std::vector<int>& readFlags, const std::vector<char>& isTumor, AreaInfo& info,
                  bool useTumor, bool useNormal);
// One line of the area file.
std::string areaLine(const char* contig, Locus start, Locus end, const AreaInfo& info);

// Whether a region clip takes part in the likelihoods: a clip of the normal sample by
// its length alone (30 bases or more), any other by its read's length, mapping quality
// and unflagged state.
bool clipUsable(const ReadClip& clip, bool normal, int minMapQual);

// Best and second-best column of a row with a 1e-6 tolerance (both -1 for n = 0).
void bestTwo(const double* row, size_t n, int& best, int& second);

// The OxoG fraction of a one-base REF and ALT: the F2R1 share of the alternate reads
// for a REF 'A' or 'C' as stored (upper case only), else the F1R2 share; NaN without
// alternate reads or for longer alleles.
double foxog(const Allele& ref, const Allele& alt, int altF1R2, int altF2R1);

// Whether a VCF allele text matches `a`: symbolic texts ("<...>") through their code.
bool alleleTextMatches(const char* text, size_t len, const Allele& a);
// The ID of the first dbSNP event starting at p whose REF and one ALT item match, or
// nullptr.
const VCFCache::Event* matchDbsnp(const std::vector<const VCFCache::Event*>& events, Locus p, const Allele& ref,
                                  const Allele& alt);
// The tandem-repeat description of an indel: unit, its repeat counts in REF and ALT.
// Returns false when there is none (an SNV, no repeat, a count of 0). `after` holds the
// reference bases after the anchor position, `afterLen` of them.
bool tandemRepeat(const Allele& ref, const Allele& alt, const char* after, size_t afterLen, std::string& unit,
                  int& refCount, int& altCount);

// The event-count filters and distances of one region's records, given their
// positions, whether each carries alt_allele_in_normal and its normal alt count.
struct RegionEventFilters {
  std::vector<std::vector<std::string>> filters;  // per record
  int minEd = -1, maxEd = -1;                      // -1 for one record
};
RegionEventFilters regionEventFilters(const std::vector<Locus>& positions, const std::vector<char>& altInNormal,
                                      const std::vector<int>& normalAltCounts, bool detectPon);

// What the annotators of one called event hand back to the calling end for its
// filters. Zero and empty until an annotator sets them: the read-position values are
// -1 when that annotator ran but found no alternate reads.
struct EventAnnotations {
  int normalAltQualSum = 0;   // QSS: base qualities of the normal's alternate reads
  int normalAltCount = 0;     // AD: the normal's alternate reads
  double readPosition[4] = {0, 0, 0, 0};  // median left, median right, MAD left, MAD right
  int repeatUnitLength = 0;
  std::string repeatUnit;
  int refRepeats = 0, altRepeats = 0;
};

}  // namespace devu

// One called event of DEvuroderadu as its annotators see it: the framework's context
// (REF the locus REF, every ALT but the called one of length 0, rows of the clips
// without kClipAnnotate hidden by a NaN REF value) plus the called ALT, the clips'
// status words and what the annotators hand back.
struct AnnotationContextZOvave : AnnotationContext {
  int normalIndex = -1;  // -1 without a normal sample
  int tumorIndex = -1;
  const Allele* calledAlt = nullptr;  // as the locus holds it: extended to the REF span
  const somatic::LocusAlleles* locus = nullptr;
  const std::vector<int>* clipStatus = nullptr;
  int annotateMask = 0x80;  // kClipAnnotate
  int calledIndex = -1;     // its likelihood column is calledIndex + 1
  bool debug = false;       // the run's annotator debug switch, as the event began
  devu::EventAnnotations result;
};

class DEvuroderadu : public DEdurarudaze2 {
 public:
  class Engine;
  class Result;

  enum Switch : uint8_t {
    kNoMapqCap = 1,
    kIgnoreNormalLodLoc = 2,
    kFilterStrContraction = 4,
    kFilterClusteredReadPosition = 8,
    kFilterStrandBias = 16,
  };

  // The settings of this caller beyond the shared frame's record.
  struct Param {
    double min_init_normal_lod = 0.5;
    float min_dbsnp_normal_lod = 5.5f;
    double min_pir_median = 10.0;
    double min_pir_mad = 3.0;
    float min_strand_bias_lod = 2.0f;
    float min_strand_bias_power = 0.9f;
    double powerErrorRate = static_cast<double>(0.001f);
    int32_t powerDepth = 1024;
    double min_normalLOD_active = 1.0;
    int32_t max_normalAlt_active = 4;
    uint8_t switches = kFilterStrContraction;
    int32_t minMapQualThird = 20;
  };

  DEvuroderadu(RunContext* context, int argc, char** argv);
  ~DEvuroderadu() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  void addHeaderLines() override;

  static const somatic::DebugLocations& debugLocations();
  // The debug lines of the annotators ("AD alt", "QSS alt", "LEFT_PIR", "RIGHT_PIR"):
  // off until the first event listing of the run turns them on for the rest of it,
  // whichever region or thread printed it.
  void enableAnnotatorDebug() { annotatorDebug_.store(true, std::memory_order_relaxed); }
  bool annotatorDebug() const { return annotatorDebug_.load(std::memory_order_relaxed); }
  bool on(Switch s) const { return (vparam.switches & s) != 0; }

  Param vparam;
  std::string dbsnpPath, areaPath;
  std::vector<std::string> cosmicPaths;
  std::unique_ptr<VCFCache> dbsnp;
  std::vector<std::unique_ptr<VCFCache>> cosmics;
  LodPowerTable power;

 private:
  void closeArea();
  OutputFile areaOut_;
  std::FILE* area_ = nullptr;
  std::atomic<bool> annotatorDebug_{false};
};

class DEvuroderadu::Result : public DEdurarudaze2::Result {
 public:
  std::string areaTempPath;
};

// Per-window record of the active-locus test.
struct DevuLocus {
  int refCount = 0, altCount = 0;
  double tumorFraction = 0;
  double tumorNullLogLik = 0, tumorAltLogLik = 0, tumorLod = 0;
  double normalRefLogLik = 0, normalHetLogLik = 0, normalLod = 0;
  int normalRefCount = 0, normalAltCount = 0;
  int depth = 0;
  int marks = 0;  // bit 0: a normal read covered the locus
};

class DEvuroderadu::Engine : public DEdurarudaze2::Engine, public DEvuroderadu::Param {
 public:
  enum LocusFlagBits : int32_t {
    kBadRefBase = 0x01,
    kLowTumorFraction = 0x02,
    kLowTumorLod = 0x04,
    kNoTumorCoverage = 0x08,
    kNormalEvidence = 0x10,
  };

  Engine(RunContext* walkerContext, DEvuroderadu* algo);
  ~Engine() override;

  void beginShard() override;
  Algo::Result* endShard() override;

  void testLoci(Locus start, Locus end, const std::list<Read*>& reads) override;
  int locusDepth(size_t i) const override { return loci[i].depth; }
  void filterReads(std::list<Read*>& reads) const override;
  int debugFlags(const Interval& iv) const override;
  void markUsableReads(const std::vector<ReadClip>& clips, std::vector<int>& status, std::vector<double>& matrix,
                       size_t nHaps) const override;
  void callRegion(const Interval& trimmed, const Haplotype& ref, const std::vector<ReadClip>& clips,
                  const std::vector<Allele>& alleles, int dbg, const std::vector<int>& mates,
                  const std::vector<double>& matrix, somatic::VarMap& vars, std::vector<int>& status) override;

  // The three passes and their checks over window [start, end) (reads already
  // filtered; refWindow holds the window's bases).
  void lociCalcSingleRead1(Locus start, Locus end, const std::list<Read*>& reads);
  void lociSelectCandidates(Locus start, Locus end);
  void lociCalcSingleRead2(Locus start, Locus end, const std::list<Read*>& reads);
  void lociCheckTumorLod(Locus start, Locus end);
  void lociCalcSingleRead3(Locus start, Locus end, const std::list<Read*>& reads);
  void lociCheckNormal(Locus start);

  // Runs the annotators over the called ALT `called` of the locus at p: hides the rows
  // of clips without kClipAnnotate, gives every other ALT length 0, and returns what
  // the annotators handed back.
  devu::EventAnnotations annotateEvent(Locus p, somatic::LocusAlleles& la, size_t called,
                                       const std::vector<ReadClip>& clips, const std::vector<int>& status,
                                       VCFRecord& rec);
  void annotateDbsnp(Locus pos, VCFRecord& record, const Allele& ref, const Allele& alt);
  bool germlineAtRisk(Locus pos, int dbg);

  std::vector<DevuLocus> loci;
  std::vector<Locus> candidates, normalChecks;
  std::vector<int> candidatePrefix, normalPrefix;

 private:
  // Walks the match and deletion blocks of a read in [s, e) against the positions of
  // `list` (sorted, window end last): fn(position, kind) with kind 0 reference base,
  // 1 alternate base, 2 deletion; low-quality bases are not yielded.
  template <class Fn>
  void walkListed(const Read& r, Locus s, Locus e, const std::vector<int>* prefix, Fn fn) const;

  DEvuroderadu* valgo_;
  std::unique_ptr<VCFCache> dbsnp_;
  std::vector<std::unique_ptr<VCFCache>> cosmics_;
  std::vector<const VCFCache::Event*> scratch_;
  std::string areaTemp_;  // empty until the shard's first area line
  std::FILE* area_ = nullptr;
  // Creates the shard's area part (areaTemp_) and opens area_ on it.
  void openArea();
};

}  // namespace galvorin
