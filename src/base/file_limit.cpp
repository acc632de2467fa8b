/*
 * Reads and raises the soft open-file limit; a failed query counts as unlimited.
 */
#include "base/file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace galvorin {

namespace {
// kNoFileLimit is the largest uint64_t, so unlimited values compare correctly in std::min.
uint64_t fromRlim(rlim_t v) { return v == RLIM_INFINITY ? kNoFileLimit : static_cast<uint64_t>(v); }
}  // namespace

OpenFileLimit openFileLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return {kNoFileLimit, kNoFileLimit};
  return {fromRlim(rl.rlim_cur), fromRlim(rl.rlim_max)};
}

uint64_t raiseOpenFileLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return kNoFileLimit;
  const uint64_t soft = fromRlim(rl.rlim_cur);
  const uint64_t target = std::min(fromRlim(rl.rlim_max), kOpenFileCeiling);
  // Soft 1024 with hard 4096 goes on to 4096; an unlimited soft limit returns here.
  if (soft >= target) return soft;
  rl.rlim_cur = static_cast<rlim_t>(target);
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return soft;
  return target;
}

}  // namespace galvorin
