#include "readdata/vcf/partial_vcf_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

const char kHeader[] =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n##contig=<ID=chr2,length=100000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";

std::string record(const std::string& contig, int pos, const std::string& qual = "30") {
  return contig + "\t" + std::to_string(pos) + "\t.\tA\tC\t" + qual + "\tPASS\t.\tGT\t0/1\n";
}

// A part as its writer leaves it: BGZF with a tabix index. A part out of order, which
// tabix refuses, gets the index of its header alone: the order check refuses it
// before any look at the index.
std::string part(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string plain = dir.file(name);
  vcftest::writeText(plain, text);
  int rc = 0;
  vcftest::run("bgzip -f '" + plain + "' && { tabix -f -p vcf '" + plain + ".gz' 2>/dev/null || { printf '%s' '" +
                   std::string(kHeader) + "' | bgzip > '" + plain + ".h.gz' && tabix -p vcf '" + plain +
                   ".h.gz' && mv '" + plain + ".h.gz.tbi' '" + plain + ".gz.tbi'; }; }",
               &rc);
  EXPECT_EQ(rc, 0) << name;
  return plain + ".gz";
}

// The message refusing the parts ("" when they are accepted), the record checks made
// ahead on `threads` threads (1: by add() itself).
std::string refusal(const std::vector<std::string>& parts, int threads) {
  try {
    PartialVcfCheck check("T");
    check.checkRecordsAhead(parts, threads);
    for (const std::string& p : parts) check.add(p);
    check.finish();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Whether the records are checked by add() or ahead on other threads, the same parts are
// refused with the same first fault: a record fault before or after an order fault, on
// the same line as a fault found before the record check or after it, in the first, a
// middle or the last part, and none at all.
TEST(PartialVcfCheckTest, RecordsCheckedAheadRefuseTheSameFirstFault) {
  if (!vcftest::haveTool("bgzip") || !vcftest::haveTool("tabix")) GTEST_SKIP() << "bgzip and tabix are needed";
  TempDir dir;
  std::string early;  // the first records of chr1
  for (int p = 100; p <= 1000; p += 100) early += record("chr1", p);
  const std::string a = part(dir, "a.vcf", kHeader + early);
  const std::string b = part(dir, "b.vcf", kHeader + record("chr1", 2000) + record("chr1", 2100) + record("chr2", 50));
  const std::string c = part(dir, "c.vcf", std::string(kHeader) + record("chr2", 500) + record("chr2", 600));
  const std::string qualThenBack =
      part(dir, "qb.vcf", kHeader + record("chr1", 2000) + record("chr1", 2100, "high") + record("chr1", 1500));
  const std::string backThenQual =
      part(dir, "bq.vcf", kHeader + record("chr1", 2100) + record("chr1", 2000) + record("chr1", 2200, "high"));
  const std::string behindAndQual =
      part(dir, "pq.vcf", kHeader + record("chr1", 500) + record("chr1", 2000, "high"));
  // One line with two faults: a tab too many (found after the record check) in a
  // record of a bad QUAL (found by it), and a header line (found before it) that also
  // fails the record check.
  const std::string wideBadQual = part(dir, "wq.vcf", kHeader + record("chr1", 2000) +
                                                          "chr1\t2100\t.\tA\tC\thigh\tPASS\t.\tGT\t0/1\textra\n");
  const std::string headerAmongRecords =
      part(dir, "hr.vcf", kHeader + record("chr1", 2000) + "#chr1\t2100\t.\tA\tC\thigh\tPASS\t.\tGT\n");
  const std::string otherHeader =
      part(dir, "oh.vcf", "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n" +
                              record("chr1", 2000, "high"));
  struct Case {
    const char* what;
    std::vector<std::string> parts;
    const char* expected;  // a piece of the message; "" for parts that join
  };
  const Case cases[] = {
      {"intact", {a, b, c}, ""},
      {"one part", {a}, ""},
      {"a record fault before an order fault", {a, qualThenBack, c}, "Invalid QUAL high"},
      {"an order fault before a record fault", {a, backThenQual, c}, "is not sorted"},
      {"a part behind the one before, then a record fault", {a, behindAndQual}, "does not follow"},
      {"a record fault and a wrong width on one line", {a, wideBadQual, c}, "Invalid QUAL high"},
      {"a header line among records that fails the record check too", {a, headerAmongRecords}, "has a header line"},
      {"another header, then a record fault", {a, otherHeader}, "has another header"},
      {"a record fault in the first part", {qualThenBack, c}, "Invalid QUAL high"},
      {"a record fault in the last part", {a, b, wideBadQual}, "does not follow"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string inline1 = refusal(k.parts, 1);
    if (*k.expected)
      EXPECT_NE(inline1.find(k.expected), std::string::npos) << inline1;
    else
      EXPECT_EQ(inline1, "");
    for (int threads : {2, 4, 8}) EXPECT_EQ(refusal(k.parts, threads), inline1) << threads << " threads";
  }
}

}  // namespace
}  // namespace galvorin
