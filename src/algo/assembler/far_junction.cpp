#include "algo/assembler/far_junction.h"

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

}  // namespace galvorin
