// The walker's use of the read cache, in one place.
//
// A run without read inputs has no cache: the run context's and the walker's cache
// pointers are null and none of these is called. The read-cache unit fills in these
// bodies when it lands; until then a run with inputs is refused at start-up, so the
// walker never reaches them with a cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "readdata/reference/interval.h"

namespace galvorin {

class ReadCache;
class FAHandle;

// A clone for one walker, reading through `reference` (may be null); null on failure.
ReadCache* cloneReadCache(ReadCache* cache, FAHandle* reference);
void deleteReadCache(ReadCache* cache);
// Switches the cache to `contig`; the contig record, or null when the cache does not
// know it.
const Contig* readCacheSetContig(ReadCache* cache, const char* contig);
// Drops reads that end before `dropBefore` and loads reads that start before `fillTo`.
void readCacheAdvance(ReadCache* cache, Locus dropBefore, Locus fillTo);
// Loads the next batch of at most `n` unplaced reads; the batch size.
size_t readCacheFillUnmapped(ReadCache* cache, size_t n);
// Reads handed out so far.
uint64_t readCacheProcessedCount(const ReadCache* cache);

}  // namespace galvorin
