/*
 * Assigns one region's reads to their best-fitting haplotypes, condenses the counts into an
 * entropy held in an AreaInfo record, and formats that record as a line of text. The counting
 * fills every field the line needs except phase_span, which is only read here and so has to be set
 * before the line is made. No state is kept between calls.
 */
#include "algo/somatic/composite/somarix_area.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "algo/somatic/composite/somarix_region.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {

bool calc_area_info(const std::vector<Allele>& haplotypes, const std::vector<int>& order,
                    const std::vector<double>& matrix, const std::vector<ReadClip>& reads,
                    const std::vector<int32_t>& flags, DAdavoziruruRazoBase::AreaInfo& info, bool tumor,
                    bool normal, bool trace, int32_t tumorIndex) {
  const size_t H = haplotypes.size();
  std::vector<int> counts(H, 0);
  int tot = info.tot_read_cnt;
  int good = 0;
  for (size_t i = 0; i < reads.size(); ++i) {
    const ReadGroupRecord* rg = reads[i].read ? reads[i].read->readGroup : nullptr;
    const bool isTumor = rg && rg->sampleIndex == tumorIndex;
    if (isTumor ? !tumor : !normal) continue;
    const double* row = matrix.data() + i * H;
    // Testing H first keeps row[0] from being read in an empty matrix. A NaN row leaves before
    // ++tot, so it counts neither as poor nor in the total.
    if (H == 0 || std::isnan(row[0])) continue;
    ++tot;
    if (!(flags[i] & 0x02)) continue;
    ++good;
    int best = -1;
    for (int h : order)
      if (best < 0 || row[h] > row[best] + 1e-6) best = h;
    if (best >= 0) ++counts[static_cast<size_t>(best)];
  }
  if (tot == 0) return false;
  info.tot_read_cnt = tot;
  info.poor_read_cnt = tot - good;
  info.hap_cnt = static_cast<int32_t>(H);
  const double total = tot;
  double entropy = 0;
  // With tot 10, two haplotypes of 4 reads each and 2 poor reads, the haplotypes give 2 x 0.367
  // and the poor reads 2 x 0.230, about 1.19 nats. Empty haplotypes are skipped because 0 * log(0)
  // would make the sum NaN.
  for (int c : counts)
    if (c > 0) entropy -= (c / total) * std::log(c / total);
  // Every poor read is a class of its own.
  if (info.poor_read_cnt > 0) entropy += info.poor_read_cnt * (-(1 / total) * std::log(1 / total));
  info.entropy = entropy;
  // With one or two haplotypes they explain every modelled read already, and sorting up to begin()
  // + 2 needs at least two elements.
  if (H > 2) {
    std::vector<int> sorted = counts;
    std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<int>());
    info.diploid_read_cnt = sorted[0] + sorted[1];
  } else {
    info.diploid_read_cnt = good;
  }
  if (trace) {
    std::fprintf(stderr, "In calcEntropy, totReadCnt = %d, badReadCnt = %d, readCnt for alleles are : ", tot,
                 info.poor_read_cnt);
    for (int c : counts) std::fprintf(stderr, "%d ", c);
    std::fprintf(stderr, ", Entropy = %f , Base entropy for diploidy is %f\n", entropy, 0.6931471805599453);
  }
  return true;
}

std::string areaInfoLine(const char* contig, Locus start, Locus end, const DAdavoziruruRazoBase::AreaInfo& info) {
  Interval region;
  region.contig = contig;
  region.start = start;
  region.end = end;
  somarix::AreaInfoCounts counts;
  counts.totReadCnt = info.tot_read_cnt;
  counts.poorReadCnt = info.poor_read_cnt;
  counts.diploidReadCnt = info.diploid_read_cnt;
  counts.hapCnt = info.hap_cnt;
  counts.entropy = info.entropy;
  return somarix::areaInfoLine(region, counts, info.phase_span);
}

}  // namespace galvorin
