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
      // A sample whose values are all "." gets no entry; symbolic REF.
      {"chr1\t5\t.\t<DEL>\tA\t.\t.\tEND=90\tGT:DP\t.:.", {"S"},
       [](const VCFRecord& r) {
         EXPECT_TRUE(r.ref.isSymbolic());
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

}  // namespace
}  // namespace galvorin
