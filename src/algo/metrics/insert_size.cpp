/*
 * Turns second-of-pair reads into insert-size histograms, one per pair orientation, and reduces
 * them to summary statistics and two output tables. addRead fills the histograms, merge adds those
 * of another object, and finalize derives the totals, the reporting threshold and the statistics
 * from them. finalize must come after the last merge, because it trims the histograms in place;
 * titles and lines come after it, since both choose their orientations through the pair counts and
 * threshold it sets. The algorithm class at the end parses the command line and supplies the
 * factory for the metric.
 */
#include "algo/metrics/insert_size.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "base/options.h"
#include "readdata/bam/read.h"

namespace galvorin {

namespace {

// Both arrays are indexed by PairOrientation, so their order must follow the enum. The column
// names carry their own leading tab because titles appends them to one string.
constexpr const char* kOrientationNames[3] = {"FR", "TANDEM", "RF"};
constexpr const char* kHistogramColumns[3] = {"\tAll_Reads.fr_count", "\tAll_Reads.tandem_count",
                                              "\tAll_Reads.rf_count"};

template <typename Key>
double medianOf(const std::map<Key, int64_t>& h) {
  int64_t n = 0;
  for (const auto& e : h) n += e.second;
  if (n <= 0) return 0;
  if (n == 1) return static_cast<double>(h.begin()->first);
  // Ranks, counted from 1, of the two middle values: n = 4 gives 2 and 3, n = 5 gives 3 twice. One
  // entry can satisfy both.
  const int64_t lo = (n + 1) / 2, hi = n / 2 + 1;
  int32_t a = 0, b = 0;
  bool haveA = false;
  int64_t sum = 0;
  for (const auto& e : h) {
    sum += e.second;
    if (!haveA && sum >= lo) {
      a = static_cast<int32_t>(e.first);
      haveA = true;
    }
    if (sum >= hi) {
      b = static_cast<int32_t>(e.first);
      break;
    }
  }
  return (static_cast<double>(a) + static_cast<double>(b)) * 0.5;
}

}  // namespace

double histogramMedian(const std::map<int32_t, int64_t>& h) { return medianOf(h); }
double histogramMedian(const std::map<double, int64_t>& h) { return medianOf(h); }

InsertSizeStats insertSizeStats(std::map<int32_t, int64_t>& h, double deviations) {
  InsertSizeStats s;
  for (const auto& e : h) s.readPairs += e.second;
  if (h.empty()) return s;
  s.minInsertSize = h.begin()->first;
  s.maxInsertSize = h.rbegin()->first;
  s.median = histogramMedian(h);
  std::map<double, int64_t> dev;
  // Sizes equally far below and above the median share a key, so 98 and 102 around 100 both count
  // under 2.
  for (const auto& e : h) dev[std::fabs(static_cast<double>(e.first) - s.median)] += e.second;
  s.medianAbsoluteDeviation = histogramMedian(dev);

  static const double kShares[10] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.99};
  // A window grows from the truncated median by one size on each side per step, and each share
  // records the first width that reaches it. For one pair at 100 and one at 103 the median is
  // 101.5 and the start 101; width 3 covers 100 to 102 and sets 10 to 50 %, width 5 covers 99 to
  // 103 and sets the rest.
  const int64_t m = static_cast<int64_t>(s.median);
  int64_t i = m, j = m, w = 1, sum = 0;
  const double n = static_cast<double>(s.readPairs);
  while (i >= s.minInsertSize || j <= s.maxInsertSize) {
    auto it = h.find(static_cast<int32_t>(i));
    if (it != h.end()) sum += it->second;
    // At the first step both ends are the same size, which must not be counted twice.
    if (i != j) {
      it = h.find(static_cast<int32_t>(j));
      if (it != h.end()) sum += it->second;
    }
    const double f = static_cast<double>(sum) / n;
    // Zero marks a share not reached yet; w starts at 1, so a recorded width is never zero.
    for (int p = 0; p < 9; ++p)
      if (s.widthOf[p] == 0 && f >= kShares[p]) s.widthOf[p] = w;
    if (f >= kShares[9]) {
      s.widthOf[9] = w;
      break;
    }
    --i;
    ++j;
    w += 2;
  }

  // Sizes equal to the cut stay. The cut is never below the truncated median, so at least the
  // lower middle value survives and count is not zero. With median 101.5 and deviation 1, ten
  // deviations give 111.
  const int32_t cut = static_cast<int32_t>(s.medianAbsoluteDeviation * deviations + s.median);
  h.erase(h.upper_bound(cut), h.end());
  double total = 0, count = 0;
  for (const auto& e : h) {
    total += static_cast<double>(e.first) * static_cast<double>(e.second);
    count += static_cast<double>(e.second);
  }
  s.mean = total / count;
  double squares = 0;
  for (const auto& e : h) {
    const double d = static_cast<double>(e.first) - s.mean;
    squares += static_cast<double>(e.second) * d * d;
  }
  s.standardDeviation = std::sqrt(squares / (count - 1));
  return s;
}

void InsertSizeMetric::addRead(const BAMRead* read, const std::string&, Locus) {
  const uint16_t f = read->flag;
  if (!(f & bamflag::kPaired)) return;
  // The first read is skipped so a pair counts once; QC-failed reads still count.
  constexpr uint16_t kSkip = bamflag::kUnmapped | bamflag::kMateUnmapped | bamflag::kRead1 | bamflag::kSecondary |
                             bamflag::kDuplicate | bamflag::kSupplementary;
  if (f & kSkip) return;
  // Size zero is dropped before it can enter a histogram or the pair totals.
  if (read->isize == 0) return;
  // Mates on one strand are TANDEM. A reverse read is FR when its forward mate starts before the
  // read's end: mate at 200, end at 350. A forward read has no such test and goes by the sign of
  // its insert size, positive meaning FR.
  int orientation;
  if (!(f & bamflag::kReverse) == !(f & bamflag::kMateReverse))
    orientation = kTandem;
  else if (f & bamflag::kReverse)
    orientation = static_cast<int64_t>(read->matePos) < static_cast<int64_t>(read->end) ? kFR : kRF;
  else
    orientation = read->isize > 0 ? kFR : kRF;
  ++histograms[orientation][std::abs(read->isize)];
}

// Adds histograms only, as the other fields are derived in finalize. An object of another metric
// type makes the cast throw std::bad_cast.
void InsertSizeMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const InsertSizeMetric&>(other);
  for (int k = 0; k < 3; ++k)
    for (const auto& e : o.histograms[k]) histograms[k][e.first] += e.second;
}

void InsertSizeMetric::reset() {
  for (auto& h : histograms) h.clear();
}

// Counts are taken before trimming, so reported() gives the same answer afterwards. Running it
// again would count the trimmed histograms.
void InsertSizeMetric::finalize() {
  totalPairs = 0;
  for (int k = 0; k < 3; ++k) {
    pairs[k] = 0;
    for (const auto& e : histograms[k]) pairs[k] += e.second;
    totalPairs += pairs[k];
  }
  // Truncated to whole pairs: 30 pairs give 1.5, hence 1, and an orientation needs 2. With no
  // pairs the strict comparison in reported() fails, so insertSizeStats never gets an empty
  // histogram here.
  threshold_ = static_cast<int64_t>(static_cast<double>(totalPairs) * minimumPct);
  for (int k = 0; k < 3; ++k)
    if (reported(k)) statistics[k] = insertSizeStats(histograms[k], deviations);
}

bool InsertSizeMetric::reported(int orientation) const { return pairs[orientation] > threshold_; }

void InsertSizeMetric::titles(std::vector<std::string>& out) const {
  std::string histogram = "insert_size";
  for (int k = 0; k < 3; ++k)
    if (reported(k)) histogram += kHistogramColumns[k];
  out.assign({"MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
              "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\t"
              "WIDTH_OF_30_PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\t"
              "WIDTH_OF_70_PERCENT\tWIDTH_OF_80_PERCENT\tWIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT",
              histogram});
}

// The two groups match the two titles: one statistics row per reported orientation, then one row
// per insert size.
void InsertSizeMetric::lines(std::vector<std::vector<std::string>>& out) const {
  out.assign(2, {});
  char buffer[4096];
  for (int k = 0; k < 3; ++k) {
    if (!reported(k)) continue;
    const InsertSizeStats& s = statistics[k];
    const auto& w = s.widthOf;
    std::snprintf(buffer, sizeof buffer,
                  "%lf\t%lf\t%d\t%d\t%lf\t%lf\t%ld\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld", s.median,
                  s.medianAbsoluteDeviation, s.minInsertSize, s.maxInsertSize, s.mean, s.standardDeviation,
                  static_cast<long>(s.readPairs), kOrientationNames[k], static_cast<long>(w[0]),
                  static_cast<long>(w[1]), static_cast<long>(w[2]), static_cast<long>(w[3]), static_cast<long>(w[4]),
                  static_cast<long>(w[5]), static_cast<long>(w[6]), static_cast<long>(w[7]), static_cast<long>(w[8]),
                  static_cast<long>(w[9]));
    out[0].push_back(buffer);
  }
  // Union of the sizes left in the reported histograms, in ascending order; an orientation lacking
  // a size prints 0, which keeps the columns aligned with the title.
  std::map<int32_t, bool> sizes;
  for (int k = 0; k < 3; ++k)
    if (reported(k))
      for (const auto& e : histograms[k]) sizes[e.first] = true;
  for (const auto& size : sizes) {
    std::string row = std::to_string(size.first);
    for (int k = 0; k < 3; ++k) {
      if (!reported(k)) continue;
      auto it = histograms[k].find(size.first);
      std::snprintf(buffer, sizeof buffer, "\t%ld", static_cast<long>(it == histograms[k].end() ? 0 : it->second));
      row += buffer;
    }
    out[1].push_back(row);
  }
}

namespace {

class InsertSizeMetricAlgo : public ReadMetricsAlgo {
 public:
  InsertSizeMetricAlgo(RunContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
    // The table holds just its terminator, so this algorithm takes no options of its own.
    static const OptionDescriptor kOptions[] = {{nullptr, 0, 0, nullptr}};
    OptionSet options(kOptions);
    if (printUsageInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                             "\t\t  --algo %s is_metrics\n\n",
                             options))
      return;
    buildHeader(argc, argv, false);
    int index = 0;
    if (options.parse(argc, argv, &index) != -1) throw std::invalid_argument(name_ + ": unknown option");
    const std::string out = positionalOutput(argc, argv);
    requireReferenceAndReads();
    openOutput(out);
    std::vector<std::unique_ptr<ReadMetricsFactory>> f;
    f.emplace_back(new InsertSizeMetricBuilder);
    setFactories(std::move(f));
  }
  ~InsertSizeMetricAlgo() override {}
};

// Nothing refers to this object by name; its constructor does the work during static
// initialization, hence the attribute.
[[maybe_unused]] TemplateAlgoBuilder<InsertSizeMetricAlgo> insertSizeMetricAlgo("InsertSizeMetricAlgo", "Metrics");

}  // namespace
}  // namespace galvorin
