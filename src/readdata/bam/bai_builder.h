// Building BAI indexes: BamIndexHelper fills the bins, pseudo-bins and linear index of
// a BamIndex from records given in file order as (contig, start, end, flag, virtual
// offset). Three feeds:
//
//   - a BAM writer, while it writes (the output builder over the index's arrays);
//   - a scan of an existing BAM file (buildBamIndexByScan);
//   - a merge of shard parts: each part of a sharded output is indexed by its own
//     one-contig builder in offsets relative to the part; the output's builder takes
//     the parts over in file order with mergeContig, every offset shifted by
//     (byte position of the part in the final file) << 16.
//
//   output file:  | header | part 0 blocks | part 1 blocks | ... | EOF block |
//                 0        h               h + size0       ...
//   part k's virtual offset v lands at v + ((h + size0 + ... + size(k-1)) << 16)
//
// While building, linear-index entries not yet set hold kUnset (2^64 - 1); a
// non-partial finish() compacts the chunks and fills the linear index, after which the
// arrays are in their saved form. A partial finish (shard parts) only closes the open
// chunk and pseudo-bin, so that the part can still be merged with fillMode 1.
//
// Failures: order violations throw std::runtime_error ("Read %s is not sorted: ...",
// "Reads are not sorted: ..."); a record outside the index's range is reported on
// standard error and refused with -2, which callers turn into "Failed to add read to
// bam index". After an exception a builder is only destroyed.
//
// Thread-safety: a builder belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/bam_index.h"

namespace galvorin {

// What a writer of a shard part leaves for the merge of the final output (BAM: a
// BamIndexData; CRAM has its own kind).
class WriterDataImpl {
 public:
  WriterDataImpl() = default;
  virtual ~WriterDataImpl() = default;
  WriterDataImpl(const WriterDataImpl&) = delete;
  WriterDataImpl& operator=(const WriterDataImpl&) = delete;
};

// The indexing data of one written record.
struct IndexRecord {
  int32_t tid = -1;
  int32_t beg = 0;
  int32_t end = 0;  // exclusive: the reference end, or beg + 1 without CIGAR
  int32_t flag = 0;
  int64_t offset = 0;  // virtual offset of the record's start (negative: provisional)
};

class BamIndexData;

class BamIndexBaseHelper {
 public:
  BamIndexBaseHelper() = default;
  virtual ~BamIndexBaseHelper() = default;
  BamIndexBaseHelper(const BamIndexBaseHelper&) = delete;
  BamIndexBaseHelper& operator=(const BamIndexBaseHelper&) = delete;

  // Takes over contig 0 of `part` (a one-contig builder) as contig tid, every virtual
  // offset + shift. fillMode 1: the part was not filled (unset entries are kUnset);
  // 0: it was.
  virtual void mergeContig(BamIndexBaseHelper* part, int32_t tid, uint64_t shift, int fillMode) = 0;
  // Takes over every contig of a multi-contig part.
  virtual void mergeAll(BamIndexBaseHelper* part, uint64_t shift) = 0;
  virtual void close() = 0;
};

class BamIndexHelper : public BamIndexBaseHelper {
 public:
  using Chunk = BamIndexBase::Chunk;
  using BinMap = std::map<int32_t, std::vector<Chunk>>;
  static constexpr uint64_t kUnset = ~uint64_t(0);

  // The output builder (noCoorOut = &index.n_no_coor) or the scan builder (null):
  // over the arrays of `index`, which must already have its contigs; offsets start at
  // `headerEnd`, the virtual offset behind the header.
  BamIndexHelper(BamIndex& index, uint64_t headerEnd, uint64_t* noCoorOut);
  // A builder with arrays of its own for `contigs` contigs starting at firstTid.
  BamIndexHelper(int32_t firstTid, int32_t contigs, int32_t linearBase);
  // Stores nNoCoor through noCoorOut when set.
  ~BamIndexHelper() override;

  void mergeContig(BamIndexBaseHelper* part, int32_t tid, uint64_t shift, int fillMode) override;
  void mergeAll(BamIndexBaseHelper* part, uint64_t shift) override;
  void close() override {}

  // Closes the open chunk and the last pseudo-bin at endOffset; unless partial, also
  // compacts the chunks and fills the linear index.
  virtual void finish(uint64_t endOffset, bool partial);
  // 0 added; -1 the first record without contig; -2 outside the index's range
  // (nothing added). `name` (may be null) is only used in messages.
  virtual int bi_add(int32_t tid, int32_t beg, int32_t end, int32_t flag, uint64_t offset, const char* name);
  // Takes over one part's index data: its shard builder through mergeContig (fillMode
  // 1), then its queued records one by one with their offsets + shift. Null is
  // ignored. Throws std::runtime_error "Failed to add read to bam index" for a refused
  // record.
  void addIndexData(const BamIndexData* data, uint64_t shift);

  BinMap& binsOf(int32_t tid) { return bins->make(static_cast<size_t>(tid - firstTid)); }
  std::vector<uint64_t>& linearOf(int32_t tid) { return linear->make(static_cast<size_t>(tid - firstTid)); }

  // Fields in the order of the builder's record (int32 -1 = none).
  int32_t firstTid = 0;
  int32_t nContigs = 0;
  int32_t lastBin = -1;
  int32_t saveBin = -1;
  int32_t firstBin = -1;
  int32_t lastPos = -1;
  int32_t lastTid = -1;
  int32_t saveTid = -1;
  uint64_t saveOff = 0;
  uint64_t nMapped = 0;
  uint64_t nUnmapped = 0;
  uint64_t offBeg = 0;
  uint64_t offEnd = 0;
  uint64_t nNoCoor = 0;
  uint64_t firstNoCoorOffset = kUnset;
  int32_t linearBase = 0;
  uint64_t* noCoorOut = nullptr;
  SparseByContig<BinMap>* bins = nullptr;
  SparseByContig<std::vector<uint64_t>>* linear = nullptr;

 private:
  bool inRange(int32_t tid) const { return tid >= firstTid && tid - firstTid < nContigs; }

  SparseByContig<BinMap> ownBins_;
  SparseByContig<std::vector<uint64_t>> ownLinear_;
};

// The index data of one shard part: records not yet given to a builder, and the
// part's own builder (null until made). Both stay with this object.
class BamIndexData : public WriterDataImpl {
 public:
  std::deque<IndexRecord> queue;
  std::unique_ptr<BamIndexHelper> shardHelper;
};

// Fills an empty BamIndex from the BAM file at `path` (the index's contigs come from
// the file's header). Throws std::runtime_error on a contig too long to index, an
// unsorted or corrupted file, or a read failure.
void buildBamIndexByScan(BamIndex& index, const std::string& path);

// True when the environment variable disable_bam_max_bin was set at start-up: no
// pseudo-bins are written.
bool pseudoBinsDisabled();

}  // namespace galvorin
