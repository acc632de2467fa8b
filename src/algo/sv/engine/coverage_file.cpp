/*
 * Answers mean-depth queries from per-contig binary files. A handle opens a contig's file at the
 * first query and keeps the entry, so later queries only seek and read their range. The vector
 * functions ask one handle per sample, matched to the prefixes by index, and the ratio compares
 * the results of two samples.
 */
#include "algo/sv/engine/coverage_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/error_catalog.h"

namespace galvorin {
namespace svengine {

namespace {

bool pathSafe(const std::string& contig) {
  return contig.find('/') == std::string::npos && contig != "." && contig != "..";
}

}  // namespace

CoverageHandle::Entry& CoverageHandle::openCoverage(const std::string& prefix, const std::string& contig) {
  // The key is the contig alone, so a handle must be used with one prefix: a second prefix would
  // get the first one's entry.
  auto it = entries_.find(contig);
  if (it != entries_.end()) return it->second;
  // Stored before the checks, so a refused or absent contig is remembered and neither warned about
  // nor looked up again.
  Entry& e = entries_[contig];
  if (!pathSafe(contig)) {
    std::fprintf(stderr, "Warning: contig name %s cannot name a coverage file; its depth reads as 0\n",
                 contig.c_str());
    return e;
  }
  const std::string path = prefix + "_" + contig + ".bpu";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return e;
  e.file.reset(std::fopen(path.c_str(), "rb"));
  if (!e.file || std::fseek(e.file.get(), 0, SEEK_END) != 0) {
    // Saved first, because closing the file may change errno. The entry is then erased so that a
    // later call tries again instead of finding it absent.
    const int err = errno;
    e.file.reset();
    entries_.erase(contig);
    throw std::runtime_error(formatError("Failed to process coverage file %s: %s\n", path.c_str(), std::strerror(err)));
  }
  const long size = std::ftell(e.file.get());
  e.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  return e;
}

float CoverageHandle::meanCoverage(const std::string& prefix, uint32_t start, uint32_t end, const std::string& contig) {
  Entry& e = openCoverage(prefix, contig);
  // Integer division ignores trailing bytes that do not fill an entry.
  const uint64_t n = e.size / 4;
  if (start >= n || start >= end || !e.file) return 0.0f;
  const uint32_t from = start == 0 ? 1 : start;
  const uint64_t last = std::min<uint64_t>(n, end);
  if (last <= from) return 0.0f;
  const size_t count = static_cast<size_t>(last - from);
  const std::string path = prefix + "_" + contig + ".bpu";
  // Position p is stored at byte (p - 1) * 4, so position 11 starts at byte 40.
  if (std::fseek(e.file.get(), static_cast<long>(from - 1) * 4, SEEK_SET) != 0)
    throw std::runtime_error(
        formatError("Failed to process coverage file %s: %s\n", path.c_str(), std::strerror(errno)));
  std::vector<unsigned char> bytes(count * 4);
  if (std::fread(bytes.data(), 4, count, e.file.get()) != count)
    throw std::runtime_error(formatError("Failed to read coverage file %s, corrupted/truncated file at offset %ld\n",
                                         path.c_str(), std::ftell(e.file.get())));
  uint32_t sum = 0;
  for (size_t k = 0; k < count; ++k) {
    const unsigned char* b = &bytes[4 * k];
    // Assembled byte by byte, so the result does not depend on the host's byte order.
    sum += uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  // Divides by the width asked for, not by the count read: start 0 and end 50 sum 49 entries and
  // divide by 50.
  return static_cast<float>(sum) / static_cast<float>(end - start);
}

std::vector<float> coverageVector(std::vector<CoverageHandle>& handles, const std::vector<std::string>& prefixes,
                                  uint32_t start, uint32_t end, const std::string& contig1,
                                  const std::string& contig2) {
  // The -1 marks a value not computed, distinct from the 0 of an absent file; samples without a
  // handle keep it too.
  std::vector<float> out(prefixes.size(), -1.0f);
  if (contig1 != contig2 && contig2 != "=") return out;
  const uint32_t lo = std::min(start, end), hi = std::max(start, end);
  for (size_t i = 0; i < prefixes.size() && i < handles.size(); ++i)
    out[i] = handles[i].meanCoverage(prefixes[i], lo, hi, contig1);
  return out;
}

std::vector<float> coverageAround(std::vector<CoverageHandle>& handles, const std::vector<std::string>& prefixes,
                                  uint32_t pos, const std::string& contig) {
  // The clamp prevents unsigned wrap: pos 30 gives [0, 80), pos 200 gives [150, 250).
  return coverageVector(handles, prefixes, pos > 50 ? pos - 50 : 0, pos + 50, contig, contig);
}

float coverageRatio(const std::vector<float>& c) {
  // Entries of -1 were not computed (different contigs): no ratio either.
  return c.size() == 2 && c[0] >= 0 && c[1] >= 0 ? c[1] / c[0] : -1.0f;
}

}  // namespace svengine
}  // namespace galvorin
