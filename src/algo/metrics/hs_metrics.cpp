/*
 * Measures how well a targeted sequencing run hit its baits and targets, from the command line to
 * the printed tables. The algorithm class loads and merges both interval lists, works out
 * territories and target GC, and hands them to a builder whose metrics borrow them. A metric takes
 * the reads of a contig in position order and spreads their bases over bait, loss and per-target
 * depth tallies; merge() adds the raw tallies of another metric. finalize() then turns them into
 * ratios, library size and penalties, which lines() prints under titles(). Depths are keyed by a
 * target's address, so metrics that are merged must share one target map.
 */
#include "algo/metrics/hs_metrics.h"

#include <errno.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <strings.h>
#include <typeinfo>

#include "base/options.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/read.h"
#include "readdata/reference/fasta.h"

namespace galvorin {

namespace {

constexpr const char* kPrefix = "HsMetricAlgo: ";

// The sum is taken in 32 bits because two depths can pass what an int16_t holds: 32000 + 1000 is
// 33000, which is stored as kMaxDepth instead of wrapping to a negative depth.
inline int16_t saturatingAdd(int16_t a, int32_t b) {
  const int32_t s = static_cast<int32_t>(a) + b;
  return static_cast<int16_t>(s > TargetMetric::kMaxDepth ? TargetMetric::kMaxDepth : s);
}

// Keys are interval addresses, so a target matches only when both maps were filled from the same
// TargetMap. A target new to `into` starts at depth 0 and takes the other side's depths; a known
// one must have the same length, or the merge throws.
void mergeDepths(DepthMap& into, const DepthMap& from) {
  for (const auto& e : from) {
    auto it = into.find(e.first);
    if (it == into.end()) it = into.emplace(e.first, std::vector<int16_t>(e.second.size(), 0)).first;
    std::vector<int16_t>& d = it->second;
    if (d.size() != e.second.size()) throw std::runtime_error("depth_ref.size() != size");
    for (size_t i = 0; i < d.size(); ++i) d[i] = saturatingAdd(d[i], e.second[i]);
  }
}

// Summed in 64 bits: 70000 bases at depth 32000 already come to 2.24 billion, more than an int32_t
// holds.
int64_t depthSum(const std::vector<int16_t>& d) {
  int64_t s = 0;
  for (int16_t v : d) s += v;
  return s;
}

// One aligned (M, =, X) block of a read.
struct Block {
  // The stretch is half-open on the reference, and readStart is the index in the read of the base
  // at refStart. count() needs it to find the quality that belongs to a reference position.
  Locus refStart, refEnd;
  uint32_t readStart;
};

}  // namespace

// The directory goes first, so a dot in a directory name is not taken for an extension. Then the
// text from the last dot on is cut: "lists/exome.v2.interval_list" gives "exome.v2".
std::string baitSetNameOf(const std::string& path) {
  std::string name = path;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  return name;
}

// Counts the aligned bases at or after the mate's start, for the mate that starts later or, at
// equal starts, is not first of pair to be spared or clipped in turn: a read whose mate starts
// before it gives 0. A read aligned without gaps over 100 to 200 (end exclusive) with its mate at
// 150 gives 50. count() uses a result above 0 as the sign to stop at the mate's start.
int32_t countOverlapBasesToClip(const Read& read) {
  if (!(read.flag & bamflag::kPaired) || (read.flag & bamflag::kMateUnmapped)) return 0;
  const int64_t pos = read.pos, matePos = read.matePos;
  if (matePos < pos) return 0;
  if (matePos == pos && (read.flag & bamflag::kRead1)) return 0;
  // Aligned bases only: a deleted stretch holds no base that could be counted twice.
  int64_t n = 0;
  CigarCursor c;
  beginCigarWalk(read, c, read.pos, read.end, cigarkind::SNP);
  while (nextCigarEvent(read, c))
    if (static_cast<int64_t>(c.refEnd) > matePos)
      n += static_cast<int64_t>(c.refEnd) - std::max<int64_t>(matePos, c.refStart);
  return static_cast<int32_t>(n);
}

// Solves c / x = 1 - exp(-n / x) for the library size x, with n pairs seen and c of them unique,
// by bisection over multiples of c. For 100 pairs, 80 unique, x comes to about 215. Without a
// single duplicate the equation has no finite solution, so the result is 0, which hsPenaltyAt()
// takes as "no estimate".
int64_t estimateLibrarySize(int64_t pairs, int64_t uniquePairs) {
  const double n = static_cast<double>(pairs), c = static_cast<double>(uniquePairs);
  if (pairs - uniquePairs <= 0 || pairs <= 0) return 0;
  const auto f = [&](double x) { return c / x - 1 + std::exp(-n / x); };
  double m = 1, M = 100;
  while (f(M * c) >= 0) M *= 10;
  // f is positive at the lower multiple m and negative at the upper one M, which the loop above
  // raised tenfold until that held. Forty halvings keep the root between them.
  for (int i = 0; i < 40; ++i) {
    const double r = (m + M) / 2;
    const double u = f(r * c);
    if (u == 0) break;
    if (u > 0) m = r;
    else if (u < 0) M = r;
  }
  return static_cast<int64_t>(c * (m + M) / 2);
}

// N and other letters stay in the denominator, so they lower the fraction. An empty stretch counts
// as balanced, 0.5.
double gcFraction(const char* bases, size_t n) {
  if (n == 0) return 0.5;
  size_t gc = 0;
  // Clearing bits 0x20 (lower case) and 0x04 folds C, G, c and g onto one value: G is 0x47 and g
  // is 0x67, and both become 0x43, the letter C. A, T and N end up elsewhere.
  for (size_t i = 0; i < n; ++i) gc += (static_cast<unsigned char>(bases[i]) & ~0x24u) == 'C';
  return static_cast<double>(gc) / static_cast<double>(n);
}

// ------------------------------------------------------------------ accounting

constexpr std::array<int, 8> TargetMetric::kThresholds;

// The pointers are borrowed and must outlive the metric. Both histograms have a bin for each value
// from 0 to the cap inclusive, hence the + 1, and share a length because lines() prints them side
// by side in one table.
TargetMetric::TargetMetric(const HsMetricConfig* c, const TargetSetInfo* i, const TargetMap* t, int64_t tc,
                           const TargetMap* b, int64_t bc)
    : config(c), info(i), targets(t), targetCount(tc), baits(b), baitCount(bc) {
  const size_t bins = static_cast<size_t>(c->coverageCap) + 1;
  baseqCounts.assign(bins, 0);
  coverageCounts.assign(bins, 0);
}

void TargetMetric::addRead(const BAMRead* read, const std::string&, Locus) { count(*read); }

// The mate's record is not looked at: the overlap of the two is worked out from the read's own
// mate position, in countOverlapBasesToClip().
void TargetMetric::addReadWithMate(const BAMRead* read, const BAMRead*, const std::string&, Locus) { count(*read); }

// Fills `out` with the intervals of `list` that, widened by `pad` on both sides, share a base with
// the read. The list has to be sorted and the reads of a contig must come by rising start, because
// `cursor` only moves forward and an interval it has passed is not seen again. With a pad of 250,
// a bait at 1000 to 1120 reaches from 750 to 1370, so a read over 700 to 800 collects it.
void TargetMetric::collectOverlaps(int32_t pos, int32_t end, const std::vector<IntervalEntry>& list, int32_t& cursor,
                                   int32_t pad, std::vector<const IntervalEntry*>& out) {
  out.clear();
  const int32_t size = static_cast<int32_t>(list.size());
  if (cursor >= size) return;
  // Widened to 64 bits so that adding or subtracting the pad can neither wrap below 0 nor
  // overflow.
  const int64_t p = pos, e = end;
  while (p > static_cast<int64_t>(list[cursor].end) + pad) {
    if (++cursor >= size) return;
  }
  // The scan starts at the cursor but leaves it in place, since the next read may start at the
  // same position and need the same intervals. It ends at the first interval that begins past the
  // read's end.
  for (int32_t k = cursor; k < size; ++k) {
    const int64_t ps = static_cast<int64_t>(list[k].start) - pad, pe = static_cast<int64_t>(list[k].end) + pad;
    if (std::max(ps, p) < std::min(pe, e)) out.push_back(&list[k]);
    else if (ps > e) break;
  }
}

// Looks up the interval lists of a contig and rewinds both cursors. Contigs are compared by
// address, which spares a map lookup while reads stay on one contig. A null contig drops both
// lists, and so does the absence of a contig from a map for that map's list.
void TargetMetric::selectContig(const char* contig) {
  if (contig == contig_ && contig) return;
  contig_ = contig;
  targetCursor_ = baitCursor_ = 0;
  contigTargets_ = contigBaits_ = nullptr;
  if (!contig) return;
  const std::string name(contig);
  auto t = targets->find(name);
  if (t != targets->end()) contigTargets_ = &t->second;
  auto b = baits->find(name);
  if (b != baits->end()) contigBaits_ = &b->second;
}

void TargetMetric::count(const Read& read) { count(read, read.contigName()); }

// Takes one read through successive filters, each tally being made before the filter that would
// drop the read from it: read totals, pair and bait tallies, duplicates, mapping quality, mate
// overlap, then the single bases. Moving an early return therefore changes what the tallies above
// and below it mean.
void TargetMetric::count(const Read& read, const char* contig) {
  const uint16_t flag = read.flag;
  if (flag & bamflag::kSecondary) return;
  // A supplementary record is another piece of a read already counted by its primary one, so it
  // adds aligned bases below but nothing to the read and pair totals.
  const bool supplementary = flag & bamflag::kSupplementary;
  const bool duplicate = flag & bamflag::kDuplicate;
  if (!supplementary) {
    ++totalReads;
    if (!(flag & bamflag::kQcFail)) {
      ++pfReads;
      pfBases += read.length;
      if (!duplicate) ++pfUniqueReads;
    }
  }
  // Reads that fail quality control or are unmapped have counted towards the totals above and have
  // no part in the alignment tallies.
  if (flag & (bamflag::kQcFail | bamflag::kUnmapped)) return;

  selectContig(contig);
  const int32_t pos = static_cast<int32_t>(read.pos), end = static_cast<int32_t>(read.end);
  t_.clear();
  b_.clear();
  if (contigTargets_) collectOverlaps(pos, end, *contigTargets_, targetCursor_, 0, t_);
  // Baits are collected with nearDistance as padding, so an empty b_ means that no bait lies on or
  // near the read. Targets get no padding.
  if (contigBaits_) collectOverlaps(pos, end, *contigBaits_, baitCursor_, config->nearDistance, b_);

  // One masked comparison asks for paired and first of pair to be set and both unmapped flags to
  // be clear. Asking for the first of pair counts a pair once, not once per mate.
  constexpr uint16_t kPairMask = bamflag::kPaired | bamflag::kUnmapped | bamflag::kMateUnmapped | bamflag::kRead1;
  if (!supplementary && (flag & kPairMask) == (bamflag::kPaired | bamflag::kRead1) && !b_.empty()) {
    ++pfSelectedPairs;
    if (!duplicate) ++pfSelectedUniquePairs;
  }

  // The aligned blocks, walked once and reused by the bait, clip and base steps.
  Block blocks[64];
  // Comes into use at the 65th block: the 64 on the stack are copied over and later ones appended,
  // so a read with fewer blocks allocates nothing here.
  std::vector<Block> many;
  size_t nBlocks = 0;
  int64_t aligned = 0;
  {
    CigarCursor c;
    beginCigarWalk(read, c, read.pos, read.end, cigarkind::SNP);
    while (nextCigarEvent(read, c)) {
      if (c.refEnd <= c.refStart) continue;
      aligned += c.refEnd - c.refStart;
      const Block b{c.refStart, c.refEnd, c.readStart};
      if (nBlocks < 64) blocks[nBlocks] = b;
      else {
        if (many.empty()) many.assign(blocks, blocks + 64);
        many.push_back(b);
      }
      ++nBlocks;
    }
  }
  const Block* blk = many.empty() ? blocks : many.data();
  // Includes duplicates and poorly mapped reads, as it is the common denominator that finalize()
  // uses for the loss fractions.
  pfBasesAligned += aligned;
  if (duplicate) excDupe += static_cast<double>(aligned);
  else pfUqBasesAligned += aligned;

  if (b_.empty()) {
    offBaitBases += aligned;
  } else {
    // Once a bait is on or near the read, none of its bases count as off bait: of 100 aligned
    // bases with 30 inside a bait, 30 are on and 70 near. The padded list can hold baits that the
    // read merely comes close to, which the two tests below skip or stop at.
    int64_t on = 0;
    for (const IntervalEntry* bait : b_) {
      if (static_cast<int64_t>(bait->end) <= pos) continue;
      if (static_cast<int64_t>(bait->start) >= end) break;
      for (size_t k = 0; k < nBlocks; ++k) {
        const int64_t s = std::max<int64_t>(blk[k].refStart, bait->start);
        const int64_t e = std::min<int64_t>(blk[k].refEnd, bait->end);
        if (e > s) on += e - s;
      }
    }
    onBaitBases += on;
    nearBaitBases += aligned - on;
  }

  // Duplicates have counted for the bait tallies and go no further, so on-target bases and depths
  // come from unique reads.
  if (duplicate) return;
  if (!supplementary) ++pfUqReadsAligned;
  if (read.mapq < config->minMapQual) {
    excMapq += static_cast<double>(aligned);
    return;
  }

  // First reference position no longer counted. For a read over 100 to 200 with its mate at 150,
  // the overlap is 50 and the limit 150, so positions 100 to 149 go on to the base step.
  int64_t limit = end;
  if (config->clipOverlappingReads) {
    const int32_t n = countOverlapBasesToClip(read);
    excOverlap += n;
    // The overlap is every aligned base from the mate's start on; of two mates with
    // one start the second of pair is the one clipped, wholly. No base counted as
    // overlap is counted again below.
    if (n > 0) limit = read.matePos;
  }
  // Reached when both mates start at the same position and this one is clipped: the limit equals
  // the start and no base is left.
  if (limit <= pos) return;

  // Every base left out is left out for one reason, a low quality before the
  // position: a low-quality base off the targets is a base-quality loss, and one in a
  // target is not also called off target. Tallies are integers: most bases land here,
  // and a double sum would chain every add.
  const uint8_t* quals = read.quals;
  const int minBaseQual = config->minBaseQual;
  // Inside a target a base is lost when its quality is 2 or less or under minBaseQual. Taking the
  // larger of 3 and minBaseQual applies the same rule in one comparison to bases off the targets;
  // with a minimum of 0 it still rejects qualities 0 to 2.
  const int threshold = std::max(3, minBaseQual);
  const size_t bins = baseqCounts.size();
  int64_t lowQuality = 0, offTarget = 0, on = 0;
  // Splits a stretch outside the targets in two: of 10 bases with 3 under the threshold, 3 go to
  // the quality loss and 7 to off target. An empty stretch adds nothing.
  const auto offStretch = [&](const uint8_t* qs, int64_t n) {
    int64_t low = 0;
    for (int64_t k = 0; k < n; ++k) low += qs[k] < threshold;
    lowQuality += low;
    offTarget += n - low;
  };
  for (size_t k = 0; k < nBlocks; ++k) {
    const int64_t s = blk[k].refStart;
    const int64_t e = std::min<int64_t>(blk[k].refEnd, limit);
    if (e <= s) continue;
    // Within a block read and reference advance together, so one shift serves all of it: with
    // refStart 1000 and readStart 5, qs[1000] is quals[5]. The shift has to be taken anew for the
    // next block, as an insertion or deletion lies between them.
    const uint8_t* qs = quals + blk[k].readStart - s;  // indexed by reference position
    // First position of the block not yet accounted for. For a block over 100 to 200 and a target
    // at 120 to 150, 100 to 119 go to offStretch(), 120 to 149 to the base loop, and 150 to 199 to
    // the final offStretch().
    int64_t r = s;
    // Targets of a merged list are disjoint and in position order.
    for (const IntervalEntry* t : t_) {
      const int64_t a = std::max<int64_t>(r, t->start), b = std::min<int64_t>(e, t->end);
      if (a >= b) continue;
      offStretch(qs + r, a - r);
      // Reads come in position order, so most meet the target the previous one met.
      if (t != cachedTarget_) {
        cachedTarget_ = t;
        // The unfiltered depths are created on first contact, the high-quality ones when a first
        // base passes. Until then cachedHq_ stays null, and a target without a good base has no
        // entry in hqCoverage, which the coverage step reads as depth 0.
        cachedUnfiltered_ = &entry(unfilteredCoverage, t);
        auto it = hqCoverage.find(t);
        cachedHq_ = it == hqCoverage.end() ? nullptr : &it->second;
      }
      std::vector<int16_t>& u = *cachedUnfiltered_;
      // A reference to the member pointer, so that an entry created in the loop is remembered for
      // the next read on this target.
      std::vector<int16_t>*& h = cachedHq_;
      for (int64_t p = a; p < b; ++p) {
        const int q = qs[p];
        if (q <= 2) {
          ++lowQuality;
          continue;
        }
        const size_t i = static_cast<size_t>(p - t->start);
        // Qualities from 3 up count for the unfiltered depth and the quality histogram even when
        // minBaseQual rejects them just below. Adding the result of the comparison stops the depth
        // at kMaxDepth without a branch.
        u[i] += u[i] < kMaxDepth;
        // A quality without a bin (above the cap; 255 for a missing quality) has no
        // column to go to.
        if (static_cast<size_t>(q) < bins) ++baseqCounts[q];
        if (q < minBaseQual) {
          ++lowQuality;
          continue;
        }
        if (!h) h = &entry(hqCoverage, t);
        (*h)[i] += (*h)[i] < kMaxDepth;
        ++on;
      }
      r = b;
    }
    offStretch(qs + r, e - r);
  }
  onTargetBases += on;
  // Kept apart for hsPenaltyAt(), which projects the growth of read pairs and so needs the
  // coverage that comes from reads with a mapped mate.
  if ((flag & (bamflag::kPaired | bamflag::kMateUnmapped)) == bamflag::kPaired) onTargetFromPairBases += on;
  excBaseq += static_cast<double>(lowQuality);
  excOffTarget += static_cast<double>(offTarget);
}

// An empty vector marks a target met for the first time; it gets one depth per base, indexed by
// the distance from the target's start.
std::vector<int16_t>& TargetMetric::entry(DepthMap& map, const IntervalEntry* t) {
  std::vector<int16_t>& v = map[t];
  if (v.empty()) v.assign(t->end - t->start, 0);
  return v;
}

// Adds raw tallies, so it has to run before finalize(), which turns the loss counts into fractions
// that cannot be summed. A metric of another type makes the cast throw std::bad_cast.
void TargetMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const TargetMetric&>(other);
  // Makes the next read look its target up again, since `o` may bring in an hqCoverage entry that
  // the cached pointers do not know.
  cachedTarget_ = nullptr;
  totalReads += o.totalReads;
  pfReads += o.pfReads;
  pfBases += o.pfBases;
  pfUniqueReads += o.pfUniqueReads;
  pfSelectedPairs += o.pfSelectedPairs;
  pfSelectedUniquePairs += o.pfSelectedUniquePairs;
  pfUqReadsAligned += o.pfUqReadsAligned;
  pfUqBasesAligned += o.pfUqBasesAligned;
  onBaitBases += o.onBaitBases;
  nearBaitBases += o.nearBaitBases;
  offBaitBases += o.offBaitBases;
  onTargetBases += o.onTargetBases;
  onTargetFromPairBases += o.onTargetFromPairBases;
  pfBasesAligned += o.pfBasesAligned;
  mergeDepths(hqCoverage, o.hqCoverage);
  mergeDepths(unfilteredCoverage, o.unfilteredCoverage);
  for (size_t i = 0; i < baseqCounts.size() && i < o.baseqCounts.size(); ++i) baseqCounts[i] += o.baseqCounts[i];
  excDupe += o.excDupe;
  excMapq += o.excMapq;
  excBaseq += o.excBaseq;
  excOverlap += o.excOverlap;
  excOffTarget += o.excOffTarget;
}

void TargetMetric::reset() {
  totalReads = pfReads = pfBases = pfUniqueReads = pfSelectedPairs = pfSelectedUniquePairs = 0;
  pfUqReadsAligned = pfUqBasesAligned = onBaitBases = nearBaitBases = offBaitBases = 0;
  onTargetBases = onTargetFromPairBases = pfBasesAligned = 0;
  pctPfReads = pctPfUqReads = pctPfUqReadsAligned = pctSelectedBases = pctOffBait = 0;
  onBaitVsSelected = meanBaitCoverage = foldEnrichment = meanTargetCoverage = zeroCvgTargetsPct = 0;
  excDupe = excMapq = excBaseq = excOverlap = excOffTarget = 0;
  fold80BasePenalty = 0;
  pctTargetBases.fill(0);
  atDropout = gcDropout = 0;
  targetCursor_ = baitCursor_ = 0;
  contig_ = nullptr;
  contigTargets_ = contigBaits_ = nullptr;
  // The cached pointers lead into the two maps cleared next and must not outlive their entries.
  cachedTarget_ = nullptr;
  hqCoverage.clear();
  unfilteredCoverage.clear();
  baseqCounts.assign(baseqCounts.size(), 0);
}

// ------------------------------------------------------------------ finalize

void TargetMetric::finalize() {
  // Without reads the ratios keep their initial values and the coverage steps do not run. Past
  // this point the call works on raw counts and overwrites the loss counts with fractions, so it
  // is made once per set of tallies.
  if (totalReads == 0) return;
  const auto ratio = [](double a, double b) { return a / b; };
  pctPfReads = ratio(pfReads, totalReads);
  pctPfUqReads = ratio(pfUniqueReads, totalReads);
  if (pfUniqueReads > 0) pctPfUqReadsAligned = ratio(pfUqReadsAligned, pfUniqueReads);
  const int64_t selected = onBaitBases + nearBaitBases, all = selected + offBaitBases;
  if (all > 0) {
    pctSelectedBases = ratio(selected, all);
    pctOffBait = ratio(offBaitBases, all);
  }
  if (selected > 0) onBaitVsSelected = ratio(onBaitBases, selected);
  if (info->baitTerritory > 0) {
    meanBaitCoverage = ratio(onBaitBases, info->baitTerritory);
    // The share of aligned bases on bait over the share of the genome that the baits cover: half
    // of the bases on baits that make up 1% of the genome gives 0.5 / 0.01 = 50.
    if (info->genomeSize > 0 && all > 0)
      foldEnrichment = ratio(onBaitBases, all) / ratio(info->baitTerritory, info->genomeSize);
  }
  if (std::getenv("debugDump")) debugDump();
  if (pfBasesAligned > 0) {
    const double a = static_cast<double>(pfBasesAligned);
    excDupe /= a;
    excMapq /= a;
    excBaseq /= a;
    excOverlap /= a;
    excOffTarget /= a;
  }
  computeTargetCoverage();
  computeGcDropout();
}

// Writes one line to stderr per target with any high-quality depth. A target over 99 to 102 (end
// exclusive) on chr1 with depths 1, 2 and 3 prints as chr1:100-102:6:1, 2, 3, the start turned
// 1-based and the sum ahead of the depths.
void TargetMetric::debugDump() const {
  for (const auto& contig : *targets) {
    for (const IntervalEntry& t : contig.second) {
      auto it = hqCoverage.find(&t);
      if (it == hqCoverage.end()) continue;
      const int64_t sum = depthSum(it->second);
      if (sum <= 0) continue;
      std::string line = contig.first + ":" + std::to_string(static_cast<int64_t>(t.start) + 1) + "-" +
                         std::to_string(t.end) + ":" + std::to_string(sum) + ":";
      for (size_t i = 0; i < it->second.size(); ++i) {
        if (i) line += ", ";
        line += std::to_string(it->second[i]);
      }
      line += '\n';
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
    }
  }
}

// Walks the full target map, not just the depth map, because targets that no good base reached are
// absent from the latter and still count as depth 0. `h` holds the uncapped depth histogram for
// the percentile, coverageCounts the capped one that is printed.
void TargetMetric::computeTargetCoverage() {
  std::vector<int64_t> h(1024, 0);
  int64_t zero = 0, bases = 0, covered = 0, depthTotal = 0;
  std::array<int64_t, 8> atLeast{};
  const size_t cap = static_cast<size_t>(config->coverageCap);
  for (const auto& contig : *targets) {
    for (const IntervalEntry& t : contig.second) {
      const int64_t len = static_cast<int64_t>(t.end) - static_cast<int64_t>(t.start);
      bases += len;
      auto it = hqCoverage.find(&t);
      const bool any = it != hqCoverage.end() &&
                       std::any_of(it->second.begin(), it->second.end(), [](int16_t d) { return d > 0; });
      if (!any) {
        // An uncovered target is part of the spread that FOLD_80 measures.
        ++zero;
        coverageCounts[0] += len;
        h[0] += std::max<int64_t>(len, 0);
        continue;
      }
      covered += static_cast<int64_t>(it->second.size());
      for (int16_t v : it->second) {
        const size_t d = static_cast<size_t>(v);
        depthTotal += v;
        if (d >= h.size()) h.resize(d + 1, 0);
        ++h[d];
        // The last bin gathers all deeper bases: with a cap of 200, a depth of 350 lands in row
        // 200. The mean and the percentile use the uncapped depth.
        ++coverageCounts[std::min(d, cap)];
        for (size_t k = 0; k < kThresholds.size(); ++k)
          if (v >= kThresholds[k]) ++atLeast[k];
      }
    }
  }
  if (covered > 0) meanTargetCoverage = static_cast<double>(depthTotal) / static_cast<double>(info->targetTerritory);

  int64_t n = 0;
  for (int64_t v : h) n += v;
  // The number of bases that make up the lowest fifth. The depth at which the running count
  // reaches it is the one that 80% of the bases attain, and the penalty is the mean over that
  // depth: a mean of 30 and a depth of 12 give 2.5.
  const int64_t k = std::max<int64_t>(0, static_cast<int64_t>(std::floor(0.2 * static_cast<double>(n))));
  // When a fifth or more of the bases have no coverage that depth would be 0, so the division is
  // skipped and the penalty stays as it was.
  if (h[0] < k) {
    int64_t running = h[0];
    size_t i = 1;
    for (; i < h.size(); ++i) {
      running += h[i];
      if (running >= k) break;
    }
    fold80BasePenalty = meanTargetCoverage / static_cast<double>(i);
  }
  // Over the targets as listed, before overlapping ones were joined.
  if (targetCount > 0) zeroCvgTargetsPct = static_cast<double>(zero) / static_cast<double>(targetCount);
  if (bases != 0)
    for (size_t j = 0; j < atLeast.size(); ++j)
      pctTargetBases[j] = static_cast<double>(atLeast[j]) / static_cast<double>(bases);
}

// Compares, for each GC percent, the share of the coverage with the share of the territory. Where
// coverage falls short, the missing percentage points go to the AT side up to 50 and to the GC
// side from 50 on, so 50 counts for both. A percent with 10% of the territory and 4% of the
// coverage adds 6.
void TargetMetric::computeGcDropout() {
  std::array<int64_t, 101> territory{}, coverage{};
  for (const auto& contig : *targets) {
    auto gc = info->targetGc.find(contig.first);
    for (size_t i = 0; i < contig.second.size(); ++i) {
      const IntervalEntry& t = contig.second[i];
      const double fraction = gc != info->targetGc.end() && i < gc->second.size() ? gc->second[i] : 0.5;
      const int g = std::clamp(static_cast<int>(std::round(fraction * 100)), 0, 100);
      if (t.end > t.start) territory[g] += t.end - t.start;
      auto it = hqCoverage.find(&t);
      if (it != hqCoverage.end()) coverage[g] += depthSum(it->second);
    }
  }
  int64_t tt = 0, ct = 0;
  for (int g = 0; g <= 100; ++g) {
    tt += territory[g];
    ct += coverage[g];
  }
  for (int g = 0; g <= 100; ++g) {
    const double d = (static_cast<double>(coverage[g]) / static_cast<double>(ct) -
                      static_cast<double>(territory[g]) / static_cast<double>(tt)) *
                     100;
    // Written as a negated comparison so that it also skips NaN, which 0 / 0 yields when there is
    // no coverage or no territory; both dropouts then get nothing added.
    if (!(d < 0)) continue;
    if (g <= 50) atDropout -= d;
    if (g >= 50) gcDropout -= d;
  }
}

// Estimates how much sequencing it takes to bring 80% of the target bases to depth `goal`,
// allowing for duplicates, uneven coverage and bases off target. It gives 0 without a library size
// and -1 when the goal cannot be reached or there is no paired coverage to project from.
double HsMetric::hsPenaltyAt(int64_t librarySize, int goal) const {
  if (librarySize <= 0) return 0;
  const double L = static_cast<double>(librarySize);
  const double meanCoverage =
      info->targetTerritory > 0 ? static_cast<double>(onTargetFromPairBases) / info->targetTerritory : 0;
  const double onTargetPct =
      pfUqBasesAligned > 0 ? static_cast<double>(onTargetBases) / static_cast<double>(pfUqBasesAligned) : 0;
  // How many times the unique pairs must grow. For a goal of 30 with a mean of 15 and a fold-80
  // penalty of 2, that is 30 / 15 x 2 = 4.
  const double goalMult = meanCoverage > 0 ? (goal / meanCoverage) * fold80BasePenalty : 0;
  double pairMult = goalMult, step = 1;
  bool up = goalMult >= 1, converged = false;
  const double pairs = static_cast<double>(pfSelectedPairs), unique = static_cast<double>(pfSelectedUniquePairs);
  // Looks for the multiple of sequenced pairs whose expected unique pairs grow by goalMult. The
  // step is halved at each change of direction. Unique pairs level off at the library size L: with
  // L = 215 and 80 unique pairs they can grow at most 2.69 times, so a goalMult of 5 uses up the
  // rounds and ends as -1.
  for (int k = 0; k < 10000; ++k) {
    const double uniqueMult = L * (1 - std::exp(-(pairs * pairMult) / L)) / unique;
    if (std::fabs(uniqueMult - goalMult) <= 0.001 * goalMult) {
      converged = true;
      break;
    }
    if ((uniqueMult > goalMult && up) || (uniqueMult < goalMult && !up)) {
      step /= 2;
      up = !up;
    }
    pairMult += up ? step : -step;
  }
  if (!converged || pairMult == -1) return -1;
  const double x = pairs * pairMult;
  if (x > 0) {
    // The fraction of pairs still unique at that depth. A fraction of 0.8, a fold-80 penalty of 2
    // and half of the bases on target give 1.25 x 2 x 2 = 5.
    const double uf = goalMult * unique / x;
    if (uf > 0 && onTargetPct > 0) return (1 / uf) * fold80BasePenalty * (1 / onTargetPct);
  }
  return -1;
}

// The base step comes first because the penalties need its fold80BasePenalty, and the library size
// comes before the penalties that take it as input.
void HsMetric::finalize() {
  TargetMetric::finalize();
  if (info->baitTerritory > 0)
    baitDesignEfficiency = static_cast<double>(info->targetTerritory) / static_cast<double>(info->baitTerritory);
  if (pfBases > 0) {
    pctUsableBasesOnBait = static_cast<double>(onBaitBases) / static_cast<double>(pfBases);
    pctUsableBasesOnTarget = static_cast<double>(onTargetBases) / static_cast<double>(pfBases);
  }
  hsLibrarySize = estimateLibrarySize(pfSelectedPairs, pfSelectedUniquePairs);
  static const int kGoals[6] = {10, 20, 30, 40, 50, 100};
  for (int i = 0; i < 6; ++i) hsPenalty[i] = hsPenaltyAt(hsLibrarySize, kGoals[i]);
}

// One header for each of the two tables that lines() fills, in the same order. The first ends in a
// tab because lines() puts a tab after each value, the last included.
void HsMetric::titles(std::vector<std::string>& out) const {
  out = {"BAIT_SET\tGENOME_SIZE\tBAIT_TERRITORY\tTARGET_TERRITORY\tBAIT_DESIGN_EFFICIENCY\tTOTAL_READS\tPF_READS\t"
         "PF_UNIQUE_READS\tPCT_PF_READS\tPCT_PF_UQ_READS\tPF_UQ_READS_ALIGNED\tPCT_PF_UQ_READS_ALIGNED\t"
         "PF_BASES_ALIGNED\tPF_UQ_BASES_ALIGNED\tON_BAIT_BASES\tNEAR_BAIT_BASES\tOFF_BAIT_BASES\tON_TARGET_BASES\t"
         "PCT_SELECTED_BASES\tPCT_OFF_BAIT\tON_BAIT_VS_SELECTED\tMEAN_BAIT_COVERAGE\tMEAN_TARGET_COVERAGE\t"
         "PCT_USABLE_BASES_ON_BAIT\tPCT_USABLE_BASES_ON_TARGET\tFOLD_ENRICHMENT\tZERO_CVG_TARGETS_PCT\t"
         "PCT_EXC_DUPE\tPCT_EXC_MAPQ\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_OFF_TARGET\tFOLD_80_BASE_PENALTY\t"
         "PCT_TARGET_BASES_1X\tPCT_TARGET_BASES_2X\tPCT_TARGET_BASES_10X\tPCT_TARGET_BASES_20X\t"
         "PCT_TARGET_BASES_30X\tPCT_TARGET_BASES_40X\tPCT_TARGET_BASES_50X\tPCT_TARGET_BASES_100X\t"
         "HS_LIBRARY_SIZE\tHS_PENALTY_10X\tHS_PENALTY_20X\tHS_PENALTY_30X\tHS_PENALTY_40X\tHS_PENALTY_50X\t"
         "HS_PENALTY_100X\tAT_DROPOUT\tGC_DROPOUT\t",
         "coverage\tcount\tbaseq_count"};
}

// The sequence of put() calls is the column order and has to follow titles() exactly; a column
// added in one place must be added at the same spot in the other.
void HsMetric::lines(std::vector<std::vector<std::string>>& out) const {
  out.assign(2, {});
  std::ostringstream s;
  const auto put = [&s](const auto& v) { s << v << '\t'; };
  put(info->baitSetName);
  put(info->genomeSize);
  put(info->baitTerritory);
  put(info->targetTerritory);
  put(baitDesignEfficiency);
  put(totalReads);
  put(pfReads);
  put(pfUniqueReads);
  put(pctPfReads);
  put(pctPfUqReads);
  put(pfUqReadsAligned);
  put(pctPfUqReadsAligned);
  put(pfBasesAligned);
  put(pfUqBasesAligned);
  put(onBaitBases);
  put(nearBaitBases);
  put(offBaitBases);
  put(onTargetBases);
  put(pctSelectedBases);
  put(pctOffBait);
  put(onBaitVsSelected);
  put(meanBaitCoverage);
  put(meanTargetCoverage);
  put(pctUsableBasesOnBait);
  put(pctUsableBasesOnTarget);
  put(foldEnrichment);
  put(zeroCvgTargetsPct);
  put(excDupe);
  put(excMapq);
  put(excBaseq);
  put(excOverlap);
  put(excOffTarget);
  put(fold80BasePenalty);
  for (double v : pctTargetBases) put(v);
  put(hsLibrarySize);
  for (double v : hsPenalty) put(v);
  put(atDropout);
  put(gcDropout);
  out[0].push_back(s.str());
  const size_t rows = std::min(static_cast<size_t>(config->coverageCap) + 1, coverageCounts.size());
  for (size_t i = 0; i < rows; ++i)
    out[1].push_back(std::to_string(i) + "\t" + std::to_string(coverageCounts[i]) + "\t" +
                     (i < baseqCounts.size() ? std::to_string(baseqCounts[i]) : std::string("0")));
}

// ------------------------------------------------------------------ factory

HsMetricBuilder::HsMetricBuilder(std::unique_ptr<HsMetricConfig> config, std::unique_ptr<IntervalList> targetList,
                                 std::unique_ptr<IntervalList> baitList, std::unique_ptr<TargetSetInfo> info)
    : config_(std::move(config)),
      targetList_(std::move(targetList)),
      baitList_(std::move(baitList)),
      info_(std::move(info)) {
  // Built here, once, so that create() on the walkers only reads.
  targets_ = &targetList_->targets();
  // Both maps belong to the lists that the builder owns. The metrics it creates share them, which
  // gives a target the same address, and so the same depth key, in all of them.
  baits_ = &baitList_->targets();
  targetCount_ = static_cast<int64_t>(targetList_->count());
  baitCount_ = static_cast<int64_t>(baitList_->count());
}

// The metric gets plain pointers into the builder, which therefore has to live longer than the
// metrics it makes.
ReadMetrics* HsMetricBuilder::create() const {
  return new HsMetric(config_.get(), info_.get(), targets_, targetCount_, baits_, baitCount_);
}

// ------------------------------------------------------------------ algorithm

namespace {

// Adds interval lengths as they stand, so overlapping intervals would count twice; loadList() has
// merged them before this is called.
int64_t territoryOf(const TargetMap& map) {
  int64_t sum = 0;
  for (const auto& c : map)
    for (const IntervalEntry& e : c.second) sum += static_cast<int64_t>(e.end) - static_cast<int64_t>(e.start);
  return sum;
}

// All the work is in the constructor: parse the options, load and check the lists, derive the
// territories and target GC, then register one factory that takes ownership of the lot. In help
// mode it returns early with no factory set.
class HsMetricAlgo : public ReadMetricsAlgo {
 public:
  HsMetricAlgo(RunContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {
        {"targets_list", required_argument, 0, "Targets location interval list file"},
        {"baits_list", required_argument, 0, "Baits location interval list file"},
        {"clip_overlapping_reads", required_argument, 0, "Clip overlapping reads (default: true)"},
        {"min_map_qual", required_argument, 0, "Minimum read mapping quality (default: 20)"},
        {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
        {"coverage_cap", required_argument, 0, "Maximum coverage limit for histogram"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (printUsageInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                             "         --algo %s --targets_list targets --baits_list baits \\\n"
                             "         hs_metrics.txt\n\n",
                             options))
      return;
    auto config = std::make_unique<HsMetricConfig>();
    buildHeader(argc, argv, false);
    std::string targetsPath, baitsPath;
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw std::invalid_argument(std::string(kPrefix) + "invalid option " + std::string(1, char(c)));
      const char* value = optarg ? optarg : "";
      const std::string option = kOptions[index].name;
      if (option == "targets_list") {
        targetsPath = value;
      } else if (option == "baits_list") {
        baitsPath = value;
      } else if (option == "clip_overlapping_reads") {
        if (strcasecmp(value, "true") == 0) config->clipOverlappingReads = true;
        else if (strcasecmp(value, "false") == 0) config->clipOverlappingReads = false;
        else throw std::invalid_argument(std::string(kPrefix) + "clip_overlapping_reads possible values: {true, false} ");
      } else if (option == "min_map_qual") {
        config->minMapQual = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      } else if (option == "min_base_qual") {
        config->minBaseQual = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      } else {
        // The last branch takes whatever the others did not name, which is coverage_cap as the
        // table stands. A new option needs its own branch above it.
        config->coverageCap = parseCoverageCap(value);
      }
    }
    const std::string out = positionalOutput(argc, argv);
    requireReferenceAndReads();
    if (targetsPath.empty() && baitsPath.empty())
      throw std::invalid_argument(name_ + ": missing options --targets_list and --baits_list");
    // With one list given, it serves as both targets and baits; the check above has refused the
    // case of neither.
    if (targetsPath.empty()) targetsPath = baitsPath;
    if (baitsPath.empty()) baitsPath = targetsPath;
    declareInput(targetsPath);
    declareInput(baitsPath);
    try {
      openOutput(out);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(name_ + ": " + e.what());
    }

    // The lists are loaded separately even when both paths are the same, because the builder owns
    // each of them on its own.
    auto targets = loadList(targetsPath);
    auto baits = loadList(baitsPath);
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    context_->reference->getContigs(contigs, indexOf);
    if (!targets->checkContigs(contigs, false))
      throw std::runtime_error(name_ + ": the contig lists in target list and reference file are not matched");
    if (!baits->checkContigs(contigs, false))
      throw std::runtime_error(name_ + ": the contig lists in baits list and reference file are not matched");
    std::map<std::string, uint32_t> lengths;
    auto info = std::make_unique<TargetSetInfo>();
    for (const Contig& c : contigs) {
      lengths[c.name] = c.length;
      info->genomeSize += c.length;
    }
    info->baitSetName = baitSetNameOf(baitsPath);
    const TargetMap& targetMap = targets->targets();
    info->targetTerritory = territoryOf(targetMap);
    info->baitTerritory = territoryOf(baits->targets());
    std::string bases;
    for (const auto& contig : targetMap) {
      if (contig.second.empty()) continue;
      std::vector<double>& gc = info->targetGc[contig.first];
      // Targets that lie wholly past the contig's end, or on a contig of unknown length, are
      // skipped below and keep this neutral value.
      gc.assign(contig.second.size(), 0.5);
      const auto len = lengths.find(contig.first);
      const Locus length = len == lengths.end() ? 0 : len->second;
      for (size_t i = 0; i < contig.second.size(); ++i) {
        const Locus s = contig.second[i].start, e = std::min(length, contig.second[i].end);
        if (e <= s) continue;
        bases.assign(e - s, '\0');
        const int n = context_->reference->fetch(contig.first.c_str(), s, e, &bases[0]);
        if (n < 0)
          throw std::runtime_error(name_ + ": cannot fetch the reference of target " + contig.first + ":" +
                                   std::to_string(s + 1) + "-" + std::to_string(e));
        // Puts the GC count over the full stretch asked for, not just the bases returned: 40 GC
        // among 80 bases fetched of 100 gives 0.5 x 80 / 100 = 0.4.
        gc[i] = gcFraction(bases.data(), static_cast<size_t>(n)) * n / static_cast<double>(e - s);
      }
    }
    std::vector<std::unique_ptr<ReadMetricsFactory>> f;
    f.emplace_back(new HsMetricBuilder(std::move(config), std::move(targets), std::move(baits), std::move(info)));
    setFactories(std::move(f));
  }
  ~HsMetricAlgo() override {}

 private:
  // Histograms are indexed by 16-bit depths, so a cap has to fit them; anything else
  // would silently wrap or size a vector from a negative number.
  static int32_t parseCoverageCap(const char* value) {
    // strtol reports overflow only through errno, which it does not clear itself, hence the reset.
    // An empty value, trailing text as in "12x", a negative number and one above kMaxDepth are all
    // refused.
    char* endp = nullptr;
    errno = 0;
    const long v = std::strtol(value, &endp, 10);
    if (*value == 0 || *endp != 0 || errno == ERANGE || v < 0 || v > TargetMetric::kMaxDepth)
      throw std::invalid_argument(std::string(kPrefix) + "coverage_cap must be a whole number from 0 to 32767, got '" +
                                  value + "'");
    return static_cast<int32_t>(v);
  }

  std::unique_ptr<IntervalList> loadList(const std::string& path) const {
    auto list = std::make_unique<IntervalList>();
    if (!list->load(path.c_str())) throw std::invalid_argument(name_ + ": cannot open interval list file " + path);
    // Say which format it takes and how to get one: a BED given here is the usual slip.
    if (list->kind() != IntervalList::Picard)
      throw std::invalid_argument(
          name_ + ": invalid interval list file " + path + " (" +
          (list->kind() == IntervalList::Bed ? "a BED file" : "no @SQ header") +
          "): the target and bait lists are Picard interval lists, an @SQ header of the reference's contigs, then "
          "rows of contig, start, end (1-based, inclusive), strand and name. Make one from a BED with: samtools dict "
          "-o ref.dict ref.fa && picard-tools BedToIntervalList I=" + path + " O=" + path +
          ".interval_list SD=ref.dict");
    // Joins overlapping intervals. count() relies on disjoint targets in position order, or a base
    // would be tallied once for each interval covering it.
    list->merge();
    return list;
  }
};

// Nothing refers to this object by name; it is there for what its construction does at program
// start.
[[maybe_unused]] TemplateAlgoBuilder<HsMetricAlgo> hsMetricAlgo("HsMetricAlgo", "Metrics");

}  // namespace
}  // namespace galvorin
