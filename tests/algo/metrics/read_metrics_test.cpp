// Accumulator tests of the read metrics: each table row drives one rule with a read
// or two built in memory and checks the count it must change.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/alignment_summary.h"
#include "algo/metrics/quality_metrics.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;

// Gives the raw bytes of one BAM auxiliary field: two tag characters, the type letter C for an
// unsigned byte, then the value itself as one byte. intTag("MQ", 10) is therefore four bytes long
// and ends in byte 10, not in the digits "10". The tag needs at least two characters, as exactly
// two are copied from it.
std::string intTag(const char* tag, uint8_t v) { return std::string(tag, 2) + 'C' + static_cast<char>(v); }

// The reference window every AlignmentSummary test reads against: 40 bases from 100.
const std::string kRef = "ACGTACGTACGTACGTACGTCCCCCCCCCCACGTACGTAC";
// Position 100 is index 0 of kRef, so the ten C at indexes 20 to 29 are positions 120 to 129.
// Moving the start or editing the string shifts the expected counts of the mismatch, median and
// chimera rows.
constexpr Locus kRefStart = 100;

// A fresh metric for each table row, so no count carries over from one case to the next. The
// factory has to stay declared before m: members are initialized in declaration order and m's
// initializer calls factory.create(). The static_cast is unchecked and relies on this factory
// making AlignmentSummaryMetric objects.
struct Summary {
  AlignmentSummaryMetricFactory factory{defaultAdapters()};
  std::unique_ptr<AlignmentSummaryMetric> m{static_cast<AlignmentSummaryMetric*>(factory.create())};
  // Builds the read and hands the metric a pointer to it for this one call; the read is released
  // when add returns. A test passes its own ref to change what lies under the read, while the
  // window start stays kRefStart.
  void add(const ReadSpec& s, const std::string& ref = kRef) {
    auto r = makeRead(s);
    m->addRead(r.get(), ref, kRefStart);
  }
};

// The set holds the 16-base windows of each adapter along with their reverse complements, and
// equal entries count once. The 17-base row shows both effects: its first window is its own
// reverse complement and gives one entry, its second gives two, so 3 in all.
TEST(AdapterKmers, DefaultsAndWindowsWithN) {
  // This total depends on the whole default adapter list, so adding, removing or editing an
  // adapter there changes it.
  EXPECT_EQ(adapterKmers(defaultAdapters()).size(), 244u);
  struct Case {
    std::vector<std::string> adapters;
    size_t kmers;
  } cases[] = {
      {{"ACGTACGTACGTACG"}, 0},                           // 15 characters: no window
      {{"AAAAAAAAAAAAAAAA"}, 2},                          // itself and TTTT...
      {{"AAAAAAAANAAAAAAA"}, 2},                          // one N is allowed
      {{"AAAANAAAANAAAAAA"}, 0},                          // two are not
      {{"AAAAAAAAAAAAAAAA", ""}, 2},                      // an empty adapter adds nothing
      {{"ACGTACGTACGTACGTA"}, 3},                         // two windows; the first is its own reverse complement
      {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(adapterKmers(c.adapters).size(), c.kmers) << ::testing::PrintToString(c.adapters);
}

TEST(AlignmentSummary, AdapterReadsNeedSixteenBasesAndAllowOneDifference) {
  struct Case {
    std::string bases;
    int64_t adapter;
  } cases[] = {
      {"AATGATACGGCGACCA", 1},   // first window of adapter 1
      {"AATGATACGGCGACCT", 1},   // one difference
      {"AATGATACGGCGACTT", 0},   // two
      {"AATGATACGGCGACC", 0},    // 15 bases
      {"aatgatacggcgacca", 0},   // case-sensitive
  };
  for (const auto& c : cases) {
    Summary s;
    ReadSpec r;
    r.flag = bamflag::kUnmapped;
    // An unmapped read has no CIGAR to take a length from, so the length is set from the bases.
    r.cigar = "";
    r.length = static_cast<int32_t>(c.bases.size());
    r.bases = c.bases;
    s.add(r);
    s.m->finalize();
    EXPECT_EQ(s.m->adapterReads, c.adapter) << c.bases;
    // pctAdapter is a fraction, not a percentage: with one read per Summary it is 0/1 or 1/1 and
    // so equals the adapter count.
    EXPECT_EQ(s.m->pctAdapter, static_cast<double>(c.adapter)) << c.bases;
  }
}

// The rows tell apart a base that is a mismatch and a base that is not compared at all. A forward
// T over C leaves both numbers: 0 mismatches in 9 compared bases, with 10 still aligned. On the
// reverse strand the same T is an ordinary mismatch, 1 in 10. In the last row six reference bases
// are real and the other four are NUL, which gives 4 mismatches.
TEST(AlignmentSummary, MismatchRules) {
  // Reference 120..129 is all C; the read's T there is a conversion on the forward
  // strand only. Past the window end (NUL bytes) every base mismatches.
  struct Case {
    const char* what;
    uint16_t flag;
    int32_t pos;
    std::string bases;
    std::string ref;
    int64_t mismatches, mismatchBases, alignedBases;
  } cases[] = {
      {"match", 0, 100, "ACGTACGTAC", kRef, 0, 10, 10},
      {"one substitution", 0, 100, "ACGTTCGTAC", kRef, 1, 10, 10},
      {"forward C>T", 0, 120, "CCCCTCCCCC", kRef, 0, 9, 10},
      {"reverse C>T", bamflag::kReverse, 120, "CCCCTCCCCC", kRef, 1, 10, 10},
      {"past the contig end", 0, 100, "ACGTACGTAC", std::string("ACGTAC") + std::string(34, '\0'), 4, 10, 10},
  };
  for (const auto& c : cases) {
    Summary s;
    ReadSpec r;
    r.flag = c.flag;
    r.pos = c.pos;
    r.bases = c.bases;
    s.add(r, c.ref);
    EXPECT_EQ(s.m->mismatches, c.mismatches) << c.what;
    EXPECT_EQ(s.m->mismatchBases, c.mismatchBases) << c.what;
    EXPECT_EQ(s.m->pfAlignedBases, c.alignedBases) << c.what;
    // The conversion skipped in the mismatch numbers still counts here, so this equals the aligned
    // bases in every row.
    EXPECT_EQ(s.m->pfHqAlignedQ20Bases, c.alignedBases) << c.what;
  }
}

// The value 255 is judged base by base, not only when the whole read lacks qualities: in the mixed
// row 20, 254, 40 and 30 pass, and both 255 entries are left out, which gives 4. Mapping quality
// acts separately: at 19 the ten bases stay aligned but none is HQ, so their quality of 40 adds
// nothing.
TEST(AlignmentSummary, Q20BasesNeedAQualityAboveNineteen) {
  // 255 marks a read stored without qualities: its bases stay aligned and HQ, but it
  // has no quality to pass the threshold, so it adds no Q20 base (an unsigned compare
  // alone would count all of them).
  struct Case {
    const char* what;
    std::vector<uint8_t> quals;
    uint8_t mapq;
    int64_t hqBases, q20;
  } cases[] = {
      {"no qualities", std::vector<uint8_t>(10, 255), 60, 10, 0},
      {"at the threshold", std::vector<uint8_t>(10, 19), 60, 10, 0},
      {"just above", std::vector<uint8_t>(10, 20), 60, 10, 10},
      {"mixed", {20, 19, 255, 254, 40, 0, 2, 30, 19, 255}, 60, 10, 4},
      {"not HQ", std::vector<uint8_t>(10, 40), 19, 0, 0},
  };
  for (const auto& c : cases) {
    Summary s;
    ReadSpec r;
    r.quals = c.quals;
    r.mapq = c.mapq;
    s.add(r);
    EXPECT_EQ(s.m->pfAlignedBases, 10) << c.what;
    EXPECT_EQ(s.m->pfHqAlignedBases, c.hqBases) << c.what;
    EXPECT_EQ(s.m->pfHqAlignedQ20Bases, c.q20) << c.what;
  }
}

// The three counts narrow step by step: secondary and supplementary reads are dropped before the
// first, a QC-fail read stops after the total, and an unmapped read stops after the PF count.
TEST(AlignmentSummary, FlagsDecideWhatCounts) {
  struct Case {
    const char* what;
    uint16_t flag;
    int64_t total, pf, aligned;
  } cases[] = {
      {"secondary", bamflag::kSecondary, 0, 0, 0},
      {"supplementary", bamflag::kSupplementary, 0, 0, 0},
      {"qc fail", bamflag::kQcFail, 1, 0, 0},
      {"unmapped", bamflag::kUnmapped, 1, 1, 0},
      {"aligned", 0, 1, 1, 1},
  };
  for (const auto& c : cases) {
    Summary s;
    ReadSpec r;
    r.flag = c.flag;
    // The two N at the end give exactly two entries in cycleCounts, which holds only cycles that
    // had a no-call. QC-fail and unmapped reads add them too.
    r.bases = "ACGTACGTNN";
    s.add(r);
    EXPECT_EQ(s.m->totalReads, c.total) << c.what;
    EXPECT_EQ(s.m->pfReads, c.pf) << c.what;
    EXPECT_EQ(s.m->pfReadsAligned, c.aligned) << c.what;
    // No-calls count at their cycle for every primary read, never for the others.
    EXPECT_EQ(s.m->cycleCounts.size(), c.total ? 2u : 0u) << c.what;
  }
}

// Paired and unpaired reads become candidates by different rules. For a pair the mate's MQ tag
// decides when it is present, and the read's own mapping quality does not, so mapq 0 without MQ
// still counts. An unpaired read is judged by its own mapping quality, and its SA tag makes it a
// chimera. For a reverse read covering 100 to 109, a mate starting at 110 lies past its end and is
// chimeric, while one at 109 is not.
TEST(AlignmentSummary, Chimeras) {
  struct Case {
    const char* what;
    uint16_t flag;
    int32_t mtid, mpos, isize;
    uint8_t mapq;
    std::string aux;
    int64_t candidates, chimeras;
  } cases[] = {
      {"proper FR pair", bamflag::kPaired | bamflag::kMateReverse, 0, 200, 200, 60, "", 1, 0},
      {"same strand", bamflag::kPaired, 0, 200, 200, 60, "", 1, 1},
      {"insert too long", bamflag::kPaired | bamflag::kMateReverse, 0, 200000, 200001, 60, "", 1, 1},
      {"other contig", bamflag::kPaired | bamflag::kMateReverse, 1, 200, 0, 60, "", 1, 1},
      {"reverse, mate at its end", bamflag::kPaired | bamflag::kReverse, 0, 110, -10, 60, "", 1, 1},
      {"reverse, mate before its end", bamflag::kPaired | bamflag::kReverse, 0, 109, -10, 60, "", 1, 0},
      {"no MQ, mapq 0: still a candidate", bamflag::kPaired | bamflag::kMateReverse, 0, 200, 200, 0, "", 1, 0},
      {"MQ 10: no candidate", bamflag::kPaired | bamflag::kMateReverse, 0, 200, 200, 60, intTag("MQ", 10), 0, 0},
      {"unpaired with SA", 0, -1, -1, 0, 60, testing_reads::zTag("SA", "chr2,5,+,10M,60,0;"), 1, 1},
      {"unpaired, low mapq", 0, -1, -1, 0, 19, testing_reads::zTag("SA", "chr2,5,+,10M,60,0;"), 0, 0},
  };
  for (const auto& c : cases) {
    Summary s;
    ReadSpec r;
    r.flag = c.flag;
    r.mtid = c.mtid;
    r.mpos = c.mpos;
    r.isize = c.isize;
    r.mapq = c.mapq;
    r.aux = c.aux;
    s.add(r);
    EXPECT_EQ(s.m->chimeraCandidates, c.candidates) << c.what;
    EXPECT_EQ(s.m->chimeras, c.chimeras) << c.what;
  }
}

TEST(AlignmentSummary, BadCyclesAtEightyPercentAndMedian) {
  Summary s;
  // Five reads; four carry N at offset 0 (cycle 1: 80 %), three at offset 1 (60 %).
  for (int i = 0; i < 5; ++i) {
    ReadSpec r;
    // An N counts as a mismatch too, so the first three reads have 2 each and the fourth has 1,
    // its C matching the reference. The remaining eight bases match at the default position.
    r.bases = std::string(i < 4 ? "N" : "A") + (i < 3 ? "N" : "C") + "GTACGTAC";
    r.mapq = i == 4 ? 10 : 60;  // not HQ: one entry at 0
    s.add(r);
  }
  // The bad cycles and the median are read only after finalize, once all reads are in, as both
  // depend on the whole set of reads.
  s.m->finalize();
  EXPECT_EQ(s.m->badCycles, 1);
  // HQ mismatch counts 2, 2, 2, 1 and 0 (the low-mapq read): median 2.
  EXPECT_DOUBLE_EQ(s.m->pfHqMedianMismatches, 2.0);

  Summary even;  // counts 1 and 0: (0 + 1) / 2
  ReadSpec a;
  // The first base is T over a reference A, so it is a plain mismatch and not the C to T change
  // that forward reads are excused.
  a.bases = "TCGTACGTAC";
  even.add(a);
  ReadSpec b;
  even.add(b);
  even.m->finalize();
  EXPECT_DOUBLE_EQ(even.m->pfHqMedianMismatches, 0.5);
}

// Which rows are printed depends on the categories that received reads. The three pair rows appear
// together once a first-of-pair read was seen; UNPAIRED appears when it has reads or when there
// are no pair rows, so the table is never empty.
TEST(AlignmentSummary, CategoryRows) {
  using Multi = MultiCategoryReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricFactory>;
  struct Case {
    const char* what;
    std::vector<uint16_t> flags;
    std::vector<std::string> rows;
  } cases[] = {
      {"no reads", {}, {"UNPAIRED"}},
      {"unpaired only", {0}, {"UNPAIRED"}},
      {"pairs only", {0x41, 0x81}, {"FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"}},
      {"both", {0x41, 0x81, 0}, {"FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR", "UNPAIRED"}},
      {"no first-of-pair flag", {0x81, 0x1}, {"UNPAIRED"}},
      {"secondary only", {0x100}, {"UNPAIRED"}},
  };
  for (const auto& c : cases) {
    AlignmentSummaryMetricFactory f(defaultAdapters());
    Multi m(f);
    for (uint16_t flag : c.flags) {
      ReadSpec r;
      r.flag = flag;
      auto read = makeRead(r);
      m.addRead(read.get(), kRef, kRefStart);
    }
    m.finalize();
    std::vector<std::vector<std::string>> lines;
    m.lines(lines);
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> rows;
    // Only the category name, the text before the first tab, is compared here.
    for (const auto& l : lines[0]) rows.push_back(l.substr(0, l.find('\t')));
    EXPECT_EQ(rows, c.rows) << c.what;
    if (c.what == std::string("no first-of-pair flag")) {
      // Both reads are counted, and the one with neither end flag (0x1) goes to second of pair.
      // With no first-of-pair read the pair rows are still withheld, so the printed table is a
      // lone UNPAIRED row with 0 reads.
      EXPECT_EQ(m.category(kSecondOfPair).totalReads, 2);
      EXPECT_EQ(m.category(kPair).totalReads, 2);
      EXPECT_EQ(lines[0][0].substr(0, 11), "UNPAIRED\t0\t");
    }
  }
}

// ------------------------------------------------------------------ per-read quality metrics

std::vector<std::string> tableOf(ReadMetrics& m) {
  // Finalizes the metric itself, so a test calls this after its last read. A metric with nothing
  // to report still has to give one, possibly empty, group of lines; with no group at all at(0)
  // throws.
  m.finalize();
  std::vector<std::vector<std::string>> lines;
  m.lines(lines);
  return lines.at(0);
}

// Reverse qualities are turned round before averaging: 2, 4, 6 become 6, 4, 2, so cycle 1 is (10 +
// 6) / 2 = 8 and cycle 3 is (30 + 2) / 2 = 16. Second-of-pair cycles are numbered after the
// longest read of either end, here 4, and so start at 5. No first-of-pair read reaches cycle 4,
// which leaves 0/0 there.
TEST(MeanQualityByCycle, ReverseCyclesSecondOfPairBlockAndNaN) {
  ReadSelection sel;
  sel.pfReadsOnly = true;
  MeanQualityByCycleMetric m(&sel);
  ReadSpec fwd;
  fwd.cigar = "3M";
  fwd.quals = {10, 20, 30};
  ReadSpec rev = fwd;
  rev.flag = bamflag::kReverse;
  rev.quals = {2, 4, 6};
  ReadSpec second;  // 4 bases: longer than every first-of-pair read
  second.flag = bamflag::kPaired | bamflag::kRead2;
  second.cigar = "4M";
  second.quals = {1, 1, 1, 1};
  ReadSpec failed = fwd;
  failed.flag = bamflag::kQcFail;
  ReadSpec noQual = fwd;
  noQual.quals = {255, 255, 255};
  for (const ReadSpec* s : {&fwd, &rev, &second, &failed, &noQual}) {
    auto r = makeRead(*s);
    m.addRead(r.get(), "", 0);
  }
  EXPECT_EQ(m.readCount(), 4);  // the read without qualities counts, the QC-fail one does not
  const std::vector<std::string> expect = {
      "1\t8.000000\t", "2\t12.000000\t", "3\t16.000000\t", "4\t-nan\t",
      "5\t1.000000\t", "6\t1.000000\t", "7\t1.000000\t", "8\t1.000000\t"};
  std::vector<std::string> got = tableOf(m);
  for (auto& l : got)
    if (l == "4\tnan\t") l = "4\t-nan\t";  // printf spells 0/0 either way
  EXPECT_EQ(got, expect);
}

// Of the first read, the N takes its quality 2 out of the table, leaving 30 twice and 40 once. The
// read without qualities raises readCount but no row, and the secondary read does neither.
TEST(QualDistribution, NoCallsAndMissingQualitiesAddNothing) {
  ReadSelection sel;
  sel.pfReadsOnly = true;
  QualityDistributionMetric m(&sel);
  ReadSpec a;
  a.cigar = "4M";
  a.bases = "ACNG";
  a.quals = {30, 30, 2, 40};
  ReadSpec missing = a;
  missing.quals = {255, 255, 255, 255};
  ReadSpec secondary = a;
  secondary.flag = bamflag::kSecondary;
  for (const ReadSpec* s : {&a, &missing, &secondary}) {
    auto r = makeRead(*s);
    m.addRead(r.get(), "", 0);
  }
  EXPECT_EQ(m.readCount(), 2);
  EXPECT_EQ(tableOf(m), (std::vector<std::string>{"30\t2\t", "40\t1\t"}));

  // The read is given no OQ tag, so a metric told to use original qualities finds none. It then
  // reports one empty title and no rows, rather than falling back to the stored qualities 30 and
  // 40.
  ReadSelection oq = sel;
  oq.useOQ = true;
  QualityDistributionMetric empty(&oq);
  auto r = makeRead(a);
  empty.addRead(r.get(), "", 0);
  std::vector<std::string> titles;
  empty.titles(titles);
  EXPECT_EQ(titles, std::vector<std::string>{""});
  EXPECT_TRUE(tableOf(empty).empty());
}

// The columns after the cycle are A, C, G, T and N. The reverse read ACGR is walked backwards as
// R, G, C, A and lands in cycles 5 to 8, after the four of the first end; complementing it would
// put C, G and T in cycles 6 to 8 instead.
TEST(BaseDistributionByCycle, ReverseReadsCountAtReversedCyclesUncomplemented) {
  ReadSelection sel;
  BaseDistributionByCycleMetric m(&sel);
  ReadSpec f;
  f.cigar = "4M";
  f.bases = "ACGN";
  ReadSpec r = f;
  r.flag = bamflag::kReverse | bamflag::kPaired | bamflag::kRead2;
  r.bases = "ACGR";  // an IUPAC code counts as N
  for (const ReadSpec* s : {&f, &r}) {
    auto read = makeRead(*s);
    m.addRead(read.get(), "", 0);
  }
  EXPECT_EQ(tableOf(m), (std::vector<std::string>{
                            "1\t1\t100.000000\t0.000000\t0.000000\t0.000000\t0.000000\t",
                            "1\t2\t0.000000\t100.000000\t0.000000\t0.000000\t0.000000\t",
                            "1\t3\t0.000000\t0.000000\t100.000000\t0.000000\t0.000000\t",
                            "1\t4\t0.000000\t0.000000\t0.000000\t0.000000\t100.000000\t",
                            "2\t5\t0.000000\t0.000000\t0.000000\t0.000000\t100.000000\t",
                            "2\t6\t0.000000\t0.000000\t100.000000\t0.000000\t0.000000\t",
                            "2\t7\t0.000000\t100.000000\t0.000000\t0.000000\t0.000000\t",
                            "2\t8\t100.000000\t0.000000\t0.000000\t0.000000\t0.000000\t",
                        }));
}

TEST(QualityYield, ThresholdsPfAndYieldTruncatedAfterMerge) {
  QualityYieldConfig cfg;
  QualityYieldMetric a(&cfg), b(&cfg);
  ReadSpec r100;
  r100.cigar = "100M";
  r100.quals.assign(100, 0);
  r100.quals[0] = 19;  // a sum of 39 over both shards: yield 1, not 0 + 0
  r100.quals[1] = 29;
  r100.quals[2] = 30;
  ReadSpec r101 = r100;
  r101.cigar = "101M";
  r101.flag = bamflag::kQcFail;
  // The copied 19, 29 and 30 are wiped by assign before the 20 is set, so this read brings a
  // single nonzero quality.
  r101.quals.assign(101, 0);
  r101.quals[0] = 20;
  ReadSpec sec = r100;
  sec.flag = bamflag::kSecondary;
  ReadSpec noQual = r100;
  noQual.quals.assign(100, 255);
  auto x = makeRead(r100), y = makeRead(r101), z = makeRead(sec), w = makeRead(noQual);
  a.addRead(x.get(), "", 0);
  b.addRead(y.get(), "", 0);
  b.addRead(z.get(), "", 0);
  b.addRead(w.get(), "", 0);
  // Merging comes before finalize, and b is never finalized: the yields and the mean read length
  // are integer divisions that belong on the merged sums.
  a.merge(b);
  a.finalize();
  using Q = QualityYieldMetric;
  // The secondary read is left out. The read without qualities still counts as a PF read with 100
  // bases, but its 255 values reach neither the Q20 counts nor the yields.
  EXPECT_EQ(a.value(Q::kTotalReads), 3);
  EXPECT_EQ(a.value(Q::kPfReads), 2);
  EXPECT_EQ(a.value(Q::kReadLength), 100);  // 301 / 3
  EXPECT_EQ(a.value(Q::kTotalBases), 301);
  EXPECT_EQ(a.value(Q::kPfBases), 200);
  EXPECT_EQ(a.value(Q::kQ20Bases), 3);    // 29, 30 and the QC-fail read's 20
  EXPECT_EQ(a.value(Q::kPfQ20Bases), 2);
  EXPECT_EQ(a.value(Q::kQ30Bases), 1);
  // The yield sums every present quality, including the 19 that is no Q20 base, and truncates: 98
  // / 20 = 4 in all and 78 / 20 = 3 for PF reads.
  EXPECT_EQ(a.value(Q::kQ20Yield), (19 + 29 + 30 + 20) / 20);
  EXPECT_EQ(a.value(Q::kPfQ20Yield), (19 + 29 + 30) / 20);

  QualityYieldConfig withSecondary;
  withSecondary.includeSecondary = true;
  QualityYieldMetric c(&withSecondary);
  // The same secondary read that b ignored is counted once the config includes secondary reads,
  // and the count can be read without finalize.
  c.addRead(z.get(), "", 0);
  EXPECT_EQ(c.value(Q::kTotalReads), 1);
}

// Merging through the common base must check the other object's class, since the counters of two
// metric classes do not correspond. Both directions are tried because each class does its own
// check.
TEST(ReadMetricsMerge, OtherClassIsRefused) {
  ReadSelection sel;
  QualityYieldConfig cfg;
  QualityYieldMetric q(&cfg);
  QualityDistributionMetric d(&sel);
  EXPECT_THROW(q.merge(d), std::bad_cast);
  EXPECT_THROW(d.merge(q), std::bad_cast);
}

}  // namespace
}  // namespace galvorin
