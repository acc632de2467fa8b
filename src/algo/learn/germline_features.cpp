/*
 * Reads the fields of one VCF record into a FeatureRecord, derives ratios and differences from
 * them, and then adds statistics that depend on nearby records. parseFeatureRecord handles a
 * single record; computeNeighbourFeatures has to follow over the whole list, because it reads the
 * parsed values of the neighbours. An absent number usually becomes -999 and passes through the
 * arithmetic like any other value, while a malformed one throws.
 */
#include "algo/learn/germline_features.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace learn {

namespace {

// This is a feature value as well as a marker: it is stored and enters the ratios, so changing it
// changes the numbers a model receives.
constexpr int32_t kMissing = -999;
constexpr int32_t kAdjacent = 1000;  // largest gap to a record that still counts as adjacent
// Index w selects nb[w], and the last three widths also fill nbMean column w - 1. The names NB_20
// to NB_1000 repeat these widths.
const int32_t kHalfWidths[4] = {20, 100, 200, 1000};

[[noreturn]] void badNumber(const VCFRecord& r, const char* kind, const std::string& key, const std::string& value,
                            const char* why) {
  // The position is widened before 1 is added, so the largest one cannot overflow.
  throw std::invalid_argument(std::string(kind) + " " + key + " value \"" + value + "\" at " + r.chrom + ":" +
                              std::to_string(static_cast<int64_t>(r.pos) + 1) + " " + why);
}

// Standard conversions (leading blanks skipped, a leading number suffices); "." holds
// no value. False for a missing value.
bool toDouble(const VCFRecord& r, const char* kind, const std::string& key, const std::string& v, double& out) {
  // Leaves out untouched, so a default set by the caller survives a missing value.
  if (v.empty() || v == ".") return false;
  errno = 0;
  char* end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  if (end == v.c_str()) badNumber(r, kind, key, v, "is not a number");
  // Underflow to a subnormal or zero still gives the nearest value; only overflow fails.
  if (errno == ERANGE && std::isinf(x)) badNumber(r, kind, key, v, "is out of range");
  out = x;
  return true;
}

bool toInt32(const VCFRecord& r, const char* kind, const std::string& key, const std::string& v, int32_t& out) {
  if (v.empty() || v == ".") return false;
  errno = 0;
  char* end = nullptr;
  const long long x = std::strtoll(v.c_str(), &end, 10);
  if (end == v.c_str()) badNumber(r, kind, key, v, "is not a number");
  if (errno == ERANGE) badNumber(r, kind, key, v, "is out of range");
  // 4294967297 becomes 1 and 3000000000 becomes -1294967296; only a number beyond 64 bits is
  // refused above.
  out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(x)));  // low 32 bits
  return true;
}

const std::vector<std::string>* infoValues(const VCFRecord& r, const std::string& key) {
  auto it = r.infoMap.find(key);
  return it == r.infoMap.end() ? nullptr : &it->second;
}

// The category tables hold this comma-joined form: AC values 1 and 1 give "1,1". An absent key
// gives an empty text.
std::string joined(const std::vector<std::string>* values) {
  std::string s;
  if (!values) return s;
  for (size_t i = 0; i < values->size(); ++i) {
    if (i) s += ',';
    s += (*values)[i];
  }
  return s;
}

// Integer differences wrap as 32-bit values do, without signed overflow.
int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

int32_t truncToInt32(double x) {
  // The negated test also catches NaN, and casting a value outside the range would be undefined.
  // The lower bound admits fractions that truncate into range: -2147483648.5 gives -2147483648.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// Only the first value of the key counts. The fallback covers an absent key, an empty list and
// "."; other text that is no number throws.
double getInfoDouble(const VCFRecord& record, const std::string& key, double fallback) {
  const std::vector<std::string>* v = infoValues(record, key);
  double x = fallback;
  if (v && !v->empty() && toDouble(record, "INFO", key, v->front(), x)) return x;
  return fallback;
}

int32_t getInfoInt(const VCFRecord& record, const std::string& key, int32_t fallback) {
  const std::vector<std::string>* v = infoValues(record, key);
  int32_t x = fallback;
  if (v && !v->empty() && toInt32(record, "INFO", key, v->front(), x)) return x;
  return fallback;
}

// An index past the sample's values gives the fallback, so a record with three PL values gets the
// fallback for PL 3 to 5.
int32_t getFormatInt(const VCFRecord& record, const std::string& sample, const std::string& key, size_t index,
                     int32_t fallback) {
  const std::vector<std::string>& v = record.getFormat(sample, key);
  int32_t x = fallback;
  if (index < v.size() && toInt32(record, "FORMAT", key, v[index], x)) return x;
  return fallback;
}

// Reads the first sample only. The neighbour statistics, dbPresent and the category codes are not
// set here and need their own steps.
void parseFeatureRecord(const VCFRecord& r, const VCFHeader& header, FeatureRecord& f) {
  if (header.samples.empty()) throw std::invalid_argument("the VCF has no sample column");
  const std::string& sample = header.samples.front();

  f.ref = Allele::toString(r.ref);
  // One allele of a length other than 1 makes the whole record an indel: REF "A" with ALT "G,AT"
  // is one, and so is "AC" to "GT".
  f.indel = f.ref.size() != 1;
  f.alt.clear();
  for (size_t i = 0; i < r.alts.size(); ++i) {
    const std::string a = Allele::toString(r.alts[i]);
    if (a.size() != 1) f.indel = true;
    if (i) f.alt += ',';
    f.alt += a;
  }
  f.chrom = r.chrom;
  f.pos = r.pos;
  f.qual = r.qual;

  f.mqRankSum = getInfoDouble(r, "MQRankSum", kMissing);
  f.fs = getInfoDouble(r, "FS", kMissing);
  f.mq = getInfoDouble(r, "MQ", kMissing);
  f.sor = getInfoDouble(r, "SOR", kMissing);
  f.dp = getInfoInt(r, "DP", kMissing);
  f.qd = getInfoDouble(r, "QD", kMissing);
  f.nbq = getInfoDouble(r, "NBQ", kMissing);
  f.gq = getFormatInt(r, sample, "GQ", 0, kMissing);
  f.gc = getInfoDouble(r, "GC", kMissing);
  f.sampleDp = getFormatInt(r, sample, "DP", 0, kMissing);
  f.udp = getInfoInt(r, "UDP", kMissing);
  f.readPosEndDist = getInfoDouble(r, "ReadPosEndDist", kMissing);
  f.entropy = getInfoDouble(r, "Entropy", kMissing);
  f.db = r.infoMap.count("DB") > 0;
  f.ac = joined(infoValues(r, "AC"));

  double m1 = 0.0, m2 = 0.0;
  // Both values stay 0 when absent, so "0.5,0.5" and a missing MLEAF alike give a difference of 0
  // and the first class. A single 0.5 gives "[0.5]"; other differences end in "[1.0]".
  if (const std::vector<std::string>* m = infoValues(r, "MLEAF")) {
    if (!m->empty()) toDouble(r, "INFO", "MLEAF", (*m)[0], m1);
    if (m->size() > 1) toDouble(r, "INFO", "MLEAF", (*m)[1], m2);
  }
  const double d = m1 - m2;
  f.mleafClass = d == 0 ? "[0.5, 0.5]" : d == 0.5 ? "[0.5]" : "[1.0]";
  f.ru = joined(infoValues(r, "RU"));

  // An absent AD counts as 0 rather than -999, so ad1R and ad2R come out as 1 / 1 when there are
  // no counts.
  for (int k = 0; k < 3; ++k) f.ad[k] = getFormatInt(r, sample, "AD", static_cast<size_t>(k), 0);
  for (int k = 0; k < 6; ++k) f.pl[k] = getFormatInt(r, sample, "PL", static_cast<size_t>(k), kMissing);

  const int32_t* pl = f.pl;
  const int32_t* ad = f.ad;
  const double dp = f.dp;
  // Slot k - 1 holds PL k over PL 0, so plRatio[4] belongs to PL 5. The division is in double,
  // where a zero PL 0 gives infinity or NaN.
  for (int k = 1; k <= 5; ++k) f.plRatio[k - 1] = static_cast<double>(pl[k]) / pl[0];
  // The middle one of three; in 64 bits the sum cannot overflow.
  const int64_t p0 = pl[0], p1 = pl[1], p2 = pl[2];
  // Sum less largest less smallest: PL 50, 0, 600 gives 650 - 600 - 0 = 50.
  f.plMiddle = static_cast<double>(p0 + p1 + p2 - std::max({p0, p1, p2}) - std::min({p0, p1, p2}));
  f.plDiffOverDp = f.plMiddle / (dp + 1);
  // DP 49 against a sample DP of 45 gives 4 * 100 / 50 = 8; the added 1 keeps a depth of zero
  // finite.
  f.dpDiffRatio = static_cast<double>(wrapSub(f.dp, f.sampleDp)) * 100 / (dp + 1);
  f.ad1R = (static_cast<double>(ad[1]) + 1) / (static_cast<double>(ad[0]) + 1);
  f.ad2R = (static_cast<double>(ad[2]) + 1) / (static_cast<double>(ad[0]) + 1);
  f.adDiffDp = (static_cast<double>(std::max(ad[1], ad[2])) - ad[0]) / dp;
  f.ad12Diff = wrapSub(ad[1], ad[2]);
  f.pl12DiffR = f.plRatio[0] - f.plRatio[1];
  f.pl12DiffDp = (static_cast<double>(pl[1]) - pl[2]) / dp;
  f.pl23DiffDp = (static_cast<double>(pl[2]) - pl[3]) / dp;
  f.pl13DiffDp = (static_cast<double>(pl[1]) - pl[3]) / dp;
  f.pl01Diff = wrapSub(pl[1], pl[0]);
  f.pl02Diff = wrapSub(pl[2], pl[0]);
  f.mqByNbq = (f.mq + 1) / (f.nbq + 1);
  f.mqrsByDp = (f.mqRankSum + 1) / (dp + 1);
  f.udpR = dp / f.udp;
  f.udpDiff = wrapSub(f.udp, f.dp);
  f.gqByDp = (static_cast<double>(f.gq) + 1) / (dp + 1);
  f.pl34DiffR = f.plRatio[2] - f.plRatio[3];
  f.pl35DiffR = f.plRatio[2] - f.plRatio[4];
}

// One flag for the whole list, separate from each record's db. assembleFeatureVector copies it, so
// it has to be set before that.
void setDbPresent(std::vector<FeatureRecord>& records, int32_t flag) {
  for (FeatureRecord& r : records) r.dbPresent = flag;
}

// Needs records of one chromosome in ascending position: only positions are compared, and both the
// adjacency tests and the window walks rely on their order.
void computeNeighbourFeatures(std::vector<FeatureRecord>& recs) {
  const size_t n = recs.size();
  for (size_t i = 0; i < n; ++i) {
    FeatureRecord& f = recs[i];
    const bool prev = i > 0 && static_cast<int64_t>(f.pos) - recs[i - 1].pos <= kAdjacent;
    const bool next = i + 1 < n && static_cast<int64_t>(recs[i + 1].pos) - f.pos <= kAdjacent;
    const int32_t dPrev = prev ? f.pos - recs[i - 1].pos : kMissing;
    const int32_t dNext = next ? recs[i + 1].pos - f.pos : kMissing;
    // A missing side still enters the mean: 100 before and nothing after gives (100 - 999) * 0.5 =
    // -449.5.
    f.posDistMean = static_cast<double>(static_cast<int64_t>(dPrev) + dNext) * 0.5;

    // The neighbour's MQ is truncated but the record's own is not: 60.5 after 59.8 gives 60.5 - 59
    // = 1.5. A neighbour whose MQ is itself -999 counts as missing.
    const int32_t mqPrev = prev ? truncToInt32(recs[i - 1].mq) : kMissing;
    const int32_t mqNext = next ? truncToInt32(recs[i + 1].mq) : kMissing;
    const double hPrev = mqPrev != kMissing ? f.mq - mqPrev : kMissing;
    const double hNext = mqNext != kMissing ? f.mq - mqNext : kMissing;
    f.mqPrevDiffR = hPrev / f.mq;
    f.mqAfterDiffR = hNext / f.mq;
    f.mqDiffMean = (hPrev + hNext) * 0.5;

    const int32_t qPrev = prev ? truncToInt32(recs[i - 1].qual) : kMissing;
    const int32_t qNext = next ? truncToInt32(recs[i + 1].qual) : kMissing;
    f.qualPrevDiffR = (qPrev != kMissing ? f.qual - qPrev : kMissing) / f.qual;
    f.qualAfterDiffR = (qNext != kMissing ? f.qual - qNext : kMissing) / f.qual;
  }

  // Per record the scaled values of the five scaled statistics (the GQ slot holds the
  // raw GQ), computed once for the four walks.
  std::vector<std::array<uint32_t, kNbStats>> scaled(n);
  for (size_t i = 0; i < n; ++i) {
    const FeatureRecord& f = recs[i];
    // Keeps six decimals in an integer, so 30.5 becomes 30500000. NaN, infinity and values from
    // 2147.483648 up come out of truncToInt32 as INT32_MIN.
    auto micro = [](double v) { return static_cast<uint32_t>(truncToInt32(v * 1000 * 1000)); };
    // The slot order has to match the statistics in the NB_..._MEAN names.
    scaled[i] = {micro(f.qual), micro(f.mq), micro(f.nbq), static_cast<uint32_t>(f.gq), micro(f.readPosEndDist),
                 micro(f.adDiffDp)};
  }

  for (int w = 0; w < 4; ++w) {
    const int64_t half = kHalfWidths[w];
    // Sums wrap modulo 2^32 as the 32-bit sums of stored models do.
    std::array<uint32_t, kNbStats> sum{};
    // Both ends only move forward as positions rise, so a walk adds and removes a record at most
    // once.
    size_t lo = 0, hi = 0;  // the window is [lo, hi)
    for (size_t l = 0; l < n; ++l) {
      const int64_t p = recs[l].pos;
      while (hi < n && recs[hi].pos <= p + half) {
        for (int s = 0; s < kNbStats; ++s) sum[s] += scaled[hi][s];
        ++hi;
      }
      // Unsigned subtraction undoes the earlier addition exactly, even if the sum has wrapped in
      // between.
      while (lo < hi && recs[lo].pos < p - half) {
        for (int s = 0; s < kNbStats; ++s) sum[s] -= scaled[lo][s];
        ++lo;
      }
      // Record l lies in its own window, so count is at least 1 and the means never divide by
      // zero. They include the record itself, while nb leaves it out.
      const size_t count = hi - lo;
      FeatureRecord& f = recs[l];
      f.nb[w] = static_cast<int32_t>(count) - 1;
      if (w == 0) continue;
      for (int s = 0; s < kNbStats; ++s) {
        // The sum is read back as signed before scaling: QUAL 30.5 and 40.5 add up to 71000000,
        // which gives 71000000 / 2 / 1000 / 1000 = 35.5.
        const double total = static_cast<int32_t>(sum[s]);
        f.nbMean[s][w - 1] = s == kNbGq ? total / count : total / count / 1000 / 1000;
      }
    }
  }
}

}  // namespace learn
}  // namespace galvorin
