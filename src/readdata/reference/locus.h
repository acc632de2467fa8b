// Positions, contigs and genome ranges: the coordinate vocabulary every layer above
// the byte streams shares (reads, VCF records and indexes, the traversal's shards).
//
// Every position inside the program is 0-based and every range is half-open
// [start, end). An end of kContigEnd (all bits set) means "to the end of the contig".
#pragma once

#include <cstdint>

namespace galvorin {

// One reference position, 0-based.
using Locus = uint32_t;
constexpr Locus kContigEnd = 0xFFFFFFFFu;

// The pseudo-contig of the unplaced unmapped reads.
constexpr const char* kNoCoor = "NO_COOR";

// One contig, or one range of it. Whole-contig records have start 0 and length equal
// to the contig's length (also its exclusive end). `name` is not owned: it points at
// text owned by whoever built the list (the reference index, a merged header, an
// interval list, a VCF header) and is valid while that owner lives. A VCF contig line
// without a length gives the 32-bit pattern of -1; an index that lists a contig
// without its length gives 0.
struct Contig {
  const char* name = nullptr;
  uint32_t start = 0;
  uint32_t length = 0;
};

// The end of the reads (or VCF records) a range of the contig ending at `end` holds.
// Records may be placed past their contig's end (the formats allow it; samtools and
// bcftools read them); they overlap no position of it, so the range that reaches the
// contig's end holds them:
// kContigEnd for such an end, `end` itself otherwise (and for a contig of no known
// length). Per-locus work still stops at the contig's end.
inline Locus readsEnd(const Contig& c, Locus end) { return c.length > 0 && end >= c.length ? kContigEnd : end; }

// The length as the VCF layer compares it: the "no length" pattern reads as -1.
inline int32_t contigLength(const Contig& c) { return static_cast<int32_t>(c.length); }

inline Contig makeContig(const char* name, int32_t length) {
  Contig c{};
  c.name = name;
  c.start = 0;
  c.length = static_cast<uint32_t>(length);
  return c;
}

// A half-open range on one contig; `contig` is not owned.
struct Interval {
  const char* contig = nullptr;
  Locus start = 0;
  Locus end = kContigEnd;
};

// One shard of traversal work (or one traversal range before cutting): [start, end)
// on `contig`. Equal `contig` pointers mean the same contig.
struct Shard {
  const char* contig = nullptr;
  Locus start = 0;
  Locus end = 0;
  // Merge group: shards with one index are merged as one group.
  int32_t index = 0;
  // Cut order, from 0; not set in traversal ranges.
  int32_t seq = 0;
  // The interval the range was cut from (not owned).
  const Interval* interval = nullptr;
};

}  // namespace galvorin
