// The records of one Somarix region: first-pass FILTERs, the values they print, the
// syn triage, the syn-threshold FILTERs with their table choice, and the region's
// event count and distances as written.
#include "algo/somatic/composite/somarix_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace galvorin {
namespace {

using namespace somarix;

// A plainly somatic allele: strong tumor, clean normal.
EventStats somaticStats() {
  EventStats s;
  // Each chained assignment gives the LOWMQ twin the same value, so a case that changes only one
  // of the two tests that category alone. TLOD 20 and NLOD 6 clear the first-pass limits, 6.3 and
  // 2.2, with room to spare.
  s.tlod = s.tlodLowMq = 20;
  s.tumorAf = s.tumorAfLowMq = 0.5;
  s.nlod = s.nlodf = s.nlodfLowMq = s.nlodLowMq = 6;
  s.tumorAfdp = s.tumorAfdpLowMq = 40;
  // 20 alt reads of depth 40 agree with the AF of 0.5 above, so p-values built from AF and from
  // ALTHC see the same table. The normal's alt counts, AF and quality sum keep their defaults; a
  // case sets them when it needs a dirty normal.
  s.tumorAltHc = s.tumorAltHcLowMq = 20;
  s.normalAfdp = s.normalAfdpLowMq = 40;
  return s;
}

// Builds the smallest record the filter code can work on: a site and one alt allele. The allele
// lengths matter as well as the bases, since ref and alt length decide between the SNV and the
// indel table; the defaults give an SNV.
VCFRecord record(const char* chrom, int32_t pos, const char* ref = "A", const char* alt = "T") {
  VCFRecord r;
  r.chrom = chrom;
  r.pos = pos;
  r.ref = Allele(ref, static_cast<int32_t>(std::strlen(ref)));
  r.alts.push_back(Allele(alt, static_cast<int32_t>(std::strlen(alt))));
  return r;
}

// Joins the values of an INFO key with commas. A key that was never written reads as "-", which
// keeps it apart from ".", a value that really is written, as for MIN_ED of a lone record.
std::string info(const VCFRecord& r, const char* key) {
  auto it = r.infoMap.find(key);
  if (it == r.infoMap.end()) return "-";
  std::string out;
  for (const std::string& v : it->second) out += (out.empty() ? "" : ",") + v;
  return out;
}

// Both sample names are filled in even when `normal` is false, so a test can look up NORMAL and
// see that nothing was written for it. No syn tables are set here: a mode 4 caller has to assign
// synTables before finishing the region.
RecordSettings region(int synMode, bool normal, bool given = false) {
  RecordSettings r;
  r.synMode = synMode;
  r.haveNormal = normal;
  r.givenMode = given;
  r.tumorName = "TUMOR";
  r.normalName = "NORMAL";
  return r;
}

// Each case changes one aspect of a clean allele and compares the whole filter set, so an extra
// filter fails the test just as a missing one does.
TEST(SomarixFilters, FirstPass) {
  DAdavoziruruRazo::Param p;
  // The limit is a single-precision number widened to double, a little above the decimal 2.2. A
  // double NLOD of 2.2 is therefore smaller than it and fails. TLOD behaves alike: 6.3 fails
  // against the float 6.3, and 6.31 passes.
  const double threshold = p.min_normal_lod;  // 2.200000047683716
  struct Case {
    const char* what;
    // The parameters are passed along with the stats because the STR contraction filter depends on
    // an option bit, not only on the allele's values.
    std::function<void(EventStats&, DAdavoziruruRazo::Param&)> change;
    bool normal;
    int numPass;
    bool pon;
    std::set<std::string> filters;
  };
  auto none = [](EventStats&, DAdavoziruruRazo::Param&) {};
  const Case cases[] = {
      {"a clean somatic allele", none, true, 1, false, {}},
      {"NLOD 2.2 is below the single-precision 2.2", [](EventStats& s, auto&) { s.nlod = 2.2; }, true, 1, false,
       {"germline_risk"}},
      {"no NLOD test without a normal", [](EventStats& s, auto&) { s.nlod = 0; }, false, 1, false, {}},
      {"two passing alleles", none, true, 2, false, {"triallelic_site"}},
      {"TLOD 6.3 is below the float 6.3", [](EventStats& s, auto&) { s.tlod = 6.3; }, true, 1, false, {"t_lod_fstar"}},
      {"TLOD 6.31 passes", [](EventStats& s, auto&) { s.tlod = 6.31; }, true, 1, false, {}},
      {"tumor AF below 0.015", [](EventStats& s, auto&) { s.tumorAf = 0.0149; }, true, 1, false, {"low_t_alt_frac"}},
      {"panel of normals", none, true, 1, true, {"panel_of_normals"}},
      {"one normal alt read with quality sum 21",
       [](EventStats& s, auto&) {
         // One alt read is enough here because its quality sum of 21 is above the maximum of 20.
         // The next case has three reads but a sum of exactly 20, and passes: the comparison is
         // strict.
         s.normalAlt = 1;
         s.normalAltQualSum = 21;
       },
       true, 1, false, {"alt_allele_in_normal"}},
      {"quality sum 20 is not above the maximum",
       [](EventStats& s, auto&) {
         s.normalAlt = 3;
         s.normalAltQualSum = 20;
       },
       true, 1, false, {}},
      {"normal AF at 0.03 with quality",
       [](EventStats& s, auto&) {
         // normalAlt is not set, so it is the fraction that raises the filter, and 0.03 itself
         // already counts. The quality sum of 40 meets the other half of the condition.
         s.normalAf = 0.03;
         s.normalAltQualSum = 40;
       },
       true, 1, false, {"alt_allele_in_normal"}},
      {"no normal: no normal filter",
       [](EventStats& s, auto&) {
         s.normalAlt = 5;
         s.normalAltQualSum = 400;
       },
       false, 1, false, {}},
      {"contraction by one unit of CA",
       [](EventStats& s, DAdavoziruruRazo::Param& q) {
         // The filter needs its option bit, a unit longer than one base and exactly one repeat
         // less than the reference: 3 - 2 = 1 is filtered, while 3 - 1 = 1 + 1 in a later case is
         // not.
         q.option_bits = DAdavoziruruRazoBase::kFilterStrContraction;
         s.repeatUnitLength = 2;
         s.refRepeats = 3;
         s.altRepeats = 2;
       },
       true, 1, false, {"str_contraction"}},
      {"a one-base unit is no STR contraction",
       [](EventStats& s, DAdavoziruruRazo::Param& q) {
         q.option_bits = DAdavoziruruRazoBase::kFilterStrContraction;
         s.repeatUnitLength = 1;
         s.refRepeats = 3;
         s.altRepeats = 2;
       },
       true, 1, false, {}},
      {"two units less is none either",
       [](EventStats& s, DAdavoziruruRazo::Param& q) {
         q.option_bits = DAdavoziruruRazoBase::kFilterStrContraction;
         s.repeatUnitLength = 2;
         s.refRepeats = 3;
         s.altRepeats = 1;
       },
       true, 1, false, {}},
      {"the filter bit off",
       [](EventStats& s, auto&) {
         // The same contraction as in the filtered case, but with the default parameters, where
         // the bit is not set.
         s.repeatUnitLength = 2;
         s.refRepeats = 3;
         s.altRepeats = 2;
       },
       true, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventStats s = somaticStats();
    // Stats and parameters are copied afresh for each case, so an option bit set by one case can't
    // leak into the next.
    DAdavoziruruRazo::Param q = p;
    c.change(s, q);
    addFirstPassFilters(s, q, region(0, c.normal), threshold, c.numPass, c.pon);
    EXPECT_EQ(s.filters, c.filters);
  }
}

// Covers number formatting and which fields appear. LOD values get two decimals, AF and entropy
// three, counts none. 0.0625 lies exactly halfway between two outputs and is exact in binary, so
// it prints as the even neighbour, 0.062.
TEST(SomarixFilters, ValuesAsWritten) {
  EventStats s = somaticStats();
  s.tlod = 12.345;
  s.nlod = 3.14159;
  s.nlodf = 2.5;
  s.tumorAf = 0.3333;
  s.tumorAfdp = 9;
  s.tumorAltHc = 3;
  s.tumorDphc = 8;
  s.normalAf = 0.0625;
  s.normalAfdp = 16;
  s.normalAltHc = 1;
  s.normalDphc = 15;
  // The entropies go in by pointer: a null pointer leaves HENTROPY out of the record, as the
  // second half of the test checks.
  const double entropyT = 0.69315, entropyN = 1.0;
  VCFRecord plain = record("c1", 10);
  writeAlleleValues(plain, s, region(0, true), 2, &entropyT, &entropyN);
  EXPECT_EQ(info(plain, "HCNT"), "2");
  EXPECT_EQ(info(plain, "TLOD"), "12.35");
  EXPECT_EQ(info(plain, "NLOD"), "3.14");
  EXPECT_EQ(info(plain, "NLODF"), "2.50");
  EXPECT_EQ(info(plain, "TLODLOWMQ"), "-");
  EXPECT_EQ(plain.getFormat("TUMOR", "GT"), std::vector<std::string>{"0/1"});
  EXPECT_EQ(plain.getFormat("TUMOR", "AF"), std::vector<std::string>{"0.333"});
  EXPECT_EQ(plain.getFormat("TUMOR", "AFDP"), std::vector<std::string>{"9"});
  EXPECT_EQ(plain.getFormat("TUMOR", "ALTHC"), std::vector<std::string>{"3"});
  EXPECT_EQ(plain.getFormat("TUMOR", "DPHC"), std::vector<std::string>{"8"});
  EXPECT_EQ(plain.getFormat("TUMOR", "HENTROPY"), std::vector<std::string>{"0.693"});
  EXPECT_EQ(plain.getFormat("NORMAL", "GT"), std::vector<std::string>{"0/0"});
  EXPECT_EQ(plain.getFormat("NORMAL", "AF"), std::vector<std::string>{"0.062"});
  EXPECT_EQ(plain.getFormat("NORMAL", "DPHC"), std::vector<std::string>{"15"});
  EXPECT_EQ(plain.getFormat("NORMAL", "HENTROPY"), std::vector<std::string>{"1.000"});
  EXPECT_TRUE(plain.getFormat("TUMOR", "AFLOWMQ").empty());

  // Mode 1 adds the LOWMQ fields. The region has no normal, so the normal count set below must not
  // show up under NORMAL even though the stats hold it.
  VCFRecord syn = record("c1", 10);
  s.tumorAfLowMq = 0.25;
  s.normalAltHcLowMq = 4;
  writeAlleleValues(syn, s, region(1, false), 1, nullptr, nullptr);
  EXPECT_EQ(info(syn, "TLODLOWMQ"), "20.00");
  EXPECT_EQ(syn.getFormat("TUMOR", "AFLOWMQ"), std::vector<std::string>{"0.250"});
  // The stats never set this count, and it is still written as 0 rather than left out.
  EXPECT_EQ(syn.getFormat("TUMOR", "DPHCLOWMQ"), std::vector<std::string>{"0"});
  EXPECT_TRUE(syn.getFormat("TUMOR", "HENTROPY").empty());
  EXPECT_TRUE(syn.getFormat("NORMAL", "GT").empty());
  EXPECT_TRUE(syn.getFormat("NORMAL", "ALTHCLOWMQ").empty());
}

// Depths are alt plus ref: the tumor has 5 + 15 = 20 and the normal 1 + 3 = 4, giving a normal AF
// of 1/4. The normal's DPHC comes from its own HC counts, 1 + 2 = 3, while the tumor's ALTHC and
// DPHC come from its plain counts.
TEST(SomarixFilters, CountValues) {
  EventStats s;
  s.nlod = 4;
  AltRefCounts c;
  c.tumorAlt = 5;
  c.tumorRef = 15;
  c.normalAlt = 1;
  c.normalRef = 3;
  c.normalAltHC = 1;
  c.normalRefHC = 2;
  // The second set of counts fills the LOWMQ fields. Clearing the normal's alt and ref makes its
  // depth 0, and the AF must then be 0 instead of the result of a division by zero.
  AltRefCounts low = c;
  low.normalAlt = 0;
  low.normalRef = 0;
  setCountValues(s, c, &low, 2.5);
  // The margin is the NLOD less the threshold passed as the last argument: 4 - 2.5 = 1.5.
  EXPECT_DOUBLE_EQ(s.nlodMargin, 1.5);
  EXPECT_EQ(s.tumorAltHc, 5);
  EXPECT_EQ(s.tumorDphc, 20);
  EXPECT_EQ(s.normalAlt, 1);
  EXPECT_EQ(s.normalAfdp, 4);
  EXPECT_DOUBLE_EQ(s.normalAf, 0.25);
  EXPECT_EQ(s.normalDphc, 3);
  EXPECT_EQ(s.normalAfdpLowMq, 0);
  EXPECT_EQ(s.normalAfLowMq, 0);  // zero denominator
}

// Runs the region's finish over one record built by `change`; the record, or none when
// the triage dropped it.
std::vector<VCFRecord> finishOne(const RecordSettings& r, const std::function<void(EventStats&)>& change,
                                 EventStats* out = nullptr) {
  std::vector<VCFRecord> recs{record("c1", 100)};
  std::vector<EventStats> stats{somaticStats()};
  change(stats[0]);
  // Records and stats are parallel vectors, and the call may shorten both when the triage drops an
  // entry. The emptiness test on the next line guards against reading stats of a dropped record;
  // `out` then keeps its old value.
  finishRegionRecords(recs, stats, r);
  if (out && !stats.empty()) *out = stats[0];
  return recs;
}

// The triage removes records instead of filtering them. With a normal it tests the normal's
// evidence, and from mode 3 on also the p-values; weak tumor evidence drops a record with or
// without a normal. Given mode keeps the record in either case.
TEST(SomarixFilters, SynTriage) {
  auto none = [](EventStats&) {};
  struct Case {
    const char* what;
    int synMode;
    bool normal, given;
    std::function<void(EventStats&)> change;
    bool stays;
  };
  const Case cases[] = {
      {"mode 3: NLODF 0.4 drops a TLOD-50 record", 3, true, false,
       [](EventStats& s) {
         s.tlod = 50;
         s.nlodf = 0.4;
       },
       false},
      {"mode 3: NLODFLOWMQ 0.4", 3, true, false, [](EventStats& s) { s.nlodfLowMq = 0.4; }, false},
      {"mode 3: three high-confidence normal alt reads", 3, true, false, [](EventStats& s) { s.normalAltHc = 3; },
       false},
      {"mode 3: two are fine", 3, true, false, [](EventStats& s) { s.normalAltHc = 2; }, true},
      {"mode 3: normal AF above 0.05", 3, true, false, [](EventStats& s) { s.normalAf = 0.051; }, false},
      {"mode 3: PV above 0.2 (table 10,20 / 1,1: 0.577)", 3, true, false,
       [](EventStats& s) {
         // The alt counts are depth times AF: 10 x 0.1 = 1 and 20 x 0.05 = 1. The one-sided Fisher
         // sum is (11 x 21 + 55) / 496 = 0.577. The normal AF of 0.05 is not above its own limit,
         // so PV alone drops the record.
         s.tumorAfdp = 10;
         s.tumorAf = 0.1;
         s.normalAfdp = 20;
         s.normalAf = 0.05;
       },
       false},
      {"mode 3: PV2 above 0.2", 3, true, false,
       [](EventStats& s) {
         // PV2 takes its alt counts from ALTHC, here 1 and 1, and the depths from AFDP, which
         // repeats the 0.577 table. The tumor AF of 0.5 keeps PV low, with 5 alt reads against 0,
         // so the drop is due to PV2.
         s.tumorAltHc = 1;
         s.normalAltHc = 1;
         s.tumorAfdp = 10;
         s.normalAfdp = 20;
         s.tumorAf = 0.5;
       },
       false},
      {"mode 3: a clean record stays", 3, true, false, none, true},
      {"mode 3: weak by TLOD in both categories", 3, true, false,
       [](EventStats& s) { s.tlod = s.tlodLowMq = 3.9; }, false},
      {"mode 3: one strong TLOD is enough", 3, true, false, [](EventStats& s) { s.tlod = 3.9; }, true},
      {"mode 2: the p-values are not tested", 2, true, false,
       [](EventStats& s) {
         // The same values that mode 3 drops by PV; mode 2 has to keep them.
         s.tumorAfdp = 10;
         s.tumorAf = 0.1;
         s.normalAfdp = 20;
         s.normalAf = 0.05;
       },
       true},
      {"mode 2, tumor only: TLOD 5, AF 0.03, AFLOWMQ 0.03 is weak", 2, false, false,
       [](EventStats& s) {
         s.tlod = s.tlodLowMq = 5;
         s.tumorAf = 0.03;
         s.tumorAfLowMq = 0.03;
       },
       false},
      {"mode 2, tumor only: with AFLOWMQ 0.05 it stays", 2, false, false,
       [](EventStats& s) {
         // The tumor is weak only if both categories are: an AFLOWMQ of 0.05 saves the record
         // although AF is still 0.03.
         s.tlod = s.tlodLowMq = 5;
         s.tumorAf = 0.03;
         s.tumorAfLowMq = 0.05;
       },
       true},
      {"given mode keeps a weak germline-like record", 3, true, true,
       [](EventStats& s) {
         s.tlod = s.tlodLowMq = 0;
         s.nlodf = 0;
       },
       true},
      {"given mode, tumor only, keeps a weak record", 4, false, true, [](EventStats& s) { s.tlod = s.tlodLowMq = 0; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordSettings r = region(c.synMode, c.normal, c.given);
    // These tables can't raise a filter: lower limits are -1e9 and upper limits 1e9. The entries
    // listed below are the upper limits, those that a value must exceed or reach to be filtered.
    double open[4][SynThresholds::kCount] = {};
    for (auto& t : open) {
      for (double& v : t) v = -1e9;
      t[4] = t[5] = t[6] = t[8] = t[9] = t[11] = t[12] = 1e9;
    }
    r.synTables = open;  // mode 4: no threshold filter gets in the way
    const std::vector<VCFRecord> recs = finishOne(r, [&](EventStats& s) {
      // Planted before the region is finished, so that the PASS expected below shows that the
      // first-pass filter was discarded and not merely absent.
      s.filters.insert("t_lod_fstar");
      c.change(s);
    });
    // An assert rather than an expect, since the checks below read recs[0].
    ASSERT_EQ(recs.size(), c.stays ? 1u : 0u);
    if (!c.stays) continue;
    // First-pass filters never reach the output in the triage modes.
    EXPECT_EQ(recs[0].filters, std::set<std::string>{"PASS"});
    const bool pvs = c.synMode >= 3 && c.normal;
    EXPECT_EQ(info(recs[0], "PVLOWMQ2") != "-", pvs);
  }
}

TEST(SomarixFilters, PValuesAndDistancesAsWritten) {
  // Plain mode with a normal: PV and PV2 with four decimals; a clean record's first-
  // pass filter stays; one record has "." distances.
  EventStats s;
  std::vector<VCFRecord> one = finishOne(region(0, true), [](EventStats& e) {
    e.tumorAfdp = 12;
    e.tumorAf = 0.5;
    // Equal to 12 x 0.5, the alt count PV derives from AF, so PV and PV2 must print the same
    // number.
    e.tumorAltHc = 6;
    e.normalAfdp = 15;
    e.filters.insert("t_lod_fstar");
  }, &s);
  ASSERT_EQ(one.size(), 1u);
  // By hand: all 6 alt reads fall to the tumor, C(18,6) / C(33,6) = 18564 / 1107568 = 0.01676.
  EXPECT_EQ(info(one[0], "PV"), "0.0168");  // scipy: 0.016761 for 12,15 / 6,0
  EXPECT_EQ(info(one[0], "PV2"), "0.0168");
  EXPECT_EQ(info(one[0], "PVLOWMQ"), "-");
  EXPECT_EQ(info(one[0], "ECNT"), "1");
  EXPECT_EQ(info(one[0], "MIN_ED"), ".");
  EXPECT_EQ(info(one[0], "MAX_ED"), ".");
  // Outside the syn modes the first-pass filter is kept and no PASS is added beside it.
  EXPECT_EQ(one[0].filters, std::set<std::string>{"t_lod_fstar"});

  // Tumor only: no PV at all. Mode 3 with a normal: two decimals for all four.
  EXPECT_EQ(info(finishOne(region(1, false), [](EventStats&) {})[0], "PV"), "-");
  const std::vector<VCFRecord> syn = finishOne(region(3, true), [](EventStats&) {});
  EXPECT_EQ(info(syn[0], "PV"), "0.00");
  EXPECT_EQ(info(syn[0], "PVLOWMQ2"), "0.00");

  // Two alleles at one site and one record 30 on.
  std::vector<VCFRecord> recs{record("c1", 100), record("c1", 100, "A", "G"), record("c1", 130)};
  std::vector<EventStats> stats(3, somaticStats());
  finishRegionRecords(recs, stats, region(1, false));
  // Distances are taken between records, not sites: the two alleles at 100 are 0 apart, while the
  // record at 130 has its nearest neighbour 30 away. ECNT counts all three records, and the
  // farthest distance is 30 for each.
  const char* minEd[] = {"0", "0", "30"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info(recs[i], "ECNT"), "3");
    EXPECT_EQ(info(recs[i], "MIN_ED"), minEd[i]);
    EXPECT_EQ(info(recs[i], "MAX_ED"), "30");
    EXPECT_EQ(stats[i].ecnt, 3);
    EXPECT_EQ(recs[i].filters, std::set<std::string>{"PASS"});
  }
}

TEST(SomarixFilters, SynTableChoice) {
  struct Case {
    const char* contig;
    const char* ref;
    const char* alt;
    int table;  // snv, indel, snv:chrx, indel:chrx
  };
  // The X tables need an exact contig name, with a lower-case "chr" prefix or none and X in either
  // case; "ChrX" and longer names such as "chrXY" use the general tables. Only allele lengths
  // decide the class, so AC>GT counts as an SNV and ACA>A as an indel.
  const Case cases[] = {
      {"chrX", "A", "T", 2},   {"X", "ACA", "A", 3},    {"x", "A", "T", 2},    {"chrx", "A", "AT", 3},
      {"ChrX", "A", "T", 0},   {"chrX_random", "A", "T", 0}, {"chrXY", "AC", "A", 1}, {"chr1", "AC", "GT", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(synTableIndex(c.contig, static_cast<int>(std::strlen(c.ref)), static_cast<int>(std::strlen(c.alt))),
              c.table)
        << c.contig << " " << c.ref << ">" << c.alt;
}

TEST(SynThresholdFilters, FirstRuleWins) {
  // Thresholds that pass a clean record everywhere; each case sets one entry.
  auto base = [] {
    // Zero suits the lower limits, as the clean allele's values are positive. The upper limits are
    // set out of reach; for the p-values T4 and T5 that is 1, which no probability exceeds.
    std::vector<double> T(SynThresholds::kCount, 0.0);
    T[9] = T[11] = T[12] = 100;
    T[6] = T[8] = 1000;
    T[4] = T[5] = 1;
    return T;
  };
  struct Case {
    const char* what;
    // Index of the one threshold that `value` replaces; the others stay at their base values.
    int entry;
    double value;
    std::function<void(EventStats&)> change;
    bool normal;
    const char* filter;
  };
  auto none = [](EventStats&) {};
  const Case cases[] = {
      {"clean", 0, 0, none, true, nullptr},
      {"TLODLOWMQ below T0, also clustered: only the first", 0, 25,
       [](EventStats& s) {
         s.ecnt = 200;
         s.minEd = 5;
       },
       true, "t_lod_fstar"},
      {"AFLOWMQ below T1", 1, 0.6, none, true, "t_lod_fstar"},
      {"NLODFLOWMQ below T2", 2, 7, none, true, "germline_risk"},
      {"at a risk site T3 counts, not T2", 2, 7, [](EventStats& s) { s.germlineAtRisk = true; }, true, nullptr},
      {"T3 at a risk site", 3, 7, [](EventStats& s) { s.germlineAtRisk = true; }, true, "germline_risk"},
      {"tumor only: no normal rule", 2, 7, none, false, nullptr},
      {"PV above T4", 4, 0.1, [](EventStats& s) { s.pv = 0.3; }, true, "germline_risk"},
      {"PV2 above T5", 5, 0.1, [](EventStats& s) { s.pv2 = 0.3; }, true, "germline_risk"},
      {"quality sum and ALTHCLOWMQ above T8", 8, 2,
       [](EventStats& s) {
         // The sum has to be above T6, 1000 in the base, before the normal's alt reads are looked
         // at.
         s.normalAltQualSum = 1001;
         s.normalAltHcLowMq = 3;
       },
       true, "alt_allele_in_normal"},
      {"ALTHCLOWMQ above max(AFDPLOWMQ, 1) x T7", 7, 0.05,
       [](EventStats& s) {
         // T8 keeps its base value of 1000 here, so the filter can only come from the depth-scaled
         // limit of T7.
         s.normalAltQualSum = 1001;
         s.normalAltHcLowMq = 3;
         s.normalAfdpLowMq = 40;  // 40 x 0.05 = 2 < 3
       },
       true, "alt_allele_in_normal"},
      {"quality sum not above T6", 8, 2,
       [](EventStats& s) {
         // A sum equal to T6 blocks the filter even though the 3 alt reads are above T8 = 2.
         s.normalAltQualSum = 1000;
         s.normalAltHcLowMq = 3;
       },
       true, nullptr},
      {"clustered: ECNT above T9, 0 < MIN_ED < T10", 9, 2,
       [](EventStats& s) {
         s.ecnt = 3;
         s.minEd = 5;
       },
       true, "clustered_events"},
      {"MIN_ED 0 (one site) is never clustered", 9, 2,
       [](EventStats& s) {
         s.ecnt = 3;
         s.minEd = 0;
       },
       true, nullptr},
      {"ECNT at T11", 11, 3, [](EventStats& s) { s.ecnt = 3; }, false, "homologous_mapping_event"},
      {"ECNT above T12 with normal ALTHCLOWMQ above T13", 12, 2,
       [](EventStats& s) {
         // 3 is above T12 = 2 and 1 is above T13 = 0. The quality sum is left alone, so
         // alt_allele_in_normal does not take precedence.
         s.ecnt = 3;
         s.normalAltHcLowMq = 1;
       },
       true, "multi_event_alt_allele_in_normal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> T = base();
    T[static_cast<size_t>(c.entry)] = c.value;
    // Clustering needs two thresholds. With the base T10 of 0, no distance could satisfy 0 <
    // MIN_ED < T10; with 10, a distance of 5 does.
    if (c.entry == 9) T[10] = 10;
    EventStats s = somaticStats();
    c.change(s);
    const char* f = synThresholdFilter(s, T.data(), c.normal);
    // A null result means that no rule matched. Both sides map null to an empty string so that
    // they compare equal.
    EXPECT_STREQ(f ? f : "", c.filter ? c.filter : "");
  }

  // Mode 4 picks the table of the record's contig and class.
  double tables[4][SynThresholds::kCount] = {};
  for (auto& t : tables) {
    for (double& v : t) v = 0;
    t[9] = t[11] = t[12] = 100;
    t[6] = t[8] = 1000;
    t[4] = t[5] = 1;
  }
  // Above the clean allele's TLODLOWMQ of 20, so a record that uses this table fails with
  // t_lod_fstar, and one that uses another table passes.
  tables[3][0] = 25;  // indel:chrx only
  RecordSettings r = region(4, true);
  r.synTables = tables;
  // One record for the changed table and two near misses: an SNV on the same contig goes to table
  // 2, and the same deletion on "ChrX" goes to table 1.
  std::vector<VCFRecord> recs{record("chrX", 10, "AC", "A"), record("chrX", 50), record("ChrX", 90, "AC", "A")};
  std::vector<EventStats> stats(3, somaticStats());
  finishRegionRecords(recs, stats, r);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].filters, std::set<std::string>{"t_lod_fstar"});
  EXPECT_EQ(recs[1].filters, std::set<std::string>{"PASS"});
  EXPECT_EQ(recs[2].filters, std::set<std::string>{"PASS"});
}

}  // namespace
}  // namespace galvorin
