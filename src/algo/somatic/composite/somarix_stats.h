// The somatic statistics of one site of the Somarix SNV/indel detector: tumor and
// normal likelihoods per allele under the best normal genotype (TNInfo), the LOD
// scores, the candidate test, the normal LOD threshold of germline-risk sites, QUAL,
// the Fisher p-values of the tumor/normal tables, the region's event count and
// distances, and the known-site lookups (panel of normals, dbSNP ID).
//
// Inputs are plain: the site's reads as somatic::EventReads (rows of A + 1 log10
// likelihoods, REF first; the category masks of somarix_downsample.h), counts, the
// parameter record, and the events a VCF cache returned for [p, p + 1). Everything is
// pure apart from the traces of debug bit 0x100 on standard error.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "algo/somatic/composite/somarix_options.h"
#include "algo/somatic/haplotype/somatic_event.h"
#include "readdata/reference/locus.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace somarix {

// Tumor and normal likelihoods of one read category for the A alternate alleles of a
// site. Index 0 of the GL vectors is the germline (tumor) or homozygous-reference
// (normal) model, k the allele k model.
struct TNInfo {
  explicit TNInfo(size_t nAlts)
      : AF(nAlts, 0.0), refCount(nAlts, 0), altCount(nAlts, 0), tumorGL(nAlts + 1, 0.0), normalGL(nAlts + 1, 0.0),
        normalGLF(nAlts + 1, 0.0) {}
  int32_t besti = -1, bestj = -1;  // the best normal genotype
  std::vector<double> AF;
  std::vector<int32_t> refCount, altCount;
  std::vector<double> tumorGL;    // germline vs allele k at the tumor's fraction
  std::vector<double> normalGL;   // hom-ref vs het k (reads of mapping quality above 0)
  std::vector<double> normalGLF;  // hom-ref vs allele k at the tumor's fraction (floored)
};

// Fills info from the reads whose status holds every bit of mask: the normal's best
// genotype, the tumor's per-read germline likelihood under it, counts and fraction per
// allele (margins below 0.1 count for neither), and the likelihood sums. tumorFloor and
// normalFloor bound the fractions the mixtures use.
void calcTNInfo(const somatic::EventReads& reads, int mask, double tumorFloor, double normalFloor, TNInfo& info,
                int dbg);

// The per-allele values of allele k (1-based column) of a TNInfo.
struct AlleleLods {
  double tlod = 0, nlod = 0, nlodf = 0, af = 0;
  int32_t afdp = 0;
};
AlleleLods alleleLods(const TNInfo& info, size_t k);

// Whether a site is a germline risk: dbSNP (when given) has an event starting at p and
// no COSMIC file does. Null dbsnp means no dbSNP file.
bool germlineAtRisk(const std::vector<const VCFCache::Event*>* dbsnp,
                    const std::vector<std::vector<const VCFCache::Event*>>& cosmic, Locus p, int dbg);
// min_dbsnp_normal_lod at a risk site, else min_normal_lod; without a normal sample the
// lowest finite double, which every NLOD passes.
double normalLodThreshold(const DAdavoziruruRazoBase::Param& param, bool haveNormal, bool atRisk, int dbg);

// The candidate test: TLOD at min_init_tumor_lod and, with a normal, NLOD at
// min_init_normal_lod; every allele passes in given-alleles mode.
bool candidatePasses(const DAdavoziruruRazoBase::Param& param, double tlod, double nlod, bool haveNormal,
                     bool givenMode);

// -10 log10 of the chance the call is wrong given both margins; 10 x the TLOD margin
// when that chance underflows to 0.
double callQuality(double tlodMargin, double nlodMargin, bool haveNormal);

// One-sided Fisher p-value of the table (tumor depth, normal depth / tumor alt, normal
// alt), scaled above 2 x 2000 reads.
double tumorNormalPValue(int32_t tumorDepth, int32_t normalDepth, int32_t tumorAlt, int32_t normalAlt);
// depth x fraction rounded half away from zero.
int32_t roundedCount(int32_t depth, double fraction);

// ECNT, MIN_ED and MAX_ED of a region's remaining records (ascending positions).
struct EventDistances {
  int32_t count = 0;
  std::vector<int32_t> minEd;  // per record; empty for fewer than two records
  int32_t maxEd = 0;
};
EventDistances eventDistances(const std::vector<Locus>& positions);

// Whether any file's events (each for [p, p + 1)) hold one starting exactly at p.
bool anyFileStartsAt(const std::vector<std::vector<const VCFCache::Event*>>& files, Locus p);

// Sets the record's ID and INFO DB from the first dbSNP event at p whose REF equals
// siteRef and one of whose ALT items equals alt (symbolic texts through their code).
// alt is the candidate's ALT as padded to siteRef's length. Returns whether it matched.
bool annotateDbsnpId(const std::vector<const VCFCache::Event*>& dbsnp, Locus p, VCFRecord& record,
                     const Allele& siteRef, const Allele& alt);

}  // namespace somarix
}  // namespace galvorin
