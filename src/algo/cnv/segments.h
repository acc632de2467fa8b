// Segments: circular binary segmentation of one signal (one value per target, targets
// in genome order and grouped by contig) into runs of constant level, with the calls
// and the segment table of the copy-number run.
//
// Life of one: construct over the targets and the signal, setParameters, prepare
// (optional log2 transform, contig runs, outlier smoothing, trimmed SD, the stopping
// boundary), segmentContigs (each contig cut recursively; then the optional "prune"
// or "sdundo" rule; segment means), callSegments, writeSegmentTable. The reader
// builds one from a written table instead.
//
// Reproducibility: every segmentContigs starts its own generator at seed 25, so a
// signal's segments depend only on the signal and the parameters, never on what was
// segmented before or alongside it. Contigs are segmented in byte order of their
// names, each recursion on the rightmost piece first; that order fixes the draws.
//
// Ownership: target records belong to the caller; the caller's signal is borrowed
// (read again by callSegments); the working signal and the segments are owned.
// Thread-safety: one thread per object; distinct objects may run in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/cbs.h"
#include "algo/cnv/combined_segment.h"
#include "algo/cnv/mt_random.h"
#include "algo/cnv/target_weight_matrix.h"

namespace galvorin {
namespace cnv {

class Segments;

struct SegmentParameters {
  int32_t minWidth = 2;
  double alpha = 0.01;
  int32_t nperm = 10000;
  std::string method = "hybrid";
  int32_t kmax = 25;
  int32_t nmin = 200;
  double eta = 0.05;
  double trim = 0.025;
  double pruneRatio = 0.05;
  int32_t sdMultiple = 3;
};

class Segment {
 public:
  Segment(std::string contig, Segments* parent, int32_t start, int32_t end, const SegmentParameters& params);

  // Values follow the parent's working signal over [a, b); when a is the old start and
  // b does not pass the old end the (maybe centred) values held are kept, since every
  // statistic is invariant to a shift.
  void setRange(int32_t a, int32_t b);
  void center();
  // The first count values of source, shuffled.
  void shuffle(const double* source, MTRandom& random);
  double signalAt(int32_t index) const;

  std::string contig;
  Segments* parent;
  int32_t start;
  int32_t end;
  int32_t count;
  double statistic = -1;
  double tss = 0;
  std::vector<double> values;
  double mean = 0;
  double sum = 0;
  double median = 0;
  SegmentParameters params;
  bool hybrid = false;
  double delta = 0;
  int32_t gridCount = 100;
  double tolerance = 1e-6;
  int call = 0;
};

using SegmentList = std::vector<std::unique_ptr<Segment>>;

class Segments {
 public:
  // signal: null, or valueCount = targets.size() values, borrowed.
  Segments(std::vector<const CnvTarget*> targets, const double* signal);
  virtual ~Segments() {}
  Segments(const Segments&) = delete;
  Segments& operator=(const Segments&) = delete;

  // undoRule: "", "prune" or "sdundo"; sdMultiple is truncated to an int.
  void setParameters(int32_t minWidth, int32_t nperm, int32_t kmax, int32_t nmin, const std::string& undoRule,
                     double alpha, double eta, double trim, double pruneRatio, double sdMultiple);
  void prepare(bool smooth, bool logTransform);
  void segmentContigs();
  // +1 gain, -1 loss, 0 neutral, against a threshold from the segments whose
  // log2(mean) lies below cutoff.
  void callSegments(double cutoff, double multiple);
  void mergeNeutralNeighbours();
  // Replaces the segments by one per combined segment over its SNP range of this
  // object's working signal (an empty one at -1 when it has no sites); means and calls
  // are left unset.
  void resetFromCombined(const std::vector<CombinedSegment>& combined);

  // Parts of prepare, public for the tests.
  void toLog2();
  void smoothOutliers();
  // trim < 0: the trim parameter.
  double trimmedSD(double trim) const;

  // Replaces the working signal (size valueCount).
  void setWorkingSignal(std::vector<double> values) { working_ = std::move(values); }
  void appendSegment(std::unique_ptr<Segment> s) { segments_.push_back(std::move(s)); }

  int32_t valueCount() const { return valueCount_; }
  const std::vector<const CnvTarget*>& targets() const { return targets_; }
  const double* signal() const { return signal_; }
  const std::vector<double>& working() const { return working_; }
  const SegmentList& segments() const { return segments_; }
  const SegmentParameters& parameters() const { return params_; }
  const std::string& name() const { return name_; }
  double sd() const { return trimmedSD_; }
  struct ContigRun {
    std::string contig;
    int32_t count;
  };
  const std::vector<ContigRun>& contigRuns() const { return runs_; }

 private:
  SegmentList segmentRecursive(std::unique_ptr<Segment> s);
  bool significant(const Segment& s, const Segment& arc, double observed, double b);
  void pruneSplits(SegmentList& list) const;
  void undoSplitsBySD(SegmentList& list) const;

  int32_t valueCount_;
  std::vector<const CnvTarget*> targets_;
  const double* signal_;
  std::vector<double> working_;
  std::string name_ = "CNV";
  SegmentParameters params_;
  double trimmedSD_ = 0;
  std::string undoRule_;
  SegmentList segments_;
  std::vector<ContigRun> runs_;
  MTRandom random_{25};
  std::shared_ptr<const StoppingBoundary> boundary_;
};

// The segment table: a header line, then one line per segment in the order of
// contigNames. Throws std::runtime_error naming the file when it cannot be opened,
// written or closed.
void writeSegmentTable(const Segments& segments, const std::string& path, const std::string& sample,
                       const std::vector<std::string>& contigNames);
// The segments of a table over targets and signal (valueCount = targets.size()).
// Throws std::invalid_argument when the file cannot be opened, std::runtime_error on a
// line that does not fit the targets.
std::unique_ptr<Segments> readSegmentTable(const std::string& sample, const std::string& path,
                                           const std::vector<const CnvTarget*>& targets, const double* signal);

}  // namespace cnv
}  // namespace galvorin
