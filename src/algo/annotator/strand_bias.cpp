/*
 * Counts the reads of a call by allele (REF or ALT) and strand, and scores how unevenly the
 * strands are shared. The annotate method fills its tables from one of three sources: the pileup
 * for SNP-only calls, else reads with allele likelihoods, else counts already stored in the
 * record. Counts from all samples feed the odds ratio, while Fisher's test sees only samples with
 * more than two counted reads. The header step swaps the enabled names to suit GVCF mode, so it
 * has to run before annotate consults them. The heterozygote-excess test stands apart and works
 * from genotype counts.
 */
#include "algo/annotator/strand_bias.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "algo/annotator/annotator_internal.h"
#include "base/logmath.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

// The all-null row ends the table, which is handed over as a bare pointer without a length.
const AnnotationDef kStrandBiasAnnotations[] = {
    {kInfoAnnotation, "FS", "1", "Float", "\"Phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {kInfoAnnotation, "SOR", "1", "Float", "\"Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {kInfoAnnotation, "AS_FS", "A", "Float",
     "\"Allele-specific phred-scaled p-value using Fisher's exact test to detect strand bias\""},
    {kInfoAnnotation, "AS_SOR", "A", "Float",
     "\"Allele-specific Symmetric Odds Ratio of 2x2 contingency table to detect strand bias\""},
    {kInfoAnnotation, "AS_SB_TABLE", "1", "String",
     "\"Allele-specific forward/reverse read counts for strand bias tests\""},
    {kFormatAnnotation, "SB", "4", "Integer",
     "\"Per-sample component statistics which comprise the Fisher's Exact Test to detect strand bias\""},
    {kFormatAnnotation, "SAC", ".", "Integer",
     "\"Number of reads on the forward and reverse strand supporting each allele (including reference)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Works in log10 because the factorials themselves would overflow: margins are added, cells and
// the grand total subtracted, and the sum is turned back with ln 10. For {1,0,0,1} only the
// total's 2! differs from 1, giving 0.5.
double tableProbability(const StrandTable& t) {
  auto L = [](int n) { return log10Factorial(n); };
  const double e = L(t[0] + t[1]) + L(t[2] + t[3]) + L(t[0] + t[2]) + L(t[1] + t[3]) - L(t[0]) - L(t[1]) - L(t[2]) -
                   L(t[3]) - L(t[0] + t[1] + t[2] + t[3]);
  return std::exp(2.302585092994046 * e);
}

double fisherExactTest(int cap, StrandTable t, bool oneSided) {
  const int64_t n = static_cast<int64_t>(t[0]) + t[1] + t[2] + t[3];
  // With a cap of 200, a table of 1000 reads is scaled by 0.2. The cast truncates, so a cell of 7
  // becomes 1 and a cell below 5 becomes 0.
  if (n > 2 * static_cast<int64_t>(cap)) {
    const double f = static_cast<double>(cap) / static_cast<double>(n);
    for (int& v : t) v = static_cast<int>(v * f);
  }
  const double p0 = tableProbability(t);
  // The relative slack lets a table exactly as probable as the observed one still count when
  // rounding puts it slightly above.
  const double limit = p0 + 1e-10 * p0;
  // Visits the tables in one direction by moving a read between the diagonals, which keeps all
  // margins fixed, until a cell would go negative. It does not stop at a more probable table,
  // because the far tail may lie beyond it; it only clears the tail flag.
  auto walk = [&](int step, double& sum, bool& tail) {
    StrandTable w = t;
    sum = 0;
    tail = true;
    for (;;) {
      w[0] -= step;
      w[3] -= step;
      w[1] += step;
      w[2] += step;
      if (w[0] < 0 || w[1] < 0 || w[2] < 0 || w[3] < 0) break;
      const double p = tableProbability(w);
      if (p <= limit)
        sum += p;
      else
        tail = false;
    }
  };
  double sum1, sum2;
  bool tail1, tail2;
  walk(1, sum1, tail1);
  walk(-1, sum2, tail2);
  double p;
  // For {3,0,0,3} the observed table has p 0.05. Walking forward meets 0.45, 0.45 and 0.05, so
  // sum1 is 0.05 and tail1 is false; walking back finds nothing. Two-sided p is 0.1, one-sided
  // 0.05.
  if (!oneSided)
    p = p0 + sum1 + sum2;
  else if (tail1 && tail2)
    p = p0 + std::min(sum1, sum2);
  else if (tail1)
    p = p0 + sum1;
  else
    p = p0 + sum2;
  return std::min(1.0, p);
}

double symmetricOddsRatio(StrandTable t) {
  // The letters follow the cross product, not the cell order: a and c are REF forward and reverse,
  // d and b are ALT forward and reverse. Adding 1 to each cell keeps the divisions below defined
  // for empty cells.
  const double a = t[0] + 1.0, c = t[1] + 1.0, d = t[2] + 1.0, b = t[3] + 1.0;
  const double r = (a * b) / (c * d);
  const double refRatio = std::min(a, c) / std::max(a, c);
  const double altRatio = std::min(b, d) / std::max(b, d);
  // Adding 1/r makes the score the same when the strands are swapped. An empty table gives ln 2,
  // about 0.693; {10,10,10,0} gives ln 122, about 4.804, since the lopsided ALT row has a ratio of
  // 1/11.
  return std::log((r + 1.0 / r) * refRatio / altRatio);
}

// Weighs each possible heterozygote count with the allele counts held fixed, starting near the
// expected count and extending outward by recurrence. For genotypes 1, 2, 1 the weights for 0, 2
// and 4 heterozygotes are 1/8, 1 and 1/3, so the result is (0.5 + 1/3) / 1.4583, about 0.571.
double hetExcessPValue(int homRef, int het, int homAlt) {
  const int64_t rareHom = std::min(homRef, homAlt), commonHom = std::max(homRef, homAlt);
  const int64_t rare = 2 * rareHom + het, common = 2 * commonHom + het, n = rareHom + het + commonHom;
  if (rare < 2) return 0.5;
  int64_t mid = static_cast<int64_t>(std::floor(static_cast<double>(rare) * common / (2.0 * n - 1.0)));
  // Rare alleles outside heterozygotes come in pairs, so the heterozygote count must have the same
  // parity as the rare allele count. The loops below step by 2 for the same reason.
  if ((mid & 1) != (rare & 1)) ++mid;
  mid = std::min(mid, rare);
  std::vector<double> p(static_cast<size_t>(rare + 1), 0.0);
  // The starting weight is arbitrary, since the final division by the sum of all weights cancels
  // it.
  p[mid] = 1.0;
  double norm = 1.0;
  for (int64_t h = mid; h < rare; h += 2) {
    const double r = (rare - h) / 2, c = n - h - (rare - h) / 2;
    p[h + 2] = p[h] * 4.0 * r * c / ((h + 1.0) * (h + 2.0));
    norm += p[h + 2];
  }
  for (int64_t h = mid - 2; h >= 0; h -= 2) {
    const double r = (rare - h) / 2, c = n - h - (rare - h) / 2;
    p[h] = p[h + 2] * (h + 2.0) * (h + 1.0) / (4.0 * r * c);
    norm += p[h];
  }
  double tail = 0.5 * p[het];
  for (int64_t h = het + 2; h <= rare; h += 2) tail += p[h];
  return tail / norm;
}

// AS_SB_TABLE is combined by summing two values per allele; the other ids are combined through a
// median.
Annotator::RawData* StrandBiasAnnotator::createRawData(const std::string& id) {
  if (id == "AS_SB_TABLE") return new rawdata::ASSumRawData<long>(id, 2);
  return new rawdata::MedianRawData(id);
}

// In GVCF mode the finished scores give way to the counts they can be computed from; otherwise
// requested counts are replaced by the scores. The base call comes last so that it sees the
// swapped sets.
void StrandBiasAnnotator::addHeaderLines(VCFHeader& header) {
  if (gvcfMode()) {
    if (infoEnabled.count("FS") || infoEnabled.count("SOR")) {
      infoEnabled.erase("FS");
      infoEnabled.erase("SOR");
      formatEnabled.insert("SB");
    }
    if (infoEnabled.count("AS_FS") || infoEnabled.count("AS_SOR")) {
      infoEnabled.erase("AS_FS");
      infoEnabled.erase("AS_SOR");
      infoEnabled.insert("AS_SB_TABLE");
    }
  } else {
    if (formatEnabled.erase("SB")) {
      infoEnabled.insert("FS");
      infoEnabled.insert("SOR");
    }
    if (infoEnabled.erase("AS_SB_TABLE")) {
      infoEnabled.insert("AS_FS");
      infoEnabled.insert("AS_SOR");
    }
  }
  Annotator::addHeaderLines(header);
}

namespace {

int total(const StrandTable& t) { return t[0] + t[1] + t[2] + t[3]; }

void addInto(StrandTable& to, const StrandTable& from) {
  for (int i = 0; i < 4; ++i) to[i] += from[i];
}

// A sample's table joins the site table always, and the tested table only with more
// than two reads: a few reads per sample would otherwise dominate a many-sample test.
void addSample(const StrandTable& sample, StrandTable& all, StrandTable& three) {
  if (total(sample) > 0) addInto(all, sample);
  if (total(sample) > 2) addInto(three, sample);
}

double phredFisher(int cap, const StrandTable& t) { return -10.0 * std::log10(fisherExactTest(cap, t, false)); }

}  // namespace

void StrandBiasAnnotator::annotate(VCFRecord& record, AnnotationContext& ctx) {
  const std::vector<Allele>& alts = *ctx.alts;
  const int nAlleles = annot::numAlleles(ctx);
  const size_t nSamples = ctx.samples ? ctx.samples->size() : 0;
  const Locus pos = ctx.pos;
  StrandTable tableAll{}, table3{}, tableHQ{};
  bool haveP = false;
  double p = 1, ratio = 0;
  auto addFormat = [&](const std::string& sample, const char* key, int v) {
    if (isFormatEnabled(key)) record.addFormat(sample, key, "%d", v);
  };
  auto appendAS = [&](const std::vector<long>& counts) {
    // counts: two per allele, REF first.
    for (size_t i = 0; i < alts.size(); ++i) {
      // Zero-length alleles get no value, but the index still advances, so the second ALT always
      // reads counts 4 and 5.
      if (alts[i].length == 0) continue;
      const size_t k = 2 * (i + 1);
      if (k + 1 >= counts.size()) break;
      StrandTable t{static_cast<int>(counts[0]), static_cast<int>(counts[1]), static_cast<int>(counts[k]),
                    static_cast<int>(counts[k + 1])};
      addInfo(record, "AS_SOR", "%.3f", symmetricOddsRatio(t));
      // A p of 1 gives negative zero here; the maximum turns it into plain 0.
      addInfo(record, "AS_FS", "%.3f", std::max(0.0, phredFisher(fisherCap, t)));
    }
  };

  if (annot::isSnpOnly(ctx) && ctx.pileup) {
    int siteReads = 0;
    for (size_t s = 0; s < nSamples; ++s) {
      const int id = annot::columnSample(ctx, s);
      StrandTable counts{}, countsHQ{};
      for (Read* r : *ctx.pileup) {
        // Stopping here relies on the pileup being ordered by start position.
        if (r->pos > pos) break;
        if (annot::readSampleIndex(r) != id || pos >= r->end) continue;
        // Counted before the quality filters, so a site whose reads are all filtered out still
        // gets values, from empty tables.
        ++siteReads;
        if (r->mapq == 0 || r->mapq == 255) continue;
        const int off = annot::siteOffset(*r, pos, cigarkind::SNP);
        if (off < 0) continue;
        const int q = r->getQuals()[off];
        if (q <= 5) continue;
        const char b = r->getBases()[off];
        int allele = -1;
        if (b == ctx.ref->bases[0]) {
          allele = 0;
        } else {
          // All ALT alleles share one row; a base matching neither REF nor an ALT is dropped.
          for (const Allele& a : alts)
            if (a.length > 0 && a.bases[0] == b) allele = 1;
        }
        if (allele < 0) continue;
        const int cell = 2 * allele + (r->isReverse() ? 1 : 0);
        ++counts[cell];
        if (std::min<int>(r->mapq, q) > 16) ++countsHQ[cell];
      }
      addSample(counts, tableAll, table3);
      if (total(countsHQ) > 2) addInto(tableHQ, countsHQ);
    }
    if (siteReads == 0) return;
    // The larger p-value wins, so bias is reported only as strongly as both tables support it.
    p = std::max(fisherExactTest(fisherCap, tableHQ, false), fisherExactTest(fisherCap, table3, false));
    ratio = symmetricOddsRatio(tableAll);
    haveP = true;
  } else if (ctx.reads && ctx.readLikelihoods) {
    int siteReads = 0;
    std::vector<long> asCounts(2 * static_cast<size_t>(nAlleles), 0);
    std::vector<int> sac(2 * static_cast<size_t>(nAlleles)), alleleCounts(2 * static_cast<size_t>(nAlleles));
    for (size_t s = 0; s < nSamples; ++s) {
      const int id = annot::columnSample(ctx, s);
      std::fill(sac.begin(), sac.end(), 0);
      std::fill(alleleCounts.begin(), alleleCounts.end(), 0);
      StrandTable sb{};
      for (size_t u = 0; u < ctx.reads->size(); ++u) {
        const Read* r = (*ctx.reads)[u].read;
        if (annot::readSampleIndex(r) != id) continue;
        ++siteReads;
        const double* row = annot::rowOf(ctx, u);
        if (std::isnan(row[0])) continue;
        const int strand = r->isReverse() ? 1 : 0;
        double margin = 0;
        // SAC and SB use separate best-allele choices, so their counts for a read can differ.
        // Either choice counts only with a margin above 0.2.
        int best = bestKeptAllele(alts, row, margin);
        if (best >= 0 && margin > 0.2) ++sac[2 * best + strand];
        margin = 0;
        best = bestAllele(alts, row, margin);
        if (best >= 0 && margin > 0.2) {
          ++sb[(best == 0 ? 0 : 2) + strand];
          ++alleleCounts[2 * best + strand];
        }
      }
      const std::string& name = (*ctx.samples)[s];
      for (int a = 0; a < nAlleles; ++a) {
        if (a > 0 && alts[a - 1].length == 0) continue;
        addFormat(name, "SAC", sac[2 * a]);
        addFormat(name, "SAC", sac[2 * a + 1]);
      }
      for (int v : sb) addFormat(name, "SB", v);
      addSample(sb, tableAll, table3);
      int sum = 0;
      for (int v : alleleCounts) sum += v;
      // Same threshold as for the tested table, applied to the per-allele counts.
      if (sum > 2)
        for (size_t k = 0; k < asCounts.size(); ++k) asCounts[k] += alleleCounts[k];
    }
    if (siteReads == 0) return;
    p = fisherExactTest(fisherCap, table3, false);
    ratio = symmetricOddsRatio(tableAll);
    haveP = true;
    if (!gvcfMode()) {
      if (isInfoEnabled("AS_FS") || isInfoEnabled("AS_SOR")) appendAS(asCounts);
    } else if (isInfoEnabled("AS_SB_TABLE")) {
      rawdata::ASSumRawData<long> raw("AS_SB_TABLE", 2);
      std::string text;
      std::vector<int> identity;
      // Builds text such as "12,9|3,4", one forward,reverse pair per written allele. The identity
      // list numbers only those alleles, so it stays in step with the text.
      for (int a = 0; a < nAlleles; ++a) {
        if (a > 0 && alts[a - 1].length == 0) continue;
        if (!text.empty()) text += '|';
        text += std::to_string(asCounts[2 * a]) + "," + std::to_string(asCounts[2 * a + 1]);
        identity.push_back(static_cast<int>(identity.size()));
      }
      std::string key, value;
      if (raw.accumulate(identity, text.data(), static_cast<int>(text.size())) && raw.output(key, value))
        addInfo(record, "AS_SB_TABLE", "%s", value.c_str());
    }
  } else {
    auto it = record.infoMap.find("AS_SB_TABLE");
    if ((isInfoEnabled("AS_FS") || isInfoEnabled("AS_SOR")) && it != record.infoMap.end() && !it->second.empty()) {
      rawdata::ASSumRawData<long> raw("AS_SB_TABLE", 2);
      std::vector<int> identity(static_cast<size_t>(nAlleles));
      for (int a = 0; a < nAlleles; ++a) identity[a] = a;
      const std::string& text = it->second[0];
      record.infoMap.erase("AS_FS");
      record.infoMap.erase("AS_SOR");
      // A malformed text gives no allele-specific values rather than partial ones.
      if (raw.accumulate(identity, text.data(), static_cast<int>(text.size()))) appendAS(raw.values());
    }
    // Must follow the block above, whose text refers into this entry.
    record.infoMap.erase("AS_SB_TABLE");
    int counted = 0;
    for (size_t s = 0; s < nSamples; ++s) {
      const std::string& name = (*ctx.samples)[s];
      const bool called = ctx.genotypeLikelihoods && s < ctx.genotypeLikelihoods->size() &&
                          !(*ctx.genotypeLikelihoods)[s].gl.empty();
      const std::vector<std::string>& sbText = record.getFormat(name, "SB");
      if (called && !sbText.empty()) {
        StrandTable t{};
        const char* c = sbText[0].c_str();
        // Reads "12,9,3,4" cell by cell; short or malformed text leaves the remaining cells at 0.
        for (int k = 0; k < 4 && *c; ++k) {
          char* endp = nullptr;
          t[k] = static_cast<int>(std::strtol(c, &endp, 10));
          if (endp == c) break;
          c = endp;
          if (*c == ',') ++c;
        }
        addSample(t, tableAll, table3);
        ++counted;
      }
      // Runs for uncalled samples too, so no sample keeps its SB once the site has been processed.
      auto f = record.formatMap.find(name);
      if (f != record.formatMap.end()) f->second.erase("SB");
    }
    // Without usable SB counts, FS and SOR values already in the record are left as they are.
    if (counted == 0) return;
    record.infoMap.erase("FS");
    record.infoMap.erase("SOR");
    p = fisherExactTest(fisherCap, table3, false);
    ratio = symmetricOddsRatio(tableAll);
    haveP = true;
  }
  if (!haveP) return;
  double fs = -10.0 * std::log10(p);
  // Written as a negated test so that negative zero and NaN also become 0.
  if (!(fs > 0)) fs = 0;
  addInfo(record, "FS", "%.3f", fs);
  addInfo(record, "SOR", "%.3f", ratio);
}

}  // namespace galvorin
