/*
 * Looks for two signs that sequence is joined to a distant place in the reference. One function
 * walks a haplotype's CIGAR and searches the reference for each long insertion. The other places
 * the clipped ends of reads by exact search, counts reads per place and returns the largest start
 * with enough of them, or -1.
 */
#include "algo/assembler/far_junction.h"

#include <algorithm>
#include <map>

namespace galvorin {

bool insertsDisplacedReference(const Haplotype& hap, std::string_view reference, int64_t referenceStart,
                               size_t minLength) {
  if (hap.isRef) return false;
  int64_t r = hap.loc.start, h = 0;
  for (uint32_t e : hap.cigar) {
    const uint32_t op = cigarOp(e), len = cigarLen(e);
    if (op == kCigarI && len >= minLength && h + len <= static_cast<int64_t>(hap.len)) {
      const std::string_view ins(hap.bases + h, len);
      bool elsewhere = false, tandem = false;
      for (size_t at = reference.find(ins); at != std::string_view::npos; at = reference.find(ins, at + 1)) {
        const int64_t j = referenceStart + static_cast<int64_t>(at);
        // A copy that overlaps or touches the insertion point counts as tandem and rules this
        // insertion out: with r = 1000 and len = 20, these are the starts from 980 to 1000.
        if (j >= r - static_cast<int64_t>(len) && j <= r) tandem = true;
        else elsewhere = true;
      }
      if (elsewhere && !tandem) return true;
    }
    if (cigarConsumesRead(op)) h += len;
    if (op == kCigarM || op == kCigarD || op == kCigarEq || op == kCigarX || op == kCigarN) r += len;
  }
  return false;
}

int64_t clippedDeletionFarEnd(const std::list<Read*>& reads, std::string_view reference, int64_t referenceStart,
                              size_t minClip, int64_t minGap, int minReads) {
  std::map<int64_t, int> places;  // reads by where their clipped bases start in the reference
  for (Read* r : reads) {
    if (!r || r->nCigar == 0 || r->length <= 0) continue;
    const uint32_t last = r->cigar[r->nCigar - 1];
    if (cigarOp(last) != kCigarS) continue;
    const int64_t clip = cigarLen(last);
    if (clip < static_cast<int64_t>(minClip) || clip > r->length) continue;
    const int64_t from = static_cast<int64_t>(r->end) - referenceStart;
    if (from < 0 || from >= static_cast<int64_t>(reference.size())) continue;
    const std::string_view seed(r->getBases() + (r->length - clip), minClip);
    const size_t at = reference.find(seed, static_cast<size_t>(from));
    // The seed has to occur exactly once from the read's end onward; a second hit would leave the
    // far end ambiguous, so such a read is not counted.
    if (at == std::string_view::npos || reference.find(seed, at + 1) != std::string_view::npos) continue;
    const int64_t start = referenceStart + static_cast<int64_t>(at);
    if (start - static_cast<int64_t>(r->end) >= minGap) ++places[start];
  }
  int64_t end = -1;
  for (const auto& [start, n] : places)
    if (n >= minReads) end = std::max(end, start);
  return end;
}

}  // namespace galvorin
