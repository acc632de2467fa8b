// The annotators of algo/annotator, run on hand-made calls: their exact tests against
// values computed by an exact rational sum (math.comb and fractions), their values in
// the cases they serve (pileup, read entries, re-annotation of raw values) and their
// header adjustments in both modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/annotation.h"
#include "algo/calling/annotation_context.h"
#include "algo/calling/realigned_read.h"
#include "algo/annotator/coverage.h"
#include "algo/annotator/entropy_median.h"
#include "algo/annotator/rank_sum.h"
#include "algo/annotator/site_annotators.h"
#include "algo/annotator/strand_bias.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;

// One call as the annotation pass hands it over, with storage for what it points at.
struct Call {
  // The defaults describe the SNV A>G. A test that wants other alleles must change refText and
  // altTexts before it calls setSamples, which sizes the likelihoods by altTexts.size().
  std::string refText = "A";
  std::vector<std::string> altTexts{"G"};
  Allele ref;
  std::vector<Allele> alts;
  std::vector<GenotypeLikelihoods> gls;
  std::vector<std::string> samples;
  // Likelihood columns and samples map one to one here: setSamples gives sample s the column s in
  // both directions.
  std::vector<int> columnToSample, sampleToColumn;
  AlleleCountResult ac;
  std::vector<char> window;
  // Borrowed pointers to reads that `owned` keeps alive. addRead does not add to this list, so a
  // test puts the reads it wants in the pileup there itself.
  std::list<Read*> pileup;
  std::vector<ReadClip> reads;
  // Likelihoods row after row, one row per entry of `reads` with one value per allele, REF first.
  // With a single ALT, read i has its values at 2i and 2i + 1.
  std::vector<double> rows;
  // The reads sit behind unique_ptr, so the pointers that addRead returned stay valid while this
  // vector grows.
  std::vector<std::unique_ptr<BAMRead>> owned;
  // The reads are made with the address of this member and ctx gets the addresses of its
  // neighbours, so a Call has to stay where it is once reads are added or finish has run.
  ReadGroupRecord rg;
  VCFRecord record;
  AnnotationContext ctx;

  // Diploid samples, each with the given called genotype (allele counts, REF first).
  void setSamples(const std::vector<std::vector<int>>& genotypes) {
    // Clearing first lets a second call replace the samples instead of adding to them.
    samples.clear();
    gls.clear();
    columnToSample.clear();
    sampleToColumn.clear();
    for (size_t s = 0; s < genotypes.size(); ++s) {
      samples.push_back("S" + std::to_string(s));
      GenotypeLikelihoods g;
      // A sample with an empty genotype is an uncalled one: it still gets an entry here and a
      // column, but no likelihoods are filled in for it.
      g.ploidy = 2;
      if (!genotypes[s].empty()) {
        // Likelihoods that favour the called genotype strongly.
        const int n = static_cast<int>(altTexts.size()) + 1;
        // n alleles form n(n + 1)/2 unordered diploid genotypes: 3 for REF and one ALT, 6 for two
        // ALTs, 10 for three.
        g.gl.assign(static_cast<size_t>(n * (n + 1) / 2), -5.0);
        int j1 = -1, j2 = -1;
        // Turns counts into two allele indices in rising order: {0, 1, 1} gives j1 = 1 and j2 = 2,
        // {0, 2} gives 1 and 1. The count vector needs an entry for REF and for each ALT text,
        // dropped ones included, or the loop reads past its end.
        for (int a = 0; a < n; ++a)
          for (int c = 0; c < genotypes[s][a]; ++c) (j1 < 0 ? j1 : j2) = a;
        // VCF genotype order, which needs j1 <= j2: 0/0 is 0, 0/1 is 1, 1/1 is 2, 0/2 is 3, 1/2 is
        // 2 * 3 / 2 + 1 = 4. A haploid count such as {0, 1, 0} leaves j2 at -1, which makes the
        // first term 0 and the index 1, still inside the vector.
        g.gl[static_cast<size_t>(j2 * (j2 + 1) / 2 + j1)] = 0;
      }
      gls.push_back(g);
      columnToSample.push_back(static_cast<int>(s));
      sampleToColumn.push_back(static_cast<int>(s));
    }
    ctx.calledGenotypes = genotypes;
  }

  // A read of sample 0 over [pos, pos + length) with all bases `base`.
  Read* addRead(int32_t pos, char base, int length, uint8_t mapq, bool reverse = false, uint8_t qual = 30) {
    // The Call keeps ownership of the read and the caller gets a plain pointer. The read group is
    // passed by address, so the sample index that finish sets later still applies to reads made
    // earlier.
    ReadSpec spec;
    spec.pos = pos;
    spec.cigar = std::to_string(length) + "M";
    spec.bases.assign(static_cast<size_t>(length), base);
    spec.quals.assign(static_cast<size_t>(length), qual);
    spec.mapq = mapq;
    // 0x10 is the SAM flag bit for a read aligned to the reverse strand.
    spec.flag = reverse ? 0x10 : 0;
    // The running count gives each read of the Call a name of its own.
    spec.name = "r" + std::to_string(owned.size());
    owned.push_back(makeRead(spec, &rg));
    return owned.back().get();
  }

  // Ties the context to the members of this Call and fills in what follows from the allele texts.
  // run calls it just before annotating, so a test sets up texts, samples, reads and window
  // beforehand. Fields not touched here, such as ctx.reads, ctx.qual, ctx.refStart and ctx.gqMean,
  // keep what the test gave them.
  AnnotationContext& finish(uint32_t pos) {
    // Index 0 assigns the reads made by addRead to S0. Further samples of a Call therefore have no
    // reads.
    rg.sampleIndex = 0;
    ref = Allele(refText.c_str(), static_cast<int32_t>(refText.size()));
    // Rebuilt from the texts, so calling finish twice does not double the ALTs.
    alts.clear();
    for (const std::string& a : altTexts) alts.emplace_back(a.c_str(), static_cast<int32_t>(a.size()));
    ctx.pos = pos;
    ctx.ref = &ref;
    ctx.alts = &alts;
    ctx.genotypeLikelihoods = &gls;
    ctx.samples = &samples;
    ctx.columnToSample = &columnToSample;
    ctx.sampleToColumn = &sampleToColumn;
    ctx.acResult = &ac;
    ctx.refWindow = &window;
    // Needs ref and alts built above. Some results depend on the type: MQ0 from a pileup is
    // written for an SNV but not for an indel.
    ctx.variantType = ref.variantType(alts);
    // With no rows the pointer stays null instead of pointing at an empty buffer, which is the
    // state the haplotype call without reads is about. The pileup is likewise handed over just
    // when it has reads. ctx.reads is left to the test, so an empty read list can be told from
    // none.
    if (!rows.empty()) ctx.readLikelihoods = rows.data();
    if (!pileup.empty()) ctx.pileup = &pileup;
    record.ref = ref;
    record.alts = alts;
    return ctx;
  }
};

// Gives the values of an INFO key as they would be joined in a VCF line. A key that is present
// without a value, as a flag is, gives the empty string, so a missing key needs the separate text
// "<absent>".
std::string info(const VCFRecord& r, const std::string& key) {
  auto it = r.infoMap.find(key);
  if (it == r.infoMap.end()) return "<absent>";
  std::string out;
  for (size_t i = 0; i < it->second.size(); ++i) out += (i ? "," : "") + it->second[i];
  return out;
}

// Takes one annotator through the order it needs: IDs switched on, header lines, then the record.
// The results are left in call.record. The parameter `info` hides the function of the same name
// inside this body.
template <typename A>
void run(const AnnotationDef* defs, Call& call, uint32_t pos, bool gvcf, const std::vector<std::string>& info,
         const std::vector<std::string>& format = {}) {
  A annotator(defs, gvcf);
  for (const std::string& id : info) annotator.infoEnabled.insert(id);
  for (const std::string& id : format) annotator.formatEnabled.insert(id);
  VCFHeader header;
  // Must come before annotate even though the header is thrown away: this step also swaps the
  // enabled IDs for the mode, for example MQ for RAW_MQ in gVCF mode.
  annotator.addHeaderLines(header);
  // finish runs while the arguments are evaluated, so the record has its REF and ALTs before
  // annotate starts.
  annotator.annotate(call.record, call.finish(pos));
}

TEST(ExactTestTest, TableProbabilityFisherAndOddsRatio) {
  // With both margins 2 and 2 there are three tables, {0, 2, 2, 0}, {1, 1, 1, 1} and {2, 0, 0, 2},
  // with probabilities 1/6, 4/6 and 1/6, which add up to 1.
  EXPECT_NEAR(tableProbability({1, 1, 1, 1}), 2.0 / 3, 1e-12);
  EXPECT_NEAR(tableProbability({0, 2, 2, 0}), 1.0 / 6, 1e-12);
  // Two-sided p-values of an exact rational sum over every table of the margins.
  const struct {
    StrandTable t;
    double p;
  } fisher[] = {
      {{1, 1, 1, 1}, 1.0},
      {{10, 2, 3, 15}, 0.0005367241191434358},
      {{20, 20, 5, 25}, 0.005389922002589651},
      {{0, 30, 12, 1}, 8.475306526580653e-10},
      {{50, 40, 45, 60}, 0.08592234025973464},
  };
  // Compares the quotient with 1, a relative error. An absolute tolerance of 1e-6 would accept 0
  // for the table whose p-value is about 8.5e-10.
  for (const auto& c : fisher)
    EXPECT_NEAR(fisherExactTest(200, c.t, false) / c.p, 1.0, 1e-6) << c.t[0] << "," << c.t[1] << "," << c.t[2];
  // More than 2 x cap reads: tested as the truncated table of about cap reads.
  EXPECT_DOUBLE_EQ(fisherExactTest(200, {400, 100, 300, 200}, false), fisherExactTest(200, {80, 20, 60, 40}, false));
  // Exactly 2 x cap reads are tested as they are.
  EXPECT_NE(fisherExactTest(200, {160, 40, 120, 80}, false), fisherExactTest(200, {80, 20, 60, 40}, false));

  // One is added to each cell, so the cells are 11 here. The odds ratio r is 1, r + 1/r is 2 and
  // the two balance factors are 1, which leaves ln 2.
  EXPECT_NEAR(symmetricOddsRatio({10, 10, 10, 10}), std::log(2.0), 1e-12);
  // Cells 11, 11, 11, 1 give r = 11 * 1 / (11 * 11) = 1/11 and r + 1/r = 122/11. The REF row's
  // smaller over larger cell is 1, the ALT row's is 1/11, and dividing them multiplies by 11,
  // which gives 122.
  EXPECT_NEAR(symmetricOddsRatio({10, 10, 10, 0}), std::log(122.0), 1e-12);
  // Depths whose products leave 32 bits: the ratio of a balanced table stays ln 2.
  EXPECT_NEAR(symmetricOddsRatio({99999, 99999, 99999, 99999}), std::log(2.0), 1e-9);
  const double big = symmetricOddsRatio({200000, 1000, 3000, 150000});
  // The cells plus one in the order of the table: a and c are the REF row, d and b the ALT row. a
  // * b is about 3.0e10, beyond 32 bits, so the check works in double. r comes to about 9987.
  const double a = 200001, c = 1001, d = 3001, b = 150001, r = a * b / (c * d);
  // c / a and d / b are each row's smaller cell over its larger one. The formula is written for
  // this table and would need the quotients turned round if the larger cells changed sides.
  EXPECT_NEAR(big, std::log((r + 1 / r) * (c / a) / (d / b)), 1e-9);
}

TEST(ExactTestTest, HetExcessAgainstExactEnumeration) {
  // The observed heterozygote count enters with half its probability. A single heterozygote is the
  // one arrangement of its two alleles, so its p is 0.5 and not 1. Ten heterozygotes have the
  // probability 2^10 / C(20, 10) = 1024 / 184756 = 0.00554, and half of it is 0.00277.
  const struct {
    int homRef, het, homAlt;
    double p;
  } cases[] = {
      {0, 1, 0, 0.5},  {5, 3, 2, 0.848297213622291},   {0, 10, 0, 0.0027712225854640716},
      {3, 4, 3, 0.7485765008984824}, {20, 2, 1, 0.9333333333333333}, {1, 8, 1, 0.06789495334386975},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(hetExcessPValue(c.homRef, c.het, c.homAlt), c.p, 1e-12) << c.homRef << "," << c.het << "," << c.homAlt;
}

TEST(SiteAnnotatorTest, AlleleCountsAndMleCap) {
  Call call;
  // Four called alleles, one ALT copy in the first sample and two in the second: AN 4, AC 3, AF
  // 3/4.
  call.setSamples({{1, 1}, {0, 2}});
  // Larger than AN on purpose: 5 / 4 would be a frequency of 1.25, so MLEAF is cut to 1.000 while
  // MLEAC is written as given.
  call.ac.mleAC = {5};
  run<AlleleCountAnnotator>(kAlleleCountAnnotatorDefs, call, 100, false, {"AN", "AC", "AF", "MLEAC", "MLEAF"});
  EXPECT_EQ(info(call.record, "AN"), "4");
  EXPECT_EQ(info(call.record, "AC"), "3");
  EXPECT_EQ(info(call.record, "AF"), "0.750");
  EXPECT_EQ(info(call.record, "MLEAC"), "5");
  EXPECT_EQ(info(call.record, "MLEAF"), "1.000");

  Call none;
  // With no called allele AF would divide by zero. The expected result is an untouched record,
  // without even AN=0.
  none.setSamples({{}, {}});
  run<AlleleCountAnnotator>(kAlleleCountAnnotatorDefs, none, 100, false, {"AN", "AC", "AF"});
  EXPECT_TRUE(none.record.infoMap.empty());
}

TEST(SiteAnnotatorTest, GcContentOfTheWindow) {
  // N takes no part in the share: ACGTNN has 2 of 4, not 2 of 6. Lower-case reference bases count
  // like upper-case ones, so acgtAC has 3 of 6.
  const struct {
    const char* window;
    const char* gc;
  } cases[] = {{"ACGTNN", "50.00"}, {"ATTA", "0.00"}, {"GGGC", "100.00"}, {"acgtAC", "50.00"}};
  for (const auto& c : cases) {
    Call call;
    call.setSamples({{1, 1}});
    call.window.assign(c.window, c.window + strlen(c.window));
    run<GCContentAnnotator>(kGCContentAnnotatorDefs, call, 100, false, {"GC"});
    EXPECT_EQ(info(call.record, "GC"), c.gc) << c.window;
  }
}

TEST(SiteAnnotatorTest, TandemRepeatUnitsAndCounts) {
  // Built from pointer and length, so the text has exactly the bases the allele declares.
  const std::string nonRef(kNonRefAllele.bases, static_cast<size_t>(kNonRefAllele.length));
  // window: the reference bases after the call's first base.
  const struct {
    // In ATT>A before the last case group, the bases after the first A are TTTTG: four copies of T
    // on the reference, and two once the ALT has removed TT, so RPA is 4,2. For A>ATG the unit is
    // TG, with two copies in TGTGA and a third inserted. AG>ATTT is no plain insertion or
    // deletion, and the C inserted by A>AC does not repeat in TTTG, so both stay without values.
    const char* ref;
    std::vector<std::string> alts;
    const char* after;
    const char* ru;  // null: nothing written
    const char* rpa;
  } cases[] = {
      {"A", {"AT"}, "TTTG", "T", "3,4"},
      {"ATT", {"A"}, "TTTTG", "T", "4,2"},
      {"A", {"ATG"}, "TGTGA", "TG", "2,3"},
      {"A", {"G"}, "TTTG", nullptr, nullptr},
      {"AG", {"ATTT"}, "GTTT", nullptr, nullptr},
      {"A", {"AC"}, "TTTG", nullptr, nullptr},
      {"A", {""}, "TTTG", nullptr, nullptr},  // no kept ALT
      {"A", {"AT", ""}, "TTTG", "T", "3,4"},   // a dropped ALT gets no count
      // A gVCF call: <NON_REF> has no bases and takes no part, as without it.
      {"TA", {"T", nonRef}, "AAG", "A", "2,1"},
      {"A", {"AT", nonRef}, "TTTG", "T", "3,4"},
      {"A", {nonRef}, "TTTG", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Call call;
    call.refText = c.ref;
    call.altTexts = c.alts;
    // A heterozygote of REF and the first ALT. The vector has a place for dropped and <NON_REF>
    // alleles too, since setSamples reads one count per allele text.
    std::vector<int> g(c.alts.size() + 1, 0);
    g[0] = 1;
    g[1] = 1;
    call.setSamples({g});
    // The window starts at the call's position.
    std::string w = std::string(1, c.ref[0]) + c.after;
    call.window.assign(w.begin(), w.end());
    // The window is half-open and begins at the position passed to run, so its index 0 is the
    // call's first base. Moving one of the two without the other would shift where repeats are
    // counted.
    call.ctx.refStart = 100;
    call.ctx.refEnd = 100 + static_cast<uint32_t>(w.size());
    run<TandemRepeatAnnotator>(kTandemRepeatAnnotatorDefs, call, 100, false, {"RU", "RPA", "STR"});
    // The whole map must be empty, so a leftover STR flag or RPA without RU fails as well.
    if (!c.ru) {
      EXPECT_TRUE(call.record.infoMap.empty()) << c.ref << ">" << c.alts[0] << " " << info(call.record, "RU");
      continue;
    }
    EXPECT_EQ(info(call.record, "RU"), c.ru) << c.ref;
    EXPECT_EQ(info(call.record, "RPA"), c.rpa) << c.ref;
    // STR is a flag: the key is there without a value, which info returns as "" and not as
    // "<absent>".
    EXPECT_EQ(info(call.record, "STR"), "") << c.ref;
  }
}

TEST(SiteAnnotatorTest, InbreedingNeedsTenSamplesExcessHetOne) {
  // Either side of the sample limit: nine samples get ExcessHet alone, ten get InbreedingCoeff
  // too. With ten heterozygotes the allele frequency is 0.5, so 5 heterozygotes are expected and
  // the coefficient is 1 - 10 / 5 = -1.
  for (int n : {9, 10}) {
    Call call;
    call.setSamples(std::vector<std::vector<int>>(static_cast<size_t>(n), {1, 1}));
    run<InbreedingAnnotator>(kInbreedingAnnotatorDefs, call, 100, false, {"InbreedingCoeff", "ExcessHet"});
    EXPECT_NE(info(call.record, "ExcessHet"), "<absent>") << n;
    // ExcessHet is the p-value on the Phred scale: about 22.8 for nine heterozygotes and 25.6 for
    // ten, both above the 20 asserted below.
    const double expected = -10 * std::log10(hetExcessPValue(0, n, 0));
    EXPECT_NEAR(std::stod(info(call.record, "ExcessHet")), expected, 1e-4) << n;
    EXPECT_GT(expected, 20);
    if (n == 9)
      EXPECT_EQ(info(call.record, "InbreedingCoeff"), "<absent>");
    else
      EXPECT_EQ(info(call.record, "InbreedingCoeff"), "-1.0000");
  }
  // A heterozygote of two ALTs counts as homozygous ALT: ten of them are no excess.
  Call two;
  two.altTexts = {"G", "T"};
  two.setSamples(std::vector<std::vector<int>>(10, {0, 1, 1}));
  run<InbreedingAnnotator>(kInbreedingAnnotatorDefs, two, 100, false, {"ExcessHet"});
  EXPECT_EQ(info(two.record, "ExcessHet"), "3.0103");  // hetExcessPValue(0, 0, 10) = 0.5
}

// InbreedingCoeff, AS_InbreedingCoeff and ExcessHet of soft likelihoods, against a
// separate Python computation from the definitions (het and hom shares, the allele
// total of the ploidies when more than one ALT is kept, ExcessHet from an exact
// rational sum): biallelic, mostly heterozygous, triallelic with a haploid and an
// uncalled sample, a dropped ALT (only REF and one ALT kept) and four alleles with
// ALT/ALT heterozygotes.
TEST(SiteAnnotatorTest, InbreedingCoefficientsOfSoftLikelihoods) {
  struct Sample {
    int ploidy;
    // One value per genotype in the order setSamples uses: 3, 6 or 10 for a diploid sample with
    // two, three or four alleles. A haploid sample has one value per allele.
    std::vector<double> gl;  // empty: not called
    std::vector<int> counts;
  };
  const struct {
    std::vector<std::string> alts;  // "" is a dropped ALT
    std::vector<Sample> samples;
    // asInbreeding has one number per kept ALT, so the dropped ALT leaves no gap or placeholder.
    // With a single kept ALT it equals the overall coefficient.
    const char *inbreeding, *asInbreeding, *excessHet;
  } cases[] = {
      {{"G"}, {
        {2, {-1.8, -1.4, -0.7}, {0, 2}},
        {2, {-1.5, -2.7, -1.1}, {0, 2}},
        {2, {-3.4, -1.6, -3.7}, {1, 1}},
        {2, {-0.5, -2.9, -3.0}, {2, 0}},
        {2, {-0.8, -1.3, -1.9}, {2, 0}},
        {2, {-3.8, -1.3, -2.4}, {1, 1}},
        {2, {-2.9, -0.8, -2.4}, {1, 1}},
        {2, {-3.4, -1.6, -3.2}, {1, 1}},
        {2, {-2.4, -3.3, -2.2}, {0, 2}},
        {2, {-2.3, -0.2, -1.7}, {1, 1}},
        {2, {-0.5, -3.1, -3.9}, {2, 0}},
        {2, {-2.6, -2.9, -1.9}, {0, 2}},
       }, "0.1112", "0.1112", "1.3725"},
      {{"G"}, {
        {2, {-0.8, 0.0, -0.9}, {1, 1}},
        {2, {-0.4, 0.0, -0.1}, {1, 1}},
        {2, {-1.1, 0.0, -3.2}, {1, 1}},
        {2, {-2.7, 0.0, -3.1}, {1, 1}},
        {2, {-0.3, 0.0, -1.0}, {1, 1}},
        {2, {-1.9, 0.0, -2.3}, {1, 1}},
        {2, {-3.3, 0.0, -0.4}, {1, 1}},
        {2, {-1.6, 0.0, -0.3}, {1, 1}},
        {2, {0.0, -2.1, -3.4}, {2, 0}},
        {2, {-3.5, -0.6, 0.0}, {0, 2}},
       }, "-0.2694", "-0.2694", "9.7754"},
      {{"G", "T"}, {
        {2, {-1.8, -0.8, -2.9, -3.8, -1.5, -0.7}, {0, 0, 2}},
        {2, {-3.0, -2.0, -3.9, -2.1, -3.2, -0.2}, {0, 0, 2}},
        {2, {-3.1, -3.3, -0.6, -0.1, -1.6, -1.0}, {1, 0, 1}},
        {2, {-2.9, -2.2, -0.9, -0.8, -0.6, -1.2}, {0, 1, 1}},
        {2, {-2.7, -2.3, -1.1, -2.2, -2.2, -3.4}, {0, 2, 0}},
        {2, {-2.2, -3.1, -1.7, -1.1, -1.7, -1.5}, {1, 0, 1}},
        {2, {-1.4, -0.7, -2.8, -0.6, -2.7, -0.1}, {0, 0, 2}},
        {2, {-0.0, -0.9, -3.2, -3.5, -0.3, -1.5}, {2, 0, 0}},
        {2, {-3.9, -1.1, -2.5, -1.4, -0.2, -3.9}, {0, 1, 1}},
        {2, {-0.5, -0.6, -3.4, -2.0, -0.3, -2.6}, {0, 1, 1}},
        {2, {-2.9, -0.5, -1.4, -2.2, -2.3, -0.2}, {0, 0, 2}},
        {1, {-2.9, -1.0, -2.7}, {0, 1, 0}},
        {2, {}, {}},
       }, "0.4992", "0.1744,0.2479", "0.7463"},
      {{"G", ""}, {
        {2, {-0.7, -0.5, -2.9, -3.6, -3.0, -2.1}, {1, 1, 0}},
        {2, {-1.3, -3.9, -1.8, -0.7, -3.6, -0.7}, {2, 0, 0}},
        {2, {-3.7, -1.1, -0.2, -3.8, -3.1, -3.7}, {0, 2, 0}},
        {2, {-2.2, -1.1, -2.6, -3.0, -0.1, -1.8}, {1, 1, 0}},
        {2, {-1.3, -2.9, -1.3, -0.6, -1.4, -3.6}, {2, 0, 0}},
        {2, {-2.5, -1.9, -3.9, -3.5, -1.9, -0.6}, {1, 1, 0}},
        {2, {-1.2, -2.2, -0.5, -1.7, -0.2, -3.2}, {0, 2, 0}},
        {2, {-2.8, -2.8, -3.5, -2.9, -2.9, -0.0}, {2, 0, 0}},
        {2, {-0.3, -3.4, -2.8, -1.1, -1.9, -2.0}, {2, 0, 0}},
        {2, {-3.8, -3.6, -3.7, -4.0, -1.5, -1.6}, {1, 1, 0}},
       }, "0.3318", "0.3318", "1.7156"},
      {{"G", "T", "C"}, {
        {2, {-1.9, -0.0, -3.8, -1.6, -2.1, -1.2, -3.5, -0.8, -2.4, -3.6}, {1, 1, 0, 0}},
        {2, {-2.3, -2.7, -3.9, -1.5, -2.7, -4.0, -3.8, -3.3, -4.0, -2.1}, {1, 0, 1, 0}},
        {2, {-2.6, -2.6, -3.2, -3.5, -2.7, -1.8, -2.7, -0.4, -0.5, -2.6}, {0, 1, 0, 1}},
        {2, {-3.4, -3.4, -1.4, -1.5, -0.1, -1.8, -0.4, -0.2, -2.4, -2.0}, {0, 1, 1, 0}},
        {2, {-3.0, -1.3, -1.1, -0.8, -2.0, -3.3, -0.6, -1.1, -0.0, -0.7}, {0, 0, 1, 1}},
        {2, {-2.5, -2.7, -3.4, -3.9, -3.7, -3.6, -0.6, -3.1, -0.0, -0.7}, {0, 0, 1, 1}},
        {2, {-0.3, -3.3, -1.5, -1.9, -2.0, -0.7, -2.8, -0.5, -2.8, -0.6}, {2, 0, 0, 0}},
        {2, {-2.9, -0.1, -3.5, -2.2, -0.4, -3.4, -1.1, -2.9, -3.1, -1.2}, {1, 1, 0, 0}},
        {2, {-3.1, -1.7, -3.0, -0.4, -3.1, -0.0, -1.7, -1.2, -3.9, -0.6}, {0, 0, 2, 0}},
        {2, {-2.8, -2.1, -0.5, -2.4, -2.0, -3.2, -3.4, -0.2, -2.4, -3.0}, {0, 1, 0, 1}},
        {2, {-3.7, -1.8, -0.7, -0.4, -1.4, -3.8, -0.7, -2.7, -3.4, -3.9}, {1, 0, 1, 0}},
        {2, {-3.6, -2.4, -0.0, -2.5, -3.4, -1.0, -2.6, -3.1, -2.5, -3.7}, {0, 2, 0, 0}},
        {2, {-2.8, -3.3, -2.9, -0.3, 0.0, -3.2, -1.8, -2.4, -1.0, -3.3}, {0, 1, 1, 0}},
        {2, {-1.4, -2.4, -1.6, -2.9, -3.4, -2.6, -0.8, -0.7, 0.0, -2.9}, {0, 0, 1, 1}},
        {2, {-3.5, -1.2, -2.3, -0.5, -1.3, -0.4, -0.5, 0.0, -2.5, -3.2}, {0, 1, 0, 1}},
       }, "0.2729", "0.0992,0.0051,-0.0668", "3.5655"},
  };
  for (const auto& c : cases) {
    Call call;
    call.altTexts = c.alts;
    std::vector<std::vector<int>> genotypes;
    for (const Sample& s : c.samples) genotypes.push_back(s.counts);
    call.setSamples(genotypes);
    // setSamples has filled in diploid likelihoods that favour the genotype. They are replaced
    // here, after the call, because it rebuilds gls. The uncalled sample gets an empty vector
    // again.
    for (size_t s = 0; s < c.samples.size(); ++s) {
      call.gls[s].ploidy = c.samples[s].ploidy;
      call.gls[s].gl = c.samples[s].gl;
    }
    run<InbreedingAnnotator>(kInbreedingAnnotatorDefs, call, 100, false,
                             {"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"});
    const std::string what = std::to_string(c.alts.size()) + " ALTs, " + std::to_string(c.samples.size()) + " samples";
    EXPECT_EQ(info(call.record, "InbreedingCoeff"), c.inbreeding) << what;
    EXPECT_EQ(info(call.record, "AS_InbreedingCoeff"), c.asInbreeding) << what;
    EXPECT_EQ(info(call.record, "ExcessHet"), c.excessHet) << what;
  }
}

TEST(SiteAnnotatorTest, MappingQualityZeroInPileupAndReadEntries) {
  Call call;
  call.setSamples({{1, 1}});
  // Two reads have MAPQ 0, but the one at 80 with ten bases ends before 90 and does not reach site
  // 100, so the count is 1 and not 2.
  call.pileup = {call.addRead(90, 'A', 20, 60), call.addRead(95, 'A', 20, 0), call.addRead(98, 'A', 20, 30),
                 call.addRead(80, 'A', 10, 0)};
  // The read at 80 was added last; sorting brings the pileup into order of start position.
  call.pileup.sort([](Read* x, Read* y) { return x->pos < y->pos; });
  run<MQZeroAnnotator>(kMQZeroAnnotatorDefs, call, 100, false, {"MQ0"});
  EXPECT_EQ(info(call.record, "MQ0"), "1");

  // An indel of a pileup caller without read entries gets none.
  Call indel;
  indel.altTexts = {"AT"};
  indel.setSamples({{1, 1}});
  // The read covers the site and has MAPQ 0, so it is the variant type that keeps MQ0 out, not a
  // lack of matching reads.
  indel.pileup = {indel.addRead(95, 'A', 20, 0)};
  run<MQZeroAnnotator>(kMQZeroAnnotatorDefs, indel, 100, false, {"MQ0"});
  EXPECT_EQ(info(indel.record, "MQ0"), "<absent>");
}

TEST(SiteAnnotatorTest, GqStatisticsAndCccNeverWritten) {
  Call call;
  // One called and one uncalled sample: NCC counts the second.
  call.setSamples({{1, 1}, {}});
  // gqStddev is left at its default, so the mean is written and the deviation is not. CCC is asked
  // for as well and must still stay out of the record.
  call.ctx.gqMean = 42;
  run<GQStatAnnotator>(kGQStatAnnotatorDefs, call, 100, false, {"CCC", "NCC", "GQ_MEAN", "GQ_STDDEV"});
  EXPECT_EQ(info(call.record, "NCC"), "1");
  EXPECT_EQ(info(call.record, "GQ_MEAN"), "42.00");
  EXPECT_EQ(info(call.record, "GQ_STDDEV"), "<absent>");
  EXPECT_EQ(info(call.record, "CCC"), "<absent>");
}

// Read entries of sample 0 whose likelihood rows favour `allele` by 3.
void addEntries(Call& call, int count, int allele, uint8_t mapq, bool reverse = false) {
  const int n = static_cast<int>(call.altTexts.size()) + 1;
  for (int i = 0; i < count; ++i) {
    // REF reads consist of A and other reads of G, which fits the default alleles A>G. They span
    // [90, 110), so site 100 lies at offset 10 of each.
    Read* r = call.addRead(90, allele ? 'G' : 'A', 20, mapq, reverse);
    // The clip keeps the full read: offsets [0, length) and reference positions [pos, end).
    ReadClip clip;
    clip.read = r;
    clip.soff = 0;
    clip.eoff = r->length;
    clip.sloc = r->pos;
    clip.eloc = r->end;
    call.reads.push_back(clip);
    // The row is appended together with its clip, so rows and reads stay in step over several
    // calls of this function.
    for (int a = 0; a < n; ++a) call.rows.push_back(a == allele ? 0.0 : -3.0);
  }
  // The address of the vector stays the same when later calls add entries to it.
  call.ctx.reads = &call.reads;
}

TEST(CoverageAnnotatorTest, RawMappingQualityInGvcfMode) {
  Call call;
  call.setSamples({{0, 2}});
  // 19 squared is 361, times 100 reads is 36100. The reads all favour the ALT, so the REF half of
  // the allele-specific value is 0.000. The raw value is a sum of squares, not yet divided or
  // rooted, so that it can be added up over records.
  addEntries(call, 100, 1, 19);
  run<CoverageAnnotator>(kCoverageAnnotations, call, 100, true, {"DP", "MQ", "AS_MQ"});
  EXPECT_EQ(info(call.record, "RAW_MQ"), "36100.00");
  EXPECT_EQ(info(call.record, "AS_RAW_MQ"), "0.000|36100.000");
  EXPECT_EQ(info(call.record, "MQ"), "<absent>");
  EXPECT_EQ(info(call.record, "DP"), "100");
}

TEST(CoverageAnnotatorTest, HaplotypeCallWithoutReads) {
  // An empty read list comes with no likelihood rows (the caller's empty table has no
  // data); it is a haplotype call with nothing over the site, not a re-annotation.
  for (bool gvcf : {false, true}) {
    Call call;
    call.setSamples({{1, 1}});
    call.ctx.reads = &call.reads;
    run<CoverageAnnotator>(kCoverageAnnotations, call, 100, gvcf, {"DP", "UDP", "MQ"});
    // Confirms that finish saw no rows; otherwise the checks below would pass or fail for another
    // setup.
    ASSERT_EQ(call.ctx.readLikelihoods, nullptr);
    EXPECT_EQ(info(call.record, "UDP"), "0") << gvcf;
    EXPECT_EQ(info(call.record, "DP"), "0") << gvcf;
    // The mode decides the key: the raw sum in gVCF mode, the final value otherwise. With no reads
    // the final value is 0.00 and not the nan of a division by zero.
    EXPECT_EQ(info(call.record, gvcf ? "RAW_MQ" : "MQ"), "0.00") << gvcf;
  }
}

TEST(CoverageAnnotatorTest, ReannotatedRawMappingQuality) {
  Call call;
  call.setSamples({{2, 0}});
  call.record.addInfo("DP", "%d", 20);
  call.record.addInfo("RAW_MQ", "%s", "72000.00");
  call.record.addInfo("AS_RAW_MQ", "%s", "0.000|72000.000");
  call.record.addFormat("S0", "MIN_DP", "%d", 10);
  run<CoverageAnnotator>(kCoverageAnnotations, call, 100, false, {"DP", "MQ", "QD", "AS_MQ"});
  // The depth used is 10: 72000 / 10 = 7200, whose root is 84.85. Dividing by the record's DP of
  // 20 would give 60.00.
  EXPECT_EQ(info(call.record, "MQ"), "84.85");
  // The raw inputs are used up: once the final values are written, RAW_MQ, AS_RAW_MQ and MIN_DP
  // have to be gone from the record.
  EXPECT_EQ(info(call.record, "RAW_MQ"), "<absent>");
  EXPECT_EQ(info(call.record, "AS_RAW_MQ"), "<absent>");
  EXPECT_TRUE(call.record.getFormat("S0", "MIN_DP").empty());
}

TEST(CoverageAnnotatorTest, PileupDepthMappingQualityAndQd) {
  Call call;
  call.setSamples({{1, 1}});
  // Adding the same key twice builds a list, so AD is 2,2 for REF and ALT.
  call.record.addFormat("S0", "AD", "%d", 2);
  call.record.addFormat("S0", "AD", "%d", 2);
  // The last read covers [95, 97) and misses site 100, so four of the five count. One of the four
  // has MAPQ 255, which SAM reserves for an unavailable mapping quality.
  call.pileup = {call.addRead(90, 'A', 20, 60), call.addRead(91, 'A', 20, 255), call.addRead(92, 'G', 20, 30),
                 call.addRead(93, 'G', 20, 30), call.addRead(95, 'G', 2, 30)};
  call.ctx.qual = 40;
  run<CoverageAnnotator>(kCoverageAnnotations, call, 100, false, {"DP", "UDP", "MQ", "QD"});
  EXPECT_EQ(info(call.record, "DP"), "4");
  EXPECT_EQ(info(call.record, "UDP"), "4");
  // 255 counts in DP, not in MQ: sqrt((3600 + 900 + 900) / 3).
  EXPECT_EQ(info(call.record, "MQ"), "42.43");
  // 40 divided by a depth of 4; the AD values and the covering reads both add up to 4.
  EXPECT_EQ(info(call.record, "QD"), "10.00");
}

TEST(AnnotatorHeaderTest, AdjustmentsPerMode) {
  const struct {
    // `info` and `format` are the IDs asked for, the want lists the IDs left switched on after
    // addHeaderLines. gVCF mode turns final IDs into raw ones (FS and AS_SOR become AS_SB_TABLE
    // plus SB), and the other mode turns raw ones into the final IDs made from them. BaseQRankSum
    // has no such pair in these cases and stays.
    const char* name;
    bool gvcf;
    std::vector<std::string> info, format;
    std::vector<std::string> wantInfo, wantFormat;
  } cases[] = {
      {"coverage", true, {"DP", "MQ", "AS_MQ", "QD"}, {}, {"AS_RAW_MQ", "DP", "QD", "RAW_MQ"}, {"MIN_DP"}},
      {"coverage", false, {"RAW_MQ", "AS_RAW_MQ"}, {"MIN_DP"}, {"AS_MQ", "MQ", "QD"}, {}},
      {"strand", true, {"FS", "AS_SOR"}, {}, {"AS_SB_TABLE"}, {"SB"}},
      {"strand", false, {"AS_SB_TABLE"}, {"SB"}, {"AS_FS", "AS_SOR", "FS", "SOR"}, {}},
      {"ranksum", true, {"AS_MQRankSum", "BaseQRankSum"}, {}, {"AS_RAW_MQRankSum", "BaseQRankSum"}, {}},
      {"ranksum", false, {"AS_RAW_ReadPosRankSum"}, {}, {"AS_ReadPosRankSum"}, {}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Annotator> a;
    const std::string name = c.name;
    if (name == "coverage") a.reset(new CoverageAnnotator(kCoverageAnnotations, c.gvcf));
    if (name == "strand") a.reset(new StrandBiasAnnotator(kStrandBiasAnnotations, c.gvcf));
    if (name == "ranksum") a.reset(new RankSumAnnotator(kRankSumAnnotations, c.gvcf));
    a->infoEnabled.insert(c.info.begin(), c.info.end());
    a->formatEnabled.insert(c.format.begin(), c.format.end());
    VCFHeader header;
    // A line from an input header that the coverage annotator serves but that no case asks for, so
    // its removal can be checked below.
    header.addInfo("UDP", "1", "Integer", "\"taken over from an input\"");
    a->addHeaderLines(header);
    // Compared element by element in the set's own iteration order, so the want lists must be
    // written in that order.
    EXPECT_EQ(std::vector<std::string>(a->infoEnabled.begin(), a->infoEnabled.end()), c.wantInfo) << name << c.gvcf;
    EXPECT_EQ(std::vector<std::string>(a->formatEnabled.begin(), a->formatEnabled.end()), c.wantFormat)
        << name << c.gvcf;
    const char *number, *type, *description;
    for (const std::string& id : c.wantInfo) EXPECT_TRUE(header.getInfo(id.c_str(), number, type, description)) << id;
    for (const std::string& id : c.wantFormat)
      EXPECT_TRUE(header.getFormat(id.c_str(), number, type, description)) << id;
    // A line of an ID this annotator serves but was not asked for is gone.
    if (name == "coverage") {
      EXPECT_FALSE(header.getInfo("UDP", number, type, description));
    }
  }
  VCFHeader header;
  CoverageAnnotator cov(kCoverageAnnotations, false);
  cov.infoEnabled.insert("DP");
  cov.addHeaderLines(header);
  const char *number, *type, *description;
  ASSERT_TRUE(header.getInfo("DP", number, type, description));
  // The header keeps the description with its quotation marks, so they belong to the expected
  // text.
  EXPECT_STREQ(description, "\"Combined depth across samples\"");
}

TEST(StrandBiasAnnotatorTest, ReannotatedStrandTables) {
  const struct {
    // The counts run REF forward, REF reverse, ALT forward, ALT reverse. A text with two numbers
    // fills the REF cells and leaves the ALT cells at 0.
    const char* sb;
    // Null means that the value is not checked in this loop, not that it has to be absent. The FS
    // of 10,10,10,0 is compared with fisherExactTest after the loop.
    const char* fs;
    const char* sor;
  } cases[] = {
      {"1,1,1,1", "0.000", "0.693"},  // p = 1
      {"10,10,10,10", "0.000", "0.693"},
      {"10,10,10,0", nullptr, "4.804"},
      {"3,4", "0.000", nullptr},        // (3, 4, 0, 0)
  };
  for (const auto& c : cases) {
    Call call;
    call.setSamples({{1, 1}});
    call.record.addFormat("S0", "SB", "%s", c.sb);
    // An outdated value that the new one has to replace; appending would give "99,0.000".
    call.record.addInfo("FS", "%s", "99");
    run<StrandBiasAnnotator>(kStrandBiasAnnotations, call, 100, false, {"FS", "SOR"});
    if (c.fs) {
      EXPECT_EQ(info(call.record, "FS"), c.fs) << c.sb;
    }
    if (c.sor) {
      EXPECT_EQ(info(call.record, "SOR"), c.sor) << c.sb;
    }
    // SB is an input of the re-annotation and must not be left in the final record.
    EXPECT_TRUE(call.record.getFormat("S0", "SB").empty());
  }
  Call t;
  t.setSamples({{1, 1}});
  t.record.addFormat("S0", "SB", "%s", "10,10,10,0");
  run<StrandBiasAnnotator>(kStrandBiasAnnotations, t, 100, false, {"FS"});
  const StrandTable table{10, 10, 10, 0};
  // The record holds three decimals, hence the tolerance of 1e-3.
  EXPECT_NEAR(std::stod(info(t.record, "FS")), -10 * std::log10(fisherExactTest(200, table, false)), 1e-3);
}

TEST(StrandBiasAnnotatorTest, PileupCountsOnlyUsableBases) {
  Call call;
  call.setSamples({{1, 1}});
  // The start positions differ, but with 20 bases the reads all cover site 100. REF reads are
  // forward and ALT reads reverse, the most one-sided split of eight reads.
  for (int i = 0; i < 4; ++i) call.pileup.push_back(call.addRead(90 + i, 'A', 20, 60, false));
  for (int i = 0; i < 4; ++i) call.pileup.push_back(call.addRead(94 + i, 'G', 20, 60, true));
  // Not counted: MAPQ 0, MAPQ 255, base quality 5, a base of no allele.
  call.pileup.push_back(call.addRead(98, 'G', 20, 0, false));
  call.pileup.push_back(call.addRead(98, 'G', 20, 255, false));
  call.pileup.push_back(call.addRead(99, 'G', 20, 60, false, 5));
  call.pileup.push_back(call.addRead(99, 'T', 20, 60, false));
  run<StrandBiasAnnotator>(kStrandBiasAnnotations, call, 100, false, {"FS", "SOR"});
  // The four unusable reads would add to the ALT forward cell or to none. Counting one of the
  // three G reads would make that cell 1 instead of 0 and change both values.
  const StrandTable table{4, 0, 0, 4};
  char fs[32], sor[32];
  snprintf(fs, sizeof fs, "%.3f", -10 * std::log10(fisherExactTest(200, table, false)));
  snprintf(sor, sizeof sor, "%.3f", symmetricOddsRatio(table));
  EXPECT_EQ(info(call.record, "FS"), fs);
  EXPECT_EQ(info(call.record, "SOR"), sor);
  // With margins of 4 there are C(8, 4) = 70 arrangements, and the two extreme ones are as
  // unlikely as this table: p = 2/70 and -10 * log10(p) = 15.441.
  EXPECT_EQ(std::string(fs), "15.441");  // p = 2/70
}

TEST(StrandBiasAnnotatorTest, ReadEntriesGiveSbSacAndRawTable) {
  Call call;
  call.setSamples({{1, 1}});
  addEntries(call, 12, 0, 60, false);
  addEntries(call, 10, 0, 60, true);
  addEntries(call, 5, 1, 60, false);
  // SB is not in the list of FORMAT IDs, yet it is expected below: asking for strand bias values
  // in gVCF mode switches it on, and FS itself gives way to the raw table.
  run<StrandBiasAnnotator>(kStrandBiasAnnotations, call, 100, true, {"FS", "AS_FS"}, {"SAC"});
  // Alleles are parted by "|", and within one the forward count stands before the reverse count.
  EXPECT_EQ(info(call.record, "AS_SB_TABLE"), "12,10|5,0");
  std::string sb, sac;
  for (const std::string& v : call.record.getFormat("S0", "SB")) sb += v + ",";
  for (const std::string& v : call.record.getFormat("S0", "SAC")) sac += v + ",";
  EXPECT_EQ(sb, "12,10,5,0,");
  EXPECT_EQ(sac, "12,10,5,0,");
  EXPECT_EQ(info(call.record, "FS"), "<absent>");
}

TEST(RankSumAnnotatorTest, RawMappingQualitiesInGvcfMode) {
  Call call;
  call.setSamples({{1, 1}});
  addEntries(call, 10, 0, 60);
  addEntries(call, 1, 1, 50);
  addEntries(call, 3, 1, 60);
  run<RankSumAnnotator>(kRankSumAnnotations, call, 100, true, {"AS_MQRankSum", "MQRankSum"});
  // The raw text is a histogram of value and count pairs in rising order, REF before ALT: ten REF
  // reads of 60, then one ALT read of 50 and three of 60.
  EXPECT_EQ(info(call.record, "AS_RAW_MQRankSum"), "60,10|50,1,60,3");
  // The ALT values come before the REF values. Swapping the two groups would turn the sign of z.
  const double z = intRankSumTest(-1, {50, 60, 60, 60}, std::vector<int>(10, 60));
  char buf[32];
  snprintf(buf, sizeof buf, "%.3f", z);
  EXPECT_EQ(info(call.record, "MQRankSum"), buf);
  // Re-annotating the raw text outside gVCF mode gives the same allele-specific z.
  Call again;
  again.setSamples({{1, 1}});
  again.record.addInfo("AS_RAW_MQRankSum", "%s", "60,10|50,1,60,3");
  run<RankSumAnnotator>(kRankSumAnnotations, again, 100, false, {"AS_MQRankSum"});
  EXPECT_EQ(info(again.record, "AS_MQRankSum"), buf);
  EXPECT_EQ(info(again.record, "AS_RAW_MQRankSum"), "<absent>");
  // A malformed raw text is not read past: no value from it, nothing crashes.
  Call bad;
  bad.setSamples({{1, 1}});
  // There is no "|" and so no ALT histogram to compare with the REF one.
  bad.record.addInfo("AS_RAW_MQRankSum", "%s", "60,10");
  run<RankSumAnnotator>(kRankSumAnnotations, bad, 100, false, {"AS_MQRankSum"});
  EXPECT_EQ(info(bad.record, "AS_MQRankSum"), "nan");
}

TEST(RankSumAnnotatorTest, ReadPositionsAndAllRefReads) {
  Call call;
  call.setSamples({{2, 0}});
  // A rank sum compares two groups, and four REF reads without an ALT read give it one. The
  // distance to the read end needs no second group and is still written.
  addEntries(call, 4, 0, 60);
  run<RankSumAnnotator>(kRankSumAnnotations, call, 100, false, {"MQRankSum", "ReadPosRankSum", "ReadPosEndDist"});
  EXPECT_EQ(info(call.record, "MQRankSum"), "<absent>");
  EXPECT_EQ(info(call.record, "ReadPosRankSum"), "<absent>");
  // Reads at 90..110, site 100 at offset 10: position min(10, 20 - 1 - 10) = 9.
  EXPECT_EQ(info(call.record, "ReadPosEndDist"), "9.000");
}

TEST(MedianMetricsTest, MediansDistancesAndOffsets) {
  std::vector<int> two{33, 30}, three{40, 30, 33}, none;
  // An even count takes the mean of the middle two, and 31.5 is rounded up to 32. The three values
  // below are unsorted on purpose, and an empty list gives 0.
  EXPECT_EQ(medianOf(two), 32);
  EXPECT_EQ(medianOf(three), 33);
  EXPECT_EQ(medianOf(none), 0);
  const struct {
    const char* cigar;
    // In 100M starting at 100, site 110 is base 10, with 10 bases before it and 89 after, so the
    // distance is 10. Site 195 is base 95 with 4 bases after it, so it is 4. In 50M2D50M the
    // positions 150 and 151 are deleted, so site 153 is base 51.
    Locus site;
    int offset;    // -1: no base quality, no distance
    int distance;
  } cases[] = {
      {"100M", 110, 10, 10},
      {"100M", 195, 95, 4},
      {"10S90M", 185, 95, 14},
      {"50M2D50M", 149, 49, 49},
      {"50M2D50M", 153, 51, -1},  // the offset lands on the deletion when walked by length
  };
  for (const auto& c : cases) {
    ReadSpec spec;
    spec.pos = 100;
    spec.cigar = c.cigar;
    std::unique_ptr<BAMRead> r = makeRead(spec);
    // For the case without a distance, the offset column records where the base lies by the CIGAR,
    // while the function has to answer -1.
    EXPECT_EQ(medianSiteOffset(*r, c.site), c.distance < 0 ? -1 : c.offset) << c.cigar << " " << c.site;
    if (c.distance >= 0) {
      EXPECT_EQ(siteDistance(*r, c.offset), c.distance) << c.cigar;
    }
  }
}

TEST(MedianMetricsTest, PerSampleMediansFromReadEntries) {
  Call call;
  call.setSamples({{1, 1}, {1, 1}});
  // Two ALT reads and one REF read, all of S0. MMQ is the median of 40 and 50, so the REF read
  // with 60 has no part in it.
  addEntries(call, 1, 1, 40);
  addEntries(call, 1, 1, 50);
  addEntries(call, 1, 0, 60);
  // Index 10 is site 100 in a read that starts at 90. owned follows the order of the addEntries
  // calls, so 0 and 1 are the ALT reads.
  call.owned[0]->quals[10] = 30;
  call.owned[1]->quals[10] = 33;
  call.owned[0]->isize = 300;
  // A template length is negative for the rightmost read of a pair. The median takes its size: 300
  // and 310 give 305, where the signed values would give -5.
  call.owned[1]->isize = -310;
  run<MedianMetricsAnnotator>(kMedianMetricsAnnotations, call, 100, false, {}, {"MBQ", "MPOS", "MFRL", "MMQ"});
  auto format = [&](const char* sample, const char* key) {
    std::string out;
    for (const std::string& v : call.record.getFormat(sample, key)) out += (out.empty() ? "" : ",") + v;
    return out;
  };
  EXPECT_EQ(format("S0", "MBQ"), "32");
  EXPECT_EQ(format("S0", "MMQ"), "45");
  EXPECT_EQ(format("S0", "MPOS"), "9");
  EXPECT_EQ(format("S0", "MFRL"), "0,305");
  // Sample 1 has no reads and still gets zeros.
  EXPECT_EQ(format("S1", "MFRL"), "0,0");
  EXPECT_EQ(format("S1", "MBQ"), "0");

  // A pileup without read entries: the medians are left out altogether, unlike the zeros written
  // for S1 above.
  Call pileup;
  pileup.setSamples({{1, 1}});
  pileup.pileup = {pileup.addRead(90, 'G', 20, 60)};
  run<MedianMetricsAnnotator>(kMedianMetricsAnnotations, pileup, 100, false, {}, {"MBQ", "MFRL"});
  EXPECT_TRUE(pileup.record.formatMap.empty());
}

TEST(EntropyAnnotatorTest, SplitOfReadsAmongHaplotypes) {
  // An even split scores 0.78 and a single haplotype 0.00. In {0, 1, -1} the read that was not
  // realigned stays out of the split, so the score equals that of {0, 0, 1, 1}.
  const struct {
    std::vector<int> haplotypes;  // -1: a read that was not realigned
    const char* entropy;
  } cases[] = {{{0, 0, 1, 1}, "0.78"}, {{1, 1, 1, 1}, "0.00"}, {{}, "0.00"}, {{0, 1, -1}, "0.78"}};
  for (const auto& c : cases) {
    Call call;
    call.setSamples({{1, 1}});
    // The clips hold plain pointers into `reads`, so both vectors have to live until run has
    // returned.
    std::vector<std::unique_ptr<BAMRead>> sources;
    std::vector<std::unique_ptr<RealignedRead>> reads;
    for (int h : c.haplotypes) {
      // A read realigned to haplotype h, or (h = -1) one only cut to the region.
      testing_reads::ReadSpec spec;
      spec.pos = 90;
      spec.cigar = "20M";
      sources.push_back(testing_reads::makeRead(spec));
      ReadClip source;
      source.read = sources.back().get();
      source.sloc = 90;
      source.eloc = 110;
      source.eoff = 20;
      // The realigned form gets its start and CIGAR explicitly: BAM packs an operation as length
      // << 4 | code, and code 0 is M, so 20u << 4 means 20M.
      if (h < 0)
        reads.emplace_back(new RealignedRead(source, false));
      else
        reads.emplace_back(new RealignedRead(source, 90, {20u << 4}, h, false));
      ReadClip clip;
      clip.read = reads.back().get();
      clip.sloc = 90;
      clip.eloc = 110;
      call.reads.push_back(clip);
      // Two equal values, REF and ALT, so no read favours an allele and the result has to come
      // from the haplotypes alone.
      call.rows.push_back(-1);
      call.rows.push_back(-1);
    }
    // Set for the case with no reads as well, which then counts as an empty read list and yields
    // 0.00.
    call.ctx.reads = &call.reads;
    run<EntropyAnnotator>(kEntropyAnnotations, call, 100, false, {"Entropy"});
    EXPECT_EQ(info(call.record, "Entropy"), c.entropy);
  }
}

TEST(AnnotatorRegistryTest, DefaultIdsServedWithRawData) {
  const struct {
    const char* id;
    bool format;
    // Null means that createRawData returns nothing for this ID, which holds here for values such
    // as AC, QD and GC.
    const char* raw;  // key of the accumulator's output after one "5", or null for none
  } ids[] = {
      {"AC", false, nullptr},  {"AF", false, nullptr},         {"AN", false, nullptr},
      {"DP", false, "5"},      {"MLEAC", false, nullptr},      {"MLEAF", false, nullptr},
      {"MQ", false, "5"},      {"MQ0", false, "5"},            {"QD", false, nullptr},
      {"FS", false, "5"},      {"SOR", false, "5"},            {"BaseQRankSum", false, "5"},
      {"ClippingRankSum", false, "5"}, {"MQRankSum", false, "5"}, {"ReadPosRankSum", false, "5"},
      {"InbreedingCoeff", false, nullptr}, {"ExcessHet", false, nullptr}, {"GC", false, nullptr},
      {"SB", true, "5"},       {"MIN_DP", true, "5"},
  };
  for (const auto& c : ids) {
    // FORMAT and INFO IDs live in separate registries, so SB and MIN_DP have to be looked up in
    // the first one.
    AnnotatorBuilder* b =
        chooseAnnotatorBuilder(c.format ? formatAnnotationRegistry() : infoAnnotationRegistry(), c.id, nullptr);
    ASSERT_NE(b, nullptr) << c.id;
    // createRawData hands over ownership, so the accumulator is freed at the end of each round.
    std::unique_ptr<Annotator::RawData> raw(b->createRawData(c.id));
    EXPECT_EQ(raw != nullptr, c.raw != nullptr) << c.id;
    if (!raw) continue;
    std::string key, value;
    ASSERT_TRUE(raw->accumulate({0, 1}, "5", 1)) << c.id;
    ASSERT_TRUE(raw->output(key, value));
    // The accumulator answers under the ID it was created for, so MQ comes back as MQ and not as
    // RAW_MQ.
    EXPECT_EQ(key, c.id);
    EXPECT_EQ(value, c.raw) << c.id;
  }
}

}  // namespace
}  // namespace galvorin
