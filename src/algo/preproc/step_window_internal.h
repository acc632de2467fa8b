// Window arithmetic and number parsing shared by the read pre-processing passes that
// step over a shard with reads fetched behind and ahead of each step.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "readdata/reference/locus.h"

namespace galvorin {
namespace preproc {

// Option numbers as strtol reads them (no digits: 0).
inline int32_t toInt(const char* text) {
  return static_cast<int32_t>(std::strtol(text ? text : "", nullptr, 10));
}

// Positions are unsigned: a window reaching before the contig start starts at 0, one
// reaching past the last position ends there.
inline Locus minusClamped(Locus a, int64_t b) {
  const int64_t v = static_cast<int64_t>(a) - b;
  return v < 0 ? 0 : static_cast<Locus>(v);
}

inline Locus plusClamped(Locus a, int64_t b) {
  const int64_t v = static_cast<int64_t>(a) + b;
  return v > static_cast<int64_t>(kContigEnd) ? kContigEnd : static_cast<Locus>(v < 0 ? 0 : v);
}

}  // namespace preproc
}  // namespace galvorin
