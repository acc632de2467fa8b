// PartialVcfCheck: the parts of a split run, looked at before they are joined.
//
// The join copies each part's records through the part's own index, block by block,
// so nothing on that road reads the records themselves: a part given twice, parts in
// the wrong order, a part of another call set or a damaged one would all be joined
// into an output whose index finds nothing, or that peers refuse. This check reads
// every part once, in the order given, and refuses the first that
//   - fails the header or a record check every reader of a VCF makes
//     (readCheckedVcfHeader, checkVcfRecord), with their message;
//   - is empty, has no "#CHROM" line, or has a header other than the first part's
//     (the command-line records aside, which differ between the runs of a split);
//   - has a data line that is cut or has another number of columns than the column
//     line (gVCF parts may hold their "#FGQB" block lines between records);
//   - lists its records out of order (a contig that comes back, positions going
//     back), refused as every reader refuses an unsorted file;
//   - does not start after the last record of the parts before it, or is the same
//     file as one of them;
//   - records shards (its "##GalvorinShards" line) that, with those of the other
//     parts, leave a hole or cover a base twice: a part left out, or one given twice
//     (checked by finish(), after the last part);
//   - is a gVCF part (its header has GQ bands) whose blocks and records stop before
//     the end of one of its shards (inside the job): a part that lost its tail, even
//     when compressed and indexed again (checked by finish()).
// The data lines are compared with the index of the part as well: a part whose index
// counts other records than the file holds (a part re-compressed or edited after it
// was indexed) is refused too, since the copy would follow that index.
//
// A part whose lines end in CR LF (a part another program rewrote) is read as any
// reader reads it; the join copies bytes, so joinPath() hands it a copy of that part
// with LF line ends and an index of its own, while every other part is copied as it is.
//
// Errors: std::runtime_error "<name>: partial file <path> ..." saying what is wrong
// and, for a line, its number.
//
// The record check of each line (checkVcfRecord) needs no other part: given the parts
// ahead (checkRecordsAhead), it runs on other threads while add() reads the parts in
// order, and add() refuses a part with the same first fault, at the same line, as
// when it checks each record itself.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "readdata/reference/part_range.h"

namespace galvorin {

class IOHandle;

class PartialVcfCheck {
 public:
  explicit PartialVcfCheck(std::string name) : name_(name), coverage_(std::move(name)) {}
  ~PartialVcfCheck();
  PartialVcfCheck(const PartialVcfCheck&) = delete;
  PartialVcfCheck& operator=(const PartialVcfCheck&) = delete;

  // The parts add() will be given: their records are checked at once on up to
  // `threads` - 1 threads of their own (the caller's is the last). Optional; add()
  // checks the records of a part not given here itself.
  void checkRecordsAhead(const std::vector<std::string>& paths, int threads);
  // Reads the part at `path` whole; throws when it may not follow the parts before it.
  void add(const std::string& path);
  // After the last part: throws when the parts' shards leave a hole or overlap, or a
  // gVCF part's blocks and records (with those of its neighbours, whose records may
  // reach into its shard) stop short of one of its shards' ends.
  void finish() const;
  // The file the join copies for the part `path` (one add() took): the part itself,
  // or for a part with CR LF line ends its LF copy, made (once) beside `output` as a
  // tracked file of the run, of the part's compression and with its index, and
  // removed with this check. Throws std::runtime_error naming the part.
  std::string joinPath(const std::string& path, const std::string& output);

 private:
  [[noreturn]] void fail(const std::string& path, const std::string& what) const;
  [[noreturn]] void failAt(const std::string& path, int64_t line, const std::string& what) const;
  void loadPieces(const std::string& path);
  void compareIndex(const std::string& path, IOHandle* in);

  std::string name_;
  PartCoverage coverage_;
  std::string firstPath_;
  std::vector<std::string> header_;  // the first part's, without command-line records
  std::string columns_;              // the first part's "#CHROM" line
  std::map<std::string, int> contigOrder_;
  bool ordered_ = false;             // the header lists contigs
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::set<std::string> closedContigs_;  // contigs of the parts so far, before the last
  std::string lastContig_;
  int64_t lastPos_ = 0;
  std::string lastPath_;
  // Of the last part, by contig: its records and the first of them.
  struct Span {
    int64_t records = 0;
    std::string first;
  };
  std::map<std::string, Span> spans_;
  // The last part's index pieces with records: their count and stream offsets.
  struct Piece {
    int64_t records = 0;
    int64_t start = 0;
    int64_t end = 0;
  };
  std::map<std::string, Piece> pieces_;
  bool indexed_ = false;
  std::string unterminated_;  // a part whose last line has no newline
  std::set<std::string> crlf_;  // the parts with a line that ends in CR LF
  std::map<std::string, std::string> lfCopies_;  // part -> its LF copy (joinPath)
  std::vector<std::string> madeFiles_;  // the copies and their indexes, removed at the end

  // A part's records as checked ahead: the lines read (every record among them
  // checked) and the line of the first record refused, with its error (0: none).
  struct RecordScan {
    int64_t through = 0;
    int64_t failedAt = 0;
    std::exception_ptr error;
  };
  static RecordScan scanRecords(const std::string& path, const std::atomic<bool>& stop);
  std::map<std::string, std::shared_future<RecordScan>> ahead_;
  std::vector<std::thread> scanners_;
  std::atomic<bool> stop_{false};
  // While add() reads a part checked ahead: run by fail() first, so that a fault the
  // scan met earlier in the part is the one refused.
  std::function<void()> beforeFail_;
  PartFill fill_;              // what the gVCF parts' lines cover
  std::vector<std::pair<std::string, std::vector<PartStretch>>> gvcfParts_;  // each with its shards
};

}  // namespace galvorin
