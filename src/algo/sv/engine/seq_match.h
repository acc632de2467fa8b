// Comparisons of packed breakpoint sequences (packed_seq.h) and of breakpoint texts.
//
// The match lengths compare 32 bases a step: the XOR of the two words, masked to the
// bases in play, is 0 where they agree, and its zero 2-bit groups at the low (forward)
// or high (backward) end give the first difference. A word of seq1 that is not aligned
// with seq2 is assembled from its two neighbours; a neighbour past the bases in play
// is never read.
//
// Positions are base offsets; seq1 positions count from base `off1` of its words.
// Pure functions: callable from any thread on shared sequences.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/sv/engine/packed_seq.h"

namespace galvorin {
namespace svengine {

// Equal bases comparing seq1[off1 + p1 + i] with seq2[p2 + i], i = 0, 1, ..., up to the
// first difference, at most n (0 when n <= 0).
int forwardMatchLength(const BASE_BIN_TYPE* seq1, int64_t off1, int64_t p1, const BASE_BIN_TYPE* seq2, int64_t p2,
                       int64_t n);
// The same backwards: seq1[off1 + p1 - i] against seq2[p2 - i]; never before offset 0.
int backwardMatchLength(const BASE_BIN_TYPE* seq1, int64_t off1, int64_t p1, const BASE_BIN_TYPE* seq2, int64_t p2,
                        int64_t n);

// True when the two sequences do NOT match with seq1 position x facing seq2 position
// x - shift: an overlap below minOverlap (or below 32), or a difference that leaves a
// flank on either side of the junction (junction1 in seq1, junction2 in seq2) shorter
// than minFlank. On a match fwdLen and bwdLen are the matched lengths after and before
// the junction.
bool checkPartialMatch2(const BASE_BIN_TYPE* seq1, int len1, int off1, const BASE_BIN_TYPE* seq2, int len2, int shift,
                        int& start1, int& start2, int& overlap, int minOverlap, int junction1, int junction2,
                        int minFlank, int& fwdLen, int& bwdLen);

// A packed sequence of n bases reverse-complemented word by word (RevCompTable16, 8
// bases a lookup): the words in reverse order, so the sequence starts at slot
// pad = 32 * words - n of the first word.
// The same into `out` (room for ceil(n / 32) words); returns the pad.
uint32_t reverseComplementInto(const BASE_BIN_TYPE* words, uint32_t n, BASE_BIN_TYPE* out);
std::vector<BASE_BIN_TYPE> reverseComplementWords(const BASE_BIN_TYPE* words, uint32_t n, uint32_t& pad);
// The k bases (k <= 32) from base `start` counted after `pad`, first in the low bits.
uint64_t kmerAt(const BASE_BIN_TYPE* words, uint32_t pad, uint32_t start, uint32_t k);
// Packed k-mer -> its start offsets in the sequence, ascending.
using KmerIndex = std::unordered_map<uint64_t, std::vector<uint32_t>>;
KmerIndex buildKmerIndex(const BASE_BIN_TYPE* words, uint32_t pad, uint32_t n, uint32_t k);

// Seed-and-extend of B's seed (its k bases at seedOff) into A (reverse-complemented
// words with their pad): per hit h of the seed in A, the match is extended forwards and
// backwards, must leave minFlank bases on both sides and minTotal in all, and the
// junction position is fixed up for A's side ('R' positions move by a negative offset;
// one that would reach 0 or below is tried with the forward flank cut to minFlank).
struct SeedMatch {
  int startA = 0, startB = 0, total = 0, bwdLen = 0, fwdLen = 0, offset = 0;
  int64_t position = 0;
};
// 0 on a match (the first hit that holds, in index order), 1 otherwise.
int seedAndExtend(const BASE_BIN_TYPE* a, uint32_t pad, int lenA, const BASE_BIN_TYPE* b, int lenB, uint64_t seed,
                  const KmerIndex& index, int seedOff, int k, int minTotal, int junctionA, int minFlank, char sideA,
                  int64_t position, SeedMatch& out);
// The bases inserted between the junctions: min(length, start + total - junction) bases
// from slot pad + junction, reverse-complemented into outA when flipA (into outB when
// flipB); both empty when length <= 0 or nothing lies past the junction.
void extractInsertedBases(int length, const BASE_BIN_TYPE* words, int start, int junction, int total, bool flipA,
                          bool flipB, std::string& outA, std::string& outB, uint32_t pad);

// Texts at a shift: start1 = max(shift, 0), start2 = max(-shift, 0), len = the
// overlap; true when they differ there (or do not overlap at all).
bool textsDifferAtShift(const std::string& text1, const std::string& text2, int shift, int& start1, int& start2,
                        int& len);
// count - i for the first i in (count - |text2|, count) at which text2 agrees with
// text1 at shift i; -1 when none. With count = |text1|: the longest suffix of text1,
// shorter than text2, that is a prefix of text2.
int suffixPrefixOverlap(const std::string& text1, const std::string& text2, int count);
// Whether two breakpoint texts with junction offsets j1, j2 agree at the expected
// shift j1 - j2 or at one near it (tried outwards, +i before -i); `shift` gets the
// first that agrees.
bool agreeNearShift(const std::string& t1, int j1, const std::string& t2, int j2, int* shift = nullptr);

}  // namespace svengine
}  // namespace galvorin
