// Vadeduzode: the germline haplotype caller. It tracks per-position activity from the
// reads, cuts active regions, assembles candidate haplotypes in each region on the
// task pool and calls the regions in genome order; in gVCF mode every base outside a
// call is written as a GQ-banded reference block from the reference-confidence model.
//
// Each region's candidate haplotypes come from local assembly (read threading or
// multi-k-mer, and the feature-graph assembler by assemble_mode), trimmed to the
// variation they carry; a region left without haplotypes becomes reference sites in
// gVCF mode and yields nothing otherwise. The region caller scores every read against
// every haplotype with the pair-HMM, realigns reads to their best haplotype and
// genotypes the positions the haplotypes' events name. With bam_output every engine writes its
// regions' haplotypes and reads into a shard-local haplotype BAM, appended to the
// final file in shard order.
//
// Life: the constructor parses and checks the options and builds what all engines
// share (pair-HMM, the per-quality likelihood table, k-mer depth settings); each
// walker's Engine tracks activity step by step, cuts regions into AssemblyTasks and
// finishes them in creation (genome) order; merge() appends each shard's VCF.
//
// Thread-safety: after construction the algorithm, its Param and its table are read
// only; an engine and its tasks' calling run on one walker thread, task assembly may
// run on pool threads and touches only the task and the read-only parameters.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/annotator/active_region.h"
#include "algo/assembler/feature_assembler.h"
#include "algo/assembler/local_assembler.h"
#include "algo/hmm/pair_hmm.h"
#include "algo/calling/vcalgo.h"
#include "base/logger.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/options.h"
#include "base/run_files.h"
#include "readdata/bam/read_clip.h"

namespace galvorin {

class Haplotype;

// Per-quality genotype likelihood rows for ploidy P, value k = log10 likelihood of a
// base matching the reference under k non-reference copies (read backwards: a base
// that does not match). Rows 0-255 by quality, row 256 the indel row (error 10^-4.5),
// rows 257-512 the activity rows of max(P, 2) + 1 values.
class QualLikelihoodTable {
 public:
  static constexpr int kIndelRow = 256;
  static constexpr int kActivityRow = 257;

  explicit QualLikelihoodTable(int ploidy);
  const double* row(int i) const { return rows_[i]; }
  int ploidy() const { return ploidy_; }

 private:
  int ploidy_;
  std::vector<double> values_;
  const double* rows_[513];
};

// haplotypeLess, the candidates' order, comes from the feature assembler, which sorts
// with it too.

// The smallest number of ALT alleles whose genotype count at `ploidy` exceeds
// 1,000,000, minus one.
int deriveMaxAltAlleles(int ploidy);

// out[i] (i < n) = the quality sum of the mismatches of read[readOff + t] against
// ref[refOff + t] for t from i to the end of their overlap.
void mismatchSuffixSums(const char* read, const uint8_t* quals, int readOff, int readEnd, const char* ref,
                        int refOff, int refEnd, int n, int* out);
// out[i] = 0 when the n positions from readOff / refOff are informative about small
// indels (no shift by 1-10 bases in either direction explains the rest of the
// overlap as well), else -1.
void markIndelInformative(const char* read, const uint8_t* quals, int readOff, int readEnd, const char* ref,
                          int refOff, int refLen, int n, int* out);
// Reference bases as the engine reads them: each of the n bases that is not A, C, G or T
// (either case) becomes N; nothing for n <= 0.
void maskNonAcgt(char* bases, int n);

// The haplotype BAM mapping quality of a read from its likelihood row of n values:
// the read's own (readMapq) when the row marks it unused (a NaN with the sign bit
// set), 0 when it was poorly modelled (a NaN with the sign bit clear), else
// round(10 x (best - second best)) held to 0-254; a row without a finite second
// value gives 254.
int hapBamMappingQuality(const double* row, size_t n, int readMapq);

// The CIGAR of a given allele's haplotype over a window of `span` reference bases: the
// allele's REF (refLen bases) at offset `head` replaced by its altLen ALT bases, which
// share their first base with the REF.
Cigar givenAlleleCigar(size_t head, int refLen, int altLen, size_t span);

// One site of the given-allele VCF, trimmed for calling: the common suffix, then the
// common prefix of REF and the ALTs cut off (each keeps a base; POS moves right by the
// prefix); no ALT left (after dropping empty, symbolic, "*" and non-ACGTN ones) makes
// a REF-only site of one base.
struct GivenSite {
  Locus pos = 0;
  std::string ref;
  std::vector<std::string> alts;
};
// False when the site is no variant once trimmed (a REF-only site is kept).
bool normalizeGivenSite(Locus pos, const std::string& ref, const std::string& altField, GivenSite& out);
// Moves a trimmed site with an insertion or deletion allele as far left as the
// reference lets it (the form the assembled haplotypes' events take), never before
// refStart: ref holds the bases from refStart up to at least the end of the site's
// REF. The REF is rebuilt from the reference, the ALTs keep a common first base.
// True when the site moved.
bool leftAlignGivenSite(GivenSite& site, const char* ref, Locus refStart);
// How far a given site may move left: the given VCF is read this far beyond each
// window, so that a site moving into the window is seen there.
constexpr Locus kGivenShiftLimit = 1000;

// The read ranges [first, last) of the likelihood tasks of a region: chunks of
// (chunk + nHaps - 1) / nHaps reads when chunk >= 1 and chunk < nReads * nHaps, else
// the one range [0, nReads).
std::vector<std::pair<uint32_t, uint32_t>> likelihoodChunks(int32_t chunk, size_t nReads, size_t nHaps);
// The clip ranges of realignment: chunks of 200 when there are more than 200 clips,
// else the one range [0, nClips).
std::vector<std::pair<uint32_t, uint32_t>> realignChunks(size_t nClips);

// Keeps at most maxAlts of `alts` by score (scores[0] REF, scores[k] alts[k - 1]): the
// (maxAlts + 1)-th highest score t over REF and ALTs is the bar; ALTs above it stay,
// ALTs at it stay while the top maxAlts + 1 places hold t, in list order. Removed ALTs
// get length 0. Nothing changes when maxAlts is 0 or not below alts.size().
void limitAltAlleles(std::vector<Allele>& alts, const std::vector<double>& scores, int maxAlts);

// The haplotype of support[column] with the largest summed likelihood (readHaplotype,
// nReads x nHaps) over the reads that clearly favour the allele: a row of readAllele
// (nReads x nColumns, column 0 REF, a NaN there for a read that does not count) whose
// other columns are all at least 0.2 below its value at `column`. The first of equal
// sums wins; -1 for an empty support list.
int bestHaplotypeForAllele(size_t column, size_t nColumns, size_t nReads, size_t nHaps,
                           const std::vector<std::vector<int>>& support, const double* readHaplotype,
                           const double* readAllele);
// The BNDHAP value of a breakend allele ("." first or last) carried by h: h's bases
// without the clipped bases the allele shows at its open start, "|", h's CIGAR.
std::string breakendHaplotypeText(const Allele& allele, const Haplotype& h);

class Vadeduzode : public VariantCallAlgo {
 public:
  class Engine;
  class Result;
  struct AssemblyTask;

  // An allele that a candidate haplotype (hapIndex >= 0) or the given VCF (-1) puts at
  // one position. padLen: before site padding kIndelMark for an insertion or deletion,
  // kClipBeforeMark / kClipAfterMark for a breakend (the haplotype's soft-clipped first
  // or last bases with their reference anchor), 0 otherwise; after padding the number of
  // reference bases the site's REF holds past the allele's own (appended to alt unless
  // it is a breakend).
  struct VarAllele {
    static constexpr int kIndelMark = static_cast<int>(0x80000000u);
    static constexpr int kClipBeforeMark = kIndelMark + 1;
    static constexpr int kClipAfterMark = kIndelMark + 2;
    bool isBreakend() const { return padLen == kClipBeforeMark || padLen == kClipAfterMark; }
    int hapIndex = -1;
    const char* ref = nullptr;
    int refLen = 0;
    const char* alt = nullptr;
    int altLen = 0;
    int padLen = 0;
  };
  using VarMap = std::map<Locus, std::vector<VarAllele>>;

  struct Param {
    int32_t prune_factor = 2;
    int32_t min_base_qual = 10;
    int32_t min_map_qual = 20;
    int32_t max_alt_alleles = 0;
    int32_t ploidy = 2;
    int32_t phasing = -1;
    int32_t phmm_chunk_size = 12800;
    int32_t pcr_indel_model = 3;
    std::string phmm_param;
    uint32_t likelihoodReadMask = 0x10000;
    int32_t clipMode = 2;
    uint32_t read_flag_mask = 0x40704;
    uint32_t lockedFlagBits = 0x40204;
    int32_t assemble_qlen = -1;
    int32_t refconf_margin = 20;
    std::vector<int32_t> kmer_sizes{10, 25};
    double kmer_missing_rate = 1e-9;
    int32_t assemble_mode = 1;
    int32_t resample_depth = 10000;
    int32_t resample_read_len = 100;
    int32_t max_region_size = 300;
    bool output_assemble_metric = false;
    bool clean_nocall_base = false;
    bool coalign_hap = false;
    int32_t expect_dcov_MK = 1000;
    int32_t minBaseQualCopy = 10;
    int32_t fgFixedA = 10;
    int32_t fgFixedB = 20;
    int32_t fg_min_base_qual = 15;
    int32_t fg_min_depth = 0;
    int32_t fg_min_indel_support = 2;
    double fg_min_indel_ratio = 0.01;
    int32_t fg_min_snp_support = 2;
    double fg_min_snp_ratio = 0.01;
    int32_t fg_min_scaffold_support = 0;
    int32_t fg_max_haplotype = 128;
    bool fgFixedFlag = true;
    bool fg_extend_softclip = true;
    int32_t fg_extend_softclip_thresh = -10;
    KmerDepthParam kmerDepth;
    // Read fragments after a long single-base repeat that disagree with the reference
    // are cut: 1 for assembly, 2 or more for genotyping too (0: never).
    int32_t trim_str_errors = 0;
  };

  // Assembly counters: haplotypes found (129 bins), unmatched-read percent (101),
  // haplotypes kept (129), poorly modelled read percent (101).
  struct AssemblyHistograms {
    std::vector<int64_t> bins[4] = {std::vector<int64_t>(129), std::vector<int64_t>(101),
                                    std::vector<int64_t>(129), std::vector<int64_t>(101)};
  };

  Vadeduzode(RunContext* context, int argc, char** argv);
  ~Vadeduzode() override;

  // What tells this caller's kin apart, to the one shared option parser: its option
  // table (an option missing from it is unknown), the defaults it starts from, and the
  // few rules that differ.
  struct Flavour {
    const OptionDescriptor* options = nullptr;
    Param defaults;
    // The assembly base-quality floor follows min_base_qual (else its own option).
    bool asmQualFollowsMinBaseQual = true;
    // PID/PGT in every emit mode, not only in gVCF.
    bool phaseEveryMode = false;
    // Without --filter_chimeric_reads, chimeric reads are filtered unless breakends
    // are called (else always).
    bool chimericFollowsBnd = false;
    // The options a model file's algo_param may set.
    std::set<std::string> modelTuning;
  };

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  // A region belongs to the shard it starts in and every shard cuts the regions near
  // its edges as an uncut run does (and in gVCF mode learns silently how far the
  // previous shard's records reach), so records and blocks are those of any other cut.
  // The haplotype BAM is not: its records come in shard order, and a region just after
  // a cut may write records that start before the previous region's last ones.
  bool shardIndependent() const override { return bamOutputPath.empty(); }

  // The option table (ended by a row with a null name).
  static const OptionDescriptor* options();

  // kmer_sizes: a leading "+" appends, else the list is replaced; items in base 0
  // (decimal, 0x hex, 0 octal) filling their whole item. False on a bad item or when
  // no size is left.
  static bool parseKmerSizes(std::vector<int32_t>& list, const char* text);
  // "name=number,..." into `out` (a repeated name keeps the last value); false on an
  // item without "=", without a value, or with trailing text after the number.
  static bool parsePhmmParamText(const std::string& text, std::map<std::string, double>& out);
  // The dbgloc level of [start, end) on `contig`: 0 when no debug region matches.
  static int dbgLevel(const char* contig, Locus start, Locus end);

  Param param;
  std::unique_ptr<PairHMM> phmm;
  std::unique_ptr<QualLikelihoodTable> qualTable;
  std::string bamOutputPath;
  // With bam_output: the final haplotype BAM (open from prepare to finish), written
  // under temporary names until the run succeeds.
  std::unique_ptr<HapBamWriter> hapBam;
  AssemblyHistograms histograms;
  std::vector<std::string> sampleList;  // --sample names as given
  // Given records called in another form than the file's (trimmed or left-aligned),
  // counted by the engines and reported once at finish.
  std::atomic<uint64_t> givenRewritten{0};
  // The assembly tasks' diagnostic lines carry the name of the caller that runs them,
  // so that the kin sharing this engine can be told apart in one log.
  Logger taskLog;

 protected:
  Vadeduzode(RunContext* context, int argc, char** argv, const Flavour& flavour);

 private:
  static Flavour vadeduzodeFlavour();
  void applySampleList(const std::vector<std::string>& names);
  void parsePhmmParam();
  static void loadDebugRegions();
  void printHistograms() const;
};

class Vadeduzode::Result : public Algo::Result {
 public:
  ~Result() override { delete vcf; }
  VariantCallAlgo::Result* vcf = nullptr;
  std::string bamTempPath;
  // Null when the shard counted nothing (always without output_assemble_metric): the
  // counters are 3.7 KB, and every shard of a reference of many contigs without reads
  // would hold a set of zeros until its turn.
  std::unique_ptr<AssemblyHistograms> histograms;
};

// One region piece: the stretch before it (gVCF gap), the region with its reads and
// clips, and what assembly makes of it.
struct Vadeduzode::AssemblyTask {
  int state = 0;  // 0 created, 1 assembled, 2 called
  // Set while the assembly waits in the pool: whichever of the pool task and the
  // engine sets `taken` first runs it, so the engine never waits for a task that no
  // thread has started, and the queued copy of one it took back does nothing.
  std::future<void> future;
  std::shared_ptr<std::atomic<bool>> taken;
  Interval gapRegion;
  Interval activeRegion;
  Interval extendedRegion;
  Interval callRegion;
  Interval readRegion;
  std::vector<char> refBases;
  // Up to kFlankLength reference bases (upper case) just before and just after
  // extendedRegion: what a read crossing a long deletion brings in from outside.
  std::string flankBefore, flankAfter;
  static constexpr Locus kFlankLength = 500;
  std::list<Read*> reads;
  std::vector<ReadClip> clips;
  std::vector<const Haplotype*> haplotypes;
  std::vector<double> activity;
  // Given alleles by position (hapIndex -1; a REF-only site has altLen 0); their
  // bases live in givenBases.
  VarMap givenAlleles;
  std::deque<std::string> givenBases;
  int depth = 0;
  // The previous shard's region, called only for how far its records reach.
  bool silent = false;
  int gvcfMode = 0;
  int variantTypes = 0;
  const Param* param = nullptr;
  AssemblyHistograms* histograms = nullptr;
  const Logger* log = nullptr;  // the running caller's; null only in bare tests

  ~AssemblyTask();
  void run();
  // Moves extendedRegion's end (with refBases, flankAfter and clips) past the far end
  // of a deletion that reads soft-clipped at its near side show.
  void widenOverDeletionFarEnd();
  // Adds one given allele whose bases the task keeps.
  void addGivenAllele(Locus pos, const std::string& ref, const std::string& alt);
};

class Vadeduzode::Engine : public VariantCallAlgo::Engine, public Vadeduzode::Param {
 public:
  Engine(RunContext* walkerContext, Vadeduzode* algo);
  ~Engine() override;

  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;
  void writeRecord(VCFRecord& rec) override;
  void writeBlock(GQBlock& blk) override;

  // Pieces of [s, e) inside the current traversal interval, each at most
  // max_region_size long.
  void splitByIntervals(Locus s, Locus e, std::vector<Interval>& out) const;
  void resizeSiteArrays(size_t n);
  void detectActivity(Locus first, Locus last);
  void accumulateActivityEvidence(Locus first, Locus end, const char* ref, const std::vector<Read*>& reads);
  void computeActivity(Locus first, Locus end, double* activity, int* extension);
  // The reference sites of a gap between regions, [from, to) cut by the interval and
  // at the edges of the gap grid.
  void calcGap(Locus from, Locus to);
  // The gap grid: cells of max_region_size bases from the contig start. A gap position
  // takes its reads from its cell widened by the region margin, whatever the gap's
  // bounds, so that where steps, shards and --shard parts end does not change it.
  Locus gapCellStart(Locus p) const;
  Locus gapCellEnd(Locus p) const;
  // Where the reads of a gap from p on may begin (the read window's start).
  Locus gapReadsFrom(Locus p) const;
  // How far a gap may be stated once the tracker has decided up to `decided`.
  Locus gapStop(Locus decided, bool final) const;
  // [from, to) lies in one cell.
  void calcInactive(Locus from, Locus to);
  // calcInactive of a part with reads near it, and of one without.
  void calcInactivePart(Locus from, Locus to);
  void calcEmptyPart(Locus from, Locus to);
  void calcRefConfidence(Locus from, Locus to, Locus base, Locus refLimit, const std::vector<ReadClip>& clips);
  void calcRegion(AssemblyTask* task);
  void calcSilentRegion(AssemblyTask* task);

  // The region caller: candidate alleles from the haplotypes' events, read clips of
  // readRegion, read likelihoods (pool chunks), realignment, the haplotype BAM
  // records, then the genotyped sites of callRegion. varMap holds the region's given
  // alleles on entry.
  void calcRegion(const Interval& activeRegion, const Interval& callRegion, const Interval& readRegion,
                  const std::vector<const Haplotype*>& haplotypes, std::vector<ReadClip>& clips,
                  const std::list<Read*>& reads, VarMap& varMap);
  // One region's haplotype and read records for the haplotype BAM (bam_output):
  // `realigned` are the read clips after realignment, `likelihoods` their rows of
  // nHaps values.
  void writeHapBamRecords(const Interval& activeRegion, const std::vector<const Haplotype*>& haplotypes,
                          const std::vector<ReadClip>& realigned, const std::vector<double>& likelihoods,
                          size_t nHaps);

  // Realigns the clips [first, last) to their most likely haplotype (rows of
  // `likelihoods`, nHaps = haplotypes.size() values each); a clip whose row is marked
  // NaN or holds no finite best keeps its read. Disjoint ranges may run in parallel.
  void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                        const Haplotype* refHaplotype, std::vector<ReadClip>& clips, unsigned first, unsigned last,
                        int dbgLevel);
  // The likelihood rows [first, last) of `matrix` under the "pairhmm" timer.
  static void pairhmmChunk(const PairHMM& pairHmm, const std::vector<ReadClip>& clips,
                           const std::vector<Allele>& haplotypeAlleles, double* matrix, uint32_t first, uint32_t last,
                           int32_t debugIndex);
  // The genotyping of the positions of varMap inside callRegion and, in gVCF mode, the
  // reference blocks of activeRegion around them. readClips are the clips of
  // readRegion as read, realigned their copy after realignment; `clips` is the task's
  // clip vector, reused for the flanks' reference confidence.
  void callSites(const Interval& activeRegion, const Interval& callRegion, const Interval& readRegion,
                 const std::vector<const Haplotype*>& haplotypes, std::vector<ReadClip>& clips,
                 const std::list<Read*>& reads, const std::vector<ReadClip>& readClips,
                 const std::vector<ReadClip>& realigned, const std::vector<double>& matrix, VarMap& varMap);

  // Per-site working storage of callSites, kept from region to region.
  std::vector<char> altBaseBuffer;
  std::vector<double> readAlleleTable;

  // Site arrays (see resizeSiteArrays): per sample `stride` doubles of rows.
  size_t capacity = 0;
  size_t stride = 0;
  int rowWidth = 3;  // max(P, 2) + 1
  std::vector<double> siteLikelihoods;
  std::vector<int32_t> siteDepth;
  std::vector<int32_t> siteExtension;
  std::vector<double> siteActivity;

 private:
  void driveRegions(bool final);
  void createAssemblyTask(Locus s, Locus e);
  void finishTask(AssemblyTask* task);
  // Waits for the assembly of a task handed to the pool, or takes it back to run here
  // when no thread has started it yet.
  void awaitAssembly(AssemblyTask* task);
  bool fetchRegion(Locus a, Locus b, std::list<Read*>& reads);
  // The reference bases of [a, b) in upper case; empty without a reference.
  void fetchFlank(Locus a, Locus b, std::string& out);
  bool fetchReference(Locus a, Locus b);
  // A given event as it is called: trimmed, then left-aligned against the reference
  // (at most kGivenShiftLimit bases before the event). False when it is no variant;
  // `changed` tells whether a site with ALTs was trimmed or moved.
  bool givenSite(const VCFCache::Event& event, GivenSite& site, bool& changed);
  int outputSample(const Read& r) const;
  Locus contigLength() const;
  void addStretch(const ReadClip& clip, const uint8_t* quals, Locus lo, Locus hi, int readOff, Locus base,
                  Locus refLimit, double* row, bool firstAfterIndel, bool lastBeforeIndel, int sample);

  Vadeduzode* vd_;
  const QualLikelihoodTable* table_;
  ActiveRegionTracker tracker_;
  PositionWindow depthWindow_;
  PositionSeries activitySeries_;
  Locus lastRegionStart_ = 0;
  Locus lastRegionEnd_ = 0;
  std::list<AssemblyTask*> pendingTasks_;
  std::vector<GenotypeLikelihoods> sampleLikelihoods_;
  std::vector<Allele> activityAlleles_;
  AssemblyHistograms* histograms_;
  bool bufferRecords_ = false;
  bool silent_ = false;  // calling a silent task: nothing is written
  AssemblyHistograms silentHistograms_;
  std::vector<VCFRecord> recordBuffer_;
  std::unique_ptr<VCFCache> givenClone_;
  std::vector<int> informative_;
  std::vector<int> sums_;
  std::vector<uint8_t> qualBuffer_;
  // The reads of detectActivity and of calcInactive's part search, reused from call to call.
  std::vector<Read*> activityReads_;
  // The given sites of detectActivity's step, reused from step to step.
  std::vector<Locus> givenActive_;
  std::vector<Interval> gapPieces_, gapSpans_;
  std::vector<char> gapRef_;
  std::vector<char> givenRef_;
  // Set by givenSite: the record's REF is not the reference's bases.
  bool givenRefDiffers_ = false;
  std::unique_ptr<HapBamWriter> hapBam_;  // this engine's shard copy (bam_output)
  std::string hapBamTemp_;  // empty until the shard's first haplotype BAM record
  // Creates the shard's temporary haplotype BAM (hapBamTemp_) and opens hapBam_ on it.
  void openHapBam();
};

}  // namespace galvorin
