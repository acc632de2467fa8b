// Opening and closing the family's text outputs with its messages (for this folder's
// files only). Both throw std::runtime_error with "Error: CNV: Failed to open file
// <path>: <reason>" or "... Failed to close file ..."; a write that failed on the way
// (a full disk) is reported at close.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "base/run_files.h"

namespace galvorin {
namespace cnv {

std::FILE* openTextFile(const std::string& path);
void closeTextFile(std::FILE* f, const std::string& path);

// Writes one output of the run through its commit: `write` gets the name to write to
// now (a temporary beside `path`, renamed onto it once the run succeeds), so a failed
// run never leaves a half-written file under the real name.
template <class Write>
void writeCommitted(const std::string& path, Write&& write) {
  OutputFile file(path);
  std::forward<Write>(write)(file.writePath());
  file.commit();
}

}  // namespace cnv
}  // namespace galvorin
