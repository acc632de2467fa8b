/*
 * Turns the candidate variants of one active region into finished records. The region function
 * walks the sites in ascending order, prepares each site's alleles and likelihood rows, and hands
 * them to the per-site function, which selects reads through bits in the shared clip status words,
 * tests the ALTs and appends a record for those it keeps. Phasing and the closing pass run once
 * the sites are done, and writing comes last. In a likelihood row, column 0 is the reference and
 * column a + 1 is ALT a; a dropped ALT gets length 0 but keeps its place, so the columns still
 * match.
 */
#include "algo/somatic/composite/somarix_call.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/haplotype/devuroderadu.h"
#include "algo/somatic/composite/somarix_likelihood.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace somarix {

namespace {

int sampleOf(const Read& r) { return r.readGroup ? r.readGroup->sampleIndex : -1; }

void traceClip(const somatic::EventReads& ev, const ReadClip& c) {
  std::fprintf(stderr, "%s\t%u\t%d\t%s\t%c", c.read->name, c.sloc + 1, c.eoff - c.soff, c.read->cigarString().c_str(),
               sampleOf(*c.read) == ev.normalIndex ? 'N' : 'T');
}

// The site's debug listing after the candidate test: the covering reads without
// likelihoods, then the annotation reads' rows, the normal's first.
void traceSite(const somatic::EventReads& ev, const std::vector<ReadClip>& clips, const std::vector<int>& status,
               int numPass, int lastPass) {
  std::fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, lastPass);
  if (numPass <= 0) return;
  std::fputs("recover filtered reads\n", stderr);
  for (size_t r = 0; r < clips.size(); ++r) {
    if (!(status[r] & somatic::kClipOverlapsEvent) || (status[r] & somatic::kClipPassBaseFilter)) continue;
    traceClip(ev, clips[r]);
    std::fputc('\n', stderr);
  }
  std::fputs("annotation read likelihoods per allele\n", stderr);
  for (int tumor = 0; tumor < 2; ++tumor)
    for (size_t r = 0; r < clips.size(); ++r) {
      if (!(status[r] & kClipAnnotation) || ev.isTumor(r) != (tumor == 1)) continue;
      traceClip(ev, clips[r]);
      for (size_t k = 0; k < ev.width; ++k) std::fprintf(stderr, "\t%f", ev.row(r)[k]);
      std::fputc('\n', stderr);
    }
}

}  // namespace

// records and stats grow together, so entry i of one belongs to entry i of the other. The caller's
// site is changed on the way, as failing ALTs lose their length.
void callSite(const std::vector<ReadClip>& clips, std::vector<int>& clipstatus, std::vector<int>& mates,
              SiteCandidates& site, const SiteContext& ctx, int dbg, const AnnotationPass& annotate,
              std::vector<VCFRecord>& records, std::vector<EventStats>& stats, TNPhaser* phaser) {
  const DAdavoziruruRazo::Param& param = *ctx.param;
  const RecordSettings& region = ctx.region;
  const size_t A = site.alts.size(), W = A + 1;
  const somatic::EventReads ev{clips, clipstatus, site.rows, W, ctx.tumorIndex, ctx.normalIndex,
                               region.tumorName, region.normalName};
  const Locus p = site.p;

  applyContaminationDownsample(ev, param, site.texts, dbg);
  if (region.synMode == 0) {
    removeOverlap(ev, p, dbg, mates);
  } else {
    // A clip kept by the downsampling enters the low-MQ category whatever its MAPQ, and the main
    // one only from min_map_qual up. With min_map_qual 20, a clip of MAPQ 10 gets the first bit
    // alone and one of MAPQ 20 gets both.
    for (size_t r = 0; r < clips.size(); ++r) {
      if (!(clipstatus[r] & somatic::kClipKeptDownsample)) continue;
      clipstatus[r] |= kClipLowMqCategory;
      if (clips[r].read->mapq >= param.min_map_qual) clipstatus[r] |= somatic::kClipKeptOverlap;
    }
  }
  const bool trace = (dbg & 0x100) != 0;
  TNInfo main(A), low(A);
  if (trace) std::fputs("Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP:\n", stderr);
  calcTNInfo(ev, somatic::kClipKeptOverlap, param.tumor_af_floor, param.normal_af_floor, main, dbg);
  if (region.synMode >= 1) {
    if (trace) std::fputs("Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n", stderr);
    calcTNInfo(ev, kClipLowMqCategory, param.tumor_af_floor, param.normal_af_floor, low, dbg);
  }

  const bool atRisk = region.haveNormal && germlineAtRisk(ctx.dbsnp, ctx.cosmic, p, dbg);
  const double threshold = normalLodThreshold(param, region.haveNormal, atRisk, dbg);

  std::vector<bool> passes(A, false);
  int numPass = 0, lastPass = -1;
  for (size_t a = 0; a < A; ++a) {
    if (site.alts[a].length == 0) continue;
    const AlleleLods l = alleleLods(main, a + 1);
    passes[a] = candidatePasses(param, l.tlod, l.nlod, region.haveNormal, region.givenMode);
    numPass += passes[a];
    if (passes[a]) lastPass = static_cast<int>(a);
    if (!passes[a]) site.alts[a].length = 0;
  }
  if (trace) traceSite(ev, clips, clipstatus, numPass, lastPass);
  if (numPass == 0) return;
  const bool ponHit = anyFileStartsAt(ctx.pon, p);

  for (size_t a = 0; a < A; ++a) {
    if (!passes[a]) continue;
    if (trace) std::fputs("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP:\n", stderr);
    const AltRefCounts counts = calcAltRefCnt(ev, somatic::kClipKeptOverlap, static_cast<int>(a),
                                              param.sig_thresh_factor, dbg);
    AltRefCounts lowCounts;
    if (region.synMode >= 1) {
      if (trace) std::fputs("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n", stderr);
      lowCounts = calcAltRefCnt(ev, kClipLowMqCategory, static_cast<int>(a), param.sig_thresh_factor, dbg);
    }
    const AlleleLods l = alleleLods(main, a + 1), lLow = alleleLods(low, a + 1);
    if (l.afdp == 0 && !region.givenMode) continue;

    records.emplace_back();
    stats.emplace_back();
    // Both references hold for this ALT only, since the next emplace_back may move the elements.
    VCFRecord& rec = records.back();
    EventStats& s = stats.back();
    // With an ACTG>A deletion and an A>G change at one site, the longest REF is ACTG and the
    // change is carried as ACTG>GCTG with pad 3. ownRef is then 4 - 3 = 1, the printed REF is A,
    // and the ALT is cut back from 4 bases to 1.
    const int32_t ownRef = site.ownRefLength[a], pad = site.padLength[a];
    rec.chrom = ctx.contig;
    rec.pos = static_cast<int32_t>(p);
    rec.end = static_cast<int32_t>(p) + ownRef;
    // A padded candidate prints with its own REF; its ALT loses the padding again.
    rec.ref = Allele(ctx.refBases + (p - ctx.refStart), ownRef);
    rec.alts.push_back(pad > 0 ? Allele(site.alts[a].bases, site.alts[a].length - pad) : site.alts[a]);

    setTumorValues(s, l, region.synMode >= 1 ? &lLow : nullptr, static_cast<double>(param.min_tumor_lod));
    setCountValues(s, counts, region.synMode >= 1 ? &lowCounts : nullptr, threshold);
    s.germlineAtRisk = atRisk;
    writeAlleleValues(rec, s, region, static_cast<int>(site.haplotypes[a + 1].size()),
                      param.ann_entropy ? ctx.tumorEntropy : nullptr, param.ann_entropy ? ctx.normalEntropy : nullptr);

    const Locus end = static_cast<Locus>(rec.end);
    // The annotation set is rebuilt for each ALT because end follows from that ALT's own REF
    // length; clearing the bit first keeps the previous ALT's reads out. A clip takes part if it
    // overlaps the event, its read touches [p, end), and it either lacks kClipPassBaseFilter or is
    // well modelled.
    for (size_t r = 0; r < clips.size(); ++r) {
      int& st = clipstatus[r];
      st &= ~kClipAnnotation;
      const bool usableOrModelled = !(st & somatic::kClipPassBaseFilter) || (st & somatic::kClipWellModeled);
      const Read& read = *clips[r].read;
      if ((st & somatic::kClipOverlapsEvent) && usableOrModelled && read.pos < end && read.end > p)
        st |= kClipAnnotation;
    }
    if (annotate) {
      // The annotators get a copy because unselected reads are given NaN in their first cell and
      // the other ALTs length 0, while the loop still needs the original rows and lengths for the
      // next ALT.
      SiteCandidates view = site;
      for (size_t r = 0; r < clips.size(); ++r)
        if (!(clipstatus[r] & kClipAnnotation)) view.rows[r * W] = std::nan("");
      for (size_t b = 0; b < A; ++b)
        if (b != a) view.alts[b].length = 0;
      annotate(rec, view, clipstatus, a, s);
    }
    addFirstPassFilters(s, param, region, threshold, numPass, ponHit);
    if (ctx.dbsnp) annotateDbsnpId(*ctx.dbsnp, p, rec, site.siteRef, site.alts[a]);
    rec.qual = callQuality(s.tlodMargin, s.nlodMargin, region.haveNormal);
    // The phaser is told about germline_risk from the filter set, so this has to follow the step
    // that adds the filters.
    if (phaser) phaser->add(site.alts, site.haplotypes, s.filters.count("germline_risk") > 0);
  }
}

// The returned function holds clips by reference and setup by copy, so clips and whatever setup
// points to have to outlive it. The context it builds points into rec and view and lives for a
// single call.
AnnotationPass makeAnnotationPass(const std::vector<ReadClip>& clips, const AnnotationSetup& setup) {
  return [&clips, setup](VCFRecord& rec, const SiteCandidates& view, const std::vector<int>& status, size_t alt,
                         EventStats& s) {
    if (!setup.annotators) return;
    AnnotationContextZOvave ctx;
    ctx.pos = static_cast<uint32_t>(view.p);
    ctx.ref = &rec.ref;
    ctx.alts = &view.alts;
    ctx.reads = &clips;
    ctx.readLikelihoods = view.rows.data();
    ctx.refStart = setup.refStart;
    ctx.refEnd = setup.refEnd;
    ctx.refWindow = setup.refWindow;
    ctx.samples = setup.samples;
    ctx.columnToSample = setup.columnToSample;
    ctx.sampleToColumn = setup.sampleToColumn;
    ctx.variantType = rec.ref.variantType(rec.alts);
    ctx.header = setup.header;
    ctx.walkerContext = setup.walkerContext;
    ctx.normalIndex = setup.normalIndex;
    ctx.tumorIndex = setup.tumorIndex;
    // The repeat test compares the record's own REF and ALT, never a padded pair.
    ctx.calledAlt = &rec.alts[0];
    ctx.clipStatus = &status;
    ctx.annotateMask = kClipAnnotation;
    ctx.calledIndex = static_cast<int>(alt);
    // The flag is read on each call, so tracing switched on after the pass was made still takes
    // effect.
    ctx.debug = setup.debug && setup.debug->load(std::memory_order_relaxed);
    for (Annotator* a : *setup.annotators) a->annotate(rec, ctx);
    s.normalAltQualSum = ctx.result.normalAltQualSum;
    s.repeatUnitLength = ctx.result.repeatUnitLength;
    s.repeatUnit = ctx.result.repeatUnit;
    s.refRepeats = ctx.result.refRepeats;
    s.altRepeats = ctx.result.altRepeats;
  };
}

// Returns the phaser's span, or 0 without a phaser. The span is read even when there are no
// records, and phasing comes before the closing pass.
int32_t finishRegion(std::vector<VCFRecord>& records, std::vector<EventStats>& stats, const SiteContext& ctx,
                     BuggyTNPhaser* phaser) {
  int32_t span = 0;
  if (phaser) {
    if (!records.empty()) {
      if (ctx.tumorIndex >= 0) phaser->phase(ctx.region.tumorName);
      if (ctx.region.haveNormal) phaser->phase(ctx.region.normalName);
    }
    span = phaser->spanTotal();
  }
  finishRegionRecords(records, stats, ctx.region);
  return span;
}

int32_t callRegionEvents(RegionCall& call, const RegionEventSettings& settings) {
  const DAdavoziruruRazo::Param& param = *settings.site.param;
  std::vector<ReadClip>& clips = *call.clips;
  const size_t R = clips.size(), H = call.alleles->size();
  // One buffer serves all sites. It is declared outside the loop so that allele bases placed in it
  // last until the records are written, and the extra byte keeps the vector non-empty when the
  // alleles need no bytes.
  std::vector<char> buffer(static_cast<size_t>(somatic::alleleBytes(call.T.start, call.T.end, *call.vars)) + 1);
  char* cursor = buffer.data();
  std::vector<int32_t> marks;
  selectHaplotypes(R, H, *call.likelihoods, marks, param.prune_factor);
  std::vector<VCFRecord> records;
  std::vector<EventStats> stats;
  std::unique_ptr<BuggyTNPhaser> phaser;
  if (param.phasing) phaser = std::make_unique<BuggyTNPhaser>(H, records, marks);

  SiteContext ctx = settings.site;
  for (auto it = call.vars->lower_bound(call.T.start); it != call.vars->end() && it->first < call.T.end; ++it) {
    const Locus p = it->first;
    // refBases is indexed with p - refStart, so a site outside the reference window can't be
    // prepared.
    if (p < ctx.refStart || p >= ctx.refEnd) continue;
    SiteAlleles prepared;
    const bool any = calcAlleleLikelihoods(p, ctx.refBases + (p - ctx.refStart), settings.givenMode, it->second, clips,
                                           *call.likelihoods, H, cursor, *call.clipstatus, prepared);
    if (call.dbg & 0x100) {
      if (settings.annotatorDebug) settings.annotatorDebug->store(true, std::memory_order_relaxed);
      listSiteAlleles(stderr, p, prepared, clips, *call.clipstatus, ctx.tumorIndex, ctx.normalIndex);
    }
    // In given mode a site goes on even when the preparation returns false, as long as it has an
    // ALT.
    if ((!any && !settings.givenMode) || prepared.alts.empty()) continue;
    // The whole REF has to lie in the reference window, since callSite takes its bases from there:
    // with refEnd 5000, a 2-base REF at 4998 is kept and a 3-base one skipped.
    if (p + static_cast<Locus>(prepared.longestRefLength) > ctx.refEnd) continue;
    SiteCandidates site;
    site.p = p;
    site.siteRef = prepared.longestRef;
    site.alts = std::move(prepared.alts);
    for (const Allele& a : site.alts) {
      // The preparation leaves an ALT's padding (reference bases appended) in refMark.
      site.padLength.push_back(a.refMark);
      site.ownRefLength.push_back(prepared.longestRefLength - a.refMark);
    }
    site.haplotypes = std::move(prepared.haps);
    site.texts = std::move(prepared.texts);
    site.rows = std::move(prepared.rows);
    // ctx is reused from site to site, so these are cleared first; otherwise a lookup that sets
    // nothing would leave the previous site's entries in force.
    ctx.dbsnp = nullptr;
    ctx.cosmic.clear();
    ctx.pon.clear();
    if (settings.knownSites) settings.knownSites(p, ctx);
    callSite(clips, *call.clipstatus, *call.mates, site, ctx, call.dbg, settings.annotate, records, stats,
             phaser.get());
  }
  const int32_t span = finishRegion(records, stats, ctx, phaser.get());
  // Writing waits for finishRegion, so phasing and the closing pass have covered the whole region
  // before a record leaves.
  if (settings.write)
    for (const VCFRecord& r : records) settings.write(r);
  return span;
}

}  // namespace somarix
}  // namespace galvorin
