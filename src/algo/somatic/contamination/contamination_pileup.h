// The pileup pieces of the ContaminationAssessment engine, for the engine, the unit
// tests and the benchmark: one read's base at a site, the per-position site record, the
// per-category selection and the likelihood step of one (site, category).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/somatic/contamination/contamination_assessment.h"

namespace galvorin {

class Read;

namespace contamination {

constexpr uint32_t kPileupPassQual = 1;  // BQ >= min_base_qual and MQ >= min_map_qual
constexpr uint32_t kPileupSelected = 2;  // selected for the category being evaluated

// One read's base at one site (the read is not owned; valid for the window).
struct PileupBase {
  const Read* read = nullptr;
  uint8_t code = 4;   // kAcgtCodes of the base: 0..3 A, C, G, T, 4 other
  uint8_t qual = 0;
  uint32_t flags = 0;
  int32_t category = -1;  // the read's category (ContaminationAssessment::categoryOf)
};

// A window position: reference base, the genotype record's ALT base, the population's
// alleles.
struct PositionInfo {
  char ref = 'N';
  char gtAlt = 0;
  PopulationAlleles pop;
};

// Clears flag 2 everywhere, then sets it on the entries of `category` with a base code
// of at most 3 and flag 1, counting them per base code and in total.
void selectCategory(std::vector<PileupBase>& list, int category, int counts[4], int& total);

// The likelihood step of one (site, category): d.logLik (bins zeros first) and d.popFit
// from the selected entries, in list order: minor-allele and major-allele bases add
// their terms, other bases nothing.
void addSiteLikelihoods(const std::vector<PileupBase>& list, const PositionInfo& info, int bins, SiteTerms& terms,
                        ContaminationData& d);

// "%s %d %d %d" (read name, MQ, the base letter's code, BQ) for each entry whose flags
// hold all of mask, sorted as byte strings, one per line, then "Total cnt = %lu\n". A
// base of code 4 prints as 'N' (78).
void dumpSiteBases(const std::vector<PileupBase>& list, uint32_t mask, std::FILE* out);

}  // namespace contamination
}  // namespace galvorin
