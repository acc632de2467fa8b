// BAMHandle: the one interface through which alignment files (BAM, later CRAM) are
// read and written. Its BAM implementation is BAMImpl (bam_impl.h); the binary header
// it carries is RawBamHeader (bam_header.h).
//
// Reading: BAMHandle::open (factory) -> readHeader / getHeader -> newFetchState once
// per handle, then per window fetch(tid, beg, end, minStart) and use `current`,
// calling advance() until current is null. fetch(-1, ...) visits the records without
// contig. A worker thread reads through its own reopen() copy, which shares the
// parent's index and has no header of its own; copies are destroyed before the parent.
//
// Writing: a concrete handle (BAMImpl) -> open("w[level]") -> setHeader ->
// writeHeader -> writeRecord ... -> close.
//
// Errors: every failure throws (std::runtime_error for data and I/O, with the path);
// after any of them the handle can still be destroyed. Destructors never throw.
//
// Thread-safety: a handle and its fetch states are used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/bam_header.h"
#include "readdata/bam/bam_record.h"

namespace galvorin {

class IOHandle;
class BamIndexBase;
class thread_coop;
class FAHandle;  // the FASTA reference reader (used by CRAM only)

// True when the path opens and its first 26 bytes (the CRAM file definition) arrive
// and begin with "CRAM".
bool is_cram_file(const char* path);

// The driver and every walker call this just before destroying a reference reader, so
// that the CRAM reference cache can drop the slices it keeps for it. The CRAM unit
// registers the work; until then nothing happens.
void dropCramReference(FAHandle* reference);
using CramReferenceDropper = void (*)(FAHandle* reference);
// Returns the dropper registered before (tests put it back).
CramReferenceDropper registerCramReferenceDropper(CramReferenceDropper dropper);

class BAMHandle {
 public:
  // Region iterator over one handle.
  class FetchState {
   public:
    explicit FetchState(BAMHandle* handle) : handle(handle) {}
    virtual ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    // Positions on [beg, end) of contig tid (records starting before minStart are
    // passed over); tid < 0 = the records without contig.
    virtual void fetch(int32_t tid, int32_t beg, int32_t end, int32_t minStart) {}
    // Reads the next record of the region into current.
    virtual bool next() { return false; }
    // Reads the next record of the stream into current, without a region test.
    virtual bool readNext();
    // < 0 before the region, 0 in it, > 0 behind it.
    virtual int compare(const bam1_t* record) const;
    // Steps to the next record of the region, or releases at the end.
    virtual void advance();
    // Frees held; for a contig region current becomes held, else current is freed.
    virtual void release();

    BAMHandle* handle;
    bam1_t* current = nullptr;  // owned
    bam1_t* held = nullptr;     // owned
    // A fresh state counts as "on a contig", so that a first fetch(-1) seeks to the
    // records without contig.
    int32_t tid = 0;
    int32_t beg = 0;
    int32_t end = 0;
    int32_t minStart = 0;
    int32_t chunkIndex = -1;
    int64_t resumeOffset = 0;
    std::vector<std::pair<uint64_t, uint64_t>> chunks;
  };

  // The factory for every input: a BAM handle (or, once supported, CRAM), open for
  // reading, header not yet read. With wantIndex the index must exist and is loaded.
  static BAMHandle* open(const std::string& path, FAHandle* reference, bool wantIndex);
  // The same over an open stream (owned by the handle); CRAM when format is "CRAM"
  // (any case).
  static BAMHandle* open(IOHandle* io, const std::string& path, const std::string& format, FAHandle* reference,
                         bool wantIndex);

  // The CRAM unit registers how a CRAM handle is opened (reference check, index);
  // until one is registered, CRAM inputs are refused with a clear message.
  using CramOpener = BAMHandle* (*)(IOHandle* io, const std::string& path, FAHandle* reference, bool wantIndex);
  // Returns the opener registered before (tests put it back).
  static CramOpener registerCramOpener(CramOpener opener);

  virtual ~BAMHandle();
  BAMHandle(const BAMHandle&) = delete;
  BAMHandle& operator=(const BAMHandle&) = delete;

  virtual int open(const char* mode) = 0;
  virtual int close() = 0;
  virtual void setReference(FAHandle* ref) { reference = ref; }
  virtual bool setOptions(const std::map<std::string, std::string>& options) { return true; }
  virtual BAMHandle* reopen() = 0;
  using BlockCallback = void (*)(void* arg, uint64_t blockNumber, int64_t fileOffset);
  virtual int flushBlocks(thread_coop* pool, BlockCallback callback, void* arg) = 0;
  virtual FetchState* newFetchState() = 0;
  virtual int readHeader() = 0;
  virtual int writeHeader() = 0;
  virtual int seekToFirstRecord();
  virtual int seekToUnmapped() = 0;
  // Reads the next record into *record (allocated when null); bytes consumed, 0 at
  // the end of the file.
  virtual int bam_read1(bam1_t*& record) = 0;
  virtual int writeRecord(const bam1_t* record) = 0;
  virtual int64_t tell() = 0;
  virtual int flush() = 0;
  virtual void setIndex(BamIndexBase* idx);
  virtual void setHeader(RawBamHeader* h) { header = h; }
  virtual int eofBlockSize() const = 0;
  virtual std::string indexSuffix() const = 0;
  virtual int64_t indexedReadCount() { return 0; }
  virtual bool hasIndexedReadCount() const { return false; }

  // Reads the header when it is still null.
  RawBamHeader* getHeader();
  // Once a run's merged header is made, an input's header text (10^6 @SQ lines for a
  // draft assembly) is needed no more: it is freed, leaving the contigs. A merge over
  // this handle after that is refused (it would lose the @RG and @PG lines).
  void releaseHeaderText();
  bool headerTextReleased() const { return headerTextReleased_; }
  // tid/mtid in [-1, nTargets), name exactly l_qname bytes with its NUL last.
  bool isValidRecord(const bam1_t* record) const;

  std::string path;
  std::string format;
  RawBamHeader* header = nullptr;
  bool headerTextReleased_ = false;
  BamIndexBase* index = nullptr;
  int32_t ownsIndex = 0;
  FAHandle* reference = nullptr;
  IOHandle* io = nullptr;
  // Iterator statistics (printed at destruction with BAMCACHE_DUMPSTAT).
  int64_t fills = 0;
  int64_t seeks = 0;
  int64_t fseeks = 0;
  int64_t records = 0;
  int64_t skipped = 0;
  int64_t dropped = 0;
  int64_t fetched = 0;
  int64_t* parentStats = nullptr;  // the seven counters of the handle reopened from

 protected:
  BAMHandle(const std::string& path, const std::string& format);
  BAMHandle(IOHandle* io, const std::string& path, const std::string& format);
  // Hands the counters to the parent or prints them; called by the destructor.
  void reportStats();

  BAMHandle* parent_ = nullptr;  // the handle this one was reopened from
  bool ioUsed_ = false;          // io was handed to the stream (which owns it then)
};

}  // namespace galvorin
