/*
 * Splits a signal along the targets into stretches of even level by circular binary segmentation,
 * calls them, and writes or reads them as a table. prepare has to run before segmentContigs, since
 * it builds the contig runs and the trimmed deviation the latter uses. segmentContigs sends each
 * run through segmentRecursive, which finds the strongest arc, tests it with permutations in
 * significant and recurses on the parts, then optionally undoes weak splits. Segments hold
 * half-open index ranges into the working values. All permutations draw from one random generator,
 * so the order of the tests affects the results.
 */
#include "algo/cnv/segments.h"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "algo/cnv/cnv_debug.h"
#include "algo/cnv/matrix.h"
#include "algo/cnv/text_file.h"

namespace galvorin {
namespace cnv {

// The range is a to b with b excluded. Values are copied only when the parent's working signal
// reaches b; otherwise the segment keeps its range and has no values.
Segment::Segment(std::string contigName, Segments* owner, int32_t a, int32_t b, const SegmentParameters& p)
    : contig(std::move(contigName)), parent(owner), start(a), end(b), count(b - a), params(p) {
  if (parent && count > 0 && static_cast<int64_t>(parent->working().size()) >= b)
    values.assign(parent->working().begin() + a, parent->working().begin() + b);
}

// Shrinking from the right keeps the values already held, which may be centred. Any other change
// reloads the raw working values, so center must run again before an arc search.
void Segment::setRange(int32_t a, int32_t b) {
  if (a == start && b <= end) {
    values.resize(b - a);
  } else {
    values.assign(parent->working().begin() + a, parent->working().begin() + b);
  }
  start = a;
  end = b;
  count = b - a;
}

void Segment::center() {
  double sumValues = 0;
  for (double v : values) sumValues += v;
  const double m = count > 0 ? sumValues / count : 0;
  tss = 0;
  for (double& v : values) {
    v -= m;
    tss += v * v;
  }
  // Long segments use the mixed test. With kmax 25 and a count of 260, delta is 26 / 260 = 0.1.
  hybrid = params.method == "hybrid" && params.nmin < count;
  if (hybrid) delta = static_cast<double>(params.kmax + 1) / count;
}

void Segment::shuffle(const double* source, MTRandom& random) {
  // Each shuffle starts again from the source order, so it does not build on the previous
  // permutation.
  values.assign(source, source + count);
  shuffleValues(values.data(), count, random);
}

double Segment::signalAt(int32_t index) const {
  if (values.empty()) throw std::invalid_argument("No valid signal is available.");
  if (index < start || index >= end)
    throw std::invalid_argument("Subsegment signal index should be between start and end points.");
  return values[index - start];
}

// The count is read from the argument before the vector is moved, which requires valueCount_ to be
// declared before targets_. The working values are a copy; later steps change that copy and leave
// signal untouched.
Segments::Segments(std::vector<const CnvTarget*> targets, const double* signal)
    : valueCount_(static_cast<int32_t>(targets.size())), targets_(std::move(targets)), signal_(signal) {
  if (signal_) working_.assign(signal_, signal_ + valueCount_);
}

void Segments::setParameters(int32_t minWidth, int32_t nperm, int32_t kmax, int32_t nmin, const std::string& undoRule,
                             double alpha, double eta, double trim, double pruneRatio, double sdMultiple) {
  params_.minWidth = minWidth;
  params_.nperm = nperm;
  params_.kmax = kmax;
  params_.nmin = nmin;
  undoRule_ = undoRule;
  params_.alpha = alpha;
  params_.eta = eta;
  params_.trim = trim;
  params_.pruneRatio = pruneRatio;
  params_.sdMultiple = static_cast<int32_t>(sdMultiple);
}

// The order matters: the log step drops targets, so runs are counted after it; smoothing needs the
// runs to stay inside a contig; and the deviation is measured on the smoothed values.
void Segments::prepare(bool smooth, bool logTransform) {
  if (logTransform) toLog2();
  runs_.clear();
  for (int32_t i = 0; i < valueCount_; ++i) {
    // Only the last run is compared, so a contig that returns later opens a new run.
    if (runs_.empty() || std::strcmp(runs_.back().contig.c_str(), targets_[i]->contig) != 0)
      runs_.push_back({targets_[i]->contig, 0});
    ++runs_.back().count;
  }
  if (smooth) smoothOutliers();
  trimmedSD_ = trimmedSD(params_.trim);
  // One table per parameter set, shared by every run that uses the same set.
  boundary_ = StoppingBoundary::get(params_.nperm, params_.alpha, params_.eta);
}

void Segments::toLog2() {
  std::vector<double> kept;
  std::vector<const CnvTarget*> keptTargets;
  for (int32_t i = 0; i < valueCount_; ++i) {
    // Zero and negative values have no logarithm. Their targets go with them, so the same index
    // still means the same target in both lists.
    if (working_[i] > 0) {
      kept.push_back(std::log2(working_[i]));
      keptTargets.push_back(targets_[i]);
    }
  }
  working_.swap(kept);
  targets_.swap(keptTargets);
  valueCount_ = static_cast<int32_t>(working_.size());
}

// Estimates the noise from differences between neighbouring values, which cancel the local level,
// so real steps in the signal add only a few large differences. The largest are trimmed off, and a
// factor makes up for the spread lost by trimming.
double Segments::trimmedSD(double trim) const {
  if (trim < 0) trim = params_.trim;
  const boost::math::normal_distribution<double> normal;
  const double a = boost::math::quantile(normal, 1 - trim);
  // Sums 10000 midpoint slices to get the variance of a standard normal cut at -a and a. For a
  // trim of 0.025, a is about 1.96, the variance about 0.76 and the factor about 1.32.
  double g = 0;
  for (int k = 0; k < 10000; ++k) {
    const double h = -a + (2 * k + 1) * a / 10000;
    g += boost::math::pdf(normal, h) * h * h / (1 - 2 * trim) * 2 * a / 10000;
  }
  const double factor = 1 / g;
  const int32_t n = static_cast<int32_t>(working_.size());
  std::vector<double> d;
  for (int32_t i = 0; i + 1 < n; ++i) d.push_back(std::fabs(working_[i + 1] - working_[i]));
  std::sort(d.begin(), d.end());
  // 101 values with a trim of 0.025 give 100 differences, of which the 95 smallest are kept. The
  // 0.5 below is there because a difference of two independent values has twice the variance of
  // one.
  const int64_t keep = n > 1 ? static_cast<int64_t>(std::round((n - 1) * (1 - 2 * trim))) : 0;
  double v = 0;
  for (int64_t i = 0; i < keep && i < static_cast<int64_t>(d.size()); ++i) v += d[i] * d[i] * 0.5 / keep;
  return std::sqrt(factor * v);
}

void Segments::smoothOutliers() {
  const double s0 = trimmedSD(0.025);
  const double far = 4 * s0;
  const double shift = 2 * s0;
  const int32_t h = 10;
  // Tests read the unsmoothed values while results go to out, so one pulled-in point does not
  // influence the next.
  const std::vector<double>& x = working_;
  std::vector<double> out(x);
  std::vector<double> window;
  int32_t a = 0;
  for (const ContigRun& run : runs_) {
    const int32_t b = a + run.count;
    for (int32_t i = a; i < b; ++i) {
      // The window reaches ten values to each side but stops at the ends of the run.
      const int32_t lo = std::max(a, i - h), hi = std::min(b - 1, i + h);
      double up = 100 * far, down = 100 * far;
      bool near = false;
      for (int32_t j = lo; j <= hi && !near; ++j) {
        if (j == i) continue;
        // One close neighbour is enough to leave the value alone.
        if (std::fabs(x[i] - x[j]) <= far) {
          near = true;
        } else {
          up = std::min(up, x[i] - x[j]);
          down = std::min(down, x[j] - x[i]);
        }
      }
      // A value with neighbours both above and below it is no outlier, even if all of them are far
      // away.
      if (near || (up <= 0 && down <= 0)) continue;
      window.assign(x.begin() + lo, x.begin() + hi + 1);
      std::sort(window.begin(), window.end());
      const size_t w = window.size();
      const double m = w % 2 ? window[w / 2] : (window[w / 2 - 1] + window[w / 2]) / 2;
      // With s0 = 0.1, a value of 3 in a window whose median is 0 is pulled down to 0.2.
      if (up > 0) out[i] = m + shift;
      if (down > 0) out[i] = m - shift;
    }
    a = b;
  }
  working_.swap(out);
}

void Segments::segmentContigs() {
  std::vector<int32_t> offsets;
  int32_t offset = 0;
  for (const ContigRun& run : runs_) {
    offsets.push_back(offset);
    offset += run.count;
  }
  // Seeded once for all runs, so the numbers a run receives depend on the runs handled before it.
  random_.reseed(-1);
  if (!boundary_) boundary_ = StoppingBoundary::get(params_.nperm, params_.alpha, params_.eta);
  std::vector<size_t> order(runs_.size());
  for (size_t r = 0; r < order.size(); ++r) order[r] = r;
  // Runs are handled in byte order of their names (chr10 before chr2), which makes the random
  // numbers independent of the order of differently named contigs. perRun puts the results back in
  // input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t p, size_t q) {
    return std::strcmp(runs_[p].contig.c_str(), runs_[q].contig.c_str()) < 0;
  });
  // Kept per run, not per name, so a contig name that comes back after another contig
  // gets segments of its own.
  std::vector<SegmentList> perRun(runs_.size());
  for (size_t r : order) {
    const ContigRun& run = runs_[r];
    if (cnvDebugLevel() >= 1) std::fprintf(stderr, "Perform segmentation on contig %s.\n", run.contig.c_str());
    auto whole = std::make_unique<Segment>(run.contig, this, offsets[r], offsets[r] + run.count, params_);
    SegmentList list = segmentRecursive(std::move(whole));
    if (undoRule_ == "prune")
      pruneSplits(list);
    else if (undoRule_ == "sdundo")
      undoSplitsBySD(list);
    if (cnvDebugLevel() >= 1)
      std::fprintf(stderr, "Contig %s: number of segments: %lu.\n", run.contig.c_str(),
                   static_cast<unsigned long>(list.size()));
    perRun[r] = std::move(list);
  }
  segments_.clear();
  for (SegmentList& list : perRun)
    for (auto& s : list) segments_.push_back(std::move(s));
  for (auto& s : segments_) {
    double total = 0;
    // Taken from the working values because a segment's own copy may be centred. The average is a
    // log2 value: -1 becomes a mean of 0.5.
    for (int32_t k = s->start; k < s->end; ++k) total += working_[k];
    s->mean = std::pow(2.0, total / s->count);
  }
  if (cnvDebugLevel() >= 1)
    std::fprintf(stderr, "Total number of segments: %lu.\n", static_cast<unsigned long>(segments_.size()));
}

// Decides whether the arc stands out from chance. A strong arc with at least ten values inside and
// outside passes at once; otherwise the values are shuffled up to nperm times, and the count of
// shuffles that reach the observed statistic decides, often well before the last one.
bool Segments::significant(const Segment& s, const Segment& arc, double observed, double b) {
  const SegmentParameters& p = s.params;
  if (b >= 7 && std::min(arc.count, s.count - arc.count) >= 10) return true;
  int32_t nrej;
  if (s.hybrid) {
    // The tail probability uses up part of alpha, and the shuffles get the rest. With alpha 0.01,
    // tail 0.00395 and 10000 permutations, nrej is 60 (60.5 cut down).
    const double tail = tailProbability(b, s.count, s.delta, s.gridCount, s.tolerance);
    if (tail > p.alpha) return false;
    nrej = static_cast<int32_t>((p.alpha - tail) * p.nperm);
  } else {
    nrej = static_cast<int32_t>(p.alpha * p.nperm);
  }
  const char* mode = s.hybrid ? "Hybrid" : "Brute-force";
  const int32_t* row = boundary_->row(nrej + 1);
  // Built with an empty range so that the constructor copies nothing; the real count is set
  // afterwards for shuffle.
  Segment copy(s.contig, s.parent, s.start, s.start, s.params);
  copy.count = s.count;
  int32_t e = 0;
  for (int32_t np = 0; np < p.nperm; ++np) {
    copy.shuffle(s.values.data(), random_);
    // In hybrid mode the shuffles search short arcs only, within kmax.
    const double t = s.hybrid ? maxShortArcStatistic(copy.values.data(), s.count, s.tss, p.minWidth, p.kmax)
                              : findMaxArc(copy.values.data(), s.count, s.tss, p.minWidth).statistic;
    if (t >= observed) ++e;
    if (e > nrej) {
      if (cnvDebugLevel() >= 2) std::fprintf(stderr, "nrej reached %d with np = %d in %s mode.\n", nrej, np, mode);
      return false;
    }
    // row[e] is the number of shuffles after which e exceedances are few enough to accept early. e
    // is at most nrej here, because the test above has already returned for more.
    if (np + 1 >= row[e]) {
      if (cnvDebugLevel() >= 2)
        std::fprintf(stderr, "seg bdry reached %d with np = %d in %s mode.\n", row[e], np, mode);
      return true;
    }
  }
  return true;
}

namespace {
void identified(int32_t a, int32_t b) {
  if (cnvDebugLevel() >= 1) std::fprintf(stderr, "Identified new segment: %d -> %d.\n", a, b);
}
void append(SegmentList& out, SegmentList&& more) {
  for (auto& s : more) out.push_back(std::move(s));
}
}  // namespace

// Returns the final pieces of s in position order. Ownership of s passes in, and s is either
// returned whole or cut down and passed to a further call, so pieces are reused and not copied.
SegmentList Segments::segmentRecursive(std::unique_ptr<Segment> s) {
  if (cnvDebugLevel() >= 1)
    std::fprintf(stderr, "Performing segmentation on segment from %d to %d (%d probes).\n", s->start, s->end, s->count);
  SegmentList out;
  const SegmentParameters& p = s->params;
  // Too short to hold two parts of minWidth each.
  if (s->count < 2 * p.minWidth) {
    out.push_back(std::move(s));
    return out;
  }
  // The arc search works on values with mean zero and needs the tss computed here.
  s->center();
  const MaxArc arc = findMaxArc(s->values.data(), s->count, s->tss, p.minWidth);
  // The arc runs from offset i + 1 to offset j. With s starting at 100, i = 9 and j = 19 give the
  // range 110 to 120, end excluded.
  auto f = std::make_unique<Segment>(s->contig, s->parent, s->start + arc.i + 1, s->start + arc.j + 1, p);
  // Replaces the raw values loaded by the constructor with the centred ones.
  f->values.assign(s->values.begin() + arc.i + 1, s->values.begin() + arc.j + 1);
  f->statistic = arc.statistic;
  const double b = std::sqrt(arc.statistic);
  // Written as a negated comparison so that NaN also counts as no split. The observed value is
  // lowered slightly so that a shuffle equal to it up to rounding counts as reaching it.
  if (!(b > 0.1) || !significant(*s, *f, arc.statistic * 0.99999, b)) {
    out.push_back(std::move(s));
    return out;
  }
  // The arc ends where s ends, so there is one change point only and no second edge to test.
  if (f->end == s->end) {
    s->setRange(s->start, f->start);
    // The right part is segmented before the left one and then appended after it. Swapping the
    // calls would change which random numbers each part gets, and so possibly the splits.
    SegmentList right = segmentRecursive(std::move(f));
    out = segmentRecursive(std::move(s));
    append(out, std::move(right));
    return out;
  }
  const int32_t offsetF = f->start - s->start;
  // Each edge of the arc is now tested alone: pL compares the part before the arc with the arc, pR
  // the arc with the part after it. For s 0-100 and arc 40-60, two real edges give 0-40, 40-60,
  // 60-100; only the right one gives 0-60, 60-100; only the left one gives 0-40, 40-100; none
  // leaves s whole.
  const double pL = changePointPValue(s->values.data(), offsetF, f->count, p.nperm, random_);
  const double pR = changePointPValue(s->values.data() + offsetF, f->count, s->end - f->end, p.nperm, random_);
  if (pR <= p.alpha) {
    // Must be built before s is cut, since it reads the old end of s.
    auto r = std::make_unique<Segment>(s->contig, s->parent, f->end, s->end, p);
    identified(f->end, s->end);
    SegmentList right = segmentRecursive(std::move(r));
    if (pL <= p.alpha) {
      identified(s->start, f->start);
      identified(f->start, f->end);
      s->setRange(s->start, f->start);
      SegmentList middle = segmentRecursive(std::move(f));
      out = segmentRecursive(std::move(s));
      append(out, std::move(middle));
    } else {
      identified(s->start, f->end);
      s->setRange(s->start, f->end);
      f.reset();
      out = segmentRecursive(std::move(s));
    }
    append(out, std::move(right));
    return out;
  }
  if (pL > p.alpha) {
    out.push_back(std::move(s));
    return out;
  }
  identified(f->start, s->end);
  identified(s->start, f->start);
  // f is extended first, because the next line overwrites s->end.
  f->setRange(f->start, s->end);
  s->setRange(s->start, f->start);
  SegmentList right = segmentRecursive(std::move(f));
  out = segmentRecursive(std::move(s));
  append(out, std::move(right));
  return out;
}

void Segments::pruneSplits(SegmentList& list) const {
  const int32_t k = static_cast<int32_t>(list.size());
  if (k <= 1) return;
  double q = 0;
  // The total of squares. Subtracting sum * sum / count for each segment leaves the squared error
  // around the segment means, so any grouping can be rated without going back to the values.
  for (int32_t i = list.front()->start; i < list.back()->end; ++i) q += working_[i] * working_[i];
  std::vector<double> sums(k);
  std::vector<int32_t> counts(k);
  double r0 = q;
  for (int32_t i = 0; i < k; ++i) {
    double sum = 0;
    for (int32_t t = list[i]->start; t < list[i]->end; ++t) sum += working_[t];
    list[i]->sum = sums[i] = sum;
    counts[i] = list[i]->count;
    r0 -= sum * sum / counts[i];
  }
  const double c = params_.pruneRatio;
  const double cap = (1 + 2 * c) * r0;
  int32_t chosenP = -1, chosenJ = 0;
  bool stop = false;
  for (int32_t j = 1; j <= k - 1 && !stop; ++j) {
    double best = cap;
    for (int32_t p = 0; p <= k - 1 - j; ++p) {
      double r = q;
      double groupSum = 0;
      int32_t groupCount = 0;
      for (int32_t i = 0; i < k; ++i) {
        if (i >= p && i <= p + j) {
          groupSum += sums[i];
          groupCount += counts[i];
          // Rates segments p to p + j as one. Sums 4 and 6 over two values each take off 8 + 18 =
          // 26 apart but 100 / 4 = 25 together, so joining them raises the error by 1.
          if (i == p + j) r -= groupSum * groupSum / groupCount;
        } else {
          r -= sums[i] * sums[i] / counts[i];
        }
      }
      if (r < best) {
        best = r;
        chosenP = p;
        chosenJ = j;
      }
    }
    if (best / r0 > 1 + c) stop = true;
  }
  if (!stop || chosenP < 0) return;
  if (cnvDebugLevel() >= 1) std::fprintf(stderr, "Skip segments %d - %d.\n", chosenP + 1, chosenP + chosenJ);
  list[chosenP]->setRange(list[chosenP]->start, list[chosenP + chosenJ]->end);
  list.erase(list.begin() + chosenP + 1, list.begin() + chosenP + chosenJ + 1);
}

// Joins the pair of neighbours with the closest medians, one pair a round, until the closest pair
// is at least the threshold apart. With a deviation of 0.2 and a multiple of 3 the threshold is
// 0.6, so medians 0 and 0.5 are joined while 0 and 0.7 stay split.
void Segments::undoSplitsBySD(SegmentList& list) const {
  if (list.size() <= 1) return;
  const double threshold = params_.sdMultiple * trimmedSD_;
  auto medianOf = [&](Segment& s) {
    s.median = median(const_cast<double*>(working_.data()) + s.start, s.count, false);
  };
  for (auto& s : list) medianOf(*s);
  while (list.size() >= 2) {
    size_t at = 0;
    double smallest = std::fabs(list[0]->median - list[1]->median);
    for (size_t i = 1; i + 1 < list.size(); ++i) {
      const double d = std::fabs(list[i]->median - list[i + 1]->median);
      if (d < smallest) smallest = d, at = i;
    }
    if (!(threshold > smallest)) break;
    list[at]->setRange(list[at]->start, list[at + 1]->end);
    // The joined segment needs a new median before the next round compares it with its neighbours.
    medianOf(*list[at]);
    list.erase(list.begin() + at + 1);
  }
}

// Derives the calling threshold from the data: values of segments below the cutoff are pooled,
// those far from the pool's mean are dropped, and the spread of the rest becomes tau.
void Segments::callSegments(double cutoff, double multiple) {
  const double* source = signal_ ? signal_ : working_.data();
  std::vector<double> v;
  for (const auto& s : segments_)
    if (std::log2(s->mean) < cutoff) v.insert(v.end(), source + s->start, source + s->end);
  double total = 0;
  for (double x : v) total += x;
  const double mu = total / static_cast<double>(v.size());
  const double sigma = sampleStdDev(v.data(), static_cast<int64_t>(v.size()));
  std::vector<double> w;
  for (double x : v)
    if (std::fabs(x - mu) < multiple * sigma) w.push_back(x);
  const double tau = sampleStdDev(w.data(), static_cast<int64_t>(w.size()));
  if (cnvDebugLevel() >= 2)
    std::fprintf(stderr, "Neutral count %d with mean %g and variance %g.\n", static_cast<int>(v.size()), mu, sigma);
  if (cnvDebugLevel()) std::fprintf(stderr, "Filtering threshold to call variant: %g.\n", tau);
  for (auto& s : segments_) {
    const double l = std::log2(s->mean);
    // With tau 0.15, a log2 mean of -0.2 is called -1, 0.1 is called 0 and 0.3 is called 1.
    s->call = l < -tau ? -1 : (l > tau ? 1 : 0);
  }
}

void Segments::mergeNeutralNeighbours() {
  size_t i = 0;
  while (i + 1 < segments_.size()) {
    Segment& a = *segments_[i];
    Segment& b = *segments_[i + 1];
    if (a.contig == b.contig && a.call == 0 && b.call == 0) {
      a.values.insert(a.values.end(), b.values.begin(), b.values.end());
      a.end = b.end;
      a.count += b.count;
      // i stays, so a whole row of neutral segments collapses into the first.
      segments_.erase(segments_.begin() + i + 1);
    } else {
      ++i;
    }
  }
}

// The ranges taken over are site indexes, so this has to be the segmentation whose list holds the
// het sites.
void Segments::resetFromCombined(const std::vector<CombinedSegment>& combined) {
  segments_.clear();
  for (const CombinedSegment& c : combined) {
    auto s = std::make_unique<Segment>(c.contig, this, c.firstSnp, c.endSnp, params_);
    s->statistic = -1;
    segments_.push_back(std::move(s));
  }
}

void writeSegmentTable(const Segments& segments, const std::string& path, const std::string& sample,
                       const std::vector<std::string>& contigNames) {
  std::FILE* f = openTextFile(path);
  std::fputs("Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n", f);
  const SegmentList& list = segments.segments();
  // Where each contig begins in the list, so that lines can follow the order of contigNames.
  std::map<std::string, size_t> first;
  for (size_t i = 0; i < list.size(); ++i)
    if (i == 0 || list[i]->contig != list[i - 1]->contig) first.emplace(list[i]->contig, i);
  const auto& targets = segments.targets();
  for (const std::string& name : contigNames) {
    auto it = first.find(name);
    if (it == first.end()) continue;
    for (size_t i = it->second; i < list.size() && list[i]->contig == name; ++i) {
      const Segment& s = *list[i];
      if (s.count <= 0) continue;  // an empty span (no targets) has no line
      const char* call = s.call > 0 ? "+" : (s.call < 0 ? "-" : "0");
      // The start gains 1 and the end comes from the segment's last target; readSegmentTable takes
      // the 1 off again.
      std::fprintf(f, "%s\t%s\t%d\t%d\t%d\t%f\t%s\n", sample.c_str(), targets[s.start]->contig,
                   static_cast<int>(targets[s.start]->start + 1), static_cast<int>(targets[s.end - 1]->end), s.count,
                   s.mean, call);
    }
  }
  // A write that failed on the way (a full disk) is reported here.
  closeTextFile(f, path);
}

// Rebuilds segments by walking the target list alongside the lines: each line must begin at the
// target where the previous one stopped and cover as many targets as its count says. The list may
// have targets left over after the last line.
std::unique_ptr<Segments> readSegmentTable(const std::string& sample, const std::string& path,
                                           const std::vector<const CnvTarget*>& targets, const double* signal) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw std::invalid_argument("Failed to open file segment file.");
  // Closes the file on each throw below as well as on return.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
  auto out = std::make_unique<Segments>(targets, signal);
  const int32_t total = static_cast<int32_t>(targets.size());
  int32_t index = 0;
  char line[1000];
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == '#' || std::strncmp(line, "Sample", 6) == 0) continue;
    char* p = line;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    size_t len = std::strlen(p);
    while (len > 0 && std::isspace(static_cast<unsigned char>(p[len - 1]))) p[--len] = '\0';
    std::vector<std::string> fields;
    // Split by hand so that two tabs in a row give an empty field and the field count stays right.
    for (char* q = p;;) {
      char* tab = std::strchr(q, '\t');
      if (!tab) {
        fields.emplace_back(q);
        break;
      }
      fields.emplace_back(q, tab);
      q = tab + 1;
    }
    // A blank line yields a single empty field and is refused here too.
    if (fields.size() != 7) throw std::runtime_error("CNV result file " + path + " is ill-formed.");
    if (fields[0] != sample) throw std::runtime_error("Sample name of the CNV result file does not match.");
    const std::string& contig = fields[1];
    const uint32_t start = static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 0)) - 1;
    const uint32_t end = static_cast<uint32_t>(std::strtoul(fields[3].c_str(), nullptr, 0));
    const long count = std::strtol(fields[4].c_str(), nullptr, 10);
    const double mean = std::strtod(fields[5].c_str(), nullptr);
    const int call = fields[6] == "+" ? 1 : (fields[6] == "-" ? -1 : 0);
    // The count is checked before the last target is looked up: a count of zero or
    // one running past the list would read outside it.
    if (count <= 0 || index >= total || count > total - index || contig != targets[index]->contig ||
        start != targets[index]->start || end != targets[index + count - 1]->end)
      throw std::runtime_error("Interval list contig/start/end locus does not match those in the CNV result file.");
    auto s =
        std::make_unique<Segment>(contig, out.get(), index, index + static_cast<int32_t>(count), out->parameters());
    s->call = call;
    s->mean = mean;
    out->appendSegment(std::move(s));
    index += static_cast<int32_t>(count);
  }
  return out;
}

}  // namespace cnv
}  // namespace galvorin
