#include "algo/vcall/vadeduzode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "driver/driver.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"
#include "support/driver_run.h"
#include "support/run_child.h"
#include "support/temp_dir.h"
#include "support/vadeduzode_setup.h"

namespace galvorin {
namespace {

using testing_driver::DriverRun;
using testing_driver::runDriver;
using testing_driver::writeReference;
using testing_support::TempDir;
using testing_support::VadeduzodeSetup;

TEST(VadeduzodeTables, RowsMatchAnIndependentComputation) {
  for (int ploidy : {1, 2, 3, 4}) {
    QualLikelihoodTable table(ploidy);
    const std::string cmd = std::string("python3 ") + GALVORIN_SOURCE_DIR +
                            "/tests/integration/lib/qual_table_oracle.py " + std::to_string(ploidy);
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int row, k, checked = 0;
    char value[64];
    while (std::fscanf(p, "%d %d %63s", &row, &k, value) == 3) {
      const double want = std::strcmp(value, "-inf") == 0 ? -INFINITY : std::strtod(value, nullptr);
      const double got = table.row(row)[k];
      if (std::isinf(want)) {
        EXPECT_TRUE(std::isinf(got) && got < 0) << "ploidy " << ploidy << " row " << row << " k " << k;
      } else {
        EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want)))
            << "ploidy " << ploidy << " row " << row << " k " << k;
      }
      ++checked;
    }
    EXPECT_EQ(pclose(p), 0);
    const int g = ploidy + 1, ga = std::max(ploidy, 2) + 1;
    EXPECT_EQ(checked, 257 * g + 256 * ga) << "ploidy " << ploidy;
  }
  QualLikelihoodTable diploid(2);
  EXPECT_EQ(diploid.row(256)[0], -1.3733814532412263e-05);
  EXPECT_EQ(diploid.row(256)[2], -4.5);
  // The activity rows of a diploid are its quality rows.
  EXPECT_EQ(diploid.row(257 + 30), diploid.row(30));
  QualLikelihoodTable haploid(1);
  EXPECT_NE(haploid.row(257 + 30), haploid.row(30));
}

TEST(VadeduzodeTables, MaxAltAllelesDerivedFromTheGenotypeCount) {
  const std::vector<std::pair<int, int>> cases = {{1, 999999}, {2, 1412}, {3, 179}, {4, 67}, {8, 16}};
  for (const auto& [ploidy, want] : cases) EXPECT_EQ(deriveMaxAltAlleles(ploidy), want) << "ploidy " << ploidy;
}

TEST(VadeduzodeOptions, KmerSizeListsAndPhmmParams) {
  struct KCase {
    const char* text;
    bool ok;
    std::vector<int32_t> want;
  };
  const std::vector<KCase> kcases = {
      {"+35", true, {10, 25, 35}}, {"0x19", true, {25}},   {"010,31", true, {8, 31}},
      {"10a", false, {}},          {"", false, {}},        {"10,,25", false, {}},
  };
  for (const KCase& c : kcases) {
    std::vector<int32_t> list = {10, 25};
    EXPECT_EQ(Vadeduzode::parseKmerSizes(list, c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(list, c.want) << c.text;
    }
  }
  struct PCase {
    const char* text;
    bool ok;
    std::map<std::string, double> want;
  };
  const std::vector<PCase> pcases = {
      {"a=1,b=2", true, {{"a", 1}, {"b", 2}}},
      {"a=1,a=2.5", true, {{"a", 2.5}}},
      {"a=", false, {}},
      {"a", false, {}},
      {"a=1x", false, {}},
      {"a=1,,b=2", false, {}},
  };
  for (const PCase& c : pcases) {
    std::map<std::string, double> out;
    EXPECT_EQ(Vadeduzode::parsePhmmParamText(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
}

TEST(VadeduzodeGiven, SitesTrimmedForCalling) {
  struct Case {
    const char* ref;
    const char* alt;
    bool keep;
    Locus pos;
    std::string wantRef;
    std::vector<std::string> wantAlts;
  };
  const std::vector<Case> cases = {
      {"ACGT", "AGGT", true, 101, "C", {"G"}},          // suffix, then prefix; one base right
      {"ACG", "ATG", true, 101, "C", {"T"}},
      {"AT", "A", true, 100, "AT", {"A"}},              // a base must stay on each side
      {"A", "<DEL>", true, 100, "A", {}},
      {"ACGT", "*", true, 100, "A", {}},                // nothing callable: REF-only, one base
      {"ACGT", ".", true, 100, "A", {}},
      {"G", "A,<NON_REF>,*,AXT", true, 100, "G", {"A"}},  // symbolic, "*" and odd bases dropped
      {"CAAA", "CA,CAA", true, 100, "CAA", {"C", "CA"}},  // the suffix stops at the shortest allele
      {"A", "A", false, 100, "A", {"A"}},               // no variant once trimmed
  };
  for (const Case& c : cases) {
    GivenSite site;
    EXPECT_EQ(normalizeGivenSite(100, c.ref, c.alt, site), c.keep) << c.ref << " " << c.alt;
    if (!c.keep) continue;
    EXPECT_EQ(site.pos, c.pos) << c.ref << " " << c.alt;
    EXPECT_EQ(site.ref, c.wantRef) << c.ref << " " << c.alt;
    EXPECT_EQ(site.alts, c.wantAlts) << c.ref << " " << c.alt;
  }
}

TEST(VadeduzodeGiven, SitesLeftAlignedAgainstTheReference) {
  // Reference from position 100: C A T T T G G A C A C A C G T
  //                              100      105       110
  const std::string genome = "CATTTGGACACACGT";
  struct Case {
    Locus pos;
    std::string ref;
    std::vector<std::string> alts;
    Locus refStart;  // how far left the site may move
    bool moved;
    Locus wantPos;
    std::string wantRef;
    std::vector<std::string> wantAlts;
  };
  const std::vector<Case> cases = {
      {103, "TT", {"T"}, 100, true, 101, "AT", {"A"}},           // deletion of the run's last T
      {105, "GG", {"G"}, 100, true, 104, "TG", {"T"}},           // deletion of a G, right of its twin
      {104, "T", {"TT"}, 100, true, 101, "A", {"AT"}},           // insertion into the T run
      {110, "CAC", {"C"}, 100, true, 106, "GAC", {"G"}},         // an AC unit out of an AC repeat
      {110, "C", {"CAC"}, 100, true, 106, "G", {"GAC"}},
      {105, "GG", {"G", "GGG"}, 100, true, 104, "TG", {"T", "TGG"}},  // both ALTs move as one
      {103, "TT", {"T"}, 102, true, 102, "TT", {"T"}},           // held at the window's start
      {103, "TT", {"T"}, 103, false, 103, "TT", {"T"}},
      {101, "AT", {"A"}, 100, false, 101, "AT", {"A"}},          // left-aligned already
      {105, "G", {"A"}, 100, false, 105, "G", {"A"}},            // a SNP stays
      {105, "GG", {"GA", "G"}, 100, false, 105, "GG", {"GA", "G"}},  // the ALTs' last bases differ
  };
  for (const Case& c : cases) {
    GivenSite site;
    site.pos = c.pos;
    site.ref = c.ref;
    site.alts = c.alts;
    const std::string ref = genome.substr(c.refStart - 100);
    EXPECT_EQ(leftAlignGivenSite(site, ref.data(), c.refStart), c.moved) << c.pos << " " << c.ref;
    EXPECT_EQ(site.pos, c.wantPos) << c.pos << " " << c.ref;
    EXPECT_EQ(site.ref, c.wantRef) << c.pos << " " << c.ref;
    EXPECT_EQ(site.alts, c.wantAlts) << c.pos << " " << c.ref;
  }
}

TEST(VadeduzodeOrder, HaplotypeLess) {
  const char* acgt = "ACGT";
  const char* actt = "ACTT";
  const char* acgta = "ACGTA";
  GenomeLoc loc;
  Cigar cigar;
  Haplotype ref(acgt, 4, loc, true, 0.0, cigar);
  Haplotype high(actt, 4, loc, false, 0.9, cigar);
  Haplotype a(acgt, 4, loc, false, 0.5000004, cigar);
  Haplotype b(actt, 4, loc, false, 0.5000001, cigar);
  Haplotype longer(acgta, 5, loc, false, 0.5, cigar);
  Haplotype sameBases(acgt, 4, loc, false, 0.5, cigar);
  struct Case {
    const Haplotype* x;
    const Haplotype* y;
    bool want;
    const char* what;
  };
  const std::vector<Case> cases = {
      {&ref, &high, true, "reference first, whatever the score"},
      {&high, &ref, false, "nothing before the reference"},
      {&high, &a, true, "higher score first"},
      {&a, &high, false, "lower score after"},
      {&a, &b, true, "scores equal to 1e-6 fall through to the bases: ACGT before ACTT"},
      {&b, &a, false, "ACTT after ACGT"},
      {&a, &longer, true, "the shorter first"},
      {&longer, &a, false, "the longer after"},
      {&a, &a, false, "itself"},
      {&a, &sameBases, false, "the same bases"},
  };
  for (const Case& c : cases) EXPECT_EQ(haplotypeLess(c.x, c.y), c.want) << c.what;
}

TEST(VadeduzodeRefConfidence, MismatchSuffixSumsAndIndelInformativeness) {
  const char* ref = "ACGTTGCAAGCTAGCCATGACGTAGCATCGATCGGATCCAGT";
  std::string read(ref);
  std::vector<uint8_t> quals(read.size(), 30);
  read[5] = 'A';  // one mismatch of quality 30
  int sums[8];
  mismatchSuffixSums(read.c_str(), quals.data(), 0, 8, ref, 0, 40, 8, sums);
  EXPECT_EQ(std::vector<int>(sums, sums + 8), (std::vector<int>{30, 30, 30, 30, 30, 30, 0, 0}));
  // The overlap (4) is shorter than n: the rest stays 0.
  mismatchSuffixSums(read.c_str(), quals.data(), 2, 6, ref, 2, 40, 8, sums);
  EXPECT_EQ(std::vector<int>(sums, sums + 8), (std::vector<int>{30, 30, 30, 30, 0, 0, 0, 0}));

  const int n = 30;
  std::vector<int> out(n);
  // Non-repetitive sequence: every position with more than 10 bases of overlap after
  // it is informative; the last 10 are not.
  markIndelInformative(ref, quals.data(), 0, 30, ref, 0, 40, n, out.data());
  for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], i < 20 ? 0 : -1) << i;
  // An overlap of 10 bases or fewer tells nothing.
  markIndelInformative(ref, quals.data(), 0, 10, ref, 0, 40, n, out.data());
  for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], -1) << i;
  // In a homopolymer a one-base shift fits as well as the alignment itself.
  const std::string poly(40, 'A');
  markIndelInformative(poly.c_str(), quals.data(), 0, 30, poly.c_str(), 0, 40, n, out.data());
  for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], -1) << i;
}

// The one-pass informativeness test against the plain model: the unshifted suffix sum
// and the 20 shifted ones, each from its own pass, and a position informative only
// when every shift leaves more mismatch quality than the alignment. Stretches cut by
// the read end or by the reference end (shifted overlaps shorter than the plain one),
// n beyond the overlap, short overlaps, and sequences where shifts often tie.

// Every byte value at every offset of a vector stretch and of its tail: only A, C, G
// and T of either case survive, and nothing past n is touched.
TEST(VadeduzodeReference, MaskLeavesOnlyAcgtOfEitherCase) {
  for (int n : {0, 1, 15, 16, 17, 40, 256, 300}) {
    std::vector<char> bases(static_cast<size_t>(n) + 8, '#');
    for (int i = 0; i < n; ++i) bases[static_cast<size_t>(i)] = static_cast<char>((i * 37 + n) & 0xFF);
    std::vector<char> want = bases;
    for (int i = 0; i < n; ++i) {
      const char c = want[static_cast<size_t>(i)];
      if (!std::strchr("ACGTacgt", c) || c == 0) want[static_cast<size_t>(i)] = 'N';
    }
    maskNonAcgt(bases.data(), n);
    EXPECT_EQ(std::string(bases.begin(), bases.end()), std::string(want.begin(), want.end())) << n;
  }
  // A stretch of bases only is left as it is; one other byte anywhere is masked alone.
  for (int at : {0, 7, 15, 16, 31, 33}) {
    std::string s = "ACGTacgtTTGGCCAAacgtACGTtgcaTGCAxy";
    s.resize(34);
    s[32] = 'G';
    s[33] = 'c';
    std::string want = s;
    s[static_cast<size_t>(at)] = 'R';
    want[static_cast<size_t>(at)] = 'N';
    maskNonAcgt(s.data(), static_cast<int>(s.size()));
    EXPECT_EQ(s, want) << at;
  }
  char one = 'n';
  maskNonAcgt(&one, -3);
  EXPECT_EQ(one, 'n');
}
TEST(VadeduzodeRefConfidence, OnePassInformativenessEqualsTwentyOneSuffixSumPasses) {
  auto model = [](const char* read, const uint8_t* quals, int readOff, int readEnd, const char* ref, int refOff,
                  int refLen, int n) {
    std::vector<int> out(static_cast<size_t>(n), -1);
    const int a = std::min(readEnd - readOff, refLen - refOff);
    if (a <= 10) return out;
    const int tested = std::min(n, a - 10);
    std::vector<int> base(static_cast<size_t>(tested)), shifted(static_cast<size_t>(tested));
    mismatchSuffixSums(read, quals, readOff, readEnd, ref, refOff, refLen, tested, base.data());
    for (int i = 0; i < tested; ++i) out[i] = 0;
    for (int d = 1; d <= 10; ++d)
      for (int side = 0; side < 2; ++side) {
        if (side == 0)
          mismatchSuffixSums(read, quals, readOff + d, readEnd, ref, refOff, refLen, tested, shifted.data());
        else
          mismatchSuffixSums(read, quals, readOff, readEnd, ref, refOff + d, refLen, tested, shifted.data());
        for (int i = 0; i < tested; ++i)
          if (base[i] >= shifted[i]) out[i] = -1;
      }
    return out;
  };
  std::mt19937 rng(84);
  int informative = 0, not_informative = 0;
  for (int c = 0; c < 3000; ++c) {
    // Mostly random sequence; some of 1 to 3 bases or of short repeat units, where
    // shifted fits are common. Every tenth read is long, with a quality total past
    // what 16-bit sums hold; every tenth of the others has qualities so high that a
    // short one passes that total too; another tenth is longer than the stretches of the
    // padded pass but stays within that total (the 16-bit pass over a long stretch).
    const bool plain = rng() % 3, longRead = c % 10 == 0, highQual = c % 10 == 5, midRead = c % 10 == 7;
    const int alphabet = plain ? 4 : 1 + static_cast<int>(rng() % 3);
    const int unit = plain ? 0 : static_cast<int>(rng() % 6);
    const int refLen = (longRead ? 1500 : highQual ? 400 : midRead ? 300 : 20) + static_cast<int>(rng() % 200);
    std::string ref;
    for (int i = 0; i < refLen; ++i)
      ref += unit && i >= unit && rng() % 8 ? ref[i - unit] : "ACGT"[rng() % alphabet];
    const int refOff = static_cast<int>(rng() % (longRead || highQual || midRead ? 100 : refLen));
    const int readLen = longRead   ? 1000 + static_cast<int>(rng() % 400)
                        : highQual ? 140 + static_cast<int>(rng() % 20)
                        : midRead  ? 240 + static_cast<int>(rng() % 260)
                                   : 1 + static_cast<int>(rng() % 160);
    std::string read;
    std::vector<uint8_t> quals;
    for (int i = 0; i < readLen; ++i) {
      const int k = refOff + i - 3;
      const bool copy = k >= 0 && k < refLen && rng() % 40;
      read += copy ? ref[k] : "ACGT"[rng() % 4];
      quals.push_back(static_cast<uint8_t>(longRead   ? 20 + rng() % 40
                                           : highQual ? 230 + rng() % 26
                                           : midRead  ? 2 + rng() % 40
                                           : rng() % 8 ? 2 + rng() % 60
                                                       : 0));
    }
    const int readOff = static_cast<int>(rng() % (longRead ? 50 : highQual ? 3 : midRead ? 10 : readLen));
    const int readEnd =
        longRead || highQual || midRead ? readLen : readOff + static_cast<int>(rng() % (readLen - readOff + 1));
    const int n = 1 + static_cast<int>(rng() % (longRead ? 1400 : midRead ? 500 : 180));
    std::vector<int> got(static_cast<size_t>(n), 7);
    markIndelInformative(read.data(), quals.data(), readOff, readEnd, ref.data(), refOff, refLen, n, got.data());
    const std::vector<int> want = model(read.data(), quals.data(), readOff, readEnd, ref.data(), refOff, refLen, n);
    ASSERT_EQ(got, want) << "case " << c << " read " << read << " [" << readOff << "," << readEnd << ") ref " << ref
                         << " from " << refOff << " n " << n;
    for (int v : got) (v == 0 ? informative : not_informative)++;
  }
  // Both outcomes are common, so the comparison means something.
  EXPECT_GT(informative, 5000);
  EXPECT_GT(not_informative, 5000);
}

// A reference with two contigs and a BAM of two samples (s1, s2).
struct Fixture {
  TempDir dir;
  std::string ref, bam, bam1;
  Fixture() {
    ref = writeReference(dir.path(), {{"c1", 2000}, {"c2", 1000}});
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@SQ\tSN:c2\tLN:1000\n"
                      "@RG\tID:r1\tSM:s1\n@RG\tID:r2\tSM:s2\n";
    std::string one = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@SQ\tSN:c2\tLN:1000\n@RG\tID:r1\tSM:s1\n";
    bam = bamtest::samToBam(dir, "two.bam", sam, true);
    bam1 = bamtest::samToBam(dir, "one.bam", one, true);
  }
};

TEST(VadeduzodeOptions, FailureTableAndAcceptedForms) {
  Fixture f;
  const std::string out = f.dir.path() + "/out.g.vcf.gz";
  const std::vector<std::string> in = {"-r", f.ref, "-i", f.bam1, "--algo", "Vadeduzode"};
  const std::vector<std::string> both = {"-r", f.ref, "-i", f.bam, "--algo", "Vadeduzode"};
  struct Case {
    std::vector<std::string> base;
    std::vector<std::string> args;
    std::string error;  // empty: the run succeeds
  };
  const std::vector<Case> cases = {
      {in, {"--bogus", "1", out}, "Vadeduzode: unknown option"},
      {in, {"--emit_mode", "vcf", out}, "Vadeduzode: unknown emit mode vcf"},
      {in, {"--genotype_model", "exact", out}, "Vadeduzode: unknown genotype model exact"},
      {in, {"--min_base_qual", "-1", out}, "Vadeduzode: invalid min_base_qual -1"},
      {in, {"--min_map_qual", "256", out}, "Vadeduzode: invalid min_map_qual 256"},
      {in, {"--fg_min_base_qual", "300", out}, "Vadeduzode: invalid fg_min_base_qual 300"},
      {in, {"--max_alt_alleles", "-1", out}, "Vadeduzode: invalid max_alt_alleles -1"},
      {in, {"--gq_bands", "20-10", out}, "Vadeduzode: invalid GQ bands 20-10"},
      {in, {"--pcr_indel_model", "mild", out}, "Vadeduzode: invalid PCR indel model mild"},
      {in, {"--ploidy", "0", out}, "Vadeduzode: invalid ploidy 0"},
      {in, {"--kmer_sizes", "10a", out}, "Vadeduzode: kmer size list 10a"},
      {in, {"--kmer_sizes", "+1x", out}, "Vadeduzode: kmer size list 1x"},
      {in, {"--kmer_sizes", "", out}, "Vadeduzode: kmer size list "},
      {in, {}, "Vadeduzode: missing output file"},
      {in, {out, out + "2"}, "Vadeduzode: extra argument after output"},
      {in, {"--emit_mode", "gvcf", "--given", f.ref, out}, "Vadeduzode: cannot specify a given vcf in gvcf emit mode"},
      {in, {"--emit_mode", "gvcf", "--ploidy", "3", "--phasing", "1", out},
       "Vadeduzode: phasing is only support for diploid samples"},
      {in, {"--phmm_param", "a=", out}, "Vadeduzode: invalid phmm_param format a="},
      {in, {"--phmm_param", "a=1", "--phmm_param", "b", out}, "Vadeduzode: invalid phmm_param format a=1,b"},
      {in, {"--phmm_param", "insQualCap=300", out}, "Vadeduzode: invalid phmm_param settings insQualCap=300"},
      {in, {"--sample", "s1,s1", out}, "Vadeduzode: sample name s1 is already specified"},
      {in, {"--sample", "s9", out}, "Vadeduzode: sample name s9 is not in input"},
      {in, {"--sample", "s9", out}, "Vadeduzode: invalid sample list"},
      {both, {"--emit_mode", "gvcf", out}, "--sample"},
      {in, {"--merge", out, out + ".part"}, "Vadeduzode: --merge must not have input reference or bam files"},
      {{"--algo", "Vadeduzode"}, {"--merge", out}, "Vadeduzode: no partial files for merge"},
      {{"-i", f.bam1, "--algo", "Vadeduzode"}, {out}, "Vadeduzode: Missing reference"},
      {{"-r", f.ref, "--algo", "Vadeduzode"}, {out}, "Vadeduzode: Missing bam input"},
      // Accepted forms.
      {in, {"--emit_mode", "GVCF", "--call_conf", "50", out}, ""},
      {in, {"--emit_mode", "variant", "--ploidy", "3", "--phasing", "1", out}, ""},
      {in, {"--kmer_sizes", "+35", "--kmer_sizes", "+0x13", "--phmm_param", "insQualCap=40", out}, ""},
      {both, {"--emit_mode", "gvcf", "--sample", "s2", out}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.base;
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    const DriverRun r = runDriver(args);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << shown << "\n" << r.err;
    } else {
      EXPECT_NE(r.status, 0) << shown;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << shown << "\n" << r.err;
    }
  }
}

// Which INFO and FORMAT lines the header holds follows from the emit mode, the ploidy
// and phasing: a gVCF drops the allele-count and QD annotations, phasing tags come only
// with a phased diploid gVCF, and MQ0 is off unless asked for.
TEST(VadeduzodeOptions, AnnotationsByEmitModeAndPhasing) {
  Fixture f;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {{}, {"INFO=<ID=AC,", "INFO=<ID=AF,", "INFO=<ID=AN,", "INFO=<ID=QD,"},
       {"INFO=<ID=MQ0,", "FORMAT=<ID=PID,", "FORMAT=<ID=PGT,", "INFO=<ID=END,"}},
      {{"--annotation", "MQ0"}, {"INFO=<ID=MQ0,"}, {}},
      {{"--phasing", "1"}, {}, {"FORMAT=<ID=PID,", "FORMAT=<ID=PGT,"}},
      {{"--emit_mode", "gvcf"},
       {"FORMAT=<ID=PID,", "FORMAT=<ID=PGT,", "INFO=<ID=END,", "FORMAT=<ID=MIN_DP,"},
       {"INFO=<ID=AC,", "INFO=<ID=AF,", "INFO=<ID=AN,", "INFO=<ID=QD,", "INFO=<ID=MQ0,"}},
      {{"--emit_mode", "gvcf", "--phasing", "0"}, {"INFO=<ID=END,"}, {"FORMAT=<ID=PID,", "FORMAT=<ID=PGT,"}},
      {{"--emit_mode", "gvcf", "--ploidy", "3"}, {"INFO=<ID=END,"}, {"FORMAT=<ID=PID,", "FORMAT=<ID=PGT,"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string out = f.dir.file("hdr" + std::to_string(i) + ".vcf");
    std::vector<std::string> args = {"-r", f.ref, "-i", f.bam1, "--algo", "Vadeduzode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out);
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    const DriverRun r = runDriver(args);
    ASSERT_EQ(r.status, 0) << shown << "\n" << r.err;
    const std::string text = bamtest::readFile(out);
    for (const std::string& id : c.present) EXPECT_NE(text.find("\n##" + id), std::string::npos) << shown << ": " << id;
    for (const std::string& id : c.absent) EXPECT_EQ(text.find("\n##" + id), std::string::npos) << shown << ": " << id;
  }
}

// The reference-confidence model on hand-made reads over a seeded random contig: what
// a base adds to the depth, and how the indel-informative reads cap the hom-ref
// margin. Every read matches the reference, so the whole contig is one gap.
class RefConfidenceRun : public ::testing::Test {
 protected:
  struct Block {
    int pos = 0, end = 0, dp = -1, gq = -1;
    std::string pl;
  };

  void SetUp() override {
    unsigned seed = 4242;
    for (int i = 0; i < 1000; ++i) {
      seed = seed * 1664525u + 1013904223u;
      seq_ += "ACGT"[(seed >> 24) & 3];
    }
    std::string fa = ">c1\n";
    for (int i = 0; i < 1000; i += 50) fa += seq_.substr(i, 50) + "\n";
    ref_ = dir_.write("ref.fa", fa);
    bamtest::run("samtools faidx " + ref_);
    std::vector<std::pair<int, std::string>> reads;  // 0-based start, SAM line
    auto add = [&](int n, int start, int len, char qual) {
      for (int i = 0; i < n; ++i) {
        std::ostringstream line;
        line << "r" << start << "_" << len << "_" << qual << "_" << i << "\t0\tc1\t" << start + 1 << "\t60\t" << len
             << "M\t*\t0\t0\t" << seq_.substr(start, len) << "\t" << std::string(len, qual) << "\tRG:Z:r1\n";
        reads.emplace_back(start, line.str());
      }
    };
    // Reads of 10 bases and of 9 tile two stretches, each between two stretches of
    // long reads, so that the tiles' positions form the GQ 0 blocks there with the
    // uninformative last 10 bases of the long reads before them.
    add(30, 100, 100, 'I');  // 30 informative reads
    for (int p = 200; p < 300; p += 10) add(10, p, 10, 'I');
    add(30, 300, 100, 'I');
    for (int p = 400; p + 9 <= 500; p += 9) add(10, p, 9, 'I');
    add(50, 500, 100, 'I');  // more than 40 informative reads
    add(10, 700, 100, '(');  // quality 7
    add(10, 700, 100, '\''); // quality 6
    std::stable_sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n@RG\tID:r1\tSM:s1\n";
    for (const auto& r : reads) sam += r.second;
    bam_ = bamtest::samToBam(dir_, "reads.bam", sam, true);
  }

  std::vector<Block> run(const std::vector<std::string>& extra) {
    const std::string out = dir_.file("out.g.vcf");
    std::vector<std::string> args = {"-r", ref_, "-i", bam_, "--algo", "Vadeduzode", "--emit_mode", "gvcf"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out);
    const DriverRun r = runDriver(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Block> blocks;
    for (const std::string& line : bamtest::lines(bamtest::readFile(out))) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> f;
      std::istringstream in(line);
      for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
      Block b;
      b.pos = std::stoi(f[1]);
      b.end = std::stoi(f[7].substr(f[7].find("END=") + 4));
      std::vector<std::string> keys, values;
      std::istringstream k(f[8]), v(f[9]);
      for (std::string x; std::getline(k, x, ':');) keys.push_back(x);
      for (std::string x; std::getline(v, x, ':');) values.push_back(x);
      for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        if (keys[i] == "MIN_DP") b.dp = std::stoi(values[i]);
        if (keys[i] == "GQ") b.gq = std::stoi(values[i]);
        if (keys[i] == "PL") b.pl = values[i];
      }
      blocks.push_back(b);
    }
    return blocks;
  }

  static Block at(const std::vector<Block>& blocks, int pos) {
    for (const Block& b : blocks)
      if (b.pos <= pos && pos <= b.end) return b;
    ADD_FAILURE() << "no block holds " << pos;
    return Block();
  }

  TempDir dir_;
  std::string seq_, ref_, bam_;
};

TEST_F(RefConfidenceRun, DepthAndTheIndelCap) {
  const std::vector<Block> blocks = run({});
  int covered = 0;
  for (const Block& b : blocks) covered += b.end - b.pos + 1;
  EXPECT_EQ(covered, 1000);
  struct Case {
    int pos;  // 1-based
    int minDp;
    std::string pl;
    const char* what;
  };
  const std::vector<Case> cases = {
      {50, 0, "0,0,0", "no reads"},
      {150, 30, "0,90,1343", "30 informative reads of quality 40 stay below the cap"},
      {550, 50, "0,120,1800", "50 informative reads count as 40"},
      {195, 10, "0,0,0", "the last 10 bases of a read tell nothing about indels; reads of 10 bases add depth"},
      {495, 0, "0,0,0", "reads of 9 bases add nothing"},
      {750, 0, "0,0,0", "bases at or below min_base_qual are trimmed off the clips"},
  };
  for (const Case& c : cases) {
    const Block b = at(blocks, c.pos);
    EXPECT_EQ(b.dp, c.minDp) << c.what;
    EXPECT_EQ(b.pl, c.pl) << c.what;
  }
}

TEST_F(RefConfidenceRun, BasesOfQualitySixOrLessAddNothing) {
  const std::vector<Block> blocks = run({"--min_base_qual", "5"});
  // 10 reads of quality 7 and 10 of quality 6 over [701, 800].
  const Block b = at(blocks, 750);
  EXPECT_EQ(b.dp, 10);
  EXPECT_GT(b.gq, 0);
}


// A seeded random contig "c1" of `length` bases, written as ref.fa in `dir` with its
// .fai index.
struct SeededReference {
  std::string seq, path;
};
SeededReference writeSeededReference(const TempDir& dir, unsigned seed, int length) {
  SeededReference r;
  for (int i = 0; i < length; ++i) {
    seed = seed * 1664525u + 1013904223u;
    r.seq += "ACGT"[(seed >> 24) & 3];
  }
  std::string fa = ">c1\n";
  for (int i = 0; i < length; i += 60) fa += r.seq.substr(i, 60) + "\n";
  r.path = dir.write("ref.fa", fa);
  bamtest::run("samtools faidx " + r.path);
  return r;
}

// The clip mean of the reads bordering soft clips at a called position widens the
// active region when it is above 6, and not at all at 6 or less. The region is read
// back from the dbgloc lines of a variant-mode run. (Any extension of 6 or more already
// reaches the tracker's full margin, so how far each one reaches is not visible here.)
TEST(VadeduzodeActivity, ClipMeanExtendsTheActiveRegion) {
  TempDir dir;
  const SeededReference reference = writeSeededReference(dir, 99, 600);
  const std::string& seq = reference.seq;
  const std::string& ref = reference.path;
  // Twenty reads end their alignment at 1-based 301, half with `a` and half with `b`
  // clipped bases of quality 40 after it; twenty unclipped reads span the site.
  std::string lastBam, lastErr;
  auto regionWidth = [&](int a, int b) {
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:600\n@RG\tID:r1\tSM:s1\n";
    for (int i = 0; i < 20; ++i) {
      const int clip = i % 2 ? b : a;
      const std::string bases = seq.substr(200, 101) + std::string(clip, 'A');
      sam += "r" + std::to_string(i) + "\t0\tc1\t201\t60\t101M" + (clip ? std::to_string(clip) + "S" : "") +
             "\t*\t0\t0\t" + bases + "\t" + std::string(bases.size(), 'I') + "\tRG:Z:r1\n";
    }
    for (int i = 0; i < 20; ++i)
      sam += "c" + std::to_string(i) + "\t0\tc1\t251\t60\t150M\t*\t0\t0\t" + seq.substr(250, 150) + "\t" +
             std::string(150, 'I') + "\tRG:Z:r1\n";
    const std::string name = "clip" + std::to_string(a) + "_" + std::to_string(b);
    const std::string bam = bamtest::samToBam(dir, name + ".bam", sam, true);
    setenv("dbgloc", "*", 1);
    const DriverRun r = runDriver({"-r", ref, "-i", bam, "--algo", "Vadeduzode", dir.file(name + ".vcf")});
    unsetenv("dbgloc");
    EXPECT_EQ(r.status, 0) << r.err;
    int width = -1, regions = 0;
    for (const std::string& line : bamtest::lines(r.err)) {
      unsigned s = 0, e = 0;
      if (std::sscanf(line.c_str(), "@c1:%u-%u ", &s, &e) != 2) continue;
      ++regions;
      width = static_cast<int>(e - s + 1);
    }
    EXPECT_EQ(regions, 1) << name << "\n" << r.err;
    lastBam = bam;
    lastErr = r.err;
    return width;
  };
  const int base = regionWidth(6, 6);  // a mean of 6: no extension
  ASSERT_GT(base, 0);
  struct Case {
    int a, b;
    bool extended;
    const char* what;
  };
  const std::vector<Case> cases = {
      {5, 7, false, "a mean of 6 made of 5 and 7 gives none either"},
      {3, 3, false, "nor does a mean of 3"},
      {6, 7, true, "a mean of 6.5 extends"},
      {7, 8, true, "so does a mean of 7.5"},
  };
  for (const Case& c : cases) {
    const int w = regionWidth(c.a, c.b);
    if (c.extended)
      EXPECT_GT(w, base) << c.what;
    else
      EXPECT_EQ(w, base) << c.what;
  }

  // The driver's timer report lists the engine's profiling sections.
  const DriverRun g = runDriver({"-r", ref, "-i", lastBam, "--algo", "Vadeduzode", "--emit_mode", "gvcf",
                                 dir.file("timers.g.vcf")});
  EXPECT_EQ(g.status, 0) << g.err;
  for (const char* t : {"region", "fetch_ref", "fetch", "calc", "active", "tracker", "clip_region", "fetch_region"})
    EXPECT_NE(lastErr.find(std::string("\n") + t + ": "), std::string::npos) << t << "\n" << lastErr;
  EXPECT_NE(g.err.find("\ncalc_inactive: "), std::string::npos) << g.err;
}

// Region pieces: the part of a region inside the shard's traversal interval, cut into
// consecutive pieces of at most max_region_size bases.
TEST(VadeduzodeEngine, SplitByIntervals) {
  Fixture f;
  VadeduzodeSetup run(f.ref, f.bam1, {"--max_region_size", "100"}, f.dir.file("split.vcf"), 500, 1200, false);
  Vadeduzode::Engine engine(&run.walker, run.algo.get());
  struct Case {
    Locus s, e;
    std::vector<std::pair<Locus, Locus>> want;
    const char* what;
  };
  const std::vector<Case> cases = {
      {600, 650, {{600, 650}}, "short: one piece"},
      {600, 850, {{600, 700}, {700, 800}, {800, 850}}, "long: pieces of 100, the last shorter"},
      {600, 800, {{600, 700}, {700, 800}}, "exact multiple"},
      {450, 560, {{500, 560}}, "cut at the interval start"},
      {1150, 1300, {{1150, 1200}}, "cut at the interval end"},
      {1200, 1300, {}, "at the interval end: nothing"},
      {1250, 1300, {}, "past it: nothing"},
  };
  for (const Case& c : cases) {
    std::vector<Interval> out;
    engine.splitByIntervals(c.s, c.e, out);
    std::vector<std::pair<Locus, Locus>> got;
    for (const Interval& i : out) {
      EXPECT_STREQ(i.contig, "c1") << c.what;
      got.emplace_back(i.start, i.end);
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
  const Interval other{"c2", 0, 1000};
  run.walker.shard.interval = &other;
  std::vector<Interval> out;
  engine.splitByIntervals(600, 650, out);
  EXPECT_TRUE(out.empty()) << "an interval of another contig";
  run.walker.shard.interval = nullptr;
  engine.splitByIntervals(600, 650, out);
  EXPECT_TRUE(out.empty()) << "no interval";
}

// dbgloc in gVCF mode: every gap prints its interval and its padded interval, and at
// level 3 the listing of its clips; the gaps tile the contig.
TEST(VadeduzodeDebug, GapLinesAndClipListing) {
  TempDir dir;
  const SeededReference reference = writeSeededReference(dir, 5, 3000);
  const std::string& seq = reference.seq;
  const std::string& ref = reference.path;
  std::string quals(20, 'I');
  quals[3] = '5';  // quality 20
  const std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:3000\n@RG\tID:r1\tSM:s1\n"
                          "q1\t0\tc1\t1501\t60\t20M\t*\t0\t0\t" + seq.substr(1500, 20) + "\t" + quals + "\tRG:Z:r1\n";
  const std::string bam = bamtest::samToBam(dir, "reads.bam", sam, true);
  const std::string listing = "\tq1\t1501\t" + seq.substr(1500, 20) + "\t" + quals + "\n";
  for (const char* value : {"*#3", "*"}) {
    SCOPED_TRACE(value);
    setenv("dbgloc", value, 1);
    const DriverRun r = runDriver({"-r", ref, "-i", bam, "--algo", "Vadeduzode", "--emit_mode", "gvcf",
                                   dir.file("dbg.g.vcf")});
    unsetenv("dbgloc");
    ASSERT_EQ(r.status, 0) << r.err;
    unsigned next = 1, gaps = 0;
    bool listed = false;
    for (const std::string& line : bamtest::lines(r.err)) {
      unsigned a, b, c, d;
      char tail;
      if (std::sscanf(line.c_str(), "@c1:%u-%u c1:%u-%u%c", &a, &b, &c, &d, &tail) == 4) {
        ++gaps;
        EXPECT_EQ(a, next) << line;
        EXPECT_LE(a, b) << line;
        EXPECT_EQ(c, a > 100 ? a - 100 : 1) << line;
        EXPECT_EQ(d, std::min(b + 100, 3000u)) << line;
        next = b + 1;
      } else if (line.size() > 1 && line[0] == 'R' && (line + "\n").find(listing) != std::string::npos) {
        listed = true;
      }
    }
    EXPECT_EQ(next, 3001u) << "the gaps cover the contig\n" << r.err;
    EXPECT_GE(gaps, 1u);
    EXPECT_EQ(listed, std::string(value) == "*#3") << r.err;
  }
}

// output_assemble_metric prints the four histograms to standard output; without regions
// every bin and every total is 0.
TEST(VadeduzodeOptions, EmptyHistogramsPrintZeros) {
  Fixture f;
  auto zeros = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "0\t";
    return s;
  };
  const std::string want = "hist_org_hcnt : \n" + zeros(129) + "\ntot_cnt=0\nhist_unmatched_read_ratio : \n" +
                           zeros(101) + "\ntot_cnt=0\nhist_hcnt : \n" + zeros(129) +
                           "\ntot_cnt=0\nhist_poor_read_ratio : \n" + zeros(101) + "\ntot_cnt=0\n";
  // Lumenvar prints them the same way.
  for (const char* caller : {"Vadeduzode", "Lumenvar"}) {
    std::vector<std::string> args = {"driver", "-r", f.ref, "-i", f.bam1, "--algo", caller,
                                     "--output_assemble_metric", f.dir.file(std::string("hist_") + caller + ".vcf")};
    const testing_support::ChildResult r = testing_support::runInChild([&] {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      return driverMain(static_cast<int>(args.size()), argv.data());
    });
    ASSERT_TRUE(r.exited && r.status == 0) << caller << "\n" << r.err;
    EXPECT_EQ(r.out, want) << caller;
  }
}

// The activity pass on the engine itself: a pair on opposite strands with a short insert
// counts depth only over the fragment, while every aligned base still adds evidence.
TEST(VadeduzodeActivity, ShortInsertDepthSpan) {
  TempDir dir;
  const SeededReference reference = writeSeededReference(dir, 7, 2000);
  const std::string& seq = reference.seq;
  const std::string& ref = reference.path;
  struct Case {
    int revFlag, fwdFlag, isize;
    // depth at 0-based 980, 1030, 1080, 1130
    std::vector<int> depth;
    const char* what;
  };
  // The reverse read covers [960, 1110), the forward one [1000, 1150).
  const std::vector<Case> cases = {
      {147, 99, 60, {0, 2, 1, 0}, "insert 60: the forward read ends at 1060, its mate starts at 1000"},
      {147, 99, 100, {0, 2, 2, 0}, "insert 100 is still short: the forward read ends at 1100"},
      // The bound is a signed test, so the reverse read's negative insert always passes it.
      {147, 99, 101, {0, 2, 2, 1}, "insert 101: the forward read is not trimmed, its mate still is"},
      {131, 67, 60, {1, 2, 2, 1}, "a pair on one strand is not trimmed"},
  };
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& c = cases[ci];
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@RG\tID:r1\tSM:s1\n";
    sam << "p\t" << c.revFlag << "\tc1\t961\t60\t150M\t=\t1001\t" << -c.isize << "\t" << seq.substr(960, 150) << "\t"
        << std::string(150, 'I') << "\tRG:Z:r1\n";
    sam << "p\t" << c.fwdFlag << "\tc1\t1001\t60\t150M\t=\t961\t" << c.isize << "\t" << seq.substr(1000, 150) << "\t"
        << std::string(150, 'I') << "\tRG:Z:r1\n";
    const std::string bam = bamtest::samToBam(dir, "p" + std::to_string(ci) + ".bam", sam.str(), true);
    VadeduzodeSetup run(ref, bam, {}, dir.file("out" + std::to_string(ci) + ".vcf"), 0, 2000, false);
    Vadeduzode::Engine engine(&run.walker, run.algo.get());
    engine.beginShard();
    run.cache.advance(0, 2000);
    engine.detectActivity(900, 1200);
    const int at[] = {980, 1030, 1080, 1130};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(engine.siteDepth[at[k] - 900], c.depth[k]) << c.what << " at " << at[k];
    // Past the fragment the bases are still evidence.
    EXPECT_LT(engine.siteLikelihoods[static_cast<size_t>(1130 - 900) * engine.rowWidth], 0.0) << c.what;
  }
}

// The site arrays after one detectActivity(first, last) pass over contig c1 (2000 bases)
// of `bam`, the traversal interval being [ivStart, 2000).
struct ActivityRun {
  int rowWidth = 0;
  std::vector<double> rows;  // sample 0, rowWidth values per position from `first`
  std::vector<int32_t> depth;
  std::vector<int32_t> extension;
  std::vector<double> activity;
};

ActivityRun detectActivityOn(const TempDir& dir, const std::string& ref, const std::string& bam,
                             const std::vector<std::string>& options, Locus ivStart, Locus first, Locus last,
                             int run) {
  VadeduzodeSetup setup(ref, bam, options, dir.file("act" + std::to_string(run) + ".vcf"), ivStart, 2000, true);
  ActivityRun out;
  {
    Vadeduzode::Engine engine(&setup.walker, setup.algo.get());
    engine.beginShard();
    setup.cache.advance(0, 2000);
    engine.detectActivity(first, last);
    const size_t n = last - first;
    out.rowWidth = engine.rowWidth;
    out.rows.assign(engine.siteLikelihoods.begin(), engine.siteLikelihoods.begin() + n * engine.rowWidth);
    out.depth.assign(engine.siteDepth.begin(), engine.siteDepth.begin() + n);
    out.extension.assign(engine.siteExtension.begin(), engine.siteExtension.begin() + n);
    out.activity.assign(engine.siteActivity.begin(), engine.siteActivity.begin() + n);
    delete engine.endShard();
  }
  setup.algo->finish();
  return out;
}

// The clip statistics of one called position: twenty reads end their alignment at
// 0-based 1000, half with `a` and half with `b` clipped bases of quality 40 after it,
// and twenty unclipped reads span it. The extension is the clip mean truncated, when
// it is above 6.
TEST(VadeduzodeActivity, ClipMeanTruncatedIntoTheExtension) {
  TempDir dir;
  const SeededReference reference = writeSeededReference(dir, 23, 2000);
  const std::string& seq = reference.seq;
  const std::string& ref = reference.path;
  struct Case {
    int a, b, extension;
  };
  const std::vector<Case> cases = {{7, 8, 7}, {6, 6, 0}, {5, 7, 0}, {6, 7, 6}, {10, 10, 10}, {9, 12, 10}};
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& c = cases[ci];
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@RG\tID:r1\tSM:s1\n";
    for (int i = 0; i < 20; ++i) {
      const int clip = i % 2 ? c.b : c.a;
      sam << "r" << i << "\t0\tc1\t901\t60\t101M" << clip << "S\t*\t0\t0\t" << seq.substr(900, 101)
          << std::string(clip, 'A') << "\t" << std::string(101 + clip, 'I') << "\tRG:Z:r1\n";
    }
    for (int i = 0; i < 20; ++i)
      sam << "u" << i << "\t0\tc1\t951\t60\t150M\t*\t0\t0\t" << seq.substr(950, 150) << "\t"
          << std::string(150, 'I') << "\tRG:Z:r1\n";
    const std::string bam = bamtest::samToBam(dir, "clip" + std::to_string(ci) + ".bam", sam.str(), true);
    const ActivityRun o = detectActivityOn(dir, ref, bam, {}, 0, 800, 1200, int(ci));
    EXPECT_GT(o.activity[1000 - 800], 0.0) << "the position is called";
    EXPECT_EQ(o.extension[1000 - 800], c.extension);
    EXPECT_EQ(o.extension[990 - 800], 0) << "no clip borders 990";
  }
}

// The activity pass against the options and the run's intervals, on one stretch of a
// seeded contig: twelve reads carry SNPs at 1000 and 1080 (0-based), one read a
// deletion of 1240..1244, and a given VCF marks sites where no read is.
TEST(VadeduzodeActivity, DeletionsIntervalMaskGivenSitesAndPloidy) {
  TempDir dir;
  const SeededReference reference = writeSeededReference(dir, 11, 2000);
  const std::string& seq = reference.seq;
  const std::string& ref = reference.path;
  auto other = [&](int p) { return seq[p] == 'A' ? 'C' : 'A'; };
  std::ostringstream sam;
  sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@RG\tID:r1\tSM:s1\n";
  for (int i = 0; i < 12; ++i) {
    std::string b = seq.substr(960, 150);
    b[1000 - 960] = other(1000);
    b[1080 - 960] = other(1080);
    sam << "a" << i << "\t0\tc1\t961\t60\t150M\t*\t0\t0\t" << b << "\t" << std::string(150, 'I') << "\tRG:Z:r1\n";
  }
  sam << "d\t0\tc1\t1201\t60\t40M5D60M\t*\t0\t0\t" << seq.substr(1200, 40) + seq.substr(1245, 60) << "\t"
      << std::string(100, 'I') << "\tRG:Z:r1\n";
  const std::string bam = bamtest::samToBam(dir, "reads.bam", sam.str(), true);
  const std::string plain = dir.write("given.vcf",
                                      "##fileformat=VCFv4.2\n##contig=<ID=c1,length=2000>\n"
                                      "##FILTER=<ID=LowQual,Description=\"low\">\n"
                                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                      "c1\t1501\t.\t" + std::string(1, seq[1500]) + "\t" + other(1500) + "\t.\tPASS\t.\n"
                                      "c1\t1601\t.\t" + std::string(1, seq[1600]) + "\t" + other(1600) + "\t.\tLowQual\t.\n"
                                      "c1\t1701\t.\t" + std::string(1, seq[1700]) + "\t" + other(1700) + "\t.\t.\t.\n");
  const std::string given = plain + ".gz";
  bamtest::run("bgzip -c " + plain + " > " + given + " && tabix -p vcf " + given);

  int run = 0;
  auto detect = [&](const std::vector<std::string>& options, Locus ivStart) {
    return detectActivityOn(dir, ref, bam, options, ivStart, 900, 1800, run++);
  };
  using Out = ActivityRun;
  auto row = [](const Out& o, int p) {
    return std::vector<double>(o.rows.begin() + (p - 900) * o.rowWidth, o.rows.begin() + (p - 900 + 1) * o.rowWidth);
  };
  auto inactive = [](double a) { return a == 0.0 && std::signbit(a); };  // -0.0

  QualLikelihoodTable diploid(2);
  const double* q30 = diploid.row(QualLikelihoodTable::kActivityRow + 30);
  const double* q40 = diploid.row(QualLikelihoodTable::kActivityRow + 40);

  {
    SCOPED_TRACE("defaults");
    const Out o = detect({}, 0);
    EXPECT_EQ(o.rowWidth, 3);
    EXPECT_GT(o.activity[1000 - 900], 0.5);
    EXPECT_GT(o.activity[1080 - 900], 0.5);
    EXPECT_TRUE(inactive(o.activity[1040 - 900]));
    EXPECT_EQ(o.depth[1000 - 900], 12);
    // A deleted position: quality-30 non-reference evidence (the row read backwards).
    EXPECT_EQ(row(o, 1242), (std::vector<double>{q30[2], q30[1], q30[0]}));
    EXPECT_EQ(o.depth[1242 - 900], 1);
    EXPECT_EQ(row(o, 1230), (std::vector<double>{q40[0], q40[1], q40[2]}));
    // Given sites are not forced without a given VCF.
    EXPECT_TRUE(inactive(o.activity[1500 - 900]));
  }
  {
    SCOPED_TRACE("min_base_qual 29 still counts deletions, 30 does not");
    const Out o29 = detect({"--min_base_qual", "29"}, 0);
    EXPECT_EQ(row(o29, 1242), (std::vector<double>{q30[2], q30[1], q30[0]}));
    const Out o30 = detect({"--min_base_qual", "30"}, 0);
    EXPECT_EQ(row(o30, 1242), (std::vector<double>(3, 0.0)));
    EXPECT_EQ(o30.depth[1242 - 900], 1);  // depth counts the read all the same
    EXPECT_EQ(row(o30, 1230), (std::vector<double>{q40[0], q40[1], q40[2]}));
  }
  {
    SCOPED_TRACE("a position outside the traversal interval");
    const Out o = detect({}, 1050);
    EXPECT_TRUE(inactive(o.activity[1000 - 900]));
    EXPECT_EQ(o.depth[1000 - 900], 0);
    EXPECT_GT(o.activity[1080 - 900], 0.5);
    EXPECT_EQ(o.depth[1080 - 900], 12);
  }
  {
    SCOPED_TRACE("given sites: PASS and '.' are active without reads, LowQual is not");
    const Out o = detect({"--given", given}, 0);
    EXPECT_EQ(o.activity[1500 - 900], 1.0);
    EXPECT_EQ(o.activity[1700 - 900], 1.0);
    EXPECT_TRUE(inactive(o.activity[1600 - 900]));
    EXPECT_GT(o.activity[1000 - 900], 0.5);
  }
  {
    SCOPED_TRACE("ploidy 1 evaluates three genotypes");
    const Out o = detect({"--ploidy", "1"}, 0);
    EXPECT_EQ(o.rowWidth, 3);
    QualLikelihoodTable haploid(1);
    const double* h30 = haploid.row(QualLikelihoodTable::kActivityRow + 30);
    EXPECT_EQ(row(o, 1242), (std::vector<double>{h30[2], h30[1], h30[0]}));
    EXPECT_GT(o.activity[1000 - 900], 0.5);
  }
}

}  // namespace
}  // namespace galvorin
