/*
 * Checks how variant records are filtered by their recalibrated score, from parsing a model's
 * parameters and loading its tranche file to choosing a filter name and writing the record line. A
 * model works either with tranches selected by a sensitivity or with a plain score cut-off, and
 * -DBL_MAX marks either setting as not given. The tests are mostly tables that run one function on
 * each row, and error reports are compared as the exact text on stderr.
 */
#include "algo/varcal/apply_var_cal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace galvorin {
namespace {

using namespace applyvarcal;
using testing_support::TempDir;

// Only the name, target and cut vary; the remaining values are fixed fillers that the filter
// decision does not depend on here.
Tranche tranche(const char* name, double target, double cut) {
  return Tranche(name, target, cut, 2, 1.5, 10, 20, 1, 100, 90);
}

// The tranches kept under sensitivity 99 of 100, 99.9, 99 (cuts -5, -2, 1).
VqsrModel trancheModel() {
  VqsrModel m;
  m.sensitivity = 99;
  // Ordered from the loosest tranche to the strictest, so the cuts rise; the last one is the
  // passing tranche.
  m.tranches = {tranche("T100", 100, -5), tranche("T99.9", 99.9, -2), tranche("T99", 99, 1)};
  return m;
}

// A score at or above the last cut passes; otherwise it gets the name of the strictest tranche
// whose cut it reaches, so 0 lies between -2 and 1 and becomes T99.9. Below the lowest cut the
// name gains a plus sign. NaN reaches no cut and ends as T100+, but in cut-off mode it is not
// below the cut-off and passes.
TEST(ApplyVarCalDecide, TrancheAndCutoffModes) {
  const VqsrModel t = trancheModel();
  VqsrModel c;
  c.vqslodCutoff = 0;
  VqsrModel noTranches;
  noTranches.sensitivity = 99;
  // A sensitivity without any tranche falls back to the cut-off, and no finite score is below
  // -DBL_MAX.
  noTranches.vqslodCutoff = -DBL_MAX;
  const struct {
    const VqsrModel* model;
    double x;
    const char* want;
  } cases[] = {
      {&t, 2, "PASS"},         {&t, 1, "PASS"},         {&t, 0, "T99.9"},      {&t, -2, "T99.9"},
      {&t, -3, "T100"},        {&t, -5, "T100"},        {&t, -6, "T100+"},     {&t, NAN, "T100+"},
      {&c, 0, "PASS"},         {&c, -0.0001, "LOW_VQSLOD"}, {&c, NAN, "PASS"}, {&c, 7, "PASS"},
      {&noTranches, -1e300, "PASS"},
  };
  for (const auto& k : cases) EXPECT_EQ(decideFilter(*k.model, k.x), k.want) << k.x;
  // A single kept tranche: at or above its cut passes, below gets the "+" name.
  VqsrModel one;
  one.sensitivity = 100;
  one.tranches = {tranche("T100", 100, -5)};
  EXPECT_EQ(decideFilter(one, -5), "PASS");
  EXPECT_EQ(decideFilter(one, -5.01), "T100+");
}

// A lone ".", empty entry or "pass" in any case counts as no filter and is replaced. Otherwise the
// name is appended unless it is already there, and this holds for PASS as well.
TEST(ApplyVarCalDecide, SetFilter) {
  const struct {
    std::vector<std::string> before;
    const char* f;
    std::vector<std::string> after;
  } cases[] = {
      {{}, "X", {"X"}},
      {{"."}, "X", {"X"}},
      {{"pass"}, "X", {"X"}},
      {{""}, "PASS", {"PASS"}},
      {{"LowQual"}, "PASS", {"LowQual", "PASS"}},
      {{"LowQual", "X"}, "X", {"LowQual", "X"}},
      {{"LowQual", "PASS"}, "T1", {"LowQual", "PASS", "T1"}},
  };
  for (const auto& k : cases) {
    std::vector<std::string> f = k.before;
    setFilter(f, k.f);
    EXPECT_EQ(f, k.after) << k.f;
  }
}

// The ID must be found outside quoted text, where an escaped quote does not end the quotation, and
// a line without one gives an empty string.
TEST(ApplyVarCalText, HeaderLineIdAndVariantBits) {
  const struct {
    const char* line;
    const char* id;
  } ids[] = {
      {"##INFO=<ID=DP,Number=1,Type=Integer,Description=\"x\">\n", "DP"},
      {"##FILTER=<Description=\"a, ID=no\",ID=q10>\n", "q10"},
      {"##INFO=<Description=\"say \\\"ID=no,\\\" here\",ID=AC>", "AC"},
      {"##INFO=<Number=1>\n", ""},
      {"##source=x\n", ""},
      {"##FILTER=<ID=VQSRTrancheSNP99.90to100.00+,Description=\"y\">\n", "VQSRTrancheSNP99.90to100.00+"},
  };
  for (const auto& k : ids) EXPECT_EQ(headerLineId(k.line), k.id) << k.line;

  // Bit 1 is a one-base substitution, 2 a change of length and 4 a substitution of several bases;
  // an allele equal to the reference sets none. The bits of all alleles are combined, so C,AT
  // against A gives 1 + 2 = 3. The outcome follows text length: "." counts as one base and <DEL>
  // as longer. An empty ALT still counts as one allele.
  const struct {
    const char* ref;
    const char* alt;
    int bits, n;
  } types[] = {
      {"A", "C", 1, 1},  {"A", "A", 0, 1},      {"A", "", 0, 1},        {"A", ".", 1, 1},
      {"AC", "GT", 4, 1}, {"A", "AT", 2, 1},    {"A", "C,AT", 3, 2},    {"AT", "A,AT", 2, 2},
      {"A", "<DEL>", 2, 1}, {"AC", "GT,A", 6, 2},
  };
  for (const auto& k : types) {
    int n = 0;
    EXPECT_EQ(variantTypeBits(k.ref, k.alt, &n), k.bits) << k.ref << " " << k.alt;
    EXPECT_EQ(n, k.n) << k.ref << " " << k.alt;
  }
}

std::string line(const char* text, const std::vector<std::string>& filters,
                 const std::map<std::string, std::string>& info) {
  std::string copy = text;
  // parse takes a mutable, null-terminated buffer, so the literal is copied, and the copy stays
  // alive until the record line has been written.
  std::vector<char> buf(copy.begin(), copy.end());
  buf.push_back('\0');
  VCFCache::Event e;
  EXPECT_EQ(e.parse(buf.data()), 0);
  std::string out;
  appendRecordLine(e, filters, info, out);
  return out;
}

TEST(ApplyVarCalText, RecordLineKeepsColumnsAndSortsInfo) {
  // The map's byte order decides the INFO order, which puts capitals before lower case: VQSLOD
  // comes before culprit. A key with an empty value is written without an equals sign.
  const std::map<std::string, std::string> info = {
      {"DP", "10"}, {"AC", "1"}, {"VQSLOD", "1.5000"}, {"culprit", "MQ"}, {"POSITIVE_TRAIN_SITE", ""}};
  EXPECT_EQ(line("c1\t100\trs1\tA\tG\t50\t.\tDP=10;AC=1", {"PASS"}, info),
            "c1\t100\trs1\tA\tG\t50\tPASS\tAC=1;DP=10;POSITIVE_TRAIN_SITE;VQSLOD=1.5000;culprit=MQ\n");
  // An empty map is written as ".", and the sample columns pass through unchanged.
  EXPECT_EQ(line("c1\t7\t.\tA\tG\t50\tLowQual\t.\tGT:DP\t0/1:3\t1/1:4", {"LowQual", "T1"}, {}),
            "c1\t7\t.\tA\tG\t50\tLowQual;T1\t.\tGT:DP\t0/1:3\t1/1:4\n");
  // The filters argument replaces the record's own column: an empty list is written as PASS
  // although the input says q.
  EXPECT_EQ(line("c1\t7\t.\tA\tG\t50\tq\tX", {}, {{"X", ""}}), "c1\t7\t.\tA\tG\t50\tPASS\tX\n");
}

TEST(ApplyVarCalModel, ParseReportsEveryProblem) {
  const struct {
    std::map<std::string, std::string> pairs;
    bool ok;
    std::vector<const char*> messages;
  } cases[] = {
      {{{"var_type", "snp"}, {"recal", "r"}, {"tranches_file", "t"}, {"sensitivity", "99"}}, true, {}},
      {{{"var_type", "MNP"}, {"recal", "r"}, {"tranches_file", "t"}}, false, {"Error: m: Invalid var_type value MNP\n"}},
      {{{"var_type", "SNP"}, {"recal", "r"}, {"tranches_file", "t"}, {"sensitivity", "150"}},
       false,
       {"Error: m: sensitivity val 150 is out of range [0.000000, 100.000000]\n"}},
      {{{"var_type", "SNP"}, {"recal", "r"}, {"tranches_file", "t"}, {"vqslod_cutoff", "x"}},
       false,
       {"Error: m: Invalid vqslod_cutoff value x\n"}},
      {{{"color", "red"}, {"sensitivity", "abc"}},
       false,
       {"Error: m: Unknown param color\n", "Error: m: Invalid sensitivity value abc\n",
        "Error: m: Missing param recal\n", "Error: m: Missing param var_type\n",
        "Error: m: Missing param tranches_file\n"}},
  };
  for (const auto& k : cases) {
    VqsrModel m;
    m.name = "m";
    testing::internal::CaptureStderr();
    EXPECT_EQ(parseModelParams(m, k.pairs), k.ok);
    const std::string err = testing::internal::GetCapturedStderr();
    std::string want;
    for (const char* s : k.messages) want += s;
    EXPECT_EQ(err, want);
    // The raw pairs are kept in the model even when parsing fails.
    EXPECT_EQ(m.params, k.pairs);
  }
  VqsrModel m;
  m.name = "m";
  ASSERT_TRUE(parseModelParams(m, {{"var_type", "Both"}, {"recal", "r"}, {"tranches_file", "t"}, {"sensitivity", "99.5"}}));
  // Both sets the bits 1 and 2 together, and its spelling shows that case does not matter.
  EXPECT_EQ(m.varType, 3);
  EXPECT_EQ(m.sensitivity, 99.5);
  EXPECT_EQ(m.vqslodCutoff, -DBL_MAX);
  EXPECT_EQ(m.recalPath, "r");
  EXPECT_EQ(m.tranchesPath, "t");
}

TEST(ApplyVarCalModel, LoadKeepsTranchesAtOrAboveSensitivity) {
  TempDir dir;
  std::vector<Tranche*> rows;
  // Higher targets get lower cuts, as in a real file: 100 gives about -0.33 and 90 gives 0. The
  // rows stay owned by the test, which deletes them after writing.
  for (double t : {100.0, 99.9, 99.0, 90.0}) rows.push_back(new Tranche("x", t, 3 - t / 30, 2, 1.5, 1, 2, 1, 10, 9));
  const std::string path = dir.file("snp.tranches");
  writeTranchesFile(rows, path);
  for (Tranche* t : rows) delete t;
  const struct {
    double sensitivity;
    std::vector<std::string> names;
    bool warns;
  } cases[] = {
      {99, {"VQSRTrancheSNP99.90to100.00", "VQSRTrancheSNP99.00to99.90", "VQSRTrancheSNP90.00to99.00"}, false},
      {99.95, {"VQSRTrancheSNP99.90to100.00"}, false},
      {100, {"VQSRTrancheSNP99.90to100.00"}, false},
      {-DBL_MAX, {"VQSRTrancheSNP99.90to100.00", "VQSRTrancheSNP99.00to99.90", "VQSRTrancheSNP90.00to99.00",
                  "VQSRTrancheSNP0.00to90.00"}, false},
  };
  for (const auto& k : cases) {
    VqsrModel m;
    m.name = "m";
    m.tranchesPath = path;
    m.sensitivity = k.sensitivity;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(loadModel(m));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::vector<std::string> names;
    for (const Tranche& t : m.tranches) names.push_back(t.name);
    EXPECT_EQ(names, k.names) << k.sensitivity;
    // With neither setting given, all tranches are kept and the cut-off becomes 0; with a
    // sensitivity it stays unset.
    EXPECT_EQ(m.vqslodCutoff, k.sensitivity < 0 ? 0 : -DBL_MAX);
  }
  // Both a sensitivity and a cut-off: reported, the load fails but goes on.
  VqsrModel both;
  both.name = "m";
  both.tranchesPath = path;
  both.sensitivity = 99;
  both.vqslodCutoff = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(loadModel(both));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: m: Cannot set both --sensitivity and --vqslod_cutoff\n");
  // The same tranches as for sensitivity 99 alone, which shows that the file was still read after
  // the error.
  EXPECT_EQ(both.tranches.size(), 3u);
  // A file without rows: the warning, no tranche.
  const std::string empty = dir.write("empty.tranches", "# Variant quality score tranches file\n");
  VqsrModel none;
  none.name = "m";
  none.tranchesPath = empty;
  none.sensitivity = 99;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(loadModel(none));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: no tranche in the tranches file " + empty + "\n");
  EXPECT_TRUE(none.tranches.empty());
  EXPECT_EQ(decideFilter(none, -1e300), "PASS");
}

}  // namespace
}  // namespace galvorin
