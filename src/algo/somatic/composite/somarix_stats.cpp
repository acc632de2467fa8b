/*
 * Turns the per-read log10 likelihoods of a site into a normal genotype, allele fractions and
 * log-odds scores, beside small calculations for thresholds, quality and distances. calcTNInfo
 * adds into its TNInfo, so it needs a newly built one, and it must run before alleleLods, which
 * subtracts the sums. Its passes build on each other: the normal's genotype gives each tumor read
 * a germline likelihood, that gives the allele counts and fractions, and the fractions weigh the
 * final sums. The other functions work on their arguments alone.
 */
#include "algo/somatic/composite/somarix_stats.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "algo/annotator/strand_bias.h"
#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/haplotype/devuroderadu.h"
#include "base/logmath.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace somarix {

namespace {

// Subtracting this halves a likelihood: each allele of a diploid genotype is taken to give half of
// the reads.
const double kLog10Two = std::log10(2.0);

// log10(f 10^a + (1 - f) 10^b); an f of 0 leaves b alone.
double mixture(double f, double a, double b) { return log10AddPow10(std::log10(f) + a, std::log10(1 - f) + b); }

void traceValues(const char* title, const std::vector<double>& values, const char* fmt) {
  std::fputs(title, stderr);
  for (double v : values) std::fprintf(stderr, fmt, v);
  std::fputc('\n', stderr);
}

}  // namespace

void calcTNInfo(const somatic::EventReads& ev, int mask, double tumorFloor, double normalFloor, TNInfo& info,
                int dbg) {
  const size_t n = ev.clips.size(), W = ev.width, A = W - 1;
  // Every bit of mask must be set: with mask 3, a status of 1 is refused and 7 is taken.
  auto takesPart = [&](size_t r) { return (ev.status[r] & mask) == mask; };

  // Genotype (i, j) equals (j, i), so only cells with j >= i are filled. The others stay 0, which
  // would beat the usual negative sums, so the search below must skip them too.
  std::vector<double> grid(W * W, 0.0);
  for (size_t r = 0; r < n; ++r) {
    if (!takesPart(r) || ev.isTumor(r)) continue;
    const double* L = ev.row(r);
    for (size_t i = 0; i < W; ++i)
      for (size_t j = i; j < W; ++j) grid[i * W + j] += log10AddPow10(L[i] - kLog10Two, L[j] - kLog10Two);
  }
  // The strict comparison keeps the first of equal genotypes. Without normal reads all cells are 0
  // and the result is 0/0, homozygous reference.
  size_t bi = 0, bj = 0;
  for (size_t i = 0; i < W; ++i)
    for (size_t j = i; j < W; ++j)
      if (grid[i * W + j] > grid[bi * W + bj]) {
        bi = i;
        bj = j;
      }
  info.besti = static_cast<int32_t>(bi);
  info.bestj = static_cast<int32_t>(bj);
  const bool trace = (dbg & 0x100) != 0;
  if (trace) std::fprintf(stderr, "besti=%d bestj=%d bestL=%f\n", info.besti, info.bestj, grid[bi * W + bj]);

  // The tumor's germline likelihood under the normal's genotype; normal reads keep REF.
  std::vector<double> germline(n);
  for (size_t r = 0; r < n; ++r) {
    const double* L = ev.row(r);
    germline[r] = L[0];
    if ((bi != 0 || bj != 0) && takesPart(r) && ev.isTumor(r))
      germline[r] = bi == bj ? L[bi] : log10AddPow10(L[bi] - kLog10Two, L[bj] - kLog10Two);
  }

  for (size_t r = 0; r < n; ++r) {
    if (!takesPart(r) || !ev.isTumor(r)) continue;
    for (size_t k = 1; k <= A; ++k) {
      const double d = ev.row(r)[k];
      // Each allele is tested alone against the germline value, so one read can count for several
      // alleles. With germline -5.0, an allele at -2.0 adds to altCount, one at -8.0 to refCount
      // and one at -5.05 to neither. An allele for which the normal is homozygous differs by 0 and
      // gets no counts.
      if (std::fabs(germline[r] - d) < 0.1) continue;
      if (germline[r] > d)
        ++info.refCount[k - 1];
      else
        ++info.altCount[k - 1];
    }
  }
  for (size_t k = 0; k < A; ++k) {
    const int32_t sum = info.altCount[k] + info.refCount[k];
    // Without a deciding read the fraction stays 0 and the floors below take over; 3 alt and 7 ref
    // reads give 0.3.
    if (sum > 0) info.AF[k] = static_cast<double>(info.altCount[k]) / sum;
  }

  for (size_t r = 0; r < n; ++r) {
    if (!takesPart(r)) continue;
    const double* L = ev.row(r);
    const double g = germline[r];
    if (ev.isTumor(r)) {
      info.tumorGL[0] += g;
      // With a fraction of 0.3 above the floor, the allele's likelihood weighs 0.3 and the
      // germline's 0.7.
      for (size_t k = 1; k <= A; ++k) info.tumorGL[k] += mixture(std::max(info.AF[k - 1], tumorFloor), L[k], g);
      continue;
    }
    // Reads of mapping quality 0 may belong anywhere: they weigh on the fraction model
    // only, never on the heterozygous test.
    const bool placed = ev.clips[r].read->mapq > 0;
    info.normalGLF[0] += g;
    if (placed) info.normalGL[0] += g;
    for (size_t k = 1; k <= A; ++k) {
      // For a normal read g is its REF likelihood, so this is the even mix of a REF/k
      // heterozygote.
      if (placed) info.normalGL[k] += log10AddPow10(L[k], g) - kLog10Two;
      info.normalGLF[k] += mixture(std::max(info.AF[k - 1], normalFloor), L[k], g);
    }
  }
  if (trace) {
    traceValues("Calculated allelic fraction :", info.AF, "\t%.6f");
    traceValues("Calculated tumorGLs :", info.tumorGL, "\t%.6f");
    traceValues("Calculated normalGLs :", info.normalGL, "\t%.6f");
    traceValues("Calculated normalGLFs :", info.normalGLF, "\t%.6f");
  }
}

// k must be at least 1: the likelihood sums hold the base model at index 0, while AF and the
// counts start with the first alternate allele. The signs are opposed: a high tlod speaks for the
// allele in the tumor, a high nlod against it in the normal. Tumor sums of -20 (germline) and
// -13.7 (allele) give a tlod of 6.3.
AlleleLods alleleLods(const TNInfo& info, size_t k) {
  AlleleLods out;
  out.tlod = info.tumorGL[k] - info.tumorGL[0];
  out.nlod = info.normalGL[0] - info.normalGL[k];
  out.nlodf = info.normalGLF[0] - info.normalGLF[k];
  out.af = info.AF[k - 1];
  out.afdp = info.refCount[k - 1] + info.altCount[k - 1];
  return out;
}

bool germlineAtRisk(const std::vector<const VCFCache::Event*>* dbsnp,
                    const std::vector<std::vector<const VCFCache::Event*>>& cosmic, Locus p, int dbg) {
  const bool known = dbsnp && somatic::anyStartsAt(*dbsnp, p);
  const bool inCosmic = anyFileStartsAt(cosmic, p);
  const bool risk = known && !inCosmic;
  if (dbg & 0x100)
    std::fprintf(stderr, "dbsnp %c cosmic %c germlineAtRisk %c\n", known ? 't' : 'f', inCosmic ? 't' : 'f',
                 risk ? 't' : 'f');
  return risk;
}

double normalLodThreshold(const DAdavoziruruRazoBase::Param& param, bool haveNormal, bool atRisk, int dbg) {
  if (!haveNormal) return -DBL_MAX;
  const double t = atRisk ? static_cast<double>(param.min_dbsnp_normal_lod) : param.min_normal_lod;
  if (dbg & 0x100) std::fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", t);
  return t;
}

bool candidatePasses(const DAdavoziruruRazoBase::Param& param, double tlod, double nlod, bool haveNormal,
                     bool givenMode) {
  if (givenMode) return true;
  // A score equal to its limit passes.
  return tlod >= static_cast<double>(param.min_init_tumor_lod) && (!haveNormal || nlod >= param.min_init_normal_lod);
}

double callQuality(double tlodMargin, double nlodMargin, bool haveNormal) {
  // The margins become odds of error and then a probability. A tumor margin of 1 alone gives 0.1 /
  // 1.1 = 0.091 and a quality of about 10.4; a normal margin of 1 beside it gives 0.2 / 1.2 and
  // about 7.8. A lone margin of 400 underflows to 0 and returns 4000.
  const double t = std::pow(10.0, -tlodMargin);
  double p;
  if (!haveNormal) {
    p = t / (t + 1);
  } else {
    const double n = std::pow(10.0, -nlodMargin);
    p = (t + n) / (n + t + 1);
  }
  return p == 0 ? 10 * tlodMargin : -10 * std::log10(p);
}

double tumorNormalPValue(int32_t tumorDepth, int32_t normalDepth, int32_t tumorAlt, int32_t normalAlt) {
  return fisherExactTest(2000, StrandTable{tumorDepth, normalDepth, tumorAlt, normalAlt}, true);
}

int32_t roundedCount(int32_t depth, double fraction) { return static_cast<int32_t>(std::round(depth * fraction)); }

// Positions 100, 103 and 110 give maxEd 10, the span from the first record, and minEd 3, 3 and 7,
// the distance to the nearer neighbour.
EventDistances eventDistances(const std::vector<Locus>& positions) {
  EventDistances out;
  const size_t n = positions.size();
  out.count = static_cast<int32_t>(n);
  if (n < 2) return out;
  auto pos = [&](size_t i) { return static_cast<int64_t>(positions[i]); };
  int64_t maxEd = pos(1) - pos(0);
  for (size_t j = 2; j < n; ++j) {
    const int64_t d = pos(j) - pos(0);
    if (d != 0 && d > maxEd) maxEd = d;
  }
  out.maxEd = static_cast<int32_t>(maxEd);
  out.minEd.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // -1 marks the first record, which has no left neighbour; ascending positions never give a
    // negative distance.
    int64_t ed = i > 0 ? pos(i) - pos(i - 1) : -1;
    if (i + 1 < n) {
      const int64_t next = pos(i + 1) - pos(i);
      if (ed == -1 || next < ed) ed = next;
    }
    out.minEd[i] = static_cast<int32_t>(ed);
  }
  return out;
}

bool anyFileStartsAt(const std::vector<std::vector<const VCFCache::Event*>>& files, Locus p) {
  for (const auto& events : files)
    if (somatic::anyStartsAt(events, p)) return true;
  return false;
}

bool annotateDbsnpId(const std::vector<const VCFCache::Event*>& dbsnp, Locus p, VCFRecord& record,
                     const Allele& siteRef, const Allele& alt) {
  // Without a match the record is left as it was, including an ID it may already hold.
  const VCFCache::Event* e = devu::matchDbsnp(dbsnp, p, siteRef, alt);
  if (!e) return false;
  record.id = e->idText();
  record.setInfoFlag("DB", true);
  return true;
}

}  // namespace somarix
}  // namespace galvorin
