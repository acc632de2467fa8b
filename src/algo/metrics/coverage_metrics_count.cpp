/*
 * Counts the bases and deletions of reads into per-group arrays covering one step. A reset has to
 * come first, since it sizes and zeroes the arrays that every later call indexes without a check,
 * and the letters switch has to be set before it. Single reads and mate pairs are both cut by Walk
 * into aligned and deleted stretches of the reference, which end up in countSegment or, where two
 * mates overlap, possibly in countAgreeing. Those two alone add to the arrays; the accessors then
 * read them back by group and position.
 */
#include "algo/metrics/coverage_metrics_count.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {

namespace {

// Built on first use and constant afterwards. A letter's place in the string is its column, so the
// string must keep the order of LocusColumn: 'G' and 'g' both give 2.
const std::array<uint8_t, 256>& columnTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t;
    t.fill(kColN);
    const char* letters = "ACGTND";
    for (int c = 0; c < kLetterColumns; ++c) {
      t[static_cast<unsigned char>(letters[c])] = static_cast<uint8_t>(c);
      t[static_cast<unsigned char>(letters[c] + ('a' - 'A'))] = static_cast<uint8_t>(c);
    }
    return t;
  }();
  return table;
}

// depth[i] += 1 for each quals[i] within [lo, hi]. The fixed-width inner loop over
// distinct (restrict) arrays is one the compiler turns into vector code.
void addPassing(int32_t* __restrict depth, const uint8_t* __restrict quals, size_t n, int32_t lo, int32_t hi) {
  constexpr size_t kWidth = 16;
  size_t i = 0;
  for (; i + kWidth <= n; i += kWidth)
    for (size_t j = 0; j < kWidth; ++j) {
      const int32_t q = quals[i + j];
      // Each comparison yields 0 or 1, and & instead of && keeps the loop free of branches. With n
      // = 40, two blocks of 16 run here and the last 8 entries go through the loop below.
      depth[i + j] += (lo <= q) & (q <= hi);
    }
  for (; i < n; ++i) {
    const int32_t q = quals[i];
    depth[i] += (lo <= q) & (q <= hi);
  }
}

// Fragments this short are read through into the adapter by both mates.
constexpr int32_t kShortFragment = 100;

}  // namespace

int baseColumn(unsigned char base) { return columnTable()[base]; }

// One read's aligned and deletion events inside the step, after the short-fragment
// trimming.
struct StepCounts::Walk {
  Read* read;
  CigarCursor cursor;
  bool empty = false;

  Walk(Read* r, Locus from, Locus to) : read(r) {
    beginCigarWalk(*r, cursor, from, to, cigarkind::SNP | cigarkind::DEL);
    const int32_t isize = r->isize;
    const uint16_t f = r->flag;
    // Equality with kPaired alone demands the paired bit set and both unmapped bits clear.
    const bool bothMapped = (f & (bamflag::kPaired | bamflag::kUnmapped | bamflag::kMateUnmapped)) == bamflag::kPaired;
    const bool oneReverse = ((f & bamflag::kReverse) != 0) != ((f & bamflag::kMateReverse) != 0);
    // Trimming only ever narrows the window. A forward read at 1000 with insert size 60 and its
    // mate also at 1000 ends at 1060 even if it aligns to 1100; a reverse read at 980 whose mate
    // starts at 1000 is counted from 1000 on.
    if (isize != 0 && isize <= kShortFragment && bothMapped && oneReverse) {
      const int64_t mate = r->matePos;
      if (f & bamflag::kReverse) {
        if (static_cast<int64_t>(r->end) > mate + 1 && mate > static_cast<int64_t>(cursor.winStart))
          cursor.winStart = static_cast<Locus>(mate);
      } else if (static_cast<int64_t>(r->pos) <= mate + isize) {
        const int64_t fragmentEnd = static_cast<int64_t>(r->pos) + std::llabs(static_cast<long long>(isize));
        if (fragmentEnd < static_cast<int64_t>(cursor.winEnd)) cursor.winEnd = static_cast<Locus>(fragmentEnd);
      }
    }
    empty = cursor.winStart >= cursor.winEnd;
  }

  bool next(Event& e) {
    if (empty) return false;
    while (nextCigarEvent(*read, cursor)) {
      // Skipping empty stretches guarantees callers start < end, which countPair needs to make
      // progress.
      if (cursor.refStart >= cursor.refEnd) continue;
      e.type = cursor.type;
      e.start = cursor.refStart;
      e.end = cursor.refEnd;
      // Adding this to a reference position gives the read offset: a stretch at 1000 starting at
      // read offset 5 stores -995, so position 1003 is base 8. It is usually negative, hence the
      // signed type.
      e.toRead = static_cast<int64_t>(cursor.readStart) - static_cast<int64_t>(cursor.refStart);
      return true;
    }
    empty = true;
    return false;
  }
};

void StepCounts::reset(size_t groups, Locus from, Locus to) {
  // At least one group exists, so that reads without a group record have group 0 to count into.
  groups_ = std::max<size_t>(groups, 1);
  from_ = from;
  to_ = to;
  if (depth_.size() < groups_) depth_.resize(groups_);
  if (letters_ && letterCounts_.size() < groups_) letterCounts_.resize(groups_);
  const size_t n = to > from ? to - from : 0;
  for (size_t g = 0; g < groups_; ++g) {
    depth_[g].assign(n, 0);
    if (letters_) letterCounts_[g].assign(n, Letters{});
  }
}

// The position must lie in [from, to) and the group below groups(). Letters stay 0 when they are
// not counted.
LocusCounts StepCounts::at(size_t group, Locus pos) const {
  LocusCounts c;
  const size_t i = pos - from_;
  c.depth = depth_[group][i];
  if (letters_)
    for (int x = 0; x < kLetterColumns; ++x) c.letters[x] = letterCounts_[group][i][static_cast<size_t>(x)];
  return c;
}

bool StepCounts::mapQualPasses(const Read* r) const {
  const int q = r->mapq;
  return params_.minMapQual <= q && q <= params_.maxMapQual;
}

size_t StepCounts::groupOf(const Read* r) const {
  const size_t g = r->readGroup ? static_cast<size_t>(r->readGroup->index) : 0;
  // An index beyond the arrays falls back to group 0, which keeps the writes in bounds.
  return g < groups_ ? g : 0;
}

// The segment must lie within the event, as toRead holds only there. Mapping quality is tested
// here too because countPair does not test it.
void StepCounts::countSegment(Read* read, const Event& e, Locus segStart, Locus segEnd) {
  if (!mapQualPasses(read)) return;
  segStart = std::max(segStart, from_);
  segEnd = std::min(segEnd, to_);
  if (segStart >= segEnd) return;
  const size_t g = groupOf(read), first = segStart - from_, n = segEnd - segStart;
  int32_t* depth = depth_[g].data() + first;
  if (e.type == cigarkind::DEL) {
    if (params_.ignoreDelSites) return;
    // Without includeDel a deletion still reaches the D column, so the letter columns can add up
    // to more than the depth.
    if (params_.includeDel)
      for (size_t i = 0; i < n; ++i) depth[i] += 1;
    if (letters_) {
      Letters* letters = letterCounts_[g].data() + first;
      for (size_t i = 0; i < n; ++i) letters[i][kColD] += 1;
    }
    return;
  }
  const uint8_t* quals = read->getQuals();
  // Bases are required even when only depth is counted, so the depth does not depend on the
  // letters switch.
  if (!quals || !read->hasBases()) return;
  quals += static_cast<int64_t>(segStart) + e.toRead;
  const int32_t lo = params_.minBaseQual, hi = params_.maxBaseQual;
  if (!letters_) {
    addPassing(depth, quals, n, lo, hi);
    return;
  }
  const char* bases = read->getBases() + static_cast<int64_t>(segStart) + e.toRead;
  Letters* letters = letterCounts_[g].data() + first;
  const auto& table = columnTable();
  for (size_t i = 0; i < n; ++i) {
    if (!baseQualPasses(quals[i])) continue;
    letters[i][table[static_cast<unsigned char>(bases[i])]] += 1;
    depth[i] += 1;
  }
}

// A mate failing on mapping quality still takes part in the comparison, but only a passing one
// supplies the count and its group. With a minimum base quality of 20, two agreeing bases of
// quality 10 and 30 count once, for the second read's group.
void StepCounts::countAgreeing(Read* a, Read* b, const Event& ea, const Event& eb, Locus s, Locus e) {
  const bool aMaps = mapQualPasses(a), bMaps = mapQualPasses(b);
  if (!aMaps && !bMaps) return;
  s = std::max(s, from_);
  e = std::min(e, to_);
  const char* baseA = a->getBases();
  const char* baseB = b->getBases();
  const uint8_t* qualA = a->getQuals();
  const uint8_t* qualB = b->getQuals();
  if (!baseA || !baseB || !qualA || !qualB) return;
  const size_t ga = groupOf(a), gb = groupOf(b);
  const auto& table = columnTable();
  for (Locus p = s; p < e; ++p) {
    const int64_t oa = static_cast<int64_t>(p) + ea.toRead, ob = static_cast<int64_t>(p) + eb.toRead;
    const unsigned char x = static_cast<unsigned char>(baseA[oa]);
    if (x != static_cast<unsigned char>(baseB[ob])) continue;
    size_t g;
    if (aMaps && baseQualPasses(qualA[oa]))
      g = ga;
    else if (bMaps && baseQualPasses(qualB[ob]))
      g = gb;
    else
      continue;
    const size_t i = p - from_;
    if (letters_) letterCounts_[g][i][table[x]] += 1;
    depth_[g][i] += 1;
  }
}

void StepCounts::countRead(Read* read) {
  if (!mapQualPasses(read)) return;
  Walk w(read, from_, to_);
  Event e;
  while (w.next(e)) countSegment(read, e, e.start, e.end);
}

void StepCounts::countReads(const std::vector<Read*>& reads) {
  for (Read* r : reads) countRead(r);
}

void StepCounts::countReads(const std::list<Read*>& reads) {
  for (Read* r : reads) countRead(r);
}

// Merges the two reads' stretches in reference order, each pass using up at least one of them, so
// the loop ends.
void StepCounts::countPair(Read* a, Read* b) {
  Walk wa(a, from_, to_), wb(b, from_, to_);
  Event ea, eb;
  bool hasA = wa.next(ea), hasB = wb.next(eb);
  // Where this holds, an overlap counts through the first read alone: if that read or its base
  // fails a limit, the mate does not stand in.
  const bool firstOnly = params_.countType == 1 || a->pos == b->pos;
  for (;;) {
    if (!hasA) {
      while (hasB) {
        countSegment(b, eb, eb.start, eb.end);
        hasB = wb.next(eb);
      }
      return;
    }
    // Deletions are counted per read and never matched against the mate, so one present in both
    // counts twice.
    if (ea.type == cigarkind::DEL || !hasB) {
      countSegment(a, ea, ea.start, ea.end);
      hasA = wa.next(ea);
      continue;
    }
    if (eb.type == cigarkind::DEL) {
      countSegment(b, eb, eb.start, eb.end);
      hasB = wb.next(eb);
      continue;
    }
    if (ea.end <= eb.start) {
      countSegment(a, ea, ea.start, ea.end);
      hasA = wa.next(ea);
      continue;
    }
    if (eb.end <= ea.start) {
      countSegment(b, eb, eb.start, eb.end);
      hasB = wb.next(eb);
      continue;
    }
    // For [100, 150) and [130, 180), the first read counts alone up to 130, the pair shares 130 to
    // 150, and the rest of the second, from 150, meets the first read's next stretch.
    const Locus s = std::max(ea.start, eb.start), e = std::min(ea.end, eb.end);
    if (ea.start < s) countSegment(a, ea, ea.start, s);
    if (eb.start < s) countSegment(b, eb, eb.start, s);
    if (s < e) {
      if (firstOnly)
        countSegment(a, ea, s, e);
      else
        countAgreeing(a, b, ea, eb, s, e);
    }
    ea.start = eb.start = e;  // the read offsets follow: toRead is unchanged
    if (e == ea.end) {
      hasA = wa.next(ea);
      // Both stretches may end together; the second must then advance too, or an empty one would
      // stay in play.
      if (eb.start >= eb.end) hasB = wb.next(eb);
    } else {
      hasB = wb.next(eb);
    }
  }
}

void StepCounts::countOverlappingPairs(const std::list<Read*>& pairs) {
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    Read* a = *it;
    // The increment steps onto the mate, so mates must be adjacent. A last read without one counts
    // alone, and the break keeps the loop from advancing past the end.
    if (++it == pairs.end()) {
      countRead(a);
      break;
    }
    countPair(a, *it);
  }
}

}  // namespace galvorin
