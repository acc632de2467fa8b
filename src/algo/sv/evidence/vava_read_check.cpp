// The read check of a VAva consensus breakpoint: tumor reads that carry the clipped
// sequence through the breakpoint add support, a normal read that carries it drops
// the breakpoint, and partial matches are remembered for the final filter.
#include <algorithm>
#include <cstring>
#include <vector>

#include "algo/sv/evidence/vava_evidence.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace vava {

namespace {

struct Block {
  uint32_t refStart, refEnd, readOffset;
};

// Read offset of reference position p, or -1 when no aligned block holds it.
int64_t offsetOf(const std::vector<Block>& blocks, uint32_t p) {
  for (const Block& b : blocks)
    if (b.refStart <= p && p < b.refEnd) return int64_t(p - b.refStart) + b.readOffset;
  return -1;
}

// Equal clip bases next to the breakpoint in `bases` (clip compared backwards from
// offset o on side 0, forwards from o on side 1), and how many were compared.
uint32_t clipRun(const SoftClipStruct& rec, const char* bases, uint32_t length, uint32_t o, uint32_t& compared) {
  uint32_t k = 0;
  if (rec.side == 0) {
    compared = std::min(o, rec.clipLen);
    while (k < compared && bases[o - 1 - k] == rec.clip[rec.clipLen - 1 - k]) ++k;
  } else {
    compared = std::min(length - o, rec.clipLen);
    while (k < compared && bases[o + k] == rec.clip[k]) ++k;
  }
  return k;
}

}  // namespace

void checkBreakpoint(const std::vector<const Read*>& reads, SoftClipStruct& rec, const KeyBounds& bounds,
                     uint32_t m, int tumorIndex) {
  rec.status = 1;
  const uint32_t low = bounds.low[rec.side], high = bounds.high[rec.side];
  if (low >= high) return;
  const uint32_t P = rec.position;
  // The junction a normal read must not carry: the clip bases next to the breakpoint
  // and as many of the bases beside them in the clip's own read.
  const uint32_t w = std::min(rec.clipLen, m);
  uint32_t v = std::min(w, rec.anchoredLen);
  const char* junction;
  if (rec.side == 0) {
    const char* after = rec.clip + rec.clipLen;
    const char* readEnd = rec.readBases ? rec.readBases + rec.readLength : after + v;
    v = std::min<uint32_t>(v, static_cast<uint32_t>(std::max<std::ptrdiff_t>(readEnd - after, 0)));
    junction = rec.clip + (rec.clipLen - w);
  } else {
    const char* readStart = rec.readBases ? rec.readBases : rec.clip - v;
    v = std::min<uint32_t>(v, static_cast<uint32_t>(std::max<std::ptrdiff_t>(rec.clip - readStart, 0)));
    junction = rec.clip - v;
  }
  const size_t junctionLen = size_t(w) + v;

  std::vector<Block> blocks;
  for (const Read* read : reads) {
    if (read->end < low || read->pos > high) continue;
    blocks.clear();
    CigarCursor c;
    beginCigarWalk(*read, c, read->pos, read->end,
                   cigarkind::SNP | cigarkind::INS | cigarkind::DEL | cigarkind::SOFTCLIP);
    narrowToPair(*read, c);
    while (nextCigarEvent(*read, c))
      if (c.type == cigarkind::SNP) blocks.push_back({c.refStart, c.refEnd, c.readStart});
    if (blocks.empty()) continue;
    const char* bases = read->bases;
    const uint32_t length = static_cast<uint32_t>(std::max(read->length, 0));
    if (!bases) continue;
    // o: the read offset of the breakpoint, or -1 when the read does not span it.
    int64_t o = -1;
    if (rec.side == 0) {
      if (read->pos <= P && P < read->end) o = offsetOf(blocks, P);
      if (o <= 0) o = -1;
    } else if (read->pos < P && P <= read->end) {
      const int64_t q = offsetOf(blocks, P - 1);
      o = q >= 0 ? q + 1 : -1;
      if (o <= 0 || o >= int64_t(length)) o = -1;
    }
    const bool tumor = read->readGroup && read->readGroup->sampleIndex == tumorIndex;
    if (tumor) {
      if (o < 0) continue;
      const uint32_t at = static_cast<uint32_t>(o);
      if (rec.side == 0) {
        const uint32_t n = std::min(length - at, rec.anchoredLen);
        if (std::memcmp(bases + at, rec.anchored, n) != 0) continue;
      } else {
        const uint32_t n = std::min(at, rec.anchoredLen);
        if (std::memcmp(bases + (at - n), rec.anchored + (rec.anchoredLen - n), n) != 0) continue;
      }
      uint32_t compared = 0;
      const uint32_t k = clipRun(rec, bases, length, at, compared);
      if (k == compared && compared > 0) {
        ++rec.count;
        rec.mapqSum += read->mapq;
      } else if (k > 0) {
        rec.partialMatch = std::max(rec.partialMatch, k);
      }
      continue;
    }
    uint32_t k = 0;
    if (junctionLen > 0 && junctionLen <= length &&
        std::search(bases, bases + length, junction, junction + junctionLen) != bases + length) {
      k = w;
    } else if (o >= 0) {
      uint32_t compared = 0;
      k = clipRun(rec, bases, length, static_cast<uint32_t>(o), compared);
    }
    if (k == 0) continue;
    bool clippedHere;
    if (rec.side == 0) {
      clippedHere = blocks.front().refStart == P && blocks.front().readOffset > m;
    } else {
      const Block& b = blocks.back();
      const uint32_t after = b.readOffset + (b.refEnd - b.refStart);
      clippedHere = b.refEnd == P && length > after && length - after > m;
    }
    if (k >= m || k >= rec.supportedClipLen || clippedHere) {
      rec.status = 2;
      rec.count = 0;
      return;
    }
    rec.partialMatch = std::max(rec.partialMatch, k);
  }
}

}  // namespace vava
}  // namespace galvorin
