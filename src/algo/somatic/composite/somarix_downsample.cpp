/*
 * Settles how many reads firmly support REF or one ALT at a site. The first two functions hand the
 * site to the shared routines with this detector's settings, and those routines leave their
 * verdict in the reads' status words. calcAltRefCnt then compares each read's ALT column with its
 * REF column. Its normal counts depend on what the earlier passes left in the status words, while
 * its tumor counts ignore them.
 */
#include "algo/somatic/composite/somarix_downsample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace somarix {

namespace {

int sampleOf(const Read& r) { return r.readGroup ? r.readGroup->sampleIndex : -1; }

void traceRead(const char* tag, const somatic::EventReads& ev, size_t i, size_t width) {
  const ReadClip& c = ev.clips[i];
  // sloc is 0-based and is printed 1-based, like a VCF position.
  std::fprintf(stderr, "%s %s\t%u\t%d\t%s\t%c", tag, c.read->name, c.sloc + 1, c.eoff - c.soff,
               c.read->cigarString().c_str(), sampleOf(*c.read) == ev.normalIndex ? 'N' : 'T');
  for (size_t k = 0; k < width; ++k) std::fprintf(stderr, "\t%f", ev.row(i)[k]);
  std::fputc('\n', stderr);
}

}  // namespace

void applyContaminationDownsample(const somatic::EventReads& reads, const DAdavoziruruRazo::Param& param,
                                  const std::vector<std::pair<std::string, int>>& alleles, int dbg) {
  somatic::ContaminationSettings s;
  s.tumorFraction = param.tumor_contamination_frac;
  s.normalFraction = param.normal_contamination_frac;
  s.mode = param.contamination_downsample_mode;
  s.tol = kDownsampleTolerance;
  somatic::applyContaminationDownsampling(reads, s, alleles, dbg);
}

void removeOverlap(const somatic::EventReads& reads, Locus p, int dbg, std::vector<int>& mates) {
  somatic::removeOverlap(reads, p, kOverlapTolerance, dbg, mates, somatic::PairDisagreement::kKeepNormalAlt);
}

AltRefCounts calcAltRefCnt(const somatic::EventReads& ev, int categoryMask, int altIndex, double sigThreshFactor,
                           int dbg) {
  AltRefCounts out;
  const size_t n = ev.clips.size(), c = static_cast<size_t>(altIndex) + 1;
  const bool trace = (dbg & 0x100) != 0;
  // NaN rows fail every comparison below, so they never count.
  double sum = 0;
  int m = 0;
  bool anyTumor = false;
  for (size_t r = 0; r < n; ++r) {
    if (!ev.isTumor(r)) continue;
    anyTumor = true;
    const double d = ev.row(r)[c] - ev.row(r)[0];
    // Only reads that lean to ALT by at least 0.1 enter the mean, so REF reads cannot pull the
    // threshold down. Margins of 0.05, 2.0 and 4.0 with a factor of 0.5 give a mean of 3.0 and a
    // threshold of 1.5.
    if (d >= 0.1) {
      sum += d;
      ++m;
    }
  }
  // With no qualifying margin the sum is still 0, so the division is skipped and the floor of 0.1
  // applies.
  out.sigThresh = anyTumor ? std::max(sigThreshFactor * (m > 0 ? sum / m : sum), 0.1) : 0.1;
  const double sig = out.sigThresh;
  for (size_t r = 0; r < n; ++r) {
    if (!ev.isTumor(r)) continue;
    const double l0 = ev.row(r)[0], la = ev.row(r)[c];
    // At a threshold of 1.5, a margin of +2.0 adds to tumorAlt, -1.7 to tumorRef and -0.4 to
    // neither.
    if (std::fabs(la - l0) >= sig) {
      if (la > l0)
        ++out.tumorAlt;
      else
        ++out.tumorRef;
    }
  }
  if (trace) {
    std::fprintf(stderr, "call_alt_idx = %d sig_thresh = %f\n", altIndex, sig);
    for (size_t r = 0; r < n; ++r) {
      if (!ev.isTumor(r)) continue;
      const double l0 = ev.row(r)[0], la = ev.row(r)[c];
      if (std::fabs(l0 - la) >= 0.1 && l0 <= la) traceRead("tumorAlt", ev, r, ev.width);
    }
    std::fprintf(stderr, "high confidence tumor alt cnt = %d, depth = %d\n", out.tumorAlt,
                 out.tumorAlt + out.tumorRef);
  }
  if (ev.normalIndex < 0) return out;
  for (size_t r = 0; r < n; ++r) {
    // A normal read must carry all bits of categoryMask, not just one of them.
    if ((ev.status[r] & categoryMask) != categoryMask || ev.isTumor(r)) continue;
    const double l0 = ev.row(r)[0], la = ev.row(r)[c];
    if (std::fabs(l0 - la) >= 0.1) {
      if (l0 > la) {
        ++out.normalRef;
      } else {
        ++out.normalAlt;
        if (trace) traceRead("normalAlt", ev, r, ev.width);
      }
    }
    // The threshold is at least 0.1, so these reads are a subset of those counted just above.
    if (std::fabs(la - l0) >= sig) {
      if (l0 < la)
        ++out.normalAltHC;
      else
        ++out.normalRefHC;
    }
  }
  if (trace)
    std::fprintf(stderr, "high confidence normal alt cnt = %d, depth = %d\n", out.normalAltHC,
                 out.normalAltHC + out.normalRefHC);
  return out;
}

}  // namespace somarix
}  // namespace galvorin
