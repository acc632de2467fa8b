// DEdurarudaze2::Engine, the shard frame and the window scan: tumor and normal evidence
// per position, the active-locus test and the activity and depth series it feeds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/stats/somatic_timer.h"
#include "base/logmath.h"
#include "base/timers.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {

namespace somatic {

// Turns the reads over a stretch of reference into per-position evidence and decides where a
// somatic call is worth trying. An engine is driven as beginShard, then process over adjacent
// steps in order, then endShard. Each step scans windows that fetch reference and reads, fill the
// tumor and normal counts, flag the positions that fail a test, and hand activity and depth to the
// tracker and depth series. Both series must get their positions without gaps. The reference
// buffer, counts and flags are members reused by each window, and fetchRegion overwrites the same
// reference buffer.
void countingRange(const Read& r, Locus winStart, Locus winEnd, Locus& lo, Locus& hi) {
  lo = std::max<Locus>(r.pos, winStart);
  hi = std::min<Locus>(r.end, winEnd);
  const bool pairedBothMapped = (r.flag & 0x1) && !(r.flag & 0x4) && !(r.flag & 0x8);
  const bool oppositeStrands = ((r.flag & 0x10) != 0) != ((r.flag & 0x20) != 0);
  // isize is compared signed, so every negative value passes and the limit of 100 restricts
  // positive ones only. A zero isize leaves the range as the plain overlap of read and window.
  if (r.isize != 0 && r.isize <= 100 && pairedBothMapped && oppositeStrands) {
    if (r.flag & 0x10) {
      // A reverse read loses the bases before its mate's start. With the mate at 1000 and the read
      // covering 980 to 1060, counting begins at 1000. The sum is done in 64 bits, and a negative
      // matePos is raised to 0 before it becomes a Locus.
      if (static_cast<int64_t>(r.matePos) + 1 < static_cast<int64_t>(r.end))
        lo = std::max<Locus>(lo, static_cast<Locus>(std::max<int32_t>(r.matePos, 0)));
    } else {
      // A forward read is cut isize bases after its own start: pos 1000, end 1100 and isize 80
      // give hi = 1080. The cut can fall before lo, so callers must accept an empty range.
      const int64_t mateEnd = static_cast<int64_t>(r.matePos) + r.isize;
      if (mateEnd >= static_cast<int64_t>(r.pos)) {
        const int64_t cut = static_cast<int64_t>(r.pos) + std::llabs(static_cast<long long>(r.isize));
        hi = static_cast<Locus>(std::min<int64_t>(hi, cut));
      }
    }
  }
}

namespace {

constexpr int kQualFloor = 6;

// Walks the match, insertion and deletion blocks of a read inside its counting range
// of [winStart, winEnd); fn(cursor, bases, quals) per block until the walk passes the
// window end.
template <class Fn>
void walkCountedBlocks(const Read& read, Locus winStart, Locus winEnd, Fn fn) {
  // The blocks are walked over the whole counted part of the read and the callers cut
  // them to the window: a block keeps its own length and neighbours wherever a window
  // edge falls (a deletion's weight is its full length, and the anchor of a deletion
  // that starts at the window end is counted here), so the counts, and the active loci,
  // do not move with the step or the shard cuts.
  Locus lo, hi;
  // The limits 0 and maximum leave only the read's own ends and the short-template cut in lo and
  // hi. The window is applied on the next line, as a test and not as a cut.
  countingRange(read, 0, std::numeric_limits<Locus>::max(), lo, hi);
  if (std::max(lo, winStart) >= std::min(hi, winEnd)) return;
  // The cast is there because the base and quality getters are called on a non-const Read. quals
  // may be null, and the callbacks test it before use.
  Read& r = const_cast<Read&>(read);
  const char* bases = r.getBases();
  const uint8_t* quals = r.getQuals();
  CigarCursor c;
  beginCigarWalk(read, c, lo, hi, cigarkind::SNP | cigarkind::INS | cigarkind::DEL);
  while (nextCigarEvent(read, c)) {
    // The test is strict, so a block starting exactly at winEnd still reaches fn: its anchor base
    // is winEnd - 1, the last position of the window. Stopping here relies on the blocks coming in
    // reference order.
    if (c.refStart > winEnd) break;
    fn(c, bases, quals);
  }
}

}  // namespace

// Adds one read to counts, which must hold winEnd - winStart entries already zeroed by the caller;
// ref is indexed from winStart too. Match blocks give the depth, while an indel adds alternate
// evidence to the base before it and, for a deletion, to every deleted position.
void countReadEvidence(const Read& read, Locus winStart, Locus winEnd, const char* ref, LocusCounts* counts) {
  walkCountedBlocks(read, winStart, winEnd, [&](const CigarCursor& c, const char* bases, const uint8_t* quals) {
    const Locus bs = c.refStart, be = c.refEnd;
    if (be <= winStart && c.type != cigarkind::INS) return;
    // Signed, because a block may begin before the window; t is then negative and the anchor tests
    // below reject it.
    const int64_t t = static_cast<int64_t>(bs) - winStart;
    if (c.type == cigarkind::DEL) {
      const int L = static_cast<int>(be - bs);
      // The anchor is the last matched base before the deletion, at index t - 1, so t must lie
      // between 1 and the window length. Depth is not raised here, since the match block has
      // already counted that base.
      if (t > 0 && t <= static_cast<int64_t>(winEnd - winStart) && c.prevType == cigarkind::SNP) {
        counts[t - 1].altCount += 1;
        // The weight grows with the length: a deletion of 3 bases adds 10 * 3 + 20 = 50 to the
        // anchor and the same 50 to each deleted position.
        counts[t - 1].altQualSum += 10 * L + 20;
      }
      // Only the positions are cut to the window. L stays the full length, so a deletion across a
      // window edge weighs the same on both sides.
      for (Locus p = std::max(bs, winStart); p < std::min(be, winEnd); ++p) {
        LocusCounts& k = counts[p - winStart];
        k.depth += 1;
        k.altCount += 1;
        k.altQualSum += 10 * L + 20;
      }
    } else if (c.type == cigarkind::INS) {
      // The length comes from the read coordinates, as inserted bases take up no reference. Two
      // inserted bases add 40, and only to the anchor.
      const int L = static_cast<int>(c.readEnd - c.readStart);
      if (t > 0 && t <= static_cast<int64_t>(winEnd - winStart) && c.prevType == cigarkind::SNP) {
        counts[t - 1].altCount += 1;
        counts[t - 1].altQualSum += 10 * L + 20;
      }
    } else {
      for (Locus j = std::max(bs, winStart); j < std::min(be, winEnd); ++j) {
        // Maps a reference position to a read offset: in a block starting at reference 100 and
        // read offset 5, position 103 is read base 8.
        const uint32_t ro = c.readStart + (j - bs);
        // Without qualities q is 0, which never exceeds kQualFloor, so such a read adds depth but
        // no mismatch evidence.
        const int q = quals ? quals[ro] : 0;
        const char b = bases[ro];
        LocusCounts& k = counts[j - winStart];
        // Depth rises whatever the base quality is; the quality floor applies to alternate
        // evidence only.
        k.depth += 1;
        if (j == be - 1) {
          // The indel block that follows credits this anchor with its own weight. Comparing the
          // base here as well could count one read twice as alternate.
          if (c.nextType == cigarkind::INS || c.nextType == cigarkind::DEL) continue;
          // A soft clip after this base is evidence in itself, even where the base matches the
          // reference, provided the base and its clipped neighbour are both above the floor. If
          // not, control falls through to the ordinary comparison below.
          if (c.nextType == cigarkind::SOFTCLIP && quals && q > kQualFloor &&
              static_cast<int>(ro + 1) < read.length && quals[ro + 1] > kQualFloor) {
            k.altCount += 1;
            k.altQualSum += 30;
            continue;
          }
        }
        // The mirror case at a leading clip. The closing continue keeps the ordinary mismatch test
        // from counting the same base again.
        if (j == bs && c.prevType == cigarkind::SOFTCLIP) {
          if (quals && q > kQualFloor && ro > 0 && quals[ro - 1] > kQualFloor) {
            k.altCount += 1;
            k.altQualSum += 30;
          } else if (q > kQualFloor && b != ref[j - winStart]) {
            k.altCount += 1;
            k.altQualSum += q;
          }
          continue;
        }
        if (b != ref[j - winStart] && q > kQualFloor) {
          k.altCount += 1;
          k.altQualSum += q;
        }
      }
    }
  });
}

// Prints one read's state at locus as name, mapping quality, base, base quality and a mark: R for
// a base equal to the reference, N for the rest. It walks the same blocks as the counting but
// applies no quality floor, so low-quality bases are listed too.
void dumpPileupForRead(std::FILE* out, const char* ref, Locus winStart, Locus winEnd, const Read& read, Locus locus) {
  walkCountedBlocks(read, winStart, winEnd, [&](const CigarCursor& c, const char* bases, const uint8_t* quals) {
    const Locus bs = c.refStart, be = c.refEnd;
    if (c.type == cigarkind::DEL && bs <= locus && locus < be) {
      std::fprintf(out, "%s %d %c %d %c\n", read.name, read.mapq, 'D', 16, 'N');
    } else if (c.type != cigarkind::SNP) {
      // An indel starting at locus + 1 is reported on its anchor, using the read base just before
      // the event.
      if (bs == locus + 1 && c.prevType == cigarkind::SNP && bs > winStart && c.readStart > 0)
        std::fprintf(out, "%s %d %c %d %c\n", read.name, read.mapq, bases[c.readStart - 1],
                     quals ? quals[c.readStart - 1] : 0, 'N');
    } else if (bs <= locus && locus < be) {
      const uint32_t ro = c.readStart + (locus - bs);
      const int q = quals ? quals[ro] : 0;
      const bool last = locus == be - 1, first = locus == bs;
      // The indel block prints the line for this base, so returning here avoids listing the read
      // twice.
      if (last && (c.nextType == cigarkind::INS || c.nextType == cigarkind::DEL)) return;
      const bool clipEdge = (last && c.nextType == cigarkind::SOFTCLIP) || (first && c.prevType == cigarkind::SOFTCLIP);
      const char mark = clipEdge ? 'N' : (bases[ro] == ref[locus - winStart] ? 'R' : 'N');
      std::fprintf(out, "%s %d %c %d %c\n", read.name, read.mapq, bases[ro], q, mark);
    }
  });
}

// Equals s / 10 plus log10 of a! (n - a)! / (n + 1)!, for depth n, a alternate reads and quality
// sum s. With n = 10, a = 3 and s = 90 this is 9 - 3.12 = 5.88. It needs 0 <= a <= n.
double tumorLod(int n, int a, int s) {
  return s / 10.0 + log10Factorial(a) + log10Factorial(n - a) - log10Factorial(n + 1);
}

// Shared by the window scan and fetchRegion, so both see reads under the same limits. Only list
// entries are dropped here; the reads themselves are not deleted.
void filterScanReads(std::list<Read*>& reads) {
  reads.remove_if([](const Read* r) { return r->mapq < 20 || r->length < 30; });
}

}  // namespace somatic

namespace {

// INFO "AF" of a record read by strtod (a list gives its first number); 0 without it.
double infoAF(const VCFCache::Event& e) {
  const char* info = e.infoText();
  const char* p = info;
  while (p && *p && *p != '\t') {
    // The comparison is made only where an entry begins, so a key that merely ends in AF, such as
    // MAF, does not match.
    if (std::strncmp(p, "AF=", 3) == 0) return std::strtod(p + 3, nullptr);
    const char* semi = std::strchr(p, ';');
    const char* tab = std::strchr(p, '\t');
    // A semicolon beyond the tab belongs to a later column of the record, so the search stops at
    // the end of INFO.
    if (!semi || (tab && tab < semi)) break;
    p = semi + 1;
  }
  return 0.0;
}

}  // namespace

using namespace somatic;

// Each known-site cache is cloned twice. The window scan fetches through germline_ and pons_ only,
// so its fetches go to other objects than callGermline_ and callPons_.
DEdurarudaze2::Engine::Engine(RunContext* walkerContext, DEdurarudaze2* algo)
    : VariantCallAlgo::Engine(walkerContext, algo), DEdurarudaze2::Param(algo->param), algo_(algo),
      tracker_(50, 17.0, 1e-5) {
  if (algo->germline) {
    germline_ = algo->germline->clone();
    callGermline_ = algo->germline->clone();
  }
  for (const auto& p : algo->pons) {
    pons_.push_back(p->clone());
    callPons_.push_back(p->clone());
  }
  if (algo->hapBam) hapBam_ = std::make_unique<HapBamWriter>(*algo->hapBam);
}

DEdurarudaze2::Engine::~Engine() = default;

Locus DEdurarudaze2::Engine::contigLength() const {
  return context_->contig ? context_->contig->length : context_->shard.end;
}

// A read without a read group is not tumor, so its evidence goes to the normal counts.
bool DEdurarudaze2::Engine::isTumor(const Read& r) const {
  return r.readGroup && r.readGroup->sampleIndex == algo_->tumorIndex;
}

int DEdurarudaze2::Engine::debugFlags(const Interval& iv) const {
  return DEdurarudaze2::debugLocations().lookup(iv.contig, iv.start, iv.end);
}

// Sets the stretch to scan, [start, end), which is wider than the shard on both sides. With first
// = 10000, a margin of 100 and a shard end of 20000, it is 9900 to 20700, limited by the contig
// length. The tracker must be reset before its margin is read here, and the depth series starts at
// the same position as the first scan.
void DEdurarudaze2::Engine::beginShard() {
  VariantCallAlgo::Engine::beginShard();
  const Shard& shard = context_->shard;
  const Locus first = lookbackStart(shard.start, shard.interval ? shard.interval->start : shard.start);
  tracker_.reset(first);
  const Locus m = std::max<Locus>(100, tracker_.margin());
  start = first < m ? 0 : first - m;
  // A region starting before the shard end is at most 300 bases long, so its cut and
  // its read window end well inside this.
  end = static_cast<Locus>(std::min<uint64_t>(contigLength(), uint64_t(shard.end) + m + 600));
  depthWindow_.reset(start, resample_read_len);
  if (germline_) germline_->setContig(shard.contig);
  for (auto& p : pons_) p->setContig(shard.contig);
  if (callGermline_) callGermline_->setContig(shard.contig);
  for (auto& p : callPons_) p->setContig(shard.contig);
  // The haplotype BAM part is made at the shard's first active region: a shard without
  // one (a contig or stretch without reads) costs no file to create and remove.
  hapBamTemp_.clear();
}

// hapBam_ must exist, and the path is kept in hapBamTemp_ so that endShard can pass it on in the
// result.
void DEdurarudaze2::Engine::openHapBam() {
  // Beside the shard's VCF part: unique, and removed with it when the run fails.
  hapBamTemp_ =
      Algo::tempfile(caller()->shardDirectory(), algo_->bamOutputPath + "_" + std::to_string(context_->shard.seq), 0);
  hapBam_->open(hapBamTemp_);
}

// Scanning runs 100 bases behind the step, so consecutive steps still join: 10000-11000 scans
// 9900-10900 and the next step goes on from 10900. The first step adds the lead-in from start, and
// the last adds the tail up to end.
void DEdurarudaze2::Engine::process(Locus from, Locus to) {
  const Shard& shard = context_->shard;
  const Locus lo = from < 100 ? 0 : from - 100;
  const Locus hi = to < 100 ? 0 : to - 100;
  const Locus windowEnd = end;
  if (from == shard.start && start < lo) scanWindow(start, lo);
  if (lo < hi) scanWindow(lo, hi);
  if (to == shard.end && hi < windowEnd) scanWindow(hi, windowEnd);
  processActiveRegions();
}

Algo::Result* DEdurarudaze2::Engine::endShard() {
  // The region crossing the shard end is this shard's, cut as the uncut run cuts it;
  // the regions after it belong to the next shard.
  const Shard& shard = context_->shard;
  // Truncation has to come before the last processActiveRegions, which then sees the regions as
  // cut.
  tracker_.truncate(shard.interval ? std::min(shard.interval->end, end) : end);
  processActiveRegions();
  auto* r = new DEdurarudaze2::Result();
  // bamTempPath is set only if the file was opened, so a shard that never opened one leaves it
  // unset.
  if (hapBam_ && hapBam_->isOpen()) {
    hapBam_->close();
    r->bamTempPath = hapBamTemp_;
  }
  r->vcf = static_cast<VariantCallAlgo::Result*>(VariantCallAlgo::Engine::endShard());
  return r;
}

void DEdurarudaze2::Engine::lociCalcSingleRead1(Locus s, Locus e, const std::list<Read*>& reads) {
  for (const Read* r : reads)
    countReadEvidence(*r, s, e, refWindow.data(), isTumor(*r) ? tumorCounts.data() : normalCounts.data());
}

void DEdurarudaze2::Engine::testLoci(Locus s, Locus e, const std::list<Read*>& reads) {
  lociCalcSingleRead1(s, e, reads);
  lociCheckActive(s);
}

int DEdurarudaze2::Engine::locusDepth(size_t i) const { return tumorCounts[i].depth + normalCounts[i].depth; }

void DEdurarudaze2::Engine::filterReads(std::list<Read*>& reads) const { filterScanReads(reads); }

// Runs the tests in a fixed order and stops at the first that fails, so a position carries one
// rejection reason at most. A position that passes them all gets no rejection bit, which is what
// scanWindow reads as active.
void DEdurarudaze2::Engine::lociCheckActive(Locus s) {
  const bool haveNormal = algo_->normalIndex != -1;
  std::vector<const VCFCache::Event*> events;
  for (size_t i = 0; i < locusFlags.size(); ++i) {
    int32_t& f = locusFlags[i];
    const bool dbg = f & kDebugText;
    const Locus w = s + static_cast<Locus>(i);
    // One-based, for the debug messages only; the lookups use the zero-based w.
    const int locus = static_cast<int>(w + 1);
    const LocusCounts& t = tumorCounts[i];
    if (t.depth == 0) {
      f |= kNoTumorCoverage;
      continue;
    }
    const double lod = tumorLod(t.depth, t.altCount, t.altQualSum);
    if (dbg)
      std::fprintf(stderr, "At locus %d tumorAltCount=%d tumorRefCount=%d tumorQualSum=%d tumorLOD=%.6f\n", locus,
                   t.altCount, t.depth - t.altCount, t.altQualSum, lod);
    if (lod < static_cast<double>(min_init_tumor_lod)) {
      f |= kLowTumorLod;
      if (dbg)
        std::fprintf(stderr, "Locus %d is not active due to tumorLod(%.6f) < %.6f\n", locus, lod,
                     static_cast<double>(min_init_tumor_lod));
      continue;
    }
    if (haveNormal) {
      const LocusCounts& n = normalCounts[i];
      if (dbg) std::fprintf(stderr, "At locus %d normalAltCount=%d normalQualSum=%d\n", locus, n.altCount, n.altQualSum);
      // Both limits must be exceeded: 8 alternate reads of 20 with a quality sum of 240 reject the
      // position, since 8 > 6 and 240 > 100. With no normal coverage 0 > 0 is false and the
      // position stays in.
      if (n.altCount > 0.3 * n.depth && n.altQualSum > 100) {
        f |= kNormalEvidence;
        if (dbg)
          std::fprintf(stderr, "Locus %d is not active due to normalAltCount(%d) > %.6f && normalQualSum %d > %d\n",
                       locus, n.altCount, 0.3 * n.depth, n.altQualSum, 100);
        continue;
      }
    } else if (germline_) {
      events.clear();
      germline_->getEvents(w, w + 1, events);
      bool germ = false;
      for (const VCFCache::Event* e : events) {
        // Events that do not cover w are skipped, whatever the query returned. One covering event
        // above max_germline_af is enough to reject the position.
        if (!(static_cast<Locus>(e->start) <= w && w < static_cast<Locus>(e->end))) continue;
        const double af = infoAF(*e);
        if (af > max_germline_af) {
          f |= kGermline;
          if (dbg)
            std::fprintf(stderr, "Locus %d is not active due to germline af %.6f > %.6f \n", locus, af,
                         max_germline_af);
          germ = true;
          break;
        }
      }
      if (germ) continue;
    }
    if (!call_pon_sites) {
      bool inPon = false;
      for (auto& p : pons_) {
        events.clear();
        p->getEvents(w, w + 1, events);
        // Any event returned by any panel rejects the position; allele and frequency are not
        // compared.
        if (!events.empty()) {
          inPon = true;
          break;
        }
      }
      if (inPon) {
        f |= kInPon;
        if (dbg) std::fprintf(stderr, "Locus %d is not active due to pon\n", locus);
        continue;
      }
    }
    if (dbg) std::fprintf(stderr, "Locus %d is active\n", locus);
  }
}

void DEdurarudaze2::Engine::scanWindow(Locus s, Locus e0) {
  if (e0 <= s || !context_->reference) return;
  const Shard& shard = context_->shard;
  int n = 0;
  {
    SOM_TIMED(timer, "fetch_ref");
    refWindow.resize(e0 - s);
    n = context_->reference->fetch(shard.contig, s, e0, refWindow.data());
  }
  if (n <= 0) return;
  // The fetch may return fewer bases than asked for, so the rest of the scan uses the shortened
  // end and every array has n entries.
  const Locus e = s + static_cast<Locus>(n);
  refStart = s;
  refEnd = e;
  std::list<Read*> reads;
  {
    SOM_TIMED(timer, "fetch");
    if (context_->cache) context_->cache->getReads(s, e, readDropMask, reads);
    filterReads(reads);
  }
  // The known-site fetch begins at the engine's start, not at this window's s.
  if (germline_) germline_->fetch(start, e);
  for (auto& p : pons_) p->fetch(start, e);
  const size_t N = static_cast<size_t>(n);
  tumorCounts.assign(N, LocusCounts());
  normalCounts.assign(N, LocusCounts());
  locusFlags.assign(N, 0);
  pileupDump_ = false;
  const Interval whole{shard.contig, s, e};
  // One lookup over the whole window spares the per-position lookups when no debug location falls
  // in it. Bit 0x40 asks for messages and 0x80 for a pileup, which is printed for the first such
  // position only.
  if (debugFlags(whole) & 0xC0) {
    for (size_t i = 0; i < N; ++i) {
      const int d = debugFlags(Interval{shard.contig, s + Locus(i), s + Locus(i) + 1});
      if (d & 0x40) locusFlags[i] |= kDebugText;
      if (d & 0x80) {
        locusFlags[i] |= kDebugPileup;
        if (!pileupDump_) {
          pileupDump_ = true;
          pileupLocus_ = s + Locus(i);
        }
      }
    }
  }
  std::vector<double> activity(N, 0.0);
  std::vector<int> extension(N, 0), depth(N, 0);
  // A window without reads is still added, as zeros, so that neither series has a hole.
  if (reads.empty()) {
    SOM_TIMED(timer, "tracker");
    tracker_.add(s, e, activity.data(), extension.data());
    depthWindow_.add(s, e, depth.data());
    return;
  }
  if (pileupDump_) {
    std::fputs("S Tumor pileup :\n", stderr);
    for (const Read* r : reads)
      if (isTumor(*r)) dumpPileupForRead(stderr, refWindow.data(), s, e, *r, pileupLocus_);
    std::fputs("S Normal pileup :\n", stderr);
    for (const Read* r : reads)
      if (!isTumor(*r)) dumpPileupForRead(stderr, refWindow.data(), s, e, *r, pileupLocus_);
  }
  {
    SOM_TIMED(timer, "calc");
    testLoci(s, e, reads);
  }
  // Target mask: only positions of the shard's target interval carry activity.
  std::vector<char> mask(N, 0);
  const Interval* iv = shard.interval;
  // The pointers are compared first and the names only if they differ. Without a target interval
  // the mask stays zero and no position becomes active.
  if (iv && (iv->contig == shard.contig || (iv->contig && shard.contig && std::strcmp(iv->contig, shard.contig) == 0))) {
    const Locus a = std::max(iv->start, s), b = std::min(iv->end, e);
    for (Locus p = a; p < b; ++p) mask[p - s] = 1;
  }
  for (size_t i = 0; i < N; ++i) {
    // Any of the low eight flag bits makes a position inactive. Depth is recorded outside the
    // target interval as well.
    if (mask[i]) activity[i] = (locusFlags[i] & 0xFF) == 0 ? 1.0 : 0.0;
    depth[i] = locusDepth(i);
  }
  SOM_TIMED(timer, "tracker");
  tracker_.add(s, e, activity.data(), extension.data());
  depthWindow_.add(s, e, depth.data());
}

// Loads reference and reads for one region into the same refWindow, refStart and refEnd the scan
// uses, so a scan's reference is gone afterwards. On an early return reads is left untouched.
void DEdurarudaze2::Engine::fetchRegion(const Interval& window, std::list<Read*>& reads) {
  if (!context_->reference || window.end <= window.start) return;
  int n = 0;
  {
    SOM_TIMED(timer, "fetch_ref");
    refWindow.resize(window.end - window.start);
    n = context_->reference->fetch(context_->shard.contig, window.start, window.end, refWindow.data());
  }
  if (n <= 0) return;
  refStart = window.start;
  refEnd = window.start + static_cast<Locus>(n);
  // Trims the buffer to the bases received, so that its size equals refEnd - refStart.
  refWindow.resize(static_cast<size_t>(n));
  SOM_TIMED(timer, "fetch_region");
  if (context_->cache) context_->cache->getReads(refStart, refEnd, readDropMask, reads);
  filterReads(reads);
}

}  // namespace galvorin
