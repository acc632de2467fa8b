/*
 * Turns what is known about the reads at a site into rank-sum z scores of ALT against REF, with
 * two read-based means beside them. RankSumAnnotator::annotate takes its data from evaluated reads
 * with their likelihoods, else from a pileup, else from raw text that the record already carries.
 * The first source fills both the plain REF and ALT samples and the per-allele count maps, the
 * pileup fills the plain samples, and raw text fills the maps. The plain scores must be written
 * first, because the allele-specific step refills the same sample vectors. Outside gVCF mode the
 * maps become scores; in gVCF mode they are written as summable text.
 */
#include "algo/annotator/rank_sum.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "algo/annotator/annotator_internal.h"
#include "base/rank_sum.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

// Entries numbered "A" take one value per ALT, while the raw texts are a single String because
// they pack all alleles into one value. The header declares the array without a size, so the entry
// of null names marks its end.
const AnnotationDef kRankSumAnnotations[] = {
    {kInfoAnnotation, "BaseQRankSum", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {kInfoAnnotation, "ClippingRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref number of hard clipped bases\""},
    {kInfoAnnotation, "MQRankSum", "1", "Float",
     "\"Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {kInfoAnnotation, "ReadPosRankSum", "1", "Float",
     "\"Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {kInfoAnnotation, "ReadPosEndDist", "1", "Float", "\"Mean distance from either end of read\""},
    {kInfoAnnotation, "NBQ", "1", "Float", "\"Mean Neighboring Base Quality, includes 5bp on both sides\""},
    {kInfoAnnotation, "AS_BaseQRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {kInfoAnnotation, "AS_MQRankSum", "A", "Float",
     "\"Allele-specific Z-score From Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {kInfoAnnotation, "AS_ReadPosRankSum", "A", "Float",
     "\"Allele-specific Z-score from Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {kInfoAnnotation, "AS_RAW_BaseQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt Vs. Ref base qualities\""},
    {kInfoAnnotation, "AS_RAW_MQRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read mapping qualities\""},
    {kInfoAnnotation, "AS_RAW_ReadPosRankSum", "1", "String",
     "\"Allele-specific raw data for Wilcoxon rank sum test of Alt vs. Ref read position bias\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Walks sorted copies of both samples in step and makes one tie group per distinct value, holding
// its count in each sample. For {30, 20, 30} against {20, 40} the groups are (1,1) for 20, (2,0)
// for 30 and (0,1) for 40.
double intRankSumTest(int direction, const std::vector<int>& sample1, const std::vector<int>& sample2) {
  std::vector<int> a(sample1), b(sample2);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  TieGroups groups;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // The smaller of the two heads. The end of b is tested before b[j] is read, and an exhausted a
    // falls through to b[j], so neither index runs past its vector.
    const int v = j == b.size() || (i < a.size() && a[i] < b[j]) ? a[i] : b[j];
    int c1 = 0, c2 = 0;
    while (i < a.size() && a[i] == v) ++i, ++c1;
    while (j < b.size() && b[j] == v) ++j, ++c2;
    groups.emplace_back(c1, c2);
  }
  return rankSumZ(&direction, static_cast<int>(a.size()), static_cast<int>(b.size()), groups);
}

// The caller owns the returned object. Raw IDs are merged by summing counts per key, other IDs by
// taking the median. An ID shorter than seven characters simply fails the comparison.
Annotator::RawData* RankSumAnnotator::createRawData(const std::string& id) {
  if (id.compare(0, 7, "AS_RAW_") == 0) return new rawdata::ASKVRawData(id);
  return new rawdata::MedianRawData(id);
}

namespace {
// The order must match kMQ, kPos and kBQ in annotate: one index picks the name, the accumulator
// and the sample, so a change in one place alone would put scores under the wrong key.
const char* const kMeasures[3] = {"MQRankSum", "ReadPosRankSum", "BaseQRankSum"};
}  // namespace

// Swaps the requested allele-specific keys for the form that fits the mode. erase returns 0 for a
// key that was not enabled, so the swap adds nothing that was not asked for. It comes before the
// base class call, which then works with the changed set.
void RankSumAnnotator::addHeaderLines(VCFHeader& header) {
  for (const char* m : kMeasures) {
    const std::string as = std::string("AS_") + m, raw = std::string("AS_RAW_") + m;
    if (gvcfMode()) {
      if (infoEnabled.erase(as)) infoEnabled.insert(raw);
    } else {
      if (infoEnabled.erase(raw)) infoEnabled.insert(as);
    }
  }
  Annotator::addHeaderLines(header);
}

void RankSumAnnotator::annotate(VCFRecord& record, AnnotationContext& ctx) {
  const bool haveReads = ctx.reads && ctx.readLikelihoods;
  if (ctx.variantType == 0) {
    // With reads or a pileup present the record is left as it is; the carried values are erased
    // just when neither source exists.
    if (haveReads || ctx.pileup) return;
    for (const char* key : {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "AS_RAW_BaseQRankSum",
                            "AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum", "ReadPosEndDist", "NBQ"})
      record.infoMap.erase(key);
    return;
  }
  const std::vector<Allele>& alts = *ctx.alts;
  const int nAlleles = annot::numAlleles(ctx);
  // Maps an allele's index among all alleles to its place among the kept ones, with -1 for a
  // dropped ALT. With three ALTs of lengths 1, 0 and 2, alleleMap is {0, 1, -1, 2} and kept is {0,
  // 1, 3}.
  std::vector<int> alleleMap(static_cast<size_t>(nAlleles), -1), kept;
  for (int a = 0; a < nAlleles; ++a) {
    if (a > 0 && alts[a - 1].length == 0) continue;
    alleleMap[a] = static_cast<int>(kept.size());
    kept.push_back(a);
  }
  // Measures in the order MQ, read position, base quality.
  enum { kMQ = 0, kPos = 1, kBQ = 2, kClip = 3 };
  std::vector<int> refSample[4], altSample[4];
  std::unique_ptr<rawdata::ASKVRawData> acc[3];
  for (int m = 0; m < 3; ++m) {
    const std::string as = std::string("AS_") + kMeasures[m], raw = std::string("AS_RAW_") + kMeasures[m];
    if (isInfoEnabled(as) || isInfoEnabled(raw)) {
      // Named by the raw key even when the final form is enabled, since output() returns this name
      // as the key. Sizing it to kept gives an allele without reads its own empty field.
      acc[m].reset(new rawdata::ASKVRawData(raw));
      acc[m]->resize(kept.size());
    }
  }
  int64_t endDistSum = 0, endDistCount = 0, nbqSum = 0, nbqCount = 0;
  const Locus pos = ctx.pos;
  // Distance to the nearer read end, counted from 0: in a read of 100 bases, offset 30 gives 30
  // and offset 70 gives 29.
  auto readPosition = [](int offset, int length) { return offset < length / 2 ? offset : length - 1 - offset; };
  // Adds the qualities within five bases of the offset, up to 11 in all. quals[0] belongs to read
  // offset lo, hence the k - lo; offsets outside [lo, hi) have no quality to read.
  auto neighbourhood = [&](const uint8_t* quals, int lo, int hi, int offset, int length) {
    for (int k = std::max(0, offset - 5); k <= std::min(length - 1, offset + 5); ++k) {
      if (k < lo || k >= hi) continue;
      nbqSum += quals[k - lo];
      ++nbqCount;
    }
  };

  if (haveReads) {
    std::vector<uint8_t> buffer;
    for (size_t u = 0; u < ctx.reads->size(); ++u) {
      const ReadClip& clip = (*ctx.reads)[u];
      const Read& r = *clip.read;
      if (r.mapq == 0 || r.mapq == 255) continue;
      double margin = 0;
      const int best = bestAllele(alts, annot::rowOf(ctx, u), margin);
      // Skips undecided reads: 0.2 in log10 is a factor of about 1.6. The negated form also
      // refuses a NaN margin. A negative best covers unevaluated reads and dropped ALTs, so
      // alleleMap[best] below cannot be -1.
      if (best < 0 || !(margin > 0.2)) continue;
      const int side = best == 0 ? 0 : 1;
      const int emitted = alleleMap[best];
      // Qualities indexed by read offset over [lo, hi).
      const uint8_t* quals = r.quals;
      int lo = 0, hi = r.length;
      if (clip.mate) {
        // The buffer is reused from read to read, so quals must not be kept beyond this iteration.
        // These qualities start at soff rather than at the first base, which is why lo and hi move
        // along.
        buffer.resize(static_cast<size_t>(std::max(clip.length(), 0)));
        quals = clip.mateAdjustedQuals(buffer.data());
        lo = clip.soff;
        hi = clip.eoff;
      }
      const int off = annot::siteOffset(r, pos, cigarkind::SNP | cigarkind::DEL);
      // A read without a usable offset skips the position and quality values but still gives its
      // mapping quality below.
      if (off >= 0) {
        const int rp = readPosition(off, r.length);
        (side ? altSample : refSample)[kPos].push_back(rp);
        // The position counts even when the base lies outside the covered qualities, so the
        // position sample can be larger than the quality sample.
        if (off >= lo && off < hi) {
          const int q = quals[off - lo];
          (side ? altSample : refSample)[kBQ].push_back(q);
          if (acc[kBQ]) acc[kBQ]->add(emitted, q, 1);
        }
        if (acc[kPos]) acc[kPos]->add(emitted, rp, 1);
        if (side) neighbourhood(quals, lo, hi, off, r.length);
        endDistSum += rp;
        ++endDistCount;
      }
      // Number of bases outside the clip: a read of 150 with a clip of [10, 140) gives 20.
      if (!ctx.pileup) (side ? altSample : refSample)[kClip].push_back(r.length - (clip.eoff - clip.soff));
      (side ? altSample : refSample)[kMQ].push_back(r.mapq);
      if (acc[kMQ]) acc[kMQ]->add(emitted, r.mapq, 1);
    }
  } else if (ctx.pileup) {
    for (Read* r : *ctx.pileup) {
      // Leaving the loop here relies on the pileup being sorted by start position.
      if (r->pos > pos) break;
      if (pos >= r->end || r->mapq == 0 || r->mapq == 255) continue;
      const int off = annot::siteOffset(*r, pos, cigarkind::SNP);
      if (off < 0) continue;
      const uint8_t* quals = r->getQuals();
      if (quals[off] < 6) continue;
      const char b = r->getBases()[off];
      int side = -1;
      if (b == ctx.ref->bases[0]) {
        side = 0;
      } else {
        // Bases are compared one to one, so just ALTs of length 1 can match; a read showing
        // another base belongs to neither side and is skipped.
        for (const Allele& a : alts)
          if (a.length == 1 && a.bases[0] == b) side = 1;
      }
      if (side < 0) continue;
      const int rp = readPosition(off, r->length);
      (side ? altSample : refSample)[kBQ].push_back(quals[off]);
      (side ? altSample : refSample)[kMQ].push_back(r->mapq);
      (side ? altSample : refSample)[kPos].push_back(rp);
      if (side) neighbourhood(quals, 0, r->length, off, r->length);
      endDistSum += rp;
      ++endDistCount;
    }
  } else {
    for (int m = 0; m < 3; ++m) {
      const std::string raw = std::string("AS_RAW_") + kMeasures[m];
      auto it = record.infoMap.find(raw);
      // Passing kept as the allele map makes output allele k read input field kept[k], which
      // leaves out the fields of dropped ALTs. The erase must follow, because the text still lives
      // in the record while it is parsed.
      if (acc[m] && it != record.infoMap.end() && !it->second.empty())
        acc[m]->accumulate(kept, it->second[0].data(), static_cast<int>(it->second[0].size()));
      record.infoMap.erase(raw);
    }
  }

  // ALT is sample 1 and REF sample 2. An empty side gives NaN and no value is written, so when the
  // data came from raw text the plain scores in the record stay untouched.
  auto writeZ = [&](const char* key, int m) {
    const double z = intRankSumTest(direction, altSample[m], refSample[m]);
    if (!std::isnan(z)) addInfo(record, key, "%.3f", z);
  };
  writeZ("BaseQRankSum", kBQ);
  writeZ("ClippingRankSum", kClip);
  writeZ("MQRankSum", kMQ);
  writeZ("ReadPosRankSum", kPos);
  if (endDistCount) addInfo(record, "ReadPosEndDist", "%.3f", static_cast<double>(endDistSum) / endDistCount);
  if (nbqCount) addInfo(record, "NBQ", "%.3f", static_cast<double>(nbqSum) / nbqCount);

  for (int m = 0; m < 3; ++m) {
    if (!acc[m]) continue;
    if (!gvcfMode()) {
      const std::vector<std::map<long, long>>& maps = acc[m]->perAllele();
      // Expands a value-to-count map into a flat sample: {20: 2, 30: 1} becomes 20, 20, 30. It
      // overwrites the plain samples, so it must run after the writeZ calls.
      auto refill = [&](std::vector<int>& sample, size_t emitted) {
        sample.clear();
        if (emitted >= maps.size()) return;
        for (const auto& [value, count] : maps[emitted])
          for (long c = 0; c < count; ++c) sample.push_back(static_cast<int>(value));
      };
      // Slot 0 is REF. Each kept ALT is tested against it alone, whereas the plain scores pool all
      // ALT reads.
      refill(refSample[m], 0);
      for (size_t k = 1; k < kept.size(); ++k) {
        refill(altSample[m], k);
        addInfo(record, std::string("AS_") + kMeasures[m], "%.3f",
                intRankSumTest(direction, altSample[m], refSample[m]));
      }
    } else {
      std::string key, value;
      if (acc[m]->output(key, value)) addInfo(record, key, "%s", value.c_str());
    }
  }
}

}  // namespace galvorin
