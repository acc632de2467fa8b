// DEdurarudaze2's own annotators, preferred over the framework's for DP and AD while
// this caller runs and unavailable to every other (DEvuroderadu, built on this class,
// included): depth, allele depths and pair
// orientations of the informative reads, and the strand-artifact test. All read the
// event's reads and rows from an AnnotationContextOnco2.
#include <cmath>
#include <cstdlib>

#include "algo/calling/annotation.h"
#include "algo/annotator/raw_data.h"
#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/haplotype/somatic_annotation.h"
#include "algo/somatic/haplotype/somatic_event.h"
#include "algo/somatic/stats/somatic_likelihood.h"

namespace galvorin {

namespace {

// An entry holds the field kind, the key, the VCF Number, the type and the quoted description. A
// row of null pointers closes the table.
const AnnotationDef kCoverageRows[] = {
    {kInfoAnnotation, "DP", "1", "Integer",
     "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationDef kAlleleDepthRows[] = {
    {kFormatAnnotation, "AD", ".", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// Number R means one value for REF and one per ALT in the record, which is the shape addCounts
// writes.
const AnnotationDef kOxoGRows[] = {
    {kFormatAnnotation, "F1R2", "R", "Integer", "\"Count of reads in F1R2 pair orientation supporting each allele\""},
    {kFormatAnnotation, "F2R1", "R", "Integer", "\"Count of reads in F2R1 pair orientation supporting each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// Both keys carry three values in a fixed order: forward, reverse, then no artifact.
// StrandArtifactAnnotator has to append them in that order.
const AnnotationDef kStrandArtifactRows[] = {
    {kFormatAnnotation, "SA_POST_PROB", "3", "Float", "\"posterior probabilities of the presence of strand artifact\""},
    {kFormatAnnotation, "SA_MAP_AF", "3", "Float", "\"MAP estimates of allele fraction given z\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The ALTs the record kept (the caller gave every other one length 0).
std::vector<char> keptAlts(const AnnotationContext& ctx) {
  // Indexed by the original ALT number, so ALT a stays paired with likelihood column a + 1 even
  // when ALTs before it were dropped.
  std::vector<char> kept(ctx.alts->size());
  for (size_t a = 0; a < kept.size(); ++a) kept[a] = (*ctx.alts)[a].length != 0;
  return kept;
}

// Rows are stored back to back with REF in column 0. Dropped ALTs still count in the stride,
// because their columns stay in the matrix: with 3 ALTs, read 2 starts at element 8.
const double* rowOf(const AnnotationContext& ctx, size_t i) {
  return ctx.readLikelihoods + i * (ctx.alts->size() + 1);
}

// Must be checked before keptAlts or rowOf, which dereference these pointers without a test of
// their own.
bool hasReads(const AnnotationContext& ctx) { return ctx.reads && ctx.readLikelihoods && ctx.alts; }

class SomaticAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  static Annotator::RawData* createRawData(const std::string& id) { return new rawdata::MedianRawData(id); }
};

// Per call column: the informative reads of its sample counted by the column they
// support, through count(column, read).
template <typename Count>
void forInformativeReads(const AnnotationContext& ctx, const std::vector<char>& kept, size_t column, Count count) {
  // Reads are matched by sample index while the caller counts output columns. Without a map entry
  // for the column, the two numbers are taken as equal.
  const int sample = ctx.columnToSample && column < ctx.columnToSample->size() ? (*ctx.columnToSample)[column]
                                                                               : static_cast<int>(column);
  for (size_t i = 0; i < ctx.reads->size(); ++i) {
    const ReadClip& clip = (*ctx.reads)[i];
    // The result is a matrix column, 0 for REF and a + 1 for ALT a, so counters need one slot more
    // than there are ALTs. A negative result means the read is not counted.
    const int c = somatic::informativeColumn(clip, rowOf(ctx, i), kept, sample);
    if (c >= 0) count(static_cast<size_t>(c), *clip.read);
  }
}

// Appends the REF count, then that of every kept ALT.
void addCounts(const Annotator& an, VCFRecord& record, const std::string& sample, const char* key,
               const std::vector<int>& counts, const std::vector<char>& kept) {
  // Tested per key, so one of F1R2 and F2R1 can be switched off without the other.
  if (!an.isFormatEnabled(key)) return;
  record.addFormat(sample, key, "%d", counts[0]);
  // counts is indexed by original ALT, but the record lists just the kept ones. With kept {1, 0,
  // 1} and counts {5, 2, 0, 3} the values written are 5, 2, 3.
  for (size_t a = 0; a < kept.size(); ++a)
    if (kept[a]) record.addFormat(sample, key, "%d", counts[a + 1]);
}

// Depth counts reads of all samples together, informative or not, so it can exceed the sum of the
// allele depths.
class CoverageAnnotator : public SomaticAnnotator {
 public:
  using SomaticAnnotator::SomaticAnnotator;
  void annotate(VCFRecord& record, AnnotationContext& ctx) override {
    if (!hasReads(ctx)) return;
    int depth = 0;
    // callRegion blanks column 0 alone for a read that takes no part, so this column decides. A
    // likelihood of minus infinity is not NaN and still counts.
    for (size_t i = 0; i < ctx.reads->size(); ++i)
      if (!std::isnan(rowOf(ctx, i)[0])) ++depth;
    addInfo(record, "DP", "%d", depth);
  }
};

class AlleleDepthAnnotator : public SomaticAnnotator {
 public:
  using SomaticAnnotator::SomaticAnnotator;
  void annotate(VCFRecord& record, AnnotationContext& ctx) override {
    if (!hasReads(ctx) || !ctx.samples) return;
    const std::vector<char> kept = keptAlts(ctx);
    for (size_t s = 0; s < ctx.samples->size(); ++s) {
      std::vector<int> counts(kept.size() + 1, 0);
      // Counters restart for each sample; the column passed in is already the slot to raise.
      forInformativeReads(ctx, kept, s, [&](size_t c, const Read&) { ++counts[c]; });
      addCounts(*this, record, (*ctx.samples)[s], "AD", counts, kept);
    }
  }
};

class OxoGReadCountsAnnotator : public SomaticAnnotator {
 public:
  using SomaticAnnotator::SomaticAnnotator;
  void annotate(VCFRecord& record, AnnotationContext& ctx) override {
    if (!hasReads(ctx) || !ctx.samples) return;
    const std::vector<char> kept = keptAlts(ctx);
    for (size_t s = 0; s < ctx.samples->size(); ++s) {
      std::vector<int> f1r2(kept.size() + 1, 0), f2r1(kept.size() + 1, 0);
      forInformativeReads(ctx, kept, s, [&](size_t c, const Read& r) {
        // An unpaired read counts as second of its pair.
        const bool first = (r.flag & 0x40) != 0, forward = (r.flag & 0x10) == 0;
        // F1R2 takes a forward first read or a reverse second read, hence the equality. Flags 99
        // (first, forward) and 147 (second, reverse) both count as F1R2, while 83 (first, reverse)
        // counts as F2R1.
        ++(first == forward ? f1r2 : f2r1)[c];
      });
      const std::string& name = (*ctx.samples)[s];
      addCounts(*this, record, name, "F1R2", f1r2, kept);
      addCounts(*this, record, name, "F2R1", f2r1, kept);
    }
  }
};

class StrandArtifactAnnotator : public SomaticAnnotator {
 public:
  using SomaticAnnotator::SomaticAnnotator;
  void annotate(VCFRecord& record, AnnotationContext& context) override {
    // The tumor index exists in this context type alone; with any other context the cast gives
    // null and nothing is written.
    auto* ctx = dynamic_cast<AnnotationContextOnco2*>(&context);
    if (!ctx || !hasReads(*ctx) || !ctx->samples || !ctx->sampleToColumn) return;
    const int s = ctx->tumorIndex;
    if (s < 0 || s >= static_cast<int>(ctx->sampleToColumn->size())) return;
    // The sample index s selects the reads further down, while the column selects the name to
    // write under. The two may differ, so they must not be swapped.
    const int column = (*ctx->sampleToColumn)[static_cast<size_t>(s)];
    if (column < 0 || column >= static_cast<int>(ctx->samples->size())) return;
    const std::string& name = (*ctx->samples)[static_cast<size_t>(column)];
    const std::vector<char> kept = keptAlts(*ctx);

    // The ALT with the largest TLOD, found among the kept ones.
    size_t tested = 0;
    // TLOD values were written for kept ALTs in order, so k is a rank among those. On a tie the
    // earlier ALT wins, and if no value exceeds -1 the first kept ALT is tested.
    double top = -1.0;
    auto tl = record.infoMap.find("TLOD");
    if (tl != record.infoMap.end())
      for (size_t k = 0; k < tl->second.size(); ++k) {
        const double v = std::strtod(tl->second[k].c_str(), nullptr);
        if (v > top) {
          top = v;
          tested = k;
        }
      }
    // Turns the rank into a matrix column. With kept {0, 1, 1} and rank 1, the loop stops at a = 2
    // and t becomes 3.
    int t = 1;
    for (size_t a = 0, seen = 0; a < kept.size(); ++a) {
      if (!kept[a]) continue;
      if (seen++ == tested) {
        t = static_cast<int>(a) + 1;
        break;
      }
    }

    // nf and nr count all informative tumor reads by strand; af and ar count the subset supporting
    // the tested ALT, so af <= nf and ar <= nr.
    uint64_t nf = 0, af = 0, nr = 0, ar = 0;
    for (size_t i = 0; i < ctx->reads->size(); ++i) {
      const ReadClip& clip = (*ctx->reads)[i];
      const int c = somatic::informativeColumn(clip, rowOf(*ctx, i), kept, s);
      if (c < 0) continue;
      const bool reverse = (clip.read->flag & 0x10) != 0;
      ++(reverse ? nr : nf);
      if (c == t) ++(reverse ? ar : af);
    }
    const StrandArtifact sa = strandArtifact(nf, af, nr, ar);
    // The posterior is written just when the model produced one, whereas the MAP fractions below
    // do not depend on it.
    if (sa.havePosterior && isFormatEnabled("SA_POST_PROB"))
      for (double v : {sa.forward, sa.reverse, sa.none}) record.addFormat(name, "SA_POST_PROB", "%.3f", v);
    if (isFormatEnabled("SA_MAP_AF")) {
      record.addFormat(name, "SA_MAP_AF", "%.3f", sa.mapForward);
      record.addFormat(name, "SA_MAP_AF", "%.3f", sa.mapReverse);
      // Without informative reads there is no fraction to print.
      if (std::isfinite(sa.altFraction))
        record.addFormat(name, "SA_MAP_AF", "%.3f", sa.altFraction);
      else
        record.addFormat(name, "SA_MAP_AF", "%s", ".");
    }
  }
};

// These objects tie an annotator class to its rows during static initialisation. The tables stand
// earlier in the same file, so they are initialised first.
ExactAlgoAnnotatorBuilder<CoverageAnnotator, DEdurarudaze2> kCoverageBuilder(kCoverageRows);
ExactAlgoAnnotatorBuilder<AlleleDepthAnnotator, DEdurarudaze2> kAlleleDepthBuilder(kAlleleDepthRows);
ExactAlgoAnnotatorBuilder<OxoGReadCountsAnnotator, DEdurarudaze2> kOxoGBuilder(kOxoGRows);
ExactAlgoAnnotatorBuilder<StrandArtifactAnnotator, DEdurarudaze2> kStrandArtifactBuilder(
    kStrandArtifactRows);

}  // namespace

}  // namespace galvorin
