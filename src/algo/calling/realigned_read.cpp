/*
 * Builds a read whose CIGAR is its own, either by cutting the source read's alignment to a clip or
 * by taking a new alignment to a haplotype. Both constructors copy the plain fields, fill
 * ownCigar_, call finish() to point the read at that CIGAR and at the clipped bases, and then set
 * pos and end. ownCigar_ must not change after finish(), because cigar points into it.
 */
#include "algo/calling/realigned_read.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "readdata/bam/merged_bam_header.h"

namespace galvorin {
namespace {

// BAM packing: the low four bits hold the operation and the length sits above them, so length 5
// with operation 4 gives 84.
uint32_t elem(int64_t len, uint32_t op) { return uint32_t(len) << 4 | op; }

bool consumesRefOp(uint32_t op) { return op == CIGAR_MATCH || op == CIGAR_DEL || op == CIGAR_REF_SKIP || op == CIGAR_EQUAL || op == CIGAR_DIFF; }
bool consumesReadOp(uint32_t op) {
  return op == CIGAR_MATCH || op == CIGAR_INS || op == CIGAR_SOFT_CLIP || op == CIGAR_EQUAL || op == CIGAR_DIFF;
}

int64_t overlap(int64_t a, int64_t b, int64_t c, int64_t d) { return std::max<int64_t>(0, std::min(b, d) - std::max(a, c)); }

}  // namespace

void RealignedRead::copyFields(const Read& r) {
  name = r.name;
  bases = r.bases;
  quals = r.quals;
  length = r.length;
  mapq = r.mapq;
  extFlags = r.extFlags;
  flag = r.flag;
  tid = r.tid;
  pos = r.pos;
  end = r.end;
  mateTid = r.mateTid;
  matePos = r.matePos;
  isize = r.isize;
  inputIndex = r.inputIndex;
  readGroup = r.readGroup;
}

// Must run while clip.soff is still the offset in the source read, since bases and quals are
// shifted by it.
void RealignedRead::finish(const ReadClip& clip, bool softclipEdgeInsertions) {
  if (softclipEdgeInsertions && !ownCigar_.empty()) {
    if (cigarOp(ownCigar_.back()) == CIGAR_INS) ownCigar_.back() = elem(cigarLen(ownCigar_.back()), CIGAR_SOFT_CLIP);
    if (cigarOp(ownCigar_.front()) == CIGAR_INS)
      ownCigar_.front() = elem(cigarLen(ownCigar_.front()), CIGAR_SOFT_CLIP);
  }
  cigar = ownCigar_.data();
  nCigar = int32_t(ownCigar_.size());
  // Bases of a record read from a BAM are decoded on first use.
  Read* source = const_cast<Read*>(clip.read);
  const char* b = source->getBases();
  const uint8_t* q = source->getQuals();
  bases = b ? const_cast<char*>(b) + clip.soff : nullptr;
  quals = q ? const_cast<uint8_t*>(q) + clip.soff : nullptr;
  length = clip.eoff - clip.soff;
}

RealignedRead::RealignedRead(const ReadClip& clip, bool softclipEdgeInsertions) {
  const Read& r = *clip.read;
  copyFields(r);
  const int64_t soff = clip.soff, eoff = clip.eoff, sloc = clip.sloc, eloc = clip.eloc;
  int64_t d = 0, e = r.pos;
  for (int32_t i = 0; i < r.nCigar; ++i) {
    uint32_t op = cigarOp(r.cigar[i]);
    const int64_t len = cigarLen(r.cigar[i]);
    int64_t rs = e, re = e;
    bool clipAsM = false;
    // For pos 100, 5S10M and a clip of [97,110) with soff 2, the soft clip spans 95 to 100 and
    // shares 3 bases with the clip: 3M, which merges with the 10M to 13M.
    if (op == CIGAR_SOFT_CLIP && i == 0 && sloc < e) {
      // The clip reaches left into the leading soft clip: that part is aligned.
      rs = e - len;
      clipAsM = true;
    } else if (op == CIGAR_SOFT_CLIP && i > 0 && e < eloc) {
      re = e + len;
      clipAsM = true;
    } else if (consumesRefOp(op)) {
      re = e + len;
    }
    const int64_t qs = d, qe = consumesReadOp(op) ? d + len : d;
    // Both ends must be passed: an insertion exactly at eloc lies past the reference span but can
    // still hold bases before eoff.
    if (rs >= eloc && d >= eoff) break;
    if (clipAsM) op = CIGAR_MATCH;
    if (re > sloc || qe > soff) {
      int64_t n = overlap(rs, re, sloc, eloc);
      // Insertions and remaining soft clips have no reference span, so their length is measured on
      // the read instead.
      if (n == 0) n = overlap(qs, qe, soff, eoff);
      if (n > 0) {
        if (!ownCigar_.empty() && cigarOp(ownCigar_.back()) == op)
          ownCigar_.back() = elem(cigarLen(ownCigar_.back()) + n, op);
        else
          ownCigar_.push_back(elem(n, op));
      }
    }
    // A leading clip aligned leftwards ends where the read's first aligned base is.
    if (clipAsM && i == 0) {
      // e unchanged: the clip lies before the read's position
    } else {
      e = re;
    }
    d = qe;
  }
  finish(clip, softclipEdgeInsertions);
  pos = Locus(sloc);
  end = Locus(eloc);
}

RealignedRead::RealignedRead(ReadClip& clip, Locus newStart, const std::vector<uint32_t>& newCigar,
                             int32_t index, bool softclipEdgeInsertions)
    : hapIndex(index) {
  copyFields(*clip.read);
  int64_t p = newStart, e = newStart, readBases = 0;
  for (uint32_t c : newCigar) {
    const uint32_t op = cigarOp(c);
    const int64_t len = cigarLen(c);
    // Only deletions before the first kept operation are dropped: newStart 200 with 3D10M gives
    // pos 203 and end 213.
    if (ownCigar_.empty() && op == CIGAR_DEL) {
      p += len;
      e += len;
      continue;
    }
    ownCigar_.push_back(c);
    if (consumesRefOp(op)) e += len;
    if (consumesReadOp(op)) readBases += len;
  }
  // Checked before clip is touched, so a throw leaves it as it was.
  if (readBases != int64_t(clip.eoff) - clip.soff)
    throw std::invalid_argument(std::string("realigned CIGAR of read ") + (name ? name : "") + " consumes " +
                                std::to_string(readBases) + " bases, its clip has " +
                                std::to_string(clip.eoff - clip.soff));
  finish(clip, softclipEdgeInsertions);
  pos = Locus(p);
  end = Locus(e);
  clip.sloc = pos;
  clip.eloc = end;
  // eoff is shortened while soff still has its old value: 5 and 105 become 0 and 100.
  clip.eoff = clip.eoff - clip.soff;
  clip.soff = 0;
}

RealignedRead::~RealignedRead() = default;

void RealignedRead::toBam(bam1_t& record) {
  Read::toBam(record);
  // The + 1 counts the terminating NUL, which a Z tag stores.
  if (readGroup && readGroup->id)
    bam_append_tag(&record, "RG", 'Z', int(std::strlen(readGroup->id)) + 1, readGroup->id);
}

}  // namespace galvorin
