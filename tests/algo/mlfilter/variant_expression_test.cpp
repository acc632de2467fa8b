/*
 * Checks the numeric expressions that turn VCF fields into feature values, by compiling lists of
 * expression texts against one tumor/normal header and evaluating them on hand-written lines. The
 * evaluate helper runs a list twice, on the parsed line and on the record built from it, and
 * compares the two before it returns the line's values. Value tests go through that helper or its
 * one-expression shortcut, while the error and threading tests construct the expression object
 * themselves. All of them share one header, so a test that added a field to it would change the
 * others.
 */
#include "algo/mlfilter/variant_expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algo/mlfilter/virizod.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace {

// A tumor/normal header: samples N and T, the usual caller fields and a few odd ones.
VCFHeader& testHeader() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // program ends.
  static VCFHeader* h = [] {
    auto* header = new VCFHeader;
    header->addInfo("TLOD", "1", "Float", "\"t\"");
    header->addInfo("DP", "1", "Integer", "\"d\"");
    header->addInfo("PAIR", "2", "Float", "\"p\"");
    header->addInfo("AFS", "A", "Float", "\"a\"");
    header->addInfo("NAME", "1", "String", "\"n\"");
    header->addInfo("NOTYPE", "1", nullptr, "\"no type\"");
    header->addLine("INFO", "NONUM", "Type", "Integer", "Description", "\"no number\"", nullptr);
    header->addFormat("AD", "R", "Integer", "\"ad\"");
    header->addFormat("AF", "A", "Float", "\"af\"");
    header->addFormat("GT", "1", "String", "\"gt\"");
    // Order matters: N becomes sample 0 and T sample 1, which is what the <0> and <1> in the
    // expressions select.
    header->addSample("N");
    header->addSample("T");
    return header;
  }();
  return *h;
}

const char kLine[] =
    "c1\t100\t.\tA\tC\t50\tPASS\tDP=7;NONUM=4,6;PAIR=1.5,2.5;TLOD=3\tGT:AD:AF\t0/0:10,0:0\t0/1:3,5:0.4,0.2";

struct Line {
  // Owns the bytes the event is parsed from. The parser gets a bare pointer without a length,
  // hence the closing NUL; being declared first, the buffer is also destroyed after the event.
  std::vector<char> text;
  VCFCache::Event event;
  explicit Line(const std::string& line) : text(line.begin(), line.end()) {
    text.push_back('\0');
    EXPECT_EQ(event.parse(text.data()), 0) << line;
  }
};

// Both forms of one list on one line; they must agree value for value (NaN included).
std::vector<double> evaluate(const std::vector<std::string>& exprs, const std::string& line = kLine) {
  VariantExpression e(testHeader(), exprs);
  Line l(line);
  std::vector<double> byLine, byRecord;
  e.evaluate(l.event, byLine);
  ModelInputs inputs;
  inputs.headers.push_back(&testHeader());
  // Needed only for its toRecord conversion; no forest is loaded into it.
  VIRizod model(inputs);
  VCFRecord record;
  model.toRecord(l.event, record);
  e.evaluate(record, byRecord);
  EXPECT_EQ(byLine.size(), exprs.size());
  EXPECT_EQ(byLine.size(), byRecord.size());
  // Bounded by both sizes because the EXPECT checks above do not stop the function when the
  // lengths differ.
  for (size_t i = 0; i < byLine.size() && i < byRecord.size(); ++i) {
    // The record form reads QUAL "." as the record carries it (0), like the line form.
    if (std::isnan(byLine[i]))
      EXPECT_TRUE(std::isnan(byRecord[i])) << exprs[i] << " on " << line;
    else
      EXPECT_EQ(byLine[i], byRecord[i]) << exprs[i] << " on " << line;
  }
  return byLine;
}

double one(const std::string& expr, const std::string& line = kLine) { return evaluate({expr}, line)[0]; }

// Division and remainder by zero give 0.5 whatever the dividend, so 0/0, 1/-0 and TLOD%0 agree.
// Remainder keeps the sign of the dividend (-7%3 is -1) and works on fractions (7.5%2 is 1.5).
// Operators of equal rank group from the left: 8-2-1 is 5, not 7.
TEST(VariantExpression, ArithmeticTable) {
  const double nan = std::nan("");
  struct Case {
    const char* expr;
    double want;
  } cases[] = {
      {"2*3+4", 10},      {"2*(3+4)", 14},         {"8-2-1", 5},         {"8/2/2", 2},
      {"-3*2", -6},       {"--3", 3},              {"- -3", 3},          {"-(-TLOD)", 3},
      {" \t2 *\n3 ", 6},  {"+TLOD", 3},            {"TLOD/0", 0.5},      {"0/0", 0.5},
      {"7%3", 1},              {"-7%3", -1},         {"7.5%2", 1.5},
      {"TLOD%0", 0.5},    {"1e2+.5", 100.5},       {"5.-1", 4},          {"nan", nan},
      {"-inf*0", nan},    {"inf", INFINITY},       {"1/-0", 0.5},        {"TLOD*2", 6},
      {"DP-TLOD", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    std::string expr = c.expr;
    const double got = one(expr);
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(got)) << got;
    else
      EXPECT_EQ(got, c.want);
  }
}

TEST(VariantExpression, FieldsSubscriptsAndMissingValues) {
  // AD of T holds 3,5; PAIR 1.5,2.5; NONUM (no Number) 4,6; AF of T 0.4,0.2.
  const std::vector<double> v =
      evaluate({"AD<1>[0]", "AD<1>[1]", "AD<1>", "AD<1>[2]", "TLOD", "TLOD*2", "QUAL", "QUAL[0]", "PAIR[1]",
                "PAIR", "NONUM[1]", "NONUM[7]", "AF<1>", "AF<0>", "AFS", "AD<0>[1]"});
  // Without a subscript an array reads as the sum of its values: AD<1> is 3+5 and PAIR is 1.5+2.5.
  // An index past the values on the line gives NaN, as does AFS, which the header declares but the
  // line lacks.
  const std::vector<double> want = {3, 5, 8, NAN, 3, 6, 50, 50, 2.5, 4, 6, NAN, 0.4 + 0.2, 0, NAN, 0};
  ASSERT_EQ(v.size(), want.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(v[i])) << i << " " << v[i];
    else
      EXPECT_DOUBLE_EQ(v[i], want[i]) << i;
  }
  // Missing divisor: NaN; missing dividend over zero: 0.5.
  EXPECT_TRUE(std::isnan(one("1/AFS")));
  EXPECT_EQ(one("AFS/0"), 0.5);
  // "." reads 0; a flag or an absent field is missing; QUAL "." is 0.
  EXPECT_EQ(one("TLOD", "c1\t5\t.\tA\tC\t.\t.\tTLOD=.\tGT\t0/0\t0/1"), 0);
  EXPECT_TRUE(std::isnan(one("TLOD", "c1\t5\t.\tA\tC\t9\t.\tTLOD;DP=3\tGT\t0/0\t0/1")));
  // An empty value after the equals sign is missing too, unlike the "." above.
  EXPECT_TRUE(std::isnan(one("TLOD", "c1\t5\t.\tA\tC\t9\t.\tTLOD=\tGT\t0/0\t0/1")));
  EXPECT_EQ(one("QUAL", "c1\t5\t.\tA\tC\t.\t.\t.\tGT\t0/0\t0/1"), 0);
  // A text that is no number reads 0; a sample column shorter than FORMAT leaves the
  // rest missing; a line without sample columns has no FORMAT values.
  EXPECT_EQ(one("DP", "c1\t5\t.\tA\tC\t9\t.\tDP=abc"), 0);
  // T's column stops after GT, so its AD is missing even though N's column has one.
  EXPECT_TRUE(std::isnan(one("AD<1>[0]", "c1\t5\t.\tA\tC\t9\t.\tDP=1\tGT:AD\t0/0:1,2\t0/1")));
  EXPECT_TRUE(std::isnan(one("AD<1>", "c1\t5\t.\tA\tC\t9\t.\tDP=1")));
}

TEST(VariantExpression, SharedSlotsAndEmptyList) {
  VariantExpression empty(testHeader(), {});
  Line l(kLine);
  // Starts with two stale values to show that evaluating an empty list clears the output.
  std::vector<double> out = {1, 2};
  empty.evaluate(l.event, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(evaluate({"TLOD", "TLOD*2", "TLOD+TLOD"}), (std::vector<double>{3, 6, 6}));
}

// Leftover or unreadable text is reported with the whole expression, while an operator or bracket
// left without its operand raises the parser's own expectation failure. Names are checked against
// the header: AD without a sample is looked up as an INFO field and so is unknown. PAIR declares
// two values, so index 2 is refused before any line is read.
TEST(VariantExpression, ErrorTable) {
  struct Case {
    const char* expr;
    const char* message;
  } cases[] = {
      {"", "Failed to parse expression "},
      {"a b", "Failed to parse expression a b"},
      {"INFO_X", "Failed to parse expression INFO_X"},
      {"TLOD)", "Failed to parse expression TLOD)"},
      {"TLOD\xc3\xa9", "Failed to parse expression TLOD\xc3\xa9"},
      {"AD<5>", "Invalid sample index 5"},
      {"DP[0]", "Subscript for scalar field DP"},
      {"PAIR[2]", "Subscript out of bound for array field PAIR"},
      {"AD", "Unknown info field AD"},
      {"XX<0>", "Unknown genotype field XX"},
      {"NAME", "Non-numeric field NAME"},
      {"GT<0>", "Non-numeric field GT"},
      {"NOTYPE", "Non-numeric field NOTYPE"},
      {"a +", "boost::spirit::qi::expectation_failure"},
      {"(a", "boost::spirit::qi::expectation_failure"},
      {"AD<", "boost::spirit::qi::expectation_failure"},
      {"AD<1>[", "boost::spirit::qi::expectation_failure"},
      {"--x", "boost::spirit::qi::expectation_failure"},
      {"4294967296<0>", "Failed to parse expression 4294967296<0>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    try {
      VariantExpression e(testHeader(), {"TLOD", c.expr});
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& err) {
      EXPECT_STREQ(err.what(), c.message);
    }
  }
  // Header checks run in variable-table order: INFO fields by name before FORMAT ones.
  try {
    // BB stands last in the text but is reported first, since it sorts before ZZ and INFO fields
    // precede the FORMAT field XX.
    VariantExpression e(testHeader(), {"XX<0>+ZZ+BB"});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "Unknown info field BB");
  }
}

TEST(VariantExpression, StackDepthIsBounded) {
  // Each level keeps one value waiting: 4096 of them fit, one more does not.
  auto nested = [](int levels) {
    // nested(2) gives 1+(1+(1)), so n levels evaluate to n + 1.
    std::string s;
    for (int i = 0; i < levels; ++i) s += "1+(";
    s += "1";
    s += std::string(levels, ')');
    return s;
  };
  EXPECT_EQ(one(nested(200)), 201);
  // 5000 levels still parse; the failure comes from the later compile step, which is why the
  // message says "compile".
  const std::string deep = nested(5000);
  try {
    VariantExpression e(testHeader(), {deep});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& err) {
    EXPECT_EQ(err.what(), "Failed to compile expression " + deep);
  }
}

TEST(VariantExpression, ConcurrentEvaluationAgrees) {
  // One const object and one event are read by all eight threads without a lock; just the output
  // vector is private to each thread.
  const VariantExpression e(testHeader(), {"AD<1>[1]/(AD<1>[0]+AD<1>[1])", "TLOD*DP", "QUAL%7"});
  Line l(kLine);
  std::vector<double> want;
  e.evaluate(l.event, want);
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<double> out;
      for (int i = 0; i < 2000; ++i) {
        e.evaluate(l.event, out);
        // Exact comparison works because none of the three values is NaN, which would differ even
        // from itself. Each thread writes to its own element of bad.
        bad[t] += out != want;
      }
    });
  for (std::thread& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
  EXPECT_DOUBLE_EQ(want[0], 5.0 / 8);
  // TLOD*DP is 3*7, and QUAL%7 below is 50%7.
  EXPECT_EQ(want[1], 21);
  EXPECT_EQ(want[2], 1);
}

}  // namespace
}  // namespace galvorin
