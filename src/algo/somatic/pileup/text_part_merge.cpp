/*
 * Checks partial call_stats tables or wiggle tracks line by line and tells the caller what to
 * write to the joined output. line() sends each line to header, callStatsRow or wiggleLine, and
 * the last two have advance compare positions with where the data so far ends. begin() resets what
 * belongs to one part, while the first part's kind and header, the sample names and the last
 * position carry over to the next. end() checks that the part is complete and hands its record to
 * coverage_. A broken rule throws through fail, possibly after earlier lines of the part were
 * already accepted.
 */
#include "algo/somatic/pileup/text_part_merge.h"

#include <cstdint>
#include <stdexcept>

namespace galvorin {
namespace {

constexpr std::string_view kCallStatsTag = "##galvoin ";
constexpr std::string_view kTrackTag = "track ";
constexpr std::string_view kBlockTag = "fixedStep chrom=";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A decimal count 1..2^31-1 made of digits only; -1 otherwise.
int64_t position(std::string_view text) {
  // Ten digits are enough for 2^31-1 and cannot overflow the 64-bit sum, so the range is tested
  // once at the end. "0" gives -1.
  if (text.empty() || text.size() > 10) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= INT32_MAX ? v : -1;
}

// A wiggle value: an optional sign, digits, an optional fraction.
bool isNumber(std::string_view text) {
  // "-0.5", "5." and ".5" pass; "+1", "1e5", "nan" and a lone "-" do not.
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  return digits > 0 && i == text.size();
}

// Keeps a quoted line fit for an error message: at most 60 bytes, with control characters other
// than tabs shown as '?'.
std::string shorten(std::string_view line) {
  std::string s(line.substr(0, 60));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 && c != '\t') c = '?';
  return line.size() > 60 ? s + "..." : s;
}

}  // namespace

void TextPartMerge::fail(const std::string& what) const {
  throw std::runtime_error(name_ + ": partial file " + path_ + " " + what +
                           (lineNo_ > 0 ? " at line " + std::to_string(lineNo_) : ""));
}

// contig_, pos_, closed_ and lastPath_ are left alone on purpose: the first data line of this part
// is checked against the end of the one before.
void TextPartMerge::begin(const std::string& path) {
  path_ = path;
  record_.clear();
  lineNo_ = 0;
  partHasData_ = false;
  inBlock_ = false;
  values_ = 0;
  endValues_ = -1;
}

// line() looks for this exact form, leading space included, so the two must change together.
std::string TextPartMerge::callStatsPartSuffix(const std::string& record) {
  return " ##" + std::string(kPartRangeKey) + "=<" + record + ">";
}

std::string TextPartMerge::wigglePartLine(const std::string& record) {
  return "#" + std::string(kPartRangeKey) + "=<" + record + ">";
}

namespace {
// Used both to write the end line and to recognise it, which keeps the two in step.
constexpr std::string_view kWiggleEnd = "#GalvorinPartEnd=<Values=";
}  // namespace

std::string TextPartMerge::wiggleEndLine(int64_t values) {
  return std::string(kWiggleEnd) + std::to_string(values) + ">";
}

bool TextPartMerge::line(std::string_view text, bool terminated, std::string_view* keep) {
  *keep = text;
  ++lineNo_;
  // Tested before the search for NUL bytes so that a compressed part gets the more useful message.
  if (lineNo_ == 1 && text.size() >= 2 && text[0] == '\x1f' && text[1] == '\x8b')
    fail("is compressed (gzip or BGZF): give the table or track as text");
  if (text.find('\0') != std::string_view::npos) fail("holds binary data");
  // A complete part ends in a newline, so an unterminated line points to a truncated copy.
  if (!terminated) fail("is cut in the middle of a line");
  const size_t headerLines = kind_ == Kind::kWiggle ? 1 : 2;
  if (lineNo_ == 1 || (kind_ == Kind::kCallStats && lineNo_ <= static_cast<int64_t>(headerLines))) {
    if (lineNo_ == 1 && startsWith(text, kCallStatsTag)) {
      // The record is cut off before header() compares the line, since it may differ from part to
      // part. A line "##galvoin x" followed by the suffix for record r leaves record_ "r" and
      // "##galvoin x" to write.
      const std::string mark = " ##" + std::string(kPartRangeKey) + "=<";
      const size_t at = text.find(mark);
      if (at != std::string_view::npos && text.back() == '>') {
        record_ = std::string(text.substr(at + mark.size(), text.size() - at - mark.size() - 1));
        text = text.substr(0, at);
        *keep = text;
      }
    }
    header(text);
    // Header lines go to the output from the first part alone; later parts are still compared with
    // it.
    return firstPath_ == path_;
  }
  // A wiggle part's record: the comment line right after its track line, never joined.
  const std::string wiggleMark = "#" + std::string(kPartRangeKey) + "=<";
  // Only the second line is taken as a record. Further down the same text would reach wiggleLine
  // and be refused as no number.
  if (kind_ == Kind::kWiggle && lineNo_ == 2 && startsWith(text, wiggleMark) && text.back() == '>') {
    record_ = std::string(text.substr(wiggleMark.size(), text.size() - wiggleMark.size() - 1));
    return false;
  }
  if (kind_ == Kind::kWiggle && startsWith(text, kWiggleEnd)) {
    if (endValues_ >= 0) fail("has a second end line");
    // If the line is just the tag, the length wraps to a huge value and substr yields an empty
    // count, which the next test refuses. The limit of 18 digits keeps stoll within 64 bits.
    const std::string_view count = text.substr(kWiggleEnd.size(), text.size() - kWiggleEnd.size() - 1);
    if (text.back() != '>' || count.empty() || count.size() > 18 ||
        count.find_first_not_of("0123456789") != std::string_view::npos)
      fail("has a malformed end line: \"" + shorten(text) + "\"");
    endValues_ = std::stoll(std::string(count));
    return false;
  }
  if (kind_ == Kind::kCallStats) callStatsRow(text);
  else wiggleLine(text);
  // A line of its own kind after the end line: lines of another part appended.
  if (kind_ == Kind::kWiggle && endValues_ >= 0) fail("has a line after its end line");
  // Set after the line has passed, because callStatsRow and advance read it to tell a part's first
  // data line from later ones.
  partHasData_ = true;
  return true;
}

void TextPartMerge::header(std::string_view text) {
  // Still true on the second line of the first part, where firstPath_ is already set. It relies on
  // distinct paths: the first path given again would count as the first part and append to
  // header_.
  const bool first = firstPath_.empty() || firstPath_ == path_;
  if (lineNo_ == 1) {
    Kind kind = startsWith(text, kCallStatsTag) ? Kind::kCallStats
                : startsWith(text, kTrackTag)   ? Kind::kWiggle
                                                : Kind::kUnknown;
    if (kind == Kind::kUnknown)
      fail("is neither a call_stats table nor a wiggle track: it starts with \"" + shorten(text) + "\"");
    if (first) {
      firstPath_ = path_;
      kind_ = kind;
    } else if (kind != kind_) {
      fail(std::string("is a ") + (kind == Kind::kWiggle ? "wiggle track" : "call_stats table") + " and " +
           firstPath_ + " is not");
    }
  }
  const size_t i = static_cast<size_t>(lineNo_ - 1);
  if (first) {
    header_.emplace_back(text);
    if (kind_ == Kind::kCallStats && lineNo_ == 2) {
      if (!startsWith(text, "contig\tposition\t")) fail("has no call_stats column line");
      columns_ = 1;
      for (char c : text) columns_ += c == '\t';
      // callStatsRow looks for the tab that closes column 7, so at least one more column has to
      // follow.
      if (columns_ < 8) fail("has a call_stats column line of " + std::to_string(columns_) + " columns");
    }
  } else if (i >= header_.size() || text != header_[i]) {
    fail("has another header than " + firstPath_ + ": \"" + shorten(text) + "\"");
  }
}

// Checks the move but leaves pos_ for the caller to set, because it means the last row in a table
// and the next free position in a track.
void TextPartMerge::advance(std::string_view contig, int64_t pos, bool strict) {
  if (contig != contig_) {
    const std::string name(contig);
    // A contig is closed once another one follows it: after chr1 and chr2, chr1 is refused. The
    // message depends on whether this part already had data, as otherwise the order of the parts
    // is at fault.
    if (closed_.count(name))
      fail(partHasData_ ? "lists contig " + name + " again after another one"
                        : "does not follow " + lastPath_ + ": it starts on contig " + name +
                              ", which comes before where that part ends (parts must be given in genome order, each once)");
    if (!contig_.empty()) closed_.insert(contig_);
    contig_ = name;
    // Positions start at 1, so any of them passes on a new contig, even with strict set.
    pos_ = 0;
  }
  if (pos < pos_ || (strict && pos == pos_)) {
    const std::string at = contig_ + ":" + std::to_string(pos);
    if (partHasData_) fail("goes back to " + at + " after " + contig_ + ":" + std::to_string(pos_));
    fail("does not follow " + lastPath_ + ": it starts at " + at + ", not after " + contig_ + ":" +
         std::to_string(pos_) + " where that part ends (parts must be given in genome order, each once)");
  }
}

void TextPartMerge::callStatsRow(std::string_view text) {
  size_t columns = 1;
  for (char c : text) columns += c == '\t';
  // Equal width guarantees that the tab searches below find their columns.
  if (columns != columns_)
    fail("has a row of " + std::to_string(columns) + " columns where the column line has " +
         std::to_string(columns_));
  const size_t t1 = text.find('\t');
  const size_t t2 = text.find('\t', t1 + 1);
  const std::string_view contig = text.substr(0, t1);
  const int64_t pos = position(text.substr(t1 + 1, t2 - t1 - 1));
  if (contig.empty() || pos < 0) fail("has a row without a contig and position: \"" + shorten(text) + "\"");
  // Columns 6 and 7 name the tumor and the normal sample ("none" without one).
  size_t t5 = t2;
  for (int k = 0; k < 3; ++k) t5 = text.find('\t', t5 + 1);
  const size_t t7 = text.find('\t', text.find('\t', t5 + 1) + 1);
  // Both names are compared as one string with the tab between them. That tab also keeps samples_
  // from being empty after the first row, so the emptiness test below means no row has been seen
  // yet.
  const std::string_view samples = text.substr(t5 + 1, t7 - t5 - 1);
  if (samples_.empty()) {
    samples_ = samples;
    samplesPath_ = path_;
  } else if (samples != samples_) {
    auto shown = [](std::string_view s) {
      const size_t tab = s.find('\t');
      return "tumor " + std::string(s.substr(0, tab)) + ", normal " + std::string(s.substr(tab + 1));
    };
    fail("has a row of other samples (" + shown(samples) + ") than " + samplesPath_ + " (" + shown(samples_) + ")");
  }
  // Rows of one position (several alleles) stay in one part.
  advance(contig, pos, !partHasData_ && !lastPath_.empty());
  // Holds the row's own position, so a further row at chr1:500 passes within this part, while a
  // next part that opens at chr1:500 is refused and one at chr1:501 is accepted.
  pos_ = pos;
  lastPath_ = path_;
}

void TextPartMerge::wiggleLine(std::string_view text) {
  if (startsWith(text, kBlockTag)) {
    const std::string_view rest = text.substr(kBlockTag.size());
    const size_t sp = rest.find(' ');
    const std::string_view contig = rest.substr(0, sp);
    constexpr std::string_view startTag = " start=";
    constexpr std::string_view stepTag = " step=1";
    // For "chr1 start=101 step=1" the tail is " start=101 step=1" and sp2 is 10, which leaves
    // "101" as the start and " step=1" to match exactly. Without a space the tail is empty and the
    // line is refused, as is one with a further field such as a span.
    const std::string_view tail = sp == std::string_view::npos ? std::string_view() : rest.substr(sp);
    const size_t sp2 = tail.find(' ', 1);
    const int64_t start =
        startsWith(tail, startTag) ? position(tail.substr(startTag.size(), sp2 - startTag.size())) : -1;
    if (contig.empty() || start < 0 || sp2 == std::string_view::npos || tail.substr(sp2) != stepTag)
      fail("has a malformed block line: \"" + shorten(text) + "\"");
    // A block may start where the last one ended (a shard boundary), not before it.
    advance(contig, start, false);
    // A block at 101 with three values leaves pos_ at 104, so the next block may start at 104 but
    // not at 103.
    pos_ = start;
    inBlock_ = true;
    lastPath_ = path_;
    return;
  }
  // begin() closes the block, so a part cannot carry on the last block of the part before it.
  if (!inBlock_) fail("has a value before its first fixedStep line");
  if (!isNumber(text)) fail("has a value that is no number: \"" + shorten(text) + "\"");
  ++pos_;
  ++values_;
}

void TextPartMerge::end() {
  if (lineNo_ == 0) fail("is empty");
  // A table needs both of its header lines. A part with nothing but its header passes here.
  if (lineNo_ < (kind_ == Kind::kCallStats ? 2 : 1)) fail("is cut inside its header");
  // Parts of this version (their record says whether they had the unplaced reads)
  // end with the count of their values.
  if (kind_ == Kind::kWiggle && record_.find("Unplaced=\"") != std::string::npos) {
    // pos_ is the next free position, so the last value lies one before it.
    const std::string where = contig_.empty() ? std::string() : " (the last at " + contig_ + ":" + std::to_string(pos_ - 1) + ")";
    if (endValues_ < 0)
      fail("is cut short: it has no end line (\"" + std::string(kWiggleEnd) + "N>\") after its " +
           std::to_string(values_) + " values" + where + " (a part that lost its tail: run that part again)");
    if (endValues_ != values_)
      fail("holds " + std::to_string(values_) + " values" + where + " where its run wrote " + std::to_string(endValues_) +
           " (a part that lost lines: run that part again)");
  }
  // Just records the part's shards; finish() judges holes and overlaps once every part is in.
  coverage_.add(path_, record_);
}

}  // namespace galvorin
