/*
 * Pins the exact text that a VCFRecord turns into. Most cases fill a fresh record through its
 * fields and the add and set methods, format it for a given list of sample columns and compare the
 * whole line, so column order, key order, number rounding and missing values are checked together.
 * Other tests cover the symbolic allele codes, what clear() resets, writing to a stream and
 * looking up format values without changing the record.
 */
#include "readdata/vcf/vcf_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

std::string line(const VCFRecord& r, const std::vector<std::string>& samples) {
  std::string s;
  r.format(s, samples);
  return s;
}

// The C library's "%.2f" of any double, however long.
std::string printf2(double v) {
  // The longest finite double has 309 digits before the point; with sign, point, two decimals and
  // the final zero byte that is 314 characters.
  std::vector<char> buf(400);
  int n = std::snprintf(buf.data(), buf.size(), "%.2f", v);
  return std::string(buf.data(), static_cast<size_t>(n));
}

TEST(AlleleTest, SymbolicLookupAndText) {
  const char* code = Allele::lookupSymbolic("<NON_REF>", 9);
  EXPECT_EQ(code[0], 14);
  // Compares the pointers, not the text: the lookup returns the very string that kNonRefAllele
  // uses.
  EXPECT_EQ(code, kNonRefAllele.bases);
  // The given length counts, not the zero byte: 8 characters leave out the closing bracket, so
  // nothing matches and the code is 0. An unknown name such as <DEL> gives 0 too.
  EXPECT_EQ(Allele::lookupSymbolic("<NON_REF>", 8)[0], 0);
  EXPECT_EQ(Allele::lookupSymbolic("<DEL>", 5)[0], 0);
  EXPECT_EQ(Allele::lookupSymbolic("<*:DEL>", 7)[0], 4);
  EXPECT_EQ(Allele::toString(kNonRefAllele), "<NON_REF>");
  EXPECT_EQ(Allele::toString(Allele(Allele::lookupSymbolic("<*:DEL>", 7), 1)), "<*:DEL>");
  EXPECT_EQ(Allele::toString(Allele("ACg", 3)), "ACg");
  EXPECT_EQ(Allele::toString(kSpanDelAllele), "*");
  EXPECT_EQ(Allele::toString(kEmptyAllele), "");
  EXPECT_EQ(kEmptyAllele.length, 0);
}

TEST(VCFRecordTest, LineLayoutCases) {
  struct Case {
    const char* name;
    std::function<void(VCFRecord&)> fill;
    std::vector<std::string> samples;
    std::string expected;
  };
  // Static, so the lambdas can use it without a capture. In the output the R becomes N, while the
  // lower-case letters stay as they are.
  static const char ref[] = "acgRt";
  const Case cases[] = {
      {"empty record", [](VCFRecord&) {}, {}, ".\t1\t.\t\t.\t.\t.\t.\n"},
      {"fixed columns",
       [](VCFRecord& r) {
         r.chrom = "chr1";
         // pos is 0-based and is printed plus one, so an untouched record shows POS 1.
         r.pos = 99;
         r.id = "rs1";
         r.ref = Allele(ref, 5);
         r.alts = {Allele("aC", 2), kNonRefAllele, kSpanDelAllele};
         r.qual = 3.14159;
         // Come out in byte order, where upper case sorts before lower case: LowQual, then q10.
         r.filters = {"q10", "LowQual"};
       },
       {},
       "chr1\t100\trs1\tACGNT\taC,<NON_REF>,*\t3.14\tLowQual;q10\t.\n"},
      {"qual zero and large",
       [](VCFRecord& r) {
         r.qual = 0;
         r.addInfo("X", 1234.5);
       },
       {},
       ".\t1\t.\t\t.\t0.00\t.\tX=1234.50\n"},
      {"qual rounds like printf",
       [](VCFRecord& r) {
         r.qual = 2.675;  // just below 2.675 in binary
         // 0.125 is exact in binary, a true tie, and rounds to the even digit: 0.12. The -0.005
         // below is stored slightly farther from zero than written, so it gives -0.01.
         r.addInfo("A", 0.125);
         r.addFormat("S", "B", -0.005);
       },
       {"S"},
       ".\t1\t.\t\t.\t2.67\t.\tA=0.12\tB\t-0.01\n"},
      {"non-finite values print as bcftools prints them",
       [](VCFRecord& r) {
         r.qual = HUGE_VAL;
         r.addInfo("A", -HUGE_VAL);
         r.addInfo("B", std::nan(""));
       },
       {},
       ".\t1\t.\t\t.\tinf\t.\tA=-inf;B=nan\n"},
      {"huge finite values print whole",
       [](VCFRecord& r) {
         r.qual = 1e100;
         r.addInfo("M", -1.7976931348623157e308);
         r.addFormat("S", "F", 1e61);
       },
       {"S"},
       ".\t1\t.\t\t.\t" + printf2(1e100) + "\t.\tM=" + printf2(-1.7976931348623157e308) + "\tF\t" +
           printf2(1e61) + "\n"},
      {"info order, flags and repeats",
       [](VCFRecord& r) {
         // Keys are printed in byte order whatever the order of adding, so END comes before
         // ExcessHet. Repeated adds join with commas.
         r.addInfo("ExcessHet", 3.0);
         r.addInfo("END", 250);
         r.addInfo("AC", 1);
         r.addInfo("AC", 2);
         r.addInfo("DB", "%s", "x");
         // Setting the flag drops the value "x" and leaves the bare key; clearing a flag, as for
         // GONE, removes the key.
         r.setInfoFlag("DB", true);
         r.addInfo("GONE", 1);
         r.setInfoFlag("GONE", false);
         r.addInfo("N", static_cast<size_t>(7));
         r.addInfo("L", 8L);
       },
       {},
       ".\t1\t.\t\t.\t.\t.\tAC=1,2;DB;END=250;ExcessHet=3.00;L=8;N=7\n"},
      {"samples but no values", [](VCFRecord&) {}, {"A", "B"}, ".\t1\t.\t\t.\t.\t.\t.\tGT\t./.\t./.\n"},
      {"formats ignored without sample columns", [](VCFRecord& r) { r.addFormat("A", "DP", 3); }, {},
       ".\t1\t.\t\t.\t.\t.\t.\n"},
      {"GT first, missing values",
       [](VCFRecord& r) {
         // The FORMAT column joins the keys of all samples, with GT first. A leaves out its
         // trailing ZZ; B shows ./. for GT and a dot for AD because its DP follows; D has no
         // values and shrinks to ./. alone.
         r.addFormat("A", "GT", "%s", "0/1");
         r.addFormat("A", "AD", 3);
         r.addFormat("A", "AD", 4);
         r.addFormat("A", "DP", 7);
         r.addFormat("B", "DP", 5);
         r.addFormat("C", "ZZ", 1.5);  // not a column, but its key shows
       },
       {"A", "B", "D"},
       ".\t1\t.\t\t.\t.\t.\t.\tGT:AD:DP:ZZ\t0/1:3,4:7\t./.:.:5\t./.\n"},
      {"no GT key at all",
       [](VCFRecord& r) {
         r.addFormat("A", "DP", 5);
         r.addFormat("B", "GQ", 9);
       },
       {"A", "B"},
       ".\t1\t.\t\t.\t.\t.\t.\tDP:GQ\t5\t./.:9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VCFRecord r;
    c.fill(r);
    EXPECT_EQ(line(r, c.samples), c.expected);
  }
}

TEST(VCFRecordTest, ClearKeepsRefAndLongValuesAreWhole) {
  VCFRecord r;
  static const char ref[] = "G";
  r.ref = Allele(ref, 1);
  r.chrom = "c";
  r.pos = 5;
  r.end = 6;
  r.qual = 1;
  r.alts.push_back(kNonRefAllele);
  r.addFormat("S", "GT", "%s", "0/0");
  r.clear();
  // Only REF survives; the other columns are back at their defaults. Code that reuses a record has
  // to set ref again.
  EXPECT_EQ(line(r, {}), ".\t1\t.\tG\t.\t.\t.\t.\n");
  EXPECT_EQ(r.end, 0);

  std::string big(200, 'x');
  r.addInfo("BIG", "%s", big.c_str());
  EXPECT_EQ(r.infoMap["BIG"][0], big);
}

TEST(VCFRecordTest, WriteGoesToTheStream) {
  vcftest::TempDir dir;
  VCFRecord r;
  r.chrom = "chr1";
  r.addFormat("S", "GT", "%s", "1/1");
  std::string text = vcftest::writeVia(dir.file("r.vcf"), [&](IOHandle* out) {
    // Written twice to show that writing leaves the record unchanged.
    r.write(out, {"S"});
    r.write(out, {"S"});
  });
  EXPECT_EQ(text, "chr1\t1\t.\t\t.\t.\t.\t.\tGT\t1/1\nchr1\t1\t.\t\t.\t.\t.\t.\tGT\t1/1\n");
}

TEST(VCFRecordTest, GetFormatGivesTheSampleKeysValuesOrNothing) {
  VCFRecord r;
  r.addFormat("S1", "AD", 3);
  r.addFormat("S1", "AD", 4);
  r.addFormat("S2", "DP", 9);
  struct Case {
    const char* sample;
    const char* key;
    std::vector<std::string> want;
  } cases[] = {
      {"S1", "AD", {"3", "4"}}, {"S2", "DP", {"9"}}, {"S1", "DP", {}}, {"S3", "AD", {}}, {"", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(r.getFormat(c.sample, c.key), c.want) << c.sample << " " << c.key;
  // Looking up never adds a sample or a key.
  EXPECT_EQ(r.formatMap.size(), 2u);
  // Looking up DP for S1 must not have left an empty second key behind.
  EXPECT_EQ(r.formatMap["S1"].size(), 1u);
}

}  // namespace
}  // namespace galvorin
