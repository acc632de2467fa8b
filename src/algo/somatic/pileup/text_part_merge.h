// TextPartMerge: the call_stats tables or wiggle tracks of a split VEvez run, checked
// line by line as they are joined.
//
// A part is a call_stats table (two header lines: "##galvoin <name>" and the column
// line) or a wiggle track (one header line, "track ..."; then blocks, each a
// "fixedStep chrom=<contig> start=<1-based> step=1" line and one value per position).
// The first part's header lines are kept; a later part's are dropped, so that a
// wiggle part keeps its own block starts and its values their positions.
//
// Every part must be of the first part's kind with its header, be text, end with a
// newline, and hold lines of its kind: call_stats rows of the column line's width
// with a decimal position and the tumor and normal names of every other row (a
// tumor-only table does not join a tumor/normal one); wiggle block lines and numbers.
// The rows or blocks go on in genome order across the parts: a contig never comes
// back, positions never go back within a contig, and each part starts after the
// last row (or value) of the part before it, so a part given twice or parts out of
// order are refused. The caller refuses a path that is given twice.
//
// A wiggle part of this version ends with "#GalvorinPartEnd=<Values=N>", the number of
// values its run wrote (never joined): a part without it (a copy that lost its tail)
// or with another number of values (a line lost) is refused.
//
// A call_stats part of a --shard run ends its first line with the shards its run was
// given, " ##GalvorinShards=<...>" (readdata/reference/part_range.h); a wiggle part
// holds the record as its second line, "#GalvorinShards=<...>". Together the parts
// must cover their job without a hole and come from one run; the joined table's first
// line is the first part's without it, and no record line of a wiggle part is joined.
//
// Use: per part begin(path), then line() for each line in file order (the text
// without its newline and whether it had one), then end(). line() returns whether
// the line belongs in the output, and sets `keep` to the text to write (the line, or
// less). Errors: std::runtime_error "<name>: partial file <path> ..." with what is
// wrong and the line number.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readdata/reference/part_range.h"

namespace galvorin {

class TextPartMerge {
 public:
  explicit TextPartMerge(std::string name) : name_(name), coverage_(std::move(name)) {}

  // " ##GalvorinShards=<record>": what a call_stats part's first line ends with.
  static std::string callStatsPartSuffix(const std::string& record);
  // "#GalvorinShards=<record>": the line after a wiggle part's track line.
  static std::string wigglePartLine(const std::string& record);
  // "#GalvorinPartEnd=<Values=N>": a wiggle part's last line (parts of this version):
  // the number of values its run wrote.
  static std::string wiggleEndLine(int64_t values);

  void begin(const std::string& path);
  bool line(std::string_view text, bool terminated, std::string_view* keep);
  void end();
  // After the last part: throws when the parts' shards leave a hole or overlap.
  void finish() const { coverage_.finish(); }

 private:
  enum class Kind { kUnknown, kCallStats, kWiggle };

  [[noreturn]] void fail(const std::string& what) const;
  void header(std::string_view text);
  void callStatsRow(std::string_view text);
  void wiggleLine(std::string_view text);
  // Moves to `contig` at `pos` (1-based); `strict`: the position must pass the last one.
  void advance(std::string_view contig, int64_t pos, bool strict);

  std::string name_;
  PartCoverage coverage_;
  std::string path_;
  std::string record_;  // the part's record, "" when it has none
  int64_t lineNo_ = 0;
  Kind kind_ = Kind::kUnknown;
  std::vector<std::string> header_;  // the first part's header lines
  std::string firstPath_;
  size_t columns_ = 0;
  std::string samples_;               // tumor_name TAB normal_name of the first row
  std::string samplesPath_;
  bool partHasData_ = false;
  // Where the data so far ends.
  std::string contig_;
  int64_t pos_ = 0;                   // last call_stats position, or next wiggle position
  bool inBlock_ = false;              // a wiggle block is open in this part
  int64_t values_ = 0;                // of this wiggle part
  int64_t endValues_ = -1;            // what its end line says; -1 before it
  std::set<std::string> closed_;
  std::string lastPath_;
};

}  // namespace galvorin
