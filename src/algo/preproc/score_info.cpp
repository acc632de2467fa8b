/*
 * Computes the values a score-info line holds, reads such lines back, and builds and checks the
 * header record describing their input. isFarPair() tests a pair's distance, while
 * fivePrimePosition() and readScore() derive numbers from a read. On the way back parseScoreInfo()
 * splits a line into integers and a name, which scoreInfoNameKey() turns into a lookup key.
 * ScoreInfoReads::add() gathers the count and fingerprint that formatScoreInfoRecord() prints and
 * parseScoreInfoRecord() recovers.
 */
#include "algo/preproc/score_info.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/read.h"

namespace galvorin {

// If either mate has no contig, the distance alone decides. With threshold 600, positions 100 and
// 700 are far and 100 and 699 are not.
bool isFarPair(const Read& read, int32_t threshold) {
  if (read.tid != read.mateTid && read.tid >= 0 && read.mateTid >= 0) return true;
  // 64-bit difference: two signed 32-bit positions far apart must not overflow.
  const int64_t d = static_cast<int64_t>(static_cast<int32_t>(read.pos)) - static_cast<int64_t>(read.matePos);
  return (d < 0 ? -d : d) >= threshold;
}

// A forward read at 100 with 5 clipped bases gives 95, a reverse one ending at 200 with 3 gives
// 202. The unsigned arithmetic wraps, so position 2 with 5 clipped bases becomes -3 without signed
// overflow.
int32_t fivePrimePosition(const Read& read, bool softClips) {
  int lead = 0, trail = 0;
  if (softClips) countClippedQuals(read, lead, trail, 0);
  if (read.flag & bamflag::kReverse)
    return static_cast<int32_t>(static_cast<uint32_t>(read.end) + static_cast<uint32_t>(trail) - 1u);
  return static_cast<int32_t>(static_cast<uint32_t>(read.pos) - static_cast<uint32_t>(lead));
}

// A read without qualities scores 0. Qualities 14, 15 and 30 give 45, as 14 is below the minimum.
int32_t readScore(const Read& read) {
  const uint8_t* q = const_cast<Read&>(read).getQuals();
  if (!q) return 0;
  uint32_t sum = 0;
  for (int32_t i = 0; i < read.length; ++i)
    if (q[i] >= kScoreMinQual) sum += q[i];
  return static_cast<int32_t>(sum);
}

// Fields are stored as they are read, so a failure can leave info partly overwritten; name and
// nameLength change only on success.
bool parseScoreInfo(const char* text, MateInfo& info, const char*& name, size_t& nameLength) {
  int32_t* fields[5] = {&info.fivePrime, &info.end, &info.score, &info.flags, &info.windowIndex};
  const char* p = text;
  for (int32_t* field : fields) {
    if (*p == '\0') return false;
    bool negative = false;
    if (*p == '-') {
      negative = true;
      ++p;
    }
    // Unsigned: a long digit run wraps instead of overflowing a signed value.
    uint32_t v = 0;
    while (*p != ';') {
      if (*p == '\0') return false;
      v = v * 10u + static_cast<uint32_t>(static_cast<unsigned char>(*p) - '0');
      ++p;
    }
    ++p;
    // Negation in unsigned arithmetic: "-3" gives 4294967293, which reads as -3 once cast.
    if (negative) v = 0u - v;
    *field = static_cast<int32_t>(v);
  }
  const size_t n = std::strlen(p);
  if (n > kMaxScoreInfoName) return false;
  // A read name holds printable characters only: a control character (the CR of a
  // file with CRLF line ends, say) would make a name no read has.
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) < 0x21 || p[i] == 0x7f) return false;
  name = p;
  nameLength = n;
  return true;
}

// "AB" hashes to 65 * 131 + 66 = 8581, so its key is 17162, or 17163 with segment bit 1. Only 31
// hash bits remain, so different names can share a key. The signed char cast makes bytes above 127
// hash alike on every platform.
uint32_t scoreInfoNameKey(const char* name, size_t length, uint32_t segmentBit) {
  uint64_t h = 0;
  for (size_t i = 0; i < length; ++i)
    h = h * 131u + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(name[i])));
  return (static_cast<uint32_t>(h) << 1) | segmentBit;
}

uint32_t scoreInfoNameKey(const char* name, uint32_t segmentBit) {
  return scoreInfoNameKey(name, std::strlen(name), segmentBit);
}

void ScoreInfoReads::add(const Read& read) {
  // FNV-1a over the name, then the flag, contig and position mixed in (splitmix64).
  uint64_t h = 1469598103934665603ull;
  for (const char* c = read.name; c && *c; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  h ^= (static_cast<uint64_t>(read.flag) << 48) ^ (static_cast<uint64_t>(static_cast<uint32_t>(read.tid)) << 32) ^
       static_cast<uint64_t>(read.pos);
  h += 0x9e3779b97f4a7c15ull;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  h ^= h >> 31;
  ++reads;
  // A wrapping sum does not depend on read order, and unlike XOR it does not let two identical
  // reads cancel out.
  fingerprint += h;
}

std::string formatScoreInfoRecord(const ScoreInfoRecord& r) {
  char text[256];
  std::snprintf(text, sizeof text,
                "reads=%" PRIu64 ";fingerprint=%016" PRIx64 ";lines=%" PRIu64 ";reduce=%d;fixmate=%d;"
                "pair_start_dist_thr=%d",
                r.input.reads, r.input.fingerprint, r.lines, r.reduce ? 1 : 0, r.fixmate ? 1 : 0,
                static_cast<int>(r.pairStartDistThr));
  return text;
}

bool parseScoreInfoRecord(const char* text, ScoreInfoRecord& r) {
  unsigned long long reads = 0, fingerprint = 0, lines = 0;
  int reduce = 0, fixmate = 0, thr = 0, used = 0;
  // %n is not counted among the six conversions; it stores where matching stopped, so trailing
  // text is rejected. The record is filled only after this check.
  if (std::sscanf(text, "reads=%llu;fingerprint=%16llx;lines=%llu;reduce=%d;fixmate=%d;pair_start_dist_thr=%d%n",
                  &reads, &fingerprint, &lines, &reduce, &fixmate, &thr, &used) != 6 ||
      text[used] != '\0')
    return false;
  r.input.reads = reads;
  r.input.fingerprint = fingerprint;
  r.lines = lines;
  r.reduce = reduce;
  r.fixmate = fixmate;
  r.pairStartDistThr = thr;
  return true;
}

}  // namespace galvorin
