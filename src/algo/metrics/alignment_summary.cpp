/*
 * Accumulates per-read alignment counts and turns them into one tab-separated summary row. addRead
 * passes each read through narrowing gates (primary, PF, mapped), and only mapped reads reach
 * pairAndChimera and alignedBases. The counters and both maps are plain sums, so partial metrics
 * can be merged in any order. finalize derives the ratios from those sums; it has to run after the
 * last addRead or merge and before lines, since merge does not combine derived values. Adapter
 * detection relies on the windows adapterKmers prepares, which reach the metric through its shared
 * config.
 */
#include "algo/metrics/alignment_summary.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "readdata/bam/bam_record.h"
#include "readdata/bam/cigar_walk.h"

namespace galvorin {
namespace {

constexpr int kKmer = 16;
constexpr int kHqMapq = 19;      // HQ reads and chimera candidates: mapping quality above it
constexpr int kQ20 = 19;         // Q20 bases: quality above it
constexpr uint8_t kNoQual = 255; // BAM's mark for a read stored without qualities
constexpr double kBadCycleFraction = 0.8;

bool isNoCall(char b) { return b == '.' || b == 'n' || b == 'N'; }
// Maps a 0-based offset in the stored bases to the 1-based sequencing cycle. For a 100-base read,
// offset 0 is cycle 1 forward but cycle 100 reverse, and offset 99 reverse is cycle 1.
int cycleOf(int offset, int length, bool reverse) { return reverse ? length - offset : offset + 1; }
// Folds case so soft-masked reference bases compare equal: 'a' (97) becomes 'A' (65). Bytes up to
// 'Z', including '.' and NUL, pass through unchanged.
char upper(char c) { return static_cast<unsigned char>(c) > 'Z' ? static_cast<char>(c - 32) : c; }

char complement(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    default: return 'N';
  }
}

void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...) {
  // One call can add at most 1023 characters; vsnprintf cuts off anything longer. lines()
  // therefore builds its row from several short calls.
  char buffer[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buffer, sizeof buffer, fmt, ap);
  va_end(ap);
  out += buffer;
}

}  // namespace

const std::vector<std::string>& defaultAdapters() {
  // Repeated entries do no harm, because adapterKmers collects its windows in a set.
  static const std::vector<std::string> adapters = {
      "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
      "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAGACCGATCTCGTATGCCGTCTTCTGCTTG",
      "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
      "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG",
      "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
      "AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG",
  };
  return adapters;
}

std::vector<std::string> adapterKmers(const std::vector<std::string>& adapters) {
  std::set<std::string> kmers;
  for (const std::string& a : adapters) {
    if (a.size() < static_cast<size_t>(kKmer)) continue;
    for (size_t p = 0; p + kKmer <= a.size(); ++p) {
      std::string w = a.substr(p, kKmer);
      // Windows lying mostly over an index stretch of N would match almost nothing real, so two or
      // more N drop the window. One N is tolerable because isAdapter allows one difference.
      if (std::count(w.begin(), w.end(), 'N') >= 2) continue;
      std::string rc(w.rbegin(), w.rend());
      for (char& c : rc) c = complement(c);
      kmers.insert(w);
      kmers.insert(rc);
    }
  }
  return std::vector<std::string>(kmers.begin(), kmers.end());
}

// Tests only the first 16 bases of the read against each window, accepting at most one difference.
// Because the windows include reverse complements and every adapter offset, a read may start
// anywhere inside an adapter, on either strand.
bool AlignmentSummaryMetric::isAdapter(const char* bases, int length) const {
  if (length < kKmer) return false;
  for (const std::string& k : config_->adapterKmers) {
    int diff = 0;
    // Stops at the second difference, which keeps the scan over all windows cheap.
    for (int i = 0; i < kKmer && diff <= 1; ++i) diff += k[i] != bases[i];
    if (diff <= 1) return true;
  }
  return false;
}

void AlignmentSummaryMetric::addRead(const BAMRead* read, const std::string& ref, Locus refStart) {
  const uint16_t f = read->flag;
  if (f & (bamflag::kSecondary | bamflag::kSupplementary)) return;
  const int n = read->length;
  const bool reverse = f & bamflag::kReverse;
  // An empty read gets a valid empty string, and the loops bounded by n never read from it.
  const char* bases = n > 0 ? const_cast<BAMRead*>(read)->getBases() : "";
  ++totalReads;
  totalReadLength += n;
  auto countNoCalls = [&] {
    for (int i = 0; i < n; ++i)
      if (isNoCall(bases[i])) ++cycleCounts[cycleOf(i, n, reverse)];
  };
  // QC-failed reads still count towards totalReads, total length and no-call cycles, so they weigh
  // in the mean read length and the bad-cycle denominator, but in nothing further down.
  if (f & bamflag::kQcFail) {
    countNoCalls();
    return;
  }
  ++pfReads;
  if (const uint8_t* xn = bam_find_tag(&read->record(), "XN"); xn && bam_tag_int(xn) == 1) ++pfNoiseReads;
  // Adapter matching is tried on unmapped PF reads only, while finalize divides the result by all
  // PF reads.
  if (f & bamflag::kUnmapped) {
    if (isAdapter(bases, n)) ++adapterReads;
    countNoCalls();
    return;
  }
  ++pfReadsAligned;
  if (!reverse) ++forwardAlignedReads;
  pairAndChimera(*read);
  alignedBases(*read, ref, refStart);
  // Insertions and deletions are counted per event, not per base, over the read's whole reference
  // span.
  CigarCursor c;
  beginCigarWalk(*read, c, read->pos, read->end, cigarkind::INS | cigarkind::DEL);
  while (nextCigarEvent(*read, c)) ++indelEvents;
}

void AlignmentSummaryMetric::pairAndChimera(const BAMRead& read) {
  const uint16_t f = read.flag;
  const bam1_t& rec = read.record();
  const bool hasSA = bam_find_tag(&rec, "SA") != nullptr;
  if ((f & bamflag::kPaired) && !(f & bamflag::kMateUnmapped)) {
    ++readsAlignedInPairs;
    const uint8_t* mq = bam_find_tag(&rec, "MQ");
    // With an MQ tag, both ends must map above 19 for the pair to be a candidate. Without the tag
    // the pair is accepted, whatever this read's own quality.
    if (mq && !(read.mapq > kHqMapq && bam_tag_int(mq) > kHqMapq)) return;
    ++chimeraCandidates;
    const int64_t isize = read.isize;
    bool chimeric = (isize < 0 ? -isize : isize) > config_->maxInsertSize;
    chimeric = chimeric || read.tid != read.mateTid;
    // Both ends on the same strand make the pair chimeric.
    chimeric = chimeric || ((f & bamflag::kReverse) != 0) == ((f & bamflag::kMateReverse) != 0);
    chimeric = chimeric || hasSA;
    if (!chimeric) {
      const uint32_t pos = read.pos;
      // Reached only for opposite strands on one contig, where positions are comparable. A reverse
      // read must end beyond its mate's start; a forward read needs a positive insert size. At pos
      // 1000, isize 300 gives 1300 > 1000 and passes, while isize -300 gives 700 and is chimeric.
      const bool oriented = (f & bamflag::kReverse)
                                ? read.end > static_cast<uint32_t>(read.matePos)
                                : static_cast<uint32_t>(pos + static_cast<uint32_t>(read.isize)) > pos;
      chimeric = !oriented;
    }
    if (chimeric) ++chimeras;
  } else if (read.mapq > kHqMapq) {
    ++chimeraCandidates;
    if (hasSA) ++chimeras;
  }
}

void AlignmentSummaryMetric::alignedBases(const BAMRead& read, const std::string& ref, Locus refStart) {
  const bool hq = read.mapq > kHqMapq;
  if (hq) ++pfHqAlignedReads;
  const int n = read.length;
  const bool reverse = read.flag & bamflag::kReverse;
  int64_t hqMismatches = 0;
  const uint64_t refEnd = static_cast<uint64_t>(refStart) + ref.size();
  // Clipping to the end of ref keeps ref[p - refStart] in bounds; the end is computed in 64 bits
  // so the addition cannot wrap.
  const Locus until = static_cast<Locus>(std::min<uint64_t>(read.end, refEnd));
  // A read starting before refStart is skipped whole, since p - refStart would fall below zero.
  if (n > 0 && until > read.pos && read.pos >= refStart) {
    BAMRead& r = const_cast<BAMRead&>(read);
    const char* bases = r.getBases();
    const uint8_t* quals = r.getQuals();
    CigarCursor c;
    beginCigarWalk(read, c, read.pos, until, cigarkind::SNP);
    while (nextCigarEvent(read, c)) {
      uint32_t off = c.readStart;
      for (uint32_t p = c.refStart; p < c.refEnd && off < static_cast<uint32_t>(n); ++p, ++off) {
        const char rb = upper(bases[off]);
        const char gb = upper(ref[p - refStart]);
        // 255 would otherwise pass the threshold, so missing qualities are excluded explicitly.
        const bool q20 = quals[off] > kQ20 && quals[off] != kNoQual;
        ++pfAlignedBases;
        if (hq) {
          ++pfHqAlignedBases;
          if (q20) ++pfHqAlignedQ20Bases;
        }
        // mismatchBases is the number of compared bases, matches included, and serves as the
        // denominator of the mismatch rate. A forward C read as T enters neither it nor
        // mismatches, though it still counts in pfAlignedBases.
        if (rb == gb) {
          ++mismatchBases;
          if (hq) ++hqMismatchBases;
          if (isNoCall(bases[off])) ++cycleCounts[cycleOf(static_cast<int>(off), n, reverse)];
        } else if (!reverse && gb == 'C' && rb == 'T') {
          if (isNoCall(bases[off])) ++cycleCounts[cycleOf(static_cast<int>(off), n, reverse)];
        } else {
          ++mismatches;
          ++mismatchBases;
          if (hq) {
            ++hqMismatchBases;
            ++hqMismatches;
          }
          ++cycleCounts[cycleOf(static_cast<int>(off), n, reverse)];
        }
      }
    }
  }
  // Runs once per aligned read, so the histogram total equals pfReadsAligned; reads that are not
  // HQ or were not compared land under 0.
  ++hqMismatchHistogram[hqMismatches];
}

void AlignmentSummaryMetric::merge(const ReadMetrics& other) {
  // Throws std::bad_cast when other is a different kind of metric.
  const auto& o = dynamic_cast<const AlignmentSummaryMetric&>(other);
  adapterReads += o.adapterReads;
  forwardAlignedReads += o.forwardAlignedReads;
  chimeraCandidates += o.chimeraCandidates;
  chimeras += o.chimeras;
  totalReadLength += o.totalReadLength;
  indelEvents += o.indelEvents;
  mismatches += o.mismatches;
  mismatchBases += o.mismatchBases;
  hqMismatchBases += o.hqMismatchBases;
  for (const auto& [k, v] : o.cycleCounts) cycleCounts[k] += v;
  for (const auto& [k, v] : o.hqMismatchHistogram) hqMismatchHistogram[k] += v;
  totalReads += o.totalReads;
  pfReads += o.pfReads;
  pfNoiseReads += o.pfNoiseReads;
  pfReadsAligned += o.pfReadsAligned;
  pfAlignedBases += o.pfAlignedBases;
  pfHqAlignedReads += o.pfHqAlignedReads;
  pfHqAlignedBases += o.pfHqAlignedBases;
  pfHqAlignedQ20Bases += o.pfHqAlignedQ20Bases;
  readsAlignedInPairs += o.readsAlignedInPairs;
}

// Clears counts and derived values alike, keeping only the borrowed config pointer.
void AlignmentSummaryMetric::reset() { *this = AlignmentSummaryMetric(config_); }

void AlignmentSummaryMetric::finalize() {
  if (totalReads == 0) return;
  const double total = static_cast<double>(totalReads);
  pctPfReads = pfReads / total;
  if (pfReads > 0) pctAdapter = adapterReads / static_cast<double>(pfReads);
  meanReadLength = totalReadLength / total;
  // A cycle is bad when its no-calls and mismatches reach 80% of all primary reads: with 10 reads,
  // 8 at one cycle suffice.
  badCycles = 0;
  for (const auto& [cycle, count] : cycleCounts)
    if (count / total >= kBadCycleFraction) ++badCycles;
  if (pfReads > 0) pctPfReadsAligned = pfReadsAligned / static_cast<double>(pfReads);
  if (pfReadsAligned > 0) {
    pctReadsAlignedInPairs = readsAlignedInPairs / static_cast<double>(pfReadsAligned);
    strandBalance = forwardAlignedReads / static_cast<double>(pfReadsAligned);
  }
  if (chimeraCandidates > 0) pctChimeras = chimeras / static_cast<double>(chimeraCandidates);
  if (mismatchBases > 0) pfMismatchRate = mismatches / static_cast<double>(mismatchBases);

  int64_t count = 0, weighted = 0;
  for (const auto& [k, v] : hqMismatchHistogram) {
    count += v;
    weighted += k * v;
  }
  pfHqMedianMismatches = 0;
  if (count == 1) {
    pfHqMedianMismatches = static_cast<double>(hqMismatchHistogram.begin()->first);
  } else if (count > 1) {
    // a and b are the 1-based ranks of the middle reads, equal when count is odd. For {0: 2 reads,
    // 3: 2 reads}, a = 2 gives lo = 0, b = 3 gives hi = 3, and the median is 1.5. Keys are never
    // negative, so -1 can mean "not found yet".
    const int64_t a = (count % 2) ? count / 2 + 1 : count / 2, b = count / 2 + 1;
    int64_t sum = 0, lo = -1, hi = -1;
    for (const auto& [k, v] : hqMismatchHistogram) {
      sum += v;
      if (lo < 0 && sum >= a) lo = k;
      if (hi < 0 && sum >= b) hi = k;
    }
    pfHqMedianMismatches = (lo + hi) * 0.5;
  }
  if (hqMismatchBases > 0) pfHqErrorRate = weighted / static_cast<double>(hqMismatchBases);
  if (pfAlignedBases > 0) pfIndelRate = indelEvents / static_cast<double>(pfAlignedBases);
}

void AlignmentSummaryMetric::titles(std::vector<std::string>& out) const {
  // The column order here must match the values lines() prints; both end with a tab.
  out.assign(1,
             "TOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\t"
             "PF_ALIGNED_BASES\tPF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\t"
             "PF_HQ_MEDIAN_MISMATCHES\tPF_MISMATCH_RATE\tPF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\t"
             "READS_ALIGNED_IN_PAIRS\tPCT_READS_ALIGNED_IN_PAIRS\tBAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\t"
             "PCT_ADAPTER\t");
}

void AlignmentSummaryMetric::lines(std::vector<std::vector<std::string>>& out) const {
  std::string l;
  appendf(l, "%ld\t%ld\t%lf\t%ld\t%ld\t%lf\t%ld\t", (long)totalReads, (long)pfReads, pctPfReads, (long)pfNoiseReads,
          (long)pfReadsAligned, pctPfReadsAligned, (long)pfAlignedBases);
  appendf(l, "%ld\t%ld\t%ld\t%lf\t%lf\t", (long)pfHqAlignedReads, (long)pfHqAlignedBases, (long)pfHqAlignedQ20Bases,
          pfHqMedianMismatches, pfMismatchRate);
  appendf(l, "%lf\t%lf\t%lf\t%ld\t%lf\t", pfHqErrorRate, pfIndelRate, meanReadLength, (long)readsAlignedInPairs,
          pctReadsAlignedInPairs);
  appendf(l, "%ld\t%lf\t%lf\t%lf\t", (long)badCycles, strandBalance, pctChimeras, pctAdapter);
  out.assign(1, std::vector<std::string>{l});
}

}  // namespace galvorin
