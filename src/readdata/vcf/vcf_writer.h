// VCFWriter: the output side of every VCF-producing algorithm.
//
// One main writer owns the final output and its index. Each walker holds a shard
// clone (clone()) that writes one temporary file per shard with an index piece for
// that file's records. The merger hands every shard back in genome order:
//
//   main:  open(out) -> writeHeader -> { mergeFile(result, tmp) | merge(partial) }* -> close
//   clone: per shard: open(tmp) -> beginContig -> records + indexRecord -> endContig(result) -> close
//          (a clone may also beginContig before open, with the file opened at the first record)
//
// Joining never parses shard data: the temporary file's byte range is copied in one
// call (BGZF outputs copy whole compressed blocks without recompressing them) and the
// piece is folded into the output's current contig piece with its offsets translated.
// close() writes the index ("<out>.tbi" for ".gz" outputs, else "<out>.idx").
//
// A run's output is opened with openOutput(): the file and its index are written
// under temporary names beside them (OutputFile, base/run_files.h) and take their
// names when close() succeeds (at the end of the run, while the run's output
// transaction is open), replacing an earlier file and removing an index of the other
// kind; a writer that fails or is destroyed unclosed removes them, leaving an earlier
// output of the name as it was. open() writes in place (intermediate files).
//
// Ownership: a main writer owns its output handle, its index and the current piece;
// a clone owns its handle and current piece and shares the main writer's index, from
// which it only creates new pieces. A Result owns its piece.
// Thread-safety: a clone belongs to one walker; the main writer is used by the merger
// thread and then by the finishing task, one at a time. No locks.
// Errors: std::runtime_error with a formatError text beginning with the algorithm
// name; the writer keeps no error state and the output stays as written so far.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "base/run_files.h"
#include "readdata/vcf/genome_index.h"

namespace galvorin {

class IOHandle;
class VCFHeader;
class VCFRecord;

class VCFWriter {
 public:
  // What a shard hands to the merger for its temporary file: the shard's contig piece
  // (null when the shard wrote no contig). Owns the piece.
  class Result {
   public:
    explicit Result(GenomeIndex::ContigIndex* p = nullptr) : piece(p) {}
    virtual ~Result() { delete piece; }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    GenomeIndex::ContigIndex* piece = nullptr;
  };

  // Taken around writing one record [start, end): on leaving the scope normally, the
  // record, ending at the output's offset then, is entered into the current piece
  // (indexRecord). A scope left by an exception enters nothing.
  class IndexGuard {
   public:
    IndexGuard(VCFWriter& writer, uint32_t start, uint32_t end)
        : writer_(writer), start_(start), end_(end), exceptions_(std::uncaught_exceptions()) {}
    ~IndexGuard() {
      if (std::uncaught_exceptions() == exceptions_) writer_.indexRecord(start_, end_);
    }
    IndexGuard(const IndexGuard&) = delete;
    IndexGuard& operator=(const IndexGuard&) = delete;

   private:
    VCFWriter& writer_;
    uint32_t start_, end_;
    int exceptions_;
  };

  VCFWriter(const std::string& name, const GenomeIndex::Param& param);
  virtual ~VCFWriter();
  VCFWriter(const VCFWriter&) = delete;
  VCFWriter& operator=(const VCFWriter&) = delete;

  // Appends [piece.startOffset, piece.endOffset) of `in` and folds the piece into the
  // current contig piece.
  virtual void copy(IOHandle* in, GenomeIndex::ContigIndex* piece);
  // Appends one shard (result may be null: finishes the current contig).
  virtual void merge(Result* result, IOHandle* in);
  // A writer of the same class writing the same kind of stream, sharing the index.
  virtual VCFWriter* clone();
  // Opens for writing; a main writer also creates its index. With existing-only set, a
  // shard writer opens only a file that is already there (a tracked temporary file):
  // a run ending meanwhile has removed it, and reopening must not bring it back.
  virtual void open(const char* path);
  // A main writer's open() for a run's output: under temporary names until close()
  // (see above). Throws std::runtime_error naming the output when the temporary file
  // cannot be created. A shard writer opens as open() does.
  virtual void openOutput(const char* path);
  void setOpenExistingOnly(bool on) { existingOnly_ = on; }
  // Closes the output and writes its index; an openOutput() output then takes its
  // name. Throws on a write or close failure (an openOutput() output is removed).
  virtual void close();
  // Starts a piece for `contig` at the output's current offset.
  virtual void beginContig(const char* contig);
  // Finishes the current piece and moves it into result (deleted when result is null).
  virtual void endContig(Result* result);
  // Appends a whole indexed VCF file (a partial output, a sorted chunk).
  virtual void merge(const char* path);
  virtual void writeHeader(VCFHeader& header);

  // Opens the temporary file with the output's kind of stream and merges it. An empty
  // path is a shard that made no file: its piece must hold no record.
  void mergeFile(Result* result, const char* path);
  // Enters a record [start, end) that ends at the output's current offset into the
  // current piece (nothing without one).
  void indexRecord(uint32_t start, uint32_t end);
  // Hands the current piece to the index when it has records (or the output is
  // partial); deletes it otherwise.
  void finishContig();

  IOHandle* output() const { return out_.get(); }
  GenomeIndex* index() const { return index_; }
  GenomeIndex::ContigIndex* currentContigIndex() const { return current_.get(); }
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  // Where the bytes go while the writer is open: an openOutput() output's temporary
  // name, else path().
  const std::string& writePath() const { return outFile_ ? outFile_->writePath() : path_; }
  const GenomeIndex::Param& param() const { return param_; }
  bool isShard() const { return isShard_; }

 protected:
  // Copies this writer's settings into a fresh clone made by a derived class.
  void initClone(VCFWriter& clone);
  // Replaces the owned index (main writers only).
  void setIndex(GenomeIndex* index);
  // Before the first records arrive, the output takes the kind and contig list of the
  // first merged input that has records (keeping its own format and flags).
  void adoptIndexIfEmpty(const GenomeIndex& loaded);
  int64_t tell();
  // Reads the header lines of `in` (those starting with '#', and not "#FGQB\t" when
  // stopAtBlock) and writes them to the output when `write`; leaves `in` after them.
  // Enters the records of a copied piece one by one (translated through map).
  void reindex(IOHandle* in, GenomeIndex::ContigIndex* piece, const BlockMap& map);
  // Returns whether the header has "##GVCFBlock" lines (a gVCF run's).
  bool copyHeader(IOHandle* in, bool write, bool stopAtBlock, const char* path);

  std::string name_;
  std::string path_;
  std::unique_ptr<IOHandle> out_;
  IOHandle* opener_ = nullptr;
  GenomeIndex* index_ = nullptr;
  std::unique_ptr<GenomeIndex::ContigIndex> current_;
  GenomeIndex::Param param_;
  bool isShard_ = false;
  bool existingOnly_ = false;
  // openOutput() on a pipe, a device or "-": no index is saved.
  bool streamed_ = false;
  // openOutput(): where the output and its index are written until close().
  std::unique_ptr<OutputFile> outFile_;
  std::unique_ptr<OutputFile> indexFile_;
};

}  // namespace galvorin
