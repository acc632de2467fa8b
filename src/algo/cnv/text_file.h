// Opening and closing the family's text outputs with its messages (for this folder's
// files only). Both throw std::runtime_error with "Error: CNV: Failed to open file
// <path>: <reason>" or "... Failed to close file ..."; a write that failed on the way
// (a full disk) is reported at close.
#pragma once

#include <cstdio>
#include <string>

namespace galvorin {
namespace cnv {

std::FILE* openTextFile(const std::string& path);
void closeTextFile(std::FILE* f, const std::string& path);

}  // namespace cnv
}  // namespace galvorin
