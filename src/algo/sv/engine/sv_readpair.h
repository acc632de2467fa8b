// Read-pair classification for read-pair clustering: whether a read fetched in a window
// is the one end of an abnormal pair that the evidence pass recorded and that this
// window counts, its class, its sample and where its mate lies. Of the two reads of a
// pair only the one with the smaller (contig name, start) is accepted, so a pair is
// counted once.
//
// Thread-safety: a pure function of its arguments.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "readdata/vcf/vcf_cache.h"

namespace galvorin {

class Read;

namespace svengine {

// The pair lines of a window by read name. A line describes the mate of the read it is
// filed for: CHROM and start are the read's, QUAL the mate's flag, INFO AR (class), TN
// (the mate's tumor flag), aprrname, aprpos, aprend, aprmapq (the mate's contig, start,
// end and mapping quality).
using PairLines = std::map<std::string, std::vector<const VCFCache::Event*>>;

struct ReadPairClass {
  int cls = 0;     // 0 mates on opposite strands, 1 on the same strand, 2 mate unmapped
  int tumor = 0;   // the read's sample is the tumor sample
  int strand = 0;  // 1 forward
  int32_t start = 0, end = 0;
  std::string mateContig;
  int32_t mateStart = 0, mateEnd = 2147483647;
};

struct ReadWindow {
  int32_t start = 0, minStart = 0, end = 0;  // reads starting in [max(start, minStart), end)
  const char* contig = "";
  int minMapq = 0;
  int tumorSample = -1;  // the tumor's read-group sample index
};

// True with `out` filled when the read is accepted.
bool classifyReadPair(const Read& r, const ReadWindow& w, const std::set<std::string>& filtered,
                      const PairLines& lines, ReadPairClass& out);

}  // namespace svengine
}  // namespace galvorin
