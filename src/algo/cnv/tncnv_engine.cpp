// TNcnv's per-walker het-site counting (see tncnv_internal.h).
#include <boost/math/distributions/binomial.hpp>
#include <cstring>

#include "algo/cnv/tncnv_internal.h"
#include "base/timers.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace cnv {

// With a depth of 20, a largest count of 14 gives 2 P(X <= 6) = 0.115 and passes a pThresh of
// 0.05, while 15 gives 2 P(X <= 5) = 0.041 and is rejected.
std::pair<int32_t, int32_t> siteTest(const BaseCounts& c, char refBase, bool test, const HetThresholds& t) {
  const int32_t d = c[0] + c[1] + c[2] + c[3];
  // N counts help a site reach minRawReads but stay out of d, so they add no trials to the
  // binomial test. The sum is widened to 64 bits so that adding them cannot overflow.
  if (!(static_cast<int64_t>(d) + c[4] >= t.minRawReads)) return {0, 0};
  const int32_t e = c[static_cast<size_t>(baseCode(refBase))];
  if (!test) return {e, d - e};
  const int32_t m = std::max(std::max(c[0], c[1]), std::max(c[2], c[3]));
  // m is 0 when d is 0, so the distribution below is built with at least two trials.
  if (m == 0 || m == d) return {0, 0};
  const boost::math::binomial_distribution<double> binomial(d, 0.5);
  // Not capped at 1: a largest count of at most half the depth gives p > 1.
  const double p = 2 * boost::math::cdf(binomial, static_cast<double>(d - m));
  if (p > t.pThresh) return {e, d - e};
  return {0, 0};
}

Algo::Engine* TNcnv::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

TNcnv::Engine::Engine(RunContext* walkerContext, TNcnv* algo) : Algo::Engine(walkerContext, algo), tn_(algo) {}

// An empty currentContig_ makes process() start the cursor afresh, since a new shard may lie
// before the previous one.
void TNcnv::Engine::beginShard() {
  Algo::Engine::beginShard();
  targetCursor_ = 0;
  currentContig_.clear();
}

void TNcnv::Engine::countRead(Read& read, Locus from, Locus until, std::vector<BaseCounts>& counts) {
  const char* bases = read.getBases();
  const uint8_t* quals = read.getQuals();
  if (!bases || !quals) return;
  const int32_t minBaseQual = tn_->minBaseQual();
  CigarCursor c;
  beginCigarWalk(read, c, from, until, cigarkind::SNP);
  while (nextCigarEvent(read, c)) {
    uint32_t off = c.readStart;
    for (uint32_t p = c.refStart; p < c.refEnd; ++p, ++off) {
      const size_t k = p - from;
      // off advances in the loop header, so a skipped position keeps read and reference in step.
      if (!marked_[k] || quals[off] < minBaseQual) continue;
      ++counts[k][static_cast<size_t>(baseCode(bases[off]))];
    }
  }
}

void TNcnv::Engine::process(Locus from, Locus to) {
  static TimerStats* const refTimer = getTimerStats("fetch_ref");
  static TimerStats* const locationTimer = getTimerStats("initial_location");
  static TimerStats* const intervalTimer = getTimerStats("find_interval");
  // Reads that end before this step's end are done with.
  start = to;
  if (tn_->noReadInput() || !context_->cache) return;
  const char* contig = context_->shard.contig;
  int n = 0;
  {
    ScopedTimer t(refTimer);
    reference_.resize(to > from ? to - from : 0);
    n = context_->reference ? context_->reference->fetch(contig, from, to, reference_.data()) : -1;
  }
  if (n <= 0) return;
  // The fetch can yield fewer bases than asked for, so everything below works up to until rather
  // than to.
  const Locus until = from + static_cast<Locus>(n);
  const std::vector<IntervalEntry>* targets = tn_->targetsOfContig(contig);
  if (!targets) return;
  if (currentContig_.empty() || currentContig_ != contig) {
    currentContig_ = contig;
    targetCursor_ = 0;
  }
  bool any = false;
  {
    ScopedTimer t(locationTimer);
    marked_.assign(static_cast<size_t>(n), false);
    // The cursor stops at the first target still reaching into the window, so a long
    // target overlapping later, shorter ones is seen by the next step too.
    const uint32_t last = static_cast<uint32_t>(targets->size() - 1);
    bool placed = false;
    uint32_t i = targetCursor_;
    for (; i <= last; ++i) {
      const IntervalEntry& e = (*targets)[i];
      if (e.start >= until) break;
      if (e.end > from) {
        // With targets 100-500, 150-160 and 300-310, the window 200-300 leaves the cursor on the
        // first one, and the window 300-400 then marks positions from both the first and the
        // third.
        if (!placed) targetCursor_ = i;
        placed = true;
        const Locus a = std::max(e.start, from), b = std::min(e.end, until);
        for (Locus p = a; p < b; ++p) marked_[p - from] = true;
        any = any || a < b;
      }
    }
    // The remaining targets all end before this window, so parking on the last one spares later
    // steps a rescan.
    if (!placed && i > last) targetCursor_ = last;
  }
  if (!any) return;
  ScopedTimer t(intervalTimer);
  tumorCounts_.assign(static_cast<size_t>(n), BaseCounts{});
  normalCounts_.assign(static_cast<size_t>(n), BaseCounts{});
  reads_.clear();
  context_->cache->getReads(from, until, tn_->readFlagMask(), reads_);
  const std::string& tumor = tn_->tumorSample();
  const std::string& normal = tn_->normalSample();
  const int32_t minMapQual = tn_->minMapQual();
  for (Read* read : reads_) {
    if (read->length == 0 || read->pos == read->end) continue;
    const char* sample = read->readGroup ? read->readGroup->sample : nullptr;
    if (!sample) continue;
    // The normal is matched first, so if both samples bore the same name each read would count for
    // the normal only.
    const bool isNormal = normal == sample;
    if (!isNormal && tumor != sample) continue;
    if (read->mapq < minMapQual) continue;
    countRead(*read, from, until, isNormal ? normalCounts_ : tumorCounts_);
  }
  reads_.clear();
  const HetThresholds& th = tn_->thresholds();
  for (size_t k = 0; k < static_cast<size_t>(n); ++k) {
    if (!marked_[k]) continue;
    const char r = reference_[k];
    const auto [nref, nalt] = siteTest(normalCounts_[k], r, true, th);
    // A site that passes has nref + nalt = d > 0, so (0, 0) can only mean rejection.
    if (nref == 0 && nalt == 0) continue;
    const uint32_t pos = static_cast<uint32_t>(from + k);
    normalHetSites_.push_back(HetSite{contig, pos, nref, nalt});
    // The tumor is counted without the heterozygosity test, because an imbalance between its
    // alleles must not remove the site. A tumor depth below minRawReads adds no tumor site, so the
    // two lists can differ in length.
    const auto [tref, talt] = siteTest(tumorCounts_[k], r, false, th);
    if (tref != 0 || talt != 0) tumorHetSites_.push_back(HetSite{contig, pos, tref, talt});
  }
}

Algo::Result* TNcnv::Engine::endShard() {
  auto* r = new TNcnv::Result;
  if (!tn_->noReadInput()) {
    r->tumorHetSites = std::move(tumorHetSites_);
    r->normalHetSites = std::move(normalHetSites_);
  }
  // A moved-from vector has no guaranteed content, so both are cleared before the next shard
  // appends to them.
  tumorHetSites_.clear();
  normalHetSites_.clear();
  return r;
}

}  // namespace cnv
}  // namespace galvorin
