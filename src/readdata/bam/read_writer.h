// The two output interfaces of every alignment-writing algorithm, and BamWriter.
//
//   ReadWriter          one file written record by record (a shard part, or a whole
//                       file with its own index)
//   ParallelReadWriter  one file assembled from shard parts in genome order (its BAM
//                       form is ParallelBamWriter, parallel_bam_writer.h)
//
// Both are made by create(path, reference, options, format): format "bam" (any case)
// gives the BAM kinds, anything else the CRAM kinds, which the CRAM unit registers;
// until it does, CRAM output is refused with std::invalid_argument. Options read:
// "bam_compression" (BGZF level, strtol; absent: -1 = zlib's default),
// "output_index_file" (index name of a file with its own index; default path + ".bai").
//
// Shard writer of an engine (one per walker, reused for every shard):
//   create -> per shard: open(tmp, header, withHeader 0, wantIndex 1) -> setPool(pool)
//   (the part `tmp` must exist: the run created and listed it, and a part that a
//   failing run has removed already must not be made again by a walker still writing)
//   -> add ... -> close() -> takeResultData() into a ParallelReadWriter::Result.
//   Or per shard: openPartAtFirstRecord(makePart, header, pool) -> add ... -> close():
//   the first add() makes the part (makePart) and opens it as above; a shard that adds
//   nothing makes no file and leaves no result data.
// Single file: open(path, header, 1, wantIndex) -> add ... -> close() -> delete.
//
// BamWriter indexes while it writes: every record's start offset is noted before the
// record is written (flushIfFull first, so the record starts in the block it is
// written to). With a pool the block is not yet placed, so the offset is provisional
// (-((block sequence << 16) + offset in block)) and is made exact when BGZF reports
// where that block landed (resolveBlock, called on the writing thread). Exact records
// go to the builder in batches of 1024. A shard part has no index of its own: close()
// leaves its records (or its one-contig builder) as a BamIndexData in resultData.
//
// Failures throw (std::runtime_error with the file name, or the index builder's
// messages); after an exception a writer can only be destroyed. close() must be
// called before the next open() and before destruction: the destructor does not
// finish a file (an unclosed output keeps no end-of-file block and no index).
//
// Thread-safety: a writer is used by one thread (its engine's or the merger's).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/bai_builder.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/read.h"

namespace galvorin {

class BAMImpl;
class FAHandle;
class IOHandle;
class thread_coop;
struct RawBamHeader;

using WriterOptions = std::map<std::string, std::string>;

// The BGZF level of an option map: strtol of "bam_compression", -1 when absent.
int writerLevel(const WriterOptions& options);

class ReadWriter {
 public:
  // Caller-owned, not yet open. Throws std::invalid_argument for CRAM output while no
  // CRAM writer is registered.
  static ReadWriter* create(const std::string& path, FAHandle* reference, const WriterOptions& options,
                            const std::string& format);
  // The CRAM unit's factory: (path, reference, options, level).
  using CramFactory = ReadWriter* (*)(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                      int level);
  static void registerCramFactory(CramFactory factory);

  virtual ~ReadWriter();
  ReadWriter(const ReadWriter&) = delete;
  ReadWriter& operator=(const ReadWriter&) = delete;

  // path null: the factory's path.
  virtual void open(const char* path, RawBamHeader* header, bool withHeader, bool wantIndex) {
    this->wantIndex = wantIndex;
  }
  virtual void close() = 0;
  // Writes one record; returns the bytes written. The record stays the caller's.
  virtual int add(const bam1_t* record) = 0;
  // Writes the record read.toBam gives, building it in `scratch` where needed;
  // returns the bytes written.
  virtual int addRead(Read& read, bam1_t& scratch) {
    read.toBam(scratch);
    return add(&scratch);
  }
  // Non-null: BGZF blocks are compressed as tasks on `pool`; null: on this thread.
  virtual void setPool(thread_coop* pool) = 0;

  // Creates a shard's part file (existing afterwards, listed with the run) and gives
  // its path; throws when it cannot.
  using PartMaker = std::function<std::string()>;
  // A shard part opened at its first record: nothing is made or opened until add()
  // (then open(makePart(), header, 0, 1) and setPool(pool)). A shard of no record thus
  // costs no file to create, copy and remove. The header stays the caller's.
  void openPartAtFirstRecord(PartMaker makePart, RawBamHeader* header, thread_coop* pool);

  // The fixed fields read.toBam would give, for a writer that takes a read's stored
  // record as it is: tid, flag and mate tid from the read, the rest from `stored`.
  // `out`'s data is neither used nor touched.
  static void fixedFieldsOf(const Read& read, const bam1_t* stored, bam1_t& out);

  // The index data left by the last close() of a shard part (null when none, also
  // when the part was never made).
  std::unique_ptr<WriterDataImpl> takeResultData() { return std::move(resultData); }

  std::string path;
  std::string openPath;
  int32_t withHeader = 0;
  int32_t wantIndex = 1;
  int32_t level = -1;
  std::unique_ptr<WriterDataImpl> resultData;
  WriterOptions options;

 protected:
  ReadWriter(const std::string& path, const WriterOptions& options);
  // Makes and opens the part openPartAtFirstRecord put off; false when none waits.
  bool openPendingPart();
  // A closed writer makes no part of a shard it no longer writes.
  void dropPendingPart() { makePart_ = nullptr; }

 private:
  PartMaker makePart_;
  RawBamHeader* partHeader_ = nullptr;
  thread_coop* partPool_ = nullptr;
};

class ParallelReadWriter {
 public:
  // One shard's part: the part file and the index data its writer collected. An empty
  // path is a shard that wrote no record and made no part; its data must hold none.
  class Result {
   public:
    Result() = default;
    virtual ~Result();
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    std::string path;
    std::unique_ptr<WriterDataImpl> data;
  };

  // Caller-owned, nothing open. Throws std::invalid_argument for CRAM output while no
  // CRAM writer is registered.
  static ParallelReadWriter* create(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                    const std::string& format);
  using CramFactory = ParallelReadWriter* (*)(const std::string& path, FAHandle* reference,
                                              const WriterOptions& options, int level);
  static void registerCramFactory(CramFactory factory);

  virtual ~ParallelReadWriter();
  ParallelReadWriter(const ParallelReadWriter&) = delete;
  ParallelReadWriter& operator=(const ParallelReadWriter&) = delete;

  // Creates the output and writes its header (the header stays the caller's).
  virtual void open(const RawBamHeader* header) = 0;
  // Appends one part (genome order); takes ownership of `result` (null: nothing).
  // Throws std::logic_error for records indexed without a part file.
  virtual void merge(Result* result) = 0;
  // Ends the output and writes its index; reports every failure by throwing.
  virtual void close() = 0;

  std::string path;
  int32_t level = -1;
  WriterOptions options;

 protected:
  ParallelReadWriter(const std::string& path, const WriterOptions& options);
};

// An opened BAM output: the handle, and for an output with its own index the index
// (saved as indexPath by its finish()) and the builder over its arrays.
struct BamOutput {
  std::unique_ptr<BAMImpl> bam;
  std::unique_ptr<BamIndex> index;
  std::unique_ptr<BamIndexHelper> builder;
};
// Opens `path` ("-": standard output) or, when `stream` is given (owned), a BAM
// handle over it; with withHeader and a header, writes the header (which stays the
// caller's) and, with wantIndex, makes the index and its builder starting behind the
// header. `existingOnly`: the file must exist already (it is truncated, never
// created). Throws std::runtime_error on open or write failures and
// "Failed to create bam index, contig length out of range" for contigs too long.
BamOutput openBamOutput(const std::string& path, RawBamHeader* header, bool withHeader, int level,
                        const std::string& indexPath, bool wantIndex, IOHandle* stream = nullptr,
                        bool existingOnly = false);

class BamWriter : public ReadWriter {
 public:
  BamWriter(const std::string& path, const WriterOptions& options);
  ~BamWriter() override;

  void open(const char* path, RawBamHeader* header, bool withHeader, bool wantIndex) override;
  void close() override;
  int add(const bam1_t* record) override;
  // A read with a stored record is written from it in place: no copy, and its "PG"
  // field is skipped instead of removed.
  int addRead(Read& read, bam1_t& scratch) override;
  void setPool(thread_coop* pool) override;

  // The index file of the last open() (meaningful with withHeader and wantIndex).
  const std::string& indexPath() const { return indexPath_; }

 private:
  static void blockWritten(void* self, uint64_t sequence, int64_t address);
  void noteRecord(int32_t tid, int32_t beg, int32_t end, int32_t flag);
  void resolveBlock(uint64_t sequence, int64_t address);
  // Records of the block being filled get their offsets at the current address.
  void resolveCurrentBlock();
  void drainPending(int64_t flushOffset);
  void flushPending();

  std::unique_ptr<BAMImpl> bam;
  RawBamHeader* header = nullptr;  // not owned
  std::unique_ptr<BamIndex> index;
  std::unique_ptr<BamIndexHelper> indexBuilder;
  BamIndexData pending;
  thread_coop* pool = nullptr;
  // Records waiting for their block's address, in block order (blocks are reported in
  // order); [pendingHead, end) is still waiting. The vector keeps its capacity, so
  // indexing allocates nothing per block.
  struct PendingRecord {
    int64_t block;
    IndexRecord record;
  };
  std::vector<PendingRecord> pendingByBlock;
  size_t pendingHead = 0;
  std::string indexPath_;
  bool detached_ = false;  // set while tearing down: block reports are ignored
};

}  // namespace galvorin
