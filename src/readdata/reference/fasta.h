// FAHandle: random access to a FASTA reference through its ".fai" index.
//
// The driver opens the reference once; every thread that fetches works on its own
// copy (copy constructor), which shares the parsed index read-only and reads through a
// dup() of the stream with positional reads, so no lock is taken anywhere. A copy must
// not outlive the handle it was made from (it borrows that handle's descriptor).
//
// The index is never created here: it must already exist beside the FASTA (as
// "ref.fa.fai" or "ref.fai"). References must be local files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reference/interval.h"

namespace galvorin {

class IOHandle;

// One ".fai" row.
struct FaiEntry {
  int row = 0;                // 0-based row number in the ".fai"
  uint32_t length = 0;        // bases of the contig
  uint32_t line_bases = 0;    // bases per full sequence line
  uint32_t line_width = 0;    // bytes per full line, terminator included
  uint64_t seq_offset = 0;    // file offset of the first base
};

class FAHandle {
 public:
  // Opens and checks the FASTA and loads its index; throws std::invalid_argument with
  // a catalog message on every failure, including a file shorter than its index says.
  // Warns when the index is older than the FASTA.
  explicit FAHandle(const char* path);
  // A reader for another thread: same path and index, own duplicate stream.
  FAHandle(const FAHandle& source);
  FAHandle& operator=(const FAHandle&) = delete;
  ~FAHandle();

  // Writes the bases [start, end) of `contig` to `out` upper-cased and returns their
  // count (end is clamped to the contig's length; start >= end or start >= length give
  // 0); -1 for an unknown contig (silently). A seek or read failure, a contig cut short
  // and a file whose line ends are not where the ".fai" puts them throw
  // std::runtime_error naming the file. `out` must hold end - start bytes; no NUL is
  // added.
  int fetch(const char* contig, Locus start, Locus end, char* out);

  // Appends one {name, 0, length} per ".fai" row in file order, skipping names already
  // in `indexOf`, and records each appended name's position. Returns the row count.
  // The names stay valid while any handle sharing this index lives.
  unsigned getContigs(std::vector<Contig>& contigs, std::map<std::string, int>& indexOf) const;
  // Appends one {name, 0, length} per ".fai" row in file order (the names are unique).
  void getContigs(std::vector<Contig>& contigs) const;

  const std::string& path() const { return path_; }
  // The index row of a contig, or null.
  const FaiEntry* entry(const char* contig) const;
  // The ".fai" rows and the contig name of each, in ".fai" order.
  size_t contigCount() const;
  const char* contigName(size_t row) const;

  struct Index;

 private:
  void checkAgainstIndex();
  void probeLineEnd(const char* contig, const FaiEntry& e);

  std::string path_;
  std::shared_ptr<const Index> index_;
  std::unique_ptr<IOHandle> handle_;
  bool is_copy_ = false;
};

}  // namespace galvorin
