// ContaminationAssessment::finish: the global checks, then per category the base total,
// the sort by p, trimming, the bin sums, the maximum bin and the 95% interval, written as
// one row of the table.
#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/somatic/contamination/contamination_assessment.h"
#include "base/error_catalog.h"
#include "base/logger.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace {

// Turns the merged per-site records into one table row per category. finish writes the header,
// picks a status if an earlier stage left nothing to work with, and otherwise runs
// estimateCategory on each category. That function checks the base total, calls estimateRecords
// for the bin sums and the interval, and frees the records whatever the outcome. Bins run opposite
// to contamination: bin 0 stands for 100 percent, so the low end of the interval comes from the
// highest bin.
Logger logger("ContaminationAssessment");

void printRecord(const char* lead, const contamination::ContaminationData& d) {
  std::fprintf(stderr, "%s{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, p=%1.13f}\n", lead, d.contig,
               static_cast<int>(d.pos + 1), static_cast<unsigned long>(d.basesMatching),
               static_cast<unsigned long>(d.basesMismatching), d.p);
}

}  // namespace

namespace contamination {

// The order here, with width ahead of low and high, has to match the row built in
// estimateCategory.
const char* const kTableHeader =
    "name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\tconfidence_interval_95_low\t"
    "confidence_interval_95_high\tsites\n";
const char* const kBaseReportHeader =
    "lane\tchrom\tposition\trs_id\tref\tfreq_major_allele\tfreq_minor_allele\tgeli_gt\tmaf\tmajor_allele_counts\t"
    "minor_allele_counts\ta_counts\tc_counts\tg_counts\tt_counts\n";

// Trims from the front while p is at least trimThresh, up to floor(size * trimFrac) records, so
// the input must be sorted by falling p. With 250 records and 0.01 at most 2 go; if only the first
// reaches the threshold, 1 goes. A negative or NaN fraction trims nothing, and one above 1 is
// capped at the list size.
size_t trimCount(const std::vector<ContaminationData*>& sorted, double trimFrac, double trimThresh) {
  const double limit = std::floor(static_cast<double>(sorted.size()) * trimFrac);
  const int64_t m = limit >= 1 ? static_cast<int64_t>(std::min(limit, static_cast<double>(sorted.size()))) : 0;
  size_t t = 0;
  while (static_cast<int64_t>(t) < m && sorted[t]->p >= trimThresh) ++t;
  return t;
}

// Widens from the maximum bin until the bins inside hold 0.95. The side to grow is chosen by
// comparing the two edge bins already inside; ties go to the lower index. For 0.1, 0.2, 0.4, 0.25,
// 0.05 and mi = 2 the range grows to 1..2, 1..3, 1..4 and 0..4.
void intervalBins(const std::vector<double>& P, size_t mi, size_t& lo, size_t& hi) {
  const size_t n = P.size();
  lo = hi = mi;
  double w = P[mi];
  // One bin already holds enough, but a neighbour is added so that the width is not zero. Bin mi -
  // 1 is the side of higher contamination. With mi = 0 the range 0..1 needs at least two bins.
  if (w >= 0.95) {
    if (mi > 0) {
      lo = mi - 1;
      hi = mi;
    } else {
      lo = 0;
      hi = 1;
    }
    return;
  }
  while (w < 0.95) {
    if (lo == 0) {
      // Both ends are reached with less than 0.95 gathered, so no interval exists.
      if (hi + 1 >= n) throw std::runtime_error("error in compute contanmination error bar");
      ++hi;
      w += P[hi];
    } else if (hi + 1 >= n) {
      --lo;
      w += P[lo];
    } else if (P[lo] < P[hi]) {
      ++hi;
      w += P[hi];
    } else {
      --lo;
      w += P[lo];
    }
  }
}

Estimate estimateRecords(std::vector<ContaminationData*>& records, const EstimateSettings& s) {
  Estimate out;
  const size_t n = static_cast<size_t>(s.bins);
  // Reorders the caller's vector. Records with equal p keep their order, so the same input order
  // trims the same records.
  std::stable_sort(records.begin(), records.end(),
                   [](const ContaminationData* a, const ContaminationData* b) { return a->p > b->p; });
  out.trimmed = trimCount(records, s.trimFrac, s.trimThresh);
  if (s.debug) {
    for (size_t i = 0; i < out.trimmed; ++i) {
      const ContaminationData& d = *records[i];
      const double total = static_cast<double>(d.basesMatching + d.basesMismatching);
      std::fprintf(stderr,
                   "Trimming ContaminationData{site=%s:%d, basesMatching=%lu, basesMismatching=%lu, "
                   "mismatchFraction=%1.1f, p=%1.13f} with p(f>=0.5) >= %1.2f with a value of  %1.13f\n",
                   d.contig, static_cast<int>(d.pos + 1), static_cast<unsigned long>(d.basesMatching),
                   static_cast<unsigned long>(d.basesMismatching), static_cast<double>(d.basesMismatching) / total, d.p,
                   s.trimThresh, d.p);
    }
  }
  std::vector<double> S(n, 0.0);
  for (size_t i = out.trimmed; i < records.size(); ++i) {
    const ContaminationData& d = *records[i];
    const double* L = d.logLik.data();
    const size_t m = std::min(n, d.logLik.size());
    // Adding logs multiplies the likelihoods of the sites, treating them as independent.
    for (size_t j = 0; j < m; ++j) S[j] += L[j];
    ++out.used;
    if (s.debug) printRecord("accumulate ", d);
  }
  size_t mi = 0;
  // The strict comparison keeps the lowest index on a tie, which is the highest contamination.
  for (size_t j = 1; j < n; ++j)
    if (S[j] > S[mi]) mi = j;
  std::vector<double> P(n);
  double sum = 0;
  for (size_t j = 0; j < n; ++j) {
    // Scaled by the maximum before exp: a sum such as -5000 would underflow to 0 in each bin,
    // whereas now the best bin is exactly 1 and sum cannot be 0.
    P[j] = std::exp(S[j] - S[mi]);
    sum += P[j];
  }
  for (size_t j = 0; j < n; ++j) P[j] /= sum;
  if (s.debug) {
    std::fprintf(stderr, "total=%3.6f maxIndex=%lu normalized bins:\n", sum, static_cast<unsigned long>(mi));
    for (size_t j = 0; j < n; ++j) std::fprintf(stderr, "%3.6f\t", P[j]);
    std::fprintf(stderr, "\n");
  }
  intervalBins(P, mi, out.lo, out.hi);
  out.maxIndex = mi;
  const double D = 100.0 / static_cast<double>(n);
  // Same scale as c = 1 - j / n in SiteTerms, in percent. With 101 bins and mi = 98 this is 3 *
  // 0.990 = 2.970; lo = 97 and hi = 99 give low 1.980, high 3.960 and width 1.980. The smallest
  // value possible is one bin width, not 0.
  out.contamination = static_cast<double>(n - mi) * D;
  out.low = static_cast<double>(n - out.hi) * D;
  out.high = static_cast<double>(n - out.lo) * D;
  out.width = static_cast<double>(out.hi - out.lo) * D;
  return out;
}

}  // namespace contamination

using namespace contamination;

void ContaminationAssessment::estimateCategory(size_t k) {
  std::vector<ContaminationData*>& records = total_->siteData[k];
  const char* name = categoryName(k);
  if (records.empty()) {
    logger.warn("no valid sites for category %s", name);
    return;
  }
  // 64 bits: a deep whole-genome category passes 2^31 bases.
  int64_t bases = 0;
  // basesOther is left out, so bases that are neither population allele do not help reach the
  // minimum.
  for (const ContaminationData* d : records) bases += d->basesMatching + d->basesMismatching;
  auto release = [&records] {
    for (ContaminationData* d : records) delete d;
    records.clear();
  };
  if (bases < settings_.minBaseCount) {
    logger.warn("cnt of total valid bases (%lld) is smaller than %d for category %s", static_cast<long long>(bases),
                settings_.minBaseCount, name);
    release();
    return;
  }
  const bool debug = (dbglevel_ & 2) != 0;
  if (debug) {
    std::fprintf(stderr, "site_results:\n");
    for (const ContaminationData* d : records) printRecord("", *d);
  }
  EstimateSettings es;
  es.trimFrac = settings_.trimFrac;
  es.trimThresh = settings_.trimThresh;
  es.bins = settings_.bins;
  es.debug = debug;
  Estimate e;
  try {
    // Can throw from intervalBins; the records are plain pointers, so they must be released before
    // the exception passes on.
    e = estimateRecords(records, es);
  } catch (...) {
    release();
    throw;
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, "\t%3.3f\t%3.3f\t%3.3f\t%3.3f\t%d\n", e.contamination, e.width, e.low, e.high,
                static_cast<int>(e.used));
  // buf starts with a tab and ends the line; population_fit gets the fixed text n/a.
  const std::string row = std::string(name) + "\t" + settings_.population + "\tn/a" + buf;
  std::fputs(row.c_str(), out_.stream());
  if (debug) std::fputs(row.c_str(), stderr);
  ++rowsWritten_;
  release();
}

void ContaminationAssessment::closeBaseReport() {
  if (!baseReport_.isOpen()) return;
  if (!baseReport_.close())
    throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", name_.c_str(),
                                         settings_.baseReport.c_str(), std::strerror(errno)));
  // Comes after the checked close, since buffered output can still fail while closing.
  baseReport_.commit();
}

void ContaminationAssessment::finish() {
  if (!total_) return;  // help mode, or prepare never ran
  if (!out_.open(output_))
    throw std::runtime_error(
        formatError("%s: Failed to open file %s: %s\n", name_.c_str(), output_.c_str(), std::strerror(errno)));
  std::fputs(kTableHeader, out_.stream());
  // Runs without usable data keep the header only and record their status; the
  // driver ends the run with it once everything else has finished.
  if (total_->populationSites == 0) {
    logger.warn("no valid site having variant for population %s", settings_.population.c_str());
    status_ = 1;
  } else if (total_->homAltSites == 0) {
    logger.warn("no valid hom variant site from genotype vcf");
    status_ = 2;
  } else if (total_->coveredSites == 0) {
    logger.warn("no valid site with enough read coverage");
    status_ = 3;
  } else {
    for (size_t k = 0; k < total_->siteData.size(); ++k) estimateCategory(k);
  }
  if (!out_.close())
    throw std::runtime_error(
        formatError("%s: Failed to close file %s: %s\n", name_.c_str(), output_.c_str(), std::strerror(errno)));
  out_.commit();
  // Sites were covered, yet each category was empty or below the base minimum.
  if (status_ == 0 && rowsWritten_ == 0) status_ = 4;
  closeBaseReport();
  // With total_ gone, a second call returns at once.
  total_.reset();
  popVcf_.reset();
  gtVcf_.reset();
}

}  // namespace galvorin
