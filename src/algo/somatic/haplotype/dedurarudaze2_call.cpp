// DEdurarudaze2's per-event stage: the alleles of each event locus, the tumor and
// normal log odds of the somatic model, and the records of the region.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/annotator/phaser.h"
#include "algo/somatic/haplotype/somatic_annotation.h"
#include "algo/somatic/haplotype/somatic_event.h"
#include "algo/somatic/stats/somatic_likelihood.h"
#include "readdata/bam/merged_bam_header.h"
#include "base/logmath.h"

namespace galvorin {

namespace somatic {

// Brings all events of a locus to one common REF, merges equal ALTs, and reduces the
// read-by-haplotype matrix to read-by-allele. The events are rewritten in place, with new bases
// placed at buffer, which must outlive both them and out. Returns whether any read overlaps the
// locus.
bool calcAlleleLikelihoods(Locus p, std::vector<VarMapEntry>& events, const std::vector<ReadClip>& clips,
                           const std::vector<double>& hapMatrix, size_t nHaps, char*& buffer,
                           std::vector<int>& status, LocusAlleles& out, const AlleleSiteOptions& opts) {
  out.ref = Allele();
  // The longest REF at the locus becomes the common one; on equal lengths the first is kept.
  for (const VarMapEntry& e : events)
    if (out.ref.bases == nullptr || e.ref.length > out.ref.length) out.ref = e.ref;
  const int32_t L = out.ref.length;
  out.alts.clear();
  // Slot 0 lists the haplotypes of REF and slot k + 1 those of ALT k, matching the matrix columns.
  out.haps.assign(1, std::vector<int>());
  std::vector<char> carrier(nHaps, 0);
  for (VarMapEntry& e : events) {
    // Skipped before the carrier mark is set, so a haplotype with nothing but such an event here
    // counts as REF.
    if (e.alt.length == 0) continue;
    if (e.hapIndex < 0 && opts.refAtSite) e.ref.bases = opts.refAtSite;
    if (e.hapIndex >= 0 && static_cast<size_t>(e.hapIndex) < nHaps) carrier[static_cast<size_t>(e.hapIndex)] = 1;
    // An ALT with a shorter REF is extended by the reference bases it lacks. With a common REF
    // ACG, the event A>T becomes TCG with refMark 2. The event's REF pointer must therefore be
    // readable for L bases, beyond its own length.
    if (e.ref.length < L || e.alt.refMark != 0) {
      // Every allele of the locus covers the same L reference bases.
      char* dst = buffer;
      dst[0] = e.alt.refMark != 0 ? e.ref.bases[0] : e.alt.bases[0];
      if (e.alt.length > 1) std::memcpy(dst + 1, e.alt.bases + 1, static_cast<size_t>(e.alt.length - 1));
      const int32_t pad = L - e.ref.length;
      if (pad > 0) std::memcpy(dst + e.alt.length, e.ref.bases + e.ref.length, static_cast<size_t>(pad));
      e.alt.bases = dst;
      e.alt.length += pad;
      // From here refMark counts the padded bases at the end, which trimBases later uses to
      // shorten the alleles again.
      e.alt.refMark = pad;
      // The cursor moves on through all loci of the region, so bases written for earlier loci stay
      // intact.
      buffer += e.alt.length;
    }
    size_t k = 0;
    // Comparing bytes works because the alleles now span the same reference bases. Haplotypes with
    // an equal ALT share one column.
    while (k < out.alts.size() &&
           !(out.alts[k].length == e.alt.length &&
             std::memcmp(out.alts[k].bases, e.alt.bases, static_cast<size_t>(e.alt.length)) == 0))
      ++k;
    if (k == out.alts.size()) {
      // In given mode an event from a haplotype can join an ALT already listed but cannot add one,
      // so given events have to come before it. Its haplotype is already marked as a carrier and
      // stays out of the REF list too.
      if (opts.givenMode && e.hapIndex >= 0) continue;
      out.alts.push_back(e.alt);
      out.haps.emplace_back();
    }
    if (e.hapIndex >= 0) out.haps[k + 1].push_back(e.hapIndex);
  }
  for (size_t h = 0; h < nHaps; ++h)
    if (!carrier[h]) out.haps[0].push_back(static_cast<int>(h));

  bool any = false;
  const uint32_t P = static_cast<uint32_t>(p), l = static_cast<uint32_t>(L);
  for (size_t r = 0; r < clips.size(); ++r) {
    const ReadClip& c = clips[r];
    int& st = status[r];
    // status is reused from locus to locus. The two bits that describe the read itself survive,
    // and those set for the previous event are cleared.
    st &= kClipPassBaseFilter | kClipWellModeled;
    const uint32_t soff = static_cast<uint32_t>(c.soff), tail = static_cast<uint32_t>(c.read->length - c.eoff);
    // The read's span is widened by its bases before soff and after eoff, plus a small margin.
    // soff is added on the right instead of subtracted from sloc, which could wrap below zero.
    // With P = 100, l = 3 and soff = 5, sloc 109 passes and 110 does not.
    if (static_cast<uint32_t>(c.sloc) < P + l + soff + 2 && P < static_cast<uint32_t>(c.eloc) + tail + 2) {
      st |= kClipOverlapsEvent;
      any = true;
    }
  }

  const size_t W = out.alts.size() + 1, R = clips.size();
  // NaN marks a row whose read takes no part; the annotators count depth by it.
  out.matrix.assign(R * W, std::nan(""));
  const int usable = kClipPassBaseFilter | kClipWellModeled | kClipOverlapsEvent;
  for (size_t r = 0; r < R; ++r) {
    if ((status[r] & usable) != usable) continue;
    const double* m = &hapMatrix[r * nHaps];
    // A NaN in the first haplotype column means the read has no likelihoods, so its row stays NaN.
    if (nHaps > 0 && std::isnan(m[0])) continue;
    for (size_t a = 0; a < W; ++a) {
      // An allele scores as its best haplotype: -4.1 and -3.2 give -3.2. An allele without
      // haplotypes keeps minus infinity, which differs from the NaN of an unused read.
      double v = -INFINITY;
      for (int h : out.haps[a]) v = std::max(v, m[h]);
      out.matrix[r * W + a] = v;
    }
  }
  return any;
}

}  // namespace somatic

using namespace somatic;

// The (text, column) list of a locus: REF first, the ALTs ordered by their bases.
std::vector<std::pair<std::string, int>> somatic::sortedAlleles(const LocusAlleles& la) {
  // The column number travels with the text, so sorting does not lose the link to the matrix. ALTs
  // T and C give REF 0, C 2, T 1.
  std::vector<std::pair<std::string, int>> out;
  out.emplace_back(Allele::toString(la.ref), 0);
  for (size_t j = 0; j < la.alts.size(); ++j) out.emplace_back(Allele::toString(la.alts[j]), static_cast<int>(j) + 1);
  std::sort(out.begin() + 1, out.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// The locus's alleles, their haplotypes and the rows of the reads that take part.
void somatic::dumpLocus(Locus p, const LocusAlleles& la, const EventReads& ev) {
  std::fprintf(stderr, "Events at loc %d\n[%s*", static_cast<int>(p) + 1, Allele::toString(la.ref).c_str());
  for (const Allele& a : la.alts) std::fprintf(stderr, ", %s", Allele::toString(a).c_str());
  std::fputs("]\n", stderr);
  for (const std::vector<int>& haps : la.haps) {
    for (size_t k = 0; k < haps.size(); ++k) std::fprintf(stderr, k ? " %d" : "%d", haps[k]);
    std::fputc('\n', stderr);
  }
  std::fputs("org read likelihoods per allele\n", stderr);
  const int usable = kClipPassBaseFilter | kClipWellModeled | kClipOverlapsEvent;
  // Tumor reads are printed in the first pass and the rest in the second, but the R number remains
  // the index into clips.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < ev.clips.size(); ++i) {
      if (ev.isTumor(i) != (pass == 0) || (ev.status[i] & usable) != usable) continue;
      const ReadClip& c = ev.clips[i];
      const bool normal = c.read->readGroup && c.read->readGroup->sampleIndex == ev.normalIndex;
      std::fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", static_cast<int>(i), c.read->name, c.sloc + 1,
                   c.eoff - c.soff, c.read->cigarString().c_str(), normal ? 'N' : 'T');
      for (size_t a = 0; a < ev.width; ++a) std::fprintf(stderr, "\t%.2f", ev.row(i)[a]);
      std::fputc('\n', stderr);
    }
  }
}

namespace {

// One INFO/FORMAT key item of a germline line: its text up to the next ',' (or the
// end), symbolic alleles given by their slot text.
std::vector<std::string> splitList(const char* text, char sep) {
  // Empty items are kept, so positions in two parallel lists still correspond; an empty text gives
  // one empty item.
  std::vector<std::string> items;
  const char* p = text;
  while (true) {
    const char* q = std::strchr(p, sep);
    items.emplace_back(p, q ? static_cast<size_t>(q - p) : std::strlen(p));
    if (!q) break;
    p = q + 1;
  }
  return items;
}

// The AF item list of a germline line's INFO, empty without one.
std::vector<std::string> infoAFList(const char* info) {
  // Matching at the start of the item keeps keys that merely end in AF= from being taken.
  for (const std::string& item : splitList(info, ';'))
    if (item.compare(0, 3, "AF=") == 0) return splitList(item.c_str() + 3, ',');
  return {};
}

}  // namespace

// Both thresholds are inclusive, and nlod is ignored when there is no normal sample.
bool somatic::allelePasses(double tlod, double nlod, bool haveNormal, double tumorThreshold, double normalThreshold) {
  // NaN compares false and fails.
  return tlod >= tumorThreshold && (!haveNormal || nlod >= normalThreshold);
}

// Finds how many trailing reference bases all kept ALTs share as padding, so that a long REF
// brought in by a rejected ALT does not remain in the record. Marks 2 and 3 on a REF of length 4
// give 2; a single unpadded ALT gives 0.
int32_t somatic::trimBases(int32_t refLength, const std::vector<Allele>& alts, const std::vector<size_t>& kept) {
  // At least one reference base stays.
  int32_t t = refLength - 1;
  for (size_t a : kept)
    if (!isDroppedAlt(alts[a])) t = std::min(t, alts[a].refMark);
  return std::max(t, 0);
}

// A cache query can also return events that merely span p, so the start is compared. Alleles play
// no part.
bool somatic::anyStartsAt(const std::vector<const VCFCache::Event*>& events, Locus p) {
  for (const VCFCache::Event* e : events)
    if (static_cast<Locus>(e->start) == p) return true;
  return false;
}

// The caller fills af with defaults first, and an ALT without a match keeps its default. Alleles
// are compared as text, so rec must already be trimmed to its final REF and ALTs.
void somatic::germlineFrequencies(const std::vector<const VCFCache::Event*>& events, Locus p, const VCFRecord& rec,
                                  std::vector<double>& af) {
  const std::string ref = Allele::toString(rec.ref);
  std::vector<std::string> alts;
  for (const Allele& a : rec.alts) alts.push_back(Allele::toString(a));
  for (const VCFCache::Event* e : events) {
    if (!(static_cast<Locus>(e->start) <= p && p < static_cast<Locus>(e->end))) continue;
    if (ref != e->refText()) continue;
    const std::vector<std::string> items = splitList(e->altText(), ','), freqs = infoAFList(e->infoText());
    // ALT k of the line pairs with AF value k; entries beyond the shorter list are ignored.
    for (size_t k = 0; k < items.size() && k < freqs.size(); ++k)
      for (size_t a = 0; a < alts.size() && a < af.size(); ++a)
        if (alts[a] == items[k]) af[a] = std::strtod(freqs[k].c_str(), nullptr);
  }
}

// The region must have been fetched from the panels beforehand, as callRegion does. A start
// position in one panel is enough.
bool DEdurarudaze2::Engine::inPanelOfNormals(Locus p) {
  std::vector<const VCFCache::Event*> events;
  for (auto& pon : callPons_) {
    events.clear();
    pon->getEvents(p, p + 1, events);
    if (anyStartsAt(events, p)) return true;
  }
  return false;
}

std::vector<double> DEdurarudaze2::Engine::populationAF(Locus p, const VCFRecord& rec) {
  std::vector<double> af(rec.alts.size(), default_af);
  if (!callGermline_) return af;
  std::vector<const VCFCache::Event*> events;
  callGermline_->getEvents(p, p + 1, events);
  germlineFrequencies(events, p, rec, af);
  return af;
}

// Returns the log10 probability that the allele is germline, at most 0. g weighs carrying one or
// two copies at population frequency f; s adds up the somatic and the no-variant case. With f =
// 0.001, tlod 10, nlod 3 and prior -6, g is about 4.30 and s about 4.00, giving -0.176, or 67
// percent. The log10 prior must be below 0.
double somatic::germlinePosterior(double f, double tlod, double nlod, double log10Prior) {
  const double notSomatic = std::log10(1 - std::pow(10.0, log10Prior));
  const double g = std::log10(2 * f * (1 - f) + f * f) - nlod + tlod + notSomatic;
  const double refTwice = 2 * std::log10(1 - f);
  const double s = log10AddPow10(tlod + refTwice + log10Prior, refTwice + notSomatic);
  return g - log10AddPow10(g, s);
}

// Works through the loci of the trimmed region in order: alleles, read filtering, log odds, then
// record and annotation. Records are held back until the end, because phasing and the event count
// need all of them.
void DEdurarudaze2::Engine::callRegion(const Interval& trimmed, const Haplotype&, const std::vector<ReadClip>& clips,
                                       const std::vector<Allele>& alleles, int dbg, const std::vector<int>& regionMates,
                                       const std::vector<double>& matrix, VarMap& vars, std::vector<int>& status) {
  const size_t H = alleles.size(), R = clips.size();
  if (H == 0) return;
  // Padded ALT bases live here and alleles point into it, so it is sized once for the whole
  // region; growing it would leave those pointers dangling.
  std::vector<char> buffer(static_cast<size_t>(alleleBytes(trimmed.start, trimmed.end, vars)) + 1);
  char* cursor = buffer.data();
  const bool haveNormal = algo_->normalIndex >= 0;
  const std::string& tumorName = algo_->tumorSample;
  const std::string normalName = algo_->normalSample.empty() ? std::string("NORMAL") : algo_->normalSample;
  // A private copy with one entry per clip, -1 where the region gave none.
  std::vector<int> mates = regionMates;
  mates.resize(R, -1);
  // The per-locus lookups below query these caches, so the whole region is loaded first.
  if (callGermline_) callGermline_->fetch(trimmed.start, trimmed.end);
  for (auto& pon : callPons_) pon->fetch(trimmed.start, trimmed.end);

  std::vector<VCFRecord> records;
  std::unique_ptr<BuggyPhaser> phaser;
  if (phasing) {
    // The first haplotype with a nonzero refMark is taken as the reference; -1 is passed on if
    // none has it.
    int refHap = -1;
    for (size_t h = 0; h < H && refHap < 0; ++h)
      if (alleles[h].refMark != 0) refHap = static_cast<int>(h);
    // The phaser holds a pointer to the vector itself, not to its elements, so later push_back
    // calls do not invalidate it.
    phaser = std::make_unique<BuggyPhaser>(static_cast<int>(H), refHap, &records, 2);
  }
  ContaminationSettings contamination;
  contamination.tumorFraction = tumor_contamination_frac;
  contamination.normalFraction = normal_contamination_frac;
  contamination.mode = contamination_downsample_mode;
  contamination.tol = 1e-4;

  LocusAlleles la;
  std::vector<double> rowsT, rowsN, tlod, nlod, nart, keptRow;
  for (auto it = vars.lower_bound(trimmed.start); it != vars.end() && it->first < trimmed.end; ++it) {
    const Locus p = it->first;
    // REF is rebuilt from the reference window further down, so a locus outside the window cannot
    // be called.
    if (p < refStart || static_cast<uint32_t>(p) >= refEnd) continue;
    calcAlleleLikelihoods(p, it->second, clips, matrix, H, cursor, status, la);
    const size_t A = la.alts.size(), W = A + 1;
    if (A == 0) continue;
    if (la.ref.length <= 0 || static_cast<uint32_t>(p) + static_cast<uint32_t>(la.ref.length) > refEnd) continue;
    EventReads ev{clips, status, la.matrix, W, algo_->tumorIndex, algo_->normalIndex, tumorName, normalName};
    if (dbg & 0x100) dumpLocus(p, la, ev);
    // Both steps come before the rows are collected: kClipKeptOverlap was cleared by
    // calcAlleleLikelihoods and is tested right below.
    applyContaminationDownsampling(ev, contamination, sortedAlleles(la), dbg);
    removeOverlap(ev, static_cast<uint32_t>(p), 1e-6, dbg, mates);

    rowsT.clear();
    rowsN.clear();
    size_t nT = 0, nN = 0;
    for (size_t r = 0; r < R; ++r) {
      // The surviving rows are copied into two dense matrices, where the row number is no longer
      // the clip index.
      if (!(status[r] & kClipKeptOverlap)) continue;
      const double* row = &la.matrix[r * W];
      const bool t = ev.isTumor(r);
      auto& dst = t ? rowsT : rowsN;
      dst.insert(dst.end(), row, row + W);
      ++(t ? nT : nN);
    }
    SomaticLikelihoodModel::perAltLods(nT, W, rowsT, tlod);
    nlod.assign(A, 0.0);
    nart.assign(A, 0.0);
    // Compares the normal being homozygous REF with it being heterozygous for the ALT, whose
    // likelihood is the mean of both alleles (the constant is log10 of 2). A read with REF -1 and
    // ALT -5 adds about 0.30, while the reverse adds about -3.70. Without normal reads the result
    // is 0.
    if (haveNormal) {
      double refSum = 0;
      std::vector<double> het(A, 0.0);
      for (size_t r = 0; r < nN; ++r) {
        const double* row = &rowsN[r * W];
        refSum += row[0];
        for (size_t a = 0; a < A; ++a) het[a] += log10AddPow10(row[a + 1], row[0]) - 0.3010299956639812;
      }
      for (size_t a = 0; a < A; ++a) nlod[a] = refSum - het[a];
    }
    // Runs the tumor model on the normal's reads to see whether the ALT shows up there too;
    // without reads the zeros stay.
    if (nN > 0) SomaticLikelihoodModel::perAltLods(nN, W, rowsN, nart);
    // An ALT the model gave no value for becomes NaN and so fails allelePasses.
    tlod.resize(A, std::nan(""));
    if (dbg & 0x100) {
      const std::pair<const char*, const std::vector<double>*> lines[] = {
          {"Calculated tumor LOD :", &tlod}, {"Calculated normal LOD :", &nlod},
          {"Calculated normal artifact LOD :", &nart}};
      for (const auto& [title, v] : lines) {
        std::fputs(title, stderr);
        for (double x : *v) std::fprintf(stderr, "\t%.2f", x);
        std::fputc('\n', stderr);
      }
    }
    std::vector<size_t> kept;
    for (size_t a = 0; a < A; ++a) {
      if (allelePasses(tlod[a], nlod[a], haveNormal, tumorLodThreshold, min_normal_lod))
        kept.push_back(a);
      else
        la.alts[a].length = 0;
    }
    if (kept.empty()) continue;

    // Runs after rejection, so that just the kept ALTs limit the trimming. If TCG was the lone
    // survivor against ACG, the record becomes A>T.
    const int32_t t = trimBases(la.ref.length, la.alts, kept);
    la.ref.length -= t;
    for (size_t a : kept) {
      if (isDroppedAlt(la.alts[a])) continue;
      la.alts[a].length -= t;
      la.alts[a].refMark = 0;
    }
    VCFRecord rec;
    rec.chrom = context_->shard.contig ? context_->shard.contig : "";
    rec.pos = static_cast<int32_t>(p);
    rec.ref = Allele(&refWindow[p - refStart], la.ref.length);
    rec.end = rec.pos + rec.ref.length;
    // The record's ALT list is compact while la.alts keeps its gaps: from here k indexes the
    // record and kept[k] the locus.
    for (size_t a : kept) rec.alts.push_back(la.alts[a]);
    for (size_t a : kept) rec.addInfo("TLOD", "%.2f", tlod[a]);
    if (haveNormal) {
      for (size_t a : kept) rec.addInfo("NLOD", "%.2f", nlod[a]);
      for (size_t a : kept) rec.addInfo("N_ART_LOD", "%.4f", nart[a]);
    }
    std::string gt = "0";
    // The tumor genotype names every kept ALT, so two of them give 0/1/2.
    for (size_t i = 1; i <= kept.size(); ++i) gt += "/" + std::to_string(i);
    rec.addFormat(tumorName, "GT", "%s", gt.c_str());
    rec.addFormat(normalName, "GT", "%s", "0/0");

    // Allele fractions: each read's normalised probabilities over REF and the kept ALTs.
    std::vector<double> sumT(kept.size() + 1, 0.0), sumN(kept.size() + 1, 0.0);
    for (int s = 0; s < 2; ++s) {
      const std::vector<double>& rows = s == 0 ? rowsT : rowsN;
      std::vector<double>& sum = s == 0 ? sumT : sumN;
      for (size_t r = 0; r * W < rows.size(); ++r) {
        keptRow.assign(1, rows[r * W]);
        for (size_t a : kept) keptRow.push_back(rows[r * W + a + 1]);
        // A row without a finite best value cannot be normalised and would spoil the sums.
        if (!std::isfinite(*std::max_element(keptRow.begin(), keptRow.end()))) continue;
        normalizeLog10(keptRow);
        for (size_t k = 0; k < keptRow.size(); ++k) sum[k] += keptRow[k];
      }
    }
    for (int s = 0; s < (haveNormal ? 2 : 1); ++s) {
      const std::vector<double>& sum = s == 0 ? sumT : sumN;
      double total = 0;
      for (double v : sum) total += v;
      // A sample without usable reads gets no AF value, which also avoids dividing by zero.
      if (!(total > 0)) continue;
      const std::string& name = s == 0 ? tumorName : normalName;
      // Starts at 1 because the REF share is not printed. Reads normalised to 0.9/0.1 and 0.2/0.8
      // sum to 1.1/0.9, so AF is 0.450.
      for (size_t k = 1; k < sum.size(); ++k) rec.addFormat(name, "AF", "%.3f", sum[k] / total);
    }

    if (inPanelOfNormals(p)) rec.setInfoFlag("IN_PON", true);
    // Needs the trimmed alleles in rec, since germline lines are matched by text.
    const std::vector<double> popAF = populationAF(p, rec);
    for (double f : popAF) rec.addInfo("POP_AF", "%.3f", f);
    for (size_t k = 0; k < kept.size(); ++k) {
      // A population frequency of 0 leaves no germline probability to print.
      const double pg = germlinePosterior(popAF[k], tlod[kept[k]], nlod[kept[k]], log10SomaticPrior);
      if (std::isfinite(pg))
        rec.addInfo("P_GERMLINE", "%.3f", pg);
      else
        rec.addInfo("P_GERMLINE", "%s", ".");
    }

    // Reads dropped by the filters lose their REF value so that the annotators skip them. This has
    // to follow the copying into rowsT and rowsN and precede annotateEvent.
    for (size_t r = 0; r < R; ++r) {
      if ((status[r] & (kClipKeptOverlap | kClipOverlapsEvent)) == (kClipKeptOverlap | kClipOverlapsEvent))
        status[r] |= kClipAnnotate;
      else
        la.matrix[r * W] = std::nan("");
    }
    // TLOD must already be in the record, as the strand-artifact annotator picks its ALT from it.
    annotateEvent(p, la, clips, rec);
    records.push_back(std::move(rec));
    // Added once per pushed record, so the phaser's events and the records stay in step.
    if (phaser) phaser->add(la.alts, la.haps);
  }

  if (records.empty()) return;
  // The phaser works on the records through its pointer, so it has to finish before they are
  // written.
  if (phaser) {
    if (algo_->tumorIndex >= 0) phaser->phase(tumorName.c_str());
    if (haveNormal) phaser->phase(normalName.c_str());
    phaseSpan += phaser->phaseSpan();
  }
  phaser.reset();
  // ECNT is the number of records in the whole region, known only after the loop.
  const int n = static_cast<int>(records.size());
  for (VCFRecord& rec : records) {
    rec.addInfo("ECNT", "%d", n);
    writeRecord(rec);
  }
}

// The context borrows pointers to la and clips and owns none of them, so it must not outlive the
// annotation of this event.
void DEdurarudaze2::Engine::fillEventContext(AnnotationContext& ctx, Locus p, const LocusAlleles& la,
                                             const std::vector<ReadClip>& clips) const {
  ctx.pos = static_cast<uint32_t>(p);
  ctx.ref = &la.ref;
  ctx.alts = &la.alts;
  ctx.reads = &clips;
  // The row stride follows from ctx.alts, so that has to be the locus list with its rejected ALTs,
  // not the shorter list of the record.
  ctx.readLikelihoods = la.matrix.data();
  ctx.refStart = refStart;
  ctx.refEnd = refEnd;
  ctx.refWindow = &refWindow;
  ctx.samples = samples;
  ctx.columnToSample = columnToSample;
  ctx.sampleToColumn = sampleToColumn;
  ctx.variantType = la.ref.variantType(la.alts);
  ctx.header = header;
  ctx.walkerContext = context_;
}

void DEdurarudaze2::Engine::annotateEvent(Locus p, const LocusAlleles& la, const std::vector<ReadClip>& clips,
                                          VCFRecord& rec) {
  if (!annotators) return;
  // The derived type matters: StrandArtifactAnnotator casts to it for the tumor index and writes
  // nothing otherwise.
  AnnotationContextOnco2 ctx;
  fillEventContext(ctx, p, la, clips);
  ctx.normalIndex = algo_->normalIndex;
  ctx.tumorIndex = algo_->tumorIndex;
  for (Annotator* a : *annotators) a->annotate(rec, ctx);
}

}  // namespace galvorin
