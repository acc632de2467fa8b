// Which reads count at a somatic event: contamination downsampling, one read per
// overlapping pair, the annotators' informative-read rule; and the germline posterior.
#include "algo/somatic/haplotype/somatic_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_record.h"
#include "support/read_fixtures.h"
#include "support/vcf_event_lines.h"

namespace galvorin {
namespace {

using namespace somatic;
using testing_reads::makeRead;
using testing_reads::ReadSpec;

constexpr int kCandidate = kClipPassBaseFilter | kClipWellModeled | kClipOverlapsEvent;

// Reads of a two-allele event: tumor (sample 0) or normal (sample 1), each with its
// row (REF, ALT) and clip span.
struct Event {
  ReadGroupRecord tumorGroup, normalGroup;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;
  std::vector<int> status;
  std::vector<double> matrix;
  size_t width = 2;

  Event() {
    tumorGroup.sampleIndex = 0;
    normalGroup.sampleIndex = 1;
  }
  // Adds a read; `sample` 0 tumor, 1 normal, -1 without a read group.
  size_t add(int sample, std::vector<double> row, Locus sloc = 100, Locus eloc = 200, uint16_t flag = 0,
             uint8_t mapq = 60, int st = kCandidate) {
    ReadSpec s;
    s.name = "r" + std::to_string(reads.size());
    s.pos = static_cast<int32_t>(sloc);
    s.flag = flag;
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
    matrix.insert(matrix.end(), row.begin(), row.end());
    return clips.size() - 1;
  }
  EventReads view() { return EventReads{clips, status, matrix, width, 0, 1, "TUMOR", "NORMAL"}; }
  int kept() const {
    int n = 0;
    for (int s : status) n += (s & kClipKeptDownsample) ? 1 : 0;
    return n;
  }
};

const std::vector<std::pair<std::string, int>> kRefAlt = {{"A", 0}, {"C", 1}};

TEST(SomaticDownsample, ScoreAndTargets) {
  // Counts on one allele or split evenly score 0.
  EXPECT_EQ(downsampleScore({10, 10}, 20), 0);
  EXPECT_EQ(downsampleScore({20, 0}, 20), 0);
  EXPECT_EQ(downsampleScore({20, 2}, 22), 2);
  EXPECT_EQ(downsampleScore({6, 10}, 16), 4);
  EXPECT_EQ(downsampleScore({3, 2, 1}, 6), 2);

  struct Case {
    const char* what;
    int ref, alt;
    double fraction;
    int mode;
    int dropped;         // reads without the keep bit afterwards
    int firstAltsGone;   // mode 0: how many of the first ALT reads go
  };
  const Case cases[] = {
      {"10/10 remove 4: no candidate is better than the even split", 10, 10, 0.2, 0, 0, 0},
      {"20/2 remove 2 (mode 0): the first two ALT reads go", 20, 2, 2.0 / 22 + 1e-9, 0, 2, 2},
      {"20/2 remove 2 (mode 1): two ALT reads go", 20, 2, 2.0 / 22 + 1e-9, 1, 2, -1},
      {"19 reads at 0.05 remove nothing", 18, 1, 0.05, 1, 0, 0},
      {"fraction 0 passes keep everything", 5, 5, 0.0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Event ev;
    std::vector<size_t> alts;
    for (int i = 0; i < c.ref; ++i) ev.add(0, {-1, -5});
    for (int i = 0; i < c.alt; ++i) alts.push_back(ev.add(0, {-5, -1}));
    ev.add(1, {-1, -5});  // a normal read, untouched by the tumor pass
    ContaminationSettings s;
    s.tumorFraction = c.fraction;
    s.mode = c.mode;
    applyContaminationDownsampling(ev.view(), s, kRefAlt, 0);
    EXPECT_EQ(static_cast<int>(ev.clips.size()) - ev.kept(), c.dropped);
    EXPECT_TRUE(ev.status.back() & kClipKeptDownsample);
    if (c.firstAltsGone >= 0) {
      for (int i = 0; i < c.firstAltsGone; ++i) EXPECT_FALSE(ev.status[alts[static_cast<size_t>(i)]] & kClipKeptDownsample);
    }
    for (int i = 0; i < c.ref; ++i) EXPECT_TRUE(ev.status[static_cast<size_t>(i)] & kClipKeptDownsample);
  }
}

TEST(SomaticDownsample, WhichReadsAreConsidered) {
  Event ev;
  // A margin of exactly 0.2 is not informative; a read without the event bit is not a
  // candidate; a read without a read group counts with the normal.
  const size_t tie = ev.add(0, {-1.0, -1.2});
  const size_t away = ev.add(0, {-1, -5}, 100, 200, 0, 60, kClipPassBaseFilter | kClipWellModeled);
  for (int i = 0; i < 12; ++i) ev.add(-1, {-5, -1});
  const size_t normalRef = ev.add(1, {-1, -5});
  ContaminationSettings s;
  // 13 informative normal reads (12 without a read group): 1 goes, and the one REF read
  // leaves the counts on one allele.
  s.normalFraction = 0.1;
  s.mode = 0;
  applyContaminationDownsampling(ev.view(), s, kRefAlt, 0);
  EXPECT_TRUE(ev.status[tie] & kClipKeptDownsample);
  EXPECT_FALSE(ev.status[away] & kClipKeptDownsample);
  EXPECT_FALSE(ev.status[normalRef] & kClipKeptDownsample);
  for (size_t i = 2; i < normalRef; ++i) EXPECT_TRUE(ev.status[i] & kClipKeptDownsample);
}

TEST(SomaticDownsample, PatternModeDropsExactlyTheTarget) {
  // Large counts drive the generator's state through its 32-bit wrap; the pattern must
  // still take exactly toRemove reads of the allele and stay deterministic.
  for (int alt : {3, 40, 5000}) {
    SCOPED_TRACE(alt);
    Event a, b;
    for (Event* ev : {&a, &b}) {
      for (int i = 0; i < 2 * alt; ++i) ev->add(0, {-1, -5});
      for (int i = 0; i < alt / 2; ++i) ev->add(0, {-5, -1});
    }
    ContaminationSettings s;
    s.tumorFraction = 0.1;
    applyContaminationDownsampling(a.view(), s, kRefAlt, 0);
    applyContaminationDownsampling(b.view(), s, kRefAlt, 0);
    EXPECT_EQ(a.status, b.status);
    const int total = 2 * alt + alt / 2, remove = static_cast<int>(total * 0.1);
    int altGone = 0;
    for (size_t i = static_cast<size_t>(2 * alt); i < a.clips.size(); ++i)
      altGone += (a.status[i] & kClipKeptDownsample) ? 0 : 1;
    // Removing `remove` ALT reads lowers the score most (it reaches 0 when remove >= alt/2).
    EXPECT_EQ(altGone, std::min(remove, alt / 2));
    EXPECT_EQ(static_cast<int>(a.clips.size()) - a.kept(), altGone);
  }
}

TEST(SomaticOverlap, PairsTable) {
  struct Case {
    const char* what;
    std::vector<double> first, second;
    Locus secondStart;
    int firstStatus;
    bool keepFirst, keepSecond;
  };
  const int kept = kCandidate | kClipKeptDownsample;
  const Case cases[] = {
      {"same allele: the higher likelihood stays", {-1, -6}, {-2, -6}, 120, kept, true, false},
      {"same allele, a tie: the later read stays", {-1, -6}, {-1, -6}, 120, kept, false, true},
      {"within 1e-6 the lower allele is best: same allele", {-1, -1 + 5e-7}, {-1, -1 + 4e-7}, 120, kept, false, true},
      {"different alleles: both go", {-1, -6}, {-6, -1}, 120, kept, false, false},
      {"the pair does not cover the event together: both stay", {-1, -6}, {-6, -1}, 160, kept, true, true},
      {"one read dropped by the downsampling: the other stays", {-1, -6}, {-6, -1}, 120, kCandidate, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Event ev;
    ev.add(0, c.first, 100, 155, 0, 60, c.firstStatus);
    ev.add(0, {-1, -6}, 50, 90, 0, 60, kept);  // unpaired
    ev.add(0, c.second, c.secondStart, 250, 0, 60, kept);
    std::vector<int> mates = {2, -1, 0};
    removeOverlap(ev.view(), 150, 1e-6, 0, mates);
    EXPECT_EQ((ev.status[0] & kClipKeptOverlap) != 0, c.keepFirst);
    EXPECT_EQ((ev.status[2] & kClipKeptOverlap) != 0, c.keepSecond);
    EXPECT_TRUE(ev.status[1] & kClipKeptOverlap);
    // Links both ways again; the examined unpaired read names itself.
    EXPECT_EQ(mates, (std::vector<int>{2, 1, 0}));
    // A second event starts from these links.
    removeOverlap(ev.view(), 150, 1e-6, 0, mates);
    EXPECT_EQ(mates, (std::vector<int>{2, 1, 0}));
  }
}

TEST(SomaticAnnotators, InformativeReadRule) {
  Event ev;
  ev.width = 3;
  struct Case {
    const char* what;
    int sample;
    std::vector<double> row;
    uint8_t mapq;
    std::vector<char> kept;
    int column;
  };
  const Case cases[] = {
      {"clear REF", 0, {-1, -3, -9}, 60, {1, 1}, 0},
      {"clear second ALT", 0, {-5, -3, -1}, 60, {1, 1}, 2},
      {"a dropped ALT is not looked at", 0, {-5, -3, -1}, 60, {1, 0}, 1},
      {"margin of 0.2 is not enough", 0, {-1, -1.2, -9}, 60, {1, 1}, -1},
      {"within 1e-4 the earlier column leads", 0, {-1, -1 + 5e-5, -9}, 60, {1, 1}, -1},
      {"other sample", 1, {-1, -3, -9}, 60, {1, 1}, -1},
      {"mapping quality 0", 0, {-1, -3, -9}, 0, {1, 1}, -1},
      {"mapping quality 255", 0, {-1, -3, -9}, 255, {1, 1}, -1},
      {"mapping quality 254", 0, {-1, -3, -9}, 254, {1, 1}, 0},
      {"hidden by a NaN REF", 0, {NAN, -3, -9}, 60, {1, 1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t i = ev.add(c.sample, c.row, 100, 200, 0, c.mapq);
    EXPECT_EQ(informativeColumn(ev.clips[i], &ev.matrix[i * 3], c.kept, 0), c.column);
  }
}

TEST(SomaticGermline, PosteriorAndItsEdges) {
  // A germline het in the normal (NLOD near 0, strong TLOD) at a common frequency is
  // almost surely germline; a clean normal at a rare frequency is not.
  EXPECT_GT(germlinePosterior(0.2, 20, 0, -6), -0.01);
  EXPECT_LT(germlinePosterior(0.001, 20, 10, -6), -5);
  // The closed form at one point (x = -6, f = 0.05, T = 7, N = 3); the log-sum table
  // steps by 1e-4.
  const double x = -6, f = 0.05, T = 7, Nl = 3;
  const double g = std::log10(2 * f * (1 - f) + f * f) - Nl + T + std::log10(1 - 1e-6);
  const double s = std::log10(std::pow(10, T + 2 * std::log10(1 - f) + x) +
                              std::pow(10, 2 * std::log10(1 - f) + std::log10(1 - 1e-6)));
  EXPECT_NEAR(germlinePosterior(f, T, Nl, x), g - std::log10(std::pow(10, g) + std::pow(10, s)), 5e-5);
  // At a frequency of 0 nothing finite comes out: the caller prints ".".
  EXPECT_FALSE(std::isfinite(germlinePosterior(0, 7, 3, -6)));
}


// Known-site lines parsed in place, as the cache holds them.
using Lines = testing_support::EventLines;

TEST(SomaticGermline, PopulationFrequenciesAndPanel) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string ref;
    std::vector<std::string> alts;
    std::vector<double> af;
  };
  const Case cases[] = {
      {"ALT C,T with AF 0.2,0.05: C 0.2, T 0.05, G keeps the default",
       {"c1\t101\t.\tA\tC,T\t.\t.\tDB;AF=0.2,0.05"}, "A", {"C", "T", "G"}, {0.2, 0.05, 0.001}},
      {"another REF is not looked at", {"c1\t101\t.\tAG\tC\t.\t.\tAF=0.2"}, "A", {"C"}, {0.001}},
      {"the shorter list ends the walk", {"c1\t101\t.\tA\tC,T\t.\t.\tAF=0.3"}, "A", {"T", "C"}, {0.001, 0.3}},
      {"no AF item", {"c1\t101\t.\tA\tC\t.\t.\tDB"}, "A", {"C"}, {0.001}},
      {"a later line overwrites", {"c1\t101\t.\tA\tC\t.\t.\tAF=0.2", "c1\t101\t.\tA\tC\t.\t.\tAF=0.4"}, "A", {"C"},
       {0.4}},
      {"a line starting before p that does not cover it", {"c1\t100\t.\tA\tC\t.\t.\tAF=0.2"}, "A", {"C"}, {0.001}},
      {"symbolic ALT by its text", {"c1\t101\t.\tA\t<NON_REF>,C\t.\t.\tAF=0.5,0.25"}, "A", {"C"}, {0.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lines lines(c.lines);
    VCFRecord rec;
    rec.ref = Allele(c.ref.data(), static_cast<int32_t>(c.ref.size()));
    for (const std::string& a : c.alts) rec.alts.emplace_back(a.data(), static_cast<int32_t>(a.size()));
    std::vector<double> af(c.alts.size(), 0.001);
    germlineFrequencies(lines.view, 100, rec, af);
    EXPECT_EQ(af, c.af);
  }
  // A panel line at p marks the site whatever its alleles; one overlapping from before
  // does not.
  Lines pon({"c1\t99\t.\tAAA\tA\t.\t.\t.", "c1\t101\t.\tG\tT\t.\t.\t."});
  EXPECT_TRUE(anyStartsAt(pon.view, 100));
  EXPECT_FALSE(anyStartsAt(pon.view, 99));
  EXPECT_FALSE(anyStartsAt({pon.view[0]}, 100));
}

}  // namespace
}  // namespace galvorin
