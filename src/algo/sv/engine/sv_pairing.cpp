/*
 * Finds breakend pairs by seed matching and insertion pairs among neighbouring breakpoints, then
 * writes them or files them for read-pair clustering. seedBreakpoints picks the records, runStage2
 * compares them, on the task pool if there is one, and connectedBreakendStep and insertionStep
 * consume the pairs. With pairEnd set these two steps fill the range index and mark nothing;
 * otherwise they mark both records used, score the pair and write it. Candidates and index entries
 * are plain pointers, so the breakpoint map and the pair maps must keep their elements in place.
 */
#include "algo/sv/engine/sv_pairing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>

#include "algo/sv/engine/seq_match.h"
#include "algo/sv/engine/sv_sweeps.h"
#include "base/coop.h"
#include "base/timers.h"

namespace galvorin {
namespace svengine {

namespace {

// Guards only the insertion of a task's pair into the pair map.
std::mutex& outputLock() {
  static std::mutex m;
  return m;
}
// Guards the shared progress counters (stage 2's and read-pair clustering's) and
// their lines.
std::mutex& progressLock() {
  static std::mutex m;
  return m;
}

// The score a pair must reach to count as an accepted call; it is also handed to the writers.
constexpr double kThreshold = 30;

void countCall(CallCounts& calls, char side, const std::string& contig, uint32_t pos) {
  ++calls[side == 'L' ? 0 : 1][contig][pos];
}

// Files a pair under the low end of its key window and stores a pointer, not a copy. As entries
// are ordered by that low end, maxWindow bounds how far before a position an entry covering it can
// start.
void file(RPRangeIndex& index, unsigned row, char keySide, uint32_t contig, Window key, Window partner,
          const BNDIndex* pair, uint32_t& maxWindow) {
  // The window ends are unsigned, so a high end that wrapped past 32 bits shows up here as lower
  // than the low end.
  if (key.hi < key.lo) throw std::logic_error("UpBound1>=LoBound1");
  index[row][keySide == 'L' ? 0 : 1][contig][key.lo].push_back({key.hi, partner.lo, partner.hi, pair});
  maxWindow = std::max(maxWindow, key.hi - key.lo);
}

}  // namespace

// Prints only when the percentage enters a new step of 5: going from 4% to 5% prints, from 5% to
// 9% does not. The lock is held over the print, so lines come out in the order of the counts. A
// total of 0 still advances the counter but prints nothing.
void addProgress(const char* stage, uint64_t count, uint64_t total, uint64_t& done, double startTime) {
  std::lock_guard<std::mutex> lock(progressLock());
  const uint64_t old = done;
  done += count;
  if (total == 0) return;
  const int pNew = static_cast<int>(done * 100 / total);
  const int pOld = static_cast<int>(old * 100 / total);
  if (pNew / 5 > pOld / 5) {
    const double elapsed = wallSeconds() - startTime;
    // The rest is extrapolated from the mean time per percent: 30 s at 25% leaves 30 / 25 * 75 =
    // 90 s.
    std::fprintf(stderr, "%s: progress %d%%, elapsed %.1fs, est remaining %.1fs, cur mem %dMB, peak mem %dMB\n",
                 stage, pNew, elapsed, pNew > 0 ? elapsed / pNew * (100 - pNew) : 0.0,
                 static_cast<int>(residentMemoryBytes() >> 20), static_cast<int>(peakMemoryBytes() >> 20));
  }
}

// Rounds up to a multiple of 4 and stops at 20: 13 gives 16, 17 gives 20, 35 gives 20. Zero or
// less gives 0.
uint32_t stage2KmerSize(int minMatchLen) {
  if (minMatchLen > 20) return 20;
  const uint32_t m = minMatchLen > 0 ? static_cast<uint32_t>(minMatchLen) : 0;
  return (m + 3) / 4 * 4;
}

// The plan keeps pointers to the map's records, so the record lists must not grow or be reordered
// while stage 2 uses it.
Stage2Plan seedBreakpoints(BreakpointMap& map, int minMatchLen, int minSupport) {
  Stage2Plan plan;
  plan.k = stage2KmerSize(minMatchLen);
  const int half = static_cast<int>(plan.k / 2);
  uint64_t n = 0;
  for (auto& [contig, recs] : map)
    for (PointMtStruct& r : recs) {
      const int total = r.anchorLen + r.clipLen;
      // These limits keep the seed inside the read: half is at most 10, so a clip of at least half
      // and an anchor of at least 10 leave room on both sides of offset clipLen. A seedOff of -1
      // marks a record without a seed.
      if (total < minMatchLen || r.clipLen <= 9 || r.anchorLen < 10 || r.clipLen < half) {
        r.seedOff = -1;
        continue;
      }
      // The seed is centred on offset clipLen: with k = 16 and a clip of 30 it starts at 22 and
      // covers bases 22 to 37. Records with too little support get the offset too, but do not
      // become candidates.
      r.seedOff = static_cast<int16_t>(r.clipLen - half);
      if (r.support <= minSupport) continue;
      r.kmer0 = kmerAt(r.seq, 0, static_cast<uint32_t>(r.seedOff), plan.k);
      plan.candidates[contig].push_back(&r);
      plan.bufferWords = std::max<uint64_t>(plan.bufferWords, packedWords(static_cast<uint32_t>(total)));
      ++n;
    }
  // Each unordered pair counts once: 5 candidates make 10 pairs.
  plan.totalPairs = n > 0 ? n * (n - 1) / 2 : 0;
  return plan;
}

// Compares one candidate with those after it, in its own contig and in later ones, so no pair is
// tried from both ends. The first match ends the search, which leaves at most one pair per
// candidate.
void stage2Task(const Stage2Context& ctx, CandidateMap::const_iterator contig, unsigned index) {
  PointMtStruct& r = *contig->second[index];
  if (!isActive(r, *ctx.groups) || r.support <= ctx.minSupport) return;
  const auto self = ctx.contigIds->find(contig->first);
  if (self == ctx.contigIds->end()) return;

  // The thread's buffer lives as long as the thread; a later run that needs more words
  // grows it.
  thread_local ReversedRecord buffer;
  if (buffer.words.size() < std::max<uint64_t>(ctx.bufferWords, packedWords(r.anchorLen + r.clipLen)))
    buffer.words.resize(std::max<uint64_t>(ctx.bufferWords, packedWords(r.anchorLen + r.clipLen)));
  const uint32_t len = r.anchorLen + r.clipLen;
  buffer.length = static_cast<int>(len);
  // The index is built on the reverse complement, and buffer.pad goes along with the words so that
  // offsets are read from the right base.
  buffer.pad = reverseComplementInto(r.seq, len, buffer.words.data());
  KmerIndex kmers = buildKmerIndex(buffer.words.data(), buffer.pad, len, ctx.k);
  // A seed that occurs more than once is tried from its last occurrence back.
  for (auto& kv : kmers) std::reverse(kv.second.begin(), kv.second.end());

  if (static_cast<int>(len) < ctx.minMatchLen) return;
  uint64_t counted = 0;
  std::unique_ptr<BNDIndex> found;
  // The match must be at least as long as this record's clip: with a clip of 35 and minMatchLen 30
  // it is 35.
  const int minTotal = std::max<int>(r.clipLen, ctx.minMatchLen);
  for (auto it = contig; it != ctx.candidates->end(); ++it) {
    const size_t first = it == contig ? index + 1 : 0;
    // After a match the remaining contigs are only counted, so that progress includes the
    // comparisons no longer needed.
    if (found) {
      counted += it->second.size() > first ? it->second.size() - first : 0;
      continue;
    }
    const auto other = ctx.contigIds->find(it->first);
    if (other == ctx.contigIds->end()) continue;
    for (size_t j = first; j < it->second.size(); ++j) {
      ++counted;
      found = seededBreakendMatch(kmers, r, buffer, *it->second[j], static_cast<uint32_t>(self->second),
                                  static_cast<uint32_t>(other->second), r.side == 'L', ctx.minDistance,
                                  ctx.maxDistance, minTotal, ctx.minFlank, static_cast<int>(ctx.k));
      if (found) {
        // A match at j = 3 in a list of 10 adds the 6 candidates behind it.
        counted += it->second.size() - j - 1;
        break;
      }
    }
  }
  // Tasks share the output map, so the insertion is locked. release() hands the pair to the map,
  // whose owner deletes it. The key is the place in the candidate list, not in the breakpoint map.
  if (found) {
    std::lock_guard<std::mutex> lock(outputLock());
    (*ctx.out)[contig->first][index] = std::vector<BNDIndex*>{found.release()};
  }
  if (counted > 0) addProgress("VAva 2nd stage", counted, ctx.totalPairs, *ctx.donePairs, ctx.startTime);
}

void runStage2(const Stage2Context& ctx, thread_coop* coop) {
  static TimerStats* const trav = getTimerStats("BRNTrav");
  std::vector<std::future<void>> tasks;
  {
    ScopedTimer t(trav);
    for (auto it = ctx.candidates->begin(); it != ctx.candidates->end(); ++it)
      for (unsigned i = 0; i < it->second.size(); ++i) {
        if (coop)
          tasks.push_back(submitTask(coop, [&ctx, it, i] { stage2Task(ctx, it, i); }));
        else
          stage2Task(ctx, it, i);
      }
  }
  // The tasks hold ctx by reference, so this function must not return before they are done.
  if (coop) coop->wait_all(tasks.begin(), tasks.end());
}

// For 'L' the window reaches mostly after the position, otherwise mostly before it: 1000 gives 979
// to 1499 for 'L' and 399 to 1019 for 'R'. Near the contig start the low end stops at 0 instead of
// wrapping.
Window breakendWindow(char side, uint32_t p) {
  if (side == 'L') return {p <= 20 ? 0 : p - 21, p + 499};
  return {p < 601 ? 0 : p - 601, p + 19};
}

// Differs from breakendWindow only outside 'L', where both ends lie one higher: 1000 gives 400 to
// 1020.
Window insertionWindow(char side, uint32_t p) {
  if (side == 'L') return {p <= 20 ? 0 : p - 21, p + 499};
  return {p < 600 ? 0 : p - 600, p + 20};
}

// Three rows of two sides each: rows 0 and 1 take breakend pairs, row 2 insertion pairs.
RPRangeIndex emptyRangeIndex() { return RPRangeIndex(3, std::vector<std::map<unsigned, std::map<unsigned, std::vector<RPRangeStruct>>>>(2)); }

void connectedBreakendStep(const BreakendPairMap& pairs, const PairingOutput& po) {
  std::vector<PMUGroup>& groups = *po.groups;
  forActivePairs(pairs, groups, [&](const BNDIndex* p, PointMtStruct& a, PointMtStruct& b) {
    if (po.pairEnd) {
      // Row 0 takes pairs whose records lie on opposite sides, row 1 those on the same side: L
      // with R gives 1 ^ 1 = 0, L with L gives 1 ^ 0 = 1.
      const unsigned row = (a.side == 'L') ^ (b.side == 'R');
      file(*po.index, row, a.side, p->contigA, breakendWindow(a.side, p->posA), breakendWindow(b.side, p->posB), p,
           *po.maxWindow);
      return;
    }
    const char* nameA = ordinalName(*po.contigs, p->contigA);
    const char* nameB = ordinalName(*po.contigs, p->contigB);
    // Tested before the marking, so a pair that cannot be written leaves its records free for
    // others.
    if (!nameA || !nameB) return;
    markUsed(a, groups);
    markUsed(b, groups);
    const double s = breakendPairScore(*p, *po.score, 0, kNoDistance, kNoDistance);
    int q = 0;
    qualityFilter(s, kThreshold, &q);
    // Only pairs that reach the threshold are counted as calls, but the writer below is called for
    // the others too.
    if (q >= kThreshold) {
      countCall(*po.calls, a.side, nameA, p->posA);
      countCall(*po.calls, b.side, nameB, p->posB);
    }
    writeBndPair(*po.out, a.side == 'L', b.side == 'R', p->insSeqA, p->insSeqB, nameA, s, kThreshold, nameB,
                 static_cast<int>(p->posA), static_cast<int>(p->posB),
                 breakpointRefBase(po.fasta, nameA, p->posA, a), breakpointRefBase(po.fasta, nameB, p->posB, b),
                 a.support, a.depth, b.support, b.depth);
  });
}

InsertionPairMap pairInsertions(BreakpointMap& map, const std::map<std::string, int>& contigIds,
                                const std::vector<PMUGroup>& groups, int minSupport) {
  static TimerStats* const trav = getTimerStats("INSTrav");
  ScopedTimer t(trav);
  InsertionPairMap pairs;
  for (auto& [contig, recs] : map) {
    const auto id = contigIds.find(contig);
    if (id == contigIds.end() || recs.size() < 2) continue;
    for (size_t f = 1; f < recs.size(); ++f) {
      // A record can belong to the pair before it and the pair after it. Both are kept here;
      // outside pair-end mode the first one written retires the other.
      if (!neighbours(recs, f - 1, groups, 10)) continue;
      std::vector<BNDIndex> list;
      if (insertionPair(recs[f - 1], recs[f], static_cast<uint32_t>(id->second), minSupport, list))
        pairs[contig][static_cast<unsigned>(f - 1)] = std::move(list);
    }
  }
  return pairs;
}

void insertionStep(const InsertionPairMap& pairs, const PairingOutput& po, uint32_t& insCounter) {
  std::vector<PMUGroup>& groups = *po.groups;
  forActivePairs(pairs, groups, [&](const BNDIndex& p, PointMtStruct& a, PointMtStruct& b) {
    if (po.pairEnd) {
      // Both windows lie around posA, since an insertion has a single position. The pair is filed
      // in both directions, so it can be found from either side, unlike a breakend pair, which is
      // filed from its first record only.
      const Window wa = insertionWindow(a.side, p.posA), wb = insertionWindow(b.side, p.posA);
      file(*po.index, 2, a.side, p.contigA, wa, wb, &p, *po.maxWindow);
      if (wb.hi < wb.lo) throw std::logic_error("UpBound2>=LoBound2");
      file(*po.index, 2, b.side, p.contigA, wb, wa, &p, *po.maxWindow);
      return;
    }
    const char* name = ordinalName(*po.contigs, p.contigA);
    if (!name) return;
    markUsed(a, groups);
    markUsed(b, groups);
    const int none[2] = {0, 0};
    const int many[2] = {static_cast<int>(kNoDistance), static_cast<int>(kNoDistance)};
    // Widened to 64 bits before subtracting, so that a smaller first position does not wrap: 100
    // and 105 give 5.
    const double e = static_cast<double>(std::llabs(static_cast<int64_t>(a.pos) - b.pos));
    const double s = po.score->scoreInsertion(none, many, std::min(meanMapq(a), meanMapq(b)),
                                              std::min(a.anchorLen, b.anchorLen), std::min(a.clipLen, b.clipLen),
                                              std::min(a.support, b.support), e);
    int q = 0;
    qualityFilter(s, kThreshold, &q);
    if (q >= kThreshold) {
      countCall(*po.calls, a.side, name, p.posA);
      countCall(*po.calls, b.side, name, p.posA);
    }
    writeInsRecord(*po.out, name, static_cast<int>(p.posA), breakpointRefBase(po.fasta, name, p.posA, a),
                   a.support, a.depth, s, kThreshold, b.support, b.depth, insCounter);
  });
}

}  // namespace svengine
}  // namespace galvorin
