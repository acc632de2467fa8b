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

#include "algo/VAva/packed_seq.h"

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

// Texts at a shift: start1 = max(shift, 0), start2 = max(-shift, 0), len = the
// overlap; true when they differ there (or do not overlap at all).
bool textsDifferAtShift(const std::string& text1, const std::string& text2, int shift, int& start1, int& start2,
                        int& len);
// count - i for the first i in (count - |text2|, count) at which text2 agrees with
// text1 at shift i; -1 when none. With count = |text1|: the longest suffix of text1,
// shorter than text2, that is a prefix of text2.
int suffixPrefixOverlap(const std::string& text1, const std::string& text2, int count);
// Whether two breakpoint texts with junction offsets j1, j2 agree at the expected
// shift j1 - j2 or at one near it (tried outwards, +i before -i).
bool agreeNearShift(const std::string& t1, int j1, const std::string& t2, int j2);

}  // namespace svengine
}  // namespace galvorin
