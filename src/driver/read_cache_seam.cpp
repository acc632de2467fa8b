/*
 * Forwards the walker's calls to ReadCache and tolerates a null cache: pointers come back null,
 * counts zero, and advancing does nothing.
 */
#include "driver/read_cache_seam.h"

#include <algorithm>
#include <climits>

#include "readdata/bam/read_cache.h"

namespace galvorin {

ReadCache* cloneReadCache(ReadCache* cache, FAHandle* reference) {
  return cache ? cache->clone(reference) : nullptr;
}
// Deleted here because the header only forward-declares ReadCache.
void deleteReadCache(ReadCache* cache) { delete cache; }
const Contig* readCacheSetContig(ReadCache* cache, const char* contig) {
  return cache ? cache->setContig(contig) : nullptr;
}
void readCacheAdvance(ReadCache* cache, Locus dropBefore, Locus fillTo) {
  if (cache) cache->advance(dropBefore, fillTo);
}
// Capped before narrowing to int: 3000000000 becomes 2147483647, not a negative batch size.
size_t readCacheFillUnmapped(ReadCache* cache, size_t n) {
  if (!cache) return 0;
  return static_cast<size_t>(cache->fillUnmapped(static_cast<int>(std::min<size_t>(n, INT32_MAX))));
}
uint64_t readCacheProcessedCount(const ReadCache* cache) {
  return cache ? static_cast<uint64_t>(cache->processedCount()) : 0;
}

}  // namespace galvorin
