// ParallelBamWriter: one BAM file with its BAI index, assembled from a header and
// per-shard parts that engines wrote in parallel with their own BamWriters.
//
// BGZF files join by concatenating blocks, so every part is copied behind the header
// without decompression, leaving out its 28-byte end-of-file block; one end-of-file
// block ends the output. Each part's index data is merged into the output's index
// with its offsets shifted by the byte position where the part lands:
//
//   output:  | header blocks | part 0 (no EOF) | part 1 (no EOF) | ... | EOF |
//                            ^ written << 16 when part 0 is merged
//
// The copying is done by an AsyncWriteHelper: the merging thread fills 256 KiB
// buffers from the part file, a writer thread of its own writes them out; 4 buffers
// circulate between a free queue and a write queue (enough to keep reading and
// writing overlapped). A failed write is noted in its buffer and surfaces when that
// buffer comes back (during a merge) or at close.
//
// Use: create (ParallelReadWriter::create) -> open(header) -> merge(part) per shard,
// in genome order, empty parts included -> close() -> delete. A part file is removed
// once merged, and also when merging it fails (the output is lost then anyway). A
// result without a path is a shard that made no part: it adds nothing, as an empty
// part does. The header is assembled in memory, so no temporary header file is
// made next to the output.
//
// The output and its index are written under temporary names beside them
// (OutputFile, base/run_files.h) and take their names only when close() succeeds (or,
// inside a driver run, when the whole run does); an index file that would describe an
// older version of the output under another index name is removed then. A failed or
// abandoned writer removes its temporary files, so an earlier output stays intact.
//
// Failures: every step throws (std::invalid_argument / std::runtime_error with the
// file name and the system error). close() reports failed writes and a failed index
// save; the destructor only releases what is left and reports nothing, so callers
// must call close() to learn whether the output is complete.
//
// Thread-safety: open, merge and close run on one thread at a time (the merger's);
// the writer thread only writes buffers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/run_files.h"
#include "readdata/bam/read_writer.h"

namespace galvorin {

class AsyncWriteHelper;  // the buffer copier (parallel_bam_writer_internal.h)

class ParallelBamWriter : public ParallelReadWriter {
 public:
  ParallelBamWriter(const std::string& path, const WriterOptions& options);
  ~ParallelBamWriter() override;

  void open(const RawBamHeader* header) override;
  void merge(Result* result) override;
  void close() override;

  // Bytes of the output so far, without the final end-of-file block.
  int64_t bytesWritten() const { return written; }
  const std::string& indexPath() const { return indexPath_; }

 private:
  void writeOut(const void* data, size_t n);
  // Closes the output; the first failure is kept in `error`.
  void closeOutput(std::string* error);

  std::unique_ptr<AsyncWriteHelper> async;
  FILE* out = nullptr;
  bool outIsStdout_ = false;
  int64_t written = 0;
  unsigned char eofBlock[28] = {};
  std::unique_ptr<BamIndex> index;
  std::unique_ptr<BamIndexHelper> indexBuilder;
  std::string indexPath_;
  OutputFile outFile_;
  OutputFile indexFile_;
};

}  // namespace galvorin
