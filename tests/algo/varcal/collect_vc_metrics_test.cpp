/*
 * Checks how variant records are classified, counted and printed as summary and per-sample
 * metrics. The tests follow the path of the data: ALT lists become class bits, sample columns
 * become genotype codes and allele depths, and whole records go through countRecord into the
 * totals. Tally holds the summary, the sample counts and the scratch space that countRecord uses
 * from one record to the next. Ratios are filled in by derive, which runs once counting is done
 * and before a row of counts is printed.
 */
#include "algo/varcal/collect_vc_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace galvorin {
namespace vcmetrics {
namespace {

// The class is the OR of the bits of the single ALT alleles, and alts receives the split list even
// when the class is 0. A dot in the list adds no bit but keeps its place, so G,. is kSnp with two
// entries. The empty allele after the comma in G, differs in length from A and adds kIndel.
// Characters are compared exactly, which makes A to a a SNP.
TEST(VcMetricsClassify, ClassBitsOfAltLists) {
  struct Case {
    const char* ref;
    const char* alt;
    int cls;
    size_t alts;
  };
  // The closing character decides for breakend text: A[chr2:10] is symbolic, while A[chr2:10[
  // comes out as an indel. The empty brackets <> are likewise too short to be symbolic.
  const Case cases[] = {
      {"A", ".", 0, 1},           {"A", "A", 0, 1},          {"A", "G", kSnp, 1},
      {"A", "G,T", kSnp, 2},      {"ACT", "A", kIndel, 1},   {"ACT", "AC,A", kIndel, 2},
      {"AC", "GT", kMnp, 1},      {"A", "<DEL>", kSymbolic, 1}, {"A", ".AC.", kSymbolic, 1},
      {"A", "A[chr2:10]", kSymbolic, 1}, {"A", "A[chr2:10[", kIndel, 1},
      {"A", "G,AT", kSnp | kIndel, 2}, {"A", "<*>", kSymbolic, 1},
      {"A", "<>", kIndel, 1},     {"A", "G,", kSnp | kIndel, 2}, {"A", "G,.", kSnp, 2},
      {"a", "g", kSnp, 1},        {"A", "a", kSnp, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> alts;
    EXPECT_EQ(classifyEvent(c.ref, c.alt, &alts), c.cls) << c.ref << ">" << c.alt;
    EXPECT_EQ(alts.size(), c.alts) << c.ref << ">" << c.alt;
  }
}

// Codes are 0 for no call, 1 for homozygous reference, 2 for homozygous variant and 3 for
// heterozygous. A genotype of two different variant alleles, 2/1, is heterozygous too. A single
// allele or an unreadable one, as in 0/x, counts as no call.
TEST(VcMetricsGenotypes, CodesAndAlleleDepthsPerColumn) {
  std::vector<int> codes;
  genotypeCodes("GT:DP", "0/0:3\t0/1\t1|1:.\t./.:9\t.|.\t1\t2/1\t0/x\t.", codes);
  EXPECT_EQ(codes, (std::vector<int>{1, 3, 2, 0, 0, 0, 3, 0, 0}));
  // Empty text still yields one code, so a record without samples looks like one with a single
  // no-call.
  genotypeCodes("", "", codes);
  EXPECT_EQ(codes, std::vector<int>{0});
  // GT read by its key: not first, last, missing from a column, absent from FORMAT; an
  // empty column does not lend the next one's.
  genotypeCodes("GS:GT", "1/1:0/0\t0/0:1/1\t.:0/1\t1/1", codes);
  EXPECT_EQ(codes, (std::vector<int>{1, 2, 3, 0}));
  genotypeCodes("DP:AD:GT", "3:1,2:0/1\t4:4,0", codes);
  EXPECT_EQ(codes, (std::vector<int>{3, 0}));
  genotypeCodes("DP", "1/1\t0/1", codes);
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  genotypeCodes("GT", "\t0/1", codes);
  EXPECT_EQ(codes, (std::vector<int>{0, 3}));

  std::vector<std::vector<int32_t>> ad;
  // The no-call column gets no depths although it carries 1,0, and an empty or absent AD gives an
  // empty vector. An unreadable entry becomes 0 instead of being dropped, so that 9 keeps index 2
  // and still belongs to the second ALT allele.
  alleleDepths("GT:DP:AD", "0/1:7:3,4\t./.:1:1,0\t1/1:5:\t0/1:5:2,x,9\t0/1", ad);
  ASSERT_EQ(ad.size(), 5u);
  EXPECT_EQ(ad[0], (std::vector<int32_t>{3, 4}));
  EXPECT_TRUE(ad[1].empty());
  EXPECT_TRUE(ad[2].empty());
  EXPECT_EQ(ad[3], (std::vector<int32_t>{2, 0, 9}));
  EXPECT_TRUE(ad[4].empty());
  // The key is compared whole: ADX must not be taken for AD.
  alleleDepths("GT:ADX:DP", "0/1:3,4:5", ad);
  EXPECT_TRUE(ad[0].empty());
  alleleDepths("AD:GT", "3,4:0/1", ad);
  EXPECT_EQ(ad[0], (std::vector<int32_t>{3, 4}));
}

// Runs records through countRecord as a caller would. The constructor fixes how many columns get
// counts of their own, and scratch is shared by successive records, so what one record leaves
// there must not change the next.
struct Tally {
  Counts summary;
  std::vector<SampleCounts> samples;
  CountScratch scratch;
  explicit Tally(size_t n) : samples(n) {}
  void add(const char* ref, const char* alt, const char* filter, const char* samplesText, bool dbSnp = false,
           bool dbIndel = false, const char* format = "GT:AD") {
    RecordView r{ref, alt, filter, format, samplesText, dbSnp, dbIndel};
    countRecord(r, summary, samples, scratch);
  }
};

// The first two records have heterozygous samples, yet even hetCount stays 0: a class 0 record is
// dropped whole, whatever its filter says.
TEST(VcMetricsCount, RecordsThatCountNothing) {
  Tally t(2);
  t.add("A", ".", "LowQual", "0/1\t0/1");  // class 0: not even filtered
  t.add("A", "A", "PASS", "0/1\t0/1");
  t.add("A", "G", "LowQual", "0/0\t0/0");  // every sample 0/0
  const std::string zero = summaryRow(Counts());
  Counts s = t.summary;
  s.derive();
  EXPECT_EQ(summaryRow(s), zero);
  for (SampleCounts& c : t.samples) {
    c.derive();
    EXPECT_EQ(c.hetCount + c.homVarCount, 0);
    EXPECT_EQ(summaryRow(c), zero);
  }
}

TEST(VcMetricsCount, FiltersSingletonsAndCarriers) {
  Tally t(3);
  // PASS inside a longer list does not pass; the records that pass here have PASS or a dot as the
  // entire filter.
  t.add("A", "G", "PASS;LowQual", "0/1\t0/0\t1/1");     // filtered SNP: S1 and S3
  t.add("A", "G", "pass", "0/1\t0/0\t0/0");             // lower-case pass is a filter
  t.add("A", "AT", "q10", "0/0\t0/1\t./.");            // filtered indel
  t.add("AC", "GT", "q10", "0/1\t0/0\t0/0");           // filtered MNP: nothing
  t.add("A", "G", ".", "./.\t./.\t./.");                // counted in the summary only
  t.add("A", "C", "PASS", "0/1\t0/0\t./.");             // singleton of S1
  t.add("A", "C", "PASS", "0/0\t1/1\t0/0");             // AC 2: no singleton
  t.add("AC", "GT", "PASS", "0/0\t0/0\t0/1");           // MNP: het count and singleton only
  EXPECT_EQ(t.summary.filteredSnps, 2);
  EXPECT_EQ(t.summary.filteredIndels, 1);
  EXPECT_EQ(t.samples[0].filteredSnps, 2);
  EXPECT_EQ(t.samples[2].filteredSnps, 1);
  EXPECT_EQ(t.samples[1].filteredIndels, 1);
  // The three are the all-no-call record and the two A to C records. The filtered ones are kept
  // out of this total.
  EXPECT_EQ(t.summary.totalSnps, 3);
  EXPECT_EQ(t.samples[0].totalSnps, 1);
  EXPECT_EQ(t.samples[1].totalSnps, 1);
  EXPECT_EQ(t.samples[2].totalSnps, 0);
  // A singleton needs an allele count of 1 over all samples: 0/1 in one sample gives 1, a lone 1/1
  // gives 2. The two are the A to C of S1 and the MNP of S3.
  EXPECT_EQ(t.summary.numSingletons, 2);
  EXPECT_EQ(t.samples[0].numSingletons, 1);
  EXPECT_EQ(t.samples[1].numSingletons, 0);
  EXPECT_EQ(t.samples[2].numSingletons, 1);
  EXPECT_EQ(t.samples[2].hetCount, 1);
  EXPECT_EQ(t.samples[1].homVarCount, 1);
}

// Multi-allelic SNPs and complex indels have totals of their own and stay out of totalSnps and
// totalIndels. The two dbSNP flags are also kept apart, each one telling only about its own kind
// of variant.
TEST(VcMetricsCount, SnpClassesIndelsAndDbsnp) {
  Tally t(1);
  t.add("A", "G", ".", "0/1", true);    // dbSNP transition
  t.add("a", "g", ".", "0/1", false);   // lower case: a transversion
  t.add("C", "T", ".", "0/1");          // novel transition
  t.add("A", "G,T", ".", "1/2", true);  // multi-allelic SNP in dbSNP
  t.add("ACT", "A", ".", "0/1", false, true);
  t.add("A", "ACC", ".", "1/1");
  t.add("ACT", "AC,A", ".", "1/2", false, true);  // complex
  t.add("CA", "GAT", ".", "0/1");                 // unanchored: complex
  t.add("AC", "A", ".", "0/1", true, false);      // a SNP entry does not make an indel known
  const Counts& s = t.summary;
  EXPECT_EQ(s.totalSnps, 3);
  EXPECT_EQ(s.numInDbSnp, 1);
  EXPECT_EQ(s.dbsnpTransitions, 1);
  EXPECT_EQ(s.novelTransitions, 1);
  EXPECT_EQ(s.novelTransversions, 1);
  EXPECT_EQ(s.totalMultiallelicSnps, 1.0);
  EXPECT_EQ(s.numInDbSnpMultiallelic, 1.0);
  // Two deletions, ACT to A and AC to A, and one insertion, A to ACC; only the first is known.
  EXPECT_EQ(s.totalIndels, 3);
  EXPECT_EQ(s.numInDbSnpIndels, 1);
  EXPECT_EQ(s.dbsnpDeletions, 1);
  EXPECT_EQ(s.novelInsertions, 1);
  EXPECT_EQ(s.novelDeletions, 1);
  EXPECT_EQ(s.totalComplexIndels, 2.0);
  EXPECT_EQ(s.numInDbSnpComplexIndels, 1.0);
  EXPECT_EQ(t.samples[0].totalComplexIndels, 2.0);
}

TEST(VcMetricsCount, DbsnpFlagsFromSameStartOrACoveringIndel) {
  // The second field is an exclusive end: the deletion with end 12 covers a record at 11 but not
  // one at 12.
  const KnownSite known[] = {{9, 12, "GACT", "G"}, {10, 11, "A", "C"}, {20, 21, "A", "AT"}, {30, 31, "A", "G"}};
  struct Case {
    uint32_t start;
    bool snp, indel;
  };
  // 10: the SNP at 10 and the deletion from 9 that covers it; 11: only the deletion;
  // 12: past its end; 20: an indel; 31: nothing at or over it.
  const Case cases[] = {{10, true, true}, {11, false, true}, {12, false, false}, {20, false, true},
                        {30, true, false}, {31, false, false}, {9, false, true}};
  for (const Case& c : cases) {
    // A fresh record for each case starts with both flags unset, so no flag is carried over from
    // the case before.
    RecordView r{"A", "G", ".", "GT", "0/1"};
    dbsnpFlags(c.start, std::begin(known), std::end(known), r);
    EXPECT_EQ(r.inDbsnpSnp, c.snp) << c.start;
    EXPECT_EQ(r.inDbsnpIndel, c.indel) << c.start;
  }
}

TEST(VcMetricsCount, ExtraSampleColumnsCountInTheSummaryOnly) {
  Tally t(1);
  t.add("A", "G", ".", "0/0\t0/1\t1/1");
  EXPECT_EQ(t.summary.totalSnps, 1);
  EXPECT_EQ(t.samples.size(), 1u);
  EXPECT_EQ(t.samples[0].totalSnps, 0);
  Tally none(0);
  none.add("A", "G", ".", "");  // no sample columns: one no-call code, still counted
  EXPECT_EQ(none.summary.totalSnps, 1);
}

TEST(VcMetricsTables, ExampleRowsAndFormats) {
  Tally t(2);
  t.add("A", "G", ".", "", true);
  t.add("A", "C", ".", "", true);
  t.add("C", "T", ".", "");
  Counts s = t.summary;
  s.derive();
  const std::string row = summaryRow(s);
  // The fifth column is the known share of the SNPs, 2 / 3, printed with six significant digits.
  EXPECT_EQ(row.substr(0, 25), "3\t2\t1\t0\t0.666667\t1\t0\t0\t0\t");
  EXPECT_EQ(row, "3\t2\t1\t0\t0.666667\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t");
  EXPECT_EQ(summaryTitle().back(), '\t');
  EXPECT_EQ(detailTitle().substr(0, 31), "SAMPLE_ALIAS\tHET_HOMVAR_RATIO\tT");

  SampleCounts a;
  a.hetCount = 5, a.homVarCount = 2, a.refAlleleDepth = 50, a.altAlleleDepth = 30;
  a.derive();
  EXPECT_EQ(a.hetHomvarRatio, 2.5);
  // The share of reference reads, 50 / (50 + 30).
  EXPECT_EQ(a.snpReferenceBias, 0.625);
  EXPECT_EQ(detailRow("s1", a).substr(0, 7), "s1\t2.5\t");
  SampleCounts b;
  b.hetCount = 5;
  // With no homozygous variant the ratio would divide by zero; it is reported as 0.
  b.derive();
  EXPECT_EQ(b.hetHomvarRatio, 0.0);

  Tally ad(2);
  ad.add("A", "G", ".", "0/1:30,10\t0/1:20,20");
  ad.add("A", "G", ".", "0/1:5\t1/1:0,9");  // short AD and a hom-var: left out
  // Only the two complete heterozygous depths count: 30 + 20 reference and 10 + 20 alternate
  // reads.
  EXPECT_EQ(ad.summary.refAlleleDepth, 50);
  EXPECT_EQ(ad.summary.altAlleleDepth, 30);
  Counts big;
  // Seven digits do not fit into six significant ones, so the value is written in exponent form.
  big.totalMultiallelicSnps = 1234567;
  big.totalSnps = 3, big.numInDbSnp = 1;
  big.derive();
  const std::string r = summaryRow(big);
  EXPECT_NE(r.find("\t0.333333\t"), std::string::npos) << r;
  EXPECT_NE(r.find("\t1.23457e+06\t"), std::string::npos) << r;
}

}  // namespace
}  // namespace vcmetrics
}  // namespace galvorin
