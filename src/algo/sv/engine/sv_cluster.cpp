/*
 * Counts the read pairs that support known breakpoint pairs and finds further pairs among the
 * seeded records. Records are first given k-mers and indexed by an upper position bound; the
 * contigs are then cut into chunks, and each task walks its chunk in small windows, using read
 * pairs for counting, breakend discovery and insertion halves. Tasks hand back their own results
 * and change known pairs only through counters, each window belonging to one chunk. Results are
 * joined in chunk order; known pairs are then resolved and written before the newly found ones are
 * resolved.
 */
#include "algo/sv/engine/sv_cluster.h"

#include <algorithm>
#include <future>
#include <iostream>
#include <stdexcept>
#include <unordered_set>

#include "algo/sv/engine/seq_match.h"
#include "algo/sv/engine/sv_readpair.h"
#include "base/coop.h"
#include "base/timers.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace svengine {

namespace {

constexpr uint32_t kChunk = 1000000;
constexpr uint32_t kWindow = 1000;
constexpr uint32_t kInsertionReach = 490;    // the insertion pairing distance + 480
constexpr uint32_t kReach[2] = {520, 620};   // read starts before a record's bound, per direction
constexpr uint32_t kPairing = 10;
// kMinFlank also caps the seed: stage3KmerSize never exceeds twice this value, so half a seed fits
// in one flank.
constexpr int kMinFlank = 10, kMaxShift = 60;
constexpr uint32_t kNoLimit = 2147483647;

unsigned dirOf(char side) { return side == 'L' ? 0 : 1; }

// The k bases from `start`, only as many as the sequence holds (the rest zero).
uint64_t boundedKmer(const PointMtStruct& r, uint32_t start, uint32_t k) {
  // kmerAt checks no bounds, so the length is cut to the bases left. With 35 bases, start 20 and k
  // = 20, 15 are loaded; a start past the end gives 0, the same value as a run of A.
  const uint32_t total = r.anchorLen + r.clipLen;
  if (start >= total) return 0;
  return kmerAt(r.seq, 0, start, std::min(k, total - start));
}

uint64_t contigEnd(const Contig& c) { return uint64_t(c.start) + c.length; }

// A record's reverse-complemented words and every k-mer in them, kept while the walk
// can still reach the record, with the partners already tested against it in vain.
struct SeqCache {
  ReversedRecord rev;
  std::unordered_set<uint64_t> kmers;
  std::unordered_set<unsigned> tested;
};

// The pair counters the windows point to: the pair maps belong to the driver and only
// their counters change while the tasks run (each window is visited by one task).
BNDIndex& counters(const RPRangeStruct& w) { return *const_cast<BNDIndex*>(w.bnd); }

using Inner = std::map<unsigned, std::vector<RPRangeStruct>>;

// A half-open range of counting windows. The iterators are left unset when no range was looked up,
// so test active before using them.
struct Selection {
  bool active = false;
  Inner::const_iterator first, last;
};

// One chunk's walk, used by one task. limit_ ends the positions the chunk owns, so a counting
// window or near record belongs to one chunk, while insertion halves are also gathered beyond it.
// Call window for rising positions, passed after each, and result once at the end, since it moves
// the pairs out.
class ChunkWalk {
 public:
  ChunkWalk(const Stage3Context& ctx, VCFCache& mates, ReadCache& reads, uint32_t contig, uint32_t chunkStart,
            uint64_t limit)
      : ctx_(ctx), mates_(mates), reads_(reads), contig_(contig), chunkStart_(chunkStart), limit_(limit),
        name_((*ctx.ordinals)[contig].name), mask_(ctx.seeds->k >= 32 ? ~uint64_t(0)
                                                                       : (uint64_t(1) << (2 * ctx.seeds->k)) - 1) {}

  void window(uint64_t s, uint64_t e);
  // Frees the caches of records the walk can no longer reach.
  void passed(uint64_t windowEnd) {
    for (auto it = cache_.begin(); it != cache_.end();)
      it = seedUpperBound(*ctx_.seeds->list[it->first]) < windowEnd ? cache_.erase(it) : std::next(it);
  }
  ChunkResult result();

 private:
  void count(const Selection& sel, const ReadPairClass& rp, uint32_t mateContig);
  void discover(const ReadPairClass& rp, uint32_t mateContig);
  void half(const ReadPairClass& rp);
  SeqCache& seqCache(unsigned index);

  const Stage3Context& ctx_;
  VCFCache& mates_;
  ReadCache& reads_;
  uint32_t contig_;
  uint32_t chunkStart_;
  uint64_t limit_;
  const char* name_;
  uint64_t mask_;
  std::vector<Read*> fetched_;
  std::vector<const VCFCache::Event*> events_;
  std::vector<unsigned> near_, mate_;
  std::map<unsigned, SeqCache> cache_;
  // Keyed by the lower record index, then the higher one. Entries are kept when the walk drops a
  // record's SeqCache, because result still has to hand them over.
  std::map<unsigned, std::map<unsigned, std::unique_ptr<BNDIndex>>> discovered_;
  HalfMap halves_[2];
};

SeqCache& ChunkWalk::seqCache(unsigned index) {
  auto it = cache_.find(index);
  if (it != cache_.end()) return it->second;
  SeqCache& c = cache_[index];
  const PointMtStruct& r = *ctx_.seeds->list[index];
  c.rev = reverseRecord(r);
  const uint32_t k = ctx_.seeds->k;
  for (uint32_t h = 0; k > 0 && h + k <= static_cast<uint32_t>(c.rev.length); ++h)
    c.kmers.insert(kmerAt(c.rev.words.data(), c.rev.pad, h, k));
  return c;
}

void ChunkWalk::window(uint64_t s, uint64_t e) {
  static TimerStats* const advanceTimer = getTimerStats("advance2nd");
  static TimerStats* const fetchTimer = getTimerStats("fetch2nd");
  static TimerStats* const processTimer = getTimerStats("RPProcess");
  fetched_.clear();
  {
    ScopedTimer t(advanceTimer);
    reads_.advance(static_cast<Locus>(s), static_cast<Locus>(e));
  }
  {
    ScopedTimer t(fetchTimer);
    reads_.getReads(static_cast<Locus>(s), static_cast<Locus>(e), ctx_.readMask, fetched_);
  }
  events_.clear();
  mates_.fetch(static_cast<Locus>(s), static_cast<Locus>(e));
  mates_.getEvents(static_cast<Locus>(s), static_cast<Locus>(e), events_);
  if (events_.empty()) return;

  ScopedTimer t(processTimer);
  PairLines lines;
  // Events that began before s are skipped, so a line spanning two windows is filed only in the
  // window where it starts. The map lives for this window only, as its pointers come from the mate
  // cache.
  for (const VCFCache::Event* ev : events_)
    if (ev->start >= 0 && static_cast<uint64_t>(ev->start) >= s) lines[ev->idText()].push_back(ev);

  // The windows filed with a lower end in [Q, H): those this chunk owns that a read of
  // this window can lie in.
  const uint64_t q = ctx_.maxWindow < s ? std::max<uint64_t>(chunkStart_, s - ctx_.maxWindow) : chunkStart_;
  // For a chunk starting at 1000000, s = 1003000 and maxWindow = 500, the range is 1002500 to
  // 1004000. In look-back windows wholly before the chunk q is at least h, and no counting range
  // is opened.
  const uint64_t h = std::min(e, limit_);
  Selection sel[3][2];
  bool any = false;
  for (unsigned row = 0; row < 3; ++row)
    for (unsigned side = 0; side < 2; ++side) {
      const auto& byContig = (*ctx_.index)[row][side];
      const auto c = byContig.find(contig_);
      if (c == byContig.end() || q >= h) continue;
      Selection& x = sel[row][side];
      x.first = c->second.lower_bound(static_cast<unsigned>(q));
      x.last = c->second.lower_bound(static_cast<unsigned>(std::min<uint64_t>(h, kNoLimit)));
      x.active = x.first != x.last;
      any |= x.active;
    }
  // Whether a seeded record of each side can take part in a discovery from this window.
  bool nearBits[3][2] = {};
  for (unsigned row = 0; row < 3; ++row)
    for (unsigned side = 0; side < 2; ++side) {
      const auto& bounds = ctx_.seeds->index[side];
      if (contig_ >= bounds.size()) continue;
      // These limits mirror seedRange over all read starts in [s, e): a bound must lie past the
      // read start, at most kReach beyond it. Insertions look kInsertionReach further than the
      // chunk so that a half near its end can meet its partner.
      const uint64_t lo = std::max<uint64_t>(s + 1, chunkStart_);
      const uint64_t hi = std::min<uint64_t>(row < 2 ? limit_ : limit_ + kInsertionReach, e + kReach[side]);
      if (lo >= hi) continue;
      const auto it = bounds[contig_].lower_bound(static_cast<unsigned>(std::min<uint64_t>(lo, kNoLimit)));
      nearBits[row][side] = it != bounds[contig_].end() && it->first < hi;
      any |= nearBits[row][side];
    }
  if (!any) return;

  ReadWindow w;
  w.start = w.minStart = static_cast<int32_t>(s);
  w.end = static_cast<int32_t>(std::min<uint64_t>(e, kNoLimit));
  w.contig = name_;
  w.minMapq = ctx_.minMapq;
  w.tumorSample = ctx_.tumorSample;
  static const std::set<std::string> kNoFiltered;
  ReadPairClass rp;
  for (const Read* r : fetched_) {
    if (!classifyReadPair(*r, w, kNoFiltered, lines, rp)) continue;
    uint32_t mateContig = 0;
    if (rp.cls < 2) {
      // A pair whose mate contig has no ordinal cannot be matched to a window or record and is
      // dropped. Class 2 pairs skip this lookup.
      const auto n = ctx_.contigIds->find(rp.mateContig);
      if (n == ctx_.contigIds->end()) continue;
      mateContig = static_cast<uint32_t>(n->second);
    }
    count(sel[rp.cls][rp.strand], rp, mateContig);
    // Counting comes first and needs no seed; discovery is skipped when no seeded record is in
    // reach of this window.
    if (!nearBits[rp.cls][rp.strand]) continue;
    if (rp.cls < 2 && ctx_.breakends) discover(rp, mateContig);
    if (rp.cls == 2 && ctx_.insertions) half(rp);
  }
}

void ChunkWalk::count(const Selection& sel, const ReadPairClass& rp, uint32_t mateContig) {
  if (!sel.active) return;
  const uint32_t p = static_cast<uint32_t>(rp.start);
  // Windows are keyed by their lower end, so the loop can stop at the first one that begins after
  // the read. Both ranges exclude their upper end: a read at UpBound1 is not counted.
  for (auto it = sel.first; it != sel.last && it->first <= p; ++it)
    for (const RPRangeStruct& w : it->second) {
      if (p >= w.UpBound1) continue;
      BNDIndex& pair = counters(w);
      if (rp.cls < 2) {
        const uint32_t q = static_cast<uint32_t>(rp.mateStart);
        if (mateContig != pair.contigB || q < w.LoBound2 || q >= w.UpBound2) continue;
        ++(rp.tumor ? pair.tumorPairs : pair.normalPairs);
      } else if (rp.tumor) {
        // Strand 1 feeds the first pair of counters and strand 0 the second, in line with
        // pairHalves, where the R half fills the first.
        ++(rp.strand ? insTumor1(pair) : insTumor2(pair));
      } else {
        ++(rp.strand ? insNormal1(pair) : insNormal2(pair));
      }
    }
}

void ChunkWalk::discover(const ReadPairClass& rp, uint32_t mateContig) {
  const char near = rp.strand ? 'R' : 'L';
  // Class 1 pairs join two records of the same side, class 0 pairs two of opposite sides.
  const char mate = rp.cls == 1 ? near : (near == 'L' ? 'R' : 'L');
  // Only the near record is held to the chunk; the mate may lie in another chunk or contig.
  seedRange(*ctx_.seeds, dirOf(near), contig_, static_cast<uint32_t>(rp.start), chunkStart_,
            static_cast<uint32_t>(std::min<uint64_t>(limit_, kNoLimit)), kReach[dirOf(near)], near, near_);
  if (near_.empty()) return;
  seedRange(*ctx_.seeds, dirOf(mate), mateContig, static_cast<uint32_t>(rp.mateStart), 0, kNoLimit,
            kReach[dirOf(mate)], mate, mate_);
  if (mate_.empty()) return;
  const auto& list = ctx_.seeds->list;
  for (const unsigned ai : near_) {
    PointMtStruct& a = *list[ai];
    if (a.anchorLen + a.clipLen < ctx_.minMatchLen) continue;
    SeqCache& sc = seqCache(ai);
    auto& found = discovered_[ai];
    for (const unsigned bi : mate_) {
      // Requiring bi > ai builds and counts a pair from its lower record alone, so the two ends of
      // one read pair do not both add to it. Partners that failed before are not matched again.
      if (bi <= ai || sc.tested.count(bi)) continue;
      auto known = found.find(bi);
      if (known != found.end()) {
        ++(rp.tumor ? known->second->tumorPairs : known->second->normalPairs);
        continue;
      }
      std::unique_ptr<BNDIndex> pair =
          junctionShiftMatch(a, *list[bi], sc.kmers, sc.rev, contig_, mateContig, *ctx_.groups, ctx_.minSvSize,
                             ctx_.maxSvSize, ctx_.minMatchLen, kMinFlank, kMaxShift,
                             static_cast<int>(ctx_.seeds->k), mask_);
      if (!pair) {
        sc.tested.insert(bi);
        continue;
      }
      ++(rp.tumor ? pair->tumorPairs : pair->normalPairs);
      found.emplace(bi, std::move(pair));
    }
    // Drops the empty entry that the indexing above creates when no partner matched.
    if (found.empty()) discovered_.erase(ai);
  }
}

void ChunkWalk::half(const ReadPairClass& rp) {
  const char side = rp.strand ? 'R' : 'L';
  // The upper limit goes past the chunk, so a half near a boundary can be collected by two
  // neighbouring chunks; joinChunkResults settles positions reported twice.
  seedRange(*ctx_.seeds, dirOf(side), contig_, static_cast<uint32_t>(rp.start), chunkStart_,
            static_cast<uint32_t>(std::min<uint64_t>(limit_ + kInsertionReach, kNoLimit)), kReach[dirOf(side)], side,
            near_);
  for (const unsigned ai : near_) {
    InsertionHalf& h = halves_[dirOf(side)][ai];
    h.rec = ctx_.seeds->list[ai];
    ++(rp.tumor ? h.tumor : h.normal);
  }
}

ChunkResult ChunkWalk::result() {
  ChunkResult out;
  if (ctx_.breakends)
    for (auto& [ai, byPartner] : discovered_)
      for (auto& [bi, pair] : byPartner) out.breakends.emplace_back(ctx_.seeds->list[ai]->pos, std::move(pair));
  if (ctx_.insertions && !halves_[0].empty() && !halves_[1].empty())
    out.insertions = pairHalves(halves_[0], halves_[1], contig_, ctx_.minReadPairSupport);
  return out;
}

}  // namespace

// Clamps to the range 0 to 20 and rounds down to a multiple of 4: 18 gives 16, 32 gives 20 and 3
// gives 0.
uint32_t stage3KmerSize(int minMatchLen) {
  const int m = std::min(std::max(minMatchLen, 0), 2 * kMinFlank);
  return static_cast<uint32_t>(m) / 4 * 4;
}

// Each contig's records must come in order of upper bound per side; the bound maps rely on it, and
// a step back throws. The list keeps pointers into map, so its records must stay in place while
// the seeds are in use. Contigs without an ordinal are skipped.
Stage3Seeds seedStage3(BreakpointMap& map, const std::map<std::string, int>& contigIds, int minMatchLen,
                       int seedSupport) {
  Stage3Seeds seeds;
  seeds.k = stage3KmerSize(minMatchLen);
  seeds.index.assign(2, std::vector<std::map<unsigned, std::pair<unsigned, unsigned short>>>(contigIds.size()));
  const uint32_t k = seeds.k;
  for (auto& [contig, recs] : map) {
    const auto id = contigIds.find(contig);
    if (id == contigIds.end()) continue;
    uint32_t lastUp[2] = {0, 0};
    for (PointMtStruct& r : recs) {
      const uint32_t total = r.anchorLen + r.clipLen;
      if (r.support < seedSupport || total < k) continue;
      // Centres the seed on the junction: clipLen 30 with k = 20 gives 20, so 10 clip bases come
      // before the junction. A clip of 5 gives -5, and the first k bases stand in for the centred
      // seed.
      r.seedOff = static_cast<int16_t>(int(r.clipLen) - int(k / 2));
      r.kmer2 = boundedKmer(r, 0, k);
      r.kmer0 = r.seedOff > 0 ? boundedKmer(r, static_cast<uint32_t>(r.seedOff), k) : r.kmer2;
      r.kmer1 = boundedKmer(r, total - k, k);
      const unsigned dir = dirOf(r.side);
      const uint32_t up = seedUpperBound(r);
      if (up < lastUp[dir]) throw std::logic_error("Upbound>=LastUp[Dir]");
      auto& bounds = seeds.index[dir][static_cast<size_t>(id->second)];
      if (up > lastUp[dir]) {
        bounds[up] = {static_cast<unsigned>(seeds.list.size()), 1};
        lastUp[dir] = up;
      } else {
        ++bounds[up].second;
      }
      seeds.list.push_back(&r);
    }
  }
  return seeds;
}

void seedRange(const Stage3Seeds& seeds, unsigned dir, unsigned contig, uint32_t r, uint32_t lower, uint32_t upper,
               uint32_t reach, char side, std::vector<unsigned>& out) {
  out.clear();
  if (dir >= seeds.index.size() || contig >= seeds.index[dir].size()) return;
  // Bounds must lie in (r, r + reach] and in [lower, upper): r = 1000 with reach 520 admits 1001
  // to 1520. The 64-bit sums keep large positions from wrapping.
  const uint64_t lo = std::max<uint64_t>(uint64_t(r) + 1, lower);
  const uint64_t hi = std::min<uint64_t>(upper, uint64_t(r) + reach + 1);
  if (lo >= hi) return;
  const auto& bounds = seeds.index[dir][contig];
  for (auto it = bounds.lower_bound(static_cast<unsigned>(lo)); it != bounds.end() && it->first < hi; ++it)
    for (unsigned i = it->second.first; i < it->second.first + it->second.second && i < seeds.list.size(); ++i)
      if (dirOf(seeds.list[i]->side) == dirOf(side)) out.push_back(i);
}

std::map<unsigned, std::vector<BNDIndex>> pairHalves(const HalfMap& left, const HalfMap& right, uint32_t contig,
                                                     uint32_t minReads) {
  std::map<unsigned, std::vector<BNDIndex>> out;
  // First halves of one side against every half of the other, in seeded (position)
  // order, up to the first that pairs or lies too far.
  const auto scan = [&](const HalfMap& firsts, const HalfMap& seconds, bool firstIsL) {
    for (const auto& [fi, f] : firsts)
      for (const auto& [gi, g] : seconds) {
        const int64_t d = int64_t(g.rec->pos) - f.rec->pos;
        // Equal positions are left to the scan that starts from the R halves, so such a pair is
        // not made twice.
        if (d < 0 || (d == 0 && firstIsL)) continue;
        if (d > kPairing) break;
        if (f.rec->clipLen < 20 || g.rec->clipLen < 20) continue;
        // At most one normal read is tolerated over both halves, while each half alone needs
        // minReads tumor reads. A failure here moves on to the next partner instead of ending the
        // scan.
        if (uint64_t(f.normal) + g.normal >= 2 || f.tumor < minReads || g.tumor < minReads) continue;
        const InsertionHalf& r = firstIsL ? g : f;
        const InsertionHalf& l = firstIsL ? f : g;
        BNDIndex p;
        p.contigA = contig;
        p.recA = r.rec;
        p.recB = l.rec;
        insTumor1(p) = r.tumor;
        insNormal1(p) = r.normal;
        insTumor2(p) = l.tumor;
        insNormal2(p) = l.normal;
        // L at 105 and R at 100 give 99; L at 100 and R at 105 give 100.
        p.posA = std::min(l.rec->pos, r.rec->pos - 1);
        out[p.posA].push_back(std::move(p));
        break;
      }
  };
  scan(right, left, false);
  scan(left, right, true);
  return out;
}

struct ThreadReadSources::Source {
  std::unique_ptr<FAHandle> fasta;  // declared first: the clone may read through it
  std::unique_ptr<ReadCache> reads;
};

ThreadReadSources::ThreadReadSources(ReadCache* shared, FAHandle* fasta) : shared_(shared), fasta_(fasta) {}
ThreadReadSources::~ThreadReadSources() = default;

// Gives a thread its own reader, built on first use and reused by later tasks on that thread. The
// lock is held while cloning, so one thread at a time clones the shared reader here. The result
// stays owned by this object, and is null when there is no shared reader.
ReadCache* ThreadReadSources::forThisThread() {
  if (!shared_) return nullptr;
  std::lock_guard<std::mutex> lock(lock_);
  std::unique_ptr<Source>& s = sources_[std::this_thread::get_id()];
  if (!s) {
    auto made = std::make_unique<Source>();
    if (fasta_) made->fasta = std::make_unique<FAHandle>(*fasta_);
    made->reads.reset(shared_->clone(made->fasta.get()));
    // Stored only when complete: if a clone throws, the slot stays empty and a later call tries
    // again.
    s = std::move(made);
  }
  return s->reads.get();
}

ChunkResult stage3Task(const Stage3Context& ctx, VCFCache& mates, ReadCache& reads, uint32_t contig,
                       uint32_t start, uint32_t end) {
  const Contig& c = (*ctx.ordinals)[contig];
  const uint64_t contigStop = contigEnd(c);
  mates.setContig(c.name);
  reads.setContig(c.name);
  // The last chunk can end far past the contig, so the limit is cut to just beyond the contig's
  // end, leaving room for record bounds up to the larger reach past it.
  const uint64_t limit = std::min<uint64_t>(end, contigStop + std::max(kReach[0], kReach[1]) + 1);
  ChunkWalk walk(ctx, mates, reads, contig, start, limit);
  const uint64_t stop = uint64_t(end) + kInsertionReach;
  // Starts lookBack early because a read can precede the bound of a record it supports. The max
  // avoids unsigned underflow: start 1000000 with lookBack 620 begins at 999380, and start 200 at
  // 0.
  for (uint64_t s = std::max(start, ctx.lookBack) - ctx.lookBack; s < stop && s < contigStop;) {
    const uint64_t e = s + kWindow;
    walk.window(s, e);
    walk.passed(e);
    if (e >= stop || e >= contigStop) break;
    s = e;
  }
  ChunkResult out = walk.result();
  addProgress("VAva 3rd stage", std::min<uint64_t>(end, contigStop) - start, ctx.totalBases, *ctx.doneBases,
              ctx.startTime);
  return out;
}

void joinChunkResults(std::vector<std::pair<uint32_t, ChunkResult>>& results, const std::vector<Contig>& ordinals,
                      BreakendPairMap& breakends, InsertionPairMap& insertions,
                      std::vector<std::unique_ptr<BNDIndex>>& owned) {
  for (auto& [contig, result] : results) {
    const char* name = ordinals[contig].name;
    for (auto& [pos, pair] : result.breakends) {
      breakends[name][pos].push_back(pair.get());
      // The map keeps a bare pointer while owned takes the object, so owned must live as long as
      // the map is used.
      owned.push_back(std::move(pair));
    }
    if (result.insertions.empty()) continue;
    auto& byPos = insertions[name];
    // insert keeps an existing entry, so for a position found by two neighbouring chunks the
    // earlier one wins.
    for (auto& entry : result.insertions) byPos.insert(std::move(entry));
  }
}

void clusterPairs(const ClusterInput& in) {
  const VAva::OncoSVAlgoParam& p = *in.param;
  const double seedStart = wallSeconds();
  Stage3Seeds seeds = seedStage3(*in.map, *in.contigIds, p.minMatchLen, in.seedSupport);
  if (in.debug)
    std::cerr << "Set seed 32 takes " << wallSeconds() - seedStart << "\n"
              << "Before ClusterPairs2: Current mem: " << (residentMemoryBytes() >> 20)
              << "; peak mem: " << (peakMemoryBytes() >> 20) << "\n";

  Stage3Context ctx;
  ctx.ordinals = in.ordinals;
  ctx.contigIds = in.contigIds;
  ctx.groups = in.groups;
  ctx.seeds = &seeds;
  ctx.index = in.index;
  ctx.maxWindow = in.maxWindow;
  // At least the larger reach, so that the walk also sees reads that start before the chunk but
  // can reach its first records.
  ctx.lookBack = std::max<uint32_t>(in.maxWindow, kReach[1]);
  ctx.breakends = in.breakends;
  ctx.insertions = true;
  // Negative settings are raised to 0, because the cast to unsigned would turn them into huge
  // limits.
  ctx.minSvSize = static_cast<uint32_t>(std::max(p.MinSVSize, 0));
  ctx.maxSvSize = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(in.maxSvSize, 0), 0xffffffffLL));
  ctx.minMatchLen = p.minMatchLen;
  ctx.minReadPairSupport = static_cast<uint32_t>(std::max(p.minReadPairSupport, 0));
  ctx.tumorSample = in.tumorSample;
  ctx.minMapq = in.stage3Param->min_maq_sv;
  ctx.readMask = in.stage3Param->read_mask;
  uint64_t done = 0;
  ctx.doneBases = &done;

  struct Chunk {
    uint32_t contig, start, end;
  };
  std::vector<Chunk> chunks;
  for (uint32_t c = 0; c < in.ordinals->size(); ++c) {
    const Contig& contig = (*in.ordinals)[c];
    ctx.totalBases += contigEnd(contig) - contig.start;
    // A contig of 2500000 bases from 0 gives chunks starting at 0, 1000000 and 2000000; the last
    // one ends past the contig, which stage3Task allows for.
    for (uint64_t s = contig.start; s < contigEnd(contig); s += kChunk)
      chunks.push_back({c, static_cast<uint32_t>(s), static_cast<uint32_t>(s + kChunk)});
  }
  // Sized up front: each task writes its own element, so the results need no lock and their order
  // does not depend on which task ends first.
  std::vector<ChunkResult> results(chunks.size());
  {
    static TimerStats* const trav = getTimerStats("BAMTrav");
    ScopedTimer t(trav);
    ctx.startTime = wallSeconds();
    // Without reads or mates the walk is skipped, and the known pairs are resolved with the counts
    // they already have.
    if (in.reads && in.mates) {
      ThreadReadSources sources(in.reads, in.fasta);
      std::mutex cloning;  // the copies share the parent's stream state while they are made
      const auto run = [&](size_t i) {
        std::unique_ptr<VCFCache> mates;
        {
          std::lock_guard<std::mutex> lock(cloning);
          mates = in.mates->clone();
        }
        ReadCache* reads = sources.forThisThread();
        results[i] = stage3Task(ctx, *mates, *reads, chunks[i].contig, chunks[i].start, chunks[i].end);
      };
      if (in.coop) {
        std::vector<std::future<void>> tasks;
        tasks.reserve(chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i) tasks.push_back(submitTask(in.coop, [&run, i] { run(i); }));
        // The tasks refer to run and, through it, to locals of this scope, so they must finish
        // before it ends.
        in.coop->wait_all(tasks.begin(), tasks.end());
      } else {
        for (size_t i = 0; i < chunks.size(); ++i) run(i);
      }
    }
  }

  // Declared before found, so it is destroyed after the map that points into it.
  std::vector<std::unique_ptr<BNDIndex>> owned;
  BreakendPairMap found;
  InsertionPairMap foundIns;
  std::vector<std::pair<uint32_t, ChunkResult>> joined;
  joined.reserve(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) joined.emplace_back(chunks[i].contig, std::move(results[i]));
  results.clear();
  joinChunkResults(joined, *in.ordinals, found, foundIns, owned);

  ResolveSettings rs;
  rs.out = in.out;
  rs.groups = in.groups;
  rs.score = in.score;
  rs.calls = in.calls;
  rs.fasta = in.fasta;
  rs.ordinals = in.ordinals;
  rs.minGap = p.min_isize;
  rs.maxGap = p.max_isize;
  rs.isizeMargin = p.isize_margin;
  rs.minReadPairSupport = ctx.minReadPairSupport;
  constexpr int64_t kNearestCall = 300;
  static TimerStats* const t1 = getTimerStats("BRNResolve");
  static TimerStats* const t2 = getTimerStats("INSResolve");
  static TimerStats* const t3 = getTimerStats("DCBNDTrav");
  static TimerStats* const t4 = getTimerStats("DCINSTrav");
  static TimerStats* const t5 = getTimerStats("BRNResolve2ndRnd");
  static TimerStats* const t6 = getTimerStats("INSResolve2ndRnd");
  {
    ScopedTimer t(t1);
    if (in.breakends) resolveBreakends(*in.bndPairs, rs, true);
  }
  {
    ScopedTimer t(t2);
    resolveInsertions(*in.insPairs, rs, true, *in.insCounter);
  }
  {
    ScopedTimer t(t3);
    if (in.breakends) {
      writeClusteredBreakends(*in.bndPairs, *in.calls, *in.out, kNearestCall, *in.groups, *in.score, 30.0, 0,
                              in.fasta, *in.ordinals);
      // The listed pairs are freed here once written, so windows in the index that point at them
      // must not be used from now on. With breakends off they are neither written nor freed here.
      for (auto& [contig, byRecord] : *in.bndPairs)
        for (auto& [index, list] : byRecord)
          for (BNDIndex* pair : list) delete pair;
      in.bndPairs->clear();
    }
  }
  {
    ScopedTimer t(t4);
    // This count is added to the shared counter before the second round of insertions receives it.
    uint32_t counter = 0;
    writeClusteredInsertions(*in.insPairs, *in.calls, *in.out, kNearestCall, *in.groups, *in.score, 30.0, 0, counter,
                             ctx.minReadPairSupport, in.fasta, *in.ordinals);
    *in.insCounter += static_cast<int>(counter);
  }
  {
    ScopedTimer t(t5);
    if (in.breakends) resolveBreakends(found, rs, false);
  }
  {
    ScopedTimer t(t6);
    resolveInsertions(foundIns, rs, false, *in.insCounter);
  }
}

}  // namespace svengine
}  // namespace galvorin
