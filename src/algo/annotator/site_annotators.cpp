/*
 * Computes site-level INFO values: allele counts and frequencies, genotype quality figures,
 * inbreeding and excess heterozygosity, reads of mapping quality 0, tandem repeats and GC content.
 * The annotators work on their own, reading the shared AnnotationContext and adding results to the
 * record. Those based on genotypes go through the same small helpers, which treat a sample with an
 * empty likelihood list as not called. ALTs of length 0 are dropped alleles and get no value, so
 * per-ALT lists follow the kept ALTs, while lookups into genotypes and likelihoods still use the
 * full allele numbering.
 */
#include "algo/annotator/site_annotators.h"

#include <cmath>
#include <vector>

#include "algo/annotator/annotator_internal.h"
#include "algo/annotator/strand_bias.h"
#include "base/logmath.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

const AnnotationDef kAlleleCountAnnotatorDefs[] = {
    {kInfoAnnotation, "AN", "1", "Integer", "\"Total number of alleles in called genotypes\""},
    {kInfoAnnotation, "AC", "A", "Integer",
     "\"Allele count in genotypes, for each ALT allele, in the same order as listed\""},
    {kInfoAnnotation, "AF", "A", "Float", "\"Allele frequency, for each ALT allele, in the same order as listed\""},
    {kInfoAnnotation, "MLEAC", "A", "Integer",
     "\"Maximum likelihood expectation (MLE) for the allele counts, for each ALT allele, in the same order as "
     "listed\""},
    {kInfoAnnotation, "MLEAF", "A", "Float",
     "\"Maximum likelihood expectation (MLE) for the allele frequency, for each ALT allele, in the same order as "
     "listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef kGQStatAnnotatorDefs[] = {
    {kInfoAnnotation, "CCC", "1", "Integer", "\"Number of called chromosomes\""},
    {kInfoAnnotation, "NCC", "1", "Integer", "\"Number of no-called samples\""},
    {kInfoAnnotation, "GQ_MEAN", "1", "Float", "\"Mean of all GQ values\""},
    {kInfoAnnotation, "GQ_STDDEV", "1", "Float", "\"Standard deviation of all GQ values\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef kInbreedingAnnotatorDefs[] = {
    {kInfoAnnotation, "InbreedingCoeff", "1", "Float",
     "\"Inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared against the "
     "Hardy-Weinberg expectation\""},
    {kInfoAnnotation, "AS_InbreedingCoeff", "A", "Float",
     "\"Allele-specific inbreeding coefficient as estimated from the genotype likelihoods per-sample when compared "
     "against the Hardy-Weinberg expectation\""},
    {kInfoAnnotation, "ExcessHet", "1", "Float", "\"Phred-scaled p-value for exact test of excess heterozygosity\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef kMQZeroAnnotatorDefs[] = {
    {kInfoAnnotation, "MQ0", "1", "Integer", "\"Number of MAPQ == 0 reads\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// RPA has the open count "." because it holds the REF count followed by one count per kept ALT,
// one more than "A" allows.
const AnnotationDef kTandemRepeatAnnotatorDefs[] = {
    {kInfoAnnotation, "RPA", ".", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {kInfoAnnotation, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {kInfoAnnotation, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef kGCContentAnnotatorDefs[] = {
    {kInfoAnnotation, "GC", "1", "Float", "\"GC content around the variant\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {
// False also for a missing likelihood table or a sample index past its end, so callers need no
// checks of their own.
bool isCalled(const AnnotationContext& ctx, size_t s) {
  return ctx.genotypeLikelihoods && s < ctx.genotypeLikelihoods->size() && !(*ctx.genotypeLikelihoods)[s].gl.empty();
}
size_t sampleCount(const AnnotationContext& ctx) {
  return ctx.genotypeLikelihoods ? ctx.genotypeLikelihoods->size() : 0;
}
// A sample's genotype is stored as counts indexed by allele, REF first: with one ALT, 0/1 is {1,
// 1} and 1/1 is {0, 2}. Missing samples or alleles count as 0.
int calledCount(const AnnotationContext& ctx, size_t s, size_t allele) {
  if (s >= ctx.calledGenotypes.size()) return 0;
  const std::vector<int>& g = ctx.calledGenotypes[s];
  return allele < g.size() ? g[allele] : 0;
}
}  // namespace

// AN is the sum of the ploidies of the called samples, so two diploid samples and a haploid one
// give 5, and an ALT seen twice has AF 0.400.
void AlleleCountAnnotator::annotate(VCFRecord& record, AnnotationContext& ctx) {
  const std::vector<Allele>& alts = *ctx.alts;
  const size_t n = sampleCount(ctx);
  if (alts.empty() || n == 0) return;
  int an = 0;
  for (size_t s = 0; s < n; ++s)
    if (isCalled(ctx, s)) an += (*ctx.genotypeLikelihoods)[s].ploidy;
  // Leaving here keeps AF and MLEAF from dividing by zero.
  if (an == 0) return;
  for (size_t a = 0; a < alts.size(); ++a) {
    if (alts[a].length == 0) continue;
    int ac = 0;
    for (size_t s = 0; s < n; ++s)
      if (isCalled(ctx, s)) ac += calledCount(ctx, s, a + 1);
    addInfo(record, "AC", "%d", ac);
    addInfo(record, "AF", "%.3f", static_cast<double>(ac) / an);
    // mleAC is indexed by the ALT's place among all ALTs, not among the kept ones. Without a
    // result the count is 0, and the cap below holds the frequency at 1 when the estimate exceeds
    // AN.
    const int mle = ctx.acResult && a < ctx.acResult->mleAC.size() ? ctx.acResult->mleAC[a] : 0;
    addInfo(record, "MLEAC", "%d", mle);
    addInfo(record, "MLEAF", "%.3f", std::min(1.0, static_cast<double>(mle) / an));
  }
  addInfo(record, "AN", "%d", an);
}

// Just the no-calls are counted here; mean and deviation arrive ready in the context, where NaN
// stands for no value and leaves the key out. NCC is written even when it is 0.
void GQStatAnnotator::annotate(VCFRecord& record, AnnotationContext& ctx) {
  int uncalled = 0;
  for (size_t s = 0; s < sampleCount(ctx); ++s)
    if (!isCalled(ctx, s)) ++uncalled;
  addInfo(record, "NCC", "%d", uncalled);
  if (!std::isnan(ctx.gqMean)) addInfo(record, "GQ_MEAN", "%.2f", ctx.gqMean);
  if (!std::isnan(ctx.gqStdDev)) addInfo(record, "GQ_STDDEV", "%.2f", ctx.gqStdDev);
}

void InbreedingAnnotator::annotate(VCFRecord& record, AnnotationContext& ctx) {
  // A re-annotated record (joint calling) carries its inputs' merged values, which
  // describe other genotypes: these are recomputed from the site's own, never added to.
  for (const char* key : {"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"}) record.infoMap.erase(key);
  if (ctx.variantType == 0) return;
  const std::vector<Allele>& alts = *ctx.alts;
  const int nAll = static_cast<int>(alts.size()) + 1;
  // Kept alleles (REF and kept ALTs) by their position among all alleles.
  std::vector<int> kept{0};
  for (int a = 1; a < nAll; ++a)
    if (alts[a - 1].length != 0) kept.push_back(a);
  const int nk = static_cast<int>(kept.size());
  std::vector<double> probs(static_cast<size_t>(nk * (nk + 1) / 2));
  std::vector<double> hetShare(static_cast<size_t>(nAll)), homShare(static_cast<size_t>(nAll));
  double homRefSum = 0, hetSum = 0, homVarSum = 0;
  int homRefCount = 0, hetCount = 0, homVarCount = 0, n = 0;
  // Index of the diploid genotype j1/j2 in VCF order, valid for j1 <= j2: 0/0, 0/1, 1/1 and 0/2
  // are 0, 1, 2 and 3.
  auto gIndex = [](int j1, int j2) { return j2 * (j2 + 1) / 2 + j1; };
  for (size_t s = 0; s < sampleCount(ctx); ++s) {
    if (!isCalled(ctx, s)) continue;
    const GenotypeLikelihoods& g = (*ctx.genotypeLikelihoods)[s];
    if (g.ploidy != 2) continue;
    ++n;
    for (int j2 = 0; j2 < nk; ++j2)
      for (int j1 = 0; j1 <= j2; ++j1) {
        // Looks up a pair of kept alleles under its number among all alleles: with kept {0, 2},
        // the pair 0/1 is genotype 0/2, index 3. A missing likelihood becomes log10 of zero.
        const size_t full = static_cast<size_t>(gIndex(kept[j1], kept[j2]));
        probs[gIndex(j1, j2)] = full < g.gl.size() ? g.gl[full] : -INFINITY;
      }
    // Normalised over the kept genotypes alone, so dropped alleles take no share. From here on
    // probs holds plain probabilities.
    normalizeLog10(probs.data(), probs.data() + probs.size());
    // Finds the called pair as positions in kept. A count of 2 sets both at once, and two single
    // counts fill i1 and then i2, so i1 <= i2.
    int i1 = -1, i2 = -1;
    for (int k = 0; k < nk && i2 < 0; ++k) {
      const int c = calledCount(ctx, s, kept[k]);
      if (c >= 2) {
        i1 = i2 = k;
      } else if (c == 1) {
        if (i1 < 0)
          i1 = k;
        else
          i2 = k;
      }
    }
    // When the other called allele was dropped, the one that is left stands for both.
    if (i1 >= 0 && i2 < 0) i2 = i1;
    // Two different ALTs hold no REF copy, so the sample counts as one whole non-reference
    // homozygote, whatever its likelihoods say.
    if (i1 > 0 && i2 > 0 && i1 != i2) {
      ++homVarCount;
      homVarSum += 1.0;
    } else {
      // Chooses the ALT to weigh against REF: 0/2 and 2/2 give 2, while 0/0 and a sample without a
      // called pair fall back to 1. With REF as the sole kept allele x ends at 0, and het and
      // homVar are 0.
      int x = i1 == 0 ? i2 : i1;
      if (x <= 0) x = 1;
      if (x >= nk) x = nk - 1;
      const double het = x > 0 ? probs[gIndex(0, x)] : 0, homVar = x > 0 ? probs[gIndex(x, x)] : 0,
                   homRef = probs[0];
      homRefSum += homRef;
      hetSum += het;
      homVarSum += homVar;
      // The sums take fractional probabilities, but the exact test needs whole counts, so a
      // genotype counts once it reaches half. A sample with none at 0.5 adds to no count.
      if (homRef >= 0.5) ++homRefCount;
      if (het >= 0.5) ++hetCount;
      if (homVar >= 0.5) ++homVarCount;
    }
    // Expected allele copies: a heterozygote gives one copy to each of its two alleles and a
    // homozygote two to its own, so a sample adds 2 in all.
    for (int j = 0; j < nk; ++j) {
      for (int i = 0; i < j; ++i) {
        hetShare[kept[i]] += probs[gIndex(i, j)];
        hetShare[kept[j]] += probs[gIndex(i, j)];
      }
      homShare[kept[j]] += 2.0 * probs[gIndex(j, j)];
    }
  }
  if (n == 0) return;
  if (n >= 10) {
    // p is the REF frequency and 2npq the expected heterozygotes. For 10 samples with sums of 4, 4
    // and 2, p is 0.6, the expectation is 4.8 and the coefficient is 1 - 4 / 4.8 = 0.1667.
    const double p = (homRefSum + 0.5 * hetSum) / (homRefSum + hetSum + homVarSum), q = 1 - p;
    addInfo(record, "InbreedingCoeff", "%.4f", 1 - hetSum / (2.0 * n * p * q));
    if (isInfoEnabled("AS_InbreedingCoeff")) {
      double totalShare = 0;
      if (nk == 2) {
        for (int k : kept) totalShare += hetShare[k] + homShare[k];
      } else {
        for (size_t s = 0; s < sampleCount(ctx); ++s)
          if (isCalled(ctx, s)) totalShare += (*ctx.genotypeLikelihoods)[s].ploidy;
      }
      for (int k = 1; k < nk; ++k) {
        const int j = kept[k];
        const double f = (hetShare[j] + homShare[j]) / totalShare;
        addInfo(record, "AS_InbreedingCoeff", "%.4f", 1 - hetShare[j] / (2.0 * n * f * (1 - f)));
      }
    }
  }
  const double pv = hetExcessPValue(homRefCount, hetCount, homVarCount);
  // A p-value of 0 would give infinity, so a large finite number replaces it. A p-value of 0.01
  // gives 20.0000.
  addInfo(record, "ExcessHet", "%.4f", pv == 0 ? 2147483647.0 : -10.0 * std::log10(pv));
}

// Counts from several records add up, so the merged value is their sum.
Annotator::RawData* MQZeroAnnotator::createRawData(const std::string& id) { return new rawdata::SumRawData(id); }

void MQZeroAnnotator::annotate(VCFRecord& record, AnnotationContext& ctx) {
  int counted = 0, zero = 0;
  if ((ctx.variantType == 0 || ctx.variantType == 1) && ctx.pileup) {
    for (Read* r : *ctx.pileup) {
      if (r->pos > ctx.pos) break;
      if (r->end <= ctx.pos) continue;
      Locus start = r->pos, end = r->end;
      // Bases read past the end of a short fragment do not count as coverage, so the position is
      // tested against the narrowed window.
      fragmentWindow(*r, start, end);
      if (ctx.pos < start || ctx.pos >= end) continue;
      ++counted;
      if (r->mapq == 0) ++zero;
    }
  } else if (ctx.reads && !ctx.reads->empty()) {
    for (size_t u = 0; u < ctx.reads->size(); ++u) {
      const double* row = annot::rowOf(ctx, u);
      // Without a likelihood row the read is counted; with one, a read that was not evaluated is
      // left out.
      if (row && annot::isNotEvaluated(row[0])) continue;
      ++counted;
      if ((*ctx.reads)[u].read->mapq == 0) ++zero;
    }
  }
  // No counted read leaves MQ0 out, which tells missing data apart from a true count of 0.
  if (counted) addInfo(record, "MQ0", "%d", zero);
}

// Tests whether two alleles differ by copies of one repeat unit and counts the copies for both.
// The first base is a shared anchor and is skipped. For REF "G", ALT "GCA" and following bases
// "CACAT", the unit is "CA", refCount is 4 / 2 = 2 and altCount is (2 + 4) / 2 = 3. The outputs
// are meaningful just when it returns true.
bool tandemRepeat(const char* ref, int n, const char* alt, int m, const char* after, int afterLength,
                  std::string& unit, int& refCount, int& altCount) {
  if (m == n || n < 1 || m < 1) return false;
  const char* longer = n > m ? ref : alt;
  const char* s = longer + 1;
  const int g = std::max(n, m) - 1;
  // Looks for the shortest period that divides the longer allele's tail evenly: "CACA" gives 2 and
  // "AAAA" gives 1. Without one, the whole tail is the unit.
  int u = g;
  for (int c = 1; c <= g / 2; ++c) {
    if (g % c) continue;
    bool ok = true;
    for (int k = 0; k + c < g && ok; ++k) ok = s[k] == s[k + c];
    if (ok) {
      u = c;
      break;
    }
  }
  auto match = [&](const char* t, int len) {
    int k = 0;
    while (k < len && t[k] == s[k % u]) ++k;
    return k;
  };
  // Carries on the cycle from where the allele stopped; phase is the place within the unit, so a
  // partly finished unit can be completed by the following bases.
  auto ext = [&](int phase) {
    int k = 0;
    while (k < afterLength && after[k] == s[(phase + k) % u]) ++k;
    return k;
  };
  const int refMatch = match(ref + 1, n - 1), altMatch = match(alt + 1, m - 1);
  // The bases in after start right behind the anchor and so include REF's own tail. Its units
  // would count twice, and base takes them off once from both alleles.
  const int base = refMatch / u;
  if (refMatch != n - 1) return false;
  refCount = (refMatch + ext(refMatch % u)) / u - base;
  // An ALT that breaks the pattern is not joined to the following bases, so just its own whole
  // units count.
  altCount = altMatch == m - 1 ? (altMatch + ext(altMatch % u)) / u - base : altMatch / u - base;
  if (refCount == 0 || altCount == 0) return false;
  unit.assign(s, static_cast<size_t>(u));
  return true;
}

void TandemRepeatAnnotator::annotate(VCFRecord& record, AnnotationContext& ctx) {
  const std::vector<Allele>& alts = *ctx.alts;
  const Allele& ref = *ctx.ref;
  const char* after = nullptr;
  int afterLength = 0;
  // The range test comes before the subtraction, so from cannot fall below zero. Without a window
  // afterLength stays 0 and the alleles' own bases alone decide.
  if (ctx.refWindow && ctx.pos + 1 >= ctx.refStart && ctx.pos + 1 <= ctx.refEnd) {
    const size_t from = ctx.pos + 1 - ctx.refStart;
    if (from <= ctx.refWindow->size()) {
      after = ctx.refWindow->data() + from;
      afterLength = static_cast<int>(ctx.refWindow->size() - from);
    }
  }
  std::string unit;
  int refCount = 0;
  std::vector<int> altCounts;
  if (ref.isSymbolic()) return;
  for (const Allele& a : alts) {
    // A symbolic ALT (the gVCF's <NON_REF>) has no bases to repeat a unit: the call's
    // real ALTs alone describe the repeat, as they do without it.
    if (a.length == 0 || a.isSymbolic()) continue;
    int rc = 0, ac = 0;
    // One kept ALT that is no repeat ends the annotation for the whole record; nothing has been
    // written up to this point.
    if (!tandemRepeat(ref.bases, ref.length, a.bases, a.length, after, afterLength, unit, rc, ac)) return;
    refCount = rc;
    altCounts.push_back(ac);
  }
  // A call without a kept ALT has no repeat to describe.
  if (altCounts.empty()) return;
  addInfo(record, "RU", "%s", unit.c_str());
  if (isInfoEnabled("STR")) record.setInfoFlag("STR", true);
  addInfo(record, "RPA", "%d", refCount);
  for (int c : altCounts) addInfo(record, "RPA", "%d", c);
}

// Characters other than upper-case A, C, G and T count on neither side. 30 G or C against 70 A or
// T gives 30.00, and the test on gc avoids 0 / 0 when the window is absent or has no such bases.
void GCContentAnnotator::annotate(VCFRecord& record, AnnotationContext& ctx) {
  int at = 0, gc = 0;
  if (ctx.refWindow) {
    for (char c : *ctx.refWindow) {
      if (c == 'A' || c == 'T')
        ++at;
      else if (c == 'C' || c == 'G')
        ++gc;
    }
  }
  addInfo(record, "GC", "%.2f", gc > 0 ? 100.0 * gc / (gc + at) : 0.0);
}

}  // namespace galvorin
