// Likelihoods, realignment and the haplotype BAM records of the composite caller's
// active regions.
#include "algo/somatic/composite/somarix_likelihood.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/smith_waterman.h"
#include "algo/somatic/stats/somatic_timer.h"
#include "algo/somatic/composite/somarix_active.h"
#include "algo/calling/realigned_read.h"
#include "algo/vcall/vadeduzode.h"
#include "base/timers.h"

namespace galvorin {
namespace somarix {

namespace {

// Ends the process through abort, so no destructor runs and no caller can catch it. pairhmm and
// realign call it just for the consistency checks of debug bit 0x10.
[[noreturn]] void assertionFailed(const char* what) {
  std::fprintf(stderr, "Assertion failed: %s\n", what);
  std::abort();
}

// A negative normalIndex means there is no normal sample, and every read then gets 'T'. Otherwise
// each sample but the normal one counts as tumor.
char sampleLetter(const Read& r, int normalIndex) {
  return normalIndex >= 0 && sampleIndexOf(r) == normalIndex ? 'N' : 'T';
}

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> pairhmmChunks(int32_t chunkSize, size_t nReads, size_t nHaps,
                                                         bool havePool) {
  // Without a pool chunkSize has no effect. The one range lets pairhmm take its direct path on the
  // calling thread.
  if (!havePool) return {{0u, static_cast<uint32_t>(nReads)}};
  return likelihoodChunks(chunkSize, nReads, nHaps);
}

void pairhmm(const PairHMM& hmm, thread_coop* pool, int32_t chunkSize, const Interval& region,
             const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips, int dbg,
             const UsableReadRule& rule, std::vector<int32_t>& clipstatus, std::vector<double>& matrix) {
  const size_t R = clips.size(), H = alleles.size();
  // Both outputs are sized before any early return, so callers may index them by clip even when
  // there are no alleles. assign also clears what the vectors held from an earlier call.
  clipstatus.assign(R, 0);
  matrix.assign(R * H, 0.0);
  markUsableReads(H, clips, clipstatus, matrix, rule.synMode, rule.normalIndex, rule.minMapQual);
  const char* contig = region.contig ? region.contig : "";
  if (dbg & 0x10) {
    std::fputs("reads after filtering:\n", stderr);
    std::vector<uint8_t> buf;
    // With H == 0 the matrix is empty and matrix[i * H] would read past its end, hence the test in
    // the loop condition.
    for (size_t i = 0; i < R && H > 0; ++i) {
      // NaN in the first cell marks a read that gets no likelihoods. Such a read must not carry
      // the base filter bit, or status and matrix would contradict each other.
      if (std::isnan(matrix[i * H])) {
        if (clipstatus[i] & kClipPassBaseFilter) assertionFailed("!(clipstatus[ir] & CLIP_PASS_BASE_FILTER)");
        continue;
      }
      const ReadClip& c = clips[i];
      // At least one byte is kept so that data() points to real storage even for a clip of length
      // 0.
      buf.resize(static_cast<size_t>(std::max(1, c.length())));
      somatic::listClip(i, c, sampleLetter(*c.read, rule.normalIndex) == 'N', c.mateAdjustedQuals(buf.data()));
    }
  }
  const int32_t debugIndex = (dbg & 0x08) ? -1 : 0;
  if (dbg & 0x08)
    std::fprintf(stderr, "+%s:%u-%u R%luxH%lu\n", contig, region.start, region.end, static_cast<unsigned long>(R),
                 static_cast<unsigned long>(H));
  if (R == 0 || H == 0) return;
  double* m = matrix.data();
  // The lambda holds references to the caller's clips and alleles and a raw pointer into the
  // matrix. None of them may be resized or destroyed while a chunk runs. Chunks cover separate
  // rows, so they write without a lock.
  auto chunk = [&hmm, &clips, &alleles, m, debugIndex](uint32_t first, uint32_t last) {
    SOM_TIMED(timer, "pairhmm");
    computeReadLikelihoods(hmm, clips, alleles, m, first, last, debugIndex);
  };
  const auto chunks = pairhmmChunks(chunkSize, R, H, pool != nullptr);
  // A null pool yields a single range and ends here, which is why the code below can use the pool
  // without a test.
  if (chunks.size() < 2) {
    chunk(0, static_cast<uint32_t>(R));
    return;
  }
  std::vector<std::future<void>> done;
  done.reserve(chunks.size());
  for (const auto& c : chunks) {
    // The bounds are copied into the task, so it doesn't depend on the loop's reference into
    // chunks.
    const uint32_t f = c.first, l = c.second;
    done.push_back(submitTask(pool, [chunk, f, l] { chunk(f, l); }));
  }
  if (dbg & 0x08)
    std::fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", contig, region.start, region.end,
                 static_cast<unsigned long>(R), static_cast<unsigned long>(H),
                 static_cast<unsigned long>(chunks.size()));
  // The tasks use the caller's vectors, so the function must not return before all of them are
  // done.
  pool->wait_all(done.begin(), done.end());
}

// Ties and near ties go to the earlier column. For -5.0, -4.99995, -4.9 the second value is within
// 1e-4 of the first and is passed over, the third wins, and the result is 2. A NaN compares false
// and is never chosen.
int bestHaplotype(const double* row, size_t n) {
  int best = -1;
  double value = -INFINITY;
  for (size_t j = 0; j < n; ++j) {
    if (row[j] - 0.0001 > value) {
      value = row[j];
      best = static_cast<int>(j);
    }
  }
  return best;
}

// Under the declared rule a clip of 120 bases with maxErrorPerRead 5 is allowed min(ceil(2.4), 5)
// = 3 errors, so one value of -12 or higher is enough.
bool fitsErrorAllowance(const double* row, size_t n, int clipLen, double maxErrorPerRead) {
  return somatic::wellModeled(row, n, clipLen, maxErrorPerRead);
}

// Works in three steps per clip: align its bases to the best haplotype (c1), translate that
// through the haplotype's own CIGAR to the reference (c2), then shift indels left (c3). The clip
// changes only at the very end, so every continue leaves its read as it was. The matrix must have
// nAlleles columns, in the order of haplotypes.
void realign(const Haplotype& ref, const std::vector<const Haplotype*>& haplotypes, size_t nAlleles,
             const std::vector<double>& matrix, int dbg, std::vector<const Haplotype*>& hapsOut,
             std::vector<ReadClip>& clips) {
  hapsOut = haplotypes;
  const size_t H = nAlleles;
  if (H == 0 || haplotypes.empty()) return;
  SWPairwiseAlignment aligner;
  for (size_t i = 0; i < clips.size(); ++i) {
    const double* row = &matrix[i * H];
    if (std::isnan(row[0])) continue;
    const int best = bestHaplotype(row, H);
    // best is -1 when no column stands out from -infinity, and it can lie past the list when there
    // are more alleles than haplotypes.
    if (best < 0 || static_cast<size_t>(best) >= haplotypes.size()) continue;
    ReadClip& clip = clips[i];
    const Haplotype& hap = *haplotypes[static_cast<size_t>(best)];
    // Only the bases between soff and eoff are aligned; what the clip cuts off takes no part.
    const int len = clip.eoff - clip.soff;
    if (len <= 0 || hap.len == 0) continue;
    const char* bases = const_cast<Read*>(clip.read)->getBases() + clip.soff;
    Cigar c1;
    SWResult sw;
    sw.cigar_out = &c1;
    aligner.align(&sw, hap.bases, static_cast<int32_t>(hap.len), bases, len, &default_sw_weights);
    if (sw.alignment_offset < 0) continue;
    Cigar c2;
    // r is the read's offset from the haplotype start in reference bases. With a haplotype at 1000
    // and CIGAR 50M10D50M, a read beginning at haplotype base 60 has r = 70 and newStart = 1070.
    // If the reference haplotype starts at 900, refOffset is 170.
    const int64_t r = composeCigars(c1, hap.cigar, c2, sw.alignment_offset);
    const int64_t newStart = int64_t(hap.loc.start) + r;
    const int64_t refOffset = newStart - ref.loc.start;
    Cigar c3;
    // Left-aligning compares the read with ref.bases, so the whole alignment has to lie inside the
    // reference haplotype. Otherwise the composed CIGAR is used unshifted.
    if (refOffset >= 0 && refOffset + cigarRefLength(c2) <= static_cast<int64_t>(ref.len)) {
      try {
        leftAlignCigarSequentially(c2, ref.bases, static_cast<int64_t>(ref.len), bases, len, refOffset, 0, c3, true);
      } catch (const std::runtime_error&) {
        // A shift that would change the reference span keeps the composed CIGAR.
        c3 = c2;
      }
    } else {
      c3 = c2;
    }
    if (dbg & 0x10) {
      if (cigarReadLength(c1) != len) assertionFailed("swCigar.getReadLength() == len");
      if (cigarReadLength(c2) != len) assertionFailed("cigar1.getReadLength() == len");
      if (cigarReadLength(c3) != len) assertionFailed("cigar2.getReadLength() == len");
    }
    // A leading deletion is dropped and the read starts after it: keeping the start
    // would shift every base of the read by the deletion's length.
    int64_t start = newStart;
    // A CIGAR element keeps its operation in the low four bits and its length above them. 5D100M
    // at 1000 becomes 100M at 1005.
    if (!c3.empty() && (c3.front() & 0xF) == kCigarD) {
      start += c3.front() >> 4;
      c3.erase(c3.begin());
    }
    // Unlike the debug checks above, this one is always on. A start before the reference haplotype
    // would make addHaplotypeBamRecords throw.
    if (cigarReadLength(c3) != len || start < ref.loc.start) continue;
    // The previous read is not deleted because the original clips still point to it. The changed
    // pointer is also how addHaplotypeBamRecords tells that a clip was realigned.
    clip.read = new RealignedRead(clip, static_cast<Locus>(start), c3, best, false);
  }
}

int hapReadMapq(const double* row, size_t n, bool realignedWellModelled, int readMapq) {
  // This test comes first, so a read without likelihoods keeps its own quality instead of dropping
  // to 0. For a well-modelled read, best -3.0 and second best -5.5 give round(10 x 2.5) = 25.
  if (n == 0 || std::isnan(row[0])) return readMapq;
  if (!realignedWellModelled) return 0;
  return hapBamMappingQuality(row, n, readMapq);
}

void addHaplotypeBamRecords(HapBamWriter& writer, const Interval& region, const Haplotype& ref,
                            const std::vector<const Haplotype*>& haplotypes, const std::vector<ReadClip>& original,
                            const std::vector<ReadClip>& realigned, const std::vector<int32_t>& clipstatus,
                            const std::vector<double>& matrix) {
  // Haplotype records are built with the first read as a template, so without reads nothing is
  // written, haplotypes included.
  if (realigned.empty()) return;
  // The start is unsigned and would wrap below 100: start 1000 flushes before 900, start 40 before
  // 0.
  writer.flushBefore(region.start < 100 ? 0 : static_cast<int32_t>(region.start - 100));
  const uint32_t s = static_cast<uint32_t>(ref.loc.start), t = static_cast<uint32_t>(ref.loc.end);
  // The matrix is indexed with this width, so it needs one column per haplotype. original,
  // realigned and clipstatus are read with the same index w and must run in parallel.
  const size_t H = haplotypes.size();
  auto push = [&writer, s](BamRecordPtr b) {
    // Every record lies inside the fetch interval; one before it would break the
    // writer's position order and the region names of the shard merge.
    if (b->pos < static_cast<int32_t>(s)) throw std::logic_error("Somarix: b->core.pos >= (int)s");
    writer.add(b.release());
  };
  for (size_t v = 0; v < H; ++v) {
    HapRead hr(*haplotypes[v], *realigned.front().read);
    BamRecordPtr b(new bam1_t);
    hr.toBam(*b);
    const std::string zh = hapBamRegionTag(s, t, static_cast<int32_t>(v));
    // The length passed for a Z tag includes the terminating zero, hence the + 1.
    bam_append_tag(b.get(), "ZH", 'Z', static_cast<int>(zh.size()) + 1, zh.c_str());
    push(std::move(b));
  }
  for (size_t w = 0; w < realigned.size(); ++w) {
    const bool isRealigned = realigned[w].read != original[w].read;
    const bool wellModelled = isRealigned && (clipstatus[w] & kClipWellModelled);
    std::unique_ptr<RealignedRead> temporary;
    RealignedRead* rr = nullptr;
    int32_t k = -1;
    if (wellModelled) {
      // The cast holds because a read that differs from the original was made by realign as a
      // RealignedRead.
      rr = static_cast<RealignedRead*>(const_cast<Read*>(realigned[w].read));
      k = rr->hapIndex;
    } else {
      // A read that was not realigned, or that fits no haplotype well, is written from its
      // original clip with haplotype -1. temporary owns that object until the end of the
      // iteration.
      temporary = std::make_unique<RealignedRead>(original[w], false);
      rr = temporary.get();
    }
    BamRecordPtr b(new bam1_t);
    rr->toBam(*b);
    const std::string zh = hapBamRegionTag(s, t, k);
    const std::string zr = hapBamReadTag(s, t, k, static_cast<int32_t>(w));
    bam_append_tag(b.get(), "ZH", 'Z', static_cast<int>(zh.size()) + 1, zh.c_str());
    bam_append_tag(b.get(), "ZR", 'Z', static_cast<int>(zr.size()) + 1, zr.c_str());
    const double* row = H > 0 ? &matrix[w * H] : nullptr;
    b->mapq = static_cast<uint8_t>(row ? hapReadMapq(row, H, wellModelled, original[w].read->mapq)
                                       : original[w].read->mapq);
    push(std::move(b));
  }
}

void listRegionLikelihoods(std::FILE* out, const std::vector<const Haplotype*>& haplotypes,
                           const std::vector<ReadClip>& realigned, const std::vector<int32_t>& clipstatus,
                           const std::vector<double>& matrix, int tumorIndex, int normalIndex) {
  for (const Haplotype* h : haplotypes) {
    std::fprintf(out, "%s\t%d\t%lu\t%s\t", h->isRef ? "REF" : "HAP", h->loc.start + 1,
                 static_cast<unsigned long>(h->len), cigarText(h->cigar).c_str());
    // Written by length, so the bases need no terminating zero.
    std::fwrite(h->bases, 1, h->len, out);
    std::fputc('\n', out);
  }
  const size_t H = haplotypes.size();
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t w = 0; w < realigned.size(); ++w) {
      Read& r = const_cast<Read&>(*realigned[w].read);
      const bool tumor = sampleIndexOf(r) == tumorIndex;
      // The first pass takes the tumor reads and the second the rest. R%d keeps the clip's index,
      // so numbers match the matrix rows and not the print order.
      if ((pass == 0) != tumor || !(clipstatus[w] & kClipWellModelled)) continue;
      std::fprintf(out, "R%d %s\t%u\t%d\t%s\t%c\n", static_cast<int>(w), r.name, realigned[w].sloc + 1,
                   realigned[w].eoff - realigned[w].soff, cigarToString(r.nCigar, r.cigar).c_str(),
                   sampleLetter(r, normalIndex));
      for (size_t h = 0; h < H; ++h) std::fprintf(out, "\t%f", matrix[w * H + h]);
      std::fputc('\n', out);
    }
  }
}

bool calcAlleleLikelihoods(Locus p, const char* refAtSite, bool givenMode, std::vector<VarMapEntry>& events,
                           const std::vector<ReadClip>& clips, const std::vector<double>& hapMatrix, size_t nHaps,
                           char*& buffer, std::vector<int32_t>& clipstatus, SiteAlleles& out) {
  somatic::LocusAlleles la;
  somatic::AlleleSiteOptions opts;
  opts.givenMode = givenMode;
  opts.refAtSite = refAtSite;
  const bool any =
      somatic::calcAlleleLikelihoods(p, events, clips, hapMatrix, nHaps, buffer, clipstatus, la, opts);
  // The sorted texts are taken while la is still whole; the moves below empty its vectors.
  out.texts = somatic::sortedAlleles(la);
  out.longestRef = la.ref;
  out.longestRefLength = la.ref.length;
  out.alts = std::move(la.alts);
  out.haps = std::move(la.haps);
  out.rows = std::move(la.matrix);
  return any;
}

void listSiteAlleles(std::FILE* out, Locus p, const SiteAlleles& site, const std::vector<ReadClip>& clips,
                     const std::vector<int32_t>& clipstatus, int tumorIndex, int normalIndex) {
  std::fprintf(out, "Events at loc %d\n[%s*", static_cast<int>(p) + 1, Allele::toString(site.longestRef).c_str());
  for (const Allele& a : site.alts) std::fprintf(out, ", %s", Allele::toString(a).c_str());
  std::fputs("]\n", out);
  // An allele that no haplotype carries has an empty line.
  for (const std::vector<int>& haps : site.haps) {
    for (size_t k = 0; k < haps.size(); ++k) std::fprintf(out, k ? " %d" : "%d", haps[k]);
    std::fputc('\n', out);
  }
  std::fputs("org read likelihoods per allele\n", out);
  // Column 0 is REF and the ALTs follow. With two ALTs a row is 3 wide, and read 4 starts at
  // rows[12].
  const size_t W = site.alts.size() + 1;
  const int32_t all = kClipPassBaseFilter | kClipWellModelled | kClipCoversSite;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t r = 0; r < clips.size(); ++r) {
      Read& rd = const_cast<Read&>(*clips[r].read);
      // All three status bits must be set; one missing bit leaves the read out.
      if ((sampleIndexOf(rd) == tumorIndex) != (pass == 0) || (clipstatus[r] & all) != all) continue;
      std::fprintf(out, "R%d %s\t%u\t%d\t%s\t%c\n", static_cast<int>(r), rd.name, clips[r].sloc + 1,
                   clips[r].eoff - clips[r].soff, cigarToString(rd.nCigar, rd.cigar).c_str(),
                   sampleLetter(rd, normalIndex));
      for (size_t k = 0; k < W; ++k) std::fprintf(out, "\t%f", site.rows[r * W + k]);
      std::fputc('\n', out);
    }
  }
}

}  // namespace somarix
}  // namespace galvorin
