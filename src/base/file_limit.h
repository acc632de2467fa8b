// The process's open-file limit (RLIMIT_NOFILE). A run over many inputs holds two
// files per indexed input at once, and the usual soft limit of 1024 is far below the
// hard limit a user may raise it to, so the driver lifts the soft limit once at
// start-up (raiseOpenFileLimit); an algorithm that can count what it will hold asks
// openFileLimit() and refuses, before it opens anything, a run that would not fit.
#pragma once

#include <cstdint>

namespace galvorin {

struct OpenFileLimit {
  uint64_t soft = 0;  // kNoFileLimit when unlimited
  uint64_t hard = 0;
};

constexpr uint64_t kNoFileLimit = ~uint64_t{0};

// Highest soft limit raiseOpenFileLimit sets: well past any cohort a run opens at once,
// and low enough that children which close every descriptor up to the limit stay quick.
constexpr uint64_t kOpenFileCeiling = uint64_t{1} << 20;

OpenFileLimit openFileLimit();

// Raises the soft limit to the hard one (at most kOpenFileCeiling; never lowers it).
// Returns the soft limit in force afterwards. A refusal by the system leaves the limit
// as it was.
uint64_t raiseOpenFileLimit();

}  // namespace galvorin
