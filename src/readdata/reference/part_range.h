// The record of what one part of a --shard split was given to cover, and the check
// that the parts handed to a --merge abut.
//
// A part's output can hold records only for bases its run was given, so a join of
// parts that leaves one out is short of a whole stretch of genome with nothing in the
// files to show it. Each part therefore carries one text, written by the run:
//   Regions="chr1:1000001-2000000,chr2:1-500",Genome="1000000-2000000,248956422-248956922"
// Regions are the run's shard ranges (1-based, inclusive, clamped to the contig) in
// reference order; Genome gives each of them as a range of the reference laid end to
// end in its contig order, so the parts of one job cover one stretch without a hole
// exactly when their genome ranges, sorted, each start where the one before ends,
// whatever their contigs. The unplaced-read shard covers no bases and is left out.
//
// Where the text goes depends on the format: VCF parts hold it as the header line
//   ##GalvorinShards=<Regions="...",Genome="...">
// (kept out of a merged output); other part formats say where they keep it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readdata/reference/locus.h"

namespace galvorin {

class LocusSet;

// The VCF header key of the record.
constexpr std::string_view kPartRangeKey = "GalvorinShards";

// The record of a run given `shards` (normalised) over `contigs` (reference order);
// "" when no shard range lies on a contig of the list.
std::string partRangeText(const std::vector<Contig>& contigs, const LocusSet& shards);

// The value of a "##GalvorinShards=<...>" line ("" for other lines).
std::string partRangeOfHeaderLine(std::string_view line);

// Checks the parts of one merge: together they must cover one stretch of the genome,
// from the first shard of any part to the last, without a hole and without a base
// given twice. (A part's own shards need not abut: another part may fill between
// them.) A part without a record (written before parts carried one) is taken as it
// is, unless another part has one: the check cannot hold a mix to anything.
class PartCoverage {
 public:
  explicit PartCoverage(std::string name) : name_(std::move(name)) {}

  // `record` is the part's text ("" when it has none). Throws std::runtime_error
  // "<name>: partial file <path> ..." when the record cannot be read or the part is
  // the first with (or without) a record where the others have none (or one).
  void add(const std::string& path, const std::string& record);
  // After the last part. Throws std::runtime_error naming the bases no part covers
  // and the parts on both sides ("<name>: no partial file covers ..."), or two parts
  // that both cover a base.
  void finish() const;

 private:
  [[noreturn]] void fail(const std::string& path, const std::string& what) const;

  struct Range {
    std::string contig;
    int64_t first = 0, last = 0;  // 1-based, inclusive
    int64_t genomeStart = 0, genomeEnd = 0;
    std::string path;
  };
  std::string name_;
  int withRecord_ = 0;
  std::string firstWith_, firstWithout_;
  std::vector<Range> ranges_;
};

}  // namespace galvorin
