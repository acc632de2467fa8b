// RealignMateFixer: the realigner's output path. Realigned reads move by up to
// `moveAllowance` bases and so arrive slightly out of order, and their mates need the
// new position, CIGAR and mapping quality. The fixer keeps records in a buffer ordered
// by outputRecordLess, pairs mates by name, fills their mate fields, MC, MQ and 5'-to-5'
// insert sizes, and writes a record once the arrivals are more than 2 x moveAllowance
// past it (and past its mate).
//
//   addRead --> [ bamOutputBuff (ordered) ] --periodic release / size flush--> writer
//                      ^ forMateMatching: name -> first mate still waiting
//
// Only records whose final position lies in the current shard are written; the
// margins are context. maxIsize 0 keeps the ordered buffer (the output stays sorted
// and indexable) and skips only the mate matching.
//
// A mate arriving after its partner left by a size flush still gets the partner's
// fields; the partner keeps what it was written with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "readdata/bam/bam_record.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class ReadWriter;

struct OutputRecord;
// Order of the buffer and of a target's batch: contig (unsigned), pos, strand, name,
// flag, mapq, mate contig (unsigned), matePos, isize, bin, then the CIGAR, base and
// quality bytes (shorter first, then bytewise).
bool outputRecordLess(const OutputRecord& a, const OutputRecord& b);

struct OutputRecordOrder {
  bool operator()(const OutputRecord* a, const OutputRecord* b) const { return outputRecordLess(*a, *b); }
};
using OutputBuffer = std::multiset<OutputRecord*, OutputRecordOrder>;

struct OutputRecord {
  // Takes ownership of `record` (freed with bam_free).
  explicit OutputRecord(bam1_t* record, bool modified = false);
  ~OutputRecord();
  OutputRecord(const OutputRecord&) = delete;
  OutputRecord& operator=(const OutputRecord&) = delete;

  bam1_t* record;
  int32_t pos;
  int32_t matePos;
  int32_t isize;
  uint16_t bin;
  uint8_t mateMapq = 0;
  bool noMateMapq = false;
  bool mateInfoSet = false;
  bool isModified;
  std::string mateCigar;
  // The sort key as it was when the record entered the buffer: fixing a mate changes
  // matePos / isize while it waits, which must not reorder the set under it.
  int32_t keyPos, keyMatePos, keyIsize;
  uint16_t keyBin;
  bool inBuffer = false;
  OutputBuffer::iterator where;

  void freezeKey() {
    keyPos = pos;
    keyMatePos = matePos;
    keyIsize = isize;
    keyBin = bin;
  }
};

namespace realign {
// The diagnostic line of a record on the output path (its pos, matePos and isize).
std::string outputRecordLine(const OutputRecord& o);

// Insert size of a against b, 5' end to 5' end (b - a + 1 forward, b - a - 1 back).
int32_t computeInsertSize(const bam1_t* a, const bam1_t* b);
}  // namespace realign

class RealignMateFixer {
 public:
  RealignMateFixer(ReadWriter* writer, int32_t maxIsize, int32_t moveAllowance = 200, int32_t bufferLimit = 150000);
  ~RealignMateFixer();
  RealignMateFixer(const RealignMateFixer&) = delete;
  RealignMateFixer& operator=(const RealignMateFixer&) = delete;

  // Drops everything held and starts a shard [shardStart, shardEnd) whose records
  // before `loc` are discarded.
  void resetForShard(Locus loc, Locus shardStart, Locus shardEnd);
  // Takes ownership of r. Emitted reads come with canFlush, target batches without.
  void addRead(OutputRecord* r, bool canFlush);
  void flushAtShardEnd();

  void setWriter(ReadWriter* w) { writer_ = w; }
  void setDebug(FILE* f) { debug_ = f; }
  uint32_t lastMateFixLoc() const { return lastMateFixLoc_; }
  int32_t lastFlushPos() const { return lastFlushPos_; }
  size_t buffered() const { return buffer_.size(); }
  uint64_t written() const { return written_; }

  bool mateFixable(const OutputRecord& r) const;

 private:
  void writeOut(OutputRecord* o);
  void fixMatePair(OutputRecord* m, OutputRecord* r);
  void eraseMatching(const std::string& name);
  void destroy(OutputRecord* o);
  void debugLine(const char* label, const OutputRecord& o);

  ReadWriter* writer_;
  int32_t maxIsize_;
  int32_t moveAllowance_;
  int32_t bufferLimit_;
  int32_t lastFlushPos_ = -1;
  uint32_t lastMateFixLoc_ = 0;
  int32_t addCount_ = 0;
  Locus shardStart_ = 0, shardEnd_ = 0;
  FILE* debug_ = nullptr;
  uint64_t written_ = 0;
  OutputBuffer buffer_;
  std::unordered_map<std::string, OutputRecord*> forMateMatching_;
  std::unordered_set<OutputRecord*> writtenWaiting_;
};

}  // namespace galvorin
