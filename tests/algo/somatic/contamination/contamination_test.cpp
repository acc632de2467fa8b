// ContaminationAssessment: the population field, the genotype test, the site index, the
// likelihood terms, p, trimming, the interval and the options of the constructor.
#include "algo/somatic/contamination/contamination_assessment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/somatic/contamination/contamination_pileup.h"
#include "base/qual_tables.h"

namespace galvorin {
namespace {

using namespace contamination;

// A row of the parser table: the INFO text, the result the parser must return, and the alleles and
// frequency it must fill in. In rows with ok false the last three fields are fillers, because the
// loop goes on to the next row before comparing them.
struct PopCase {
  const char* info;
  bool ok;
  char major, minor;
  double maf;
};

TEST(ContaminationPopulationField, Table) {
  const PopCase cases[] = {
      {"CEU={A=0.7,G=0.3}", true, 'A', 'G', 0.3},
      {"CEU={A=0.3,G=0.7}", true, 'G', 'A', 0.3},
      {"CEU={A=0.5,G=0.5}", true, 'G', 'A', 0.5},  // exactly 0.5 keeps the first allele minor
      {"CEU:{A=0.2,G=0.8}", true, 'G', 'A', 0.2},  // any one character before '{'
      {"XCEU={A=0.2,G=0.8}", true, 'G', 'A', 0.2}, // matches inside a longer name
      {"DP=10;CEU={C=0.9,T=0.1};YRI={C=0.5,T=0.5}", true, 'C', 'T', 0.1},
      {"CEU{A=0.2,G=0.8}", false, 0, 0, 0},        // no character between name and '{'
      {"CEU={A,G}", false, 0, 0, 0},               // no '=' before the ','
      {"CEU={A=0.2}", false, 0, 0, 0},             // no ','
      {"CEU={A=0.2,G=0.8", false, 0, 0, 0},        // no '}'
      {"YRI={A=0.2,G=0.8}", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      // The first occurrence is too far from its '{': the search goes on after it.
      {"CEUX_long={A=0.4,C=0.6};CEU={T=0.9,G=0.1}", true, 'T', 'G', 0.1},
  };
  for (const PopCase& c : cases) {
    PopulationAlleles a;
    SCOPED_TRACE(c.info);
    // ASSERT leaves the test at the first row whose result differs, so the alleles of a failed
    // parse are not compared.
    ASSERT_EQ(parsePopulationField(c.info, "CEU", a), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(a.major, c.major);
    EXPECT_EQ(a.minor, c.minor);
    // The tolerance admits a frequency obtained by subtraction: 1 - 0.7 in doubles is about
    // 5.6e-17 away from 0.3.
    EXPECT_NEAR(a.maf, c.maf, 1e-15);
  }
}

TEST(ContaminationPopulationField, InfoTextUnchanged) {
  std::string info = "CEU={A=0.7,G=0.3};AF=0.1";
  // The parser is handed the string's own buffer, so a terminator written into it while splitting
  // would show up against this copy.
  const std::string before = info;
  PopulationAlleles a;
  ASSERT_TRUE(parsePopulationField(info.c_str(), "CEU", a));
  EXPECT_EQ(info, before);
}

TEST(ContaminationGenotype, OnlyExactHomAlt) {
  EXPECT_TRUE(isHomAltGenotype("GT", "1/1"));
  EXPECT_TRUE(isHomAltGenotype("GT:AD:DP", "1/1:0,30:30"));
  // The index of GT in the format column picks the colon-separated value: GT is second here, so
  // the value after the first colon counts, and it ends at the tab.
  EXPECT_TRUE(isHomAltGenotype("AD:GT", "0,30:1/1\tother"));
  EXPECT_TRUE(isHomAltGenotype("GT", "1/1\t0/0"));  // the first sample column only
  // The comparison is with the exact text 1/1, so the phased form of the same genotype is refused.
  EXPECT_FALSE(isHomAltGenotype("GT", "1|1"));
  EXPECT_FALSE(isHomAltGenotype("GT", "0/1"));
  EXPECT_FALSE(isHomAltGenotype("GT", "1/1/1"));
  EXPECT_FALSE(isHomAltGenotype("GT", "2/2"));
  EXPECT_FALSE(isHomAltGenotype("AD:DP", "1/1:3"));
  EXPECT_FALSE(isHomAltGenotype("AD:GT", "1/1"));  // no value at the GT index
  EXPECT_FALSE(isHomAltGenotype("GT", "0/0\t1/1"));
}

TEST(ContaminationSparseEvents, CountsBelowAndRanges) {
  SparseEvents ev;
  ev.init(100, 110, {101, 105, 109});
  EXPECT_EQ(ev.getEventCntBefore(100), 0u);
  // The count is of events strictly below the position: the event at 101 is not yet counted at 101
  // but is at 102.
  EXPECT_EQ(ev.getEventCntBefore(101), 0u);
  EXPECT_EQ(ev.getEventCntBefore(102), 1u);
  EXPECT_EQ(ev.getEventCntBefore(106), 2u);
  // The end of the range may be queried although it lies outside the range itself; one further,
  // 111, throws.
  EXPECT_EQ(ev.getEventCntBefore(110), 3u);
  EXPECT_THROW(ev.getEventCntBefore(99), std::out_of_range);
  EXPECT_THROW(ev.getEventCntBefore(111), std::out_of_range);
  EXPECT_THROW(ev.init(100, 110, {99}), std::out_of_range);
  // An unsorted list has its own exception type. std::out_of_range does not derive from
  // std::runtime_error, so the two failures cannot stand in for one another here.
  EXPECT_THROW(ev.init(100, 110, {105, 101}), std::runtime_error);
  // A new init must replace the earlier events: had the first three stayed, the count at 110 would
  // be 3.
  ev.init(100, 110, {});
  EXPECT_EQ(ev.getEventCntBefore(110), 0u);
}

TEST(ContaminationBins, FromPrecision) {
  // The expected values follow ceil(100 / precision) + 1: 100 / 0.1 gives 1000 steps and so 1001
  // bins, and 0.3 gives 333.3, rounded up to 334, so 335 bins.
  EXPECT_EQ(contaminationBins(0.1), 1001);
  EXPECT_EQ(contaminationBins(1), 101);
  EXPECT_EQ(contaminationBins(0.3), 335);
  // A step wider than the whole range still gives two bins: 100 / 200 is 0.5, rounded up to 1,
  // plus 1.
  EXPECT_EQ(contaminationBins(200), 2);
  EXPECT_EQ(contaminationBins(0), 0);
  EXPECT_EQ(contaminationBins(-0.1), 0);
  EXPECT_EQ(contaminationBins(std::nan("")), 0);
  // 100 / 1e-300 is far beyond the range of an int; such a precision gives 0, the same answer as
  // zero, negative and NaN input.
  EXPECT_EQ(contaminationBins(1e-300), 0);
}

TEST(ContaminationP, OnlyMatchingBasesGiveHalfPowers) {
  // Both counts enter the Beta distribution plus one. (0, m) is Beta(1, m + 1), whose mass above
  // 0.5 is 0.5^(m + 1): 1/2 for m = 0, 1/8 for m = 2.
  for (int m = 0; m <= 60; ++m) {
    SCOPED_TRACE(m);
    // The tolerance shrinks with the value. At m = 60 the result is about 4.3e-19, so a fixed
    // 1e-15 would accept a plain 0.
    EXPECT_NEAR(probMajorAtLeastHalf(0, m), std::ldexp(1.0, -(m + 1)), 1e-15 * std::ldexp(1.0, -(m + 1)));
  }
  // Symmetry: P(Beta(a, b) > 0.5) + P(Beta(b, a) > 0.5) = 1.
  EXPECT_NEAR(probMajorAtLeastHalf(7, 3) + probMajorAtLeastHalf(3, 7), 1.0, 1e-14);
  EXPECT_NEAR(probMajorAtLeastHalf(5, 5), 0.5, 1e-14);
  // Beta(3, 2) above 0.5: 1 - I_0.5(3, 2) = 11/16.
  EXPECT_NEAR(probMajorAtLeastHalf(2, 1), 11.0 / 16, 1e-14);
}

TEST(ContaminationTerms, OneLogarithmPerBaseAndBin) {
  const int n = 11;
  const double V = 0.3;
  std::vector<PileupBase> list(4);
  PositionInfo info;
  info.pop.major = 'A';
  info.pop.minor = 'G';
  info.pop.maf = V;
  // G (minor) q30, A (major) q20, T (other) q30, G q30 not selected.
  list[0].code = 2, list[0].qual = 30, list[0].flags = kPileupPassQual | kPileupSelected;
  list[1].code = 0, list[1].qual = 20, list[1].flags = kPileupPassQual | kPileupSelected;
  list[2].code = 3, list[2].qual = 30, list[2].flags = kPileupPassQual | kPileupSelected;
  list[3].code = 2, list[3].qual = 30, list[3].flags = kPileupPassQual;
  SiteTerms terms;
  ContaminationData d;
  addSiteLikelihoods(list, info, n, terms, d);
  ASSERT_EQ(d.logLik.size(), static_cast<size_t>(n));
  const double e30 = std::pow(10.0, -3.0), e20 = std::pow(10.0, -2.0);
  double fit = 0;
  for (int j = 0; j < n; ++j) {
    // c is the contamination of bin j and falls as j rises: 1 in bin 0, 1/11 in bin 10. It does
    // not reach 0, which keeps the second logarithm finite.
    const double c = 1 - static_cast<double>(j) / n;
    double want = 0;
    // The uncontaminated part, weight 1 - c, is taken as homozygous for the minor allele: G is
    // then a correct read with 1 - e, and the A below an error with e / 3. The T and the
    // unselected G add no term.
    want += std::log(c * (V * (1 - e30) + (1 - V) * e30 / 3) + (1 - c) * (1 - e30));
    want += std::log(c * ((1 - V) * (1 - e20) + V * e20 / 3) + (1 - c) * e20 / 3);
    EXPECT_DOUBLE_EQ(d.logLik[j], want) << j;
    fit += std::log(e30);
    fit += std::log(V + e20);
  }
  // popFit gains the same two logarithms once per bin, so it grows with the number of bins: 11 x
  // (ln 0.001 + ln 0.31) is about -88.87.
  EXPECT_NEAR(d.popFit, fit, 1e-9);
  EXPECT_DOUBLE_EQ(phredErrorProb[0], 1.0);
  // The table is indexed by quality and holds 10^(-q / 10), and it must reach at least index 256.
  EXPECT_DOUBLE_EQ(phredErrorProb[256], std::pow(10.0, -25.6));
}

TEST(ContaminationSelect, CategoryQualityAndBase) {
  std::vector<PileupBase> list(5);
  list[0].code = 0, list[0].flags = kPileupPassQual, list[0].category = 0;
  list[1].code = 4, list[1].flags = kPileupPassQual, list[1].category = 0;  // 'N' never selected
  list[2].code = 2, list[2].flags = 0, list[2].category = 0;                // below BQ/MQ
  list[3].code = 2, list[3].flags = kPileupPassQual, list[3].category = 1;
  // This base comes in already selected; it must still be counted once, not skipped or doubled.
  list[4].code = 3, list[4].flags = kPileupPassQual | kPileupSelected, list[4].category = 0;
  // Nothing is initialized here, so selectCategory has to zero the counts and the total itself;
  // counts[2] shows that it does.
  int counts[4], total = 0;
  selectCategory(list, 0, counts, total);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[2], 0);
  EXPECT_EQ(counts[3], 1);
  EXPECT_TRUE(list[0].flags & kPileupSelected);
  EXPECT_FALSE(list[3].flags & kPileupSelected);
  // A second selection replaces the first: bases of category 0 must lose their flag, or later
  // steps that test it would mix the categories.
  selectCategory(list, 1, counts, total);
  EXPECT_EQ(total, 1);
  EXPECT_FALSE(list[0].flags & kPileupSelected);
  EXPECT_TRUE(list[3].flags & kPileupSelected);
}

// Owns the records and numbers them by pos, so a test can tell after a sort where each one came
// from.
std::vector<std::unique_ptr<ContaminationData>> records(const std::vector<double>& ps) {
  std::vector<std::unique_ptr<ContaminationData>> out;
  for (size_t i = 0; i < ps.size(); ++i) {
    out.emplace_back(new ContaminationData);
    out.back()->p = ps[i];
    out.back()->pos = static_cast<uint32_t>(i);
    out.back()->contig = "c";
  }
  return out;
}

// Non-owning views, valid while the vector they were taken from keeps its records. Assigning a new
// set to that vector frees the old records, so the pointers have to be taken again.
std::vector<ContaminationData*> pointers(const std::vector<std::unique_ptr<ContaminationData>>& r) {
  std::vector<ContaminationData*> out;
  for (const auto& d : r) out.push_back(d.get());
  return out;
}

TEST(ContaminationTrim, AtMostFloorOfFraction) {
  // 150 records: m = 1, only the first, and only when its p reaches the threshold.
  std::vector<double> ps(150, 0.1);
  // The second record also passes 0.95, so it is the limit floor(150 x 0.01) = 1 that holds the
  // count at one.
  ps[0] = 0.99, ps[1] = 0.98;
  auto r = records(ps);
  EXPECT_EQ(trimCount(pointers(r), 0.01, 0.95), 1u);
  // Now the first record fails while the second, 0.98, would pass: counting runs from the front
  // and stops at the first miss.
  ps[0] = 0.9;
  r = records(ps);
  EXPECT_EQ(trimCount(pointers(r), 0.01, 0.95), 0u);
  // 99 records: m = 0, nothing is trimmed.
  r = records(std::vector<double>(99, 0.99));
  EXPECT_EQ(trimCount(pointers(r), 0.01, 0.95), 0u);
  // 300 records, m = 3, two above the threshold then one below: two.
  ps.assign(300, 0.5);
  ps[0] = 0.99, ps[1] = 0.97;
  r = records(ps);
  EXPECT_EQ(trimCount(pointers(r), 0.01, 0.95), 2u);
  // All below: nothing.
  r = records(std::vector<double>(1000, 0.5));
  EXPECT_EQ(trimCount(pointers(r), 0.01, 0.95), 0u);
  // A fraction of 1 or more trims every record at or above the threshold.
  r = records(std::vector<double>(5, 0.96));
  // 2.0 x 5 records would be 10; the count is held to the length of the list.
  EXPECT_EQ(trimCount(pointers(r), 2.0, 0.95), 5u);
}

TEST(ContaminationEstimate, StableSortByP) {
  auto r = records({0.2, 0.9, 0.2, 0.9, 0.5});
  // Each record needs one likelihood per bin, so the length matches s.bins.
  for (auto& d : r) d->logLik.assign(11, 0.0);
  std::vector<ContaminationData*> list = pointers(r);
  EstimateSettings s;
  s.bins = 11;
  // The caller's list itself is reordered, by falling p. The order read back below puts the two
  // 0.9 records first as 1, 3 and the two 0.2 records last as 0, 2.
  estimateRecords(list, s);
  std::vector<uint32_t> order;
  for (auto* d : list) order.push_back(d->pos);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 4, 0, 2}));
}

TEST(ContaminationEstimate, EqualSumsGiveOneHundredPercent) {
  // Every record trimmed, none used: S is flat, mi = 0 and the interval grows up from 0.
  auto r = records(std::vector<double>(4, 0.99));
  for (auto& d : r) d->logLik.assign(1001, -1.0);
  std::vector<ContaminationData*> list = pointers(r);
  EstimateSettings s;
  s.trimFrac = 1.0;
  s.bins = 1001;
  const Estimate e = estimateRecords(list, s);
  EXPECT_EQ(e.used, 0u);
  EXPECT_EQ(e.trimmed, 4u);
  EXPECT_EQ(e.maxIndex, 0u);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3.3f", e.contamination);
  EXPECT_STREQ(buf, "100.000");
  EXPECT_EQ(e.lo, 0u);
  EXPECT_EQ(e.hi, 950u);  // 951 bins of 1/1001 each pass 0.95 (950 do not)
}

TEST(ContaminationInterval, OneBinAndEdges) {
  // The maximum alone holds >= 95%: one bin wide, below it when mi > 0.
  std::vector<double> P(11, 0.0);
  // The interval is not left empty when the maximum alone suffices; it takes one step down, or one
  // step up when the maximum is bin 0, as in the next case.
  P[6] = 0.96, P[5] = 0.02, P[7] = 0.02;
  size_t lo, hi;
  intervalBins(P, 6, lo, hi);
  EXPECT_EQ(lo, 5u);
  EXPECT_EQ(hi, 6u);
  P.assign(11, 0.0);
  P[0] = 0.99, P[1] = 0.01;
  intervalBins(P, 0, lo, hi);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 1u);
  // Growth compares the current end values: ties grow down.
  P.assign(5, 0.0);
  P[2] = 0.5, P[1] = 0.3, P[3] = 0.2;
  // w 0.5; P[lo] = P[hi]: lo to 1 (w 0.8); P[1] 0.3 < P[2] 0.5: hi to 3 (w 1.0).
  intervalBins(P, 2, lo, hi);
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(hi, 3u);
  // Past the last bin: the error.
  P.assign(3, 0.3);
  // The three bins sum to 0.9, short of 0.95, and from bin 0 the interval can only grow upward, so
  // it runs out of bins.
  EXPECT_THROW(intervalBins(P, 0, lo, hi), std::runtime_error);
  try {
    // EXPECT_THROW checks the type alone, so the call is repeated to compare the text, which must
    // match letter for letter.
    intervalBins(P, 0, lo, hi);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "error in compute contanmination error bar");
  }
}

TEST(ContaminationEstimate, OneBinRowValues) {
  // One record whose likelihood peaks sharply at bin 991 (0.999 percent).
  auto r = records({0.1});
  r[0]->logLik.assign(1001, -1000.0);
  // The other bins are 1000 lower in log terms and underflow to 0, so bin 991 holds all the
  // weight. It stands for 1 - 991/1001 = 0.999 percent.
  r[0]->logLik[991] = 0.0;
  std::vector<ContaminationData*> list = pointers(r);
  EstimateSettings s;
  const Estimate e = estimateRecords(list, s);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%3.3f %3.3f %3.3f %3.3f %zu", e.contamination, e.width, e.low, e.high, e.used);
  // One bin is 100/1001 = 0.100 wide. The interval spans bins 990 to 991, and since contamination
  // falls with the index, the lower bin gives the high end, 1.099.
  EXPECT_STREQ(buf, "0.999 0.100 0.999 1.099 1");
}

TEST(ContaminationBaseReport, LongNamesPrintWhole) {
  const std::string rg(3000, 'r');
  const std::string contig(2000, 'c');
  const int counts[4] = {3, 0, 40, 1};
  // The position goes in 0-based and is printed 1-based, 99 as 100, followed by an empty column;
  // the last allele passed is also printed doubled, as GG.
  const std::string line = baseReportLine(rg.c_str(), contig.c_str(), 99, 'A', 'A', 'G', 0.3, 3, 40, counts);
  EXPECT_EQ(line, rg + "\t" + contig + "\t100\t\tA\tA\tG\tGG\t0.3000\t3\t40\t3\t0\t40\t1\n");
}

// The constructor reads no input; non-null stand-ins say "a reference and reads".
struct Ctor {
  RunContext ctx;
  Ctor() {
    ctx.reference = reinterpret_cast<FAHandle*>(16);
    ctx.cache = reinterpret_cast<ReadCache*>(16);
  }
  // Returns the message of a failed construction, or an empty string when it succeeds. The
  // arguments are taken by value because argv needs writable characters.
  std::string error(std::vector<std::string> args) {
    args.insert(args.begin(), "ContaminationAssessment");
    std::vector<char*> argv;
    // The pointers refer into args, which must not change size from here on.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // getopt keeps its position in a global; without the reset, a second construction in the same
    // process would go on where the last one stopped.
    optind = 1;
    try {
      ContaminationAssessment a(&ctx, static_cast<int>(args.size()), argv.data());
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // Unlike error(), this lets an exception through, so a construction that should work fails the
  // test. The settings are returned by value because the object dies here.
  ContaminationAssessment::Settings settings(std::vector<std::string> args) {
    args.insert(args.begin(), "ContaminationAssessment");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    optind = 1;
    ContaminationAssessment a(&ctx, static_cast<int>(args.size()), argv.data());
    return a.settings();
  }
};

TEST(ContaminationOptions, DefaultsAndPlainConversions) {
  Ctor c;
  const std::vector<std::string> vcfs = {"--pop_vcf", "p.vcf.gz", "--genotype_vcf", "g.vcf.gz", "out.txt"};
  auto s = c.settings(vcfs);
  EXPECT_EQ(s.type, ContaminationAssessment::kMeta);
  EXPECT_EQ(s.minBaseQual, 20);
  EXPECT_EQ(s.minMapQual, 20);
  EXPECT_DOUBLE_EQ(s.trimFrac, 0.01);
  EXPECT_DOUBLE_EQ(s.trimThresh, 0.95);
  EXPECT_EQ(s.bins, 1001);
  EXPECT_EQ(s.minBaseCount, 500);
  EXPECT_EQ(s.population, "CEU");
  // Unmapped 0x4, secondary 0x100, QC-failed 0x200 and duplicate 0x400.
  EXPECT_EQ(s.readFlagMask, 0x704u);
  EXPECT_EQ(s.minGenotypeDepth, 50);
  auto with = [&](std::vector<std::string> extra) {
    // The extra options go in front, which keeps the output file the last argument.
    extra.insert(extra.end(), vcfs.begin(), vcfs.end());
    return c.settings(extra);
  };
  // Text that is not a number converts to 0 and is not reported.
  EXPECT_EQ(with({"--min_base_qual", "abc"}).minBaseQual, 0);
  // Both options write the same field, so the later one on the command line wins.
  EXPECT_DOUBLE_EQ(with({"--beta_thresh", "0.9", "--trim_thresh", "0.99"}).trimThresh, 0.99);
  EXPECT_DOUBLE_EQ(with({"--trim_thresh", "0.99", "--beta_thresh", "0.9"}).trimThresh, 0.9);
  EXPECT_EQ(with({"--type", "READGROUP"}).type, ContaminationAssessment::kReadGroup);
  EXPECT_EQ(with({"--type", "SAMPLE"}).type, ContaminationAssessment::kSample);
  EXPECT_EQ(with({"--precision", "1"}).bins, 101);
  auto stored = with({"--trim_interval", "7", "--min_genotype_ratio", "0.5", "--min_ug_likelihood", "2"});
  EXPECT_EQ(stored.trimInterval, 7);
  EXPECT_DOUBLE_EQ(stored.minGenotypeRatio, 0.5);
  // QC-failed and unmapped stay locked; duplicates may pass.
  EXPECT_EQ(with({"--read_flag_mask", "pass=dup+qcfail"}).readFlagMask, 0x304u);
}

TEST(ContaminationOptions, MessagesInOrder) {
  Ctor c;
  const std::string N = "ContaminationAssessment";
  EXPECT_EQ(c.error({"--pop_vcf", "p", "--genotype_vcf", "g"}), N + ": missing output file");
  // No VCF is given here either, so the check for surplus arguments must come before the checks
  // for required files.
  EXPECT_EQ(c.error({"a.txt", "b.txt"}), N + ": extra argument after output");
  EXPECT_EQ(c.error({"--type", "meta", "o"}), N + ": invalid type (must be SAMPLE, READGROUP or META) meta");
  EXPECT_EQ(c.error({"--bogus", "1", "o"}), N + ": unknown option ");
  EXPECT_EQ(c.error({"o"}), N + ": must provide population vcf name");
  EXPECT_EQ(c.error({"--pop_vcf", "p", "o"}), N + ": must provide genotype vcf name");
  EXPECT_EQ(c.error({"--pop_vcf", "p", "--genotype_vcf", "g", ""}), N + ": must provide valid output file name");
  for (const char* bad : {"0", "-0.1"}) {
    const std::string e = c.error({"--pop_vcf", "p", "--genotype_vcf", "g", "--precision", bad, "o"});
    EXPECT_EQ(e, N + ": invalid precision " + bad +
                     " (must be a percent above 0 that gives at least one contamination bin)");
  }
  // The VCF options are absent in these calls too: missing inputs are reported ahead of them.
  c.ctx.reference = nullptr;
  EXPECT_NE(c.error({"o"}).find("Missing reference"), std::string::npos);
  c.ctx.cache = nullptr;
  EXPECT_NE(c.error({"o"}).find("Missing reference and bam input"), std::string::npos);
}

}  // namespace
}  // namespace galvorin
