#include "algo/annotator/entropy_median.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "algo/annotator/annotator_internal.h"
#include "algo/calling/realigned_read.h"
#include "base/logmath.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

const AnnotationDef kEntropyAnnotations[] = {
    {kInfoAnnotation, "Entropy", "1", "Float", "\"Haplotype entropy\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const AnnotationDef kMedianMetricsAnnotations[] = {
    {kFormatAnnotation, "MBQ", "A", "Integer", "\"median base quality\""},
    {kFormatAnnotation, "MPOS", "A", "Integer", "\"median distance from end of read\""},
    {kFormatAnnotation, "MFRL", "R", "Integer", "\"median fragment length\""},
    {kFormatAnnotation, "MMQ", "A", "Integer", "\"median mapping quality\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

Annotator::RawData* EntropyAnnotator::createRawData(const std::string& id) { return new rawdata::SumRawData(id); }
Annotator::RawData* MedianMetricsAnnotator::createRawData(const std::string& id) {
  return new rawdata::MedianRawData(id);
}

void EntropyAnnotator::annotate(VCFRecord& record, AnnotationContext& ctx) {
  if (ctx.pileup || !ctx.reads) return;
  int total = 0;
  std::map<int, int> perHaplotype;
  for (size_t u = 0; u < ctx.reads->size(); ++u) {
    const ReadClip& clip = (*ctx.reads)[u];
    if (ctx.pos < clip.sloc || ctx.pos >= clip.eloc) continue;
    const double* row = annot::rowOf(ctx, u);
    if (row && annot::isNotEvaluated(row[0])) continue;
    ++total;
    const RealignedRead* realigned = dynamic_cast<const RealignedRead*>(clip.read);
    if (realigned && realigned->hapIndex >= 0) ++perHaplotype[realigned->hapIndex];
  }
  double entropy = log10Factorial(total);
  for (const auto& [h, n] : perHaplotype) entropy -= log10Factorial(n);
  addInfo(record, "Entropy", "%.2f", entropy);
}

namespace {
TemplateAnnotatorBuilder<EntropyAnnotator> kEntropyBuilder(kEntropyAnnotations);
}  // namespace

int medianOf(std::vector<int>& v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  if (n % 2) return v[n / 2];
  return (v[n / 2] + v[n / 2 - 1] + 1) / 2;
}

namespace {

// Reference and read lengths of one CIGAR element of the kinds the median metrics walk.
void elementLengths(uint32_t element, uint32_t kind, int& refLength, int& readLength) {
  const int len = static_cast<int>(element >> 4);
  refLength = (kind == cigarkind::SNP || kind == cigarkind::DEL) ? len : 0;
  readLength = (kind == cigarkind::SNP || kind == cigarkind::INS || kind == cigarkind::SOFTCLIP) ? len : 0;
}

constexpr uint32_t kWalkKinds = cigarkind::SNP | cigarkind::INS | cigarkind::DEL | cigarkind::SOFTCLIP;

// Whether a read offset falls in a deletion when the elements are measured by the
// longer of their two lengths.
bool offsetInDeletion(const Read& read, int offset) {
  int remainder = offset;
  for (int i = 0; i < read.nCigar; ++i) {
    const uint32_t kind = cigarKind(read.cigar[i]);
    if (!(kind & kWalkKinds)) continue;
    int refLength, readLength;
    elementLengths(read.cigar[i], kind, refLength, readLength);
    const int length = std::max(refLength, readLength);
    if (length == 0) continue;  // a zero-length element covers nothing
    if (length >= remainder) return kind == cigarkind::DEL;
    remainder -= length;
  }
  return false;
}

}  // namespace

int medianSiteOffset(const Read& read, Locus site) {
  if (read.end == 0 || read.end <= read.pos) return -1;
  const Locus start = std::min<Locus>(site, read.end - 1), end = std::max<Locus>(site + 1, read.pos + 1);
  CigarCursor c;
  beginCigarWalk(read, c, start, end, cigarkind::SNP | cigarkind::DEL | cigarkind::SOFTCLIP);
  int offset = -1;
  while (nextCigarEvent(read, c)) {
    const bool clip = c.type == cigarkind::SOFTCLIP;
    const int clipLength = static_cast<int>(c.readEnd - c.readStart);
    if (!clip && c.refStart <= site && site < c.refEnd) {
      offset = c.type == cigarkind::DEL ? static_cast<int>(c.readStart)
                                        : static_cast<int>(c.readStart + (site - c.refStart));
    } else if (c.refEnd <= site) {
      // Aligned parts before the site let the walk go on; a clip extends the alignment.
      if (!clip) continue;
      if (clipLength >= static_cast<int>(site - c.refEnd)) offset = static_cast<int>(c.readStart + (site - c.refEnd));
    } else if (c.refStart > site) {
      if (clip && clipLength >= static_cast<int>(c.refStart - site))
        offset = static_cast<int>(c.readEnd - (c.refStart - site));
    }
    break;
  }
  if (offset < 0 || offset >= read.length) return -1;
  if (offsetInDeletion(read, offset)) return -1;
  return offset;
}

int siteDistance(const Read& read, int offset) {
  int d = 0, passed = 0, total = 0;
  bool done = false;
  for (int i = 0; i < read.nCigar; ++i) {
    const uint32_t kind = cigarKind(read.cigar[i]);
    if (!(kind & kWalkKinds)) continue;
    const int len = static_cast<int>(read.cigar[i] >> 4);
    if (kind == cigarkind::SNP || kind == cigarkind::SOFTCLIP) total += len;
    if (done) continue;
    if (kind == cigarkind::SNP) {
      if (offset < passed + len) {
        d += offset - passed;
        done = true;
      } else {
        d += len;
        passed += len;
      }
    } else if (kind == cigarkind::DEL) {
      d += len;
    } else {
      passed += len;
      if (passed >= offset) done = true;
    }
  }
  return std::min(d, total - d - 1);
}

void MedianMetricsAnnotator::annotate(VCFRecord& record, AnnotationContext& ctx) {
  if (!ctx.reads || !ctx.readLikelihoods || !ctx.samples) return;
  const std::vector<Allele>& alts = *ctx.alts;
  const int nAlleles = annot::numAlleles(ctx);
  std::vector<std::vector<int>> fragments(static_cast<size_t>(nAlleles)), quals(fragments.size()),
      distances(fragments.size()), mapqs(fragments.size());
  auto put = [&](const std::string& sample, const char* key, int v) {
    if (isFormatEnabled(key)) record.addFormat(sample, key, "%d", v);
  };
  for (size_t s = 0; s < ctx.samples->size(); ++s) {
    const int id = annot::columnSample(ctx, s);
    for (auto* lists : {&fragments, &quals, &distances, &mapqs})
      for (std::vector<int>& l : *lists) l.clear();
    for (size_t u = 0; u < ctx.reads->size(); ++u) {
      const Read& r = *(*ctx.reads)[u].read;
      const double* row = annot::rowOf(ctx, u);
      if (std::isnan(row[0]) || annot::readSampleIndex(&r) != id || r.mapq == 0 || r.mapq == 255) continue;
      double margin = 0;
      const int best = bestKeptAllele(alts, row, margin);
      if (best < 0 || !(margin > 0.2)) continue;
      fragments[best].push_back(std::abs(r.isize));
      if (best == 0) continue;
      mapqs[best].push_back(r.mapq);
      if (ctx.pos >= r.end) continue;
      const int offset = medianSiteOffset(r, ctx.pos);
      if (offset < 0) continue;
      quals[best].push_back(r.quals[offset]);
      distances[best].push_back(siteDistance(r, offset));
    }
    const std::string& name = (*ctx.samples)[s];
    for (int a = 0; a < nAlleles; ++a)
      if (a == 0 || alts[a - 1].length != 0) put(name, "MFRL", medianOf(fragments[a]));
    for (int a = 1; a < nAlleles; ++a) {
      if (alts[a - 1].length == 0) continue;
      put(name, "MBQ", medianOf(quals[a]));
      put(name, "MPOS", medianOf(distances[a]));
      put(name, "MMQ", medianOf(mapqs[a]));
    }
  }
}

}  // namespace galvorin
