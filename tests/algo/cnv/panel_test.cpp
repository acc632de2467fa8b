// Panel-of-normals preparation: the two filters over the normals' counts and the
// decomposition of the log-normal matrix, by hand-made tables and against numpy.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/cnv_debug.h"
#include "algo/cnv/svd.h"
#include "algo/cnv/tangent.h"
#include "algo/cnv/target_weight_matrix.h"
#include "support/error_text.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace cnv {
namespace {

using testing_support::errorOf;
using testing_support::readFile;
using testing_support::runCommand;
using testing_support::TempDir;

// rows x cols from row-major values; targets T0.. on chr1, samples S0...
struct Fixture {
  std::vector<CnvTarget> targets;
  std::vector<std::string> names;
  std::unique_ptr<TargetWeightMatrix> m;

  Fixture(int32_t rows, int32_t cols, const std::vector<double>& values) : targets(rows), names(cols) {
    std::vector<double*> data;
    for (int32_t r = 0; r < rows; ++r) {
      data.push_back(new double[cols]);
      for (int32_t c = 0; c < cols; ++c) data.back()[c] = values[r * cols + c];
    }
    m.reset(new TargetWeightMatrix(rows, cols, data));
    std::vector<const CnvTarget*> tp;
    for (int32_t r = 0; r < rows; ++r) {
      targets[r] = {"chr1", static_cast<uint32_t>(100 * r), static_cast<uint32_t>(100 * r + 50), "T" + std::to_string(r)};
      tp.push_back(&targets[r]);
    }
    std::vector<const char*> np;
    for (int32_t c = 0; c < cols; ++c) {
      names[c] = "S" + std::to_string(c);
      np.push_back(names[c].c_str());
    }
    m->setTargets(tp);
    m->setSampleNames(np);
  }
  std::vector<std::string> targetNames() const {
    std::vector<std::string> out;
    for (const CnvTarget* t : m->targets()) out.push_back(t->name);
    return out;
  }
  std::vector<std::string> sampleNames() const {
    std::vector<std::string> out;
    for (const char* s : m->sampleNames()) out.push_back(s);
    return out;
  }
};

class DebugLevel {
 public:
  explicit DebugLevel(int level) : old_(cnvDebugLevel()) { setCnvDebugLevel(level); }
  ~DebugLevel() { setCnvDebugLevel(old_); }

 private:
  int old_;
};

TEST(CnvPanelFilters, LowMedianTargetsRoundThresholdAndDivide) {
  // One sample, so each row's median is its value: the rounding shows in the factors.
  struct Case {
    std::vector<double> values;
    double percentile;
    std::vector<std::string> kept;
    std::vector<double> factors;
  } cases[] = {
      // four significant digits below 1, three decimals otherwise, halves away from 0
      {{0.0123456, 12.34567, 0.00012346, 2.0006}, 0, {"T0", "T1", "T2", "T3"}, {0.01235, 12.346, 0.0001235, 2.001}},
      {{-0.0012345}, 50, {"T0"}, {-0.001}},
      // threshold 1e6: a relative shortfall of 5e-6 stays, 2e-5 goes, equal stays
      {{999995, 1000000, 1000000, 999980, 2000000}, 50, {"T0", "T1", "T2", "T4"}, {999995, 1e6, 1e6, 2e6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values[0]);
    Fixture f(static_cast<int32_t>(c.values.size()), 1, c.values);
    std::vector<double> factors = TargetWeightMatrix::removeLowMedianTargets(*f.m, c.percentile);
    EXPECT_EQ(f.targetNames(), c.kept);
    ASSERT_EQ(factors.size(), c.factors.size());
    for (size_t i = 0; i < factors.size(); ++i) {
      EXPECT_DOUBLE_EQ(factors[i], c.factors[i]) << i;
      EXPECT_DOUBLE_EQ(f.m->get(static_cast<int32_t>(i), 0), 1.0) << i;
    }
  }
}

TEST(CnvPanelFilters, LowMedianTargetsZeroMedianAndMessages) {
  // Row medians 0, 2, 0, 2 put the 25th percentile at 0: (0 - 0) / 0 is not below the
  // cut, so nothing goes; a zero-median row divides to zeros instead of NaN.
  Fixture f(4, 2, {0, 0, 0, 4, 0, 0, 1, 3});
  DebugLevel debug(2);
  ::testing::internal::CaptureStderr();
  std::vector<double> factors = TargetWeightMatrix::removeLowMedianTargets(*f.m, 25);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Column medians: 0, 1.5, \nRemoving targets with low medians (threshold = 0).\n"
            "Removed 0 out of 4 targets with low medians below threshold 0.\n");
  EXPECT_EQ(factors, (std::vector<double>{0, 2, 0, 2}));
  EXPECT_EQ(f.m->get(0, 1), 0);
  EXPECT_EQ(f.m->get(1, 1), 2);
  EXPECT_EQ(f.m->get(3, 0), 0.5);
  EXPECT_EQ(f.m->rowMedians(), (std::vector<double>{0, 1, 0, 1}));

  Fixture g(3, 1, {1, 5, 9});
  ::testing::internal::CaptureStderr();
  TargetWeightMatrix::removeLowMedianTargets(*g.m, 100);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Column medians: 5, \nRemoving targets with low medians (threshold = 9).\n"
            "Remove target #0 with median = 1.\nRemove target #1 with median = 5.\n"
            "Removed 2 out of 3 targets with low medians below threshold 9.\n");
  EXPECT_EQ(g.targetNames(), (std::vector<std::string>{"T2"}));
}

// 100 targets x 4 samples of ones with `zeros[c]` zeros at the top of column c.
std::vector<double> onesWithZeros(const std::vector<int>& zeros) {
  std::vector<double> v(100 * zeros.size(), 1.0);
  for (size_t c = 0; c < zeros.size(); ++c)
    for (int r = 0; r < zeros[c]; ++r) v[r * zeros.size() + c] = 0;
  return v;
}

TEST(CnvPanelFilters, FilterForPanelRemovesSamplesAndTargets) {
  {
    // a = 2 over 100 targets: two zeros stay, three go. b = 100 keeps every target.
    Fixture f(100, 4, onesWithZeros({2, 3, 0, 1}));
    DebugLevel debug(2);
    ::testing::internal::CaptureStderr();
    f.m->filterForPanel(2, 100, 0, 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.sampleNames(), (std::vector<std::string>{"S0", "S2", "S3"}));
    EXPECT_NE(err.find("Remove samples with too many zeros. Max # of zeros = 2.\n"
                       "Remove sample #1 with # of zeros = 3.\n"
                       "Removed 1 out of 4 samples with too many zeros (>2).\n"),
              std::string::npos)
        << err;
    // the zeros of S0 and S3 take their rows' non-zero median, 1, so every log is 0
    EXPECT_NE(err.find("Imputed 3 elements with row medians.\n"), std::string::npos) << err;
    for (int32_t r = 0; r < f.m->rows(); ++r)
      for (int32_t c = 0; c < f.m->cols(); ++c) ASSERT_EQ(f.m->get(r, c), 0) << r << "," << c;
  }
  {
    // b = 5 over 20 samples: a target may hold one zero, not two.
    std::vector<double> v(6 * 20, 1.0);
    v[1 * 20 + 0] = 0;
    v[4 * 20 + 0] = v[4 * 20 + 7] = 0;
    Fixture f(6, 20, v);
    ::testing::internal::CaptureStderr();
    f.m->filterForPanel(100, 5, 0, 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.targetNames(), (std::vector<std::string>{"T0", "T1", "T2", "T3", "T5"}));
    EXPECT_NE(err.find("Removed 1 out of 6 targets with too many zeros (>1).\n"), std::string::npos) << err;
  }
  {
    // Every sample zero-heavy, every target zero-heavy.
    Fixture f(4, 2, {0, 0, 0, 1, 0, 1, 1, 1});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(errorOf([&] { f.m->filterForPanel(0, 100, 0, 0); }),
              "All samples are removed. Cannot perform CNV PoN creation. Exiting.");
    Fixture g(2, 4, {0, 0, 1, 1, 0, 1, 0, 1});
    EXPECT_EQ(errorOf([&] { g.m->filterForPanel(100, 0, 0, 0); }),
              "All target probes are removed. Cannot perform CNV PoN creation. Exiting.");
    ::testing::internal::GetCapturedStderr();
  }
}

TEST(CnvPanelFilters, FilterForPanelExtremeMediansTruncationAndCentring) {
  // Column medians 1, 2, 3, 4, 5, 40: at c = 20 the bounds are percentile 20 = 1.4 and
  // percentile 80 = 26, so S0 and S5 go.
  std::vector<double> v;
  for (int r = 0; r < 3; ++r)
    for (double m : {1.0, 2.0, 3.0, 4.0, 5.0, 40.0}) v.push_back(m * (r == 0 ? 0.5 : r == 1 ? 1 : 3));
  Fixture f(3, 6, v);
  ::testing::internal::CaptureStderr();
  f.m->filterForPanel(100, 100, 20, 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.sampleNames(), (std::vector<std::string>{"S1", "S2", "S3", "S4"}));
  EXPECT_NE(err.find("Removed 2 out of 6 samples with extreme medians (>26 or <1.4).\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Truncated 0 elements outside the bound [1, 15].\n"), std::string::npos) << err;
  // Each column is m * (0.5, 1, 3): after log2 by column median every column reads
  // (-1, 0, log2 3), whose column medians are 0, so nothing is subtracted.
  for (int32_t c = 0; c < 4; ++c) {
    EXPECT_DOUBLE_EQ(f.m->get(0, c), -1);
    EXPECT_DOUBLE_EQ(f.m->get(1, c), 0);
    EXPECT_DOUBLE_EQ(f.m->get(2, c), std::log2(3.0));
  }

  // Truncation at 10%: over 1..10 the bounds are 1.1 and 9.9; then centring by the
  // median of the column medians.
  Fixture g(5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ::testing::internal::CaptureStderr();
  g.m->filterForPanel(100, 100, 0, 10);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Truncated 2 elements outside the bound [1.1, 9.9].\n"), std::string::npos) << err;
  // column 0 (1.1, 3, 5, 7, 9) median 5; column 1 (2, 4, 6, 8, 9.9) median 6
  const double logs[5][2] = {{std::log2(1.1 / 5), std::log2(2.0 / 6)}, {std::log2(3.0 / 5), std::log2(4.0 / 6)},
                             {0, 0}, {std::log2(7.0 / 5), std::log2(8.0 / 6)}, {std::log2(9.0 / 5), std::log2(9.9 / 6)}};
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t c = 0; c < 2; ++c) EXPECT_NEAR(g.m->get(r, c), logs[r][c], 1e-14) << r << "," << c;
}

// diag(10, 3, 2, 1) padded with a zero row: k = 4, mean 4, threshold 2.8.
TEST(CnvSvd, RankRuleAndPseudoInverseOfADiagonal) {
  const double s[4] = {10, 3, 2, 1};
  std::vector<double> a(5 * 4, 0.0);  // column-major 5 x 4
  for (int j = 0; j < 4; ++j) a[j * 5 + j] = s[j];
  struct Case {
    int32_t requested, rank;
  } cases[] = {{0, 2}, {-1, 2}, {7, 4}, {3, 3}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    std::vector<double> copy = a;
    svdMatrix svd(5, 4);
    ASSERT_TRUE(svd.decompose(copy.data(), 'S', 'S', true));
    EXPECT_EQ(copy, a);  // copyInput leaves the caller's array alone
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(svd.singularValues()[j], s[j], 1e-12);
    ASSERT_TRUE(svd.computePseudoInverse());
    for (int r = 0; r < 4; ++r)  // pinv is 4 x 5, column-major
      for (int col = 0; col < 5; ++col)
        EXPECT_NEAR(svd.pseudoInverse()[col * 4 + r], r == col ? 1 / s[r] : 0, 1e-12) << r << "," << col;
    ASSERT_TRUE(svd.chooseRank(c.requested));
    EXPECT_EQ(svd.rank(), c.rank);
    for (int j = 0; j < svd.rank(); ++j) EXPECT_NEAR(std::fabs(svd.reduced()[j * 5 + j]), s[j], 1e-12);
  }
  svdMatrix bad(5, 4);
  std::vector<double> copy = a;
  EXPECT_FALSE(bad.decompose(copy.data(), 'A', 'S', true));
  EXPECT_FALSE(bad.computePseudoInverse());  // no factors yet
  EXPECT_FALSE(bad.chooseRank(0));
  svdMatrix noU(5, 4);
  ASSERT_TRUE(noU.decompose(copy.data(), 'N', 'N', false));
  EXPECT_NEAR(noU.singularValues()[0], 10, 1e-12);
  EXPECT_FALSE(noU.computePseudoInverse());
}

TEST(CnvSvd, TangentFloorNanColumnAndFailures) {
  // A 6 x 3 log-normal matrix of rank 3 makes a small panel.
  Fixture normals(6, 3, {0.1, -0.2, 0.3, -0.4, 0.5, 0.2, 0.7, 0.1, -0.9, 0.0, 0.3, -0.1, 0.2, -0.6, 0.4, -0.5, 0.2, 0.1});
  std::unique_ptr<PanelOfNormals> panel = normals.m->buildPanel(2);
  EXPECT_EQ(panel->nEigen, 2);
  EXPECT_EQ(panel->nSingular, 3);

  // Column 0 without reads: mean 0, every ratio NaN, nothing floored. Column 1: one
  // zero under a positive mean floors before centring and stays out of the projection.
  Fixture sample(6, 2, {0, 4, 0, 0, 0, 8, 0, 4, 0, 8, 0, 4});
  std::unique_ptr<TangentResult> tn = tangentNormalize(*sample.m, *panel);
  // column 1: mean 28 / 6; its logs (4, 0, 8, 4, 8, 4) / mean have the median of log2(4 / mean)
  const double centre = std::log2(4 / (28.0 / 6));
  for (int32_t r = 0; r < 6; ++r) {
    EXPECT_TRUE(std::isnan(tn->normalized->get(r, 0))) << r;
    EXPECT_TRUE(std::isnan(tn->tangent->get(r, 0))) << r;
  }
  EXPECT_DOUBLE_EQ(tn->normalized->get(1, 1), kLogFloor - centre);
  EXPECT_DOUBLE_EQ(tn->normalized->get(2, 1), std::log2(8 / (28.0 / 6)) - centre);
  // betaHats = R+ Z with the floored element as 0
  std::vector<double> z(6);
  for (int32_t r = 0; r < 6; ++r) z[r] = r == 1 ? 0 : tn->normalized->get(r, 1);
  for (int32_t j = 0; j < 2; ++j) {
    double beta = 0;
    for (int32_t r = 0; r < 6; ++r) beta += panel->reducedPonPinv->get(j, r) * z[r];
    EXPECT_NEAR(tn->betaHats->get(j, 1), beta, 1e-12);
  }
  EXPECT_EQ(tn->input->get(2, 1), 8);

  Fixture shortSample(5, 1, {1, 2, 3, 4, 5});
  EXPECT_EQ(errorOf([&] { tangentNormalize(*shortSample.m, *panel); }), "Invalid matrix dimension.");
  Fixture flat(6, 3, std::vector<double>(18, 0.0));
  EXPECT_EQ(errorOf([&] { flat.m->buildPanel(-1); }), "Failed to perform SVD on the target coverage matrix.");
}

void writeValues(const std::string& path, const double* colMajor, int32_t rows, int32_t cols) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(f) << path;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c)
      std::fprintf(f, "%s%.17g", c ? " " : "", colMajor[static_cast<size_t>(c) * rows + r]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

// Both filters, the decomposition, both pseudo-inverses and the automatic rank of a
// seeded Poisson matrix against numpy.
TEST(CnvSvd, SeededNormalsAgainstNumpy) {
  TempDir dir;
  const std::string oracle = std::string("/usr/bin/python3 ") + GALVORIN_SOURCE_DIR + "/tests/algo/cnv/panel_oracle.py ";
  int status = 0;
  runCommand(oracle + "make " + dir.path() + " 78", &status);
  ASSERT_EQ(status, 0);
  std::unique_ptr<TargetWeightMatrix> m(TargetWeightMatrix::readTargetWeights(dir.file("normals.tsv"), false));
  ASSERT_EQ(m->cols(), 14);
  ::testing::internal::CaptureStderr();
  const std::vector<const CnvTarget*> allTargets = m->targets();
  std::vector<double> factors = TargetWeightMatrix::removeLowMedianTargets(*m, 25);
  std::unique_ptr<TargetWeightMatrix> counts(m->clone()), fnt(m->clone());
  m->filterForPanel(2, 5, 2.5, 0.1);
  std::string err = ::testing::internal::GetCapturedStderr();
  // the zero-heavy sample and target are among those removed
  EXPECT_NE(err.find("Removed 1 out of 14 samples with too many zeros"), std::string::npos) << err;
  writeValues(dir.file("factors.txt"), factors.data(), static_cast<int32_t>(factors.size()), 1);
  const int32_t rows = m->rows(), cols = m->cols();
  std::unique_ptr<double[]> a(m->toColumnMajorArray());
  writeValues(dir.file("log_normals.txt"), a.get(), rows, cols);

  std::unique_ptr<PanelOfNormals> panel = m->buildPanel(-1);
  ASSERT_EQ(panel->nTargets, rows);
  ASSERT_EQ(panel->nSamples, cols);
  ASSERT_EQ(panel->nSingular, std::min(rows, cols));
  const int32_t l = panel->nEigen;
  writeValues(dir.file("singular.txt"), panel->singularValues.get(), panel->nSingular, 1);
  writeValues(dir.file("pinv.txt"), panel->logNormalsPinv->data(), cols, rows);
  writeValues(dir.file("reduced.txt"), panel->reducedPon->data(), rows, l);
  writeValues(dir.file("reduced_pinv.txt"), panel->reducedPonPinv->data(), l, rows);
  {
    FILE* f = std::fopen(dir.file("rank.txt").c_str(), "w");
    std::fprintf(f, "%d\n", l);
    std::fclose(f);
  }
  // The panel's own normals (all of them, zero-heavy one included) against it.
  counts->reorderRows(m->targets());
  std::unique_ptr<TangentResult> tn = tangentNormalize(*counts, *panel);
  std::unique_ptr<double[]> c(counts->toColumnMajorArray()), t(tn->tangent->toColumnMajorArray());
  writeValues(dir.file("counts.txt"), c.get(), rows, counts->cols());
  writeValues(dir.file("tangent.txt"), t.get(), rows, counts->cols());

  std::unique_ptr<double[]> variances(tn->tangent->rowVariances(false));
  panel->targetVariances = std::move(variances);
  panel->targetFactors = factors;
  panel->fntMatrix = fnt.get();
  panel->logNormals = m.get();
  panel->rawTargets = allTargets;
  panel->write(dir.file("pon.h5"));
  EXPECT_EQ(errorOf([&] { panel->write(dir.file("no/such/dir/pon.h5")); }), "Failed to open Panel of Normals input file.");

  // Loaded back, the panel normalises the normals to the same bits.
  PanelOfNormals loaded;
  loaded.load(dir.file("pon.h5"));
  EXPECT_EQ(loaded.version, 6.0);
  EXPECT_EQ(loaded.nTargets, rows);
  EXPECT_EQ(loaded.nSamples, cols);
  EXPECT_EQ(loaded.nEigen, l);
  EXPECT_EQ(loaded.nSingular, panel->nSingular);
  EXPECT_EQ(loaded.targetFactors, factors);
  ASSERT_EQ(loaded.rawTargets.size(), allTargets.size());
  EXPECT_EQ(loaded.rawTargets[1]->start, allTargets[1]->start);
  EXPECT_EQ(loaded.rawTargets[1]->name, allTargets[1]->name);
  EXPECT_STREQ(loaded.logNormals->sampleNames()[0], m->sampleNames()[0]);
  EXPECT_EQ(loaded.fntMatrix->rows(), fnt->rows());
  EXPECT_EQ(loaded.fntMatrix->get(5, 3), fnt->get(5, 3));
  EXPECT_EQ(loaded.logNormals->get(7, 2), m->get(7, 2));
  std::unique_ptr<TangentResult> again = tangentNormalize(*counts, loaded);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < counts->cols(); ++c)
      ASSERT_EQ(again->tangent->get(r, c), tn->tangent->get(r, c)) << r << "," << c;

  testing_support::writeFile(dir.file("not.h5"), "contig\tstart\n");
  PanelOfNormals notPanel;
  EXPECT_EQ(errorOf([&] { notPanel.load(dir.file("not.h5")); }), "Failed to open Panel of Normals input file.");
  runCommand(oracle + "without " + dir.file("pon.h5") + " reduced_pon/axis1 " + dir.file("noaxis.h5"), &status);
  ASSERT_EQ(status, 0);
  PanelOfNormals noAxis;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(errorOf([&] { noAxis.load(dir.file("noaxis.h5")); }),
            "Failed to load panel target names from Panel of Normals input file.\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Dataset at /reduced_pon/axis1 is not found.\n");
  runCommand(oracle + "without " + dir.file("pon.h5") + " log_normals_singular_values/block0_values " +
                 dir.file("nosv.h5"), &status);
  ASSERT_EQ(status, 0);
  PanelOfNormals noSingular;
  noSingular.load(dir.file("nosv.h5"));  // a panel written by h5py in this layout
  EXPECT_EQ(noSingular.nSingular, -1);
  std::unique_ptr<TangentResult> third = tangentNormalize(*counts, noSingular);
  EXPECT_EQ(third->tangent->get(3, 4), tn->tangent->get(3, 4));

  std::string out = runCommand(oracle + "check " + dir.path(), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("checked"), std::string::npos) << out;

  // A byte flipped inside a matrix's data fails its checksum, naming file and dataset.
  for (const char* dataset : {"/log_normals/block0_values", "/reduced_pon_pinv/block0_values", "/target_factors/values"}) {
    const std::string damaged = dir.file("flipped.h5");
    std::filesystem::copy_file(dir.file("pon.h5"), damaged, std::filesystem::copy_options::overwrite_existing);
    haddr_t address = HADDR_UNDEF;
    hsize_t size = 0;
    {
      const hid_t f = H5Fopen(damaged.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
      const hid_t d = H5Dopen2(f, dataset, H5P_DEFAULT);
      const hsize_t origin[2] = {0, 0};
      unsigned mask = 0;
      ASSERT_GE(H5Dget_chunk_info_by_coord(d, origin, &mask, &address, &size), 0) << dataset;
      H5Dclose(d);
      H5Fclose(f);
    }
    ASSERT_GT(size, 8u) << dataset;
    std::string bytes = testing_support::readFile(damaged);
    bytes[address + size / 2] = static_cast<char>(bytes[address + size / 2] ^ 0x10);
    testing_support::writeFile(damaged, bytes);
    PanelOfNormals flipped;
    EXPECT_EQ(errorOf([&] { flipped.load(damaged); }).find("CNV: panel of normals " + damaged + ": dataset " +
                                                           dataset + " cannot be read (the file is damaged)"),
              0u)
        << errorOf([&] { PanelOfNormals again; again.load(damaged); });
  }
  // Datasets of other shapes than the panel's targets and samples: refused at load.
  panel->nTargets = rows - 1;
  panel->write(dir.file("short.h5"));
  PanelOfNormals shortVariances;
  EXPECT_EQ(errorOf([&] { shortVariances.load(dir.file("short.h5")); }),
            "CNV: panel of normals " + dir.file("short.h5") + ": dataset /target_variances/block0_values has " +
                std::to_string(rows - 1) + " targets where /log_normals/block0_values has " + std::to_string(rows) +
                " (the datasets do not belong together)");
}

// Tangent values by hand: 2^v of them are what the quarter medians compare.
TEST(CnvTangent, SuspiciousSamplesBlocksAndQuarters) {
  // chrA has three targets, chrB six: the first block is A0 A1 A2 B0 under chrA's name
  // (h 4, one target a quarter), the second B1..B5 (h 5: quarters start at 0, 1, 2, 3,
  // so B5 is in none).
  struct Shift {
    int32_t sample, target;
    double ratio;
  };
  const Shift shifts[] = {
      {1, 3, 1.5},   // B0: flagged under chrA's name
      {1, 6, 2.0},   // S1 already flagged: no second line
      {2, 1, 1.1},   // below 0.12
      {3, 8, 3.0},   // B5: in no quarter
      {4, 7, 0.5},   // B4: flagged under chrB
  };
  Fixture in(9, 5, std::vector<double>(45, 1.0));
  for (int32_t r = 0; r < 9; ++r) in.targets[r].contig = r < 3 ? "chrA" : "chrB";
  TangentResult result;
  result.tangent.reset(new RowMajorMatrix(9, 5));
  for (int32_t r = 0; r < 9; ++r)
    for (int32_t c = 0; c < 5; ++c) result.tangent->set(r, c, 0.0);
  for (const Shift& s : shifts) result.tangent->set(s.target, s.sample, std::log2(s.ratio));
  result.input.reset(in.m->clone());
  ::testing::internal::CaptureStderr();
  const std::vector<std::string> flagged = findSuspiciousSamples(result);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Sample #1 S1 is suspicious at contig chrA with partial median 0.5 larger than 0.12.\n"
            "Sample #4 S4 is suspicious at contig chrB with partial median -0.5 larger than 0.12.\n");
  EXPECT_EQ(flagged, (std::vector<std::string>{"S1", "S4"}));

  // A single flat sample is never flagged; a short list is never examined.
  Fixture flat(9, 1, std::vector<double>(9, 1.0));
  TangentResult one;
  one.tangent.reset(new RowMajorMatrix(9, 1));
  for (int32_t r = 0; r < 9; ++r) one.tangent->set(r, 0, 0.3);
  one.input.reset(flat.m->clone());
  EXPECT_TRUE(findSuspiciousSamples(one).empty());

  result.input->removeColumn(0);
  EXPECT_EQ(errorOf([&] { findSuspiciousSamples(result); }),
            "The number of targets in the input tangent normalization result does not match the number of samples");
}

// A sample against a panel: rows follow the panel, missing targets become zeros,
// factors divide by name (a zero factor gives zeros); the tangent files and the dump
// land under a prefix longer than 255 bytes.
TEST(CnvTangent, NormalizeAgainstPanelTangentFilesAndDump) {
  Fixture logNormals(5, 3, {0.1, -0.2, 0.3, -0.4, 0.2, 0.1, 0.3, 0.3, -0.5, 0.0, -0.1, 0.2, 0.25, -0.3, 0.05});
  Fixture fnt(6, 3, std::vector<double>(18, 1.0));
  std::unique_ptr<PanelOfNormals> panel = logNormals.m->buildPanel(-1);
  panel->logNormals = logNormals.m.get();
  panel->fntMatrix = fnt.m.get();
  panel->targetFactors = {2, 4, 0, 5, 10, 3};
  panel->rawTargets = fnt.m->targets();
  panel->targetVariances.reset(new double[5]{1, 2, 3, 4, 5});

  Fixture sample(4, 1, {30, 8, 99, 7});
  for (auto [r, name] : {std::pair<int, const char*>{0, "T3"}, {1, "T0"}, {2, "T9"}, {3, "T2"}})
    sample.targets[r].name = name;
  std::unique_ptr<TangentResult> got = normalizeAgainstPanel(*sample.m, *panel);
  EXPECT_EQ(sample.targetNames(), (std::vector<std::string>{"T0", "T1", "T2", "T3", "T4"}));
  Fixture expected(5, 1, {4, 0, 0, 6, 0});
  std::unique_ptr<TangentResult> want = tangentNormalize(*expected.m, *panel);
  ASSERT_EQ(got->tangent->rows(), 5);
  for (int32_t r = 0; r < 5; ++r) {
    EXPECT_EQ(got->input->get(r, 0), expected.m->get(r, 0)) << r;
    EXPECT_EQ(got->tangent->get(r, 0), want->tangent->get(r, 0)) << r;
  }
  // Mean 2: T0 is log2(4 / 2) = 1 and the three zero rows are floored, so the column
  // median is the floor.
  EXPECT_EQ(got->normalized->get(0, 0), 1 - kLogFloor);
  EXPECT_EQ(got->normalized->get(1, 0), 0.0);
  EXPECT_EQ(got->normalized->get(2, 0), 0.0);

  TempDir dir;
  const std::string folder = dir.path() + "/" + std::string(200, 'd');
  std::filesystem::create_directories(folder);
  const std::string prefix = folder + "/" + std::string(200, 'p');
  {
    DebugLevel debug(1);
    writeTangentResults(*got, prefix);
  }
  const std::string tn = readFile(prefix + ".tn.tsv");
  char first[32];
  std::snprintf(first, sizeof first, "%g\n", got->tangent->get(0, 0));
  EXPECT_EQ(tn.substr(0, tn.find('\n', tn.find('\n') + 1) + 1),
            std::string("contig\tstart\tstop\tname\tS0\nchr1\t1\t50\tT0\t") + first);
  std::unique_ptr<TargetWeightMatrix> back(TargetWeightMatrix::readTargetWeights(prefix + ".tn.tsv", true));
  ASSERT_EQ(back->rows(), 5);
  EXPECT_EQ(back->targets()[3]->start, 300u);
  EXPECT_NEAR(back->get(3, 0), got->tangent->get(3, 0), 1e-5 * std::fabs(got->tangent->get(3, 0)));
  EXPECT_EQ(readFile(prefix + ".betaHats.txt").size() > 0, true);
  EXPECT_EQ(readFile(prefix + ".preTangent.txt").substr(0, 30), tn.substr(0, 30));

  panel->dump(prefix);
  EXPECT_EQ(readFile(prefix + "_targetFactor.txt"), "2\n4\n0\n5\n10\n3\n");
  EXPECT_EQ(readFile(prefix + "_targetVar.txt"), "1\n2\n3\n4\n5\n");
  const std::string list = readFile(prefix + "_targetList.txt");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 6);
  EXPECT_EQ(list.substr(0, list.find('\n')), "chr1\t1\t50\tT0");
  EXPECT_EQ(readFile(prefix + "_logNormTargetList.txt"), list.substr(0, list.rfind("chr1\t501")));
  const std::string singular = readFile(prefix + "_singular.txt");
  EXPECT_EQ(std::count(singular.begin(), singular.end(), '\n'), panel->nSingular);
  for (const char* suffix : {"_inverse.txt", "_reduced_counts.txt", "_reduced_counts_inverse.txt", "_rawTargetList.txt"})
    EXPECT_FALSE(readFile(prefix + suffix).empty()) << suffix;
}

}  // namespace
}  // namespace cnv
}  // namespace galvorin
