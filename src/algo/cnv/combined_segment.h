// CombinedSegment: one genomic span with the copy-ratio targets and the SNP sites of
// two segmentations that fall in it, as index ranges [first, end) into each parent's
// target list (-1, -1 when none). A plain value; the parents must outlive it.
#pragma once

#include <cstdint>
#include <string>

namespace galvorin {
namespace cnv {

class Segment;
class Segments;

struct CombinedSegment {
  // c, s: the copy-ratio and SNP segments whose index ranges are searched (either may
  // be null). Targets belong when they overlap [start, end); sites when they start in
  // it.
  CombinedSegment(std::string contig, uint32_t start, uint32_t end, const Segment* c, const Segment* s);
  CombinedSegment() = default;

  // Throws std::runtime_error when the contigs differ.
  static CombinedSegment merge(const CombinedSegment& a, const CombinedSegment& b);
  // Shrinks the span to its targets and widens it to its sites.
  void tighten();
  void setTargetRange(const Segment* c);
  void setSnpRange(const Segment* s);

  std::string contig;
  uint32_t start = 0;
  uint32_t end = 0;
  int32_t length = 0;
  const Segments* copyRatioParent = nullptr;
  const Segments* snpParent = nullptr;
  int32_t targetCount = 0;
  int32_t snpCount = 0;
  int32_t firstTarget = -1, endTarget = -1;
  int32_t firstSnp = -1, endSnp = -1;
};

}  // namespace cnv
}  // namespace galvorin
