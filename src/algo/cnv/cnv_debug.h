// The copy-number family's debug level: one value for the process, set by the CNV
// option `--debug` while options are parsed (before any thread runs) and read by the
// algorithm, the matrices and the panel code. 0 prints nothing extra.
#pragma once

#include <atomic>

namespace galvorin {
namespace cnv {

inline std::atomic<int>& cnvDebugLevelSlot() {
  static std::atomic<int> level{0};
  return level;
}
inline int cnvDebugLevel() { return cnvDebugLevelSlot().load(std::memory_order_relaxed); }
inline void setCnvDebugLevel(int level) { cnvDebugLevelSlot().store(level, std::memory_order_relaxed); }

}  // namespace cnv
}  // namespace galvorin
