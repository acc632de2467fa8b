// The region index of an alignment file (BamIndexBase) and its BAI form (BamIndex).
//
// Bins follow the 6-level scheme of the BAM format (positions below 2^29). Each contig
// may carry the pseudo-bin 37450 with two "chunks" that are not file ranges:
// (first record's virtual offset, offset behind the last record) and (mapped count,
// unmapped count). The linear index holds, per 16 KiB window, the virtual offset of the
// first record overlapping it.
//
// A loaded index is read-only and may be queried by several threads at once.
// Loading and saving throw (std::invalid_argument for a missing or foreign file,
// std::runtime_error for a damaged one or a failed write).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/sparse_by_contig.h"

namespace galvorin {

struct RawBamHeader;
class IOHandle;

class BamIndexBase {
 public:
  using Chunk = std::pair<uint64_t, uint64_t>;  // (begin, end) virtual offsets
  struct IndexQueryResult {
    virtual ~IndexQueryResult() = default;
    std::vector<Chunk> chunks;
  };

  static constexpr int kPseudoBin = 37450;
  static constexpr int kMaxBin = 37449;
  static constexpr uint32_t kMaxPosition = 1u << 29;  // positions must stay below
  static constexpr int kLinearShift = 14;             // 16 KiB windows

  // mode: "0" the index file must exist; "1" build when missing; "2"+ always build.
  BamIndexBase(const std::string& path, const std::string& mode);
  virtual void finish() = 0;
  virtual ~BamIndexBase();
  virtual int query(int32_t tid, uint32_t beg, uint32_t end, IndexQueryResult* result) = 0;
  // Whether contig tid holds records: 1 yes, 0 none, -1 the index cannot tell. By
  // default from the bins: any bin but the pseudo-bin means records.
  virtual int recordsOn(int32_t tid) const;
  // Where on contig tid the records lie, as sorted, disjoint [begin, end) stretches:
  // the spans of its bins of 1 Mbp and less that hold chunks, ended at the linear
  // index's last window. The records of larger bins (those crossing a 1 Mbp edge) are
  // not placed, unless they are the only ones (then the whole of their bins). False
  // when the index cannot tell; true with none when the contig holds no records. A
  // guide for planning work, not a bound on any read.
  virtual bool recordStretches(int32_t tid, std::vector<std::pair<uint32_t, uint32_t>>& out) const;

  BamIndexBase(const BamIndexBase&) = delete;
  BamIndexBase& operator=(const BamIndexBase&) = delete;

  // Allocates n empty contigs (used by loaders and builders).
  void resize(int32_t contigs);

  std::string path;
  int32_t saveOnFinish = 0;
  int32_t mode = 0;
  int32_t status = 0;  // -2: a record was outside the index's range
  int32_t n = 0;
  uint64_t n_no_coor = 0;
  SparseByContig<std::map<int32_t, std::vector<Chunk>>> bins;
  SparseByContig<std::vector<uint64_t>> linear;
};

class BamIndex : public BamIndexBase {
 public:
  struct IndexQueryResult : BamIndexBase::IndexQueryResult {};

  explicit BamIndex(const std::string& path, const std::string& mode = "0");

  // The index file that load() read or wrote; empty for an index built in memory.
  std::string file;

  void finish() override;
  int query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) override;

  // Loads path + ".bai", else the path with ".bam" replaced by ".bai" (or builds, by
  // mode). Returns 0.
  int load(const std::string& bamPath);
  // Reads a BAI file from `in` at its start; `file` names it in messages. Throws for
  // a damaged or truncated index.
  void readFrom(IOHandle* in, const std::string& file);
  // Writes the BAI file at exactly `file`; every write is checked.
  void save(const std::string& file) const;
  // Appends the chunks of [beg, end) on tid to `chunks`, then sorts and merges the
  // whole vector. 1 for tid < 0 or end < beg (nothing done), else 0.
  int query(int32_t tid, uint32_t beg, uint32_t end, std::vector<Chunk>& chunks) const;
  // Where the records without contig begin, and whether that is exact.
  std::pair<uint64_t, bool> unmappedOffset(int flag) const;
  // n_no_coor plus the mapped and unmapped counts of every contig's pseudo-bin.
  int64_t readCount() const;
  // Per-contig (mapped, unmapped) from the pseudo-bins; (0, 0) where there is none.
  std::pair<uint64_t, uint64_t> contigCounts(int32_t tid) const;
  // Debug dump, only when the environment variable bam_index_print is set.
  void print(FILE* stream) const;
  // Same layout up to one constant shift of every offset; differences go to stream.
  bool compare(const BamIndex& other, FILE* stream) const;

  // False (with one line per contig on stderr) when a contig is too long to index.
  static bool checkContigLengths(const RawBamHeader* header);

  // Building by scanning a BAM file lives with the index builder, which registers
  // itself here; loading in modes 1 and 2 needs it.
  using ScanBuilder = void (*)(BamIndex& index, const std::string& bamPath);
  static void setScanBuilder(ScanBuilder builder);

 private:
  void buildAndSave(const std::string& file);
};

}  // namespace galvorin
