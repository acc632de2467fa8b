// The haplotype BAM of a haplotype-based caller: for every active region, its candidate
// haplotypes (HapRead) and the reads cut to it or realigned to them (RealignedRead,
// algo/calling/realigned_read.h), coordinate-sorted, with a BAI index.
//
// Flow: the algorithm builds the final writer and opens it on the output path at
// prepare. Each engine copies it and opens the copy on a temporary file per shard, at
// the shard's first region with records (a shard without one makes no file and has
// nothing to merge); per region the engine calls flushBefore(regionStart - 100) and
// then adds one record per haplotype and per read clip, each with its ZH tag (and ZR
// for reads, see the tag helpers); close() at shard end writes what is left. The
// algorithm's merge step calls merge(tempPath) on the final writer in shard order, and
// close() at finish.
//
// Records wait in a heap in record order (hapBamRecordLess) and are written once they
// start more than 100 bases before the region being added, so that nearby regions'
// records leave it sorted.
//
// The final writer joins the shard files into one sorted file: a shard's records near
// its end wait (in record order, ties in arrival order) until the next shard's records
// have passed them, since a region crossing the join reaches past the shard end. A
// region both shards at a join wrote (the same contig, start and end in ZH) is kept
// from the first only; a region is never judged by its start alone.
//
// Errors: BAM layer failures throw std::runtime_error with the file name; a temporary
// file with a record lacking a well-formed ZH tag is refused the same way.
//
// Thread-safety: a copy belongs to its engine's walker thread; the final writer is used
// by the algorithm's prepare, merge and finish steps one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "base/run_files.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_writer.h"

namespace galvorin {

class MergedBamHeader;
class OutputBamHeader;
struct RawBamHeader;

// Contig, position, forward before reverse, name, flag, mapq, mate contig, mate
// position, insert size.
bool hapBamRecordLess(const bam1_t* a, const bam1_t* b);

// "A<start>_<end>_H<hap>" and "A<start>_<end>_H<hap>_R<read>".
std::string hapBamRegionTag(uint32_t start, uint32_t end, int32_t hapIndex);
std::string hapBamReadTag(uint32_t start, uint32_t end, int32_t hapIndex, int32_t readIndex);

class HapBamWriter {
 public:
  // The output header gets the inputs' @RG lines right after its @SQ lines.
  HapBamWriter(const MergedBamHeader& inputHeader, OutputBamHeader& outputHeader, const WriterOptions& options);
  // An engine's shard copy: shares the header, nothing open, no records.
  HapBamWriter(const HapBamWriter& other);
  HapBamWriter& operator=(const HapBamWriter&) = delete;
  virtual ~HapBamWriter();

  // The final writer indexes ("output_index_file", else path + ".bai"); copies do not.
  // "bam_compression" sets the level.
  void open(const std::string& path);
  // Takes ownership of a record made with new (or bam_clone); it must carry ZH.
  void add(bam1_t* record);
  // Writes `read` as a record with ZH (and ZR when readTag is non-empty).
  void add(Read& read, const std::string& regionTag, const std::string& readTag);
  // Writes and frees every buffered record that starts before pos (contigs are not
  // compared).
  void flushBefore(int32_t pos);
  // A copy writes what it still holds first; the final writer writes its index.
  void close();
  // Appends a shard's temporary BAM (written by a copy) and deletes it.
  void merge(const std::string& tempPath);

  // The run's haplotype BAM: open() on a temporary name with its index beside it;
  // commitOutput() at finish closes it and gives both files their names, so a failed
  // run leaves an earlier output of the name as it was.
  void openOutput(const std::string& path);
  void commitOutput();

  // Writer options of the next open() (copies made afterwards take them too).
  void setOptions(const WriterOptions& options) { options_ = options; }
  bool isOpen() const { return writer_ != nullptr; }
  size_t buffered() const { return records_.size(); }
  const RawBamHeader* header() const { return header_; }

 private:
  std::vector<bam1_t*> records_;  // heap; front is the smallest
  RawBamHeader* header_ = nullptr;  // owned by the final writer
  WriterOptions options_;
  std::unique_ptr<ReadWriter> writer_;
  // Writes the held records before (tid, pos) - kJoinReach, or all of them.
  void writeHeld(bool all, int32_t tid, int64_t pos);

  struct Held {
    bam1_t* record;
    uint64_t seq;
  };
  struct HeldLater {
    bool operator()(const Held& a, const Held& b) const;
  };
  using RegionId = std::tuple<int32_t, int64_t, int64_t>;  // contig, start, end

  bool isShardCopy_ = false;
  std::vector<Held> held_;  // the final writer's heap; front is the earliest
  uint64_t heldSeq_ = 0;
  std::set<RegionId> lastShardRegions_;  // the regions of the shard merged last
  OutputFile file_, indexFile_;  // openOutput's
};

// A candidate haplotype as a record: "HAPLOTYPE", flag 0x40, MAPQ 60, qualities 'N'
// (45) for its whole length, placed at the haplotype's window on `read`'s contig, no
// read group tag. Bases and CIGAR are borrowed from the haplotype.
class HapRead : public Read {
 public:
  HapRead(const Haplotype& haplotype, const Read& read);
  ~HapRead() override;
};

}  // namespace galvorin
