// The per-site pieces of the Somarix SNV/indel calls on hand-made reads: read
// selection (contamination downsampling, one read per pair, high-confidence counts),
// the tumor/normal statistics, QUAL, Fisher p-values, event distances and the
// known-site lookups. Expected values are worked by hand or with an independent model
// of the formulas (python, scipy.stats.fisher_exact); none is taken from this code.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/haplotype/devuroderadu.h"
#include "algo/somatic/composite/somarix_downsample.h"
#include "algo/somatic/composite/somarix_stats.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_record.h"
#include "support/read_fixtures.h"
#include "support/vcf_event_lines.h"

namespace galvorin {
namespace {

using namespace somarix;
using namespace somatic;
using testing_reads::makeRead;
using testing_reads::ReadSpec;

constexpr int kCandidate = kClipPassBaseFilter | kClipWellModeled | kClipOverlapsEvent;
constexpr int kKept = kCandidate | kClipKeptDownsample;
constexpr int kMain = kKept | kClipKeptOverlap;

// The reads of one site: tumor (sample 0), normal (sample 1) or without read group
// (-1), each with its likelihood row and clip span.
struct Site {
  ReadGroupRecord tumorGroup, normalGroup;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;
  std::vector<int> status;
  std::vector<double> rows;
  size_t width = 2;
  int normalIndex = 1;

  Site() {
    tumorGroup.sampleIndex = 0;
    normalGroup.sampleIndex = 1;
  }
  size_t add(int sample, std::vector<double> row, int st = kCandidate, uint8_t mapq = 60, Locus sloc = 100,
             Locus eloc = 200) {
    ReadSpec s;
    s.name = "r" + std::to_string(reads.size());
    s.pos = static_cast<int32_t>(sloc);
    s.mapq = mapq;
    const ReadGroupRecord* rg = sample == 0 ? &tumorGroup : sample == 1 ? &normalGroup : nullptr;
    reads.push_back(makeRead(s, rg));
    ReadClip c;
    c.read = reads.back().get();
    c.sloc = sloc;
    c.eloc = eloc;
    c.eoff = 10;
    clips.push_back(c);
    status.push_back(st);
    rows.insert(rows.end(), row.begin(), row.end());
    return clips.size() - 1;
  }
  void addMany(int n, int sample, const std::vector<double>& row, int st = kCandidate, uint8_t mapq = 60) {
    for (int i = 0; i < n; ++i) add(sample, row, st, mapq);
  }
  somatic::EventReads view() { return somatic::EventReads{clips, status, rows, width, 0, normalIndex, "T", "N"}; }
  bool kept(size_t i) const { return (status[i] & kClipKeptDownsample) != 0; }
};

const std::vector<std::pair<std::string, int>> kRefAlt = {{"A", 0}, {"C", 1}};

DAdavoziruruRazo::Param contamination(double tumor, double normal, int mode) {
  DAdavoziruruRazo::Param p;
  p.tumor_contamination_frac = tumor;
  p.normal_contamination_frac = normal;
  p.contamination_downsample_mode = mode;
  return p;
}

TEST(SomarixReadSelection, DownsamplingTargets) {
  // 40 tumor reads, 30 REF and 10 ALT, at 0.1: n = 4, h = 2. The candidates score 10,
  // 8, 8 and 6; the last (4 ALT reads away) wins: target 30/6. Mode 0 takes the first
  // four ALT reads; mode 1 the ALT reads 1, 5, 7 and 8 of the selection sequence
  // (s = 10 x 32719 + 4, then ((s + 1) x 32719 + 3) mod 32749 mod remaining).
  struct Case {
    int mode;
    std::vector<int> goneAlts;
  };
  for (const Case& c : {Case{0, {0, 1, 2, 3}}, Case{1, {1, 5, 7, 8}}}) {
    SCOPED_TRACE(c.mode);
    for (int run = 0; run < 2; ++run) {
      Site s;
      s.addMany(30, 0, {-0.5, -4});
      std::vector<size_t> alts;
      for (int i = 0; i < 10; ++i) alts.push_back(s.add(0, {-4, -0.5}));
      const size_t normal = s.add(1, {-4, -0.5});
      const size_t outside = s.add(0, {-4, -0.5}, kClipPassBaseFilter | kClipWellModeled);
      applyContaminationDownsample(s.view(), contamination(0.1, 0, c.mode), kRefAlt, 0);
      for (int i = 0; i < 30; ++i) EXPECT_TRUE(s.kept(static_cast<size_t>(i)));
      std::vector<int> gone;
      for (int i = 0; i < 10; ++i)
        if (!s.kept(alts[static_cast<size_t>(i)])) gone.push_back(i);
      EXPECT_EQ(gone, c.goneAlts);
      EXPECT_TRUE(s.kept(normal));        // the normal side has fraction 0
      EXPECT_FALSE(s.kept(outside));      // not a candidate: left alone
    }
  }
}

TEST(SomarixReadSelection, DownsamplingMarginsAndTies) {
  {
    // Margins of exactly 0.2 (and ties within 1e-6, whose second best is the tied
    // column) are not informative and always stay; 0.2 + 1e-6 is informative.
    Site s;
    const size_t exact = s.add(0, {0.0, -0.2});
    const size_t tie = s.add(0, {-1.0, -1.0 + 5e-7});
    s.addMany(9, 0, {0.0, -0.200001});
    s.addMany(9, 0, {-0.200001, 0.0});
    // 18 informative reads at 0.25: n = 4 -- but only 9/9, the even split, scores 0 and
    // no candidate beats it: nothing goes.
    applyContaminationDownsample(s.view(), contamination(0.25, 0, 0), kRefAlt, 0);
    EXPECT_TRUE(s.kept(exact));
    EXPECT_TRUE(s.kept(tie));
    for (size_t i = 0; i < s.clips.size(); ++i) EXPECT_TRUE(s.kept(i)) << i;
  }
  {
    // REF 10, C 5, G 5 at 0.1: n = 2, h = 1; every candidate scores 8, so the first,
    // two REF reads away, is the target (mode 0: the first two REF reads).
    Site s;
    s.width = 3;
    s.addMany(10, 0, {-0.5, -4, -4});
    s.addMany(5, 0, {-4, -0.5, -4});
    s.addMany(5, 0, {-4, -4, -0.5});
    applyContaminationDownsample(s.view(), contamination(0.1, 0, 0), {{"A", 0}, {"C", 1}, {"G", 2}}, 0);
    for (size_t i = 0; i < s.clips.size(); ++i) EXPECT_EQ(s.kept(i), i >= 2) << i;
  }
  {
    // The normal side holds every sample but the tumor, reads without read group too;
    // both fractions 0 keep every candidate and nothing else.
    Site s;
    s.addMany(15, -1, {-0.5, -4});
    s.addMany(5, 1, {-4, -0.5});
    const size_t tumor = s.add(0, {-4, -0.5});
    const size_t notCovering = s.add(1, {-4, -0.5}, kClipPassBaseFilter | kClipWellModeled);
    Site plain;
    plain.addMany(3, 0, {-4, -0.5});
    plain.add(1, {-4, -0.5}, kClipPassBaseFilter);
    applyContaminationDownsample(plain.view(), contamination(0, 0, 1), kRefAlt, 0);
    EXPECT_EQ(plain.status, (std::vector<int>{kKept, kKept, kKept, kClipPassBaseFilter}));
    // 20 reads at 0.2: n = 4, h = 2; the target takes four of the 5 ALT reads (15/1).
    applyContaminationDownsample(s.view(), contamination(0, 0.2, 0), kRefAlt, 0);
    int gone = 0;
    for (size_t i = 0; i < 20; ++i) gone += !s.kept(i);
    EXPECT_EQ(gone, 4);
    for (size_t i = 15; i < 19; ++i) EXPECT_FALSE(s.kept(i)) << i;
    EXPECT_TRUE(s.kept(tumor));
    EXPECT_FALSE(s.kept(notCovering));
  }
}

TEST(SomarixReadSelection, OverlappingPairs) {
  struct Case {
    const char* what;
    int sample;
    std::vector<double> first, second;
    Locus secondStart;
    bool keepFirst, keepSecond;
  };
  const Case cases[] = {
      {"same allele: the higher likelihood stays", 0, {-1, -6}, {-2, -6}, 120, true, false},
      {"same allele, equal likelihoods: the later read stays", 0, {-1, -6}, {-1, -6}, 120, false, true},
      {"within 2e-6 the lower column is both reads' best", 0, {-1, -1 + 1.5e-6}, {-1, -1 + 1e-6}, 120, false, true},
      {"tumor pair on different alleles loses both", 0, {-1, -6}, {-6, -1}, 120, false, false},
      {"normal pair: the later ALT read stays", 1, {-1, -6}, {-6, -1}, 120, false, true},
      {"normal pair: the earlier ALT read stays", 1, {-6, -1}, {-1, -6}, 120, true, false},
      {"only one read covers the site: both stay", 0, {-1, -6}, {-6, -1}, 160, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site s;
    s.add(c.sample, c.first, kKept, 60, 100, 155);
    s.add(c.sample, {-1, -6}, kKept, 60, 50, 90);  // unpaired
    s.add(c.sample, c.second, kKept, 60, c.secondStart, 250);
    std::vector<int> mates = {2, -1, 0};
    removeOverlap(s.view(), 150, 0, mates);
    EXPECT_EQ((s.status[0] & kClipKeptOverlap) != 0, c.keepFirst);
    EXPECT_EQ((s.status[2] & kClipKeptOverlap) != 0, c.keepSecond);
    EXPECT_TRUE(s.status[1] & kClipKeptOverlap);
    EXPECT_EQ(mates, (std::vector<int>{2, 1, 0}));
  }
}

TEST(SomarixReadSelection, HighConfidenceCounts) {
  Site s;
  // Tumor margins ALT - REF: 1, 3, -2, 0.05 and a NaN row; the mean of those >= 0.1 is
  // 2, so sig_thresh = 0.5 x 2 = 1. Tumor reads count without any flag.
  s.add(0, {-2, -1}, 0);
  s.add(0, {-4, -1}, kClipPassBaseFilter);
  s.add(0, {-1, -3});
  s.add(0, {-1, -0.95});
  s.add(0, {std::nan(""), std::nan("")});
  // Normal reads of the category: margins 0.5, -0.5, 1.5, -1.2; one outside it.
  s.add(1, {-1, -0.5}, kMain);
  s.add(1, {-0.5, -1}, kMain);
  s.add(-1, {-2, -0.5}, kMain);
  s.add(1, {-0.2, -1.4}, kMain);
  s.add(1, {-6, -1}, kKept);
  const AltRefCounts c = calcAltRefCnt(s.view(), kClipKeptOverlap, 0, 0.5, 0);
  EXPECT_DOUBLE_EQ(c.sigThresh, 1.0);
  EXPECT_EQ(c.tumorAlt, 2);
  EXPECT_EQ(c.tumorRef, 1);
  EXPECT_EQ(c.normalAlt, 2);
  EXPECT_EQ(c.normalRef, 2);
  EXPECT_EQ(c.normalAltHC, 1);
  EXPECT_EQ(c.normalRefHC, 1);

  // Without a normal sample the four normal counts stay 0; a tumor without margins of
  // 0.1 or more, or without reads, has sig_thresh 0.1.
  s.normalIndex = -1;
  const AltRefCounts t = calcAltRefCnt(s.view(), kClipKeptOverlap, 0, 0.5, 0);
  EXPECT_EQ(t.tumorAlt + t.tumorRef, 3);
  EXPECT_EQ(t.normalAlt + t.normalRef + t.normalAltHC + t.normalRefHC, 0);
  Site flat;
  flat.add(0, {-1, -1.05});
  flat.add(0, {-1, -1.5});
  EXPECT_DOUBLE_EQ(calcAltRefCnt(flat.view(), kClipKeptOverlap, 0, 0.5, 0).sigThresh, 0.1);
  EXPECT_EQ(calcAltRefCnt(flat.view(), kClipKeptOverlap, 0, 0.5, 0).tumorRef, 1);
  Site none;
  none.add(1, {-1, -3}, kMain);
  EXPECT_DOUBLE_EQ(calcAltRefCnt(none.view(), kClipKeptOverlap, 0, 0.5, 0).sigThresh, 0.1);
}

TEST(SomarixStats, TumorNormalLikelihoods) {
  // Values from an independent model of the sums (exact log10 of the mixtures,
  // python). The log-add here is tabulated in steps of 1e-4, so sums of a dozen terms
  // agree to kTable.
  constexpr double kTable = 2e-4;
  {
    // Hom-ref normal with one mapping-quality-0 ALT read: NLODF sees it, NLOD does not.
    // The tumor read within 0.05 counts for neither side; a tumor read outside the
    // category takes no part.
    Site s;
    s.addMany(6, 1, {-0.1, -3}, kMain);
    s.add(1, {-1, -0.1}, kMain, 0);
    s.addMany(6, 0, {-0.1, -3}, kMain);
    s.addMany(4, 0, {-3, -0.1}, kMain);
    s.add(0, {-1, -1.05}, kMain);
    s.add(0, {-3, -0.1}, kKept);
    TNInfo info(1);
    calcTNInfo(s.view(), kClipKeptOverlap, 0.0, 0.2, info, 0);
    EXPECT_EQ(info.besti, 0);
    EXPECT_EQ(info.bestj, 0);
    EXPECT_EQ(info.refCount[0], 6);
    EXPECT_EQ(info.altCount[0], 4);
    const AlleleLods l = alleleLods(info, 1);
    EXPECT_DOUBLE_EQ(l.af, 0.4);
    EXPECT_EQ(l.afdp, 10);
    EXPECT_NEAR(l.tlod, 8.66329604521708, kTable);
    EXPECT_NEAR(l.nlod, 1.8029015710267426, kTable);
    EXPECT_NEAR(l.nlodf, 0.7517234711982796, kTable);
  }
  {
    // A heterozygous normal: the tumor's germline model is the half-and-half mixture,
    // so an allele at 0.5 in the tumor has a TLOD below 0.
    Site s;
    s.addMany(5, 1, {-0.1, -3}, kMain);
    s.addMany(5, 1, {-3, -0.1}, kMain);
    s.addMany(5, 0, {-0.1, -3}, kMain);
    s.addMany(5, 0, {-3, -0.1}, kMain);
    TNInfo info(1);
    calcTNInfo(s.view(), kClipKeptOverlap, 0.0, 0.2, info, 0);
    EXPECT_EQ(info.besti, 0);
    EXPECT_EQ(info.bestj, 1);
    const AlleleLods l = alleleLods(info, 1);
    EXPECT_DOUBLE_EQ(l.af, 0.5);
    EXPECT_NEAR(l.tlod, -0.6210609212222442, kTable);
    EXPECT_NEAR(l.nlod, -11.495164048288762, kTable);
  }
  {
    // Tumor only: the normal sums stay 0.
    Site s;
    s.normalIndex = -1;
    s.addMany(6, 0, {-0.1, -3}, kMain);
    s.addMany(4, 0, {-3, -0.1}, kMain);
    TNInfo info(1);
    calcTNInfo(s.view(), kClipKeptOverlap, 0.0, 0.2, info, 0);
    const AlleleLods l = alleleLods(info, 1);
    EXPECT_NEAR(l.tlod, 8.682610900471653, kTable);
    EXPECT_EQ(l.nlod, 0);
    EXPECT_EQ(l.nlodf, 0);
  }
}

TEST(SomarixStats, CandidateTestThresholdAndQual) {
  DAdavoziruruRazo::Param p;
  // min_init_tumor_lod 4 (float), min_init_normal_lod 0.5; given mode passes all.
  EXPECT_TRUE(candidatePasses(p, 4.0, 0.5, true, false));
  EXPECT_FALSE(candidatePasses(p, 3.99, 9, true, false));
  EXPECT_FALSE(candidatePasses(p, 9, 0.49, true, false));
  EXPECT_TRUE(candidatePasses(p, 9, -100, false, false));
  EXPECT_TRUE(candidatePasses(p, -1, -1, true, true));

  EXPECT_EQ(normalLodThreshold(p, false, true, 0), -DBL_MAX);
  EXPECT_EQ(normalLodThreshold(p, true, true, 0), 5.5);
  EXPECT_EQ(normalLodThreshold(p, true, false, 0), 2.200000047683716);

  struct Case {
    double tlodMargin, nlodMargin;
    bool normal;
    double qual;
  };
  const Case cases[] = {
      {400, 0, false, 4000},                      // t underflows: 10 x the margin
      {0, 0, false, 3.010299956639812},           // p = 1/2
      {1, 1, true, 7.781512503836436},            // p = 0.2 / 1.2
      {2, -1, true, -10 * std::log10(10.01 / 11.01)},
  };
  for (const Case& c : cases) EXPECT_NEAR(callQuality(c.tlodMargin, c.nlodMargin, c.normal), c.qual, 1e-9);
}

TEST(SomarixStats, FisherPValuesAgainstScipy) {
  // min(scipy.stats.fisher_exact(t, 'less'), (t, 'greater')) of [[td, nd], [ta, na]];
  // above 4000 reads the table is scaled to about 2000 first (cells truncated).
  struct Case {
    int td, nd, ta, na;
    double p;
  };
  const Case cases[] = {
      {10, 20, 1, 1, 0.5766129032258065},   {40, 40, 20, 0, 7.820848065952793e-06},
      {30, 30, 3, 2, 0.5148922116135233},   {12, 15, 6, 0, 0.016761047628678333},
      {100, 80, 10, 9, 0.49669361167685894}, {3000, 2500, 300, 10, 1.16562068487085e-22},  // as 1032/860/103/3
  };
  for (const Case& c : cases)
    EXPECT_NEAR(tumorNormalPValue(c.td, c.nd, c.ta, c.na) / c.p, 1.0, 1e-6) << c.td << " " << c.ta;
  EXPECT_EQ(roundedCount(10, 0.25), 3);  // 2.5 rounds away from zero
  EXPECT_EQ(roundedCount(7, 0.0), 0);
}

TEST(SomarixStats, EventDistances) {
  struct Case {
    std::vector<Locus> positions;
    std::vector<int32_t> minEd;
    int32_t maxEd;
  };
  const Case cases[] = {
      {{100, 100, 130}, {0, 0, 30}, 30},  // two alleles of one site, one record 30 on
      {{10, 20, 50}, {10, 10, 30}, 40},
      {{10, 10}, {0, 0}, 0},
      {{77}, {}, 0},  // one record: not computed
  };
  for (const Case& c : cases) {
    const EventDistances d = eventDistances(c.positions);
    EXPECT_EQ(d.count, static_cast<int32_t>(c.positions.size()));
    EXPECT_EQ(d.minEd, c.minEd);
    EXPECT_EQ(d.maxEd, c.maxEd);
  }
}

// Known-site lines parsed in place, as the cache holds them.
using Lines = testing_support::EventLines;

TEST(SomarixStats, KnownSites) {
  // Position p = 999 (POS 1000). A line starting one base before covers p but is no
  // hit; alleles are not compared for the panel, the risk or COSMIC.
  const Lines dbsnp({"c1\t1000\trs7\tA\tG\t.\t.\t."});
  const Lines before({"c1\t999\tpn1\tTA\tT\t.\t.\t."});
  const Lines cosmic({"c1\t1000\tCOSM1\tA\tT\t.\t.\t."});
  const Lines empty({});
  EXPECT_TRUE(germlineAtRisk(&dbsnp.view, {}, 999, 0));
  EXPECT_FALSE(germlineAtRisk(&dbsnp.view, {cosmic.view}, 999, 0));
  EXPECT_TRUE(germlineAtRisk(&dbsnp.view, {before.view, empty.view}, 999, 0));
  EXPECT_FALSE(germlineAtRisk(nullptr, {}, 999, 0));
  EXPECT_FALSE(germlineAtRisk(&before.view, {}, 999, 0));
  EXPECT_FALSE(anyFileStartsAt({before.view}, 999));
  EXPECT_TRUE(anyFileStartsAt({before.view, cosmic.view}, 999));

  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* ref;
    const char* alt;
    const char* id;  // null: no match
  };
  const Case cases[] = {
      {"REF and one ALT item match", {"c1\t1000\trs1\tA\tT,G\t.\t.\t."}, "A", "G", "rs1"},
      {"REF differs: no ID even with the ALT matching", {"c1\t1000\trs2\tAC\tG\t.\t.\t."}, "A", "G", nullptr},
      {"the first matching line wins", {"c1\t1000\trs3\tA\tC\t.\t.\t.", "c1\t1000\trs4\tA\tG\t.\t.\t.",
                                        "c1\t1000\trs5\tA\tG\t.\t.\t."}, "A", "G", "rs4"},
      {"a padded candidate compares against the site REF", {"c1\t1000\trs6\tACT\tAT\t.\t.\t."}, "ACT", "AT", "rs6"},
      {"a line one base before is skipped", {"c1\t999\trs8\tTA\tTG\t.\t.\t."}, "A", "G", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Lines db(c.lines);
    VCFRecord rec;
    const bool hit = annotateDbsnpId(db.view, 999, rec, Allele(c.ref, static_cast<int32_t>(std::strlen(c.ref))),
                                     Allele(c.alt, static_cast<int32_t>(std::strlen(c.alt))));
    EXPECT_EQ(hit, c.id != nullptr);
    EXPECT_EQ(rec.id, c.id ? c.id : "");
    EXPECT_EQ(rec.infoMap.count("DB"), c.id ? 1u : 0u);
  }
}

TEST(SomarixAnnotations, TandemRepeatsAndOxoG) {
  // The detector shares the repeat test and the OxoG fraction of the filtering caller.
  // `after` is the reference from p + 1 to the end of the window.
  struct Case {
    const char *ref, *alt, *after;
    bool found;
    const char* unit;
    int r, a;
  };
  const Case cases[] = {
      {"A", "ACA", "CACAG", true, "CA", 2, 3},   // one CA unit into CACA
      {"ACA", "A", "CACAG", true, "CA", 2, 1},   // the anchor's CACA loses one unit
      {"AC", "AT", "GGGG", false, "", 0, 0},     // equal lengths
      {"AT", "ACACA", "TTTT", false, "", 0, 0},  // unit CA from the ALT; the REF core T is no run of it
      {"A", "AC", "", false, "", 0, 0},          // no reference after the site: counts 0
  };
  for (const Case& c : cases) {
    std::string unit;
    int r = 0, a = 0;
    const bool found = devu::tandemRepeat(Allele(c.ref, static_cast<int32_t>(std::strlen(c.ref))),
                                          Allele(c.alt, static_cast<int32_t>(std::strlen(c.alt))), c.after,
                                          std::strlen(c.after), unit, r, a);
    EXPECT_EQ(found, c.found) << c.ref << ">" << c.alt;
    if (!c.found) continue;
    EXPECT_EQ(unit, c.unit);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(a, c.a);
  }
  // FOXOG: the F1R2 share for REF G, the F2R1 share for REF C (upper case as stored);
  // none without ALT reads or for an indel.
  EXPECT_DOUBLE_EQ(devu::foxog(Allele("G", 1), Allele("T", 1), 3, 1), 0.75);
  EXPECT_DOUBLE_EQ(devu::foxog(Allele("C", 1), Allele("A", 1), 3, 1), 0.25);
  EXPECT_TRUE(std::isnan(devu::foxog(Allele("C", 1), Allele("A", 1), 0, 0)));
  EXPECT_TRUE(std::isnan(devu::foxog(Allele("CA", 2), Allele("C", 1), 3, 1)));
}

}  // namespace
}  // namespace galvorin
