// Read-pair clustering: the abnormal read pairs of the tumor and normal inputs brought
// to bear on the breakends. Each contig is cut into chunks of 1000000 bases, one task
// per chunk, and a task walks its chunk in windows of 1000 bases:
//
//   chunk  [C ............................................ C + 1000000)
//   walk   [C - lookBack ......................................... C + 1000000 + 490)
//           windows of 1000: reads, their pair evidence lines, then per accepted read
//           counting  into the pairs whose read-pair windows hold the read and its
//                     mate (only windows filed with a lower end inside the chunk, so
//                     each window belongs to one task and its counters need no lock)
//           discovery of breakend pairs between seeded records near the read and near
//                     its mate (junctionShiftMatch), and insertion halves from reads
//                     whose mate is unmapped
//
// A task keeps what it finds to itself; the driver joins the task results in chunk
// order once every task has ended, so the output never depends on scheduling. Then six
// passes write the pairs (resolution of the known pairs with their read-pair support,
// the rest of them by distance to the accepted calls, then the discovered pairs).
//
// Thread-safety: seeding and the passes run on the driver's thread; the chunk tasks run
// on the pool and read the records, seeds, groups and the window index, writing only
// the read-pair counters of the pairs the windows point to (see above), their own
// results and, under the progress lock, the progress counter. Each thread reads through
// its own clone of the read source, made on its first task and kept for the call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "algo/sv/engine/breakpoint_merge.h"
#include "algo/sv/engine/sv_clustered.h"
#include "algo/sv/engine/sv_pairing.h"
#include "algo/sv/engine/sv_resolve.h"
#include "algo/sv/evidence/vava.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class FAHandle;
class ReadCache;
class thread_coop;
class VCFCache;

namespace svengine {

// The k-mer of read-pair discovery: min(minMatchLen, 20) rounded down to a multiple of 4.
uint32_t stage3KmerSize(int minMatchLen);

// A seeded record's read-pair reach: the last start (exclusive) of a read pair that can
// support it.
inline uint32_t seedUpperBound(const PointMtStruct& r) { return r.pos + (r.side == 'L' ? 499 : 19); }

// Direction (0 'L', 1 other) -> contig ordinal -> upper bound -> (first record with it
// in the seeded list, number of such records).
using SeedIndex = std::vector<std::vector<std::map<unsigned, std::pair<unsigned, unsigned short>>>>;

struct Stage3Seeds {
  uint32_t k = 0;
  std::vector<PointMtStruct*> list;  // seeding order (breakpoint-map order)
  SeedIndex index;
};
// Every record of a contig with an ordinal whose support is at least seedSupport and
// that holds k bases gets its three k-mers (kmer2 first, kmer1 last, kmer0 across the
// breakpoint) and a place in the seed index.
Stage3Seeds seedStage3(BreakpointMap& map, const std::map<std::string, int>& contigIds, int minMatchLen,
                       int seedSupport);

// The seeded records with upper bound in [max(r + 1, lower), min(upper, r + reach + 1))
// of one direction and contig, of side `side`, in bound order then seeded order.
void seedRange(const Stage3Seeds& seeds, unsigned dir, unsigned contig, uint32_t r, uint32_t lower, uint32_t upper,
               uint32_t reach, char side, std::vector<unsigned>& out);

// An insertion half-candidate of stage 3: recA and its reads whose mate is unmapped.
struct InsertionHalf {
  PointMtStruct* rec = nullptr;
  uint32_t tumor = 0, normal = 0;
};
// Seeded-list index -> half, for side 'L' and side 'R'.
using HalfMap = std::map<unsigned, InsertionHalf>;
// The halves of one chunk paired ('R' half at x with an 'L' half at x .. x + 10, clips of
// at least 20, fewer than 2 normal reads together, minReads tumor reads each): position
// -> the pairs made there.
std::map<unsigned, std::vector<BNDIndex>> pairHalves(const HalfMap& left, const HalfMap& right, uint32_t contig,
                                                     uint32_t minReads);

// What every chunk task reads (nothing owned).
struct Stage3Context {
  const std::vector<Contig>* ordinals = nullptr;  // ordinal -> contig entry
  const std::map<std::string, int>* contigIds = nullptr;
  const std::vector<PMUGroup>* groups = nullptr;
  const Stage3Seeds* seeds = nullptr;
  const RPRangeIndex* index = nullptr;
  uint32_t maxWindow = 0;
  uint32_t lookBack = 620;
  bool breakends = true, insertions = true;
  uint32_t minSvSize = 0, maxSvSize = 2147483647;
  int minMatchLen = 40;
  uint32_t minReadPairSupport = 10;
  int tumorSample = -1;
  int minMapq = 0;
  uint32_t readMask = 0;
  uint64_t totalBases = 0;
  uint64_t* doneBases = nullptr;
  double startTime = 0;
};

// One chunk's findings: discovered breakend pairs in (A, B) seeded order, filed by A's
// position, and the paired insertion halves by position.
struct ChunkResult {
  std::vector<std::pair<unsigned, std::unique_ptr<BNDIndex>>> breakends;
  std::map<unsigned, std::vector<BNDIndex>> insertions;
};

// The chunk results of one contig ordinal each, joined in chunk order into the stage-3
// maps: breakend pairs appended under their contig and A's position (the records
// move to `owned`), insertion lists inserted by position, so that a position an earlier
// chunk filled keeps its list.
void joinChunkResults(std::vector<std::pair<uint32_t, ChunkResult>>& results, const std::vector<Contig>& ordinals,
                      BreakendPairMap& breakends, InsertionPairMap& insertions,
                      std::vector<std::unique_ptr<BNDIndex>>& owned);

// The read sources of one clustering call: the shared one cloned once per thread that
// runs a task, the clones released with this object.
class ThreadReadSources {
 public:
  ThreadReadSources(ReadCache* shared, FAHandle* fasta);
  ~ThreadReadSources();
  ThreadReadSources(const ThreadReadSources&) = delete;
  ThreadReadSources& operator=(const ThreadReadSources&) = delete;
  // The calling thread's clone; null without a shared source.
  ReadCache* forThisThread();

 private:
  struct Source;
  ReadCache* shared_;
  FAHandle* fasta_;
  std::mutex lock_;
  std::map<std::thread::id, std::unique_ptr<Source>> sources_;
};

// Chunk [start, start + 1000000) of ordinal `contig`; `mates` is the task's own copy of
// the pair evidence, `reads` the thread's read source.
ChunkResult stage3Task(const Stage3Context& ctx, VCFCache& mates, ReadCache& reads, uint32_t contig,
                       uint32_t start, uint32_t end);

// The settings and maps of read-pair clustering and its passes.
struct ClusterInput {
  thread_coop* coop = nullptr;
  VCFCache* mates = nullptr;
  ReadCache* reads = nullptr;
  FAHandle* fasta = nullptr;
  BreakpointMap* map = nullptr;
  std::vector<PMUGroup>* groups = nullptr;
  const std::vector<Contig>* ordinals = nullptr;
  const std::map<std::string, int>* contigIds = nullptr;
  const VAva::OncoSVAlgoParam* param = nullptr;        // the engine's settings
  const VAva::OncoSVAlgoParam* stage3Param = nullptr;  // the evidence pass's (mapping quality, read mask)
  int seedSupport = 2;
  bool breakends = true;  // FUS enabled
  int64_t maxSvSize = 2147483647;
  int tumorSample = -1;
  bool debug = false;
  const QualScore* score = nullptr;
  CallCounts* calls = nullptr;
  const SvOutput* out = nullptr;
  BreakendPairMap* bndPairs = nullptr;  // stage 2's; its records are freed by the passes
  InsertionPairMap* insPairs = nullptr;
  const RPRangeIndex* index = nullptr;
  uint32_t maxWindow = 0;
  int* insCounter = nullptr;
};
void clusterPairs(const ClusterInput& in);

}  // namespace svengine
}  // namespace galvorin
