// The annotators over an AnnotationContextZOvave (allele depths, base-quality sums, pair
// orientations with the OxoG fraction, per-sample rank sums, tandem repeats of the one
// called ALT against the reference) and DEvuroderadu's read positions, with
// DEvuroderadu's builders. They hand the values the caller's filters need back through
// the context; the Somarix detector registers its own builders of the same classes.
//
// Read selection (all but AD and the repeat): a clip of the sample with a numeric REF
// value and the context's annotate bit, mapping quality 1-254 unless it is of the
// normal, supporting the column that leads the second best by more than 0.2.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/calling/annotation.h"
#include "algo/annotator/raw_data.h"
#include "algo/somatic/haplotype/devuroderadu.h"
#include "algo/somatic/stats/somatic_stats.h"
#include "algo/somatic/haplotype/zovave_annotate.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"

namespace galvorin {

namespace {

constexpr AnnotationDef kEnd = {0, nullptr, nullptr, nullptr, nullptr};

const AnnotationDef kPositionRows[] = {
    {kInfoAnnotation, "MEDIAN_LEFT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the left end of the tumor read and the variant\""},
    {kInfoAnnotation, "MEDIAN_RIGHT_OFFSET", "1", "Float",
     "\"Median of the number of bases between the variant and the right end of the tumor read\""},
    {kInfoAnnotation, "MAD_LEFT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the left end of the tumor read and the "
     "variant\""},
    {kInfoAnnotation, "MAD_RIGHT_OFFSET", "1", "Float",
     "\"Median absolute deviation of medians of the number of bases between the variant and the right end of the "
     "tumor read\""},
    kEnd,
};

// The annotators are only ever handed this caller's context; anything else is ignored.
AnnotationContextZOvave* eventContext(AnnotationContext& context) {
  auto* ctx = dynamic_cast<AnnotationContextZOvave*>(&context);
  if (!ctx || !ctx->alts || !ctx->ref) return nullptr;
  return ctx;
}

bool hasReads(const AnnotationContextZOvave& ctx) {
  return ctx.reads && ctx.readLikelihoods && ctx.clipStatus && ctx.samples && ctx.calledIndex >= 0 &&
         static_cast<size_t>(ctx.calledIndex) < ctx.alts->size();
}

size_t width(const AnnotationContextZOvave& ctx) { return ctx.alts->size() + 1; }
const double* rowOf(const AnnotationContextZOvave& ctx, size_t i) { return ctx.readLikelihoods + i * width(ctx); }
int readSample(const Read& r) { return r.readGroup ? r.readGroup->sampleIndex : -1; }

int columnSample(const AnnotationContextZOvave& ctx, size_t column) {
  return ctx.columnToSample && column < ctx.columnToSample->size() ? (*ctx.columnToSample)[column]
                                                                   : static_cast<int>(column);
}

// A clip of `sample` the annotators may look at, by its REF value and annotate bit.
bool visible(const AnnotationContextZOvave& ctx, size_t i, int sample) {
  return !std::isnan(rowOf(ctx, i)[0]) && ((*ctx.clipStatus)[i] & ctx.annotateMask) &&
         readSample(*(*ctx.reads)[i].read) == sample;
}

// The column a visible clip supports under the common selection, or -1.
int supportedColumn(const AnnotationContextZOvave& ctx, size_t i, int sample) {
  if (!visible(ctx, i, sample)) return -1;
  const int mq = (*ctx.reads)[i].read->mapq;
  if (sample != ctx.normalIndex && (mq < 1 || mq > 254)) return -1;
  int best, second;
  const double* row = rowOf(ctx, i);
  devu::bestTwo(row, width(ctx), best, second);
  if (best < 0 || second < 0 || row[best] - row[second] <= 0.2) return -1;
  return best;
}

// 0 for a clip of `sample` supporting REF, 1 for one supporting the called ALT, -1 for
// any other.
int calledGroup(const AnnotationContextZOvave& ctx, size_t i, int sample) {
  const int col = supportedColumn(ctx, i, sample);
  return col == ctx.calledIndex + 1 ? 1 : col == 0 ? 0 : -1;
}

// Per call column: fn(column's sample name, its sample index).
template <class Fn>
void forSamples(const AnnotationContextZOvave& ctx, Fn fn) {
  for (size_t s = 0; s < ctx.samples->size(); ++s) fn((*ctx.samples)[s], columnSample(ctx, s));
}

// The read offset aligned to reference position p over [p, end): 0 when p is at or
// before the read's start, -1 when none.
int alignedOffset(const Read& r, Locus p, Locus end) {
  if (p <= r.pos) return 0;
  int soff = 0, eoff = 0;
  if (!getAlignment(r, p, std::max(end, p + 1), soff, eoff)) return -1;
  return soff;
}

}  // namespace

namespace zovave {
const AnnotationDef kTandemRepeatRows[] = {
    {kInfoAnnotation, "RPA", ".", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {kInfoAnnotation, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {kInfoAnnotation, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationDef kDepthRows[] = {
    {kFormatAnnotation, "AD", ".", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationDef kQualSumRows[] = {
    {kFormatAnnotation, "QSS", ".", "Integer", "\"Sum of base quality scores for each allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationDef kRankSumRows[] = {
    {kFormatAnnotation, "BaseQRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities per sample\""},
    {kFormatAnnotation, "ClippingRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases per sample\""},
    {kFormatAnnotation, "MQRankSumPS", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities per sample\""},
    {kFormatAnnotation, "ReadPosRankSumPS", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias per sample\""},
    {kFormatAnnotation, "ReadPosEndDistPS", "1", "Float", "\"Mean distance from either end of read per sample\""},
    {kFormatAnnotation, "NBQPS", "1", "Float",
     "\"Mean Neighboring Base Quality, includes 5bp on both sides per sample\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
const AnnotationDef kOxoGRows[] = {
    {kFormatAnnotation, "ALT_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the alternate allele\""},
    {kFormatAnnotation, "ALT_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the alternate allele\""},
    {kFormatAnnotation, "FOXOG", "1", "Float", "\"Fraction of alt reads indicating OxoG error\""},
    {kFormatAnnotation, "REF_F1R2", "1", "Integer",
     "\"Count of reads in F1R2 pair orientation supporting the reference allele\""},
    {kFormatAnnotation, "REF_F2R1", "1", "Integer",
     "\"Count of reads in F2R1 pair orientation supporting the reference allele\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
Annotator::RawData* ZovaveAnnotator::createRawData(const std::string& id) { return new rawdata::MedianRawData(id); }
}  // namespace zovave

void zovave::DepthPerAlleleAnnotator::annotate(VCFRecord& record, AnnotationContext& context) {
  AnnotationContextZOvave* ctx = eventContext(context);
  if (!ctx || !hasReads(*ctx)) return;
  const size_t alt = static_cast<size_t>(ctx->calledIndex) + 1;
  const bool debug = ctx->debug;
  forSamples(*ctx, [&](const std::string& name, int sample) {
    int counts[2] = {0, 0};
    for (size_t i = 0; i < ctx->reads->size(); ++i) {
      if (!visible(*ctx, i, sample)) continue;
      const double* row = rowOf(*ctx, i);
      if (row[0] - row[alt] > 0.2) ++counts[0];
      if (row[alt] - row[0] > 0.2) {
        ++counts[1];
        if (debug)
          std::fprintf(stderr, "AD alt for %s : R%d %s \n", name.c_str(), static_cast<int>(i),
                       (*ctx->reads)[i].read->name);
      }
    }
    if (isFormatEnabled("AD")) record.addFormat(name, "AD", "%d,%d", counts[0], counts[1]);
    if (sample == ctx->normalIndex) ctx->result.normalAltCount = counts[1];
  });
}

void zovave::BaseQualSumPerAlleleAnnotator::annotate(VCFRecord& record, AnnotationContext& context) {
  AnnotationContextZOvave* ctx = eventContext(context);
  if (!ctx || !hasReads(*ctx)) return;
  const Locus p = ctx->pos;
  const bool debug = ctx->debug;
  forSamples(*ctx, [&](const std::string& name, int sample) {
    int sums[2] = {0, 0};
    for (size_t i = 0; i < ctx->reads->size(); ++i) {
      const int g = calledGroup(*ctx, i, sample);
      if (g < 0) continue;
      const Read& r = *(*ctx->reads)[i].read;
      if (p >= r.end) continue;
      const int o = alignedOffset(r, p, r.end);
      const uint8_t* q = const_cast<Read&>(r).getQuals();
      if (o < 0 || o >= r.length || !q) continue;
      sums[g] += q[o];
      if (debug && g == 1) std::fprintf(stderr, "QSS alt : %s %d\n", r.name, q[o]);
    }
    if (isFormatEnabled("QSS")) record.addFormat(name, "QSS", "%d,%d", sums[0], sums[1]);
    if (sample == ctx->normalIndex) ctx->result.normalAltQualSum = sums[1];
  });
}

void zovave::OxoGReadCountsAnnotator::annotate(VCFRecord& record, AnnotationContext& context) {
  AnnotationContextZOvave* ctx = eventContext(context);
  if (!ctx || !hasReads(*ctx)) return;
  forSamples(*ctx, [&](const std::string& name, int sample) {
    int n[4] = {0, 0, 0, 0};  // ALT_F1R2, ALT_F2R1, REF_F1R2, REF_F2R1
    for (size_t i = 0; i < ctx->reads->size(); ++i) {
      const Read& r = *(*ctx->reads)[i].read;
      // Orientation is a property of a pair: an unpaired read has none.
      if (!(r.flag & 0x1)) continue;
      const int g = calledGroup(*ctx, i, sample);
      if (g < 0) continue;
      const bool f1r2 = ((r.flag & 0x10) != 0) != ((r.flag & 0x40) != 0);
      ++n[(g == 1 ? 0 : 2) + (f1r2 ? 0 : 1)];
    }
    const char* keys[] = {"ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1"};
    for (int k = 0; k < 4; ++k)
      if (isFormatEnabled(keys[k])) record.addFormat(name, keys[k], "%d", n[k]);
    if (!isFormatEnabled("FOXOG")) return;
    const double fo = record.alts.empty() ? std::nan("") : devu::foxog(record.ref, record.alts[0], n[0], n[1]);
    if (std::isnan(fo))
      record.addFormat(name, "FOXOG", "%s", ".");
    else
      record.addFormat(name, "FOXOG", "%.3f", fo);
  });
}

namespace {

// The read offset of reference position p for the rank sums: the first aligned or
// deletion element (inside the read's fragment, cut at an adapter read-through) whose
// reference end lies beyond p; for a deletion the base before it. -1 when the element
// starts after p, there is none, or the offset would be negative.
int rankSumOffset(const Read& r, Locus p) {
  Locus start = r.pos, end = r.end;
  fragmentWindow(r, start, end);
  if (start >= end) return -1;
  CigarCursor c;
  beginCigarWalk(r, c, start, end, cigarkind::SNP | cigarkind::DEL);
  while (nextCigarEvent(r, c)) {
    if (c.refEnd <= p) continue;
    if (c.refStart > p) return -1;
    const int64_t o = c.type == cigarkind::DEL ? static_cast<int64_t>(c.readStart) - 1
                                               : static_cast<int64_t>(c.readStart) + (p - c.refStart);
    return o < 0 ? -1 : static_cast<int>(o);
  }
  return -1;
}

}  // namespace

void zovave::RankSumPerSampleAnnotator::annotate(VCFRecord& record, AnnotationContext& context) {
  AnnotationContextZOvave* ctx = eventContext(context);
  if (!ctx || !hasReads(*ctx)) return;
  const Locus p = ctx->pos;
  forSamples(*ctx, [&](const std::string& name, int sample) {
    // Per group (0 REF, 1 ALT): base qualities, clipped bases, mapping qualities and
    // distances from the nearer read end.
    std::vector<double> bq[2], clipped[2], mq[2], readPos[2];
    double endSum = 0, nbqSum = 0;
    int endCount = 0, nbqCount = 0;
    for (size_t i = 0; i < ctx->reads->size(); ++i) {
      const int g = calledGroup(*ctx, i, sample);
      if (g < 0) continue;
      const ReadClip& clip = (*ctx->reads)[i];
      const Read& r = *clip.read;
      clipped[g].push_back(r.length - clip.eoff + clip.soff);
      const int o = rankSumOffset(r, p);
      const uint8_t* q = const_cast<Read&>(r).getQuals();
      const int n = r.length;
      if (o < 0 || o >= n || !q) continue;
      bq[g].push_back(q[o]);
      mq[g].push_back(r.mapq);
      const int d = o < n / 2 ? o : n - 1 - o;
      readPos[g].push_back(d);
      endSum += d;
      ++endCount;
      if (g == 1) {
        for (int k = std::max(o - 5, 0); k <= std::min(o + 5, n - 1); ++k) {
          nbqSum += q[k];
          ++nbqCount;
        }
      }
    }
    const int less = -1;
    auto put = [&](const char* key, double v) {
      if (isFormatEnabled(key) && !std::isnan(v)) record.addFormat(name, key, "%.3f", v);
    };
    put("BaseQRankSumPS", rankSumTest(&less, bq[1], bq[0]));
    put("ClippingRankSumPS", rankSumTest(&less, clipped[1], clipped[0]));
    put("MQRankSumPS", rankSumTest(&less, mq[1], mq[0]));
    put("ReadPosRankSumPS", rankSumTest(&less, readPos[1], readPos[0]));
    if (endCount) put("ReadPosEndDistPS", endSum / endCount);
    if (nbqCount) put("NBQPS", nbqSum / nbqCount);
  });
}

namespace {

class PositionInReadAnnotator : public zovave::ZovaveAnnotator {
 public:
  using zovave::ZovaveAnnotator::ZovaveAnnotator;
  void annotate(VCFRecord& record, AnnotationContext& context) override {
    AnnotationContextZOvave* ctx = eventContext(context);
    if (!ctx || !hasReads(*ctx)) return;
    double* out = ctx->result.readPosition;
    std::fill(out, out + 4, -1.0);
    const bool debug = ctx->debug;
    const int sample = ctx->tumorIndex;
    const Locus p = ctx->pos, end = static_cast<Locus>(record.end);
    std::vector<uint64_t> left, right;
    for (size_t i = 0; i < ctx->reads->size(); ++i) {
      const Read& r = *(*ctx->reads)[i].read;
      // Any ALT counts here, not only the called one. The mapping-quality bounds hold
      // even where the tumor index is also the normal's (both -1).
      if (r.mapq < 1 || r.mapq > 254 || supportedColumn(*ctx, i, sample) < 1) continue;
      // A read without an aligned base at the record gives neither value.
      const int l = alignedOffset(r, p, end);
      if (l < 0) continue;
      left.push_back(static_cast<uint64_t>(l));
      if (debug) std::fprintf(stderr, "LEFT_PIR add read %s value %d\n", r.name, l);
      const int rt = r.length - l - 1;
      if (rt < 0) continue;
      right.push_back(static_cast<uint64_t>(rt));
      if (debug) std::fprintf(stderr, "RIGHT_PIR add read %s value %d\n", r.name, rt);
    }
    if (!left.empty()) {
      calcMedianAndMad(left, &out[0], &out[2]);
      addInfo(record, "MEDIAN_LEFT_OFFSET", "%.2f", out[0]);
      addInfo(record, "MAD_LEFT_OFFSET", "%.2f", out[2]);
    }
    if (!right.empty()) {
      calcMedianAndMad(right, &out[1], &out[3]);
      addInfo(record, "MEDIAN_RIGHT_OFFSET", "%.2f", out[1]);
      addInfo(record, "MAD_RIGHT_OFFSET", "%.2f", out[3]);
    }
  }
};

}  // namespace

void zovave::TandemRepeatAnnotator::annotate(VCFRecord& record, AnnotationContext& context) {
  AnnotationContextZOvave* ctx = eventContext(context);
  if (!ctx || !ctx->calledAlt || !ctx->refWindow) return;
  const size_t from = static_cast<size_t>(ctx->pos) + 1 - ctx->refStart;
  if (ctx->pos < ctx->refStart || from > ctx->refWindow->size()) return;
  std::string unit;
  int r = 0, a = 0;
  if (!devu::tandemRepeat(*ctx->ref, *ctx->calledAlt, ctx->refWindow->data() + from,
                          ctx->refWindow->size() - from, unit, r, a))
    return;
  addInfo(record, "RU", "%s", unit.c_str());
  if (isInfoEnabled("STR")) record.setInfoFlag("STR", true);
  addInfoInt(record, "RPA", r);
  addInfoInt(record, "RPA", a);
  devu::EventAnnotations& out = ctx->result;
  out.repeatUnitLength = static_cast<int>(unit.size());
  out.repeatUnit = unit;
  out.refRepeats = r;
  out.altRepeats = a;
}

namespace {

using namespace zovave;
ExactAlgoAnnotatorBuilder<TandemRepeatAnnotator, DEvuroderadu> kTandemRepeatBuilder(kTandemRepeatRows);
ExactAlgoAnnotatorBuilder<DepthPerAlleleAnnotator, DEvuroderadu> kDepthBuilder(kDepthRows);
ExactAlgoAnnotatorBuilder<BaseQualSumPerAlleleAnnotator, DEvuroderadu> kQualSumBuilder(kQualSumRows);
ExactAlgoAnnotatorBuilder<RankSumPerSampleAnnotator, DEvuroderadu> kRankSumBuilder(kRankSumRows);
ExactAlgoAnnotatorBuilder<OxoGReadCountsAnnotator, DEvuroderadu> kOxoGBuilder(kOxoGRows);
ExactAlgoAnnotatorBuilder<PositionInReadAnnotator, DEvuroderadu> kPositionBuilder(kPositionRows);

}  // namespace

}  // namespace galvorin
