// Breakpoint coverage files of the SV engine: "<prefix>_<contig>.bpu", one per sample
// and contig, a headerless array of little-endian unsigned 32-bit depths (entry k is the
// depth at 1-based position k + 1; size / 4 positions). A missing file reads as depth 0.
//
// A contig name that could leave the prefix's folder ('/' in it, "." or "..") never
// becomes a path: it reads as absent, with one warning per contig.
//
// Thread-safety: a handle is used from one thread (it keeps its files open).
// Errors: std::runtime_error with "Error: Failed to process coverage file <path>: <err>"
// or "Error: Failed to read coverage file <path>, corrupted/truncated file at offset N".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/file_ptr.h"

namespace galvorin {
namespace svengine {

class CoverageHandle {
 public:
  struct Entry {
    uint64_t size = 0;  // bytes
    FilePtr file;       // none for an absent file
  };
  // The contig's entry, its file opened on first use.
  Entry& openCoverage(const std::string& prefix, const std::string& contig);
  // Mean depth over [start, end) (start 1-based; 0 reads from position 1), as float;
  // 0 for start >= positions or start >= end.
  float meanCoverage(const std::string& prefix, uint32_t start, uint32_t end, const std::string& contig);

 private:
  std::map<std::string, Entry> entries_;
};

// One mean per sample over [min(start, end), max(start, end)); all -1 when the two
// contigs differ and contig2 is not "=".
std::vector<float> coverageVector(std::vector<CoverageHandle>& handles, const std::vector<std::string>& prefixes,
                                  uint32_t start, uint32_t end, const std::string& contig1,
                                  const std::string& contig2);
// The vector over [pos - 50, pos + 50), the start clamped at 0.
std::vector<float> coverageAround(std::vector<CoverageHandle>& handles, const std::vector<std::string>& prefixes,
                                  uint32_t pos, const std::string& contig);
// Second entry / first with exactly two computed entries, else -1.
float coverageRatio(const std::vector<float>& coverage);

}  // namespace svengine
}  // namespace galvorin
