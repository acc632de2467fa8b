/*
 * Scores reads against candidate sequences of one window and picks the candidate with the lowest
 * total. Candidates come from createConsensus (a known indel) or consensusFromRead (a read's own
 * indel). placeReadOnConsensus slides a read along a candidate without gaps, using mismatchCore
 * for the cost, and scoreConsensus decides whether the read takes that placement or keeps its
 * earlier score. findBestCon and findBestConCoop run this serially or on a pool and choose the
 * same winner. Text indexes are positions minus leftMostIndex.
 */
#include "algo/preproc/realign_consensus.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <stdexcept>

#include "base/coop.h"
#include "base/timers.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace realign {

std::string Consensus::line() const {
  char buf[64];
  std::string s = "Consensus(";
  snprintf(buf, sizeof buf, "%d:", start);
  s += buf;
  s += str;
  s += ':';
  s += formatCigar(cigar, true);
  snprintf(buf, sizeof buf, ":%d)", mismatchSum);
  s += buf;
  return s;
}

namespace {

// The score of n bases placed at text index `first` (may be negative or past the end).
inline int32_t mismatchCore(const char* bases, const uint8_t* quals, int32_t n, const char* t, int64_t textLength,
                            int64_t first, int32_t bound) {
  if (n <= 0) return 0;
  // Bases outside the text are overhang; the inside run [lo, hi) is compared
  // branch-free.
  const int64_t lo64 = std::max<int64_t>(0, -first), hi64 = std::min<int64_t>(n, textLength - first);
  // Both ends are clamped to [0, n], so a placement wholly outside becomes an empty run with full
  // overhang. With n = 10, first = -3 and a text of 100, lo is 3, hi is 10 and three bases
  // overhang.
  const int32_t lo = static_cast<int32_t>(std::min<int64_t>(lo64, n));
  const int32_t hi = static_cast<int32_t>(std::max<int64_t>(hi64, lo));
  const int32_t overhang = n - (hi - lo);
  int64_t sum = 0;
  // Negating counts (0 or 1) gives a mask that drops or keeps the quality. A pair with any byte
  // other than A, C, G or T costs nothing.
  auto cost = [&](int32_t k) -> int32_t {
    const uint8_t b = static_cast<uint8_t>(bases[k]), r = static_cast<uint8_t>(t[first + k]);
    const int32_t counts = (b != r) & (kRealignBaseCode[b] <= 3) & (kRealignBaseCode[r] <= 3);
    return quals[k] & -counts;
  };
  // The bound only decides whether a placement can beat the best one so far: any sum
  // above it says no, however far the scan went. So the run is scored in blocks of
  // sixteen bases (SSE2) or four, with the bound tested after each block.
  int32_t k = lo;
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8('A'), c = _mm_set1_epi8('C'), g = _mm_set1_epi8('G'), tt = _mm_set1_epi8('T');
  auto regular = [&](__m128i v) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, c)),
                        _mm_or_si128(_mm_cmpeq_epi8(v, g), _mm_cmpeq_epi8(v, tt)));
  };
  for (; k + 16 <= hi; k += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bases + k));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + first + k));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quals + k));
    const __m128i counted = _mm_andnot_si128(_mm_cmpeq_epi8(b, r), _mm_and_si128(regular(b), regular(r)));
    // Differences from zero add the masked qualities into one total per 8-byte half, at most 8 *
    // 255 = 2040, so the 16-bit extract of the upper half loses nothing.
    const __m128i sums = _mm_sad_epu8(_mm_and_si128(q, counted), _mm_setzero_si128());
    sum += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    // An early return is a partial sum without the overhang cost: it is certain to exceed bound,
    // but it is not the placement's score.
    if (sum > bound) return static_cast<int32_t>(sum);
  }
#endif
  for (; k + 4 <= hi; k += 4) {
    sum += cost(k) + cost(k + 1) + cost(k + 2) + cost(k + 3);
    if (sum > bound) return static_cast<int32_t>(sum);
  }
  for (; k < hi; ++k) sum += cost(k);
  sum += static_cast<int64_t>(overhang) * kOverhangPenalty;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

}  // namespace

int32_t computeMismatchScore(Read& read, const std::string& text, int32_t leftMostIndex, int32_t lead, int32_t trail,
                             int32_t offset, int32_t bound) {
  const int32_t n = read.length - lead - trail;
  if (n <= 0) return 0;
  return mismatchCore(read.getBases() + lead, read.quals + lead, n, text.data(), static_cast<int64_t>(text.size()),
                      static_cast<int64_t>(read.pos) + offset - leftMostIndex, bound);
}

int32_t computeAlignedScore(Read& read, const std::string& window, int32_t leftMostIndex) {
  const char* bases = read.getBases();
  int64_t ref = static_cast<int64_t>(read.pos) - leftMostIndex;
  int32_t k = 0;
  int32_t sum = 0;
  for (int32_t e = 0; e < read.nCigar; ++e) {
    const uint32_t c = read.cigar[e];
    const int32_t length = static_cast<int32_t>(cigarLen(c));
    if (isAlignedOp(cigarOp(c))) {
      // The j loop also stops at the stored bases if the CIGAR claims more. Bases outside the
      // window cost nothing here, unlike in mismatchCore, and an N against a letter does count.
      for (int32_t j = 0; j < length && k + j < read.length; ++j) {
        const int64_t i = ref + j;
        if (i >= 0 && i < static_cast<int64_t>(window.size()) && bases[k + j] != window[static_cast<size_t>(i)])
          sum += read.quals[k + j];
      }
    }
    if (cigarConsumesRef(c)) ref += length;
    if (cigarConsumesQuery(c)) k += length;
  }
  return sum;
}

Placement placeReadOnConsensus(const AlignedRead& a, const std::string& text, int32_t leftMostIndex) {
  Read& r = *a.read;
  Placement best;
  const int32_t n = r.length - a.leadClip - a.trailClip;
  if (n <= 0) return best;
  const char* bases = r.getBases() + a.leadClip;
  const uint8_t* quals = r.quals + a.leadClip;
  const int64_t textLength = static_cast<int64_t>(text.size());
  const int64_t at0 = static_cast<int64_t>(r.pos) - leftMostIndex;
  // Offset 0 is scored without an effective bound, so best.score starts exact; later cut-off
  // results lie above it and fail the strict comparison.
  best.score = mismatchCore(bases, quals, n, text.data(), textLength, at0, INT32_MAX);
  // Offsets from the text's start to the last placement inside it; ties keep the
  // earlier offset, offset 0 first.
  const int64_t lo = -at0, hi = lo + textLength - n;
  // With pos 105, leftMostIndex 100, 10 bases and a text of 50, offsets run from -5 to 35, which
  // is text index 0 to 40. A read longer than the text is tried at offset 0 only.
  for (int64_t off = lo; off <= hi && best.score != 0; ++off) {
    if (off == 0) continue;
    const int32_t s = mismatchCore(bases, quals, n, text.data(), textLength, at0 + off, best.score);
    if (s < best.score) {
      best.score = s;
      best.offset = static_cast<int32_t>(off);
    }
  }
  return best;
}

Consensus createConsensus(const std::string& window, int32_t leftMostIndex, int32_t eventStart, int32_t refLength,
                          const std::string& alt) {
  const int32_t a = static_cast<int32_t>(alt.size()), r = refLength;
  if (a == r) throw std::runtime_error("altLen == refLen in createConsensus");
  // The event must lie inside the window: i may not be negative, nor i + refLength pass the end,
  // or the CIGAR lengths below go wrong.
  const int32_t i = eventStart - leftMostIndex;
  const int32_t length = static_cast<int32_t>(window.size());
  Consensus c;
  c.str.assign(window, 0, static_cast<size_t>(i));
  c.str += alt;
  if (i + r < length) c.str.append(window, static_cast<size_t>(i + r), std::string::npos);
  // The shorter allele counts as matched and the difference becomes the indel. In a window of 100
  // with i = 10, REF length 1 and ALT length 4 give match 11, insertion 3, match 89, and a string
  // of 103.
  if (r < a) {
    c.cigar = {cigarElement(i + r, CIGAR_MATCH), cigarElement(a - r, CIGAR_INS), cigarElement(length - r - i, CIGAR_MATCH)};
  } else {
    c.cigar = {cigarElement(i + a, CIGAR_MATCH), cigarElement(r - a, CIGAR_DEL), cigarElement(length - r - i, CIGAR_MATCH)};
  }
  return c;
}

bool consensusFromRead(const std::string& window, int32_t leftMostIndex, const AlignedRead& a, Consensus& out) {
  Read& r = *a.read;
  const int64_t start = a.newPos != -1 ? a.newPos : static_cast<int64_t>(r.pos);
  if (start < leftMostIndex) return false;
  const int64_t length = static_cast<int64_t>(window.size());
  int64_t i = start - leftMostIndex;
  if (i > length) return false;
  Consensus c;
  c.start = static_cast<int32_t>(i);
  c.str.assign(window, 0, static_cast<size_t>(i));
  // Decoded on demand: the caller need not have looked at the bases before.
  const char* all = r.getBases();
  const char* bases = all ? all + a.leadClip : nullptr;
  int32_t k = 0, indels = 0;
  bool ok = true;
  for (uint32_t e : a.newCigar) {
    const uint32_t op = cigarOp(e);
    const int32_t len = static_cast<int32_t>(cigarLen(e));
    if (len == 0) continue;  // covers nothing, and is no indel
    // Matched stretches copy the window, not the read, so the read's mismatches stay out of the
    // consensus. A reference skip is copied too, but uses no read bases, so k stays.
    if (isAlignedOp(op) || op == CIGAR_REF_SKIP) {
      if (i + len > length) {
        ok = false;
      } else {
        c.str.append(window, static_cast<size_t>(i), static_cast<size_t>(len));
      }
      if (op != CIGAR_REF_SKIP) k += len;
      i += len;
      appendCigarOp(c.cigar, static_cast<uint32_t>(len), CIGAR_MATCH);
    } else if (op == CIGAR_INS) {
      for (int32_t j = 0; j < len; ++j) {
        const int32_t at = a.leadClip + k + j;
        if (!bases || at >= r.length || !isRegularBase(bases[k + j])) {
          ok = false;
          break;
        }
        c.str += bases[k + j];
      }
      k += len;
      ++indels;
      appendCigarOp(c.cigar, static_cast<uint32_t>(len), CIGAR_INS);
    } else if (op == CIGAR_DEL) {
      // Only the window index moves. From i = 10, match 5, deletion 2, match 5 copies [10, 15) and
      // [17, 22), and the tail starts at 22.
      i += len;
      ++indels;
      appendCigarOp(c.cigar, static_cast<uint32_t>(len), CIGAR_DEL);
    }
    if (!ok) return false;
  }
  if (!ok || indels != 1 || i > length) return false;
  c.str.append(window, static_cast<size_t>(i), std::string::npos);
  out = std::move(c);
  return true;
}

namespace {

// Scores one consensus; abandons it (false) once its partial sum passes best().
// fit(j, start) records a read that fits.
template <typename Best, typename Fit>
bool scoreConsensus(Consensus& c, const std::vector<std::unique_ptr<AlignedRead>>& altReads, int32_t leftMostIndex,
                    Best best, Fit fit) {
  int64_t sum = 0;
  c.mismatchSum = 0;
  for (size_t j = 0; j < altReads.size(); ++j) {
    const AlignedRead& a = *altReads[j];
    const Placement p = placeReadOnConsensus(a, c.str, leftMostIndex);
    int32_t contribution;
    // A read fits when its placement is no worse than alignedScore and strictly better than
    // mismatchScore. With 60 and 90 for these, a placement of 40 fits and adds 40, while one of 70
    // adds 90.
    if (p.score > a.alignedScore || p.score >= a.mismatchScore) {
      contribution = a.mismatchScore;
    } else {
      contribution = p.score;
      fit(static_cast<int32_t>(j), p.offset + static_cast<int32_t>(a.read->pos) - leftMostIndex);
    }
    // Duplicates add nothing to the sum, but their fit is already recorded, so they can appear
    // among the result's reads.
    if (!(a.read->flag & bamflag::kDuplicate)) sum += contribution;
    c.mismatchSum = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
    // An abandoned consensus is left with a partial mismatchSum, so callers must check the return
    // value before using it.
    if (c.mismatchSum > best()) return false;
  }
  return true;
}

}  // namespace

BestConsensus findBestCon(std::vector<Consensus>& consensuses,
                          const std::vector<std::unique_ptr<AlignedRead>>& altReads, int32_t leftMostIndex) {
  BestConsensus best;
  int32_t bestSum = INT32_MAX;
  std::vector<int32_t> reads, starts;
  for (size_t ci = 0; ci < consensuses.size(); ++ci) {
    reads.clear();
    starts.clear();
    const bool done = scoreConsensus(
        consensuses[ci], altReads, leftMostIndex, [&] { return bestSum; },
        [&](int32_t j, int32_t s) {
          reads.push_back(j);
          starts.push_back(s);
        });
    // The lists are copied only here because an abandoned consensus leaves them half filled. The
    // strict comparison keeps the earlier consensus on a tie.
    if (done && (best.index < 0 || consensuses[ci].mismatchSum < bestSum)) {
      best.index = static_cast<int32_t>(ci);
      bestSum = consensuses[ci].mismatchSum;
      best.reads = reads;
      best.starts = starts;
    }
  }
  return best;
}

BestConsensus findBestConCoop(std::vector<Consensus>& consensuses,
                              const std::vector<std::unique_ptr<AlignedRead>>& altReads, int32_t leftMostIndex,
                              int32_t chunkSize, thread_coop* pool) {
  static TimerStats* const chunkTimer = getTimerStats("cleanReads_findBestConChunk");
  const size_t nReads = altReads.size(), nCons = consensuses.size();
  if (nReads == 0 || !pool || chunkSize <= 0) return findBestCon(consensuses, altReads, leftMostIndex);
  std::vector<int32_t> table(nReads * nCons, kNoFit);
  std::vector<uint8_t> completed(nCons, 0);
  std::atomic<int32_t> shared(INT32_MAX);
  // chunkSize / nReads rounded up: 30 reads and a chunk of 100 give 129 / 30 = 4 consensuses, or
  // 120 placements, per task.
  const size_t perTask = (nReads + static_cast<size_t>(chunkSize) - 1) / nReads;
  std::vector<std::future<void>> futures;
  for (size_t first = 0; first < nCons; first += perTask) {
    const size_t last = std::min(nCons, first + perTask);
    thread_coop::task_type task([&, first, last] {
      ScopedTimer t(chunkTimer);
      for (size_t ci = first; ci < last; ++ci) {
        int32_t* row = &table[ci * nReads];
        // shared only goes down, so a stale relaxed load is at worst too high and costs extra
        // work. A consensus with the lowest sum never exceeds it and therefore completes in any
        // task order.
        const bool done = scoreConsensus(
            consensuses[ci], altReads, leftMostIndex, [&] { return shared.load(std::memory_order_relaxed); },
            [&](int32_t j, int32_t s) { row[j] = s; });
        if (!done) continue;
        completed[ci] = 1;
        int32_t seen = shared.load();
        while (consensuses[ci].mismatchSum < seen && !shared.compare_exchange_weak(seen, consensuses[ci].mismatchSum)) {
        }
      }
    });
    futures.push_back(task.get_future());
    pool->enqueue(std::move(task));
  }
  // The tasks refer to the locals above, so they must finish before the results are read or the
  // function returns.
  pool->wait_all(futures.begin(), futures.end());
  BestConsensus best;
  for (size_t ci = 0; ci < nCons; ++ci) {
    if (!completed[ci]) continue;
    // Scanning by index with a strict comparison gives ties to the lowest index, not to the task
    // that finished first.
    if (best.index < 0 || consensuses[ci].mismatchSum < consensuses[best.index].mismatchSum)
      best.index = static_cast<int32_t>(ci);
  }
  if (best.index >= 0) {
    const int32_t* row = &table[static_cast<size_t>(best.index) * nReads];
    for (size_t j = 0; j < nReads; ++j)
      if (row[j] != kNoFit) {
        best.reads.push_back(static_cast<int32_t>(j));
        best.starts.push_back(row[j]);
      }
  }
  return best;
}

}  // namespace realign
}  // namespace galvorin
