// The step work of VAva: windows, pair evidence, clip records, clustering, the final
// filter and the lines (the read check is in vava_read_check.cpp).
#include "algo/sv/evidence/vava_evidence.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>

#include "algo/sv/evidence/vava_engine.h"
#include "base/coop.h"
#include "base/timers.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/locus.h"

namespace galvorin {
namespace vava {

namespace {

// Consensus records of one step above which the read check runs as pool tasks.
constexpr size_t kParallelChecks = 100;
// Anchored bases compared when a record joins a seed (outside syn_mode).
constexpr uint32_t kAnchorCompare = 25;

int sampleOf(const Read& r) { return r.readGroup ? r.readGroup->sampleIndex : -1; }

const char* contigNameOf(const std::vector<Contig>* contigs, int32_t tid) {
  if (!contigs || tid < 0 || static_cast<size_t>(tid) >= contigs->size()) return "*";
  const char* n = (*contigs)[static_cast<size_t>(tid)].name;
  return n ? n : "*";
}

void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf returns the length the whole text needs, without the terminator. Up to 511 characters
// fit the stack buffer; longer text, as with long ref and alt strings, is formatted again at its
// exact size, for which the used-up argument list must be started anew. An encoding error appends
// nothing.
void appendf(std::string& out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(&big[0], big.size(), fmt, ap);
  va_end(ap);
  out.append(big.data(), static_cast<size_t>(n));
}

struct PairEvidence {
  const Read* read;
  const bam1_t* record;
  int cls;
  int tumor;
};

}  // namespace

StepWindow stepWindow(Locus from, Locus to, Locus shardStart, Locus shardEnd, Locus contigLength) {
  StepWindow w;
  // With a shard [1000, 5000), the step [1000, 2000) has evidence [1000, 1850) and fetch [850,
  // 2000); the step [2000, 3000) follows with evidence [1850, 2850) and fetch [1700, 3000). The
  // comparisons with kStepLag keep the subtraction from going below 0.
  w.evidenceStart = from == shardStart ? from : (from > kStepLag ? from - kStepLag : 0);
  w.evidenceEnd = to == shardEnd ? to : (to > kStepLag ? to - kStepLag : 0);
  w.fetchStart = w.evidenceStart > kStepLag ? w.evidenceStart - kStepLag : 0;
  w.fetchEnd = to != shardEnd ? to
                              : static_cast<Locus>(std::min<uint64_t>(contigLength, uint64_t(shardEnd) + kStepLag));
  return w;
}

// Only tightens the window of a cursor that beginCigarWalk has set up, so it has to run between
// that call and the first nextCigarEvent. Reads without a usable opposite-strand mate or with an
// insert size of 0 keep their full window.
void narrowToPair(const Read& r, CigarCursor& c) {
  if (r.isize == 0) return;
  if ((r.flag & (bamflag::kPaired | bamflag::kUnmapped | bamflag::kMateUnmapped)) != bamflag::kPaired) return;
  const bool reverse = r.flag & bamflag::kReverse;
  if (reverse == bool(r.flag & bamflag::kMateReverse)) return;
  // A fragment shorter than the read: past the mate's end the read is adapter.
  if (!reverse) {
    // A forward read on [1000, 1100) with its mate at 980 and an insert size of 80 gives 1000 <=
    // 1060, so the window ends at 1080. With the mate at 800 and an insert size of -200, 1000 <=
    // 600 fails: the pair faces outward and nothing is cut.
    if (int64_t(r.pos) <= int64_t(r.matePos) + r.isize) {
      const int64_t limit = int64_t(r.pos) + std::llabs(int64_t(r.isize));
      if (limit < int64_t(c.winEnd)) c.winEnd = static_cast<uint32_t>(limit);
    }
  } else if (int64_t(r.matePos) + 1 < int64_t(r.end)) {
    if (r.matePos >= 0 && uint32_t(r.matePos) > c.winStart) c.winStart = static_cast<uint32_t>(r.matePos);
  }
}

// The first test that applies decides. The threshold is the low byte of min_maq_sv, so 256 works
// as 0. An unmapped mate is settled before the strands are compared, as it has no alignment whose
// strand or distance could count.
int pairClass(const Read& r, const VAva::OncoSVAlgoParam& p) {
  if (r.mapq < (p.min_maq_sv & 0xff) || r.mapq == 255) return -1;
  if ((r.flag & (bamflag::kPaired | bamflag::kUnmapped)) != bamflag::kPaired) return -1;
  if (r.flag & bamflag::kMateUnmapped) return 2;
  const bool reverse = r.flag & bamflag::kReverse;
  if (reverse == bool(r.flag & bamflag::kMateReverse)) return 1;
  // Measured from the forward read to the reverse one, so both mates get the same value: forward
  // at 1000 and reverse at 1300 give 300 from either side, the outward-facing arrangement -300.
  // Both limits are exclusive; with 0 and 1000, 300 is no evidence, but -300, 0 and 1000 are class
  // 0.
  const int32_t d = reverse ? static_cast<int32_t>(r.pos) - r.matePos : r.matePos - static_cast<int32_t>(r.pos);
  if (p.min_isize < d && d < p.max_isize) return -1;
  return 0;
}

namespace {

// Where a clip or anchored part cut at an 'N' begins (after the last 'N' of [from,
// to)) or ends (at the first one).
uint32_t afterLastN(const char* bases, uint32_t from, uint32_t to) {
  for (uint32_t i = to; i > from; --i)
    if (bases[i - 1] == 'N') return i;
  return from;
}
uint32_t firstN(const char* bases, uint32_t from, uint32_t to) {
  while (from < to && bases[from] != 'N') ++from;
  return from;
}

}  // namespace

// A clipped end is an insertion or soft clip with no operation beyond it, seen as prevType or
// nextType 0. The records point into bases, which must therefore stay alive as long as they do,
// through clustering and the read check.
void readClipRecords(const Read& read, const char* bases, const StepWindow& w, ReadClips& out) {
  out.records.clear();
  out.ends = 0;
  CigarCursor c;
  beginCigarWalk(read, c, read.pos, read.end, cigarkind::INS | cigarkind::SOFTCLIP);
  narrowToPair(read, c);
  const uint32_t length = static_cast<uint32_t>(std::max(read.length, 0));
  uint32_t prevLen = 0;
  bool skipNext = false;
  while (nextCigarEvent(read, c)) {
    const uint32_t len = c.readEnd - c.readStart;
    if (skipNext) {  // the insertion already folded into the leading clip
      skipNext = false;
      prevLen = len;
      continue;
    }
    const bool leading = c.prevType == 0;
    const bool trailing = c.nextType == 0;
    if (!leading && !trailing) {
      if (c.type == cigarkind::SOFTCLIP) std::fprintf(stderr, "Read %s has soft clips in the middle!", read.name);
      prevLen = len;
      continue;
    }
    // Counted before the tests below, so a read whose clip is refused still differs from one
    // without a clipped end; collectStepEvidence relies on this to keep it out of the comparison
    // reads outside syn_mode.
    ++out.ends;
    SoftClipStruct s;
    s.count = 1;
    s.mapqSum = read.mapq;
    s.readBases = bases;
    s.readLength = length;
    if (leading) {
      uint32_t L = len;
      if (c.nextType == cigarkind::INS && c.index < static_cast<uint32_t>(read.nCigar)) {
        // Takes the length of the following operation from the upper 28 bits of its CIGAR word:
        // 10S5I85M makes a clip of 15 bases, and the event for 5I is then passed over.
        L += read.cigar[c.index] >> 4;
        skipNext = true;
      }
      prevLen = len;
      // One bound is enough here, as collectStepEvidence has dropped reads that start at or after
      // evidenceEnd. Leading clips thus fall in [start, end) of the evidence window and trailing
      // ones, by the matching tests on read.end, in (start, end], so adjoining windows do not take
      // the same clip twice.
      if (read.pos < w.evidenceStart || L > length) continue;
      // Of a part broken by an 'N', the piece touching the breakpoint is kept, so clip and
      // anchored stay adjacent in the read. realignSide depends on that when it shifts bases
      // between them.
      const uint32_t clipStart = afterLastN(bases, 0, L), anchoredEnd = firstN(bases, L, length);
      s.position = read.pos;
      s.clip = bases + clipStart;
      s.clipLen = L - clipStart;
      s.anchored = bases + L;
      s.anchoredLen = anchoredEnd - L;
      s.side = 0;
    } else {
      uint32_t L = len;
      if (c.prevType == cigarkind::INS) L += prevLen;
      prevLen = len;
      if (read.end > w.evidenceEnd || L > length) continue;
      const uint32_t cut = length - L;
      const uint32_t anchoredStart = afterLastN(bases, 0, cut), clipEnd = firstN(bases, cut, length);
      s.position = read.end;
      s.clip = bases + cut;
      s.clipLen = clipEnd - cut;
      s.anchored = bases + anchoredStart;
      s.anchoredLen = cut - anchoredStart;
      s.side = 1;
    }
    // The anchored part must outweigh the clip (compared in single precision).
    if (s.clipLen == 0 || s.anchoredLen == 0 || static_cast<float>(s.anchoredLen) * 1.5f <= static_cast<float>(s.clipLen))
      continue;
    out.records.push_back(s);
  }
}

namespace {

using SideLists = std::array<std::vector<SoftClipStruct>, 2>;

// Moves every record of a side to the side's outermost position (status 2 when its
// anchored part is too short to give up the bases). True when the side had any clip.
bool realignSide(std::vector<SoftClipStruct>& recs, uint32_t side, KeyBounds& b) {
  if (side == 0) {
    uint32_t maxPos = 0, low = 0x7fffffffu, high = 0;
    for (const SoftClipStruct& r : recs) {
      maxPos = std::max(maxPos, r.position);
      low = std::min(low, r.position - std::min(r.position, r.clipLen));
      high = std::max(high, r.position + r.anchoredLen);
    }
    b.low[0] = low;
    b.high[0] = high;
    if (!(low < maxPos)) return false;
    for (SoftClipStruct& r : recs) {
      r.status = 0;
      if (r.position >= maxPos) continue;
      const uint32_t d = maxPos - r.position;
      if (r.anchoredLen < d) {
        r.status = 2;
        continue;
      }
      // The d bases nearest the breakpoint change hands without copying: with d = 3, a clip of 20
      // and 60 anchored bases become 23 and 57, and the anchored pointer moves on by 3. On side 1
      // the clip pointer steps back instead and the anchored part loses its tail.
      r.clipLen += d;
      r.anchored += d;
      r.anchoredLen -= d;
    }
    return true;
  }
  uint32_t minPos = 0xffffffffu, low = 0x7fffffffu, high = 0;
  for (const SoftClipStruct& r : recs) {
    minPos = std::min(minPos, r.position);
    low = std::min(low, r.position - std::min(r.position, r.anchoredLen));
    high = std::max(high, r.position + r.clipLen);
  }
  b.low[1] = low;
  b.high[1] = high;
  if (!(minPos < high)) return false;
  for (SoftClipStruct& r : recs) {
    r.status = 0;
    if (r.position <= minPos) continue;
    const uint32_t d = r.position - minPos;
    if (d > r.anchoredLen) {
      r.status = 2;
      continue;
    }
    r.clip -= d;
    r.clipLen += d;
    r.anchoredLen -= d;
  }
  return true;
}

// The best seed of one side with the records that agree with it, or none.
bool buildConsensus(std::vector<SoftClipStruct>& recs, uint32_t side, const VAva::OncoSVAlgoParam& p,
                    SoftClipStruct& best) {
  std::vector<SoftClipStruct*> order;
  order.reserve(recs.size());
  for (SoftClipStruct& r : recs) order.push_back(&r);
  // Longest first, ties in read order. A later record's clip is then no longer than the seed's,
  // which keeps the offset and length of the comparison below inside the seed's clip, and the loop
  // can stop at the first seed under min_mut_len. Shorter clips can still join a seed.
  std::stable_sort(order.begin(), order.end(),
                   [](const SoftClipStruct* a, const SoftClipStruct* b) { return a->clipLen > b->clipLen; });
  const int64_t minLen = p.min_mut_len, init = p.init_min_read_support;
  const uint32_t cap = p.syn_mode ? 0xffffffffu : kAnchorCompare;
  uint32_t bestCount = 0;
  bool found = false;
  for (size_t i = 0; i < order.size() && int64_t(order[i]->clipLen) >= minLen; ++i) {
    const SoftClipStruct& seed = *order[i];
    // Status 1 marks a record already merged into an earlier seed, 2 one that could not be
    // realigned; neither starts a cluster. Further down only 2 is skipped, so one record may
    // support several seeds.
    if (seed.status != 0) continue;
    uint32_t count = seed.count, mapq = seed.mapqSum, matches = 1, supported = 0;
    const char* anchored = seed.anchored;
    uint32_t anchoredLen = seed.anchoredLen;
    for (size_t k = i + 1; k < order.size(); ++k) {
      SoftClipStruct& j = *order[k];
      if (j.status == 2) continue;
      // Clips are compared over the bases next to the breakpoint. On side 0 those are at their
      // right end: a seed of 30 bases and a record of 12 are compared from seed offset 18.
      const char* seedClip = side == 0 ? seed.clip + (seed.clipLen - j.clipLen) : seed.clip;
      if (std::memcmp(seedClip, j.clip, j.clipLen) != 0) continue;
      const uint32_t n = std::min({seed.anchoredLen, j.anchoredLen, cap});
      const char* a = side == 0 ? seed.anchored : seed.anchored + (seed.anchoredLen - n);
      const char* b = side == 0 ? j.anchored : j.anchored + (j.anchoredLen - n);
      if (std::memcmp(a, b, n) != 0) continue;
      ++count;
      mapq += j.mapqSum;
      ++matches;
      j.status = 1;
      if (j.anchoredLen > seed.anchoredLen) {
        anchored = j.anchored;
        anchoredLen = j.anchoredLen;
      }
      // As clips come in falling length, the one that brings the matches to init + 1 has the
      // length that so many reads cover. With init = 2 and matching clips of 30, 25, 18 and 10 it
      // is 18; checkBreakpoint drops the record when a normal read matches that much.
      if (int64_t(matches) == init + 1) supported = j.clipLen;
    }
    if (int64_t(count) > init && count > bestCount) {
      bestCount = count;
      found = true;
      best = SoftClipStruct();
      best.position = seed.position;
      best.clip = seed.clip;
      best.clipLen = seed.clipLen;
      best.anchored = anchored;
      best.anchoredLen = anchoredLen;
      best.side = side;
      best.count = count;
      best.mapqSum = mapq;
      best.supportedClipLen = supported;
      best.readBases = seed.readBases;
      best.readLength = seed.readLength;
    }
  }
  return found;
}

struct BreakpointLine {
  uint32_t position;
  std::string text;
};

}  // namespace

void collectStepEvidence(const VAva::OncoSVAlgoParam& p, int tumorIndex, const char* contigName,
                         const std::vector<Contig>* contigs, const StepWindow& w, const std::vector<Read*>& reads,
                         thread_coop* pool, StepOutput& out) {
  static TimerStats* const perReadTimer = getTimerStats("TranCount1");
  static TimerStats* const clusterTimer = getTimerStats("TranCount");
  static TimerStats* const checkTimer = getTimerStats("HAPCMP");
  static TimerStats* const filterTimer = getTimerStats("VARFINALFILTERING");
  out.pairLines.clear();
  out.breakpointLines.clear();
  if (w.evidenceEnd <= w.evidenceStart || reads.empty()) return;

  // Pair evidence and the tumor's depth over the fetch window.
  const uint32_t span = w.fetchEnd > w.fetchStart ? w.fetchEnd - w.fetchStart : 0;
  // First a list of changes, then by running sum the depth: with the window at 1000, a read on
  // [1010, 1060) adds 1 at index 10 and takes it away at 60. The extra slot takes the -1 of reads
  // reaching fetchEnd.
  std::vector<int64_t> depth(static_cast<size_t>(span) + 1, 0);
  std::vector<PairEvidence> pairs;
  std::vector<std::unique_ptr<bam1_t>> built;
  for (Read* r : reads) {
    const bool tumor = sampleOf(*r) == tumorIndex;
    if (r->pos >= w.evidenceStart && r->pos < w.evidenceEnd) {
      const int cls = pairClass(*r, p);
      if (cls >= 0) {
        const bam1_t* rec = r->storedRecord();
        if (!rec) {
          built.push_back(std::make_unique<bam1_t>());
          r->toBam(*built.back());
          rec = built.back().get();
        }
        pairs.push_back({r, rec, cls, tumor ? 1 : 0});
      }
    }
    if (tumor) {
      const Locus a = std::max(r->pos, w.fetchStart), b = std::min(r->end, w.fetchEnd);
      if (a < b) {
        ++depth[a - w.fetchStart];
        --depth[b - w.fetchStart];
      }
    }
  }
  for (uint32_t i = 1; i < span; ++i) depth[i] += depth[i - 1];
  if (!pairs.empty()) {
    static const std::vector<std::string> kNoTags;
    std::stable_sort(pairs.begin(), pairs.end(), [](const PairEvidence& a, const PairEvidence& b) {
      return bam_compare_records(a.record, b.record, 2, &kNoTags, nullptr, true, 0) < 0;
    });
    for (const PairEvidence& e : pairs) {
      const Read& r = *e.read;
      appendf(out.pairLines, "%s\t%u\t%s\t*\t*\t%d\t*\tAR=%d;TN=%d;OR=%d;aprrname=%s;aprpos=%u;aprmapq=%d;aprend=%d\n",
              contigNameOf(contigs, r.mateTid), static_cast<uint32_t>(r.matePos + 1), r.name, int(r.flag), e.cls,
              e.tumor, r.isReverse() ? 0 : 1, contigNameOf(contigs, r.tid), r.pos, int(r.mapq),
              static_cast<int>(r.end));
    }
  }

  // Clip records of the tumor; everything else is compared against them.
  std::map<uint32_t, SideLists> positions;
  std::vector<const Read*> comparison;
  {
    ScopedTimer t(perReadTimer);
    ReadClips clips;
    const int64_t gap = p.max_locus_gap;
    for (Read* r : reads) {
      if (sampleOf(*r) != tumorIndex) {
        // The bases are not used here, but checkBreakpoint takes read->bases directly and skips a
        // read where it is null. Asking for them now also keeps this call out of the pool tasks.
        r->getBases();
        comparison.push_back(r);
        continue;
      }
      if (r->end <= w.evidenceStart || r->pos >= w.evidenceEnd || (p.syn_mode == 0 && r->mapq == 255)) continue;
      const char* bases = r->getBases();
      readClipRecords(*r, bases, w, clips);
      // In syn_mode a read clipped at both ends gives no records and is only compared against. A
      // read whose single clip was refused is also kept for comparison in syn_mode, but left out
      // altogether otherwise.
      if (p.syn_mode != 0 && clips.ends >= 2) {
        comparison.push_back(r);
        continue;
      }
      if (clips.records.empty()) {
        if (clips.ends == 0 || p.syn_mode != 0) comparison.push_back(r);
        continue;
      }
      for (const SoftClipStruct& s : clips.records) {
        uint32_t key = s.position;
        // The record joins the smallest existing key within max_locus_gap on either side, else
        // opens its own. With a gap of 5 and key 100, position 104 goes under 100; 109 then looks
        // in 104 to 114, finds no key and starts one. The keys thus depend on read order.
        if (gap > 0 && int64_t(s.position) >= gap) {
          const int64_t last = std::min<int64_t>(int64_t(s.position) + gap, 0xffffffffLL);
          for (auto it = positions.lower_bound(static_cast<uint32_t>(s.position - gap));
               it != positions.end() && int64_t(it->first) <= last; ++it) {
            key = it->first;
            break;
          }
        }
        positions[key][s.side].push_back(s);
      }
    }
  }

  // Clustering: at most one consensus per key and side.
  std::map<uint32_t, KeyBounds> bounds;
  std::map<uint32_t, std::vector<SoftClipStruct>> consensus;
  bool anyRealigned = false;
  {
    ScopedTimer t(clusterTimer);
    const int64_t init = p.init_min_read_support, minLen = p.min_mut_len;
    for (auto& [key, sides] : positions) {
      KeyBounds& b = bounds[key];
      for (uint32_t side = 0; side < 2; ++side) {
        std::vector<SoftClipStruct>& recs = sides[side];
        if (recs.empty()) continue;
        if (realignSide(recs, side, b)) anyRealigned = true;
        if (int64_t(recs.size()) <= init) continue;
        uint32_t longest = 0;
        for (const SoftClipStruct& r : recs) longest = std::max(longest, r.clipLen);
        if (int64_t(longest) < minLen) continue;
        std::vector<SoftClipStruct>& list = consensus[key];
        SoftClipStruct best;
        if (buildConsensus(recs, side, p, best)) list.push_back(best);
      }
    }
  }
  if (!anyRealigned) return;

  {
    ScopedTimer t(checkTimer);
    const uint32_t m = static_cast<uint32_t>(p.min_mut_len);
    size_t total = 0;
    for (auto& kv : consensus) total += kv.second.size();
    if (total > kParallelChecks && pool) {
      std::vector<std::future<void>> futures;
      futures.reserve(total);
      for (auto& [key, list] : consensus) {
        // Looked up on this thread, since operator[] may insert and must not run in the tasks.
        // Each task then writes only its own record and reads the rest, and the wait below is
        // needed because the tasks refer to locals.
        const KeyBounds* kb = &bounds[key];
        for (SoftClipStruct& rec : list) {
          SoftClipStruct* r = &rec;
          futures.push_back(submitTask(pool, [&comparison, r, kb, m, tumorIndex]() {
            checkBreakpoint(comparison, *r, *kb, m, tumorIndex);
          }));
        }
      }
      pool->wait_all(futures.begin(), futures.end());
    } else {
      for (auto& [key, list] : consensus)
        for (SoftClipStruct& rec : list) checkBreakpoint(comparison, rec, bounds[key], m, tumorIndex);
    }
  }

  ScopedTimer t(filterTimer);
  const int64_t m = p.min_mut_len;
  std::vector<BreakpointLine> lines;
  std::string ref, alt;
  for (auto& [key, list] : consensus) {
    if (p.syn_mode != 0) {
      int64_t sum = 0;
      for (const SoftClipStruct& r : list) sum += r.count;
      if (sum <= p.min_read_support) continue;
    }
    for (const SoftClipStruct& r : list) {
      const int64_t pm = r.partialMatch;
      // At least min_mut_len clip bases must be left after the shift, and the shift must not pass
      // the contig's start. With m = 10 and pm = 6, a clip of 15 fails (16 > 15), one of 25 passes
      // and leaves an alt of 19.
      if (r.status != 1 || pm >= m || m + pm > int64_t(r.clipLen) || pm > int64_t(r.position)) continue;
      // The breakpoint moves past the clip bases that a read carried in part.
      const uint32_t k = r.partialMatch;
      uint32_t position;
      if (r.side == 0) {
        // With position 500 and k = 6, side 0 moves left to 494 and the last 6 clip bases go to
        // the front of ref. Side 1 is the mirror image: 506, and the first 6 clip bases at the end
        // of ref.
        position = r.position - k;
        ref.assign(r.clip + (r.clipLen - k), k);
        ref.append(r.anchored, r.anchoredLen);
        alt.assign(r.clip, r.clipLen - k);
      } else {
        position = r.position + k;
        ref.assign(r.anchored, r.anchoredLen);
        ref.append(r.clip, k);
        alt.assign(r.clip + k, r.clipLen - k);
      }
      // The shifted position may lie outside the fetched window, where there is no depth entry, so
      // the lookup is held to the nearest base inside it; the printed position is not.
      const Locus at = std::min(std::max(position, w.fetchStart), w.fetchEnd > 0 ? w.fetchEnd - 1 : 0);
      const uint32_t rd = span ? static_cast<uint32_t>(depth[at - w.fetchStart]) : 0;
      BreakpointLine line;
      line.position = position;
      appendf(line.text, "%s\t%u\t*\t*\t*\t*\t*\tend=%u;rct=%u;type=%c;ref=%s;alt=%s;tmapq=%u;rd=%u\n", contigName,
              position + 1, position + 2, r.count, r.side == 0 ? 'L' : 'R', ref.c_str(), alt.c_str(), r.mapqSum, rd);
      lines.push_back(std::move(line));
    }
  }
  std::sort(lines.begin(), lines.end(), [](const BreakpointLine& a, const BreakpointLine& b) {
    return a.position != b.position ? a.position < b.position : a.text < b.text;
  });
  for (const BreakpointLine& l : lines) out.breakpointLines += l.text;
}

}  // namespace vava

// ---- the engine's step -------------------------------------------------------------

void VAva::Engine::process(Locus from, Locus to) {
  static TimerStats* const travTimer = getTimerStats("SVTrav");
  static TimerStats* const fetchTimer = getTimerStats("fetch");
  static TimerStats* const workTimer = getTimerStats("SCDet");
  ScopedTimer trav(travTimer);
  const Shard& shard = context_->shard;
  const Locus length = context_->contig ? context_->contig->length : shard.end;
  window_ = vava::stepWindow(from, to, shard.start, shard.end, length);
  // Set before any return. Away from the contig's start, to - 300 is the next step's fetch start:
  // its evidence begins at to - 150 and its fetch 150 before that.
  start = to > 2 * vava::kStepLag ? to - 2 * vava::kStepLag : 0;
  if (!dataFile_ || window_.evidenceEnd <= window_.evidenceStart || !context_->cache) return;
  reads_.clear();
  {
    ScopedTimer t(fetchTimer);
    context_->cache->getReads(window_.fetchStart, window_.fetchEnd, vava_->param().read_mask, reads_);
  }
  if (reads_.empty()) return;
  {
    ScopedTimer t(workTimer);
    const MergedBamHeader* h = context_->cache->header();
    vava::collectStepEvidence(vava_->param(), vava_->tumorIndex(), shard.contig, h ? &h->contigs : nullptr, window_,
                              reads_, context_->pool, out_);
  }
  writeText(dataFile_, dataTemp_, out_.breakpointLines);
  writeText(mateFile_, mateTemp_, out_.pairLines);
}

}  // namespace galvorin
