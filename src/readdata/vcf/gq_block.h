// GQBlock: a gVCF reference-confidence block, a run of positions [start, end) whose
// genotype quality lies in one band [lowGQ, highGQ).
//
// States (every reader and the merge leave a block in one of them):
//   holding positions  start < end; GQs and DPs have end - start entries, refBases
//                      those of the first positions (all of them up to kHeldBases);
//   empty set          start == end, band -1/-1, empty lists (a position without content);
//   unset              end < start (unsigned); engines mark "no block" with start = ~0u.
//
// Blocks that touch a shard edge are kept open and stored between pieces as one
// temporary text line (tab-separated, newline-ended):
//   #FGQB  length  lowGQ  highGQ  contig  pos(1-based)  refBases  DPs  GQs  minPL
// refBases: each run of equal bytes as the byte plus the number of further repeats
// when longer than one ("AAACG" -> "A2CG"), positions past the held bases as "." runs;
// DPs and GQs: runs "v" or "vxN" joined by
// '+' ("10x2+11x3"); minPL: values joined by ','. Empty lists print nothing.
//
// Thread-safety: none; a block belongs to one engine or writer at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace galvorin {

class IOHandle;
class VCFRecord;

// A list of integers kept as runs of equal values: a block's per-position DPs and GQs,
// which over a stretch without reads are one value for millions of positions, cost one
// run, not one entry per position.
class RunList {
 public:
  struct Run {
    int32_t value;
    uint32_t count;
  };

  RunList() = default;
  RunList(size_t n, int32_t v) { append(v, n); }
  RunList(std::initializer_list<int32_t> values) {
    for (int32_t v : values) push_back(v);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void swap(RunList& o) {
    runs_.swap(o.runs_);
    std::swap(size_, o.size_);
  }
  void clear() {
    runs_.clear();
    size_ = 0;
  }
  // Inline: a reference site adds its GQ and its depth, most often to the last run.
  void push_back(int32_t v) { append(v, 1); }
  // n copies of v at the end.
  void append(int32_t v, size_t n) {
    if (n == 0) return;
    if (!runs_.empty() && runs_.back().value == v)
      runs_.back().count += static_cast<uint32_t>(n);
    else
      runs_.push_back({v, static_cast<uint32_t>(n)});
    size_ += n;
  }
  // Entries [from, size) of `other` at the end.
  void appendFrom(const RunList& other, size_t from);
  void assign(size_t n, int32_t v) {
    clear();
    append(v, n);
  }
  // Keeps the first n entries (n <= size()).
  void truncate(size_t n);
  // Drops the first n entries (all of them when n >= size()).
  void eraseFront(size_t n);
  int32_t front() const { return runs_.front().value; }
  int32_t back() const { return runs_.back().value; }
  // The entry at i: a walk over the runs.
  int32_t at(size_t i) const;
  // The k-th smallest entry (k < size()), as element k of the sorted list.
  int32_t nthSmallest(size_t k) const;
  std::vector<int32_t> values() const;
  const std::vector<Run>& runs() const { return runs_; }

  // Equal lists have equal runs: adjacent runs never hold one value.
  bool operator==(const RunList& o) const;
  bool operator!=(const RunList& o) const { return !(*this == o); }
  bool operator==(const std::vector<int32_t>& v) const { return values() == v; }

 private:
  std::vector<Run> runs_;
  size_t size_ = 0;
};

void PrintTo(const RunList& list, std::ostream* os);

struct GQBlock {
  // A block keeps the reference bases of its first kHeldBases positions only: the record
  // prints the first one, and a join at a shard edge moves a block's start by no more
  // than a region that crosses the edge. Without the cap a stretch without reads would
  // hold one byte per position, a contig of 200 Mbp 200 MB.
  static constexpr size_t kHeldBases = size_t(1) << 16;

  int32_t lowGQ = -1;
  int32_t highGQ = -1;
  uint32_t start = 0;
  uint32_t end = 0;
  std::vector<int32_t> minPL;
  RunList GQs;
  RunList DPs;
  // The bases of positions [start, start + refBases.size()), at most kHeldBases of them.
  std::vector<char> refBases;

  bool isSet() const { return start <= end; }
  uint32_t size() const { return isSet() ? end - start : 0; }
  // Empty set block at `at`.
  void makeEmpty(uint32_t at);
  // Appends the bases of n further positions (all `base`, or from `bases`) when the
  // held bases still reach position `held` (the block's length before them) and the
  // cap leaves room.
  void appendBases(size_t held, size_t n, char base);
  void appendBases(size_t held, const char* bases, size_t n);
};

// Prints the temporary line; true when the stream reports no error. An unset block
// has no line (its length cannot be written); nothing is printed for it.
bool writeGQBlock(IOHandle* out, const GQBlock& block, const char* contig);

// Reads one temporary line at the stream's position. False for a malformed line (the
// stream is then left inside it). When the next line is not a temporary line, the
// stream is left where it was and the block becomes an empty set block at its
// former end, with an empty contig.
bool readGQBlock(GQBlock& block, IOHandle* in, char* contig, int contigCapacity);

// Pieces of readGQBlock. lookahead is the pending byte (0 none, -1 end of input).
int readInteger(IOHandle* in, int& lookahead);
// Fills the pre-sized list from "v[xN]+..." runs ended by a tab; false unless the runs
// fill exactly the list.
bool readRunLengths(IOHandle* in, std::vector<int>& list);
// The same into a run list of `count` entries.
bool readRunLengths(IOHandle* in, size_t count, RunList& list);

// Fills a block from the FORMAT column and one sample column of a printed block
// record; start and end are set by the caller from POS and END. Throws
// std::runtime_error when keys and values do not pair up or DP or GQ is missing.
void parseGQBlock(GQBlock& gqblk, const char* keys, const char* values);

// Joins, trims or hands over two blocks at an edge: b1 is the open (earlier) block, b2
// the one that follows. After a hand-over b2 holds the result and b1 is empty at b2's
// former end. Throws std::runtime_error when a join meets PL lists of different size.
void mergeGQBlock(GQBlock& b1, GQBlock& b2);

// Fills a fresh record for one sample from a block holding at least one position:
// REF the first base, ALT <NON_REF>, INFO END, FORMAT GT:DP:GQ:MIN_DP:PL (DP the median
// of the per-position depths, MIN_DP the least); the record's REF points into the block.
void convertGQBlock(VCFRecord& record, GQBlock& block, const std::string& contig, const std::string& sample);

// Appends the line that the record of convertGQBlock prints with VCFRecord::write for
// the sample columns `samples` (columns other than `sample` hold "./."), byte for byte,
// without building the record: a gVCF writes one such line every few bases.
void formatGQBlock(std::string& line, const GQBlock& block, std::string_view contig, std::string_view sample,
                   const std::vector<std::string>& samples);

}  // namespace galvorin
