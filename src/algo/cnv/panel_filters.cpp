// The two passes that turn the normals' read counts into the matrix a panel of normals
// is decomposed from.
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "algo/cnv/cnv_debug.h"
#include "algo/cnv/target_weight_matrix.h"

namespace galvorin {
namespace cnv {
namespace {

// Turns normalised coverage into centred log2 ratios, changing the matrix in place.
// removeLowMedianTargets comes first: it drops weakly covered targets, divides each remaining one
// by its median and returns those medians as factors. filterForPanel then removes samples and
// targets, fills zeros, clips the tails and takes logarithms; createPanel runs it on a clone so
// that the counts keep their samples and targets. Each step works on what the one before left, so
// reordering them changes the limits and the result. Code that writes rowData_ directly has to
// clear the flags of the cached medians.
const char kNoSamples[] = "All samples are removed. Cannot perform CNV PoN creation. Exiting.";
const char kNoTargets[] = "All target probes are removed. Cannot perform CNV PoN creation. Exiting.";

// Four significant digits below 1, three decimals otherwise, so that counts divided by
// column totals compare equal across runs whatever their last bits were.
double roundForMedian(double x) {
  // Scales x up to at least 1, rounds to three decimals and scales back. 0.0123456 becomes 1.23456
  // with scale 100, rounds to 1.235 and returns 0.01235. Values from 0 to 1e-10 skip this branch
  // and round to 0.
  if (x > 1e-10 && x < 1) {
    double scale = 1;
    while (x > 1e-10 && x < 1) {
      x *= 10;
      scale *= 10;
    }
    return std::round(1000 * x) / 1000 / scale;
  }
  return std::round(1000 * x) / 1000;
}

// The shared zero test of filterForPanel; its tolerance matches the lower limit in roundForMedian.
bool isZero(double x) { return std::fabs(x) < 1e-10; }

// Used for log lines, where a sample without a name prints as an empty string.
const char* nameOf(const std::vector<const char*>& names, size_t c) {
  return c < names.size() && names[c] ? names[c] : "";
}

}  // namespace

// The returned factors run parallel to the rows left in m. createPanel stores them with the panel
// as targetFactors.
std::vector<double> TargetWeightMatrix::removeLowMedianTargets(TargetWeightMatrix& m, double pct) {
  for (int32_t r = 0; r < m.rows_; ++r)
    for (int32_t c = 0; c < m.cols_; ++c) m.rowData_[r][c] = roundForMedian(m.rowData_[r][c]);
  m.rowMediansValid_ = m.columnMediansValid_ = false;
  m.computeMedians("all");
  // A copy, because the loop below looks medians up by the row numbers from before the removal.
  std::vector<double> medians = m.rowMedians_;
  const double threshold = medians.empty() ? std::nan("") : percentile(medians.data(), m.rows_, false, pct);
  if (cnvDebugLevel() >= 1) {
    std::fprintf(stderr, "Column medians: ");
    for (double v : m.columnMedians_) std::fprintf(stderr, "%g, ", v);
    std::fprintf(stderr, "\nRemoving targets with low medians (threshold = %g).\n", threshold);
  }
  std::vector<int32_t> low;
  for (int32_t r = 0; r < m.rows_; ++r) {
    // The difference is relative, with a tolerance of 1e-5, so a median equal to the threshold
    // stays. At a threshold of 0.002, 0.0019 gives -0.05 and is removed. At a threshold of 0,
    // medians of 0 or more give nan or infinity, and no row is removed.
    if ((medians[r] - threshold) / threshold < -1e-5) {
      if (cnvDebugLevel() >= 2) std::fprintf(stderr, "Remove target #%d with median = %g.\n", r, medians[r]);
      low.push_back(r);
    }
  }
  const unsigned long total = static_cast<unsigned long>(m.rows_);
  m.removeRows(low);
  std::fprintf(stderr, "Removed %lu out of %lu targets with low medians below threshold %g.\n",
               static_cast<unsigned long>(low.size()), total, threshold);
  if (m.rows_ == 0) throw std::runtime_error(kNoTargets);
  // Relies on removeRows keeping rowMedians_ in step with the remaining rows; the medians are not
  // recomputed here.
  std::vector<double> factors = m.rowMedians_;
  for (int32_t r = 0; r < m.rows_; ++r) {
    const double f = factors[r];
    // A row of 2, 4, 6 with median 4 becomes 0.5, 1, 1.5. A row whose median is 0 is set to 0
    // throughout, which avoids dividing by zero.
    for (int32_t c = 0; c < m.cols_; ++c) m.rowData_[r][c] = f == 0 ? 0 : m.rowData_[r][c] / f;
  }
  m.rowMediansValid_ = m.columnMediansValid_ = false;
  return factors;
}

// The four limits are percentages from 0 to 100. Throws when a filter leaves no samples or no
// targets.
void TargetWeightMatrix::filterForPanel(double maxZeroSamplePct, double maxZeroTargetPct,
                                        double outlierMedianPct, double truncatePct) {
  const int debug = cnvDebugLevel();

  // Samples with too many zeros.
  {
    // Rounded up, and the limit itself is allowed: 5 percent of 1010 targets is 50.5, so 51 zeros
    // pass and 52 remove the sample.
    const int zmax = static_cast<int>(std::ceil(maxZeroSamplePct * rows_ / 100));
    if (debug >= 1) std::fprintf(stderr, "Remove samples with too many zeros. Max # of zeros = %d.\n", zmax);
    std::vector<int32_t> drop;
    for (int32_t c = 0; c < cols_; ++c) {
      int zeros = 0;
      for (int32_t r = 0; r < rows_; ++r) zeros += isZero(rowData_[r][c]);
      if (zeros > zmax) {
        if (debug >= 2) std::fprintf(stderr, "Remove sample #%d with # of zeros = %d.\n", c, zeros);
        drop.push_back(c);
      }
    }
    const int examined = cols_;
    // Removes from the highest index down, so the indices still waiting stay correct. With 2 and 5
    // to drop, removing 2 first would shift the old column 5 to 4.
    for (auto it = drop.rbegin(); it != drop.rend(); ++it) removeColumn(*it);
    std::fprintf(stderr, "Removed %d out of %d samples with too many zeros (>%d).\n", static_cast<int>(drop.size()),
                 examined, zmax);
    if (cols_ == 0) throw std::runtime_error(kNoSamples);
  }

  // Targets with too many zeros.
  {
    // cols_ already excludes the samples dropped above, so their zeros no longer count against a
    // target.
    const int zmax = static_cast<int>(std::ceil(cols_ * maxZeroTargetPct / 100));
    if (debug >= 1) std::fprintf(stderr, "Remove targets with too many zeros. Max # of zeros = %d.\n", zmax);
    std::vector<int32_t> drop;
    for (int32_t r = 0; r < rows_; ++r) {
      int zeros = 0;
      for (int32_t c = 0; c < cols_; ++c) zeros += isZero(rowData_[r][c]);
      if (zeros > zmax) {
        if (debug >= 2) std::fprintf(stderr, "Remove target #%d with # of zeros = %d.\n", r, zeros);
        drop.push_back(r);
      }
    }
    const int examined = rows_;
    removeRows(drop);
    std::fprintf(stderr, "Removed %d out of %d targets with too many zeros (>%d).\n", static_cast<int>(drop.size()),
                 examined, zmax);
    if (rows_ == 0) throw std::runtime_error(kNoTargets);
  }

  // Samples with extreme medians.
  {
    computeMedians("column");
    std::vector<double> medians = columnMedians_;
    // Both bounds are taken before a sample is removed, and a median equal to a bound is kept.
    const double high = percentile(medians.data(), cols_, false, 100 - outlierMedianPct);
    const double low = percentile(medians.data(), cols_, false, outlierMedianPct);
    if (debug >= 1) std::fprintf(stderr, "Remove samples with extreme median (%g - %g).\n", low, high);
    std::vector<int32_t> drop;
    for (int32_t c = 0; c < cols_; ++c) {
      if (medians[c] < low || medians[c] > high) {
        if (debug >= 2)
          std::fprintf(stderr, "Remove sample #%d (%s) with median = %g.\n", c, nameOf(sampleNames_, c), medians[c]);
        drop.push_back(c);
      }
    }
    const int examined = cols_;
    for (auto it = drop.rbegin(); it != drop.rend(); ++it) removeColumn(*it);
    std::fprintf(stderr, "Removed %d out of %d samples with extreme medians (>%g or <%g).\n",
                 static_cast<int>(drop.size()), examined, high, low);
    if (cols_ == 0) throw std::runtime_error(kNoSamples);
  }

  // Zeros take their target's median over the samples that have reads there. A target
  // with no reads in any sample has no such median and keeps its zeros.
  {
    if (debug >= 1) std::fprintf(stderr, "Impute the elements of zero values with non-zero sample median.\n");
    int imputed = 0;
    std::unique_ptr<double[]> nonZero(new double[static_cast<size_t>(cols_)]);
    for (int32_t r = 0; r < rows_; ++r) {
      int64_t n = 0;
      for (int32_t c = 0; c < cols_; ++c)
        if (!isZero(rowData_[r][c])) nonZero[n++] = rowData_[r][c];
      // Nothing to fill when no value is zero, and nothing to fill from when all are.
      if (n == cols_ || n == 0) continue;
      // For a row of 0, 2, 4, 6 the median of 2, 4, 6 is 4, and the zero becomes 4.
      const double d = median(nonZero.get(), n, true);
      for (int32_t c = 0; c < cols_; ++c) {
        if (!isZero(rowData_[r][c])) continue;
        if (debug >= 2) std::fprintf(stderr, "Set element (%d, %d) %g -> %g.\n", r, c, rowData_[r][c], d);
        rowData_[r][c] = d;
        ++imputed;
      }
    }
    std::fprintf(stderr, "Imputed %d elements with row medians.\n", imputed);
  }

  // Truncate both tails.
  {
    // Widened before multiplying, because targets times samples can exceed 32 bits: 300000 x 10000
    // is 3,000,000,000.
    const int64_t n = static_cast<int64_t>(rows_) * cols_;
    std::unique_ptr<double[]> all(new double[static_cast<size_t>(n)]);
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < cols_; ++c) all[static_cast<int64_t>(r) * cols_ + c] = rowData_[r][c];
    // The bounds come from a flat copy of the whole matrix, imputed values included, so one pair
    // of limits applies to all targets and samples.
    const double low = percentile(all.get(), n, true, truncatePct);
    const double high = percentile(all.get(), n, true, 100 - truncatePct);
    if (debug >= 1) std::fprintf(stderr, "Truncate outlier elements (%g - %g).\n", low, high);
    int truncated = 0;
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < cols_; ++c) {
        double& x = rowData_[r][c];
        // Values on a bound stay as they are, and so does a nan, since both comparisons are false
        // for it.
        if (!(x > high) && !(x < low)) continue;
        const double to = x > high ? high : low;
        if (debug >= 2) std::fprintf(stderr, "Truncate element (%d, %d) %g -> %g\n", r, c, x, to);
        x = to;
        ++truncated;
      }
    }
    std::fprintf(stderr, "Truncated %d elements outside the bound [%g, %g].\n", truncated, low, high);
  }

  // log2 by column median, then centre on the median of the new column medians.
  rowMediansValid_ = columnMediansValid_ = false;
  // Computed again because imputing and clipping changed the values. A value of 1 in a column with
  // median 2 then becomes log2(0.5) = -1.
  computeMedians("column");
  if (debug >= 1) std::fprintf(stderr, "Normalize by column median and apply log_2.\n");
  for (int32_t r = 0; r < rows_; ++r)
    for (int32_t c = 0; c < cols_; ++c) rowData_[r][c] = std::log2(rowData_[r][c] / columnMedians_[c]);
  columnMediansValid_ = false;
  computeMedians("column");
  std::vector<double> medians = columnMedians_;
  // One number is subtracted from the whole matrix, so differences between samples and between
  // targets are preserved.
  const double centre = median(medians.data(), cols_, true);
  if (debug >= 1) std::fprintf(stderr, "subtract all matrix values with median of colMedians %g.\n", centre);
  for (int32_t r = 0; r < rows_; ++r)
    for (int32_t c = 0; c < cols_; ++c) rowData_[r][c] -= centre;
  rowMediansValid_ = columnMediansValid_ = false;
}

}  // namespace cnv
}  // namespace galvorin
