// What the SV engine tests share: a FILE* that writes into memory (for the record lines a
// writer makes) and random base texts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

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

}  // namespace svengine
}  // namespace galvorin
