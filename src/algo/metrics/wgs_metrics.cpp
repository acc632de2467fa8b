#include "algo/metrics/wgs_metrics.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "algo/algo.h"
#include "algo/metrics/het_sampler_internal.h"
#include "algo/metrics/wgs_count_internal.h"
#include "algo/metrics/metric_text_file.h"
#include "base/coop.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/random48.h"
#include "base/timers.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "readdata/reference/interval.h"

namespace galvorin {

const int kWgsThresholds[kWgsThresholdCount] = {1, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 90, 100};

// ------------------------------------------------------------------ statistics

void WgsCoverageStats::clear() {
  *this = WgsCoverageStats();
}

namespace {

void addHistogram(std::vector<int64_t>& into, const std::vector<int64_t>& from) {
  if (into.size() < from.size()) into.resize(from.size(), 0);
  for (size_t i = 0; i < from.size(); ++i) into[i] += from[i];
}

// The value at rank r (from 1) of a histogram given as ascending (key, count) pairs.
template <typename Pairs>
double atRank(const Pairs& pairs, int64_t r) {
  int64_t seen = 0;
  for (const auto& kc : pairs) {
    seen += kc.second;
    if (seen >= r) return static_cast<double>(kc.first);
  }
  return 0;
}

}  // namespace

void WgsCoverageStats::add(const WgsCoverageStats& o) {
  territory += o.territory;
  excMapq += o.excMapq;
  excDupe += o.excDupe;
  excUnpaired += o.excUnpaired;
  excBaseq += o.excBaseq;
  excOverlap += o.excOverlap;
  excCapped += o.excCapped;
  for (int t = 0; t < kWgsThresholdCount; ++t) pctAtLeast[t] += o.pctAtLeast[t];
  addHistogram(baseQualityHistogram, o.baseQualityHistogram);
  addHistogram(unfilteredDepthHistogram, o.unfilteredDepthHistogram);
  addHistogram(depthHistogram, o.depthHistogram);
}

void WgsCoverageStats::finalize(const WgsMetricsParam& param, thread_coop* pool) {
  double bases = 0;  // high-quality bases counted, at most the cap per position
  int64_t n = 0;
  for (size_t k = 0; k < depthHistogram.size(); ++k) {
    bases += static_cast<double>(k) * static_cast<double>(depthHistogram[k]);
    n += depthHistogram[k];
  }
  const double excluded = excMapq + excDupe + excUnpaired + excBaseq + excOverlap + excCapped;
  const double all = bases + excluded;
  if (territory == 0) {
    // Nothing was walked, yet excluded reads may have been seen: their counts are
    // still shown as fractions, never as raw counts.
    const double f = all > 0 ? 1 / all : 0;
    excTotal = excluded * f;
    excMapq *= f, excDupe *= f, excUnpaired *= f, excBaseq *= f, excOverlap *= f, excCapped *= f;
    return;
  }
  const double dn = static_cast<double>(n);
  meanCoverage = bases / dn;
  double squares = 0;
  for (size_t k = 0; k < depthHistogram.size(); ++k) {
    const double d = static_cast<double>(k) - meanCoverage;
    squares += static_cast<double>(depthHistogram[k]) * d * d;
  }
  sdCoverage = std::sqrt(squares / (dn - 1));

  std::vector<std::pair<size_t, int64_t>> depths;
  for (size_t k = 0; k < depthHistogram.size(); ++k) depths.emplace_back(k, depthHistogram[k]);
  const bool odd = n % 2 == 1;
  const int64_t lowRank = odd ? (n + 1) / 2 : n / 2;
  const int64_t highRank = odd ? lowRank : n / 2 + 1;
  medianCoverage = (atRank(depths, lowRank) + atRank(depths, highRank)) / 2;

  std::map<double, int64_t> deviations;
  for (size_t k = 0; k < depthHistogram.size(); ++k)
    deviations[std::fabs(static_cast<double>(k) - medianCoverage)] += depthHistogram[k];
  if (n == 1) {
    madCoverage = deviations.begin()->first;
  } else {
    madCoverage = (std::trunc(atRank(deviations, lowRank)) + std::trunc(atRank(deviations, highRank))) / 2;
  }

  excTotal = excluded / all;
  excMapq /= all, excDupe /= all, excUnpaired /= all, excBaseq /= all, excOverlap /= all, excCapped /= all;
  for (double& p : pctAtLeast) p /= static_cast<double>(territory);

  int64_t q = 0, u = 0;
  for (int64_t c : baseQualityHistogram) q += c;
  for (int64_t c : unfilteredDepthHistogram) u += c;
  if (q == 0 || u == 0) return;
  std::vector<double> qd, dd;
  for (int64_t c : baseQualityHistogram) qd.push_back(static_cast<double>(c) / static_cast<double>(q));
  for (int64_t c : unfilteredDepthHistogram) dd.push_back(static_cast<double>(c) / static_cast<double>(u));
  hetSnpSensitivity = estimateHetSensitivity(qd, dd, param.sample_size, 3.0, pool);
  hetSnpQ = std::round(-10 * std::log10(1 - hetSnpSensitivity));
}

std::string formatGeneral5(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5g", v);
  return text;
}

std::string WgsCoverageStats::table(bool withBaseQualities) const {
  std::string out =
      "GENOME_TERRITORY\tMEAN_COVERAGE\tSD_COVERAGE\tMEDIAN_COVERAGE\tMAD_COVERAGE\tPCT_EXC_MAPQ\tPCT_EXC_DUPE\t"
      "PCT_EXC_UNPAIRED\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_CAPPED\tPCT_EXC_TOTAL\tPCT_1X\tPCT_5X\tPCT_10X\t"
      "PCT_15X\tPCT_20X\tPCT_25X\tPCT_30X\tPCT_40X\tPCT_50X\tPCT_60X\tPCT_70X\tPCT_80X\tPCT_90X\tPCT_100X\t"
      "HET_SNP_SENSITIVITY\tHET_SNP_Q\t\n";
  out += std::to_string(territory) + '\t';
  std::vector<double> values{meanCoverage, sdCoverage, medianCoverage, madCoverage, excMapq,  excDupe,
                             excUnpaired,  excBaseq,   excOverlap,     excCapped,   excTotal};
  values.insert(values.end(), pctAtLeast, pctAtLeast + kWgsThresholdCount);
  values.push_back(hetSnpSensitivity);
  values.push_back(hetSnpQ);
  for (double v : values) out += formatGeneral5(v) + '\t';
  out += "\n\n";
  out += withBaseQualities ? "coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t\n"
                           : "coverage\thigh_quality_coverage_count\t\n";
  for (size_t i = 0; i < depthHistogram.size(); ++i) {
    out += std::to_string(i) + '\t' + std::to_string(depthHistogram[i]);
    if (withBaseQualities)
      out += '\t' + std::to_string(i < baseQualityHistogram.size() ? baseQualityHistogram[i] : 0);
    out += '\n';
  }
  return out;
}

// ------------------------------------------------------------------ sensitivity model
//
// The model draws S x N quality indexes from one seeded generator by rejection: an
// attempt takes four generator steps (u1 picks the index, u2 tests its weight), and a
// draw is the first accepted attempt from where the previous draw stopped, or 0 after
// 600 rejected attempts. Whether an attempt is accepted depends on its own four steps
// only, and attempt j always starts at step 4 j. So the attempts are judged in blocks
// in parallel, each block's generator jumped to its first step (Random48::discard),
// and one thread then walks the accepted attempts in order to make the draws: the same
// draws, in the same order, as one generator drawing one after the other.
//
//   attempts:  0 1 2 3 4 5 6 7 8 9 ...     (x accepted, . rejected)
//              . . x . . . x x . . ...
//   draws:         ^2      ^6 ^7 ...        each from the first x at or after the end
//                                           of the previous one, within 600 attempts

// An attempt's four generator steps are each computed straight from the state before
// them (x -> A_k x + C_k, the k-step map), not one after the other: four independent
// multiplications instead of a chain of four, the same values as Random48::nextDouble.
uint32_t judgeAttemptsScalar(const double* weight, size_t size, uint64_t x, uint32_t first, uint32_t count,
                             uint64_t* out) {
  constexpr HetSteps s;
  constexpr uint64_t m = kHetMask;
  const double length = static_cast<double>(size);
  // Every attempt is written and only an accepted one kept (n moves on): whether one is
  // accepted is a coin the branch predictor cannot learn.
  uint32_t n = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t x1 = (x * s.a[0] + s.c[0]) & m, x2 = (x * s.a[1] + s.c[1]) & m;
    const uint64_t x3 = (x * s.a[2] + s.c[2]) & m, x4 = (x * s.a[3] + s.c[3]) & m;
    x = x4;
    // nextDouble: next(26) = the top 26 bits, shifted up 27, plus next(27).
    const double u1 = static_cast<double>(static_cast<int64_t>(((x1 >> 22) << 27) + (x2 >> 21))) * 0x1.0p-53;
    const double u2 = static_cast<double>(static_cast<int64_t>(((x3 >> 22) << 27) + (x4 >> 21))) * 0x1.0p-53;
    const size_t i = static_cast<size_t>(u1 * length);
    out[n] = (first + k) | (static_cast<uint64_t>(i) << 32);
    n += weight[i] > u2;
  }
  return n;
}

namespace {

constexpr int kDrawAttempts = 600;
constexpr uint32_t kBlockAttempts = 1u << 18;  // about a million generator steps

// The sampler's weights: w[i] = Q[i] / m with m the largest entry (at least 0).
std::vector<double> samplerWeights(const std::vector<double>& q) {
  double m = 0;
  for (double v : q) m = std::max(m, v);
  std::vector<double> w(q);
  for (double& x : w) x /= m;
  return w;
}

// An accepted attempt: its place in its block (low half) and the quality index it
// draws (high half), as the kernels write it.
struct Accept {
  uint64_t packed;
  uint32_t offset() const { return static_cast<uint32_t>(packed); }
  int32_t quality() const { return static_cast<int32_t>(packed >> 32); }
};
static_assert(sizeof(Accept) == sizeof(uint64_t), "the kernels write Accept as one word");

using AttemptKernel = uint32_t (*)(const double*, size_t, uint64_t, uint32_t, uint64_t*);

// The widest attempt kernel this CPU has, or none (the scalar one then, which also
// counts from an offset).
AttemptKernel vectorAttempts(size_t size) {
  static const bool has512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  static const bool has2 = __builtin_cpu_supports("avx2");
  if (has512) return judgeAttemptsAvx512;
  if (has2 && size < (size_t{1} << 31)) return judgeAttemptsAvx2;
  return nullptr;
}

// Judges the attempts [first, first + count) of the sequence into `out`, in order,
// and returns how many were accepted: out[0, that). `out` keeps `count` entries, so
// that it is sized (and zeroed) once, not for every block.
size_t judgeAttempts(const std::vector<double>& w, uint64_t first, uint32_t count, std::vector<Accept>& out) {
  Random48 random(51);
  random.discard(4 * first);
  out.resize(count);
  uint64_t* slots = reinterpret_cast<uint64_t*>(out.data());
  if (AttemptKernel vector = vectorAttempts(w.size())) return vector(w.data(), w.size(), random.state(), count, slots);
  return judgeAttemptsScalar(w.data(), w.size(), random.state(), 0, count, slots);
}

// Runs fn(0) .. fn(count - 1) on the pool (inline without one) and waits for all.
template <typename Fn>
void forEachPart(thread_coop* pool, size_t count, const Fn& fn) {
  if (!pool || pool->worker_count() == 0 || count < 2) {
    for (size_t k = 0; k < count; ++k) fn(k);
    return;
  }
  std::vector<std::future<void>> done;
  done.reserve(count);
  for (size_t k = 0; k < count; ++k) done.push_back(submitTask(pool, [&fn, k] { fn(k); }));
  pool->wait_all(done.begin(), done.end());
}

// The draws of the whole model in sequence order, handed to `take` one at a time.
template <typename Take>
void drawQualities(const std::vector<double>& w, uint64_t draws, thread_coop* pool, const Take& take) {
  // The chance that one attempt is accepted; none at all (weights 0 or not numbers)
  // makes every draw 0 after its 600 attempts.
  double accept = 0;
  for (double x : w)
    if (x > 0) accept += std::min(x, 1.0);
  accept /= static_cast<double>(w.size());
  if (!(accept > 0)) {
    for (uint64_t g = 0; g < draws; ++g) take(0);
    return;
  }
  // Attempts per draw on average: (1 - (1 - a)^600) / a, between 1 and 600.
  const double perDraw =
      accept >= 1 ? 1 : std::clamp(-std::expm1(kDrawAttempts * std::log1p(-accept)) / accept, 1.0, 600.0);
  const size_t workers = pool ? pool->worker_count() : 0;
  const size_t maxBlocks = std::clamp<size_t>(2 * (workers + 1), 8, 64);
  std::vector<std::vector<Accept>> blocks(maxBlocks);
  std::vector<size_t> accepted(maxBlocks);
  uint64_t batchStart = 0;  // first attempt of the batch being read
  uint64_t next = 0;        // first attempt the next draw may use
  uint64_t made = 0;        // draws made
  while (made < draws) {
    // Enough attempts for the draws left, by their expected count, within a bound.
    const double want = static_cast<double>(draws - made) * perDraw * 1.02 + kDrawAttempts;
    const size_t n = static_cast<size_t>(std::clamp(std::ceil(want / kBlockAttempts), 1.0, double(maxBlocks)));
    forEachPart(pool, n, [&](size_t b) {
      accepted[b] = judgeAttempts(w, batchStart + b * kBlockAttempts, kBlockAttempts, blocks[b]);
    });
    const uint64_t batchEnd = batchStart + static_cast<uint64_t>(n) * kBlockAttempts;
    for (size_t b = 0; b < n && made < draws; ++b) {
      const uint64_t base = batchStart + static_cast<uint64_t>(b) * kBlockAttempts;
      for (size_t e = 0; e < accepted[b]; ++e) {
        const Accept& a = blocks[b][e];
        const uint64_t at = base + a.offset();
        // Draws before this accepted attempt that found none within their attempts.
        while (made < draws && at >= next + kDrawAttempts) {
          take(0);
          ++made;
          next += kDrawAttempts;
        }
        if (made == draws) break;
        if (at < next) continue;  // inside a failed draw's attempts (never: see above)
        take(a.quality());
        ++made;
        next = at + 1;
      }
    }
    // Failed draws that end inside the batch after its last accepted attempt.
    while (made < draws && next + kDrawAttempts <= batchEnd) {
      take(0);
      ++made;
      next += kDrawAttempts;
    }
    batchStart = batchEnd;
  }
}

}  // namespace

double estimateHetSensitivity(const std::vector<double>& qualities, const std::vector<double>& depths, int samples,
                              double logOdds, thread_coop* pool) {
  if (samples <= 0 || depths.empty() || qualities.empty()) return 0;
  const size_t n = std::min<size_t>(depths.size(), 1001);
  const size_t s = static_cast<size_t>(samples);
  const std::vector<double> weights = samplerWeights(qualities);
  // sums[k * s + t]: the sum of the first k qualities of trial t. Draw g belongs to
  // trial g / n as its draw g % n.
  std::vector<int32_t> sums(n * s);
  {
    size_t t = 0, k = 0;
    int32_t sum = 0;
    drawQualities(weights, static_cast<uint64_t>(n) * s, pool, [&](int32_t q) {
      sums[k * s + t] = sum;
      sum += q;
      if (++k == n) {
        k = 0;
        sum = 0;
        ++t;
      }
    });
  }
  std::vector<double> thresholds(n);
  for (size_t k = 0; k < n; ++k) thresholds[k] = (static_cast<double>(k) * 0.3010299956639812 + logOdds) * 10;
  // detect[k * n + d]: the fraction of trials whose k alternate qualities reach the
  // threshold of depth d. Rows are independent: counted and walked in parallel parts.
  // A row is walked as if sorted: the sums are whole numbers in a narrow range, so
  // counting how many trials reached each sum orders them without a sort.
  std::vector<double> detect(n * n, 0.0);
  const size_t parts = std::min<size_t>(n, pool ? 4 * (pool->worker_count() + 1) : 1);
  forEachPart(pool, parts, [&](size_t part) {
    std::vector<uint32_t> trialsAt;  // trials per sum, from the row's smallest sum
    for (size_t k = part; k < n; k += parts) {
      const int32_t* row = &sums[k * s];
      const auto [lowest, highest] = std::minmax_element(row, row + s);
      const int32_t low = *lowest;
      trialsAt.assign(static_cast<size_t>(*highest - low) + 1, 0);
      for (size_t t = 0; t < s; ++t) ++trialsAt[static_cast<size_t>(row[t] - low)];
      // The walk over the sorted sums, all trials of one sum at once: thresholds up to
      // a sum are reached by every trial not below it.
      size_t i = 0, below = 0;
      for (size_t v = 0; v < trialsAt.size() && i < n; ++v) {
        if (trialsAt[v] == 0) continue;
        const double sum = static_cast<double>(low + static_cast<int32_t>(v));
        for (; i < n && !(thresholds[i] > sum); ++i)
          detect[k * n + i] = static_cast<double>(s - below) / static_cast<double>(s);
        below += trialsAt[v];
      }
    }
  });
  double result = 0;
  std::vector<double> previous, binomial;
  for (size_t d = 0; d < n; ++d) {
    // binomial[k]: the chance of k alternate reads among d at a heterozygous site.
    if (d == 0) {
      binomial = {1.0};
    } else if (d == 1) {
      binomial = {0.5, 0.5};
    } else {
      binomial.assign(d + 1, 0.0);
      binomial[0] = std::pow(0.5, static_cast<double>(d));
      for (size_t j = 1; j < d; ++j) binomial[j] = (0.5 * static_cast<double>(d) / static_cast<double>(j)) * previous[j - 1];
      binomial[d] = binomial[0];
    }
    for (size_t k = 0; k <= d; ++k) result += binomial[k] * depths[d] * detect[k * n + d];
    previous.swap(binomial);
  }
  return result;
}

// ------------------------------------------------------------------ block counts

uint32_t countWgsBlockScalar(const uint8_t* q, uint32_t length, int minQual, int32_t* depth, int32_t* unfiltered) {
  uint32_t counted = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const int32_t good = q[i] >= minQual;
    depth[i] += good;
    counted += static_cast<uint32_t>(good);
  }
  if (unfiltered)
    for (uint32_t i = 0; i < length; ++i) unfiltered[i] += q[i] > 2;
  return length - counted;
}

uint32_t findWgsNoCallsScalar(const uint8_t* packed, uint32_t length, uint32_t* out) {
  const uint32_t pairs = length / 2;  // bytes holding two bases
  uint32_t n = 0;
  auto look = [&](uint32_t i) {
    if ((packed[i] & 0xf0) == 0xf0) out[n++] = 2 * i;
    if ((packed[i] & 0x0f) == 0x0f) out[n++] = 2 * i + 1;
  };
  uint32_t i = 0;
  for (; i + 8 <= pairs; i += 8) {
    uint64_t x;
    std::memcpy(&x, packed + i, 8);
    // Bit 4j is set when all four bits of the j-th half byte are.
    if (x & (x >> 1) & (x >> 2) & (x >> 3) & 0x1111111111111111ull)
      for (uint32_t j = i; j < i + 8; ++j) look(j);
  }
  for (; i < pairs; ++i) look(i);
  if ((length & 1) && (packed[pairs] >> 4) == 0xf) out[n++] = 2 * pairs;
  return n;
}

int64_t addWgsGroupSpanScalar(const int32_t* good, const uint8_t* real, uint32_t n, int32_t* depth) {
  int64_t overlap = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!real[i]) continue;
    depth[i] += good[i] > 0;
    overlap += good[i] > 1 ? good[i] - 1 : 0;
  }
  return overlap;
}

uint32_t markWgsRealBasesScalar(const char* ref, uint32_t n, uint8_t* real) {
  uint32_t count = 0;
  for (uint32_t p = 0; p < n; ++p) count += real[p] = ref[p] != 'N' && ref[p] != 'n' && ref[p] != '.';
  return count;
}

// ------------------------------------------------------------------ algorithm

namespace {

TimerStats* fetchRefTimer() {
  static TimerStats* const t = getTimerStats("fetch_ref");
  return t;
}
TimerStats* fetchTimer() {
  static TimerStats* const t = getTimerStats("fetch");
  return t;
}
TimerStats* overlapTimer() {
  static TimerStats* const t = getTimerStats("find_overlaps");
  return t;
}

class WgsMetricsAlgo : public Algo {
 public:
  class Engine;
  class Result : public Algo::Result {
   public:
    WgsCoverageStats stats;
  };

  WgsMetricsAlgo(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {
        {"min_map_qual", required_argument, 0, "Minimum read mapping quality (default: 20)"},
        {"min_base_qual", required_argument, 0, "Minimum base quality (default: 20)"},
        // The blank is part of the name, so the listing shows it; --coverage_cap is
        // taken as its unambiguous abbreviation.
        {"coverage_cap ", required_argument, 0, "Maximum coverage limit for histogram"},
        {"include_unpaired", required_argument, 0,
         "Count unpaired reads, and paired reads with one end\nunmapped (default: false)"},
        {"base_qual_histogram", required_argument, 0, "Report base quality histogram (default:false)"},
        {"sample_size", required_argument, 0,
         "Sample Size used for Theoretical Het Sensitivity\nsampling (default: 10000)"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (helpMode()) {
      fprintf(stderr,
              "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s \\\n"
              "         wgs_metrics.txt\n\n",
              name_.c_str(), name_.c_str());
      options.printHelp(stderr, "Options for %s:\n", name_.c_str());
      return;
    }
    param_.reset(new WgsMetricsParam);
    const std::string header = metricsHeaderLine(context_, argc, argv);
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw std::invalid_argument(name_ + ": invalid option" + std::string(1, static_cast<char>(c)));
      const std::string option = kOptions[index].name;
      const char* value = optarg ? optarg : "";
      if (option == "min_map_qual") {
        param_->min_map_qual = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      } else if (option == "min_base_qual") {
        param_->min_base_qual = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      } else if (option == "coverage_cap ") {
        param_->coverage_cap = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      } else if (option == "sample_size") {
        param_->sample_size = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      } else {
        bool& flag = option == "include_unpaired" ? param_->include_unpaired : param_->base_qual_histogram;
        if (!std::strcmp(value, "true")) {
          flag = true;
        } else if (!std::strcmp(value, "false")) {
          flag = false;
        } else {
          throw std::invalid_argument(name_ + ": set true or false for argument " + option);
        }
      }
    }
    if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
    if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
    const std::string path = argv[optind];
    if (param_->coverage_cap < 1) throw std::invalid_argument(name_ + ": coverage_cap should be a positive number");
    const bool ref = context_ && context_->reference;
    const bool bam = context_ && context_->cache;
    if (!ref && !bam) throw std::invalid_argument(formatError("%s: Missing reference and bam input", name_.c_str()));
    if (!ref) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
    if (!bam) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
    // Created in prepare, once the run has checked its outputs against its inputs.
    if (const int err = outputFileProblem(path))
      throw std::invalid_argument(name_ + ": failed to create output file " + path + ": " + std::strerror(err));
    outputPath_ = path;
    header_ = header;
    stats_.baseQualityHistogram.assign(127, 0);
    stats_.unfilteredDepthHistogram.assign(static_cast<size_t>(param_->coverage_cap) + 1, 0);
    stats_.depthHistogram.assign(static_cast<size_t>(param_->coverage_cap) + 1, 0);
  }

  std::vector<std::string> outputFiles() const override {
    if (outputPath_.empty()) return {};
    return {outputPath_};
  }

  void prepare() override {
    Algo::prepare();
    if (outputPath_.empty() || output_.isOpen()) return;
    if (!output_.open(outputPath_))
      throw std::invalid_argument(name_ + ": failed to create output file " + outputPath_ + ": " +
                                  std::strerror(errno));
    std::fprintf(output_.stream(), "%s\n", header_.c_str());
  }

  void merge(const Shard&, Algo::Result* result, int) override {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (r) stats_.add(r->stats);
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;
  bool shardIndependent() const override { return true; }

  void finish() override {
    if (!output_.isOpen()) return;
    stats_.finalize(*param_, context_ ? context_->pool : nullptr);
    const std::string text = stats_.table(param_->base_qual_histogram);
    std::fwrite(text.data(), 1, text.size(), output_.stream());
    if (!output_.close())
      throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", name_.c_str(),
                                           output_.path().c_str(), std::strerror(errno)));
    output_.commit();
  }

  const WgsMetricsParam& param() const { return *param_; }

 private:
  std::unique_ptr<WgsMetricsParam> param_;
  std::string outputPath_, header_;
  MetricTextFile output_;
  WgsCoverageStats stats_;
};

// A word of bytes loaded from memory (std::memcpy: any alignment).
namespace lanes {
inline uint64_t load(const void* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}
}  // namespace lanes

using BlockKernel = uint32_t (*)(const uint8_t*, uint32_t, int, int32_t*, int32_t*);

using RealKernel = uint32_t (*)(const char*, uint32_t, uint8_t*);

enum class CountWidth { kScalar, kAvx2, kAvx512 };
CountWidth countWidth() {
  static const CountWidth width = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                          __builtin_cpu_supports("avx512vl")
                                      ? CountWidth::kAvx512
                                  : __builtin_cpu_supports("avx2") ? CountWidth::kAvx2
                                                                   : CountWidth::kScalar;
  return width;
}
// The kernels for this CPU: the widest it has.
template <typename Kernel>
Kernel pick(Kernel scalar, Kernel avx2, Kernel avx512) {
  switch (countWidth()) {
    case CountWidth::kAvx512: return avx512;
    case CountWidth::kAvx2: return avx2;
    case CountWidth::kScalar: break;
  }
  return scalar;
}
BlockKernel blockKernel() { return pick<BlockKernel>(countWgsBlockScalar, countWgsBlockAvx2, countWgsBlockAvx512); }
using NoCallKernel = uint32_t (*)(const uint8_t*, uint32_t, uint32_t*);
NoCallKernel findNoCalls() { return pick<NoCallKernel>(findWgsNoCallsScalar, findWgsNoCallsAvx2, findWgsNoCallsAvx512); }
using SpanKernel = int64_t (*)(const int32_t*, const uint8_t*, uint32_t, int32_t*);
SpanKernel addGroupSpan() { return pick<SpanKernel>(addWgsGroupSpanScalar, addWgsGroupSpanAvx2, addWgsGroupSpanAvx512); }
RealKernel markRealBases() { return pick<RealKernel>(markWgsRealBasesScalar, markWgsRealBasesAvx2, markWgsRealBasesAvx512); }

class WgsMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, WgsMetricsAlgo* algo) : Algo::Engine(walkerContext, algo), param_(algo->param()) {}

  void beginShard() override {
    Algo::Engine::beginShard();
    stats_.clear();
    const Shard& shard = context_->shard;
    hasInterval_ = shard.interval != nullptr;
    intervalStart_ = hasInterval_ ? shard.interval->start : 0;
    lowerBoundAtStart_ = hasInterval_ ? previousIntervalEnd(context_->intervals, shard.contig, intervalStart_) : 0;
    const size_t depths = static_cast<size_t>(param_.coverage_cap) + 1;
    qualCounts_.assign(kQualTables * 256, 0);
    // Left zero by the last endShard: a genome of many small contigs (many shards)
    // must not clear and read it for every one.
    if (qualPairs_.empty()) qualPairs_.assign(kPairSlots, 0);
    pairCounts_ = 0;
    depthTables_ = depths <= kSmallDepths ? kDepthTables : 1;
    depthCounts_.assign(depthTables_ * depths, 0);
    unfilteredCounts_.assign(depthTables_ * depths, 0);
    badBases_ = overlapBases_ = 0;
  }

  void process(Locus from, Locus to) override;

  Algo::Result* endShard() override {
    // Whole counts, added once: the same double a sum of ones would reach.
    stats_.excBaseq += static_cast<double>(badBases_);
    stats_.excOverlap += static_cast<double>(overlapBases_);
    badBases_ = overlapBases_ = 0;
    mergeTables(depthCounts_, depthTables_);
    mergeTables(unfilteredCounts_, depthTables_);
    // Positions at or above a threshold are the depth counts from it on.
    for (int t = 0; t < kWgsThresholdCount; ++t)
      for (size_t d = static_cast<size_t>(kWgsThresholds[t]); d < depthCounts_.size(); ++d)
        stats_.pctAtLeast[t] += static_cast<double>(depthCounts_[d]);
    foldPairs();
    mergeTables(qualCounts_, kQualTables);
    std::fill(qualCounts_.begin(), qualCounts_.begin() + 3, 0);  // qualities of 2 or less (see countBases)
    fold(qualCounts_, stats_.baseQualityHistogram);
    qualCounts_.resize(kQualTables * 256, 0);
    fold(depthCounts_, stats_.depthHistogram);
    fold(unfilteredCounts_, stats_.unfilteredDepthHistogram);
    auto* r = new Result;
    r->stats = stats_;
    return r;
  }

 private:
  // Tables of equal size, one after the other, added into the first, which is all
  // that is left.
  static void mergeTables(std::vector<int64_t>& counts, size_t tables) {
    const size_t size = counts.size() / tables;
    for (size_t t = 1; t < tables; ++t)
      for (size_t i = 0; i < size; ++i) counts[i] += counts[t * size + i];
    counts.resize(size);
  }

  // The shard's counts into a histogram that, as one counted value by value, reaches
  // just past its largest value counted.
  static void fold(std::vector<int64_t>& counts, std::vector<int64_t>& histogram) {
    for (size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] == 0) continue;
      if (histogram.size() <= i) histogram.resize(i + 1, 0);
      histogram[i] += counts[i];
      counts[i] = 0;
    }
  }

  // Bases of the aligned elements (M, = and X) over the whole alignment.
  static double alignedLength(const Read& r) {
    CigarCursor c;
    beginCigarWalk(r, c, r.pos, r.end, cigarkind::SNP);
    double n = 0;
    while (nextCigarEvent(r, c)) n += c.refEnd - c.refStart;
    return n;
  }

  // One aligned stretch of a kept read inside the step: step offsets [at, at + length)
  // read from read offset `off`.
  struct Block {
    uint32_t at, length, off;
  };
  // A kept read as the step sees it: its qualities, its aligned blocks
  // (blocks_[firstBlock, endBlock)), the read offsets of its no-calls
  // (noCalls_[firstNoCall, endNoCall)), its group and where its good bases are counted
  // (the depth, or its group's span when `buffered`; `shift` added to a step offset
  // gives the index there).
  struct Kept {
    Read* read;
    const uint8_t* quals;
    uint32_t firstBlock, endBlock;
    uint32_t firstNoCall, endNoCall;
    uint32_t group;
    int64_t shift;
    bool buffered;
  };

  void collectBlocks(Kept& k, Locus from, Locus until);
  void groupByName();
  void placeGroups(Locus from, Locus until);
  void collectNoCalls(Kept& k);
  template <bool kUnfiltered>
  void countBases(int32_t* const* targets);
  void countUnfilteredCapped();
  // The pair counts into qualCounts_, and zero again.
  void foldPairs() {
    constexpr size_t low = (size_t(1) << kPairBits) - 1;
    for (size_t pair = 0; pairCounts_ > 0 && pair < kPairSlots; ++pair) {
      const int64_t c = std::exchange(qualPairs_[pair], 0);
      qualCounts_[pair & low] += c;
      qualCounts_[pair >> kPairBits] += c;
    }
    pairCounts_ = 0;
  }

  const WgsMetricsParam& param_;
  WgsCoverageStats stats_;
  std::vector<char> refBases_;
  std::vector<uint8_t> real_;  // 1 where the step's reference base is real
  // realBefore_[p]: real bases of the step before offset p (only when some is not).
  std::vector<uint32_t> realBefore_;
  bool allReal_ = true;
  std::vector<Read*> reads_;
  std::vector<Kept> kept_;
  std::vector<Block> blocks_;
  std::vector<uint32_t> noCalls_;  // [0, noCallsUsed_) in use
  uint32_t noCallsUsed_ = 0;
  // Per step offset: the unfiltered and the high-quality depth and the depth of good
  // bases in each overlapping group's span (only read on real reference bases).
  std::vector<int32_t> unfiltered_, depth_, groupDepth_;
  // Name table (open addressing, indexes into kept_ + 1; 0 is empty) and per group
  // its size, its first member's place in kept_ and, for groups of two or more, the
  // members in groupMembers_[groupStart_[g], groupStart_[g + 1]).
  std::vector<uint32_t> nameSlots_, groupSize_, groupStart_, groupMembers_, groupFill_;
  // Per kept read, its name's hash and length.
  struct NameKey {
    uint64_t hash;
    size_t length;
  };
  std::vector<NameKey> nameKeys_;
  // Groups whose reads overlap: span start (step offset), length, buffer offset.
  struct Span {
    uint32_t at, length, offset;
  };
  std::vector<Span> spans_;
  // The shard's histograms as flat counts (base quality, capped depth, capped
  // unfiltered depth), folded into stats_ at its end.
  // qualCounts_ is kQualTables tables of 256, one per base offset modulo kQualTables,
  // so that neighbouring bases of one quality do not wait on each other's counts;
  // qualPairs_ counts the qualities of two neighbouring bases at once (q0 | q1 << 8,
  // either order: both halves count), half the counts of one table each, in 32 bits
  // (half the cache lines of 64); pairCounts_ counts the bases since the last fold,
  // which comes before any count can overflow.
  static constexpr size_t kQualTables = 4;
  static constexpr size_t kAhead = 4;  // reads between a record's prefetch and its use
  static constexpr size_t kPairBits = 8, kPairSlots = size_t(1) << (2 * kPairBits);
  // depthCounts_ and unfilteredCounts_ are depthTables_ tables of cap + 1 (one per
  // step offset modulo depthTables_, for the same reason) unless the cap is large.
  static constexpr size_t kDepthTables = 4, kSmallDepths = 4096;
  size_t depthTables_ = 1;
  std::vector<int64_t> qualCounts_, depthCounts_, unfilteredCounts_;
  std::vector<uint32_t> qualPairs_;
  int64_t pairCounts_ = 0;
  int64_t badBases_ = 0, overlapBases_ = 0;
  Locus intervalStart_ = 0;
  Locus lowerBoundAtStart_ = 0;
  bool hasInterval_ = false;
};

// The aligned blocks (M, = and X) of one kept read inside [from, until): the events
// beginCigarWalk / nextCigarEvent give for the aligned kind, walked here without the
// cursor since every kept read is walked in every step it overlaps. As there, a
// malformed record gives none, an element ending where the window starts is not in
// it, a zero-length element is passed over, and an empty event ends the walk.
void WgsMetricsAlgo::Engine::collectBlocks(Kept& k, Locus from, Locus until) {
  const Read& r = *k.read;
  k.firstBlock = static_cast<uint32_t>(blocks_.size());
  k.endBlock = k.firstBlock;
  const uint32_t n = static_cast<uint32_t>(std::max(r.nCigar, 0));
  int64_t readBases = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (cigarConsumesQuery(r.cigar[i])) readBases += cigarLen(r.cigar[i]);
  if (n > 0 && readBases != r.length) return;
  const Locus winStart = std::max(from, r.pos), winEnd = std::min(until, r.end);
  Locus ref = r.pos;
  uint32_t off = 0;
  for (uint32_t i = 0; i < n && ref <= winEnd; ++i) {
    const uint32_t e = r.cigar[i];
    const Locus refStart = ref;
    const uint32_t readStart = off;
    if (cigarConsumesRef(e)) ref += cigarLen(e);
    if (cigarConsumesQuery(e)) off += cigarLen(e);
    const uint32_t op = cigarOp(e);
    if (op != CIGAR_MATCH && op != CIGAR_EQUAL && op != CIGAR_DIFF) continue;
    if (ref == refStart) continue;  // zero length: covers nothing
    if (ref < winStart || (ref == winStart && refStart < ref)) continue;
    const Locus first = std::max(refStart, winStart), last = std::min(ref, winEnd);
    if (first >= last) break;
    blocks_.push_back({first - from, last - first, readStart + (first - refStart)});
    if (ref > winEnd) break;
  }
  k.endBlock = static_cast<uint32_t>(blocks_.size());
}

// Groups the kept reads by name (byte-wise equal): kept_[i].group, groupSize_ and,
// for names seen more than once, their members in kept_ order in
// groupMembers_[groupStart_[g], groupStart_[g + 1]).
void WgsMetricsAlgo::Engine::groupByName() {
  const size_t n = kept_.size();
  size_t slots = 16;
  while (slots < 2 * n) slots <<= 1;
  nameSlots_.assign(slots, 0);
  nameKeys_.resize(n);
  groupSize_.clear();
  const size_t mask = slots - 1;
  for (size_t i = 0; i < n; ++i) {
    const char* name = kept_[i].read->name;
    // The first and the last eight bytes of the name: names of one run differ at
    // their end (a name that differs only in between costs a compare, nothing more).
    const size_t length = std::strlen(name);
    constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
    uint64_t h = length;
    if (length >= 8) {
      h = (h ^ lanes::load(name)) * kMix;
      h = (h ^ lanes::load(name + length - 8)) * kMix;
    } else {
      for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<uint8_t>(name[i])) * kMix;
    }
    nameKeys_[i] = {h, length};
    // Equal names have equal keys; the bytes are compared only then, the first and
    // last eight inline (all of a name of 8 to 16 bytes).
    auto sameName = [&](size_t j) {
      if (nameKeys_[j].hash != h || nameKeys_[j].length != length) return false;
      const char* other = kept_[j].read->name;
      if (length < 8) return std::memcmp(other, name, length) == 0;
      return lanes::load(other) == lanes::load(name) && lanes::load(other + length - 8) == lanes::load(name + length - 8) &&
             (length <= 16 || std::memcmp(other + 8, name + 8, length - 16) == 0);
    };
    for (size_t s = (h >> 40) & mask;; s = (s + 1) & mask) {
      const uint32_t at = nameSlots_[s];
      if (at == 0) {
        nameSlots_[s] = static_cast<uint32_t>(i) + 1;
        kept_[i].group = static_cast<uint32_t>(groupSize_.size());
        groupSize_.push_back(1);
        break;
      }
      if (sameName(at - 1)) {
        kept_[i].group = kept_[at - 1].group;
        ++groupSize_[kept_[i].group];
        break;
      }
    }
  }
  // A group of one needs no member list.
  groupStart_.assign(groupSize_.size() + 1, 0);
  for (size_t g = 0; g < groupSize_.size(); ++g)
    groupStart_[g + 1] = groupStart_[g] + (groupSize_[g] > 1 ? groupSize_[g] : 0);
  groupMembers_.resize(groupStart_.back());
  groupFill_.assign(groupStart_.begin(), groupStart_.end() - 1);
  for (size_t i = 0; i < n; ++i)
    if (groupSize_[kept_[i].group] > 1) groupMembers_[groupFill_[kept_[i].group]++] = static_cast<uint32_t>(i);
}

// Where each kept read's good bases go. A read alone under its name, or a group whose
// reads do not overlap each other in the step, counts straight into the depth: one
// good base per read at any position, so counting once per name changes nothing.
// Reads of a group that overlap count into the group's own span of groupDepth_, which
// then adds at most 1 per position to the depth and the rest as overlap.
void WgsMetricsAlgo::Engine::placeGroups(Locus from, Locus until) {
  spans_.clear();
  uint32_t used = 0;
  for (Kept& k : kept_) k.shift = 0, k.buffered = false;
  for (size_t g = 0; g < groupSize_.size(); ++g) {
    if (groupSize_[g] < 2) continue;
    const uint32_t* member = &groupMembers_[groupStart_[g]];
    const uint32_t count = groupStart_[g + 1] - groupStart_[g];
    auto lowOf = [&](uint32_t i) { return std::max(kept_[i].read->pos, from); };
    auto highOf = [&](uint32_t i) { return std::min(kept_[i].read->end, until); };
    if (count == 2) {
      const uint32_t a = member[0], b = member[1];
      if (highOf(a) <= lowOf(b) || highOf(b) <= lowOf(a)) continue;
    }
    Locus lo = kept_[member[0]].read->pos, hi = kept_[member[0]].read->end;
    for (uint32_t j = 0; j < count; ++j) {
      const Read* r = kept_[member[j]].read;
      lo = std::min(lo, r->pos), hi = std::max(hi, r->end);
    }
    lo = std::max(lo, from);
    hi = std::min(hi, until);
    if (hi <= lo) continue;
    const Span span{lo - from, hi - lo, used};
    used += span.length + 1;  // one more for the difference after the span's end
    spans_.push_back(span);
    for (uint32_t j = 0; j < count; ++j) {
      Kept& k = kept_[member[j]];
      k.buffered = true;
      k.shift = static_cast<int64_t>(span.offset) - static_cast<int64_t>(span.at);
    }
  }
  groupDepth_.assign(used, 0);
}

// The read offsets of the read's no-calls ('N'), ascending. Until its letters are
// decoded the packed record answers (code 15 in either half of a byte), which spares
// decoding them: most reads hold none.
void WgsMetricsAlgo::Engine::collectNoCalls(Kept& k) {
  Read& r = *k.read;
  k.firstNoCall = noCallsUsed_;
  const uint32_t length = static_cast<uint32_t>(std::max(r.length, 0));
  // Room for every base of the read and one more, so that the kernel writes without checks.
  const size_t room = size_t(noCallsUsed_) + length + 1;
  if (noCalls_.size() < room) noCalls_.resize(std::max(2 * noCalls_.size(), room));
  uint32_t* const out = noCalls_.data() + noCallsUsed_;
  const bam1_t* record = r.bases ? nullptr : r.storedRecord();
  if (record && record->l_qseq == r.length) {
    noCallsUsed_ += findNoCalls()(record->seq(), length, out);
  } else if (const char* bases = r.getBases()) {
    for (uint32_t i = 0; i < length; ++i)
      if (bases[i] == 'N') out[noCallsUsed_++ - k.firstNoCall] = i;
  }
  k.endNoCall = noCallsUsed_;
}

// Every aligned base of the kept reads, counted straight into the depths: a base adds
// 1 to the depth (or its group's span) when its quality is at least the minimum and,
// with kUnfiltered, 1 to the unfiltered depth when its quality is above 2; a base below
// the minimum or a no-call is excluded for quality. Positions without a real reference
// base count nothing (their depths are never read). With kUnfiltered the quality of
// every base of the unfiltered depth is counted: exact only when no position can reach
// the cap (the caller checks).
//
// A block over real bases only goes to the block kernel, and its qualities are counted
// eight bases at a time, as pairs. No-calls of a good quality are taken back after the
// read's blocks.
template <bool kUnfiltered>
void WgsMetricsAlgo::Engine::countBases(int32_t* const* targets) {
  const uint8_t* const real = real_.data();
  int32_t* const unfiltered = unfiltered_.data();
  int64_t* const quals = qualCounts_.data();
  uint32_t* const pairs = qualPairs_.data();
  const int minQual = std::max(3, param_.min_base_qual);
  const auto kernel = blockKernel();
  int64_t bad = 0;
  for (const Kept& k : kept_) {
    int32_t* const target = targets[k.buffered];
    for (uint32_t b = k.firstBlock; b < k.endBlock; ++b) {
      const Block block = blocks_[b];
      const uint32_t at = block.at, length = block.length;
      int32_t* const depth = target + (static_cast<int64_t>(at) + k.shift);
      const uint8_t* const q = k.quals + block.off;
      if (allReal_ || realBefore_[at + length] - realBefore_[at] == length) {
        bad += kernel(q, length, minQual, depth, kUnfiltered ? unfiltered + at : nullptr);
        if constexpr (kUnfiltered) {
          // A pair count stays below 2^32: it holds at most the counts since the fold.
          if (pairCounts_ + length > int64_t(1) << 31) foldPairs();
          pairCounts_ += length;
          // Qualities of 2 or less, not in the unfiltered depth, are counted here too:
          // their counts are dropped at the end of the shard (nothing else counts them).
          uint32_t i = 0;
          for (; i + 8 <= length; i += 8) {
            const uint64_t x = lanes::load(q + i);
            ++pairs[x & 0xffff], ++pairs[(x >> 16) & 0xffff], ++pairs[(x >> 32) & 0xffff], ++pairs[x >> 48];
          }
          for (; i + 2 <= length; i += 2) ++pairs[q[i] | (q[i + 1] << 8)];
          if (i < length) ++quals[q[i]];
        }
        continue;
      }
      for (uint32_t i = 0; i < length; ++i) {
        if (!real[at + i]) continue;
        const int qual = q[i];
        if constexpr (kUnfiltered) {
          if (qual > 2) {
            ++quals[(i % kQualTables) * 256 + static_cast<size_t>(qual)];
            ++unfiltered[at + i];
          }
        }
        if (qual >= minQual) {
          ++depth[i];
        } else {
          ++bad;
        }
      }
    }
    // A no-call on a real base whose quality let it count: out of the depth.
    uint32_t b = k.firstBlock;
    for (uint32_t n = k.firstNoCall; n < k.endNoCall; ++n) {
      const uint32_t off = noCalls_[n];
      while (b < k.endBlock && blocks_[b].off + blocks_[b].length <= off) ++b;
      if (b == k.endBlock) break;
      const Block& block = blocks_[b];
      if (off < block.off) continue;  // soft clip or insertion
      const uint32_t i = off - block.off;
      if (!real[block.at + i] || k.quals[off] < minQual) continue;
      int32_t* const depth = target + (static_cast<int64_t>(block.at) + k.shift);
      --depth[i];
      ++bad;
    }
  }
  badBases_ += bad;
}

// The unfiltered pileup where a position may reach the cap, base by base in kept_
// order: bases past the cap at a position count neither in its depth nor in the
// quality counts. Leaves the depths themselves (not differences) in unfiltered_.
void WgsMetricsAlgo::Engine::countUnfilteredCapped() {
  const int32_t cap = param_.coverage_cap;
  for (const Kept& k : kept_) {
    for (uint32_t b = k.firstBlock; b < k.endBlock; ++b) {
      const Block& block = blocks_[b];
      for (uint32_t i = 0; i < block.length; ++i) {
        const uint32_t p = block.at + i;
        const int q = k.quals[block.off + i];
        if (real_[p] && q > 2 && unfiltered_[p] < cap) {
          ++qualCounts_[static_cast<size_t>(q)];
          ++unfiltered_[p];
        }
      }
    }
  }
}

void WgsMetricsAlgo::Engine::process(Locus from, Locus to) {
  start = to;
  if (!context_->reference || !context_->cache || to <= from) return;
  refBases_.resize(to - from);
  int fetched;
  {
    ScopedTimer t(fetchRefTimer());
    fetched = context_->reference->fetch(context_->shard.contig, from, to, refBases_.data());
  }
  if (fetched <= 0) return;
  const uint32_t m = static_cast<uint32_t>(fetched);
  const Locus until = from + m;
  reads_.clear();
  {
    ScopedTimer t(fetchTimer());
    context_->cache->getReads(from, until, bamflag::kUnmapped | bamflag::kSecondary | bamflag::kQcFail, reads_);
  }
  // Reads that started before this bound were judged by an earlier step.
  const Locus bound = (hasInterval_ && from == intervalStart_) ? lowerBoundAtStart_ : from;

  real_.resize(m);
  const uint32_t territory = markRealBases()(refBases_.data(), m, real_.data());
  stats_.territory += territory;
  allReal_ = territory == m;
  if (!allReal_) {
    realBefore_.resize(m + 1);
    realBefore_[0] = 0;
    for (uint32_t p = 0; p < m; ++p) realBefore_[p + 1] = realBefore_[p] + real_[p];
  }

  kept_.clear();
  blocks_.clear();
  noCallsUsed_ = 0;
  for (size_t i = 0; i < reads_.size(); ++i) {
    Read* const r = reads_[i];
    // A record is read once per step: its CIGAR and its packed bases and qualities,
    // asked for a few reads ahead, arrive while the reads before it are judged.
    if (i + kAhead < reads_.size()) {
      const Read* ahead = reads_[i + kAhead];
      const char* q = reinterpret_cast<const char*>(ahead->quals);
      __builtin_prefetch(ahead->cigar);
      for (int32_t at = 0; at < ahead->length; at += 64) __builtin_prefetch(q + at);
    }
    const bool fresh = r->pos >= bound;
    double* reason = nullptr;
    if (static_cast<int>(r->mapq) < param_.min_map_qual) {
      reason = &stats_.excMapq;
    } else if (r->flag & bamflag::kDuplicate) {
      reason = &stats_.excDupe;
    } else if (param_.include_unpaired ||
               (r->flag & (bamflag::kPaired | bamflag::kMateUnmapped)) == bamflag::kPaired) {
      Kept k{};
      k.read = r;
      collectBlocks(k, from, until);
      if (k.endBlock > k.firstBlock) {
        k.quals = r->getQuals();
        collectNoCalls(k);
      }
      kept_.push_back(k);
      continue;
    } else {
      reason = &stats_.excUnpaired;
    }
    if (fresh) *reason += alignedLength(*r);
  }

  {
    ScopedTimer t(overlapTimer());
    groupByName();
  }
  placeGroups(from, until);

  // The cap can bind only where more kept reads than the cap overlap one position.
  const int32_t cap = param_.coverage_cap;
  bool capBinds = false;
  depth_.resize(m + 1);
  std::memset(depth_.data(), 0, (m + 1) * sizeof(int32_t));
  if (kept_.size() > static_cast<size_t>(cap)) {
    for (const Kept& k : kept_) {
      if (k.endBlock == k.firstBlock) continue;
      ++depth_[blocks_[k.firstBlock].at];
      --depth_[blocks_[k.endBlock - 1].at + blocks_[k.endBlock - 1].length];
    }
    int32_t over = 0;
    for (uint32_t p = 0; p < m && !capBinds; ++p) capBinds = (over += depth_[p]) > cap;
    std::fill(depth_.begin(), depth_.end(), 0);
  }

  unfiltered_.resize(m + 1);
  std::memset(unfiltered_.data(), 0, (m + 1) * sizeof(int32_t));
  int32_t* const targets[2] = {depth_.data(), groupDepth_.data()};
  if (capBinds) {
    countUnfilteredCapped();
    countBases<false>(targets);
  } else {
    countBases<true>(targets);
  }

  // A group's span adds at most one good base per real position to the depth.
  int64_t overlap = 0;
  const auto addSpan = addGroupSpan();
  for (const Span& s : spans_) overlap += addSpan(&groupDepth_[s.offset], &real_[s.at], s.length, &depth_[s.at]);
  overlapBases_ += overlap;

  int64_t capped = 0;
  int64_t* const depthCounts = depthCounts_.data();
  int64_t* const unfilteredCounts = unfilteredCounts_.data();
  const size_t tableMask = depthTables_ - 1, tableSize = static_cast<size_t>(cap) + 1;
  for (uint32_t p = 0; p < m; ++p) {
    if (!real_[p]) continue;
    int32_t d = depth_[p];
    if (d > cap) {
      capped += d - cap;
      d = cap;
    }
    const size_t table = (p & tableMask) * tableSize;
    ++depthCounts[table + static_cast<size_t>(d)];
    ++unfilteredCounts[table + static_cast<size_t>(std::min(unfiltered_[p], cap))];
  }
  stats_.excCapped += static_cast<double>(capped);
}

Algo::Engine* WgsMetricsAlgo::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

[[maybe_unused]] TemplateAlgoBuilder<WgsMetricsAlgo> wgsMetricsAlgo("WgsMetricsAlgo", "Metrics");

}  // namespace
}  // namespace galvorin
