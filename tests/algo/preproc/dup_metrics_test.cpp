/*
 * Checks duplicate metrics from the bottom up: histogram bins, counting of optical duplicates by
 * position, the library size estimate, and the two text forms in which counters are written. Small
 * tables of literal cases drive the counting tests, while the file tests write into a temporary
 * directory and compare the text read back. The final table depends on the size estimate, so the
 * 4661 expected there is the result the estimate gives for 1000 pairs with 900 unique. The partial
 * form is also read back, with counters from two files summed into one set.
 */
#include "algo/preproc/dup_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/merged_bam_header.h"
#include "support/read_fixtures.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;
using testing_support::TempDir;

// A file that cannot be opened gives an empty string, so a missing output shows up as a text
// mismatch in the caller.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HistogramTest, AddsAtBinsAndJoins) {
  Histogram h;
  h.add(1);
  h.add(4);  // a group of four optical duplicates: bin 3
  h.add(4);
  h.add(-7);  // below min: bin 0
  // A value v goes to bin v - 1 with the default minimum, and the vector grows only as far as the
  // highest bin used: 1 and -7 share bin 0, the two 4s fill bin 3.
  EXPECT_EQ(h.bins, (std::vector<int32_t>{2, 0, 0, 2}));
  Histogram capped;
  capped.max = 3;
  capped.add(1000);
  // 1000 is clamped to the maximum of 3, which is bin 2, so a huge group cannot grow the vector.
  EXPECT_EQ(capped.bins, (std::vector<int32_t>{0, 0, 1}));
  Histogram other;
  other.add(6);
  // The right side is longer (6 is bin 5) than the four bins of h, so the join has to extend h
  // before adding.
  h += other;
  EXPECT_EQ(h.bins, (std::vector<int32_t>{2, 0, 0, 2, 0, 1}));
  EXPECT_EQ(h.total(), 5);
  Histogram shifted;
  shifted.min = 0;
  // With different minimums the same bin index means different values, so joining is refused
  // rather than adding unlike bins.
  EXPECT_THROW(h += shifted, std::logic_error);
}

TEST(OpticalDuplicatesTest, ClustersOfPoints) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> points;
    int32_t distance, clusters;
  };
  const std::vector<Case> cases = {
      {{{0, 0}, {90, 0}, {180, 0}}, 100, 1},    // linked through the middle point
      {{{0, 0}, {180, 0}}, 100, 2},
      {{{0, 0}, {100, 100}}, 100, 1},           // both axes at the distance
      {{{0, 0}, {100, 101}}, 100, 2},
      {{{500, 0}, {0, 0}, {450, 90}, {60, 10}}, 100, 2},
      {{}, 100, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(countPointClusters(c.points, c.distance), c.clusters);
}

TEST(OpticalDuplicatesTest, NamesTilesAndReadGroups) {
  ReadGroupRecord rg1, rg2;
  rg1.index = 0;
  rg2.index = 1;
  struct Member {
    std::string name;
    const ReadGroupRecord* rg;
  };
  struct Case {
    const char* what;
    std::vector<Member> members;
    int32_t optical;
  };
  // The count is the group size less one read per cluster: the chain of three gives 2, four in one
  // spot gives 3. Tiles compare after a cut to 16 bits, so 65537 becomes 1 and matches tile 1,
  // while 40000 turns negative as a signed 16-bit value and its reads are not counted.
  const std::vector<Case> cases = {
      {"within the distance", {{"A:1:FC:1:2101:1000:2000", &rg1}, {"A:1:FC:1:2101:1050:2090", &rg1}}, 1},
      {"dy 101", {{"A:1:FC:1:2101:1000:2000", &rg1}, {"A:1:FC:1:2101:1050:2101", &rg1}}, 0},
      {"other tile", {{"A:1:FC:1:2101:1000:2000", &rg1}, {"A:1:FC:1:2102:1000:2000", &rg1}}, 0},
      {"other read group", {{"A:1:FC:1:2101:1000:2000", &rg1}, {"A:1:FC:1:2101:1000:2000", &rg2}}, 0},
      {"three colons only", {{"x:2101:1000:2000", &rg1}, {"y:2101:1000:2000", &rg1}}, 0},
      {"tile past 16 bits with bit 15", {{"A:1:FC:1:40000:1:1", &rg1}, {"A:1:FC:1:40000:2:2", &rg1}}, 0},
      {"tile truncated to 16 bits", {{"A:1:FC:1:65537:1:1", &rg1}, {"A:1:FC:1:1:2:2", &rg1}}, 1},
      {"not numbers", {{"A:1:FC:1:2101:x:1", &rg1}, {"A:1:FC:1:2101:x:1", &rg1}}, 0},
      {"a chain of three", {{"a:b:c:7:1:0:0", &rg1}, {"a:b:c:7:1:90:0", &rg1}, {"a:b:c:7:1:180:0", &rg1}}, 2},
      {"four in one spot", {{"a:b:c:7:1:5:5", &rg1}, {"a:b:c:7:1:6:5", &rg1}, {"a:b:c:7:1:7:5", &rg1},
                            {"a:b:c:7:1:8:5", &rg1}}, 3},
  };
  for (const Case& c : cases) {
    // Owns the reads for the length of the case; group holds plain pointers, which stay valid when
    // this vector grows because each read is its own heap object.
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<const Read*> group;
    for (const Member& m : c.members) {
      ReadSpec spec;
      spec.name = m.name;
      reads.push_back(makeRead(spec, m.rg));
      group.push_back(reads.back().get());
    }
    EXPECT_EQ(countOpticalDuplicates(group, 100), c.optical) << c.what;
  }
}

TEST(LibrarySizeTest, RootOfTheDuplicationEquation) {
  EXPECT_EQ(dedup::estimateLibrarySize(1000, 900), 4661);
  EXPECT_EQ(dedup::estimateLibrarySize(1000, 1000), 0);  // no duplicates
  EXPECT_EQ(dedup::estimateLibrarySize(1000, 0), 0);     // no unique pairs: nothing to search
  EXPECT_EQ(dedup::estimateLibrarySize(0, 0), 0);
  EXPECT_EQ(dedup::estimateLibrarySize(1000, 1200), 0);  // optical duplicates above the duplicates
  // c = 0.5: x solves 0.5 / x - 1 + exp(-1 / x) = 0 near 0.6275.
  const int64_t s = dedup::estimateLibrarySize(1000000, 500000);
  EXPECT_NEAR(static_cast<double>(s) / 1e6, 0.6275, 1e-3);
}

TEST(DupMetricsFileTest, FinalTable) {
  TempDir dir;
  const std::string path = dir.path() + "/m.txt";
  LibraryCounters one(1);
  // Paired counters are in reads and the table is in pairs: 2000 becomes 1000 and 200 becomes 100.
  // The duplicate fraction is (1 + 200) / (10 + 2000) = 0.1, and the size comes from 1000 pairs
  // with 1000 - 100 = 900 unique.
  one[0] = {{"reads", 4000}, {"paired", 2000}, {"unpaired", 10}, {"duped", 201}, {"duped_paired", 200},
            {"duped_unpaired", 1}, {"optical_dup", 0}, {"secondary_supplementary", 3}, {"unmapped", 4}};
  writeDupMetrics(one, {"lib1"}, path, false, "driver --algo Dedup x");
  const std::string text = slurp(path);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "#GalvorinCommandLine: driver --algo Dedup x");
  std::getline(lines, line);
  EXPECT_EQ(line.substr(0, 32), "LIBRARY\tUNPAIRED_READS_EXAMINED\t");
  std::getline(lines, line);
  EXPECT_EQ(line, "lib1\t10\t1000\t3\t4\t1\t100\t0\t0.100000\t4661");
  std::getline(lines, line);
  EXPECT_EQ(line, "");
  std::getline(lines, line);
  EXPECT_EQ(line, "#HISTOGRAM");
  std::getline(lines, line);
  EXPECT_EQ(line, "BIN\tVALUE");
  std::getline(lines, line);
  double bin = 0, value = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "%lf\t%lf", &bin, &value), 2);
  EXPECT_EQ(bin, 1.0);
  // Bin 1 is the expected unique pairs at the present depth over the 900 observed, so it is close
  // to 1; the tolerance covers the digits lost in printing.
  EXPECT_NEAR(value, 4661 * (1 - std::exp(-1000.0 / 4661)) / 900, 1e-6);
  // Starts at 1 because the row of bin 1 has already been read.
  int rows = 1;
  while (std::getline(lines, line)) ++rows;
  EXPECT_EQ(rows, 100);

  // No duplicates: size 0 and no histogram; several libraries: never a histogram; an
  // empty name is the unknown library; nothing read, or reads but none examined, is 0,
  // not NaN.
  LibraryCounters two(3);
  two[0] = {{"reads", 20}, {"paired", 20}};
  two[1] = {};
  two[2] = {{"reads", 5}, {"unmapped", 3}, {"secondary_supplementary", 2}, {"duped", 1}};  // none examined
  // Reuses the path of the first table, so the check for no histogram below also needs the old
  // content to be replaced.
  writeDupMetrics(two, {"", "lib2", "lib3"}, path, false, "c");
  const std::string t2 = slurp(path);
  EXPECT_NE(t2.find("\nUnknown Library\t0\t10\t0\t0\t0\t0\t0\t0.000000\t0\n"), std::string::npos) << t2;
  EXPECT_NE(t2.find("\nlib2\t0\t0\t0\t0\t0\t0\t0\t0.000000\t0\n"), std::string::npos) << t2;
  EXPECT_NE(t2.find("\nlib3\t0\t0\t2\t3\t0\t0\t0\t0.000000\t0\n"), std::string::npos) << t2;
  EXPECT_EQ(t2.find("HISTOGRAM"), std::string::npos);
  EXPECT_EQ(t2.find("nan"), std::string::npos);
}

TEST(DupMetricsFileTest, PartialFormRoundTripsAndBadFilesAreRefused) {
  TempDir dir;
  const std::string a = dir.path() + "/a.txt", b = dir.path() + "/b.txt";
  LibraryCounters c1(2), c2(2);
  c1[0] = {{"paired", 10}, {"duped", 2}};
  c1[1] = {{"reads", 5}};
  c2[0] = {{"paired", 4}};
  c2[1] = {{"reads", 1}, {"unmapped", 7}};
  writeDupMetrics(c1, {"lib one", "lib2"}, a, true, "cmd");
  writeDupMetrics(c2, {"lib one", "lib2"}, b, true, "cmd");
  // Counters come out in name order within a library, as the map keeps them, so duped precedes
  // paired.
  EXPECT_EQ(slurp(a), "#GalvorinCommandLine: cmd\n#LIBRARY lib one\n#LIBRARY lib2\n0 duped 2\n0 paired 10\n1 reads 5\n");
  LibraryCounters sum;
  std::vector<std::string> names;
  readPartialDupMetrics(a, sum, names);
  // The second read adds to the same sum by library index: paired becomes 10 + 4 = 14, and a
  // counter found in one file only is kept as it is. The names are not appended twice.
  readPartialDupMetrics(b, sum, names);
  ASSERT_EQ(sum.size(), 2u);
  EXPECT_EQ(sum[0], (std::map<std::string, uint64_t>{{"duped", 2}, {"paired", 14}}));
  EXPECT_EQ(sum[1], (std::map<std::string, uint64_t>{{"reads", 6}, {"unmapped", 7}}));
  EXPECT_EQ(names, (std::vector<std::string>{"lib", "lib2"}));  // a blank cuts the name

  // In turn: a missing value, an index that is not a number, a negative index, and an overlong
  // counter name.
  const std::vector<std::string> bads = {"#LIBRARY x\n0 paired\n", "zero paired 3\n", "-1 paired 3\n",
                                        "0 " + std::string(5000, 'w') + " 3\n"};
  for (const std::string& text : bads) {
    const std::string p = dir.path() + "/bad.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(p) << text;
    LibraryCounters c;
    std::vector<std::string> n;
    try {
      readPartialDupMetrics(p, c, n);
      // Does not end the test, so the remaining bad texts are still tried.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Dedup: cannot read file " + p);
    }
  }
  LibraryCounters c;
  EXPECT_THROW(readPartialDupMetrics(dir.path() + "/missing.txt", c, names), std::invalid_argument);
}

}  // namespace
}  // namespace galvorin
