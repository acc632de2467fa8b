// The Vadeduzode region caller: candidate alleles from the haplotypes' events, the
// read-versus-haplotype likelihoods on the pool, realignment of every read to its best
// haplotype, then the genotyped sites (vadeduzode_sites.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/smith_waterman.h"
#include "algo/calling/realigned_read.h"
#include "algo/vcall/repeat_trim.h"
#include "algo/vcall/vadeduzode.h"
#include "algo/vcall/vadeduzode_internal.h"
#include "base/coop.h"
#include "base/timers.h"
#include "readdata/bam/mate_pair.h"

namespace galvorin {

namespace {

// Turns one region's haplotypes and reads into two things, a map of candidate alleles by position
// and a matrix of read-versus-haplotype likelihoods, then hands both to callSites. calcRegion runs
// the steps in a fixed order, since realignment picks each read's haplotype from the finished
// matrix and the sites need both. The matrix has a row per clip and a column per haplotype, and a
// NaN in column 0 takes the whole row out. likelihoodChunks and realignChunks cut the clips into
// ranges that do not overlap, so pool tasks can share the matrix and the clip list. Reads made by
// realignment live until calcRegion returns.
constexpr uint32_t kRealignChunk = 200;
constexpr int32_t kMinLikelihoodClip = 10;

// The row markers: a read left out of the likelihoods, and one the model rejected.
double unusedMarker() {
  // A quiet NaN with the sign bit set. NaNs cannot be told apart by comparison, so readers of the
  // matrix use std::signbit: set means left out, clear means rejected by the model.
  uint64_t bits = 0xFFF8000000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Upper-case bases only, so a stretch with N or lower case fails. An empty stretch passes.
bool isAcgt(const char* s, int n) {
  for (int i = 0; i < n; ++i)
    if (s[i] != 'A' && s[i] != 'C' && s[i] != 'G' && s[i] != 'T') return false;
  return true;
}

[[noreturn]] void assertionFailed(const char* what) {
  std::fprintf(stderr, "Assertion failed: %s\n", what);
  std::abort();
}

}  // namespace

// Splits the reads so that a range covers about chunk matrix cells. With chunk 1000, 300 reads and
// 7 haplotypes there are 2100 cells, per is (1000 + 6) / 7 = 143, and the ranges are 0-143,
// 143-286 and 286-300. A chunk below 1, or one that holds the whole matrix, gives a single range,
// which is 0-0 without reads.
std::vector<std::pair<uint32_t, uint32_t>> likelihoodChunks(int32_t chunk, size_t nReads, size_t nHaps) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  const uint32_t n = static_cast<uint32_t>(nReads);
  if (chunk >= 1 && nHaps > 0 && static_cast<uint64_t>(chunk) < static_cast<uint64_t>(nReads) * nHaps) {
    // Rounded up, so per is at least 1 and the loop below moves on even when there are more
    // haplotypes than cells in a chunk.
    const uint32_t per = static_cast<uint32_t>((static_cast<uint64_t>(chunk) + nHaps - 1) / nHaps);
    for (uint32_t first = 0; first < n; first += per) out.emplace_back(first, std::min(first + per, n));
  } else {
    out.emplace_back(0, n);
  }
  return out;
}

// 450 clips give 0-200, 200-400 and 400-450; exactly 200 still make one range, and no clips give
// the empty range 0-0.
std::vector<std::pair<uint32_t, uint32_t>> realignChunks(size_t nClips) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  const uint32_t n = static_cast<uint32_t>(nClips);
  if (n > kRealignChunk) {
    for (uint32_t first = 0; first < n; first += kRealignChunk)
      out.emplace_back(first, std::min(first + kRealignChunk, n));
  } else {
    out.emplace_back(0, n);
  }
  return out;
}

// Takes the whole matrix plus a range of reads, not a slice, so that row numbers mean the same in
// every task. The timer sits here so that it also measures the work done on pool threads.
void Vadeduzode::Engine::pairhmmChunk(const PairHMM& pairHmm, const std::vector<ReadClip>& clips,
                                      const std::vector<Allele>& haplotypeAlleles, double* matrix, uint32_t first,
                                      uint32_t last, int32_t debugIndex) {
  VD_TIMED(timer, "pairhmm");
  computeReadLikelihoods(pairHmm, clips, haplotypeAlleles, matrix, first, last, debugIndex);
}

// Moves each clip of the range onto its most likely haplotype: the clip is aligned to that
// haplotype, the alignment is carried over to the reference and then left-aligned. A clip that
// fails a step on the way keeps its old read. On success clip.read points to a new object that the
// caller has to delete.
void Vadeduzode::Engine::realignReadChunk(const std::vector<const Haplotype*>& haplotypes,
                                          const std::vector<double>& likelihoods, const Haplotype* refHaplotype,
                                          std::vector<ReadClip>& clips, unsigned first, unsigned last, int level) {
  VD_TIMED(timer, "realign");
  const size_t H = haplotypes.size();
  SWPairwiseAlignment aligner;
  // Emptied for every read, kept across reads for their storage.
  Cigar swCigar, cigar1, cigar2;
  for (unsigned r = first; r < last; ++r) {
    if (H == 0) return;
    const double* row = &likelihoods[static_cast<size_t>(r) * H];
    if (std::isnan(row[0])) continue;
    int best = -1;
    double bestValue = -INFINITY;
    for (size_t h = 0; h < H; ++h) {
      // The strict comparison gives a tie to the earlier haplotype: a row of -5, -3, -3 picks
      // index 1. A row of nothing but -INFINITY leaves best at -1 and the clip is skipped.
      if (row[h] > bestValue) {
        bestValue = row[h];
        best = static_cast<int>(h);
      }
    }
    if (best < 0) continue;
    ReadClip& clip = clips[r];
    const Haplotype& hap = *haplotypes[static_cast<size_t>(best)];
    const int len = clip.eoff - clip.soff;
    if (len <= 0 || hap.len == 0) continue;
    const char* bases = const_cast<Read*>(clip.read)->getBases() + clip.soff;
    swCigar.clear();
    SWResult sw;
    sw.cigar_out = &swCigar;
    aligner.align(&sw, hap.bases, static_cast<int32_t>(hap.len), bases, len, &default_sw_weights);
    if (sw.alignment_offset < 0) continue;
    cigar1.clear();
    // Joins clip-to-haplotype with haplotype-to-reference. With a haplotype starting at 1000, off
    // 25 and a reference haplotype starting at 990, newStart is 1025 and refPos, the index into
    // the reference haplotype's bases, is 35.
    const int64_t off = composeCigars(swCigar, hap.cigar, cigar1, sw.alignment_offset);
    const int64_t newStart = int64_t(hap.loc.start) + off;
    const int64_t refPos = newStart - refHaplotype->loc.start;
    // A projection outside the reference haplotype cannot be left-aligned against it;
    // such a read keeps the alignment it came with.
    if (refPos < 0 || refPos + cigarRefLength(cigar1) > static_cast<int64_t>(refHaplotype->len)) continue;
    cigar2.clear();
    leftAlignCigarSequentially(cigar1, refHaplotype->bases, static_cast<int64_t>(refHaplotype->len), bases, len,
                               refPos, 0, cigar2, false);
    // Debug bit 16 makes a CIGAR that does not cover the clip's bases fatal. Without it, a wrong
    // final length only drops the realignment of this clip.
    if (level & 16) {
      if (cigarReadLength(swCigar) != len) assertionFailed("swCigar.getReadLength() == len");
      if (cigarReadLength(cigar1) != len) assertionFailed("cigar1.getReadLength() == len");
      if (cigarReadLength(cigar2) != len) assertionFailed("cigar2.getReadLength() == len");
    }
    if (cigarReadLength(cigar2) != len) continue;
    // The old read is not freed here: calcRegion finds the new ones by comparing pointers with its
    // untouched clip list.
    clip.read = new RealignedRead(clip, static_cast<Locus>(newStart), cigar2, best, true);
  }
}

// A haplotype's place in the haplotypes vector is its identity throughout: it is the hapIndex of
// an allele, the column of the matrix and the index into hapAlleles. The vector must therefore
// keep its order during the call, and it must contain a reference haplotype or the call throws.
void Vadeduzode::Engine::calcRegion(const Interval& activeRegion, const Interval& callRegion,
                                    const Interval& readRegion, const std::vector<const Haplotype*>& haplotypes,
                                    std::vector<ReadClip>& clips, const std::list<Read*>& reads, VarMap& varMap) {
  const bool gvcf = emitMode == kEmitGVCF;
  const char* contig = callRegion.contig ? callRegion.contig : "";
  const int level = Vadeduzode::dbgLevel(contig, callRegion.start, callRegion.end);
  std::vector<Allele> hapAlleles;
  const Haplotype* ref = nullptr;
  {
    VD_TIMED(timer, "build_variants");
    for (const Haplotype* h : haplotypes)
      if (h->isRef) {
        ref = h;
        break;
      }
    if (ref == nullptr) throw std::logic_error(vd_->name() + ": ref != 0");
    std::vector<Event> events;
    for (size_t i = 0; i < haplotypes.size(); ++i) {
      const Haplotype* h = haplotypes[i];
      events.clear();
      h->getEvents(*ref, events);
      // Reset for each haplotype, because only neighbouring events of the same haplotype may be
      // merged into one allele.
      bool havePrev = false, prevClip = false;
      Locus prevStart = 0;
      for (const Event& e : events) {
        // Only the variant types asked for (--var_type) become candidates.
        if (e.type == EVENT_SOFTCLIP && !(variantTypes & kVariantBreakend)) continue;
        if (e.type == EVENT_SNP && !(variantTypes & kVariantSNP)) continue;
        if ((e.type == EVENT_INSERTION || e.type == EVENT_DELETION) && !(variantTypes & kVariantIndel)) continue;
        const bool clip = e.type == EVENT_SOFTCLIP;
        const Locus p = static_cast<Locus>(e.loc.start);
        // With given alleles, varMap arrives filled and haplotypes can only add to its positions.
        // The lookup uses find because operator[] would create the missing position.
        if (given && varMap.find(p) == varMap.end()) continue;
        // The bases are pointed to, not copied, so the haplotypes must outlive the use of varMap.
        const char* refBases = ref->bases + (e.loc.start - ref->loc.start);
        const int refLen = e.loc.end - e.loc.start;
        const char* altBases = h->bases + e.offset;
        const int altLen = e.length;
        if (!isAcgt(refBases, refLen) || !isAcgt(altBases, altLen)) continue;
        // Creates the position if needed, which is why it comes after the filters: a rejected
        // event leaves no empty list behind.
        std::vector<VarAllele>& list = varMap[p];
        // A trailing clip anchored on a base the haplotype also changes is an allele of
        // its own: widened into the SNP it would read as an insertion of the clip.
        if (havePrev && prevStart == p && !prevClip && !clip && !list.empty()) {
          // The last entry is this haplotype's own previous event at p. A SNP (1 REF base, 1 ALT
          // base) followed by a deletion (4 and 1) becomes one allele of 4 and 1. It keeps the
          // SNP's ALT pointer and its padLen of 0, which tells callSites to keep the changed first
          // base.
          VarAllele& last = list.back();
          last.refLen = std::max(last.refLen, refLen);
          last.altLen = std::max(last.altLen, altLen);
        } else {
          VarAllele a;
          a.hapIndex = static_cast<int>(i);
          a.ref = refBases;
          a.refLen = refLen;
          a.alt = altBases;
          a.altLen = altLen;
          // Until callSites runs, padLen holds a mark for the kind of allele; there it is replaced
          // by the number of padding bases. A clip at offset 0 opens the haplotype and so lies
          // before its anchor.
          if (clip)
            a.padLen = e.offset == 0 ? VarAllele::kClipBeforeMark : VarAllele::kClipAfterMark;
          else
            a.padLen = e.type == EVENT_SNP ? 0 : VarAllele::kIndelMark;
          list.push_back(a);
        }
        havePrev = true;
        prevClip = clip;
        prevStart = p;
      }
      Allele entry;
      const bool symbolic = h->len >= 3 && h->bases[0] == '<' && h->bases[h->len - 1] == '>';
      if (symbolic) {
        entry = Allele(Allele::lookupSymbolic(h->bases, static_cast<int>(h->len)), 1);
      } else {
        // A length of 0 falls back to the terminating NUL of the bases, and null bases count as
        // empty.
        const size_t n = h->len ? h->len : std::strlen(h->bases ? h->bases : "");
        entry = Allele(h->bases, static_cast<int32_t>(n));
      }
      entry.refMark = h->isRef ? 1 : 0;
      hapAlleles.push_back(entry);
    }
  }

  std::vector<ReadClip> readClips;
  {
    VD_TIMED(timer, "clip_region");
    makeReadClips(readRegion.start, readRegion.end, min_base_qual, reads, readClips, clipMode);
    if (trim_str_errors >= 2) {
      // A candidate past the repeat is what the read may really show: its part stays.
      std::vector<Locus> candidates;
      for (const auto& site : varMap) candidates.push_back(site.first);
      clipStrErrors(readClips, 5, min_base_qual, refWindow, refStart, &candidates);
    }
    // Mates are linked only after the trimming, when the clips have their final bounds.
    linkMateClips(readClips);
  }
  const size_t nReads = readClips.size(), nHaps = haplotypes.size();
  // A reference haplotype was found above, so nHaps is at least 1 and each row has a column 0 for
  // the marker.
  std::vector<double> matrix(nReads * nHaps, 0.0);
  size_t used = 0;
  for (size_t r = 0; r < nReads; ++r) {
    const ReadClip& c = readClips[r];
    const Read& rd = *c.read;
    if (c.eoff - c.soff < kMinLikelihoodClip || rd.mapq < min_map_qual || (rd.combinedFlag() & likelihoodReadMask))
      matrix[r * nHaps] = unusedMarker();
    else
      ++used;
  }

  // No read can support a candidate, so no site is called. In gVCF mode the whole active region
  // still has to be covered by reference sites.
  if (used == 0) {
    if (gvcf) {
      VD_TIMED(timer, "calc_inactive");
      const Locus a = activeRegion.start, b = activeRegion.end;
      resizeSiteArrays(b - a);
      calcRefConfidence(a, b, a, std::min<Locus>(b + 100, contigLength()), clips);
      const Locus lo = a, hi = b;
      // An empty region must not index the arrays. The site arrays count from the region start and
      // hold ploidy + 1 likelihoods per position: with ploidy 2, the position 5 past the start
      // begins at entry 15.
      if (lo < hi)
        addRefSites(lo, hi, &refWindow[lo - refStart], &siteDepth[lo - a],
                    &siteLikelihoods[static_cast<size_t>(lo - a) * (ploidy + 1)], ploidy);
    }
    return;
  }

  // Read likelihoods.
  {
    const int32_t debugIndex = (level & 8) ? -1 : 0;
    if (level & 8)
      std::fprintf(stderr, "+%s:%u-%u R%luxH%lu\n", contig, callRegion.start, callRegion.end,
                   static_cast<unsigned long>(nReads), static_cast<unsigned long>(nHaps));
    const PairHMM& hmm = *vd_->phmm;
    const std::vector<std::pair<uint32_t, uint32_t>> chunks = likelihoodChunks(phmm_chunk_size, nReads, nHaps);
    // Split only for a thread that has nothing to do: otherwise the chunks wait in the
    // queue for this thread, or cross to a walker that had work of its own.
    thread_coop* pool = context_->pool;
    if (pool && chunks.size() > 1 && pool->has_idle()) {
      std::vector<std::future<void>> done;
      done.reserve(chunks.size());
      double* m = matrix.data();
      for (const auto& ch : chunks) {
        const uint32_t f = ch.first, l = ch.second;
        done.push_back(submitTask(pool, [&hmm, &readClips, &hapAlleles, m, f, l, debugIndex] {
          pairhmmChunk(hmm, readClips, hapAlleles, m, f, l, debugIndex);
        }));
      }
      if (level & 8)
        std::fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", contig, callRegion.start,
                     callRegion.end, static_cast<unsigned long>(nReads), static_cast<unsigned long>(nHaps),
                     static_cast<unsigned long>(chunks.size()));
      // The tasks hold references and a raw pointer to locals of this function, and the
      // realignment reads the matrix they fill, so all of them must finish here.
      pool->wait_all(done.begin(), done.end());
    } else {
      pairhmmChunk(hmm, readClips, hapAlleles, matrix.data(), 0, static_cast<uint32_t>(nReads), debugIndex);
    }
  }

  // Realignment: the copy's reads become RealignedReads owned by this call.
  std::vector<const Haplotype*> hapCopy = haplotypes;
  // Realignment works on a copy, so readClips keeps the original reads and coordinates that the
  // matrix rows belong to.
  std::vector<ReadClip> realigned = readClips;
  // The copied links would still lead to the mates as they were before realignment.
  for (ReadClip& c : realigned) c.mate = nullptr;
  // Deletes just the reads that realignment replaced, also when an exception leaves the function.
  // Both lists must keep the same length and order until then, and as this object is declared
  // after them it is destroyed first.
  struct OwnedReads {
    std::vector<ReadClip>& clips;
    const std::vector<ReadClip>& original;
    ~OwnedReads() {
      for (size_t i = 0; i < clips.size(); ++i)
        if (clips[i].read != original[i].read) delete clips[i].read;
    }
  } owned{realigned, readClips};
  {
    const std::vector<std::pair<uint32_t, uint32_t>> chunks = realignChunks(nReads);
    thread_coop* pool = context_->pool;
    if (pool && chunks.size() > 1 && pool->has_idle()) {
      std::vector<std::future<void>> done;
      done.reserve(chunks.size());
      for (const auto& ch : chunks) {
        const uint32_t f = ch.first, l = ch.second;
        done.push_back(submitTask(pool, [this, &hapCopy, &matrix, ref, &realigned, f, l, level] {
          realignReadChunk(hapCopy, matrix, ref, realigned, f, l, level);
        }));
      }
      pool->wait_all(done.begin(), done.end());
    } else {
      realignReadChunk(hapCopy, matrix, ref, realigned, 0, static_cast<unsigned>(nReads), level);
    }
  }

  if (nReads > 0) {
    if (output_assemble_metric) {
      // A row with the left-out marker counts in neither number. With 40 counted rows of which 3
      // were rejected by the model, the bin is 300 / 40 = 7 percent.
      size_t informative = 0, poor = 0;
      for (size_t r = 0; r < nReads; ++r) {
        const double v = matrix[r * nHaps];
        if (!std::isnan(v)) {
          ++informative;
        } else if (!std::signbit(v)) {
          ++informative;
          ++poor;
        }
      }
      if (informative > 0) ++histograms_->bins[3][(poor * 100) / informative];
      ++histograms_->bins[2][std::min<size_t>(nHaps, 128)];
    }
    // Row r of the matrix must still belong to realigned[r], because the mapping qualities are
    // taken from it.
    if (!vd_->bamOutputPath.empty()) writeHapBamRecords(activeRegion, haplotypes, realigned, matrix, nHaps);
  }

  if (level & 16) {
    for (const Haplotype* h : haplotypes) {
      std::fprintf(stderr, "%s\t%d\t%lu\t%s\t", h->isRef ? "REF" : "HAP", h->loc.start + 1,
                   static_cast<unsigned long>(h->len), cigarText(h->cigar).c_str());
      std::fwrite(h->bases, 1, h->len, stderr);
      std::fputc('\n', stderr);
    }
    // Start and length printed here are those before realignment, while the CIGAR is the one after
    // it.
    for (size_t r = 0; r < nReads; ++r) {
      const double* row = &matrix[r * nHaps];
      if (std::isnan(row[0])) continue;
      const ReadClip& c = realigned[r];
      const Read& rd = *c.read;
      std::fprintf(stderr, "%s\t%u\t%d\t%s", rd.name, readClips[r].sloc + 1, readClips[r].eoff - readClips[r].soff,
                   cigarToString(rd.nCigar, rd.cigar).c_str());
      for (size_t h = 0; h < nHaps; ++h) std::fprintf(stderr, "\t%f", row[h]);
      std::fputc('\n', stderr);
    }
  }

  {
    VD_TIMED(timer, "call_region");
    // Must run before owned goes out of scope, since realigned still points to the reads it
    // deletes.
    callSites(activeRegion, callRegion, readRegion, haplotypes, clips, reads, readClips, realigned, matrix, varMap);
  }
}

}  // namespace galvorin
