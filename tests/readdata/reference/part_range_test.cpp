#include "readdata/reference/part_range.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/reference/interval.h"

namespace galvorin {
namespace {

// Three contigs laid end to end: c1 [0, 1000), c2 [1000, 1500), c3 [1500, 1700).
const std::vector<Contig> kContigs = {makeContig("c1", 1000), makeContig("c2", 500), makeContig("c3", 200)};

std::string recordOf(const std::vector<std::string>& regions) {
  LocusSet set;
  for (const std::string& r : regions) {
    std::string text = r;
    EXPECT_TRUE(parseLocusSet(text.data(), set)) << r;
  }
  set.normalize();
  return partRangeText(kContigs, set);
}

TEST(PartRange, RecordListsShardsInReferenceOrderClampedToTheContigs) {
  struct Case {
    std::vector<std::string> shards;
    std::string record;
  } cases[] = {
      {{"c1:1-400"}, R"(Regions="c1:1-400",Genome="0-400")"},
      // Reference order, not name order; a whole contig; a range past the end.
      {{"c3", "c1:901-5000"}, R"(Regions="c1:901-1000,c3:1-200",Genome="900-1000,1500-1700")"},
      {{"c2:101-200", "c2:150-300"}, R"(Regions="c2:101-300",Genome="1100-1300")"},
      // The unplaced reads and contigs the reference lacks cover nothing.
      {{"NO_COOR"}, ""},
      {{"c9:1-10", "NO_COOR", "c2:1-1"}, R"(Regions="c2:1-1",Genome="1000-1001")"},
  };
  for (const Case& c : cases) EXPECT_EQ(recordOf(c.shards), c.record) << c.shards.front();
}

TEST(PartRange, RecordIsFoundInItsHeaderLineOnly) {
  EXPECT_EQ(partRangeOfHeaderLine(R"(##GalvorinShards=<Regions="c1:1-5",Genome="0-5">)"),
            R"(Regions="c1:1-5",Genome="0-5")");
  // As a VCF header reader writes the structured line back.
  EXPECT_EQ(partRangeOfHeaderLine(R"(##GalvorinShards=<ID=,Regions="c1:1-5",Genome="0-5">)"),
            R"(ID=,Regions="c1:1-5",Genome="0-5")");
  EXPECT_EQ(partRangeOfHeaderLine("##GalvorinShardsX=<a>"), "");
  EXPECT_EQ(partRangeOfHeaderLine("##contig=<ID=c1,length=5>"), "");
}

// Runs a merge's check over parts named p1, p2, ... with the given shard lists; returns
// the refusal's text, "" when the parts are accepted.
std::string check(const std::vector<std::vector<std::string>>& parts) {
  PartCoverage coverage("Algo");
  try {
    for (size_t i = 0; i < parts.size(); ++i)
      coverage.add("p" + std::to_string(i + 1), parts[i].empty() ? "" : recordOf(parts[i]));
    coverage.finish();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(PartCoverage, PartsThatAbutAreAccepted) {
  const std::vector<std::vector<std::vector<std::string>>> accepted = {
      {{"c1:1-500"}, {"c1:501-1000"}, {"c2"}, {"c3"}},
      // Across contigs, several contigs to a part.
      {{"c1:1-900"}, {"c1:901-1000", "c2", "c3:1-50"}, {"c3:51-200"}},
      // A part's hole filled by another part.
      {{"c1:1-100", "c2"}, {"c1:101-1000"}, {"c3"}},
      // A split over part of the genome only, its parts in any order (the formats
      // that need genome order check it themselves).
      {{"c2:1-100"}, {"c2:101-200"}},
      {{"c2"}, {"c1"}},
      // Parts written before parts kept a record.
      {{}, {}},
  };
  for (const auto& parts : accepted) EXPECT_EQ(check(parts), "");
}

TEST(PartCoverage, APartLeftOutOrGivenTwiceIsRefusedNamingTheBasesAndParts) {
  struct Case {
    std::vector<std::vector<std::string>> parts;
    std::string message;
  } cases[] = {
      {{{"c1:1-300"}, {"c1:601-1000"}},
       "Algo: no partial file covers c1:301-600 (300 bases between p1 and p2: a part left out?)"},
      {{{"c1"}, {"c3"}},
       "Algo: no partial file covers everything after c1:1000 and before c3:1 (500 bases between p1 and p2: a part "
       "left out?)"},
      // A hole of one part that no other fills.
      {{{"c1:1-100", "c1:201-1000"}, {"c2"}},
       "Algo: no partial file covers c1:101-200 (100 bases between two shards of p1: a part left out?)"},
      {{{"c1:1-300"}, {"c1:301-600"}, {"c1:301-600"}},
       "Algo: partial files p2 and p3 both cover c1:301 (each part of a split is given once)"},
      {{{"c1:1-600"}, {"c1:301-1000"}}, "Algo: partial files p1 and p2 both cover c1:301 (each part of a split is given once)"},
      {{{"c1"}, {}},
       "Algo: partial file p2 does not record the shards its run was given, while p1 does: parts of one split all "
       "come from runs of one version"},
      {{{}, {"c1"}},
       "Algo: partial file p2 records the shards its run was given, while p1 does not: parts of one split all come "
       "from runs of one version"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.parts), c.message);
}

TEST(PartCoverage, ARecordThatCannotBeReadIsRefused) {
  for (const char* record : {"Regions=\"c1:1-5\"", "Regions=\"c1:1-5\",Genome=\"0-4\"", "Regions=\"c1:5-1\",Genome=\"0-5\"",
                             "Regions=\"c1:1-5,c1:3-4\",Genome=\"0-5,2-4\"", "Regions=\"1-5\",Genome=\"0-5\""}) {
    PartCoverage coverage("Algo");
    try {
      coverage.add("p1", record);
      ADD_FAILURE() << record;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Algo: partial file p1 has a shard record that cannot be read: ") +
                                           record);
    }
  }
}

}  // namespace
}  // namespace galvorin
