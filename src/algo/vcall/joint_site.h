// The merge of one position's gVCF records into one site, as ZAVAdaziv's engines do it:
// the records of all inputs at the position become one allele list (REF the longest
// REF starting there, every ALT re-expressed against it, deletions running through
// the position as "*", breakends joined by their haplotypes), pruned to the ALT limit
// by summed evidence, and every sample's PL, AD, SAC and depth re-indexed to the
// merged order.
//
// Kept apart from the engine so that it can be driven record by record (unit tests,
// the fuzz target) without a traversal: it needs only the parsed records, the sample
// maps and ploidies, and the reference base at the position.
//
// Inputs are untrusted text. A PL, AD or SAC list of the wrong length or with a
// non-number, or a GT whose ploidy over the merged alleles gives more genotypes than a
// site may take (genotypes x ploidy above 2 x 10^7), throws MalformedRecord naming the
// input and the key;
// every allele index stays inside the merged list whatever the records hold.
//
// Thread-safety: one merger per engine; the sample maps and ploidies it refers to are
// read-only during the traversal.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algo/calling/genotype.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

namespace zavadaziv {

// Index of a genotype, given as ascending allele numbers, in VCF genotype order.
int genotypeIndexOf(const std::vector<int>& sortedAlleles);
// Number of genotypes of `alleles` alleles (REF included) at `ploidy`.
long genotypeCount(int alleles, int ploidy);
// The query-range clip of a BAM-encoded CIGAR: keeps what lies over query [a, b);
// returns the reference offset of query position a.
int clipCigar(std::vector<uint32_t>& cigar, int a, int b);

}  // namespace zavadaziv

namespace joint {

// One input allele at the current site: bytes in the record text (or a code byte, or
// the extension buffer) and its number in the merged list (0 NON_REF, -1 neither a
// merged allele itself nor NON_REF, k >= 1 the k-th merged ALT).
struct SiteAllele {
  const char* bases = nullptr;
  int length = 0;
  int index = 0;
  bool nonRef() const { return length == 1 && bases[0] == kNonRefAllele.bases[0]; }
  bool star() const { return length == 1 && bases[0] == '*'; }
  bool symbolic() const { return length == 1 && static_cast<unsigned char>(bases[0]) < 32; }
};

// One input's record at the current position (src null: none).
struct SiteEvent {
  const VCFCache::Event* src = nullptr;
  const char* ref = nullptr;
  int refLength = 0;
  bool starts = false;
  std::vector<SiteAllele> alts;
};

// A sample's allele-dependent FORMAT values in merged order.
struct GenotypeAttr {
  std::vector<int> ad;
  std::vector<int> sac;
  int dp = 0;
  std::vector<std::pair<std::string, std::string>> others;
};

// A record whose list under `key` cannot be used; what() tells why.
struct MalformedRecord : std::runtime_error {
  MalformedRecord(size_t input, std::string key, const std::string& what)
      : std::runtime_error(what), input(input), key(std::move(key)) {}
  size_t input;
  std::string key;
};

// What makes a header unfit as a joint-calling input, or "" when it is fit: not a gVCF
// (no NON_REF ALT line, END INFO line or GVCFBlock lines), or, when `complete` is false
// or the header names no sample, no "#CHROM" line naming the sample columns.
std::string gvcfInputProblem(const VCFHeader& header, bool complete);

// Number of "/"- or "|"-separated items of a GT value (0 for an empty one).
int gtPloidy(const char* b, const char* e);
// Trailing bases the allele shares with REF, at most allele length - 1.
int sharedTail(const char* a, int an, const char* r, int rn);

class SiteMerger {
 public:
  struct Limits {
    int max_alt_alleles = 100;  // 0: no limit
    int min_bnd_overlap = 20;
  };

  // sampleMaps[i][k]: output sample of input i's k-th column, or -1. ploidies: one per
  // output sample. variantMode: a position without any ALT makes no site (else a
  // "<NON_REF>" placeholder site).
  SiteMerger(const Limits& limits, std::vector<std::vector<int>> sampleMaps, const std::vector<int>& ploidies,
             size_t samples, bool variantMode);

  // Sets input i's record at p (null: none); the record must outlive the site.
  void makeEvent(size_t input, const VCFCache::Event* ev, uint32_t p);
  // Builds the merged allele list from the events; refBase: the reference base at
  // the position.
  // False when the position makes no site.
  bool build(const char* refBase);
  // Cuts the merged ALTs to the limit by summed evidence.
  void prune();
  // Re-indexes every sample's likelihoods and FORMAT values; throws MalformedRecord.
  void reindex();

  bool starIsLast() const { return !alts.empty() && alts.back().length == 1 && alts.back().bases[0] == '*'; }

  Limits limits;
  std::vector<std::vector<int>> sampleMaps;
  const std::vector<int>& ploidies;
  bool variantMode;
  std::vector<SiteEvent> events;
  std::vector<std::vector<int>> alleleMaps;  // per input: merged index -> record allele
  std::vector<GenotypeLikelihoods> gls;      // per output sample
  std::vector<GenotypeAttr> attrs;           // per output sample
  Allele ref;
  std::vector<Allele> alts;  // length 0: dropped
  std::vector<std::string> bndhaps;
  bool snpLike = false;
  bool placeholder = false;

 private:
  void mergeBndHap();
  void mergeGenotypes(size_t input);

  std::vector<char> ext_;
  std::vector<std::pair<const char*, const char*>> fields_;
  std::vector<long> numbers_;
};

}  // namespace joint
}  // namespace galvorin
