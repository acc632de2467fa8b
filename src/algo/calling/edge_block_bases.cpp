/*
 * Trims a waiting block's reference bases to the first one and later reads them back, with the
 * dropped count passing between the two calls through the caller.
 */
#include "algo/calling/edge_block_bases.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/error_catalog.h"
#include "readdata/reference/fasta.h"
#include "readdata/vcf/gq_block.h"

namespace galvorin {

uint32_t dropBlockBases(GQBlock& block, FAHandle& reference, const char* contig) {
  const size_t held = block.refBases.size();
  if (held < 2 || !block.isSet() || held > block.size()) return 0;
  std::vector<char> bases(held);
  const int n = reference.fetch(contig, block.start, static_cast<Locus>(block.start + held), bases.data());
  // The sign is tested first because a negative result would turn into a huge size_t.
  if (n < 0 || static_cast<size_t>(n) != held || std::memcmp(bases.data(), block.refBases.data(), held) != 0) return 0;
  // Swapping with a fresh vector releases the storage; a resize to 1 would keep the capacity.
  std::vector<char>(1, block.refBases[0]).swap(block.refBases);
  return static_cast<uint32_t>(held);
}

void restoreBlockBases(GQBlock& block, uint32_t held, FAHandle& reference, const char* contig) {
  if (held == 0) return;
  // The fetch overwrites all `held` bases from block.start, so the start must not move between
  // drop and restore.
  block.refBases.resize(held);
  const int n = reference.fetch(contig, block.start, static_cast<Locus>(block.start + held), block.refBases.data());
  if (n < 0 || static_cast<uint32_t>(n) != held)
    throw std::runtime_error(formatError("%s: Failed to read the bases %s:%u-%u for a gVCF block again\n",
                                         reference.path().c_str(), contig, block.start + 1, block.start + held));
}

}  // namespace galvorin
