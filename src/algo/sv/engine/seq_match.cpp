/*
 * Compares packed sequences and plain texts to decide whether two breakpoints agree around their
 * junctions. The packed tests rest on two scans that run outwards from a point, one forwards and
 * one backwards. Seeded matching looks a k-mer up in an index of reverse-complemented words and
 * extends its hits in turn with the same scans, carrying the pad of those words along as a base
 * offset. The text helpers slide one string over the other and compare bytes.
 */
#include "algo/sv/engine/seq_match.h"

#include <algorithm>
#include <cstring>

namespace galvorin {
namespace svengine {

namespace {

// `n` (1..32) bases from base offset p, the first in the lowest bits.
inline uint64_t basesAt(const BASE_BIN_TYPE* w, uint64_t p, uint32_t n) {
  // At p = 40, n = 30 the load takes 24 bases from word 1 and 6 from word 2, shifted up by 48
  // bits. Slot 0 skips the second read, where the shift would be an undefined 64. Bits above the n
  // bases are left in, so callers mask them.
  const uint64_t word = p >> 5;
  const uint32_t slot = static_cast<uint32_t>(p & 31);
  uint64_t v = w[word] >> (2 * slot);
  if (slot && slot + n > 32) v |= w[word + 1] << (64 - 2 * slot);
  return v;
}

// The full-word case is separate because shifting a 64-bit value by 64 is undefined; n = 3 gives
// 63.
inline uint64_t lowBases(uint32_t n) { return n >= 32 ? ~uint64_t(0) : (uint64_t(1) << (2 * n)) - 1; }

}  // namespace

int forwardMatchLength(const BASE_BIN_TYPE* seq1, int64_t off1, int64_t p1, const BASE_BIN_TYPE* seq2, int64_t p2,
                       int64_t n) {
  if (n <= 0 || off1 + p1 < 0 || p2 < 0) return 0;
  const uint64_t a0 = static_cast<uint64_t>(off1 + p1), b0 = static_cast<uint64_t>(p2);
  int64_t i = 0;
  while (i < n) {
    // Up to the next word boundary of seq2 first, then whole words.
    const uint32_t toBoundary = 32 - static_cast<uint32_t>((b0 + i) & 31);
    const uint32_t take = static_cast<uint32_t>(std::min<int64_t>(toBoundary, n - i));
    const uint64_t x = (basesAt(seq1, a0 + i, take) ^ basesAt(seq2, b0 + i, take)) & lowBases(take);
    // A base differs if either of its two bits does, so the lowest set bit is halved: bit 7 means
    // base 3 of this step. The builtin requires a nonzero x.
    if (x) return static_cast<int>(i + __builtin_ctzll(x) / 2);
    i += take;
  }
  return static_cast<int>(n);
}

int backwardMatchLength(const BASE_BIN_TYPE* seq1, int64_t off1, int64_t p1, const BASE_BIN_TYPE* seq2, int64_t p2,
                        int64_t n) {
  // Clamping n to the bases at or before both positions keeps the unsigned offsets below from
  // wrapping; a seq2 position of -1 gives 0.
  n = std::min({n, off1 + p1 + 1, p2 + 1});
  if (n <= 0) return 0;
  const int64_t a0 = off1 + p1, b0 = p2;
  int64_t i = 0;
  while (i < n) {
    // Back to the word start of seq2 first, then whole words.
    const uint32_t toBoundary = static_cast<uint32_t>((b0 - i) & 31) + 1;
    const uint32_t take = static_cast<uint32_t>(std::min<int64_t>(toBoundary, n - i));
    const uint64_t x = (basesAt(seq1, static_cast<uint64_t>(a0 - i - take + 1), take) ^
                        basesAt(seq2, static_cast<uint64_t>(b0 - i - take + 1), take)) &
                       lowBases(take);
    if (x) {
      // The base nearest the start sits in the top group, so equal bases are counted down from
      // there: take 5 with the highest difference in group 3 leaves 1 equal base.
      const uint32_t highest = static_cast<uint32_t>(63 - __builtin_clzll(x)) / 2;
      return static_cast<int>(i + (take - 1 - highest));
    }
    i += take;
  }
  return static_cast<int>(n);
}

bool checkPartialMatch2(const BASE_BIN_TYPE* seq1, int len1, int off1, const BASE_BIN_TYPE* seq2, int len2, int shift,
                        int& start1, int& start2, int& overlap, int minOverlap, int junction1, int junction2,
                        int minFlank, int& fwdLen, int& bwdLen) {
  // With lengths 100 and 90 and shift 20, seq1 position 20 faces seq2 position 0 and 80 bases
  // overlap. The early returns just below leave fwdLen and bwdLen unwritten.
  start1 = std::max(shift, 0);
  start2 = std::max(-shift, 0);
  overlap = std::min(len2 - start2, len1 - start1);
  if (overlap < minOverlap || start1 >= len1 || start2 >= len2) return true;
  // A caller's minimum below one word would make the word scans meaningless: no match
  // rather than an abort on data.
  if (overlap < BASE_PER_DATA) return true;
  fwdLen = bwdLen = 0;
  // o is seq2's junction in seq1 coordinates. When it falls at or before seq1's start, the forward
  // scan begins at seq1's first base, facing seq2 position -shift.
  int o = junction2 + shift, g, r;
  if (o < 1) {
    o = 0;
    g = -shift;
    r = std::min(len1, len2 + shift);
  } else {
    g = junction2;
    r = std::min(len1 - o, len2 - junction2);
  }
  fwdLen = forwardMatchLength(seq1, off1, o, seq2, g, r);
  // A difference after the junction already rules the pair out when the forward run or either side
  // of the overlap is shorter than minFlank, which saves the backward scan.
  if (r > 0 && fwdLen < r &&
      (fwdLen < minFlank || junction2 < minFlank + start2 || junction2 + minFlank > overlap + start2))
    return true;
  int back;
  if (o - 1 < len1)
    back = backwardMatchLength(seq1, off1, o - 1, seq2, g - 1, junction2 - start2);
  else
    back = backwardMatchLength(seq1, off1, len1 - 1, seq2, g + len1 - o - 1, g + len1 - o - start2);
  // The extra 1 is carried into the tests below: complete agreement gives overlap + 1, and bwdLen
  // <= minFlank means fewer than minFlank equal bases before the junction.
  bwdLen = back + 1;
  if (fwdLen + bwdLen == overlap + 1) {
    fwdLen = std::max(overlap + start1, junction1) - junction1;
    bwdLen = start1 <= junction1 ? junction1 - start1 : 0;
    return false;
  }
  return junction2 < minFlank + start2 || junction2 + minFlank > overlap + start2 || fwdLen < minFlank ||
         bwdLen <= minFlank || fwdLen + bwdLen < minOverlap;
}

uint32_t reverseComplementInto(const BASE_BIN_TYPE* words, uint32_t n, BASE_BIN_TYPE* out) {
  const uint32_t count = packedWords(n);
  // Unused zero slots at the end of the last word come out as T in the leading pad slots of the
  // result, so readers must add the pad; 40 bases give 2 words and a pad of 24. out must not be
  // the input, whose words are still read after out is written.
  for (uint32_t i = 0; i < count; ++i) {
    const BASE_BIN_TYPE w = words[count - 1 - i];
    out[i] = BASE_BIN_TYPE(RevCompTable16[w >> 48]) | BASE_BIN_TYPE(RevCompTable16[(w >> 32) & 0xffff]) << 16 |
             BASE_BIN_TYPE(RevCompTable16[(w >> 16) & 0xffff]) << 32 | BASE_BIN_TYPE(RevCompTable16[w & 0xffff]) << 48;
  }
  return count * BASE_PER_DATA - n;
}

std::vector<BASE_BIN_TYPE> reverseComplementWords(const BASE_BIN_TYPE* words, uint32_t n, uint32_t& pad) {
  std::vector<BASE_BIN_TYPE> out(packedWords(n));
  pad = reverseComplementInto(words, n, out.data());
  return out;
}

uint64_t kmerAt(const BASE_BIN_TYPE* words, uint32_t pad, uint32_t start, uint32_t k) {
  return basesAt(words, uint64_t(pad) + start, k) & lowBases(k);
}

KmerIndex buildKmerIndex(const BASE_BIN_TYPE* words, uint32_t pad, uint32_t n, uint32_t k) {
  KmerIndex index;
  if (k == 0 || k > 32) return index;
  for (uint32_t h = 0; h + k <= n; ++h) index[kmerAt(words, pad, h, k)].push_back(h);
  return index;
}

int seedAndExtend(const BASE_BIN_TYPE* a, uint32_t pad, int lenA, const BASE_BIN_TYPE* b, int lenB, uint64_t seed,
                  const KmerIndex& index, int seedOff, int k, int minTotal, int junctionA, int minFlank, char sideA,
                  int64_t position, SeedMatch& out) {
  if (lenB < minTotal) return 1;
  const auto hits = index.find(seed);
  if (hits == index.end()) return 1;
  const int half = k / 2;
  for (const uint32_t hit : hits->second) {
    const int h = static_cast<int>(hit);
    // The seed's middle is taken as the junction: k = 20, h = 30 and junctionA = 45 give offset
    // -5.
    int offset = half + h - junctionA;
    // Forwards from the end of the seed: A[t] against B[t + seedOff - h].
    const int t0 = h + k;
    const int limit = std::min(lenA, lenB + h - seedOff);
    const int fwdEqual = forwardMatchLength(a, pad, t0, b, seedOff + k, limit - t0);
    int fwdLen = t0 + fwdEqual - (half + h);
    if (fwdLen < minFlank) continue;
    // Backwards from before the seed.
    const int m = std::min(seedOff, h);
    const int backEqual = backwardMatchLength(a, pad, h - 1, b, seedOff - 1, m);
    int bwdLen = half + backEqual;
    if (bwdLen < minFlank) continue;
    const int total = bwdLen + fwdLen;
    if (total < minTotal) continue;
    int64_t pos = position;
    if (offset < 0) {
      if (sideA == 'L') {
        pos = position - offset;
      } else if (position + offset > 0) {
        pos = position + offset;
      } else {
        // Moving forward bases to the backward flank keeps the total unchanged and raises the
        // offset by the same amount.
        const int moved = fwdLen - minFlank;
        offset += moved;
        if (!(offset >= 0 || position + offset > 0)) continue;
        fwdLen = minFlank;
        bwdLen += moved;
        pos = position + offset;
      }
    }
    out.startA = h - backEqual;
    out.startB = seedOff - backEqual;
    out.total = total;
    out.bwdLen = bwdLen;
    out.fwdLen = fwdLen;
    out.offset = offset;
    out.position = pos;
    return 0;
  }
  return 1;
}

void extractInsertedBases(int length, const BASE_BIN_TYPE* words, int start, int junction, int total, bool flipA,
                          bool flipB, std::string& outA, std::string& outB, uint32_t pad) {
  outA.clear();
  outB.clear();
  // Start 5, total 60 and junction 50 leave 15 matched bases past the junction, so length 8 yields
  // 8 and length 20 yields 15.
  const int past = start + total - junction;
  if (length <= 0 || past <= 0) return;
  const uint32_t n = static_cast<uint32_t>(std::min(length, past));
  const uint64_t from = uint64_t(pad) + static_cast<uint64_t>(junction);
  const std::string plain = decodePacked(words, static_cast<uint32_t>(from / BASE_PER_DATA),
                                         static_cast<uint32_t>(from % BASE_PER_DATA), n);
  outA = flipA ? reverseComplement(plain) : plain;
  outB = flipB ? reverseComplement(plain) : plain;
}

bool textsDifferAtShift(const std::string& text1, const std::string& text2, int shift, int& start1, int& start2,
                        int& len) {
  start1 = std::max(shift, 0);
  start2 = std::max(-shift, 0);
  len = std::min(static_cast<int>(text2.size()) - start2, static_cast<int>(text1.size()) - start1);
  if (len < 0) return true;
  // Most shifts of unrelated texts differ at once; the first byte decides them without a call.
  if (len > 0 && text1[static_cast<size_t>(start1)] != text2[static_cast<size_t>(start2)]) return true;
  return std::memcmp(text1.data() + start1, text2.data() + start2, static_cast<size_t>(len)) != 0;
}

int suffixPrefixOverlap(const std::string& text1, const std::string& text2, int count) {
  int s1, s2, len;
  // Ascending shifts try the longest overlap first: GGACT and ACTTT with count 5 fail at shift 1
  // and agree at 2, giving 3.
  for (int i = count - static_cast<int>(text2.size()) + 1; i < count; ++i)
    if (!textsDifferAtShift(text1, text2, i, s1, s2, len)) return count - i;
  return -1;
}

bool agreeNearShift(const std::string& t1, int j1, const std::string& t2, int j2, int* shift) {
  const int l1 = static_cast<int>(t1.size()), l2 = static_cast<int>(t2.size());
  const int limit = std::max(std::min(j2, l1 - j1 - 1), std::min(j1, l2 - j2 - 1));
  const int upper = std::min(j1, l1 - j2 - 1), lower = -std::min(j2, l2 - j1 - 1);
  auto agrees = [&](int shift) {
    const bool inRange = shift >= 0 ? shift < upper : shift > lower;
    int s1, s2, len;
    return inRange && !textsDifferAtShift(t1, t2, shift, s1, s2, len);
  };
  // With j1 = 30 and j2 = 25 the shifts go 5, 6, 4, 7, 3. A shift outside the open range from
  // lower to upper is passed over without ending the search.
  for (int i = 0; i < limit; ++i) {
    for (int k = 0; k < (i > 0 ? 2 : 1); ++k) {
      const int s = k == 0 ? j1 - j2 + i : j1 - j2 - i;
      if (agrees(s)) {
        if (shift) *shift = s;
        return true;
      }
    }
  }
  return false;
}

}  // namespace svengine
}  // namespace galvorin
