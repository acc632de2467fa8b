/*
 * Parses, trims, composes and left-aligns CIGARs packed as a length above a four-bit op, and
 * derives a haplotype's CIGAR against its reference window. Both alignment routes pad the two
 * sequences, align them, reject a bad start and then share finishPadded, which trims the pad,
 * fills the reference span and left-aligns. The buffered route needs prepareAlignmentBuffer first,
 * with the same reference length and a haplotype length at least as large as those to come.
 * freeAlignmentBuffer ends the buffer's life.
 */
#include "algo/assembler/cigar_tools.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace galvorin {

namespace {

constexpr char kOps[] = "MIDNSHP=XB";

// A length sits above the low four bits, so adding len shifted by four extends the last element
// without touching its op. Zero and negative lengths are dropped, which lets callers pass a run
// that has shrunk to nothing.
void appendMerge(Cigar& c, uint32_t op, int64_t len) {
  if (len <= 0) return;
  if (!c.empty() && cigarOp(c.back()) == op)
    c.back() += uint32_t(len) << 4;
  else
    c.push_back(cigarElem(uint32_t(len), op));
}

bool aligned(uint32_t op) { return op == kCigarM || op == kCigarEq || op == kCigarX; }

}  // namespace

Cigar parseCigar(const std::string& text) {
  Cigar c;
  size_t i = 0;
  while (i < text.size()) {
    uint64_t n = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + uint64_t(text[i] - '0');
      if (n >= (uint64_t(1) << 28)) return {};  // beyond what an element holds
      ++i, ++digits;
    }
    if (!digits || n == 0 || i == text.size()) return {};
    const char* op = std::strchr(kOps, text[i]);
    // strchr also finds the terminator, so a NUL inside the text yields a pointer to the end of
    // kOps; the second test rejects it.
    if (!op || !*op) return {};
    ++i;
    appendMerge(c, uint32_t(op - kOps), int64_t(n));
  }
  return c;
}

std::string cigarText(const Cigar& c) {
  std::string s;
  for (uint32_t e : c) {
    s += std::to_string(cigarLen(e));
    s += cigarOp(e) < 10 ? kOps[cigarOp(e)] : '?';
  }
  return s;
}

void trimCigar(Cigar& c, int64_t start, int64_t end) {
  Cigar out;
  int64_t pos = 0;
  for (uint32_t e : c) {
    const uint32_t op = cigarOp(e);
    const int64_t n = cigarLen(e);
    if (op == kCigarN || op == kCigarH || op == kCigarP || op == kCigarB)
      throw std::runtime_error("Unsupported cigar operator in trimCigar");
    // Deletions consume no read base, so one that touches either edge of the window stays: 5M2D5M
    // trimmed to [0, 4] gives 5M2D, and trimmed to [5, 9] gives 2D5M.
    if (pos > end && op != kCigarD) break;
    if (op == kCigarD) {
      if (pos >= start && n > 0) appendMerge(out, op, n);
      continue;
    }
    const int64_t lo = std::max(pos, start), hi = std::min(pos + n - 1, end);
    if (hi >= lo) appendMerge(out, op, hi - lo + 1);
    pos += n;
  }
  c.swap(out);
}

// Finds the haplotype element that covers position a, then walks both CIGARs in step, with rl and
// hm the lengths left in the current elements. With a = 0, read 4M2D4M over hap 4M2I4M gives 8M,
// because the read deletes just the bases the haplotype inserts. A leading deletion is recognised
// by out being empty, hence the precondition on out.
int64_t composeCigars(const Cigar& read, const Cigar& hap, Cigar& out, int64_t a) {
  int64_t R = 0, b = 0;
  size_t hi = 0;
  int64_t hm = 0;  // remaining length of the current haplotype element
  for (; hi < hap.size(); ++hi) {
    const uint32_t op = cigarOp(hap[hi]);
    const int64_t n = cigarLen(hap[hi]);
    // For hap 10M2D10M and a = 12, the walk passes 10M and 2D with R = 12 and b = 10, then stops
    // in the last run with R = 14 and hm = 8. Inside an insertion R stays, since those bases have
    // no reference position.
    if (cigarConsumesRead(op) && b + n > a) {
      if (cigarConsumesRef(op)) R += a - b;
      hm = b + n - a;
      break;
    }
    if (cigarConsumesRef(op)) R += n;
    if (cigarConsumesRead(op)) b += n;
  }
  if (hi == hap.size()) {
    out = read;
    return R + (a - b);
  }
  int64_t offset = R;
  auto push = [&](uint32_t op, int64_t n) {
    if (op == kCigarD && out.empty()) {
      offset += n;  // a leading deletion moves the start instead
      return;
    }
    appendMerge(out, op, n);
  };
  size_t ri = 0;
  int64_t rl = read.empty() ? 0 : cigarLen(read[0]);
  while (ri < read.size() && hi < hap.size()) {
    const uint32_t r = cigarOp(read[ri]);
    const uint32_t h = cigarOp(hap[hi]);
    const int64_t k = std::min(rl, hm);
    bool nextRead = false, nextHap = false;
    if (r == kCigarI || r == kCigarS) {
      push(r, rl);
      nextRead = true;
    } else if (!aligned(r) && r != kCigarD) {
      nextRead = true;  // N, H, P, B of the read
    } else if (!aligned(h) && h != kCigarD && h != kCigarI && h != kCigarS) {
      nextHap = true;  // N, H, P, B of the haplotype
    } else if (h == kCigarD) {
      push(kCigarD, hm);
      nextHap = true;
    } else {
      // Both sides advance by k. Aligned on aligned is written as M even for = and X, aligned read
      // bases on inserted or clipped haplotype bases become an insertion, and a read deletion
      // there yields nothing.
      if (aligned(r)) push(aligned(h) ? kCigarM : kCigarI, k);
      else if (aligned(h)) push(kCigarD, k);  // read D over aligned haplotype bases
      rl -= k;
      hm -= k;
      nextRead = rl == 0;
      nextHap = hm == 0;
    }
    if (nextRead && ++ri < read.size()) rl = cigarLen(read[ri]);
    if (nextHap && ++hi < hap.size()) hm = cigarLen(hap[hi]);
  }
  if (ri < read.size()) {
    push(cigarOp(read[ri]), rl);
    for (++ri; ri < read.size(); ++ri) push(cigarOp(read[ri]), cigarLen(read[ri]));
  }
  return offset;
}

namespace {

// Left-aligns the indel of a segment [M p, I or D n]; any other shape stays.
void leftAlignIndel(Cigar& seg, const char* ref, int64_t refAvail, const char* read, int64_t readAvail, bool strict) {
  if (seg.size() != 2 || cigarOp(seg[0]) != kCigarM) return;
  const int64_t p = cigarLen(seg[0]);
  const uint32_t op = cigarOp(seg[1]);
  const int64_t n = cigarLen(seg[1]);
  if (p == 0 || (op != kCigarI && op != kCigarD)) return;
  // d counts the bases the indel can move left. A move is allowed while the base before the indel
  // equals the indel's last base, so the spelled sequence stays the same. For ref CAAAG and 3M1D,
  // d reaches 2 and the result is 1M1D2M.
  int64_t d = 0;
  if (op == kCigarD) {
    if (p + n > refAvail) return;
    while (d < p && ref[p - 1 - d] == ref[p - 1 - d + n]) ++d;
  } else {
    // An insertion compares read bases instead. With strict, the reference base must also equal
    // the read base that the move lays on it, so the shift stops at a mismatch.
    if (p + n > readAvail || p > refAvail) return;
    while (d < p && read[p - 1 - d] == read[p - 1 - d + n] && (!strict || ref[p - 1 - d] == read[p - 1 - d + n])) ++d;
  }
  if (d == 0) return;
  // [M p, X n] becomes [M p - d, X n, M d], the first element dropped when p = d.
  const uint32_t indel = seg[1];
  seg.clear();
  appendMerge(seg, kCigarM, p - d);
  seg.push_back(indel);
  appendMerge(seg, kCigarM, d);
}

void appendAll(Cigar& to, const Cigar& from) {
  for (uint32_t e : from) appendMerge(to, cigarOp(e), cigarLen(e));
}

}  // namespace

// Cuts the list after each insertion or deletion and aligns the pieces one by one, so an indel
// moves at most to the start of its own M run and never past the indel before it. A piece that
// holds a clip or another further op keeps its form. refPos and readPos locate the first element
// and advance by each finished piece.
void leftAlignCigarSequentially(const Cigar& in, const char* ref, int64_t refLen, const char* read, int64_t readLen,
                                int64_t refPos, int64_t readPos, Cigar& out, bool strict) {
  // Called once per realigned read: the scratch lists keep their storage.
  thread_local Cigar result, seg;
  result.clear();
  seg.clear();
  for (uint32_t e : in) {
    const uint32_t op = cigarOp(e);
    appendMerge(seg, op, cigarLen(e));
    if (op != kCigarI && op != kCigarD) continue;
    leftAlignIndel(seg, ref + refPos, refLen - refPos, read + readPos, readLen - readPos, strict);
    appendAll(result, seg);
    refPos += cigarRefLength(seg);
    readPos += cigarReadLength(seg);
    seg.clear();
  }
  appendAll(result, seg);
  out.assign(result.begin(), result.end());
  if (cigarRefLength(out) != cigarRefLength(in))
    throw std::runtime_error("leftAlignCigarSequentially failed for " + cigarText(in) + " " + cigarText(out));
}

namespace {

bool badStart(const SWResult& r, const Cigar& c) {
  if (r.alignment_offset > 0) return true;
  for (uint32_t e : c)
    if (cigarOp(e) == kCigarS) return true;
  return false;
}

// Steps shared by both variants once the padded alignment is in `out`: drop the pad on
// the haplotype side, complete the reference span, left-align.
bool finishPadded(const char* ref, int64_t refLen, const char* hap, int64_t hapLen, Cigar& out) {
  const int64_t P = int64_t(alignmentPad.size());
  trimCigar(out, P, P + hapLen - 1);
  const int64_t span = cigarRefLength(out);
  // A trimmed CIGAR over more reference than the window cannot be completed by a
  // deletion; it is no CIGAR of this window.
  if (span > refLen) return false;
  // A CIGAR that stops short is stretched to the window's end with a deletion: 90M in a window of
  // 100 becomes 90M10D before left-aligning.
  if (span < refLen) {
    if (!out.empty() && cigarOp(out.back()) == kCigarD)
      out.back() += uint32_t(refLen - span) << 4;
    else
      out.push_back(cigarElem(uint32_t(refLen - span), kCigarD));
  }
  Cigar la;
  leftAlignCigarSequentially(out, ref, refLen, hap, hapLen, 0, 0, la, false);
  out.swap(la);
  return true;
}

void checkWindow(int64_t refLen, int64_t hapLen) {
  const int64_t limit = std::numeric_limits<int32_t>::max() - 2 * int64_t(alignmentPad.size());
  if (refLen < 0 || hapLen < 0 || refLen > limit || hapLen > limit)
    throw std::invalid_argument("haplotype alignment: sequence lengths " + std::to_string(refLen) + " and " +
                                std::to_string(hapLen) + " are outside the aligner's range");
}

}  // namespace

bool calculateCigar(const char* ref, int64_t refLen, const char* hap, int64_t hapLen, Cigar& out) {
  checkWindow(refLen, hapLen);
  const std::string pr = alignmentPad + std::string(ref, refLen) + alignmentPad;
  const std::string ph = alignmentPad + std::string(hap, hapLen) + alignmentPad;
  out.clear();
  SWPairwiseAlignmentPrefix prefix;
  prefix.prefix_mode = 0;
  prefix.alter_path_1 = prefix.alter_path_2 = prefix.alter_path_3 = true;
  prefix.redo_on_flags = false;
  prefix.limit_prefix = true;
  SWResult r;
  r.cigar_out = &out;
  prefix.align(&r, pr.data(), int32_t(pr.size()), ph.data(), int32_t(ph.size()), &default_sw_weights);
  if (badStart(r, out)) return false;
  // One M run, or a single indel between two M runs, fits in three elements and is kept. A longer
  // result is discarded and the same padded pair is aligned again by the other aligner.
  if (out.size() > 3) {
    out.clear();
    SWResult r2;
    r2.cigar_out = &out;
    SWPairwiseAlignment sw(false, SOFTCLIP);
    sw.align(&r2, pr.data(), int32_t(pr.size()), ph.data(), int32_t(ph.size()), &default_sw_weights);
    if (badStart(r2, out)) return false;
  }
  return finishPadded(ref, refLen, hap, hapLen, out);
}

void prepareAlignmentBuffer(uint32_t& capacity, void*& buffer, int64_t refLen, int64_t hapLen, AlignmentBuffer& b) {
  checkWindow(refLen, hapLen);
  const int64_t P = int64_t(alignmentPad.size());
  const int64_t rows = refLen + 2 * P + 1, columns = hapLen + 2 * P + 1;
  const int64_t cells = rows * columns, w = std::max(rows, columns);
  // Eleven int32_t regions and one byte region per cell give 45, three int32_t regions of w
  // entries give 12, and the two padded copies take refLen + hapLen + 4 * P. A region added below
  // has to be counted here.
  const int64_t need = 12 * w + refLen + hapLen + 4 * P + 45 * cells;
  if (int64_t(capacity) < need) {
    const int64_t grown = need + need / 2;
    if (grown > int64_t(std::numeric_limits<uint32_t>::max()))
      throw std::runtime_error("haplotype alignment buffer of " + std::to_string(grown) + " bytes for a " +
                               std::to_string(refLen) + "-base window and " + std::to_string(hapLen) +
                               "-base haplotypes exceeds its 32-bit capacity");
    // The old contents are dropped, not copied. Pointer and capacity are reset before malloc, so
    // if it fails the caller holds an empty buffer and not a freed one.
    std::free(buffer);
    buffer = nullptr;
    capacity = 0;
    buffer = std::malloc(size_t(grown));  // malloc aligns for 8-byte words
    if (!buffer) throw std::bad_alloc();
    capacity = uint32_t(grown);
  }
  char* p = static_cast<char*>(buffer);
  auto ints = [&](int64_t n) {
    int32_t* r = reinterpret_cast<int32_t*>(p);
    p += n * 4;
    return r;
  };
  // The int32_t regions are carved before the byte regions, so they stay four-byte aligned
  // whatever the sequence lengths are.
  TwoSidedRegions& g = b.regions;
  g.hf = ints(cells);
  g.vf = ints(cells);
  g.joinScore = ints(cells);
  g.joinCand = ints(w);
  g.df = ints(cells);
  g.vfLen = ints(cells);
  g.hb = ints(cells);
  g.db = ints(cells);
  g.vb = ints(cells);
  g.vbLen = ints(cells);
  g.tieFlags = ints(cells);
  g.joinDir = ints(cells);
  g.joinCells = ints(w);
  g.joinCellDirs = ints(w);
  g.reached = reinterpret_cast<uint8_t*>(p);
  p += cells;
  g.paddedRef = p;
  p += refLen + 2 * P;
  g.paddedHap = p;
  b.rows = rows;
  b.columns = columns;
  // Cell (row k, column r) lies at r * rows + k. The loops set only cells along the borders; the
  // others keep what the memory held before.
  for (int64_t k = 0; k < rows; ++k) {
    g.vf[k] = kSwSentinel;
    g.vb[k] = -1000000000;
    g.vb[rows + k] = 0;
    g.hf[k] = g.hb[k] = g.db[k] = g.tieFlags[k] = 0;
  }
  for (int64_t r = 1; r < columns; ++r) g.hf[r * rows] = g.hb[r * rows] = 0;
  std::memset(g.reached, 0, size_t(cells));
}

void freeAlignmentBuffer(void*& buffer, uint32_t& capacity) {
  std::free(buffer);
  buffer = nullptr;
  capacity = 0;
}

bool calculateCigarBuffered(const char* ref, int64_t refLen, const char* hap, int64_t hapLen, Cigar& out,
                            int32_t keepRows, int32_t cutRow, int32_t backFrom, int32_t suffixRows,
                            const AlignmentBuffer& buf) {
  checkWindow(refLen, hapLen);
  out.clear();
  if (hapLen == 0) {
    if (refLen > 0) out.push_back(cigarElem(uint32_t(refLen), kCigarD));
    return true;
  }
  const int64_t P = int64_t(alignmentPad.size());
  // The reference length has to match exactly because it sets the stride; a shorter haplotype just
  // uses fewer columns.
  if (refLen + 2 * P + 1 != buf.rows || hapLen + 2 * P + 1 > buf.columns)
    throw std::invalid_argument("haplotype alignment buffer prepared for a " + std::to_string(buf.rows - 2 * P - 1) +
                                "-base window and haplotypes up to " + std::to_string(buf.columns - 2 * P - 1) +
                                " bases, not " + std::to_string(refLen) + " and " + std::to_string(hapLen));
  // The buffer parameter is const, but its regions are written through their pointers, so one
  // buffer serves one call at a time.
  const TwoSidedRegions& g = buf.regions;
  std::memcpy(g.paddedRef, alignmentPad.data(), P);
  std::memcpy(g.paddedRef + P, ref, refLen);
  std::memcpy(g.paddedRef + P + refLen, alignmentPad.data(), P);
  std::memcpy(g.paddedHap, alignmentPad.data(), P);
  std::memcpy(g.paddedHap + P, hap, hapLen);
  std::memcpy(g.paddedHap + P + hapLen, alignmentPad.data(), P);
  SWPairwiseAlignment sw(false, SOFTCLIP);
  SWResult r;
  r.cigar_out = &out;
  sw.alignTwoSided(&r, g.paddedRef, int32_t(refLen + 2 * P), g.paddedHap, int32_t(hapLen + 2 * P), &default_sw_weights,
                   g, keepRows, cutRow, backFrom, suffixRows);
  if (badStart(r, out)) return false;
  return finishPadded(ref, refLen, hap, hapLen, out);
}

}  // namespace galvorin
