// FilePtr: a stdio stream closed with its owner. Where the result of fclose matters
// (a file being written), close it yourself: std::fclose(file.release()).
#pragma once

#include <cstdio>
#include <memory>

namespace galvorin {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

}  // namespace galvorin
