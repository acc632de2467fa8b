// Index files of a CRAM file being written: CramIndexHelper takes one row per slice,
// in file order, as the containers go out, and writes the .crai (gzip-compressed text,
// one "%d\t%d\t%d\t%ld\t%d\t%d\n" line per row) and a .bai whose virtual offsets
// point at slices.
//
// Use, by the writer's single ordered writing path:
//
//   CramIndexHelper index(cramPath, header->nTargets, nameOrNull);   // opens the .crai
//   for each container about to be written:
//     std::vector<CramIndexRow> rows;
//     cramHandle.addIndexRows(container, rows);   // before the container is written
//     ... write the container ...
//     index.add(rows);
//   index.finish();                                // flushes, closes, saves the .bai
//
// Which files: name null writes both <cram>.crai and <cram>.bai; a name ending in
// ".crai" or ".bai" writes only that file under that name; an empty name (output to
// standard output) writes none; any other name is refused ("Invalid cram index file
// name %s\n", std::invalid_argument). Rows are queued and written 1024 at a time.
//
// Slice virtual offset (every .bai entry): container offset << 16 | slice number, the
// slice number counting the slices of one container from 0 in row order (rows that
// repeat the previous slice offset, the per-reference runs of a multi-reference slice,
// keep its number). CRAMImpl::seek takes such offsets apart again.
//
// Failures: the .crai's open, write and close throw std::runtime_error naming it
// ("Failed to open file %s, %s\n", "Failed to write to file %s, %s\n"). A slice the
// .bai cannot hold (positions past 2^29) abandons only the .bai, with "Read
// alignments are out of range for bam index. Skip generating %s\n" on stderr; the
// .crai goes on. A helper destroyed without finish (the writing failed) removes the
// .crai it began and writes no .bai.
//
// Parts: a helper named "" writes no file and keeps every row it is given, so it can
// stand for one part of a file written in pieces. mergeAll takes over all rows of such a
// part, mergeContig those of one reference, each container offset + shift (the byte
// offset at which the part's data begins in the whole file), in the part's order, as if
// added here; the part keeps what was not taken. (The parallel writer itself gives the
// rows of merged containers straight to one helper.) A part that is no CramIndexHelper,
// one that writes files (its rows are gone), or this helper itself is refused with
// std::invalid_argument.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/bai_builder.h"
#include "readdata/bam/bam_index.h"

namespace galvorin {

struct cram_container;

// One slice (or one reference's run of a multi-reference slice) as the writers queue
// it. start is 0-based here; the .crai holds start + 1.
struct CramIndexRow {
  int32_t refid = 0;   // -1: unplaced reads; -2: several references
  int32_t start = 0;   // 0-based
  int32_t span = 0;
  int64_t offset = 0;  // byte offset of the container in the file
  int32_t slice = 0;   // slice offset: landmark, counted from the end of the container header
  int32_t size = 0;    // slice size in bytes
};

// The slice numbers of rows given in file order (see the header comment).
class CramSliceNumbering {
 public:
  // The slice virtual offset of the next row.
  uint64_t next(int64_t containerOffset, int32_t sliceOffset);

 private:
  int64_t lastOffset_ = -1;
  int32_t lastSlice_ = -1;
  int32_t number_ = 0;
};

class CramIndexHelper : public BamIndexBaseHelper {
 public:
  static constexpr size_t kFlushRows = 1024;

  // nref: the contig count of the file's header. Opens the .crai at once.
  CramIndexHelper(const std::string& cramPath, int32_t nref, const char* indexName);
  // The index names the first constructor takes from `indexName`: null gives
  // <cram>.crai and <cram>.bai, a name ending ".bai" or ".crai" that file alone, ""
  // none. Throws std::invalid_argument for any other name.
  static void indexNames(const std::string& cramPath, const char* indexName, std::string& crai, std::string& bai);
  // The named index files written elsewhere (an output's temporary names): the .crai
  // to `craiWrite` and the .bai to `baiWrite`; a file whose name is empty is not
  // written. Messages give the names.
  CramIndexHelper(int32_t nref, const std::string& craiName, const std::string& craiWrite,
                  const std::string& baiName, const std::string& baiWrite);
  // Without finish (the writing failed): removes the .crai begun and writes no .bai;
  // never raises.
  ~CramIndexHelper() override;

  // Queues a row; at kFlushRows queued rows, writes them all.
  void add(const CramIndexRow& row);
  void add(const std::vector<CramIndexRow>& rows);
  // Writes the queue, closes the .crai, completes and saves the .bai. Once; later
  // calls do nothing.
  void finish();

  // fillMode has no meaning for rows (a slice row is never partly set).
  void mergeContig(BamIndexBaseHelper* part, int32_t tid, uint64_t shift, int fillMode) override;
  void mergeAll(BamIndexBaseHelper* part, uint64_t shift) override;
  void close() override { finish(); }

  // The names asked for; empty when that file is not written at all.
  const std::string& craiPath() const { return craiPath_; }
  const std::string& baiPath() const { return baiPath_; }
  // False once the .bai was abandoned (or when none was asked for).
  bool buildingBai() const { return baiBuilder_ != nullptr; }
  // True once finish has saved the .bai (one can be given up: rows it cannot hold).
  bool baiSaved() const { return baiSaved_; }
  size_t queued() const { return queue_.size(); }

 private:
  void flush();
  void dropBai();
  // Moves the rows of reference tid (every row with kAllRows) of `part`, a row-keeping
  // CramIndexHelper other than this one (else throws), here, shifted.
  static constexpr int32_t kAllRows = INT32_MIN;
  void takeRows(BamIndexBaseHelper* part, int32_t tid, uint64_t shift);

  void openFiles();

  std::string cramPath_, craiPath_, baiPath_;
  std::string craiWrite_, baiWrite_;  // where they are written
  bool baiSaved_ = false;
  int32_t nref_ = 0;
  std::vector<CramIndexRow> queue_;
  void* crai_ = nullptr;  // gzFile
  std::unique_ptr<BamIndex> bai_;
  std::unique_ptr<BamIndexHelper> baiBuilder_;
  CramSliceNumbering numbering_;
  uint64_t lastVo_ = 0;
  bool finished_ = false;
  bool keepsRows_ = false;  // writes no file: the rows are what it holds
};

// Slice i of a container that was encoded (or read): its reference id, 1-based
// start and span from the slice header, its landmark and its size (next landmark, or
// the container length, minus its own). -1 when i is not below the container's slice
// count or the slice has no header.
struct cram_slice_index_info_t {
  int32_t refid = 0;
  int32_t start = 0;  // 1-based
  int32_t span = 0;
  int32_t landmark = 0;
  int32_t size = 0;
};
int cram_slice_index_info(const cram_container* c, int i, cram_slice_index_info_t* out);

}  // namespace galvorin
