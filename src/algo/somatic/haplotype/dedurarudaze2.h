// DEdurarudaze2: somatic SNVs and indels of one tumor sample, with an optional matched
// normal, by local haplotype assembly.
//
// One shard, per engine (one walker thread):
//   process(from, to)  scans 100 bases behind the traversal: per window the tumor and
//                      normal evidence per position (LocusCounts), the active-locus
//                      test (tumor log-odds, normal evidence, germline frequency in
//                      tumor-only mode, panel of normals), then 0/1 activity into the
//                      ActiveRegionTracker and depth into a PositionWindow;
//   region driver      cuts finished regions into pieces of at most 300 bases inside the
//                      shard's target interval, assembles each piece (+-100 bases of
//                      reads), trims it to its variation;
//   calcRegion         events (VarMap), read clips, read-by-haplotype likelihoods as
//                      pool chunks, realignment to the best haplotype, the well-modelled
//                      test, the haplotype BAM records, then the per-event stage.
//
// Positions are 0-based, intervals half-open. Errors of options, inputs and samples are
// std::invalid_argument beginning with the algorithm name. The algorithm is read-only
// once prepared; engines clone the variant caches and copy the haplotype BAM writer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/annotator/active_region.h"
#include "algo/assembler/feature_collection.h"
#include "algo/assembler/region_assembly.h"
#include "algo/hmm/pair_hmm.h"
#include "algo/calling/vcalgo.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/run_files.h"
#include "readdata/bam/read_clip.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {

class Haplotype;
class MergedBamHeader;
class AssemblyResultSet;
class Logger;

namespace somatic {

// Per-locus flag word of the active-locus test; a locus is active when its low eight
// bits are clear.
enum LocusFlag : int32_t {
  kLowTumorLod = 0x04,
  kNoTumorCoverage = 0x08,
  kNormalEvidence = 0x10,
  kGermline = 0x20,
  kInPon = 0x40,
  kDebugText = 0x100,
  kDebugPileup = 0x200,
};

// Per-clip status bits of a region.
enum ClipStatus : int32_t {
  kClipPassBaseFilter = 0x01,
  kClipWellModeled = 0x02,
  kClipOverlapsEvent = 0x04,
  kClipKeptDownsample = 0x08,
  kClipKeptOverlap = 0x40,
  kClipAnnotate = 0x80,
};

struct LocusCounts {
  int32_t depth = 0;
  int32_t altCount = 0;
  int32_t altQualSum = 0;
};

// The counting range of a read in [winStart, winEnd): the window, less the bases past
// the mate's end in a fragment shorter than a read pair's overlap.
void countingRange(const Read& r, Locus winStart, Locus winEnd, Locus& lo, Locus& hi);

// Adds one read's evidence to counts[0, winEnd - winStart) (index = position - winStart);
// ref holds the window's reference bases from winStart.
void countReadEvidence(const Read& read, Locus winStart, Locus winEnd, const char* ref, LocusCounts* counts);

// The closed-form tumor log-odds of n bases, a of them alternate with quality sum s.
double tumorLod(int n, int a, int s);

// The evidence of one read at `locus`, as the pileup dump prints it: one
// "name mapq base qual R|N" line per counted element, to `out`.
void dumpPileupForRead(std::FILE* out, const char* ref, Locus winStart, Locus winEnd, const Read& read, Locus locus);

// Drops reads with mapping quality below 20 or fewer than 30 bases.
void filterScanReads(std::list<Read*>& reads);

// Debug locations from the dbgloc value ("region,region[#flags]", "*" for every
// contig); pieces that are no region are skipped. Flags default to 1.
struct DebugLocations {
  struct Loc {
    std::string contig;
    Locus start = 0, end = 0;
  };
  std::vector<Loc> locs;
  int flags = 0;
  void parse(const char* text);
  int lookup(const char* contig, Locus start, Locus end) const;
};

// The tumor and normal sample indexes of the read groups of `header` (may be null), in
// order; a group of an index already taken is skipped. With anyTumor the first other
// group is the tumor, whatever its name (tumorName then becomes its SM). Throws
// std::invalid_argument beginning with `algo`: ": multiple tumor sample id",
// ": multiple normal sample id", the tumor or normal "SM tag ... is not present in the
// bam file" message, ": the input bam file has SM tags that are not being used".
void matchTumorNormal(const std::string& algo, const MergedBamHeader* header, std::string& tumorName,
                      const std::string& normalName, bool anyTumor, int& tumorIndex, int& normalIndex);

// One candidate event of a haplotype, keyed by its reference start in the VarMap.
struct VarMapEntry {
  static constexpr int32_t kNotSnp = static_cast<int32_t>(0x80000000u);
  int hapIndex = 0;
  Allele ref;
  Allele alt;  // alt.refMark: kNotSnp for anything but a single-base substitution
};
using VarMap = std::map<Locus, std::vector<VarMapEntry>>;

// Appends every haplotype's allele to `alleles` and its events against `ref` (only
// ACGT bases) to `vars`; two events of one haplotype at one start merge into one entry
// with the longer REF and ALT.
// With givenOnly, only events starting at a locus the map already holds (the given
// sites) are recorded.
void buildVariants(const Haplotype& ref, const std::vector<const Haplotype*>& haplotypes, VarMap& vars,
                   std::vector<Allele>& alleles, bool givenOnly = false);
// Bytes the extended ALTs of the events starting in [start, end) need.
int alleleBytes(Locus start, Locus end, const VarMap& vars);

// The alleles of one event locus and the reads' likelihoods under them.
struct LocusAlleles {
  Allele ref;                           // the first longest REF of the events
  std::vector<Allele> alts;             // first appearance; refMark = reference bases appended
  std::vector<std::vector<int>> haps;   // haplotypes per allele, REF first
  std::vector<double> matrix;           // reads x (1 + alts), REF first; NaN for unused reads
};
// The (text, column) list of a locus: REF first, the ALTs ordered by their bases.
std::vector<std::pair<std::string, int>> sortedAlleles(const LocusAlleles& la);
struct EventReads;
// The 0x100 listing of a locus: its alleles, their haplotypes and the reads' rows.
void dumpLocus(Locus p, const LocusAlleles& la, const EventReads& ev);

// Whether an ALT is called: TLOD at the threshold or above and, with a normal, NLOD
// too; NaN fails.
bool allelePasses(double tlod, double nlod, bool haveNormal, double tumorThreshold, double normalThreshold);
// The reference bases the kept ALTs all end in (their refMark, the bases appended to
// reach the locus REF), at most refLength - 1; <NON_REF> does not count.
int32_t trimBases(int32_t refLength, const std::vector<Allele>& alts, const std::vector<size_t>& kept);
// Whether one of the events starts at p (a panel-of-normals site; alleles are not
// compared).
bool anyStartsAt(const std::vector<const VCFCache::Event*>& events, Locus p);
// The population frequencies of the record's ALTs from germline-resource events over p
// with the same REF: each line's ALT and AF lists walked side by side (symbolic alleles
// by their text), later lines overwriting earlier ones; af keeps its values elsewhere.
void germlineFrequencies(const std::vector<const VCFCache::Event*>& events, Locus p, const VCFRecord& rec,
                         std::vector<double>& af);
// The log10 posterior that an ALT of population frequency f with tumor and normal log
// odds tlod and nlod is germline.
double germlinePosterior(double f, double tlod, double nlod, double log10Prior);

// Builds the locus's alleles from its events (ALTs shorter than the REF or anchored on
// the reference are rewritten into `buffer`, which moves past them), keeps only the
// base-filter and well-modelled bits of every status word and adds the overlap bit for
// reads whose whole extent meets [p - 2, p + L + 2); a read's value under an allele is
// its best haplotype carrying it. Returns whether any read overlaps.
//
// For a caller with given alleles (hapIndex < 0 entries): their REF bases become
// refAtSite (the reference from p), and with givenMode an assembled allele that no given
// allele equals adds nothing, its haplotype joining no list at all.
struct AlleleSiteOptions {
  bool givenMode = false;
  const char* refAtSite = nullptr;
};
bool calcAlleleLikelihoods(Locus p, std::vector<VarMapEntry>& events, const std::vector<ReadClip>& clips,
                           const std::vector<double>& hapMatrix, size_t nHaps, char*& buffer,
                           std::vector<int>& status, LocusAlleles& out, const AlleleSiteOptions& opts = {});

// The best column of a likelihood row: the first, replaced by a later one only when it
// exceeds the best by more than 1e-4.
int bestHaplotypeColumn(const double* row, size_t n);
// Whether a clip of clipLen bases whose row is `row` is explained by some haplotype:
// a value at or above -4 x min(ceil(0.02 x clipLen), maxErrors).
bool wellModeled(const double* row, size_t n, int clipLen, double maxErrors);
// Haplotype-BAM mapping quality: round(10 x (best - second best)) held to 0-254 (an
// infinite gap gives 254), 0 for a row that starts with NaN.
int regionReadMapq(const double* row, size_t n);

// Pieces of the region [s, e) inside target intervals: from the current interval back
// over earlier ones on the same contig that s lies before the end of, each overlap cut
// from its start into pieces of at most maxSize bases.
std::vector<Interval> regionPieces(Locus s, Locus e, const std::vector<Interval>& targets, size_t current,
                                   Locus maxSize);

// Shard edges of the region driver. A region piece belongs to the shard it starts in,
// which calls it whole, past the shard end too; no other shard calls it. For every
// shard to cut the regions near its start as an uncut run does, activity is scanned
// from well before the shard start: once the smoothed activity has fallen to nothing
// somewhere in the look-back, the regions after it are those of the uncut run (a run
// of activity longer than the look-back is the only exception). The look-back covers
// four regions of the largest size and the tracker's margin twice.
constexpr Locus kShardLookback = 2000;
// Where a shard's tracker starts: kShardLookback before the shard, not before its
// traversal interval.
inline Locus lookbackStart(Locus shardStart, Locus intervalStart) {
  const Locus back = shardStart < kShardLookback ? 0 : shardStart - kShardLookback;
  return std::max(intervalStart, back);
}
inline bool ownsPiece(Locus pieceStart, Locus shardStart, Locus shardEnd) {
  return pieceStart >= shardStart && pieceStart < shardEnd;
}

// Which assemblers run for a region: first = the read-threading assembler (bit 8:
// multi-k-mer), feature = the feature-graph assembler, fallback = the feature-graph
// assembler again when the first one left at most one haplotype.
struct AssemblerChoice {
  bool first = false;
  bool multiKmer = false;
  bool feature = false;
  bool fallback = false;
};
// givenAlleles: a region with given alleles runs the k-mer assembler alone (the mode-4
// fallback stays).
AssemblerChoice chooseAssemblers(int32_t mode, int depth, int resampleDepth, bool givenAlleles = false);

// The process-wide lock that keeps the debug lines of one region together.
std::mutex& debugMutex();
// The debug line of read clip i: "R<i> T|N name start mapq flags bases[ quals]" (quals
// null: none), and of read i of a region's fetch: "... name start mapq bases quals
// CIGAR". Standard error.
void listClip(size_t i, const ReadClip& c, bool normal, const uint8_t* quals);
void listRead(size_t i, Read* r, bool normal);

// One region's assembly as the tumor/normal callers run it: the k-mer assembler when
// choice.first (alleles as its active-allele sequences), then the feature-graph one when
// choice.feature, or when choice.fallback and the k-mer one left fewer than 2
// haplotypes. With trace, the region, the assemblers' counts (through `log`) and the
// haplotypes in haplotypeLess order go to standard error.
void assembleTumorNormalRegion(const Logger& log, const Interval& window, const Haplotype& refHap,
                               const std::vector<ReadClip>& clips, const AssemblerChoice& choice,
                               const RegionAssemblySettings& settings, const FeatureParams& fg,
                               const std::vector<const Haplotype*>& alleles, bool trace, AssemblyResultSet& result);

}  // namespace somatic

class DEdurarudaze2 : public VariantCallAlgo {
 public:
  class Engine;
  class Result;

  enum PcrModel : int32_t { kPcrNone = 0, kPcrHostile = 1, kPcrAggressive = 2, kPcrConservative = 3 };

  struct Param {
    int32_t prune_factor = 2;
    int32_t min_base_qual = 10;
    std::vector<int32_t> kmer_sizes{10, 25};
    int32_t assemble_mode = 1;
    int32_t resample_depth = 10000;
    int32_t resample_read_len = 100;
    // The feature-graph block, handed as one record to the feature-graph assembler
    // (its minMappingQuality is min_map_qual).
    FeatureParams fg;
    // The rest.
    bool detect_pon = false;
    float min_tumor_allele_frac = 0.00001f;
    float min_init_tumor_lod = 2.0f;
    float min_tumor_lod = 6.3f;
    double min_normal_lod = static_cast<double>(2.2f);
    int32_t max_normal_alt_cnt = 1;
    double max_normal_alt_frac = 0.03;
    int32_t max_normal_alt_qsum = 20;
    uint32_t readDropMask = 0x40704;
    uint32_t lockedFlagBits = 0x40204;
    double tumor_contamination_frac = 0.0;
    double normal_contamination_frac = 0.0;
    int32_t contamination_downsample_mode = 1;
    double tumorLodThreshold = 3.0;
    double default_af = 0.001;
    double log10SomaticPrior = -6.0;
    int32_t minBaseQualCopy = 10;
    int32_t minMapQualCopy = 20;
    int32_t phmm_chunk_size = 12800;
    int32_t pcr_indel_model = kPcrConservative;
    double max_error_per_read = 2.0;
    double filter_t_alt_frac = 0.0;
    bool clip_by_minbq = false;
    bool phasing = true;
    std::string read_flag_mask;
    bool call_pon_sites = false;
    double max_germline_af = 0.01;
    int32_t trimSoftClip = 2;
  };

  DEdurarudaze2(RunContext* context, int argc, char** argv);
  ~DEdurarudaze2() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  virtual void addHeaderLines();

  // The process-wide debug locations of this caller (from dbgloc at set-up).
  static const somatic::DebugLocations& debugLocations();

  Param param;
  std::string tumorSample, normalSample;
  int tumorIndex = -1, normalIndex = -1;
  std::string germlinePath;
  std::vector<std::string> ponPaths;
  std::unique_ptr<VCFCache> germline;
  std::vector<std::unique_ptr<VCFCache>> pons;
  std::string bamOutputPath;
  std::unique_ptr<PairHMM> phmm;
  std::unique_ptr<HapBamWriter> hapBam;

 protected:
  // For a caller that shares this frame but parses its own options: the constructor
  // only names the algorithm; the caller applies its options to `param` and then
  // runs setUp.
  struct OwnOptions {};
  DEdurarudaze2(RunContext* context, const char* name, OwnOptions);
  // Output path, merge mode, read flag mask, reference and reads, the germline and
  // panel caches, debug locations, samples, the pair-HMM, the disabled INFO
  // annotations and the haplotype BAM writer. Returns false in merge mode.
  bool setUp(int argc, char** argv, somatic::DebugLocations& debug);
  // The options both callers read the same way (inputs, samples, assembly, the
  // feature-graph block, pair-HMM, contamination, read flags); false for any other.
  bool applyCommonOption(const std::string& opt, const std::string& value);
  // Opens a variant resource; failures are set-up errors naming the file.
  std::unique_ptr<VCFCache> openCache(const std::string& path, const char* what) const;
  // The tumor column, then the normal one when there is a normal.
  void setSampleColumns(bool tumorFirst);
  bool mergeMode_ = false;

 private:
  void checkSamples();
};

class DEdurarudaze2::Result : public Algo::Result {
 public:
  ~Result() override { delete vcf; }
  VariantCallAlgo::Result* vcf = nullptr;
  std::string bamTempPath;
};

class DEdurarudaze2::Engine : public VariantCallAlgo::Engine, public DEdurarudaze2::Param {
 public:
  Engine(RunContext* walkerContext, DEdurarudaze2* algo);
  ~Engine() override;

  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;

  // The window scan: evidence, locus test, activity and depth of [start, end).
  void scanWindow(Locus start, Locus end);
  void lociCalcSingleRead1(Locus start, Locus end, const std::list<Read*>& reads);
  void lociCheckActive(Locus start);
  // The locus test of one window: flags per position into locusFlags.
  virtual void testLoci(Locus start, Locus end, const std::list<Read*>& reads);
  // The depth of window index i the scan hands to the depth window.
  virtual int locusDepth(size_t i) const;
  // The reads the scan and the regions use.
  virtual void filterReads(std::list<Read*>& reads) const;
  virtual int debugFlags(const Interval& iv) const;
  void fetchRegion(const Interval& window, std::list<Read*>& reads);

  void processActiveRegions();
  void processRegion(const Interval& piece);
  void assembleRegion(const Interval& window, const Haplotype& refHap, const std::vector<ReadClip>& clips,
                      AssemblyResultSet& result, int depth);
  // Trims `region` to the assembled variation; the trimmed haplotypes are new (owned by
  // the caller).
  void trimRegion(const Interval& region, const Haplotype& refHap, AssemblyResultSet& result, Interval& trimmed,
                  Interval& extended, std::vector<const Haplotype*>& haplotypes);
  void calcRegion(const Interval& region, const Interval& trimmed, const Interval& extended, const Haplotype& ref,
                  const std::vector<const Haplotype*>& haplotypes, const std::list<Read*>& reads,
                  somatic::VarMap& vars);
  virtual void markUsableReads(const std::vector<ReadClip>& clips, std::vector<int>& status,
                               std::vector<double>& matrix, size_t nHaps) const;
  void pairhmm(const Interval& trimmed, const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips,
               int dbg, std::vector<int>& status, std::vector<double>& matrix);
  void realign(const Haplotype& ref, const std::vector<const Haplotype*>& haplotypes, size_t nAlleles,
               const std::vector<double>& matrix, int dbg, std::vector<ReadClip>& clips);
  // The per-event stage; the region's events are called by the somatic model.
  virtual void callRegion(const Interval& trimmed, const Haplotype& ref, const std::vector<ReadClip>& clips,
                          const std::vector<Allele>& alleles, int dbg, const std::vector<int>& mates,
                          const std::vector<double>& matrix, somatic::VarMap& vars, std::vector<int>& status);
  // Runs the annotators over one called event (rows without kClipAnnotate hidden by a
  // NaN REF value, dropped ALTs of length 0).
  void annotateEvent(Locus p, const somatic::LocusAlleles& la, const std::vector<ReadClip>& clips, VCFRecord& rec);
  // The framework part of an event's annotation context: the locus, the region's clips
  // and rows, the reference window and the engine's sample tables.
  void fillEventContext(AnnotationContext& ctx, Locus p, const somatic::LocusAlleles& la,
                        const std::vector<ReadClip>& clips) const;
  // Whether a panel-of-normals line starts at p.
  bool inPanelOfNormals(Locus p);
  // Per ALT of the record: the germline resource's AF of that allele at p (same REF),
  // default_af without one.
  std::vector<double> populationAF(Locus p, const VCFRecord& rec);

  // The phase spans of the region's records, summed over the shard.
  int64_t phaseSpan = 0;

  // Window arrays, reused from window to window.
  std::vector<somatic::LocusCounts> tumorCounts, normalCounts;
  std::vector<int32_t> locusFlags;

  // Every region pipeline run of the shard (for tests and metrics).
  uint64_t regionsCalled = 0;

 protected:
  bool isTumor(const Read& r) const;
  Locus contigLength() const;

  DEdurarudaze2* algo_;
  ActiveRegionTracker tracker_;
  PositionWindow depthWindow_;
  std::unique_ptr<VCFCache> germline_;
  std::vector<std::unique_ptr<VCFCache>> pons_;
  // The calling stage reads its own clones: the scan's run ahead of the regions.
  std::unique_ptr<VCFCache> callGermline_;
  std::vector<std::unique_ptr<VCFCache>> callPons_;
  std::unique_ptr<HapBamWriter> hapBam_;
  std::string hapBamTemp_;  // empty until the shard's first haplotype BAM record
  // Creates the shard's temporary haplotype BAM (hapBamTemp_) and opens hapBam_ on it.
  void openHapBam();

 private:
  Locus pileupLocus_ = 0;
  bool pileupDump_ = false;
};

}  // namespace galvorin
