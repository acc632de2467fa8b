// Phase sets of nearby somatic events of one Somarix region.
//
// selectHaplotypes picks, greedily, the haplotypes that best explain the region's
// reads. The phaser describes each called event by the selected haplotypes whose state
// (carrying the event's allele or not) differs from an anchor haplotype's, groups the
// events by that pattern (germline-flagged events apart, somatic groups joined to the
// nearest germline group whose pattern contains theirs or is contained in it) and
// gives every group of two or more records one FORMAT PID ("POS_REF_ALT" of its first
// record) and a PGT of 0|1 or 1|0 by the side of the anchor the event lies on.
//
// The anchor is never haplotype 0 (the first haplotype of the region is excluded on
// purpose, so a region with only haplotype 0 selected has no anchor: every pattern is
// then the set of selected haplotypes carrying the allele). Everything lives for one
// region call on the calling engine's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace somarix {

// marks[h] = 1 for a selected haplotype. matrix holds nReads rows of nHaps log10
// likelihoods (a row starting with NaN has none); threshold is prune_factor.
void selectHaplotypes(size_t nReads, size_t nHaps, const std::vector<double>& matrix, std::vector<int32_t>& marks,
                      int32_t threshold);

class TNPhaser {
 public:
  virtual ~TNPhaser() = default;
  // One called record (the last of the record list): the site's alternate alleles
  // (length 0 for those not called), the haplotypes carrying each allele (REF first)
  // and whether the record carries germline_risk.
  virtual void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaplotypes,
                   bool germline) = 0;
  // Writes PID/PGT of the groups for one sample column and adds their spans.
  virtual void phase(const std::string& sample) = 0;
};

class BuggyTNPhaser : public TNPhaser {
 public:
  BuggyTNPhaser(size_t nHaplotypes, std::vector<VCFRecord>& records, const std::vector<int32_t>& marks)
      : nHaps_(nHaplotypes), records_(records), marks_(marks) {}
  void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaplotypes,
           bool germline) override;
  void phase(const std::string& sample) override;
  // The sum, over both phase calls, of the POS span of every phased group.
  int32_t spanTotal() const { return spanTotal_; }

 private:
  using Pattern = std::vector<bool>;
  size_t nHaps_;
  std::vector<VCFRecord>& records_;
  const std::vector<int32_t>& marks_;
  int32_t spanTotal_ = 0;
  const size_t excludedAnchor_ = 0;
  std::vector<Pattern> patterns_;
  std::vector<int32_t> entries_;  // 1-based record number, negative when the anchor lacks the allele
  std::vector<bool> germline_;
};

}  // namespace somarix
}  // namespace galvorin
