#include "readdata/vcf/vcf_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

using Values = std::vector<std::string>;

struct Parsed {
  std::vector<char> text;
  VCFCache::Event event;
  VCFRecord record;
};

void parse(Parsed& p, const std::string& line, const std::vector<std::string>& samples) {
  p.text.assign(line.begin(), line.end());
  p.text.push_back('\0');
  ASSERT_EQ(p.event.parse(p.text.data()), 0) << line;
  VCFHeader h;
  for (const std::string& s : samples) h.addSample(s.c_str());
  parseVcfRecord(p.event, h, p.record);
}

TEST(VcfParserTest, ColumnsBecomeTheRecordModel) {
  Parsed p;
  parse(p, "chr1\t100\t.\tA\tG,<NON_REF>\t.\t.\tDP=10;DB;AF=0.5,0.1\tGT:AD:DP\t0/1:3,4:.", {"S"});
  const VCFRecord& r = p.record;
  EXPECT_EQ(r.chrom, "chr1");
  EXPECT_EQ(r.pos, 99);
  EXPECT_EQ(r.end, 100);
  EXPECT_TRUE(r.id.empty());
  EXPECT_EQ(std::string(r.ref.bases, static_cast<size_t>(r.ref.length)), "A");
  ASSERT_EQ(r.alts.size(), 2u);
  EXPECT_EQ(Allele::toString(r.alts[0]), "G");
  EXPECT_TRUE(r.alts[1].isSymbolic());
  EXPECT_EQ(static_cast<int>(r.alts[1].bases[0]), 14);
  EXPECT_TRUE(std::isnan(r.qual));
  EXPECT_TRUE(r.filters.empty());
  EXPECT_EQ(r.infoMap, (std::map<std::string, Values>{{"AF", {"0.5", "0.1"}}, {"DB", {}}, {"DP", {"10"}}}));
  EXPECT_EQ(r.formatMap, (std::map<std::string, std::map<std::string, Values>>{
                             {"S", {{"AD", {"3", "4"}}, {"GT", {"0/1"}}}}}));
}

TEST(VcfParserTest, EdgeCasesOfValuesFiltersAndSamples) {
  struct Case {
    std::string line;
    std::vector<std::string> samples;
    std::function<void(const VCFRecord&)> check;
  } cases[] = {
      // An empty value in a sample column is a list of one empty string.
      {"chr1\t5\trs7\tA\tC\t12.5\tq10;s50\tK=1;K=2,3\tGT:AD:DP\t0/1:3,4:", {"S"},
       [](const VCFRecord& r) {
         EXPECT_EQ(r.id, "rs7");
         EXPECT_DOUBLE_EQ(r.qual, 12.5);
         EXPECT_EQ(r.filters, (std::set<std::string>{"q10", "s50"}));
         EXPECT_EQ(r.infoMap.at("K"), (Values{"2", "3"}));  // the last occurrence wins
         EXPECT_EQ(r.formatMap.at("S").at("DP"), (Values{""}));
       }},
      // Fewer sample columns than the header names: the missing sample has no entry
      // and prints as "./." again.
      {"chr1\t5\t.\tA\t.\tx\t.\t.\tGT\t0/1", {"S1", "S2"},
       [](const VCFRecord& r) {
         EXPECT_TRUE(r.alts.empty());
         EXPECT_EQ(r.qual, 0.0);
         EXPECT_EQ(r.formatMap.count("S2"), 0u);
         EXPECT_TRUE(r.infoMap.empty());
         std::string line;
         r.format(line, {"S1", "S2"});
         EXPECT_EQ(line, "chr1\t5\t.\tA\t.\t0.00\t.\t.\tGT\t0/1\t./.\n");
       }},
      // A sample whose values are all "." gets no entry; a symbolic text without a
      // code of its own keeps its bytes.
      {"chr1\t5\t.\t<DEL>\tA\t.\t.\tEND=90\tGT:DP\t.:.", {"S"},
       [](const VCFRecord& r) {
         EXPECT_FALSE(r.ref.isSymbolic());
         EXPECT_EQ(Allele::toString(r.ref), "<DEL>");
         EXPECT_EQ(r.end, 90);
         EXPECT_TRUE(r.formatMap.empty());
       }},
  };
  for (Case& c : cases) {
    Parsed p;
    parse(p, c.line, c.samples);
    SCOPED_TRACE(c.line);
    c.check(p.record);
  }
}

// Parse and write again: symbolic and breakend alleles keep their text, and sample
// columns shorter than FORMAT stay short instead of gaining empty fields.
TEST(VcfParserTest, RewriteKeepsAllelesAndShortSampleColumns) {
  struct Case {
    const char* line;
    const char* written;  // null: the line itself
  } cases[] = {
      {"chr1\t10\t.\tA\t<DEL>,<*>,<INS>\t.\t.\tSVTYPE=DEL\tGT\t0/1", nullptr},
      {"chr1\t10\tsv1\tA\t<DUP:TANDEM>,<INV>,<CNV:TR>\t50.00\tPASS\tEND=900\tGT\t1/2", nullptr},
      {"chr1\t10\t.\tA\t<NON_REF>,<*:DEL>,*\t.\t.\t.\tGT\t0/0", nullptr},
      {"chr2\t321682\tbnd_W\tG\tG]17:198982],A[chr2:100[,.A,T.\t6.00\tPASS\tSVTYPE=BND\tGT\t0/1", nullptr},
      // FORMAT is rebuilt from the keys that hold values: keys only "." or past the
      // end of every sample column leave it.
      {"chr1\t10\t.\tA\tC\t.\t.\t.\tGT:AD:DP\t./.", "chr1\t10\t.\tA\tC\t.\t.\t.\tGT\t./."},
      {"chr1\t10\t.\tA\tC\t.\t.\t.\tGT:AD:DP\t0/1:3,4", "chr1\t10\t.\tA\tC\t.\t.\t.\tGT:AD\t0/1:3,4"},
      {"chr1\t10\t.\tA\tC\t.\t.\t.\tGT:AD:DP\t0/1:3,4:", nullptr},
      {"chr1\t10\t.\tA\tC\t.\t.\t.\tGT:AD:DP\t0/1:.:7", "chr1\t10\t.\tA\tC\t.\t.\t.\tGT:DP\t0/1:7"},
      {"chr1\t10\t.\tA\tC\t1e100\t.\t.\tGT\t0/1",
       "chr1\t10\t.\tA\tC\t10000000000000000159028911097599180468360808563945281389781327557747838772170381060813469"
       "985856815104.00\t.\t.\tGT\t0/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Parsed p;
    parse(p, c.line, {"S"});
    std::string line;
    p.record.format(line, {"S"});
    EXPECT_EQ(line, std::string(c.written ? c.written : c.line) + "\n");
  }
  // Beside a full column, a short one drops its trailing fields; a missing value
  // before a present one stays ".".
  Parsed p;
  parse(p, "chr1\t10\t.\tA\tC\t.\t.\t.\tGT:AD:DP\t./.\t0/1:3,4:9\t1/1:.:5\t0/0:1,0", {"A", "B", "C", "D"});
  std::string line;
  p.record.format(line, {"A", "B", "C", "D"});
  EXPECT_EQ(line, "chr1\t10\t.\tA\tC\t.\t.\t.\tGT:AD:DP\t./.\t0/1:3,4:9\t1/1:.:5\t0/0:1,0\n");
}

}  // namespace
}  // namespace galvorin
