// What the SV engine tests share: a FILE* that writes into memory (for the record lines a
// writer makes), random base texts and breakpoint records.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "algo/sv/engine/breakpoint_load.h"
#include "algo/sv/engine/packed_seq.h"

namespace galvorin {
namespace svengine {

struct Output {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  ~Output() {
    std::fclose(f);
    std::free(buf);
  }
  std::string text() {
    std::fflush(f);
    return std::string(buf, size);
  }
};

inline std::string randomText(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
  return s;
}

// A breakpoint record with its packed clip and anchor, depth 30.
inline PointMtStruct breakpointRecord(char side, const std::string& clip, const std::string& anchor, SeqArena& arena,
                                      uint32_t pos, int support = 8, int meanMapq = 50) {
  PointMtStruct r;
  r.side = side;
  r.pos = pos;
  r.support = support;
  r.mapqSum = support * meanMapq;
  r.depth = 30;
  packBreakpointSeq(r, clip, anchor, arena);
  return r;
}

}  // namespace svengine
}  // namespace galvorin
