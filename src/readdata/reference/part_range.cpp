/*
 * Writes the text that tells which reference bases one part of a split run was given, reads it
 * back, and checks the texts of several parts against each other. partRangeText lays the contigs
 * end to end on one 0-based axis, so each range is recorded by name and by numbers that compare
 * across contigs. parseRecord turns the text back into ranges for partStretchesToFill and
 * PartCoverage. PartCoverage needs add for each part first, which keeps its ranges and compares
 * its run with the first one; finish then sorts the ranges and looks for overlaps, holes and
 * missing ends. PartFill compares stretches with the data written.
 */
#include "readdata/reference/part_range.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "readdata/reference/interval.h"

namespace galvorin {
namespace {

// One range of a run record, on contig `name` and on the genome's concatenated axis
// (the contig starts at `base`): "name:start+1-end" and "base+start-base+end", comma
// separated from the ranges before.
void appendRange(std::string* regions, std::string* genome, const char* name, int64_t base, int64_t start,
                 int64_t end) {
  // The two texts grow in step, so one emptiness test serves both, and parseRecord can pair the
  // n-th range of one with the n-th of the other.
  if (!regions->empty()) {
    *regions += ',';
    *genome += ',';
  }
  *regions += std::string(name) + ":" + std::to_string(start + 1) + "-" + std::to_string(end);
  *genome += std::to_string(base + start) + "-" + std::to_string(base + end);
}

// The text of `key="..."` in `record`; false when it is missing.
bool quotedValue(std::string_view record, std::string_view key, std::string_view* out) {
  const std::string open = std::string(key) + "=\"";
  size_t at = 0;
  while ((at = record.find(open, at)) != std::string_view::npos) {
    // A match counts only at the start of a key. Without this, looking for Genome would stop
    // inside WholeGenome or JobGenome, where the character before it is a letter.
    if (at == 0 || record[at - 1] == ',' || record[at - 1] == '<') break;
    at += open.size();
  }
  if (at == std::string_view::npos) return false;
  const size_t from = at + open.size();
  const size_t to = record.find('"', from);
  if (to == std::string_view::npos) return false;
  *out = record.substr(from, to - from);
  return true;
}

// Empty text gives an empty list, not one empty piece. Otherwise each comma splits, so "a,,b"
// gives three pieces with an empty one in the middle, which parseRecord then refuses for want of a
// colon.
std::vector<std::string_view> splitList(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  for (size_t from = 0;;) {
    const size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

// Digits only, with no sign or blanks. The limit of 18 digits keeps the value below 10^18, so the
// sum cannot overflow int64_t. `out` is written only on success.
bool number(std::string_view text, int64_t* out) {
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// "a-b" of two numbers.
bool numberPair(std::string_view text, int64_t* a, int64_t* b) {
  // Splits at the first dash. A second dash lands in the right half, where number refuses it, so
  // "1-2-3" fails. `a` may already be set when `b` fails.
  const size_t dash = text.find('-');
  return dash != std::string_view::npos && number(text.substr(0, dash), a) && number(text.substr(dash + 1), b);
}

// The ranges of a record, in its order (which must be the genome's); false when the
// text is no record.
// `maybeEmpty`: the record may list no shard (it carries the job's stretch).
template <typename Range>
bool parseRecord(std::string_view record, const std::string& path, bool maybeEmpty, std::vector<Range>* out,
                 std::string_view regionsKey = "Regions", std::string_view genomeKey = "Genome") {
  std::string_view regions, genome;
  if (!quotedValue(record, regionsKey, &regions) || !quotedValue(record, genomeKey, &genome)) return false;
  const std::vector<std::string_view> r = splitList(regions), g = splitList(genome);
  // Ranges are paired by index below, so lists of different length cannot be read.
  if ((r.empty() && !maybeEmpty) || r.size() != g.size()) return false;
  // `out` may already hold the ranges of earlier parts; the order check below must look only at
  // those this call appends. They stay in `out` when a later range fails, so a caller that goes on
  // using the list has to cut it back.
  const size_t before = out->size();
  for (size_t i = 0; i < r.size(); ++i) {
    Range x;
    x.path = path;
    // The last colon is the separator, so a contig name may hold colons itself:
    // "HLA-A*01:01:1-500" gives contig "HLA-A*01:01" and the range 1-500.
    const size_t colon = r[i].rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    x.contig = std::string(r[i].substr(0, colon));
    if (!numberPair(r[i].substr(colon + 1), &x.first, &x.last) || x.first < 1 || x.last < x.first) return false;
    // The named range is 1-based and inclusive, the genome range 0-based and half-open, so the
    // lengths agree without a correction on the genome side: 101-200 and 1100-1200 are both 100
    // bases.
    if (!numberPair(g[i], &x.genomeStart, &x.genomeEnd) || x.genomeEnd - x.genomeStart != x.last - x.first + 1)
      return false;
    // Ranges must ascend without overlap, but may touch. PartCoverage::add relies on this order
    // when it takes front and back as the outer ends of a job.
    if (out->size() > before && x.genomeStart < out->back().genomeEnd) return false;
    out->push_back(std::move(x));
  }
  return true;
}

// Covers the characters that carry meaning in the record: the quote that ends a value, the
// semicolon between items and the percent sign of the escape itself. The argument is unsigned so
// that bytes from 0x80 up compare as large values and not as negative ones.
bool isEscaped(unsigned char c) {
  return c <= ' ' || c >= 0x7f || c == '%' || c == ';' || c == ',' || c == '"' || c == '<' || c == '>' || c == '\\' ||
         c == '=';
}

// Each escaped byte becomes a percent sign and two upper-case hex digits, high half first: a
// blank, 0x20, turns into "%20". unescapeItems reverses it.
std::string escapeItem(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!isEscaped(c)) {
      out += ch;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Accepts upper case only, the form escapeItem writes; -1 marks any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The items of a Run text; false when an escape is broken.
bool unescapeItems(std::string_view text, std::vector<std::string>* out) {
  out->clear();
  // An empty text means no items, while "a;" means "a" and an empty item.
  if (text.empty()) return true;
  std::string item;
  // The index runs one step past the text so that the last item, which has no semicolon after it,
  // is pushed by the same branch as the others.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ';') {
      out->push_back(std::move(item));
      item.clear();
      continue;
    }
    if (text[i] != '%') {
      item += text[i];
      continue;
    }
    // The bounds tests turn an escape cut off by the end of the text, such as "%2", into -1, so it
    // is refused and nothing is read beyond the end.
    const int hi = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    item += static_cast<char>(hi * 16 + lo);
    // Skips the two digits; the loop's own step then passes the percent sign's place.
    i += 2;
  }
  return true;
}

// "contig:pos" into its parts; false when it is no such text.
bool namedBase(std::string_view text, std::string* contig, int64_t* pos) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || !number(text.substr(colon + 1), pos) || *pos < 1) return false;
  *contig = std::string(text.substr(0, colon));
  return true;
}

// A few ranges of a list by name, for a message.
template <typename Range>
std::string shortList(const std::vector<Range>& ranges) {
  // Names at most three ranges and counts the rest, so five ranges end in " and 2 more".
  std::string out;
  for (size_t i = 0; i < ranges.size() && i < 3; ++i)
    out += (i ? "," : "") + ranges[i].contig + ":" + std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].last);
  if (ranges.size() > 3) out += " and " + std::to_string(ranges.size() - 3) + " more";
  return out;
}

}  // namespace

std::string partRangeText(const std::vector<Contig>& contigs, const LocusSet& shards, const PartRunRecord* run) {
  std::string regions, genome;
  // `base` is the 0-based place where the current contig starts on the joined axis. With contigs
  // of 1000 and 500 bases, the range [100, 200) of the second is written as 101-200 by name and as
  // 1100-1200 on the axis.
  int64_t base = 0;
  for (const Contig& c : contigs) {
    const int64_t length = c.length;
    if (c.name && std::strcmp(c.name, kNoCoor) != 0)
      if (const std::vector<Interval>* ranges = shards.find(c.name)) {
        for (const Interval& r : *ranges) {
          // Clamping turns kContigEnd into the contig's length, and makes a range that starts at
          // or past that length empty, so it is dropped.
          const int64_t start = std::min<int64_t>(r.start, length);
          const int64_t end = std::min<int64_t>(r.end, length);
          if (start >= end) continue;
          appendRange(&regions, &genome, c.name, base, start, end);
        }
      }
    // Advances for every contig, with or without shards here. Parts given different shards of one
    // contig list thus share the same axis, which is what makes their numbers comparable.
    base += length;
  }
  // With a run the record is written even when it lists no shard, since a part given only the
  // unplaced reads must still show its job.
  if (regions.empty() && !run) return {};
  std::string text = "Regions=\"" + regions + "\",Genome=\"" + genome + "\"";
  if (!run) return text;
  // The job's stretch: from the first base of its first range to the last of its last.
  std::string firstName, lastName;
  // -1 means that no base of the job has been met yet. If it stays so, Whole and WholeGenome are
  // both written empty, and PartCoverage::add accepts them empty only together.
  int64_t first = -1, last = -1;
  base = 0;
  for (const Contig& c : contigs) {
    const int64_t length = c.length;
    if (c.name && std::strcmp(c.name, kNoCoor) != 0 && length > 0) {
      // Stands in for a job without intervals: one range over the whole contig, so both kinds of
      // job go through the same loop.
      const std::vector<Interval> everything{Interval{c.name, 0, static_cast<Locus>(length)}};
      const std::vector<Interval>* ranges = run->intervals ? run->intervals->find(c.name) : &everything;
      if (ranges)
        for (const Interval& r : *ranges) {
          const int64_t start = std::min<int64_t>(r.start, length);
          const int64_t end = std::min<int64_t>(r.end, length);
          if (start >= end) continue;
          if (first < 0) {
            first = base + start;
            firstName = std::string(c.name) + ":" + std::to_string(start + 1);
          }
          last = base + end;
          lastName = std::string(c.name) + ":" + std::to_string(end);
        }
    }
    base += length;
  }
  std::string items;
  for (size_t i = 0; i < run->items.size(); ++i) items += (i ? ";" : "") + escapeItem(run->items[i]);
  text += ",Whole=\"" + (first < 0 ? std::string() : firstName + "," + lastName) + "\",WholeGenome=\"" +
          (first < 0 ? std::string() : std::to_string(first) + "-" + std::to_string(last)) + "\",Run=\"" + items + "\"";
  // The unplaced reads cover no base, so no range can show them; this flag alone tells a merge
  // which part had them.
  text += std::string(",Unplaced=\"") + (shards.find(kNoCoor) ? "1" : "0") + "\"";
  if (run->intervals) {
    // The job's own ranges: the bases between them belong to no part.
    std::string job, jobGenome;
    base = 0;
    for (const Contig& c : contigs) {
      const int64_t length = c.length;
      if (c.name && std::strcmp(c.name, kNoCoor) != 0 && length > 0)
        if (const std::vector<Interval>* list = run->intervals->find(c.name)) {
          // Sorted and joined where they touch: the record lists each base once.
          std::vector<std::pair<int64_t, int64_t>> ranges;
          for (const Interval& r : *list)
            ranges.emplace_back(std::min<int64_t>(r.start, length), std::min<int64_t>(r.end, length));
          // Sorting by start lets one pass join the ranges in place. Entries below `kept` are
          // finished, and `kept` never passes the range being read, so nothing unread is
          // overwritten. [0,100), [100,200) and [300,400) become [0,200) and [300,400).
          std::sort(ranges.begin(), ranges.end());
          size_t kept = 0;
          for (const auto& r : ranges) {
            // Ranges left empty by the clamping must not reach the record, where parseRecord would
            // refuse them.
            if (r.first >= r.second) continue;
            // Equality joins ranges that merely touch. The larger end is kept because a range may
            // lie wholly inside the one before.
            if (kept && r.first <= ranges[kept - 1].second)
              ranges[kept - 1].second = std::max(ranges[kept - 1].second, r.second);
            else
              ranges[kept++] = r;
          }
          ranges.resize(kept);
          for (const auto& [start, end] : ranges) {
            appendRange(&job, &jobGenome, c.name, base, start, end);
          }
        }
      base += length;
    }
    text += ",Job=\"" + job + "\",JobGenome=\"" + jobGenome + "\"";
  }
  return text;
}

std::string partRangeOfHeaderLine(std::string_view line) {
  const std::string open = "##" + std::string(kPartRangeKey) + "=<";
  // The prefix test comes first: a line that passes it is not empty, so back() is valid. The line
  // must end in '>' itself, so one that still carries its line break gives "".
  if (line.substr(0, open.size()) != open || line.back() != '>') return {};
  return std::string(line.substr(open.size(), line.size() - open.size() - 1));
}

std::vector<PartStretch> partStretchesToFill(const std::string& record) {
  // Holds the fields that parseRecord fills by name; the path is left empty, as only one part is
  // looked at.
  struct Range {
    std::string contig, path;
    int64_t first = 0, last = 0, genomeStart = 0, genomeEnd = 0;
  };
  std::string_view unplaced;
  std::vector<Range> shards, job;
  // Unplaced serves as the mark of a record that also keeps its job's ranges, so a record without
  // it gives no stretches.
  if (!quotedValue(record, "Unplaced", &unplaced) || !parseRecord(record, std::string(), true, &shards)) return {};
  std::string_view jobGenome;
  const bool ofIntervals = quotedValue(record, "JobGenome", &jobGenome);
  if (ofIntervals && !parseRecord(record, std::string(), false, &job, "Job", "JobGenome")) return {};
  std::vector<PartStretch> out;
  for (const Range& s : shards) {
    // A job without JobGenome covers every contig, so each shard has to be filled as it stands.
    if (!ofIntervals) {
      out.push_back(PartStretch{s.contig, s.first, s.last});
      continue;
    }
    for (const Range& j : job) {
      if (j.contig != s.contig) continue;
      // Cuts the shard to the job's range, both inclusive, so a == b is a single base. Shard
      // chr3:50001-140000 against job ranges 1-100000 and 200001-300000 gives only 50001-100000,
      // as the second pair has a = 200001 above b = 140000.
      const int64_t a = std::max(s.first, j.first), b = std::min(s.last, j.last);
      if (a <= b) out.push_back(PartStretch{s.contig, a, b});
    }
  }
  return out;
}

void PartFill::cover(std::string_view contig, int64_t first, int64_t last) {
  if (last < first) return;
  // Only the latest entry is compared. A contig that comes back after another gets a second entry,
  // which shortfall still finds because it scans them all.
  if (runs_.empty() || runs_.back().first != contig) runs_.emplace_back(std::string(contig), std::vector<std::pair<int64_t, int64_t>>());
  auto& runs = runs_.back().second;
  // The margin of one joins neighbouring inclusive ranges: 1-100 followed by 101-200 becomes
  // 1-200. Only the latest run is tried, so data given in file order stays compact while data out
  // of order merely leaves more runs.
  if (!runs.empty() && first <= runs.back().second + 1 && last >= runs.back().first - 1) {
    runs.back().first = std::min(runs.back().first, first);
    runs.back().second = std::max(runs.back().second, last);
  } else {
    runs.emplace_back(first, last);
  }
}

std::string PartFill::shortfall(const std::vector<PartStretch>& stretches) const {
  for (const PartStretch& s : stretches) {
    const std::string shard = s.contig + ":" + std::to_string(s.first) + "-" + std::to_string(s.last);
    int64_t reached = 0;  // the last base of the data inside the stretch
    bool covered = false;
    for (const auto& [contig, runs] : runs_) {
      if (contig != s.contig) continue;
      for (const auto& [a, b] : runs) {
        // Only the stretch's last base decides; holes before it are not reported.
        if (a <= s.last && b >= s.last) covered = true;
        // For stretch 50001-140000 and data 40000-123257 this gives 123257. Zero can stand for
        // "nothing reached" because positions start at 1.
        if (a <= s.last && b >= s.first) reached = std::max(reached, std::min(b, s.last));
      }
    }
    if (covered) continue;
    if (reached == 0) return "reach no base of its shard " + shard;
    return "reach " + s.contig + ":" + std::to_string(reached) + " only, short of the end of its shard " + shard;
  }
  return {};
}

void PartCoverage::fail(const std::string& path, const std::string& what) const {
  throw std::runtime_error(name_ + ": partial file " + path + " " + what);
}

void PartCoverage::add(const std::string& path, const std::string& record) {
  // Parts with and without a record may not be mixed, whichever kind comes first; the two branches
  // catch the two orders.
  if (record.empty()) {
    if (withRecord_)
      fail(path, "does not record the shards its run was given, while " + firstWith_ +
                     " does: parts of one split all come from runs of one version");
    if (firstWithout_.empty()) firstWithout_ = path;
    return;
  }
  if (!firstWithout_.empty())
    fail(path, "records the shards its run was given, while " + firstWithout_ +
                   " does not: parts of one split all come from runs of one version");
  std::string_view wholeNames, wholeGenome, runText;
  // WholeGenome decides whether the record tells of its job. Each later step runs only while
  // `readable` holds, so the first failure carries through to the one refusal further down.
  const bool hasRun = quotedValue(record, "WholeGenome", &wholeGenome);
  Run run;
  bool readable = !hasRun || (quotedValue(record, "Whole", &wholeNames) && quotedValue(record, "Run", &runText) &&
                              unescapeItems(runText, &run.items));
  if (readable && hasRun && !wholeGenome.empty()) {
    const size_t comma = wholeNames.find(',');
    std::string contig;
    int64_t pos = 0;
    // Both end names are parsed here just to prove their form; `contig` and `pos` are then
    // dropped. finish relies on this when it parses the stored names again without testing the
    // result.
    readable = comma != std::string_view::npos && numberPair(wholeGenome, &run.genomeStart, &run.genomeEnd) &&
               run.genomeStart < run.genomeEnd && namedBase(wholeNames.substr(0, comma), &contig, &pos) &&
               namedBase(wholeNames.substr(comma + 1), &contig, &pos);
    if (readable) {
      run.firstName = std::string(wholeNames.substr(0, comma));
      run.lastName = std::string(wholeNames.substr(comma + 1));
    }
  } else if (readable && hasRun) {
    readable = wholeNames.empty();
  }
  std::string_view unplaced, jobText;
  if (readable && hasRun && quotedValue(record, "Unplaced", &unplaced)) {
    // Kept apart from the value, since a record may have a job but no Unplaced key. Such a record
    // cannot be merged with ones that have the key.
    run.unplacedKnown = true;
    readable = unplaced == "0" || unplaced == "1";
  }
  if (readable && hasRun && quotedValue(record, "JobGenome", &jobText)) {
    run.jobText = std::string(jobText);
    // Ranges are in ascending order after parseRecord, so the first and the last are enough to
    // prove that the whole list lies inside the job's stretch.
    readable = parseRecord(record, path, false, &run.job, "Job", "JobGenome") && !run.job.empty() &&
               run.job.front().genomeStart >= run.genomeStart && run.job.back().genomeEnd <= run.genomeEnd;
  }
  const size_t before = ranges_.size();
  if (!readable || !parseRecord(record, path, hasRun, &ranges_)) {
    // Drops the ranges parsed before the failure, so ranges_ holds only those of parts whose
    // record was read in full.
    ranges_.resize(before);
    fail(path, "has a shard record that cannot be read: " + record);
  }
  if (withRecord_++ == 0) firstWith_ = path;
  if (!hasRun) {
    if (withRun_)
      fail(path, "does not record the job its run was part of, while " + firstWithRun_ +
                     " does: parts of one split all come from runs of one version");
    if (withoutRun_++ == 0) firstWithoutRun_ = path;
    return;
  }
  if (withoutRun_)
    fail(path, "records the job its run was part of, while " + firstWithoutRun_ +
                   " does not: parts of one split all come from runs of one version");
  if (withRun_ && run.unplacedKnown != run_.unplacedKnown)
    fail(path, std::string(run.unplacedKnown ? "records" : "does not record") +
                   " whether its run was given the unplaced reads, while " + firstWithRun_ + (run.unplacedKnown ? " does not" : " does") +
                   ": parts of one split all come from runs of one version");
  if (unplaced == "1") unplacedParts_.push_back(path);
  // The first part with a job becomes the reference in run_. It has nothing to be compared with,
  // and `run` is moved from, so it must return here.
  if (withRun_++ == 0) {
    firstWithRun_ = path;
    run_ = std::move(run);
    return;
  }
  // The first item that differs tells the user what to look at.
  const std::string other = "comes from another run than " + firstWithRun_ + ": ";
  const size_t n = std::max(run.items.size(), run_.items.size());
  // Items are compared by position, so their order matters too. The two length tests come before
  // the last message, which indexes both lists; fail always throws, so only the first difference
  // is named.
  for (size_t i = 0; i < n; ++i) {
    if (i < run.items.size() && i < run_.items.size() && run.items[i] == run_.items[i]) continue;
    if (i >= run.items.size()) fail(path, other + "it lacks \"" + run_.items[i] + "\", which " + firstWithRun_ + " has");
    if (i >= run_.items.size()) fail(path, other + "it has \"" + run.items[i] + "\", which " + firstWithRun_ + " lacks");
    fail(path, other + "it has \"" + run.items[i] + "\" where " + firstWithRun_ + " has \"" + run_.items[i] + "\"");
  }
  auto stretch = [](const Run& r) {
    return r.genomeEnd > r.genomeStart ? r.firstName + " to " + r.lastName : std::string("no base");
  };
  // The names are compared as well as the numbers, because different contig lists can give the
  // same stretch of the axis.
  if (run.genomeStart != run_.genomeStart || run.genomeEnd != run_.genomeEnd || run.firstName != run_.firstName ||
      run.lastName != run_.lastName)
    fail(path, other + "its run's job covers " + stretch(run) + ", that of " + firstWithRun_ + " " + stretch(run_));
  if (run.jobText != run_.jobText)
    fail(path, other + "its run's job is of the ranges " + (run.job.empty() ? "of every contig" : shortList(run.job)) +
                   ", that of " + firstWithRun_ + " of " + (run_.job.empty() ? "every contig" : shortList(run_.job)));
}

void PartCoverage::finish() const {
  // Pointers are sorted, so ranges_ stays as it was added. The stable sort keeps the order of add
  // for equal starts, which fixes the order in which a message names two files.
  std::vector<const Range*> sorted;
  for (const Range& r : ranges_) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Range* a, const Range* b) { return a->genomeStart < b->genomeStart; });
  // Comparing neighbours is enough: if each range starts at or after the end of the one before, no
  // two ranges anywhere in the list overlap.
  for (size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i]->genomeStart < sorted[i - 1]->genomeEnd)
      throw std::runtime_error(name_ + ": partial files " + sorted[i - 1]->path + " and " + sorted[i]->path +
                               " both cover " + sorted[i]->contig + ":" + std::to_string(sorted[i]->first) +
                               " (each part of a split is given once)");
  if (unplacedParts_.size() > 1)
    throw std::runtime_error(name_ + ": partial files " + unplacedParts_[0] + " and " + unplacedParts_[1] +
                             " both hold the unplaced reads (the NO_COOR shard; each part of a split is given once)");
  // False when no part recorded a job, or when the job holds no base; then there are no outer ends
  // to check.
  const bool bounded = withRun_ && run_.genomeEnd > run_.genomeStart;
  if (bounded && sorted.empty())
    throw std::runtime_error(name_ + ": no partial file covers " + run_.firstName + " to " + run_.lastName +
                             " (the parts hold no shard of their job: the parts with its shards left out?)");
  // The bases of [from, to) that the job holds, named; their count is returned. A job
  // of the whole genome (or of a version that kept no ranges) holds them all, and its
  // contigs' ends are not known here: `wholeName` names such a stretch.
  auto missing = [&](int64_t from, int64_t to, const std::string& wholeName, std::string* name) -> int64_t {
    if (run_.job.empty()) {
      *name = wholeName;
      return to - from;
    }
    int64_t count = 0, pieces = 0;
    for (const Range& j : run_.job) {
      // Cuts the gap to one range of the job, then shifts it back to contig positions. For a job
      // range 200001-300000 at 200000-300000 on the axis, a gap of 250000-260000 adds 10000 bases
      // and is named 250001-260000.
      const int64_t a = std::max(from, j.genomeStart), b = std::min(to, j.genomeEnd);
      if (a >= b) continue;
      count += b - a;
      if (++pieces <= 3)
        *name += (pieces > 1 ? ", " : "") + j.contig + ":" + std::to_string(j.first + (a - j.genomeStart)) + "-" +
                 std::to_string(j.first + (b - j.genomeStart) - 1);
    }
    if (pieces > 3) *name += " and " + std::to_string(pieces - 3) + " more ranges";
    return count;
  };
  auto refuse = [&](const std::string& name, int64_t count, const std::string& where) {
    throw std::runtime_error(name_ + ": no partial file covers " + name + " (" + std::to_string(count) + " bases " +
                             where + ": a part left out?)");
  };
  std::string name;
  for (size_t i = 1; i < sorted.size(); ++i) {
    const Range& left = *sorted[i - 1];
    const Range& right = *sorted[i];
    // Overlaps have been refused above, so a start that differs from the end before it can only
    // lie beyond it and leave a hole.
    if (right.genomeStart == left.genomeEnd) continue;
    // Inside one contig the hole has exact ends: 500 on the left and 801 on the right give
    // 501-800. Across contigs only its neighbours can be named.
    const std::string whole =
        right.contig == left.contig
            ? left.contig + ":" + std::to_string(left.last + 1) + "-" + std::to_string(right.first - 1)
            : "everything after " + left.contig + ":" + std::to_string(left.last) + " and before " + right.contig +
                  ":" + std::to_string(right.first);
    name.clear();
    // A count of zero means that the whole hole lies between the job's ranges, where no part was
    // given anything, so it is accepted.
    if (const int64_t count = missing(left.genomeEnd, right.genomeStart, whole, &name))
      refuse(name, count, "between " + (left.path == right.path ? "two shards of " + left.path : left.path + " and " + right.path));
  }
  // Without a job's stretch, parts left out at either end cannot be noticed; only holes between
  // the given ones can.
  if (!bounded) return;
  // The parts abut; together they must also reach the job's first and last base.
  std::string firstContig, lastContig;
  int64_t firstPos = 0, lastPos = 0;
  namedBase(run_.firstName, &firstContig, &firstPos);
  namedBase(run_.lastName, &lastContig, &lastPos);
  const Range& front = *sorted.front();
  // The same test as for a hole, with the job's first base in place of a part on the left.
  if (front.genomeStart > run_.genomeStart) {
    const std::string whole = front.contig == firstContig && front.first > firstPos
                                  ? firstContig + ":" + std::to_string(firstPos) + "-" + std::to_string(front.first - 1)
                                  : "everything from " + run_.firstName + " to before " + front.contig + ":" +
                                        std::to_string(front.first);
    name.clear();
    if (const int64_t count = missing(run_.genomeStart, front.genomeStart, whole, &name))
      refuse(name, count, "of the job before " + front.path + ", the first part given");
  }
  const Range& back = *sorted.back();
  // The counterpart at the far end: bases from the last part's end up to the job's end, again
  // counted only where the job has ranges.
  if (back.genomeEnd < run_.genomeEnd) {
    const std::string whole = back.contig == lastContig && back.last < lastPos
                                  ? lastContig + ":" + std::to_string(back.last + 1) + "-" + std::to_string(lastPos)
                                  : "everything after " + back.contig + ":" + std::to_string(back.last) + " up to " +
                                        run_.lastName;
    name.clear();
    if (const int64_t count = missing(back.genomeEnd, run_.genomeEnd, whole, &name))
      refuse(name, count, "of the job after " + back.path + ", the last part given");
  }
  // A merge of reads' counts needs the unplaced reads' part too, when its job has them
  // (a job of intervals holds placed bases only).
  if (carriesUnplaced_ && run_.unplacedKnown && run_.job.empty() && unplacedParts_.empty())
    throw std::runtime_error(name_ + ": no partial file holds the unplaced reads (the NO_COOR shard) of the job (the "
                             "part run with --shard NO_COOR left out?)");
}

}  // namespace galvorin
