/*
 * Counts optical duplicates by clustering read coordinates, estimates library sizes from unique
 * and examined pairs, and writes and reads back the per-library counters of duplicate marking.
 * With partial unset the writer derives the final table from the counters; with it set it writes
 * them raw, and readPartialDupMetrics sums such files into one set of counters that the same
 * writer can print as a table. Writer and reader share the line formats, the library numbering and
 * the end-line tag, so a change on one side needs the same change on the other.
 */
#include "algo/preproc/dup_metrics.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <stdexcept>

#include <boost/math/tools/roots.hpp>

#include "base/run_files.h"
#include "readdata/bam/read.h"
#include "readdata/reference/part_range.h"

namespace galvorin {

// Bin 0 takes values up to min, and bin k those above min + (k - 1) * binsize up to and including
// min + k * binsize: with the default min and binsize of 1, a value of 3.5 gives ceil(2.5) = 3. A
// NaN lands in bin 0 too, because x > 0 is false for it.
void Histogram::add(double v) {
  const double x = std::ceil((std::min(v, max) - min) / binsize);
  const int bin = x > 0 ? static_cast<int>(x) : 0;
  // The vector grows to the highest bin used so far, so two histograms with equal min and binsize
  // can differ in length; operator+= pads the shorter one with zeros.
  if (static_cast<size_t>(bin) >= bins.size()) bins.resize(static_cast<size_t>(bin) + 1, 0);
  ++bins[bin];
}

Histogram& Histogram::operator+=(const Histogram& a) {
  if (a.min != min || a.binsize != binsize)
    throw std::logic_error("Histogram& Histogram::operator+=(const Histogram&): a.min == min && a.binsize == binsize");
  if (a.bins.size() > bins.size()) bins.resize(a.bins.size(), 0);
  for (size_t i = 0; i < a.bins.size(); ++i) bins[i] += a.bins[i];
  return *this;
}

// The int64_t start value makes the sum run in 64 bits although the bins are 32-bit.
int64_t Histogram::total() const { return std::accumulate(bins.begin(), bins.end(), int64_t{0}); }

// Union-find over the points sorted by x. The count starts at one cluster per point and drops by
// one for each link that joins two separate trees. Links chain: with distance 10, (0,0), (8,5) and
// (16,5) form one cluster although the outer two are 16 apart.
int32_t countPointClusters(std::vector<std::pair<int32_t, int32_t>> points, int32_t distance) {
  std::sort(points.begin(), points.end());
  std::vector<int32_t> parent(points.size());
  std::iota(parent.begin(), parent.end(), 0);
  // Finds the tree's root and halves the path on the way, which keeps later searches short.
  auto root = [&](int32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  int32_t clusters = static_cast<int32_t>(points.size());
  // Sums and differences of coordinates are taken in 64 bits, since two int32_t values far apart
  // would overflow.
  const int64_t d = distance;
  for (size_t i = 0; i < points.size(); ++i) {
    // The sort by x lets the scan stop at the first point too far to the right; y is not ordered
    // across different x values, so it is tested point by point.
    for (size_t j = i + 1; j < points.size() && points[j].first <= int64_t{points[i].first} + d; ++j) {
      if (std::llabs(int64_t{points[j].second} - points[i].second) > d) continue;
      const int32_t a = root(static_cast<int32_t>(i)), b = root(static_cast<int32_t>(j));
      if (a == b) continue;
      parent[std::max(a, b)] = std::min(a, b);
      --clusters;
    }
  }
  return clusters;
}

namespace {

// Tile, x and y from the last three ':' fields of a name with more than three colons
// (the first character never counts as one).
bool tileOf(const char* name, int32_t& tile, int32_t& x, int32_t& y) {
  const size_t n = std::strlen(name);
  int colons = 0;
  const char* third = nullptr;
  // The scan runs backwards to find the third colon from the end, then goes on counting to learn
  // whether there are more than three. "A:1:F:2:1101:500:700" has six and gives tile 1101, x 500,
  // y 700.
  for (size_t i = n; i-- > 1;) {
    if (name[i] != ':') continue;
    if (++colons == 3) third = name + i;
  }
  if (colons <= 3) return false;
  int32_t v[3];
  const char* p = third + 1;
  for (int k = 0; k < 3; ++k) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(p, &end, 10);
    if (end == p) return false;
    v[k] = static_cast<int32_t>(value);
    p = end;
    // The first two numbers must run right up to a colon. Text after the last one is ignored, so
    // "700/1" still gives y 700.
    if (k < 2) {
      if (*p != ':') return false;
      ++p;
    }
  }
  tile = v[0];
  x = v[1];
  y = v[2];
  return true;
}

}  // namespace

int32_t countOpticalDuplicates(const std::vector<const Read*>& reads, int32_t distance) {
  std::map<std::pair<const void*, int16_t>, std::vector<std::pair<int32_t, int32_t>>> keys;
  for (const Read* r : reads) {
    if (!r || !r->name) continue;
    int32_t tile, x, y;
    if (!tileOf(r->name, tile, x, y)) continue;
    // Coordinates are comparable within one tile of one read group, hence the key. Read groups are
    // told apart by pointer, not by name.
    keys[{r->readGroup, static_cast<int16_t>(tile)}].emplace_back(x, y);
  }
  int32_t n = 0;
  for (auto& kv : keys) {
    if (kv.first.second < 0) continue;
    // The size is taken before the vector is moved away. One read of each cluster counts as the
    // original: 5 reads in 2 clusters add 3.
    const int32_t k = static_cast<int32_t>(kv.second.size());
    n += k - countPointClusters(std::move(kv.second), distance);
  }
  return n;
}

// Solves unique / X = 1 - exp(-n / X) for the library size X, with x = X / n as the unknown so
// that the search does not depend on the scale of n. For 100 pairs with 80 unique, c is 0.8, the
// root is near 2.154 and the result is 215.
int64_t dedup::estimateLibrarySize(int64_t readPairs, int64_t uniquePairs) {
  const int64_t n = readPairs, c0 = uniquePairs;
  // No unique pairs: nothing to bracket (the interval would start at 0 and end at NaN).
  if (c0 <= 0 || !(c0 < n)) return 0;
  // Here 0 < c < 1. With c = 1 (no duplicates) log(c) would be 0 and the interval would have no
  // finite upper end.
  const double c = static_cast<double>(c0) / static_cast<double>(n);
  auto f = [c](double x) { return c / x - 1 + std::exp(-1 / x); };
  // In exact arithmetic these ends bracket the root: f(lo) is exp(-1 / c), above 0, and f(hi) is c
  // - c * log(c) - 1, below 0. Rounding can still spoil it; for a very small c, for example,
  // exp(-1 / c) underflows to 0 and the result is -1.
  const double lo = c, hi = -1 / std::log(c);
  if (f(lo) <= 0 || f(hi) >= 0) {
    fprintf(stderr, "range (%f, %f) doesn't bracket a root for c = %f\n", lo, hi, c);
    return -1;
  }
  // With the step limit at its maximum, the width of the interval is what ends the bisection. That
  // width is in units of n, so 1e-10 means 0.1 pair for a billion pairs.
  std::uintmax_t steps = std::numeric_limits<std::uintmax_t>::max();
  const auto r = boost::math::tools::bisect(
      f, lo, hi, [](double a, double b) { return std::fabs(a - b) <= 1e-10; }, steps);
  return static_cast<int64_t>(std::rint((r.first + r.second) * 0.5 * static_cast<double>(n)));
}

namespace {

// The last line of a part of a split: "#GalvorinPartEnd=<Lines=N>".
constexpr const char* kPartEndTag = "#GalvorinPartEnd=<Lines=";

// A counter that was not recorded for a library reads as 0, and the lookup does not insert it.
uint64_t get(const std::map<std::string, uint64_t>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

}  // namespace

void writeDupMetrics(const LibraryCounters& counters, const std::vector<std::string>& libraryNames,
                     const std::string& path, bool partial, const std::string& commandLine,
                     const std::string& partRecord) {
  // Text goes to writePath(), and commit() is reached after the stream has closed without error;
  // every throw below leaves before it.
  OutputFile out(path);
  FILE* fp = openWriteStream(out.writePath(), "w");
  if (!fp)
    throw std::runtime_error("Failed to open file " + path + " for write, " + std::strerror(errno));
  fprintf(fp, "#GalvorinCommandLine: %s\n", commandLine.c_str());
  if (partial) {
    if (!partRecord.empty()) fprintf(fp, "#%s=<%s>\n", std::string(kPartRangeKey).c_str(), partRecord.c_str());
    // The position of a name line is the library's number, which the counter lines below start
    // with. Libraries with an empty name therefore still need their line.
    for (const std::string& name : libraryNames) fprintf(fp, "#LIBRARY %s\n", name.c_str());
    int64_t lines = 0;
    for (size_t i = 0; i < counters.size(); ++i)
      for (const auto& kv : counters[i]) {
        fprintf(fp, "%d %s %zd\n", static_cast<int>(i), kv.first.c_str(), static_cast<ssize_t>(kv.second));
        ++lines;
      }
    // The count of counter lines ends a part of a split, so that its merge can tell a
    // copy that lost lines (a library's counter left out would count its reads as none).
    if (!partRecord.empty()) fprintf(fp, "%s%lld>\n", kPartEndTag, static_cast<long long>(lines));
  } else {
    fputs("LIBRARY\tUNPAIRED_READS_EXAMINED\tREAD_PAIRS_EXAMINED\tSECONDARY_OR_SUPPLEMENTARY_RDS\tUNMAPPED_READS\t"
          "UNPAIRED_READ_DUPLICATES\tREAD_PAIR_DUPLICATES\tREAD_PAIR_OPTICAL_DUPLICATES\tPERCENT_DUPLICATION\t"
          "ESTIMATED_LIBRARY_SIZE\n",
          fp);
    int64_t onlySize = 0, onlyPairs = 0, onlyUnique = 0;
    for (size_t i = 0; i < counters.size(); ++i) {
      const auto& m = counters[i];
      const int64_t paired = static_cast<int64_t>(get(m, "paired")), unpaired = static_cast<int64_t>(get(m, "unpaired"));
      // The paired counters count reads, so they are halved into pairs; optical_dup is used as a
      // count of pairs already. With paired 200, duped_paired 40 and optical_dup 5 the estimate is
      // made from 95 examined and 80 unique pairs.
      const int64_t pairs = paired / 2, dupPairs = static_cast<int64_t>(get(m, "duped_paired")) / 2;
      const int64_t optical = static_cast<int64_t>(get(m, "optical_dup"));
      // As a fraction; 0 without examined reads rather than 0/0.
      const double percent = get(m, "reads") != 0 && paired + unpaired != 0
                                 ? static_cast<double>(get(m, "duped")) / static_cast<double>(paired + unpaired)
                                 : 0.0;
      const int64_t size = dedup::estimateLibrarySize(pairs - optical, pairs - dupPairs);
      // Both branches yield a temporary string, which the reference keeps alive to the end of this
      // loop pass.
      const std::string& name = i < libraryNames.size() ? libraryNames[i] : std::string();
      fprintf(fp, "%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%f\t%lld\n", name.empty() ? "Unknown Library" : name.c_str(),
              static_cast<long>(unpaired), static_cast<long>(pairs), static_cast<long>(get(m, "secondary_supplementary")),
              static_cast<long>(get(m, "unmapped")), static_cast<long>(get(m, "duped_unpaired")),
              static_cast<long>(dupPairs), static_cast<long>(optical), percent, static_cast<long long>(size));
      onlySize = size;
      onlyPairs = pairs;
      onlyUnique = pairs - dupPairs;
    }
    // The curve needs a single library with a real estimate, not 0 or -1. A positive size also
    // implies onlyUnique > 0, so the division below has a nonzero divisor.
    if (counters.size() == 1 && onlySize > 0) {
      fputs("\n#HISTOGRAM\nBIN\tVALUE\n", fp);
      // Row i is the expected number of unique pairs at i times the sequencing, relative to the
      // unique pairs seen. With L = 215, 100 pairs and 80 unique, row 1 is about 1.0 and row 2
      // about 1.63; the rows level off towards L / onlyUnique.
      const double L = static_cast<double>(onlySize);
      for (int i = 1; i <= 100; ++i)
        fprintf(fp, "%.1f\t%f\n", static_cast<double>(i),
                L * (1 - std::exp(-(static_cast<double>(onlyPairs) * i) / L)) / static_cast<double>(onlyUnique));
    }
  }
  // The error flag has to be read before fclose, which ends the stream's life. fclose itself can
  // fail while flushing, so both results count.
  const bool bad = std::ferror(fp) != 0;
  if (std::fclose(fp) != 0 || bad)
    throw std::runtime_error(std::string("Dedup: Failed to close file ") + path + ": " + std::strerror(errno));
  out.commit();
}

// Counters are added as lines are read, so after a throw they may hold part of the file; names are
// set at the very end.
void readPartialDupMetrics(const std::string& path, LibraryCounters& counters, std::vector<std::string>& names,
                           std::string* partRecord) {
  const std::string partTag = "#" + std::string(kPartRangeKey) + "=<";
  if (partRecord) partRecord->clear();
  std::ifstream in(path);
  if (!in) throw std::invalid_argument("Dedup: cannot open file " + path + ", " + std::strerror(errno));
  const std::invalid_argument unreadable("Dedup: cannot read file " + path);
  std::vector<std::string> fileNames;
  std::string line;
  int64_t lines = 0, endLines = -1;
  while (std::getline(in, line)) {
    // The end line has to be the last one, so any line that follows it, even an empty one, is
    // refused.
    if (endLines >= 0)
      throw std::invalid_argument("Dedup: partial file " + path + " has a line after its end line (\"" + kPartEndTag +
                                  "N>\")");
    if (line.compare(0, std::strlen(kPartEndTag), kPartEndTag) == 0) {
      // If the line stops right after the tag, the length wraps to the maximum, count comes out
      // empty and the check below throws. At most 18 digits are accepted, which fit a 64-bit
      // integer, so stoll cannot overflow.
      const std::string count = line.substr(std::strlen(kPartEndTag), line.size() - std::strlen(kPartEndTag) - 1);
      if (line.back() != '>' || count.empty() || count.size() > 18 ||
          count.find_first_not_of("0123456789") != std::string::npos)
        throw unreadable;
      endLines = std::stoll(count);
      continue;
    }
    if (line.compare(0, 8, "#LIBRARY") == 0) {
      // A blank name is kept as "" so that later names keep their numbers. Without white space
      // after the name, npos - b exceeds what is left and substr takes the rest of the line.
      const size_t b = line.find_first_not_of(" \t\r\v\f", 8);
      fileNames.push_back(b == std::string::npos ? "" : line.substr(b, line.find_first_of(" \t\r\v\f", b) - b));
      continue;
    }
    if (partRecord && line.compare(0, partTag.size(), partTag) == 0) {
      // The writer ends the record with '>' and a newline: without them the part was
      // cut inside it.
      if (line.back() != '>' || in.eof())
        throw std::invalid_argument("Dedup: partial file " + path + " is cut short inside its shard record line");
      *partRecord = line.substr(partTag.size(), line.size() - partTag.size() - 1);
      continue;
    }
    // Other '#' lines, such as the command line, carry no counters. An empty line is not skipped:
    // it fails as a number below and makes the file unreadable.
    if (!line.empty() && line[0] == '#') continue;
    // "library counter count": a library number past what a file can mean, or a
    // counter name no writer makes, is a damaged file.
    const char* p = line.c_str();
    char* end = nullptr;
    errno = 0;
    const long library = std::strtol(p, &end, 10);
    if (end == p || errno || library < 0 || library > 1000000) throw unreadable;
    p = end;
    while (*p == ' ' || *p == '\t') ++p;
    const char* w = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    if (p == w || p - w > 4096) throw unreadable;
    const std::string counter(w, p);
    const long long count = std::strtoll(p, &end, 10);
    if (end == p || errno) throw unreadable;
    // The limit on the library number is checked before this resize, so a damaged number cannot
    // ask for a huge vector.
    if (counters.size() <= static_cast<size_t>(library)) counters.resize(static_cast<size_t>(library) + 1);
    // Adding, not assigning, is what merges several files. The writer prints the 64-bit count as
    // signed, and the cast turns it back into the same value.
    counters[library][counter] += static_cast<uint64_t>(count);
    ++lines;
  }
  if (in.bad()) throw unreadable;
  // Parts of this version (their record says whether they had the unplaced reads) end
  // with the count of their counter lines.
  if (partRecord && partRecord->find("Unplaced=\"") != std::string::npos) {
    if (endLines < 0)
      throw std::invalid_argument("Dedup: partial file " + path + " is cut short: it has no end line (\"" +
                                  kPartEndTag + "N>\") after its " + std::to_string(lines) +
                                  " counter lines (a part that lost its tail: run that part again)");
    // A part without any counters is valid when its end line says 0.
    if (endLines != lines)
      throw std::invalid_argument("Dedup: partial file " + path + " holds " + std::to_string(lines) +
                                  " counter lines where its run wrote " + std::to_string(endLines) +
                                  " (a part that lost lines: run that part again)");
  }
  // The first file that brings names sets them for the whole merge, so a library number must mean
  // the same library in every part.
  if (names.empty()) names = fileNames;
}

}  // namespace galvorin
