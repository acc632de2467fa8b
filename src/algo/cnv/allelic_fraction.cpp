// The allele-fraction likelihoods and their maximum-likelihood fit, the tumor
// het-site file and the grouping of sites by contig.
#include "algo/cnv/allelic_fraction.h"

#include <algorithm>
#include <boost/math/special_functions/beta.hpp>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "algo/algo.h"
#include "base/error.h"
#include "base/error_catalog.h"
#include "base/parse.h"
#include "base/run_files.h"

namespace galvorin {
namespace cnv {

// Fits a minor-allele fraction to each segment of a tumor's het sites, together with three
// parameters shared by all segments. Sites read from the text file become the input list, which
// groupSitesByContig() copies into contig order and prepareSites() turns into targets and a
// fraction cache, so these two run in that order. segmentSites() then alternates segmentation with
// fitAlleleFractionModel(), passing results through the member parameters and segments_. The fits
// are one-dimensional searches over sums of per-site log likelihoods. Segments are index ranges
// into sites_, so regrouping the sites invalidates them.
double siteLogLikelihood(int32_t alt, int32_t ref, double bias, double f) {
  const double n = static_cast<double>(alt) + ref;
  const double lnBias = std::log(bias);
  // The ref allele is the minor one here: a ref read has probability f·bias / ((1 - f) + f·bias).
  // The next expression swaps f and 1 - f, so the sum of both is symmetric about f = 0.5.
  const double refMinor = ref * (std::log(f) + lnBias) + alt * std::log(1 - f) - n * std::log((1 - f) + f * bias);
  const double altMinor = ref * (std::log(1 - f) + lnBias) + alt * std::log(f) - n * std::log((1 - f) * bias + f);
  const double hi = std::max(refMinor, altMinor), lo = std::min(refMinor, altMinor);
  // Adds the two likelihoods in log space with the larger factored out, so the exponent is never
  // positive. For alt 1, ref 3, bias 1, f 0.25 the terms are -4.447 and -2.249, and the result is
  // ln(30/256) = -2.144.
  return hi + std::log(1 + std::exp(lo - hi));
}

namespace {

// The het-site likelihood with the terms that depend only on the parameters given:
// head = alpha ln(beta) - lnGamma(alpha), lnF = ln(f), lnG = ln(g) for g = 1 - f. The
// expression and its evaluation order are those of hetLogLikelihood().
inline double hetLogLikelihoodWith(int32_t alt, int32_t ref, double alpha, double beta, double f, double g,
                                   double head, double lnF, double lnG) {
  const double n = static_cast<double>(alt) + ref;
  // Setting the derivative of the log integrand over the bias to zero gives a quadratic with
  // leading coefficient beta·g and linear coefficient w; the mode is its positive root when alpha
  // + ref > 1.
  const double w = g * (alt - alpha + 1) + beta * f;
  const double mode = (std::sqrt(w * w + 4 * beta * f * g * (alpha + ref - 1)) - w) / (2 * beta * g);
  const double denom = g * mode + f;
  // Second derivative of the log integrand at the mode, negative at a peak.
  const double curvature = n * g * g / (denom * denom) - (alpha + ref - 1) / (mode * mode);
  // rho and tau are the shape and rate of a gamma density with the same mode, (rho - 1) / tau, and
  // the same log curvature there as the integrand.
  const double rho = 1 - curvature * mode * mode;
  const double tau = -curvature * mode;
  // The integral is taken as the integrand at the mode divided by the matched gamma density at the
  // mode. The powers of the mode and the exponentials of both are merged, which gives the factors
  // alpha + ref - rho and tau - beta.
  return head + alt * lnF + ref * lnG + (alpha + ref - rho) * std::log(mode) + (tau - beta) * mode -
         n * std::log(denom) + std::lgamma(rho) - rho * std::log(tau);
}

}  // namespace

double hetLogLikelihood(int32_t alt, int32_t ref, double alpha, double beta, double f) {
  // Computes the parameter-only terms for a single site; segmentLogLikelihood() calls the helper
  // directly to share them between sites.
  const double g = 1 - f;
  const double head = alpha * std::log(beta) - std::lgamma(alpha);
  return hetLogLikelihoodWith(alt, ref, alpha, beta, f, g, head, std::log(f), std::log(g));
}

namespace {

// "<path> line <n>: Ill-formed tumor pileup file: <why>", the file and line attached.
[[noreturn]] void illFormed(const std::string& path, int64_t line, const std::string& why) {
  ErrorContext where;
  where.path = path;
  where.line = line;
  throw Error(path + " line " + std::to_string(line) + ": Ill-formed tumor pileup file: " + why, where);
}

// The checked parsers' "Invalid <column> value <text>." for one field.
std::string invalidValue(const char* column, const std::string& text) {
  return std::string("Invalid ") + column + " value " + text + ".";
}

// A decimal count: digits with an optional sign, in 32-bit range.
bool parseCount(const char* text, int32_t* out) {
  // strtol() sets errno on overflow but does not clear it on success, so an old ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // Refuses text without digits and trailing characters such as "12x". The ERANGE test matters
  // where long has 32 bits and the comparisons cannot fail.
  if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

std::vector<HetSite> readTumorHetFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw std::invalid_argument("Failed to open tumor pileup file. " + path + ": " + std::strerror(errno));
  std::vector<HetSite> sites;
  std::string line;
  int64_t lineNo = 0;
  char buffer[4096];
  auto parseLine = [&]() {
    // Skipped lines count too, so a reported number matches the line in the file.
    ++lineNo;
    if (line.compare(0, 6, "CONTIG") == 0 || (!line.empty() && line[0] == '#')) return;
    std::vector<std::string> fields;
    size_t i = 0;
    // Empty fields are dropped, so consecutive tabs act as one separator. An empty line yields no
    // fields and is therefore ill-formed.
    while (i <= line.size()) {
      size_t j = line.find('\t', i);
      if (j == std::string::npos) j = line.size();
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    // illFormed() does not return, so fields[0] to fields[3] exist below.
    if (fields.size() < 4) illFormed(path, lineNo, "fewer than four tab-separated fields");
    HetSite site;
    site.contig = fields[0];
    unsigned position = 0;
    const int rc = parseUInt(fields[1].c_str(), &position);
    if (rc == kParseNoNumber)
      illFormed(path, lineNo, invalidValue("position", fields[1]));
    // The sign is tested separately, so a negative position is refused even if the parser reports
    // success.
    if (rc != kParseOk || fields[1][0] == '-')
      illFormed(path, lineNo, "position " + fields[1] + " is out of range");
    // Positions are 1-based: 0 would wrap to the largest position.
    if (position == 0) illFormed(path, lineNo, "position 0 (positions are 1-based)");
    site.position = position - 1;
    if (!parseCount(fields[2].c_str(), &site.refCount))
      illFormed(path, lineNo, invalidValue("REF_COUNT", fields[2]));
    if (!parseCount(fields[3].c_str(), &site.altCount))
      illFormed(path, lineNo, invalidValue("ALT_COUNT", fields[3]));
    sites.push_back(std::move(site));
  };
  bool pending = false;
  // A line longer than the buffer arrives in pieces; they collect in `line` until one ends with a
  // newline.
  while (std::fgets(buffer, sizeof buffer, f)) {
    const size_t len = std::strlen(buffer);
    line.append(buffer, len);
    pending = true;
    if (len && buffer[len - 1] == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The stream is a raw handle, so it must be closed before the parse error leaves the
      // function.
      try {
        parseLine();
      } catch (...) {
        std::fclose(f);
        throw;
      }
      line.clear();
      pending = false;
    }
  }
  // The error flag has to be read before fclose() ends the stream's life. It is also checked
  // before the pending text is parsed, so a line cut short by a read error does not become a site.
  const bool readError = std::ferror(f);
  std::fclose(f);
  if (readError) throw std::runtime_error("Failed to read tumor pileup file " + path);
  // The last line may lack a newline.
  if (pending) parseLine();
  return sites;
}

void AllelicFraction::groupSitesByContig() {
  contigRuns_.clear();
  std::map<std::string, size_t> firstIndex;
  for (size_t i = 0; i < inputSites_.size(); ++i) {
    // A change of name starts a run. The copying below takes only consecutive sites from a
    // contig's first index, so it depends on each contig forming a single run.
    if (i == 0 || inputSites_[i].contig != inputSites_[i - 1].contig) {
      contigRuns_.push_back(inputSites_[i].contig);
      firstIndex.emplace(inputSites_[i].contig, i);
    }
  }
  sortedContigs_ = contigRuns_;
  std::sort(sortedContigs_.begin(), sortedContigs_.end());
  sites_.clear();
  for (const std::string& name : sortedContigs_)
    for (size_t i = firstIndex[name]; i < inputSites_.size() && inputSites_[i].contig == name; ++i)
      sites_.push_back(inputSites_[i]);
  // Rebuilt together with sites_, since segmentLogLikelihood() looks the terms up by site index.
  siteCountTerms_.clear();
  siteCountTerms_.reserve(sites_.size());
  for (const HetSite& s : sites_) {
    const int32_t alt = s.altCount, ref = s.refCount;
    siteCountTerms_.push_back(
        SiteCountTerms{std::lgamma(alt + 1.0), std::lgamma(ref + 1.0), std::lgamma(alt + ref + 2.0)});
  }
}

void AllelicFraction::prepareSites() {
  siteTargetNames_.clear();
  // Reserved so that the names do not move while targets are built from them.
  siteTargetNames_.reserve(sites_.size());
  siteTargets_.clear();
  siteTargetPointers_.clear();
  for (const HetSite& s : sites_) {
    siteTargetNames_.push_back(s.contig + "_" + std::to_string(s.position));
    siteTargets_.push_back(CnvTarget{s.contig.c_str(), s.position, s.position + 1, siteTargetNames_.back()});
  }
  // Pointers are taken in a second loop because siteTargets_ may reallocate while it grows.
  for (const CnvTarget& t : siteTargets_) siteTargetPointers_.push_back(&t);
  // Must precede the estimate below, which runs the optimiser.
  optimizer_.configure(1000, 0.001, 0.001);
  const std::vector<double> fractions = estimateSiteFractions(cacheBias);
  siteFractionCache.insert(siteFractionCache.end(), fractions.begin(), fractions.end());
  coin_.setSeed(42);
}

namespace {

// Writes one debug dump under a fresh name made from `base` in `dir`.
template <class Write>
void writeDump(const std::string& dir, const char* base, Write&& write) {
  const std::string path = Algo::tempfile(dir, base, 0);
  std::FILE* f = openWriteStream(path, "w");
  if (!f) throw std::runtime_error(formatError("Failed to open file %s: %s\n", path.c_str(), std::strerror(errno)));
  write(f);
  // Buffered data may fail only at fclose(), so both the stream's flag and the close result are
  // checked. fclose() stands first in the condition so that the stream is closed even after a
  // failed write.
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed)
    throw std::runtime_error(
        formatError("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno ? errno : EIO)));
}

}  // namespace

void AllelicFraction::segmentSitesOnce(const Segmenter& segmenter) {
  // While meanBias is still equal to cacheBias, as on a first pass with the default values, this
  // is answered from the cache.
  const std::vector<double> signal = estimateSiteFractions(meanBias);
  if (!dumpDirectory_.empty())
    writeDump(dumpDirectory_, "segmentation_signal", [&](std::FILE* f) {
      for (size_t i = 0; i < sites_.size(); ++i)
        std::fprintf(f, "%s\t%u\t%g\n", sites_[i].contig.c_str(), sites_[i].position, signal[i]);
    });
  segments_ = segmenter(signal);
  if (!dumpDirectory_.empty())
    writeDump(dumpDirectory_, "segments", [&](std::FILE* f) {
      for (const SiteRange& r : segments_) {
        // An empty range has no first or last site to print.
        if (r.start >= r.end) continue;
        std::fprintf(f, "%s\t%u\t%u\t%d\n", sites_[r.start].contig.c_str(), sites_[r.start].position,
                     sites_[r.end - 1].position, static_cast<int>(r.end - r.start));
      }
    });
}

int AllelicFraction::segmentSites(int32_t maximum, const Segmenter& segmenter) {
  if (maximum < 1) return 0;
  std::vector<std::vector<uint32_t>> history;
  int passes = 0;
  for (int32_t iteration = 0;;) {
    segmentSitesOnce(segmenter);
    ++passes;
    std::vector<uint32_t> breakpoints;
    // Inner boundaries only: segments [0,4), [4,9), [9,12) give {4, 9}. Writing i + 1 < size keeps
    // an empty list from wrapping.
    for (size_t i = 0; i + 1 < segments_.size(); ++i) breakpoints.push_back(segments_[i].end);
    bool seen = false;
    // Comparing with every earlier pass also catches cycles, where segmentations alternate without
    // settling.
    for (const std::vector<uint32_t>& h : history) seen = seen || h == breakpoints;
    if (seen) {
      // No refit happens before this pass, so it uses the same parameters as the one that
      // repeated. It can take the count one above `maximum`: with maximum 3 and a repeat on the
      // third pass, 4 is returned.
      segmentSitesOnce(segmenter);
      ++passes;
      break;
    }
    history.push_back(std::move(breakpoints));
    // Leaves before the refit, so segmentFractions still belongs to an earlier segmentation, and
    // with maximum 1 no fit is made here at all.
    if (++iteration == maximum) break;
    fitAlleleFractionModel();
  }
  return passes;
}

double AllelicFraction::segmentLogLikelihood(size_t segment, double meanBias, double biasVariance,
                                             double outlierProbability, double f) const {
  // A gamma of shape alpha and rate beta has mean alpha / beta and variance alpha / beta², which
  // these two invert. Mean 1 and variance 0.1 give alpha = beta = 10.
  const double alpha = meanBias * meanBias / biasVariance;
  const double beta = meanBias / biasVariance;
  const double lnOutlier = std::log(outlierProbability);
  // The non-outlier weight is split equally between alt and ref as the minor allele: 0.495 each at
  // an outlier probability of 0.01.
  const double lnHalfHet = std::log((1 - outlierProbability) / 2);
  // The terms that do not change from site to site, computed once: the head of the
  // het likelihood, and ln f, ln(1 - f) for both minor-allele choices (f and 1 - f; for
  // the second, 1 - (1 - f) need not equal f, so it is kept as computed).
  const double head = alpha * std::log(beta) - std::lgamma(alpha);
  const double f1 = f, g1 = 1 - f1;
  const double f2 = 1 - f, g2 = 1 - f2;
  const double lnF1 = std::log(f1), lnG1 = std::log(g1), lnF2 = std::log(f2), lnG2 = std::log(g2);
  const bool cached = siteCountTerms_.size() == sites_.size();
  double sum = 0;
  const SiteRange& r = segments_[segment];
  for (uint32_t i = r.start; i < r.end; ++i) {
    const int32_t alt = sites_[i].altCount, ref = sites_[i].refCount;
    const SiteCountTerms t = cached ? siteCountTerms_[i]
                                    : SiteCountTerms{std::lgamma(alt + 1.0), std::lgamma(ref + 1.0),
                                                     std::lgamma(alt + ref + 2.0)};
    // A uniform alt fraction integrates to alt!·ref! / (alt + ref + 1)!; alt 1 and ref 3 give 6 /
    // 120 = 0.05.
    const double o = lnOutlier + t.lnGammaAlt1 + t.lnGammaRef1 - t.lnGammaDepth2;
    const double a = lnHalfHet + hetLogLikelihoodWith(alt, ref, alpha, beta, f1, g1, head, lnF1, lnG1);
    const double b = lnHalfHet + hetLogLikelihoodWith(alt, ref, alpha, beta, f2, g2, head, lnF2, lnG2);
    // Factoring out the largest term keeps one exponential at 1, so the sum cannot underflow to ln
    // 0 when the likelihoods are tiny.
    const double m = std::max(std::max(a, b), o);
    sum += m + std::log((std::exp(o - m) + std::exp(a - m)) + std::exp(b - m));
  }
  return sum;
}

double AllelicFraction::totalLogLikelihood(double meanBias, double biasVariance, double outlierProbability) const {
  double sum = 0;
  // Needs one entry in segmentFractions for each segment, in the same order.
  for (size_t i = 0; i < segments_.size(); ++i)
    sum += segmentLogLikelihood(i, meanBias, biasVariance, outlierProbability, segmentFractions[i]);
  return sum;
}

std::vector<double> AllelicFraction::estimateSiteFractions(double bias) const {
  // The cached values hold for cacheBias alone, so the two must change together.
  if (!siteFractionCache.empty() && std::fabs(bias - cacheBias) < 1e-8) return siteFractionCache;
  std::vector<double> out;
  out.reserve(sites_.size());
  for (const HetSite& s : sites_) {
    double c = static_cast<double>(s.altCount) / (static_cast<double>(s.altCount) + s.refCount);
    // Folds the observed alt fraction into the minor range as a starting point: alt 30 and ref 10
    // give 0.75, then 0.25.
    if (!(c < 0.5)) c = 1 - c;
    const int32_t alt = s.altCount, ref = s.refCount;
    out.push_back(
        optimizer_.optimize([&](double f) { return siteLogLikelihood(alt, ref, bias, f); }, false, 0, 0.5, c).point);
  }
  return out;
}

double AllelicFraction::fitMeanBias() const {
  // The other two parameters and the segment fractions stay at their member values during the
  // search. The result is returned, not stored, which lets the caller decide when it takes effect.
  return optimizer_
      .optimize([&](double x) { return totalLogLikelihood(x, biasVariance, outlierProbability); }, false, 0, 5,
                meanBias)
      .point;
}

double AllelicFraction::fitBiasVariance() const {
  return optimizer_
      .optimize([&](double x) { return totalLogLikelihood(meanBias, x, outlierProbability); }, false, 0, 1,
                biasVariance)
      .point;
}

double AllelicFraction::fitOutlierProbability() const {
  // The upper bound of 0.1 keeps the outlier term from absorbing more than a tenth of the prior
  // weight.
  return optimizer_
      .optimize([&](double x) { return totalLogLikelihood(meanBias, biasVariance, x); }, false, 0, 0.1,
                outlierProbability)
      .point;
}

std::vector<double> AllelicFraction::fitSegmentFractions() const {
  std::vector<double> out;
  out.reserve(segments_.size());
  // With the shared parameters fixed, a segment's likelihood depends on its own fraction only, so
  // each is fitted alone, starting from its current value.
  for (size_t i = 0; i < segments_.size(); ++i)
    out.push_back(optimizer_
                      .optimize([&](double x) { return segmentLogLikelihood(i, meanBias, biasVariance,
                                                                            outlierProbability, x); },
                                false, 0, 0.5, segmentFractions[i])
                      .point);
  return out;
}

void AllelicFraction::initialSegmentFractions() {
  segmentFractions.clear();
  for (const SiteRange& r : segments_) {
    if (r.start >= r.end) {
      // Keeps the fractions aligned with segments_ by index; an empty segment adds nothing to the
      // likelihood.
      segmentFractions.push_back(0.5);
      continue;
    }
    double s = 0, n = 0;
    for (uint32_t i = r.start; i < r.end; ++i) {
      const double alt = sites_[i].altCount, ref = sites_[i].refCount;
      // Probability that the alt fraction is below 0.5 given the counts and a uniform prior, so
      // the weight for alt being minor. Alt 1 and ref 3 give p = 0.8125 and an expected minor
      // count of 0.1875·3 + 0.8125·1 = 1.375.
      const double p = boost::math::ibeta(alt + 1, ref + 1, 0.5);
      s += (1 - p) * ref + p * alt;
      n += alt + ref;
    }
    // One added minor and one added major read pull small segments towards 0.5: the site above
    // alone gives 2.375 / 6 = 0.396.
    segmentFractions.push_back((1 + s) / (n + 2));
  }
}

int AllelicFraction::fitAlleleFractionModel() {
  // Every fit restarts from these values, so its result does not depend on the previous fit. The
  // segments must already be set, as the initial fractions come from them.
  biasVariance = 0.1;
  cacheBias = 1.0;
  outlierProbability = 0.01;
  meanBias = 1.0;
  initialSegmentFractions();
  double previous = 0;
  for (int k = 1;; ++k) {
    // All three are fitted against the old values before any is assigned; storing one earlier
    // would change the searches after it. The segment fractions then use the new values.
    const double mu = fitMeanBias(), var = fitBiasVariance(), pi = fitOutlierProbability();
    meanBias = mu;
    biasVariance = var;
    outlierProbability = pi;
    segmentFractions = fitSegmentFractions();
    const double ll = totalLogLikelihood(meanBias, biasVariance, outlierProbability);
    // Round 1 has no earlier likelihood to compare with, as `previous` is only a placeholder. A
    // NaN likelihood fails the comparison, so the limit of 50 ends the loop.
    if (k >= 2 && (std::fabs(ll - previous) < 0.5 || k == 50)) return k;
    previous = ll;
  }
}

}  // namespace cnv
}  // namespace galvorin
