/*
 * Decides on one read by tests that run from its own flags and position to the pair line recorded
 * for its mate. A read whose mate is unmapped is accepted before those lines are consulted.
 * Otherwise parseInfo unpacks the INFO text of the one matching line, and the class worked out
 * from the two flags has to agree with it. Result fields are written along the way, so they are
 * meaningful only when the call returns true.
 */
#include "algo/sv/engine/sv_readpair.h"

#include <cstdlib>
#include <cstring>

#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace svengine {

namespace {

constexpr uint16_t kPaired = 0x1, kUnmapped = 0x4, kMateUnmapped = 0x8, kReverse = 0x10, kSecondary = 0x100,
                   kSupplementary = 0x800;

// The INFO items a pair line carries for its mate.
struct MateInfo {
  // The defaults fail the checks in classifyReadPair: 4 is no class, -1 is no tumor flag and a
  // negative mapq is refused, so an absent item rejects the line.
  int ar = 4, tn = -1, mapq = -1;
  int64_t pos = 2147483647, end = 2147483647;
  bool hasPos = false, hasEnd = false;
  std::string contig;
};

MateInfo parseInfo(const char* info) {
  MateInfo m;
  for (const char* p = info; *p && *p != '\t';) {
    const char* stop = p;
    while (*stop && *stop != ';' && *stop != '\t') ++stop;
    const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(stop - p)));
    if (eq) {
      const std::string key(p, eq), value(eq + 1, stop);
      const long n = std::strtol(value.c_str(), nullptr, 10);
      if (key == "AR") m.ar = static_cast<int>(n);
      else if (key == "TN") m.tn = static_cast<int>(n);
      else if (key == "aprmapq") m.mapq = static_cast<int>(n);
      else if (key == "aprpos") m.pos = n, m.hasPos = true;
      else if (key == "aprend") m.end = n, m.hasEnd = true;
      else if (key == "aprrname") m.contig = value;
    }
    p = *stop == ';' ? stop + 1 : stop;
  }
  return m;
}

}  // namespace

bool classifyReadPair(const Read& r, const ReadWindow& w, const std::set<std::string>& filtered,
                      const PairLines& lines, ReadPairClass& out) {
  if (r.mapq == 255 || r.mapq < w.minMapq) return false;
  if (!(r.flag & kPaired) || (r.flag & kUnmapped)) return false;
  out.start = static_cast<int32_t>(r.pos);
  if (out.start < w.minStart || out.start < w.start || out.start >= w.end) return false;
  if (r.flag & (kSecondary | kSupplementary)) return false;
  if (filtered.count(r.name)) return false;
  out.strand = (r.flag & kReverse) ? 0 : 1;
  out.tumor = (r.readGroup ? r.readGroup->sampleIndex : -1) == w.tumorSample ? 1 : 0;
  if (r.flag & kMateUnmapped) {
    out.cls = 2;
    out.end = static_cast<int32_t>(r.end);
    return true;
  }
  out.mateStart = r.matePos;
  const auto named = lines.find(r.name);
  if (named == lines.end()) return false;
  const VCFCache::Event* line = nullptr;
  int found = 0;
  for (const VCFCache::Event* e : named->second)
    if (e->start == out.start && std::strcmp(e->chrom(), w.contig) == 0) line = e, ++found;
  // No match and several matches both reject the read, because the mate's flag and INFO have to
  // come from one unambiguous line.
  if (found != 1) return false;
  const long mateFlag = std::strtol(line->qualText(), nullptr, 10);
  // With read flag 99 (reverse bit clear) and mate flag 147 (reverse bit set) the strands differ,
  // so the class is 0.
  out.cls = ((mateFlag & kReverse) != 0) == ((r.flag & kReverse) != 0) ? 1 : 0;
  const MateInfo m = parseInfo(line->infoText());
  if (m.ar != out.cls || m.tn != out.tumor || m.mapq < 0 || !m.hasPos || !m.hasEnd || m.pos != out.mateStart)
    return false;
  out.mateContig = m.contig;
  out.mateEnd = static_cast<int32_t>(m.end);
  const int order = std::strcmp(m.contig.c_str(), w.contig);
  if (order < 0 || (order == 0 && out.start >= out.mateStart)) return false;
  out.end = static_cast<int32_t>(r.end);
  return true;
}

}  // namespace svengine
}  // namespace galvorin
