// The score-info file: what the first duplicate-marking pass knows about reads whose
// mate lies too far away for the second pass's read window, filed under the mate's
// position.
//
// It is a VCF-shaped text (so the indexed VCFCache serves it by position), one line
// per read, sorted by mate contig (merged-header order) and POS:
//
//   <mate contig> TAB <mate pos + 1> TAB * TAB * TAB * TAB * TAB * TAB
//   <fivePrime>;<end>;<score>;<flags>;<windowIndex>;<read name>
//
// fivePrime counts soft clips (it may be negative), end is the alignment end
// (exclusive), score the sum of base qualities >= 15, flags (extended << 16) | BAM
// flag, windowIndex only a tie-break. The name is everything after the fifth ';'.
// A ".gz" name gives BGZF with a .tbi index, any other name plain text with .idx.
#pragma once

#include <cstddef>
#include <cstdint>

namespace galvorin {

class Read;

// The five integers of one score-info line, in file order.
struct MateInfo {
  int32_t fivePrime = 0;
  int32_t end = 0;
  int32_t score = 0;
  int32_t flags = 0;
  int32_t windowIndex = 0;
};

// Default far-pair distance of both passes.
constexpr int32_t kDefaultPairStartDistance = 600;
// Longest read name a line may carry (the BAM limit); a longer one is a format error.
constexpr size_t kMaxScoreInfoName = 254;
// Qualities below this add nothing to a read's score.
constexpr int kScoreMinQual = 15;

// A pair is far when the mates lie on different placed contigs or, otherwise, when
// their positions (as signed 32-bit values) are at least `threshold` apart.
bool isFarPair(const Read& read, int32_t threshold);

// 0-based 5' position: position minus the leading soft clip for a forward read, end +
// trailing soft clip - 1 for a reverse one (clips counted only with softClips).
int32_t fivePrimePosition(const Read& read, bool softClips);

// Sum of the read's base qualities of at least kScoreMinQual.
int32_t readScore(const Read& read);

// Parses an INFO column "a;b;c;d;e;name" (NUL-terminated). An empty field is 0; digits
// accumulate with 32-bit wrap-around and read as signed; a field not closed by ';'
// before the end, or a name longer than kMaxScoreInfoName, makes it false. On success
// name/nameLength point into text.
bool parseScoreInfo(const char* text, MateInfo& info, const char*& name, size_t& nameLength);

// Lookup key of a name: h = h * 131 + (signed char)c over the bytes in 64-bit
// arithmetic, low 32 bits shifted left by one, OR-ed with the segment bit.
uint32_t scoreInfoNameKey(const char* name, size_t length, uint32_t segmentBit);
uint32_t scoreInfoNameKey(const char* name, uint32_t segmentBit);

}  // namespace galvorin
