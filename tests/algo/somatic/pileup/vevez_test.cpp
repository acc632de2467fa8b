// VEvez: option and sample messages, stored settings, the small rules of the pileup
// stages (pair rule, fragment clip, bad reads, indel marks, mate removal), the
// judgement and the choice of the reported allele, the power tables, and a small
// tumor/normal pair through the driver (records, call_stats, wiggles, merge).
#include "algo/somatic/pileup/vevez.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/logmath.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/sample_inputs.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using namespace vevez;
using testing_reads::makeRead;
using testing_reads::ReadSpec;
using testing_support::TempDir;

// Goes in front of each argument list, in front of the expected messages, and after --algo in the
// driver runs.
const std::string N = "VEvez";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string and no error,
// so the tests check a run's exit status before they compare its outputs.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A trailing newline adds no empty last element, so "a\nb\n" gives two lines; the line counts and
// fixed line indexes further down rely on this.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// Splits on tabs and keeps empty fields inside the line, so an index here is the zero-based column
// number. An empty field at the very end is lost.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, '\t');) out.push_back(f);
  return out;
}

using Inputs = testing_support::SampleInputs;

// The algorithm made in-process, for its messages and settings.
struct Made : testing_support::MadeAlgo<VEvez> {
  Made(const Inputs* in, std::vector<std::string> args, bool withRef = true, bool withBam = true)
      : MadeAlgo(in, withName(std::move(args)), withRef, withBam) {}
  // Puts the algorithm's name at index 0, so that the options start at index 1 and the tables
  // below can list the options alone.
  static std::vector<std::string> withName(std::vector<std::string> args) {
    args.insert(args.begin(), N);
    return args;
  }
};

// Each row constructs the algorithm and compares the complete message, so a changed prefix or a
// missing newline fails too. An empty message means that the arguments are accepted.
TEST(VEvezSetup, MessagesTable) {
  Inputs tn({"TUMOR", "NORMAL"});
  Inputs extra({"TUMOR", "OTHER"});
  Inputs sameSample({"TUMOR", "TUMOR"});
  struct Case {
    const Inputs* in;
    std::vector<std::string> args;
    std::string message;
    // Defaults for the rows that stop after the message; only the rows about a missing reference
    // or BAM set these two.
    bool withRef = true, withBam = true;
  };
  const std::string T = "--tumor_sample", TU = "TUMOR";
  // Where a row breaks two rules at once, it also fixes which is reported first. With samples
  // TUMOR and OTHER and the normal named NORMAL, the normal is absent and OTHER is unused; the
  // absent name is the one reported.
  const std::vector<Case> cases = {
      {&tn, {"--bogus", "o.vcf"}, N + ": unknown option "},
      {&tn, {T}, N + ": unknown option "},
      {&tn, {T, TU}, N + ": missing output file"},
      {&tn, {T, TU, "a.vcf", "b.vcf"}, N + ": extra argument after output"},
      {&tn, {"--merge", "o.vcf", "p1"}, N + ": --merge must not have input reference or bam files"},
      {nullptr, {"--merge", "o.vcf"}, N + ": no partial files for merge"},
      {&tn, {T, TU, "o.vcf"}, "Error: " + N + ": Missing reference", false, true},
      {&tn, {T, TU, "o.vcf"}, "Error: " + N + ": Missing bam input", true, false},
      {nullptr, {T, TU, "o.vcf"}, "Error: " + N + ": Missing reference and bam input"},
      {&tn, {"--detect_pon", "o.vcf"}, N + ": multiple tumor sample id"},
      {&tn, {T, "NOPE", "--normal_sample", "NORMAL", "o.vcf"},
       N + ": tumor sample SM tag \"NOPE\" is not present in the bam file"},
      {&tn, {T, TU, "--normal_sample", "N9", "o.vcf"},
       N + ": normal sample SM tag \"N9\" is not present in the bam file"},
      {&tn, {T, TU, "o.vcf"}, N + ": the input bam file has SM tags that are not being used"},
      {&extra, {T, TU, "--normal_sample", "NORMAL", "o.vcf"},
       N + ": normal sample SM tag \"NORMAL\" is not present in the bam file"},
      {&tn, {"--read_flag_mask", "drop=nonsense", T, TU, "o.vcf"},
       "Error: read_flag_mask: Invalid value \"drop=nonsense\"\n"},
      // Two read groups of one sample named as the tumor: one tumor sample.
      {&sameSample, {T, TU, "o.vcf"}, ""},
      {&tn, {T, TU, "--normal_sample", "NORMAL", "o.vcf"}, ""},
  };
  for (const Case& c : cases) {
    Made m(c.in, c.args, c.withRef, c.withBam);
    // The joined arguments are only the failure text, to tell which row broke.
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(m.error, c.message) << joined;
  }
}

TEST(VEvezSetup, StoredSettings) {
  Inputs tn({"TUMOR", "NORMAL"});
  {
    Made m(&tn, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "o.vcf"});
    ASSERT_EQ(m.error, "");
    const Settings& s = m.algo->settings();
    // The option is held in single precision and widened: the float nearest 2.2 is
    // 2.200000047683716 as a double. The exact comparison fails if the setting is ever kept as a
    // double 2.2, which would move the border case on the next line.
    EXPECT_EQ(s.min_normal_lod, 2.200000047683716);
    EXPECT_LT(2.2, s.min_normal_lod);  // a normal LOD of exactly 2.2 is below it
    EXPECT_EQ(s.baseErrorRate, 0.0010000000474974513);
    EXPECT_EQ(s.power_allele_frac, 0.30000001192092896);
    EXPECT_EQ(s.readFlagMask, 0x40704u);
    EXPECT_EQ(s.max_alt_mapq, 20);
    EXPECT_EQ(s.effectiveContamination, static_cast<double>(0.02f));
    EXPECT_EQ(m.algo->tumorIndex(), 0);
    EXPECT_EQ(m.algo->normalIndex(), 1);
  }
  {
    // One argument list for several parsing rules: a repeated option, an out-of-range number, text
    // in place of a number, and two options that set the same name.
    Made m(&tn, {"--tumor_sample", "Y", "--pon_sample", "TUMOR", "--normal_sample", "NORMAL", "--max_alt_mapq", "300",
                 "--min_base_qual", "abc", "--dbsnp", "a.vcf", "-d", "b.vcf", "--cosmic", "c1.vcf", "--cosmic",
                 "c2.vcf", "--pon", "p1.vcf", "--pon", "p2.vcf", "--min_cell_mutation_frac", "0.1", "o.vcf"});
    ASSERT_EQ(m.error, "");
    const Settings& s = m.algo->settings();
    // The name Y is not in the BAM, yet there is no error: --pon_sample, given after it, replaces
    // the tumor name before the sample check.
    EXPECT_EQ(m.algo->tumorSample(), "TUMOR");
    // The value is kept in eight bits: 300 - 256 = 44.
    EXPECT_EQ(s.max_alt_mapq, 44);
    // Text that is not a number reads as 0 and is not refused, so even a base of quality 0 passes
    // the lookup table checked next.
    EXPECT_EQ(s.min_base_qual, 0);
    EXPECT_EQ(s.passesMinBaseQual[0], 1);
    // --dbsnp and -d set one path and the last one wins, while --cosmic and --pon collect their
    // files in the order given.
    EXPECT_EQ(m.algo->dbsnpPath(), "b.vcf");
    EXPECT_EQ(m.algo->cosmicPaths(), (std::vector<std::string>{"c1.vcf", "c2.vcf"}));
    EXPECT_EQ(m.algo->ponPaths(), (std::vector<std::string>{"p1.vcf", "p2.vcf"}));
    // The fraction 0.1 given for --min_cell_mutation_frac takes the place of the 0.02 seen with
    // default options, again as a widened float.
    EXPECT_EQ(s.effectiveContamination, static_cast<double>(0.1f));
  }
  // Two groups keep their own settings: the later one does not change the first.
  Made a(&tn, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--min_base_qual", "20", "o.vcf"});
  // Built while the first group still exists, so settings kept in shared storage would show up in
  // the checks below. Quality 10 fails the first group's minimum of 20 and passes the second
  // group's default.
  Made b(&tn, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--more_info_in_vcf", "p.vcf"});
  ASSERT_EQ(a.error + b.error, "");
  EXPECT_EQ(a.algo->settings().passesMinBaseQual[10], 0);
  EXPECT_EQ(b.algo->settings().passesMinBaseQual[10], 1);
  EXPECT_FALSE(a.algo->settings().more_info_in_vcf);
  EXPECT_TRUE(b.algo->settings().more_info_in_vcf);
  // detect_pon with one sample: its name becomes the tumor name.
  Inputs one({"ONLY"});
  // The same option with a two-sample BAM is an error in the messages table, because there the
  // tumor name would be ambiguous.
  Made p(&one, {"--detect_pon", "o.vcf"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.algo->tumorSample(), "ONLY");
}

// The expected pick is 1 for the first read, 2 for the second and 0 for neither.
TEST(VEvezRules, PairRule) {
  struct Case {
    // In mark, bit 0 says the first read has a base here and bit 1 the second. In these rows 0x80
    // accompanies a deletion in the second read and 0x40 one in the first. A base of 4 stands
    // where a read has none.
    uint8_t mark, b1, q1, b2, q2, ref;
    bool discordance;
    int pick;
  };
  constexpr uint8_t A = 0, C = 1, G = 2;
  const std::vector<Case> cases = {
      {3, A, 30, A, 30, C, false, 1},     // equal bases and qualities: the first read
      {3, A, 20, A, 30, C, false, 2},     // equal bases: the higher quality
      {3, A, 30, C, 30, C, false, 0},     // discordant, mode off: nobody
      {3, A, 30, C, 30, C, true, 1},      // mode on: the second shows ref, the first counts
      {3, C, 30, A, 30, C, true, 2},      // mode on: the second is not ref
      {1, A, 30, 4, 0, C, false, 1},      // only the first
      {0x81, A, 30, 4, 0, C, true, 0},    // the mate has a deletion here
      {2, 4, 0, G, 30, C, false, 2},      // only the second
      {0x42, 4, 0, G, 30, C, false, 0},   // the first has a deletion, mode off
      {0x42, 4, 0, G, 30, C, true, 2},    // mode on, non-reference second
      {0x42, 4, 0, C, 30, C, true, 0},    // mode on, reference second
      {0, 4, 0, 4, 0, C, true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pairRule(c.mark, c.b1, c.q1, c.b2, c.q2, c.ref, c.discordance), c.pick)
        << int(c.mark) << " " << int(c.b1) << int(c.b2) << " " << c.discordance;
}

// Bases past the end of the sequenced fragment must not count, so the span [start, end) is cut
// using the insert size or the mate's position.
TEST(VEvezRules, FragmentClip) {
  struct Case {
    uint16_t flag;
    int32_t pos, mpos, isize;
    Locus start, end;
  };
  // All reads span 100 to 200. An insert size of 80 ends the fragment at 100 + 80 = 180, inside
  // the read; 150 ends it at 250, past the read, so nothing changes. The reverse read is cut on
  // its left, from 100 up to the mate's start at 120.
  const std::vector<Case> cases = {
      {0x1 | 0x20, 100, 120, 80, 100, 180},    // forward, short fragment: cut at pos + 80
      {0x1 | 0x20, 100, 120, 150, 100, 200},   // longer fragment: untouched
      {0x1 | 0x10, 100, 120, -300, 120, 200},  // reverse, negative insert: starts at the mate
      {0x1, 100, 120, 80, 100, 200},           // mates on one strand: untouched
      {0x1 | 0x8 | 0x20, 100, 120, 80, 100, 200},  // mate unmapped
  };
  for (const Case& c : cases) {
    ReadSpec spec;
    spec.flag = c.flag;
    spec.pos = c.pos;
    spec.cigar = "100M";
    spec.mtid = 0;
    spec.mpos = c.mpos;
    spec.isize = c.isize;
    auto r = makeRead(spec);
    Locus s = 0, e = 200;
    // The window is first narrowed to the read itself, here from 0..200 to 100..200;
    // clipToFragment then works on that span and changes it through its reference arguments.
    s = std::max<Locus>(s, r->pos);
    e = std::min<Locus>(e, r->end);
    clipToFragment(*r, s, e);
    EXPECT_EQ(s, c.start) << c.isize << " flag " << c.flag;
    EXPECT_EQ(e, c.end) << c.isize << " flag " << c.flag;
  }
}

TEST(VEvezRules, BadReads) {
  Settings s;
  // With an all-A reference, a C in a read is a mismatch and the clean reads have none.
  const std::string ref(200, 'A');
  // Reads start at position 0, so for a plain 10M read the base offset is also the reference
  // offset.
  auto make = [](const std::string& cigar, const std::string& bases, const std::vector<uint8_t>& quals,
                 const std::string& aux = "") {
    ReadSpec spec;
    spec.pos = 0;
    spec.cigar = cigar;
    spec.bases = bases;
    spec.quals = quals;
    spec.aux = aux;
    return makeRead(spec);
  };
  // Ten bases of quality 30; the 10 in the name is the length and not the quality.
  std::vector<uint8_t> q10(10, 30);
  EXPECT_FALSE(isBadRead(*make("10M", "AAAAAAAAAA", q10), ref.data(), 0, ref.size(), s));
  // The tag is XT, its type A (one character) and its value M. The length 4 is given because the
  // auxiliary bytes are raw data and not text. Value M alone makes this otherwise perfect read
  // bad, while U on the next line does not.
  EXPECT_TRUE(isBadRead(*make("10M", "AAAAAAAAAA", q10, std::string("XTAM", 4)), ref.data(), 0, ref.size(), s));
  EXPECT_FALSE(isBadRead(*make("10M", "AAAAAAAAAA", q10, std::string("XTAU", 4)), ref.data(), 0, ref.size(), s));
  // Soft clips of exactly 30% of the CIGAR length are too many.
  EXPECT_TRUE(isBadRead(*make("3S7M", "AAAAAAAAAA", q10), ref.data(), 0, ref.size(), s));
  // Two clipped bases of ten are 20%, under the limit that three of ten reach.
  EXPECT_FALSE(isBadRead(*make("2S8M", "AAAAAAAAAA", q10), ref.data(), 0, ref.size(), s));
  // Mismatch quality sum 100 is clean, 101 is bad.
  std::vector<uint8_t> q = {50, 50, 30, 30, 30, 30, 30, 30, 30, 30};
  // The two C bases are the only mismatches, so the sum is 50 + 50 = 100; raising the second
  // quality to 51 gives 101 and crosses the limit.
  EXPECT_FALSE(isBadRead(*make("10M", "CCAAAAAAAA", q), ref.data(), 0, ref.size(), s));
  q[1] = 51;
  EXPECT_TRUE(isBadRead(*make("10M", "CCAAAAAAAA", q), ref.data(), 0, ref.size(), s));
}

TEST(VEvezRules, NearIndelMarks) {
  ReadSpec spec;
  spec.pos = 0;
  spec.cigar = "10M2I3M1D20M";
  auto r = makeRead(spec);
  std::vector<uint8_t> m;
  markNearIndels(*r, m);
  // One mark per read base: 10 + 2 + 3 + 20 = 35. The deleted base uses up reference but no read
  // base, so it gets no entry.
  ASSERT_EQ(m.size(), 35u);
  // Insertion at o = 10: offsets 5..15 get 1; the deletion at o = 15 marks 10..20 but
  // keeps the earlier marks.
  for (int k = 0; k < 35; ++k) {
    // The insertion is tested first because its marks win: offsets 10 to 15 lie in both ranges and
    // expect 1, and only 16 to 20 are left with 2.
    const int expect = (k >= 5 && k <= 15) ? 1 : (k >= 10 && k <= 20) ? 2 : 0;
    EXPECT_EQ(m[k], expect) << k;
  }
}

// Mates are recognised by their read name, so x and x form a pair and y stands alone.
TEST(VEvezRules, RemoveOverlappingMates) {
  ReadSpec a, b, c;
  a.name = "x";
  b.name = "x";
  c.name = "y";
  auto ra = makeRead(a), rb = makeRead(b), rc = makeRead(c);
  // Builds an element without PE_COUNTED, so a 1 in the strings below can only come from
  // removeOverlappingMates.
  auto el = [](const Read* r, uint8_t base, uint8_t q) {
    PileupElement e;
    e.read = r;
    e.flags = PE_BASE;
    e.base = base;
    e.qual = q;
    return e;
  };
  // One character per element in pileup order. The removal clears marks and leaves the elements in
  // place, so the string keeps its length.
  auto counted = [](const Pileup& p) {
    std::string s;
    for (const PileupElement& e : p) s += (e.flags & PE_COUNTED) ? '1' : '0';
    return s;
  };
  constexpr uint8_t A = 0, C = 1;
  Pileup same = {el(ra.get(), A, 30), el(rb.get(), A, 30), el(rc.get(), A, 20)};
  removeOverlappingMates(same, C, false, true);
  // Equal bases and qualities keep the first mate, and the read without a mate counts whatever its
  // quality.
  EXPECT_EQ(counted(same), "101");
  Pileup better = {el(ra.get(), A, 20), el(rb.get(), A, 30)};
  removeOverlappingMates(better, C, false, true);
  EXPECT_EQ(counted(better), "01");
  // Mates showing A and the reference C: the normal keeps the A, the tumor neither,
  // the tumor in panel mode the A.
  Pileup normal = {el(ra.get(), C, 30), el(rb.get(), A, 30)};
  removeOverlappingMates(normal, C, true, false);
  EXPECT_EQ(counted(normal), "01");
  // The copy is taken after the normal's call and so already carries the mark on the A. The
  // expected 00 therefore also needs the old mark to be cleared.
  Pileup tumor = normal;
  removeOverlappingMates(tumor, C, false, true);
  EXPECT_EQ(counted(tumor), "00");
  // The A now comes first, so keeping it cannot be the result of preferring the second element.
  Pileup pon = {el(ra.get(), A, 30), el(rb.get(), C, 30)};
  removeOverlappingMates(pon, C, true, true);
  EXPECT_EQ(counted(pon), "10");
}

TEST(VEvezRules, JudgementOneRowPerRule) {
  Settings s;
  s.effectiveContamination = 0.02f;
  // A clean, well-supported allele with no reason at all.
  LocusCall call;
  // The total against which the mapping-quality-0 rule is measured: 50 of 100 reads is the half
  // that triggers it below.
  call.total_reads = 100;
  // The baseline passes every rule with room to spare, so each reason in the table comes from the
  // one change its row makes.
  AlleleCall good;
  good.t_lod_fstar = 20;
  good.contaminant_lod = 1;
  good.init_n_lod = 10;
  good.fpir_median = 40;
  good.fpir_mad = 20;
  good.rpir_median = 40;
  good.rpir_mad = 20;
  good.t_alt_max_mapq = 60;
  good.t_lod_fstar_forward = 10;
  good.t_lod_fstar_reverse = 10;
  good.powerPositive = good.powerNegative = 0.95;
  {
    AlleleCall a = good;
    judgeAllele(s, call, a, true);
    EXPECT_EQ(a.reasons, 0u);
    // The margin is the f* LOD less its threshold, 20 - 6.3. The threshold is a float, so the
    // expected value has to be widened from 6.3f to agree.
    EXPECT_DOUBLE_EQ(a.tumorMargin, 20 - static_cast<double>(6.3f));
  }
  struct Case {
    const char* what;
    std::function<void(LocusCall&, AlleleCall&)> change;
    uint32_t reasons;
  };
  // In both contamination rows the tumor and contaminant LODs lie less than 6.3 apart, 6 - 1 = 5
  // and 20 - 14 = 6, against 19 in the baseline; this is why a low tumor LOD brings two reasons. A
  // normal LOD of 5 is too low only at a dbSNP site. With COSMIC set as well, the ordinary limit
  // of 2.2 applies and the reason changes.
  const std::vector<Case> cases = {
      {"low f* LOD", [](LocusCall&, AlleleCall& a) { a.t_lod_fstar = 6.0; }, R_FSTAR_TUMOR_LOD | R_CONTAMINATION},
      {"deletions at max_indel", [](LocusCall& c, AlleleCall&) { c.t_del_count = 3; }, R_NEARBY_GAP},
      {"insertions at max_indel", [](LocusCall& c, AlleleCall&) { c.t_ins_count = 3; }, R_NEARBY_GAP},
      {"contamination", [](LocusCall&, AlleleCall& a) { a.contaminant_lod = 14; }, R_CONTAMINATION},
      {"dbSNP germline risk", [](LocusCall& c, AlleleCall& a) { c.flags |= LF_DBSNP; a.init_n_lod = 5; },
       R_GERMLINE_RISK},
      {"dbSNP in COSMIC", [](LocusCall& c, AlleleCall& a) { c.flags |= LF_DBSNP | LF_COSMIC; a.init_n_lod = 2; },
       R_NORMAL_LOD},
      {"normal LOD exactly 2.2", [](LocusCall&, AlleleCall& a) { a.init_n_lod = 2.2; }, R_NORMAL_LOD},
      {"alt in normal", [](LocusCall&, AlleleCall& a) { a.n_alt_count = 2; a.n_alt_sum = 21; }, R_ALT_IN_NORMAL},
      {"alt in normal, low sum", [](LocusCall&, AlleleCall& a) { a.n_alt_count = 2; a.n_alt_sum = 20; }, 0},
      {"clustered forward", [](LocusCall&, AlleleCall& a) { a.fpir_median = 10; a.fpir_mad = 3; },
       R_CLUSTERED_POSITION},
      {"clustered reverse", [](LocusCall&, AlleleCall& a) { a.rpir_median = 4; a.rpir_mad = 1; },
       R_CLUSTERED_POSITION},
      {"no offsets", [](LocusCall&, AlleleCall& a) { a.fpir_median = a.fpir_mad = a.rpir_median = a.rpir_mad = -1; },
       0},
      {"low alt mapq", [](LocusCall&, AlleleCall& a) { a.t_alt_max_mapq = 19; }, R_ALT_MAPQ},
      {"strand artifact", [](LocusCall&, AlleleCall& a) { a.t_lod_fstar_forward = 1; }, R_STRAND_ARTIFACT},
      {"strand, no power", [](LocusCall&, AlleleCall& a) { a.t_lod_fstar_forward = 1; a.powerNegative = 0.5; }, 0},
      {"mapq0 half", [](LocusCall& c, AlleleCall&) { c.map_Q0_reads = 50; }, R_MAPQ0},
      {"panel of normals", [](LocusCall& c, AlleleCall&) { c.flags |= LF_PON; }, R_PANEL_OF_NORMALS},
      {"panel of normals in COSMIC", [](LocusCall& c, AlleleCall&) { c.flags |= LF_PON | LF_COSMIC; }, 0},
  };
  for (const Case& k : cases) {
    // Both structs are copied afresh for each row, so neither flags nor counts carry over to the
    // next one.
    LocusCall c = call;
    AlleleCall a = good;
    k.change(c, a);
    judgeAllele(s, c, a, true);
    EXPECT_EQ(a.reasons, k.reasons) << k.what;
  }
  // Without a normal the normal rules are skipped; panel mode stops after the first.
  AlleleCall a = good;
  // A normal LOD of -5 is far under the limit, so the result stays empty only because the last
  // argument says there is no normal.
  a.init_n_lod = -5;
  judgeAllele(s, call, a, false);
  EXPECT_EQ(a.reasons, 0u);
  Settings pon = s;
  pon.detect_pon = true;
  AlleleCall b = good;
  b.t_lod_fstar = 1;
  // A mapping quality of 0 would add a second reason; its absence shows that panel mode stopped
  // after the tumor LOD.
  b.t_alt_max_mapq = 0;
  judgeAllele(pon, call, b, true);
  EXPECT_EQ(b.reasons, R_FSTAR_TUMOR_LOD);
  // No contamination at all: never possible_contamination.
  Settings none = s;
  none.effectiveContamination = 0;
  AlleleCall d = good;
  // With the contaminant LOD 80 above the tumor LOD the rule would fire; a contamination of 0
  // switches it off.
  d.contaminant_lod = 100;
  judgeAllele(none, call, d, true);
  EXPECT_EQ(d.reasons, 0u);
}

// The array index is the base, A C G T from 0 to 3. An allele with a nonzero status is no
// candidate.
TEST(VEvezRules, BestAlleleAndReasonTexts) {
  AlleleCall al[4];
  al[0].status = AS_REFERENCE;
  al[1].init_t_lod = 12;
  al[1].t_lod_fstar = 7;
  al[3].init_t_lod = 12;
  al[3].t_lod_fstar = 3;
  al[2].status = AS_LOW_FRACTION;
  int passing = 0;
  // The choice goes by init_t_lod: C and T tie at 12 and the later one wins, though C has the
  // higher f* LOD. The passing count uses the f* LOD instead: 7 reaches 6.3 and 3 does not, so it
  // is 1, and 2 once T is raised to 9.
  EXPECT_EQ(chooseBestAllele(al, 6.3f, &passing), 3);  // T over C on equal scores
  EXPECT_EQ(passing, 1);
  al[3].t_lod_fstar = 9;
  chooseBestAllele(al, 6.3f, &passing);
  EXPECT_EQ(passing, 2);
  // Gives a status to the alleles that still had none, which leaves no candidate; the answer is
  // then -1.
  for (AlleleCall& a : al) a.status = a.status ? a.status : AS_NO_DEPTH;
  EXPECT_EQ(chooseBestAllele(al, 6.3f, &passing), -1);
  EXPECT_EQ(reasonList(R_NORMAL_LOD | R_ALT_IN_NORMAL, ';'), "normal_lod;alt_allele_in_normal");
  // The length covers the texts and their separators, so a reworded reason shows up here.
  EXPECT_EQ(reasonList(0xFFF, ',').size(), 251u);
  EXPECT_EQ(reasonList(0, ','), "");
}

TEST(VEvezRules, ObservedInNormalsAndContext) {
  EXPECT_EQ(observedInNormals("AC=2,3"), 2);
  EXPECT_EQ(observedInNormals("AC=2,3;AF=0.1"), 5);
  EXPECT_EQ(observedInNormals("AF=0.1;AC=4;X=1,2"), 4);
  EXPECT_EQ(observedInNormals("AF=0.1"), 0);
  const std::string ref = "ACGTACGTAC";
  // Three bases, an x for the position itself, three bases. A dash stands for a place before the
  // contig's start, and N for one outside the loaded buffer.
  EXPECT_EQ(contextAt(ref.data(), 0, ref.size(), 0), "---xCGT");
  EXPECT_EQ(contextAt(ref.data(), 0, ref.size(), 1), "--AxGTA");
  EXPECT_EQ(contextAt(ref.data(), 0, ref.size(), 5), "GTAxGTA");
  // The buffer starts at position 4 and holds 6 bases, so position 5 is the string's second base.
  // Of the three places to the left only position 4 is loaded; 2 and 3 become N.
  EXPECT_EQ(contextAt(ref.data(), 4, 6, 5), "NNAxGTA");  // before the buffer
  EXPECT_EQ(contextAt(ref.data(), 0, ref.size(), 8), "CGTxCNN");
  // 49 reads at 2% contamination keep no alternate read as alternate.
  EXPECT_EQ(readsToKeep(49, static_cast<double>(0.02f)), 0);
  // 0.02 in single precision lies below 0.02: 50 reads still keep none.
  EXPECT_EQ(readsToKeep(50, static_cast<double>(0.02f)), 0);
  // The product is cut to a whole number: 51 reads at 0.02 give about 1.02, the first depth at
  // which one read is kept.
  EXPECT_EQ(readsToKeep(51, static_cast<double>(0.02f)), 1);
}

TEST(VEvezPower, TablesMatchTheirRulesBeyondTheTable) {
  const double e = 0.0010000000474974513;
  NormalPowerTable np;
  np.init(1024, e, 2.200000047683716);
  TumorPowerTable tp;
  tp.init(1024, e, 0.02f, 6.3f, 0.30000001192092896, true);
  // The depths run from 0 across the 1024 given to init and well past it, so stored values and
  // values worked out on demand must agree.
  for (int n : {0, 1, 5, 8, 30, 1023, 1024, 2000}) {
    EXPECT_EQ(np.power(n), normalPowerAt(n, e, 2.200000047683716)) << n;
    // Gets 1 where the tumor table gets 1024, and takes the allele fraction with each call instead
    // of at init; both routes have to give the same power.
    LodPowerTable lp;
    lp.init(1, e, 0.02f, 6.3f, 1);
    EXPECT_NEAR(tp.power(n), lp.power(n, 0.30000001192092896), 1e-12) << n;
  }
  // Normal power written out: i* the first reference count whose LOD reaches t.
  const int n = 12;
  const double t = 2.200000047683716;
  // Log-likelihood ratio of a homozygous reference site over a heterozygous one, for i reference
  // reads out of n. For n = 12, all reference gives about 3.61 and a single other read lowers it
  // to about 0.61, so with a limit of 2.2 the search stops at 12.
  auto lod = [&](int i) { return i * std::log10(1 - e) + (n - i) * std::log10(e) - n * std::log10(0.5); };
  int first = 0;
  while (lod(first) < t) ++first;
  double expect = 0;
  // Binomial probability of k error reads among n, computed in logarithms so that the factorials
  // cannot overflow.
  auto pmf = [&](int k) {
    return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) + k * std::log(e) +
                    (n - k) * std::log1p(-e));
  };
  for (int j = first; j <= n; ++j) expect += pmf(n - j);
  // The count just below the limit adds a share of its probability, by linear interpolation
  // between the two LODs. Here that is one error read, weighted 1 - (2.2 - 0.61) / (3.61 - 0.61),
  // about 0.47. Without this term the power would jump from one depth to the next.
  expect += pmf(n - first + 1) * (1 - (t - lod(first - 1)) / (lod(first) - lod(first - 1)));
  EXPECT_NEAR(normalPowerAt(n, e, t), expect, 1e-12);
  EXPECT_EQ(normalPowerAt(0, e, t), 0);
}

// A small tumor/normal pair with known reads: a somatic SNV at a dbSNP site, a
// variant the normal shares, and a coverage gap between them.
struct Pair {
  TempDir dir;
  std::string ref, bam, dbsnp;
  std::string seq;
  // Zero-based positions; VCF and SAM text count from 1, hence the + 1 wherever they are written
  // out.
  static constexpr int kSomatic = 500, kShared = 1200;

  Pair() {
    // The fixed seed gives the same reference on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    const char* b = "ACGT";
    for (int i = 0; i < 2000; ++i) seq += b[rng() % 4];
    ref = dir.path() + "/ref.fa";
    {
      std::ofstream f(ref);
      f << ">c1\n" << seq << "\n";
      std::ofstream fai(ref + ".fai");
      // Name, length, offset of the first base, bases per line, bytes per line. The offset 4 is
      // the length of ">c1" with its newline, and 2001 counts the newline after the 2000 bases.
      fai << "c1\t2000\t4\t2000\t2001\n";
    }
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@RG\tID:t\tSM:TUMOR\n@RG\tID:n\tSM:NORMAL\n";
    struct R {
      int pos;
      std::string line;
    };
    std::vector<R> reads;
    // A base that differs from the reference whatever that is: A, or C where the reference has A.
    auto alt = [&](int p) { return seq[p] == 'A' ? 'C' : 'A'; };
    int id = 0;
    // Writes one 50-base SAM line. The quality character ? is 63 - 33 = 30. A reverse read gets
    // only flag 16; its bases stay in reference orientation, as SAM stores them.
    auto add = [&](const std::string& rg, int start, int site, bool carries, bool reverse) {
      std::string bases = seq.substr(start, 50);
      if (carries) bases[site - start] = alt(site);
      std::string line = "q" + std::to_string(id++) + "\t" + (reverse ? "16" : "0") + "\tc1\t" +
                         std::to_string(start + 1) + "\t60\t50M\t*\t0\t0\t" + bases + "\t" + std::string(50, '?') +
                         "\tRG:Z:" + rg + "\n";
      reads.push_back({start, line});
    };
    // Starts run from 455 to 494, so all 40 reads cover position 500. Even i carry the variant, 20
    // reads; reverse are the first two of every four, which splits carriers and non-carriers 10
    // and 10 by strand. The expected records depend on these numbers.
    for (int i = 0; i < 40; ++i) add("t", kSomatic - 45 + i, kSomatic, i % 2 == 0, i % 4 < 2);
    for (int i = 0; i < 30; ++i) add("n", kSomatic - 40 + i, kSomatic, false, i % 2);
    for (int i = 0; i < 40; ++i) add("t", kShared - 45 + i, kShared, i % 2 == 0, i % 4 < 2);
    // Every third normal read carries the variant, 10 of 30, enough to reject the call at this
    // site.
    for (int i = 0; i < 30; ++i) add("n", kShared - 40 + i, kShared, i % 3 == 0, i % 2);
    // Reads were added by group and site, while the header promises coordinate order. The stable
    // sort keeps the adding order among equal starts, so the BAM is the same each time.
    std::stable_sort(reads.begin(), reads.end(), [](const R& a, const R& b) { return a.pos < b.pos; });
    for (const R& r : reads) sam += r.line;
    bam = testing_reads::writeSamAsBam(dir.path(), "pair", sam);
    dbsnp = dir.path() + "/db.vcf";
    {
      // The inner block closes the stream, so the file is complete on disk before bgzip reads it.
      std::ofstream f(dbsnp);
      f << "##fileformat=VCFv4.2\n##contig=<ID=c1,length=2000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
        << "c1\t" << kSomatic + 1 << "\trs77\t" << seq[kSomatic] << "\t" << alt(kSomatic) << "\t.\t.\t.\n";
    }
    // bgzip replaces the plain file with the .gz one, so the path gets its suffix only afterwards.
    // This is an EXPECT because a constructor cannot use ASSERT, which returns from the function.
    EXPECT_EQ(std::system(("bgzip -f " + dbsnp + " && tabix -f -p vcf " + dbsnp + ".gz").c_str()), 0);
    dbsnp += ".gz";
  }

  // Driver options come before --algo, the algorithm's own options after it, and the output file
  // last.
  testing_driver::DriverRun run(const std::vector<std::string>& extra, const std::string& out,
                                const std::vector<std::string>& driverOpts = {}) const {
    std::vector<std::string> args = driverOpts;
    for (const std::string& a : {std::string("-r"), ref, std::string("-i"), bam, std::string("--algo"), N,
                                 std::string("--tumor_sample"), std::string("TUMOR"), std::string("--dbsnp"), dbsnp})
      args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out);
    return testing_driver::runDriver(args);
  }
};

TEST(VEvezRun, RecordsTableAndWiggles) {
  Pair p;
  const std::string d = p.dir.path();
  auto run = p.run({"--normal_sample", "NORMAL", "--call_stats_out", d + "/cs.txt", "--power_out", d + "/pow.wig",
                    "--tumor_depth_out", d + "/td.wig", "--normal_depth_out", d + "/nd.wig", "--q20cov_out",
                    d + "/q20.wig"},
                   d + "/out.vcf");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> records;
  bool sawFilters = false;
  for (const std::string& l : linesOf(slurp(d + "/out.vcf"))) {
    if (l.rfind("##FILTER=<ID=REJECT,", 0) == 0) sawFilters = true;
    if (l.rfind("#CHROM", 0) == 0) { EXPECT_EQ(l, "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL"); }
    if (!l.empty() && l[0] != '#') records.push_back(l);
  }
  EXPECT_TRUE(sawFilters);
  // One record per planted variant, in position order: the somatic site first, the shared one
  // second.
  ASSERT_EQ(records.size(), 2u);
  const auto pass = fields(records[0]);
  EXPECT_EQ(pass[1], std::to_string(Pair::kSomatic + 1));
  EXPECT_EQ(pass[2], "rs77");
  EXPECT_EQ(pass[5], ".");
  EXPECT_EQ(pass[6], "PASS");
  EXPECT_EQ(pass[7], "DB;SOMATIC;VT=SNP");
  EXPECT_EQ(pass[8], "GT:AD:BQ:DP:FA:SS");
  // 20 of 40 tumor reads carry the variant, hence the fraction 0.500, and their base quality is
  // 30. The normal has no such read, so its quality is a dot.
  EXPECT_EQ(pass[9], "0/1:20,20:30:40:0.500:2");
  EXPECT_EQ(pass[10], "0/0:30,0:.:30:0.000:0");
  const auto shared = fields(records[1]);
  EXPECT_EQ(shared[6], "REJECT");
  EXPECT_EQ(shared[7], ".");
  EXPECT_EQ(shared[8], "GT:AD:BQ:DP:FA");

  const auto table = linesOf(slurp(d + "/cs.txt"));
  // A version line, a header line and one row for each of the two sites.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0], "##galvoin VEvez");
  EXPECT_EQ(fields(table[1]).size(), 51u);
  EXPECT_EQ(fields(table[1])[50], "judgement");
  const auto row = fields(table[2]);
  ASSERT_EQ(row.size(), 51u);
  EXPECT_EQ(row[2], p.seq.substr(Pair::kSomatic - 3, 3) + "x" + p.seq.substr(Pair::kSomatic + 1, 3));
  EXPECT_EQ(row[6], "NORMAL");
  EXPECT_EQ(row[8], "DBSNP");
  EXPECT_EQ(row[9], "COVERED");
  EXPECT_EQ(row[25] + "," + row[26], "20,20");
  EXPECT_EQ(row[33], std::string(2, p.seq[Pair::kSomatic]));
  // Ten reads for each allele on each strand, as the fixture's i % 4 pattern lays them out.
  EXPECT_EQ(row[43], "(10,10,10,10)");
  EXPECT_EQ(row[50], "KEEP");
  const auto rej = fields(table[3]);
  // The table separates reasons with commas, while the detailed VCF below uses semicolons.
  EXPECT_EQ(rej[49], "normal_lod,alt_allele_in_normal");
  EXPECT_EQ(rej[50], "REJECT");

  // Depth tracks: the 90 bases around each site, a fixedStep line at the gap.
  const auto td = linesOf(slurp(d + "/td.wig"));
  EXPECT_EQ(td[0], "track type=wiggle_0 name=SomaticCoverage");
  EXPECT_EQ(td[1], "fixedStep chrom=c1 start=" + std::to_string(Pair::kSomatic - 45 + 1) + " step=1");
  // Two heading lines come first, then one value per covered base. The tumor reads reach from 455
  // to 543, which is 89 bases, so index 91 holds the heading of the second stretch.
  const size_t gap = 2 + 89;
  ASSERT_GT(td.size(), gap + 1);
  EXPECT_EQ(td[gap], "fixedStep chrom=c1 start=" + std::to_string(Pair::kShared - 45 + 1) + " step=1");
  EXPECT_EQ(td[2 + 45], "40");  // the somatic site: every tumor read
  const auto nd = linesOf(slurp(d + "/nd.wig"));
  EXPECT_EQ(nd[2 + 45], "30");
  const auto q20 = linesOf(slurp(d + "/q20.wig"));
  EXPECT_EQ(q20[2 + 45], "1");
  EXPECT_EQ(q20[2], "0");  // one tumor read, no normal read

  // The detailed VCF joins the reasons and carries NLOD, TLOD and QUAL.
  auto detailed = p.run({"--normal_sample", "NORMAL", "--more_info_in_vcf"}, d + "/more.vcf");
  ASSERT_EQ(detailed.status, 0) << detailed.err;
  std::vector<std::string> more;
  for (const std::string& l : linesOf(slurp(d + "/more.vcf")))
    if (!l.empty() && l[0] != '#') more.push_back(l);
  ASSERT_EQ(more.size(), 2u);
  // With this option FILTER lists the reasons themselves in place of the plain REJECT.
  EXPECT_EQ(fields(more[1])[6], "normal_lod;alt_allele_in_normal");
  EXPECT_NE(fields(more[1])[7].find("NLOD="), std::string::npos);
  EXPECT_NE(fields(more[0])[5], ".");
  EXPECT_EQ(fields(more[0])[8], "GT:AD:BQ:DP:FA:RLOWBQ:RMAPQ0:RSC:SS");

  // Only passing calls.
  auto onlyPass = p.run({"--normal_sample", "NORMAL", "--out_only_pass"}, d + "/pass.vcf");
  ASSERT_EQ(onlyPass.status, 0) << onlyPass.err;
  int n = 0;
  for (const std::string& l : linesOf(slurp(d + "/pass.vcf"))) n += !l.empty() && l[0] != '#';
  // The shared site is left out, so only the somatic record remains.
  EXPECT_EQ(n, 1);
}

TEST(VEvezRun, ShardsJoinedEqualOneRunAndThreadsAgree) {
  Pair p;
  const std::string d = p.dir.path();
  const std::vector<std::string> opts = {"--normal_sample", "NORMAL", "--verbose_wiggle_file"};
  // The tag goes into the file names, so the four runs do not overwrite each other's tables and
  // tracks.
  auto withOut = [&](const std::string& tag) {
    std::vector<std::string> o = opts;
    for (const std::string& a : {std::string("--call_stats_out"), d + "/cs" + tag + ".txt", std::string("--power_out"),
                                 d + "/pow" + tag + ".wig"})
      o.push_back(a);
    return o;
  };
  ASSERT_EQ(p.run(withOut("1"), d + "/o1.vcf.gz", {"-t", "1"}).status, 0);
  ASSERT_EQ(p.run(withOut("8"), d + "/o8.vcf.gz", {"-t", "8"}).status, 0);
  EXPECT_EQ(slurp(d + "/cs1.txt"), slurp(d + "/cs8.txt"));
  EXPECT_EQ(slurp(d + "/pow1.wig"), slurp(d + "/pow8.wig"));
  // verbose: a fixedStep line before every value.
  const auto pow = linesOf(slurp(d + "/pow1.wig"));
  for (size_t i = 1; i < pow.size(); i += 2) ASSERT_EQ(pow[i].rfind("fixedStep", 0), 0u) << i;
  // The cut at 1000 falls in the uncovered stretch between the sites, 544 to 1154, so no read
  // spans both shards.
  ASSERT_EQ(p.run(withOut("A"), d + "/a.vcf.gz", {"--shard", "c1:1-1000"}).status, 0);
  ASSERT_EQ(p.run(withOut("B"), d + "/b.vcf.gz", {"--shard", "c1:1001-2000"}).status, 0);
  // Merging takes the output first and then the parts, with no reference or BAM, which the
  // messages table shows being refused.
  auto vcf = testing_driver::runDriver({"--algo", N, "--merge", d + "/m.vcf.gz", d + "/a.vcf.gz", d + "/b.vcf.gz"});
  ASSERT_EQ(vcf.status, 0) << vcf.err;
  auto txt = testing_driver::runDriver(
      {"--algo", N, "--merge", "--merge_txt", d + "/m.txt", d + "/csA.txt", d + "/csB.txt"});
  ASSERT_EQ(txt.status, 0) << txt.err;
  // Equality with the single run's table means that the parts' heading lines must appear only once
  // in the joined file.
  EXPECT_EQ(slurp(d + "/m.txt"), slurp(d + "/cs1.txt"));
  // Returns the decompressed records without header lines. The character is read into an int so
  // that EOF stays distinct from a byte of value 255.
  auto body = [](const std::string& path) {
    std::FILE* f = popen(("bgzip -dc " + path + " | grep -v '^#'").c_str(), "r");
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    pclose(f);
    return s;
  };
  // If the decompression failed, each body would be empty and the two comparisons below would
  // pass; this check rules that out.
  EXPECT_FALSE(body(d + "/o1.vcf.gz").empty());
  EXPECT_EQ(body(d + "/m.vcf.gz"), body(d + "/o1.vcf.gz"));
  EXPECT_EQ(body(d + "/o8.vcf.gz"), body(d + "/o1.vcf.gz"));
  // The merge must also leave an index that exists and is not empty.
  EXPECT_EQ(std::system(("test -s " + d + "/m.vcf.gz.tbi").c_str()), 0);
  // A missing partial file is an error naming it.
  auto bad = testing_driver::runDriver({"--algo", N, "--merge", "--merge_txt", d + "/x.txt", d + "/nope.txt"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find(N + ": Failed to open file " + d + "/nope.txt, No such file or directory"), std::string::npos)
      << bad.err;
}

TEST(VEvezRun, TumorOnly) {
  Pair p;
  const std::string d = p.dir.path();
  // The pair's BAM holds the normal too: refused without a normal name.
  auto refused = p.run({}, d + "/t.vcf");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(N + ": the input bam file has SM tags that are not being used"), std::string::npos);
  const std::string tumorBam = d + "/tumor.bam";
  // Keeps only the reads of read group t and indexes the new BAM, so the run below sees the tumor
  // alone.
  ASSERT_EQ(std::system(("samtools view -b -r t -o " + tumorBam + " " + p.bam + " && samtools index " + tumorBam).c_str()),
            0);
  // run() reads this member, so the same helper now works on the tumor-only file.
  p.bam = tumorBam;
  auto run = p.run({"--call_stats_out", d + "/t.txt", "--power_out", d + "/t.wig"}, d + "/t.vcf");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> records;
  for (const std::string& l : linesOf(slurp(d + "/t.vcf"))) {
    if (l.rfind("#CHROM", 0) == 0) { EXPECT_EQ(l, "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR"); }
    if (!l.empty() && l[0] != '#') records.push_back(l);
  }
  ASSERT_EQ(records.size(), 2u);
  // Nine fixed columns and one sample; the paired run has a second sample column.
  EXPECT_EQ(fields(records[0]).size(), 10u);
  const auto table = linesOf(slurp(d + "/t.txt"));
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(fields(table[2])[6], "none");
  // The power track is the tumor power alone.
  TumorPowerTable tp;
  // The same parameters as the run's defaults, so the table gives the value that the track should
  // hold.
  tp.init(1024, 0.0010000000474974513, 0.02f, 6.3f, 0.30000001192092896, true);
  const auto pow = linesOf(slurp(d + "/t.wig"));
  char expect[32];
  std::snprintf(expect, sizeof expect, "%.6f", tp.power(40));
  // The track starts at 455, so the somatic site 500 is 45 values after the two heading lines. Its
  // depth is 40, the argument given to the table above, and the text comparison also fixes the six
  // decimals.
  EXPECT_EQ(pow[2 + 45], expect);
}

}  // namespace
}  // namespace galvorin
