// Realignment of what sequence matching could not place: the inversion and
// deletion/duplication candidates of the sweeps and the clips of breakpoints still
// unused go out as FASTQ, an external aligner places them (sv_aligner.h), and its SAM
// comes back to move the candidates' ends and to give each breakpoint a hit, from which
// imprecise DEL, DUP, INV and FUS records are written.
//
// FASTQ names are "<prefix>_<middle>_<index>": prefix RS (a breakpoint's clip), DS, IS
// (one sequence of a deletion/duplication or inversion candidate), DD, ID (two
// sequences); middle is the contig (RS, DS, IS) or the side letter L / R (DD, ID). A
// contig name may hold '_' itself, so the reader takes the prefix up to the first '_'
// and the index after the last.
//
// Thread-safety: the driver's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/engine/breakpoint_merge.h"
#include "algo/sv/engine/coverage_file.h"
#include "algo/sv/engine/sv_records.h"
#include "algo/sv/engine/sv_sweeps.h"

namespace galvorin {
namespace svengine {

constexpr uint32_t kNoHit = 2147483647;

// Where a breakpoint's clip was placed.
struct HitRecord {
  std::string contig;
  uint32_t pos = kNoHit;
  uint32_t mapq = 0;
  uint32_t support = 0;
  double meanMapq = 0;
  bool reverse = false;  // the clip aligned to the reverse strand
};
// Contig name -> the breakpoints chosen for realignment / their hits (same indexes).
using RealignMap = std::map<std::string, std::vector<PointMtStruct*>>;
using HitMap = std::map<std::string, std::vector<HitRecord>>;

// The active breakpoints whose texts no explained sequence matches, in map order.
RealignMap chooseForRealignment(BreakpointMap& map, const std::vector<PMUGroup>& groups,
                                const ExplainedList& explained);

// "@name\nseq\n+\nseq\n" per sequence; the writers throw std::runtime_error on a failed write.
void writeSingleFastq(const std::vector<RealignCandidate>& list, std::FILE* out, const std::string& prefix);
void writePairFastq(const std::vector<RealignCandidate>& list, std::FILE* out, const std::string& prefix);
// One RS record per breakpoint with a mean MAPQ of 5 or more whose clip is longer than
// minClip1 with minSupport1 reads, or longer than minClip2 with minSupport2 (a group's
// support is its members'); every breakpoint of the list gets a fresh hit record.
void writeClipFastq(const std::vector<PointMtStruct*>& recs, std::FILE* out, const std::string& contig,
                    const std::vector<PMUGroup>& groups, const BreakpointMap& map, std::vector<HitRecord>& hits,
                    uint32_t minClip1, uint32_t minSupport1, uint32_t minClip2, uint32_t minSupport2);

// What the SAM reader updates and reads.
struct RealignLists {
  std::vector<RealignCandidate>* is = nullptr;
  std::vector<RealignCandidate>* id = nullptr;
  std::vector<RealignCandidate>* ds = nullptr;
  std::vector<RealignCandidate>* dd = nullptr;
  std::vector<CoverageHandle>* coverage = nullptr;
  const std::vector<std::string>* coverageNames = nullptr;
};
// 0 when the whole file was read; -1 when a malformed line (fewer than 11 fields, a
// name without prefix, middle and index, an index beyond its list) stopped it, with
// "Wrong line from: " or "Wrong Qname:" on standard error. std::runtime_error when the
// file cannot be opened or read.
int readRealignedSam(const std::string& path, const RealignMap& recs, HitMap& hits, const RealignLists& lists,
                     int64_t maxLen, bool sameContigOnly = true);

// Imprecise records from the hits: another contig gives FUS (only with otherContig),
// the same contig INV when the clip aligned reversed, else DEL or DUP, within [minLen,
// maxLen]. Every active breakpoint with a hit
// is then explained and used.
void writeHitRecords(const RealignMap& recs, const HitMap& hits, const SvOutput& out, uint32_t& counter,
                     std::vector<PMUGroup>& groups, ExplainedList& explained, bool otherContig, int64_t minLen,
                     int64_t maxLen);

}  // namespace svengine
}  // namespace galvorin
