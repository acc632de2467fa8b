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
//
// The header also records what the file was made from, one unstructured line
//
//   ##GalvorinScoreInfo=reads=<n>;fingerprint=<16 hex>;lines=<n>;reduce=<0|1>;
//     fixmate=<0|1>;pair_start_dist_thr=<n>
//
// (one line in the file): the placed reads the first pass walked, an order-free
// fingerprint of them, and the data lines it wrote, so that the second pass can tell
// a file of other reads, a cut or damaged file or a wrong index from the right one.
// Files written before the line existed have none; they are read unchecked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// The reads one pass walked: a count and a sum of per-read hashes (name, flag, contig,
// position), which neither the shard split nor the thread count changes.
struct ScoreInfoReads {
  uint64_t reads = 0;
  uint64_t fingerprint = 0;
  void add(const Read& read);
  ScoreInfoReads& operator+=(const ScoreInfoReads& o) {
    reads += o.reads;
    fingerprint += o.fingerprint;
    return *this;
  }
};

// The header record of a score-info file.
struct ScoreInfoRecord {
  ScoreInfoReads input;
  uint64_t lines = 0;
  int32_t reduce = 1;
  int32_t fixmate = 0;
  int32_t pairStartDistThr = 600;
};
constexpr const char* kScoreInfoRecordKey = "GalvorinScoreInfo";
std::string formatScoreInfoRecord(const ScoreInfoRecord& record);
// False for a text that is not a complete record.
bool parseScoreInfoRecord(const char* text, ScoreInfoRecord& record);

}  // namespace galvorin
