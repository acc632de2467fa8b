/*
 * Checks the steps that turn VCF records into labelled training rows and pack trained models into
 * a JSON payload. The label and row tests parse one data line through the Line helper, then call
 * the function under test on its record and header. The payload tests write small model files to
 * the temporary directory and compare the exact JSON text or error message. The row tests hold the
 * text built from column positions against a reference, either the row built from names or
 * printf's own output.
 */
#include "algo/learn/zozovevuzezi.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/learn/feature_vector.h"
#include "algo/learn/germline_features.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_parser.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace learn {
namespace {

// One data line against a header naming `samples`.
struct Line {
  // event.parse takes a writable, NUL-terminated buffer, hence the copy and the added '\0'.
  // Keeping it as a member makes the buffer live as long as the event and record made from it.
  std::vector<char> text;
  VCFCache::Event event;
  VCFRecord record;
  VCFHeader header;
  Line(const std::string& line, const std::vector<std::string>& samples) {
    text.assign(line.begin(), line.end());
    text.push_back('\0');
    // A constructor cannot use the ASSERT macros, which return from the function, so a parse
    // failure is recorded and construction goes on.
    EXPECT_EQ(event.parse(text.data()), 0) << line;
    for (const std::string& s : samples) header.addSample(s.c_str());
    parseVcfRecord(event, header, record);
  }
};

struct LabelCase {
  const char* truth;  // T's GT:BD
  const char* query;  // Q's GT:BD
  // -1 stands for a record that gets no label.
  int label;
};

std::ostream& operator<<(std::ostream& os, const LabelCase& c) {
  return os << "T " << c.truth << " Q " << c.query << " -> " << c.label;
}

TEST(ZOZOvevuZeziLabel, RulesInOrder) {
  // A TP query is labelled by its own genotype: 0/1 gives 1, 1/1 gives 2 and other texts give 3,
  // even the phased 0|1. An FP query gives 0 unless the truth is FN; then the truth genotype
  // matters, so 1/1:FN against 0/1:FP gives 2. Truth 1/0 gives -1 against 0/1 but 3 against 1/2,
  // so both genotypes count there. Any other query decision in the table gives -1.
  const LabelCase cases[] = {
      {"./.:.", "0/1:TP", 1},   {"1/1:TP", "1/1:TP", 2},  {"0/1:TP", "0|1:TP", 3},  {"0/1:TP", "1/2:TP", 3},
      {".:.", ".:TP", 3},       {"./.:N", "0/1:FP", 0},    {"./.:.", "1/1:FP", 0},    {"0/1:TP", "0/1:FP", 0},
      {"1/1:FN", "0/1:FP", 2},  {"0/1:FN", "1/1:FP", 1},  {"2|0:FN", "./.:FP", 1},  {"3/3:FN", "./.:FP", 2},
      {"1/0:FN", "0/1:FP", -1}, {"1/0:FN", "1/2:FP", 3},  {"1/2:FN", "1/2:FP", 3},  {"0/0:FN", "0/1:FP", -1},
      {"0/1:TP", "0/1:FN", -1}, {"0/1:FN", "./.:.", -1},  {"0/1:TP", "0/1:N", -1},
  };
  for (const LabelCase& c : cases) {
    Line l(std::string("c1\t10\t.\tA\tC\t.\t.\t.\tGT:BD\t") + c.truth + "\t" + c.query, {"TRUTH", "QUERY"});
    EXPECT_EQ(truthLabel(l.record, l.header), c.label) << c;
  }
  // Without BD in FORMAT Q's decision is the empty text.
  Line nobd("c1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\t0/1", {"TRUTH", "QUERY"});
  EXPECT_EQ(truthLabel(nobd.record, nobd.header), -1);
  // Multi-valued BD is joined with commas and matches nothing.
  Line two("c1\t10\t.\tA\tC\t.\t.\t.\tGT:BD\t0/1:FN\t0/1:TP,TP", {"TRUTH", "QUERY"});
  EXPECT_EQ(truthLabel(two.record, two.header), -1);
}

TEST(ZOZOvevuZeziLabel, InfoLabel) {
  // A missing LABEL or one without a value gives -1. Otherwise the leading integer is taken and
  // the rest ignored, so "3x" reads as 3 and "2,1" as 2. -4 passes through unchanged: the function
  // does not limit labels to a range.
  const struct {
    const char* info;
    int label;
  } cases[] = {{".", -1}, {"LABEL", -1}, {"LABEL=0", 0}, {"DP=3;LABEL=3", 3}, {"LABEL=+2", 2}, {"LABEL=3x", 3},
               {"LABEL=-4", -4}, {"LABEL=2,1", 2}};
  for (const auto& c : cases) {
    Line l(std::string("c1\t10\t.\tA\tC\t.\t.\t") + c.info + "\tGT\t0/1", {"S"});
    EXPECT_EQ(labelFromInfo(l.record), c.label) << c.info;
  }
  // 4294967296 is 2^32, which fits a 64-bit long but not an int, so it must be refused rather than
  // cut to 0. All three inputs must raise invalid_argument; std::stol itself reports overflow as
  // out_of_range, which this catch would not take.
  for (const char* info : {"LABEL=x", "LABEL=99999999999999999999", "LABEL=4294967296"}) {
    Line l(std::string("c1\t10\t.\tA\tC\t.\t.\t") + info + "\tGT\t0/1", {"S"});
    try {
      labelFromInfo(l.record);
      ADD_FAILURE() << info << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "stol") << info;
    }
  }
}

TEST(ZOZOvevuZeziPack, HeaderDateWithoutPadding) {
  std::tm d{};
  // std::tm counts years from 1900 and months from 0, so month 7 prints as 8. Neither month nor
  // day is padded with a zero.
  d.tm_year = 2018 - 1900;
  d.tm_mon = 7;
  d.tm_mday = 5;
  EXPECT_EQ(modelFileHeader(d), "##Created on 2018-8-5 by Galvorin Inc \n");
  d.tm_mon = 11;
  d.tm_mday = 31;
  EXPECT_EQ(modelFileHeader(d), "##Created on 2018-12-31 by Galvorin Inc \n");
}

TEST(ZOZOvevuZeziPack, PayloadAndErrors) {
  const std::string dir = ::testing::TempDir();
  const std::string snp = dir + "/zz_snp.txt", indel = dir + "/zz_indel.txt";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read. Its quote, tab, backslash and newline each need a JSON escape.
  std::ofstream(snp, std::ios::binary) << "tree\n\"q\"\t\\\n";
  std::ofstream(indel, std::ios::binary) << "";
  using nlohmann::json;
  json p = {{"model_ID", "M1"}, {"algo_name", "Lumenvar"}, {"algo_param", "--annotation GC"},
            {"SNP_model", snp}, {"INDEL_model", indel}, {"other", 3}};
  // The text is compared whole: keys come out sorted, the unknown key "other" is dropped, and the
  // empty model file becomes an empty string instead of an error.
  EXPECT_EQ(packModelPayload(p, "Z"),
            "{\"INDEL_model\":\"\",\"SNP_model\":\"tree\\n\\\"q\\\"\\t\\\\\\n\",\"algo_name\":\"Lumenvar\","
            "\"algo_param\":\"--annotation GC\",\"model_ID\":\"M1\"}");
  // The feature lists are optional, but once given they are written even when empty. They stay in
  // p, so the failing cases below start from a payload that has them.
  p["SNP_features"] = {"QUAL", "GC"};
  p["INDEL_features"] = json::array();
  const std::string lists = "{\"INDEL_features\":[],\"INDEL_model\":\"\",\"SNP_features\":[\"QUAL\",\"GC\"],";
  EXPECT_EQ(packModelPayload(p, "Z").compare(0, lists.size(), lists), 0) << packModelPayload(p, "Z");

  const struct {
    const char* key;
    json value;  // null: removed
    const char* error;
  } cases[] = {
      {"algo_param", nullptr, "type must be string, but is null"},
      {"model_ID", 5, "type must be string, but is number"},
      {"SNP_model", json::array(), "type must be string, but is array"},
      {"SNP_features", "QUAL", "type must be array, but is string"},
      {"INDEL_features", json::array({"QUAL", 3}), "type must be string, but is number"},
      {"INDEL_model", dir + "/zz_missing.txt", "Z: cannot read the INDEL_model file "},
  };
  for (const auto& c : cases) {
    // Each case changes one key of a fresh copy, so its error cannot come from an earlier case.
    json q = p;
    if (c.value.is_null())
      q.erase(c.key);
    else
      q[c.key] = c.value;
    try {
      packModelPayload(q, "Z");
      ADD_FAILURE() << c.key << " accepted";
    } catch (const std::exception& e) {
      // Position 0 means that the message begins with the expected text; the missing-file message
      // may go on after it.
      EXPECT_EQ(std::string(e.what()).find(c.error), 0u) << c.key << ": " << e.what();
    }
  }
  for (const json& bad : {json::array({1}), json("text")}) {
    try {
      packModelPayload(bad, "Z");
      ADD_FAILURE() << bad.dump() << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("cannot use operator[] with ") + bad.type_name());
    }
  }
  try {
    // A null payload is not reported as the wrong container: it behaves like an object without its
    // keys, so the error is that of a missing string.
    packModelPayload(json(), "Z");
    ADD_FAILURE() << "null accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "type must be string, but is null");
  }
  std::remove(snp.c_str());
  std::remove(indel.c_str());
}

// The table text by vector positions equals the row of names.
TEST(ZOZOvevuZeziRows, ColumnTextEqualsNamedRow) {
  Line l("c1\t100\t.\tA\tAT\t50\t.\tMQ=60;DP=12;RU=T\tGT:AD:DP:GQ:PL\t0/1:3,4:9:20:10,0,30", {"S"});
  FeatureRecord f;
  parseFeatureRecord(l.record, l.header, f);
  f.label = 2;
  std::vector<FeatureRecord> list{f};
  computeNeighbourFeatures(list);
  // Two copies of one record take the two routes: computeFeatures fills the named values, while
  // encodeCategories and assembleFeatureVector fill the positions that featureColumns picks from.
  // Both must print the same row.
  FeatureRecord named = list[0], fast = list[0];
  const SnpEncoderSet snp;
  const IndelEncoderSet indel;
  computeFeatures(named, snp, indel);
  encodeCategories(fast, snp, indel);
  assembleFeatureVector(fast, false);
  for (std::vector<std::string> names :
       {defaultFeatureNames(true), std::vector<std::string>{"RU", "QUAL", "GC", "DB_present", "RU_T_r"}}) {
    std::string text;
    appendFeatureText(fast, featureColumns(names, true), text);
    EXPECT_EQ(text, formatFeatureRow(named, names));
    // The row starts with the label, the chromosome and the position counted from 0, so POS 100
    // prints as 99.
    EXPECT_EQ(text.compare(0, 8, "2,c1,99,"), 0) << text;
  }
}

// Every value prints as "%g" prints it: rounding edges, exponent form, signed zero and NaN.
TEST(ZOZOvevuZeziRows, ValuesPrintAsPrintfG) {
  // With six significant digits, 999999.5 rounds up to 1e+06 while 999999.4 stays 999999, and 1e-4
  // is the smallest power of ten printed without an exponent. 2.5e-310 is subnormal.
  std::vector<double> values = {0.0, -0.0, 1e6, 999999.5, 999999.4, 123456.5, 1e-4, 9.99995e-5, 0.0001234565,
                                -999, 1.0 / 3, 2.5e-310, 1.7976931348623157e308, INFINITY, -INFINITY, NAN, -NAN,
                                0.5, 1e15, -1e-5, 100000, 4294967296.0, 0.083333333, 12345678};
  // A fixed seed makes the sequence the same on every run, so a failure can be repeated. It must
  // not be zero, since shifts and XORs would then yield only zeros.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 2000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    double v;
    const uint64_t bits = x;
    // memcpy turns the random bits into a double without breaking the aliasing rules, which
    // reaches extreme exponents. The value pushed after it stays between -1000 and 999.999 in
    // steps of 0.001, the range of ordinary features.
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    values.push_back(static_cast<double>(x % 2000000) / 1000.0 - 1000.0);
  }
  FeatureRecord f;
  f.label = 1;
  f.chrom = "c1";
  f.values = values;
  std::vector<int32_t> columns;
  std::string want = "1,c1,0";
  char buf[40];
  for (size_t i = 0; i < values.size(); ++i) {
    // Column i selects values[i], so the row lists the values in their own order.
    columns.push_back(static_cast<int32_t>(i));
    std::snprintf(buf, sizeof buf, ",%g", values[i]);
    want += buf;
  }
  want += '\n';
  std::string text;
  appendFeatureText(f, columns, text);
  EXPECT_EQ(text, want);
}

}  // namespace
}  // namespace learn
}  // namespace galvorin
