// DEvuroderadu: set-up messages and option values, its tables, the area counts, the
// known-site match, the repeat description, the event-count filters and the clip
// usability rule.
#include "algo/onco/devuroderadu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/logmath.h"
#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/sample_inputs.h"

namespace galvorin {
namespace {

// Named first on the command line and used as the prefix of the messages expected below, so both
// come from one constant.
const std::string N = "DEvuroderadu";

// The shared sample fixture plus small bgzipped, indexed VCFs beside it.
struct Inputs : testing_support::SampleInputs {
  using SampleInputs::SampleInputs;
  // Writes one VCF from body and returns the path of its compressed form. The body has to hold
  // complete tab-separated lines, each with its newline and sorted by position, because tabix
  // indexes the result. Two calls with the same name on one fixture overwrite each other's file.
  // The contig line is a parameter so that a test can declare a length that disagrees with the
  // reference.
  std::string vcf(const std::string& name, const std::string& body, const std::string& contig = "c1",
                  int len = 2000) const {
    const std::string path = dir.path() + "/" + name + ".vcf";
    {
      // The inner scope closes the stream, and so flushes it, before bgzip reads the file from
      // another process. Without it the archive could be empty or cut short.
      std::ofstream f(path);
      f << "##fileformat=VCFv4.2\n##contig=<ID=" << contig << ",length=" << len
        << ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
        << body;
    }
    // Needs bgzip and tabix on the PATH. bgzip replaces the plain file with the .gz, and tabix
    // runs only if that succeeded. The check is EXPECT rather than ASSERT because the function
    // returns a value, and ASSERT can only be used where the return type is void.
    EXPECT_EQ(std::system(("bgzip -f " + path + " && tabix -f -p vcf " + path + ".gz").c_str()), 0);
    return path + ".gz";
  }
};

// The algorithm made in-process (its name put first).
struct Made : testing_support::MadeAlgo<DEvuroderadu> {
  // The base class needs the finished argument list when it is constructed, so a lambda called on
  // the spot adds the name inside the initializer. The list is taken by value, which leaves the
  // caller's copy without the name. A null input stands for a run with no reads or reference
  // given.
  Made(const Inputs* in, std::vector<std::string> args)
      : MadeAlgo(in, [&] {
          args.insert(args.begin(), N);
          return args;
        }()) {}
};

// One failed set-up per row, each stopping with its own message. The first part builds the
// algorithm in-process and compares whole messages; the last part sends one of these failures
// through the driver to see that it reaches the exit status and the error stream.
TEST(DEvuroderaduSetup, MessagesTable) {
  Inputs tn({"TUMOR", "NORMAL"});
  // Declares c1 with length 10, which the contig check has to refuse against the sample reference.
  // The single record lies inside those 10 bases, so the header is what the two contig rows below
  // turn on.
  const std::string badContigs = tn.vcf("bad", "c1\t1\trs1\tA\tC\t.\t.\t.\n", "c1", 10);
  const std::string sample[] = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
  // Puts the valid sample pair before the arguments under test, so that a row fails for its own
  // reason and not for a missing sample name. The NOPE row spells out its list because it needs a
  // different tumor name.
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
  // Rows hold a pointer to tn, which therefore has to outlive the table. 256 is one more than a
  // byte can hold. The --merge row passes no inputs at all and still gets as far as its complaint
  // about partial files.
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
    // The comparison is exact, so even the blank at the end of the first row's message counts. The
    // joined arguments are printed on failure to tell which row it was.
    EXPECT_EQ(m.error, c.message) << joined;
  }
  // The directory of the area file does not exist, so opening it fails although the other
  // arguments are valid. The error text is searched, not compared whole, since the driver may
  // print more around it.
  auto run = testing_driver::runDriver({"-r", tn.ref, "-i", tn.bam, "--algo", N, "--tumor_sample", "TUMOR",
                                        "--normal_sample", "NORMAL", "--area_info",
                                        tn.dir.path() + "/no/dir/a.tsv", tn.dir.path() + "/out.vcf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(N + ": failed to create area info file."), std::string::npos) << run.err;
}

// Checks the defaults first, then where each option's value ends up, including values that one
// option copies into several fields.
TEST(DEvuroderaduSetup, OptionValues) {
  Inputs tn({"TUMOR", "NORMAL"});
  const std::string dbsnp = tn.vcf("dbsnp", "c1\t5\trs5\tA\tC\t.\t.\t.\n");
  const std::string ca = tn.vcf("ca", "c1\t5\tCOS1\tA\tC\t.\t.\t.\n");
  const std::string cb = tn.vcf("cb", "c1\t7\tCOS2\tA\tC\t.\t.\t.\n");
  // Each call builds a fresh algorithm, so no option carries over from one check to the next. The
  // output name goes last because it is positional. The result refers to tn and must not outlive
  // it.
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
    // Equality on the whole word: the contraction filter is the one switch on by default, and the
    // others start off.
    EXPECT_EQ(v.switches, DEvuroderadu::kFilterStrContraction);
    // The double nearest to the float 0.001f, not to 0.001. The rate passes through single
    // precision before it is widened, so an exact comparison with 0.001 would fail; the table has
    // to receive the same widened value.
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
    // Unlike the dbSNP path, a repeated --cosmic adds to a list. Order is kept, and each path gets
    // its own opened file.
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
  // Worked values: 2 is binary 10, so bit 0 is clear and the switch is off; 3 is 11 and 5 is 101,
  // so both turn it on. The contraction row uses 0 because that switch is already on by default,
  // and turning it on would prove nothing.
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
    // One option feeds several fields read separately: mapping quality goes to three places and
    // base quality to two. Changing one copy alone would make the steps disagree on which reads
    // pass.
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
  // Quality 30 gives an error probability of 10^(-30/10) = 0.001. Columns 0 to 2 and 6 are log10
  // values, while 3 to 5 are plain probabilities; mixing the two scales would give wrong
  // likelihoods without any error.
  const double* r = devu::phredRow(30);
  const double e = 0.001;
  EXPECT_NEAR(r[0], std::log10(1 - e), 1e-15);
  // The heterozygous term comes from the shared log-sum (interpolated, within 1e-8).
  EXPECT_EQ(r[1], log10AddPow10(std::log10(1 - e) - std::log10(2.0), std::log10(e / 3) - std::log10(2.0)));
  EXPECT_NEAR(r[1], std::log10(0.5 * (1 - e) + 0.5 * e / 3), 1e-8);
  // log10(e/3) with e = 0.001: the error is shared equally among the three other bases, giving -3
  // - log10(3), about -3.477.
  EXPECT_NEAR(r[2], -3.0 - std::log10(3.0), 1e-15);
  EXPECT_NEAR(r[3], 1 - e, 1e-15);
  EXPECT_NEAR(r[4], (1 - e) / 3, 1e-15);
  EXPECT_NEAR(r[5], e / 3, 1e-15);
  EXPECT_NEAR(r[6], std::log10(2 * (1 - e) / 3), 1e-15);
  // With e = 1 the chance of a correct call is exactly 0, whose log10 is minus infinity, so
  // quality 0 is checked on the linear column.
  EXPECT_EQ(devu::phredRow(0)[3], 0.0);  // q 0: e = 1
  // A, C, G and T map to 0, 1, 2 and 3 in that order. Lower case is not folded: it gets 4, like N,
  // a gap or a star.
  for (char c : std::string("ACGT")) EXPECT_EQ(devu::baseCode(c), std::string("ACGT").find(c));
  for (char c : std::string("acgtNn-*")) EXPECT_EQ(devu::baseCode(c), 4) << c;
}

// The matrix holds one row per read and one column per haplotype, with log likelihoods stored row
// after row. The cases cover the read counts, the choice of the two largest haplotypes, ties, and
// rows with no usable value.
TEST(DEvuroderaduArea, CountsEntropyAndLine) {
  const double ninf = -std::numeric_limits<double>::infinity(), nan = std::nan("");
  // Rows of two or three haplotype columns; flag bit 1 = explained by a haplotype.
  auto rows = [](const std::vector<int>& best, size_t width) {
    // The chosen column gets -1 and the rest -9, a gap far wider than the tie tolerance, so each
    // read's best haplotype is beyond doubt.
    std::vector<double> m;
    for (int b : best)
      for (size_t h = 0; h < width; ++h) m.push_back(static_cast<int>(h) == b ? -1.0 : -9.0);
    return m;
  };
  {
    // 6 on haplotype 0, 3 on haplotype 1, one poor read.
    std::vector<int> best = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0};
    // The value 2 is bit 1 set. Clearing it for the last read makes that read poor even though its
    // row favours haplotype 0.
    std::vector<int> flags(10, 2);
    flags[9] = 0;
    std::vector<char> tumor(10, 1);
    devu::AreaInfo info;
    // The last two arguments let in the tumor's reads and the normal's reads, in that order.
    ASSERT_TRUE(devu::calcAreaInfo(2, {0, 1}, rows(best, 2), 2, flags, tumor, info, true, true));
    EXPECT_EQ(info.total, 10);
    EXPECT_EQ(info.poor, 1);
    EXPECT_EQ(info.diploid, 9);
    EXPECT_NEAR(info.entropy, 0.8979, 5e-5);
    // The 0-based start 99 is printed as 100 while the end stays 150, so a half-open interval
    // becomes a 1-based inclusive one. The fractions are taken over all 10 reads: 9/10 on the two
    // main haplotypes and 1/10 poor.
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
    // 5 + 3 = 8. The two reads on the third haplotype are missing from this count but are not
    // poor, so the two figures need not add up to the total.
    EXPECT_EQ(info.diploid, 8);
    EXPECT_EQ(info.poor, 0);
    EXPECT_EQ(info.haplotypes, 3);
  }
  {
    // All unusable: no line. A tie within 1e-6 goes to the column listed first.
    devu::AreaInfo info;
    // Each row has a NaN in its first column, and that makes the whole read unusable even though
    // the second column holds a number.
    EXPECT_FALSE(devu::calcAreaInfo(2, {0, 1}, {nan, 0, nan, 0}, 2, {2, 2}, {1, 1}, info, true, true));
    // The column order is {1, 0}. In the first row the two values differ by 5e-7, under the
    // tolerance, so column 1 wins by being listed first; in the second row it wins outright, -1
    // against -2.
    ASSERT_TRUE(devu::calcAreaInfo(2, {1, 0}, {-1.0, -1.0 + 5e-7, -2.0, -1.0}, 2, {2, 2}, {1, 1}, info, true, true));
    EXPECT_EQ(info.total, 2);
    EXPECT_EQ(info.diploid, 2);
    EXPECT_NEAR(info.entropy, 0.0, 1e-12);  // both reads on column 1
    // A row of nothing but -inf has no best haplotype: an error, not a crash.
    EXPECT_THROW(devu::calcAreaInfo(2, {0, 1}, {ninf, ninf}, 2, {2}, {1}, info, true, true), std::logic_error);
  }
}

// A match needs the same position, the same REF and one of the record's ALTs. The query position
// is 0-based, so p = 10 means POS 11 in the text.
TEST(DEvuroderaduKnownSites, DbsnpMatchTable) {
  // Lines parsed the way the cache holds them.
  std::vector<std::string> text = {
      "c1\t10\trs1\tA\tG\t.\t.\t.",      // at p-1 (before): skipped
      "c1\t11\trs2\tC\tT\t.\t.\t.",      // another ALT
      "c1\t11\trs3\tC\tG,A\t.\t.\t.",    // multi-allelic: A matches
      "c1\t11\trs4\tCT\tC\t.\t.\t.",     // another REF
  };
  std::vector<std::vector<char>> buffers;
  // Sized in advance so that the addresses put into ptrs stay valid; growing this vector later
  // would leave them dangling.
  std::vector<VCFCache::Event> events(text.size());
  std::vector<const VCFCache::Event*> ptrs;
  for (size_t i = 0; i < text.size(); ++i) {
    // parse takes a writable, NUL-terminated buffer, so the text is copied and a terminator added.
    // All the buffers are in place before the first parse, and they live until the test ends.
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
  // C>G is found as the first ALT of rs3, and C>A as its second. C>C finds nothing: rs4 does have
  // ALT C, but its REF is CT, so matching the ALT alone is not enough.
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
  // The first base of each indel is the anchor, and the text after it starts with the reference's
  // own copies of the repeat. TCACACA to TCACA removes one CA: three copies in the reference, two
  // in the alternate. T to TCA before CACA adds one: two against three.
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
    // Without a repeat the unit and counts are not checked, so the blanks and zeros in those rows
    // are only fillers.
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
  // With counts 1 and 3 the share is 3/4 or 1/4, which shows which orientation was put on top. REF
  // A or C takes F2R1; other single bases take F1R2, and lower-case a and c fall in that group. No
  // reads, or an allele longer than one base, gives NaN.
  const Case cases[] = {
      {"A", "C", 1, 3, 0.75}, {"C", "T", 1, 3, 0.75},  // F2R1 share
      {"G", "T", 1, 3, 0.25}, {"T", "A", 1, 3, 0.25},  // F1R2 share
      {"a", "C", 1, 3, 0.25}, {"c", "T", 1, 3, 0.25},  // lower case compares as stored
      {"A", "C", 0, 0, nan},  {"AC", "A", 2, 2, nan},  {"A", "AC", 2, 2, nan},
  };
  for (const Case& c : cases) {
    const double got = devu::foxog(Allele(c.ref, static_cast<int32_t>(std::strlen(c.ref))),
                                   Allele(c.alt, static_cast<int32_t>(std::strlen(c.alt))), c.f1r2, c.f2r1);
    // NaN never compares equal to itself, so the undefined rows need a test of their own.
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(got)) << c.ref << ">" << c.alt;
    else
      EXPECT_DOUBLE_EQ(got, c.want) << c.ref << ">" << c.alt;
  }
}

// The arguments are the record positions, a mark for records already filtered as
// alt_allele_in_normal, the count of normal evidence, and the detect_pon switch. Positions are
// given in ascending order.
TEST(DEvuroderaduRegion, EventCountFilters) {
  using F = std::vector<std::string>;
  {
    auto one = devu::regionEventFilters({100}, {0}, {0}, false);
    // -1 means that there is no distance to report, since a lone record has no neighbour; 0 would
    // read as two records at one position.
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
    // The smallest distance is between neighbours, 101 - 100 = 1, and the largest spans the
    // region, 102 - 100 = 2. That span stays under 3, so clustered_events does not mix with the
    // filters checked here.
    EXPECT_EQ(r.minEd, 1);
    EXPECT_EQ(r.maxEd, 2);
    EXPECT_EQ(r.filters[0], F{"multi_event_alt_allele_in_normal"});
    EXPECT_EQ(r.filters[1], F{"homologous_mapping_event"});
    EXPECT_EQ(r.filters[2], F{});
    // detect_pon: distances only.
    auto pon = devu::regionEventFilters({100, 110, 120}, {0, 0, 0}, {1, 0, 0}, true);
    // 120 - 100 = 20 would be far enough for clustered_events, and the first record has normal
    // evidence, yet with the switch on no filter is set.
    EXPECT_EQ(pon.maxEd, 20);
    for (const F& f : pon.filters) EXPECT_EQ(f, F{});
  }
}

TEST(DEvuroderaduReads, UsabilityAndBestTwo) {
  ReadGroupRecord rg;
  // Builds a clip covering offsets soff to eoff of the read. The clip keeps only a pointer, so the
  // read has to stay alive while the clip is used.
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
  // Bit 0 of extFlags bars a tumor read whatever its quality. It is set after the passing check on
  // the same read, so the flag is the only thing that changed.
  ok->extFlags |= 1;
  EXPECT_FALSE(devu::clipUsable(clip(*ok, 0, 40), false, 20));

  int best, second;
  // The second value is higher by 5e-7, which counts as a tie, so the earlier index stays best and
  // the later one becomes second.
  const double a[] = {-1.0, -1.0 + 5e-7, -3.0};
  devu::bestTwo(a, 3, best, second);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(second, 1);
  const double b[] = {-3.0, -1.0, -2.0};
  devu::bestTwo(b, 3, best, second);
  EXPECT_EQ(best, 1);
  EXPECT_EQ(second, 2);
  // With no values to rank, both indices are set to -1, so a caller has to test for that before
  // using them as subscripts.
  devu::bestTwo(b, 0, best, second);
  EXPECT_EQ(best, -1);
  EXPECT_EQ(second, -1);
}

}  // namespace
}  // namespace galvorin
