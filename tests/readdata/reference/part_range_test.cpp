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

LocusSet setOf(const std::vector<std::string>& regions) {
  LocusSet set;
  for (const std::string& r : regions) {
    std::string text = r;
    EXPECT_TRUE(parseLocusSet(text.data(), set)) << r;
  }
  set.normalize();
  return set;
}

std::string recordOf(const std::vector<std::string>& regions) { return partRangeText(kContigs, setOf(regions)); }

// The record of a run of this version: its job the given intervals (none: every
// contig), its items those given.
std::string runRecordOf(const std::vector<std::string>& regions, const std::vector<std::string>& items = {"options: -x 1"},
                        const std::vector<std::string>& intervals = {}) {
  const LocusSet job = setOf(intervals);
  PartRunRecord run;
  run.intervals = intervals.empty() ? nullptr : &job;
  run.items = items;
  return partRangeText(kContigs, setOf(regions), &run);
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

TEST(PartRange, RecordOfARunHoldsItsJobAndItemsEscaped) {
  EXPECT_EQ(runRecordOf({"c1:1-400"}, {"options: --a \"b\",c;d%"}),
            R"(Regions="c1:1-400",Genome="0-400",Whole="c1:1,c3:200",WholeGenome="0-1700",)"
            R"(Run="options:%20--a%20%22b%22%2Cc%3Bd%25",Unplaced="0")");
  // The job of an interval set, its ranges joined where they touch; a part given only
  // the unplaced reads still has one, and says it has them.
  EXPECT_EQ(runRecordOf({"NO_COOR"}, {"a", "b"}, {"c2:5-9", "c1:11-20", "c1:15-30", "c1:31-40"}),
            R"(Regions="",Genome="",Whole="c1:11,c2:9",WholeGenome="10-1009",Run="a;b",Unplaced="1",)"
            R"(Job="c1:11-40,c2:5-9",JobGenome="10-40,1004-1009")");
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

// As check(), for records given whole.
std::string checkRecords(const std::vector<std::string>& records) {
  PartCoverage coverage("Algo");
  try {
    for (size_t i = 0; i < records.size(); ++i) coverage.add("p" + std::to_string(i + 1), records[i]);
    coverage.finish();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(PartCoverage, PartsOfARunMustReachTheFirstAndLastBaseOfItsJob) {
  const std::vector<std::string> job = {"c1:101-1000", "c3:1-150"};
  auto part = [&](const std::vector<std::string>& shards, bool ofJob = false) {
    return runRecordOf(shards, {"options: -x 1"}, ofJob ? job : std::vector<std::string>{});
  };
  struct Case {
    std::vector<std::string> records;
    std::string message;
  } cases[] = {
      {{part({"c1:1-500"}), part({"c1:501-1000", "c2"}), part({"c3"})}, ""},
      {{part({"c1"}), part({"c2", "NO_COOR"}), part({"c3"})}, ""},
      // The first, the last, the first and last (with one part left), all but one.
      {{part({"c1:501-1000", "c2"}), part({"c3"})},
       "Algo: no partial file covers c1:1-500 (500 bases of the job before p1, the first part given: a part left out?)"},
      {{part({"c1:1-500"}), part({"c1:501-1000", "c2"})},
       "Algo: no partial file covers everything after c2:500 up to c3:200 (200 bases of the job after p2, the last "
       "part given: a part left out?)"},
      {{part({"c3:1-100"}), part({"c1:1-500"}), part({"c1:501-1000", "c2"})},
       "Algo: no partial file covers c3:101-200 (100 bases of the job after p1, the last part given: a part left "
       "out?)"},
      {{part({"c2"})},
       "Algo: no partial file covers everything from c1:1 to before c2:1 (1000 bases of the job before p1, the first "
       "part given: a part left out?)"},
      {{part({"NO_COOR"})},
       "Algo: no partial file covers c1:1 to c3:200 (the parts hold no shard of their job: the parts with its shards "
       "left out?)"},
      // A job of intervals: the shards may reach past it, not stop short of it.
      {{part({"c1"}, true), part({"c2", "c3"}, true)}, ""},
      {{part({"c1:101-1000", "c2"}, true), part({"c3:1-150"}, true)}, ""},
      {{part({"c1:201-1000", "c2"}, true), part({"c3"}, true)},
       "Algo: no partial file covers c1:101-200 (100 bases of the job before p1, the first part given: a part left "
       "out?)"},
      {{part({"c1", "c2"}, true), part({"c3:1-100"}, true)},
       "Algo: no partial file covers c3:101-150 (50 bases of the job after p2, the last part given: a part left out?)"},
  };
  for (const Case& c : cases) EXPECT_EQ(checkRecords(c.records), c.message) << c.records.front();
}

// A job of disjoint intervals needs parts for their bases only, and a gap is named by
// the job's bases in it, counted as the job holds them.
TEST(PartCoverage, AJobOfIntervalsNeedsPartsForItsBasesOnly) {
  const std::vector<std::string> job = {"c1:101-300", "c1:501-600", "c2:1-100", "c3:51-150"};
  auto part = [&](const std::vector<std::string>& shards) { return runRecordOf(shards, {"options: -x 1"}, job); };
  struct Case {
    std::vector<std::string> records;
    std::string message;
  } cases[] = {
      // One part per interval, or shards of whole contigs: the bases between are no one's.
      {{part({"c1:101-300"}), part({"c1:501-600"}), part({"c2:1-100"}), part({"c3:51-150"})}, ""},
      {{part({"c1"}), part({"c2"}), part({"c3"})}, ""},
      {{part({"c1:1-400"}), part({"c1:401-1000", "c2:1-100"}), part({"c3:1-100"}), part({"c3:101-200"})}, ""},
      // The first, a middle and the last interval's part left out.
      {{part({"c1:501-600"}), part({"c2:1-100"}), part({"c3:51-150"})},
       "Algo: no partial file covers c1:101-300 (200 bases of the job before p1, the first part given: a part left "
       "out?)"},
      {{part({"c1:101-300"}), part({"c3:51-150"})},
       "Algo: no partial file covers c1:501-600, c2:1-100 (200 bases between p1 and p2: a part left out?)"},
      {{part({"c1:101-300"}), part({"c1:501-600"}), part({"c2:1-100"})},
       "Algo: no partial file covers c3:51-150 (100 bases of the job after p3, the last part given: a part left "
       "out?)"},
      // A part that stops inside an interval: only the job's bases are counted.
      {{part({"c1:1-250"}), part({"c1:551-1000", "c2", "c3"})},
       "Algo: no partial file covers c1:251-300, c1:501-550 (100 bases between p1 and p2: a part left out?)"},
      // Parts of a job of other ranges.
      {{part({"c1"}), runRecordOf({"c2", "c3"}, {"options: -x 1"}, {"c1:101-300", "c3:51-150"})},
       "Algo: partial file p2 comes from another run than p1: its run's job is of the ranges c1:101-300,c3:51-150, "
       "that of p1 of c1:101-300,c1:501-600,c2:1-100 and 1 more"},
  };
  for (const Case& c : cases) EXPECT_EQ(checkRecords(c.records), c.message) << c.records.front();
}

// A merge of reads' counts takes the part given the unplaced reads once.
TEST(PartCoverage, TheUnplacedReadsPartIsNeededOnceWhereTheMergeCountsThem) {
  auto part = [](const std::vector<std::string>& shards) { return runRecordOf(shards); };
  auto run = [](const std::vector<std::string>& records, bool carries) {
    PartCoverage coverage("Dedup");
    if (carries) coverage.carriesUnplaced();
    try {
      for (size_t i = 0; i < records.size(); ++i) coverage.add("p" + std::to_string(i + 1), records[i]);
      coverage.finish();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const std::string left = "Dedup: no partial file holds the unplaced reads (the NO_COOR shard) of the job (the part "
                           "run with --shard NO_COOR left out?)";
  const std::string twice = "Dedup: partial files p3 and p4 both hold the unplaced reads (the NO_COOR shard; each part "
                            "of a split is given once)";
  struct Case {
    std::vector<std::string> records;
    bool carries;
    std::string message;
  } cases[] = {
      {{part({"c1"}), part({"c2"}), part({"c3"}), part({"NO_COOR"})}, true, ""},
      {{part({"NO_COOR", "c1"}), part({"c2", "c3"})}, true, ""},
      {{part({"c1"}), part({"c2"}), part({"c3"})}, true, left},
      {{part({"c1"}), part({"c2"}), part({"c3"}), part({"NO_COOR"}), part({"NO_COOR"})}, true,
       "Dedup: partial files p4 and p5 both hold the unplaced reads (the NO_COOR shard; each part of a split is given "
       "once)"},
      {{part({"c1"}), part({"c2"}), part({"c3", "NO_COOR"}), part({"NO_COOR"})}, true, twice},
      // Merges of calls have no use for the unplaced reads.
      {{part({"c1"}), part({"c2"}), part({"c3"})}, false, ""},
      // Parts of the release before recorded no unplaced reads; beside this one's they
      // are of another version.
      {{recordOf({"c1"}), recordOf({"c2", "c3"})}, true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.records, c.carries), c.message) << c.records.size();
  std::string before = part({"c2", "c3"});
  before.resize(before.find(",Unplaced="));
  EXPECT_EQ(run({part({"c1", "NO_COOR"}), before}, true),
            "Dedup: partial file p2 does not record whether its run was given the unplaced reads, while p1 does: parts "
            "of one split all come from runs of one version");
  EXPECT_EQ(run({before, part({"c1", "NO_COOR"})}, true),
            "Dedup: partial file p2 records whether its run was given the unplaced reads, while p1 does not: parts of "
            "one split all come from runs of one version");
}

// The stretches a format of every base must fill: the part's shards inside its job;
// none for a record of the release before.
TEST(PartFill, APartsDataMustReachTheEndOfEachShardInsideItsJob) {
  const std::vector<std::string> job = {"c1:101-300", "c1:501-600"};
  const std::vector<PartStretch> stretches =
      partStretchesToFill(runRecordOf({"c1:1-550", "c2:1-10"}, {"options: -x 1"}, job));
  ASSERT_EQ(stretches.size(), 2u);
  EXPECT_EQ(stretches[0].contig + ":" + std::to_string(stretches[0].first) + "-" + std::to_string(stretches[0].last),
            "c1:101-300");
  EXPECT_EQ(stretches[1].contig + ":" + std::to_string(stretches[1].first) + "-" + std::to_string(stretches[1].last),
            "c1:501-550");
  EXPECT_EQ(partStretchesToFill(runRecordOf({"c2:1-10"})).size(), 1u);
  EXPECT_TRUE(partStretchesToFill(recordOf({"c2:1-10"})).empty());
  EXPECT_TRUE(partStretchesToFill("").empty());

  struct Case {
    std::vector<std::pair<int64_t, int64_t>> data;  // on c1, in file order
    std::string shortfall;
  } cases[] = {
      {{{101, 200}, {201, 300}, {501, 550}}, ""},
      // Data reaching past a stretch, or into it from a neighbour's record.
      {{{90, 320}, {480, 560}}, ""},
      {{{101, 250}, {501, 550}}, "reach c1:250 only, short of the end of its shard c1:101-300"},
      {{{101, 300}, {501, 549}}, "reach c1:549 only, short of the end of its shard c1:501-550"},
      {{{101, 300}}, "reach no base of its shard c1:501-550"},
      // A hole inside a stretch is not its end.
      {{{101, 150}, {200, 300}, {501, 550}}, ""},
  };
  for (const Case& c : cases) {
    PartFill fill;
    for (const auto& [a, b] : c.data) fill.cover("c1", a, b);
    fill.cover("c2", 1, 10);
    EXPECT_EQ(fill.shortfall(stretches), c.shortfall) << c.data.size();
  }
}

TEST(PartCoverage, PartsOfAnotherRunOrVersionAreRefusedNamingTheFirstDifference) {
  const std::vector<std::string> items = {"options: --emit_mode gvcf", "input A.bam: 100 bytes, checksum 0a0b0c0d"};
  struct Case {
    std::vector<std::string> records;
    std::string message;
  } cases[] = {
      {{runRecordOf({"c1"}, items), runRecordOf({"c2", "c3"}, items)}, ""},
      {{runRecordOf({"c1"}, items), runRecordOf({"c2", "c3"}, {items[0], "input B.bam: 100 bytes, checksum 0a0b0c0e"})},
       "Algo: partial file p2 comes from another run than p1: it has \"input B.bam: 100 bytes, checksum 0a0b0c0e\" "
       "where p1 has \"input A.bam: 100 bytes, checksum 0a0b0c0d\""},
      {{runRecordOf({"c1"}, items), runRecordOf({"c2"}, items),
        runRecordOf({"c3"}, {"options: --emit_mode gvcf --min_base_qual 20", items[1]})},
       "Algo: partial file p3 comes from another run than p1: it has \"options: --emit_mode gvcf --min_base_qual 20\" "
       "where p1 has \"options: --emit_mode gvcf\""},
      {{runRecordOf({"c1"}, items), runRecordOf({"c2", "c3"}, {items[0]})},
       "Algo: partial file p2 comes from another run than p1: it lacks \"input A.bam: 100 bytes, checksum 0a0b0c0d\", "
       "which p1 has"},
      {{runRecordOf({"c1"}, items), runRecordOf({"c2", "c3"}, items, {"c1", "c2"})},
       "Algo: partial file p2 comes from another run than p1: its run's job covers c1:1 to c2:500, that of p1 c1:1 "
       "to c3:200"},
      // Parts of the version before, with and without the job's record.
      {{recordOf({"c1"}), recordOf({"c2", "c3"})}, ""},
      {{recordOf({"c1"}), runRecordOf({"c2", "c3"}, items)},
       "Algo: partial file p2 records the job its run was part of, while p1 does not: parts of one split all come "
       "from runs of one version"},
      {{runRecordOf({"c1"}, items), recordOf({"c2", "c3"})},
       "Algo: partial file p2 does not record the job its run was part of, while p1 does: parts of one split all "
       "come from runs of one version"},
  };
  for (const Case& c : cases) EXPECT_EQ(checkRecords(c.records), c.message) << c.records.back();
}

TEST(PartCoverage, ARecordThatCannotBeReadIsRefused) {
  for (const char* record : {"Regions=\"c1:1-5\"", "Regions=\"c1:1-5\",Genome=\"0-4\"", "Regions=\"c1:5-1\",Genome=\"0-5\"",
                             "Regions=\"c1:1-5,c1:3-4\",Genome=\"0-5,2-4\"", "Regions=\"1-5\",Genome=\"0-5\"",
                             "Regions=\"\",Genome=\"\"",
                             "Regions=\"c1:1-5\",Genome=\"0-5\",Whole=\"c1:1,c1:9\",WholeGenome=\"0-9\"",
                             "Regions=\"c1:1-5\",Genome=\"0-5\",Whole=\"c1:1\",WholeGenome=\"0-9\",Run=\"\"",
                             "Regions=\"c1:1-5\",Genome=\"0-5\",Whole=\"c1:1,c1:9\",WholeGenome=\"0-9\",Run=\"a%2\""}) {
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
