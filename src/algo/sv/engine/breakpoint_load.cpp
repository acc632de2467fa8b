/*
 * Turns the evidence events of each contig into breakpoint records and derives counts and ordinals
 * from them. Loading walks a contig window by window, fills one record from an event's text
 * fields, filters it, packs its two sequences into the arena and appends it to the map under the
 * event's contig name. The support count, threshold and ordinals read the finished map, so they
 * belong after loading.
 */
#include "algo/sv/engine/breakpoint_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "readdata/reference/locus.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace svengine {

namespace {

constexpr uint32_t kWindow = 1000;
constexpr size_t kMaxPart = 65535;

// Copies at most 31 bytes, because the value comes with a length and strtoll needs a terminator.
// Parsing stops at the first character that is not part of the number: "37.5" gives 37, and an
// empty value gives 0.
int64_t decimalPrefix(const char* value, int length) {
  char buf[32];
  const size_t n = std::min<size_t>(static_cast<size_t>(std::max(length, 0)), sizeof buf - 1);
  std::memcpy(buf, value, n);
  buf[n] = '\0';
  return std::strtoll(buf, nullptr, 10);
}

}  // namespace

uint64_t loadBreakpoints(VCFCache& cache, const std::vector<Contig>& contigs, bool synMode, float mapqThreshold,
                         SeqArena& arena, BreakpointMap& map) {
  uint64_t read = 0;
  std::vector<const VCFCache::Event*> events;
  std::string clip, anchor;
  for (const Contig& c : contigs) {
    cache.setContig(c.name);
    const uint32_t end = c.length;  // whole-contig entries: the length is the end
    // The 64-bit counter cannot wrap when the last step passes the top of the 32-bit range.
    for (uint64_t w = c.start; w < end; w += kWindow) {
      const Locus from = static_cast<Locus>(w), to = static_cast<Locus>(std::min<uint64_t>(w + kWindow, end));
      cache.fetch(from, to);
      events.clear();
      cache.getEvents(from, to, events);
      for (const VCFCache::Event* e : events) {
        if (e->start < 0 || static_cast<uint64_t>(e->start) < w) continue;  // read with an earlier window
        // Counted before the filters below, so the result can exceed the number of records in the
        // map.
        ++read;
        PointMtStruct r;
        r.pos = static_cast<uint32_t>(e->start) + 1;
        r.end = static_cast<uint32_t>(e->end) + 1;
        // Both buffers are reused, so an event without one of these fields would otherwise inherit
        // the previous event's bases.
        clip.clear();
        anchor.clear();
        VCFFieldIterator it;
        for (it.init(e, -1); it.index >= 0; it.next()) {
          const std::string key(it.key, static_cast<size_t>(it.keyLength));
          const char* v = it.value ? it.value : "";
          const int n = it.value ? it.valueLength : 0;
          if (key == "type") r.side = n > 0 ? v[0] : '\0';
          else if (key == "ref") anchor.assign(v, static_cast<size_t>(n));
          else if (key == "alt") clip.assign(v, static_cast<size_t>(n));
          else if (key == "tmapq") r.mapqSum = static_cast<int32_t>(decimalPrefix(v, n));
          else if (key == "rct") r.support = static_cast<int32_t>(decimalPrefix(v, n));
          else if (key == "rd") r.depth = static_cast<int32_t>(decimalPrefix(v, n));
        }
        if (!synMode) {
          // The comparison is strict: a mapqSum of 120 over a support of 4 gives 30, which a
          // threshold of 30 drops.
          const float mean = static_cast<float>(static_cast<uint32_t>(r.mapqSum)) /
                             static_cast<float>(static_cast<uint32_t>(r.support));
          if (!(mean > mapqThreshold)) continue;  // NaN (0 / 0) drops it too
        }
        if (clip.size() > kMaxPart || anchor.size() > kMaxPart) {
          std::fprintf(stderr, "Warning: breakpoint %s:%u skipped: its sequence is longer than %zu bases\n",
                       e->chrom(), r.pos, kMaxPart);
          continue;
        }
        packBreakpointSeq(r, clip, anchor, arena);
        // A contig gets its map entry with its first kept record, so one without kept records adds
        // none.
        map[e->chrom()].push_back(r);
      }
    }
  }
  return read;
}

uint64_t supportedBreakpoints(const BreakpointMap& map) {
  uint64_t n = 0;
  for (const auto& kv : map)
    for (const PointMtStruct& r : kv.second) n += r.support >= 4;
  return n;
}

int automaticMinReadSupport(const BreakpointMap& map) {
  if (map.empty()) return 3;
  const uint64_t n = supportedBreakpoints(map);
  // Each bound is exclusive: 100000 supported records still give 3, 100001 give 5.
  return n > 1800000 ? 12 : n > 1500000 ? 10 : n > 1000000 ? 7 : n > 100000 ? 5 : 3;
}

std::map<std::string, int> contigOrdinals(const BreakpointMap& map, const std::vector<Contig>& contigs) {
  std::set<std::string> known;
  for (const Contig& c : contigs) known.insert(c.name);
  std::map<std::string, int> ids;
  // The size is read before the insertion, so ordinals have no gaps. Map order is by name: chr1,
  // chr10, chr2 get 0, 1, 2.
  for (const auto& kv : map)
    if (known.count(kv.first)) ids.emplace(kv.first, static_cast<int>(ids.size()));
  return ids;
}

}  // namespace svengine
}  // namespace galvorin
