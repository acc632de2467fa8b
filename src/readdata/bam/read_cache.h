// ReadCache: the read source of every read-based algorithm.
//
// All inputs appear as one coordinate-sorted stream, contig by contig (records at one
// position ordered by their fixed fields, fully equal records by lower input index).
// A sliding window of reads is kept in memory; a walker moves it forward step by step
// and its engines ask for the reads overlapping ranges inside it:
//
//      windowStart                    fillEnd
//   ------[==========================)-------->  contig positions
//          reads cached (load order)  records up to here are loaded
//
//   advance(start, fillTo): windowStart := start; loads records up to fillTo (reading
//   on through a gap shorter than MIN_SKIP_DIST instead of seeking); moving back
//   empties the cache and reloads.
//   getReads(start, end, mask, out): the cached reads overlapping [start, end) whose
//   combined flag word avoids mask; reads ending at or before windowStart are freed
//   on the way.
//   Both take an end at or beyond the contig's end to reach on past it (readsEnd in
//   readdata/reference/locus.h): records placed past the contig's end are loaded and
//   handed out with its last range.
//
// On the way in every record passes the raw-record modifiers (--replace_rg), gets its
// read group resolved through the merged header (a missing or unknown one stops the
// run), becomes a BAMRead with its contig and mate contig in merged numbering, and
// passes the read filters in order.
//
// Ownership: the cache owns every read it hands out; a read stays valid until it falls
// out of the window, the contig changes, the window moves back, the next unplaced batch
// is loaded or the cache is destroyed. The primary cache owns the merged header; clones
// share it and own their reopened input handles.
//
// Thread-safety: one cache per thread (the driver's on the main thread before the
// walk, one clone per walker). Clones share the header, filters and modifiers, which
// are only read.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/reference/interval.h"

namespace galvorin {

class FAHandle;
class ReadFilter;
class ReadGroupModifier;
class ReadHeaderModifier;

class ReadCache {
 public:
  // Merges the inputs' headers (throws std::runtime_error after printing every
  // problem) and opens one fetch state per input. The handles stay the caller's.
  ReadCache(const std::vector<BAMHandle*>& inputs, const std::vector<ReadHeaderModifier*>* headerModifiers);
  virtual ~ReadCache();
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  // A walker's private cache: shares the header, filters and modifiers, reads through
  // reopened handles (CRAM handles get `reference`).
  virtual ReadCache* clone(FAHandle* reference);

  // Read-group modifiers go to the record modifiers, every other filter to the read
  // filters, both in order. Not owned.
  void setFilters(const std::vector<ReadFilter*>& filters);
  // Sum of the read counts recorded in the inputs' indexes.
  int64_t indexedReadCount() const;
  // Per merged contig, where some input may hold records on it: sorted, disjoint
  // [begin, end) stretches joined over the inputs' indexes (BamIndexBase::
  // recordStretches), none where every index shows no records (by its stretches or by
  // recordsOn), and the whole contig, [0, UINT32_MAX), where an input has no index or
  // its index cannot tell.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> contigRecordStretches() const;

  // Selects a contig by name; null / unknown selects the unplaced reads (returns null).
  const Contig* setContig(const char* name);
  void advance(Locus start, Locus fillTo);
  size_t getReads(Locus start, Locus end, uint32_t mask, std::list<Read*>& out);
  // Same, appending to a vector the caller reuses (no node per read).
  size_t getReads(Locus start, Locus end, uint32_t mask, std::vector<Read*>& out);
  // Replaces the cache by the next batch of at most n unplaced reads; returns the
  // number of records taken (0 when none are left).
  int fillUnmapped(int n);
  size_t getAllReads(uint32_t mask, std::list<Read*>& out);
  size_t getAllReads(uint32_t mask, std::vector<Read*>& out);

  // Records that reached the filter stage since the fetch states were opened.
  int64_t processedCount() const { return processedCount_; }
  MergedBamHeader* header() const { return header_; }
  int32_t contig() const { return contig_; }
  Locus windowStart() const { return windowStart_; }
  Locus fillEnd() const { return fillEnd_; }
  size_t cachedCount() const { return live_; }

  // Environment tuning, read once per process.
  static uint32_t minFillSize();
  static uint32_t minSkipDist();

 private:
  explicit ReadCache(const ReadCache& primary, FAHandle* reference, int);  // clone
  void openFetchStates();
  BAMHandle* input(size_t i) const { return isClone_ ? ownInputs_[i] : header_->handles[i]; }
  void clear();
  // readsEnd of the current contig: a fill or a query reaching the contig's end
  // reaches on past it, so the contig's last range holds the records placed there.
  Locus reach(Locus end) const;
  void fill(Locus from, Locus to, Locus prevEnd);
  // Takes records from the participating states in merge order; `take` answers false
  // to stop. Returns the number taken.
  template <typename Take>
  int64_t mergeRecords(std::vector<int>& states, Take take);
  void addRecord(bam1_t* record, int inputIndex);
  template <typename Out>
  size_t collectReads(Locus start, Locus end, uint32_t mask, Out& out);
  template <typename Out>
  size_t collectAll(uint32_t mask, Out& out);
  // Drops the freed slots once they are most of the vector.
  void compact();

  int32_t contig_ = -1;
  Locus windowStart_ = 0;
  Locus fillEnd_ = 0;
  // The cached reads in load order. A read leaves the window when it ends, which is
  // not load order (a long read outlives shorter ones loaded after it), so a freed slot
  // is nulled and skipped, and the vector is compacted now and then: a node per read
  // would cost an allocation per record. [0, head_) holds only freed slots; live_
  // counts the reads still there.
  std::vector<Read*> reads_;
  size_t head_ = 0;
  size_t live_ = 0;
  std::vector<std::shared_ptr<BAMHandle::FetchState>> fetchStates_;
  std::vector<BAMHandle*> ownInputs_;
  MergedBamHeader* header_ = nullptr;
  bool isClone_ = false;
  std::vector<ReadFilter*> filters_;
  std::vector<ReadGroupModifier*> modifiers_;
  int64_t processedCount_ = 0;
  std::vector<bool> unplacedStarted_;
};

}  // namespace galvorin
