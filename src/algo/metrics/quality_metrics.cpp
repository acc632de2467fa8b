/*
 * Gathers per-read quality and base counts and turns them into tab-separated tables. A metric
 * takes reads through addRead, absorbs another object of its own type through merge, and gives its
 * text through titles and lines, which each fill one entry to agree with an nType of 1. The
 * per-cycle metrics keep the arrays of both read ends at the length of the longest counted read,
 * so one length serves for merging and printing. The configuration is held by pointer and must
 * outlive the metric. Quality yield also needs finalize, after the last merge and before printing.
 */
#include "algo/metrics/quality_metrics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <typeinfo>

#include "readdata/bam/read.h"

namespace galvorin {
namespace {

constexpr uint8_t kNoQual = 255;

bool isNoCall(char b) { return b == '.' || b == 'n' || b == 'N'; }
// Both bits must be set. A read with kRead2 but without kPaired is counted with the first-of-pair
// reads.
bool isSecondOfPair(uint16_t f) { return (f & (bamflag::kPaired | bamflag::kRead2)) == (bamflag::kPaired | bamflag::kRead2); }

// The separate declaration carries the attribute that lets the compiler check the arguments
// against the format.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // vsnprintf cuts longer text at 1023 characters and still terminates it; the rows made here are
  // a few numbers each.
  char buffer[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buffer, sizeof buffer, fmt, ap);
  va_end(ap);
  return buffer;
}

// A, C, G, T (either case) to 0..3, anything else to 4.
struct BaseCodes {
  uint8_t code[256];
  BaseCodes() {
    // The fill has to come first, as the lines after it overwrite the eight letters that have a
    // code of their own.
    std::fill(code, code + 256, 4);
    code['A'] = code['a'] = 0;
    code['C'] = code['c'] = 1;
    code['G'] = code['g'] = 2;
    code['T'] = code['t'] = 3;
  }
};
const BaseCodes kBaseCodes;

}  // namespace

bool selected(const ReadSelection& s, uint16_t f) {
  if (f & (bamflag::kSecondary | bamflag::kSupplementary)) return false;
  if (s.pfReadsOnly && (f & bamflag::kQcFail)) return false;
  if (s.alignedReadsOnly && (f & bamflag::kUnmapped)) return false;
  return true;
}

// Length and pointer are tested before byte 0 is read, so an empty read is never dereferenced.
bool hasQualities(const uint8_t* quals, int length) { return length > 0 && quals && quals[0] != kNoQual; }

// ------------------------------------------------------------------ mean quality by cycle

void MeanQualityByCycleMetric::grow(size_t n) {
  // The four vectors are resized together, so the size of one speaks for all. They never shrink
  // here; a shorter read leaves them alone.
  if (n <= counts_[0].size()) return;
  for (int e = 0; e < 2; ++e) {
    sums_[e].resize(n, 0.0);
    counts_[e].resize(n, 0);
  }
}

void MeanQualityByCycleMetric::addRead(const BAMRead* read, const std::string&, Locus) {
  const uint16_t f = read->flag;
  if (!selected(*config_, f)) return;
  // Counted before the checks below, so selected reads that are empty or lack qualities are
  // included in readCount.
  ++readCount_;
  // Leaving before grow keeps the vectors empty, and that emptiness is what titles and lines test
  // for in the OQ variant.
  if (config_->useOQ) return;
  const int n = read->length;
  if (n <= 0) return;
  // The table grows before the quality check, so a long read without qualities still adds cycles
  // to it.
  grow(static_cast<size_t>(n));
  const uint8_t* q = read->quals;
  if (!hasQualities(q, n)) return;
  const int e = isSecondOfPair(f) ? 1 : 0;
  const bool reverse = f & bamflag::kReverse;
  double* sums = sums_[e].data();
  int64_t* counts = counts_[e].data();
  for (int i = 0; i < n; ++i) {
    // A reverse read is stored back to front relative to sequencing: with n = 100, offset 0 goes
    // to index 99, printed as cycle 100.
    const int c = reverse ? n - 1 - i : i;
    sums[c] += q[i];
    ++counts[c];
  }
}

void MeanQualityByCycleMetric::merge(const ReadMetrics& other) {
  // The cast to a reference throws std::bad_cast if the other metric is of a different type, so
  // mismatched sets cannot be added up.
  const auto& o = dynamic_cast<const MeanQualityByCycleMetric&>(other);
  readCount_ += o.readCount_;
  // The other side may have seen longer reads. After this every index of o is valid here, and
  // cycles beyond o's length keep their values.
  grow(o.counts_[0].size());
  for (int e = 0; e < 2; ++e)
    for (size_t i = 0; i < o.counts_[e].size(); ++i) {
      sums_[e][i] += o.sums_[e][i];
      counts_[e][i] += o.counts_[e][i];
    }
}

void MeanQualityByCycleMetric::reset() {
  readCount_ = 0;
  for (int e = 0; e < 2; ++e) {
    sums_[e].clear();
    counts_[e].clear();
  }
}

void MeanQualityByCycleMetric::titles(std::vector<std::string>& out) const {
  if (!config_->useOQ)
    out.assign(1, "CYCLE\tMEAN_QUALITY\t");
  else
    out.assign(1, sums_[0].empty() ? "" : "CYCLE\tMEAN_ORIGINAL_QUALITY\t");
}

void MeanQualityByCycleMetric::lines(std::vector<std::vector<std::string>>& out) const {
  out.assign(1, {});
  if (config_->useOQ && sums_[0].empty()) return;
  std::vector<std::string>& t = out[0];
  const size_t L = counts_[0].size();
  for (size_t j = 0; j < L; ++j)
    t.push_back(format("%d\t%lf\t", static_cast<int>(j + 1), sums_[0][j] / static_cast<double>(counts_[0][j])));
  // The second block appears only if a second-of-pair read added a quality. With L = 100 its rows
  // are numbered 101 to 200.
  if (std::any_of(counts_[1].begin(), counts_[1].end(), [](int64_t c) { return c > 0; }))
    for (size_t k = 0; k < L; ++k)
      t.push_back(format("%d\t%lf\t", static_cast<int>(L + 1 + k), sums_[1][k] / static_cast<double>(counts_[1][k])));
}

// ------------------------------------------------------------------ quality distribution

void QualityDistributionMetric::addRead(const BAMRead* read, const std::string&, Locus) {
  const uint16_t f = read->flag;
  // With useOQ the read is dropped before readCount_ rises, and titles and lines rely on that zero
  // to leave the table empty.
  if (!selected(*config_, f) || config_->useOQ) return;
  ++readCount_;
  const int n = read->length;
  const uint8_t* q = read->quals;
  if (!hasQualities(q, n)) return;
  // The bases are fetched only when no-calls must be left out. The const_cast is there because
  // getBases is not a const method.
  const char* bases = config_->includeNoCalls ? nullptr : const_cast<BAMRead*>(read)->getBases();
  for (int i = 0; i < n; ++i) {
    // The check also keeps the index inside the histogram's 128 bins.
    if (q[i] >= kBins) continue;  // no such quality in a valid record
    if (bases && isNoCall(bases[i])) continue;
    ++histogram_[q[i]];
  }
}

void QualityDistributionMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const QualityDistributionMetric&>(other);
  readCount_ += o.readCount_;
  for (int q = 0; q < kBins; ++q) histogram_[q] += o.histogram_[q];
}

void QualityDistributionMetric::reset() {
  histogram_.fill(0);
  readCount_ = 0;
}

void QualityDistributionMetric::titles(std::vector<std::string>& out) const {
  if (!config_->useOQ)
    out.assign(1, "QUALITY\tCOUNT_OF_Q\t");
  else
    out.assign(1, readCount_ > 0 ? "QUALITY\tCOUNT_OF_OQ\t" : "");
}

void QualityDistributionMetric::lines(std::vector<std::vector<std::string>>& out) const {
  out.assign(1, {});
  if (config_->useOQ && readCount_ == 0) return;
  // The bin index is the quality itself, so rows come out in rising order, and qualities that
  // never occurred get no row.
  for (int q = 0; q < kBins; ++q)
    if (histogram_[q] > 0)
      out[0].push_back(format("%lu\t%ld\t", static_cast<unsigned long>(q), static_cast<long>(histogram_[q])));
}

// ------------------------------------------------------------------ base distribution by cycle

void BaseDistributionByCycleMetric::grow(size_t n) {
  // All vectors of both ends share one length, so totals_[0] can stand for the rest.
  if (n <= totals_[0].size()) return;
  for (int e = 0; e < 2; ++e) {
    for (auto& b : bases_[e]) b.resize(n, 0.0);
    totals_[e].resize(n, 0);
  }
}

void BaseDistributionByCycleMetric::addRead(const BAMRead* read, const std::string&, Locus) {
  const uint16_t f = read->flag;
  if (!selected(*config_, f)) return;
  ++readTotal_;
  const int n = read->length;
  if (n <= 0) return;
  grow(static_cast<size_t>(n));
  const char* b = const_cast<BAMRead*>(read)->getBases();
  const int e = isSecondOfPair(f) ? 1 : 0;
  const bool reverse = f & bamflag::kReverse;
  for (int i = 0; i < n; ++i) {
    const int c = reverse ? n - 1 - i : i;
    // char may be signed, so the cast keeps the table index within 0 to 255. Anything but A, C, G
    // and T lands in the fifth column, printed as PCT_N.
    bases_[e][kBaseCodes.code[static_cast<unsigned char>(b[i])]][c] += 1;
    // Rises with exactly one of the five base counts, so the total is their sum and a cycle's
    // percentages add up to 100.
    ++totals_[e][c];
  }
}

void BaseDistributionByCycleMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const BaseDistributionByCycleMetric&>(other);
  readTotal_ += o.readTotal_;
  grow(o.totals_[0].size());
  for (int e = 0; e < 2; ++e)
    for (size_t i = 0; i < o.totals_[e].size(); ++i) {
      for (int k = 0; k < 5; ++k) bases_[e][k][i] += o.bases_[e][k][i];
      totals_[e][i] += o.totals_[e][i];
    }
}

void BaseDistributionByCycleMetric::reset() {
  readTotal_ = 0;
  for (int e = 0; e < 2; ++e) {
    for (auto& b : bases_[e]) b.clear();
    totals_[e].clear();
  }
}

void BaseDistributionByCycleMetric::titles(std::vector<std::string>& out) const {
  out.assign(1, "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N");
}

void BaseDistributionByCycleMetric::lines(std::vector<std::vector<std::string>>& out) const {
  out.assign(1, {});
  const size_t C = totals_[0].size();
  if (C == 0) return;
  std::vector<std::string>& t = out[0];
  t.reserve(2 * C);
  auto block = [&](int e, size_t first) {
    for (size_t k = 0; k < C; ++k) {
      const double total = static_cast<double>(totals_[e][k]);
      // 30 of 120 bases at a cycle give 25 percent.
      auto pct = [&](int b) { return 100.0 * bases_[e][b][k] / total; };
      t.push_back(format("%d\t%d\t%lf\t%lf\t%lf\t%lf\t%lf\t", e + 1, static_cast<int>(first + k), pct(0), pct(1),
                         pct(2), pct(3), pct(4)));
    }
  };
  block(0, 1);
  // With C = 150 the second-of-pair rows run from 151 to 300; without such reads the block is left
  // out.
  if (std::any_of(totals_[1].begin(), totals_[1].end(), [](int64_t c) { return c > 0; })) block(1, C + 1);
}

// ------------------------------------------------------------------ quality yield

void QualityYieldMetric::addRead(const BAMRead* read, const std::string&, Locus) {
  const uint32_t f = read->combinedFlag();
  if (!config_->includeSecondary && (f & bamflag::kSecondary)) return;
  if (!config_->includeSupplementary && (f & bamflag::kSupplementary)) return;
  // A negative length counts as 0, so it cannot lower the base totals.
  const int64_t n = read->length > 0 ? read->length : 0;
  const bool pf = !(f & bamflag::kQcFail);
  ++c_[kTotalReads];
  c_[kTotalBases] += n;
  if (pf) {
    ++c_[kPfReads];
    c_[kPfBases] += n;
  }
  const uint8_t* q = read->quals;
  if (!hasQualities(q, static_cast<int>(n))) return;
  int64_t sum = 0, q20 = 0, q30 = 0;
  for (int64_t i = 0; i < n; ++i) {
    sum += q[i];
    q20 += q[i] >= 20;
    q30 += q[i] >= 30;
  }
  // This column holds the plain sum of qualities until finalize divides it by 20.
  c_[kQ20Yield] += sum;
  c_[kQ20Bases] += q20;
  c_[kQ30Bases] += q30;
  if (pf) {
    c_[kPfQ20Yield] += sum;
    c_[kPfQ20Bases] += q20;
    c_[kPfQ30Bases] += q30;
  }
}

void QualityYieldMetric::merge(const ReadMetrics& other) {
  const auto& o = dynamic_cast<const QualityYieldMetric&>(other);
  for (int i = 0; i < kColumns; ++i)
    if (i != kReadLength) c_[i] += o.c_[i];
}

void QualityYieldMetric::reset() { c_.fill(0); }

void QualityYieldMetric::finalize() {
  // Integer division: 301 bases in 3 reads give 100. Without reads the column is 0 instead of a
  // division by zero.
  c_[kReadLength] = c_[kTotalReads] ? c_[kTotalBases] / c_[kTotalReads] : 0;
  // Dividing after the merges keeps the remainders: two shards with sums of 30 give 60 / 20 = 3,
  // where dividing each first would give 1 + 1 = 2. It works in place, so it must run once per set
  // of counts.
  c_[kQ20Yield] /= 20;
  c_[kPfQ20Yield] /= 20;
}

// The titles follow the order of the Column enum, because lines prints the array from front to
// back. A new column has to go into both at the same place.
void QualityYieldMetric::titles(std::vector<std::string>& out) const {
  out.assign(1,
             "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
             "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD");
}

void QualityYieldMetric::lines(std::vector<std::vector<std::string>>& out) const {
  std::string l;
  for (int64_t v : c_) l += format("%ld\t", static_cast<long>(v));
  out.assign(1, std::vector<std::string>{l});
}

}  // namespace galvorin
