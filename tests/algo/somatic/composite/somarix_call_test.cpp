// The Somarix per-event caller over whole sites: two called alleles at one site give
// two records (the annotation pass works on copies), padded candidates print with
// their own REF, and the region's close phases before it triages.
#include "algo/somatic/composite/somarix_call.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/haplotype/devuroderadu.h"
#include "readdata/bam/merged_bam_header.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using namespace somarix;
using testing_reads::makeRead;
using testing_reads::ReadSpec;

// The flags of a read that counts at a site. Tests leave out kClipOverlapsEvent to get a read that
// callSite has to ignore.
constexpr int kCandidate = somatic::kClipPassBaseFilter | somatic::kClipWellModeled | somatic::kClipOverlapsEvent;

// Reference window c1:[100, 200) and reads over [100, 200).
struct Fixture {
  // Index 50 of the window is position 150, so the bases from there are A (150), C (151), G (152)
  // and T (153). Tests take REF alleles as pointers into this string.
  std::string window = std::string(50, 'T') + "ACGTACGTAC" + std::string(40, 'T');
  ReadGroupRecord tumorGroup, normalGroup;
  // Each read is held by unique_ptr, so its address stays put when the vector grows and the raw
  // pointers in `clips` remain valid.
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;
  std::vector<int> status;
  std::vector<int> mates;
  SiteCandidates site;
  DAdavoziruruRazo::Param param;
  SiteContext ctx;

  // The context points at this object's own `param` and `window`, so a copied Fixture would still
  // refer to the original's members. Use each instance in place.
  Fixture() {
    tumorGroup.sampleIndex = 0;
    normalGroup.sampleIndex = 1;
    ctx.param = &param;
    ctx.region.haveNormal = true;
    ctx.region.tumorName = "TUMOR";
    ctx.region.normalName = "NORMAL";
    ctx.tumorIndex = 0;
    ctx.normalIndex = 1;
    ctx.contig = "c1";
    ctx.refBases = window.data();
    ctx.refStart = 100;
    ctx.refEnd = 200;
  }
  // Adds n reads with identical likelihoods. clips, status and mates grow by one entry per read
  // and site.rows by one whole row, so index i means the same read in each of them. A row needs
  // one value for REF plus one per ALT; another length would shift the rows of later reads.
  void reads_(int n, int sample, const std::vector<double>& row, int st = kCandidate) {
    for (int i = 0; i < n; ++i) {
      ReadSpec s;
      s.name = "r" + std::to_string(reads.size());
      s.pos = 100;
      s.cigar = "100M";
      reads.push_back(makeRead(s, sample == 0 ? &tumorGroup : &normalGroup));
      ReadClip c;
      c.read = reads.back().get();
      c.sloc = 100;
      c.eloc = 200;
      c.eoff = 100;
      clips.push_back(c);
      status.push_back(st);
      // -1 marks a read without a mate, so no read pair is reduced to one read in these tests.
      mates.push_back(-1);
      site.rows.insert(site.rows.end(), row.begin(), row.end());
    }
  }
};

TEST(SomarixCall, TwoCalledAllelesGiveTwoRecords) {
  Fixture f;
  f.site.p = 150;  // 'A'
  f.site.siteRef = Allele(f.window.data() + 50, 1);
  f.site.alts = {Allele("C", 1), Allele("G", 1)};
  f.site.ownRefLength = {1, 1};
  f.site.padLength = {0, 0};
  // One haplotype set per likelihood column, REF first, which matches the column order of the
  // rows.
  f.site.haplotypes = {{0}, {1}, {2}};
  f.site.texts = {{"A", 0}, {"C", 1}, {"G", 2}};
  // The order fixes the read indices used below: 0-9 REF, 10-17 C, 18-25 G, 26-37 normal, 38 the
  // read off the site.
  f.reads_(10, 0, {-0.1, -3, -3});
  f.reads_(8, 0, {-3, -0.1, -3});
  f.reads_(8, 0, {-3, -3, -0.1});
  f.reads_(12, 1, {-0.1, -3, -3});
  f.reads_(1, 0, {-3, -0.1, -3}, somatic::kClipPassBaseFilter | somatic::kClipWellModeled);  // not on the site
  const std::vector<double> rowsBefore = f.site.rows;

  std::vector<size_t> annotated;
  // Runs once per called allele, on a view whose rows and allele lengths were changed for that
  // allele. The expectations inside it check the view, and `annotated` records the order of the
  // calls.
  AnnotationPass pass = [&](VCFRecord& rec, const SiteCandidates& view, const std::vector<int>& st, size_t alt,
                            EventStats& s) {
    annotated.push_back(alt);
    // Only the annotated allele keeps its length; reads outside the event are hidden.
    for (size_t b = 0; b < view.alts.size(); ++b) EXPECT_EQ(view.alts[b].length, b == alt ? 1 : 0);
    // Rows have three columns, so 38 * 3 is the first value of read 38. A row of NaN is how a read
    // is hidden from the annotators.
    EXPECT_TRUE(std::isnan(view.rows[38 * 3]));
    EXPECT_FALSE(std::isnan(view.rows[0]));
    EXPECT_FALSE(st[38] & kClipAnnotation);
    EXPECT_TRUE(st[0] & kClipAnnotation);
    // An arbitrary value that has to turn up in the stats of both records, showing that the pass
    // writes to the caller's stats and not to a copy.
    s.normalAltQualSum = 7;
  };
  std::vector<VCFRecord> records;
  std::vector<EventStats> stats;
  std::vector<int32_t> marks{1, 1, 1};
  // The phaser is built on the same, still empty, vector that callSite fills and finishRegion
  // later reads; a different vector would separate the phasing from the records.
  BuggyTNPhaser phaser(3, records, marks);
  callSite(f.clips, f.status, f.mates, f.site, f.ctx, 0, pass, records, stats, &phaser);

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(annotated, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(f.site.rows, rowsBefore);  // the caller's rows keep every value
  EXPECT_EQ(f.site.alts[0].length, 1);
  EXPECT_EQ(f.site.alts[1].length, 1);
  const char* alts[] = {"C", "G"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(alts[i]);
    EXPECT_EQ(std::string(records[i].ref.bases, 1), "A");
    EXPECT_EQ(std::string(records[i].alts[0].bases, 1), alts[i]);
    EXPECT_EQ(records[i].pos, 150);
    // The end is exclusive: 150 plus one REF base.
    EXPECT_EQ(records[i].end, 151);
    // The other ALT's reads count for neither side: 8 / (8 + 10).
    EXPECT_EQ(records[i].getFormat("TUMOR", "AF"), std::vector<std::string>{"0.444"});
    EXPECT_EQ(records[i].getFormat("TUMOR", "AFDP"), std::vector<std::string>{"18"});
    EXPECT_EQ(records[i].getFormat("NORMAL", "AFDP"), std::vector<std::string>{"12"});
    EXPECT_EQ(stats[i].normalAltQualSum, 7);
    // After callSite the filter sits in the stats; the record's own filter set is checked only
    // after finishRegion, which carries it over.
    EXPECT_TRUE(stats[i].filters.count("triallelic_site"));
    EXPECT_FALSE(std::isnan(records[i].qual));
  }
  // The return value is the distance between the events, 0 here because both records are at
  // position 150.
  EXPECT_EQ(finishRegion(records, stats, f.ctx, &phaser), 0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].filters.count("triallelic_site"), 1u);
  EXPECT_EQ(records[0].infoMap.at("MIN_ED"), std::vector<std::string>{"0"});
}

TEST(SomarixCall, PaddedCandidatesAndFailingAlleles) {
  // Site REF "AC" (c1:150-151): a deletion AC>A and an SNV A>G padded to GC. Both are
  // called with their own REF; a third candidate without tumor support fails the
  // candidate test and gets length 0.
  Fixture f;
  f.site.p = 150;
  f.site.siteRef = Allele(f.window.data() + 50, 2);
  f.site.alts = {Allele("A", 1), Allele("GC", 2), Allele("TC", 2)};
  // The REF length each candidate has by itself, while padLength counts the bases added to reach
  // the site REF. For GC that is 1 own base and 1 pad base, so the record prints A>G and not
  // AC>GC.
  f.site.ownRefLength = {2, 1, 1};
  f.site.padLength = {0, 1, 1};
  f.site.haplotypes = {{0}, {1}, {2}, {3}};
  f.site.texts = {{"AC", 0}, {"A", 1}, {"GC", 2}, {"TC", 3}};
  // No row has its best value in the fourth column, so TC gets no support from any read.
  f.reads_(10, 0, {-0.1, -3, -3, -3});
  f.reads_(8, 0, {-3, -0.1, -3, -3});
  f.reads_(8, 0, {-3, -3, -0.1, -3});
  f.reads_(10, 1, {-0.1, -3, -3, -3});
  std::vector<VCFRecord> records;
  std::vector<EventStats> stats;
  // Both the annotation pass and the phaser are optional; null for each still gives complete
  // records.
  callSite(f.clips, f.status, f.mates, f.site, f.ctx, 0, nullptr, records, stats, nullptr);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::string(records[0].ref.bases, records[0].ref.length), "AC");
  EXPECT_EQ(std::string(records[0].alts[0].bases, records[0].alts[0].length), "A");
  // 150 plus the two REF bases of the deletion; the SNV from the same site ends at 151, since its
  // end follows its own REF and not the site's.
  EXPECT_EQ(records[0].end, 152);
  EXPECT_EQ(std::string(records[1].ref.bases, records[1].ref.length), "A");
  EXPECT_EQ(std::string(records[1].alts[0].bases, records[1].alts[0].length), "G");
  EXPECT_EQ(records[1].end, 151);
  // The zero length is written to the caller's site, unlike the temporary lengths set for the
  // annotation pass, which the first test shows do not come back.
  EXPECT_EQ(f.site.alts[2].length, 0);

  // No candidate passes: nothing is written.
  Fixture g;
  g.site.p = 150;
  g.site.siteRef = Allele(g.window.data() + 50, 1);
  g.site.alts = {Allele("C", 1)};
  g.site.ownRefLength = {1};
  g.site.padLength = {0};
  g.site.haplotypes = {{0}, {1}};
  g.site.texts = {{"A", 0}, {"C", 1}};
  g.reads_(10, 0, {-0.1, -3});
  // A single ALT read against ten REF reads is too little for the candidate test.
  g.reads_(1, 0, {-3, -0.1});
  testing::internal::CaptureStderr();
  callSite(g.clips, g.status, g.mates, g.site, g.ctx, 0x100, nullptr, records, stats, nullptr);
  const std::string trace = testing::internal::GetCapturedStderr();
  // `records` still holds the two from the first fixture, so a count of 2 means that this call
  // added nothing.
  EXPECT_EQ(records.size(), 2u);
  EXPECT_NE(trace.find("Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP:\nbesti=0 bestj=0"), std::string::npos) << trace;
  EXPECT_NE(trace.find("numPass 0 call_alt_idx -1\n"), std::string::npos) << trace;
  // With no passing candidate the site is left before the high-confidence read counts are made.
  EXPECT_EQ(trace.find("calcAltRefCnt for"), std::string::npos) << trace;
}

TEST(SomarixCall, RegionHook) {
  // calcRegion's view of a region with haplotypes 0 (reference) and 1 (C at c1:150):
  // the hook turns the site into one PASS record and writes it.
  Fixture f;
  f.reads_(10, 0, {-0.1, -3});
  f.reads_(8, 0, {-3, -0.1});
  f.reads_(12, 1, {-0.1, -3});
  // The overlap flag is cleared on purpose: callRegionEvents has to work out for itself which
  // reads cover the site, or no read would count and no record would appear.
  for (int& st : f.status) st = somatic::kClipPassBaseFilter | somatic::kClipWellModeled;
  // Here the rows are per haplotype, not per allele. The fixture's site only served to collect
  // them; the hook builds its own site from `vars`.
  std::vector<double> haplotypeRows = f.site.rows;
  std::vector<Allele> haplotypes(2);
  haplotypes[0].refMark = 1;
  somatic::VarMap vars;
  somatic::VarMapEntry e;
  e.hapIndex = 1;
  e.ref = Allele(f.window.data() + 50, 1);
  e.alt = Allele("C", 1);
  // Keyed by the 0-based position; the entry says that haplotype 1 carries C there.
  vars[150].push_back(e);
  std::vector<int32_t> order{0, 1};
  RegionCall call;
  call.T = Interval{"c1", 140, 160};
  // The call only borrows its inputs, so each of these locals has to outlive both callRegionEvents
  // calls.
  call.clips = &f.clips;
  call.alleles = &haplotypes;
  call.mates = &f.mates;
  call.likelihoods = &haplotypeRows;
  call.vars = &vars;
  call.clipstatus = &f.status;
  call.haplotypeOrder = &order;

  RegionEventSettings s;
  s.site = f.ctx;
  std::vector<std::string> written;
  s.write = [&](const VCFRecord& r) {
    std::string line;
    r.format(line, {"TUMOR", "NORMAL"});
    written.push_back(line);
  };
  EXPECT_EQ(callRegionEvents(call, s), 0);
  ASSERT_EQ(written.size(), 1u);
  const std::string& line = written[0];
  EXPECT_EQ(line.rfind("c1\t151\t.\tA\tC\t", 0), 0u) << line;
  EXPECT_NE(line.find("\tPASS\t"), std::string::npos) << line;
  EXPECT_NE(line.find("ECNT=1"), std::string::npos) << line;
  // With a single record there is no neighbour to measure to, so the distance prints as a missing
  // value and not as 0.
  EXPECT_NE(line.find("MIN_ED=."), std::string::npos) << line;
  EXPECT_NE(line.find("PV="), std::string::npos) << line;

  // A site outside the trimmed region is not visited.
  written.clear();
  // The region now starts one base after the site, while `vars` still holds the entry at 150. The
  // interval alone keeps it from being called.
  call.T = Interval{"c1", 151, 160};
  EXPECT_EQ(callRegionEvents(call, s), 0);
  EXPECT_TRUE(written.empty());
}

// Stands for the detector's annotators: records what the context shows and hands back
// a repeat contraction and a normal quality sum.
class ProbeAnnotator : public Annotator {
 public:
  ProbeAnnotator() : Annotator(nullptr, false) {}
  // Called once per allele through the pass made by makeAnnotationPass. It reads the context,
  // writes its findings to ctx.result and adds a FORMAT value straight to the record.
  void annotate(VCFRecord& record, AnnotationContext& context) override {
    // The cast to a reference throws std::bad_cast if the pass hands over another context type, so
    // the test fails instead of reading wrong fields.
    auto& ctx = dynamic_cast<AnnotationContextZOvave&>(context);
    seen.push_back(std::string(ctx.ref->bases, static_cast<size_t>(ctx.ref->length)) + ">" +
                   std::string(ctx.calledAlt->bases, static_cast<size_t>(ctx.calledAlt->length)));
    // Reset on each call, so the test sees the count for the last allele and not a sum over both.
    hiddenRows = 0;
    const size_t width = ctx.alts->size() + 1;
    for (size_t r = 0; r < ctx.reads->size(); ++r) hiddenRows += std::isnan(ctx.readLikelihoods[r * width]);
    EXPECT_EQ(ctx.annotateMask, kClipAnnotation);
    EXPECT_EQ(ctx.normalIndex, 1);
    // Only AC>A has a two-base REF. It reports a CA repeat going from 3 units to 2, a contraction;
    // A>G leaves the repeat fields alone.
    if (ctx.ref->length == 2) {
      ctx.result.repeatUnitLength = 2;
      ctx.result.repeatUnit = "CA";
      ctx.result.refRepeats = 3;
      ctx.result.altRepeats = 2;
    }
    ctx.result.normalAltQualSum = 30;
    record.addFormat("TUMOR", "PROBE", "%d", ctx.calledIndex);
  }
  std::vector<std::string> seen;
  int hiddenRows = 0;
};

TEST(SomarixCall, AnnotationPassHandsBack) {
  Fixture f;
  // Turns on the contraction filter, without which the repeat result could not lead to
  // str_contraction.
  f.param.option_bits = DAdavoziruruRazoBase::kFilterStrContraction;
  f.site.p = 150;
  f.site.siteRef = Allele(f.window.data() + 50, 2);
  f.site.alts = {Allele("A", 1), Allele("GC", 2)};
  f.site.ownRefLength = {2, 1};
  f.site.padLength = {0, 1};
  f.site.haplotypes = {{0}, {1}, {2}};
  f.site.texts = {{"AC", 0}, {"A", 1}, {"GC", 2}};
  f.reads_(10, 0, {-0.1, -3, -3});
  f.reads_(8, 0, {-3, -0.1, -3});
  f.reads_(8, 0, {-3, -3, -0.1});
  f.reads_(10, 1, {-0.1, -3, -3});
  f.reads_(2, 1, {-3, -0.1, -3}, somatic::kClipPassBaseFilter);  // not on the site: hidden
  ProbeAnnotator probe;
  // The setup keeps a pointer to this vector, which in turn points at the probe, so both must live
  // until callSite returns.
  std::vector<Annotator*> annotators{&probe};
  AnnotationSetup setup;
  setup.annotators = &annotators;
  setup.normalIndex = 1;
  std::vector<VCFRecord> records;
  std::vector<EventStats> stats;
  callSite(f.clips, f.status, f.mates, f.site, f.ctx, 0, makeAnnotationPass(f.clips, setup), records, stats,
           nullptr);
  ASSERT_EQ(records.size(), 2u);
  // The repeat test sees each record's own REF and ALT, never the padded GC.
  EXPECT_EQ(probe.seen, (std::vector<std::string>{"AC>A", "A>G"}));
  EXPECT_EQ(probe.hiddenRows, 2);
  EXPECT_EQ(records[1].getFormat("TUMOR", "PROBE"), std::vector<std::string>{"1"});
  EXPECT_EQ(stats[0].normalAltQualSum, 30);
  EXPECT_EQ(stats[0].repeatUnit, "CA");
  EXPECT_TRUE(stats[0].filters.count("str_contraction"));
  // The repeat found for the first allele must not leak into the second, so each allele needs a
  // fresh result.
  EXPECT_FALSE(stats[1].filters.count("str_contraction"));
}

TEST(SomarixCall, PhasingRunsBeforeTheTriage) {
  // Syn mode 2, tumor only: two events on haplotype 2 are phased, then the triage drops
  // the weak first one; the second keeps the PID that names it.
  Fixture f;
  f.ctx.region.synMode = 2;
  f.ctx.region.haveNormal = false;
  std::vector<VCFRecord> records;
  std::vector<EventStats> stats;
  std::vector<int32_t> marks{1, 1, 1, 1};
  BuggyTNPhaser phaser(4, records, marks);
  const char* alts[] = {"T", "G"};
  for (int i = 0; i < 2; ++i) {
    VCFRecord r;
    r.chrom = "c1";
    r.pos = 100 + 10 * i;
    r.ref = Allele("A", 1);
    r.alts.push_back(Allele(alts[i], 1));
    records.push_back(r);
    EventStats s;
    // Only the tumor LOD differs between the two events: 3 is too weak to survive the triage, 30
    // is enough.
    s.tlod = s.tlodLowMq = i == 0 ? 3 : 30;
    s.tumorAf = s.tumorAfLowMq = 0.3;
    stats.push_back(s);
    // Haplotype sets go by allele, REF first: none for REF, haplotype 2 for the ALT. Sharing
    // haplotype 2 is what ties the two events together.
    phaser.add(records.back().alts, {{}, {2}}, false);
  }
  // 110 - 100 = 10: the distance still includes the event that the triage removes.
  EXPECT_EQ(finishRegion(records, stats, f.ctx, &phaser), 10);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pos, 110);
  // The name is built from the first event's 1-based POS, REF and ALT. That record is gone by now,
  // so the PID could only have been set before the triage.
  EXPECT_EQ(records[0].getFormat("TUMOR", "PID"), std::vector<std::string>{"101_A_T"});
  EXPECT_TRUE(records[0].getFormat("NORMAL", "PID").empty());
  // Unlike the returned distance, the event count covers only the records that remain.
  EXPECT_EQ(records[0].infoMap.at("ECNT"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace galvorin
