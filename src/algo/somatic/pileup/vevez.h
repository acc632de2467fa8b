// VEvez: tumor/normal somatic SNV calls decided locus by locus from pileups.
//
//   driver -r ref.fa -i tumor.bam -i normal.bam --algo VEvez --tumor_sample T
//          [--normal_sample N] [--dbsnp f] [--cosmic f]... [--pon f]...
//          [--call_stats_out f] [--stdcov_out f] [--q20cov_out f] [--power_out f]
//          [--tumor_depth_out f] [--normal_depth_out f] out.vcf[.gz]
//   driver --algo VEvez --merge [--merge_vcf|--merge_txt] out part1 part2 ...
//
// Flow of one window [from, to) (vevez_engine.cpp): fetch the reads, the reference
// with 350 bases of margin and the known-site records; stage 1 counts bases per locus
// (coverage wiggles, minimum tumor fraction), stage 2 sums an initial tumor LOD per
// alternate base, and only the loci that survive both get per-read pileups (stage 3),
// whose statistics and rejection rules (vevez_call.cpp) give one PASS/REJECT record and
// call_stats line per reported allele. Every engine writes its shard's lines to
// temporary files that merge() appends in genome order; wiggle blocks get a fixedStep
// line where one shard's loci do not continue the previous shard's.
//
// Settings (the option values, the per-quality pass table and the detailed-VCF switch)
// belong to each VEvez: two groups in one run keep their own. The code tables that
// do not depend on an option (base codes, error probabilities, readBaseLog10Lik) have
// one definition for the process (diploid_model.h, base/qual_tables.h).
//
// Thread-safety: settings, power tables and models are written by the constructor
// only; engines own their clones and temporary files; merge runs on the merger thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/metrics/metric_text_file.h"
#include "algo/somatic/stats/diploid_model.h"
#include "algo/somatic/stats/somatic_stats.h"
#include "algo/shard_directory.h"
#include "readdata/reference/locus.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {

class Read;

namespace vevez {

enum OutputSlot : int {
  OUT_CALL_STATS = 0,
  OUT_VCF = 1,
  OUT_STDCOV = 2,
  OUT_Q20COV = 3,
  OUT_POWER = 4,
  OUT_TUMOR_DEPTH = 5,
  OUT_NORMAL_DEPTH = 6,
  kOutputSlots = 7,
};

// LocusStats flags.
constexpr uint8_t LF_DBSNP = 1, LF_COSMIC = 2, LF_PON = 4, LF_COVERED = 8, LF_TOUCHED = 0x10;
// Allele status.
constexpr int32_t AS_REFERENCE = 1, AS_LOW_FRACTION = 2, AS_LOW_INIT_LOD = 4, AS_NO_DEPTH = 8,
                  AS_NO_QUALITY_ALT = 16;
// Pileup element flags.
constexpr uint32_t PE_TUMOR = 0x1, PE_FORWARD = 0x2, PE_REVERSE = 0x4, PE_COUNTED = 0x8, PE_GOOD_QUAL = 0x10,
                   PE_MAPPED = 0x20, PE_CLEAN_READ = 0x40, PE_BASE = 0x80, PE_NEAR_DEL = 0x100,
                   PE_NEAR_INS = 0x200;
// Pileup views: the elements holding every bit of the mask.
constexpr uint32_t kViewNoOverlap = 0x8, kViewQualityFiltered = 0x98, kViewFinal = 0xB8, kViewFinalForward = 0xB2,
                   kViewFinalReverse = 0xB4, kViewCleanFinal = 0xF8, kViewCleanForward = 0xF2,
                   kViewCleanReverse = 0xF4;

constexpr int kReasons = 12;
// Failure-reason bit i: kReasonNames[i] (FILTER ID, call_stats text), kReasonDescriptions[i].
extern const char* const kReasonNames[kReasons];
extern const char* const kReasonDescriptions[kReasons];
enum : uint32_t {
  R_FSTAR_TUMOR_LOD = 0x1,
  R_NEARBY_GAP = 0x2,
  R_CONTAMINATION = 0x4,
  R_GERMLINE_RISK = 0x8,
  R_NORMAL_LOD = 0x10,
  R_ALT_IN_NORMAL = 0x20,
  R_CLUSTERED_POSITION = 0x40,
  R_STRAND_ARTIFACT = 0x80,
  R_MAPQ0 = 0x100,
  R_ALT_MAPQ = 0x200,
  R_PANEL_OF_NORMALS = 0x400,
  R_TRIALLELIC = 0x800,
};
// The names of the set bits in bit order joined by `separator`.
std::string reasonList(uint32_t bits, char separator);

// Option values and what follows from them; copied nowhere, read by every engine.
struct Settings {
  bool detect_pon = false;
  bool out_only_pass = false;
  bool countNormalMapq0 = true;
  bool out_all_locus = false;
  bool out_all_allele = false;
  bool verbose_wiggle_file = false;
  bool more_info_in_vcf = false;
  uint8_t max_alt_mapq = 20;
  int32_t min_base_qual = 5;
  int32_t altQualThreshold = 13;
  float min_tumor_allele_frac = 0.005f;
  float min_init_tumor_lod = 4.0f;
  float contamination_frac = 0.02f;
  float min_cell_mutation_frac = 0;
  int32_t maxMismatchQualSum = 100;
  int32_t max_indel = 3;
  float min_tumor_lod = 6.3f;
  float min_normal_allele_frac = 0;
  float min_dbsnp_normal_lod = 5.5f;
  double min_normal_lod = 2.2f;
  double min_pir_median = 10.0;
  double min_pir_mad = 3.0;
  float max_read_clip_frac = 0.3f;
  float max_mapq0_frac = 0.5f;
  float min_strand_bias_lod = 2.0f;
  float min_strand_bias_power = 0.9f;
  double baseErrorRate = 0.001f;
  double power_allele_frac = 0.3f;
  int32_t max_normal_alt_cnt = 2;
  double max_normal_alt_frac = 0.03;
  int32_t max_normal_alt_qsum = 20;
  int32_t powerTableDepth = 1024;
  uint32_t readFlagMask = 0x40704;
  uint32_t lockedFlagBits = 0x40204;
  double effectiveContamination = 0.02f;
  // 1 when q >= min_base_qual.
  int32_t passesMinBaseQual[kQualities] = {};
  void fillQualityTable();
};

class TumorPowerTable {
 public:
  void init(int depth, double errorRate, double nullFractionCap, double lodThreshold, double alleleFraction,
            bool errorTerm);
  double power(int n) const;

 private:
  double compute(int n) const;
  double errorRate_ = 0, nullFractionCap_ = 0, lodThreshold_ = 0, alleleFraction_ = 0;
  bool errorTerm_ = false;
  std::vector<double> power_;
};

// The chance that a homozygous-reference normal of depth n shows at most as many
// error reads as still give a normal LOD of t, interpolated at the threshold count.
double normalPowerAt(int n, double errorRate, double lodThreshold);

class NormalPowerTable {
 public:
  void init(int depth, double errorRate, double lodThreshold);
  double power(int n) const;

 private:
  std::vector<double> power_;
  double errorRate_ = 0, lodThreshold_ = 0;
};

// Where the merged wiggle data stands: a shard whose first touched locus does not
// continue it starts a new fixedStep block.
struct WiggleBlockTracker {
  std::string contig;
  int32_t end = 0;
  bool first = true;
  bool startsNewBlock(const std::string& startContig, int32_t start) {
    const bool fresh = first || startContig != contig || start != end;
    first = false;
    return fresh;
  }
};

struct LocusStats {
  int32_t position = 0;
  int32_t debugLevel = 0;
  char refBase = 0;
  uint64_t tumorCount[4] = {};
  const char* dbsnpId = nullptr;
  const VCFCache::Event* ponEvent = nullptr;
  int32_t delReads = 0, insReads = 0;
  uint64_t normalDepth = 0, tumorDepth = 0;
  uint64_t tumorQ20 = 0, normalQ20 = 0;
  double fraction[4] = {};
  double initLod[4] = {};
  int32_t status[4] = {};
  uint8_t flags = 0;
};

struct PileupElement {
  uint32_t flags = 0;
  double errorProb = 0;
  const Read* read = nullptr;
  uint8_t base = 0;
  uint8_t qual = 0;
};
using Pileup = std::vector<PileupElement>;

struct AlleleCall {
  int32_t status = 0;
  uint32_t reasons = 0;
  double tumor_f = 0;
  double init_t_lod = 0;
  double t_lod_fstar = 0;
  double tumorMargin = 0;
  double contaminant_lod = 0;
  uint64_t cleanDepth = 0;
  uint64_t t_alt_count = 0, t_ref_count = 0, t_alt_sum = 0, t_ref_sum = 0;
  double fpir_median = -1, fpir_mad = -1, rpir_median = -1, rpir_mad = -1;
  uint8_t t_ref_max_mapq = 0, t_alt_max_mapq = 0;
  char alt = 0;
  double forwardFraction = 0, t_lod_fstar_forward = 0, reverseFraction = 0, t_lod_fstar_reverse = 0;
  double powerPositive = 0, powerNegative = 0;
  uint64_t strandCounts[4] = {};  // forward ref, reverse ref, forward alt, reverse alt
  uint64_t n_alt_count = 0, n_ref_count = 0, n_alt_sum = 0, n_ref_sum = 0;
  double normal_f = 0;
  double init_n_lod = 0;
  double normalMargin = 0;
  int64_t normal_best_gt = 0;
};

struct LocusCall {
  int32_t position = 0;
  int32_t debugLevel = 0;
  char refBase = 0;
  const char* dbsnpId = nullptr;
  const VCFCache::Event* ponEvent = nullptr;
  int32_t t_del_count = 0, t_ins_count = 0;
  uint64_t tumorFinalDepth = 0, normalFinalDepth = 0, t_q20_count = 0, n_q20_count = 0;
  uint64_t tumorPileupSize = 0, normalPileupSize = 0;
  uint64_t tumorCountedBases = 0, normalCountedBases = 0, tumorQualityReads = 0, normalQualityReads = 0;
  uint64_t tumorMapq0Reads = 0, normalMapq0Reads = 0, tumorFinalBadReads = 0, normalFinalBadReads = 0;
  uint8_t flags = 0;
  AlleleCall alleles[4];
  uint64_t total_reads = 0, map_Q0_reads = 0;
  double normal_power = 0, normal_power_nsp = 0, normal_power_wsp = 0, tumor_power = 0, power = 0;
};

// The alternate reads of a final tumor depth that contamination may explain
// (truncated).
inline int readsToKeep(uint64_t depth, double contamination) {
  return static_cast<int>(static_cast<double>(depth) * contamination);
}

// The judgement rules, in order, or-ing their bits into a.reasons; hasNormal: a
// normal sample name is set.
void judgeAllele(const Settings& s, const LocusCall& call, AlleleCall& a, bool hasNormal);
// The best of the status-0 alleles (the largest init_t_lod, a later one winning
// ties), -1 when none; *passing counts those with t_lod_fstar >= minTumorLod.
int chooseBestAllele(const AlleleCall alleles[4], double minTumorLod, int* passing);

// Overlapping mates of a pair at one locus: 0 neither counts, 1 the first, 2 the
// second read. mark: 1 first has a base, 2 second has one, 0x40 / 0x80 first / second
// has a deletion.
int pairRule(uint8_t mark, uint8_t base1, uint8_t qual1, uint8_t base2, uint8_t qual2, uint8_t ref,
             bool discordance);

// Narrows [start, end) so that a read of a short fragment (|insert| <= 100, mates on
// opposite strands) contributes no base beyond its mate's end.
void clipToFragment(const Read& read, Locus& start, Locus& end);
// XT:A:M, no bases, too much soft clip, or a mismatch quality sum above the limit
// against the reference bytes ref[0..refLength) starting at refStart.
bool isBadRead(const Read& read, const char* ref, Locus refStart, size_t refLength, const Settings& s);
// Per read offset: 1 within 5 offsets of an insertion, 2 of a deletion, the first
// mark winning; o counts the lengths of every operation before the indel.
void markNearIndels(const Read& read, std::vector<uint8_t>& marks);
// Keeps PE_COUNTED on one element per read name (see vevez_engine.cpp for the rules).
void removeOverlappingMates(Pileup& pileup, uint8_t ref, bool keepNonReference, bool tumor);
// One read as a debug line: name, flag, contig, 1-based position, mapping quality,
// CIGAR, mate contig, 1-based mate position, insert size, bases, Phred+33 qualities.
void printDebugRead(std::FILE* out, const Read& read);
// "<header>" with the locus, then one line per element holding every bit of `mask`.
void pileupDump(std::FILE* out, const char* header, int32_t locus, const Pileup& pileup, uint32_t mask);
// observed_in_normals_count of a PON record from its INFO field on.
int observedInNormals(const char* fromInfo);
// The seven-character context: bases at pos-3..pos-1, 'x', pos+1..pos+3; '-' before
// the contig, 'N' before the buffer.
std::string contextAt(const char* ref, Locus refStart, size_t refLength, Locus pos);

}  // namespace vevez

class VEvez : public Algo {
 public:
  class Engine;
  struct Result : public Algo::Result, public VCFWriter::Result {
    std::string temp[vevez::kOutputSlots];
    std::string startContig, endContig;
    int32_t startPos = 0, endPos = 0;
    bool empty = true;
  };

  VEvez(RunContext* context, int argc, char** argv);
  ~VEvez() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  void reportMetrics(JobMetrics& metrics) override;

  const vevez::Settings& settings() const { return s_; }
  const std::string& tumorSample() const { return tumorName_; }
  const std::string& normalSample() const { return normalName_; }
  int tumorIndex() const { return tumorIndex_; }
  int normalIndex() const { return normalIndex_; }
  const std::string& outputPath(int slot) const { return paths_[slot]; }
  const std::string& dbsnpPath() const { return dbsnpPath_; }
  const std::vector<std::string>& cosmicPaths() const { return cosmicPaths_; }
  const std::vector<std::string>& ponPaths() const { return ponPaths_; }
  const VCFHeader& header() const { return header_; }
  bool mergeMode() const { return merge_; }
  int mergeKind() const { return mergeKind_; }
  double wigglePower(const vevez::LocusStats& s) const;

  vevez::TumorPowerTable tumorPower;
  LodPowerTable strandBiasPower;
  vevez::NormalPowerTable normalPower, dbsnpNormalPower;
  std::unique_ptr<VarAlleleDiploidModelWithCache> halfFractionModel, contaminationModel;
  std::vector<Interval> debugLoci;
  std::vector<std::string> debugContigs;  // the names the intervals point at
  int debugLevel = 0;

 private:
  friend class Engine;
  void addCommandLineRecord(int argc, char** argv);
  void matchSamples();
  void mergePartialFiles(const std::vector<std::string>& paths);
  // Copies a shard's temporary file to the output; `values` (when given) grows by the
  // number of its lines that are no block line (a wiggle's values).
  void copyInto(std::FILE* out, const std::string& outPath, const std::string& temp, int64_t* values = nullptr);

  vevez::Settings s_;
  std::string tumorName_, normalName_;
  int tumorIndex_ = -1, normalIndex_ = -1;
  std::string dbsnpPath_;
  std::vector<std::string> cosmicPaths_, ponPaths_;
  std::unique_ptr<VCFCache> dbsnp_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_, pon_;
  std::string paths_[vevez::kOutputSlots];
  MetricTextFile files_[vevez::kOutputSlots];
  int64_t wiggleValues_[vevez::kOutputSlots] = {};  // values written to each wiggle output
  vevez::WiggleBlockTracker tracker_;
  VCFHeader header_;
  std::unique_ptr<VCFWriter> writer_;
  ShardDirectory shardDir_;
  bool merge_ = false;
  int mergeKind_ = 0;
  std::vector<std::string> partials_;
};

// One walker's engine: the window stages of one step (vevez_engine.cpp), the judgement
// (vevez_call.cpp) and the shard's temporary outputs.
class VEvez::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, VEvez* owner);
  ~Engine() override;
  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;

  // The writers of one locus (positions 0-based).
  void writeCall(int32_t position, const vevez::LocusCall& call, const vevez::AlleleCall& allele);
  void writeCallStats(std::FILE* file, int32_t position, const vevez::LocusCall& call,
                      const vevez::AlleleCall& allele);
  void writeWiggleLocus(const vevez::LocusStats& s);

 private:
  bool isTumor(const Read& read) const;
  int debugLevelFor(const char* contig, Locus start, Locus end) const;
  void countSingleReads();
  void countReadPairs();
  void finishStage1();
  void accumulateSingleReads();
  void accumulateReadPairs();
  void finishStage2();
  void buildPileups();
  void callLoci();
  void addInitialLod(vevez::LocusStats& s, uint8_t base, uint8_t qual);
  void resizePairArrays();
  void addStage1Base(vevez::LocusStats& s, bool tumor, uint8_t base, uint8_t qual);
  void clearPairArrays(Read* const reads[2], Locus lo, Locus hi);

  VEvez* owner_;
  const vevez::Settings& s_;
  std::string temp_[vevez::kOutputSlots];
  std::FILE* files_[vevez::kOutputSlots] = {};
  std::string startContig_, endContig_;
  int32_t startPos_ = 0, endPos_ = 0;
  bool empty_ = true;
  std::unique_ptr<VCFWriter> writer_;
  std::unique_ptr<VCFCache> dbsnp_;
  std::vector<std::unique_ptr<VCFCache>> cosmic_, pon_;
  Locus shardEnd_ = 0, windowEnd_ = 0;

  // The window.
  Locus from_ = 0, to_ = 0, fetchEnd_ = 0;
  std::vector<char> ref_;
  Locus refStart_ = 0;
  std::vector<const VCFCache::Event*> dbsnpEvents_, cosmicEvents_, ponEvents_;
  std::vector<vevez::LocusStats> stats_;
  std::vector<int32_t> state_;
  std::vector<int32_t> prefix1_, prefix2_;
  std::vector<Locus> loci1_, loci2_;
  std::vector<vevez::Pileup> tumorPileups_, normalPileups_;
  std::list<Read*> fetched_, singles_, pairs_;
  // Pair working arrays, one entry per window position.
  std::vector<uint8_t> mark_, base1_, qual1_, base2_, qual2_;
  std::vector<uint8_t> nearIndel_;
  VCFRecord record_;
};

}  // namespace galvorin
