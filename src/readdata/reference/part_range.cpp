#include "readdata/reference/part_range.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "readdata/reference/interval.h"

namespace galvorin {
namespace {

// The text of `key="..."` in `record`; false when it is missing.
bool quotedValue(std::string_view record, std::string_view key, std::string_view* out) {
  const std::string open = std::string(key) + "=\"";
  size_t at = 0;
  while ((at = record.find(open, at)) != std::string_view::npos) {
    if (at == 0 || record[at - 1] == ',' || record[at - 1] == '<') break;
    at += open.size();
  }
  if (at == std::string_view::npos) return false;
  const size_t from = at + open.size();
  const size_t to = record.find('"', from);
  if (to == std::string_view::npos) return false;
  *out = record.substr(from, to - from);
  return true;
}

std::vector<std::string_view> splitList(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  for (size_t from = 0;;) {
    const size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

bool number(std::string_view text, int64_t* out) {
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// "a-b" of two numbers.
bool numberPair(std::string_view text, int64_t* a, int64_t* b) {
  const size_t dash = text.find('-');
  return dash != std::string_view::npos && number(text.substr(0, dash), a) && number(text.substr(dash + 1), b);
}

// The ranges of a record, in its order (which must be the genome's); false when the
// text is no record.
template <typename Range>
bool parseRecord(std::string_view record, const std::string& path, std::vector<Range>* out) {
  std::string_view regions, genome;
  if (!quotedValue(record, "Regions", &regions) || !quotedValue(record, "Genome", &genome)) return false;
  const std::vector<std::string_view> r = splitList(regions), g = splitList(genome);
  if (r.empty() || r.size() != g.size()) return false;
  const size_t before = out->size();
  for (size_t i = 0; i < r.size(); ++i) {
    Range x;
    x.path = path;
    const size_t colon = r[i].rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    x.contig = std::string(r[i].substr(0, colon));
    if (!numberPair(r[i].substr(colon + 1), &x.first, &x.last) || x.first < 1 || x.last < x.first) return false;
    if (!numberPair(g[i], &x.genomeStart, &x.genomeEnd) || x.genomeEnd - x.genomeStart != x.last - x.first + 1)
      return false;
    if (out->size() > before && x.genomeStart < out->back().genomeEnd) return false;
    out->push_back(std::move(x));
  }
  return true;
}

}  // namespace

std::string partRangeText(const std::vector<Contig>& contigs, const LocusSet& shards) {
  std::string regions, genome;
  int64_t base = 0;
  for (const Contig& c : contigs) {
    const int64_t length = c.length;
    if (c.name && std::strcmp(c.name, kNoCoor) != 0)
      if (const std::vector<Interval>* ranges = shards.find(c.name)) {
        for (const Interval& r : *ranges) {
          const int64_t start = std::min<int64_t>(r.start, length);
          const int64_t end = std::min<int64_t>(r.end, length);
          if (start >= end) continue;
          if (!regions.empty()) {
            regions += ',';
            genome += ',';
          }
          regions += std::string(c.name) + ":" + std::to_string(start + 1) + "-" + std::to_string(end);
          genome += std::to_string(base + start) + "-" + std::to_string(base + end);
        }
      }
    base += length;
  }
  if (regions.empty()) return {};
  return "Regions=\"" + regions + "\",Genome=\"" + genome + "\"";
}

std::string partRangeOfHeaderLine(std::string_view line) {
  const std::string open = "##" + std::string(kPartRangeKey) + "=<";
  if (line.substr(0, open.size()) != open || line.back() != '>') return {};
  return std::string(line.substr(open.size(), line.size() - open.size() - 1));
}

void PartCoverage::fail(const std::string& path, const std::string& what) const {
  throw std::runtime_error(name_ + ": partial file " + path + " " + what);
}

void PartCoverage::add(const std::string& path, const std::string& record) {
  if (record.empty()) {
    if (withRecord_)
      fail(path, "does not record the shards its run was given, while " + firstWith_ +
                     " does: parts of one split all come from runs of one version");
    if (firstWithout_.empty()) firstWithout_ = path;
    return;
  }
  if (!firstWithout_.empty())
    fail(path, "records the shards its run was given, while " + firstWithout_ +
                   " does not: parts of one split all come from runs of one version");
  const size_t before = ranges_.size();
  if (!parseRecord(record, path, &ranges_)) {
    ranges_.resize(before);
    fail(path, "has a shard record that cannot be read: " + record);
  }
  if (withRecord_++ == 0) firstWith_ = path;
}

void PartCoverage::finish() const {
  std::vector<const Range*> sorted;
  for (const Range& r : ranges_) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Range* a, const Range* b) { return a->genomeStart < b->genomeStart; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    const Range& left = *sorted[i - 1];
    const Range& right = *sorted[i];
    if (right.genomeStart < left.genomeEnd)
      throw std::runtime_error(name_ + ": partial files " + left.path + " and " + right.path + " both cover " +
                               right.contig + ":" + std::to_string(right.first) +
                               " (each part of a split is given once)");
    if (right.genomeStart == left.genomeEnd) continue;
    const std::string gap =
        right.contig == left.contig
            ? left.contig + ":" + std::to_string(left.last + 1) + "-" + std::to_string(right.first - 1)
            : "everything after " + left.contig + ":" + std::to_string(left.last) + " and before " + right.contig +
                  ":" + std::to_string(right.first);
    const std::string sides = left.path == right.path ? "two shards of " + left.path : left.path + " and " + right.path;
    throw std::runtime_error(name_ + ": no partial file covers " + gap + " (" +
                             std::to_string(right.genomeStart - left.genomeEnd) + " bases between " + sides +
                             ": a part left out?)");
  }
}

}  // namespace galvorin
