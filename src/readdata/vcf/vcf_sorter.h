// VcfSorter: external sort of VCF data lines that arrive in any order into one VCF
// sorted by (contig index in the caller's list, POS, whole line bytes), with its index,
// without holding all lines in memory.
//
//   addRecords/addFile        every data line is appended, unsorted, to the current
//                             chunk file of its contig's bucket (B buckets of
//                             consecutive contigs; at most maxRecords lines a chunk)
//   finish()                  one pool task per bucket: sort each chunk in memory and
//                             rewrite it, k-way merge the chunks into one bucket file,
//                             wait for the bucket's turn, append it to the output
//
// Chunks end at maxRecords lines or chunkBytes bytes, whichever comes first; a bucket
// with more chunks than a share of the open-file limit (getrlimit) is merged in passes
// of bounded width, and the adding phase closes its open chunks past that share too.
// Buckets append strictly in bucket order (a turn counter under a mutex), which is
// contig order, so the output is sorted; sorting and merging of different buckets run
// in parallel. Memory: one chunk's lines per running task, plus one VCF_MAX_LEN text
// block and line buffer per chunk during a bucket's merge.
//
// Temporary files are created uniquely (exclusive create) in `tempDir`, or, when it is
// empty, in a private directory made beside the output and removed afterwards. Nothing
// survives a merge, successful or not.
//
// Lines skipped without a message: header lines, lines without a TAB, and lines whose
// CHROM is not in the contig list.
// Thread-safety: adding, setHeader and finish from one thread at a time; the
// contig list must outlive the sorter. Errors: std::runtime_error (std::invalid_argument
// for chunk files that cannot be opened) with formatError texts; a failing bucket still
// takes its turn, so later buckets never hang, and finish() raises the first failure in
// bucket order once every task has finished.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ptr.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class IOHandle;
class LineReader;
class VCFHeader;
class VCFWriter;
class thread_coop;

// One parsed line in the chunk sort and in the merge.
struct SortRecord {
  int32_t contig = 0;
  int32_t pos = 0;
  uint32_t length = 0;  // bytes of the line, terminator included
  uint32_t span = 1;    // length of REF (merge only)
  const char* text = nullptr;
};

// Sort key order: contig index, POS, then the whole line as unsigned bytes.
bool sortRecordLess(const SortRecord& a, const SortRecord& b);

class VcfSorter {
 public:
  struct Chunk {
    FilePtr file;  // open while records are still being added
    std::string path;
    int32_t records = 0;
    size_t bytes = 0;
  };
  struct Data {
    virtual ~Data() = default;
    int32_t id = 0;
    VCFWriter* writer = nullptr;
  };

  VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& output, int maxRecords,
            int nBuckets);
  virtual ~VcfSorter();
  VcfSorter(const VcfSorter&) = delete;
  VcfSorter& operator=(const VcfSorter&) = delete;

  virtual void setHeader(const VCFHeader& header);
  // Reads the stream to its end (a read error ends it too); the caller opens and
  // closes it. `path` names it in messages.
  virtual void addRecords(IOHandle* in, const char* path);
  virtual void addFile(const char* path);
  // Sorts everything collected and writes the output with its index. Runs once: later
  // calls, and calls after a failure, do nothing.
  virtual void finish();

  // Bucket of every contig index (for tests and callers that plan work).
  const std::vector<int32_t>& contigBuckets() const { return contigBucket_; }
  const std::vector<std::vector<Chunk>>& buckets() const { return buckets_; }
  bool merged() const { return merged_; }

  thread_coop* coop = nullptr;
  std::string tempDir;
  // Written in place when finish() returns (a file the run reads again itself), rather
  // than as an output of the run that takes its name when the run succeeds.
  bool intermediate = false;
  // When not empty, the output's header as it stands here, byte for byte (the text of
  // whole lines, the "#CHROM" line included), instead of the header in written form.
  std::string headerText;
  // Most bytes of lines a chunk holds (0: no limit), so that sorting one chunk in
  // memory stays within this budget however long the lines are.
  size_t chunkBytes = 64u << 20;

 private:
  void sortBucket(Data* data);
  void checkPositions(const LineReader& reader, const char* path) const;
  void closeChunk(Chunk& c);
  // Directory of the temporary files (tempDir, or the private one beside the output).
  const std::string& tempDirectory();
  void removeTemporaries();

  std::string name_;
  const std::vector<Contig>* contigs_;
  std::string output_;
  std::vector<std::vector<Chunk>> buckets_;
  std::vector<int32_t> contigBucket_;
  std::map<std::string, int32_t, std::less<>> contigMap_;
  int32_t maxRecords_;
  std::unique_ptr<VCFHeader> header_;
  int32_t turn_ = 0;
  std::mutex mutex_;
  std::condition_variable turnChanged_;
  std::string privateDir_;
  bool merged_ = false;
  bool failed_ = false;
  size_t openChunks_ = 0;
  size_t maxOpenChunks_ = 1;
};

// Sorts the data lines of uncompressed text files into `output` (at least one input;
// without a header, the first input's header is used).
void sortVcfFiles(const std::string& name, const std::vector<Contig>* contigs, const std::vector<std::string>& inputs,
                  const char* output, const std::string& tempDir, const VCFHeader* header, thread_coop* coop);
// k-way merge of inputs that are each sorted by the sort key into `output` with its
// index. Inputs ending in ".gz" are read through BGZF. More inputs than a share of the
// open-file limit are merged in passes through temporary runs beside the output.
// memoryBudget (0: one VCF_MAX_LEN block per input) bounds the text blocks of all
// inputs together.
// asOutput: `output` is a final output, written under a temporary name with its index
// (VCFWriter::openOutput) so that a merge that fails keeps an earlier file of that
// name; else it is written in place (a run of the sorter's own).
void mergeSortedVcfs(const std::string& name, const std::vector<Contig>* contigs,
                     const std::vector<std::string>& inputs, const char* output, const VCFHeader* header,
                     size_t memoryBudget = 0, bool asOutput = false);
// Fills header from the start of a (possibly BGZF) file; throws on stream errors only.
void readVcfHeader(const char* path, VCFHeader& header);

// VCF_MAX_LEN, read once per process: the size of every text block and line buffer.
int vcfMaxLen();
// "64K" -> 65536, "2m" -> 2097152, "100" -> 100; 1048576 for no text, a value <= 0, an
// unknown suffix, or a value of 1 GiB or more.
int parseByteSize(const char* text);

}  // namespace galvorin
