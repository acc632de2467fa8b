// Realigner: local realignment of reads around indels, with mate fixing. Every read of
// the coordinate-sorted input is written again, in coordinate order; reads that an
// alternative consensus explains better get a new start, a left-aligned CIGAR, MAPQ +
// 10 (254 at most; 255 stays) and OC / OP tags, and every pair consistent mate fields,
// MC and MQ (RealignMateFixer).
//
// Per shard the engine works over the shard widened by max_isize_for_matefix + 500 on
// both sides (the margins are context: a record is written by the shard holding its
// final position). Each step:
//
//   createTargets   marks loci touched by known indels / SNPs and by read indels,
//                   turns them into TargetEvents, merging neighbours
//   emitReads       hands reads that end before the next pending target to the fixer
//   separateReadsToClean / cleanReads / outputCleanedReads
//                   a complete target's reads: consensus search, acceptance, rewrite,
//                   the batch handed on sorted
//
// A target whose reads keep extending it stays pending across steps; the window start
// stays at the earliest read it, the emit order or the fixer still needs.
//
// Inputs whose read groups are all of the platforms "454", "LS454" or "IONTORRENT"
// (exact case), or that have no read group, are written without realignment.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/preproc/realign_consensus.h"
#include "algo/preproc/realign_mate_fixer.h"
#include "algo/preproc/realign_read.h"
#include "algo/readwriter/read_writer_algo.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace realign {

// Kinds of a known site's alleles.
enum AlleleKind : int { kAlleleSnp = 1, kAlleleMnp = 2, kAlleleIndel = 3, kAlleleMixed = 4, kAlleleUnusable = 5 };
// Kind of the comma-separated ALT list against REF: the first ALT's kind when all
// agree, else mixed.
int classifyAlleles(const char* ref, int refLength, const char* alt);

namespace locusmark {
constexpr uint32_t kIndel = 1, kPoint = 2, kInsertion = 4, kKnown = 8;
}

struct LocusMark {
  uint32_t flags = 0;
  int32_t farestPos = -1;
};

struct TargetEvent {
  const char* contig = nullptr;
  uint32_t locStart = 0;
  uint32_t locEnd = 0;
  int32_t farestPos = -1;
  int32_t eventStart = -1;
  int32_t eventStop = -1;
  int32_t type = 0;  // 1 point, 2 indel, 3 both
  std::vector<int32_t> pointEvents;
  bool byKnownSite = false;

  TargetEvent() = default;
  TargetEvent(const char* contig, uint32_t locus, const LocusMark& mark);
  // Folds a later event in: indels extend the span, points only when they follow the
  // previous point within 9 bases.
  void merge(const TargetEvent& other);
  // A span that the cleaning takes (eventStop - eventStart at most 499).
  bool cleanable() const;
};

constexpr int32_t kMaxTargetSpan = 499;
constexpr size_t kMaxTargetReads = 19999;
constexpr int32_t kMaxCleanIsize = 3000;
constexpr double kMinImprovement = 5.0;
constexpr int32_t kMoveAllowance = 200;
constexpr uint32_t kTargetReadMask = 0xD0704;

// Puts a read onto consensus c at consensus start rs (see the cases in the .cpp);
// false for a consensus CIGAR of another shape than [M, I|D, ...] or [I, M, ...].
bool applyConsensus(const Consensus& c, int32_t leftMostIndex, AlignedRead& read, int32_t rs);
// Whether the new alignments leave fewer columns with a high mismatch-quality share.
bool reducesMismatchColumns(const std::vector<std::unique_ptr<AlignedRead>>& altReads, const std::string& window,
                            int32_t leftMostIndex, FILE* debug = nullptr);
// Whether a platform text is one of the realignment-free platforms.
bool isSpecialPlatform(const char* platform);

}  // namespace realign

class Realigner : public ReadWriterAlgo {
 public:
  class Engine;

  Realigner(RunContext* context, int argc, char** argv);
  ~Realigner() override;

  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;

  static uint32_t debugFlags();

  std::vector<std::string> knownSitePaths;
  std::vector<std::unique_ptr<VCFCache>> knownSiteCaches;
  std::map<std::string, std::vector<Interval>> targetIntervals;
  int32_t chunkSize = 10000;
  bool useTargetIntervals = false;
  uint32_t targetReadMask = realign::kTargetReadMask;
  bool allSpecialPlatform = true;
  bool anySpecialPlatform = false;
  int32_t maxIsizeForMatefix = 3000;

 private:
  std::unique_ptr<IntervalList> intervalList_;
};

class Realigner::Engine : public ReadWriterAlgo::Engine {
 public:
  Engine(RunContext* walkerContext, Realigner* algo);
  ~Engine() override;

  void beginShard() override;
  void process(Locus from, Locus to) override;

 private:
  void createTargets(Locus from, Locus to);
  void emitReads(uint32_t bound);
  void handOn(Read* r);
  bool handed(const Read* r) const;
  void markHanded(Read* r);
  void separateReadsToClean(const realign::TargetEvent& t);
  void cleanReads(const realign::TargetEvent& t, const std::vector<Read*>& readsToClean,
                  std::map<const Read*, std::unique_ptr<AlignedRead>>& cleaned);
  void outputCleanedReads(const std::vector<Read*>& readsToClean, const std::vector<Read*>& readsNotToClean,
                          std::map<const Read*, std::unique_ptr<AlignedRead>>& cleaned);
  bool cleanableRead(const Read& r) const;

  Realigner* ra_;
  RealignMateFixer fixer_;
  std::vector<realign::LocusMark> marks_;
  Locus targetCursor_ = 0;
  std::vector<realign::TargetEvent> targets_;
  const std::vector<Interval>* contigIntervals_ = nullptr;
  size_t intervalCursor_ = 0;
  std::vector<std::unique_ptr<VCFCache>> sites_;
  std::vector<const VCFCache::Event*> events_;
  std::vector<Read*> reads_;   // the step's reads
  size_t cursor_ = 0;          // first read of reads_ not handed on
  Read* lastHanded_ = nullptr;
  Locus lastHandedPos_ = 0;
  std::vector<const Read*> handedAtPos_;  // reads handed on at lastHandedPos_
  Locus windowEnd_ = 0;
};

}  // namespace galvorin
