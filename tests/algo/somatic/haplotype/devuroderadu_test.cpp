// DEvuroderadu: set-up messages and option values, its tables, the area counts, the
// known-site match, the repeat description, the event-count filters, the clip
// usability rule, its annotators over one called event, and the engine's locus test
// and per-event calling on hand-made reads.
#include "algo/somatic/haplotype/devuroderadu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <set>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/annotation.h"
#include "algo/assembler/haplotype.h"
#include "algo/somatic/stats/somatic_stats.h"
#include "base/logmath.h"
#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/sample_inputs.h"

namespace galvorin {
namespace {

using namespace somatic;

const std::string N = "DEvuroderadu";

// The shared sample fixture plus small bgzipped, indexed VCFs beside it.
struct Inputs : testing_support::SampleInputs {
  using SampleInputs::SampleInputs;
  std::string vcf(const std::string& name, const std::string& body, const std::string& contig = "c1",
                  int len = 2000) const {
    const std::string path = dir.path() + "/" + name + ".vcf";
    {
      std::ofstream f(path);
      f << "##fileformat=VCFv4.2\n##contig=<ID=" << contig << ",length=" << len
        << ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
        << body;
    }
    EXPECT_EQ(std::system(("bgzip -f " + path + " && tabix -f -p vcf " + path + ".gz").c_str()), 0);
    return path + ".gz";
  }
};

// The algorithm made in-process (its name put first).
struct Made : testing_support::MadeAlgo<DEvuroderadu> {
  Made(const Inputs* in, std::vector<std::string> args)
      : MadeAlgo(in, [&] {
          args.insert(args.begin(), N);
          return args;
        }()) {}
};

TEST(DEvuroderaduSetup, MessagesTable) {
  Inputs tn({"TUMOR", "NORMAL"});
  const std::string badContigs = tn.vcf("bad", "c1\t1\trs1\tA\tC\t.\t.\t.\n", "c1", 10);
  const std::string sample[] = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a(std::begin(sample), std::end(sample));
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  struct Case {
    const Inputs* in;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {&tn, with({"--bogus", "1", "o.vcf"}), N + ": unknown option "},
      {&tn, with({"--output_original_names", "o.vcf"}), N + ": unknown option"},
      {&tn, with({}), N + ": missing output file"},
      {&tn, with({"--min_base_qual", "256", "o.vcf"}), N + ": invalid min_base_qual 256"},
      {&tn, with({"--pcr_indel_model", "wild", "o.vcf"}), N + ": invalid PCR indel model wild"},
      {&tn, with({"-d", badContigs, "o.vcf"}),
       N + ": Contigs in vcf " + badContigs + " are not compatible with reference"},
      {&tn, with({"--dbsnp", badContigs, "o.vcf"}),
       N + ": Contigs in vcf " + badContigs + " are not compatible with reference"},
      {&tn, with({"--area_info", tn.dir.path() + "/no/such/dir/area.tsv", "o.vcf"}),
       N + ": failed to create area info file."},
      {&tn, {"--tumor_sample", "NOPE", "o.vcf"}, N + ": tumor sample SM tag \"NOPE\" is not present in the bam file"},
      {nullptr, {"--merge", "o.vcf"}, N + ": no partial files for merge"},
  };
  for (const Case& c : cases) {
    Made m(c.in, c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(m.error, c.message) << joined;
  }
  auto run = testing_driver::runDriver({"-r", tn.ref, "-i", tn.bam, "--algo", N, "--tumor_sample", "TUMOR",
                                        "--normal_sample", "NORMAL", "--area_info",
                                        tn.dir.path() + "/no/dir/a.tsv", tn.dir.path() + "/out.vcf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(N + ": failed to create area info file."), std::string::npos) << run.err;
}

TEST(DEvuroderaduSetup, OptionValues) {
  Inputs tn({"TUMOR", "NORMAL"});
  const std::string dbsnp = tn.vcf("dbsnp", "c1\t5\trs5\tA\tC\t.\t.\t.\n");
  const std::string ca = tn.vcf("ca", "c1\t5\tCOS1\tA\tC\t.\t.\t.\n");
  const std::string cb = tn.vcf("cb", "c1\t7\tCOS2\tA\tC\t.\t.\t.\n");
  auto make = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("o.vcf");
    auto m = std::make_unique<Made>(&tn, args);
    EXPECT_EQ(m->error, "") << (extra.empty() ? std::string() : extra[0]);
    return m;
  };
  {
    auto m = make({});
    const auto& p = m->algo->param;
    const auto& v = m->algo->vparam;
    EXPECT_FLOAT_EQ(p.min_init_tumor_lod, 4.0f);
    EXPECT_FLOAT_EQ(p.min_tumor_lod, 6.3f);
    EXPECT_EQ(p.pcr_indel_model, DEdurarudaze2::kPcrHostile);
    EXPECT_DOUBLE_EQ(v.min_init_normal_lod, 0.5);
    EXPECT_EQ(v.switches, DEvuroderadu::kFilterStrContraction);
    EXPECT_EQ(v.powerErrorRate, 0.0010000000474974513);
    const LodPowerTable& t = m->algo->power;
    EXPECT_EQ(t.minAltCounts().size(), 1024u);
    EXPECT_EQ(t.errorRate(), 0.0010000000474974513);
    EXPECT_DOUBLE_EQ(t.lodThreshold(), 2.0);
    EXPECT_EQ(t.errorWeight(), 0.0);
    EXPECT_EQ(t.contamination(), 0.0);
    EXPECT_EQ(m->algo->samples, (std::vector<std::string>{"TUMOR", "NORMAL"}));
  }
  // -d and --dbsnp are one option; the last value wins.
  EXPECT_EQ(make({"-d", dbsnp})->algo->dbsnpPath, dbsnp);
  EXPECT_EQ(make({"--dbsnp", dbsnp})->algo->dbsnpPath, dbsnp);
  EXPECT_NE(make({"-d", dbsnp})->algo->dbsnp, nullptr);
  {
    auto m = make({"--cosmic", ca, "--cosmic", cb});
    EXPECT_EQ(m->algo->cosmicPaths, (std::vector<std::string>{ca, cb}));
    EXPECT_EQ(m->algo->cosmics.size(), 2u);
  }
  // Switches take bit 0 of their value.
  struct Sw {
    const char* opt;
    const char* value;
    DEvuroderadu::Switch bit;
    bool on;
  };
  const Sw switches[] = {
      {"--filter_strand_bias", "2", DEvuroderadu::kFilterStrandBias, false},
      {"--filter_strand_bias", "3", DEvuroderadu::kFilterStrandBias, true},
      {"--filter_str_contraction", "0", DEvuroderadu::kFilterStrContraction, false},
      {"--filter_clustered_read_position", "1", DEvuroderadu::kFilterClusteredReadPosition, true},
      {"--ignore_normal_lod_loc", "5", DEvuroderadu::kIgnoreNormalLodLoc, true},
      {"--no_mapq_cap", "1", DEvuroderadu::kNoMapqCap, true},
  };
  for (const Sw& s : switches) EXPECT_EQ(make({s.opt, s.value})->algo->on(s.bit), s.on) << s.opt << " " << s.value;
  {
    auto m = make({"--min_map_qual", "33", "--min_base_qual", "12"});
    EXPECT_EQ(m->algo->param.fg.minMappingQuality, 33);
    EXPECT_EQ(m->algo->param.minMapQualCopy, 33);
    EXPECT_EQ(m->algo->vparam.minMapQualThird, 33);
    EXPECT_EQ(m->algo->param.min_base_qual, 12);
    EXPECT_EQ(m->algo->param.minBaseQualCopy, 12);
  }
  // The power table follows the strand-bias LOD.
  EXPECT_DOUBLE_EQ(make({"--min_strand_bias_lod", "3"})->algo->power.lodThreshold(), 3.0);
}

TEST(DEvuroderaduTables, PhredRowsAndBaseCodes) {
  const double* r = devu::phredRow(30);
  const double e = 0.001;
  EXPECT_NEAR(r[0], std::log10(1 - e), 1e-15);
  // The heterozygous term comes from the shared log-sum (interpolated, within 1e-8).
  EXPECT_EQ(r[1], log10AddPow10(std::log10(1 - e) - std::log10(2.0), std::log10(e / 3) - std::log10(2.0)));
  EXPECT_NEAR(r[1], std::log10(0.5 * (1 - e) + 0.5 * e / 3), 1e-8);
  EXPECT_NEAR(r[2], -3.0 - std::log10(3.0), 1e-15);
  EXPECT_NEAR(r[3], 1 - e, 1e-15);
  EXPECT_NEAR(r[4], (1 - e) / 3, 1e-15);
  EXPECT_NEAR(r[5], e / 3, 1e-15);
  EXPECT_NEAR(r[6], std::log10(2 * (1 - e) / 3), 1e-15);
  EXPECT_EQ(devu::phredRow(0)[3], 0.0);  // q 0: e = 1
  for (char c : std::string("ACGT")) EXPECT_EQ(devu::baseCode(c), std::string("ACGT").find(c));
  for (char c : std::string("acgtNn-*")) EXPECT_EQ(devu::baseCode(c), 4) << c;
}

TEST(DEvuroderaduArea, CountsEntropyAndLine) {
  const double ninf = -std::numeric_limits<double>::infinity(), nan = std::nan("");
  // Rows of two or three haplotype columns; flag bit 1 = explained by a haplotype.
  auto rows = [](const std::vector<int>& best, size_t width) {
    std::vector<double> m;
    for (int b : best)
      for (size_t h = 0; h < width; ++h) m.push_back(static_cast<int>(h) == b ? -1.0 : -9.0);
    return m;
  };
  {
    // 6 on haplotype 0, 3 on haplotype 1, one poor read.
    std::vector<int> best = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0};
    std::vector<int> flags(10, 2);
    flags[9] = 0;
    std::vector<char> tumor(10, 1);
    devu::AreaInfo info;
    ASSERT_TRUE(devu::calcAreaInfo(2, {0, 1}, rows(best, 2), 2, flags, tumor, info, true, true));
    EXPECT_EQ(info.total, 10);
    EXPECT_EQ(info.poor, 1);
    EXPECT_EQ(info.diploid, 9);
    EXPECT_NEAR(info.entropy, 0.8979, 5e-5);
    EXPECT_EQ(devu::areaLine("c1", 99, 150, info), "c1\t100\t150\t10\t9\t1\t0.900000\t0.100000\t0.897946\t2\t0\n");
    // Only the normal's reads: none here.
    EXPECT_FALSE(devu::calcAreaInfo(2, {0, 1}, rows(best, 2), 2, flags, tumor, info, false, true));
  }
  {
    // Three haplotypes 5, 3, 2: the two largest.
    std::vector<int> best = {0, 0, 0, 0, 0, 1, 1, 1, 2, 2};
    devu::AreaInfo info;
    ASSERT_TRUE(devu::calcAreaInfo(3, {0, 1, 2}, rows(best, 3), 3, std::vector<int>(10, 2),
                                   std::vector<char>(10, 0), info, true, true));
    EXPECT_EQ(info.diploid, 8);
    EXPECT_EQ(info.poor, 0);
    EXPECT_EQ(info.haplotypes, 3);
  }
  {
    // All unusable: no line. A tie within 1e-6 goes to the column listed first.
    devu::AreaInfo info;
    EXPECT_FALSE(devu::calcAreaInfo(2, {0, 1}, {nan, 0, nan, 0}, 2, {2, 2}, {1, 1}, info, true, true));
    ASSERT_TRUE(devu::calcAreaInfo(2, {1, 0}, {-1.0, -1.0 + 5e-7, -2.0, -1.0}, 2, {2, 2}, {1, 1}, info, true, true));
    EXPECT_EQ(info.total, 2);
    EXPECT_EQ(info.diploid, 2);
    EXPECT_NEAR(info.entropy, 0.0, 1e-12);  // both reads on column 1
    // A row of nothing but -inf has no best haplotype: an error, not a crash.
    EXPECT_THROW(devu::calcAreaInfo(2, {0, 1}, {ninf, ninf}, 2, {2}, {1}, info, true, true), std::logic_error);
  }
}

TEST(DEvuroderaduKnownSites, DbsnpMatchTable) {
  // Lines parsed the way the cache holds them.
  std::vector<std::string> text = {
      "c1\t10\trs1\tA\tG\t.\t.\t.",      // at p-1 (before): skipped
      "c1\t11\trs2\tC\tT\t.\t.\t.",      // another ALT
      "c1\t11\trs3\tC\tG,A\t.\t.\t.",    // multi-allelic: A matches
      "c1\t11\trs4\tCT\tC\t.\t.\t.",     // another REF
  };
  std::vector<std::vector<char>> buffers;
  std::vector<VCFCache::Event> events(text.size());
  std::vector<const VCFCache::Event*> ptrs;
  for (size_t i = 0; i < text.size(); ++i) {
    buffers.emplace_back(text[i].begin(), text[i].end());
    buffers.back().push_back('\0');
  }
  for (size_t i = 0; i < text.size(); ++i) {
    ASSERT_EQ(events[i].parse(buffers[i].data()), 0);
    ptrs.push_back(&events[i]);
  }
  const Allele refC("C", 1), refCT("CT", 2), altA("A", 1), altT("T", 1), altG("G", 1), altC("C", 1);
  struct Case {
    Allele ref, alt;
    const char* id;
  };
  const Case cases[] = {{refC, altT, "rs2"}, {refC, altA, "rs3"}, {refC, altG, "rs3"},
                        {refCT, altC, "rs4"}, {refC, altC, nullptr}};
  for (const Case& c : cases) {
    const VCFCache::Event* e = devu::matchDbsnp(ptrs, 10, c.ref, c.alt);
    if (!c.id) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr) << c.id;
      EXPECT_STREQ(e->idText(), c.id);
    }
  }
  // The record one base earlier never matches, nor does a record after p.
  EXPECT_EQ(devu::matchDbsnp(ptrs, 9, Allele("A", 1), altG)->idText(), std::string("rs1"));
  EXPECT_EQ(devu::matchDbsnp({ptrs[1]}, 9, refC, altT), nullptr);
  // Symbolic texts compare through their code.
  const char* code = Allele::lookupSymbolic("<NON_REF>", 9);
  EXPECT_TRUE(devu::alleleTextMatches("<NON_REF>", 9, Allele(code, 1)));
  EXPECT_FALSE(devu::alleleTextMatches("<NON_REF>", 9, altA));
}

TEST(DEvuroderaduRepeats, TandemRepeatTable) {
  struct Case {
    const char* ref;
    const char* alt;
    const char* after;  // reference bases after the anchor
    bool found;
    const char* unit;
    int r, a;
  };
  const Case cases[] = {
      // One CA unit out of CACACA after the anchor.
      {"TCACACA", "TCACA", "CACACAGG", true, "CA", 3, 2},
      // One CA unit into CACA.
      {"T", "TCA", "CACAGG", true, "CA", 2, 3},
      // A one-base repeat: A x4 -> x3.
      {"GAAAA", "GAAA", "AAAATC", true, "A", 4, 3},
      // An SNV and a substitution of equal length: nothing.
      {"A", "C", "GGG", false, "", 0, 0},
      {"AC", "GT", "GGG", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    std::string unit;
    int r = 0, a = 0;
    const bool found = devu::tandemRepeat(Allele(c.ref, static_cast<int32_t>(std::strlen(c.ref))),
                                          Allele(c.alt, static_cast<int32_t>(std::strlen(c.alt))), c.after,
                                          std::strlen(c.after), unit, r, a);
    EXPECT_EQ(found, c.found) << c.ref << ">" << c.alt;
    if (!c.found) continue;
    EXPECT_EQ(unit, c.unit) << c.ref << ">" << c.alt;
    EXPECT_EQ(r, c.r) << c.ref << ">" << c.alt;
    EXPECT_EQ(a, c.a) << c.ref << ">" << c.alt;
  }
}

TEST(DEvuroderaduReads, FoxogTable) {
  struct Case {
    const char* ref;
    const char* alt;
    int f1r2, f2r1;
    double want;  // NaN: "."
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"A", "C", 1, 3, 0.75}, {"C", "T", 1, 3, 0.75},  // F2R1 share
      {"G", "T", 1, 3, 0.25}, {"T", "A", 1, 3, 0.25},  // F1R2 share
      {"a", "C", 1, 3, 0.25}, {"c", "T", 1, 3, 0.25},  // lower case compares as stored
      {"A", "C", 0, 0, nan},  {"AC", "A", 2, 2, nan},  {"A", "AC", 2, 2, nan},
  };
  for (const Case& c : cases) {
    const double got = devu::foxog(Allele(c.ref, static_cast<int32_t>(std::strlen(c.ref))),
                                   Allele(c.alt, static_cast<int32_t>(std::strlen(c.alt))), c.f1r2, c.f2r1);
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(got)) << c.ref << ">" << c.alt;
    else
      EXPECT_DOUBLE_EQ(got, c.want) << c.ref << ">" << c.alt;
  }
}

TEST(DEvuroderaduRegion, EventCountFilters) {
  using F = std::vector<std::string>;
  {
    auto one = devu::regionEventFilters({100}, {0}, {0}, false);
    EXPECT_EQ(one.minEd, -1);
    EXPECT_EQ(one.maxEd, -1);
    EXPECT_EQ(one.filters[0], F{});
  }
  {
    // Two bases apart: no clustered_events; three: on both.
    auto two = devu::regionEventFilters({100, 102}, {0, 0}, {0, 0}, false);
    EXPECT_EQ(two.maxEd, 2);
    EXPECT_EQ(two.filters[0], F{});
    auto three = devu::regionEventFilters({100, 103}, {0, 0}, {0, 0}, false);
    EXPECT_EQ(three.minEd, 3);
    EXPECT_EQ(three.filters[0], F{"clustered_events"});
    EXPECT_EQ(three.filters[1], F{"clustered_events"});
  }
  {
    // Three records: normal evidence first, else homologous mapping; a record already
    // alt_allele_in_normal gets neither.
    auto r = devu::regionEventFilters({100, 101, 102}, {0, 0, 1}, {1, 0, 3}, false);
    EXPECT_EQ(r.minEd, 1);
    EXPECT_EQ(r.maxEd, 2);
    EXPECT_EQ(r.filters[0], F{"multi_event_alt_allele_in_normal"});
    EXPECT_EQ(r.filters[1], F{"homologous_mapping_event"});
    EXPECT_EQ(r.filters[2], F{});
    // detect_pon: distances only.
    auto pon = devu::regionEventFilters({100, 110, 120}, {0, 0, 0}, {1, 0, 0}, true);
    EXPECT_EQ(pon.maxEd, 20);
    for (const F& f : pon.filters) EXPECT_EQ(f, F{});
  }
}

TEST(DEvuroderaduReads, UsabilityAndBestTwo) {
  ReadGroupRecord rg;
  auto clip = [](const Read& r, int soff, int eoff) {
    ReadClip c;
    c.read = &r;
    c.soff = soff;
    c.eoff = eoff;
    return c;
  };
  testing_reads::ReadSpec s;
  s.cigar = "40M";
  s.mapq = 19;
  auto low = testing_reads::makeRead(s);
  s.mapq = 20;
  auto ok = testing_reads::makeRead(s);
  // The normal: by the clip's length alone, at any mapping quality.
  EXPECT_FALSE(devu::clipUsable(clip(*low, 0, 29), true, 20));
  EXPECT_TRUE(devu::clipUsable(clip(*low, 0, 30), true, 20));
  // The tumor: mapping quality 19 under 20 is out, 20 is in.
  EXPECT_FALSE(devu::clipUsable(clip(*low, 0, 40), false, 20));
  EXPECT_TRUE(devu::clipUsable(clip(*ok, 0, 40), false, 20));
  ok->extFlags |= 1;
  EXPECT_FALSE(devu::clipUsable(clip(*ok, 0, 40), false, 20));

  int best, second;
  const double a[] = {-1.0, -1.0 + 5e-7, -3.0};
  devu::bestTwo(a, 3, best, second);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(second, 1);
  const double b[] = {-3.0, -1.0, -2.0};
  devu::bestTwo(b, 3, best, second);
  EXPECT_EQ(best, 1);
  EXPECT_EQ(second, 2);
  devu::bestTwo(b, 0, best, second);
  EXPECT_EQ(best, -1);
  EXPECT_EQ(second, -1);
}

// One called SNV at 0-based 105 of reads over 100..110: REF A, ALT 0 G (not called,
// length 0 during the run) and ALT 1 C (called). Base quality 20 + offset, so the
// quality at the event tells which offset a read was read at.
struct CalledEvent {
  Inputs in{{"TUMOR", "NORMAL"}};
  Made made{&in, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "o.vcf"}};
  ReadGroupRecord tg, ng;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;
  std::vector<int> status;
  std::vector<double> rows;  // REF, G, C
  const Allele ref{"A", 1};
  std::vector<Allele> alts{Allele("G", 0), Allele("C", 1)};
  std::vector<char> window = std::vector<char>(200, 'A');

  CalledEvent() {
    tg.sampleIndex = made.algo->tumorIndex;
    ng.sampleIndex = made.algo->normalIndex;
  }
  // Rows: 'R' supports the REF, 'C' the called ALT, 'G' the other ALT, 'x' no margin.
  void add(bool tumor, uint16_t flag, uint8_t mapq, int32_t pos, char supports, bool annotate = true) {
    testing_reads::ReadSpec s;
    s.name = "q" + std::to_string(reads.size());
    s.flag = flag;
    s.mapq = mapq;
    s.pos = pos;
    for (int i = 0; i < 10; ++i) s.quals.push_back(static_cast<uint8_t>(20 + i));
    reads.push_back(testing_reads::makeRead(s, tumor ? &tg : &ng));
    ReadClip c;
    c.read = reads.back().get();
    c.sloc = static_cast<Locus>(pos);
    c.eloc = static_cast<Locus>(pos + 10);
    c.eoff = 10;
    clips.push_back(c);
    status.push_back(annotate ? kClipAnnotate : 0);
    const std::map<char, std::vector<double>> row = {
        {'R', {-1, -9, -6}}, {'C', {-6, -9, -1}}, {'G', {-6, -1, -6}}, {'x', {-1, -9, -1.1}}};
    rows.insert(rows.end(), row.at(supports).begin(), row.at(supports).end());
  }
  AnnotationContextZOvave context() const {
    AnnotationContextZOvave ctx;
    ctx.pos = 105;
    ctx.ref = &ref;
    ctx.alts = &alts;
    ctx.reads = &clips;
    ctx.readLikelihoods = rows.data();
    ctx.refStart = 0;
    ctx.refEnd = 200;
    ctx.refWindow = &window;
    ctx.samples = &made.algo->samples;
    ctx.columnToSample = &made.algo->columnToSample;
    ctx.sampleToColumn = &made.algo->sampleToColumn;
    ctx.tumorIndex = made.algo->tumorIndex;
    ctx.normalIndex = made.algo->normalIndex;
    ctx.calledAlt = &alts[1];
    ctx.clipStatus = &status;
    ctx.calledIndex = 1;
    return ctx;
  }
  static VCFRecord record() {
    VCFRecord rec;
    rec.pos = 105;
    rec.end = 106;
    rec.ref = Allele("A", 1);
    rec.alts = {Allele("C", 1)};
    return rec;
  }
};

// Every key of this caller's annotators is served by its own builder and to it alone;
// DEdurarudaze2, whose class this caller extends, keeps its own AD.
TEST(DEvuroderaduAnnotators, BuildersServeThisCallerAlone) {
  Inputs in({"TUMOR", "NORMAL"});
  Made v(&in, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "o.vcf"});
  testing_support::MadeAlgo<DEdurarudaze2> d(
      &in, {"DEdurarudaze2", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "o.vcf"});
  ASSERT_EQ(v.error, "");
  ASSERT_EQ(d.error, "");
  const std::vector<std::string> format = {"AD", "QSS", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG",
                                           "BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS",
                                           "ReadPosRankSumPS", "ReadPosEndDistPS", "NBQPS"};
  const std::vector<std::string> info = {"RPA", "RU", "STR", "MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET",
                                         "MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET"};
  for (bool isInfo : {false, true}) {
    const AnnotationRegistry& reg = isInfo ? infoAnnotationRegistry() : formatAnnotationRegistry();
    for (const std::string& id : isInfo ? info : format) {
      AnnotatorBuilder* ours = chooseAnnotatorBuilder(reg, id, v.algo.get());
      ASSERT_NE(ours, nullptr) << id;
      EXPECT_EQ(ours->score(v.algo.get()), 10) << id;
      EXPECT_EQ(ours->score(d.algo.get()), 0) << id;
      EXPECT_EQ(ours->score(nullptr), 0) << id;
    }
  }
  AnnotatorBuilder* theirs = chooseAnnotatorBuilder(formatAnnotationRegistry(), "AD", d.algo.get());
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(theirs->score(d.algo.get()), 10);
  EXPECT_EQ(theirs->score(v.algo.get()), 0);
  for (const char* id : {"F1R2", "F2R1", "SA_POST_PROB", "SA_MAP_AF"}) {
    AnnotatorBuilder* b = chooseAnnotatorBuilder(formatAnnotationRegistry(), id, v.algo.get());
    EXPECT_TRUE(b == nullptr || b->score(v.algo.get()) < 10) << id;
  }

  // On by default: the counts and the repeat; the read positions with their filter;
  // the rank sums never.
  v.algo->addHeaderLines();
  for (const char* id : {"AD", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG", "QSS"})
    EXPECT_EQ(v.algo->formatAnnotations.count(id), 1u) << id;
  for (const char* id : {"RPA", "RU", "STR"}) EXPECT_EQ(v.algo->infoAnnotations.count(id), 1u) << id;
  for (size_t k = 7; k < format.size(); ++k) EXPECT_EQ(v.algo->formatAnnotations.count(format[k]), 0u) << format[k];
  for (size_t k = 3; k < info.size(); ++k) EXPECT_EQ(v.algo->infoAnnotations.count(info[k]), 0u) << info[k];
  Made pir(&in, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--filter_clustered_read_position", "1",
                 "o.vcf"});
  ASSERT_EQ(pir.error, "");
  pir.algo->addHeaderLines();
  for (size_t k = 3; k < info.size(); ++k) EXPECT_EQ(pir.algo->infoAnnotations.count(info[k]), 1u) << info[k];
}

// The reads of the selection test, one per rule.
void addSelectionReads(CalledEvent& ev) {
  const bool T = true, N = false;
  ev.add(T, 0x41, 60, 100, 'R');  // q0  forward first: F1R2
  ev.add(T, 0x41, 60, 100, 'R');  // q1  F1R2
  ev.add(T, 0x81, 60, 100, 'R');  // q2  forward second: F2R1
  ev.add(T, 0x51, 60, 100, 'C');  // q3  reverse first: F2R1; offset 5
  ev.add(T, 0x91, 60, 103, 'C');  // q4  reverse second: F1R2; offset 2
  ev.add(T, 0x81, 60, 101, 'C');  // q5  F2R1; offset 4
  ev.add(T, 0x41, 0, 100, 'C');   // q6  tumor MAPQ 0: AD only
  ev.add(T, 0x00, 60, 102, 'C');  // q7  unpaired: no orientation; offset 3
  ev.add(T, 0x41, 60, 100, 'x');  // q8  no margin
  ev.add(T, 0x41, 60, 100, 'G');  // q9  the other ALT: read positions only
  ev.add(T, 0x41, 60, 100, 'C', false);  // q10 without the annotate bit
  ev.add(N, 0x41, 0, 100, 'C');   // q11 normal MAPQ 0: counts everywhere
  ev.add(N, 0x00, 60, 100, 'C');  // q12 normal unpaired: no orientation
  ev.add(N, 0x41, 60, 100, 'R');  // q13
  ev.add(T, 0x41, 60, 100, 'C');  // q14 hidden by a NaN REF value
  ev.rows[14 * 3] = NAN;

}

// The read selection of each annotator over one event, the values handed back, and
// keys switched one by one through the algorithm's enabled sets.
TEST(DEvuroderaduAnnotators, ReadSelectionAndValuesHandedBack) {
  CalledEvent ev;
  ASSERT_EQ(ev.made.error, "");
  addSelectionReads(ev);

  DEvuroderadu& algo = *ev.made.algo;
  algo.addHeaderLines();
  for (const char* id : {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS",
                         "ReadPosEndDistPS", "NBQPS"})
    ASSERT_TRUE(algo.enableFormatAnnotation(id)) << id;
  for (const char* id : {"MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET", "MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET"})
    ASSERT_TRUE(algo.enableInfoAnnotation(id)) << id;
  algo.initAnnotators();
  AnnotationContextZOvave ctx = ev.context();
  VCFRecord rec = CalledEvent::record();
  for (Annotator* a : algo.annotators) a->annotate(rec, ctx);

  using V = std::vector<std::string>;
  struct Want {
    const char* sample;
    const char* key;
    V values;
  };
  const std::vector<Want> wants = {
      {"TUMOR", "AD", {"3,5"}},  // q6 counts; q8, q9, q10, q14 do not
      {"TUMOR", "QSS", {"75,94"}},  // 25 x 3; 25 + 22 + 24 + 23
      {"TUMOR", "ALT_F1R2", {"1"}},
      {"TUMOR", "ALT_F2R1", {"2"}},
      {"TUMOR", "REF_F1R2", {"2"}},
      {"TUMOR", "REF_F2R1", {"1"}},
      {"TUMOR", "FOXOG", {"0.667"}},  // REF A: the F2R1 share
      {"NORMAL", "AD", {"1,2"}},
      {"NORMAL", "QSS", {"25,50"}},
      {"NORMAL", "ALT_F1R2", {"1"}},
      {"NORMAL", "ALT_F2R1", {"0"}},
      {"NORMAL", "REF_F1R2", {"1"}},
      {"NORMAL", "FOXOG", {"0.000"}},
  };
  for (const Want& w : wants) EXPECT_EQ(rec.getFormat(w.sample, w.key), w.values) << w.sample << " " << w.key;
  EXPECT_EQ(ctx.result.normalAltCount, 2);
  EXPECT_EQ(ctx.result.normalAltQualSum, 50);

  // Read positions of the tumor's ALT-supporting reads (q9's other ALT included):
  // left {5, 2, 4, 3, 5}, right {4, 7, 5, 6, 4}.
  EXPECT_EQ(rec.infoMap["MEDIAN_LEFT_OFFSET"], V{"4.00"});
  EXPECT_EQ(rec.infoMap["MAD_LEFT_OFFSET"], V{"1.00"});
  EXPECT_EQ(rec.infoMap["MEDIAN_RIGHT_OFFSET"], V{"5.00"});
  EXPECT_EQ(rec.infoMap["MAD_RIGHT_OFFSET"], V{"1.00"});
  EXPECT_EQ(std::vector<double>(ctx.result.readPosition, ctx.result.readPosition + 4),
            (std::vector<double>{4, 5, 1, 1}));

  // Rank sums of the tumor: ALT offsets 5, 2, 4, 3 against three REF reads at 5.
  auto z = [](const std::vector<double>& x, const std::vector<double>& y) {
    const int less = -1;
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", rankSumTest(&less, x, y));
    return V{b};
  };
  EXPECT_EQ(rec.getFormat("TUMOR", "BaseQRankSumPS"), z({25, 22, 24, 23}, {25, 25, 25}));
  EXPECT_EQ(rec.getFormat("TUMOR", "ReadPosRankSumPS"), z({4, 2, 4, 3}, {4, 4, 4}));
  EXPECT_EQ(rec.getFormat("TUMOR", "MQRankSumPS"), z({60, 60, 60, 60}, {60, 60, 60}));
  EXPECT_EQ(rec.getFormat("TUMOR", "ClippingRankSumPS"), z({0, 0, 0, 0}, {0, 0, 0}));
  EXPECT_EQ(rec.getFormat("TUMOR", "ReadPosEndDistPS"), V{"3.571"});  // 25 / 7
  EXPECT_EQ(rec.getFormat("TUMOR", "NBQPS"), V{"24.162"});           // 894 / 37
  EXPECT_EQ(rec.getFormat("NORMAL", "MQRankSumPS"), z({0, 60}, {60}));

  // Keys one by one: with QSS off neither its value nor what it hands back is there.
  {
    CalledEvent off;
    addSelectionReads(off);
    DEvuroderadu& a2 = *off.made.algo;
    a2.addHeaderLines();
    ASSERT_TRUE(a2.disableFormatAnnotation("QSS"));
    ASSERT_TRUE(a2.enableFormatAnnotation("BaseQRankSumPS"));
    a2.initAnnotators();
    const char *number, *type, *description;
    EXPECT_FALSE(a2.header.getFormat("QSS", number, type, description));
    EXPECT_TRUE(a2.header.getFormat("BaseQRankSumPS", number, type, description));
    EXPECT_TRUE(a2.header.getFormat("AD", number, type, description));
    AnnotationContextZOvave again = off.context();
    VCFRecord rec2 = CalledEvent::record();
    for (Annotator* a : a2.annotators) a->annotate(rec2, again);
    EXPECT_TRUE(rec2.getFormat("TUMOR", "QSS").empty());
    EXPECT_TRUE(rec2.getFormat("TUMOR", "NBQPS").empty());
    EXPECT_EQ(rec2.getFormat("TUMOR", "BaseQRankSumPS"), z({25, 22, 24, 23}, {25, 25, 25}));
    EXPECT_EQ(rec2.getFormat("TUMOR", "AD"), V{"3,5"});
    EXPECT_EQ(again.result.normalAltQualSum, 0);
    EXPECT_EQ(again.result.normalAltCount, 2);
  }

  // No tumor read supports an ALT: no read positions (-1 handed back), and no rank
  // sums of an empty group.
  for (size_t i = 0; i < ev.clips.size(); ++i)
    if (ev.rows[i * 3 + 2] == -1 || ev.rows[i * 3 + 1] == -1)
      if (ev.reads[i]->readGroup == &ev.tg) ev.rows[i * 3] = NAN;
  AnnotationContextZOvave none = ev.context();
  VCFRecord rec3 = CalledEvent::record();
  for (Annotator* a : algo.annotators) a->annotate(rec3, none);
  EXPECT_EQ(rec3.infoMap.count("MEDIAN_LEFT_OFFSET"), 0u);
  EXPECT_EQ(std::vector<double>(none.result.readPosition, none.result.readPosition + 4),
            (std::vector<double>{-1, -1, -1, -1}));
  EXPECT_TRUE(rec3.getFormat("TUMOR", "BaseQRankSumPS").empty());
  EXPECT_EQ(rec3.getFormat("TUMOR", "FOXOG"), V{"."});
  EXPECT_EQ(rec3.getFormat("TUMOR", "ReadPosEndDistPS"), V{"4.000"});  // REF reads only
}

// The repeat of the called ALT against the locus REF, written through the enabled IDs
// and handed back whether or not they are enabled; the debug lines when the run's
// switch is on.
TEST(DEvuroderaduAnnotators, TandemRepeatAndDebugLines) {
  CalledEvent ev;
  ASSERT_EQ(ev.made.error, "");
  ev.add(true, 0x41, 60, 100, 'C');
  AnnotatorBuilder* b = chooseAnnotatorBuilder(infoAnnotationRegistry(), "RU", ev.made.algo.get());
  ASSERT_NE(b, nullptr);
  struct Case {
    const char* after;   // reference bases from 106 on
    const char* alt;     // the called ALT
    bool strEnabled;
    std::vector<std::string> ru, rpa;
    bool str;
    int unitLength, r, a;
  };
  const Case cases[] = {
      {"CACAGG", "ACA", true, {"CA"}, {"2", "3"}, true, 2, 2, 3},
      {"CACAGG", "ACA", false, {"CA"}, {"2", "3"}, false, 2, 2, 3},
      {"CACAGG", "C", true, {}, {}, false, 0, 0, 0},  // an SNV
  };
  for (const Case& c : cases) {
    std::unique_ptr<Annotator> a(b->create(false));
    a->infoEnabled = {"RU", "RPA"};
    if (c.strEnabled) a->infoEnabled.insert("STR");
    std::memcpy(&ev.window[106], c.after, std::strlen(c.after));
    const Allele alt(c.alt, static_cast<int32_t>(std::strlen(c.alt)));
    AnnotationContextZOvave ctx = ev.context();
    ctx.calledAlt = &alt;
    VCFRecord rec = CalledEvent::record();
    a->annotate(rec, ctx);
    const std::string label = std::string(c.alt) + (c.strEnabled ? " STR" : "");
    EXPECT_EQ(rec.infoMap["RU"], c.ru) << label;
    EXPECT_EQ(rec.infoMap["RPA"], c.rpa) << label;
    EXPECT_EQ(rec.infoMap.count("STR"), c.str ? 1u : 0u) << label;
    EXPECT_EQ(ctx.result.repeatUnitLength, c.unitLength) << label;
    EXPECT_EQ(ctx.result.refRepeats, c.r) << label;
    EXPECT_EQ(ctx.result.altRepeats, c.a) << label;
  }

  // The debug lines name the sample, clip and read.
  std::vector<std::unique_ptr<Annotator>> made;
  for (const char* id : {"AD", "QSS"}) {
    made.emplace_back(chooseAnnotatorBuilder(formatAnnotationRegistry(), id, ev.made.algo.get())->create(false));
    made.back()->formatEnabled.insert(id);
  }
  made.emplace_back(
      chooseAnnotatorBuilder(infoAnnotationRegistry(), "MEDIAN_LEFT_OFFSET", ev.made.algo.get())->create(false));
  testing::internal::CaptureStderr();
  AnnotationContextZOvave ctx = ev.context();
  ctx.debug = true;
  VCFRecord rec = CalledEvent::record();
  for (auto& a : made) a->annotate(rec, ctx);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "AD alt for TUMOR : R0 q0 \nQSS alt : q0 25\nLEFT_PIR add read q0 value 5\n"
            "RIGHT_PIR add read q0 value 4\n");
}

// An engine whose records stay in memory.
struct CapturingEngine : DEvuroderadu::Engine {
  using DEvuroderadu::Engine::Engine;
  std::vector<VCFRecord> written;
  void writeRecord(VCFRecord& rec) override { written.push_back(rec); }
};

// The three passes under the per-read debug bit: which reads each pass prints, the
// normal's at any mapping quality.
TEST(DEvuroderaduEngine, LocusPassesPrintTheirReads) {
  Inputs in({"TUMOR", "NORMAL"});
  Made m(&in, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "o.vcf"});
  ASSERT_EQ(m.error, "");
  RunContext walker = m.ctx;
  walker.shard.contig = "c1";
  DEvuroderadu::Engine eng(&walker, m.algo.get());
  ReadGroupRecord tg, ng;
  tg.sampleIndex = m.algo->tumorIndex;
  ng.sampleIndex = m.algo->normalIndex;
  const std::string ref = "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT";  // 100..140
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> reads;
  auto add = [&](const std::string& name, const ReadGroupRecord* rg, uint8_t mapq, bool alt) {
    testing_reads::ReadSpec s;
    s.name = name;
    s.mapq = mapq;
    s.cigar = "40M";
    s.bases = ref;
    if (alt) s.bases[5] = 'T';  // C>T at 105
    owned.push_back(testing_reads::makeRead(s, rg));
    reads.push_back(owned.back().get());
  };
  for (int i = 0; i < 4; ++i) add("tr" + std::to_string(i), &tg, 60, false);
  for (int i = 0; i < 4; ++i) add("ta" + std::to_string(i), &tg, 60, true);
  add("tlow", &tg, 10, true);  // under min_map_qual: in no tumor pass
  for (int i = 0; i < 10; ++i) add("nr" + std::to_string(i), &ng, 60, false);
  add("nzero", &ng, 0, true);  // the normal counts at any mapping quality
  eng.refWindow.assign(ref.begin(), ref.end());
  eng.locusFlags.assign(ref.size(), 0);
  eng.locusFlags[5] = kDebugPileup | kDebugText;
  testing::internal::CaptureStderr();
  eng.testLoci(100, 140, reads);
  const std::string err = testing::internal::GetCapturedStderr();
  std::string want;
  for (int i = 0; i < 4; ++i) want += "lociCalcSingleRead1 tr" + std::to_string(i) + " 60 C 30 R\n";
  for (int i = 0; i < 4; ++i) want += "lociCalcSingleRead1 ta" + std::to_string(i) + " 60 T 30 N\n";
  for (int i = 0; i < 4; ++i) want += "lociCalcSingleRead2 ta" + std::to_string(i) + " 60 T 30 N\n";
  want += "lociCalcSingleRead3 nzero 0 T 30 N\n";
  EXPECT_EQ(err.substr(0, want.size()), want);
  EXPECT_NE(err.find("At locus c1:106 tumorRefCnt=4 tumorAltCnt=4 tumorf=0.500000"), std::string::npos) << err;
  EXPECT_NE(err.find("At locus c1:106 normalRefCnt=10 normalAltCnt=1 "), std::string::npos) << err;
  EXPECT_EQ(eng.loci[5].normalAltCount, 1);
  EXPECT_EQ(eng.loci[5].altCount, 4);
  // One loci line pair, for the one flagged locus.
  EXPECT_EQ(err.find("At locus c1:107"), std::string::npos);
}

// The per-event stage on hand-made likelihoods: two passing ALTs give one record of
// the larger with triallelic_site; an ALT seen on forward reads only, against a deep
// reverse strand, is a strand artifact.
TEST(DEvuroderaduEngine, TriallelicAndStrandArtifactRecords) {
  Inputs in({"TUMOR", "NORMAL"}), tumorIn({"TUMOR"});
  struct Read_ {
    bool tumor;
    uint16_t flag;
    int hap;
  };
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::vector<std::pair<Read_, int>> reads;  // spec, copies
    size_t nHaps;
    std::string alt;
    std::set<std::string> filters;
    std::vector<std::string> tumorAd;
    bool tumorOnly = false;
  };
  const Case cases[] = {
      {"two ALTs pass",
       {},
       {{{true, 0, 0}, 10}, {{true, 0, 1}, 8}, {{true, 0x10, 2}, 6}, {{false, 0, 0}, 10}},
       3,
       "C",
       {"triallelic_site"},
       {"10,8"}},
      {"forward-only ALT",
       {"--filter_strand_bias", "1"},
       {{{true, 0, 0}, 20}, {{true, 0x10, 0}, 25}, {{true, 0, 1}, 10}, {{false, 0, 0}, 10}},
       2,
       "C",
       {"strand_artifact"},
       {"45,10"}},
      {"ALT on both strands",
       {"--filter_strand_bias", "1"},
       {{{true, 0, 0}, 20}, {{true, 0x10, 0}, 25}, {{true, 0, 1}, 5}, {{true, 0x10, 1}, 5}, {{false, 0, 0}, 10}},
       2,
       "C",
       {"PASS"},
       {"45,10"}},
      {"no normal", {}, {{{true, 0, 0}, 10}, {{true, 0, 1}, 8}}, 2, "C", {"PASS"}, {"10,8"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--tumor_sample", "TUMOR"};
    if (!c.tumorOnly) args.insert(args.end(), {"--normal_sample", "NORMAL"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("o.vcf");
    Made m(c.tumorOnly ? &tumorIn : &in, args);
    ASSERT_EQ(m.error, "") << c.label;
    m.algo->addHeaderLines();
    m.algo->initAnnotators();
    RunContext walker = m.ctx;
    walker.shard.contig = "c1";
    CapturingEngine eng(&walker, m.algo.get());
    eng.refStart = 0;
    eng.refEnd = 200;
    eng.refWindow.assign(200, 'A');
    ReadGroupRecord tg, ng;
    tg.sampleIndex = m.algo->tumorIndex;
    ng.sampleIndex = m.algo->normalIndex;

    // Haplotype 0 the reference; 1 carries C and 2 G at 105.
    const char* hapBases[] = {"A", "C", "G"};
    std::vector<Allele> alleles;
    for (size_t h = 0; h < c.nHaps; ++h) {
      alleles.emplace_back(hapBases[h], 1);
      alleles.back().refMark = h == 0 ? 1 : 0;
    }
    somatic::VarMap vars;
    for (size_t h = 1; h < c.nHaps; ++h) {
      somatic::VarMapEntry e;
      e.hapIndex = static_cast<int>(h);
      e.ref = Allele(&eng.refWindow[105], 1);
      e.alt = Allele(hapBases[h], 1);
      vars[105].push_back(e);
    }
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<ReadClip> clips;
    std::vector<double> matrix;
    for (const auto& [spec, copies] : c.reads) {
      for (int k = 0; k < copies; ++k) {
        testing_reads::ReadSpec s;
        s.name = "r" + std::to_string(owned.size());
        s.flag = spec.flag;
        owned.push_back(testing_reads::makeRead(s, spec.tumor ? &tg : &ng));
        ReadClip clip;
        clip.read = owned.back().get();
        clip.sloc = 100;
        clip.eloc = 110;
        clip.eoff = 10;
        clips.push_back(clip);
        for (size_t h = 0; h < c.nHaps; ++h) matrix.push_back(static_cast<int>(h) == spec.hap ? -1.0 : -6.0);
      }
    }
    std::vector<int> status(clips.size(), kClipPassBaseFilter | kClipWellModeled);
    std::vector<int> mates(clips.size(), -1);
    Interval trimmed;
    trimmed.contig = "c1";
    trimmed.start = 100;
    trimmed.end = 110;
    Haplotype refHap;
    // The first case under the event-listing bit: the listing turns the annotators'
    // debug lines on, for this run only.
    const bool listing = &c == &cases[0];
    EXPECT_FALSE(m.algo->annotatorDebug()) << c.label;
    if (listing) testing::internal::CaptureStderr();
    eng.callRegion(trimmed, refHap, clips, alleles, listing ? 0x100 : 0, mates, matrix, vars, status);
    if (listing) {
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(m.algo->annotatorDebug());
      for (const char* line : {"Events at loc 106\n[A*, C, G]\n", "numPass 2 call_alt_idx 0\n",
                               "AD alt for TUMOR : R10 r10 \n", "QSS alt : r10 30\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line << err.substr(0, 2000);
    }

    ASSERT_EQ(eng.written.size(), 1u) << c.label;
    const VCFRecord& rec = eng.written[0];
    EXPECT_EQ(rec.pos, 105) << c.label;
    ASSERT_EQ(rec.alts.size(), 1u) << c.label;
    EXPECT_EQ(Allele::toString(rec.alts[0]), c.alt) << c.label;
    EXPECT_EQ(rec.filters, c.filters) << c.label;
    EXPECT_EQ(rec.getFormat("TUMOR", "AD"), c.tumorAd) << c.label;
    // Without a normal: no normal log odds, column or fraction.
    EXPECT_EQ(rec.infoMap.count("NLOD"), c.tumorOnly ? 0u : 1u) << c.label;
    EXPECT_EQ(rec.getFormat("NORMAL", "GT").empty(), c.tumorOnly) << c.label;
    // Unpaired reads: no orientation counts.
    EXPECT_EQ(rec.getFormat("TUMOR", "ALT_F1R2"), std::vector<std::string>{"0"}) << c.label;
    if (c.filters.count("strand_artifact")) {
      auto& info = const_cast<VCFRecord&>(rec).infoMap;
      EXPECT_EQ(info["TLOD_REV"], std::vector<std::string>{"0.00"}) << c.label;
      ASSERT_EQ(info["TUMOR_SB_POWER_REV"].size(), 1u);
      EXPECT_GT(std::strtod(info["TUMOR_SB_POWER_REV"][0].c_str(), nullptr), 0.9) << c.label;
    }
  }
}

}  // namespace
}  // namespace galvorin
