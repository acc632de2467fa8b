// VEvez::Engine::callLoci: the statistics of every locus that survived the cheap
// stages, the rejection rules, the choice of the reported allele, and the writers of
// the VCF record, the call_stats line and the wiggle values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/somatic/pileup/vevez.h"
#include "base/nucleotide.h"
#include "readdata/bam/read.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace vevez {

namespace {

// Adds two probabilities held as log10 values: log10(10^a + 10^b). The larger exponent is taken
// out first, so very negative likelihoods do not underflow to zero together. Two equal inputs of
// -3 give -3 + log10(2) = -2.699.
double logSum10(double a, double b) {
  const double hi = std::max(a, b), lo = std::min(a, b);
  return hi + std::log10(1 + std::pow(10.0, lo - hi));
}

// Calls fn for each element that holds every bit of the mask, in the pileup's current order. That
// order matters to the contamination feed in callLoci, so sorting the pileup changes what such a
// caller sees first.
template <typename Fn>
void forView(const Pileup& pileup, uint32_t mask, Fn&& fn) {
  for (const PileupElement& e : pileup)
    if ((e.flags & mask) == mask) fn(e);
}

// Sum over a view of the read's log10 likelihood at fraction f against the one when
// every read carries the reference.
double viewLod(const Pileup& pileup, uint32_t mask, uint8_t ref, uint8_t k, double f) {
  // An empty view leaves the sum at 0, which means no evidence either way. Positive totals favour
  // the alternate allele k at fraction f over reference only.
  double lod = 0;
  forView(pileup, mask, [&](const PileupElement& e) {
    lod += alleleFractionLog10Lik(ref, k, e.base, e.qual, f) - readBaseLog10Lik[ref][k][e.base][e.qual];
  });
  return lod;
}

}  // namespace

// Expects the LODs, counts, offsets and strand powers of `a` and the read totals and flags of
// `call` to be filled in already. The rules do not stop at the first hit, so one allele can
// collect several bits, and zero bits means the allele passes.
void judgeAllele(const Settings& s, const LocusCall& call, AlleleCall& a, bool hasNormal) {
  // Kept apart from the verdict because writeCall turns the margin into QUAL. It is set ahead of
  // the detect_pon return, so it is valid in that mode too.
  a.tumorMargin = a.t_lod_fstar - s.min_tumor_lod;
  if (a.t_lod_fstar < s.min_tumor_lod) a.reasons |= R_FSTAR_TUMOR_LOD;
  // When building a panel of normals the tumor LOD is the one criterion; the remaining rules would
  // drop the germline sites and artifacts such a panel collects.
  if (s.detect_pon) return;
  if (call.t_del_count >= s.max_indel || call.t_ins_count >= s.max_indel) a.reasons |= R_NEARBY_GAP;
  // The bar rises by whatever LOD contamination alone can explain; a negative contaminant LOD
  // never lowers it. With min_tumor_lod 6.3 and a contaminant LOD of 1.5, an allele at 7.0 clears
  // the rule above but fails here, since 7.0 <= 7.8.
  if (s.effectiveContamination > 0 && a.t_lod_fstar <= s.min_tumor_lod + std::max(a.contaminant_lod, 0.0))
    a.reasons |= R_CONTAMINATION;
  const bool dbsnp = call.flags & LF_DBSNP, cosmic = call.flags & LF_COSMIC;
  if (hasNormal) {
    // A known dbSNP site demands stronger proof that the normal is homozygous reference. With the
    // defaults, a normal LOD of 4.0 satisfies the 2.2 limit but marks germline risk at a site that
    // is in dbSNP and not in COSMIC.
    a.normalMargin = a.init_n_lod - (dbsnp ? static_cast<double>(s.min_dbsnp_normal_lod) : s.min_normal_lod);
    if (dbsnp && !cosmic && a.init_n_lod < s.min_dbsnp_normal_lod) a.reasons |= R_GERMLINE_RISK;
    if (a.init_n_lod < s.min_normal_lod) a.reasons |= R_NORMAL_LOD;
  }
  // Needs both enough alternate reads (by count or by fraction) and enough summed quality. With
  // the defaults, two alternate reads of quality 10 sum to 20 and are tolerated, while 10 and 11
  // sum to 21 and reject. The max() keeps a negative option from becoming a huge unsigned limit.
  if ((a.n_alt_count >= static_cast<uint64_t>(std::max(s.max_normal_alt_cnt, 0)) ||
       a.normal_f >= s.max_normal_alt_frac) &&
      static_cast<int64_t>(a.n_alt_sum) > s.max_normal_alt_qsum)
    a.reasons |= R_ALT_IN_NORMAL;
  // A median of -1 is the initial value for "no offsets", so the >= 0 test keeps it from looking
  // like a cluster at the read start. Both a small median and a small spread are required:
  // alternate bases near a read end but widely scattered are not rejected.
  const bool forwardClustered = a.fpir_median >= 0 && a.fpir_median <= s.min_pir_median && a.fpir_mad <= s.min_pir_mad;
  const bool reverseClustered = a.rpir_median >= 0 && a.rpir_median <= s.min_pir_median && a.rpir_mad <= s.min_pir_mad;
  if (forwardClustered || reverseClustered) a.reasons |= R_CLUSTERED_POSITION;
  // Compares the best alternate read, so a single well-mapped one is enough to avoid this bit.
  if (a.t_alt_max_mapq < s.max_alt_mapq) a.reasons |= R_ALT_MAPQ;
  // A missing signal on one strand counts against the allele only when that strand had the power
  // to show it. powerNegative goes with the forward LOD and powerPositive with the reverse LOD,
  // matching how callLoci fills them from the forward and reverse depths.
  if ((a.powerNegative >= s.min_strand_bias_power && a.t_lod_fstar_forward < s.min_strand_bias_lod) ||
      (a.powerPositive >= s.min_strand_bias_power && a.t_lod_fstar_reverse < s.min_strand_bias_lod))
    a.reasons |= R_STRAND_ARTIFACT;
  // The totals combine tumor and normal reads, so a poorly mappable locus is caught from either
  // sample. The zero test avoids dividing by an empty locus.
  if (call.total_reads > 0 &&
      static_cast<float>(call.map_Q0_reads) / static_cast<float>(call.total_reads) >= s.max_mapq0_frac)
    a.reasons |= R_MAPQ0;
  if ((call.flags & LF_PON) && !cosmic) a.reasons |= R_PANEL_OF_NORMALS;
}

// Ranking uses init_t_lod while the passing count uses t_lod_fstar, so the chosen allele need not
// be among those counted. A count above 1 is what makes callLoci mark the locus triallelic.
int chooseBestAllele(const AlleleCall alleles[4], double minTumorLod, int* passing) {
  int best = -1;
  *passing = 0;
  for (int k = 0; k < 4; ++k) {
    // A nonzero status means the allele dropped out before its statistics were complete, so its
    // LOD must not compete.
    if (alleles[k].status) continue;
    if (alleles[k].t_lod_fstar >= minTumorLod) ++*passing;
    if (best < 0 || alleles[k].init_t_lod >= alleles[best].init_t_lod) best = k;
  }
  return best;
}

}  // namespace vevez

using namespace vevez;

// Turns the pileups of each surviving locus into statistics per alternate base, judges them and
// writes the result. It changes the pileups as it goes: first the overlap flags, then the element
// order. The steps depend on each other, since views rely on the flags, judgeAllele on finished
// statistics, and the choice of allele on the judgements.
void VEvez::Engine::callLoci() {
  const Settings& s = s_;
  const bool hasNormal = !owner_->normalName_.empty();
  // The last entry of loci2_ is not visited. Writing the test as j + 1 < size also keeps an empty
  // vector from wrapping around, as size() - 1 would.
  for (size_t j = 0; j + 1 < loci2_.size(); ++j) {
    const Locus p = loci2_[j];
    const size_t i = p - from_;
    if (state_[i]) continue;
    const LocusStats& st = stats_[i];
    // prefix2_ maps a window offset to the slot of its pileup, because pileups exist for surviving
    // loci rather than for the whole window.
    Pileup& T = tumorPileups_[prefix2_[i]];
    Pileup& N = normalPileups_[prefix2_[i]];
    const uint8_t ref = kAcgtCodes.code[static_cast<uint8_t>(st.refBase)];
    // Must come before any counting, because it decides which element of a read name keeps
    // PE_COUNTED, and the depth and quality views below require that bit. The normal passes true
    // for keepNonReference in every mode, the tumor only with detect_pon.
    removeOverlappingMates(T, ref, s.detect_pon, true);
    removeOverlappingMates(N, ref, true, false);

    LocusCall c;
    c.position = st.position;
    c.debugLevel = st.debugLevel;
    c.refBase = st.refBase;
    c.dbsnpId = st.dbsnpId;
    c.ponEvent = st.ponEvent;
    c.flags = st.flags;
    // Starts each allele from its stage 2 values. For an allele that gets through the loop below,
    // tumor_f and init_t_lod are replaced by values computed from the clean reads.
    for (int k = 0; k < 4; ++k) {
      c.alleles[k].status = st.status[k];
      c.alleles[k].tumor_f = st.fraction[k];
      c.alleles[k].init_t_lod = st.initLod[k];
      c.alleles[k].alt = "ACGT"[k];
    }
    // An element without a base lies in a deletion itself, so it counts as a deletion just like
    // one near a deletion. The two tests are independent, and judgeAllele compares each total with
    // max_indel.
    for (const PileupElement& e : T) {
      if (!(e.flags & PE_COUNTED)) continue;
      if (e.flags & PE_NEAR_INS) ++c.t_ins_count;
      if (!(e.flags & PE_BASE) || (e.flags & PE_NEAR_DEL)) ++c.t_del_count;
    }
    // The counters nest: counted bases contain the quality reads, which contain the final ones.
    // Quality reads split into mapq0 and final, so 34 quality reads with 4 at mapq0 give a final
    // depth of 30. writeCall subtracts on the strength of this nesting.
    auto countPileup = [](const Pileup& P, uint64_t& finalDepth, uint64_t& q20, uint64_t& size, uint64_t& counted,
                          uint64_t& quality, uint64_t& mapq0, uint64_t& bad) {
      size = P.size();
      for (const PileupElement& e : P) {
        const bool isFinal = (e.flags & kViewFinal) == kViewFinal;
        if (isFinal) {
          ++finalDepth;
          if (e.qual > 19) ++q20;
          if (!(e.flags & PE_CLEAN_READ)) ++bad;
        }
        if ((e.flags & (PE_COUNTED | PE_BASE)) == (PE_COUNTED | PE_BASE)) ++counted;
        if ((e.flags & kViewQualityFiltered) == kViewQualityFiltered) {
          ++quality;
          if (!(e.flags & PE_MAPPED)) ++mapq0;
        }
      }
    };
    countPileup(N, c.normalFinalDepth, c.n_q20_count, c.normalPileupSize, c.normalCountedBases,
                c.normalQualityReads, c.normalMapq0Reads, c.normalFinalBadReads);
    countPileup(T, c.tumorFinalDepth, c.t_q20_count, c.tumorPileupSize, c.tumorCountedBases, c.tumorQualityReads,
                c.tumorMapq0Reads, c.tumorFinalBadReads);
    // Bit 1 of the debug level prints the pileups, bit 2 the likelihood trace. The dumps come
    // before the sorting below, so they show the elements in the order stage 3 left them.
    if (st.debugLevel & 1) {
      std::fprintf(stderr, "c tumor ins reads at %d\n", st.position);
      for (const PileupElement& e : T)
        if ((e.flags & (PE_COUNTED | PE_NEAR_INS)) == (PE_COUNTED | PE_NEAR_INS)) printDebugRead(stderr, *e.read);
      std::fprintf(stderr, "c tumor del reads at %d\n", st.position);
      for (const PileupElement& e : T)
        if ((e.flags & PE_COUNTED) && (!(e.flags & PE_BASE) || (e.flags & PE_NEAR_DEL))) printDebugRead(stderr, *e.read);
      pileupDump(stderr, "c org tumor pileup at %d\n", st.position, T, 0);
      pileupDump(stderr, "c noOverlapPileup tumor pileup at %d\n", st.position, T, kViewNoOverlap);
      pileupDump(stderr, "c qualityScoreFilteredPileup tumor pileup at %d\n", st.position, T, kViewQualityFiltered);
      pileupDump(stderr, "c qualityScoreFilteredPileup normal pileup at %d\n", st.position, N, kViewQualityFiltered);
      pileupDump(stderr, "c final tumor pileup at %d\n", st.position, T, kViewFinal);
      pileupDump(stderr, "c final normal pileup at %d\n", st.position, N, kViewFinal);
      pileupDump(stderr, "c finalPileupPositiveStrand tumor pileup at %d\n", st.position, T, kViewFinalForward);
      pileupDump(stderr, "c finalPileupNegativeStrand tumor pileup at %d\n", st.position, T, kViewFinalReverse);
      pileupDump(stderr, "c finalPileupPositiveStrand normal pileup at %d\n", st.position, N, kViewFinalForward);
      pileupDump(stderr, "c finalPileupNegativeStrand normal pileup at %d\n", st.position, N, kViewFinalReverse);
    }
    c.total_reads = c.tumorQualityReads + c.normalQualityReads;
    c.map_Q0_reads = c.tumorMapq0Reads + c.normalMapq0Reads;
    uint64_t normalCount[4] = {}, normalSum[4] = {}, tumorQualityAlt[4] = {};
    forView(N, kViewQualityFiltered, [&](const PileupElement& e) {
      // The switch affects the alternate and reference counts of the normal only. The normal
      // likelihoods further down read the whole quality-filtered view, mapq0 reads included.
      if (!s.countNormalMapq0 && !(e.flags & PE_MAPPED)) return;
      ++normalCount[e.base];
      normalSum[e.base] += e.qual;
    });
    // Counts alternate bases that are both mapped well enough for PE_MAPPED and above
    // altQualThreshold. An allele with none is dropped later, however high its LOD from many weak
    // bases.
    forView(T, kViewQualityFiltered, [&](const PileupElement& e) {
      if ((e.flags & PE_MAPPED) && e.qual > s.altQualThreshold) ++tumorQualityAlt[e.base];
    });
    // Equal elements may take any order: every later sum is order-free but the
    // contamination feed, which depends on (quality, base) only.
    auto byQualityBaseMapq = [](const PileupElement& a, const PileupElement& b) {
      if (a.qual != b.qual) return a.qual > b.qual;
      if (a.base != b.base) return a.base < b.base;
      return a.read->mapq > b.read->mapq;
    };
    // Highest quality first matters to the contamination step: it leaves the first few alternate
    // reads as alternate, so they are the strongest ones and the contaminant LOD is not
    // understated.
    std::stable_sort(T.begin(), T.end(), byQualityBaseMapq);

    // The likelihood trace: each element fed to a genotype vector, then the vector.
    const bool trace = st.debugLevel & 2;
    auto traceValues = [](const double* L) {
      for (int g = 0; g < kGenotypes; ++g) std::fprintf(stderr, "%.6f ", L[g]);
      std::fputc('\n', stderr);
    };
    auto traceUpdate = [&](uint8_t base, const PileupElement& e, int count, const double* L) {
      std::fprintf(stderr, "likelihood after update with base %c qual %d mapqual %d cnt %d\n", "ACGT"[base & 3],
                   static_cast<int>(e.qual), static_cast<int>(e.read->mapq), count);
      traceValues(L);
    };
    // The normal pileup is fed in the tumor's order too, so that the trace lists the
    // sum as it is made whether or not it is asked for.
    std::stable_sort(N.begin(), N.end(), byQualityBaseMapq);

    for (uint8_t k = 0; k < 4; ++k) {
      AlleleCall& A = c.alleles[k];
      // Stage 2 set these two bits from its cheaper sums, so they are cleared and tested again on
      // the real pileup. A status of 6 becomes 0 and the allele gets a second chance, while 3
      // becomes 1 and stays excluded.
      A.status &= ~(AS_LOW_FRACTION | AS_LOW_INIT_LOD);
      if (A.status) continue;
      uint64_t alt = 0, refCount = 0;
      // Other bases are left out of the fraction: 3 alternate, 96 reference and 1 third base give
      // 3/99, not 3/100.
      forView(T, kViewFinal, [&](const PileupElement& e) {
        alt += e.base == k;
        refCount += e.base == ref;
      });
      double f = 0;
      // With out_all_locus the allele goes on at f = 0 so that it is still reported; otherwise a
      // locus with neither base has nothing to test.
      if (alt + refCount == 0) {
        if (!s.out_all_locus) {
          A.status = AS_LOW_FRACTION;
          continue;
        }
      } else {
        f = static_cast<double>(alt) / static_cast<double>(alt + refCount);
      }
      if (f < s.min_tumor_allele_frac && !s.out_all_locus) {
        A.status |= AS_LOW_FRACTION;
        continue;
      }
      // A gate over the final view, which still contains reads that isBadRead would reject. The
      // value is not stored; the reported LODs come from the clean view.
      const double L0 = viewLod(T, kViewFinal, ref, k, f);
      if (st.debugLevel & 1) {
        std::fprintf(stderr, "c ref %c alt %c tumorFrac %.6f\n", st.refBase, A.alt, f);
        std::fprintf(stderr, "ref %c alt %c tumorFrac %.6f tumorLOD %.6f\n", st.refBase, A.alt, f, L0);
      }
      if (L0 < s.min_init_tumor_lod && !s.out_all_locus) {
        A.status |= AS_LOW_INIT_LOD;
        continue;
      }
      if (tumorQualityAlt[k] == 0 && !s.out_all_locus) {
        A.status = AS_NO_QUALITY_ALT;
        continue;
      }
      // Contamination: up to readsToKeep alternate reads may be foreign, the rest are
      // fed as reference.
      {
        const double cont = s.effectiveContamination;
        // Truncation means shallow loci allow no foreign read: a depth of 120 at 0.02 gives 2, a
        // depth of 40 gives 0.
        const int keep = readsToKeep(c.tumorFinalDepth, cont);
        std::unique_ptr<VarAlleleDiploidModel> own;
        const DiploidLikelihoodModel* model = owner_->contaminationModel.get();
        // When the observed fraction is below the contamination estimate, for example 0.01 against
        // 0.02, a model at the observed fraction is built for this allele. `own` holds it until
        // the feed is finished, because `model` is a plain pointer.
        if (cont > f) {
          own = std::make_unique<VarAlleleDiploidModel>(f, 0);
          model = own.get();
        }
        double L[kGenotypes] = {};
        int fedAlt = 0, fed = 0;
        if (trace)
          std::fprintf(stderr, "c calc contaminant likelihood at locus %d alt %c readsToKeep %d\n", st.position, A.alt,
                       keep);
        forView(T, kViewFinal, [&](const PileupElement& e) {
          uint8_t b = e.base;
          // Alternate reads beyond the allowance are turned into reference, so the depth stays the
          // same and only the allele balance changes.
          if (b == k) {
            if (fedAlt < keep)
              ++fedAlt;
            else
              b = ref;
          }
          model->addBase(ref, b, e.qual, L);
          if (trace) traceUpdate(b, e, ++fed, L);
        });
        // How much better a heterozygous genotype explains the capped reads than pure reference;
        // judgeAllele adds it to the tumor threshold when positive.
        A.contaminant_lod = L[genotypeIndex(ref, k)] - L[genotypeIndex(ref, ref)];
      }
      // Normal.
      {
        A.n_alt_count = normalCount[k];
        A.n_ref_count = normalCount[ref];
        A.n_alt_sum = normalSum[k];
        A.n_ref_sum = normalSum[ref];
        // The test on the alternate count avoids 0/0 when the normal has neither base.
        // min_normal_allele_frac then acts as a floor on the reported fraction, which judgeAllele
        // also reads.
        const double nf = A.n_alt_count ? static_cast<double>(A.n_alt_count) /
                                              static_cast<double>(A.n_alt_count + A.n_ref_count)
                                        : 0;
        A.normal_f = std::max(static_cast<double>(s.min_normal_allele_frac), nf);
        double L[kGenotypes] = {};
        int fed = 0;
        if (trace) std::fprintf(stderr, "c calc normal likelihood at locus %d alt %c\n", st.position, A.alt);
        forView(N, kViewQualityFiltered, [&](const PileupElement& e) {
          owner_->halfFractionModel->addBase(ref, e.base, e.qual, L);
          if (trace) traceUpdate(e.base, e, ++fed, L);
        });
        if (trace) {
          std::fprintf(stderr, "c normal likelihood at locus %d alt %c\n", st.position, A.alt);
          traceValues(L);
        }
        // Takes the most likely genotype with a tolerance of 1e-8, so near ties go to the later
        // index. With no normal reads every entry is 0 and the last genotype wins, which shows no
        // real evidence.
        double m = L[0];
        int64_t bestGt = 0;
        for (int g = 0; g < kGenotypes; ++g) {
          if (L[g] >= m - 0.00000001) bestGt = g;
          m = std::max(m, L[g]);
        }
        A.normal_best_gt = bestGt;
        const double homRef = L[genotypeIndex(ref, ref)], het = L[genotypeIndex(ref, k)],
                     homAlt = L[genotypeIndex(k, k)];
        // Positive when the normal looks homozygous reference. With no normal reads it is 0 -
        // log10(2) = -0.301, so under the default limit a named but uncovered normal fails the
        // normal LOD rule.
        A.init_n_lod = homRef - logSum10(het, homAlt);
        if (trace)
          std::fprintf(stderr, "refHetHom[]=%.6f,%.6f,%.6f refVsAlt=%.6f\n", homRef, het, homAlt, A.init_n_lod);
      }
      // Tumor genotype and f* over the clean final view.
      uint64_t cleanDepth = 0, cleanCount[4] = {}, cleanSum[4] = {};
      // The strand masks ask for a direction bit and not for PE_COUNTED, so the two strand depths
      // need not add up to cleanDepth.
      uint64_t fwdDepth = 0, fwdCount[4] = {}, revDepth = 0, revCount[4] = {};
      {
        double L[kGenotypes] = {};
        int fed = 0;
        if (trace) std::fprintf(stderr, "c calc t2 likelihood at locus %d alt %c\n", st.position, A.alt);
        forView(T, kViewCleanFinal, [&](const PileupElement& e) {
          owner_->halfFractionModel->addBase(ref, e.base, e.qual, L);
          if (trace) traceUpdate(e.base, e, ++fed, L);
          ++cleanDepth;
          ++cleanCount[e.base];
          cleanSum[e.base] += e.qual;
        });
        forView(T, kViewCleanForward, [&](const PileupElement& e) {
          ++fwdDepth;
          ++fwdCount[e.base];
        });
        forView(T, kViewCleanReverse, [&](const PileupElement& e) {
          ++revDepth;
          ++revCount[e.base];
        });
        // The reverse orientation of the normal LOD: positive when a genotype carrying k beats
        // homozygous reference. This is the score chooseBestAllele ranks by.
        A.init_t_lod = logSum10(L[genotypeIndex(ref, k)], L[genotypeIndex(k, k)]) - L[genotypeIndex(ref, ref)];
        if (trace) std::fprintf(stderr, "c tumorLOD at locus %d alt %c is %.6f\n", st.position, A.alt, A.init_t_lod);
      }
      // The final view had reads but none was clean, so the ratios and LODs would rest on nothing.
      if (cleanDepth == 0 && !s.out_all_locus) {
        A.status |= AS_NO_DEPTH;
        continue;
      }
      A.cleanDepth = cleanDepth;
      A.t_alt_count = cleanCount[k];
      A.t_ref_count = cleanCount[ref];
      A.t_alt_sum = cleanSum[k];
      A.t_ref_sum = cleanSum[ref];
      // Uses clean reads only and replaces the stage 2 estimate. It is the fraction at which
      // t_lod_fstar is evaluated just below, and the strand power is looked up with it too.
      A.tumor_f = A.t_alt_count ? static_cast<double>(A.t_alt_count) / static_cast<double>(A.t_alt_count + A.t_ref_count)
                                : 0;
      // Each strand gets its own fraction and is evaluated at it, so an allele seen on one strand
      // only is not diluted by the other.
      A.forwardFraction =
          fwdCount[k] >= 1 ? static_cast<double>(fwdCount[k]) / static_cast<double>(fwdCount[k] + fwdCount[ref]) : 0;
      A.reverseFraction =
          revCount[k] >= 1 ? static_cast<double>(revCount[k]) / static_cast<double>(revCount[k] + revCount[ref]) : 0;
      A.strandCounts[0] = fwdCount[ref];
      A.strandCounts[1] = revCount[ref];
      A.strandCounts[2] = fwdCount[k];
      A.strandCounts[3] = revCount[k];
      A.t_lod_fstar = viewLod(T, kViewCleanFinal, ref, k, A.tumor_f);
      A.t_lod_fstar_forward = viewLod(T, kViewCleanForward, ref, k, A.forwardFraction);
      A.t_lod_fstar_reverse = viewLod(T, kViewCleanReverse, ref, k, A.reverseFraction);
      // The names are crossed on purpose of use: powerPositive comes from the reverse depth and
      // powerNegative from the forward depth. judgeAllele pairs them with the LOD of the same
      // reads, so swapping one side alone would break the strand rule.
      A.powerPositive = owner_->strandBiasPower.power(static_cast<int>(revDepth), A.tumor_f);
      A.powerNegative = owner_->strandBiasPower.power(static_cast<int>(fwdDepth), A.tumor_f);
      std::vector<uint64_t> forward, reverse;
      forView(T, kViewCleanFinal, [&](const PileupElement& e) {
        const uint8_t mq = e.read->mapq;
        if (e.base == ref) A.t_ref_max_mapq = std::max(A.t_ref_max_mapq, mq);
        if (e.base != k) return;
        A.t_alt_max_mapq = std::max(A.t_alt_max_mapq, mq);
        // Distances in reference bases from the two ends of the aligned span [pos, end). A read
        // covering 100 to 200 with p = 104 gives 4 and 95, so an artifact near read starts shows
        // up as a small forward median.
        forward.push_back(p - e.read->pos);
        reverse.push_back(e.read->end - 1 - p);
      });
      calcMedianAndMad(forward, &A.fpir_median, &A.fpir_mad);
      calcMedianAndMad(reverse, &A.rpir_median, &A.rpir_mad);
      // Comes last because it reads nearly everything set above.
      judgeAllele(s, c, A, hasNormal);
    }

    // Looks up the power for the final depths. A dbSNP site that is not in COSMIC uses the
    // stricter normal table, and without a normal the combined power is the tumor's alone. With
    // updateCovered false the LF_COVERED bit from the earlier stage is left as it is.
    auto computePowers = [&](LocusCall& call, bool updateCovered) {
      call.tumor_power = owner_->tumorPower.power(static_cast<int>(call.tumorFinalDepth));
      call.normal_power_nsp = owner_->normalPower.power(static_cast<int>(call.normalFinalDepth));
      call.normal_power_wsp = owner_->dbsnpNormalPower.power(static_cast<int>(call.normalFinalDepth));
      const bool germline = (call.flags & LF_DBSNP) && !(call.flags & LF_COSMIC);
      call.normal_power = germline ? call.normal_power_wsp : call.normal_power_nsp;
      call.power = hasNormal ? call.normal_power * call.tumor_power : call.tumor_power;
      if (!updateCovered) return;
      // Covered means at least 14 tumor reads and at least 8 normal reads, or 19 normal reads at a
      // germline site. A normal depth of 12 is therefore enough at a novel site but not at a dbSNP
      // one.
      const bool normalCovered = call.normalFinalDepth > (germline ? 18u : 7u);
      const bool covered = call.tumorFinalDepth > 13 && (!hasNormal || normalCovered);
      call.flags = static_cast<uint8_t>((call.flags & ~LF_COVERED) | (covered ? LF_COVERED : 0));
    };

    // This mode lists each surviving allele in call_stats and then leaves the locus: no best
    // allele is chosen, no triallelic bit is set and no VCF record is written.
    if (s.out_all_allele) {
      bool powered = false;
      for (int k = 0; k < 4; ++k) {
        if (c.alleles[k].status) continue;
        if (st.debugLevel & 1) {
          std::fprintf(stderr, "candidate score = %.6f\n", c.alleles[k].init_t_lod);
          writeCallStats(stderr, static_cast<int32_t>(p), c, c.alleles[k]);
        }
        // The powers depend on the locus and not on the allele, so one computation normally serves
        // all of them.
        if (!powered || (c.tumor_power == 0 && c.normal_power == 0)) {
          computePowers(c, false);
          powered = true;
        }
        if (files_[OUT_CALL_STATS]) writeCallStats(files_[OUT_CALL_STATS], static_cast<int32_t>(p), c, c.alleles[k]);
      }
      continue;
    }
    int passing = 0;
    const int best = chooseBestAllele(c.alleles, s.min_tumor_lod, &passing);
    // Debug lines for the candidates appear before the powers are computed and before the
    // triallelic bit, so those columns differ from the final line printed after writeCall.
    if (st.debugLevel & 1)
      for (int k = 0; k < 4; ++k)
        if (!c.alleles[k].status) {
          std::fprintf(stderr, "candidate score = %.6f\n", c.alleles[k].init_t_lod);
          writeCallStats(stderr, static_cast<int32_t>(p), c, c.alleles[k]);
        }
    // Must precede the choice of output, because the extra bit turns even the best allele into a
    // reject.
    if (passing > 1)
      for (AlleleCall& a : c.alleles) a.reasons |= R_TRIALLELIC;
    if (best < 0) continue;
    const AlleleCall& A = c.alleles[best];
    // Skips the locus before writeCall, so with out_only_pass rejected alleles are missing from
    // call_stats as well as from the VCF.
    if (A.reasons && s.out_only_pass) continue;
    // Also refreshes LF_COVERED from the final depths, which writeCallStats prints as COVERED or
    // UNCOVERED.
    computePowers(c, true);
    writeCall(static_cast<int32_t>(p), c, A);
    if (st.debugLevel & 1) writeCallStats(stderr, static_cast<int32_t>(p), c, A);
  }
}

// Writes one tab-separated line in pieces, so the order of the values across the fprintf calls is
// the column order. It needs the window's reference still loaded for the sequence context. A null
// file is ignored.
void VEvez::Engine::writeCallStats(std::FILE* f, int32_t position, const LocusCall& L, const AlleleCall& A) {
  if (!f) return;
  const Settings& s = s_;
  const std::string context = contextAt(ref_.data(), refStart_, ref_.size(), static_cast<Locus>(position));
  const char* site = (L.flags & LF_DBSNP) && (L.flags & LF_COSMIC) ? "DBSNP+COSMIC"
                     : (L.flags & LF_COSMIC)                      ? "COSMIC"
                     : (L.flags & LF_DBSNP)                       ? "DBSNP"
                                                                  : "NOVEL";
  const std::string& normal = owner_->normalName_;
  std::fprintf(f, "%s\t%d\t%s\t%c\t%c\t%s\t%s\t%d\t%s\t", context_->shard.contig, position + 1, context.c_str(),
               L.refBase, A.alt, owner_->tumorName_.c_str(), normal.empty() ? "none" : normal.c_str(), 0, site);
  std::fprintf(f, "%s\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%lu\t", (L.flags & LF_COVERED) ? "COVERED" : "UNCOVERED", L.power,
               L.tumor_power, L.normal_power, L.normal_power_nsp, L.normal_power_wsp,
               static_cast<unsigned long>(L.total_reads));
  // The contamination column shows the option value contamination_frac, while the rule and the
  // read allowance use effectiveContamination.
  std::fprintf(f, "%lu\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t", static_cast<unsigned long>(L.map_Q0_reads),
               A.init_t_lod, A.t_lod_fstar, A.t_lod_fstar_forward, A.t_lod_fstar_reverse, A.tumor_f,
               static_cast<double>(s.contamination_frac), A.contaminant_lod);
  std::fprintf(f, "%lu\t%lu\t%lu\t%lu\t%lu\t%d\t%d\t%d\t%d\t", static_cast<unsigned long>(L.t_q20_count),
               static_cast<unsigned long>(A.t_ref_count), static_cast<unsigned long>(A.t_alt_count),
               static_cast<unsigned long>(A.t_ref_sum), static_cast<unsigned long>(A.t_alt_sum), A.t_ref_max_mapq,
               A.t_alt_max_mapq, L.t_ins_count, L.t_del_count);
  // An index outside the genotype table falls back to the first entry instead of reading past its
  // end.
  const char* gt = kGenotypeBases[A.normal_best_gt >= 0 && A.normal_best_gt < kGenotypes ? A.normal_best_gt : 0];
  std::fprintf(f, "%c%c\t%.6f\t%.6f\t%lu\t%lu\t%lu\t%lu\t%lu\t%.6f\t", gt[0], gt[1], A.init_n_lod, A.normal_f,
               static_cast<unsigned long>(L.n_q20_count), static_cast<unsigned long>(A.n_ref_count),
               static_cast<unsigned long>(A.n_alt_count), static_cast<unsigned long>(A.n_ref_sum),
               static_cast<unsigned long>(A.n_alt_sum), A.powerPositive);
  std::fprintf(f, "%.6f\t(%lu,%lu,%lu,%lu)\t", A.powerNegative, static_cast<unsigned long>(A.strandCounts[0]),
               static_cast<unsigned long>(A.strandCounts[1]), static_cast<unsigned long>(A.strandCounts[2]),
               static_cast<unsigned long>(A.strandCounts[3]));
  // A negative median means no alternate read gave an offset; it is printed as n/a so that -1 is
  // not taken for a distance.
  if (A.fpir_median < 0)
    std::fputs("n/a\tn/a\t", f);
  else
    std::fprintf(f, "%.6f\t%.6f\t", A.fpir_median, A.fpir_mad);
  if (A.rpir_median < 0)
    std::fputs("n/a\tn/a\t", f);
  else
    std::fprintf(f, "%.6f\t%.6f\t", A.rpir_median, A.rpir_mad);
  std::fprintf(f, "%d\t", L.ponEvent ? observedInNormals(L.ponEvent->infoText()) : 0);
  std::fputs(reasonList(A.reasons, ',').c_str(), f);
  std::fprintf(f, "\t%s\n", A.reasons ? "REJECT" : "KEEP");
}

// The call_stats line is written first and does not depend on VCF output being enabled. The
// record_ member is reused between calls, hence cleared both before filling and after writing.
void VEvez::Engine::writeCall(int32_t position, const LocusCall& L, const AlleleCall& A) {
  if (files_[OUT_CALL_STATS]) writeCallStats(files_[OUT_CALL_STATS], position, L, A);
  if (!writer_ || temp_[OUT_VCF].empty()) return;
  const Settings& s = s_;
  const std::string& tumor = owner_->tumorName_;
  const std::string& normal = owner_->normalName_;
  VCFRecord& r = record_;
  r.clear();
  r.chrom = context_->shard.contig;
  r.pos = position;
  r.end = position + 1;
  const char refBase[2] = {L.refBase, 0};
  const char altBase[2] = {A.alt, 0};
  // Both alleles come from one two-character buffer, reference at offset 0 and alternate at offset
  // 1. The buffer lives until the record has been written and cleared.
  std::string bases = std::string(refBase) + altBase;
  r.ref = Allele(bases.data(), 1);
  r.alts.assign(1, Allele(bases.data() + 1, 1));
  if (L.flags & LF_DBSNP) {
    r.setInfoFlag("DB", true);
    r.id = L.dbsnpId ? L.dbsnpId : "";
    // The ID text runs to the next tab of the record line.
    const size_t tab = r.id.find('\t');
    if (tab != std::string::npos) r.id.resize(tab);
  }
  // Filter is PASS, a plain REJECT, or with more_info_in_vcf the individual reason names joined by
  // semicolons, the separator VCF uses within FILTER.
  if (!A.reasons)
    r.filters.insert("PASS");
  else if (!s.more_info_in_vcf)
    r.filters.insert("REJECT");
  else
    r.filters.insert(reasonList(A.reasons, ';'));
  if (!A.reasons) {
    r.addInfo("VT", "%s", "SNP");
    r.setInfoFlag("SOMATIC", true);
  }
  // Genotypes are fixed by the somatic model, 0/1 for the tumor and 0/0 for the normal. They do
  // not follow normal_best_gt or the likelihoods.
  r.addFormat(tumor, "GT", "%s", "0/1");
  r.addFormat(tumor, "AD", "%d,%d", static_cast<int>(A.t_ref_count), static_cast<int>(A.t_alt_count));
  r.addFormat(tumor, "FA", "%0.3f", A.tumor_f);
  // Counts every clean read, third bases included, so DP can exceed the sum of the AD values.
  r.addFormat(tumor, "DP", "%lu", static_cast<unsigned long>(A.cleanDepth));
  // Mean alternate quality in integer division: a sum of 95 over 3 reads gives 31. The field is
  // omitted without alternate reads, which also avoids dividing by zero.
  if (A.t_alt_count > 0) r.addFormat(tumor, "BQ", "%lu", static_cast<unsigned long>(A.t_alt_sum / A.t_alt_count));
  if (!normal.empty()) {
    r.addFormat(normal, "GT", "%s", "0/0");
    r.addFormat(normal, "AD", "%d,%d", static_cast<int>(A.n_ref_count), static_cast<int>(A.n_alt_count));
    r.addFormat(normal, "FA", "%0.3f", A.normal_f);
    r.addFormat(normal, "DP", "%lu", static_cast<unsigned long>(L.normalFinalDepth));
    r.addFormat(normal, "BQ", "%s", ".");
  }
  if (!A.reasons) {
    r.addFormat(tumor, "SS", "%d", 2);
    if (!normal.empty()) r.addFormat(normal, "SS", "%d", 0);
  }
  if (s.more_info_in_vcf) {
    auto ratio = [](uint64_t a, uint64_t b) { return b ? static_cast<float>(a) / static_cast<float>(b) : 0.0f; };
    // The unsigned subtraction cannot wrap because each quality read is also a counted base. With
    // 40 counted and 34 of good quality the value is 6/40 = 0.150.
    r.addFormat(tumor, "RLOWBQ", "%0.3f", ratio(L.tumorCountedBases - L.tumorQualityReads, L.tumorCountedBases));
    r.addFormat(tumor, "RMAPQ0", "%0.3f", ratio(L.tumorMapq0Reads, L.tumorQualityReads));
    r.addFormat(tumor, "RSC", "%0.3f", ratio(L.tumorFinalBadReads, L.tumorFinalDepth));
    if (!normal.empty()) {
      r.addFormat(normal, "RLOWBQ", "%0.3f", ratio(L.normalCountedBases - L.normalQualityReads, L.normalCountedBases));
      r.addFormat(normal, "RMAPQ0", "%0.3f", ratio(L.normalMapq0Reads, L.normalQualityReads));
      r.addFormat(normal, "RSC", "%0.3f", ratio(L.normalFinalBadReads, L.normalFinalDepth));
    }
    r.addInfo("NLOD", "%.2f", A.init_n_lod);
    r.addInfo("TLOD", "%.2f", A.t_lod_fstar);
    // Turns the distances from the LOD thresholds into an error probability and then a Phred
    // score. Margins of 1 for the tumor and 2 for the normal give a = 0.1, b = 0.01, prob =
    // 0.11/1.11 = 0.099 and QUAL about 10.04. The smaller margin dominates, so one strong sample
    // cannot hide a weak one.
    const double a = std::pow(10.0, -A.tumorMargin), b = std::pow(10.0, -A.normalMargin);
    const double prob = normal.empty() ? a / (1 + a) : (a + b) / (a + b + 1);
    r.qual = -10 * std::log10(prob);
  }
  IOHandle* out = writer_->output();
  r.write(out, owner_->header_.samples);
  // Checked after each record, so a failed write stops the run with the file named rather than
  // leaving a truncated shard for merge().
  if (out->error()) {
    std::perror(temp_[OUT_VCF].c_str());
    throw std::runtime_error(owner_->name() + ": failed to write to temp file");
  }
  // Follows the write, and uses the 0-based half-open range of the record.
  writer_->indexRecord(static_cast<uint32_t>(r.pos), static_cast<uint32_t>(r.end));
  r.clear();
}

// Expects loci in ascending order. For 100, 101, 105 the first sets startPos_, 101 continues the
// block, and 105 differs from endPos_ = 102, so a new block line with start=106 is written.
void VEvez::Engine::writeWiggleLocus(const LocusStats& st) {
  const int32_t p = st.position;
  bool fixedStep = false;
  // The shard's first locus gets no block line, even in verbose mode; whether one is needed
  // depends on where the previous shard ended, which only merge() knows.
  if (empty_) {
    empty_ = false;
    startPos_ = p;
  } else if (p != endPos_ || s_.verbose_wiggle_file) {
    fixedStep = true;
  }
  for (int slot = OUT_STDCOV; slot <= OUT_NORMAL_DEPTH; ++slot) {
    std::FILE* f = files_[slot];
    if (!f) continue;
    if (fixedStep) std::fprintf(f, "fixedStep chrom=%s start=%d step=1\n", context_->shard.contig, p + 1);
    switch (slot) {
      case OUT_STDCOV:
        std::fputs((st.flags & LF_COVERED) ? "1\n" : "0\n", f);
        break;
      case OUT_Q20COV:
        std::fputs(st.tumorQ20 >= 20 && st.normalQ20 >= 20 ? "1\n" : "0\n", f);
        break;
      case OUT_POWER:
        std::fprintf(f, "%.6f\n", owner_->wigglePower(st));
        break;
      case OUT_TUMOR_DEPTH:
        std::fprintf(f, "%lu\n", static_cast<unsigned long>(st.tumorDepth));
        break;
      default:
        std::fprintf(f, "%lu\n", static_cast<unsigned long>(st.normalDepth));
        break;
    }
  }
  // Exclusive end, so the next locus continues the block exactly when its position equals this
  // value.
  endPos_ = p + 1;
}

}  // namespace galvorin
