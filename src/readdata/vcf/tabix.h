// Tabix: the GenomeIndex kind of BGZF-compressed text files, stored as "<file>.tbi".
//
// Per contig (Tabix::Index) it keeps the hierarchical bins of positions below 2^29
// (levels with shifts 29, 26, 23, 20, 17, 14; first bin numbers 0, 1, 9, 73, 585,
// 4681; parent of bin k is (k - 1) >> 3), each with its chunks of stream offsets, and
// a linear list holding, per 16 KiB window, the offset of the first record that may
// reach into it. Positions at or beyond 2^29 cannot be binned and are refused.
//
// ".tbi" layout (a BGZF stream, little-endian):
//   "TBI\1" | n_ref, format, col_seq, col_beg, col_end, meta, skip, l_nm (int32)
//   | names (NUL-terminated, l_nm bytes)
//   | per contig: n_bin, n_bin x (bin u32, n_chunk i32, n_chunk x (beg u64, end u64)),
//                 n_intv i32, n_intv x offset u64
//   | trailer u64 (optional on read)
// Each contig with records also gets the statistics pseudo-bin 37450 (offset range,
// record count as "mapped", 0 unmapped); on load it gives the record count and is
// not kept as a bin.
//
// Lazy mode (Param::lazy): load keeps only offsets and counts per contig; the first
// contigIndex() of a contig reads its bins back from the kept ".tbi" handle and the
// last release() frees them. contigIndex/release lock one mutex per index, so one
// Tabix may be shared by readers on several threads; queries on a held piece need no
// lock.
// Errors: load/save print one line to standard error and return false; a failed lazy
// reload throws std::runtime_error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/vcf/genome_index.h"

namespace galvorin {

class IOHandle;

class Tabix : public GenomeIndex {
 public:
  static constexpr uint32_t kMaxPosition = 1u << 29;
  static constexpr uint32_t kMetaBin = 37450;

  struct Header {
    int32_t magic = 0, n_ref = 0, format = 0, col_seq = 0, col_beg = 0, col_end = 0, meta = 0, skip = 0, l_nm = 0;
  };

  class Index : public GenomeIndex::ContigIndex {
   public:
    explicit Index(const char* contig) : ContigIndex(contig) {}

    bool query(uint32_t start, uint32_t end, std::vector<Chunk>& chunks) const override;
    void add(uint32_t start, uint32_t end, off_t offset) override;
    void add(const ContigIndex& piece, const BlockMap& map) override;
    void trim(int n, off_t offset) override;
    // Folds bins whose chunks span less than minSpan (compressed bytes when bgzf)
    // into their parents, bottom up; the top level is never folded.
    void compressBins(int64_t minSpan, bool bgzf);

    int32_t refcnt = 0;
    int32_t linearBase = 0;  // -1 while a lazy index's bins are not in memory
    int64_t filePos = -1;    // where this contig's bins start in the ".tbi"
    std::vector<off_t> linear;
    std::map<uint32_t, std::vector<Chunk>> bins;
    int64_t currentBin = -1;
  };

  explicit Tabix(const Param& param);
  ~Tabix() override;

  GenomeIndex* clone() const override;
  ContigIndex* newContigIndex(const char* contig) override;
  bool load(const char* path) override;
  bool saveAs(const char* dataFile, const char* name, const std::string& indexFile,
              bool existingOnly = false) override;
  const char* indexSuffix() const override { return ".tbi"; }
  ContigIndex* contigIndex(const char* contig) override;
  void release(ContigIndex* piece) override;

  // Bin of a record [start, end), end > start, end <= 2^29.
  static uint32_t binOf(uint32_t start, uint32_t end);

  Header header;
  uint64_t trailer = 0;
  int64_t compressSpan = 65536;

 private:
  // Reads one contig's bins and linear list at the stream's position.
  static bool readContig(IOHandle* in, Index& index);

  std::mutex mutex_;
  std::string tbiPath_;
  std::unique_ptr<IOHandle> kept_;
};

}  // namespace galvorin
