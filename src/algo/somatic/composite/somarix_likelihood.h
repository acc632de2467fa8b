// Read likelihoods and realigned reads of one active region of the composite caller's
// SNV/indel detector:
//   (somatic::buildVariants: haplotypes -> haplotype alleles and candidate events)
//   pairhmm            usable reads, then reads x haplotypes log10 likelihoods as pool
//                      chunks of about phmm_chunk_size cells (whole reads)
//   realign            every usable read against the haplotype that explains it best
//   addHaplotypeBamRecords, listRegionLikelihoods: the haplotype BAM and the 0x10 trace
//   calcAlleleLikelihoods: per site, the REF/ALT alleles and per-read allele rows
//
// Matrices are row-major (row = read clip, column = haplotype); a row whose first cell
// is NaN belongs to a read without likelihoods. Everything runs on the engine's walker
// thread except the likelihood chunks, each of which writes only its own rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "algo/hmm/pair_hmm.h"
#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/coop.h"
#include "readdata/bam/read_clip.h"
#include "readdata/reference/locus.h"

namespace galvorin {

class Haplotype;

namespace somarix {

using somatic::VarMap;
using somatic::VarMapEntry;

// The read ranges of the likelihood tasks: (H - 1 + t) / H reads each when t > 0,
// t < R x H and there is a pool; otherwise the single range [0, R).
std::vector<std::pair<uint32_t, uint32_t>> pairhmmChunks(int32_t chunkSize, size_t nReads, size_t nHaps,
                                                         bool havePool);

// Who may have likelihoods (markUsableReads) and who is who in the traces.
struct UsableReadRule {
  int synMode = 0;
  int tumorIndex = 0;
  int normalIndex = -1;
  int minMapQual = 20;
};

// Sizes clipstatus to the clips and the matrix to clips x alleles, marks the usable
// reads and fills their rows. The chunks run as tasks on `pool` (may be null) with the
// calling thread helping; the first exception in chunk order is rethrown after every
// chunk has finished. `region` serves the traces only.
void pairhmm(const PairHMM& hmm, thread_coop* pool, int32_t chunkSize, const Interval& region,
             const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips, int dbg,
             const UsableReadRule& rule, std::vector<int32_t>& clipstatus, std::vector<double>& matrix);

// buildVariants is the shared one (somatic::buildVariants, with givenOnly set when the
// detector has a given file).

// The best column of a likelihood row: a later column replaces the best only when it
// is more than 1e-4 above it; -1 when every value is -infinity (or n is 0).
int bestHaplotype(const double* row, size_t n);

// Whether a clip of clipLen bases fits some haplotype: a value of its row at or above
// -4 x min(ceil(0.02 x clipLen), maxErrorPerRead).
bool fitsErrorAllowance(const double* row, size_t n, int clipLen, double maxErrorPerRead);

// Replaces the read of every clip whose row is usable by its Smith-Waterman alignment to
// its best haplotype, composed to the reference and left-aligned against the reference
// haplotype (a RealignedRead, owned by the caller: delete those that differ from the
// original clips). Clips that cannot be aligned keep their read. hapsOut = haplotypes.
void realign(const Haplotype& ref, const std::vector<const Haplotype*>& haplotypes, size_t nAlleles,
             const std::vector<double>& matrix, int dbg, std::vector<const Haplotype*>& hapsOut,
             std::vector<ReadClip>& clips);

// The mapping quality of a haplotype BAM read: the read's own for a row without
// likelihoods; round(10 x (best - second best)) held to 0-254 for a realigned,
// well-modelled read (254 when the gap is infinite, as with one haplotype); else 0.
int hapReadMapq(const double* row, size_t n, bool realignedWellModelled, int readMapq);

// The region's haplotypes (tag ZH) and reads (ZH and ZR) into the writer's buffer, after
// flushing what lies before region start - 100. original are the clips C, realigned
// their copy C' after realign.
void addHaplotypeBamRecords(HapBamWriter& writer, const Interval& region, const Haplotype& ref,
                            const std::vector<const Haplotype*>& haplotypes, const std::vector<ReadClip>& original,
                            const std::vector<ReadClip>& realigned, const std::vector<int32_t>& clipstatus,
                            const std::vector<double>& matrix);

// The 0x10 listing: haplotypes, then the well-modelled tumor reads' rows, then the others'.
void listRegionLikelihoods(std::FILE* out, const std::vector<const Haplotype*>& haplotypes,
                           const std::vector<ReadClip>& realigned, const std::vector<int32_t>& clipstatus,
                           const std::vector<double>& matrix, int tumorIndex, int normalIndex);

// One site's alleles: the longest REF, the ALTs in first-appearance order with their
// records and haplotype lists (REF first), the (text, column) list sorted after its
// REF entry, and R x (A + 1) allele likelihood rows.
struct SiteAlleles {
  Allele longestRef;
  int32_t longestRefLength = 0;
  std::vector<Allele> alts;
  std::vector<std::vector<int>> haps;
  std::vector<std::pair<std::string, int>> texts;
  std::vector<double> rows;
};
// Returns whether a read covers the site. refAtSite holds the reference from p on (for
// the REF of given alleles); givenMode: the detector has a given file.
bool calcAlleleLikelihoods(Locus p, const char* refAtSite, bool givenMode, std::vector<VarMapEntry>& events,
                           const std::vector<ReadClip>& clips, const std::vector<double>& hapMatrix, size_t nHaps,
                           char*& buffer, std::vector<int32_t>& clipstatus, SiteAlleles& out);

// The debug 0x100 listing of a site to `out`: its alleles and their haplotype lists,
// then the allele rows of the tumor reads that cover it (kClipPassBaseFilter,
// kClipWellModelled and kClipCoversSite), then those of the other reads.
void listSiteAlleles(std::FILE* out, Locus p, const SiteAlleles& site, const std::vector<ReadClip>& clips,
                     const std::vector<int32_t>& clipstatus, int tumorIndex, int normalIndex);

}  // namespace somarix
}  // namespace galvorin
