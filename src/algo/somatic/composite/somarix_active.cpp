// Active-locus detection of the composite caller: the three read passes, the tests
// between them, the interval mask and the series handed to the tracker.
#include "algo/somatic/composite/somarix_active.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/annotator/strand_bias.h"
#include "algo/somatic/stats/somatic_timer.h"
#include "base/logmath.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"

namespace galvorin {
namespace somarix {

namespace {

// The error model of passes 2 and 3 is the quality-30 row whatever the observed
// quality, so every observation adds one of these constants.
constexpr double kErr = 0.001;
const double kLogRef = std::log10(1.0 - kErr);   // a REF observation, hom-ref
const double kLogAlt = std::log10(kErr / 3.0);   // an ALT observation, hom-ref
// An ALT observation scores about -0.177 here against -3.477 for hom-ref, so it lowers the normal
// LOD by about 3.30, while a REF observation raises it by about 0.30. It takes eleven REF
// observations to outweigh one ALT.
const double kLogHetAlt = std::log10(2.0 * (1.0 - kErr) / 3.0);
// A REF observation, het: made on first use, since the log-add table it reads is built
// on first use too and static initialisation should not build it for every run.
double logHetRef() {
  static const double v = log10AddPow10(std::log10((1.0 - kErr) / 2.0), std::log10(kErr / 6.0));
  return v;
}

// A deletion counts as a base of quality 30.
constexpr int kDeletionQual = 30;

// Lower-case letters fail as well as N, so selectCandidates marks such reference loci
// kLocusBadRef.
bool isAcgt(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

bool sameContig(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

constexpr uint32_t kEdgeKinds = cigarkind::INS | cigarkind::DEL | cigarkind::SOFTCLIP;

}  // namespace

int sampleIndexOf(const Read& read) { return read.readGroup ? read.readGroup->sampleIndex : -1; }

// Shard [1000, 2000) gives [900, 2700), cut at the contig's end. The upper bound is summed in 64
// bits because a 32-bit sum could wrap near the top of the range before the cut is applied.
std::pair<Locus, Locus> engineWindow(Locus shardStart, Locus shardEnd, Locus contigLength) {
  const Locus m = 100;
  const Locus lo = shardStart > m ? shardStart - m : 0;
  const uint64_t hi = static_cast<uint64_t>(shardEnd) + m + 600;
  return {lo, static_cast<Locus>(std::min<uint64_t>(contigLength, hi))};
}

// Detection runs 100 loci behind the step, so that successive steps give abutting ranges. With
// shard [1000, 2000) and window [900, 2700), step [1000, 1500) gives [900, 1400), and step [1500,
// 2000) gives [1400, 1900) and then the tail [1900, 2700). The leading piece appears only when the
// window starts more than 100 loci before the shard; engineWindow's does not.
std::vector<std::pair<Locus, Locus>> detectionRanges(Locus from, Locus to, Locus shardStart, Locus shardEnd,
                                                     Locus windowStart, Locus windowEnd) {
  std::vector<std::pair<Locus, Locus>> out;
  const Locus lo = from > 100 ? from - 100 : 0;
  const Locus hi = to > 100 ? to - 100 : 0;
  if (from == shardStart && windowStart < lo) out.emplace_back(windowStart, lo);
  if (lo < hi) out.emplace_back(lo, hi);
  if (to == shardEnd && hi < windowEnd) out.emplace_back(hi, windowEnd);
  return out;
}

// Marks with 1 the loci of [first, h) that lie in an interval, going backwards from `current`. The
// walk stops at the first interval on another contig or ending at or before `first`, which relies
// on the intervals being in genome order. Intervals after `current` are not looked at. With [50,
// 120) and [150, 300), `current` 1 and range [100, 200), loci 150-199 and then 100-119 are marked.
void intervalMask(const std::vector<Interval>& intervals, size_t current, const char* contig, Locus first, Locus h,
                  std::vector<uint8_t>& mask) {
  mask.assign(h > first ? h - first : 0, 0);
  if (current >= intervals.size()) return;
  for (size_t k = current + 1; k-- > 0;) {
    const Interval& iv = intervals[k];
    if (!sameContig(iv.contig, contig) || iv.end <= first) break;
    const Locus a = std::max(iv.start, first), b = std::min(iv.end, h);
    for (Locus p = a; p < b; ++p) mask[p - first] = 1;
  }
}

// Compares the whole filter field, up to a tab, newline or the end of the text: "." and "PASS"
// pass, while an empty field or a longer one that starts with PASS does not.
bool givenFilterPasses(const VCFCache::Event& event) {
  const char* f = event.filterText();
  const size_t n = std::strcspn(f, "\t\n");
  return (n == 1 && f[0] == '.') || (n == 4 && std::strncmp(f, "PASS", 4) == 0);
}

// The walk of one read over the range: the window less the adapter overhang of a
// short fragment, then fn(locus, readOffset or -1 for a deleted locus, edge) per
// aligned or deleted locus; edge marks an aligned base next to an indel or clip.
template <class Fn>
void ActiveLocusDetector::walkRead(const Read& read, Fn fn) const {
  Locus lo = std::max(first_, read.pos), hi = std::min(h_, read.end);
  const bool paired = (read.flag & 0x1) && !(read.flag & 0x4) && !(read.flag & 0x8);
  const bool oneReverse = ((read.flag & 0x10) != 0) != ((read.flag & 0x20) != 0);
  // Bases past the fragment's far end are adapter, not genome. A forward read at 1000 with isize
  // 60 is cut at 1060 if its mate's position allows it; a reverse read whose mate starts at 1000
  // is cut to start there.
  if (read.isize != 0 && read.isize <= 100 && paired && oneReverse) {
    const int64_t absIsize = std::llabs(static_cast<long long>(read.isize));
    if (!(read.flag & 0x10)) {
      if (static_cast<int64_t>(read.pos) <= static_cast<int64_t>(read.matePos) + read.isize)
        hi = static_cast<Locus>(std::min<int64_t>(hi, static_cast<int64_t>(read.pos) + absIsize));
    } else if (static_cast<int64_t>(read.end) > static_cast<int64_t>(read.matePos) + 1) {
      // A negative mate position is raised to 0 before the conversion, as it would otherwise
      // become a huge unsigned locus and empty the range.
      lo = std::max<Locus>(lo, static_cast<Locus>(std::max<int32_t>(read.matePos, 0)));
    }
  }
  if (lo >= hi) return;
  CigarCursor c;
  beginCigarWalk(read, c, lo, hi, cigarkind::SNP | cigarkind::DEL);
  while (nextCigarEvent(read, c)) {
    if (c.refStart >= hi) break;
    // An event may reach past the range on either side; the callers index their arrays with p -
    // first_, so it has to be clipped here.
    const Locus bs = std::max(c.refStart, lo), be = std::min(c.refEnd, hi);
    if (c.type == cigarkind::DEL) {
      for (Locus p = bs; p < be; ++p) fn(p, -1, false);
      continue;
    }
    const bool leftEdge = (c.prevType & kEdgeKinds) != 0, rightEdge = (c.nextType & kEdgeKinds) != 0;
    for (Locus p = bs; p < be; ++p) {
      // Tested against the event's own ends, not the clipped ones, so that a block cut by the
      // range is not taken for one beside an indel. In a block [100, 150) followed by an
      // insertion, only locus 149 is an edge.
      const bool edge = (p == c.refStart && leftEdge) || (p + 1 == c.refEnd && rightEdge);
      fn(p, static_cast<int64_t>(c.readStart + (p - c.refStart)), edge);
    }
  }
}

// Tells whether [lo, hi) holds a locus still in play, from prefix counts that have one entry more
// than there are loci, so hi may equal the range's end. The caller clamps both bounds to the
// range; a read wholly outside it then gives lo >= hi and returns before any index is formed.
bool ActiveLocusDetector::overlaps(const std::vector<int32_t>& prefix, Locus first, Locus lo, Locus hi) {
  if (lo >= hi) return false;
  return prefix[hi - first] > prefix[lo - first];
}

void ActiveLocusDetector::pass1(const DAdavoziruruRazoBase::Param& param, const Read& read, std::FILE* trace) {
  Read& r = const_cast<Read&>(read);
  const char* bases = r.getBases();
  const uint8_t* quals = r.getQuals();
  walkRead(read, [&](Locus p, int64_t off, bool edge) {
    LocusActivityStats& s = stats_[p - first_];
    // Counted before the quality test, so the depth includes bases that the REF and ALT counts
    // leave out.
    s.depth += 1;
    const bool dbg = trace && (s.flags & 0x100);
    if (off < 0) {
      if (param.min_base_qual < kDeletionQual) s.tumorAltCount += 1;
      if (dbg) std::fprintf(trace, "lociCalcSingleRead1 %s %d %c %d N\n", read.name, read.mapq, 'D', kDeletionQual);
      return;
    }
    const int q = quals ? quals[off] : 0;
    // The quality must exceed the minimum: with 10, a base of quality 10 is dropped and one of 11
    // counts. A read without qualities is taken as quality 0.
    if (q <= param.min_base_qual) return;
    // An insertion or clip has no locus of its own, so its evidence is charged to the aligned
    // bases beside it, even where they match the reference.
    const bool alt = edge || bases[off] != ref_[p - first_];
    if (alt)
      s.tumorAltCount += 1;
    else
      s.tumorRefCount += 1;
    if (dbg)
      std::fprintf(trace, "lociCalcSingleRead1 %s %d %c %d %c\n", read.name, read.mapq, bases[off], q, alt ? 'N' : 'R');
  });
}

// Turns the counts of pass 1 into the candidate list for pass 2, so it must run after every tumor
// read has been counted. A locus that fails gets a status bit; status 0 means still in play.
void ActiveLocusDetector::selectCandidates(const DAdavoziruruRazoBase::Param& param, const char* ref) {
  const size_t n = stats_.size();
  for (size_t i = 0; i < n; ++i) {
    LocusActivityStats& s = stats_[i];
    if (!isAcgt(ref[i])) {
      status_[i] |= kLocusBadRef;
    } else if (s.tumorRefCount + s.tumorAltCount == 0) {
      // Also keeps the division below from having a zero denominator.
      status_[i] |= kLocusNoTumorDepth;
    } else {
      s.tumorAltFraction = static_cast<double>(s.tumorAltCount) / (s.tumorRefCount + s.tumorAltCount);
      if (s.tumorAltFraction < param.min_tumor_allele_frac)
        status_[i] |= kLocusLowAf;
      else
        candidates_.push_back(first_ + static_cast<Locus>(i));
    }
  }
  // A sentinel: walkRead gives only loci below h_, so the cursor loop in pass 2 stops here at the
  // latest and needs no bounds check.
  candidates_.push_back(h_);
  for (size_t i = 0; i < n; ++i) candidatePrefix_[i + 1] = candidatePrefix_[i] + (status_[i] == 0 ? 1 : 0);
}

// Sums two log-likelihoods per candidate: one for an ALT fraction f, fixed by pass 1, and one for
// hom-ref. It needs the finished counts of all tumor reads, hence the second walk over the same
// reads.
void ActiveLocusDetector::pass2(const DAdavoziruruRazoBase::Param& param, const Read& read, std::FILE* trace) {
  Read& r = const_cast<Read&>(read);
  const char* bases = r.getBases();
  const uint8_t* quals = r.getQuals();
  // Blocks come in ascending order, so the candidate cursor only moves forward.
  size_t k = 0;
  walkRead(read, [&](Locus p, int64_t off, bool edge) {
    while (candidates_[k] < p) ++k;
    if (candidates_[k] != p) return;
    LocusActivityStats& s = stats_[p - first_];
    const double f = s.tumorAltFraction;
    bool alt;
    char b = 'D';
    int q = kDeletionQual;
    if (off < 0) {
      if (trace && (s.flags & 0x100))
        std::fprintf(trace, "lociCalcSingleRead2 %s %d %c %d N\n", read.name, read.mapq, b, q);
      // The same quality rules as in pass 1, so that the sums cover exactly the observations from
      // which f was computed.
      if (param.min_base_qual >= kDeletionQual) return;
      alt = true;
    } else {
      q = quals ? quals[off] : 0;
      if (q <= param.min_base_qual) return;
      b = bases[off];
      alt = edge || b != ref_[p - first_];
      if (alt && trace && (s.flags & 0x100))
        std::fprintf(trace, "lociCalcSingleRead2 %s %d %c %d N\n", read.name, read.mapq, b, q);
    }
    if (alt) {
      // (1 - e) / 3 on the REF side, not e / 3: the tumor model is kept as it was tuned.
      s.tumorAltLogLik += std::log10((1 - f) * (1 - kErr) / 3 + f * (1 - kErr));
      s.tumorRefLogLik += kLogAlt;
    } else {
      s.tumorAltLogLik += std::log10((1 - f) * (1 - kErr) + f * kErr / 3);
      s.tumorRefLogLik += kLogRef;
    }
  });
}

void ActiveLocusDetector::applyTumorLodTest(const DAdavoziruruRazoBase::Param& param) {
  for (size_t k = 0; k + 1 < candidates_.size(); ++k) {
    const size_t i = candidates_[k] - first_;
    if (status_[i] != 0) continue;
    LocusActivityStats& s = stats_[i];
    // With 1 ALT and 9 REF observations f is 0.1: the ALT adds about 3.08 and each REF takes away
    // about 0.046, for a LOD of about 2.67. A LOD equal to the threshold does not pass.
    s.tumorLod = s.tumorAltLogLik - s.tumorRefLogLik;
    if (s.tumorLod > param.min_init_tumor_lod)
      lodLoci_.push_back(candidates_[k]);
    else
      status_[i] = kLocusLowTlod;
  }
  // The same sentinel as in the candidate list, here for the cursor of pass 3. The prefix counts
  // below are built once all statuses are set, so they count only the loci that passed the tumor
  // test.
  lodLoci_.push_back(h_);
  for (size_t i = 0; i < stats_.size(); ++i) lodPrefix_[i + 1] = lodPrefix_[i] + (status_[i] == 0 ? 1 : 0);
}

// Scores the reads outside the tumor sample at the surviving loci under hom-ref and het.
void ActiveLocusDetector::pass3(const DAdavoziruruRazoBase::Param& param, const Read& read, std::FILE* trace) {
  Read& r = const_cast<Read&>(read);
  const char* bases = r.getBases();
  const uint8_t* quals = r.getQuals();
  const double hetRef = logHetRef();
  size_t k = 0;
  walkRead(read, [&](Locus p, int64_t off, bool edge) {
    while (lodLoci_[k] < p) ++k;
    if (lodLoci_[k] != p) return;
    LocusActivityStats& s = stats_[p - first_];
    // Adds to the tumor depth of pass 1, so only loci that passed the tumor test have other
    // samples' reads in their depth.
    s.depth += 1;
    // Set before the quality test, so a locus reached only by low-quality bases counts as reached.
    // Its normal LOD is then 0, which applyNormalTest still holds against the threshold.
    s.flags |= 1;
    bool alt;
    if (off < 0) {
      if (trace && (s.flags & 0x100))
        std::fprintf(trace, "lociCalcSingleRead3 %s %d %c %d N\n", read.name, read.mapq, 'D', kDeletionQual);
      if (param.min_base_qual >= kDeletionQual) return;
      alt = true;
    } else {
      const int q = quals ? quals[off] : 0;
      if (q <= param.min_base_qual) return;
      alt = edge || bases[off] != ref_[p - first_];
      if (alt && trace && (s.flags & 0x100))
        std::fprintf(trace, "lociCalcSingleRead3 %s %d %c %d N\n", read.name, read.mapq, bases[off], q);
    }
    if (alt) {
      s.normalAltCount += 1;
      s.normalRefLogLik += kLogAlt;
      s.normalHetLogLik += kLogHetAlt;
    } else {
      s.normalRefCount += 1;
      s.normalRefLogLik += kLogRef;
      s.normalHetLogLik += hetRef;
    }
  });
}

// Drops a locus when the normal reads show the variant too, by either a low LOD or enough ALT
// observations.
void ActiveLocusDetector::applyNormalTest(const DAdavoziruruRazoBase::Param& param,
                                          const DetectionSamples& samples) {
  // Outside (0, 1) p stays 0: a bound of 0 or less then leaves the ALT count alone to decide the
  // second test, and a bound of 1 or more switches that test off.
  const bool fisher = param.max_fisher_pv_active > 0 && param.max_fisher_pv_active < 1;
  for (size_t k = 0; k + 1 < lodLoci_.size(); ++k) {
    const size_t i = lodLoci_[k] - first_;
    if (status_[i] != 0) continue;
    LocusActivityStats& s = stats_[i];
    double p = 0;
    if (fisher)
      p = fisherExactTest(2000, StrandTable{s.tumorRefCount, s.normalRefCount, s.tumorAltCount, s.normalAltCount},
                          true);
    // Positive favours hom-ref: ten REF observations give about 3.0, while nine REF and one ALT
    // give about -0.59.
    s.normalLod = s.normalRefLogLik - s.normalHetLogLik;
    const bool evidence = s.normalLod <= param.min_normalLOD_active ||
                          (s.normalAltCount >= param.max_normalAlt_active && p >= param.max_fisher_pv_active);
    // A locus no normal read reached stays active.
    if (evidence && samples.haveNormalSample && (s.flags & 1)) status_[i] |= kLocusNormalEvidence;
  }
}

// Runs the passes in their fixed order, each test narrowing the loci that the next pass scores.
// The results stay in the detector until the next call, for activityAndDepth and traceLoci. `ref`
// is kept as a pointer, not copied, and must cover n loci from `first`.
void ActiveLocusDetector::detect(const DAdavoziruruRazoBase::Param& param, const DetectionSamples& samples,
                                 Locus first, const char* ref, size_t n, const std::list<Read*>& reads,
                                 const std::vector<int>& locusDebug, std::FILE* trace) {
  first_ = first;
  h_ = first + static_cast<Locus>(n);
  ref_ = ref;
  stats_.assign(n, LocusActivityStats());
  status_.assign(n, 0);
  candidates_.clear();
  lodLoci_.clear();
  candidates_.reserve(n + 1);
  lodLoci_.reserve(n + 1);
  candidatePrefix_.assign(n + 1, 0);
  lodPrefix_.assign(n + 1, 0);
  if (locusDebug.size() == n)
    for (size_t i = 0; i < n; ++i) stats_[i].flags = (static_cast<uint32_t>(locusDebug[i]) & 0xFFFF) << 1;
  // All statuses are still 0 at this point, which activityAndDepth would report as active;
  // detectRange therefore calls neither when there are no reads.
  if (reads.empty()) return;

  auto tumorRead = [&](const Read& r) {
    return sampleIndexOf(r) == samples.tumorIndex && r.mapq >= param.active_min_map_qual;
  };
  for (const Read* r : reads)
    if (tumorRead(*r)) pass1(param, *r, trace);
  selectCandidates(param, ref);
  // The overlap test uses the read's full span, before walkRead trims adapter, so it may admit a
  // read with nothing to add but does not drop one that matters.
  for (const Read* r : reads)
    if (tumorRead(*r) && overlaps(candidatePrefix_, first_, std::max(r->pos, first_), std::min(r->end, h_)))
      pass2(param, *r, trace);
  applyTumorLodTest(param);
  // Loci that passed the tumor test then stay active whatever the normal shows, and the depth
  // holds tumor reads only.
  if (param.option_bits & DAdavoziruruRazoBase::kIgnoreNormalLodLoc) return;
  // The mapping-quality minimum applies to tumor reads only; poorly mapped reads of other samples
  // still count here.
  for (const Read* r : reads)
    if (sampleIndexOf(*r) != samples.tumorIndex &&
        overlaps(lodPrefix_, first_, std::max(r->pos, first_), std::min(r->end, h_)))
      pass3(param, *r, trace);
  applyNormalTest(param, samples);
}

void ActiveLocusDetector::activityAndDepth(const std::vector<uint8_t>& mask, std::vector<double>& activity,
                                           std::vector<int>& depth) const {
  const size_t n = stats_.size();
  activity.assign(n, 0.0);
  depth.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // The mask limits activity but not depth: a locus outside the intervals is inactive yet keeps
    // its read count.
    if (i < mask.size() && mask[i]) activity[i] = status_[i] == 0 ? 1.0 : 0.0;
    depth[i] = stats_[i].depth;
  }
}

void ActiveLocusDetector::traceLoci(std::FILE* out, const char* contig, const std::vector<uint8_t>& mask) const {
  for (size_t i = 0; i < stats_.size(); ++i) {
    const LocusActivityStats& s = stats_[i];
    if (!(s.flags & 0x80) || i >= mask.size() || !mask[i] || (status_[i] & 0x0B)) continue;
    // Printed 1-based, while the arrays and first_ are 0-based.
    const unsigned long locus = static_cast<unsigned long>(first_) + i + 1;
    std::fprintf(out, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n", contig,
                 locus, s.tumorRefCount, s.tumorAltCount, s.tumorAltFraction, s.tumorAltLogLik, s.tumorRefLogLik,
                 s.tumorLod);
    // Pass 3 does not score these loci, so they have no normal figures to print.
    if (status_[i] & kLocusLowTlod) continue;
    std::fprintf(out, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n", contig, locus,
                 s.normalRefCount, s.normalAltCount, s.normalRefLogLik, s.normalHetLogLik, s.normalLod);
    if (status_[i] & kLocusNormalEvidence) continue;
    std::fprintf(out, (s.flags & 1) ? "Locus %s:%lu is active after check normal.\n"
                                    : "Locus %s:%lu is active without normal.\n",
                 contig, locus);
  }
}

// Flags the reads fit for further use and marks the others by a NaN in their first allele's slot.
// The likelihoods are laid out read by read, so with 3 alleles read 2 is marked at index 6; with
// no alleles there is no slot to write. `clipstatus` needs an entry for each clip.
void markUsableReads(size_t nAlleles, const std::vector<ReadClip>& clips, std::vector<int32_t>& clipstatus,
                     std::vector<double>& likelihoods, int synMode, int normalIndex, int minMapQual) {
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& c = clips[i];
    const bool longEnough = c.eoff - c.soff >= 30;
    bool usable;
    // In these modes length alone decides, and the read itself is not looked at.
    if (synMode >= 1 && synMode <= 4) {
      usable = longEnough;
    } else {
      const Read& r = *c.read;
      // A read without a read group has index -1 and is never the normal sample's.
      const bool normal = normalIndex >= 0 && sampleIndexOf(r) == normalIndex;
      // Reads of the normal sample are spared the mapping-quality and mate tests but not the
      // length test.
      usable = longEnough && (normal || (r.mapq >= minMapQual && !(r.extFlags & extflag::kBadMate)));
    }
    if (usable)
      clipstatus[i] |= kClipPassBaseFilter;
    else if (nAlleles > 0)
      likelihoods[i * nAlleles] = std::nan("");
  }
}

// Detects over one range and passes its activity and depth on. A non-empty range without reads is
// still handed over, as zeros, so the tracker and depth window see its loci too.
void detectRange(ActiveLocusDetector& detector, const DAdavoziruruRazoBase::Param& param,
                 const DetectionSamples& samples, const DetectionRange& range, ActiveRegionTracker& tracker,
                 PositionWindow& depthWindow, std::FILE* trace) {
  if (range.n == 0) return;
  const Locus first = range.first, h = first + static_cast<Locus>(range.n);
  static const std::list<Read*> kNoReads;
  const std::list<Read*>& reads = range.reads ? *range.reads : kNoReads;
  const bool perLocus = (range.rangeDebug & 0xC0) != 0;
  static const std::vector<int> kNoDebug;
  std::vector<double> activity(range.n, 0.0);
  std::vector<int> depth(range.n, 0);
  const std::vector<int> extension(range.n, 0);
  if (!reads.empty()) {
    SOM_TIMED(timer, "calc");
    // The empty list differs in size from the range, so detect leaves all debug flags clear.
    detector.detect(param, samples, first, range.ref, range.n, reads, perLocus ? range.locusDebug : kNoDebug, trace);
    static const std::vector<Interval> kNoIntervals;
    std::vector<uint8_t> mask;
    intervalMask(range.intervals ? *range.intervals : kNoIntervals, range.currentInterval, range.contig, first, h,
                 mask);
    detector.activityAndDepth(mask, activity, depth);
    if ((range.rangeDebug & 0x40) && trace) detector.traceLoci(trace, range.contig, mask);
  }
  // Done after detection, so a given allele's start is active even if the tests or the mask ruled
  // it out, or if the range has no reads.
  for (Locus g : range.givenStarts)
    if (g >= first && g < h) activity[g - first] = 1.0;
  SOM_TIMED(timer, "tracker");
  tracker.add(first, h, activity.data(), extension.data());
  depthWindow.add(first, h, depth.data());
}

}  // namespace somarix
}  // namespace galvorin
