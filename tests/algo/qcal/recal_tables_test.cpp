/*
 * Checks the recalibration collector and its table file with inputs whose results can be worked
 * out by hand. The early tests cover the constants, the quality estimate, the read-group keys and
 * the cycle and context columns that a read's bases fall into; the later ones write tables as text
 * or binary and load the binary back. AlignQualBase holds the shared state: registering a new key
 * gives it an id and an empty slot in tables, and a test must allocate that slot before setting
 * cells.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "algo/qcal/align_qual_base.h"
#include "algo/qcal/recal_table_file.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace qcal {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::errorOf;

TEST(RecalConstants, TableEdges) {
  EXPECT_DOUBLE_EQ(qualityPrior[0], std::log10(0.9));
  // -313.606 is log10(0.9 * exp(-2 * 19 * 19)), already a subnormal double. One step on, exp(-800)
  // is 0 and its logarithm infinite, so entries 20 to 40 hold a finite floor instead.
  EXPECT_NEAR(qualityPrior[19], -313.606, 1e-3);
  for (int d = 20; d <= 40; ++d) EXPECT_EQ(qualityPrior[d], -DBL_MAX) << d;
  EXPECT_EQ(qualityPrior.size(), 41u);
  EXPECT_EQ(log10ErrorProb.size(), 61u);
  EXPECT_EQ(log10ErrorProb[0], 0.0);
  EXPECT_DOUBLE_EQ(log10ErrorProb[30], -3.0);
  EXPECT_TRUE(std::isinf(log10CorrectProb[0]) && log10CorrectProb[0] < 0);
  EXPECT_DOUBLE_EQ(log10CorrectProb[10], std::log10(0.9));
  for (char c : std::string("Nn-=")) EXPECT_EQ(baseIndex[static_cast<uint8_t>(c)], 4) << c;
  EXPECT_EQ(baseIndex[static_cast<uint8_t>('*')], 0);
  EXPECT_EQ(baseIndex[static_cast<uint8_t>('g')], 2);
  EXPECT_EQ(complementBase[static_cast<uint8_t>('a')], 'T');
  EXPECT_EQ(complementBase[static_cast<uint8_t>('N')], 'N');
  std::vector<double> t{1.0};
  buildQualityPriorTable(t, -1);
  EXPECT_TRUE(t.empty());
}

// Arguments are observations, quality cap, prior quality and errors. Counts are smoothed to K =
// errors + 1 and N = observations + 2, then weighed against the prior. With 10 errors in 1000, 11
// / 1002 alone is near quality 20, yet prior 30 holds the answer at 29; without observations prior
// 45 comes back unchanged.
TEST(RecalConstants, EmpiricalQuality) {
  struct Case {
    int64_t obs;
    double prior, errors, want;
  } cases[] = {
      {0, 45, 0, 45}, {1000, 30, 10, 29}, {1000, 20, 100, 16}, {1000000, 45, 5, 46}, {2, 0, 0, 1},
      // More errors than observations + 1: no candidate can win.
      {3, 30, 10, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(estimateEmpiricalQuality(c.obs, 93, c.prior, c.errors), c.want) << c.obs;
  // Half an error rounds up to one, 0.49 to none.
  EXPECT_EQ(estimateEmpiricalQuality(10, 93, 10, 0.5), estimateEmpiricalQuality(10, 93, 10, 1.0));
  EXPECT_EQ(estimateEmpiricalQuality(10, 93, 10, 0.49), estimateEmpiricalQuality(10, 93, 10, 0.0));
  // Rounding seen through the K > N rule: 1.49 errors of 0 observations are K = 2 = N,
  // 1.5 are K = 3 > N.
  EXPECT_GT(estimateEmpiricalQuality(0, 93, 45, 1.49), 0);
  EXPECT_EQ(estimateEmpiricalQuality(0, 93, 45, 1.5), 0);
  // Capped by maxQuality, never above 60, within 19 of the prior.
  EXPECT_EQ(estimateEmpiricalQuality(0, 40, 45, 0), 40);
  EXPECT_LE(estimateEmpiricalQuality(100000000, 93, 93, 0), 60);
  EXPECT_GE(estimateEmpiricalQuality(100000, 93, 40, 50000), 21);
  // Above 2^31 - 2 observations the counts are scaled, not overflowed.
  EXPECT_EQ(estimateEmpiricalQuality(4000000000LL, 93, 30, 4000000), 30);
}

// Case is ignored and text after a known name is accepted, but ION_TORRENT stays unknown. The
// codes select the rule in the Cycles test: 0 counts bases, 5 and 6 count flows.
TEST(RecalCovariates, Platforms) {
  struct Case {
    const char* pl;
    int code;
  } cases[] = {{"ILLUMINA", 0}, {"illumina", 0}, {"Illumina HiSeq", 0}, {"SLX", 0}, {"SOLID", 1},
               {"PACBIO", 2},   {"COMPLETE_GENOMICS", 3}, {"LS454", 5}, {"454", 5},  {"IONTORRENT", 6},
               {"ION_TORRENT", -1}, {"CAPILLARY", 8}, {"helicos", 9}, {"", -1},     {"nanopore", -1}};
  for (const Case& c : cases) EXPECT_EQ(lookupPlatform(c.pl), c.code) << c.pl;
}

TEST(RecalCovariates, ReadGroupKeys) {
  // A key is PU plus the platform unit if there is one, else RG plus the ID, so unit X and ID X
  // get separate ids. The PACBIO group is keyed by its bare ID and has no rgNames entry; like the
  // SOLID one it still takes an id and a table slot.
  AlignQualBase q;
  q.registerReadGroup("A", "X", "ILLUMINA");
  q.registerReadGroup("B", "X", "ILLUMINA");   // same PU, same id
  q.registerReadGroup("X", nullptr, "ILLUMINA");  // RGX, not PUX
  q.registerReadGroup("P", nullptr, "PACBIO");
  q.registerReadGroup("S", nullptr, "SOLID");
  EXPECT_EQ(q.getRGId("A", "X", "ILLUMINA"), 0);
  EXPECT_EQ(q.getRGId("B", "X", "ILLUMINA"), 0);
  EXPECT_EQ(q.getRGId("X", nullptr, "ILLUMINA"), 1);
  EXPECT_EQ(q.getRGId("P", nullptr, "PACBIO"), 2);
  EXPECT_EQ(q.rgInfo[2].key, "P");
  EXPECT_EQ(q.rgInfo[3].platform, -1);
  EXPECT_EQ(q.rgNames.count("P"), 0u);
  EXPECT_EQ(q.rgNames["PUX"], (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(q.getRGId("Z", nullptr, "ILLUMINA"), -1);
  EXPECT_EQ(q.tables.size(), 4u);
}

// A column is the signed cycle plus maximum_cycle_value: at the limit of 500, column 497 reads
// back as -3. The missing column becomes 9999, beyond any cycle tested here. `indel` returns the
// second array, which follows a stricter rule near read ends.
std::vector<int> cyclesOf(const AlignQualBase& q, const std::string& bases, int platform, bool reverse, bool second,
                          bool indel = false) {
  std::vector<int32_t> m(bases.size()), id(bases.size());
  q.computeCycles(bases.data(), static_cast<int>(bases.size()), platform, reverse, second, m.data(), id.data());
  std::vector<int> out;
  const int maxc = q.args.maximum_cycle_value;
  for (int32_t c : indel ? id : m) out.push_back(c == q.missingCycle() ? 9999 : c - maxc);
  return out;
}

TEST(RecalCovariates, Cycles) {
  AlignQualBase q;
  const int X = 9999;  // missing
  EXPECT_EQ(cyclesOf(q, "ACGTACGTAC", 0, false, false), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Four bases at both ends get no indel cycle: of ten bases indices 4 and 5 remain, of eight
  // none.
  EXPECT_EQ(cyclesOf(q, "ACGTACGTAC", 0, false, false, true), (std::vector<int>{X, X, X, X, 5, 6, X, X, X, X}));
  // Stored base 0 of a reverse read is sequenced last, here tenth, and the second read of a pair
  // has negated cycles, hence -10 first.
  EXPECT_EQ(cyclesOf(q, "ACGTACGTAC", 0, true, true), (std::vector<int>{-10, -9, -8, -7, -6, -5, -4, -3, -2, -1}));
  EXPECT_EQ(cyclesOf(q, "ACGTACGT", 0, false, false, true), (std::vector<int>(8, X)));
  // Flow platforms.
  EXPECT_EQ(cyclesOf(q, "TTAGC", 5, false, false), (std::vector<int>{1, 1, 1, 1, 2}));
  // Flow order is T, A, C, G. Repeats share a flow, and a base that lies earlier in the order
  // opens the next cycle: TTAG fits into cycle 1 and the C after it starts cycle 2, while in GAT
  // both A and T step back.
  EXPECT_EQ(cyclesOf(q, "TACGTA", 6, false, false), (std::vector<int>{1, 1, 1, 1, 2, 2}));
  EXPECT_EQ(cyclesOf(q, "GAT", 5, false, false), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(cyclesOf(q, "GAT", 5, false, true), (std::vector<int>{-1, -2, -3}));
  // Reverse flow reads are walked from their last stored base.
  EXPECT_EQ(cyclesOf(q, "TAG", 5, true, false), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(cyclesOf(q, "GAT", 5, false, false, true), (std::vector<int>{1, 2, 3}));

  const std::string longRead(501, 'A');
  EXPECT_NE(errorOf([&] { cyclesOf(q, longRead, 0, false, false); }).find("cycle 501 exceeding the maximum allowed: 500"),
            std::string::npos);
  EXPECT_NE(errorOf([&] { cyclesOf(q, "ACGT", 4, false, false); }).find("platform index 4 is not supported"),
            std::string::npos);
  AlignQualBase wide;
  wide.setMaxCycle(600);
  EXPECT_EQ(cyclesOf(wide, longRead, 0, false, false).back(), 501);
  // Cycles -600 to 600 take 1201 columns, plus one more. The default limit of 500 gives the 1002
  // used in RowsFromCells.
  EXPECT_EQ(wide.cycleColumns(), 1202);
  EXPECT_EQ(wide.cellCount(), wide.regionSize(0) + 2 * wide.regionSize(1));
}

std::vector<int> contextsOf(const AlignQualBase& q, const std::string& bases, std::vector<uint8_t> quals, int k,
                            bool reverse) {
  if (quals.empty()) quals.assign(bases.size(), 30);
  std::vector<int32_t> out(bases.size());
  q.computeContexts(bases.data(), quals.data(), static_cast<int>(bases.size()), k, reverse, out.data());
  return std::vector<int>(out.begin(), out.end());
}

TEST(RecalCovariates, Contexts) {
  AlignQualBase q;
  // With A, C, G, T as 0 to 3, a window of two is older + 4 * newer: AC is 0 + 4, CG 1 + 8, GT 2 +
  // 12. The first base has no predecessor and gets 16, one past the largest real context.
  EXPECT_EQ(contextsOf(q, "ACGT", {}, 2, false), (std::vector<int>{16, 4, 9, 14}));
  // Reverse: window i..i+1 complemented, read in sequencing order.
  // base 0 (A): bases A,C -> complements T,G; oldest is G (from C), then T: 2 + 3*4.
  EXPECT_EQ(contextsOf(q, "ACGT", {}, 2, true), (std::vector<int>{14, 9, 4, 16}));
  EXPECT_EQ(contextsOf(q, "ACGT", {2, 30, 30, 2}, 2, false), (std::vector<int>{16, 16, 9, 16}));
  EXPECT_EQ(contextsOf(q, "ACGT", {2, 2, 2, 2}, 2, false), (std::vector<int>(4, 16)));
  EXPECT_EQ(contextsOf(q, "ACGTANGTAC", {}, 2, false), (std::vector<int>{16, 4, 9, 14, 3, 16, 16, 14, 3, 4}));
  EXPECT_EQ(contextsOf(q, "ACGTA", {}, 3, false)[2], 0 + 1 * 4 + 2 * 16);
}

TEST(RecalBaq, SpreadOverUncertainStretches) {
  // A non-zero delta marks an uncertain base. A run of them, widened by one base on both sides and
  // cut at the read's ends, shares its errors evenly. In the fourth case blocks 0..2 and 2..4
  // meet: the first writes 1/3 at position 2, then the second, whose flags sum to 0, overwrites it
  // with 0.
  struct Case {
    std::vector<int> delta;
    std::vector<int32_t> flags;
    std::vector<double> want;
  } cases[] = {
      // One uncertain base at 5, error at 4: 1/3 over 4..6.
      {{0, 0, 0, 0, 0, 7, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 1. / 3, 1. / 3, 1. / 3, 0}},
      // A block reaching the end: from one before it to the last base.
      {{0, 0, 0, 5, 5}, {0, 0, 0, 0, 1}, {0, 0, 1. / 3, 1. / 3, 1. / 3}},
      // No uncertainty: flags are the weights.
      {{0, 0, 0}, {1, 0, 1}, {1, 0, 1}},
      // Two blocks sharing position 2: the later block's value, sums from the flags.
      {{0, 3, 0, 3, 0}, {1, 0, 0, 0, 0}, {1. / 3, 1. / 3, 0, 0, 0}},
      {{3, 0, 0}, {0, 1, 0}, {0.5, 0.5, 0}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.delta.size());
    std::vector<int32_t> zero(n, 0);
    std::vector<double> w0(n), w1(n), w2(n);
    // The middle track has no errors, so a weight leaking from its neighbours would show as a
    // non-zero w1.
    const int32_t* flags[3] = {c.flags.data(), zero.data(), c.flags.data()};
    double* w[3] = {w0.data(), w1.data(), w2.data()};
    spreadErrorWeights(c.delta.data(), flags, n, w);
    for (int i = 0; i < n; ++i) {
      EXPECT_DOUBLE_EQ(w0[i], c.want[i]) << i;
      EXPECT_DOUBLE_EQ(w1[i], 0.0) << i;
      EXPECT_DOUBLE_EQ(w2[i], c.want[i]) << i;
    }
  }
}

TEST(RecalTableFile, EmptyTableQuantizationAndSections) {
  TempDir dir;
  AlignQualBase q;
  q.registerReadGroup("rg1", nullptr, "ILLUMINA");
  const std::string path = dir.path() + "/t.txt";
  writeRecalTable(q, path, false);
  const std::string text = readFile(path);
  const std::string head = "#:GALVORIN_QCAL_TABLE.V1:5\n#:GALVORIN_QCAL_TABLE:2:17;\n#:GALVORIN_QCAL_TABLE:Arguments:";
  EXPECT_EQ(text.compare(0, head.size(), head), 0) << text.substr(0, 80);
  for (int k = 0; k <= 93; ++k) {
    const int want = k <= 78 ? 93 : k;
    // The leading newline ties the match to a whole row; the text of row 3 alone would also match
    // the end of row 13.
    const std::string row = "\n" + std::to_string(k) + "\t0\t" + std::to_string(want) + "\n";
    EXPECT_NE(text.find(row), std::string::npos) << k;
  }
  for (const char* h : {"#:GALVORIN_QCAL_TABLE:6:0\n#:GALVORIN_QCAL_TABLE:RecalTable0:\n",
                        "#:GALVORIN_QCAL_TABLE:6:0\n#:GALVORIN_QCAL_TABLE:RecalTable1:\n",
                        "#:GALVORIN_QCAL_TABLE:8:0\n#:GALVORIN_QCAL_TABLE:RecalTable2:\n"})
    EXPECT_NE(text.find(h), std::string::npos) << h;
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

// A collector with hand-set cells, to see row order, formats and ID duplication.
TEST(RecalTableFile, RowsFromCells) {
  TempDir dir;
  AlignQualBase q;
  // Both names share id 0, so its cells are printed once for A and once for B. RecalTable0
  // therefore has 4 rows: two names times events M and I, as D has no observations.
  q.registerReadGroup("A", "X", "ILLUMINA");
  q.registerReadGroup("B", "X", "ILLUMINA");
  q.tables[0].reset(new ReadGroupCounts(q.cellCount()));
  RecalCell* c = q.tables[0]->data();
  // A region is one total cell, 94 quality cells, then 17 context columns per quality and 1002
  // cycle columns per quality; region M starts at 0. Context GC is 2 + 1 * 4 = 6.
  const int offI = q.regionOffset(kEventI);
  c[offI].observations = 4;                       // I total
  c[offI + 1 + 78].observations = 4;              // I quality index 78 -> 45
  // The half error sits in the quality cell alone. The total cell has its own count, still 0, so
  // its row prints 0.00.
  c[offI + 1 + 78].errors = kErrorUnit / 2;       // half an error
  c[0].observations = 10;
  c[1 + 30].observations = 10;
  c[1 + 94 + 30 * 17 + 6].observations = 10;      // context GC
  c[1 + 94 + 94 * 17 + 30 * 1002 + (-3 + 500)].observations = 10;  // cycle -3
  const std::string path = dir.path() + "/t.txt";
  writeRecalTable(q, path, false);
  const std::string text = readFile(path);
  EXPECT_NE(text.find("#:GALVORIN_QCAL_TABLE:6:4\n#:GALVORIN_QCAL_TABLE:RecalTable0:\n"
                      "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors\n"
                      "A\tM\t"),
            std::string::npos);
  EXPECT_NE(text.find("\nA\tI\t"), std::string::npos);
  EXPECT_NE(text.find("\t45.0000\t4\t0.00\nB\tI\t"), std::string::npos) << text;
  EXPECT_NE(text.find("\nA\t45\tI\t"), std::string::npos);
  EXPECT_NE(text.find("\nA\t30\tGC\tContext\tM\t"), std::string::npos);
  EXPECT_NE(text.find("\nB\t30\t-3\tCycle\tM\t"), std::string::npos);
  EXPECT_LT(text.find("GC\tContext"), text.find("-3\tCycle"));
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(c[1 + 30].empiricalQuality, estimateEmpiricalQuality(10, 93, 30, 0));
}

// Every base above the top quality row: the total row still prints, with the highest
// row quality as its prior, not 0/0.
TEST(RecalTableFile, TotalWithoutQualityCells) {
  TempDir dir;
  AlignQualBase q;
  q.registerReadGroup("A", nullptr, "ILLUMINA");
  q.tables[0].reset(new ReadGroupCounts(q.cellCount()));
  (*q.tables[0])[q.regionOffset(kEventD)].observations = 7;
  const std::string path = dir.path() + "/t.txt";
  writeRecalTable(q, path, false);
  const std::string text = readFile(path);
  const double e = estimateEmpiricalQuality(7, 93, 60, 0);
  char row[128];
  snprintf(row, sizeof row, "\nA\tD\t%.4f\t60.0000\t7\t0.00\n", e);
  EXPECT_NE(text.find(row), std::string::npos) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos);
}

TEST(RecalTableFile, PartialRoundTripAndRefusals) {
  TempDir dir;
  AlignQualBase q;
  q.registerReadGroup("A", "X", "ILLUMINA");
  q.registerReadGroup("P", nullptr, "PACBIO");
  q.registerReadGroup("C", nullptr, "ILLUMINA");
  q.tables[1].reset(new ReadGroupCounts(q.cellCount()));
  (*q.tables[1])[5].observations = 3;
  (*q.tables[1])[5].errors = 12345;
  const std::string p1 = dir.path() + "/p1.bin";
  writeRecalTable(q, p1, true);
  (*q.tables[1])[5].observations = 5;
  const std::string p2 = dir.path() + "/p2.bin";
  writeRecalTable(q, p2, true);

  // `m` knows no groups: the first load registers them from the file, and the second file must
  // agree with them. Loading returns counts without adding them; addCounts merges them and creates
  // a table where there was none.
  AlignQualBase m;
  for (const std::string& p : {p1, p2}) {
    auto in = loadPartialTable(m, p);
    ASSERT_EQ(in.size(), 3u);
    EXPECT_FALSE(in[0]);
    EXPECT_FALSE(in[2]);
    m.addCounts(in);
  }
  ASSERT_TRUE(m.tables[1]);
  EXPECT_EQ((*m.tables[1])[5].observations, 8);
  EXPECT_EQ((*m.tables[1])[5].errors, 24690);
  EXPECT_EQ(m.rgInfo[1].key, "P");
  EXPECT_EQ(m.rgNames.count("P"), 0u);
  EXPECT_EQ(m.rgNames["PUX"], std::vector<std::string>{"A"});

  // Cut anywhere: refused with the file name, nothing added.
  const std::string whole = readFile(p1);
  // The cuts run from an empty file to one lacking its last byte. No ids may stay registered after
  // a failed load.
  for (size_t cut : {size_t(0), size_t(3), size_t(60), whole.size() / 2, whole.size() - 1}) {
    const std::string p = dir.path() + "/cut.bin";
    writeFile(p, whole.substr(0, cut));
    AlignQualBase c;
    EXPECT_NE(errorOf([&] { loadPartialTable(c, p); }).find("File " + p + " terminated unexpectedly"),
              std::string::npos)
        << cut;
    EXPECT_TRUE(c.tables.empty());
  }
  EXPECT_NE(errorOf([&] { loadPartialTable(m, dir.path() + "/none.bin"); }).find("Failed to open file"),
            std::string::npos);
  // Other geometry or other id count: refused naming the file.
  AlignQualBase wide;
  wide.setMaxCycle(600);
  EXPECT_NE(errorOf([&] { loadPartialTable(wide, p1); }).find(p1 + " does not match this run"), std::string::npos);
  AlignQualBase two;
  // One id is registered here against three in the file, so slots matched by index would not
  // correspond.
  two.registerReadGroup("A", nullptr, "ILLUMINA");
  EXPECT_NE(errorOf([&] { loadPartialTable(two, p1); }).find("read-group ids"), std::string::npos);
}

}  // namespace
}  // namespace qcal
}  // namespace galvorin
