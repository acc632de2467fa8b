// CRAM output behind the two writer interfaces of read_writer.h: the factories give a
// CramWriter (ReadWriter) or a ParallelCramWriter (ParallelReadWriter) for every
// output format other than "bam".
//
// CramWriter closes a container at every reference change, at 10,485,760 bases (or
// the "bases_per_container" option) counted as whole reads, and when the engine's
// container is full; it has each closed container encoded, on its own thread until
// one container has taken the block-compression trials over to the file ("adopted"),
// then as tasks on the pool (at most min(threads, 32) in flight), and writes the
// containers in closing order on its own thread, which runs queued pool tasks rather
// than block. A final output is written whole with its .crai/.bai (CramIndexHelper);
// a shard part keeps only the slices' data blocks in its part file and leaves the
// encoded containers with their index rows as CramData, which ParallelCramWriter
// copies into the final file, renumbering the record counters. A part opened at its
// first record (openPartAtFirstRecord) that gets none is never made: its result has no
// path and no CramData, and ParallelCramWriter merges it as an empty part (nothing).
//
// Failures throw: std::invalid_argument for a record CRAM cannot store (naming the
// read and the file) and bad index names; std::runtime_error "CramWriter: Failed to
// encode container" / "CramWriter: Failed to flush container" (with the engine's
// reason) for encoding and write failures, also from close() and when draining the
// pipeline. After an exception a writer can only be destroyed. A ParallelCramWriter
// writes its file and indexes under temporary names (OutputFile) that take their names
// at a successful close() (in a driver run, when the run succeeds); destroyed before
// that, it removes them, and earlier files of those names stay intact.
// Thread-safety: one thread per writer; pool threads only encode containers.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/run_files.h"
#include "readdata/bam/read_writer.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_index_helper.h"

namespace galvorin {

class CRAMImpl;
struct cram_container;

// A shard part's result: its index rows (offsets in the part file) and its encoded
// containers (headers kept, data blocks written to the part).
class CramData : public WriterDataImpl {
 public:
  ~CramData() override;
  void clear();
  std::vector<CramIndexRow> rows;
  std::vector<cram_container*> containers;
};

class CramWriter : public ReadWriter {
 public:
  static constexpr int64_t kBaseBudget = 10485760;
  static constexpr int kMaxInFlight = 32;

  CramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options, int64_t basesPerContainer,
             std::string indexName);
  ~CramWriter() override;

  void open(const char* path, RawBamHeader* header, bool withHeader, bool wantIndex) override;
  void close() override;
  int add(const bam1_t* record) override;
  // A read that keeps its record goes to the engine's intake straight from it, which
  // copies it anyway: no copy of its own first.
  int addRead(Read& read, bam1_t& scratch) override;
  void setPool(thread_coop* pool) override;

 private:
  struct Block {
    std::future<void> done;
    cram_container* container = nullptr;
    int result = 0;
  };
  // A record of reference `tid` goes to the container; a reference change first closes
  // the open one.
  void startRecord(int32_t tid) {
    if (tid != currentRef_) {
      flushContainer();
      currentRef_ = tid;
    }
  }
  // Hands a storable record to the engine; gives the bytes of its BAM form.
  int intake(const cram_record_parts& parts);
  // Closes the open container and hands it on (inline encoding or the pipeline).
  void flushContainer();
  void writeContainer(cram_container* c);
  void finishBlock(Block& b);
  void drain();
  [[noreturn]] void fail(const char* what);

  FAHandle* reference_;
  int64_t budget_;
  std::string indexName_;
  std::unique_ptr<CRAMImpl> cram_;
  std::unique_ptr<CramIndexHelper> index_;
  std::unique_ptr<CramData> data_;
  int64_t bases_ = 0;
  int32_t currentRef_ = -2;
  int adopted_ = 0;
  thread_coop* pool_ = nullptr;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::deque<Block*> free_, inFlight_;
};

class ParallelCramWriter : public ParallelReadWriter {
 public:
  ParallelCramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options, std::string indexName);
  ~ParallelCramWriter() override;
  void open(const RawBamHeader* header) override;
  void merge(Result* result) override;
  void close() override;

 private:
  void mergeOne(Result* result);
  // Closes what is open and removes the files of an output that was not finished.
  void abandon();

  FAHandle* reference_;
  std::string indexName_;
  std::unique_ptr<CRAMImpl> cram_;
  std::unique_ptr<CramIndexHelper> index_;
  OutputFile outFile_, craiFile_, baiFile_;
  bool created_ = false, finished_ = false;
};

// The CRAMImpl an output path gets ("-": standard output), opened for writing with the
// reference and the option map; its file id is `name` (the output's own name when
// `path` is a temporary one). `existingOnly`: the file must exist already (it is
// truncated, never created).
std::unique_ptr<CRAMImpl> openCramOutput(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                         const std::string& name, bool existingOnly = false);

}  // namespace galvorin
