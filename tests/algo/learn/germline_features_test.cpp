/*
 * Follows a VCF data line through parsing, neighbour features, category codes and the assembled
 * value vector to a model row, then follows a model class back into the record. Small helpers
 * build a line and run the early stages, so a test can stop where it needs to. Neighbour features
 * take the whole list of records, while the codes and the vector are computed from one record at a
 * time. A missing number mostly travels as -999 and takes part in the arithmetic, which is why
 * many expected values are written with it. The later tests cover the model file's members, the
 * match between its feature lists and the model's own names, and the rewriting of genotypes,
 * filters and allele counts.
 */
#include "algo/learn/germline_features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/learn/feature_vector.h"
#include "algo/learn/germline_model.h"
#include "algo/learn/revedovivuduz.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_parser.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace learn {
namespace {

// A record of one data line against a header with one sample "S".
struct Line {
  // The writable, NUL-terminated buffer given to event.parse. It is a member so that it lives as
  // long as the event and the record made from it.
  std::vector<char> text;
  VCFCache::Event event;
  VCFRecord record;
  VCFHeader header;
  explicit Line(const std::string& line, const std::vector<std::string>& samples = {"S"}) {
    text.assign(line.begin(), line.end());
    text.push_back('\0');
    // EXPECT and not ASSERT, because a fatal assertion returns a value expression that a
    // constructor cannot contain. A failed parse is reported and construction goes on.
    EXPECT_EQ(event.parse(text.data()), 0) << line;
    // The header must know its samples before the record is parsed against it.
    for (const std::string& s : samples) header.addSample(s.c_str());
    parseVcfRecord(event, header, record);
  }
};

// Stops after parsing. Neighbour features and category codes have not been computed in the result.
FeatureRecord features(const std::string& line) {
  Line l(line);
  FeatureRecord f;
  parseFeatureRecord(l.record, l.header, f);
  return f;
}

// `pos` is the 1-based position of the text, so the parsed record holds one less. Many expected
// values rest on the default sample: AD 3,4, DP 9, GQ 20 and PL 10,0,30. Its AD values add up to
// 7, not 9, so a DP derived from AD would show.
std::string site(int pos, const std::string& ref, const std::string& alt, const std::string& qual,
                 const std::string& info, const std::string& sample = "0/1:3,4:9:20:10,0,30") {
  return "c1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t" + qual + "\t.\t" + info +
         "\tGT:AD:DP:GQ:PL\t" + sample;
}

// An unknown name fails the test and returns NAN, which equals nothing, instead of reading past
// the end of the map.
double named(const FeatureRecord& f, const std::string& name) {
  auto it = f.nameIndex.find(name);
  EXPECT_NE(it, f.nameIndex.end()) << name;
  return it == f.nameIndex.end() ? NAN : f.values[static_cast<size_t>(it->second)];
}

// Works on its own copy and leaves out the neighbour step. The encoder sets are static, so their
// tables are built once for all calls.
FeatureRecord computed(FeatureRecord f) {
  static const SnpEncoderSet snp;
  static const IndelEncoderSet indel;
  computeFeatures(f, snp, indel);
  return f;
}

TEST(GermlineFeatures, ParsedValuesDefaultsAndDerivedValues) {
  FeatureRecord f = features(site(101, "A", "C", "50.5", "DP=9;MQ=60;NBQ=30;UDP=12;AC=1,1;MLEAF=0.5;DB"));
  EXPECT_EQ(f.pos, 100);
  EXPECT_FALSE(f.indel);
  EXPECT_EQ(f.ac, "1,1");
  EXPECT_EQ(f.mleafClass, "[0.5]");
  EXPECT_TRUE(f.db);
  // FS is absent from the INFO text, and absence reads as -999, not as zero.
  EXPECT_EQ(f.fs, -999);
  EXPECT_EQ(f.gc, -999);
  EXPECT_EQ(f.gq, 20);
  EXPECT_EQ(f.sampleDp, 9);
  EXPECT_EQ(f.pl[3], -999);  // three PL values only
  // The middle by value of 10, 0 and 30. By position it would be 0.
  EXPECT_EQ(f.plMiddle, 10);
  // Both sides are raised by one before the division, MQ 60 and NBQ 30 giving 61 / 31. The next
  // ratio does the same with the allele depths: (4 + 1) / (3 + 1).
  EXPECT_DOUBLE_EQ(f.mqByNbq, 61.0 / 31.0);
  EXPECT_DOUBLE_EQ(f.ad1R, 5.0 / 4.0);
  EXPECT_DOUBLE_EQ(f.adDiffDp, (4.0 - 3.0) / 9.0);
  // UDP minus DP: 12 - 9.
  EXPECT_EQ(f.udpDiff, 3);
  // The second PL value minus the first: 0 - 10.
  EXPECT_EQ(f.pl01Diff, -10);
  EXPECT_DOUBLE_EQ(f.dpDiffRatio, 0.0);
  EXPECT_DOUBLE_EQ(f.udpR, 9.0 / 12.0);
  // PL[0] = 10 here; PL ratios of the missing PL[3..5] are -99.9.
  EXPECT_DOUBLE_EQ(f.plRatio[2], -99.9);

  // PL[0] = 0 and DP = 0 give the IEEE results, not errors.
  f = features(site(5, "A", "C", ".", "DP=0", "0/1:3,4:9:20:0,5,0"));
  // A missing QUAL becomes NaN, unlike the other missing numbers, which become -999.
  EXPECT_TRUE(std::isnan(f.qual));
  // The ratios divide the later PL values by PL[0]. Here 5 / 0 gives positive infinity and 0 / 0
  // gives NaN.
  EXPECT_TRUE(std::isinf(f.plRatio[0]) && f.plRatio[0] > 0);
  EXPECT_TRUE(std::isnan(f.plRatio[1]));
  EXPECT_TRUE(std::isinf(f.adDiffDp));
  EXPECT_TRUE(std::isnan(f.pl12DiffDp) || std::isinf(f.pl12DiffDp));

  // AD "." reads as 0s, PL "." as -999s; an INFO "." value is missing.
  f = features(site(5, "A", "C", "1", "DP=.;MQ=.;MLEAF=.", "0/1:.:.:.:."));
  EXPECT_EQ(f.ad[0], 0);
  EXPECT_EQ(f.ad[1], 0);
  EXPECT_EQ(f.pl[0], -999);
  EXPECT_EQ(f.dp, -999);
  EXPECT_EQ(f.mq, -999);
  EXPECT_EQ(f.gq, -999);
  // A missing MLEAF falls into the same class as "0.5,0.5".
  EXPECT_EQ(f.mleafClass, "[0.5, 0.5]");
  // Integers beyond 32 bits keep their low 32 bits.
  f = features(site(5, "A", "C", "1", "DP=4294967302"));
  // 4294967302 is 2^32 + 6.
  EXPECT_EQ(f.dp, 6);
}

TEST(GermlineFeatures, KindsAndCategoriesOfAlleles) {
  struct Case {
    std::string ref, alt, mleaf;
    // One alternative of another length than the reference makes the whole record an indel, as
    // "AT,C" against "A" shows. The symbolic <NON_REF> counts as an indel too, while "." counts as
    // a SNP.
    bool indel;
    // "1.0,0.5" has no class of its own and lands in "[0.5]".
    std::string mleafClass;
  } cases[] = {
      {"A", "<NON_REF>", "", true, "[0.5, 0.5]"}, {"A", "C,G", "0.5", false, "[0.5]"},
      {"AT", "A", "1.0", true, "[1.0]"},          {"A", ".", "0.5,0.5", false, "[0.5, 0.5]"},
      {"A", "AT,C", "1.0,0.5", true, "[0.5]"},
  };
  for (const Case& c : cases) {
    const std::string info = c.mleaf.empty() ? "DP=3" : "MLEAF=" + c.mleaf;
    FeatureRecord f = features(site(10, c.ref, c.alt, "5", info));
    EXPECT_EQ(f.indel, c.indel) << c.ref << " " << c.alt;
    EXPECT_EQ(f.mleafClass, c.mleafClass) << c.mleaf;
    // The "." that stands for no alternative allele is stored as an empty text.
    EXPECT_EQ(f.alt, c.alt == "." ? "" : c.alt);
  }
}

TEST(GermlineFeatures, MalformedNumbersNameTheKeyAndPlace) {
  struct Case {
    // The message quotes the single list element that failed, not the whole field, and gives the
    // position 1-based as in the text. "Out of range" is for numbers too large to be read at all,
    // such as 1e999; an integer just beyond 32 bits is accepted and cut instead.
    std::string info, sample, message;
  } cases[] = {
      {"MQ=abc", "0/1:3,4:9:20:10,0,30", "INFO MQ value \"abc\" at c1:77 is not a number"},
      {"DP=x1", "0/1:3,4:9:20:10,0,30", "INFO DP value \"x1\" at c1:77 is not a number"},
      {"DP=3", "0/1:3,q:9:20:10,0,30", "FORMAT AD value \"q\" at c1:77 is not a number"},
      {"FS=1e999", "0/1:3,4:9:20:10,0,30", "INFO FS value \"1e999\" at c1:77 is out of range"},
      {"DP=3", "0/1:3,4:9:20:10,99999999999999999999,30", "FORMAT PL value \"99999999999999999999\" at c1:77 is out of range"},
  };
  for (const Case& c : cases) {
    try {
      features(site(77, "A", "C", "5", c.info, c.sample));
      ADD_FAILURE() << "accepted " << c.info << " " << c.sample;
    } catch (const std::invalid_argument& e) {
      // The whole message is compared, so a change of wording fails here.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(GermlineFeatures, NeighboursOfASingleRecord) {
  std::vector<FeatureRecord> list = {features(site(101, "A", "C", "50.5", "MQ=40;NBQ=20;ReadPosEndDist=3.1234567"))};
  computeNeighbourFeatures(list);
  const FeatureRecord& f = list[0];
  EXPECT_EQ(f.posDistMean, -999);
  // With no previous record the difference is -999, and it is still divided by the record's own
  // MQ: -999 / 40. Code that reads these ratios cannot look for -999 itself.
  EXPECT_DOUBLE_EQ(f.mqPrevDiffR, -999.0 / 40);
  EXPECT_EQ(f.mqDiffMean, -999);
  EXPECT_DOUBLE_EQ(f.qualAfterDiffR, -999 / 50.5);
  // The counts leave the record itself out, but the means below include it. A lone record
  // therefore has counts of 0 and means equal to its own values.
  for (int w = 0; w < 4; ++w) EXPECT_EQ(f.nb[w], 0);
  EXPECT_DOUBLE_EQ(f.nbMean[kNbQual][0], 50.5);
  // 3.1234567 is cut to 3123456 millionths before averaging, so the seventh decimal is lost.
  EXPECT_DOUBLE_EQ(f.nbMean[kNbReadPosEndDist][2], 3123456 / 1000.0 / 1000.0);  // to millionths
  EXPECT_DOUBLE_EQ(f.nbMean[kNbGq][1], 20);
}

TEST(GermlineFeatures, AdjacencyGapsAndWindows) {
  // Positions (1-based) 6, 1006 (gap 1000), 2007 (gap 1001), 2017, 2027; the second
  // record's MQ is missing.
  std::vector<FeatureRecord> list = {
      features(site(6, "A", "C", "10", "MQ=50")),       features(site(1006, "A", "C", "20", "DP=3")),
      features(site(2007, "A", "C", "30", "MQ=41.5")), features(site(2017, "A", "C", "40", "MQ=30")),
      features(site(2027, "A", "C", "50", "MQ=20")),
  };
  computeNeighbourFeatures(list);
  // There is no earlier record, so -999 enters the mean as an ordinary number: (-999 + 1000) / 2 =
  // 0.5.
  EXPECT_DOUBLE_EQ(list[0].posDistMean, (-999 + 1000) * 0.5);
  EXPECT_DOUBLE_EQ(list[1].posDistMean, (1000 - 999) * 0.5) << "1001 bases away is not adjacent";
  // The previous record counts for QUAL and distance, but its MQ is missing.
  EXPECT_DOUBLE_EQ(list[1].qualPrevDiffR, (20.0 - 10) / 20);
  // The next record is close enough to count, but it has no MQ. The difference becomes -999 and is
  // then divided by 50.
  EXPECT_DOUBLE_EQ(list[0].mqAfterDiffR, -999.0 / 50);
  // Neighbour MQ values are truncated: 41.5 counts as 41.
  EXPECT_DOUBLE_EQ(list[3].mqPrevDiffR, (30.0 - 41) / 30);
  // Half the sum of both differences, -11 and +10, gives -0.5. Unlike the ratio above, it is not
  // divided by the record's own MQ.
  EXPECT_DOUBLE_EQ(list[3].mqDiffMean, ((30.0 - 41) + (30.0 - 20)) * 0.5);
  // The record at 0-based 5 sees, at w = 1000, everything up to 1005.
  EXPECT_EQ(list[0].nb[3], 1);
  EXPECT_EQ(list[0].nb[2], 0);
  // The records at 2007 and 2027 are each 10 bases away, one on either side.
  EXPECT_EQ(list[3].nb[0], 2);
  EXPECT_EQ(list[2].nb[0], 2);  // 2017 within 20, 2027 at exactly 20
  EXPECT_DOUBLE_EQ(list[3].nbMean[kNbQual][0], 40);
  // Window means keep the fraction that the differences drop. The values are summed in millionths,
  // so 41.5 counts in full and the mean is 91.5 / 3 = 30.5.
  EXPECT_DOUBLE_EQ(list[3].nbMean[kNbMq][0], (41.5e6 + 30e6 + 20e6) / 3 / 1e6);
}

TEST(GermlineFeatures, ThirtyTwoBitSumsWrap) {
  // NaN and values outside the 32-bit range all give INT_MIN, where a plain cast would be
  // undefined behaviour. Values in range are cut toward zero, so -2.9 gives -2.
  EXPECT_EQ(truncToInt32(NAN), INT_MIN);
  EXPECT_EQ(truncToInt32(3e9), INT_MIN);
  EXPECT_EQ(truncToInt32(-2147483648.9), INT_MIN);
  EXPECT_EQ(truncToInt32(-2.9), -2);
  std::vector<FeatureRecord> list = {
      features(site(100, "A", "C", "3000", "DP=3")),
      features(site(110, "A", "C", "1000", "DP=3")),
      features(site(120, "A", "C", "1000", "DP=3")),
      features(site(130, "A", "C", "1000", "DP=3")),
  };
  // For the first record the sum in millionths is -2147483648 + 3000000000 = 852516352. Divided by
  // 4 records and 1e6, the mean is 213.129088.
  computeNeighbourFeatures(list);
  // QUAL 3000 adds INT_MIN; three of 1000 wrap: 3e9 - 2^32.
  EXPECT_DOUBLE_EQ(list[0].nbMean[kNbQual][0],
                   static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(INT_MIN) + 3000000000u)) / 4 / 1e6);
  // Without the first record each term fits in 32 bits, 1000000000 apiece, and the overflow comes
  // from the sum alone. The copies already carry neighbour values from the first call, which the
  // second call must replace.
  std::vector<FeatureRecord> three(list.begin() + 1, list.end());
  computeNeighbourFeatures(three);
  EXPECT_DOUBLE_EQ(three[0].nbMean[kNbQual][0], (3e9 - 4294967296.0) / 3 / 1e6);
  // The wrapped sum is -1294967296, so the mean of three positive values comes out negative, about
  // -431.66.
  EXPECT_LT(three[0].nbMean[kNbQual][0], 0);
  // Unscaled, QUAL 3000 fits in 32 bits.
  EXPECT_DOUBLE_EQ(list[1].qualPrevDiffR, (1000.0 - 3000) / 1000);
}

// The encoder cases, one row each: the texts of the record, the codes expected.
TEST(GermlineEncoders, CategoryCodes) {
  // A text outside its table gets the table's size as its code: the allele AA gives 65, the pair
  // N_C gives 36. "multi" is a real entry with code 64, taken by ATTT, by the list A,AT and by
  // <NON_REF>.
  struct Case {
    std::string ref, alt, info;
    int acCode, refCode, altCode, extraCode;  // extra: RU code (indel) or REF_ALT code (SNP)
    // The -1 of the indel rows is a filler that the indel branch does not compare.
    int acMleafCode;                          // SNP only
    std::string category;                     // RU category (indel) or REF_ALT text (SNP)
  } cases[] = {
      {"A", "AT", "RU=CAG;AC=1", 1, 0, 12, 35, -1, "CAG"},
      {"A", "AT", "RU=CAGCAG;AC=2", 2, 0, 12, 8, -1, "6"},
      {"A", "AT", "RU=ACGTACGTACGTACG", 3, 0, 12, 88, -1, "multi"},
      {"A", "AT", "AC=1,1", 0, 0, 12, 0, -1, ""},
      {"A", "AT", "RU=AAAT", 3, 0, 12, 6, -1, "4"},
      {"ATTT", "A", "RU=T", 3, 64, 0, 69, -1, "T"},
      {"AA", "A", "", 3, 65, 0, 0, -1, ""},
      {"A", "A,AT", "", 3, 0, 64, 0, -1, ""},
      {"A", "<NON_REF>", "", 3, 0, 64, 0, -1, ""},
      {"A", "C,G", "AC=1;MLEAF=0.5", 1, 0, 6, 1, 1, "A_C,G"},
      {"A", "C,G,T", "AC=2;MLEAF=0.5,0.5", 2, 0, 16, 36, 4, "A_C,G,T"},
      {"N", "C", "AC=2;MLEAF=1.0", 2, 4, 4, 36, 3, "N_C"},
      {"T", "G", "", 3, 3, 8, 33, 4, "T_G"},
  };
  for (const Case& c : cases) {
    FeatureRecord f = computed(features(site(10, c.ref, c.alt, "5", c.info.empty() ? "DP=1" : c.info)));
    SCOPED_TRACE(c.ref + " " + c.alt + " " + c.info);
    EXPECT_EQ(f.acCode, c.acCode);
    EXPECT_EQ(f.refCode, c.refCode);
    EXPECT_EQ(f.altCode, c.altCode);
    if (f.indel) {
      EXPECT_EQ(f.ruCode, c.extraCode);
      // Repeat units found in the table stand for themselves, while longer ones are reduced to
      // their length: AAAT becomes "4" and CAGCAG becomes "6". The unit of 15 bases is past the
      // last length, 14, and becomes "multi".
      EXPECT_EQ(f.ru, c.category);
      EXPECT_EQ(named(f, "RU"), c.extraCode);
    } else {
      EXPECT_EQ(f.refAltCode, c.extraCode);
      EXPECT_EQ(f.refAlt, c.category);
      EXPECT_EQ(f.acMleafCode, c.acMleafCode);
    }
  }
  // The ratios are (count + 0.25) / (length + 1). AAaT has two upper-case A in four letters, so A
  // gets 2.25 / 5; AAAT gives 3.25 / 5 = 0.65 for A and 1.25 / 5 = 0.25 for T.
  FeatureRecord f = computed(features(site(10, "A", "AT", "5", "RU=AAaT")));
  EXPECT_DOUBLE_EQ(f.ruRatio[0], 2.25 / 5) << "lower case is not counted but counts in the length";
  f = computed(features(site(10, "A", "AT", "5", "RU=AAAT;DB")));
  EXPECT_DOUBLE_EQ(named(f, "RU_A_r"), 0.65);
  EXPECT_DOUBLE_EQ(named(f, "RU_T_r"), 0.25);
  EXPECT_EQ(named(f, "DB"), 1);
  // Without a repeat unit, count and length are both 0, and the formula gives 0.25 / 1 for the
  // four bases.
  f = computed(features(site(10, "A", "AT", "5", "DP=2")));
  for (const char* n : {"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r"}) EXPECT_DOUBLE_EQ(named(f, n), 0.25);
  EXPECT_EQ(named(f, "DB"), 0);
}

// The tables are part of every stored model: written out here in full.
TEST(GermlineEncoders, TablesInFull) {
  const SnpEncoderSet snp;
  const IndelEncoderSet indel;
  // A code is a position in this list, so the order matters as much as the content: a category
  // inserted in the middle would shift the codes after it. Each reference base has nine entries,
  // three single alternatives and six ordered pairs, 36 in all.
  const std::vector<std::string> refAlt = {
      "A_C",   "A_C,G", "A_C,T", "A_G",   "A_G,C", "A_G,T", "A_T",   "A_T,C", "A_T,G", "C_A",   "C_A,G", "C_A,T",
      "C_G",   "C_G,A", "C_G,T", "C_T",   "C_T,A", "C_T,G", "G_A",   "G_A,C", "G_A,T", "G_C",   "G_C,A", "G_C,T",
      "G_T",   "G_T,A", "G_T,C", "T_A",   "T_A,C", "T_A,G", "T_C",   "T_C,A", "T_C,G", "T_G",   "T_G,A", "T_G,C"};
  // Repeats of one base, such as AA or CCC, are not listed and so encode as unknown, 65.
  const std::vector<std::string> alleles = {
      "A",   "AAC", "AAG", "AAT", "AC",  "ACC", "ACG", "ACT", "AG",  "AGC", "AGG", "AGT", "AT",  "ATC", "ATG", "ATT",
      "C",   "CA",  "CAA", "CAG", "CAT", "CCA", "CCG", "CCT", "CG",  "CGA", "CGG", "CGT", "CT",  "CTA", "CTG", "CTT",
      "G",   "GA",  "GAA", "GAC", "GAT", "GC",  "GCA", "GCC", "GCT", "GGA", "GGC", "GGT", "GT",  "GTA", "GTC", "GTT",
      "T",   "TA",  "TAA", "TAC", "TAG", "TC",  "TCA", "TCC", "TCG", "TG",  "TGA", "TGC", "TGG", "TTA", "TTC", "TTG",
      "multi"};
  // The lengths are ordered as text, not as numbers: "10" to "14" come before "4", so "10" has
  // code 1 and "4" has code 6.
  const std::vector<std::string> ru = {
      "",    "10",  "11",  "12",  "13",  "14",  "4",   "5",   "6",   "7",   "8",   "9",   "A",   "AAC", "AAG",
      "AAT", "AC",  "ACA", "ACC", "ACG", "ACT", "AG",  "AGA", "AGC", "AGG", "AGT", "AT",  "ATA", "ATC", "ATG",
      "ATT", "C",   "CA",  "CAA", "CAC", "CAG", "CAT", "CCA", "CCG", "CCT", "CG",  "CGA", "CGC", "CGG", "CGT",
      "CT",  "CTA", "CTC", "CTG", "CTT", "G",   "GA",  "GAA", "GAC", "GAG", "GAT", "GC",  "GCA", "GCC", "GCG",
      "GCT", "GGA", "GGC", "GGT", "GT",  "GTA", "GTC", "GTG", "GTT", "T",   "TA",  "TAA", "TAC", "TAG", "TAT",
      "TC",  "TCA", "TCC", "TCG", "TCT", "TG",  "TGA", "TGC", "TGG", "TGT", "TTA", "TTC", "TTG", "multi"};
  EXPECT_EQ(snp.refAlt.categories(), refAlt);
  EXPECT_EQ(indel.ref.categories(), alleles);
  EXPECT_EQ(indel.alt.categories(), alleles);
  EXPECT_EQ(indel.ru.categories(), ru);
  EXPECT_EQ(snp.alt.categories(), (std::vector<std::string>{"A", "A,C", "A,G", "A,T", "C", "C,A", "C,G", "C,T", "G",
                                                            "G,A", "G,C", "G,T", "T", "T,A", "T,C", "T,G"}));
  // This list is not in text order: "1,1" stands before "1" and has code 0.
  EXPECT_EQ(snp.ac.categories(), (std::vector<std::string>{"1,1", "1", "2"}));
  EXPECT_EQ(snp.acMleaf.categories(),
            (std::vector<std::string>{"1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"}));
  EXPECT_EQ(snp.db.encode(false), 0);
  EXPECT_EQ(indel.db.encode(true), 1);
  // A repeated category keeps its first code; an unknown one gets the index's size.
  const Encoder<std::string> repeated({"x", "y", "x"});
  EXPECT_EQ(repeated.encode("x"), 0);
  EXPECT_EQ(repeated.encode("z"), 2);
}

TEST(GermlineVector, LayoutListsAndRows) {
  FeatureRecord snp = computed(features(site(12345, "A", "C", "50.5", "DP=9;MQ=60")));
  FeatureRecord indel = computed(features(site(12345, "A", "AC", "50.5", "DP=9;RU=C")));
  // Both kinds share the 69 base features and differ in what follows, 4 more for a SNP and 7 for
  // an indel. The default lists below are two names shorter than these vectors, so the vector and
  // the default row are not interchangeable.
  EXPECT_EQ(snp.values.size(), 73u);
  EXPECT_EQ(indel.values.size(), 76u);
  EXPECT_EQ(snp.names[70], "DB_present");
  EXPECT_EQ(snp.names.back(), "AC_MLEAF_inter");
  EXPECT_EQ(indel.names.back(), "RU");
  EXPECT_EQ(baseFeatureNames().size(), 69u);
  EXPECT_EQ(baseFeatureNames().back(), "NB_AD_diff_DP_MEAN_1000");
  const std::vector<std::string> snpList = defaultFeatureNames(false), indelList = defaultFeatureNames(true);
  ASSERT_EQ(snpList.size(), 71u);
  ASSERT_EQ(indelList.size(), 74u);
  EXPECT_EQ(snpList[69], "REF_ALT_inter");
  EXPECT_EQ(indelList[69], "RU_A_r");
  // The base names fill the first 69 places in the same order, so a base feature's column does not
  // depend on what comes after.
  for (size_t p = 0; p < 69; ++p) EXPECT_EQ(snp.names[p], baseFeatureNames()[p]);

  // The row text: label, CHROM, 0-based POS, then "%g" values.
  snp.label = 1;
  std::vector<std::string> two = {"QUAL", "DB"};
  EXPECT_EQ(formatFeatureRow(snp, two), "1,c1,12344,50.5,0\n");
  std::vector<std::string> none;
  const std::string all = formatFeatureRow(indel, none);
  EXPECT_EQ(none.size(), 76u) << "the empty list takes the record's names";
  // 76 values plus label, CHROM and POS make 79 fields, hence 78 commas.
  EXPECT_EQ(std::count(all.begin(), all.end(), ','), 78);
  // A copy, because formatFeatureRow may fill the list it is given. The indel names include RU
  // ratios that a SNP record does not have, and that alone must cause the refusal.
  std::vector<std::string> wrong = indelList;
  try {
    formatFeatureRow(snp, wrong);
    ADD_FAILURE() << "a SNP row of the indel list";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), kVersionMismatch);
  }

  // Numeric rows: the matrix is untouched by a failing row; an empty list is the
  // whole vector; a reordered list is taken.
  std::vector<double> matrix = {7};
  EXPECT_THROW(appendFeatureRow(snp, matrix, {"QUAL", "RU"}), std::invalid_argument);
  EXPECT_EQ(matrix, std::vector<double>{7});
  // Values are added behind what the matrix holds, in the order of the list and not of the record:
  // DP, then QUAL.
  appendFeatureRow(snp, matrix, {"DP", "QUAL"});
  EXPECT_EQ(matrix, (std::vector<double>{7, 9, 50.5}));
  matrix.clear();
  appendFeatureRow(indel, matrix, {});
  EXPECT_EQ(matrix, indel.values);
  matrix.clear();
  appendFeatureRow(snp, matrix, snpList);
  EXPECT_EQ(matrix.size(), 71u);

  // The prediction path's columns give the same rows as the names, and refuse alike.
  for (const FeatureRecord* f : {&snp, &indel}) {
    for (const std::vector<std::string>& list :
         {defaultFeatureNames(f->indel), std::vector<std::string>{}, std::vector<std::string>{"GC", "QUAL", "DB_present"}}) {
      std::vector<double> byName, byColumn;
      appendFeatureRow(*f, byName, list);
      // Stripped of its names, the record can be read by position alone. Passing false to
      // assembleFeatureVector rebuilds the values without the names.
      FeatureRecord valuesOnly = *f;
      valuesOnly.names.clear();
      valuesOnly.nameIndex.clear();
      assembleFeatureVector(valuesOnly, false);
      EXPECT_TRUE(valuesOnly.names.empty());
      appendFeatureColumns(valuesOnly, byColumn, featureColumns(list, f->indel));
      EXPECT_EQ(byName, byColumn);
    }
  }
  // Columns are worked out from the kind of record without looking at one. That holds as long as
  // this list equals the names a real record gets.
  EXPECT_EQ(featureNames(true), indel.names);
  try {
    featureColumns({"QUAL", "RU"}, false);
    ADD_FAILURE() << "RU in a SNP list";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), kVersionMismatch);
  }
}

std::string payload(const std::string& members) { return "{" + members + "}"; }
// The five members a model file must have. The two feature lists are optional and are added by the
// cases that need them.
const char kRequired[] = R"("model_ID":"M","algo_name":"Lumenvar","algo_param":"","SNP_model":"s","INDEL_model":"i")";

TEST(GermlineModelPayload, MembersTypesAndLists) {
  // The "X" in front is the second argument of parseGermlineModel.
  const std::string invalid = "X: The Model File is invalid. Missing required inputs in Model Parameters File.";
  struct Case {
    std::string text, error;
  } cases[] = {
      {payload(R"("model_ID":"M","algo_name":"a","SNP_model":"s","INDEL_model":"i")"), invalid},
      {"[" + payload(kRequired) + "]", invalid},
      {"\"text\"", invalid},
      {payload(R"("model_ID":5,"algo_name":"a","algo_param":"","SNP_model":"s","INDEL_model":"i")"),
       "type must be string, but is number"},
      {payload(std::string(kRequired) + R"(,"SNP_features":"QUAL")"), "type must be array, but is string"},
      {payload(std::string(kRequired) + R"(,"INDEL_features":["QUAL",null])"), "type must be string, but is null"},
      {payload(R"("model_ID":"M","algo_name":"a","algo_param":"","SNP_model":true,"INDEL_model":"i")"),
       "type must be string, but is boolean"},
  };
  // A missing member and a top level that is not an object share one message. A member of the
  // wrong type gets another, which names the type found and lacks the "X" prefix.
  for (const Case& c : cases) {
    try {
      parseGermlineModel(c.text, "X");
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.text;
    }
  }
  try {
    parseGermlineModel("{\"model_ID\": ", "X");
    ADD_FAILURE() << "accepted a truncated text";
  } catch (const std::invalid_argument& e) {
    // rfind with position 0 tests whether the text starts with the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("parse error - ", 0), 0u) << e.what();
    // "[json" would begin the JSON library's bracketed error id, which must not reach the message.
    EXPECT_EQ(std::string(e.what()).find("[json"), std::string::npos) << e.what();
  }
  // Member order and whitespace do not matter; absent lists take the defaults, present
  // ones are taken as they are (even empty).
  GermlineModel m = parseGermlineModel(
      "{ \"INDEL_model\" : \"i\",\n \"SNP_features\": [],\t\"INDEL_features\": [\"RU\", \"QUAL\"], \"model_ID\": "
      "\"\", \"SNP_model\": \"s\", \"algo_param\": \"x\", \"algo_name\": \"y\", \"other\": 1 }",
      "X");
  EXPECT_EQ(m.modelId, "");
  EXPECT_EQ(m.snpModel, "s");
  EXPECT_TRUE(m.snpFeatures.empty());
  EXPECT_EQ(m.indelFeatures, (std::vector<std::string>{"RU", "QUAL"}));
  // The lists are absent here, so the defaults are filled in. An empty list, as above, is kept
  // empty and has a different meaning.
  m = parseGermlineModel(payload(kRequired), "X");
  EXPECT_EQ(m.snpFeatures, defaultFeatureNames(false));
  EXPECT_EQ(m.indelFeatures, defaultFeatureNames(true));
}

TEST(GermlineModelPayload, FeatureListMatchesTheModelsOwnNames) {
  // A two-feature, 4-class model; `names` is its feature_names line (none when empty).
  auto model = [](const std::string& names) {
    // The highest feature index is 1, so the model has two columns. The four classes match the
    // four probabilities that modelClass takes.
    std::string t = "tree\nversion=v3\nnum_class=4\nnum_tree_per_iteration=4\nlabel_index=0\nmax_feature_idx=1\n"
                    "objective=multiclass num_class:4\n";
    if (!names.empty()) t += "feature_names=" + names + "\n";
    t += "\n";
    // One tree per class, each a single leaf with no split, which is the least the loader can be
    // given here.
    for (int c = 0; c < 4; ++c)
      t += "Tree=" + std::to_string(c) + "\nnum_leaves=1\nnum_cat=0\nsplit_feature=\nthreshold=\ndecision_type=\n"
           "left_child=\nright_child=\nleaf_value=0\nis_linear=0\nshrinkage=1\n\n\n";
    return t + "end of trees\n";
  };
  const std::vector<std::string> list{"QUAL", "DP"};
  // A feature this version lacks is left to the version message of the first row.
  EXPECT_NO_THROW(loadGermlineClassifier("R", true, model("QUAL DP"), {"QUAL", "NEWFEATURE"}));
  // The order counts as well as the names: "DP QUAL" holds the right two and is refused.
  // Placeholder names pass when they are numbered in column order, and fail when swapped.
  struct Case {
    std::string names;
    bool ok;
  } cases[] = {
      {"QUAL DP", true}, {"", true}, {"Column_0 Column_1", true},  // unnamed columns follow the list
      {"DP QUAL", false}, {"QUAL GQ", false}, {"Column_1 Column_0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    if (c.ok) {
      EXPECT_NO_THROW(loadGermlineClassifier("R", true, model(c.names), list));
      continue;
    }
    try {
      loadGermlineClassifier("R", true, model(c.names), list);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "R: the INDEL model's feature_names (" + c.names +
                                           ") differ from the model file's INDEL_features (QUAL DP)");
    }
  }
  // An empty list stands for the whole vector, which a two-column model cannot read
  // anyway; a model naming the whole SNP vector in its order is taken.
  std::string names;
  for (const std::string& n : featureNames(false)) names += (names.empty() ? "" : " ") + n;
  std::string whole = model(names);
  // 17 is the length of the replaced text. The index must follow the longer name list, 72 for the
  // 73 SNP features, or the model text would contradict itself.
  whole.replace(whole.find("max_feature_idx=1"), 17, "max_feature_idx=" + std::to_string(featureNames(false).size() - 1));
  EXPECT_NO_THROW(loadGermlineClassifier("R", false, whole, {}));
  std::vector<std::string> swapped = featureNames(false);
  // The swap keeps the number and the set of names, so the order is the one thing left to cause
  // the throw.
  std::swap(swapped[0], swapped[1]);
  names.clear();
  for (const std::string& n : swapped) names += (names.empty() ? "" : " ") + n;
  whole = model(names);
  whole.replace(whole.find("max_feature_idx=1"), 17, "max_feature_idx=" + std::to_string(featureNames(false).size() - 1));
  EXPECT_THROW(loadGermlineClassifier("R", false, whole, {}), std::invalid_argument);
}

TEST(GermlineVerdict, ClassesAndGenotypes) {
  struct Probs {
    double p[4];
    int cls;
  } probs[] = {
      {{0.40, 0.30, 0.20, 0.10}, 0}, {{0.30, 0.30, 0.20, 0.20}, 0}, {{0.1, 0.4, 0.4, 0.1}, 1},
      {{0.1, 0.2, 0.3, 0.4}, 3},     {{NAN, 0.2, 0.3, 0.1}, 2},     {{0.2, NAN, NAN, NAN}, 0},
      {{NAN, NAN, NAN, NAN}, 0},
  };
  // The largest probability wins, and a tie goes to the lower class: 0.30 against 0.30 gives 0.
  // NaN does not win over a number, even in first place, and four NaN give class 0.
  for (const Probs& p : probs) EXPECT_EQ(modelClass(p.p), p.cls) << p.p[0] << " " << p.p[1];

  struct Case {
    std::string gt, filter, info;
    // Class 0 adds the filter and keeps the genotype, 1 makes it heterozygous, 2 homozygous for
    // the alternative, and 3 leaves genotype and filters alone. The allele used is the first
    // non-zero one in the old genotype, so "2|3" becomes "2/2" under class 2; "0/0" and "./." name
    // none and fall back to allele 1.
    int cls;
    std::string wantGt, wantFilter;
  } cases[] = {
      {"0|1", ".", "DP=1", 1, "0/1", ""},         {"1/1", ".", "DP=1", 1, "0/1", ""},
      {"0/1", ".", "DP=1", 2, "1/1", ""},          {"1/2", ".", "DP=1", 1, "1/2", ""},
      {"1/2", "PASS", "DP=1", 0, "1/2", "MLrejected"}, {"1|2", ".", "DP=1", 1, "0/1", ""},
      {"0/1", "LowQual", "DP=1", 0, "0/1", "LowQual;MLrejected"}, {"0/1", ".", "DP=1;ML_PROB=0.9", 3, "0/1", ""},
      {"1", ".", "DP=1", 1, "0/1", ""},
      // On a multi-allelic record the verdict keeps the allele the caller chose.
      {"0/2", ".", "DP=1", 1, "0/2", ""},          {"0/2", ".", "DP=1", 2, "2/2", ""},
      {"2/2", ".", "DP=1", 1, "0/2", ""},          {"3|0", ".", "DP=1", 2, "3/3", ""},
      {"0/2", "PASS", "DP=1", 0, "0/2", "MLrejected"}, {"0/0", ".", "DP=1", 1, "0/1", ""},
      {"2|3", ".", "DP=1", 2, "2/2", ""},          {"./.", ".", "DP=1", 2, "1/1", ""},
  };
  for (const Case& c : cases) {
    // ALT holds one allele even for genotypes such as 0/2, so the rewriting cannot depend on the
    // number of alternatives here.
    Line l("c1\t5\t.\tA\tC\t9\t" + c.filter + "\t" + c.info + "\tGT:DP\t" + c.gt + ":4");
    applyVerdict(l.record, {"S"}, c.cls, 0.404);
    SCOPED_TRACE(c.gt + " class " + std::to_string(c.cls));
    EXPECT_EQ(l.record.getFormat("S", "GT"), std::vector<std::string>{c.wantGt});
    std::string filters;
    for (const std::string& f : l.record.filters) filters += (filters.empty() ? "" : ";") + f;
    // A rejection replaces PASS but is added behind a real filter such as LowQual.
    EXPECT_EQ(filters, c.wantFilter);
    // Written under all four classes with two decimals, 0.404 giving "0.40". An ML_PROB already on
    // the record is replaced, not extended.
    EXPECT_EQ(l.record.infoMap["ML_PROB"], std::vector<std::string>{"0.40"});
  }
}

TEST(GermlineVerdict, AlleleCountsFollowTheNewGenotypes) {
  // A genotype the model changes takes AC, AF and AN with it, over every sample; an
  // unchanged genotype keeps the record's own values, and keys the record lacks stay
  // absent.
  struct Case {
    // The genotype columns as they appear in the line. A tab inside the text separates two
    // samples.
    std::string alt, info, gts;
    int cls;
    std::string wantAc, wantAf, wantAn;
  } cases[] = {
      {"C", "AC=1;AF=0.500;AN=2", "0/1", 2, "2", "1.000", "2"},
      {"C", "AC=2;AF=1.000;AN=2;MLEAC=2;MLEAF=1.000", "1|1", 1, "1", "0.500", "2"},
      {"C", "AC=1;AF=0.500;AN=2", "0/1", 1, "1", "0.500", "2"},  // stays 0/1: untouched
      {"C", "AC=7;AF=0.123;AN=9", "0/1", 3, "7", "0.123", "9"},  // class 3 keeps the GT
      {"C,G", "AC=1,1;AF=0.500,0.500;AN=2", "1/2", 2, "1,1", "0.500,0.500", "2"},
      {"C,G", "AC=0,1;AF=0.000,0.500;AN=2", "0/2", 2, "0,2", "0.000,1.000", "2"},
      {"C,G", "AC=0,2;AF=0.000,1.000;AN=2", "2/2", 1, "0,1", "0.000,0.500", "2"},
      {"C", "AC=1;AF=0.250;AN=4", "0/1	./.", 2, "2", "1.000", "2"},  // the second sample uncalled
      {"C", "AC=2;AF=0.500;AN=4", "0/1	0/1", 2, "3", "0.750", "4"},
      {"C", "DP=3", "0/1", 2, "", "", ""},
  };
  for (const Case& c : cases) {
    const bool two = c.gts.find('\t') != std::string::npos;
    Line l("c1\t5\t.\tA\t" + c.alt + "\t9\t.\t" + c.info + "\tGT\t" + c.gts, two ? std::vector<std::string>{"S", "T"} : std::vector<std::string>{"S"});
    // Both names are passed, but one sample takes the verdict. Of "0/1" and "0/1" under class 2,
    // one becomes 1/1 and the other is counted as it stands: AC 3, AN 4, AF 0.750. An uncalled
    // sample adds nothing to AN, so its case drops from 4 to 2.
    applyVerdict(l.record, two ? std::vector<std::string>{"S", "T"} : std::vector<std::string>{"S"}, c.cls, 0.1);
    SCOPED_TRACE(c.gts + " " + c.info + " class " + std::to_string(c.cls));
    // An absent key and an empty one both join to an empty text, which is what the DP=3 case
    // expects.
    auto joined = [&](const char* key) {
      std::string out;
      for (const std::string& v : l.record.infoMap[key]) out += (out.empty() ? "" : ",") + v;
      return out;
    };
    EXPECT_EQ(joined("AC"), c.wantAc);
    EXPECT_EQ(joined("AF"), c.wantAf);
    EXPECT_EQ(joined("AN"), c.wantAn);
    // MLEAC keeps its old value 2 although AC drops to 1: the recount covers AC, AF and AN and
    // leaves this key alone.
    if (c.info.find("MLEAC") != std::string::npos) {
      EXPECT_EQ(joined("MLEAC"), "2");
    }
  }
}

}  // namespace
}  // namespace learn
}  // namespace galvorin
