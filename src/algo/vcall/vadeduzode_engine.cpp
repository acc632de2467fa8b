// Vadeduzode::Engine: activity tracking, region driving and the reference-confidence
// model of the gVCF output.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "algo/assembler/far_junction.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/haplotype_cigars.h"
#include "algo/assembler/haplotype_eval.h"
#include "algo/assembler/region_assembly.h"
#include "algo/assembler/region_trimmer.h"
#include "algo/vcall/repeat_trim.h"
#include "algo/vcall/vadeduzode.h"
#include "algo/vcall/vadeduzode_internal.h"
#include "base/coop.h"
#include "base/logger.h"
#include "base/timers.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {

namespace {

// Debug lines of one region stay together across walkers.
std::mutex& debugMutex() {
  static std::mutex m;
  return m;
}

constexpr int32_t kNonRefFlag = static_cast<int32_t>(0x80000000u);
constexpr unsigned kRegionMargin = 100;
// Inserted bases found in the flanking reference from this length on mark a deletion's
// near side (a random 10-mer is in 1,000 flanking bases about once in a thousand).
constexpr size_t kFarJunctionMinInsertion = 10;
// Reads soft-clipped at a deletion's near side: clips of this length on, found once
// downstream this far past the clip point, in this many reads at one place.
constexpr size_t kFarJunctionMinClip = 20;
constexpr int64_t kFarJunctionMinGap = 30;
constexpr int kFarJunctionReads = 2;
// The longest insertion or deletion the multi-k-mer assembler is trusted with.
constexpr int32_t kMultiKmerLongestIndel = 100;
// How far before the shard start activity detection begins, at least.
constexpr Locus kShardLookback = 2000;
// A region of the previous shard that ends this close before the shard start (or two
// region lengths, when more) may hold a deletion reaching into the shard.
constexpr Locus kSilentReach = 100;

// A VCF field up to its tab (or the end of the line).
std::string fieldText(const char* f) {
  size_t n = 0;
  while (f[n] && f[n] != '\t' && f[n] != '\n') ++n;
  return std::string(f, n);
}

bool passingFilter(const char* f) {
  const std::string v = fieldText(f);
  return v == "." || v == "PASS";
}

}  // namespace

// Reference without reads passes through here whole, in one stretch per step.
void maskNonAcgt(char* bases, int n) {
  int i = 0;
#if defined(__SSE2__)
  // Clearing bit 5 folds a and A (and only them) together, likewise c, g and t.
  const __m128i fold = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i upperA = _mm_set1_epi8('A'), upperC = _mm_set1_epi8('C');
  const __m128i upperG = _mm_set1_epi8('G'), upperT = _mm_set1_epi8('T'), upperN = _mm_set1_epi8('N');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bases + i));
    const __m128i u = _mm_and_si128(v, fold);
    const __m128i ok = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(u, upperA), _mm_cmpeq_epi8(u, upperC)),
                                    _mm_or_si128(_mm_cmpeq_epi8(u, upperG), _mm_cmpeq_epi8(u, upperT)));
    if (_mm_movemask_epi8(ok) == 0xFFFF) continue;
    v = _mm_or_si128(_mm_and_si128(ok, v), _mm_andnot_si128(ok, upperN));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bases + i), v);
  }
#endif
  for (; i < n; ++i) {
    const char c = bases[i];
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T' && c != 'a' && c != 'c' && c != 'g' && c != 't') bases[i] = 'N';
  }
}

void mismatchSuffixSums(const char* read, const uint8_t* quals, int readOff, int readEnd, const char* ref,
                        int refOff, int refEnd, int n, int* out) {
  const int a = std::max(0, std::min(readEnd - readOff, refEnd - refOff));
  if (a < n) {
    for (int i = a; i < n; ++i) out[i] = 0;
    n = a;
  }
  int sum = 0;
  for (int t = a - 1; t >= 0; --t) {
    if (read[readOff + t] != ref[refOff + t]) sum += quals[readOff + t];
    if (t < n) out[t] = sum;
  }
}

#if defined(__SSE2__)
namespace {

// Stretches up to this long take the vector pass below, whose last 16 positions read
// padded copies: 16-byte loads past the stretch's end read the padding, read positions
// past the read's end carry quality 0 (their terms vanish) and reference positions
// past the reference's end are masked. Longer ones (long reads) take the general pass.
constexpr int kPaddedStretch = 224;

// One position of the vector pass: its read-shift (rInc) and reference-shift (fInc)
// terms, bytes 0-9, join the 16-bit lane sums; at a tested position (`judged`) the
// position is informative (0) when the unshifted sum `base` stays below every shifted
// one, else -1. Returns true when every shifted sum is past `whole`, the unshifted sum
// of the entire overlap: sums only grow towards the start, so every earlier position
// is informative as well.
inline bool addShiftedTerms(__m128i rInc, __m128i fInc, int base, int whole, int* judged, __m128i& r0,
                            __m128i& r1, __m128i& f0, __m128i& f1) {
  const __m128i zero = _mm_setzero_si128();
  r0 = _mm_add_epi16(r0, _mm_unpacklo_epi8(rInc, zero));
  r1 = _mm_add_epi16(r1, _mm_unpackhi_epi8(rInc, zero));
  f0 = _mm_add_epi16(f0, _mm_unpacklo_epi8(fInc, zero));
  f1 = _mm_add_epi16(f1, _mm_unpackhi_epi8(fInc, zero));
  const __m128i least = _mm_min_epi16(_mm_min_epi16(r0, r1), _mm_min_epi16(f0, f1));
  if (_mm_movemask_epi8(_mm_cmpgt_epi16(least, _mm_set1_epi16(static_cast<int16_t>(whole)))) == 0xFFFF) {
    if (judged) *judged = 0;
    return true;
  }
  if (judged)
    *judged = _mm_movemask_epi8(_mm_cmpgt_epi16(least, _mm_set1_epi16(static_cast<int16_t>(base)))) == 0xFFFF ? 0 : -1;
  return false;
}

// The 20 shifted suffix sums as 16-bit lanes: read shifts in r0/r1 and reference
// shifts in f0/f1 (lanes 0-7 and 8-9; lanes 10-15 hold 32767 and take nothing).
// Returns false, having written nothing, when a sum could pass 32767.
bool indelInformativePadded(const char* rd, const uint8_t* q, int readLeft, const char* rf, int refLeft, int a,
                            int tested, int* out) {
  constexpr int kShifts = 10;
  // Position t + d + 1 is read for d < 16. Below a - 16 those loads stay inside the
  // overlap and come from the stretch itself; the last 16 positions read from copies
  // of [o, o + 32), zero past the read's (or reference's) part of the overlap plus
  // the shifts. Whole vectors are copied where they lie inside the overlap: a copy of
  // a few dozen bytes would otherwise cost more than the positions it serves.
  const int nr = std::min(readLeft, a + kShifts), nf = std::min(refLeft, a + kShifts);
  const int o = std::max(0, a - 16);
  alignas(16) char tailR[48];
  alignas(16) uint8_t tailQ[48];
  alignas(16) char tailF[48];
  if (a >= 16) {
    // [o, a) lies inside the overlap; past it at most the 10 shift positions remain.
    _mm_store_si128(reinterpret_cast<__m128i*>(tailR), _mm_loadu_si128(reinterpret_cast<const __m128i*>(rd + o)));
    _mm_store_si128(reinterpret_cast<__m128i*>(tailQ), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + o)));
    _mm_store_si128(reinterpret_cast<__m128i*>(tailF), _mm_loadu_si128(reinterpret_cast<const __m128i*>(rf + o)));
    for (int k = 16; k < 48; k += 16) {
      _mm_store_si128(reinterpret_cast<__m128i*>(tailR + k), _mm_setzero_si128());
      _mm_store_si128(reinterpret_cast<__m128i*>(tailQ + k), _mm_setzero_si128());
      _mm_store_si128(reinterpret_cast<__m128i*>(tailF + k), _mm_setzero_si128());
    }
    for (int k = 0; k < kShifts; ++k) {
      if (a + k < nr) {
        tailR[16 + k] = rd[a + k];
        tailQ[16 + k] = q[a + k];
      }
      if (a + k < nf) tailF[16 + k] = rf[a + k];
    }
  } else {
    for (int k = 0; k < 48; ++k) {
      tailR[k] = k < nr ? rd[k] : 0;
      tailQ[k] = k < nr ? q[k] : 0;
      tailF[k] = k < nf ? rf[k] : 0;
    }
  }
  // The read's quality total over [0, nr), and `whole`: the mismatch quality of the
  // unshifted overlap [0, a).
  const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i sumTotal = _mm_setzero_si128(), sumWhole = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= a; i += 16) {
    const __m128i qv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
    const __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rd + i)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rf + i)));
    sumTotal = _mm_add_epi64(sumTotal, _mm_sad_epu8(qv, _mm_setzero_si128()));
    sumWhole = _mm_add_epi64(sumWhole, _mm_sad_epu8(_mm_andnot_si128(same, qv), _mm_setzero_si128()));
  }
  for (; i < nr; i += 16) {  // [i, nr) lies inside the copies: i >= a - 15 >= o
    const __m128i qv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tailQ + (i - o)));
    const __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tailR + (i - o))),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(tailF + (i - o))));
    const __m128i inside = _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(std::clamp(a - i, 0, 16))));
    sumTotal = _mm_add_epi64(sumTotal, _mm_sad_epu8(qv, _mm_setzero_si128()));
    sumWhole = _mm_add_epi64(sumWhole, _mm_sad_epu8(_mm_and_si128(_mm_andnot_si128(same, qv), inside),
                                                    _mm_setzero_si128()));
  }
  const int total = _mm_cvtsi128_si32(sumTotal) + _mm_cvtsi128_si32(_mm_srli_si128(sumTotal, 8));
  if (total >= 32767) return false;
  const int whole = _mm_cvtsi128_si32(sumWhole) + _mm_cvtsi128_si32(_mm_srli_si128(sumWhole, 8));
  __m128i r0 = _mm_setzero_si128(), f0 = _mm_setzero_si128();
  __m128i r1 = _mm_setr_epi16(0, 0, 32767, 32767, 32767, 32767, 32767, 32767), f1 = r1;
  const __m128i ten = _mm_cmplt_epi8(lane, _mm_set1_epi8(kShifts));
  int base = 0;
  // One position: lane d holds read position t + d + 1 with its quality (r, qv) and
  // reference position t + d + 1 (f); b, bq and c are read, quality and reference at t.
  // A reference shift takes a term only inside the reference: lane d < room.
  auto step = [&](int t, __m128i rdv, __m128i qv, __m128i rfv, char b, uint8_t bq, char c, __m128i fMask) {
    const __m128i rInc = _mm_and_si128(_mm_andnot_si128(_mm_cmpeq_epi8(rdv, _mm_set1_epi8(c)), qv), ten);
    const __m128i fInc =
        _mm_and_si128(_mm_andnot_si128(_mm_cmpeq_epi8(rfv, _mm_set1_epi8(b)), _mm_set1_epi8(static_cast<char>(bq))),
                      fMask);
    base += b != c ? bq : 0;
    if (!addShiftedTerms(rInc, fInc, base, whole, t < tested ? out + t : nullptr, r0, r1, f0, f1)) return false;
    std::fill(out, out + std::min(t, tested), 0);
    return true;
  };
  int t = a - 1;
  for (; t >= o; --t) {
    const int j = t - o;
    const int room = std::min(refLeft - t - 1, kShifts);
    if (step(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(tailR + j + 1)),
             _mm_loadu_si128(reinterpret_cast<const __m128i*>(tailQ + j + 1)),
             _mm_loadu_si128(reinterpret_cast<const __m128i*>(tailF + j + 1)), tailR[j], tailQ[j], tailF[j],
             _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(room)))))
      return true;
  }
  // Below o every shifted overlap holds: t + 16 < a.
  for (; t >= 0; --t) {
    if (step(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rd + t + 1)),
             _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + t + 1)),
             _mm_loadu_si128(reinterpret_cast<const __m128i*>(rf + t + 1)), rd[t], q[t], rf[t], ten))
      return true;
  }
  return true;
}

}  // namespace
#endif

void markIndelInformative(const char* read, const uint8_t* quals, int readOff, int readEnd, const char* ref,
                          int refOff, int refLen, int n, int* out) {
  constexpr int kShifts = 10;
  const int readLeft = readEnd - readOff, refLeft = refLen - refOff;
  const int a = std::min(readLeft, refLeft);
  if (a <= kShifts) {
    for (int i = 0; i < n; ++i) out[i] = -1;
    return;
  }
  const int tested = std::min(n, a - kShifts);
  for (int i = std::max(0, tested); i < n; ++i) out[i] = -1;
#if defined(__SSE2__)
  if (a <= kPaddedStretch &&
      indelInformativePadded(read + readOff, quals + readOff, readLeft, ref + refOff, refLeft, a, tested, out))
    return;
#endif
  // One pass from the end of the overlap carries the 21 suffix sums side by side: the
  // unshifted one and the read (rs) or the reference (fs) moved on by d + 1 bases. A
  // shifted overlap ends up to d + 1 bases earlier, so near the end each sum takes a
  // term only inside its own overlap; from a - 10 on down every overlap holds.
  const char* rd = read + readOff;
  const uint8_t* q = quals + readOff;
  const char* rf = ref + refOff;
  // Once every shifted sum is past the unshifted sum of the entire overlap (`whole`),
  // every earlier position is informative: the shifted sums only grow towards the
  // start, and no unshifted one is larger.
  int whole = 0;
  for (int i = 0; i < a; ++i) whole += rd[i] != rf[i] ? q[i] : 0;
  int base = 0, rs[kShifts] = {}, fs[kShifts] = {};
  auto judge = [&](int t) {
    int least = rs[0];
    for (int d = 0; d < kShifts; ++d) least = std::min(least, std::min(rs[d], fs[d]));
    out[t] = base >= least ? -1 : 0;
    if (least <= whole) return false;
    std::fill(out, out + t, 0);
    return true;
  };
  for (int t = a - 1; t >= a - kShifts; --t) {
    base += rd[t] != rf[t] ? q[t] : 0;
    for (int d = 0; d < kShifts; ++d) {
      if (t < std::min(readLeft - d - 1, refLeft)) rs[d] += rd[t + d + 1] != rf[t] ? q[t + d + 1] : 0;
      if (t < std::min(readLeft, refLeft - d - 1)) fs[d] += rd[t] != rf[t + d + 1] ? q[t] : 0;
    }
    if (t < tested && judge(t)) return;
  }
  int t = a - kShifts - 1;
#if defined(__SSE2__)
  // Every sum is at most the read's quality total: below 32767 (any short read) the
  // 20 shifted sums run as 16-bit lanes, read shifts in r0/r1 and reference shifts in
  // f0/f1 (lanes 0-7 and 8-9; lanes 10-15 hold 32767 and take nothing). A 16-byte load
  // ending at t + 10 keeps every load inside the stretch, so the vector loop stops at 5.
  int total = 0;
  for (int i = 0; i < readLeft; ++i) total += q[i];
  if (total < 32767 && t >= 5) {
    alignas(16) int16_t lanes[4][8];
    for (int d = 0; d < 8; ++d) {
      lanes[0][d] = static_cast<int16_t>(rs[d]);
      lanes[2][d] = static_cast<int16_t>(fs[d]);
      lanes[1][d] = lanes[3][d] = 32767;
    }
    for (int d = 8; d < kShifts; ++d) {
      lanes[1][d - 8] = static_cast<int16_t>(rs[d]);
      lanes[3][d - 8] = static_cast<int16_t>(fs[d]);
    }
    __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[0]));
    __m128i r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[1]));
    __m128i f0 = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[2]));
    __m128i f1 = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[3]));
    const __m128i ten = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0);
    for (; t >= 5; --t) {
      // bytes 0-9: position t + d + 1 of the read, its quality, the reference
      const __m128i rdv = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rd + t - 5)), 6);
      const __m128i qv = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + t - 5)), 6);
      const __m128i rfv = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rf + t - 5)), 6);
      const __m128i rInc = _mm_andnot_si128(_mm_cmpeq_epi8(rdv, _mm_set1_epi8(rf[t])), qv);
      const __m128i fInc =
          _mm_and_si128(_mm_andnot_si128(_mm_cmpeq_epi8(rfv, _mm_set1_epi8(rd[t])), _mm_set1_epi8(q[t])), ten);
      base += rd[t] != rf[t] ? q[t] : 0;
      if (addShiftedTerms(rInc, fInc, base, whole, t < tested ? out + t : nullptr, r0, r1, f0, f1)) {
        std::fill(out, out + std::min(t, tested), 0);
        return;
      }
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), r0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), r1);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), f0);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[3]), f1);
    for (int d = 0; d < 8; ++d) {
      rs[d] = lanes[0][d];
      fs[d] = lanes[2][d];
    }
    for (int d = 8; d < kShifts; ++d) {
      rs[d] = lanes[1][d - 8];
      fs[d] = lanes[3][d - 8];
    }
  }
#endif
  for (; t >= 0; --t) {
    const char b = rd[t], r = rf[t];
    const int qt = q[t];
    base += b != r ? qt : 0;
    for (int d = 0; d < kShifts; ++d) {
      rs[d] += rd[t + d + 1] != r ? q[t + d + 1] : 0;
      fs[d] += b != rf[t + d + 1] ? qt : 0;
    }
    if (t < tested && judge(t)) return;
  }
}

bool normalizeGivenSite(Locus pos, const std::string& ref, const std::string& altField, GivenSite& out) {
  out = GivenSite();
  out.pos = pos;
  out.ref = ref;
  if (altField != ".") {
    size_t i = 0;
    while (i <= altField.size()) {
      size_t j = altField.find(',', i);
      if (j == std::string::npos) j = altField.size();
      const std::string a = altField.substr(i, j - i);
      i = j + 1;
      bool ok = !a.empty() && a != "*" && a[0] != '<';
      for (char c : a) ok = ok && std::strchr("ACGTNacgtn", c) != nullptr && c != '\0';
      if (ok) out.alts.push_back(a);
    }
  }
  if (out.alts.empty()) {
    out.ref.resize(std::min<size_t>(out.ref.size(), 1));
    return true;
  }
  auto allLonger = [&]() {
    if (out.ref.size() < 2) return false;
    for (const std::string& a : out.alts)
      if (a.size() < 2) return false;
    return true;
  };
  while (allLonger()) {
    const char c = out.ref.back();
    bool same = true;
    for (const std::string& a : out.alts) same = same && a.back() == c;
    if (!same) break;
    out.ref.pop_back();
    for (std::string& a : out.alts) a.pop_back();
  }
  while (allLonger()) {
    const char c = out.ref.front();
    bool same = true;
    for (const std::string& a : out.alts) same = same && a.front() == c;
    if (!same) break;
    out.ref.erase(0, 1);
    for (std::string& a : out.alts) a.erase(0, 1);
    ++out.pos;
  }
  std::vector<Allele> alts;
  for (const std::string& a : out.alts) alts.emplace_back(a.data(), static_cast<int32_t>(a.size()));
  return Allele(out.ref.data(), static_cast<int32_t>(out.ref.size())).variantType(alts) != 0;
}

bool leftAlignGivenSite(GivenSite& site, const char* ref, Locus refStart) {
  bool indel = false;
  for (const std::string& a : site.alts) indel = indel || a.size() != site.ref.size();
  if (!indel || site.alts.empty()) return false;
  const Locus from = site.pos;
  std::vector<std::string*> alleles{&site.ref};
  for (std::string& a : site.alts) alleles.push_back(&a);
  // Drop the last base while every allele ends with it; an allele left empty takes in
  // the reference base before the site, for every allele at once.
  for (;;) {
    const char last = site.ref.empty() ? '\0' : site.ref.back();
    bool shared = last != '\0';
    for (const std::string& a : site.alts) shared = shared && !a.empty() && a.back() == last;
    if (!shared) break;
    bool empties = false;
    for (const std::string* a : alleles) empties = empties || a->size() == 1;
    if (empties && site.pos <= refStart) break;
    for (std::string* a : alleles) a->pop_back();
    if (empties) {
      --site.pos;
      for (std::string* a : alleles) a->insert(a->begin(), ref[site.pos - refStart]);
    }
  }
  // Then the common leading bases, each allele keeping one.
  for (;;) {
    bool trim = true;
    for (const std::string* a : alleles) trim = trim && a->size() >= 2 && (*a)[0] == site.ref[0];
    if (!trim) break;
    for (std::string* a : alleles) a->erase(0, 1);
    ++site.pos;
  }
  return site.pos != from;
}

Vadeduzode::AssemblyTask::~AssemblyTask() {
  for (const Haplotype* h : haplotypes) delete h;
}

void Vadeduzode::AssemblyTask::addGivenAllele(Locus pos, const std::string& ref, const std::string& alt) {
  givenBases.push_back(ref);
  const std::string& r = givenBases.back();
  givenBases.push_back(alt);
  const std::string& a = givenBases.back();
  VarAllele v;
  v.hapIndex = -1;
  v.ref = r.data();
  v.refLen = static_cast<int>(r.size());
  v.alt = a.data();
  v.altLen = static_cast<int>(a.size());
  v.padLen = !a.empty() && a.size() != r.size() ? VarAllele::kIndelMark : 0;
  givenAlleles[pos].push_back(v);
}

namespace {

// Process-wide, like the debug lock: the histograms of all engines are only ever
// touched for two increments at a time.
std::mutex& histogramMutex() {
  static std::mutex m;
  return m;
}

void dumpReadClips(const std::vector<ReadClip>& clips) {
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& c = clips[i];
    Read* r = const_cast<Read*>(c.read);
    std::fprintf(stderr, "R%d\t%s\t%u\t", static_cast<int>(i), r->name, c.sloc + 1);
    const char* b = r->getBases();
    std::fwrite(b + c.soff, 1, static_cast<size_t>(c.eoff - c.soff), stderr);
    if (const uint8_t* q = r->getQuals()) {
      std::fputc('\t', stderr);
      for (int o = c.soff; o < c.eoff; ++o) std::fputc(q[o] + 33, stderr);
    }
    std::fputc('\n', stderr);
  }
}

const Logger& fallbackTaskLogger() {
  static const Logger l("Vadeduzode");
  return l;
}

// Whether some haplotype holds the read sequence; with `matches`, every (haplotype,
// offset) holding it is listed.
bool matchesHaplotype(const GRAPH::ReadSequence& rs, const std::vector<Haplotype*>& haps,
                      std::vector<std::pair<int, long>>* matches) {
  const std::string read(rs.bases + rs.start, static_cast<size_t>(std::max(0, rs.stop - rs.start)));
  bool any = false;
  for (size_t h = 0; h < haps.size(); ++h) {
    const std::string_view hap(haps[h]->bases, haps[h]->len);
    const size_t at = hap.find(read);
    if (at == std::string_view::npos) continue;
    any = true;
    if (!matches) return true;
    matches->emplace_back(static_cast<int>(h), static_cast<long>(at));
  }
  return any;
}

}  // namespace

void Vadeduzode::AssemblyTask::widenOverDeletionFarEnd() {
  if (flankAfter.empty()) return;
  std::string down(refBases.begin(), refBases.end());
  down += flankAfter;
  const int64_t farEnd =
      clippedDeletionFarEnd(reads, down, extendedRegion.start, kFarJunctionMinClip, kFarJunctionMinGap, kFarJunctionReads);
  // The junction reads join the reference again only where the window holds their
  // k-mers past the far end: the margin the window keeps around its region.
  if (farEnd < 0 || farEnd + static_cast<int64_t>(kRegionMargin) <= static_cast<int64_t>(extendedRegion.end)) return;
  const size_t take =
      std::min(flankAfter.size(), static_cast<size_t>(farEnd + kRegionMargin - static_cast<int64_t>(extendedRegion.end)));
  refBases.insert(refBases.end(), flankAfter.begin(), flankAfter.begin() + static_cast<std::ptrdiff_t>(take));
  flankAfter.erase(0, take);
  extendedRegion.end += static_cast<Locus>(take);
  // Nothing was measured out there: the multi-k-mer assembler masks no base of it.
  activity.resize(activity.size() + take, 0.0);
  makeReadClips(extendedRegion.start, extendedRegion.end, param->min_base_qual, reads, clips, param->clipMode);
  linkMateClips(clips);
}

Cigar givenAlleleCigar(size_t head, int refLen, int altLen, size_t span) {
  Cigar cigar;
  const size_t tail = span - head - static_cast<size_t>(refLen);
  if (refLen < altLen) {
    appendCigarElement(cigar, static_cast<uint32_t>(head + refLen), kCigarM);
    appendCigarElement(cigar, static_cast<uint32_t>(altLen - refLen), kCigarI);
    appendCigarElement(cigar, static_cast<uint32_t>(tail), kCigarM);
  } else if (altLen < refLen) {
    appendCigarElement(cigar, static_cast<uint32_t>(head + altLen), kCigarM);
    appendCigarElement(cigar, static_cast<uint32_t>(refLen - altLen), kCigarD);
    appendCigarElement(cigar, static_cast<uint32_t>(tail), kCigarM);
  } else {
    appendCigarElement(cigar, static_cast<uint32_t>(span), kCigarM);
  }
  return cigar;
}

void Vadeduzode::AssemblyTask::run() {
  state = 1;
  if (activeRegion.start >= activeRegion.end) return;
  // A deletion longer than the window's margin, its far end past the window: the reads
  // soft-clipped at its near side hold the reference from the far end on. The window
  // is widened over it so that the deletion is assembled.
  if (givenAlleles.empty()) widenOverDeletionFarEnd();
  const Interval& x = extendedRegion;
  const Param& P = *param;
  const Logger& taskLog = log ? *log : fallbackTaskLogger();
  const int level = Vadeduzode::dbgLevel(x.contig, x.start, x.end);
  std::unique_lock<std::mutex> debugLock(debugMutex(), std::defer_lock);
  if (level > 0) {
    debugLock.lock();
    std::fprintf(stderr, "@%s:%u-%u ", activeRegion.contig, activeRegion.start + 1, activeRegion.end);
    std::fprintf(stderr, "%s:%u-%u\n", x.contig, x.start + 1, x.end);
    if (level & 2) dumpReadClips(clips);
  }
  std::ostream* dbg = (level & 4) ? &std::cerr : nullptr;
  const GenomeLoc loc{static_cast<int32_t>(x.start), static_cast<int32_t>(x.end), x.contig};
  const Haplotype refHap = Haplotype::reference(refBases.data(), loc);

  const bool given = !givenAlleles.empty();
  const AssemblePlan plan = assemblePlan(P.assemble_mode, depth < P.resample_depth, given, true);
  if (level & 4)
    taskLog.info("%s:%d-%d, %lu reads, doFeatureAssemble=%c doHCAssemble=%c", x.contig,
                      static_cast<int>(x.start), static_cast<int>(x.end), static_cast<unsigned long>(clips.size()),
                      plan.feature ? 't' : 'f', plan.local ? 't' : 'f');

  AssemblyResultSet result;
  // The given alleles' haplotypes view one shared buffer; their events are trimmed
  // with the assembled ones, so that a given site is called even when no read shows it.
  std::vector<char> givenBuffer;
  std::vector<std::unique_ptr<Haplotype>> givenHaps;
  std::vector<const Haplotype*> givenPtrs;
  std::vector<Event> givenEvents;
  bool runFeature = plan.feature;
  if (plan.local) {
    const Locus span = x.end - x.start;
    size_t total = 0;
    for (const auto& site : givenAlleles)
      for (const VarAllele& a : site.second)
        if (a.altLen > 0 && site.first + a.refLen <= x.end) total += span - a.refLen + a.altLen;
    givenBuffer.resize(total);
    size_t used = 0;
    for (const auto& site : givenAlleles) {
      const Locus p = site.first;
      for (const VarAllele& a : site.second) {
        if (p < x.start || p + a.refLen > x.end) continue;
        Event ev;
        ev.loc = GenomeLoc{static_cast<int32_t>(p), static_cast<int32_t>(p + a.refLen), x.contig};
        ev.offset = 0;
        ev.length = a.altLen;
        if (a.altLen == 0) {
          ev.type = EVENT_DELETION;
          ev.haplotype = &refHap;
          givenEvents.push_back(ev);
          continue;
        }
        char* b = givenBuffer.data() + used;
        const size_t head = p - x.start, tail = x.end - p - a.refLen;
        std::memcpy(b, refBases.data(), head);
        std::memcpy(b + head, a.alt, static_cast<size_t>(a.altLen));
        std::memcpy(b + head + a.altLen, refBases.data() + head + a.refLen, tail);
        const size_t len = head + a.altLen + tail;
        used += len;
        ev.type = a.refLen < a.altLen ? EVENT_INSERTION : a.altLen < a.refLen ? EVENT_DELETION : EVENT_SNP;
        givenHaps.push_back(std::make_unique<Haplotype>(b, len, loc, false, 0.0,
                                                        givenAlleleCigar(head, a.refLen, a.altLen, span)));
        givenPtrs.push_back(givenHaps.back().get());
        ev.haplotype = givenHaps.back().get();
        givenEvents.push_back(ev);
      }
    }

    RegionAssemblySettings settings;
    settings.multiKmer = plan.multiKmer;
    settings.kmerSizes = &P.kmer_sizes;
    settings.minBaseQuality = static_cast<uint32_t>(P.minBaseQualCopy);
    settings.pruneFactor = P.prune_factor;
    settings.debugBits = static_cast<uint32_t>(level);
    settings.cleanNoCallBases = P.clean_nocall_base;
    settings.coalignHaplotypes = P.coalign_hap;
    settings.keepClippedEnds = (variantTypes & kVariantBreakend) != 0;
    settings.depthParam = P.kmerDepth;
    settings.depthCap = std::min(P.expect_dcov_MK, depth);
    settings.expectedDepth = P.expect_dcov_MK;
    settings.caller = kGermlineMultiKmerSettings;
    // A long event that the multi-k-mer graph showed but lost on its way to the read
    // length is read-threaded, as the Vadeduzode assembles it.
    settings.readThreadLongerIndels = kMultiKmerLongestIndel;
    settings.coverEveryBranch = true;
    settings.assembleSamplesApart = true;
    std::unique_ptr<RegionAssembly> assembly;
    {
      VD_TIMED(timer, "assemble_region");
      assembly = assembleRegionReads(settings, clips, refHap, givenPtrs, activity, dbg, result);
    }
    const std::vector<GRAPH::ReadSequence>& reads = assembly->reads->sequences;
    if (P.output_assemble_metric) {
      size_t unmatched = 0;
      for (const GRAPH::ReadSequence& rs : reads)
        if (!matchesHaplotype(rs, result.added(), nullptr)) ++unmatched;
      std::lock_guard<std::mutex> lock(histogramMutex());
      ++histograms->bins[0][std::min<size_t>(result.size(), 128)];
      if (!reads.empty()) ++histograms->bins[1][unmatched * 100 / reads.size()];
    }
    if (level & 4) {
      taskLog.info("after local assembler, got %d haplotypes on %s:%d-%d", static_cast<int>(result.size()),
                        x.contig, static_cast<int>(x.start), static_cast<int>(x.end));
      std::fputs("read clips matching haps:\n", stderr);
      size_t unmatched = 0;
      std::vector<std::pair<int, long>> matches;
      for (const GRAPH::ReadSequence& rs : reads) {
        matches.clear();
        if (!matchesHaplotype(rs, result.added(), &matches)) ++unmatched;
        // The read list keeps no strand, so every entry shows "-".
        std::fprintf(stderr, "%s:%d-%d:%d:", rs.name, rs.start, rs.stop, rs.count);
        std::fwrite(rs.bases + rs.start, 1, static_cast<size_t>(std::max(0, rs.stop - rs.start)), stderr);
        std::fputs(":-", stderr);
        for (const auto& m : matches) std::fprintf(stderr, " (%d,%ld)", m.first, m.second);
        std::fputc('\n', stderr);
      }
      std::fprintf(stderr, "Total %d unmatched reads\n", static_cast<int>(unmatched));
      VD_TIMED(timer, "assemble_evaluateHaps");
      std::vector<std::string> bases;
      for (const Haplotype* h : result.added()) bases.emplace_back(h->bases, h->len);
      std::vector<HapCoverInfo> cover;
      evaluateHaps(*assembly->reads, bases, cover);
      std::fputs("p_cover\tp_distinct\to_distinct\to_cover\n", stderr);
      for (const HapCoverInfo& c : cover) {
        std::fprintf(stderr, "%d\t%d\t%d\t%d\t", c.p_cover, c.p_distinct, c.o_distinct, c.o_cover);
        std::cerr << std::flush;
        Haplotype::printEvents(std::cerr, *result.added()[static_cast<size_t>(c.iH)], refHap, true);
        std::cerr << '\n';
      }
    }
    assembly.reset();
    runFeature = runFeature || (plan.featureFallback && result.size() <= 1);
  }

  if (runFeature) {
    VD_TIMED(timer, "fg_assemble");
    FeatureParams fp;
    fp.minClipLength = P.fgFixedA;
    fp.minMappingQuality = P.fgFixedB;
    fp.fg_min_base_qual = P.fg_min_base_qual;
    fp.fg_min_depth = P.fg_min_depth;
    fp.fg_min_indel_support = P.fg_min_indel_support;
    fp.fg_min_indel_ratio = P.fg_min_indel_ratio;
    fp.fg_min_snp_support = P.fg_min_snp_support;
    fp.fg_min_snp_ratio = P.fg_min_snp_ratio;
    fp.fg_min_scaffold_support = P.fg_min_scaffold_support;
    fp.fg_max_haplotype = P.fg_max_haplotype;
    fp.realignHaplotypes = P.fgFixedFlag;
    fp.fg_extend_softclip = P.fg_extend_softclip;
    fp.fg_extend_softclip_thresh = P.fg_extend_softclip_thresh;
    FeatureGraphAssembler(&fp, level).assemble(refHap, clips, result);
    if (level & 4)
      taskLog.info("after fg assembler, got %d haplotypes on %s:%d-%d", static_cast<int>(result.size()), x.contig,
                        static_cast<int>(x.start), static_cast<int>(x.end));
  }

  if (level & 4) {
    std::fprintf(stderr, "haplotype after assembleReads:%lu\n", static_cast<unsigned long>(result.size()));
    std::vector<const Haplotype*> sorted(result.added().begin(), result.added().end());
    std::stable_sort(sorted.begin(), sorted.end(), haplotypeLess);
    for (size_t i = 0; i < sorted.size(); ++i) {
      std::fprintf(stderr, "%d : ", static_cast<int>(i));
      std::cerr << std::flush;
      Haplotype::printEvents(std::cerr, *sorted[i], refHap, true);
      std::cerr << '\n' << std::flush;
    }
  }

  {
    VD_TIMED(timer, "trim_region");
    RegionTrimmer trimmer;
    trimmer.indelPadding = 150;
    trimmer.snpPadding = 20;
    trimmer.maxExtension = given ? 300 : 25;
    // Edges are always kept off indels: a window edge on a deletion's last base leaves
    // its haplotype with a CIGAR ending in D, which trimming drops, and the region that
    // holds the other breakpoint does not call an event starting before it.
    trimmer.protectIndels = true;
    // An indel in a tandem repeat is told only by reads reaching past the repeat.
    trimmer.protectRepeats = true;
    trimmer.padPastIndels = true;
    trimmer.padDeletions = false;
    const Haplotype* ref = result.referenceHaplotype() ? result.referenceHaplotype() : &refHap;
    // A haplotype inserting reference bases from elsewhere (from beyond the window, for
    // a deletion whose far end the window misses; from the start of a duplication longer
    // than any k-mer size) is a breakpoint joined back in the wrong place: left out, not
    // called.
    std::string around(flankBefore);
    around.append(refBases.data(), refBases.size());
    around += flankAfter;
    std::vector<Haplotype*> candidates;
    for (Haplotype* h : result.added())
      if (!insertsDisplacedReference(*h, around, static_cast<int64_t>(x.start) - static_cast<int64_t>(flankBefore.size()),
                                     kFarJunctionMinInsertion))
        candidates.push_back(h);
    const GenomeLoc region{static_cast<int32_t>(activeRegion.start), static_cast<int32_t>(activeRegion.end),
                           activeRegion.contig};
    GenomeLoc call{0, 0, activeRegion.contig}, padded{0, 0, activeRegion.contig};
    std::vector<Haplotype*> trimmed;
    trimmer.trimActiveRegion(region, 100, *ref, candidates, givenEvents, call, padded, trimmed, gvcfMode != 0,
                             (level & 4) ? stderr : nullptr);
    haplotypes.assign(trimmed.begin(), trimmed.end());
    callRegion = Interval{activeRegion.contig, static_cast<Locus>(call.start), static_cast<Locus>(call.end)};
    readRegion = Interval{activeRegion.contig, static_cast<Locus>(padded.start), static_cast<Locus>(padded.end)};
  }
  if (level > 0 && !haplotypes.empty())
    std::fprintf(stderr, "#%s:%u-%u R%d H%d\n", callRegion.contig, callRegion.start + 1, callRegion.end,
                 static_cast<int>(clips.size()), static_cast<int>(haplotypes.size()));
}

Vadeduzode::Engine::Engine(RunContext* walkerContext, Vadeduzode* algo)
    : VariantCallAlgo::Engine(walkerContext, algo),
      Vadeduzode::Param(algo->param),
      vd_(algo),
      table_(algo->qualTable.get()),
      tracker_(50, 17.0, 1e-5),
      histograms_(new AssemblyHistograms()) {
  rowWidth = std::max(ploidy, 2) + 1;
  sampleLikelihoods_.resize(samples->size());
  if (algo->hapBam) hapBam_ = std::make_unique<HapBamWriter>(*algo->hapBam);
}

Vadeduzode::Engine::~Engine() {
  for (AssemblyTask* t : pendingTasks_) {
    if (t->future.valid() && t->taken->exchange(true)) t->future.wait();
    delete t;
  }
  delete histograms_;
}

Locus Vadeduzode::Engine::contigLength() const {
  return context_->contig ? context_->contig->length : context_->shard.end;
}

int Vadeduzode::Engine::outputSample(const Read& r) const {
  if (!r.readGroup) return -1;
  const int s = r.readGroup->sampleIndex;
  if (s < 0 || static_cast<size_t>(s) >= sampleToColumn->size()) return -1;
  return (*sampleToColumn)[s];
}

void Vadeduzode::Engine::beginShard() {
  VariantCallAlgo::Engine::beginShard();
  const Shard& shard = context_->shard;
  const Locus intervalStart = shard.interval ? shard.interval->start : shard.start;
  tracker_.reset(intervalStart);
  const Locus m = std::max<Locus>(kRegionMargin, tracker_.margin());
  // Activity is detected from well before the shard start: once the smoothed activity
  // has fallen to nothing at some position, the regions after it are those of a run
  // without this shard edge, so the region that crosses the edge is cut the same in
  // both shards. A run of activity longer than the look-back is the only exception.
  const Locus lookback = std::max<Locus>(kShardLookback, 4 * static_cast<Locus>(max_region_size) + 2 * m);
  const Locus first = std::max(intervalStart, shard.start < lookback ? 0 : shard.start - lookback);
  start = std::min(first < m ? 0 : first - m, gapReadsFrom(shard.start));
  end = std::min<uint64_t>(contigLength(), uint64_t(shard.end) + 2 * uint64_t(max_region_size) + m);
  lastRegionStart_ = lastRegionEnd_ = shard.start;
  depthWindow_.reset(start, resample_read_len);
  activitySeries_.reset(start);
  // The haplotype BAM part is made at the shard's first active region: a shard without
  // one (a contig or stretch without reads) costs no file to create and remove.
  hapBamTemp_.clear();
}

void Vadeduzode::Engine::openHapBam() {
  // Beside the shard's VCF part: unique, and removed with it when the run fails.
  hapBamTemp_ =
      Algo::tempfile(caller()->shardDirectory(), vd_->bamOutputPath + "_" + std::to_string(context_->shard.seq), 0);
  hapBam_->open(hapBamTemp_);
}

void Vadeduzode::Engine::process(Locus from, Locus to) {
  const Shard& shard = context_->shard;
  const Locus w0 = start, w1 = end;
  const Locus d = from < kRegionMargin ? 0 : from - kRegionMargin;
  const Locus e = to < kRegionMargin ? 0 : to - kRegionMargin;
  if (from == shard.start && w0 < d) detectActivity(w0, d);
  if (d < e) detectActivity(d, e);
  if (to == shard.end && e < w1) detectActivity(e, w1);
  driveRegions(false);
}

Algo::Result* Vadeduzode::Engine::endShard() {
  const Shard& shard = context_->shard;
  tracker_.truncate(shard.interval ? shard.interval->end : shard.end);
  driveRegions(true);
  auto* r = new Vadeduzode::Result();
  r->vcf = static_cast<VariantCallAlgo::Result*>(VariantCallAlgo::Engine::endShard());
  if (hapBam_ && hapBam_->isOpen()) {
    hapBam_->close();
    r->bamTempPath = hapBamTemp_;
  }
  bool counted = false;
  for (const std::vector<int64_t>& bins : histograms_->bins)
    for (int64_t v : bins) counted = counted || v != 0;
  if (counted) {
    r->histograms = std::make_unique<AssemblyHistograms>();
    std::swap(*r->histograms, *histograms_);
  }
  if (!r->vcf && r->bamTempPath.empty() && !r->histograms) {
    delete r;  // nothing written or counted: nothing to merge
    return nullptr;
  }
  return r;
}

void Vadeduzode::Engine::writeRecord(VCFRecord& rec) {
  // A region that the previous shard owns is called here only to learn how far its
  // records reach; the previous shard writes them.
  if (silent_) return;
  const bool block = !rec.alts.empty() && rec.alts[0].bases == kNonRefAllele.bases;
  if (!bufferRecords_ || (recordBuffer_.empty() && block)) {
    VariantCallAlgo::Engine::writeRecord(rec);
    return;
  }
  if (block) {
    const Locus p = static_cast<Locus>(rec.pos);
    if (p >= refStart && p < refEnd) rec.ref = Allele(&refWindow[p - refStart], 1);
  }
  recordBuffer_.push_back(rec);
}

void Vadeduzode::Engine::writeBlock(GQBlock& blk) {
  if (silent_) return;
  // What writeRecord would write at once needs no record: most lines of a gVCF.
  if (!bufferRecords_ || recordBuffer_.empty()) {
    writeBlockLine(blk);
    return;
  }
  VariantCallAlgo::Engine::writeBlock(blk);
}

void Vadeduzode::Engine::splitByIntervals(Locus s, Locus e, std::vector<Interval>& out) const {
  out.clear();
  const Shard& shard = context_->shard;
  const Interval* iv = shard.interval;
  if (!iv || s >= iv->end) return;
  if (iv->contig && shard.contig && iv->contig != shard.contig && std::strcmp(iv->contig, shard.contig) != 0) return;
  const Locus a = std::max(s, iv->start), b = std::min(e, iv->end);
  const Locus piece = static_cast<Locus>(std::max(1, max_region_size));
  for (Locus p = a; p < b; p += std::min<Locus>(piece, b - p))
    out.push_back(Interval{shard.contig, p, std::min<Locus>(b, p + piece)});
}

void Vadeduzode::Engine::driveRegions(bool final) {
  const Shard& shard = context_->shard;
  if (!final && pendingTasks_.empty() && tracker_.heldPositions() == 0) {
    // Nothing active held and no task waiting, as after every step over reference
    // without reads: no region can come, and the gap up to the decided end is called
    // here instead of through a task (the one such task would be finished at once).
    VD_COMPUTE_TIMED(timer, "region");
    const Locus decided = tracker_.decided();
    activitySeries_.advance(decided < kRegionMargin ? 0 : decided - kRegionMargin);
    depthWindow_.advance(decided);
    const Locus stop = gapStop(decided, false);
    if (emitMode == kEmitGVCF && lastRegionEnd_ < stop) {
      calcGap(lastRegionEnd_, stop);
      lastRegionStart_ = lastRegionEnd_ = stop;
      start = gapReadsFrom(stop);
    }
    return;
  }
  VD_TIMED(timer, "region");
  std::vector<Interval> pieces;
  uint32_t rs = 0, re = 0;
  while (true) {
    if (!tracker_.nextRegion(rs, re, 50, static_cast<uint32_t>(max_region_size))) break;
    splitByIntervals(rs, re, pieces);
    for (const Interval& p : pieces) createAssemblyTask(p.start, p.end);
  }
  // No gap may claim a position where a region may still begin.
  Locus decided = tracker_.decided();
  // No region to come begins below `decided`, nor reaches further back than its margin:
  // without this the activity and depths of a stretch where no region comes would be
  // held to the end of the shard.
  activitySeries_.advance(decided < kRegionMargin ? 0 : decided - kRegionMargin);
  depthWindow_.advance(decided);
  if (final) decided = std::max(decided, shard.end);
  const Locus stop = gapStop(decided, final);
  if (emitMode == kEmitGVCF && lastRegionEnd_ < stop) {
    auto* gap = new AssemblyTask();
    gap->gapRegion = Interval{shard.contig, lastRegionEnd_, stop};
    // Empty, where the next gap begins: the read window keeps that gap's reads.
    gap->activeRegion = Interval{shard.contig, stop, stop};
    gap->extendedRegion = gap->activeRegion;
    gap->gvcfMode = 1;
    gap->variantTypes = variantTypes;
    gap->param = this;
    gap->log = &vd_->taskLog;
    gap->histograms = histograms_;
    pendingTasks_.push_back(gap);
    lastRegionStart_ = lastRegionEnd_ = stop;
  }
  while (!pendingTasks_.empty()) {
    AssemblyTask* t = pendingTasks_.front();
    if (t->future.valid() && t->future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
    finishTask(t);
  }
  size_t limit = 0;
  if (!final) {
    if (assemble_qlen >= 0)
      limit = static_cast<size_t>(assemble_qlen);
    else
      limit = 2 * (context_->pool ? context_->pool->worker_count() : 1);
  }
  while (pendingTasks_.size() > limit) {
    AssemblyTask* t = pendingTasks_.front();
    awaitAssembly(t);
    finishTask(t);
  }
}

void Vadeduzode::Engine::awaitAssembly(AssemblyTask* task) {
  if (!task->future.valid()) return;
  if (!task->taken->exchange(true)) {
    // Nobody started it: it runs in calcRegion, on this thread.
    task->future = std::future<void>();
    return;
  }
  // Another thread runs it; queued work is better done here than waited through.
  while (task->future.wait_for(std::chrono::seconds(0)) != std::future_status::ready && context_->pool->help_one()) {
  }
  task->future.wait();
}

void Vadeduzode::Engine::finishTask(AssemblyTask* task) {
  pendingTasks_.pop_front();
  std::unique_ptr<AssemblyTask> owned(task);
  if (task->future.valid()) task->future.get();  // rethrows what the assembly threw
  calcRegion(task);
  start = gapReadsFrom(task->activeRegion.end);
}

void Vadeduzode::Engine::createAssemblyTask(Locus s, Locus e) {
  const Shard& shard = context_->shard;
  // A region belongs to the shard it starts in, which calls it whole and states all its
  // bases, past the shard end too; every shard cuts the same regions near its edges.
  if (s >= shard.end) return;
  bool silent = false;
  if (s < shard.start) {
    // The previous shard's region. Its bases are not this shard's, and in gVCF mode a
    // record of it (a deletion) may reach past its end: such a region is called
    // silently so that this shard's blocks start where the records end.
    if (e > lastRegionEnd_) lastRegionEnd_ = e;
    lastRegionStart_ = s;
    const Locus reach = std::max<Locus>(kSilentReach, 2 * static_cast<Locus>(max_region_size));
    if (emitMode != kEmitGVCF || e + reach <= shard.start) return;
    silent = true;
  }
  auto task = std::make_unique<AssemblyTask>();
  task->silent = silent;
  task->gapRegion = silent ? Interval{shard.contig, s, s}
                          : Interval{shard.contig, lastRegionEnd_, std::max(s, lastRegionEnd_)};
  task->activeRegion = Interval{shard.contig, s, e};
  task->extendedRegion =
      Interval{shard.contig, s < kRegionMargin ? 0 : s - kRegionMargin, std::min<Locus>(e + kRegionMargin, contigLength())};
  task->gvcfMode = emitMode == kEmitGVCF;
  task->variantTypes = variantTypes;
  task->param = this;
  task->log = &vd_->taskLog;
  task->histograms = silent ? &silentHistograms_ : histograms_;
  if (!silent) {
    lastRegionStart_ = s;
    lastRegionEnd_ = e;
  }
  task->depth = depthWindow_.minWindowMean(s, e);
  depthWindow_.advance(e);
  activitySeries_.get(task->extendedRegion.start, task->extendedRegion.end, task->activity);
  activitySeries_.advance(task->extendedRegion.start);
  const Interval& x = task->extendedRegion;
  if (!fetchRegion(x.start, x.end, task->reads)) refWindow.assign(x.end - x.start, 'N');
  refWindow.resize(x.end - x.start, 'N');
  task->refBases.swap(refWindow);
  fetchFlank(x.start < AssemblyTask::kFlankLength ? 0 : x.start - AssemblyTask::kFlankLength, x.start, task->flankBefore);
  fetchFlank(x.end, std::min<Locus>(x.end + AssemblyTask::kFlankLength, contigLength()), task->flankAfter);
  {
    VD_TIMED(timer, "clip_region");
    makeReadClips(x.start, x.end, min_base_qual, task->reads, task->clips, clipMode);
    if (trim_str_errors >= 1) clipStrErrors(task->clips, 3, minBaseQualCopy, task->refBases, x.start, nullptr);
    linkMateClips(task->clips);
  }
  if (given) {
    // A record written right of where the assembled events put it (or padded) is
    // called in their form: it belongs to the region its left-aligned site falls in.
    std::vector<const VCFCache::Event*> events;
    given->getEvents(s, e + kGivenShiftLimit, events);
    GivenSite site;
    bool changed = false;
    for (const VCFCache::Event* ev : events) {
      const Locus p = static_cast<Locus>(ev->start);
      if (p < s || p >= e + kGivenShiftLimit || !passingFilter(ev->filterText())) continue;
      if (!givenSite(*ev, site, changed) || site.pos < s || site.pos >= e) continue;
      if (site.pos + site.ref.size() > x.end) continue;
      if (changed && !silent) ++vd_->givenRewritten;
      if (givenRefDiffers_ && !silent) vd_->countGivenRefMismatch();
      if (site.alts.empty()) task->addGivenAllele(site.pos, site.ref, std::string());
      for (const std::string& a : site.alts) task->addGivenAllele(site.pos, site.ref, a);
    }
    // A region without a usable given allele is not called at all.
    if (task->givenAlleles.empty()) return;
  }
  // Only an idle thread is worth handing the assembly to: while every thread walks a
  // shard of its own, a queued task is run by another walker (or by this one inside
  // help) all the same, and its reads, graph and haplotypes cross cores and malloc
  // arenas twice on the way. Where a task runs does not change what it makes.
  thread_coop* pool = context_->pool;
  if (assemble_qlen != 0 && pool && pool->worker_count() >= 2 && pool->has_idle()) {
    AssemblyTask* t = task.get();
    t->taken = std::make_shared<std::atomic<bool>>(false);
    t->future = submitTask(pool, [t, taken = t->taken] {
      if (!taken->exchange(true)) t->run();
    });
  }
  pendingTasks_.push_back(task.release());
}

void Vadeduzode::Engine::fetchFlank(Locus a, Locus b, std::string& out) {
  out.clear();
  if (!context_->reference || b <= a) return;
  out.resize(b - a);
  const int n = context_->reference->fetch(context_->shard.contig, a, b, &out[0]);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool Vadeduzode::Engine::fetchReference(Locus a, Locus b) {
  if (!context_->reference || b <= a) return false;
  int n = 0;
  {
    VD_TIMED(timer, "fetch_ref");
    refWindow.resize(b - a);
    n = context_->reference->fetch(context_->shard.contig, a, b, refWindow.data());
  }
  if (n <= 0) return false;
  refStart = a;
  refEnd = a + static_cast<Locus>(n);
  maskNonAcgt(refWindow.data(), n);
  return true;
}

bool Vadeduzode::Engine::givenSite(const VCFCache::Event& event, GivenSite& site, bool& changed) {
  const Locus p = static_cast<Locus>(event.start);
  const std::string ref = fieldText(event.refText());
  changed = false;
  givenRefDiffers_ = false;
  if (!normalizeGivenSite(p, ref, fieldText(event.altText()), site)) return false;
  if (site.alts.empty()) return true;
  if (context_->reference) {
    const Locus limit = p < kGivenShiftLimit ? 0 : p - kGivenShiftLimit;
    const Locus b = site.pos + static_cast<Locus>(site.ref.size());
    // A short look left first: most sites move a few bases or none.
    for (Locus reach = 64;; reach *= 4) {
      const Locus a = site.pos - limit <= reach ? limit : site.pos - reach;
      givenRef_.resize(b - a);
      const int n = context_->reference->fetch(context_->shard.contig, a, b, givenRef_.data());
      if (n != static_cast<int>(b - a)) break;
      for (char& c : givenRef_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // A REF that disagrees with the reference is called as written.
      if (std::string_view(givenRef_.data() + (site.pos - a), site.ref.size()) != site.ref) {
        givenRefDiffers_ = true;
        break;
      }
      GivenSite moved = site;
      leftAlignGivenSite(moved, givenRef_.data(), a);
      if (moved.pos > a || a == limit) {
        site = std::move(moved);
        break;
      }
    }
  }
  changed = site.pos != p || site.ref.size() != ref.size();
  return true;
}

bool Vadeduzode::Engine::fetchRegion(Locus a, Locus b, std::list<Read*>& reads) {
  if (!fetchReference(a, b)) return false;
  VD_TIMED(timer, "fetch_region");
  if (context_->cache) context_->cache->getReads(a, refEnd, read_flag_mask, reads);
  reads.remove_if([this](Read* r) { return outputSample(*r) < 0 || r->mapq < min_map_qual; });
  return true;
}

void Vadeduzode::Engine::calcRegion(AssemblyTask* task) {
  if (task->silent) {
    calcSilentRegion(task);
    return;
  }
  const Shard& shard = context_->shard;
  const bool gvcf = emitMode == kEmitGVCF;
  // A continuation region past the shard end leaves that stretch to the next shard.
  if (gvcf && task->gapRegion.start < task->gapRegion.end)
    calcGap(task->gapRegion.start, std::min(task->gapRegion.end, shard.end));
  if (task->state == 0) task->run();
  if (task->state != 1) throw std::logic_error(vd_->name() + ": task->state == 1");
  task->state = 2;
  const Interval& a = task->activeRegion;
  if (a.start >= a.end) return;
  refWindow.swap(task->refBases);
  refStart = task->extendedRegion.start;
  refEnd = task->extendedRegion.end;
  const Locus lo = a.start, hi = a.end;
  auto refSites = [&]() {
    VD_TIMED(timer, "calc_inactive");
    resizeSiteArrays(a.end - a.start);
    calcRefConfidence(a.start, a.end, a.start, task->extendedRegion.end, task->clips);
    if (lo < hi)
      addRefSites(lo, hi, &refWindow[lo - refStart], &siteDepth[lo - a.start],
                  &siteLikelihoods[static_cast<size_t>(lo - a.start) * (ploidy + 1)], ploidy);
  };
  if (task->haplotypes.empty()) {
    if (gvcf) refSites();
    return;
  }
  dbsnpEvents.clear();
  if (dbsnp) {
    VD_TIMED(timer, "fetch_db");
    dbsnp->fetch(task->callRegion.start, task->callRegion.end);
    dbsnp->getEvents(task->callRegion.start, task->callRegion.end, dbsnpEvents);
  }
  {
    VD_TIMED(timer, "calc_region");
    calcRegion(task->activeRegion, task->callRegion, task->readRegion, task->haplotypes, task->clips, task->reads,
               task->givenAlleles);
  }
  // A gVCF states every base once: what the region's calls and blocks left unstated
  // of the active region becomes reference sites (addRefSites skips what is covered).
  if (gvcf && lo < hi) {
    const Locus covered = block.end < block.start ? block.start : block.end;
    if (covered < hi) refSites();
  }
}

void Vadeduzode::Engine::resizeSiteArrays(size_t n) {
  const size_t S = std::max<size_t>(1, samples->size());
  if (n > capacity) {
    capacity = n;
    stride = capacity * static_cast<size_t>(rowWidth);
    siteLikelihoods.assign(S * stride, 0.0);
    siteDepth.assign(capacity, 0);
    siteExtension.assign(capacity, 0);
    siteActivity.assign(capacity, 0.0);
    return;
  }
  for (size_t s = 0; s < S; ++s)
    std::fill_n(siteLikelihoods.begin() + static_cast<std::ptrdiff_t>(s * stride), n * rowWidth, 0.0);
  std::fill_n(siteDepth.begin(), n, 0);
  std::fill_n(siteExtension.begin(), n, 0);
  std::fill_n(siteActivity.begin(), n, 0.0);
}

void Vadeduzode::Engine::detectActivity(Locus first, Locus last) {
  if (last <= first || !context_->reference) return;
  // Where the reference fetch below ends (it fails for an unknown contig and gives
  // nothing past the contig's end): a step without reads needs no bases.
  const FaiEntry* fai = context_->reference->entry(context_->shard.contig);
  if (!fai || first >= fai->length) return;
  const Locus e = std::min<Locus>(last, fai->length);
  std::vector<Read*>& reads = activityReads_;
  reads.clear();
  {
    VD_COMPUTE_TIMED(timer, "fetch");
    if (context_->cache) context_->cache->getReads(first, e, read_flag_mask, reads);
  }
  std::vector<Locus>& givenActive = givenActive_;
  givenActive.clear();
  if (given) {
    // Sites count where they are called (left-aligned), which may lie up to
    // kGivenShiftLimit bases before the record.
    std::vector<const VCFCache::Event*> events;
    given->fetch(start, e + kGivenShiftLimit);
    given->getEvents(first, e + kGivenShiftLimit, events);
    GivenSite site;
    bool changed = false;
    for (const VCFCache::Event* ev : events) {
      Locus p = static_cast<Locus>(ev->start);
      if (p < first || p >= e + kGivenShiftLimit || !passingFilter(ev->filterText())) continue;
      if (givenSite(*ev, site, changed)) p = site.pos;
      if (p < first || p >= e) continue;
      givenActive.push_back(p);
    }
  }
  if (reads.empty() && givenActive.empty()) {
    // No evidence and no given site: every position is inactive with depth 0, which
    // costs the stores nothing per position (reference without reads is most of some
    // genomes).
    VD_COMPUTE_TIMED(timer, "tracker");
    tracker_.addInactive(first, e);
    depthWindow_.addZeros(first, e);
    activitySeries_.addZeros(first, e);
    return;
  }
  resizeSiteArrays(last - first);
  int count = 0;
  {
    VD_TIMED(timer, "fetch_ref");
    refWindow.resize(last - first);
    count = context_->reference->fetch(context_->shard.contig, first, last, refWindow.data());
  }
  if (count <= 0) return;
  refStart = first;
  refEnd = e;
  {
    VD_COMPUTE_TIMED(timer, "calc");
    if (!reads.empty()) accumulateActivityEvidence(first, e, refWindow.data(), reads);
  }
  // Positions outside the traversal interval carry no evidence.
  const Interval* iv = context_->shard.interval;
  for (Locus p = first; p < e; ++p) {
    const bool inside = iv && p >= iv->start && p < iv->end;
    if (!inside) siteDepth[p - first] = 0;
  }
  {
    VD_COMPUTE_TIMED(timer, "active");
    if (!reads.empty()) computeActivity(first, e, siteActivity.data(), siteExtension.data());
  }
  for (const Locus p : givenActive) {
    siteActivity[p - first] = 1.0;
    siteExtension[p - first] = 0;
  }
  VD_COMPUTE_TIMED(timer, "tracker");
  tracker_.add(first, e, siteActivity.data(), siteExtension.data());
  depthWindow_.add(first, e, siteDepth.data());
  activitySeries_.add(first, e, siteActivity.data());
}

void Vadeduzode::Engine::accumulateActivityEvidence(Locus first, Locus end, const char* ref,
                                                    const std::vector<Read*>& reads) {
  const int G = rowWidth;
  const double* delRow = table_->row(QualLikelihoodTable::kActivityRow + 30);
  for (Read* r : reads) {
    const int s = outputSample(*r);
    if (s < 0 || r->mapq < min_map_qual) continue;
    double* rows = &siteLikelihoods[static_cast<size_t>(s) * stride];
    CigarCursor cur;
    beginCigarWalk(*r, cur, first, end, cigarkind::SNP | cigarkind::DEL);
    Locus d0 = std::max(first, r->pos), d1 = std::min(end, r->end);
    const bool pairedBothMapped = (r->flag & 0xd) == 1;
    const bool oppositeStrands = ((r->flag & bamflag::kReverse) != 0) != ((r->flag & bamflag::kMateReverse) != 0);
    if (r->isize != 0 && r->isize <= 100 && pairedBothMapped && oppositeStrands) {
      // Past the fragment's end the read runs into the adapter.
      if (r->isReverse()) {
        if (static_cast<int64_t>(r->matePos) + 1 < r->end) d0 = std::max<Locus>(d0, static_cast<Locus>(r->matePos));
      } else if (static_cast<int64_t>(r->matePos) + r->isize >= static_cast<int64_t>(r->pos)) {
        d1 = std::min<Locus>(d1, r->pos + static_cast<Locus>(std::abs(r->isize)));
      }
    }
    for (Locus p = d0; p < d1; ++p) ++siteDepth[p - first];
    int lead = 0, trail = 0;
    countClippedQuals(*r, lead, trail, 29);
    const int clipped = lead + trail;
    const char* bases = r->getBases();
    const uint8_t* quals = r->getQuals();
    const uint32_t edge = cigarkind::INS | cigarkind::DEL | cigarkind::SOFTCLIP;
    while (nextCigarEvent(*r, cur)) {
      if (cur.type == cigarkind::DEL) {
        if (min_base_qual > 29) continue;
        for (Locus p = cur.refStart; p < cur.refEnd; ++p) {
          double* row = rows + static_cast<size_t>(p - first) * G;
          for (int k = 0; k < G; ++k) row[k] += delRow[G - 1 - k];
          siteDepth[p - first] |= kNonRefFlag;
        }
        continue;
      }
      if (cur.type != cigarkind::SNP) continue;
      for (uint32_t o = cur.readStart; o < cur.readEnd; ++o) {
        const int q = quals ? quals[o] : 0;
        if (q <= min_base_qual) continue;
        const Locus p = cur.refStart + (o - cur.readStart);
        const bool firstBase = o == cur.readStart, lastBase = o + 1 == cur.readEnd;
        const bool afterEdge = firstBase && (cur.prevType & edge) && cur.prevType != cur.type;
        const bool beforeEdge = lastBase && (cur.nextType & edge) && cur.nextType != cur.type;
        const double* qr = table_->row(QualLikelihoodTable::kActivityRow + q);
        double* row = rows + static_cast<size_t>(p - first) * G;
        if (bases[o] == ref[p - first] && !afterEdge && !beforeEdge) {
          for (int k = 0; k < G; ++k) row[k] += qr[k];
          continue;
        }
        if ((afterEdge && cur.prevType == cigarkind::SOFTCLIP) || (beforeEdge && cur.nextType == cigarkind::SOFTCLIP)) {
          const int n = siteExtension[p - first];
          double& x = siteActivity[p - first];
          x += (clipped - x) / (n + 1);
          siteExtension[p - first] = n + 1;
        }
        for (int k = 0; k < G; ++k) row[k] += qr[G - 1 - k];
        siteDepth[p - first] |= kNonRefFlag;
      }
    }
  }
}

void Vadeduzode::Engine::computeActivity(Locus first, Locus end, double* activity, int* extension) {
  const double cc = std::min(callConf, 4.0), ec = std::min(emitConf, 4.0);
  const int G = rowWidth;
  const size_t S = samples->size();
  static const Allele kPlaceholderRef("N", 1);
  for (Locus p = first; p < end; ++p) {
    const size_t i = p - first;
    if (!(siteDepth[i] & kNonRefFlag) || S == 0) {
      siteDepth[i] &= ~kNonRefFlag;
      activity[i] = -0.0;
      extension[i] = 0;
      continue;
    }
    siteDepth[i] &= ~kNonRefFlag;
    bool any = false;
    for (size_t s = 0; s < S; ++s) {
      GenotypeLikelihoods& gl = sampleLikelihoods_[s];
      gl.gl.clear();
      const double* row = &siteLikelihoods[s * stride + i * G];
      if (row[0] == 0.0) continue;
      const double best = *std::max_element(row, row + G);
      gl.gl.resize(G);
      for (int k = 0; k < G; ++k) gl.gl[k] = std::round((row[k] - best) * -10.0) * -0.1;
      gl.ploidy = G - 1;
      any = true;
    }
    if (!any) {
      activity[i] = -0.0;
      extension[i] = 0;
      continue;
    }
    activityAlleles_.assign(1, kNonRefAllele);
    double qual = 0;
    const int n = calcAlleleCounts(kPlaceholderRef, activityAlleles_, sampleLikelihoods_, &qual, kEmitVariant, cc, ec,
                                   0, true);
    if (n > 0) {
      const double mean = siteActivity[i];
      activity[i] = 1.0 - std::pow(10.0, -qual / 10.0);
      extension[i] = mean > 6 ? static_cast<int>(mean) : 0;
    } else {
      activity[i] = -qual;
      extension[i] = 0;
    }
  }
}

void Vadeduzode::Engine::calcSilentRegion(AssemblyTask* task) {
  // Nothing of the call may leave the engine: no record, no block, no first-block mark,
  // no haplotype BAM record, no histogram count.
  const GQBlock savedFirst = firstBlock;
  AssemblyHistograms* const savedHistograms = histograms_;
  histograms_ = &silentHistograms_;
  silent_ = true;
  task->silent = false;
  try {
    calcRegion(task);
  } catch (...) {
    silent_ = false;
    histograms_ = savedHistograms;
    throw;
  }
  silent_ = false;
  histograms_ = savedHistograms;
  firstBlock = savedFirst;
  // What the region's records and blocks covered: this shard's bases begin after it.
  const Locus covered = block.end < block.start ? block.start : std::max(block.end, task->activeRegion.end);
  const Locus from = std::max(covered, task->activeRegion.end);
  block.lowGQ = block.highGQ = -1;
  block.minPL.clear();
  block.GQs.clear();
  block.DPs.clear();
  block.refBases.assign(1, from >= refStart && from < refEnd ? refWindow[from - refStart] : '.');
  block.start = from;
  block.end = task->activeRegion.start;
  if (from > lastRegionEnd_) lastRegionEnd_ = from;
}

Locus Vadeduzode::Engine::gapStop(Locus decided, bool final) const {
  const Locus end = context_->shard.end;
  if (final || decided >= end) return std::min(decided, end);
  // A gap stated up to a cell edge leaves the cell whole to the next step: a cell cut
  // at a step would fetch and clip its reads twice.
  return gapCellStart(decided);
}

Locus Vadeduzode::Engine::gapReadsFrom(Locus p) const {
  const Locus c = gapCellStart(p);
  return c < kRegionMargin ? 0 : c - kRegionMargin;
}

Locus Vadeduzode::Engine::gapCellStart(Locus p) const {
  const Locus cell = static_cast<Locus>(std::max(1, max_region_size));
  return p - p % cell;
}

Locus Vadeduzode::Engine::gapCellEnd(Locus p) const {
  const Locus cell = static_cast<Locus>(std::max(1, max_region_size));
  return static_cast<Locus>(std::min<uint64_t>(uint64_t(gapCellStart(p)) + cell, contigLength()));
}

void Vadeduzode::Engine::calcGap(Locus from, Locus to) {
  std::vector<Interval>& pieces = gapPieces_;
  pieces.clear();
  {
    // The gap inside the interval, cut at the cell edges.
    std::vector<Interval>& spans = gapSpans_;
    splitByIntervals(from, to, spans);
    for (const Interval& v : spans)
      for (Locus p = v.start; p < v.end;) {
        const Locus q = std::min(v.end, gapCellEnd(p));
        if (q <= p) break;  // past the contig end: nothing to state
        pieces.push_back(Interval{v.contig, p, q});
        p = q;
      }
  }
  if (pieces.empty()) return;
  const Locus a = pieces.front().start, b = pieces.back().end;
  const Locus ca = gapCellStart(a);
  const Locus pa = ca < kRegionMargin ? 0 : ca - kRegionMargin;
  const Locus pb = std::min<Locus>(gapCellEnd(b - 1) + kRegionMargin, contigLength());
  if (context_->reference && Vadeduzode::dbgLevel(context_->shard.contig, pa, pb) == 0) {
    // A piece that no read reaches makes an empty part (see calcInactive), and empty
    // parts side by side make what one part over them makes: a gap without reads is
    // called in one go, not a piece at a time.
    std::vector<Read*>& reads = activityReads_;
    reads.clear();
    if (context_->cache && pa < pb) {
      VD_COMPUTE_TIMED(timer, "fetch_region");
      context_->cache->getReads(pa, pb, read_flag_mask, reads);
    }
    bool any = false;
    for (const Read* r : reads) any = any || (outputSample(*r) >= 0 && r->mapq >= min_map_qual);
    if (!any) {
      calcEmptyPart(a, b);
      return;
    }
  }
  for (const Interval& p : pieces) calcInactive(p.start, p.end);
}

// Stretches without reads cost one block, whatever their length: reads decide which
// parts of [from, to) carry evidence, and only those go through the per-position model
// (the evidence at a position depends only on the reads over it, so the parts give what
// the whole would). A gap between reads shorter than this stays with the reads around it.
constexpr Locus kEmptyStretch = 65536;

void Vadeduzode::Engine::calcInactive(Locus from, Locus to) {
  if (to <= from) return;
  if (!context_->reference) {
    calcInactivePart(from, to);
    return;
  }
  // The positions each read can reach (with the margins the per-position model fetches
  // around them), merged: what lies between two of these parts is a stretch of at
  // least kEmptyStretch without evidence.
  struct Part {
    Locus start, end;
  };
  // Kept from gap to gap, as the reads are: a gap has a part per read before merging.
  thread_local std::vector<Part> parts;
  parts.clear();
  {
    const Locus ca = gapCellStart(from);
    const Locus pa = ca < kRegionMargin ? 0 : ca - kRegionMargin;
    const Locus pb = std::min<Locus>(gapCellEnd(to - 1) + kRegionMargin, contigLength());
    std::vector<Read*>& reads = activityReads_;
    reads.clear();
    if (context_->cache && pa < pb) {
      VD_COMPUTE_TIMED(timer, "fetch_region");
      context_->cache->getReads(pa, pb, read_flag_mask, reads);
    }
    for (const Read* r : reads) {
      if (outputSample(*r) < 0 || r->mapq < min_map_qual) continue;
      const Locus span = static_cast<Locus>(r->length) + kRegionMargin;
      const Locus a = std::max(from, r->pos < span ? 0 : r->pos - span);
      const Locus b = std::min<Locus>(to, r->end + span);
      if (a < b) parts.push_back({a, b});
    }
  }
  if (parts.empty()) {
    calcEmptyPart(from, to);
    return;
  }
  std::sort(parts.begin(), parts.end(), [](const Part& x, const Part& y) { return x.start < y.start; });
  size_t n = 0;
  for (const Part& p : parts) {
    if (n > 0 && p.start < parts[n - 1].end + kEmptyStretch)
      parts[n - 1].end = std::max(parts[n - 1].end, p.end);
    else
      parts[n++] = p;
  }
  parts.resize(n);
  // Short stretches at either end stay with the reads beside them.
  if (parts.front().start - from < kEmptyStretch) parts.front().start = from;
  if (to - parts.back().end < kEmptyStretch) parts.back().end = to;
  Locus at = from;
  for (const Part& p : parts) {
    if (at < p.start) calcEmptyPart(at, p.start);
    calcInactivePart(p.start, p.end);
    at = p.end;
  }
  if (at < to) calcEmptyPart(at, to);
}

void Vadeduzode::Engine::calcEmptyPart(Locus from, Locus to) {
  const Locus pa = from < kRegionMargin ? 0 : from - kRegionMargin;
  const Locus pb = std::min<Locus>(to + kRegionMargin, contigLength());
  if (Vadeduzode::dbgLevel(context_->shard.contig, pa, pb) > 0) {
    // The gap line of the debug listing, as every part prints it (no clips to list).
    std::lock_guard<std::mutex> lock(debugMutex());
    std::fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", context_->shard.contig, from + 1, to, context_->shard.contig, pa + 1,
                 pb);
  }
  VD_COMPUTE_TIMED(timer, "calc_inactive");
  addEmptySites(from, to, ploidy, [this](unsigned a, unsigned b, std::vector<char>& bases) {
    bases.assign(b - a, 'N');
    if (!context_->reference) return;
    const int n = context_->reference->fetch(context_->shard.contig, a, b, bases.data());
    maskNonAcgt(bases.data(), n);  // as fetchReference leaves them
  });
}

void Vadeduzode::Engine::calcInactivePart(Locus from, Locus to) {
  if (to <= from) return;
  // The reads come from the grid cell's padded window, not the part's: which reads and
  // mates are at hand decides the evidence (a read soft-clipped over a position from
  // past the part's margin, a mate that overlaps a read's far end), so a part cut at a
  // step or a shard edge takes what the uncut part would.
  const Locus ca = gapCellStart(from);
  const Locus pa = ca < kRegionMargin ? 0 : ca - kRegionMargin;
  const Locus pb = std::min<Locus>(gapCellEnd(to - 1) + kRegionMargin, contigLength());
  std::list<Read*> reads;
  if (!fetchRegion(pa, pb, reads)) {
    refStart = pa;
    refEnd = pb;
    refWindow.assign(pb - pa, 'N');
  }
  // The clips hold whole reads and the reference reaches past every read's end, so that
  // the evidence at a position depends only on those reads.
  Locus wa = pa, wb = pb;
  for (const Read* r : reads) {
    wa = std::min<Locus>(wa, r->pos < static_cast<Locus>(r->length) ? 0 : r->pos - static_cast<Locus>(r->length));
    wb = std::max<Locus>(wb, r->end + static_cast<Locus>(r->length));
  }
  wb = std::min(wb, contigLength());
  if ((wa < pa || wb > pb) && !fetchReference(wa, wb)) {
    wa = pa;
    wb = pb;
    if (!fetchReference(pa, pb)) {
      refStart = pa;
      refEnd = pb;
      refWindow.assign(pb - pa, 'N');
    }
  }
  std::vector<ReadClip> clips;
  {
    VD_TIMED(timer, "clip_region");
    makeReadClips(wa, wb, min_base_qual, reads, clips, clipMode);
    linkMateClips(clips);
  }
  // The debug line names the part with its own margins, as calcEmptyPart's does.
  const Locus da = from < kRegionMargin ? 0 : from - kRegionMargin;
  const Locus db = std::min<Locus>(to + kRegionMargin, contigLength());
  const int level = Vadeduzode::dbgLevel(context_->shard.contig, da, db);
  std::unique_lock<std::mutex> lock(debugMutex(), std::defer_lock);
  if (level > 0) {
    lock.lock();
    std::fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", context_->shard.contig, from + 1, to, context_->shard.contig, da + 1,
                 db);
    if (level & 2) dumpReadClips(clips);
  }
  VD_TIMED(timer, "calc_inactive");
  resizeSiteArrays(to - from);
  calcRefConfidence(from, to, from, refEnd, clips);
  addRefSites(from, to, &refWindow[from - refStart], siteDepth.data(), siteLikelihoods.data(), ploidy);
}

// Evidence of one aligned stretch [lo, hi) starting at read offset readOff.
void Vadeduzode::Engine::addStretch(const ReadClip& clip, const uint8_t* quals, Locus lo, Locus hi, int readOff,
                                    Locus base, Locus refLimit, double* rows, bool firstAfterIndel,
                                    bool lastBeforeIndel, int) {
  if (hi <= lo) return;
  Read* r = const_cast<Read*>(clip.read);
  const char* bases = r->getBases();
  const int n = static_cast<int>(hi - lo);
  const int G = ploidy + 1;
  const Locus limit = std::min(refLimit, refEnd);
  if (lo < refStart || hi > limit) return;
  informative_.resize(static_cast<size_t>(n));
  markIndelInformative(bases, quals, readOff, clip.eoff, refWindow.data(), static_cast<int>(lo - refStart),
                       static_cast<int>(limit - refStart), n, informative_.data());
  // Only the clip's own bases count; the arrays are taken as plain pointers so that the
  // row stores do not make the compiler reload them.
  const int t0 = std::max(0, clip.soff - readOff), t1 = std::min(n, clip.eoff - readOff);
  if (t1 <= t0) return;
  const int* informative = informative_.data();
  const char* read = bases + readOff;
  const uint8_t* q = quals + readOff;
  const char* ref = refWindow.data() + (lo - refStart);
  const size_t j0 = lo - base;
  int32_t* extension = siteExtension.data() + j0;
  int32_t* depth = siteDepth.data() + j0;
  double* row = rows + j0 * static_cast<size_t>(G);
  const QualLikelihoodTable& table = *table_;
  // One position; `forced` counts it as non-reference whatever its base, `extends`
  // lets an informative position count for the extension.
  auto visit = [&](int t, bool forced, bool extends) __attribute__((always_inline)) {
    if (extends) extension[t] += informative[t] == 0;
    const int qt = q[t];
    if (qt <= 6) return;
    const bool nonRef = forced || read[t] != ref[t];
    const double* qr = table.row(qt);
    double* r = row + static_cast<size_t>(t) * static_cast<size_t>(G);
    ++depth[t];
#if defined(__SSE2__)
    if (G == 3) {
      // The diploid row: genotypes 0 and 1 side by side, then 2.
      const __m128d terms = nonRef ? _mm_setr_pd(qr[2], qr[1]) : _mm_loadu_pd(qr);
      _mm_storeu_pd(r, _mm_add_pd(_mm_loadu_pd(r), terms));
      r[2] += nonRef ? qr[0] : qr[2];
      return;
    }
#endif
    if (nonRef)
      for (int k = 0; k < G; ++k) r[k] += qr[G - 1 - k];
    else
      for (int k = 0; k < G; ++k) r[k] += qr[k];
  };
  // The first base after an indel counts as non-reference; the last one before an
  // indel as well, and for no extension. Each position has its own row, so the order
  // in which they are visited changes nothing.
  int a0 = t0, a1 = t1;
  const bool lastInside = lastBeforeIndel && n - 1 < t1;
  if (lastInside) --a1;
  if (firstAfterIndel && a0 == 0 && a0 < a1) visit(a0++, true, true);
  for (int t = a0; t < a1; ++t) visit(t, false, true);
  if (lastInside) visit(n - 1, true, false);
}

void Vadeduzode::Engine::calcRefConfidence(Locus from, Locus to, Locus base, Locus refLimit,
                                           const std::vector<ReadClip>& clips) {
  const int G = ploidy + 1;
  const double* delRow = table_->row(30);
  std::vector<uint8_t> mateQuals;
  for (const ReadClip& clip : clips) {
    const Read& rd = *clip.read;
    const int s = outputSample(rd);
    if (s < 0 || clip.eoff - clip.soff <= 9 || rd.mapq < min_map_qual) continue;
    if (rd.combinedFlag() & likelihoodReadMask) continue;
    if (!(clip.sloc < to && from < clip.eloc)) continue;
    Read* r = const_cast<Read*>(clip.read);
    const uint8_t* rq = r->getQuals();
    if (!rq) continue;
    // Qualities indexed by read offset; a mate overlap adjusts the clip's part, in a
    // copy (the read's own serve as they are).
    const uint8_t* quals = rq;
    if (clip.mate) {
      qualBuffer_.assign(rq, rq + r->length);
      mateQuals.resize(static_cast<size_t>(clip.length()));
      const uint8_t* mq = clip.mateAdjustedQuals(mateQuals.data());
      std::copy(mq, mq + clip.length(), qualBuffer_.begin() + clip.soff);
      quals = qualBuffer_.data();
    }
    double* rows = &siteLikelihoods[static_cast<size_t>(s) * stride];
    const Locus lo = std::max(from, clip.sloc), hi = std::min(to, clip.eloc);
    if (hi <= rd.pos) {
      addStretch(clip, quals, lo, hi, clip.soff + static_cast<int>(lo - clip.sloc), base, refLimit, rows, false,
                 false, s);
      continue;
    }
    if (rd.end < lo) {
      addStretch(clip, quals, lo, hi, clip.eoff - static_cast<int>(clip.eloc - lo), base, refLimit, rows, false,
                 false, s);
      continue;
    }
    CigarCursor cur;
    beginCigarWalk(rd, cur, lo, hi, cigarkind::SNP | cigarkind::DEL | cigarkind::SOFTCLIP);
    const uint32_t indel = cigarkind::INS | cigarkind::DEL;
    bool aligned = false;
    while (nextCigarEvent(rd, cur)) {
      if (cur.type == cigarkind::DEL) {
        aligned = true;
        for (Locus p = cur.refStart; p < cur.refEnd; ++p) {
          double* row = rows + static_cast<size_t>(p - base) * G;
          for (int g = 0; g < G; ++g) row[g] += delRow[G - 1 - g];
          ++siteDepth[p - base];
        }
      } else if (cur.type == cigarkind::SOFTCLIP) {
        const Locus len = cur.readEnd - cur.readStart;
        if (!aligned && cur.refStart == rd.pos) {
          const Locus cs = rd.pos < len ? 0 : rd.pos - len;
          const Locus a = std::max(lo, cs), b = std::min(hi, rd.pos);
          if (a < b)
            addStretch(clip, quals, a, b, static_cast<int>(cur.readEnd) - static_cast<int>(rd.pos - a), base, refLimit,
                       rows, false, false, s);
        } else if (cur.refStart == rd.end) {
          const Locus a = std::max(lo, rd.end), b = std::min<Locus>(hi, rd.end + len);
          if (a < b)
            addStretch(clip, quals, a, b, static_cast<int>(cur.readStart + (a - rd.end)), base, refLimit, rows, false,
                       false, s);
        }
      } else if (cur.type == cigarkind::SNP) {
        aligned = true;
        const bool after = (cur.prevType & indel) && cur.prevType != cur.type &&
                           static_cast<int>(cur.readStart) != clip.soff;
        const bool before = (cur.nextType & indel) && cur.nextType != cur.type &&
                            static_cast<int>(cur.readEnd) != clip.eoff;
        addStretch(clip, quals, cur.refStart, cur.refEnd, static_cast<int>(cur.readStart), base, refLimit, rows,
                   after, before, s);
      }
    }
  }
  // Cap hom-ref confidence by what the indel-informative reads could have shown.
  const double* I = table_->row(QualLikelihoodTable::kIndelRow);
  for (Locus p = from; p < to; ++p) {
    const size_t j = p - base;
    double* row = &siteLikelihoods[j * G];
    if (row[0] == 0.0) continue;
    double v = INFINITY;
    for (int k = 1; k < G; ++k) {
      row[k] = std::min(row[k], row[0]);
      v = std::min(v, row[0] - row[k]);
    }
    const int m = std::min(siteExtension[j], 40);
    if (v > (I[0] - I[1]) * m)
      for (int k = 0; k < G; ++k) row[k] = I[k] * m;
  }
}

}  // namespace galvorin
