// POS and END beyond the 32-bit record model are refused by every reader of the VCF
// layer with the file and line named; values at the limit are kept exactly.
#include "readdata/vcf/vcf_position.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_indexer.h"
#include "readdata/vcf/vcf_parser.h"
#include "readdata/vcf/vcf_sorter.h"
#include "support/error_text.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using testing_support::errorOf;
using vcftest::TempDir;

TEST(VcfPosition, NumbersAreReadIn64BitsAndCheckedAgainstTheModel) {
  struct Case {
    const char* text;
    VcfNumber result;
    int64_t value;
  } cases[] = {
      {"1", VcfNumber::kOk, 1},
      {"2147483647\t", VcfNumber::kOk, INT32_MAX},
      {"2147483648", VcfNumber::kTooLarge, int64_t{INT32_MAX} + 1},
      {"99999999999", VcfNumber::kTooLarge, int64_t{INT32_MAX} + 1},
      {"184467440737095516160000", VcfNumber::kTooLarge, int64_t{INT32_MAX} + 1},
      {"-5", VcfNumber::kOk, -5},
      {"abc", VcfNumber::kNotNumber, 0},
      {"", VcfNumber::kNotNumber, 0},
      {"12;x", VcfNumber::kOk, 12},
  };
  for (const Case& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(readVcfNumber(c.text, &v), c.result) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  EXPECT_STREQ(findInfoEnd("END=5"), "5");
  EXPECT_STREQ(findInfoEnd("DP=1;END=7;X=2"), "7;X=2");
  EXPECT_EQ(findInfoEnd("XEND=5"), nullptr);
  EXPECT_EQ(findInfoEnd("DP=1\tEND=5"), nullptr);  // past the INFO column
  // A repeated END: the last one, as the record model keeps the last value of a key.
  EXPECT_STREQ(findInfoEnd("END=5;DP=1;END=9"), "9");
}

TEST(VcfPosition, EventsAtTheLimitAreExactAndBeyondAreRefused) {
  struct Case {
    std::string line;
    int rc;
    int32_t start, end;
  } cases[] = {
      {"c\t2147483647\t.\tA\tC\t.\t.\t.", 0, INT32_MAX - 1, INT32_MAX},
      // A long REF at the last position ends at the limit instead of wrapping.
      {"c\t2147483647\t.\t" + std::string(300, 'A') + "\tC\t.\t.\t.", 0, INT32_MAX - 1, INT32_MAX},
      {"c\t100\t.\tA\t<DEL>\t.\t.\tEND=2147483647", 0, 99, INT32_MAX},
      {"c\t2147483648\t.\tA\tC\t.\t.\t.", -2, 0, 0},
      {"c\t100\t.\tA\t<DEL>\t.\t.\tSVTYPE=DEL;END=99999999999", -2, 0, 0},
      // The END that is checked is the END a rewrite of the record carries.
      {"c\t100\t.\tA\t<DEL>\t.\t.\tEND=200;DP=1;END=300", 0, 99, 300},
      {"c\t100\t.\tA\t<DEL>\t.\t.\tEND=200x;END=99999999999", -2, 0, 0},
      {"c\t100\t.\tA", 0, 99, 100},  // missing columns
      {"c\tx\t.\tAC\t.", 0, -1, 1},    // a POS that is no number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    std::vector<char> text(c.line.begin(), c.line.end());
    text.push_back('\0');
    VCFCache::Event ev;
    ASSERT_EQ(ev.parse(text.data()), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(ev.start, c.start);
    EXPECT_EQ(ev.end, c.end);
    VCFRecord r;
    parseVcfRecord(ev, VCFHeader(), r);
    std::string line;
    r.format(line, {});
    if (c.start == INT32_MAX - 1) {
      EXPECT_EQ(line.compare(0, 13, "c\t2147483647\t"), 0) << line;
    }
  }
}

const char kHeader[] =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=c,length=1000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

TEST(VcfPosition, IndexerCacheAndSorterNameTheFileAndLine) {
  struct Case {
    const char* record;
    const char* indexerWants;
    const char* sorterWants;
  } cases[] = {
      {"c\t20\t.\tA\t<DEL>\t.\t.\tEND=99999999999\n", "Invalid END 99999999999 at line 5 of file",
       "POS or END beyond 2147483647 at line 2 of file"},
      {"c\t3000000000\t.\tA\tC\t.\t.\t.\n", "Invalid position 3000000000 at line 5 of file",
       "POS or END beyond 2147483647 at line 2 of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    TempDir dir;
    const std::string path = dir.file("in.vcf");
    vcftest::writeText(path, std::string(kHeader) + "c\t10\t.\tA\tC\t.\t.\t.\n" + c.record);
    std::string e = errorOf([&] { indexVcfFile(path.c_str(), nullptr); });
    EXPECT_NE(e.find(c.indexerWants), std::string::npos) << e;
    EXPECT_NE(e.find(path), std::string::npos) << e;

    // The data lines alone, as the sorter gets them from a caller.
    const std::string body = dir.file("body.txt");
    vcftest::writeText(body, std::string("c\t10\t.\tA\tC\t.\t.\t.\n") + c.record);
    std::vector<Contig> contigs{makeContig("c", 1000)};
    VcfSorter sorter("Sorter", &contigs, dir.file("out.vcf"), 10, 1);
    e = errorOf([&] { sorter.addFile(body.c_str()); });
    EXPECT_NE(e.find(c.sorterWants), std::string::npos) << e;
    EXPECT_NE(e.find(body), std::string::npos) << e;
  }

  // The reader cache, on a file indexed before its INFO key was made END (same size).
  TempDir dir;
  const std::string path = dir.file("in.vcf");
  vcftest::writeText(path, std::string(kHeader) + "c\t10\t.\tA\tC\t.\t.\tXND=99999999999\n");
  indexVcfFile(path.c_str(), nullptr);
  vcftest::writeText(path, std::string(kHeader) + "c\t10\t.\tA\tC\t.\t.\tEND=99999999999\n");
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path + ".idx") - std::chrono::seconds(5));
  std::string e = errorOf([&] {
    VCFCache cache(path.c_str(), GenomeIndex::Param());
    cache.setContig("c");
    cache.fetch(0, 1000);
  });
  EXPECT_NE(e.find("Position beyond 2147483647 in vcf file " + path + ", at the line of c:10"), std::string::npos)
      << e;
}

}  // namespace
}  // namespace galvorin
