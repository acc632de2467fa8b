// Helpers shared by the annotator units of this folder only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "algo/calling/annotation_context.h"
#include "algo/annotator/raw_data.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace annot {

// The read-group sample index a read carries; -1 without a read group.
inline int readSampleIndex(const Read* read) {
  return read && read->readGroup ? read->readGroup->sampleIndex : -1;
}

// The read-group sample index of call column `column`.
inline int columnSample(const AnnotationContext& ctx, size_t column) {
  if (ctx.columnToSample && column < ctx.columnToSample->size()) return (*ctx.columnToSample)[column];
  return static_cast<int>(column);
}

// The call column a read belongs to, -1 when none.
inline int readColumn(const AnnotationContext& ctx, const Read* read) {
  const int s = readSampleIndex(read);
  if (!ctx.sampleToColumn) return s;
  if (s < 0 || s >= static_cast<int>(ctx.sampleToColumn->size())) return -1;
  return (*ctx.sampleToColumn)[s];
}

// The not-evaluated marker of a likelihood row: the positive quiet NaN. A NaN with its
// sign bit set is a computed value and still counts.
inline bool isNotEvaluated(double v) { return std::isnan(v) && !std::signbit(v); }

inline int numAlleles(const AnnotationContext& ctx) { return 1 + static_cast<int>(ctx.alts->size()); }

inline const double* rowOf(const AnnotationContext& ctx, size_t entry) {
  return ctx.readLikelihoods ? ctx.readLikelihoods + entry * static_cast<size_t>(numAlleles(ctx)) : nullptr;
}

// Read offset of reference position `site` in the first element of the kinds in `mask`
// that covers it, inside the read's fragment window; for a deletion the offset where it
// sits. -1 when no such element covers the site.
inline int siteOffset(const Read& read, Locus site, uint32_t mask) {
  Locus start = site, end = site + 1;
  fragmentWindow(read, start, end);
  if (start >= end) return -1;
  CigarCursor cursor;
  beginCigarWalk(read, cursor, start, end, mask);
  while (nextCigarEvent(read, cursor)) {
    if (cursor.refStart > site) break;
    if (site < cursor.refEnd) {
      if (cursor.type == cigarkind::DEL) return static_cast<int>(cursor.readStart);
      return static_cast<int>(cursor.readStart + (site - cursor.refStart));
    }
  }
  return -1;
}

inline bool isSnpOnly(const AnnotationContext& ctx) { return ctx.variantType == 1; }

}  // namespace annot
}  // namespace galvorin
