// Narrowing an assembled active region to the variation its haplotypes carry: the
// region to genotype, a padded region around it, and the haplotypes cut to a window
// around that, de-duplicated.
//
// Spans are half-open GenomeLoc values on the region's contig. Errors met while one
// haplotype is listed or cut (its events, an unsupported CIGAR op, missing alignment
// bounds) leave only that haplotype out; they are logged at ERROR (tag "Trimmer") when
// a debug stream is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/assembler/haplotype.h"

namespace galvorin {

struct RegionTrimmer {
  int32_t indelPadding = 150;  // padding when a non-SNP event overlaps the region
  int32_t snpPadding = 20;     // padding when only SNPs do
  int32_t maxExtension = 25;   // how far the padded span may reach beyond the region
  bool protectIndels = false;  // keep padded-region edges out of indel / clip events
  bool padDeletions = false;   // widen the cutting window by the haplotypes' deletions
  // With protectIndels: an indel inside a tandem repeat protects the whole repeat, so
  // that the window (and the reads cut to it) reach the unique bases on both sides,
  // where alone reads tell how many units a haplotype holds.
  bool protectRepeats = false;
  // With protectIndels: an edge moved off an indel (or repeat) keeps padding beyond it
  // (the region's own, at least snpPadding). Reads cut right at a long deletion's end
  // tell its haplotype from the reference by a base or two only.
  bool padPastIndels = false;

  // New haplotypes are appended to `trimmed` (owned by the caller, bases owned by the
  // haplotypes). With no event at all nothing is written and nothing appended.
  void trimActiveRegion(const GenomeLoc& region, int32_t maxExtendStep, const Haplotype& refHaplotype,
                        const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                        GenomeLoc& activeRegion, GenomeLoc& paddedRegion, std::vector<Haplotype*>& trimmed,
                        bool confineToVariation, FILE* debug) const;
  void trimActiveRegion(const GenomeLoc& region, int32_t maxExtendStep, const Haplotype& refHaplotype,
                        const std::vector<Haplotype*>& haplotypes, GenomeLoc& activeRegion,
                        GenomeLoc& paddedRegion, std::vector<Haplotype*>& trimmed, bool confineToVariation,
                        FILE* debug) const;
};

// Cuts `h` to the reference window [s, e) (absolute positions inside h's span). Returns
// null when the cut would begin or end with an indel; throws std::runtime_error for an
// unsupported op or a window the CIGAR never reaches.
Haplotype* trimHaplotypeToWindow(const Haplotype& h, int32_t s, int32_t e);

}  // namespace galvorin
