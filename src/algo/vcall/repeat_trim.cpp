#include "algo/vcall/repeat_trim.h"

#include <algorithm>
#include <stdexcept>

#include "readdata/bam/read.h"

namespace galvorin {

namespace {
// Soft-masked (lower-case) reference bases count as their base.
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
}  // namespace

std::vector<RepeatStretch> findRepeatStretches(const char* ref, size_t n, Locus windowStart) {
  std::vector<RepeatStretch> out;
  size_t i = 0;
  while (i < n) {
    size_t j = i + 1;
    while (j < n && upper(ref[j]) == upper(ref[i])) ++j;
    if (j - i >= static_cast<size_t>(kMinRepeatRun)) {
      out.push_back(RepeatStretch{windowStart + static_cast<Locus>(i), windowStart + static_cast<Locus>(j)});
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

namespace {

// The mismatches of a fragment's bases over [lo, hi) against the window's reference:
// how many have a quality above the threshold, and the first and last of them (position
// and read offset). Leading soft-clipped bases sit just before the alignment start,
// trailing ones just after its end.
struct MismatchScan {
  int count = 0;
  Locus firstPos = 0, lastPos = 0;
  int32_t firstOff = 0, lastOff = 0;
};

MismatchScan scanMismatches(const ReadClip& clip, Locus lo, Locus hi, int qualThreshold, const std::vector<char>& ref,
                            Locus windowStart) {
  MismatchScan scan;
  Read* read = const_cast<Read*>(clip.read);
  const char* bases = read->getBases();
  const uint8_t* quals = read->getQuals();
  if (!bases || !quals || lo >= hi) return scan;
  const Locus windowEnd = windowStart + static_cast<Locus>(ref.size());
  auto visit = [&](int32_t off, int64_t pos) {
    if (off < clip.soff || off >= clip.eoff || pos < static_cast<int64_t>(lo) || pos >= static_cast<int64_t>(hi))
      return;
    const Locus p = static_cast<Locus>(pos);
    if (p < windowStart || p >= windowEnd) return;
    if (quals[off] <= qualThreshold || bases[off] == upper(ref[p - windowStart])) return;
    if (scan.count == 0) scan.firstPos = p, scan.firstOff = off;
    scan.lastPos = p, scan.lastOff = off;
    ++scan.count;
  };
  int32_t off = 0;
  int64_t pos = read->pos;
  bool aligned = false;
  for (int32_t i = 0; i < read->nCigar; ++i) {
    const uint32_t op = cigarOp(read->cigar[i]);
    const int32_t len = static_cast<int32_t>(cigarLen(read->cigar[i]));
    switch (op) {
      case CIGAR_SOFT_CLIP:
        // Before the first aligned base the clip ends at the alignment start; after it
        // the clip starts at the alignment end.
        for (int32_t t = 0; t < len; ++t) visit(off + t, aligned ? pos + t : pos - len + t);
        off += len;
        break;
      case CIGAR_MATCH:
      case CIGAR_EQUAL:
      case CIGAR_DIFF:
        aligned = true;
        for (int32_t t = 0; t < len; ++t) visit(off + t, pos + t);
        off += len;
        pos += len;
        break;
      case CIGAR_INS:
        off += len;
        break;
      case CIGAR_DEL:
      case CIGAR_REF_SKIP:
        aligned = true;
        pos += len;
        break;
      default:
        break;
    }
  }
  return scan;
}

bool anyCandidateIn(const std::vector<Locus>* candidates, int64_t lo, int64_t hi) {
  if (!candidates) return false;
  auto it = std::lower_bound(candidates->begin(), candidates->end(), static_cast<Locus>(std::max<int64_t>(lo, 0)));
  return it != candidates->end() && static_cast<int64_t>(*it) <= hi;
}

}  // namespace

void clipStrErrors(std::vector<ReadClip>& clips, int minMismatches, int qualThreshold, const std::vector<char>& ref,
                   Locus windowStart, const std::vector<Locus>* candidates) {
  const std::vector<RepeatStretch> stretches = findRepeatStretches(ref.data(), ref.size(), windowStart);
  if (stretches.empty()) return;
  bool startMoved = false;
  for (ReadClip& c : clips) {
    const bool reverse = c.read->isReverse();
    Locus os = 0, oe = 0;
    bool found = false;
    for (const RepeatStretch& r : stretches) {
      const Locus s = std::max(r.start, c.sloc), e = std::min(r.end, c.eloc);
      if (s >= e) continue;
      // Sequencing runs away from the read's start: a forward read is judged after the
      // last of equally long overlaps, a reverse read before the first.
      if (!found || (reverse ? e - s > oe - os : e - s >= oe - os)) {
        os = s, oe = e;
        found = true;
      }
    }
    if (!found) continue;
    if (!reverse) {
      const MismatchScan m = scanMismatches(c, oe, c.eloc, qualThreshold, ref, windowStart);
      if (m.count < minMismatches || anyCandidateIn(candidates, static_cast<int64_t>(m.firstPos) - 1, c.eloc))
        continue;
      c.eloc = m.firstPos;
      c.eoff = m.firstOff;
    } else {
      const MismatchScan m = scanMismatches(c, c.sloc, os, qualThreshold, ref, windowStart);
      if (m.count < minMismatches || anyCandidateIn(candidates, static_cast<int64_t>(c.sloc) - 1, m.lastPos))
        continue;
      startMoved = startMoved || m.lastPos != c.sloc;
      c.sloc = m.lastPos;
      c.soff = m.lastOff;
    }
    if (!(c.sloc <= c.eloc && c.soff <= c.eoff)) throw std::logic_error("c.sloc <= c.eloc && c.soff <= c.eoff");
  }
  if (startMoved) std::sort(clips.begin(), clips.end());
}

}  // namespace galvorin
