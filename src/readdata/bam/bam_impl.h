// BAMImpl: the BAM implementation of BAMHandle, over a BGZF stream. A CRAM
// implementation sits beside it behind the same interface.
//
// Writing: BAMImpl(path) -> open("w[level]") -> setHeader -> writeHeader ->
// writeRecord ... -> close. setHeader hands the header to the handle, which frees it
// at destruction; a caller that only lends one sets it back to null before that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/bam_handle.h"

namespace galvorin {

class BamIndex;

struct ErrorContext;

class BGZFHandle;

class BAMImpl : public BAMHandle {
 public:
  class FetchState : public BAMHandle::FetchState {
   public:
    explicit FetchState(BAMImpl* handle) : BAMHandle::FetchState(handle) {}
    void fetch(int32_t tid, int32_t beg, int32_t end, int32_t minStart) override;
    bool next() override;
    void advance() override;
    virtual bool nextChunk();

   private:
    BAMImpl* impl() const { return static_cast<BAMImpl*>(handle); }
    // Refuses a record that sorts before the one read before it in this walk (start:
    // its virtual offset), or an unplaced one before the unplaced section.
    void checkOrder(const bam1_t* r, int64_t start);

    // The last placed record read since the walk last jumped (a fresh index query).
    int32_t lastTid_ = -1;
    int32_t lastPos_ = -1;
    int64_t lastStart_ = -1;  // file offset of the furthest record checked
  };

  explicit BAMImpl(const std::string& path);
  // Over an open stream, which the handle then owns.
  BAMImpl(IOHandle* io, const std::string& path);
  ~BAMImpl() override;

  int open(const char* mode) override;
  int close() override;
  // Refuses, with what it is instead, an open input that is not BGZF-compressed BAM;
  // leaves the stream at its start.
  void checkFormat();
  // Refuses an index that cannot belong to this file (another contig count, an offset
  // past the file's end, records after its furthest offset) and warns when it is
  // older than the file. Reads the header; the stream stays just after it.
  void checkIndex(const BamIndex& idx);
  // Refuses, with the command that sorts it, a file that is not sorted by coordinate:
  // its @HD line says another order, or (with probeRecords) a record among the first
  // ones sorts before the one above it (read anew from the file by name).
  void checkSorted(bool probeRecords);
  BAMHandle* reopen() override;
  int flushBlocks(thread_coop* pool, BlockCallback callback, void* arg) override;
  BAMHandle::FetchState* newFetchState() override { return new FetchState(this); }
  int readHeader() override;
  int writeHeader() override;
  int seekToUnmapped() override;
  int bam_read1(bam1_t*& record) override;
  int writeRecord(const bam1_t* record) override;
  int64_t tell() override;
  int flush() override;
  void setIndex(BamIndexBase* idx) override;
  int eofBlockSize() const override { return 28; }
  std::string indexSuffix() const override { return ".bai"; }
  int64_t indexedReadCount() override;
  bool hasIndexedReadCount() const override { return true; }
  // Like writeRecord with the variable data given separately; -1 on failure.
  virtual int writeRecordData(const bam1_t* record, int32_t dataLength, const uint8_t* data);
  // Writes the fixed fields of `core` (its data is not used) with `data` except the
  // bytes [cut, cut + cutLength), as if they had been removed first; throws like
  // writeRecord.
  int writeRecordWithout(const bam1_t* core, const uint8_t* data, int32_t dataLength, int32_t cut, int32_t cutLength);
  // Makes sure the current BGZF block has room for n more bytes.
  void flushIfFull(size_t n);

  BGZFHandle* stream() const { return stream_; }

 private:
  [[noreturn]] void failRead(const char* what) const;
  // A failed seek to the virtual offset `target`, told as truncation when the file
  // ends before it.
  [[noreturn]] void failSeek(uint64_t target) const;
  // The file and the stream's position, for the context of an Error.
  ErrorContext where(const char* record = nullptr) const;
  const char* streamError() const;

  // Contig names of the header, shared with every reopened copy: a copy holds no
  // header, yet must refuse a record whose contig the file does not have rather than
  // take it for the end of its region, and name contigs in its messages.
  struct Contigs {
    // The names end to end with their NULs (one block, not one string each: a header
    // may name 10^6 scaffolds), and where each starts.
    std::string block;
    std::vector<uint32_t> starts;
    size_t size() const { return starts.size(); }
    const char* name(size_t k) const { return block.data() + starts[k]; }
  };
  // Refuses contig indexes the header does not have and negative positions. A
  // position past the contig's end is allowed (samtools reads such records).
  void checkPlacement(const bam1_t* r) const;
  std::string contigName(int32_t tid) const;

  BGZFHandle* stream_ = nullptr;
  std::shared_ptr<const Contigs> contigs_;
  std::vector<uint8_t> block_;  // scratch for one record block
};


}  // namespace galvorin
