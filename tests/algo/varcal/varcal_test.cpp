/*
 * Checks the recalibration helpers one by one with tables of inputs and exact results: the text
 * line for a datum, the assembly name taken from a reference path, the prior's conversion, the
 * allele type bits and the parsing of resource options. Apart from the resource parser, which
 * fills a Resource passed by reference and then opens its file, the helpers are called with plain
 * values. The resource tests name a file that does not exist, so what was filled in or thrown
 * reveals the order of parsing and opening.
 */
#include "algo/varcal/varcal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace galvorin {
namespace {

// Positions count from 0 while the printed line counts from 1. END is position + refLength: 499
// with length 3 prints as 500 and END=502.
VariantDatum datum(uint32_t position, int32_t refLength, double lod, int32_t culprit, bool training, bool bad) {
  VariantDatum d;
  d.position = position;
  d.refLength = refLength;
  d.lod = lod;
  d.culpritIndex = culprit;
  d.training = training;
  d.bad = bad;
  return d;
}

TEST(VarCalRecalLine, SpanFlagsScoreAndCulprit) {
  // The third key is over 300 characters long, so a line cut to a small fixed buffer would fail
  // the comparison. The datum using it sits at 4294967294, whose printed position 4294967295 is
  // the largest 32-bit unsigned value and would turn negative in a signed one.
  const std::vector<std::string> keys = {"QD", "FS", "a_very_long_annotation_key_" + std::string(300, 'k')};
  struct Case {
    VariantDatum d;
    std::string line;
  } cases[] = {
      {datum(999, 1, 3.21, 1, true, false), "c1\t1000\t.\tN\t<VQSR>\t.\t.\tEND=1000;POSITIVE_TRAIN_SITE;VQSLOD=3.2100;culprit=FS\n"},
      {datum(499, 3, -0.00004, 0, false, false), "c1\t500\t.\tN\t<VQSR>\t.\t.\tEND=502;VQSLOD=-0.0000;culprit=QD\n"},
      {datum(9, 1, -12.34567, -1, true, true),
       "c1\t10\t.\tN\t<VQSR>\t.\t.\tEND=10;NEGATIVE_TRAIN_SITE;POSITIVE_TRAIN_SITE;VQSLOD=-12.3457;culprit=NULL\n"},
      {datum(4294967294u, 1, 1, 2, false, true),
       "c1\t4294967295\t.\tN\t<VQSR>\t.\t.\tEND=4294967295;NEGATIVE_TRAIN_SITE;VQSLOD=1.0000;culprit=" + keys[2] + "\n"},
  };
  // The table also fixes that the negative flag precedes the positive one when both are set, that
  // a tiny negative score keeps its sign as -0.0000, and that culprit index -1 prints NULL.
  for (const Case& c : cases) EXPECT_EQ(varcal::recalLine("c1", c.d, keys), c.line);
}

// The order in which names are tried decides, not their place in the path: hg19_hg18 gives hg18
// although hg19 comes first in the text. GRCh38 is not recognised and falls back to hg19, so a
// path must contain hg38 to get that name.
TEST(VarCalGuessAssembly, FirstNameFoundWinsAndHg19ByDefault) {
  const std::pair<const char*, const char*> cases[] = {
      {"/ref/hg18.fa", "hg18"},        {"/ref/hg19_hg18.fa", "hg18"}, {"/ref/ucsc.hg19.fasta", "hg19"},
      {"/ref/b36/human.fa", "b36"},    {"/ref/GRCh37_v37.fa", "b37"}, {"/ref/human_g1k_b37.fa", "b37"},
      {"/ref/hg38.fa", "hg38"},        {"/ref/GRCh38.fa", "hg19"},    {"ref.fa", "hg19"},
  };
  for (const auto& [path, want] : cases) EXPECT_STREQ(varcal::guessAssembly(path), want) << path;
}

TEST(VarCalPrior, PhredToLog10Odds) {
  // A Phred value Q means p = 1 - 10^(-Q/10), and the result is log10(p / (1 - p)). For Q = 2, p
  // is about 0.369 and the odds about 0.585, hence -0.2329.
  EXPECT_NEAR(varcal::priorLog10Odds(2.0), -0.23292343333624829, 1e-15);
  EXPECT_NEAR(varcal::priorLog10Odds(15.0), 1.4860445661179444, 1e-14);
  // This Q, about 3.01, makes p exactly one half, so the odds are 1 and their logarithm 0. At Q =
  // 0 below, p is 0 and the logarithm is infinite, which callers must expect.
  EXPECT_NEAR(varcal::priorLog10Odds(10 * std::log10(2.0)), 0.0, 1e-12);
  EXPECT_TRUE(std::isinf(varcal::priorLog10Odds(0.0)));
}

// Bit 1 marks a one-base change, 2 a length change and 4 an equal-length change of several bases.
// The bits of the ALT alleles are combined with OR: REF AC with GT,A gives 4 | 2 = 6. The count
// follows the comma-separated entries, so an ALT equal to REF, or an empty one, still counts as 1.
TEST(VarCalClassify, TypeBitsAndAltCount) {
  struct Case {
    const char* ref;
    const char* alt;
    int bits;
    int16_t count;
  } cases[] = {
      {"G", "A", 1, 1},          {"G", "A,AT", 3, 2},         {"G", "A,*", 1, 2},  {"G", "A,<NON_REF>", 3, 2},
      {"GA", "TC", 4, 1},        {"GAT", "G", 2, 1},          {"G", ".", 1, 1},    {"G", "G", 0, 1},
      {"G", "", 0, 1},           {"AC", "GT,A", 6, 2},
  };
  // Alleles are compared as text: "." is one base unlike REF (the resource marking
  // refuses it on its own), "*" is one base, "<NON_REF>" a length change.
  for (const Case& c : cases) {
    // Starting from -1, a value no case expects, shows that the function really stores a count,
    // even when the type bits are 0.
    int16_t n = -1;
    EXPECT_EQ(varcal::classifyVariant(c.ref, c.alt, &n), c.bits) << c.ref << " " << c.alt;
    EXPECT_EQ(n, c.count) << c.ref << " " << c.alt;
  }
}

TEST(VarCalResourceParam, TextsThatDoNotParse) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"truth", "Error: ValCal: Failed to parse training data source truth\n"},
      {"truth,training=maybe", "Error: resource_param: Invalid training value maybe\n"},
      {"truth,prior=high", "Error: resource_param: Invalid prior value high\n"},
      {"truth,known=true,bad=1", "Error: resource_param: Invalid bad value 1\n"},
  };
  for (const Case& c : cases) {
    VarCal::Resource r;
    try {
      VarCal::parseResourceParam(r, "/nonexistent/never_opened.vcf.gz", c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const std::runtime_error& e) {
      // The message concerns the option text although the path does not exist either, so the text
      // is checked before the file is opened. Handling runtime_error alone lets another exception
      // type escape and fail the test.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(r.cache, nullptr) << "nothing opened for " << c.text;
  }
}

TEST(VarCalResourceParam, FlagsPriorAndIgnoredKeysBeforeTheFileIsOpened) {
  VarCal::Resource r;
  // The flags are set before the file is opened, so a missing file shows them filled.
  EXPECT_THROW(VarCal::parseResourceParam(r, "/nonexistent/truth.vcf.gz",
                                          "truth,known=false,training=true,truth=TRUE,prior=15.0,colour=blue"),
               std::runtime_error);
  // The first item is the name and the rest are key=value pairs. Values ignore case (TRUE), the
  // unknown key colour is passed over, and the flags not mentioned, bad and consensus, stay false.
  EXPECT_EQ(r.name, "truth");
  EXPECT_FALSE(r.known);
  EXPECT_TRUE(r.training);
  EXPECT_TRUE(r.truth);
  EXPECT_FALSE(r.bad);
  EXPECT_FALSE(r.consensus);
  EXPECT_EQ(r.prior, 15.0);
}

}  // namespace
}  // namespace galvorin
