// Per-locus read counting of CoverageMetrics: for one step [from, to), how many usable
// bases (and deletions) of each read group cover each reference position, by letter.
//
// A read counts when its mapping quality lies within [minMapQual, maxMapQual] and a
// base when its quality lies within [minBaseQual, maxBaseQual] (qualities read as 0
// to 255, so the default upper bound of 127 drops 255, "no quality"). Deletions go to
// the D column, and to the depth only with includeDel; ignoreDelSites drops them.
// Insertions, clips and skips never count.
//
// Fragments of at most 100 bases read from both ends are trimmed to the fragment, so
// adapter read-through is not counted: the reverse mate from the forward mate's start
// on, the forward mate up to position + |insert size|.
//
// Overlapping mates (countType != 0) are counted as a pair, position by position
// where both have aligned bases: countType 1 (and mates with one start, whatever the
// type) counts the first read's base only; any other type counts one base where the
// two agree (the first read's when it passes, else the mate's) and none where they
// differ.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "readdata/reference/locus.h"

namespace galvorin {

class Read;

// Columns of one position's counts.
enum LocusColumn : int { kColA = 0, kColC, kColG, kColT, kColN, kColD, kLetterColumns };

struct LocusCounts {
  int32_t depth = 0;
  int32_t letters[kLetterColumns] = {0, 0, 0, 0, 0, 0};
};

struct CountParams {
  int32_t minMapQual = -1;
  int32_t maxMapQual = 2147483647;
  int32_t minBaseQual = -1;
  int32_t maxBaseQual = 127;
  int32_t countType = 0;
  bool ignoreDelSites = false;
  bool includeDel = false;
};

// The column of a base byte: A, C, G, T, N and D in either case; every other byte N.
int baseColumn(unsigned char base);

// The counts of one step: per read-group index, the depth of each of the (to - from)
// positions (entry i is position from + i) and, when letters are counted, their letter
// columns. Depth lies in an array of its own so that counting a run of bases and
// reading the depths back walk dense memory.
class StepCounts {
 public:
  explicit StepCounts(const CountParams& params) : params_(params) {}
  // Whether the letter columns are counted (on by default); off, only depth is, which
  // is all a run without base-count columns shows.
  void setCountLetters(bool on) { letters_ = on; }
  // Zeroes `groups` arrays of `to - from` records.
  void reset(size_t groups, Locus from, Locus to);
  // Every read counted on its own; the read-group index comes from the read's group
  // record (a read without one counts into group 0).
  void countReads(const std::vector<Read*>& reads);
  void countReads(const std::list<Read*>& reads);
  // Consecutive (first, mate) entries.
  void countOverlappingPairs(const std::list<Read*>& pairs);

  LocusCounts at(size_t group, Locus pos) const;
  // The group's depths, entry i for position from + i.
  const int32_t* depths(size_t group) const { return depth_[group].data(); }
  // The group's letter columns at entry i; only while letters are counted.
  const int32_t* letters(size_t group, size_t i) const { return letterCounts_[group][i].data(); }
  size_t groups() const { return groups_; }
  Locus from() const { return from_; }
  Locus to() const { return to_; }

 private:
  struct Event {
    uint32_t type = 0;  // cigarkind SNP or DEL
    Locus start = 0, end = 0;
    int64_t toRead = 0;  // read offset minus reference position
  };
  struct Walk;
  using Letters = std::array<int32_t, kLetterColumns>;

  void countRead(Read* read);
  void countPair(Read* a, Read* b);
  void countSegment(Read* read, const Event& e, Locus segStart, Locus segEnd);
  void countAgreeing(Read* a, Read* b, const Event& ea, const Event& eb, Locus s, Locus e);
  bool mapQualPasses(const Read* r) const;
  bool baseQualPasses(int q) const { return params_.minBaseQual <= q && q <= params_.maxBaseQual; }
  size_t groupOf(const Read* r) const;

  CountParams params_;
  bool letters_ = true;
  std::vector<std::vector<int32_t>> depth_;
  std::vector<std::vector<Letters>> letterCounts_;
  size_t groups_ = 0;
  Locus from_ = 0, to_ = 0;
};

}  // namespace galvorin
