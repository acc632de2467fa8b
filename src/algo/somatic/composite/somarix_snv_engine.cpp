// The SNV/indel detector's calling engine. Every traversal step goes through
// active-locus detection into the tracker; every region the tracker settles is cut to
// the run's intervals and each piece this shard owns goes through region calling, with
// the per-event caller writing its records into the shard's VCF and the region's line
// going to the shard's area-info file. The haplotype BAM copy is the frame's.
#include <algorithm>
#include <cmath>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "algo/somatic/composite/somarix_active.h"
#include "algo/somatic/composite/somarix_area.h"
#include "algo/somatic/composite/somarix_call.h"
#include "algo/somatic/composite/somarix_detector.h"
#include "algo/somatic/composite/somarix_region.h"
#include "base/timers.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {

// State that one engine keeps from step to step. The vectors are mostly buffers whose capacity is
// reused, so their contents are valid only until the next range or piece refills them.
struct DAdavoziruruRazo::Engine::Calling {
  somarix::ActiveLocusDetector detector;
  somarix::DetectionSamples samples;
  somarix::PieceOwnership owner;
  // Holds the shard's interval or nothing, which is why index 0 is passed as the current interval
  // throughout.
  std::vector<Interval> intervals;
  // The detection range and the called piece have separate buffers, as their bounds differ.
  std::vector<char> ref, pieceRef;
  std::unique_ptr<VCFCache> given;
  std::vector<const VCFCache::Event*> givenEvents;
  // Known-site scratch, one list per file.
  std::vector<const VCFCache::Event*> dbsnp;
  std::vector<std::vector<const VCFCache::Event*>> cosmic, pon;
  Locus windowEnd = 0;
};

DAdavoziruruRazo::Engine::Engine(RunContext* walkerContext, DAdavoziruruRazo* d)
    : DAdavoziruruRazoBase::Engine(walkerContext, d), xparam(d->xparam), calling_(new Calling) {
  // Overwrites only the base part of xparam. The members that the derived parameter type adds keep
  // the values copied from d->xparam.
  static_cast<DAdavoziruruRazoBase::Param&>(xparam) = d->param;  // the read mask as the detector settled it
  calling_->samples.tumorIndex = tumorIndex;
  calling_->samples.normalIndex = normalIndex;
  calling_->samples.haveNormalSample = !d->normalName.empty();
  // The engine works on its own clone, because setContig and fetch are called on it for each
  // shard, range and piece.
  if (d->given) calling_->given = d->given->clone();
  calling_->cosmic.resize(cosmicClones.size());
  calling_->pon.resize(ponClones.size());
}

DAdavoziruruRazo::Engine::~Engine() = default;

void DAdavoziruruRazo::Engine::beginShard() {
  prepareShard();
  Calling& k = *calling_;
  const Shard& s = context_->shard;
  k.owner.reset(s.start, s.end);
  k.intervals.clear();
  // With no interval the list stays empty, regionPieces returns nothing and the shard calls no
  // piece.
  if (s.interval) k.intervals.push_back(*s.interval);
  // Copied after prepareShard has run, and used as the window end for all the detection ranges of
  // this shard.
  k.windowEnd = end;
  if (k.given) k.given->setContig(s.contig);
}

namespace {

// Without contig information the shard end is the limit, so the padding of a fetch interval cannot
// reach beyond it.
Locus contigLength(const RunContext* c) { return c->contig ? c->contig->length : c->shard.end; }

}  // namespace

// Detection runs over all ranges of the step before any region is called, so the regions taken
// from the tracker reflect the whole step.
void DAdavoziruruRazo::Engine::processStep(Locus from, Locus to) {
  Calling& k = *calling_;
  const Shard& s = context_->shard;
  for (const auto& r : somarix::detectionRanges(from, to, s.start, s.end, start, k.windowEnd)) {
    const Locus first = r.first, last = r.second;
    if (!context_->reference || last <= first) continue;
    int n = 0;
    {
      static TimerStats* const fetchRef = getTimerStats("fetch_ref");
      ScopedTimer t(fetchRef);
      k.ref.resize(last - first);
      n = context_->reference->fetch(s.contig, first, last, k.ref.data());
    }
    // A fetch may return fewer bases than asked for. From here on n, not last - first, bounds the
    // reads, the given events and the reference offsets.
    if (n <= 0) continue;
    std::list<Read*> reads;
    {
      static TimerStats* const fetch = getTimerStats("fetch");
      ScopedTimer t(fetch);
      if (context_->cache) context_->cache->getReads(first, first + static_cast<Locus>(n), read_mask, reads);
    }
    // Points at reads and k.ref, both good only for this iteration, so detectRange has to finish
    // with it before the next range starts.
    somarix::DetectionRange d;
    d.contig = s.contig;
    d.first = first;
    d.ref = k.ref.data();
    d.n = static_cast<size_t>(n);
    d.reads = &reads;
    d.intervals = &k.intervals;
    d.currentInterval = 0;
    if (k.given) {
      k.givenEvents.clear();
      k.given->fetch(start, first + static_cast<Locus>(n));
      k.given->getEvents(first, first + static_cast<Locus>(n), k.givenEvents);
      // The ranges tile the shard and the shards the contig: a record is checked
      // against the reference once, by the range of the shard its start falls in.
      const int64_t own = std::max<int64_t>(first, s.start), ownEnd = std::min<int64_t>(first + n, s.end);
      // Each passing record in the range is offered to detection, but only those starting inside
      // the shard are compared with the reference. With range [900, 1300) and shard [1000, 2000),
      // a record at 950 is offered and not compared, while one at 1000 is both.
      for (const VCFCache::Event* e : k.givenEvents) {
        if (!somarix::givenFilterPasses(*e)) continue;
        d.givenStarts.push_back(static_cast<Locus>(e->start));
        if (e->start < own || e->start >= ownEnd) continue;
        // Cannot be negative or reach n, because own is at least first and ownEnd at most first +
        // n.
        const size_t at = static_cast<size_t>(e->start - static_cast<int64_t>(first));
        if (givenRefDiffers(e->refText(), d.ref + at, d.n - at)) caller()->countGivenRefMismatch();
      }
    }
    somarix::detectRange(k.detector, *this, k.samples, d, tracker, depthWindow, nullptr);
  }
  // Runs even when every range was skipped, so that regions settled earlier are still drained.
  processRegions();
}

void DAdavoziruruRazo::Engine::processRegions() {
  Calling& k = *calling_;
  const Shard& s = context_->shard;
  // The callback runs at once for each owned piece, in ascending order. The depth window below
  // depends on that order, since it only moves forward.
  const Locus next = somarix::processRegions(tracker, s.contig, k.intervals, 0, k.owner, [&](const Interval& p) {
    somarix::RegionPiece in;
    in.piece = p;
    in.fetch = somarix::fetchInterval(p, contigLength(context_));
    // The last argument is the piece's final base, not its open end. The minimum is read before
    // the window advances past the piece, and both happen before the reference fetch, so a piece
    // skipped there still moves the window.
    in.minDepth = depthWindow.minWindowMean(p.start, p.end - 1);
    depthWindow.advance(p.end);
    k.pieceRef.assign(in.fetch.end - in.fetch.start, 'N');
    const int n = context_->reference
                      ? context_->reference->fetch(p.contig, in.fetch.start, in.fetch.end, k.pieceRef.data())
                      : 0;
    // Nothing is called without reference bases, and lastRegionStart and lastRegionEnd then keep
    // the values of the previous piece.
    if (n <= 0) return;
    std::list<Read*> reads;
    if (context_->cache)
      context_->cache->getReads(in.fetch.start, in.fetch.start + static_cast<Locus>(n), read_mask, reads);
    in.ref = k.pieceRef.data();
    in.refLength = static_cast<size_t>(n);
    in.reads = &reads;
    if (k.given) {
      k.givenEvents.clear();
      k.given->fetch(p.start, p.end);
      k.given->getEvents(p.start, p.end, k.givenEvents);
      // The list is copied because k.givenEvents is a buffer shared with processStep. The events
      // themselves remain the cache's.
      in.given = k.givenEvents;
    }
    // Known sites: the caches are read over the fetched window once per piece.
    if (dbsnpClone) dbsnpClone->fetch(in.fetch.start, in.fetch.end);
    for (auto& c : cosmicClones) c->fetch(in.fetch.start, in.fetch.end);
    for (auto& c : ponClones) c->fetch(in.fetch.start, in.fetch.end);

    somarix::RegionSettings st;
    st.param = this;
    st.hmm = phmm;
    st.pool = context_->pool;
    st.rule.synMode = xparam.syn_mode;
    st.rule.tumorIndex = tumorIndex;
    st.rule.normalIndex = normalIndex;
    st.rule.minMapQual = min_map_qual;
    // Set by the presence of a given file, not of records in this piece. A piece without usable
    // records therefore ends before assembly instead of falling back to free discovery.
    st.givenMode = k.given != nullptr;
    // The file is opened at the first piece that has reads, so a shard without any never opens it
    // here. Later pieces find it open.
    if (hapBamCopy && !hapBamCopy->isOpen() && !reads.empty()) openHapBam();
    st.hapBam = hapBamCopy && hapBamCopy->isOpen() ? hapBamCopy.get() : nullptr;
    st.debug = &DAdavoziruruRazoBase::debugLocations();

    // Declared outside the hooks because callEvents fills them and the site settings and the
    // areaInfo hook read them afterwards.
    DAdavoziruruRazoBase::AreaInfo combined, tumorArea, normalArea;
    bool haveArea = false;
    somarix::RegionEventSettings ev;
    ev.site.param = &xparam;
    ev.site.region.synMode = xparam.syn_mode;
    ev.site.region.haveNormal = normalIndex >= 0;
    ev.site.region.givenMode = ev.givenMode = st.givenMode;
    ev.site.region.tumorName = detector.tumorName;
    ev.site.region.normalName = detector.normalName;
    ev.site.region.synTables = xparam.syn.values;
    ev.site.tumorIndex = tumorIndex;
    ev.site.normalIndex = normalIndex;
    ev.site.contig = p.contig;
    ev.site.refBases = in.ref;
    ev.site.refStart = in.fetch.start;
    ev.site.refEnd = in.fetch.start + static_cast<Locus>(n);
    // Only the addresses are stored now. The values are computed in callEvents, before
    // callRegionEvents can use them.
    if (ann_entropy) {
      ev.site.tumorEntropy = &tumorArea.entropy;
      ev.site.normalEntropy = &normalArea.entropy;
    }
    // Looks up the events starting at exactly one position. Each list is cleared first so that
    // nothing from an earlier site remains. The dbsnp list is shared by all sites, so c.dbsnp
    // holds good only until the next lookup.
    ev.knownSites = [&](Locus pos, somarix::SiteContext& c) {
      if (dbsnpClone) {
        k.dbsnp.clear();
        dbsnpClone->getEvents(pos, pos + 1, k.dbsnp);
        c.dbsnp = &k.dbsnp;
      }
      c.cosmic.resize(cosmicClones.size());
      for (size_t i = 0; i < cosmicClones.size(); ++i) {
        c.cosmic[i].clear();
        cosmicClones[i]->getEvents(pos, pos + 1, c.cosmic[i]);
      }
      c.pon.resize(ponClones.size());
      for (size_t i = 0; i < ponClones.size(); ++i) {
        c.pon[i].clear();
        ponClones[i]->getEvents(pos, pos + 1, c.pon[i]);
      }
    };
    // The annotators read the engine's reference window: the piece's bases.
    refWindow.assign(in.ref, in.ref + n);
    // These bounds must describe exactly the n bases copied into refWindow, or an annotator would
    // read bases at shifted positions.
    refStart = in.fetch.start;
    refEnd = in.fetch.start + static_cast<Locus>(n);
    // Only the shard a piece starts in calls it, so every record and area-info line of
    // the piece is this shard's, also past the shard end.
    ev.annotatorDebug = &detector.annotatorDebugSwitch();
    ev.write = [&](const VCFRecord& r) {
      // The record arrives as const, so it is copied into the engine's own member, which is what
      // writeRecord gets.
      record = r;
      writeRecord(record);
    };

    somarix::RegionHooks hooks;
    hooks.callEvents = [&](somarix::RegionCall& c) {
      const bool trace = (c.dbg & 0x10) != 0;
      // The combined figures are needed only for the area-info file. If no path is set, haveArea
      // stays false and the areaInfo hook writes nothing.
      if (!detector.areaInfoPath.empty())
        haveArea = calc_area_info(*c.alleles, *c.haplotypeOrder, *c.likelihoods, *c.clips, *c.clipstatus, combined,
                                  true, true, trace, tumorIndex);
      // The two flags choose the samples counted: tumor alone, then normal alone, where the
      // combined call sets both.
      if (ann_entropy) {
        calc_area_info(*c.alleles, *c.haplotypeOrder, *c.likelihoods, *c.clips, *c.clipstatus, tumorArea, true,
                       false, trace, tumorIndex);
        calc_area_info(*c.alleles, *c.haplotypeOrder, *c.likelihoods, *c.clips, *c.clipstatus, normalArea, false,
                       true, trace, tumorIndex);
      }
      somarix::AnnotationSetup setup;
      setup.annotators = annotators;
      setup.refWindow = &refWindow;
      setup.refStart = refStart;
      setup.refEnd = refEnd;
      setup.samples = samples;
      setup.columnToSample = columnToSample;
      setup.sampleToColumn = sampleToColumn;
      setup.header = header;
      setup.walkerContext = context_;
      setup.tumorIndex = tumorIndex;
      setup.normalIndex = normalIndex;
      setup.debug = &detector.annotatorDebugSwitch();
      // Built inside the hook because it needs the realigned clips, which exist only once
      // callRegionPiece has reached this point. It must be set before callRegionEvents runs.
      ev.annotate = somarix::makeAnnotationPass(*c.clips, setup);
      return somarix::callRegionEvents(c, ev);
    };
    hooks.areaInfo = [&](const somarix::RegionCall& c, int span) {
      if (!haveArea) return;
      // The span is known only after the events are called, so it is added here to the figures
      // computed earlier.
      combined.phase_span = span;
      writeAreaInfo(p.contig, c.T.start, c.T.end, combined);
    };
    // The settings and hooks refer to locals of this callback, which is sound because the call
    // finishes before they go out of scope.
    somarix::callRegionPiece(st, in, hooks);
    lastRegionStart = p.start;
    lastRegionEnd = p.end;
  });
  // The window start never moves back. With start at 5000, a first undecided locus of 5050 gives
  // next 4950 and changes nothing, while 5600 moves start to 5500.
  if (next > start) start = next;
}

}  // namespace galvorin
