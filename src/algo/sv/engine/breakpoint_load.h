// The first stage of the SV engine: the breakpoint evidence file (VAva's
// "<output>.data.vcf.gz") read into the breakpoint map, contig name -> PointMtStruct
// records in file (position) order, with their sequences packed; the contig ordinals;
// and the automatic read-support threshold from the number of well-supported records.
//
// Thread-safety: loading on the driver's thread; the map is then read by the stages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/sv/engine/packed_seq.h"

namespace galvorin {

class VCFCache;
struct Contig;

namespace svengine {

// One breakpoint: the packed sequence fields (clip part first), then what the stages
// read and update.
struct PointMtStruct : PackedBreakpointSeq {
  uint64_t kmer0 = 0, kmer1 = 0, kmer2 = 0;
  uint32_t pos = 0;  // 1-based, the evidence line's POS
  uint32_t end = 0;  // the event's end + 1
  uint8_t active = 1;
  int16_t group = -1;
  int16_t seedOff = -1;
  int32_t support = 0;
  int32_t mapqSum = 0;
  int32_t depth = 0;
};

// A record by name: its contig and its index in that contig's vector.
using RecordName = std::pair<std::string, size_t>;

// A group of duplicate breakpoints; its flag replaces its members' own active byte.
struct PMUGroup {
  uint8_t active = 1;
  std::vector<RecordName> members;
};

inline bool isActive(const PointMtStruct& r, const std::vector<PMUGroup>& groups) {
  return r.group < 0 ? r.active != 0 : groups[static_cast<size_t>(r.group)].active != 0;
}
inline void markUsed(PointMtStruct& r, std::vector<PMUGroup>& groups) {
  if (r.group < 0)
    r.active = 0;
  else
    groups[static_cast<size_t>(r.group)].active = 0;
}

using BreakpointMap = std::map<std::string, std::vector<PointMtStruct>>;

// Reads every contig of `contigs` in windows of 1000 bases; a record is kept in syn_mode
// or when its mean MAPQ (mapqSum / support in single precision) exceeds
// `mapqThreshold`. A text longer than 65535 bases (more than a 16-bit length holds) is
// skipped with a warning. Returns the number of records read.
uint64_t loadBreakpoints(VCFCache& cache, const std::vector<Contig>& contigs, bool synMode, float mapqThreshold,
                         SeqArena& arena, BreakpointMap& map);
// Records with support of 4 or more.
uint64_t supportedBreakpoints(const BreakpointMap& map);
// 3 for an empty map; else 12 / 10 / 7 / 5 / 3 above 1800000 / 1500000 / 1000000 /
// 100000 supported records.
int automaticMinReadSupport(const BreakpointMap& map);
// Ordinals 0, 1, ... of the map's contigs that are in `contigs`, in map order.
std::map<std::string, int> contigOrdinals(const BreakpointMap& map, const std::vector<Contig>& contigs);

}  // namespace svengine
}  // namespace galvorin
