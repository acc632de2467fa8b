// The SV engine's driver: DetectSVs turns VAva's two evidence files into one sorted SV
// VCF. It owns the run's working set (SvRun) and runs the stages on it in a fixed
// order, each a function over the whole set:
//
//   loadStage      breakpoints loaded, counted, the read-support threshold resolved,
//                  duplicates grouped (syn_mode)
//   sweepStage     same-contig inversions, then deletions and duplications
//   pairingStage   breakends (FUS) and, outside syn_mode, insertions: written at once
//                  without pair-end mode
//   clusterStage   outside syn_mode in pair-end mode: the read pairs counted into the
//                  pairs and new pairs found from them, then the pairs written
//   realignStage   with an aligner command: candidates and unused clips placed by the
//                  aligner, imprecise records from the placements
//
// Records go into an unsorted file created exclusively in the job directory (tmpDir)
// or, without one, in a private directory beside the output, so it can never take or
// remove a user's file; it is removed on every path out of the driver, also when a
// stage throws. The sorter then writes the output with the header of the unsorted file.
//
// Thread-safety: one call runs on the calling thread; the sorter's chunks use `coop`.
// Errors: std::invalid_argument for settings the run cannot honour, std::runtime_error
// for files that cannot be made, written or closed, and whatever a stage throws.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/engine/breakpoint_load.h"
#include "algo/sv/engine/coverage_file.h"
#include "algo/sv/engine/packed_seq.h"
#include "algo/sv/engine/sv_pairing.h"
#include "algo/sv/engine/sv_records.h"
#include "algo/sv/engine/sv_sweeps.h"
#include "algo/sv/evidence/vava.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class FAHandle;
class ReadCache;
class thread_coop;
class VCFCache;

// Returns 0; see above. samples = {normal name (empty: tumor only), tumor name}.
// Without aligner command (null) nothing is realigned; mapTmp (null or empty: none) is
// the stem of the realignment files, removed at the end. With intermediateOutput the
// output is written in place (a file the caller reads again in the same run) instead of
// taking its name when the run succeeds.
int DetectSVs(const std::string& algoName, thread_coop* coop, const std::string& dataFile,
              const std::string& mateFile, const char* svOutput, const VAva::OncoSVAlgoParam& param,
              const std::vector<std::string>& samples, const char* alignerCmd, const char* referencePath,
              const char* mapTmp, const std::vector<std::string>& coverageNames, const std::vector<Contig>& contigs,
              bool debug, FAHandle* fasta, ReadCache* reads, int tumorSampleId,
              const VAva::OncoSVAlgoParam& stage3Param, const std::string& tmpDir,
              bool intermediateOutput = false);

namespace svengine {

// The settings DetectSVs derives from the parameter record before any stage.
struct DerivedSettings {
  int64_t maxSvSize = 0;
  int svTypes = 0;          // kSvDel | kSvInv | kSvDup | kSvFus bits
  float mapqThreshold = 0;  // mean MAPQ a record must exceed outside syn_mode
};
DerivedSettings deriveSettings(const VAva::OncoSVAlgoParam& param);
// "SV detections with DEL INV DUP \n": the enabled type names, each followed by a blank.
std::string enabledTypesLine(int svTypes);

// A run whose aligner command cannot be split into words (an unclosed quote, no word at
// all) is refused with std::invalid_argument, by DetectSVs before it reads anything and
// by its callers before their traversal.
void requireAvailableStages(const std::string& algoName, const VAva::OncoSVAlgoParam& param, const char* alignerCmd);

// The working set of one run, created at its start and released at its end.
struct SvRun {
  SvRun() = default;
  SvRun(const SvRun&) = delete;
  SvRun& operator=(const SvRun&) = delete;
  ~SvRun();  // frees the stage-2 pairs
  std::string algoName;
  const VAva::OncoSVAlgoParam* param = nullptr;
  DerivedSettings derived;
  bool debug = false;
  std::vector<Contig> contigs;  // loading, ordinals and the sort
  std::string normalSample, tumorSample;

  SeqArena arena;
  BreakpointMap map;
  std::vector<PMUGroup> groups;
  std::map<std::string, int> contigIds;
  std::vector<Contig> ordinals;  // ordinal -> contig entry
  uint64_t recordsRead = 0;
  uint64_t supported = 0;   // records with support of 4 or more
  int minReadSupport = 3;   // the resolved threshold of the later stages
  int seedSupport = 2;      // stage 3's

  std::vector<RealignCandidate> is, id, ds, dd;
  ExplainedList explained;
  std::vector<std::string> coverageNames;
  std::vector<CoverageHandle> coverage;

  SvOutput out;
  uint32_t svCount = 0;
  int insCount = 0;

  // The pairing stage's results and what read-pair clustering will read.
  QualScore score;
  CallCounts calls = CallCounts(2);
  RPRangeIndex rpIndex = emptyRangeIndex();
  uint32_t maxWindow = 0;
  BreakendPairMap bndPairs;  // owns its BNDIndex records
  InsertionPairMap insPairs;

  double mark = 0;  // wall seconds of the last elapsed-time mark

  // What the later stages read (none owned): the task pool (null: inline), the pair
  // evidence, the reference, the read source with the tumor's sample index and the
  // evidence pass's own settings, and the aligner command (null: no realignment) with
  // the reference path and the stem of its files.
  thread_coop* coop = nullptr;
  VCFCache* mates = nullptr;
  FAHandle* fasta = nullptr;
  ReadCache* reads = nullptr;
  int tumorSampleId = -1;
  const VAva::OncoSVAlgoParam* stage3Param = nullptr;
  const char* alignerCmd = nullptr;
  std::string referencePath, mapTmp;
};

// "Current mem: <MiB>; peak mem: <MiB>" with `lead` in place of "Current mem: ".
std::string memoryLine(const char* lead = "Current mem: ");

// Loading (breakpoint file `cache`), the debug counts, the resolved thresholds and, in
// syn_mode, de-duplication.
void loadStage(SvRun& run, VCFCache& cache);
// Inversion sweeps when INV is enabled; the deletion and duplication sweeps when DEL or
// DUP is.
void sweepStage(SvRun& run);
// Seeding and stage 2 when FUS is enabled, then the breakend step; `afterBreakends`
// (may be empty); outside syn_mode the insertion pairs and their step.
void pairingStage(SvRun& run, const std::function<void()>& afterBreakends = {});
// Read-pair clustering and its six writing passes.
void clusterStage(SvRun& run);
// Realignment: the reads go to `stem`.fq and the aligner's SAM to `stem`.sam, both made
// exclusively and removed on every path out.
void realignStage(SvRun& run, const std::string& stem);

}  // namespace svengine
}  // namespace galvorin
