#include "algo/annotator/coverage.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "algo/annotator/annotator_internal.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

const AnnotationDef kCoverageAnnotations[] = {
    {kInfoAnnotation, "DP", "1", "Integer", "\"Combined depth across samples\""},
    {kInfoAnnotation, "UDP", "1", "Integer", "\"Unfiltered depth across samples\""},
    {kInfoAnnotation, "MQ", "1", "Float", "\"RMS mapping quality\""},
    {kInfoAnnotation, "RAW_MQ", "1", "Float", "\"Raw data for RMS mapping quality\""},
    {kInfoAnnotation, "QD", "1", "Float", "\"Variant Confidence/Quality by Depth\""},
    {kInfoAnnotation, "AS_MQ", "A", "Float", "\"Allele-specific RMS mapping quality\""},
    {kInfoAnnotation, "AS_RAW_MQ", "1", "String", "\"Allele-specific raw data for RMS mapping quality\""},
    {kInfoAnnotation, "AS_QD", "A", "Float", "\"Allele-specific variant Confidence/Quality by Depth\""},
    {kFormatAnnotation, "MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

Annotator::RawData* CoverageAnnotator::createRawData(const std::string& id) {
  if (id == "DP" || id == "RAW_MQ" || id == "UDP") return new rawdata::SumRawData(id);
  if (id == "AS_RAW_MQ") return new rawdata::ASSumRawData<double>(id, 1);
  if (id == "QD" || id == "AS_QD") return nullptr;
  return new rawdata::MedianRawData(id);
}

void CoverageAnnotator::addHeaderLines(VCFHeader& header) {
  if (gvcfMode()) {
    if (infoEnabled.count("DP")) formatEnabled.insert("MIN_DP");
    if (infoEnabled.erase("MQ")) infoEnabled.insert("RAW_MQ");
    if (infoEnabled.erase("AS_MQ")) infoEnabled.insert("AS_RAW_MQ");
  } else {
    if (formatEnabled.erase("MIN_DP")) infoEnabled.insert("QD");
    if (infoEnabled.erase("RAW_MQ")) infoEnabled.insert("MQ");
    if (infoEnabled.erase("AS_RAW_MQ")) infoEnabled.insert("AS_MQ");
  }
  Annotator::addHeaderLines(header);
}

namespace {
const std::string* firstInfo(const VCFRecord& record, const char* key) {
  auto it = record.infoMap.find(key);
  return it == record.infoMap.end() || it->second.empty() ? nullptr : &it->second[0];
}
}  // namespace

void CoverageAnnotator::annotate(VCFRecord& record, AnnotationContext& ctx) {
  const std::vector<Allele>& alts = *ctx.alts;
  const int nAlleles = annot::numAlleles(ctx);
  const size_t nSamples = ctx.samples ? ctx.samples->size() : 0;
  const std::vector<GenotypeLikelihoods>* gls = ctx.genotypeLikelihoods;
  auto called = [&](size_t s) { return gls && s < gls->size() && !(*gls)[s].gl.empty(); };
  // Reads with likelihood rows: a haplotype call. An empty read list needs no rows, so
  // its table may be null (an empty vector's data()); it is still a haplotype call
  // with no reads, not a record to re-annotate.
  const bool haplotypeCall = ctx.reads && (ctx.readLikelihoods || ctx.reads->empty());
  auto refCopies = [&](size_t s) {
    return s < ctx.calledGenotypes.size() && !ctx.calledGenotypes[s].empty() ? ctx.calledGenotypes[s][0] : 0;
  };
  auto isVariant = [&](size_t s) { return called(s) && refCopies(s) != (*gls)[s].ploidy; };

  std::vector<int> sampleDepth(nSamples, -1);
  std::vector<int64_t> mqSqByAllele(static_cast<size_t>(nAlleles), 0);
  std::vector<int64_t> adAll, adVariant;
  int64_t qdDepth = 0, mqSqSum = 0;
  int dp = 0, udp = 0, mqCount = 0;

  // Allele depths.
  for (size_t s = 0; s < nSamples; ++s) {
    if (!called(s)) continue;
    const std::vector<std::string>& ad = record.getFormat((*ctx.samples)[s], "AD");
    if (ad.empty()) continue;
    if (adAll.empty()) {
      adAll.assign(ad.size(), 0);
      adVariant.assign(ad.size(), 0);
    }
    int64_t sampleTotal = 0;
    for (size_t k = 0; k < ad.size(); ++k) {
      const long v = std::strtol(ad[k].c_str(), nullptr, 10);
      if (k < adAll.size()) adAll[k] += v;
      sampleTotal += v;
    }
    if (isVariant(s)) {
      const long refDepth = std::strtol(ad[0].c_str(), nullptr, 10);
      // One non-REF read is as likely an error as evidence: it adds no depth to QD.
      if (sampleTotal > refDepth + 1) {
        for (size_t k = 0; k < ad.size() && k < adVariant.size(); ++k)
          adVariant[k] += std::strtol(ad[k].c_str(), nullptr, 10);
        qdDepth += sampleTotal;
      }
      sampleDepth[s] = static_cast<int>(sampleTotal);
    }
  }

  if (!adVariant.empty() && !gvcfMode() && ctx.acResult) {
    size_t k = 0;
    for (size_t j = 0; j < alts.size(); ++j) {
      if (alts[j].length == 0) continue;
      ++k;
      if (k >= adVariant.size()) break;
      const double l =
          ctx.acResult->log10PAC0.size() >= 2 ? ctx.acResult->log10PAC0[j] : ctx.acResult->log10PosteriorAC0;
      addInfo(record, "AS_QD", "%.2f", -10.0 * l / static_cast<double>(adVariant[0] + adVariant[k]));
    }
  }

  auto countForSample = [&](const Read* r) {
    const int c = annot::readColumn(ctx, r);
    if (c >= 0 && static_cast<size_t>(c) < nSamples && isVariant(c) && sampleDepth[c] < 0) --sampleDepth[c];
  };

  const Locus pos = ctx.pos;
  if (ctx.pileup) {
    for (Read* r : *ctx.pileup) {
      if (r->pos > pos) break;
      if (pos < r->end) ++udp;
      Locus start = r->pos, end = r->end;
      fragmentWindow(*r, start, end);
      if (pos < start || pos >= end) continue;
      if (r->mapq != 255) {
        ++mqCount;
        mqSqSum += static_cast<int64_t>(r->mapq) * r->mapq;
      }
      ++dp;
      countForSample(r);
    }
    if (dp == 0) return;
  } else if (haplotypeCall) {
    for (size_t u = 0; u < ctx.reads->size(); ++u) {
      const Read* r = (*ctx.reads)[u].read;
      if (r->pos <= pos && pos < r->end) ++udp;
      const double* row = annot::rowOf(ctx, u);
      if (annot::isNotEvaluated(row[0])) continue;
      if (r->mapq != 255) {
        const int64_t sq = static_cast<int64_t>(r->mapq) * r->mapq;
        ++mqCount;
        mqSqSum += sq;
        double margin = 0;
        const int best = bestAllele(alts, row, margin);
        if (best >= 0 && margin > 0.2) mqSqByAllele[best] += sq;
      }
      ++dp;
      countForSample(r);
    }
  } else {
    const std::string* mq = firstInfo(record, "MQ");
    const std::string* dpText = firstInfo(record, "DP");
    const std::string* raw = firstInfo(record, "RAW_MQ");
    if (mq || !dpText || !raw) {
      mqCount = -1;
      mqSqSum = 0;
    } else {
      mqCount = static_cast<int>(std::strtol(dpText->c_str(), nullptr, 10));
      mqSqSum = static_cast<int64_t>(std::strtod(raw->c_str(), nullptr));
    }
    record.infoMap.erase("RAW_MQ");
    const std::string* asRaw = firstInfo(record, "AS_RAW_MQ");
    if (isInfoEnabled("AS_MQ") && asRaw) {
      rawdata::ASSumRawData<double> acc("AS_RAW_MQ", 1);
      std::vector<int> identity(static_cast<size_t>(nAlleles));
      for (int a = 0; a < nAlleles; ++a) identity[a] = a;
      // A text with fewer fields than alleles is refused whole: no sum is taken from it.
      acc.accumulate(identity, asRaw->data(), static_cast<int>(asRaw->size()));
      const std::vector<double>& v = acc.values();
      for (size_t i = 0; i < v.size() && i < mqSqByAllele.size(); ++i) mqSqByAllele[i] = std::llround(v[i]);
    }
    record.infoMap.erase("AS_RAW_MQ");
    for (size_t s = 0; s < nSamples; ++s) {
      const std::string& name = (*ctx.samples)[s];
      const std::vector<std::string>& dpf = record.getFormat(name, "DP");
      if (isVariant(s) && sampleDepth[s] < 0 && !dpf.empty())
        sampleDepth[s] -= static_cast<int>(std::strtol(dpf[0].c_str(), nullptr, 10));
      if (called(s) && refCopies(s) == (*gls)[s].ploidy && mqCount >= 0) {
        const std::vector<std::string>& minDp = record.getFormat(name, "MIN_DP");
        if (!minDp.empty()) mqCount -= static_cast<int>(std::strtol(minDp[0].c_str(), nullptr, 10));
      }
      auto f = record.formatMap.find(name);
      if (f != record.formatMap.end()) f->second.erase("MIN_DP");
    }
    udp = dp = -1;
  }

  if (udp >= 0) addInfo(record, "UDP", "%d", udp);
  if (dp >= 0) addInfo(record, "DP", "%d", dp);
  if (gvcfMode()) {
    addInfo(record, "RAW_MQ", "%.2f", static_cast<double>(mqSqSum));
    if (isInfoEnabled("AS_RAW_MQ")) {
      std::string text;
      char buf[64];
      bool first = true;
      for (int a = 0; a < nAlleles; ++a) {
        if (a > 0 && alts[a - 1].length == 0) continue;
        snprintf(buf, sizeof buf, "%s%.3f", first ? "" : "|", static_cast<double>(mqSqByAllele[a]));
        text += buf;
        first = false;
      }
      addInfo(record, "AS_RAW_MQ", "%s", text.c_str());
    }
  } else {
    const bool reannotated = !ctx.pileup && !haplotypeCall;
    if (!reannotated || mqCount >= 0)
      addInfo(record, "MQ", "%.2f", mqCount > 0 ? std::sqrt(static_cast<double>(mqSqSum) / mqCount) : 0.0);
    if (!adAll.empty()) {
      size_t k = 0;
      for (size_t j = 0; j < alts.size(); ++j) {
        if (alts[j].length == 0) continue;
        ++k;
        if (k >= adAll.size()) break;
        addInfo(record, "AS_MQ", "%.2f",
                adAll[k] ? std::sqrt(static_cast<double>(mqSqByAllele[j + 1]) / adAll[k]) : 0.0);
      }
    }
  }

  if (qdDepth == 0) {
    for (int d : sampleDepth) qdDepth += d < 0 ? -d - 1 : d;
  }
  if (nSamples == 0 || qdDepth <= 0 || ctx.variantType == 0) return;
  double f = 1;
  if (ctx.variantType != 1 && ctx.pileup && ctx.reads) {
    double lengthTotal = 0, copies = 0;
    for (size_t j = 0; j < alts.size(); ++j) {
      const Allele& a = alts[j];
      if (a.length == 0) continue;
      int d = std::abs(ctx.ref->length - a.length);
      if (ctx.ref->length == a.length && a.length > 0)
        for (int b = 0; b < a.length; ++b) d += ctx.ref->bases[b] != a.bases[b];
      int m = 0;
      for (size_t s = 0; s < nSamples; ++s)
        if (called(s) && s < ctx.calledGenotypes.size() && j + 1 < ctx.calledGenotypes[s].size())
          m += ctx.calledGenotypes[s][j + 1];
      lengthTotal += static_cast<double>(m) * d;
      copies += m;
    }
    if (copies != 0) f = std::max(1.0, lengthTotal / copies / 3.0);
  }
  addInfo(record, "QD", "%.2f", ctx.qual / (static_cast<double>(qdDepth) * f));
}

}  // namespace galvorin
