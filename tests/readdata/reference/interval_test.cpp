/*
 * Checks the path from interval text to usable ranges: parsing one region, loading plain, BED and
 * Picard lists, reshaping them, and matching them to a reference. Region text and Picard rows
 * count from 1 with an inclusive end, while stored entries count from 0 with an exclusive end, so
 * most expected values differ from their input by one at the start. entries() flattens a list into
 * values that own their strings, and listOf() builds a list without a file, so the reshaping tests
 * compare plain vectors. Later tests cover LocusSet, which groups ranges by contig and keeps its
 * own contig names.
 */
#include "readdata/reference/interval.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_files.h"

namespace galvorin {
namespace {

using testing_files::TempDir;

// The largest 32-bit value, 4294967295, as the FormatInterval test shows. It marks a range that
// runs to the end of its contig, whatever the length.
constexpr Locus kEnd = kContigEnd;

struct LocusCase {
  const char* text;
  bool ok;
  // The defaults let failing rows give just the text and false, since nothing else is compared for
  // them.
  const char* contig = "";
  Locus start = 0, end = 0;
};

// Lets gtest print the region text when a case fails, in place of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const LocusCase& c) { return os << '"' << c.text << '"'; }

class ParseLocus : public ::testing::TestWithParam<LocusCase> {};

TEST_P(ParseLocus, Table) {
  const LocusCase& c = GetParam();
  // parseLocus needs a writable buffer, so the literal is copied. The copy must outlive iv, whose
  // contig points into it.
  std::string text = c.text;
  Interval iv;
  ASSERT_EQ(parseLocus(iv, text.data()), c.ok);
  if (!c.ok) {
    // On failure the buffer has to read as it did before, because callers print it in their error
    // message.
    EXPECT_EQ(text, c.text) << "text changed on failure";
    return;
  }
  EXPECT_STREQ(iv.contig, c.contig);
  // Together with the string comparison above, this shows that the name is ended in place: for
  // "chr1:100-200" the same pointer now reads "chr1", so the colon was overwritten.
  EXPECT_EQ(iv.contig, text.data());
  EXPECT_EQ(iv.start, c.start);
  EXPECT_EQ(iv.end, c.end);
}

// A "+" gives a length: 100+50 starts at 99 and ends at 149. An end one below the start, as in
// 5-4, is an empty range, but 20-10 is refused. The HLA name contains colons itself, so the last
// one separates the range. NO_COOR covers everything whatever range is given. In the last failing
// row the start 9 plus 4294967290 makes 4294967299, which exceeds 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseLocus,
    ::testing::Values(LocusCase{"chr1:100-200", true, "chr1", 99, 200}, LocusCase{"chr1:100+50", true, "chr1", 99, 149},
                      LocusCase{"chr1:100", true, "chr1", 99, 100}, LocusCase{"chr1", true, "chr1", 0, kEnd},
                      LocusCase{"chr1:", true, "chr1", 0, kEnd}, LocusCase{"chr1:100-", true, "chr1", 99, kEnd},
                      LocusCase{"chr1:100+", true, "chr1", 99, kEnd}, LocusCase{"chr1:5-4", true, "chr1", 4, 4},
                      LocusCase{"chr1:010-020", true, "chr1", 9, 20},
                      LocusCase{"chr1:1-4294967295", true, "chr1", 0, kEnd},
                      LocusCase{"HLA-A*01:01:01:01:100-200", true, "HLA-A*01:01:01:01", 99, 200},
                      LocusCase{"NO_COOR:1-10", true, "NO_COOR", 0, kEnd}, LocusCase{"NO_COOR", true, "NO_COOR", 0, kEnd},
                      LocusCase{"", true, "", 0, kEnd},
                      // failures
                      LocusCase{"chr1:0-10", false}, LocusCase{"chr1:0", false}, LocusCase{"chr1:20-10", false},
                      LocusCase{"chr1:10x20", false}, LocusCase{"chr1:abc", false}, LocusCase{"chr1:-5", false},
                      LocusCase{"chr1: 5", false}, LocusCase{"chr1:5-1x", false}, LocusCase{"chr1:5-+3", false},
                      LocusCase{"chr1:4294967296", false}, LocusCase{"chr1:1-4294967296", false},
                      LocusCase{"chr1:10+4294967290", false}));

TEST(Interval, FormatInterval) {
  EXPECT_EQ(formatInterval(Interval{"chr1", 99, 200}), "chr1:100-200");
  // An open end is written out as a number, which ParseLocus accepts back as the same open end.
  EXPECT_EQ(formatInterval(Interval{"chrM", 0, kEnd}), "chrM:1-4294967295");
}

// One entry of a list, slot name included, for comparisons.
struct E {
  std::string contig;
  Locus start, end;
  // Zero is the forward strand and anything else prints as "-".
  int strand;
  std::string name;
  bool operator==(const E& o) const {
    return contig == o.contig && start == o.start && end == o.end && strand == o.strand && name == o.name;
  }
};
std::ostream& operator<<(std::ostream& os, const E& e) {
  return os << e.contig << ":[" << e.start << "," << e.end << ")" << (e.strand ? "-" : "+") << e.name;
}

// Walks the slots in order and the entries within each slot in order. Expected vectors are
// therefore grouped by contig and do not follow the order of lines in the file. On the way it
// checks that each entry carries the name of its slot.
std::vector<E> entries(const IntervalList& list) {
  std::vector<E> out;
  for (size_t s = 0; s < list.perContig().size(); ++s)
    for (const IntervalEntry& e : list.perContig()[s]) {
      EXPECT_STREQ(e.contig, list.slotName(s));
      out.push_back(E{e.contig, e.start, e.end, e.strand, e.name});
    }
  return out;
}

TEST(IntervalList, LoadsThreeKinds) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* content;
    IntervalList::Kind kind;
    // Slots follow the first appearance of a contig in plain and BED lists, but the @SQ order in
    // Picard lists. In a.interval_list chrB has the first row, yet chrA comes first here. Within a
    // contig the file order stays, so 100-200 precedes 9-20. Leading zeros are decimal: 010 is
    // ten, not eight.
    std::vector<E> want;
  } cases[] = {
      {"plain.list", "# comment\nchr1:100-200\n\nchr2\nchr1:5+5\r\nNO_COOR\n", IntervalList::Plain,
       {{"chr1", 99, 200, 0, ""}, {"chr1", 4, 9, 0, ""}, {"chr2", 0, kEnd, 0, ""}, {"NO_COOR", 0, kEnd, 0, ""}}},
      {"a.bed", "track name=x\nbrowser position chr1\n#c\nchr1\t0\t100\nchr2  5   10 tgt\t0\t+\nchr1\t010\t20\tb\r\n",
       IntervalList::Bed,
       {{"chr1", 0, 100, 0, ""}, {"chr1", 10, 20, 0, "b"}, {"chr2", 5, 10, 0, "tgt"}}},
      {"a.interval_list",
       "@HD\tVN:1.6\n@SQ\tSN:chrA\tLN:1000\n@SQ\tSN:chrB\tLN:500\n@CO\tx\n#c\nchrB\t1\t10\t+\tt1\nchrA\t101\t200\t-\tt2\n"
       "chrB\t400\t600\t+\tt3\nchrA\t010\t020\t+\tt4\r\n",
       IntervalList::Picard,
       {{"chrA", 100, 200, 1, "t2"}, {"chrA", 9, 20, 0, "t4"}, {"chrB", 0, 10, 0, "t1"}, {"chrB", 399, 600, 0, "t3"}}},
      {"header_only.interval_list", "@HD\tVN:1.6\n@SQ\tSN:chrA\tLN:1000\n", IntervalList::Picard, {}},
      // A zero-length BED line, and the empty entry a BED-to-list conversion makes of
      // it (start one past its end): both the same empty interval.
      {"empty.bed", "chrA\t500\t500\te\nchrA\t0\t5\tx\n", IntervalList::Bed,
       {{"chrA", 500, 500, 0, "e"}, {"chrA", 0, 5, 0, "x"}}},
      {"empty.interval_list", "@HD\tVN:1.6\n@SQ\tSN:chrA\tLN:1000\nchrA\t501\t500\t+\te\nchrA\t1\t5\t+\tx\n",
       IntervalList::Picard, {{"chrA", 500, 500, 0, "e"}, {"chrA", 0, 5, 0, "x"}}},
  };
  for (const Case& c : cases) {
    IntervalList list;
    ::testing::internal::CaptureStderr();
    // load is kept out of the assertion so that the captured stderr is collected first and can be
    // shown if loading fails.
    bool ok = list.load(dir.write(c.name, c.content).c_str());
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << c.name << ": " << err;
    EXPECT_EQ(list.kind(), c.kind) << c.name;
    EXPECT_EQ(entries(list), c.want) << c.name;
    EXPECT_EQ(list.count(), c.want.size());
    if (c.kind == IntervalList::Picard) {
      // Header contigs are counted whether or not they have entries, which is why header_only
      // still reports one.
      ASSERT_EQ(list.headerContigs().size(), std::string(c.name) == "a.interval_list" ? 2u : 1u);
      EXPECT_STREQ(list.headerContigs()[0].name, "chrA");
      EXPECT_EQ(list.headerContigs()[0].length, 1000u);
    }
    if (std::string(c.name) == "a.interval_list")
      EXPECT_EQ(err, "Warning: target out of bound at line 8\n");
    else
      EXPECT_EQ(err, "") << c.name;
  }
}

TEST(IntervalList, BedNameLongerThanTheLineBuffer) {
  TempDir dir;
  std::string longName(3000, 'n');
  IntervalList list;
  // The short second line shows that reading picks up at the right place after the long one, with
  // no leftover of the name taken for a new line.
  ASSERT_TRUE(list.load(dir.write("long.bed", "chr1\t1\t2\t" + longName + "\nchr1\t5\t6\tshort\n").c_str()));
  auto got = entries(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, longName);
  EXPECT_EQ(got[1].name, "short");
}

// Every load failure with what it prints.
struct LoadErrorCase {
  const char* name;
  const char* file;
  // Null means the file is not created, so that load meets a missing path.
  const char* content;
  const char* printed;  // "%s" is the file's path
};

class IntervalLoadErrors : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(IntervalLoadErrors, PrintsAndFails) {
  TempDir dir;
  const LoadErrorCase& c = GetParam();
  // dir.file only forms the path, while dir.write also creates the file and returns its path for
  // the message.
  std::string path = c.content ? dir.write(c.file, c.content) : dir.file(c.file);
  IntervalList list;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(list.load(path.c_str()));
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string want = c.printed;
  for (size_t p; (p = want.find("%s")) != std::string::npos;) want.replace(p, 2, path);
  EXPECT_EQ(err, want);
}

const LoadErrorCase kLoadErrors[] = {
    {"Missing", "none.bed", nullptr, "Failed to open file %s: No such file or directory\n"},
    {"PlainBadRegion", "a.list", "chr1:1-10\nchr1:0-5\n",
     "Failed to parse string chr1:0-5 at line 2\nFailed to load intervals from file %s\n"},
    {"BedFirstLineIsRegion", "a.bed", "chr1:100-200\nchr2 5 10\n",
     "Error: BED: Invalid line \"chr1:100-200\" at line 1\nFailed to load BED file %s\n"},
    {"BedTwoFieldsAndEveryBadLine", "a.bed", "chr1\t5\nchr1\t1\t2\nchr1\t9\n",
     "Error: BED: Invalid line \"chr1\t5\" at line 1\nError: BED: Invalid line \"chr1\t9\" at line 3\n"
     "Failed to load BED file %s\n"},
    {"BedEmptyFieldEndsList", "a.bed", "chr1\t\t5\t10\n",
     "Error: BED: Invalid line \"chr1\t\t5\t10\" at line 1\nFailed to load BED file %s\n"},
    {"BedStartAfterEnd", "a.bed", "chr1\t100\t50\n",
     "Error: BED: chromStart > chromEnd for line \"chr1\t100\t50\" at line 1\nFailed to load BED file %s\n"},
    {"BedHexIsInvalid", "a.bed", "chr1\t0x10\t50\n",
     "Error: BED: Invalid locus value 0x10\nFailed to load BED file %s\n"},
    {"BedSignIsInvalid", "a.bed", "chr1\t5\t-50\n", "Error: BED: Invalid locus value -50\nFailed to load BED file %s\n"},
    {"BedAbove32BitsIsOutOfRange", "a.bed", "chr1\t4294967296\t4294967297\n",
     "Error: BED: locus val 4294967296 is out of range [0, UINT_MAX]\n"
     "Error: BED: locus val 4294967297 is out of range [0, UINT_MAX]\nFailed to load BED file %s\n"},
    {"PicardMissingSn", "a.interval_list", "@HD\tVN:1\n@SQ\tLN:5\n@SQ\tSN:c\n@SQ\tSN:d\tLN:5\n@SQ\tSN:d\tLN:6\n",
     "Missing SN in @SQ header at line 2\nMissing LN in @SQ header at line 3\nInconsistent LN in @SQ header at line 5\n"
     "Failed to load Picard style interval list %s\n"},
    {"PicardBadLn", "a.interval_list", "@HD\tVN:1\n@SQ\tSN:c\tLN:0x10\n",
     "Invalid LN 0x10 in @SQ header at line 2\nFailed to load Picard style interval list %s\n"},
    {"PicardColumnCount", "a.interval_list", "@HD\tVN:1\n@SQ\tSN:c\tLN:50\nc\t1\t5\t+\n",
     "5 tab separated columns expected, got 4 at line 3\nFailed to load Picard style interval list %s\n"},
    {"PicardUnknownContig", "a.interval_list", "@HD\tVN:1\n@SQ\tSN:c\tLN:50\nd\t1\t5\t+\tx\n",
     "Cannot find contig d at line 3\nFailed to load Picard style interval list %s\n"},
    {"PicardStrand", "a.interval_list", "@HD\tVN:1\n@SQ\tSN:c\tLN:50\nc\t1\t5\t*\tx\n",
     "Invalid strand flag * at line 3\nFailed to load Picard style interval list %s\n"},
    {"PicardStartZero", "a.interval_list", "@HD\tVN:1\n@SQ\tSN:c\tLN:50\nc\t0\t5\t+\tx\n",
     "Invalid start 0 at line 3\nFailed to load Picard style interval list %s\n"},
    {"PicardHexStart", "a.interval_list", "@HD\tVN:1\n@SQ\tSN:c\tLN:50\nc\t0x1\t5\t+\tx\n",
     "Invalid start 0x1 at line 3\nFailed to load Picard style interval list %s\n"},
    {"PicardHugeEnd", "a.interval_list", "@HD\tVN:1\n@SQ\tSN:c\tLN:50\nc\t1\t99999999999\t+\tx\n",
     "Invalid end 99999999999 at line 3\nFailed to load Picard style interval list %s\n"},
    {"PicardStartAfterEnd", "a.interval_list", "@HD\tVN:1\n@SQ\tSN:c\tLN:50\nc\t1\t5\t+\tx\nc\t20\t10\t+\ty\n",
     "Invalid interval, start 20 after end 10 at line 4\nFailed to load Picard style interval list %s\n"},
    {"PicardEndTwoBeforeStart", "a.interval_list", "@HD\tVN:1\n@SQ\tSN:c\tLN:50\nc\t12\t10\t+\ty\n",
     "Invalid interval, start 12 after end 10 at line 3\nFailed to load Picard style interval list %s\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, IntervalLoadErrors, ::testing::ValuesIn(kLoadErrors),
                         [](const ::testing::TestParamInfo<LoadErrorCase>& i) { return std::string(i.param.name); });

TEST(IntervalList, BedLargestValueIsKept) {
  TempDir dir;
  IntervalList list;
  ASSERT_TRUE(list.load(dir.write("a.bed", "chr1\t4294967294\t4294967295\n").c_str()));
  // The top value is accepted as an end and equals kEnd, so such an entry cannot be told from one
  // that is open to the end of the contig.
  EXPECT_EQ(entries(list), (std::vector<E>{{"chr1", 4294967294u, kEnd, 0, ""}}));
}

TEST(IntervalList, StringsAddToTheList) {
  IntervalList list;
  // The empty item between the two commas is skipped and is not an error.
  ASSERT_TRUE(parseIntervalString(list, "chr2:10-20,,chr1:5"));
  ::testing::internal::CaptureStderr();
  // Parsing stops at the first bad item. chr3 came before it and stays in the list, while chr4
  // after it is never added, so a failed call can leave the list partly extended.
  EXPECT_FALSE(parseIntervalString(list, "chr3:1-2,chr1:0-3,chr4"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to parse interval string chr1:0-3\n");
  EXPECT_EQ(entries(list), (std::vector<E>{{"chr2", 9, 20, 0, ""}, {"chr1", 4, 5, 0, ""}, {"chr3", 0, 2, 0, ""}}));
  EXPECT_EQ(list.kind(), IntervalList::Plain);
  // Per-contig targets are refused for a plain list; TargetsSortedByContigName uses a BED list for
  // them.
  EXPECT_THROW(list.targets(), std::runtime_error);
}

// Builds a list in memory, with contig slots in order of first use. No file is involved, so
// messages about such a list carry no path.
IntervalList listOf(const std::vector<E>& es) {
  IntervalList l;
  for (const E& e : es) l.add(e.contig.c_str(), e.start, e.end, static_cast<uint8_t>(e.strand), e.name);
  return l;
}

TEST(IntervalList, PadAndMerge) {
  struct Case {
    const char* what;
    // Added to both sides of an entry; a negative value shrinks it.
    int32_t pad;
    std::vector<E> in, want;
  } cases[] = {
      {"pad", 50, {{"c", 100, 200, 0, ""}, {"c", 20, 30, 0, ""}, {"d", 0, kEnd, 0, ""}, {"d", 7, 7, 0, ""}},
       {{"c", 0, 250, 0, ""}, {"d", 0, kEnd, 0, ""}}},
      {"negative pad drops", -50, {{"c", 100, 180, 0, ""}, {"c", 100, 300, 0, ""}}, {{"c", 150, 250, 0, ""}}},
      {"touching names join", 0, {{"c", 10, 20, 0, "b"}, {"c", 0, 10, 0, "a"}}, {{"c", 0, 20, 0, "a|b"}}},
      {"one name kept", 0, {{"c", 0, 10, 0, ""}, {"c", 5, 30, 1, "x"}, {"c", 40, 50, 1, ""}},
       {{"c", 0, 30, 0, "x"}, {"c", 40, 50, 1, ""}}},
      {"contained", 0, {{"c", 0, 100, 0, ""}, {"c", 10, 20, 0, ""}, {"c", 100, 101, 0, ""}}, {{"c", 0, 101, 0, ""}}},
  };
  // Each case pads before it merges. Merging sorts by start, joins entries that overlap or merely
  // touch, and drops inverted ones: 100-180 shrunk by 50 becomes 150-130 and disappears. Names are
  // joined with "|" in sorted order and empty ones are left out, so "" and "x" give "x". The
  // strand is that of the first entry. In the "contained" row the end must stay at 100 after
  // 10-20, or 100-101 would no longer touch.
  for (Case& c : cases) {
    IntervalList l = listOf(c.in);
    l.pad(c.pad);
    l.merge();
    EXPECT_EQ(entries(l), c.want) << c.what;
  }
  IntervalList l = listOf({{"c", 100, 180, 0, ""}});
  // pad alone may leave a start greater than its end. Code that reads a list between a negative
  // pad and merge has to expect that.
  l.pad(-50);
  EXPECT_EQ(entries(l), (std::vector<E>{{"c", 150, 130, 0, ""}}));  // inverted until merged
}

TEST(IntervalList, SplitAndSplitOverlaps) {
  struct Case {
    // The least size of a piece, not the most. The number of pieces is the length divided by bin,
    // rounded down, so 199 at bin 100 stays whole.
    uint64_t bin;
    std::vector<E> in, want;
  } cases[] = {
      {100, {{"c", 0, 199, 0, "T"}}, {{"c", 0, 199, 0, "T"}}},
      {100, {{"c", 0, 200, 0, ""}}, {{"c", 0, 100, 0, ""}, {"c", 100, 200, 0, ""}}},
      {300, {{"c", 1000, 2000, 1, "T"}}, {{"c", 1000, 1333, 1, "T_0"}, {"c", 1333, 1666, 1, "T_1"}, {"c", 1666, 2000, 1, "T_2"}}},
      {1000, {{"c", 0, 2000, 0, "X"}}, {{"c", 0, 1000, 0, "X_0"}, {"c", 1000, 2000, 0, "X_1"}}},
  };
  for (Case& c : cases) {
    IntervalList l = listOf(c.in);
    l.split(c.bin);
    EXPECT_EQ(entries(l), c.want) << c.bin;
  }
  IntervalList l = listOf({{"c", 0, 100, 0, ""}, {"c", 90, 200, 0, ""}, {"c", 300, 400, 0, ""}});
  // The overlap 90-100 is cut in its middle, at 95, so each base belongs to one entry. Unlike
  // merge, this keeps the entries separate, and 300-400 is untouched.
  l.splitOverlaps();
  EXPECT_EQ(entries(l), (std::vector<E>{{"c", 0, 95, 0, ""}, {"c", 95, 200, 0, ""}, {"c", 300, 400, 0, ""}}));
}

TEST(IntervalList, TargetsSortedByContigName) {
  TempDir dir;
  IntervalList list;
  ASSERT_TRUE(list.load(dir.write("t.bed", "chr2\t50\t60\tb\nchr1\t30\t40\tz\nchr2\t10\t20\ta\nchr2\t10\t15\n").c_str()));
  // A reference into the list's cache. merge() below empties that cache, so neither t nor chr2 is
  // read after it; the last check calls targets() again.
  const auto& t = list.targets();
  ASSERT_EQ(t.size(), 2u);
  ASSERT_EQ(t.begin()->first, "chr1");
  const auto& chr2 = t.at("chr2");
  ASSERT_EQ(chr2.size(), 3u);
  // Entries are ordered by start and then by end, so 10-15 comes before 10-20 although the file
  // has it last.
  EXPECT_EQ(chr2[0].end, 15u);
  EXPECT_EQ(chr2[1].name, "a");
  EXPECT_EQ(chr2[2].name, "b");
  list.merge();  // empties the cache; the next call sees the merged entries
  // 10-15 and 10-20 became one entry, which leaves that and 50-60.
  EXPECT_EQ(list.targets().at("chr2").size(), 2u);
}

TEST(IntervalList, ContigSet) {
  IntervalList l = listOf({{"b", 5, 10, 0, ""}, {"a", 1, 2, 0, ""}, {"b", 0, 3, 0, ""}});
  LocusSet set;
  // Copies the entries over without merging or sorting, unlike targets(). A caller that needs
  // ordered ranges has to run normalize() on the set.
  l.contigSet(set);
  ASSERT_EQ(set.count(), 3u);
  const auto* b = set.find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ((*b)[0].start, 5u);  // entry order, not sorted
  EXPECT_EQ(std::string((*b)[0].contig), "b");
  // Compares pointers, not text: the ranges point at the set's own key, so they do not depend on
  // strings held by the list they came from.
  EXPECT_EQ((*b)[0].contig, set.contigs().find("b")->first.c_str());
}

// The reference for the checks below. The fields are name, start and length.
std::vector<Contig> ref() { return {{"chr1", 0, 1000}, {"chr2", 0, 500}, {"chrM", 0, 16}}; }

TEST(IntervalList, CheckContigsPlainAndBed) {
  IntervalList l = listOf({{"chr2", 1, 2, 0, ""}, {"NO_COOR", 0, kEnd, 0, ""}});
  // NO_COOR is not a contig of the reference but passes the check all the same.
  EXPECT_TRUE(l.checkContigs(ref(), false));
  // chrZ is added before chrY, yet the messages below name chrY first: missing contigs are
  // reported by name, and all of them, not just the first.
  IntervalList bad = listOf({{"chrZ", 1, 2, 0, ""}, {"chr1", 1, 2, 0, ""}, {"chrY", 1, 2, 0, ""}});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(bad.checkContigs(ref(), false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Interval: Contig chrY is not present in reference\n"
            "Error: Interval: Contig chrZ is not present in reference\n");
  EXPECT_TRUE(bad.checkContigs({}, true));  // BAM contigs are not checked for such lists

  TempDir dir;
  IntervalList f;
  std::string path = dir.write("x.bed", "chrQ\t1\t2\n");
  // Once a list is loaded from a file, the message also gives its path, which the list in memory
  // above could not.
  ASSERT_TRUE(f.load(path.c_str()));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(f.checkContigs(ref(), false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Interval: Contig chrQ from file " + path + " is not present in reference\n");
}

TEST(IntervalList, CheckContigsPicardHeader) {
  TempDir dir;
  IntervalList l;
  const std::string path =
      dir.write("h.interval_list", "@HD\tVN:1\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n@SQ\tSN:chrM\tLN:16\n");
  ASSERT_TRUE(l.load(path.c_str()));
  EXPECT_TRUE(l.checkContigs(ref(), false));
  // BAM contigs need only be a subset of the header, in the same relative order and with equal
  // lengths. An empty set therefore passes, and so does one without chr2.
  EXPECT_TRUE(l.checkContigs({}, true));
  EXPECT_TRUE(l.checkContigs({{"chr1", 0, 1000}, {"chrM", 0, 16}}, true));
  // A reference must match the header contig by contig, so count, name and length can each fail.
  // For BAM contigs the order check reports the contig that comes too late: chr2 is accepted
  // first, and then chr1 is out of order.
  struct Case {
    std::vector<Contig> contigs;
    bool fromBam;
    const char* printed;
  } cases[] = {
      {{{"chr1", 0, 1000}}, false, "interval list header and ref contigs have different number of contigs, 3 vs 1"},
      {{{"chr1", 0, 1000}, {"chrX", 0, 500}, {"chrM", 0, 16}},
       false,
       "interval list header and ref contigs have different contig name for contig 1, chr2 vs chrX"},
      {{{"chr1", 0, 1000}, {"chr2", 0, 501}, {"chrM", 0, 16}},
       false,
       "interval list header and ref contigs have different length for contig chr2, 500 vs 501"},
      {{{"chr7", 0, 5}}, true, "Contig chr7 in bam files is not in interval list file header"},
      {{{"chr2", 0, 500}, {"chr1", 0, 1000}}, true,
       "Contig chr1 in bam files is out of order compared to interval list file header"},
      {{{"chrM", 0, 17}}, true, "Contig chrM in bam file has different size then in the interval list file header"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(l.checkContigs(c.contigs, c.fromBam));
    // Each message names the list it is about.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(c.printed) + " (interval list " + path + ")\n");
  }
}

TEST(LocusSet, ParseAndNormalize) {
  LocusSet set;
  std::string a = "chr1:51-60,chr1:1-10,,chr1:11-20,chr2:5-4,NO_COOR:3";
  ASSERT_TRUE(parseLocusSet(a.data(), set));
  set.add("chr3", 1, 2);
  // chr1:1-10 and chr1:11-20 become [0,10) and [10,20), which touch and join into [0,20). The
  // result counts ranges, not contigs: two for chr1 and one each for NO_COOR and chr3.
  EXPECT_EQ(set.normalize(), 4u);  // chr1: [0,20) [50,60); NO_COOR; chr2 empty; chr3
  const auto* c1 = set.find("chr1");
  ASSERT_NE(c1, nullptr);
  ASSERT_EQ(c1->size(), 2u);
  EXPECT_EQ((*c1)[0].start, 0u);
  EXPECT_EQ((*c1)[0].end, 20u);
  EXPECT_EQ((*c1)[1].start, 50u);
  ASSERT_NE(set.find("chr2"), nullptr);  // all-empty contig stays, with no ranges
  EXPECT_TRUE(set.find("chr2")->empty());
  EXPECT_EQ(set.find("NO_COOR")->at(0).end, kEnd);
  // Capital letters sort before small ones in byte order, so "NO_COOR" precedes "chr1".
  EXPECT_EQ(std::string(set.begin()->first), "NO_COOR");  // byte order
  // Pointer equality again: after normalizing, each range must still refer to the key of the map
  // entry that holds it.
  for (const auto& [name, list] : set)
    for (const Interval& iv : list) EXPECT_EQ(iv.contig, name.c_str());

  // A contig is removed only if its list was already empty when normalize() began. The count stays
  // at 4, since chr2 added no ranges before either.
  EXPECT_EQ(set.normalize(), 4u);  // chr2's list is empty now, so the contig goes
  EXPECT_EQ(set.find("chr2"), nullptr);

  // The first item is valid, but the message names just the one that failed, without the rest of
  // the string.
  std::string bad = "chr1:1-2,chr1:x";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(parseLocusSet(bad.data(), set));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to parse interval string chr1:x\n");
}

}  // namespace
}  // namespace galvorin
