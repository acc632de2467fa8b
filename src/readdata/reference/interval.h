// Loci, intervals, interval lists and locus sets.
//
// Coordinates: every position inside the program is 0-based and every range is
// half-open [start, end). Region strings and Picard lists are 1-based inclusive on
// the outside and are converted when parsed; BED files are already 0-based half-open.
// An end of kContigEnd (all bits set) means "to the end of the contig".
//
// Parsers and loaders report every problem on standard error and answer false; only
// IntervalList::targets throws. Lists and sets are built on one thread and read
// concurrently afterwards without change.
//
// Implemented in interval.cpp (region strings), interval_list.cpp (the sets and lists
// in memory) and interval_file.cpp (the file loaders).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/reference/locus.h"

namespace galvorin {

class IOHandle;

// "contig:start+1-end" (1-based inclusive), at most 255 characters.
std::string formatInterval(const Interval& iv);

// Parses one region string contig[:start[-end|+length]] in place: on success the last
// ':' (if any) is replaced by a NUL so that `text` holds the contig name and
// out.contig points at it. "contig" and "contig:" cover the whole contig; "NO_COOR:..."
// always covers [0, kContigEnd). On failure `text` is unchanged and false is returned
// (nothing is printed).
bool parseLocus(Interval& out, char* text);

// Per-contig plain ranges, ordered by contig name (byte order). The set owns the names;
// every Interval in it points at its own key.
class LocusSet {
 public:
  using Map = std::map<std::string, std::vector<Interval>>;

  // Appends [start, end) under `contig`, creating the contig when missing.
  void add(const char* contig, Locus start, Locus end);
  // Sorts every list by (start, end), drops empty ranges and folds overlapping or
  // touching ones. Contigs whose list was empty before are removed; contigs whose
  // ranges were all empty stay with an empty list. Returns the ranges left.
  size_t normalize();

  const Map& contigs() const { return map_; }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }
  // The ranges of one contig, or null.
  const std::vector<Interval>* find(const char* contig) const;
  bool empty() const { return map_.empty(); }
  // Number of ranges over all contigs.
  size_t count() const;
  void clear() { map_.clear(); }

 private:
  Map map_;
};

// Comma-separated region strings into `set` (the text is cut in place). A bad piece
// prints "Failed to parse interval string %s\n" and answers false.
bool parseLocusSet(char* text, LocusSet& set);

// One interval of an IntervalList.
struct IntervalEntry {
  const char* contig = nullptr;  // owned by the list's contig index
  Locus start = 0;
  Locus end = 0;
  uint8_t strand = 0;  // 0 forward ("+"), 1 reverse ("-")
  std::string name;    // target name (Picard column 5, BED column 4), may be empty
};

// The intervals of all files and strings given, per contig slot.
class IntervalList {
 public:
  enum Kind { Plain = 0, Picard = 1, Bed = 2 };
  using TargetMap = std::map<std::string, std::vector<IntervalEntry>>;

  IntervalList() = default;
  // Entries point at names owned by the contig index: a copy would point into its
  // source, while a move keeps the index's nodes and so stays valid.
  IntervalList(const IntervalList&) = delete;
  IntervalList& operator=(const IntervalList&) = delete;
  IntervalList(IntervalList&&) = default;
  IntervalList& operator=(IntervalList&&) = default;

  // Loads one interval file of any kind, adding to what the list holds.
  bool load(const char* path);

  // Appends one entry under `contig` (its slot is found or given).
  void add(const char* contig, Locus start, Locus end, uint8_t strand = 0, std::string name = {});

  // Widens (n > 0) or narrows (n < 0) every non-empty entry; ends saturate at
  // kContigEnd and starts at 0.
  void pad(int32_t n);
  // Per slot: sorts, drops empty entries and folds overlapping or touching ones
  // (names joined with "|").
  void merge();
  // Consecutive overlapping entries are cut to meet at the midpoint of the overlap.
  void splitOverlaps();
  // Cuts entries of at least 2 x binSize into pieces of [binSize, 2 x binSize).
  void split(uint64_t binSize);
  // Appends every entry, slot by slot, as a plain Interval.
  void contigSet(LocusSet& set) const;
  // Checks against the reference contigs (fromBam false) or the merged BAM contigs
  // (fromBam true); prints every problem itself.
  bool checkContigs(const std::vector<Contig>& contigs, bool fromBam) const;
  // Targets keyed by contig name, each list sorted by (start, end). Throws
  // std::runtime_error for a list that holds no target information (not BED/Picard).
  // Cached until the next editing operation; not safe to call concurrently.
  const TargetMap& targets();

  Kind kind() const { return kind_; }
  const std::string& fileName() const { return fileName_; }
  // @SQ contigs of a Picard list, in header order (names owned by the list).
  const std::vector<Contig>& headerContigs() const { return headerContigs_; }
  // Entries by slot; slotName(i) names slot i.
  const std::vector<std::vector<IntervalEntry>>& perContig() const { return perContig_; }
  size_t slotCount() const { return slotNames_.size(); }
  const char* slotName(size_t slot) const { return slotNames_[slot]; }
  // Slot of a contig name, or -1.
  int32_t slotOf(const char* contig) const;
  // Entries counted after the last file load.
  uint64_t count() const { return count_; }
  // Total entries held now.
  uint64_t size() const;
  bool empty() const { return size() == 0; }

  // The loaders behind load(), each reading `in` from its current position (the
  // start of the file); `fileName()` is used in messages.
  bool detectKind(IOHandle* in);
  bool loadPlain(IOHandle* in);
  bool loadBed(IOHandle* in);
  bool loadPicard(IOHandle* in);

 private:
  int32_t slotFor(const char* contig);

  Kind kind_ = Plain;
  std::string fileName_;
  std::vector<Contig> headerContigs_;
  std::map<std::string, int32_t> contigIndex_;
  std::vector<const char*> slotNames_;
  std::vector<std::vector<IntervalEntry>> perContig_;
  TargetMap targetsCache_;
  uint64_t count_ = 0;
};

// Adds comma-separated region strings to `list` (works on a copy of `text`). A bad
// piece prints "Failed to parse interval string %s\n" and answers false; pieces before
// it stay added.
bool parseIntervalString(IntervalList& list, const char* text);

// The end of the interval before `start` on `contig` in `list` (null allowed), or 0
// when none lies before it: where a shard that starts an interval may begin taking
// reads without counting those the previous interval's shard took.
Locus previousIntervalEnd(const IntervalList* list, const char* contig, Locus start);

}  // namespace galvorin
