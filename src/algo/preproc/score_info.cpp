#include "algo/preproc/score_info.h"

#include <cstdlib>
#include <cstring>

#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/read.h"

namespace galvorin {

bool isFarPair(const Read& read, int32_t threshold) {
  if (read.tid != read.mateTid && read.tid >= 0 && read.mateTid >= 0) return true;
  // 64-bit difference: two signed 32-bit positions far apart must not overflow.
  const int64_t d = static_cast<int64_t>(static_cast<int32_t>(read.pos)) - static_cast<int64_t>(read.matePos);
  return (d < 0 ? -d : d) >= threshold;
}

int32_t fivePrimePosition(const Read& read, bool softClips) {
  int lead = 0, trail = 0;
  if (softClips) countClippedQuals(read, lead, trail, 0);
  if (read.flag & bamflag::kReverse)
    return static_cast<int32_t>(static_cast<uint32_t>(read.end) + static_cast<uint32_t>(trail) - 1u);
  return static_cast<int32_t>(static_cast<uint32_t>(read.pos) - static_cast<uint32_t>(lead));
}

int32_t readScore(const Read& read) {
  const uint8_t* q = const_cast<Read&>(read).getQuals();
  if (!q) return 0;
  uint32_t sum = 0;
  for (int32_t i = 0; i < read.length; ++i)
    if (q[i] >= kScoreMinQual) sum += q[i];
  return static_cast<int32_t>(sum);
}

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
    if (negative) v = 0u - v;
    *field = static_cast<int32_t>(v);
  }
  const size_t n = std::strlen(p);
  if (n > kMaxScoreInfoName) return false;
  name = p;
  nameLength = n;
  return true;
}

uint32_t scoreInfoNameKey(const char* name, size_t length, uint32_t segmentBit) {
  uint64_t h = 0;
  for (size_t i = 0; i < length; ++i)
    h = h * 131u + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(name[i])));
  return (static_cast<uint32_t>(h) << 1) | segmentBit;
}

uint32_t scoreInfoNameKey(const char* name, uint32_t segmentBit) {
  return scoreInfoNameKey(name, std::strlen(name), segmentBit);
}

}  // namespace galvorin
