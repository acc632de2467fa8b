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
// A run of this version adds what its whole job covers and what makes the run:
//   ...,Whole="chr1:1,chrY:57227415",WholeGenome="0-3099734149",Run="item;item;..."
// Whole names the first and the last base of the job (the --interval set, or every
// contig) and WholeGenome gives that stretch laid end to end, so the parts of a split
// must reach from its first base to its last, the first and the last part counting like
// any other. Run lists, each escaped (%XX for separators, quotes, blanks and bytes
// outside printable ASCII), what the records of the run depend on: the options (paths
// of inputs and outputs aside) and each input file by name, size and a checksum of its
// start; parts of one split have equal lists. A part may record no shard at all (one
// given only the unplaced reads) and still carry the rest. Then
//   ...,Unplaced="1",Job="chr3:1-100000,chr3:200001-300000",JobGenome="..."
// Unplaced says whether the run was given the unplaced reads (the NO_COOR shard), so a
// merge of reads' counts can tell that part left out or given twice; Job and JobGenome
// (for a job of --interval ranges only) list the job's ranges, joined where they touch,
// so the bases between them are no part's and a gap is counted in the job's bases.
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

// What a run adds to its record: the job's intervals (null: every contig) and the
// run's items, readable texts such as "options: --emit_mode gvcf".
struct PartRunRecord {
  const LocusSet* intervals = nullptr;
  std::vector<std::string> items;
};

// The record of a run given `shards` (normalised) over `contigs` (reference order);
// "" when no shard range lies on a contig of the list and `run` is null. With `run`,
// the record also holds the job's stretch and the run's items.
std::string partRangeText(const std::vector<Contig>& contigs, const LocusSet& shards,
                          const PartRunRecord* run = nullptr);

// The value of a "##GalvorinShards=<...>" line ("" for other lines).
std::string partRangeOfHeaderLine(std::string_view line);

// The stretches of a part's shards inside its job, by name (1-based, inclusive), that a
// format writing data for every base of its job must fill to their last base; read
// from a record of this version. Empty for a record of the release before (its job's
// ranges were not kept, so a shard's end may lie outside them) or one that cannot be
// read (the merge's PartCoverage refuses that).
struct PartStretch {
  std::string contig;
  int64_t first = 0, last = 0;
};
std::vector<PartStretch> partStretchesToFill(const std::string& record);

// What a part's data covers, given in file order; says where it stops short of a
// stretch's last base.
class PartFill {
 public:
  void cover(std::string_view contig, int64_t first, int64_t last);
  // "" when the data reaches the last base of every stretch; otherwise, for the first
  // that it does not, "reach chr3:123257 only, short of the end of its shard
  // chr3:50001-140000" (or "reach no base of its shard ..."), to follow a plural
  // subject ("its records ").
  std::string shortfall(const std::vector<PartStretch>& stretches) const;

 private:
  std::vector<std::pair<std::string, std::vector<std::pair<int64_t, int64_t>>>> runs_;  // by contig, in order
};

// Checks the parts of one merge: together they must cover one stretch of the genome,
// from the first shard of any part to the last, without a hole and without a base
// given twice. (A part's own shards need not abut: another part may fill between
// them.) Parts that record their job must together reach from its first base to its
// last, and must all come from one run (equal items). A part without a record (written
// before parts carried one) is taken as it is, unless another part has one: the check
// cannot hold a mix to anything; likewise parts without the job's stretch beside parts
// with it.
class PartCoverage {
 public:
  explicit PartCoverage(std::string name) : name_(std::move(name)) {}

  // `record` is the part's text ("" when it has none). Throws std::runtime_error
  // "<name>: partial file <path> ..." when the record cannot be read or the part is
  // the first with (or without) a record where the others have none (or one), or
  // comes from another run than the first part ("... comes from another run than
  // <first>: ..." naming the first item that differs).
  void add(const std::string& path, const std::string& record);
  // After the last part. Throws std::runtime_error naming the bases no part covers
  // and the parts on both sides, or the one part beside them when they lie before the
  // first part or after the last ("<name>: no partial file covers ..."), or two parts
  // that both cover a base.
  void finish() const;
  // The merge joins counts of reads, the unplaced ones among them: a job of every
  // contig needs the one part given the unplaced reads ("--shard NO_COOR").
  void carriesUnplaced() { carriesUnplaced_ = true; }

 private:
  [[noreturn]] void fail(const std::string& path, const std::string& what) const;

  struct Range {
    std::string contig;
    int64_t first = 0, last = 0;  // 1-based, inclusive
    int64_t genomeStart = 0, genomeEnd = 0;
    std::string path;
  };
  // The job's stretch and items, as the first part with them recorded them.
  struct Run {
    std::string firstName, lastName;  // "contig:pos" of the first and the last base
    int64_t genomeStart = 0, genomeEnd = 0;
    std::vector<std::string> items;
    bool unplacedKnown = false;  // the record says whether its run had the unplaced reads
    std::string jobText;         // the job's ranges as recorded; "" for every contig
    std::vector<Range> job;
  };

  std::string name_;
  int withRecord_ = 0;
  std::string firstWith_, firstWithout_;
  std::vector<Range> ranges_;
  int withRun_ = 0, withoutRun_ = 0;
  std::string firstWithRun_, firstWithoutRun_;
  Run run_;
  std::vector<std::string> unplacedParts_;  // parts given the unplaced reads
  bool carriesUnplaced_ = false;
};

}  // namespace galvorin
