// A FILE* that writes into memory, for tests that check the record lines a writer makes.
#pragma once

#include <cstdio>
#include <cstdlib>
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

}  // namespace svengine
}  // namespace galvorin
