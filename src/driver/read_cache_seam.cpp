#include "driver/read_cache_seam.h"

#include <stdexcept>

#include "base/error_catalog.h"

namespace galvorin {
namespace {
[[noreturn]] void noCache() {
  throw std::runtime_error(formatError("Read inputs are not supported by this build\n"));
}
}  // namespace

ReadCache* cloneReadCache(ReadCache* cache, FAHandle*) {
  if (cache) noCache();
  return nullptr;
}
void deleteReadCache(ReadCache* cache) {
  if (cache) noCache();
}
const Contig* readCacheSetContig(ReadCache* cache, const char*) {
  if (cache) noCache();
  return nullptr;
}
void readCacheAdvance(ReadCache* cache, Locus, Locus) {
  if (cache) noCache();
}
size_t readCacheFillUnmapped(ReadCache* cache, size_t) {
  if (cache) noCache();
  return 0;
}
uint64_t readCacheProcessedCount(const ReadCache* cache) {
  if (cache) noCache();
  return 0;
}

}  // namespace galvorin
