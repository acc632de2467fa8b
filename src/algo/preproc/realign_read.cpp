/*
 * Rewrites CIGARs and turns a read's new alignment into a BAM record. The free functions work on
 * plain CIGAR vectors, while the AlignedRead methods act on newPos and newCigar, which other code
 * fills in first. acceptMove then decides whether the change is kept, computeNM counts its edits,
 * and buildRecord writes the result, so nmCount has to be up to date by that last step. A newPos
 * of -1 means that no start has been set and the read's own position counts. The built record is
 * cached and belongs to the AlignedRead until it is released.
 */
#include "algo/preproc/realign_read.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>

#include "readdata/bam/read.h"

namespace galvorin {
namespace realign {

std::string formatCigar(const Cigar& cigar, bool star) {
  if (cigar.empty()) return star ? "*" : "";
  std::string s;
  // An element keeps its length in the upper 28 bits, so nine digits, one operation letter and the
  // terminator are the longest text written here.
  char buf[16];
  for (uint32_t c : cigar) {
    snprintf(buf, sizeof buf, "%u%c", cigarLen(c), cigarOpChar(c));
    s += buf;
  }
  return s;
}

void appendCigarOp(Cigar& cigar, uint32_t length, uint32_t op) {
  if (op == CIGAR_MATCH && !cigar.empty() && cigarOp(cigar.back()) == CIGAR_MATCH) {
    cigar.back() = cigarElement(cigarLen(cigar.back()) + length, CIGAR_MATCH);
    return;
  }
  cigar.push_back(cigarElement(length, op));
}

// Example: ref ACTTTG, read ACTTG, CIGAR 4M1D1M. The base before the deletion equals its last
// deleted base twice (T, T) and then differs (C against T), so shift is 2 and the result is
// 2M1D3M.
Cigar leftAlignCigar(const Cigar& cigar, const char* ref, int32_t refLength, const char* seq, int32_t ri, int32_t si) {
  int indels = 0;
  for (uint32_t c : cigar)
    if (cigarOp(c) == CIGAR_INS || cigarOp(c) == CIGAR_DEL) ++indels;
  if (indels != 1) return cigar;

  Cigar result, pending;
  // ri and si advance with what goes into result, so they keep pointing at the text where pending
  // begins.
  auto movePending = [&]() {
    for (uint32_t c : pending) {
      appendCigarOp(result, cigarLen(c), cigarOp(c));
      if (cigarConsumesRef(c)) ri += static_cast<int32_t>(cigarLen(c));
      if (cigarConsumesQuery(c)) si += static_cast<int32_t>(cigarLen(c));
    }
    pending.clear();
  };
  for (uint32_t c : cigar) {
    const uint32_t op = cigarOp(c);
    if (op != CIGAR_INS && op != CIGAR_DEL) {
      appendCigarOp(pending, cigarLen(c), op);
      continue;
    }
    pending.push_back(c);
    // The indel moves only when pending is exactly one aligned element plus the indel. With a clip
    // in front (5S10M2I) pending holds three elements and the indel stays where it is.
    if (pending.size() == 2 && isAlignedOp(cigarOp(pending[0])) && cigarLen(pending[0]) >= 1) {
      const int32_t m = static_cast<int32_t>(cigarLen(pending[0]));
      const int32_t length = static_cast<int32_t>(cigarLen(c));
      if (refLength >= m + length) {
        int32_t shift = 0;
        const int32_t rp = ri + m;
        if (op == CIGAR_INS) {
          // Each step left needs the base before the insertion to equal its last base and also the
          // reference, because that last inserted base then lies on this reference position.
          const int32_t sp = si + m;
          // A window cut short by the contig's end may not reach the insertion point.
          while (shift < m && rp - 1 - shift < refLength && seq[sp - 1 - shift] == seq[sp + length - 1 - shift] &&
                 seq[sp - 1 - shift] == ref[rp - 1 - shift])
            ++shift;
        } else {
          // A deletion may reach past the text on a short window: stop there.
          while (shift < m && rp + length - 1 - shift < refLength && ref[rp - 1 - shift] == ref[rp + length - 1 - shift])
            ++shift;
        }
        if (shift >= 1) {
          pending.clear();
          // When the shift uses up the whole element, no M is left in front and the result starts
          // with the indel; callers have to cope with that form.
          if (m > shift) pending.push_back(cigarElement(static_cast<uint32_t>(m - shift), CIGAR_MATCH));
          pending.push_back(c);
          pending.push_back(cigarElement(static_cast<uint32_t>(shift), CIGAR_MATCH));
        }
      }
    }
    movePending();
  }
  movePending();
  return result;
}

}  // namespace realign

using namespace realign;

AlignedRead::AlignedRead(Read* r, int32_t lead, int32_t trail)
    : read(r), leadClip(lead), trailClip(trail), realignedMappingQual(r->mapq) {}

AlignedRead::~AlignedRead() { bam_free(record); }

void AlignedRead::unclippedCigar() {
  newCigar.clear();
  int32_t i = 0;
  while (i < read->nCigar && isClipOp(cigarOp(read->cigar[i]))) ++i;
  // Zero-length elements cover nothing: left out, their neighbours of one kind joined.
  for (; i < read->nCigar && !isClipOp(cigarOp(read->cigar[i])); ++i) {
    const uint32_t e = read->cigar[i];
    if (cigarLen(e) == 0) continue;
    if (!newCigar.empty() && cigarOp(newCigar.back()) == cigarOp(e))
      newCigar.back() = cigarElement(cigarLen(newCigar.back()) + cigarLen(e), cigarOp(e));
    else
      newCigar.push_back(e);
  }
}

void AlignedRead::setCigarReclipped(const Cigar& c) {
  if (leadClip + trailClip == 0) {
    newCigar = c;
    return;
  }
  // Example: a read with 5S40M5S and c = 20M2I18M gets 5S20M2I18M5S. The middle run of the old
  // CIGAR is skipped, not copied.
  Cigar out;
  int32_t i = 0;
  while (i < read->nCigar && isClipOp(cigarOp(read->cigar[i]))) out.push_back(read->cigar[i++]);
  out.insert(out.end(), c.begin(), c.end());
  if (i < read->nCigar) {
    while (i < read->nCigar && !isClipOp(cigarOp(read->cigar[i]))) ++i;
    while (i < read->nCigar && isClipOp(cigarOp(read->cigar[i]))) out.push_back(read->cigar[i++]);
  }
  newCigar.swap(out);
}

void AlignedRead::computeNM(const char* window, int32_t windowLength, int32_t leftMostIndex) {
  if (newCigar.empty()) return;
  const char* bases = read->getBases();
  int64_t i = static_cast<int64_t>(newPos != -1 ? newPos : static_cast<int32_t>(read->pos)) - leftMostIndex;
  int32_t k = 0;
  int32_t mismatches = 0, inserted = 0, deleted = 0;
  for (size_t e = 0; e < newCigar.size(); ++e) {
    const uint32_t op = cigarOp(newCigar[e]);
    const int32_t length = static_cast<int32_t>(cigarLen(newCigar[e]));
    if (isAlignedOp(op)) {
      for (int32_t j = 0; j < length; ++j, ++i, ++k) {
        // A CIGAR longer than the read still moves i and k forward, but bases past the read's end
        // are not looked up.
        if (k >= read->length) continue;
        // Past the window's end nothing is known about the reference: not counted.
        if (i >= 0 && i < windowLength && bases[k] != window[i]) ++mismatches;
      }
    } else if (op == CIGAR_INS) {
      inserted += length;
      k += length;
    } else if (op == CIGAR_DEL) {
      i += length;
      // A deletion as first or last element shifts the reference index but adds no edits. An inner
      // one counts by length: 10M2D10M with one mismatch gives 3.
      if (e != 0 && e + 1 != newCigar.size()) deleted += length;
    } else if (op == CIGAR_SOFT_CLIP) {
      k += length;
    }
  }
  nmCount = mismatches + inserted + deleted;
}

namespace {
// The elements of a CIGAR without its zero-length ones, neighbours of one kind joined:
// two CIGARs that place a read alike compare equal this way.
Cigar withoutEmptyElements(const uint32_t* c, size_t n) {
  Cigar out;
  for (size_t i = 0; i < n; ++i) {
    if (cigarLen(c[i]) == 0) continue;
    if (!out.empty() && cigarOp(out.back()) == cigarOp(c[i]))
      out.back() = cigarElement(cigarLen(out.back()) + cigarLen(c[i]), cigarOp(c[i]));
    else
      out.push_back(c[i]);
  }
  return out;
}
}  // namespace

bool AlignedRead::acceptMove(int32_t allowance) {
  // A record cached by an earlier buildRecord would describe the alignment from before this
  // decision.
  bam_free(record);
  record = nullptr;
  if (newCigar.empty()) return false;
  if (newCigar.size() == static_cast<size_t>(read->nCigar) &&
      std::equal(newCigar.begin(), newCigar.end(), read->cigar))
    return false;
  // An unchanged CIGAR is refused even when newPos differs from the read's position.
  if (withoutEmptyElements(newCigar.data(), newCigar.size()) ==
      withoutEmptyElements(read->cigar, static_cast<size_t>(std::max(read->nCigar, 0))))
    return false;
  if (newPos == -1) {
    // buildRecord compares newPos with the read's position to decide about OP; left at -1, a read
    // that did not move would get that tag.
    newPos = static_cast<int32_t>(read->pos);
    return true;
  }
  return std::abs(static_cast<int64_t>(newPos) - static_cast<int64_t>(read->pos)) <= allowance;
}

namespace realign {
void replaceRecordCigar(bam1_t* r, const Cigar& cigar) {
  const int32_t oldCigarBytes = 4 * r->n_cigar;
  const uint8_t* tail = r->data + r->l_qname + oldCigarBytes;
  const int32_t tailBytes = r->dataLength - r->l_qname - oldCigarBytes;
  // The tail is copied out first because a longer CIGAR would overwrite it: going from one element
  // to three pushes it back by 8 bytes.
  std::string saved(reinterpret_cast<const char*>(tail), static_cast<size_t>(tailBytes));
  const int64_t need = int64_t(r->l_qname) + 4 * int64_t(cigar.size()) + tailBytes;
  if (!bam_reserve(r, need)) throw std::bad_alloc();
  r->n_cigar = static_cast<uint16_t>(cigar.size());
  if (!cigar.empty()) std::memcpy(r->cigar(), cigar.data(), 4 * cigar.size());
  std::memcpy(r->data + r->l_qname + 4 * cigar.size(), saved.data(), saved.size());
  r->dataLength = static_cast<int32_t>(need);
}
}  // namespace realign

bam1_t* AlignedRead::buildRecord(bool release) {
  if (!record) {
    auto* r = new bam1_t;
    read->toBam(*r);
    if (!newCigar.empty()) {
      const std::string oldCigar = read->cigarString();
      replaceRecordCigar(r, newCigar);
      if (newPos != -1) {
        r->pos = newPos;
        // The bin depends on both the start and the end, and the end follows from the CIGAR, so
        // this comes after both have been replaced.
        r->bin = bam_reg2bin(static_cast<uint32_t>(newPos), static_cast<uint32_t>(bam_ref_end(r)));
      }
      r->mapq = static_cast<uint8_t>(realignedMappingQual);
      // An existing OC is dropped first so that the record does not carry the tag twice.
      if (uint8_t* t = bam_find_tag(r, "OC")) bam_remove_tag(r, t);
      bam_append_tag(r, "OC", 'Z', static_cast<int>(oldCigar.size() + 1), oldCigar.c_str());
      if (newPos != static_cast<int32_t>(read->pos)) {
        if (uint8_t* t = bam_find_tag(r, "OP")) bam_remove_tag(r, t);
        // OP holds a 1-based position: a read stored at 99 gets 100.
        const int32_t op = static_cast<int32_t>(read->pos) + 1;
        bam_append_tag(r, "OP", 'i', 4, &op);
      }
      if (uint8_t* t = bam_find_tag(r, "MD")) bam_remove_tag(r, t);
      // NM is refreshed only on a record that already had it; up to 255 fits in one unsigned byte,
      // larger counts take four.
      if (uint8_t* t = bam_find_tag(r, "NM")) {
        bam_remove_tag(r, t);
        if (nmCount <= 255) {
          const uint8_t v = static_cast<uint8_t>(nmCount);
          bam_append_tag(r, "NM", 'C', 1, &v);
        } else {
          const int32_t v = nmCount;
          bam_append_tag(r, "NM", 'i', 4, &v);
        }
      }
    }
    record = r;
  }
  bam1_t* out = record;
  if (release) record = nullptr;
  return out;
}

std::string AlignedRead::line() const {
  char head[160];
  snprintf(head, sizeof head, "ns=%d mismatchScore=%d alignedScore=%d realignedMappingQual=%d\t",
           (newPos != -1 ? newPos : static_cast<int32_t>(read->pos)) + 1, mismatchScore, alignedScore,
           realignedMappingQual);
  std::string s = head;
  s += read->name;
  s += '\t';
  const char* bases = read->getBases();
  s.append(bases, static_cast<size_t>(read->length));
  s += '\t';
  for (int32_t i = 0; i < read->length; ++i) s += static_cast<char>(read->quals[i] + 33);
  s += '\t';
  s += newCigar.empty() ? read->cigarString() : formatCigar(newCigar);
  s += '\n';
  return s;
}

}  // namespace galvorin
