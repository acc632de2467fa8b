// The Vadeduzode site genotyping: per position one site with a common REF, per-read
// allele values from the read-versus-haplotype likelihoods, the ALT limit, genotype
// likelihoods, the allele-count model, the padding trim and the annotation pass, with
// the gVCF reference blocks of the active region around the records and phasing of
// the region's records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "algo/calling/annotation_context.h"
#include "algo/annotator/phaser.h"
#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/haplotype.h"
#include "algo/vcall/vadeduzode.h"
#include "algo/vcall/vadeduzode_internal.h"
#include "base/logmath.h"
#include "base/timers.h"
#include "readdata/bam/mate_pair.h"

namespace galvorin {

namespace {

// Walks the candidate positions in ascending order and turns each into at most one record. At a
// position, equal ALTs are merged, the haplotype likelihoods become one value per read and allele,
// and these give the genotype likelihoods and the allele counts that decide whether a record is
// made. Column 0 of the read table and of hapLists is REF, so ALT j sits in column j + 1 but at j
// in alts and altPad. A cursor follows the records through the active region, and in gVCF mode
// reference sites fill the gaps. With phasing on, records wait in a buffer until the walk is over.
constexpr Locus kFlank = 100;

// The NaN of a read that does not reach the site (sign bit clear).
double unreachedMarker() { return std::nan(""); }

// Compares the address of the bases, not their text, so it holds only for alleles copied from
// kNonRefAllele.
bool isNonRef(const Allele& a) { return a.length == 1 && a.bases == kNonRefAllele.bases; }

// The length is tested first because a removed ALT has length 0 and no base to look at.
bool isBreakendText(const Allele& a) {
  return a.length > 0 && !a.isSymbolic() && (a.bases[0] == '.' || a.bases[a.length - 1] == '.');
}

// Longest REF of a position: among the given alleles only when given alleles rule.
int longestRef(const std::vector<Vadeduzode::VarAllele>& list, bool givenMode) {
  // A hapIndex of -1 marks a given allele. The result stays 0 when no entry counts, and callSites
  // then skips the position.
  int maxRef = 0;
  for (const Vadeduzode::VarAllele& a : list)
    if (!givenMode || a.hapIndex == -1) maxRef = std::max(maxRef, a.refLen);
  return maxRef;
}

}  // namespace

// Finds the haplotype that best stands for an allele: among those carrying it, the one with the
// highest likelihood sum over the reads that clearly prefer the allele. Returns -1 if no haplotype
// carries it. Ties go to the first listed, which is also the answer when no read is clear and all
// sums stay 0.
int bestHaplotypeForAllele(size_t column, size_t nColumns, size_t nReads, size_t nHaps,
                           const std::vector<std::vector<int>>& support, const double* readHaplotype,
                           const double* readAllele) {
  const std::vector<int>& haps = support[column];
  if (haps.empty()) return -1;
  std::vector<double> sums(haps.size(), 0.0);
  for (size_t r = 0; r < nReads; ++r) {
    const double* row = readAllele + r * nColumns;
    if (std::isnan(row[0])) continue;
    const double v = row[column];
    bool clear = true;
    // Clear means at least 0.2 above each other column: with v at -2.0 the others must be -2.2 or
    // lower. The negated test also rejects a NaN.
    for (size_t k = 0; k < nColumns && clear; ++k)
      if (k != column && !(row[k] <= v - 0.2)) clear = false;
    if (!clear) continue;
    const double* hapRow = readHaplotype + r * nHaps;
    for (size_t i = 0; i < haps.size(); ++i) sums[i] += hapRow[haps[i]];
  }
  size_t best = 0;
  for (size_t i = 1; i < sums.size(); ++i)
    if (sums[i] > sums[best]) best = i;
  return haps[best];
}

std::string breakendHaplotypeText(const Allele& allele, const Haplotype& h) {
  // The haplotype's bases without the clipped ones the allele itself shows, so that
  // the record holds each base once.
  const int64_t len = static_cast<int64_t>(h.len);
  // The 2 stands for the mark and the anchor, and the anchor stays in the text. For ".CLIPA"
  // (length 6) and a haplotype of 50 bases, from is 4 and n is 46; for "ACLIP." from is 0 and n is
  // again 46. The clamps below keep the range inside the haplotype.
  int64_t from = allele.bases[0] == '.' ? allele.length - 2 : 0;
  int64_t n = len + 2 - allele.length;
  from = std::min(std::max<int64_t>(from, 0), len);
  n = std::min(std::max<int64_t>(n, 0), len - from);
  std::string out(h.bases + from, static_cast<size_t>(n));
  out += '|';
  out += cigarText(h.cigar);
  return out;
}

// Marks surplus ALTs by setting their length to 0 and leaves the list in place. scores needs one
// entry more than alts, with REF first. For a limit of 2 and scores 0, -5, -9, -9, t is -9 with
// one place at that value: the first two ALTs stay and the third goes. A limit of 0 or less means
// no limit.
void limitAltAlleles(std::vector<Allele>& alts, const std::vector<double>& scores, int maxAlts) {
  const int n = static_cast<int>(alts.size());
  if (maxAlts <= 0 || maxAlts >= n) return;
  std::vector<double> ranked(scores.begin(), scores.begin() + n + 1);
  std::sort(ranked.begin(), ranked.end(), [](double a, double b) { return a > b; });
  const double t = ranked[static_cast<size_t>(maxAlts)];
  int places = 0;
  for (int i = 0; i <= maxAlts; ++i)
    if (ranked[static_cast<size_t>(i)] == t) ++places;
  for (int j = 0; j < n; ++j) {
    const double s = scores[static_cast<size_t>(j) + 1];
    if (s > t) continue;
    if (s == t && places > 0) {
      --places;
      continue;
    }
    alts[static_cast<size_t>(j)].length = 0;
  }
}

void Vadeduzode::Engine::callSites(const Interval& activeRegion, const Interval& callRegion,
                                   const Interval& readRegion, const std::vector<const Haplotype*>& haplotypes,
                                   std::vector<ReadClip>& clips, const std::list<Read*>& reads,
                                   const std::vector<ReadClip>& readClips, const std::vector<ReadClip>& realigned,
                                   const std::vector<double>& matrix, VarMap& varMap) {
  const bool gvcf = emitMode == kEmitGVCF;
  const bool givenMode = given != nullptr;
  const size_t nReads = readClips.size(), nHaps = haplotypes.size();
  const size_t S = samples->size();
  const Locus a0 = activeRegion.start, a1 = activeRegion.end;
  const int G = ploidy + 1;

  // Padded ALTs point into altBaseBuffer, so it is sized once before the walk.
  size_t need = 0;
  // An upper bound for what the walk below writes, so the two must change together: an ALT of 2
  // bases with refLen 1 at a site with maxRef 4 needs 2 + 3 = 5 bytes, and a breakend one more for
  // its mark.
  for (auto it = varMap.lower_bound(callRegion.start); it != varMap.end() && it->first < callRegion.end; ++it) {
    const int maxRef = longestRef(it->second, givenMode);
    for (const VarAllele& a : it->second)
      if (a.altLen > 0 && (a.refLen < maxRef || a.padLen != 0))
        need += static_cast<size_t>(a.altLen) + (a.isBreakend() ? 1 : 0) +
                static_cast<size_t>(std::max(0, maxRef - a.refLen));
  }
  if (altBaseBuffer.size() < need) altBaseBuffer.resize(need);
  size_t bufUsed = 0;

  int refHap = -1;
  for (size_t h = 0; h < nHaps; ++h)
    if (haplotypes[h]->isRef) {
      refHap = static_cast<int>(h);
      break;
    }
  std::unique_ptr<Phaser> phaser;
  // Buffering has to be on before the first record is made, since the phaser works on the buffered
  // records.
  if (phasing != 0) {
    bufferRecords_ = true;
    phaser = std::make_unique<BuggyPhaser>(static_cast<int>(nHaps), refHap, &recordBuffer_, 2);
  }

  std::vector<int> readSample(nReads);
  for (size_t r = 0; r < nReads; ++r) readSample[r] = outputSample(*readClips[r].read);

  // Reference confidence of the whole active region, needed once per region in gVCF.
  const Locus contigEnd = contigLength();
  // Fills the site arrays in three spans: before, inside and after the call region. The middle
  // uses the clips the sites were called from; the outer two cut new clips with 100 bases of
  // margin and overwrite the caller's clips vector. All spans index from a0.
  auto fillRegionConfidence = [&]() {
    VD_TIMED(timer, "calc_inactive");
    resizeSiteArrays(a1 - a0);
    const Locus w1 = std::min<Locus>(callRegion.start + kFlank, contigEnd);
    makeReadClips(a0 < kFlank ? 0 : a0 - kFlank, w1, min_base_qual, reads, clips, clipMode);
    linkMateClips(clips);
    calcRefConfidence(a0, callRegion.start, a0, w1, clips);
    calcRefConfidence(callRegion.start, callRegion.end, a0, readRegion.end, readClips);
    const Locus w2 = std::min<Locus>(a1 + kFlank, contigEnd);
    makeReadClips(callRegion.end < kFlank ? 0 : callRegion.end - kFlank, w2, min_base_qual, reads, clips, clipMode);
    linkMateClips(clips);
    calcRefConfidence(callRegion.end, a1, a0, w2, clips);
  };
  // Cuts the range to the active region first, since the site arrays cover nothing outside it.
  auto addSites = [&](Locus from, Locus to) {
    const Locus lo = std::max(from, a0), hi = std::min(to, a1);
    if (lo < hi)
      addRefSites(lo, hi, &refWindow[lo - refStart], &siteDepth[lo - a0],
                  &siteLikelihoods[static_cast<size_t>(lo - a0) * G], ploidy);
  };

  Locus cursor = a0;
  std::vector<char> carrier(nHaps, 0);
  std::vector<std::vector<int>> hapLists;
  std::vector<int> altPad;
  std::vector<double> scores;
  std::vector<const double*> rows;
  std::vector<Allele>& alts = activityAlleles_;

  for (auto it = varMap.lower_bound(callRegion.start); it != varMap.end() && it->first < callRegion.end; ++it) {
    const Locus p = it->first;
    std::vector<VarAllele>& list = it->second;
    const int maxRef = longestRef(list, givenMode);
    // Also skips a position whose REF would reach outside the loaded reference window.
    if (maxRef <= 0 || p < refStart || p + maxRef > refEnd) continue;
    alts.clear();
    hapLists.assign(1, std::vector<int>());
    altPad.clear();
    bool allSnp = true;
    for (VarAllele& a : list) {
      if (a.altLen == 0) continue;
      if (a.hapIndex >= 0) {
        // Set before the skip below, so a haplotype with a longer change than the given alleles
        // allow is still not counted as REF.
        if (static_cast<size_t>(a.hapIndex) < nHaps) carrier[static_cast<size_t>(a.hapIndex)] = 1;
        if (givenMode && a.refLen > maxRef) continue;
      } else {
        a.ref = &refWindow[p - refStart];
      }
      if (a.isBreakend()) {
        // The clip with its anchor, the open side marked: ".CLIPA" before the anchor A,
        // "ACLIP." after it. The site's longer REF is not copied into it.
        char* dst = &altBaseBuffer[bufUsed];
        // altLen includes the anchor, so a clip of 4 bases has n = 5 and takes 6 bytes with its
        // mark.
        const size_t n = static_cast<size_t>(a.altLen);
        if (a.padLen == VarAllele::kClipBeforeMark) {
          dst[0] = '.';
          std::memcpy(dst + 1, a.alt, n - 1);
          dst[n] = a.ref[0];
        } else {
          dst[0] = a.ref[0];
          std::memcpy(dst + 1, a.alt + 1, n - 1);
          dst[n] = '.';
        }
        // Recorded although no padding is written, so that a breakend does not hold back the
        // trimming of the other alleles.
        a.padLen = maxRef - a.refLen;
        a.altLen += 1;
        a.alt = dst;
        bufUsed += n + 1;
      } else if (a.refLen < maxRef || a.padLen != 0) {
        char* dst = &altBaseBuffer[bufUsed];
        // An allele with the indel mark starts with the reference base. One that began as a SNP
        // keeps its own first base, also when an indel was merged into it.
        dst[0] = a.padLen != 0 ? a.ref[0] : a.alt[0];
        if (a.altLen > 1) std::memcpy(dst + 1, a.alt + 1, static_cast<size_t>(a.altLen - 1));
        const int pad = maxRef - a.refLen;
        // Adds the reference bases the allele's own REF lacks: at a site with REF ACG, a SNP from
        // A to T becomes TCG.
        if (pad > 0) std::memcpy(dst + a.altLen, &refWindow[p + a.refLen - refStart], static_cast<size_t>(pad));
        a.padLen = pad;
        a.altLen += pad;
        a.alt = dst;
        bufUsed += static_cast<size_t>(a.altLen);
      }
      size_t k = 0;
      // Compared after padding, so the same change seen in several haplotypes is one ALT with all
      // of them in its list.
      while (k < alts.size() &&
             !(alts[k].length == a.altLen && std::memcmp(alts[k].bases, a.alt, static_cast<size_t>(a.altLen)) == 0))
        ++k;
      if (k == alts.size()) {
        // Relies on the given alleles standing first in the list, which holds because calcRegion
        // appends to what varMap already contains.
        if (givenMode && a.hapIndex >= 0) continue;
        alts.emplace_back(a.alt, a.altLen);
        hapLists.emplace_back();
        if (a.hapIndex >= 0) hapLists.back().push_back(a.hapIndex);
        altPad.push_back(a.padLen);
      } else if (a.hapIndex >= 0) {
        hapLists[k + 1].push_back(a.hapIndex);
      }
      allSnp = allSnp && a.refLen == 1 && a.altLen == 1;
    }
    // What carries no candidate here supports REF. The flags are cleared in the same pass for the
    // next position.
    for (size_t h = 0; h < nHaps; ++h) {
      if (!carrier[h]) hapLists[0].push_back(static_cast<int>(h));
      carrier[h] = 0;
    }
    if (gvcf) {
      alts.push_back(kNonRefAllele);
      hapLists.emplace_back();
      altPad.push_back(0);
    }

    // Per-read allele values, REF in column 0.
    size_t width = alts.size() + 1;
    const size_t real = gvcf ? width - 1 : width;
    readAlleleTable.resize(nReads * width);
    scores.assign(width, 0.0);
    for (size_t r = 0; r < nReads; ++r) {
      double* row = &readAlleleTable[r * width];
      const ReadClip& c = readClips[r];
      // The span of the whole read, as if its cut-off ends were aligned too: sloc 1000 with soff 5
      // gives 995, and eloc 1090 with eoff 95 and length 100 gives 1095. The test below lets a
      // read miss the REF by a base or so at either end.
      const int64_t first = int64_t(c.sloc) - c.soff;
      const int64_t last = int64_t(c.eloc) - c.eoff + c.read->length;
      if (first >= int64_t(p) + maxRef + 2 || last + 2 <= int64_t(p)) {
        std::fill(row, row + width, unreachedMarker());
        continue;
      }
      const double* m = &matrix[r * nHaps];
      if (std::isnan(m[0])) {
        // Copies the marker itself, so its sign bit still tells why the read has no values.
        std::fill(row, row + width, m[0]);
        continue;
      }
      // An allele is as likely as its best haplotype. One without haplotypes stays at -INFINITY.
      for (size_t k = 0; k < real; ++k) {
        double v = -INFINITY;
        for (int h : hapLists[k]) v = std::max(v, m[h]);
        row[k] = v;
      }
      if (gvcf) {
        // NON_REF gets the second-best value of the real alleles: -3, -1, -7 gives -3. It can
        // therefore never beat the best real allele.
        double best = -INFINITY, second = -INFINITY;
        for (size_t k = 0; k < real; ++k) {
          if (row[k] > best) {
            second = best;
            best = row[k];
          } else {
            second = std::max(second, row[k]);
          }
        }
        row[width - 1] = second;
      }
      for (size_t k = 0; k < width; ++k) scores[k] += row[k];
    }
    // REF and NON_REF do not compete on their sums; they enter the ranking with a fixed 0. NON_REF
    // still takes one of the places the limit allows.
    scores[0] = 0;
    if (gvcf) scores[width - 1] = 0;

    // The ALT limit; removed ALTs leave the list, their hap lists and their columns.
    const int nAlts = static_cast<int>(alts.size());
    if (max_alt_alleles > 0 && max_alt_alleles < nAlts) {
      limitAltAlleles(alts, scores, max_alt_alleles);
      std::vector<size_t> keep;
      keep.push_back(0);
      // The size check matters when REF ties with ALTs: with a limit of 1 and scores 0, 0, 0,
      // limitAltAlleles finds two places and keeps both ALTs, and only one may stay.
      for (size_t j = 0; j < alts.size(); ++j)
        if (alts[j].length != 0 && keep.size() <= static_cast<size_t>(max_alt_alleles)) keep.push_back(j + 1);
      const size_t w = keep.size();
      // Packs the rows in place. Each value moves to the same or a lower index in ascending order,
      // so nothing is overwritten before it is read.
      for (size_t r = 0; r < nReads; ++r)
        for (size_t k = 0; k < w; ++k) readAlleleTable[r * w + k] = readAlleleTable[r * width + keep[k]];
      std::vector<Allele> keptAlts;
      std::vector<std::vector<int>> keptHaps(1, hapLists[0]);
      std::vector<int> keptPad;
      for (size_t k = 1; k < w; ++k) {
        keptAlts.push_back(alts[keep[k] - 1]);
        keptHaps.push_back(hapLists[keep[k]]);
        keptPad.push_back(altPad[keep[k] - 1]);
      }
      alts.swap(keptAlts);
      hapLists.swap(keptHaps);
      altPad.swap(keptPad);
      width = w;
      readAlleleTable.resize(nReads * width);
    }

    // Genotype likelihoods per output sample.
    for (size_t s = 0; s < S; ++s) {
      // Only reads of this sample that have values. The pointers lead into readAlleleTable, which
      // must not be resized until the likelihoods are computed.
      rows.clear();
      for (size_t r = 0; r < nReads; ++r) {
        const double* row = &readAlleleTable[r * width];
        if (readSample[r] == static_cast<int>(s) && !std::isnan(row[0])) rows.push_back(row);
      }
      GenotypeLikelihoods& gl = sampleLikelihoods_[s];
      gl.ploidy = ploidy;
      siteGenotypeLikelihoods(rows, static_cast<int>(width), ploidy, ploidy == 2, gl.gl);
      const double m = gl.gl.empty() ? 0.0 : *std::max_element(gl.gl.begin(), gl.gl.end());
      if (!std::isfinite(m)) {
        // Reads that no haplotype explains tell nothing about the genotype.
        gl.gl.clear();
        continue;
      }
      // Makes the best genotype 0 and rounds the others to steps of 0.1: with m at -10, a value of
      // -12.34 becomes -2.3.
      for (double& v : gl.gl) v = -0.1 * std::round(-10.0 * (v - m));
    }

    // Happens only outside gVCF mode, where no NON_REF is added. When all sites are wanted, the
    // position gets a record with a single REF base and no quality.
    if (alts.empty()) {
      if (emitMode == kEmitAll) {
        const Allele refAllele(&refWindow[p - refStart], 1);
        AnnotationContext::annotate(*this, p, &refAllele, alts, sampleLikelihoods_, nullptr, NAN, &realigned,
                                    readAlleleTable.data());
        cursor = std::max(cursor, p + 1);
      }
      continue;
    }

    Allele refAllele(&refWindow[p - refStart], maxRef);
    double qual = NAN;
    const int n = calcAlleleCounts(refAllele, alts, sampleLikelihoods_, &qual, emitMode, callConf, emitConf,
                                   genotypeModel, allSnp);
    // Given alleles are reported even when the count is 0.
    if (n == 0 && !givenMode) continue;

    if (gvcf) {
      // A cursor still at a0 means no record has been made yet, so the site arrays are filled now,
      // once, before the first gap is written.
      if (cursor == a0) fillRegionConfidence();
      if (cursor < p) addSites(cursor, p);
    }
    // Annotations count only the reads that overlap the REF itself.
    for (size_t r = 0; r < nReads; ++r) {
      const ReadClip& c = readClips[r];
      const int64_t first = int64_t(c.sloc) - c.soff;
      const int64_t last = int64_t(c.eloc) - c.eoff + c.read->length;
      if (first >= int64_t(p) + maxRef || last <= int64_t(p)) readAlleleTable[r * width] = unreachedMarker();
    }
    // d is the padding shared by the ALTs that remain, at most maxRef - 1 so that REF keeps a
    // base. If the allele that needed REF ACG was dropped and only TCG with padding 2 is left, d
    // is 2 and the record shows A to T.
    int d = maxRef - 1;
    for (size_t j = 0; j < alts.size(); ++j) {
      if (isNonRef(alts[j]) || (n >= 1 && alts[j].length == 0)) continue;
      d = std::min(d, altPad[j]);
    }
    d = std::max(d, 0);
    if (d > 0) {
      refAllele.length = maxRef - d;
      for (size_t j = 0; j < alts.size(); ++j) {
        if (isNonRef(alts[j]) || alts[j].length == 0) continue;
        altPad[j] = 0;
        // Breakends never received the padding, so they keep their length.
        if (!isBreakendText(alts[j])) alts[j].length -= d;
      }
    }
    bool breakends = false;
    for (const Allele& x : alts) breakends = breakends || (x.length != 0 && isBreakendText(x));
    if (breakends) {
      // One item per remaining ALT, in the order of alts, so the items line up with the alleles of
      // the record.
      for (size_t j = 0; j < alts.size(); ++j) {
        if (alts[j].length == 0) continue;
        // "." where there is no haplotype to show (every allele but a breakend): an
        // empty item of a per-ALT list is no value to VCF readers.
        std::string text = ".";
        if (isBreakendText(alts[j])) {
          const int h = bestHaplotypeForAllele(j + 1, width, nReads, nHaps, hapLists, matrix.data(),
                                               readAlleleTable.data());
          if (h >= 0) text = breakendHaplotypeText(alts[j], *haplotypes[static_cast<size_t>(h)]);
        }
        record.addInfo("BNDHAP", "%s", text.c_str());
      }
    }
    AnnotationContext::annotate(*this, p, &refAllele, alts, sampleLikelihoods_, nullptr, qual, &realigned,
                                readAlleleTable.data());
    // A shorter record inside an earlier deletion must not move the cursor back into it.
    cursor = std::max(cursor, p + static_cast<Locus>(refAllele.length));
    if (phaser) phaser->add(alts, hapLists);
  }

  // Phasing needs all records of the region, so it runs after the walk and before the buffer is
  // written out.
  if (phaser) {
    for (const std::string& name : *samples) phaser->phase(name.c_str());
    phaser.reset();
  }
  if (bufferRecords_) {
    bufferRecords_ = false;
    for (VCFRecord& rec : recordBuffer_) writeRecord(rec);
    recordBuffer_.clear();
  }
  if (gvcf) {
    // No record was made, so the site arrays are still unfilled and clips is still as the caller
    // passed it. One pass covers the whole active region.
    if (cursor == a0) {
      VD_TIMED(timer, "calc_inactive");
      resizeSiteArrays(a1 - a0);
      calcRefConfidence(a0, a1, a0, std::min<Locus>(a1 + kFlank, contigEnd), clips);
    }
    // Closes the region with the reference sites after the last record.
    if (cursor < a1) addSites(cursor, a1);
  }
}

}  // namespace galvorin
