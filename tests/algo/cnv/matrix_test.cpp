// Matrix classes, order statistics and the read-count matrix file.
#include "algo/cnv/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/target_weight_matrix.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace cnv {
namespace {

using testing_support::errorOf;
using testing_support::readFile;
using testing_support::TempDir;

// The copy comes from new[] and no test frees it: each one goes straight into a matrix
// constructor, either as a whole matrix or as a single row.
double* array(std::initializer_list<double> v) {
  double* a = new double[v.size()];
  std::copy(v.begin(), v.end(), a);
  return a;
}

TEST(CnvMatrix, IndexesAndLayouts) {
  RowMajorMatrix m(2, 3, array({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m.get(1, 2), 6);
  // Each index is checked against its own dimension. Row 2 is the first invalid one here; column 3
  // in the next check would still give offset 0 * 3 + 3 = 3 inside the six-element buffer, so a
  // check of the flat offset alone would miss it.
  EXPECT_EQ(errorOf([&] { m.get(2, 0); }), "Row/Column index exceeds the matrix dimension.");
  EXPECT_EQ(errorOf([&] { m.set(0, 3, 1); }), "Row/Column index exceeds the matrix dimension.");
  ColumnMajorMatrix c(m);
  // Both layouts must export the same column-major sequence, 1 4 2 5 3 6. The exported arrays
  // belong to the caller and need delete[].
  std::unique_ptr<double[]> a(m.toColumnMajorArray()), b(c.toColumnMajorArray());
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.get(r, k), m.get(r, k));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], b[i]);
  EXPECT_EQ(a[1], 4);  // (1, 0) right after (0, 0)
  // Going back to row-major puts (0, 1) second, so element 1 is 2 here where the column-major
  // export has 4.
  std::unique_ptr<double[]> rm(c.toRowMajorArray());
  EXPECT_EQ(rm[1], 2);
  EXPECT_EQ(errorOf([&] { c.get(0, 3); }), "Row/Column index exceeds the matrix dimension.");
  std::unique_ptr<RowMajorMatrix> t(m.transpose());
  EXPECT_EQ(t->rows(), 3);
  EXPECT_EQ(t->get(2, 1), 6);
  // The row-pointer form has its own release function, which needs the row count because the
  // pointer table does not carry it. A null table with zero rows is accepted.
  double** rows = m.toRowArrays();
  EXPECT_EQ(rows[1][0], 4);
  freeRowArrays(rows, 2);
  freeRowArrays(nullptr, 0);
  EXPECT_EQ(m.columnMeans(), (std::vector<double>{2.5, 3.5, 4.5}));
}

TEST(CnvMatrix, Arithmetic) {
  ColumnMajorMatrix a(2, 2, array({1, 3, 2, 4}));  // [[1 2] [3 4]]
  RowMajorMatrix b(2, 1, array({5, 6}));
  // The result starts at -1 so that a product which added to the old contents would show: the
  // first element would be 16 instead of 1 * 5 + 2 * 6 = 17.
  RowMajorMatrix c(2, 1, array({-1, -1}));
  a.multiply(b, c);
  EXPECT_EQ(c.get(0, 0), 17);
  EXPECT_EQ(c.get(1, 0), 39);
  // Through get/set on both sides: the same product.
  RowMajorMatrix ar(2, 2, array({1, 2, 3, 4}));
  ColumnMajorMatrix cc(2, 1, array({0, 0}));
  ar.multiply(b, cc);
  EXPECT_EQ(cc.get(1, 0), 39);
  // A 2 x 2 matrix cannot multiply one with 3 rows. The dimensions have to be checked before the
  // first write, since c must still hold the earlier product.
  RowMajorMatrix wrong(3, 1, array({7, 7, 7}));
  EXPECT_EQ(errorOf([&] { a.multiply(wrong, c); }), "Invalid matrix dimension.");
  EXPECT_EQ(c.get(0, 0), 17);  // untouched by the refused product
  RowMajorMatrix d(2, 2, array({1, 1, 1, 1}));
  // Writing over an operand works because each element depends only on the two at its own
  // position: 4 - 1 = 3 at (1, 1), and the add that follows gives 4 + 3 = 7.
  ar.subtract(d, d);  // d may be the result too
  EXPECT_EQ(d.get(1, 1), 3);
  ar.add(d, d);
  EXPECT_EQ(d.get(1, 1), 7);
  EXPECT_EQ(errorOf([&] { ar.add(b, d); }), "Invalid matrix dimension.");
  // Here both operands fit and only the result is 2 x 1, so the shape of the destination is
  // checked as well.
  EXPECT_EQ(errorOf([&] { ar.subtract(d, b); }), "Invalid matrix dimension.");
}

TEST(CnvMatrix, RowVariances) {
  RowMajorMatrix m(2, 3, array({1, 2, 3, 2, 4, 9}));
  // The flag selects standard deviations instead of variances. The divisor is n - 1: row 1 has
  // mean 5 and squared deviations 9 + 1 + 16 = 26, and 26 / 2 = 13.
  std::unique_ptr<double[]> v(m.rowVariances(false)), s(m.rowVariances(true));
  EXPECT_DOUBLE_EQ(v[0], 1);
  EXPECT_DOUBLE_EQ(v[1], 13);
  EXPECT_DOUBLE_EQ(s[1], std::sqrt(13.0));
  RowMajorMatrix one(1, 1, array({4}));
  std::unique_ptr<double[]> n(one.rowVariances(false));
  EXPECT_TRUE(std::isnan(n[0]));  // 0 / 0
}

TEST(CnvMatrix, WriteText) {
  TempDir dir;
  RowMajorMatrix m(2, 2, array({1.5, 2, 1e-7, 3}));
  // The empty second name drops both the name and its tab, so that row starts directly with its
  // first value. An empty heading likewise writes no line, and the list of names may be empty too.
  m.writeText(dir.file("m.txt"), "head", {"a", ""});
  EXPECT_EQ(readFile(dir.file("m.txt")), "head\na\t1.5\t2\n1e-07\t3\n");
  m.writeText(dir.file("n.txt"), "", {});
  EXPECT_EQ(readFile(dir.file("n.txt")), "1.5\t2\n1e-07\t3\n");
  const std::string err = errorOf([&] { m.writeText(dir.file("no/such/m.txt"), "", {}); });
  EXPECT_EQ(err, "Error: CNV: Failed to open file " + dir.file("no/such/m.txt") + ": No such file or directory\n");
}

// NaN can mark the median cases because every ordinary number is a usable percentile here,
// including -5 and 150, which clamp to the smallest and largest value.
struct StatCase {
  std::vector<double> values;
  double p;  // percentile; NaN: the median
  double expected;
};

// The percentile position is p / 100 * (n + 1), counted from 1, with linear interpolation between
// neighbours. For p = 25 over four values it is 1.25, so the result is 10 + 0.25 * (20 - 10) =
// 12.5. The median of an even count is the mean of the two middle values.
TEST(CnvOrderStatistics, MedianAndPercentile) {
  const double kMedian = std::numeric_limits<double>::quiet_NaN();
  const StatCase cases[] = {
      {{3, 1, 2, 4}, kMedian, 2.5},
      {{5}, kMedian, 5},
      {{9, 1, 8, 2, 7}, kMedian, 7},
      {{4, 4, 4, 1}, kMedian, 4},
      {{10, 20, 30, 40}, 50, 25},  // pos 2.5: halfway between ranks 1 and 2
      {{10, 20, 30, 40}, 0, 10},
      {{10, 20, 30, 40}, -5, 10},
      {{10, 20, 30, 40}, 100, 40},
      {{10, 20, 30, 40}, 150, 40},
      {{10, 20, 30, 40}, 10, 10},  // pos 0.5: c = 0 gives the smallest
      {{10, 20, 30, 40}, 90, 40},  // pos 4.5: c = n gives the largest
      {{40, 10, 30, 20}, 25, 12.5},
  };
  for (const StatCase& c : cases) {
    std::vector<double> v = c.values;
    const double got = std::isnan(c.p) ? median(v.data(), static_cast<int64_t>(v.size()), false)
                                       : percentile(v.data(), static_cast<int64_t>(v.size()), false, c.p);
    EXPECT_DOUBLE_EQ(got, c.expected) << "p " << c.p << " first " << c.values[0];
    EXPECT_EQ(v, c.values) << "a private copy leaves the caller's order";
  }
  std::vector<double> v = {5, 3, 1, 4, 2};
  EXPECT_EQ(median(v.data(), 5, true), 3);
  EXPECT_EQ(v[2], 3);  // in place: the median sits at its rank
}

TEST(CnvOrderStatistics, SelectPartitionAndStdDev) {
  for (int k = 0; k < 7; ++k) {
    // The array is rebuilt for each rank, so any reordering by one selection cannot help or
    // disturb the next. The repeated 3 must come back for both rank 2 and rank 3.
    std::vector<double> v = {7, 3, 3, 9, 1, 5, 2};
    // The upper bound is exclusive here (7 for seven elements), while partitionAround below takes
    // the last index itself (4 for five elements). Ranks count from 0.
    EXPECT_EQ(quickSelect(v.data(), 0, 7, k), (std::vector<double>{1, 2, 3, 3, 5, 7, 9})[k]);
  }
  std::vector<double> v = {4, 8, 1, 6, 2};
  // The last argument is the pivot's index, not its value: v[3] is 6. The return value is where
  // that pivot ends up, with nothing larger before it and nothing smaller after it.
  const int64_t q = partitionAround(v.data(), 0, 4, 3);
  EXPECT_EQ(v[q], 6);
  for (int64_t i = 0; i < q; ++i) EXPECT_LE(v[i], 6);
  for (int64_t i = q + 1; i < 5; ++i) EXPECT_GE(v[i], 6);
  // Pivot index 4 lies outside the range 1..3 and is refused.
  EXPECT_EQ(errorOf([&] { partitionAround(v.data(), 1, 3, 4); }), "Failed to perform array partition.");
  // Ordered comparisons with NaN are false, so a NaN pivot gives the scans no usable order. The
  // call must still finish, and it returns the pivot's place.
  std::vector<double> nan = {1, std::numeric_limits<double>::quiet_NaN(), 3};
  EXPECT_EQ(partitionAround(nan.data(), 0, 2, 1), 1);
  const double s[] = {2, 4, 4, 4, 5, 5, 7, 9};
  // The mean is 5 and the squared deviations sum to 32, divided by n - 1 = 7.
  EXPECT_DOUBLE_EQ(sampleStdDev(s, 8), std::sqrt(32.0 / 7));
}

// Target weight matrix ------------------------------------------------------------

struct Fixture {
  std::vector<CnvTarget> targets = {{"chr1", 10, 20, "A"}, {"chr1", 30, 40, "B"}, {"chr2", 5, 9, "C"}};
  std::vector<const char*> names = {"s1", "s2"};
  // These pointers lead into the fixture's own vector, so they hold only while the fixture lives
  // and targets is not resized. The tests declare the fixture before the matrices, which makes it
  // outlive them.
  std::vector<const CnvTarget*> list() const {
    return {&targets[0], &targets[1], &targets[2]};
  }
  // Each row is a separate heap array, unlike the single block of the plain matrices. The caller
  // owns the returned matrix. The medians are 1.5, 5.5, 2.5 by row and 3, 2 by column.
  TargetWeightMatrix* make() const {
    auto* m = new TargetWeightMatrix(3, 2, {array({1, 2}), array({3, 8}), array({5, 0})});
    m->setTargets(list());
    m->setSampleNames(names);
    return m;
  }
};

TEST(CnvTargetWeightMatrix, MediansFollowEdits) {
  Fixture f;
  std::unique_ptr<TargetWeightMatrix> m(f.make());
  EXPECT_EQ(m->rowMedians(), (std::vector<double>{1.5, 5.5, 2.5}));
  EXPECT_EQ(m->columnMedians(), (std::vector<double>{3, 2}));
  // The medians have already been read once, so a stored result that survived this edit would
  // show: column 1 changes from 2, 8, 0 to 2, 8, 10 and its median from 2 to 8.
  m->set(2, 1, 10);
  EXPECT_EQ(m->columnMedians(), (std::vector<double>{3, 8}));
  std::unique_ptr<TargetWeightMatrix> c(m->clone());
  m->removeRow(0);
  EXPECT_EQ(m->rows(), 2);
  EXPECT_EQ(m->targets()[0]->name, "B");
  EXPECT_EQ(m->rowMedians(), (std::vector<double>{5.5, 7.5}));
  EXPECT_EQ(m->columnMedians(), (std::vector<double>{4, 9}));
  EXPECT_EQ(c->rows(), 3);  // the clone keeps its own rows
  EXPECT_EQ(c->get(0, 0), 1);
  // Both indices refer to the rows as they stand before the call. If they were applied one after
  // the other, removing row 0 would leave two rows and index 2 would no longer exist.
  c->removeRows({0, 2});
  EXPECT_EQ(c->rows(), 1);
  EXPECT_EQ(c->targets()[0]->name, "B");
  EXPECT_EQ(c->columnMedians(), (std::vector<double>{3, 8}));
  c->removeColumnByName("s1");
  EXPECT_EQ(c->cols(), 1);
  EXPECT_STREQ(c->sampleNames()[0], "s2");
  EXPECT_EQ(c->rowMedians(), (std::vector<double>{8}));
  // An unknown sample name is no error and leaves the matrix unchanged.
  c->removeColumnByName("nobody");
  EXPECT_EQ(c->cols(), 1);
  std::unique_ptr<double[]> col(m->column(1));
  EXPECT_EQ(col[1], 10);
  // Without row data the matrix starts out filled with zeros, and medians work before targets or
  // names are set.
  TargetWeightMatrix zeros(2, 3);
  EXPECT_EQ(zeros.get(1, 2), 0);
  EXPECT_EQ(zeros.rowMedians(), (std::vector<double>{0, 0}));
}

TEST(CnvTargetWeightMatrix, AppendReorderAndMatch) {
  Fixture f;
  std::unique_ptr<TargetWeightMatrix> m(f.make()), other(f.make());
  // Appended columns follow the existing ones, so (1, 3) is the other matrix's (1, 1). Sample
  // names are not made unique: s1 now appears twice.
  m->appendColumns(*other);
  EXPECT_EQ(m->cols(), 4);
  EXPECT_EQ(m->get(1, 3), 8);
  EXPECT_STREQ(m->sampleNames()[2], "s1");
  CnvTarget missing{"chr3", 1, 2, "Z"};
  // The list dictates the new rows completely: B is not in it and disappears, while the unknown Z
  // gets a row of its own.
  m->reorderRows({&f.targets[2], &missing, &f.targets[0]});
  ASSERT_EQ(m->rows(), 3);
  EXPECT_EQ(m->get(0, 0), 5);
  EXPECT_EQ(m->get(1, 0), 0);  // a target the matrix lacks becomes zeros
  EXPECT_EQ(m->get(2, 1), 2);
  EXPECT_EQ(m->targets()[1]->name, "Z");

  std::unique_ptr<TargetWeightMatrix> n(f.make());
  const std::vector<const CnvTarget*> shuffled = {&f.targets[1], &f.targets[2], &f.targets[0]};
  // The flag asks for the same order as well as the same targets. Shuffled targets match only
  // without it.
  EXPECT_TRUE(n->matchTargets(f.list(), true));
  EXPECT_TRUE(n->matchTargets(shuffled, false));
  EXPECT_FALSE(n->matchTargets(shuffled, true));
  // Name and contig agree and only the start differs, which is enough for a mismatch. A list of
  // another length fails too.
  CnvTarget moved{"chr1", 11, 20, "A"};
  EXPECT_FALSE(n->matchTargets({&moved, &f.targets[1], &f.targets[2]}, false));
  EXPECT_FALSE(n->matchTargets({&f.targets[0]}, false));
}

TEST(CnvTargetWeightMatrix, FileRoundTrip) {
  TempDir dir;
  Fixture f;
  std::unique_ptr<TargetWeightMatrix> m(f.make());
  // 0.125 is exact both in binary and in this short decimal form, so the value read back can be
  // compared for equality.
  m->set(0, 1, 0.125);
  m->writeTargetWeights(dir.file("w.tsv"));
  EXPECT_EQ(readFile(dir.file("w.tsv")),
            "##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname\ts1\ts2\n"
            "chr1\t10\t20\tA\t1\t0.125\nchr1\t30\t40\tB\t3\t8\nchr2\t5\t9\tC\t5\t0\n");
  std::unique_ptr<TargetWeightMatrix> back(TargetWeightMatrix::readTargetWeights(dir.file("w.tsv"), false));
  ASSERT_EQ(back->rows(), 3);
  ASSERT_EQ(back->cols(), 2);
  EXPECT_TRUE(back->matchTargets(f.list(), true));
  EXPECT_EQ(back->targets()[2]->end, 9u);
  EXPECT_STREQ(back->sampleNames()[1], "s2");
  EXPECT_EQ(back->get(0, 1), 0.125);
  // Records made by the reader live on in a clone after the original is gone.
  std::unique_ptr<TargetWeightMatrix> clone(back->clone());
  back.reset();
  EXPECT_STREQ(clone->targets()[1]->contig, "chr1");
  TargetWeightMatrix none(1, 0);
  CnvTarget t{"c", 0, 1, "n"};
  none.setTargets({&t});
  none.writeTargetWeights(dir.file("empty.tsv"));
  // The header lines take 20 + 43 + 23 = 86 characters. With no samples the column header ends
  // right after "name", but the data line keeps the tab that follows the target's name.
  EXPECT_EQ(readFile(dir.file("empty.tsv")).substr(86), "c\t0\t1\tn\t\n");  // after the three header lines
}

struct ReadCase {
  const char* name;
  const char* text;
  const char* error;  // null: reads
};

TEST(CnvTargetWeightMatrix, ReaderCases) {
  TempDir dir;
  const ReadCase cases[] = {
      {"data before header", "chr1\t1\t2\tA\t3\ncontig\tstart\tstop\tname\ts\n", "Ill-constructed input data file."},
      {"empty line first", "\ncontig\tstart\tstop\tname\ts\nchr1\t1\t2\tA\t3\n", "Ill-constructed input data file."},
      {"four header fields", "contig\tstart\tstop\tname\nchr1\t1\t2\tA\t3\n", "Incomplete header in the input file."},
      {"header only", "##x\ncontig\tstart\tstop\tname\ts\n", "Incorrect input target weights file."},
      {"word as count", "contig\tstart\tstop\tname\ts\nchr1\t1\t2\tA\tmany\n", "Invalid value in the input file."},
      {"word as start", "contig\tstart\tstop\tname\ts\nchr1\tone\t2\tA\t3\n", "Invalid target start in the input file."},
      {"short line", "contig\tstart\tstop\tname\ts\nchr1\t1\t2\nchr1\t010\t0x10\tA\t3\n",
       "The input file has a line of 3 fields where the header has 5."},
      {"cut in the last line", "contig\tstart\tstop\tname\ts\nchr1\t1\t2\tA\t3\nchr1\t3\t4\tB\t1",
       "The input file is cut in the middle of a line."},
      {"a header after data", "contig\tstart\tstop\tname\ts\nchr1\t1\t2\tA\t3\ncontig\tstart\tstop\tname\tt\n",
       "The input file has a header line after its data lines."},
      {"nan", "contig\tstart\tstop\tname\ts\nchr1\t1\t2\tA\tnan\n",
       "Invalid value in the input file: not a finite number."},
      {"inf", "contig\tstart\tstop\tname\ts\nchr1\t1\t2\tA\t-inf\n",
       "Invalid value in the input file: not a finite number."},
      {"extra fields dropped, octal start", "contig\tstart\tstop\tname\ts\nchr1\t010\t0x10\tA\t3\t99\n  \n", nullptr},
  };
  for (const ReadCase& c : cases) {
    const std::string path = dir.write("r.tsv", c.text);
    if (c.error) {
      // A refused file throws before there is anything to delete. The delete only releases the
      // matrix if a file that should fail is read after all.
      EXPECT_EQ(errorOf([&] { delete TargetWeightMatrix::readTargetWeights(path, false); }), c.error) << c.name;
      continue;
    }
    std::unique_ptr<TargetWeightMatrix> m(TargetWeightMatrix::readTargetWeights(path, false));
    ASSERT_EQ(m->rows(), 1) << c.name;
    EXPECT_EQ(m->cols(), 1);
    // Number prefixes are honoured: 010 is octal 8 and 0x10 is 16. The field beyond the header's
    // five is dropped and the line of blanks is skipped, which leaves one row and one column.
    EXPECT_EQ(m->targets()[0]->start, 8u);
    EXPECT_EQ(m->targets()[0]->end, 16u);
    EXPECT_EQ(m->get(0, 0), 3);
    // With the flag set, the start is lowered by one, from 8 to 7.
    std::unique_ptr<TargetWeightMatrix> one(TargetWeightMatrix::readTargetWeights(path, true));
    EXPECT_EQ(one->targets()[0]->start, 7u);
  }
  // An absent file gives the same message as one that has a header but no data.
  EXPECT_EQ(errorOf([&] { delete TargetWeightMatrix::readTargetWeights(dir.file("absent.tsv"), false); }),
            "Incorrect input target weights file.");
  // Read counts are at least 0 and below 1e12; other matrices (log2 ratios) may be
  // negative.
  const std::string negative = dir.write("n.tsv", "contig\tstart\tstop\tname\ts\nchr1\t1\t2\tA\t-3\n");
  const std::string huge = dir.write("h.tsv", "contig\tstart\tstop\tname\ts\nchr1\t1\t2\tA\t3e15\n");
  for (const std::string& path : {negative, huge})
    EXPECT_EQ(errorOf([&] {
                // The range check applies only when the caller asks for counts. The same file with
                // -3 reads normally below, where no kind of value is given.
                delete TargetWeightMatrix::readTargetWeights(path, false, TargetWeightMatrix::Values::kCounts);
              }),
              "Invalid value in the input file: a read count below 0 or above 1e12.")
        << path;
  std::unique_ptr<TargetWeightMatrix> ratios(TargetWeightMatrix::readTargetWeights(negative, true));
  EXPECT_EQ(ratios->get(0, 0), -3);
}

}  // namespace
}  // namespace cnv
}  // namespace galvorin
