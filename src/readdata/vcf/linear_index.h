// LinearIndex: the GenomeIndex kind stored beside an uncompressed text file as
// "<file>.idx".
//
// One per-contig structure is chosen for the whole index (the first construction in
// the process reads VCF_INDEX_TYPE: 2 selects interval trees, anything else linear
// bins; a loaded file's own type wins for its pieces):
//   type 1  LinearChrIndex: fixed-width bins of offsets; bins[i] is where reading must
//           start to find every record starting in bin firstBin + i or later, and the
//           finished piece holds one more entry, the end of its data;
//   type 2  IntervalTreeChrIndex: groups of up to 600 records in an AVL tree keyed by
//           (start, end, chunk begin, chunk end).
//
// File layout (little-endian; "text" = bytes + NUL):
//   "TIDX" | type u32 | version u32 (3) | path text | fileSize u64 | fileTime u64 (ms)
//   | note text | flags u32 | nProps u32, nProps x (key text, value text)
//   | nContigs u32 | contig records
//   type 1 record: name text | binWidth u32 | nBins u32 | longestFeature u32 |
//                  reserved u32 | count u32 | (nBins + 1) x offset u64
//   type 2 record: name text | nGroups u32 | nGroups x (start+1 i32, end i32,
//                  chunk begin u64, chunk size i32)
// Versions 1 and 2 are read (with flag 0x8000 a contig dictionary follows the flags
// instead of the properties); every file written is version 3, and the contig list
// is kept in "DICT:<name>" properties.
//
// Thread-safety: a loaded index is shared read-only; building and saving happen in
// one thread. Errors: load/save print one line to standard error and return false.
#pragma once

#include <boost/intrusive/avltree.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "readdata/vcf/genome_index.h"

namespace galvorin {

class IOHandle;

class LinearIndex : public GenomeIndex {
 public:
  static constexpr uint32_t kMagic = 0x58444954;  // "TIDX"
  static constexpr uint64_t kUnknown = 4294967295u;

  struct Header {
    uint32_t magic = kMagic;
    uint32_t type = 1;
    uint32_t version = 3;
    std::string path;
    uint64_t fileSize = kUnknown;
    uint64_t fileTime = kUnknown;
    std::string note;
    uint32_t flags = 0;
    std::vector<std::pair<std::string, std::string>> properties;
  };

  explicit LinearIndex(const Param& param);

  GenomeIndex* clone() const override;
  ContigIndex* newContigIndex(const char* contig) override;
  bool load(const char* path) override;
  bool saveAs(const char* dataFile, const char* name, const std::string& indexFile,
              bool existingOnly = false) override;
  const char* indexSuffix() const override { return ".idx"; }

  // The process-wide choice of VCF_INDEX_TYPE (1 or 2), read once.
  static uint32_t processType();

  Header header;
  uint32_t initialBinWidth = 8000;
  double recordsPerBin = 100.0;
};

// Per-contig part of a LinearIndex.
class ChrIndex : public GenomeIndex::ContigIndex {
 public:
  using ContigIndex::ContigIndex;
  virtual void optimize(double recordsPerBin) = 0;
  // Read/write this piece's record at the current position of an open index file.
  // load() sets `error` to a short text when the record is malformed.
  virtual bool load(IOHandle* in, std::string& error) = 0;
  virtual bool save(IOHandle* out) const = 0;
};

class LinearChrIndex : public ChrIndex {
 public:
  static constexpr uint32_t kMaxBinWidth = 128000;

  LinearChrIndex(const char* contig, uint32_t width) : ChrIndex(contig), binWidth(width) {}

  bool query(uint32_t start, uint32_t end, std::vector<Chunk>& chunks) const override;
  void finish() override { bins.push_back(endOffset); }
  void add(uint32_t start, uint32_t end, off_t offset) override;
  void add(const ContigIndex& piece, const BlockMap& map) override;
  void trim(int n, off_t offset) override;
  void optimize(double recordsPerBin) override;
  bool load(IOHandle* in, std::string& error) override;
  bool save(IOHandle* out) const override;

  uint32_t binWidth;
  int32_t firstBin = 0;
  int32_t longestFeature = 0;
  std::vector<off_t> bins;
};

// A group of consecutive records; `end` is the largest end of its records, and
// `maxEnd` the largest `end` in the node's subtree.
struct IndexInterval : public boost::intrusive::avl_set_base_hook<> {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t maxEnd = 0;
  uint32_t count = 0;
  Chunk chunk;
};

class IntervalTreeChrIndex : public ChrIndex {
 public:
  static constexpr uint32_t kGroupSize = 600;

  explicit IntervalTreeChrIndex(const char* contig) : ChrIndex(contig) {}
  ~IntervalTreeChrIndex() override;

  bool query(uint32_t start, uint32_t end, std::vector<Chunk>& chunks) const override;
  void setStart(off_t offset) override;
  void finish() override;
  void add(uint32_t start, uint32_t end, off_t offset) override;
  void add(const ContigIndex& piece, const BlockMap& map) override;
  void trim(int n, off_t offset) override;
  void optimize(double) override {}
  bool load(IOHandle* in, std::string& error) override;
  bool save(IOHandle* out) const override;

  struct Less {
    bool operator()(const IndexInterval& a, const IndexInterval& b) const {
      if (a.start != b.start) return a.start < b.start;
      if (a.end != b.end) return a.end < b.end;
      if (a.chunk.begin != b.chunk.begin) return a.chunk.begin < b.chunk.begin;
      return a.chunk.end < b.chunk.end;
    }
  };
  using Tree = boost::intrusive::avltree<IndexInterval, boost::intrusive::compare<Less>>;

  // Copies a group into the tree (after any equal keys).
  void insert(const IndexInterval& group);
  // Recomputes maxEnd bottom-up over the whole tree.
  void updateMaxEnd();

  Tree groups;
  IndexInterval pendingGroup;
};

}  // namespace galvorin
