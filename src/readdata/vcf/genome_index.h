// GenomeIndex: random access into a position-sorted text file (VCF, gVCF).
//
// An index holds the file's contig list and, per contig, one ContigIndex piece that
// turns a 0-based, end-exclusive position range into the chunks of stream offsets to
// read. Offsets are the data stream's own: byte offsets for plain files, BGZF virtual
// offsets (block file offset << 16 | offset in block) for ".gz" files.
//
// Kinds: LinearIndex ("<file>.idx", linearindex.h) and Tabix ("<file>.tbi",
// tabix.h).
//
// Use:
//   writer  createForWriting -> per contig: newContigIndex, setStart(offset),
//           add(start, end, offset after the line) per record, finish,
//           addContigIndex -> save(path).
//   join    newContigIndex + setStart at the output's offset; per shard piece:
//           IOHandle::copy (fills a BlockMap), add(piece, map); finish, addContigIndex.
//   reader  create -> load(path) -> contigIndex, query..., release.
//
// Ownership: the index owns every piece entered with addContigIndex; a piece from
// newContigIndex belongs to the caller until then. Contig names in `contigs` live as
// long as the index: copied into its own name store, or the caller's names kept alive
// by the owner handed to setContigs.
// Memory: a listed contig costs its Contig entry, its name once and a slot of the name
// table; only contigs with a piece are entered in `contigIndices` (a reference of
// 10^6 scaffolds with records on a few holds a few map entries).
// Thread-safety: a loaded index may be shared by readers on several threads
// (contigIndex, query and release only read; a lazy Tabix locks internally). A
// writer's index is used by one thread.
// Errors: load and save print one line to standard error and return false.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reference/locus.h"

namespace galvorin {

// A half-open range [begin, end) of stream offsets.
struct Chunk {
  off_t begin = 0;
  off_t end = 0;
};

// Sorts by (begin, end) and joins a chunk into the one before it when the earlier
// end >> shift is not below the later begin >> shift. Shift 0 joins overlapping or
// touching chunks; 16 joins chunks that meet within one BGZF block.
void mergeChunks(std::vector<Chunk>& chunks, int shift);

// Source offset -> offset of the same byte in the destination after a stream copy.
using BlockMap = std::map<off_t, off_t>;

// Translates a source offset: the entry with the greatest key <= x gives the shift.
// Offsets before the first entry use the first entry's shift. An empty map shifts by
// emptyShift.
off_t translateOffset(const BlockMap& map, off_t x, off_t emptyShift);

class GenomeIndex {
 public:
  struct Param {
    std::string format;  // "vcf" for writers and the indexer; empty for readers
    bool partial = false;
    bool gvcf = false;
    bool lazy = false;
  };

  class ContigIndex {
   public:
    explicit ContigIndex(const char* contig) : name(contig ? contig : "") {}
    virtual ~ContigIndex() = default;
    ContigIndex(const ContigIndex&) = delete;
    ContigIndex& operator=(const ContigIndex&) = delete;

    // Appends the chunks holding every record overlapping [start, end); false (and
    // chunks unchanged) when none.
    virtual bool query(uint32_t start, uint32_t end, std::vector<Chunk>& chunks) const = 0;
    // The output offset where the piece's first record will begin.
    virtual void setStart(off_t offset) { startOffset = endOffset = offset; }
    // After the last record or piece, before the piece is entered or saved.
    virtual void finish() {}
    // One record [start, end) whose line ends at offset. Starts must not decrease.
    virtual void add(uint32_t start, uint32_t end, off_t offset) = 0;
    // A piece of the same contig and kind whose bytes were copied behind this piece's
    // data; its offsets are translated through map.
    virtual void add(const ContigIndex& piece, const BlockMap& map) = 0;
    // The first n records were consumed; the piece's data now starts at offset.
    virtual void trim(int n, off_t offset) = 0;

    std::string name;
    off_t startOffset = 0;
    off_t endOffset = 0;
    uint32_t pos = 0;
    int32_t count = 0;
  };

  explicit GenomeIndex(const Param& param);
  virtual ~GenomeIndex();
  GenomeIndex(const GenomeIndex&) = delete;
  GenomeIndex& operator=(const GenomeIndex&) = delete;

  // For readers: an existing "<path>.idx" wins, then "<path>.tbi"; without either,
  // Tabix when the last extension of the file name is exactly "gz", else LinearIndex.
  static GenomeIndex* create(const char* path, const Param& param);
  // For writers: the kind follows the output's own compression (".gz" -> Tabix,
  // otherwise LinearIndex), whatever index files lie beside it; saving replaces a
  // stale index of the other kind.
  static GenomeIndex* createForWriting(const char* path, const Param& param);

  // An index of the same kind and header with a copy of the contig list, no pieces.
  virtual GenomeIndex* clone() const = 0;
  virtual ContigIndex* newContigIndex(const char* contig) = 0;
  virtual bool load(const char* path) = 0;
  // Writes the index of `path` as "<path><indexSuffix()>" and removes a stale index of
  // the other kind beside it.
  bool save(const char* path);
  // Writes into `indexFile` the index of the data file `dataFile`, which goes by the
  // name `name` (a temporary file that will be renamed): the kind of stream and the
  // name an index records follow `name`. With `existingOnly` the index file must
  // exist already (a run's tracked temporary file: one that a stopped run has removed
  // is not made again). Removes nothing.
  virtual bool saveAs(const char* dataFile, const char* name, const std::string& indexFile,
                      bool existingOnly = false) = 0;
  // ".tbi" or ".idx"; staleIndexSuffix() is the other one.
  virtual const char* indexSuffix() const = 0;
  const char* staleIndexSuffix() const;
  // The piece of a contig, or null when not listed or listed without a piece.
  virtual ContigIndex* contigIndex(const char* contig);
  virtual void release(ContigIndex* piece) {}

  // Replaces the contig list (the pieces stay). The names are copied, unless `names`
  // is given: then the list's names are used in place and `names` is kept alive with
  // the index (a caller sharing the names it holds anyway).
  void setContigs(const std::vector<Contig>& list, std::shared_ptr<const void> names = nullptr);
  // Takes ownership of the piece under its name. A contig that already has a piece
  // is a program error.
  void addContigIndex(ContigIndex* piece);
  // Whether the name already holds a piece (loaders refuse duplicates with it).
  bool hasPiece(const std::string& name) const;

  std::string format;
  bool partial = false;
  bool gvcf = false;
  bool lazy = false;
  // Read freely; changed through setContigs and addContigIndex (the name table follows
  // what they do).
  std::vector<Contig> contigs;
  // The pieces by contig name: contigs without a piece have no entry.
  std::map<std::string, ContigIndex*> contigIndices;
  uint32_t recordCount = 0;

 protected:
  // Appends the name to `contigs` (length 0) unless it is listed already.
  void listContig(const std::string& name);

 private:
  // Whether the name is in `contigs`, through an open-addressing table of 1 + position
  // (0: empty) over the list's own names, made again when the list changes.
  bool isListed(const std::string& name);
  const char* storeName(const std::string& name);

  // Names copied by the index: blocks that never move, so that `contigs` may point
  // into them; with the owners of names used in place. Both only grow.
  std::vector<std::unique_ptr<char[]>> nameBlocks_;
  char* blockFree_ = nullptr;
  size_t blockLeft_ = 0;
  std::vector<std::shared_ptr<const void>> nameOwners_;
  std::vector<uint32_t> listedSlots_;
  size_t listedCovered_ = 0;
};

// Last extension of the path's last component is exactly "gz".
bool hasGzExtension(const char* path);

}  // namespace galvorin
