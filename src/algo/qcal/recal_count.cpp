// Counting one read: preparation (adaptor cut, clips, elements), known-site mask, error
// flags, BAQ spreading of errors and the accumulation into the count array.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "algo/qcal/align_qual_base.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace qcal {

namespace {

struct Element {
  int kind;
  int length;
  // Half-open reference range, then the index of the first read base; an insertion has refStart
  // equal to refEnd, and a deletion's readStart is the base that follows it.
  Locus refStart, refEnd;
  int readStart;
};

}  // namespace

// Walks the CIGAR once, trims each operation to the kept reference range [ks, ke), then derives
// clips, counted bases, element list and reference window from what remains. The unusable mark can
// be set after elements were already filled, so callers test it before using the other results.
PreparedRead AlignQualBase::prepareRead(const Read& read, Locus contigLength,
                                        std::vector<PreparedElement>* elements) const {
  PreparedRead pr;
  const int L = read.length;
  Locus ks = read.pos, ke = read.end;
  bool cutStart = false, cutEnd = false;
  const uint16_t f = read.flag;
  const bool fragment = read.isize != 0 && (f & bamflag::kPaired) && !(f & bamflag::kUnmapped) &&
                        !(f & bamflag::kMateUnmapped) && !(f & bamflag::kReverse) != !(f & bamflag::kMateReverse);
  if (fragment) {
    if (f & bamflag::kReverse) {
      // A reverse read is cut so that it does not reach left of its mate's start: a read over 100
      // to 200 with its mate at 120 keeps 120 to 200.
      if (read.end > static_cast<Locus>(read.matePos) + 1 && static_cast<Locus>(read.matePos) > ks) {
        ks = read.matePos;
        cutStart = true;
      }
    } else if (static_cast<int64_t>(read.isize) + read.matePos >= static_cast<int64_t>(read.pos)) {
      // A forward read ends at most |isize| bases after its start: from 100 with isize 80, an end
      // of 200 becomes 180.
      const Locus e = read.pos + std::abs(read.isize);
      if (e < ke) {
        ke = e;
        cutEnd = true;
      }
    }
  }

  thread_local std::vector<Element> list;
  list.clear();
  Locus r = read.pos;
  int q = 0;
  for (int i = 0; i < read.nCigar; ++i) {
    const uint32_t op = read.cigar[i] & 0xf;
    const int m = static_cast<int>(read.cigar[i] >> 4);
    switch (op) {
      case 0:
      case 7:
      case 8: {
        const Locus s = std::max(r, ks), e = std::min(r + m, ke);
        // Bases lost on the left move the read index too: 50 aligned bases from 100 with ks at 110
        // leave 40 bases starting at q + 10.
        if (s < e) list.push_back({kAligned, static_cast<int>(e - s), s, e, q + static_cast<int>(s - r)});
        r += m;
        q += m;
        break;
      }
      case 1: {
        // An insertion has no reference width, so on a cut edge it is left out, while on an uncut
        // edge it stays.
        const bool in = (cutStart ? r > ks : r >= ks) && (cutEnd ? r < ke : r <= ke);
        if (in && m > 0) list.push_back({kInsertion, m, r, r, q});
        q += m;
        break;
      }
      case 2: {
        const Locus s = std::max(r, ks), e = std::min(r + m, ke);
        if (s < e) list.push_back({kDeletion, static_cast<int>(e - s), s, e, q});
        r += m;
        break;
      }
      case 3:
        // Only the reference moves, so the next element no longer starts where the last one ended;
        // the loop that adds kGap below detects this and marks the read unusable.
        r += m;
        break;
      case 4:
        q += m;
        break;
      default:
        break;
    }
  }
  if (list.empty() || q != L) {
    pr.unusable = true;
    return pr;
  }
  // A deletion left at a cut end is dropped.
  if (cutEnd && list.size() > 1 && list.back().kind == kDeletion) list.pop_back();

  const int leadBases = list.front().readStart;
  const Element& lastEl = list.back();
  const int lastReadEnd = lastEl.readStart + (lastEl.kind == kDeletion ? 0 : lastEl.length);
  const int trailBases = L - lastReadEnd;
  int leadSoft = 0, trailSoft = 0;
  pr.countedLength = L;
  if (leadBases > 0) {
    pr.leadingClip = true;
    // Leading bases are a soft clip only if the alignment still begins at read.pos and nothing was
    // cut; then they stay counted and become an element. An uncut 5S95M gives leadSoft 5 and
    // countedOffset 0; cut 10 bases in, it gives countedOffset 15 and countedLength 85.
    if (list.front().refStart == read.pos && !cutStart)
      leadSoft = leadBases;
    else {
      pr.countedOffset = leadBases;
      pr.countedLength -= leadBases;
    }
  }
  if (trailBases > 0) {
    pr.trailingClip = true;
    if (cutEnd)
      pr.countedLength -= trailBases;
    else
      trailSoft = trailBases;
  }
  size_t firstIdx = 0;
  // With no soft clip before it, a leading deletion is noted and left out of the elements; if
  // nothing follows it, the read is unusable.
  if (leadSoft == 0 && list.front().kind == kDeletion) {
    pr.leadingDeletions = 1;
    firstIdx = 1;
  }
  if (firstIdx >= list.size()) {
    pr.unusable = true;
    return pr;
  }
  pr.alignedStart = list[firstIdx].refStart;
  pr.alignedEnd = list.back().refEnd;

  if (elements) elements->clear();
  int count = 0;
  auto add = [&](int kind, int length) {
    ++count;
    if (elements) elements->push_back({kind, length});
  };
  if (leadSoft) add(kSoftClip, leadSoft);
  Locus prevEnd = list[firstIdx].refStart;
  for (size_t i = firstIdx; i < list.size(); ++i) {
    if (list[i].refStart != prevEnd) {
      add(kGap, static_cast<int>(list[i].refStart - prevEnd));
      pr.unusable = true;
    }
    add(list[i].kind, list[i].length);
    prevEnd = list[i].refEnd;
  }
  if (trailSoft) add(kSoftClip, trailSoft);
  pr.elementCount = count;

  const Element& first = list[firstIdx];
  const int lead = (first.kind == kInsertion && !pr.leadingClip) ? first.length : 0;
  const int trail = (list.back().kind == kInsertion && !pr.trailingClip) ? list.back().length : 0;
  // The window adds three reference bases on each side plus the length of an unclipped edge
  // insertion: a start at 100 after a 2-base insertion gives 95. Comparing before subtracting
  // keeps the start from passing below 0.
  pr.windowStart = pr.alignedStart >= static_cast<Locus>(3 + lead) ? pr.alignedStart - 3 - lead : 0;
  pr.windowEnd = std::min<Locus>(pr.alignedEnd + 3 + trail, contigLength);
  return pr;
}

// Banded forward-backward alignment of the query inside the window. For each base, state receives
// the window column (from 0) shifted left by 2, with 1 added for an insertion, or -1 if no path
// has weight; qout receives the posterior as a quality. The work arrays belong to the object, so
// one object cannot serve two threads at once.
bool AlignQualBase::baqGlocal(const char* ref, int W, const char* query, const uint8_t* quals, int n, int32_t* state,
                              uint8_t* qout) {
  if (n <= 0 || W <= 0) return false;
  const double d = baq_.d, e = baq_.e;
  const double sM = 1.0 / (2 * n + 2), sI = sM;
  const double mMM = (1 - 2 * d) * (1 - sM), mMI = d * (1 - sM), mMD = mMI;
  const double mIM = (1 - e) * (1 - sI), mII = e * (1 - sI);
  const double mDM = 1 - e, mDD = e;
  const double kEI = 0.25;
  // The band must be at least |W - n| wide or the last row could not reach column W; W 110 and n
  // 100 force 10 or more.
  const int b = std::max(std::min(baq_.bw, std::max(W, n)), std::abs(W - n));
  const int width = 2 * b + 3;  // columns k - i + b + 1 in 1 .. 2b+1, padding on both sides
  const size_t cells = static_cast<size_t>(n + 2) * width * 3;
  if (fwd_.size() < cells) fwd_.resize(cells);
  if (bwd_.size() < cells) bwd_.resize(cells);
  if (scale_.size() < static_cast<size_t>(n + 2)) scale_.resize(n + 2);
  // The arrays only grow and keep values of earlier reads; neighbours just outside the band are
  // read below and must be zero.
  std::fill(fwd_.begin(), fwd_.begin() + cells, 0.0);
  std::fill(bwd_.begin(), bwd_.begin() + cells, 0.0);
  auto at = [width, b](std::vector<double>& m, int i, int k) -> double* {
    return m.data() + (static_cast<size_t>(i) * width + (k - i + b + 1)) * 3;
  };
  if (emitM_.size() < static_cast<size_t>(n)) {
    emitM_.resize(n);
    emitX_.resize(n);
    queryIdx_.resize(n);
  }
  if (refIdx_.size() < static_cast<size_t>(W)) refIdx_.resize(W);
  for (int i = 0; i < n; ++i) {
    const int qq = std::min<int>(quals[i], kMaxQualityIndex);
    emitM_[i] = baq_.emitMatch[qq];
    emitX_[i] = baq_.emitMismatch[qq];
    queryIdx_[i] = static_cast<uint8_t>(baseIndex[static_cast<uint8_t>(query[i])]);
  }
  for (int k = 0; k < W; ++k) refIdx_[k] = static_cast<uint8_t>(baseIndex[static_cast<uint8_t>(ref[k])]);
  const double* const eM = emitM_.data();
  const double* const eX = emitX_.data();
  const uint8_t* const qIdx = queryIdx_.data();
  const uint8_t* const rIdx = refIdx_.data();
  // Any base but A, C, G, T (index 4) emits 1 against everything.
  auto emit = [=](int i, int k) {
    const int rb = rIdx[k - 1], qb = qIdx[i - 1];
    if ((rb | qb) > 3) return 1.0;
    return rb == qb ? eM[i - 1] : eX[i - 1];
  };
  auto beg = [&](int i) { return std::max(1, i - b); };
  auto end = [&](int i) { return std::min(W, i + b); };

  // Forward, each row scaled to sum 1.
  {
    double sum = 0;
    for (int k = beg(1); k <= end(1); ++k) {
      double* c = at(fwd_, 1, k);
      c[0] = emit(1, k) * (1 - d) / W;
      c[1] = kEI * d / W;
      sum += c[0] + c[1];
    }
    scale_[1] = sum;
    for (int k = beg(1); k <= end(1); ++k) {
      double* c = at(fwd_, 1, k);
      c[0] /= sum;
      c[1] /= sum;
    }
  }
  for (int i = 2; i <= n; ++i) {
    double sum = 0;
    for (int k = beg(i); k <= end(i); ++k) {
      double* c = at(fwd_, i, k);
      const double* diag = at(fwd_, i - 1, k - 1);
      const double* up = at(fwd_, i - 1, k);
      // The left cell belongs to the row being filled and is not yet scaled, so columns go left to
      // right and scaling waits for the whole row.
      const double* left = at(fwd_, i, k - 1);
      c[0] = emit(i, k) * (mMM * diag[0] + mIM * diag[1] + mDM * diag[2]);
      c[1] = kEI * (mMI * up[0] + mII * up[1]);
      c[2] = mMD * left[0] + mDD * left[2];
      sum += c[0] + c[1] + c[2];
    }
    scale_[i] = sum;
    const double y = sum > 0 ? 1.0 / sum : 0.0;
    for (int k = beg(i); k <= end(i); ++k) {
      double* c = at(fwd_, i, k);
      c[0] *= y;
      c[1] *= y;
      c[2] *= y;
    }
  }
  // Backward; row i is scaled by the forward factor of row i + 1.
  for (int k = beg(n); k <= end(n); ++k) {
    double* c = at(bwd_, n, k);
    c[0] = sM;
    c[1] = sI;
  }
  for (int i = n - 1; i >= 1; --i) {
    const double y = scale_[i + 1] > 0 ? 1.0 / scale_[i + 1] : 0.0;
    for (int k = end(i); k >= beg(i); --k) {
      double* c = at(bwd_, i, k);
      const double* diag = at(bwd_, i + 1, k + 1);
      const double* down = at(bwd_, i + 1, k);
      const double* right = at(bwd_, i, k + 1);
      const double en = k < W ? emit(i + 1, k + 1) * diag[0] : 0.0;
      const double ins = kEI * down[1];
      // The forward pass never opens a deletion in the first row, so the backward
      // pass must not reach one from there either; otherwise the first base sees
      // deletion paths that have no forward weight and loses quality.
      c[0] = (mMM * en + mMI * ins) * y + (i == 1 ? 0.0 : mMD * right[2]);
      c[1] = (mIM * en + mII * ins) * y;
      c[2] = mDM * en * y + mDD * right[2];
    }
  }
  // Posterior decoding.
  for (int i = 1; i <= n; ++i) {
    // The scale factors are common to a row and cancel in best / sum. Deletions consume no base,
    // so only match and insertion compete.
    double best = 0, sum = 0;
    int bestState = -1;
    for (int k = beg(i); k <= end(i); ++k) {
      const double* fc = at(fwd_, i, k);
      const double* bc = at(bwd_, i, k);
      const double zm = fc[0] * bc[0], zi = fc[1] * bc[1];
      if (zm > best) best = zm, bestState = (k - 1) << 2;
      if (zi > best) best = zi, bestState = ((k - 1) << 2) | 1;
      sum += zm + zi;
    }
    state[i - 1] = bestState;
    int qv;
    if (bestState < 0 || !(sum > 0)) {
      qv = 0;
    } else {
      // -4.343 * ln(x) is -10 * log10(x), and 0.499 rounds: a rest of 0.001 gives about 30.499, so
      // 30. A rest of 0 takes the large value and ends as 99.
      const double rest = 1.0 - best / sum;
      const double v = rest > 0 ? -4.343 * std::log(rest) + 0.499 : 1e9;
      qv = v > 1e6 ? 1000000 : static_cast<int>(v);
    }
    if (qv > 100)
      qv = 99;
    else if (qv < baq_.minBaq)
      qv = baq_.minBaq;
    qout[i - 1] = static_cast<uint8_t>(qv);
  }
  return true;
}

// Each run of bases with non-zero delta, widened by one base on each side, shares its flags
// evenly. With delta 0 0 5 3 0 0 and a flag at index 3, indexes 1 to 4 each get 0.25. Averages
// come from the flags, not from the weights, so a single base between two runs takes the value of
// the later one.
void spreadErrorWeights(const int* delta, const int32_t* const errFlags[3], int n, double* const weights[3]) {
  for (int ev = 0; ev < kEvents; ++ev)
    for (int i = 0; i < n; ++i) weights[ev][i] = errFlags[ev][i];
  for (int s = 0; s < n;) {
    if (delta[s] == 0) {
      ++s;
      continue;
    }
    int t = s;
    while (t + 1 < n && delta[t + 1] != 0) ++t;
    const int from = std::max(s - 1, 0);
    const int to = t + 1 < n ? t + 1 : t;
    for (int ev = 0; ev < kEvents; ++ev) {
      double sum = 0;
      for (int i = from; i <= to; ++i) sum += errFlags[ev][i];
      const double w = sum / (to - from + 1);
      for (int i = from; i <= to; ++i) weights[ev][i] = w;
    }
    s = t + 1;
  }
}

// Sets delta to the drop from base quality to its alignment-adjusted quality, then hands it to
// spreadErrorWeights. A false result makes countRead drop the whole read.
bool AlignQualBase::fractionalErrors(const char* bases, const uint8_t* quals, int n, const int32_t* const errFlags[3],
                                     const std::vector<PreparedElement>& elements, const char* window, int W,
                                     int offset, bool unusable, double* const weights[3]) {
  if (unusable || n == 0) return false;
  if (n == 1) {
    fprintf(stderr, "Warning: query length is 1. Skip this read\n");
    return false;
  }
  if (state_.size() < static_cast<size_t>(n)) state_.resize(n);
  if (baqQ_.size() < static_cast<size_t>(n)) baqQ_.resize(n);
  if (delta_.size() < static_cast<size_t>(n)) delta_.resize(n);
  if (!baqGlocal(window, W, bases, quals, n, state_.data(), baqQ_.data())) return false;

  int p = 0, r = 0;
  for (const PreparedElement& el : elements) {
    const int m = el.length;
    if (el.kind == kAligned) {
      for (int j = 0; j < m && p + j < n; ++j) {
        const int expected = offset + r + j;
        const int bq = quals[p + j];
        // The decoded state has to be a match at the very column the CIGAR gives: with offset 3
        // and r + j = 10 that is column 13, state 52. Any other state lowers the quality to
        // minBaq.
        const int capped = state_[p + j] == (expected << 2) ? std::min<int>(baqQ_[p + j], bq) : baq_.minBaq;
        delta_[p + j] = bq - capped;
      }
      p += m;
      r += m;
    } else if (el.kind == kInsertion) {
      for (int j = 0; j < m && p + j < n; ++j) delta_[p + j] = 0;
      p += m;
    } else if (el.kind == kDeletion) {
      r += m;
    } else if (el.kind == kSoftClip) {
      for (int j = 0; j < m && p + j < n; ++j) delta_[p + j] = 0;
      p += m;
      r += m;
    }
  }
  // If the elements do not cover exactly n bases, the deltas may belong to the wrong bases; zeros
  // leave the flags as plain weights.
  if (p != n) std::fill(delta_.begin(), delta_.begin() + n, 0);

  spreadErrorWeights(delta_.data(), errFlags, n, weights);
  return true;
}

// Adds one read to the counts of tableId. Each false return comes before the count array is
// created or changed, so a refused read leaves no trace there; a new check belongs before that
// point too.
bool AlignQualBase::countRead(Read& read, int32_t tableId, int platform, Locus contigLength, const char* ref,
                              Locus refStart, Locus refLength, const std::vector<std::pair<int32_t, int32_t>>& sites,
                              Locus siteBase) {
  if (platform < 0 || tableId < 0 || static_cast<size_t>(tableId) >= tables.size()) return false;
  PreparedRead pr = prepareRead(read, contigLength, &elements_);
  if (pr.unusable) return false;
  // Counted part: inside the cut, without the soft clips.
  int leadSoft = 0, trailSoft = 0;
  if (!elements_.empty() && elements_.front().kind == kSoftClip) {
    leadSoft = elements_.front().length;
    elements_.erase(elements_.begin());
  }
  if (!elements_.empty() && elements_.back().kind == kSoftClip) {
    trailSoft = elements_.back().length;
    elements_.pop_back();
  }
  // From here on index 0 is the first base after the clips: an uncut 5S90M5S gives start 5 and n
  // 90, matching the elements left once the soft clips were removed.
  const int start = pr.countedOffset + leadSoft;
  const int n = pr.countedLength - leadSoft - trailSoft;
  if (n <= 0) return false;
  if (pr.alignedStart < refStart || pr.alignedEnd > refStart + refLength) return false;

  const char* bases = read.getBases() + start;
  const uint8_t* quals = read.getQuals() + start;
  const char* bi = read.getBI() + start;
  const char* bd = read.getBD() + start;
  const bool reverse = read.isReverse();
  const bool second = (read.flag & bamflag::kPaired) && (read.flag & bamflag::kRead2);

  if (mask_.size() < static_cast<size_t>(n)) mask_.resize(n);
  std::fill(mask_.begin(), mask_.begin() + n, 0);
  for (int ev = 0; ev < kEvents; ++ev) {
    if (flags_[ev].size() < static_cast<size_t>(n)) flags_[ev].resize(n);
    if (weights_[ev].size() < static_cast<size_t>(n)) weights_[ev].resize(n);
    std::fill(flags_[ev].begin(), flags_[ev].begin() + n, 0);
  }

  // Known sites: reference positions to read positions (a deleted position maps to the
  // base before it).
  auto readPosOf = [&](Locus x) {
    // For 10M2D10M from 100, reference 105 gives 5, 110 gives 9 and 112 gives 10.
    int p = 0;
    Locus rr = pr.alignedStart;
    for (const PreparedElement& el : elements_) {
      if (el.kind == kAligned) {
        if (x < rr + el.length) return p + static_cast<int>(x - rr);
        p += el.length;
        rr += el.length;
      } else if (el.kind == kInsertion) {
        p += el.length;
      } else if (el.kind == kDeletion) {
        if (x < rr + el.length) return std::max(p - 1, 0);
        rr += el.length;
      }
    }
    return n - 1;
  };
  for (const auto& site : sites) {
    const Locus a = siteBase + site.first, b = siteBase + site.second;
    // Site ranges are half-open and clamped to the aligned range, hence hi - 1 for the last
    // covered base; inserted bases between p0 and p1 are masked as well.
    const Locus lo = std::max({a, pr.alignedStart, read.pos});
    const Locus hi = std::min({b, pr.alignedEnd, read.end});
    if (lo >= hi) continue;
    const int p0 = readPosOf(lo), p1 = std::min(readPosOf(hi - 1), n - 1);
    for (int p = p0; p <= p1; ++p) mask_[p] = 1;
  }

  bool anyError = false;
  {
    int p = 0;
    Locus rr = pr.alignedStart;
    for (size_t i = 0; i < elements_.size(); ++i) {
      const PreparedElement& el = elements_[i];
      const int m = el.length;
      if (el.kind == kAligned) {
        const char* rb = ref + (rr - refStart);
        for (int j = 0; j < m && p + j < n; ++j)
          if (baseIndex[static_cast<uint8_t>(rb[j])] != baseIndex[static_cast<uint8_t>(bases[p + j])]) {
            flags_[kEventM][p + j] = 1;
            anyError = true;
          }
        p += m;
        rr += m;
      } else if (el.kind == kInsertion) {
        // The flag goes to the base sequenced just before the insertion: in 10M2I10M that is index
        // 9 on a forward read and 12 on a reverse one.
        const int at = reverse ? p + m : p - 1;
        if (at >= 0 && at < n) {
          flags_[kEventI][at] = 1;
          anyError = true;
        }
        p += m;
      } else if (el.kind == kDeletion) {
        const int at = reverse ? p : p - 1;
        // i > 0 leaves out a deletion that comes first; in 10M2D10M index 9 is flagged, or 10 for
        // a reverse read.
        if (i > 0 && at >= 0 && at < n) {
          flags_[kEventD][at] = 1;
          anyError = true;
        }
        rr += m;
      }
    }
  }

  double* w[3] = {weights_[0].data(), weights_[1].data(), weights_[2].data()};
  if (anyError) {
    const int trail =
        (!elements_.empty() && elements_.back().kind == kInsertion && !pr.trailingClip) ? elements_.back().length : 0;
    // A read with an error needs its full right margin on the contig: with contigLength 1000, an
    // alignedEnd of 998 is refused, since 998 + 3 exceeds it.
    const bool unusable = contigLength < pr.alignedEnd + 3 + trail;
    const Locus ws = std::max(pr.windowStart, refStart);
    const Locus we = std::min(pr.windowEnd, refStart + refLength);
    const int32_t* fl[3] = {flags_[0].data(), flags_[1].data(), flags_[2].data()};
    if (!fractionalErrors(bases, quals, n, fl, elements_, ref + (ws - refStart), static_cast<int>(we - ws),
                          static_cast<int>(pr.alignedStart - ws), unusable, w))
      return false;
  } else {
    for (int ev = 0; ev < kEvents; ++ev) std::fill(w[ev], w[ev] + n, 0.0);
  }

  std::unique_ptr<ReadGroupCounts>& slot = tables[tableId];
  // A null slot means no array was needed for this id yet; the writers test for it and skip the
  // id.
  if (!slot) slot.reset(new ReadGroupCounts(cellCount_));

  for (auto* v : {&cycles_, &indelCycles_, &ctxM_, &ctxI_})
    if (v->size() < static_cast<size_t>(n)) v->resize(n);
  try {
    computeCycles(bases, n, platform, reverse, second, cycles_.data(), indelCycles_.data());
  } catch (const std::invalid_argument& e) {
    // The limit is this run's option; the read that passed it is what to look at.
    throw std::invalid_argument(std::string(e.what()) + " (read " + (read.name ? read.name : "?") + " of " +
                                std::to_string(n) + " bases)");
  }
  computeContexts(bases, quals, n, args.mismatches_context_size, reverse, ctxM_.data());
  computeContexts(bases, quals, n, args.indels_context_size, reverse, ctxI_.data());

  for (int i = 0; i < n; ++i)
    if (quals[i] < minCountedQuality || baseIndex[static_cast<uint8_t>(bases[i])] == 4) mask_[i] = 1;

  RecalCell* cells = slot->data();
  for (int ev = 0; ev < kEvents; ++ev) {
    // A region holds one total cell, kQualityRows quality cells, kQualityRows * ctxCols context
    // cells, then the cycle cells; the text writer repeats this index arithmetic, so both must
    // change together.
    RecalCell* region = cells + regionOffset(ev);
    const int ctxCols = contextColumns(ev);
    const int32_t* ctx = ev == kEventM ? ctxM_.data() : ctxI_.data();
    const int32_t* cyc = ev == kEventM ? cycles_.data() : indelCycles_.data();
    double total = 0;
    for (int i = 0; i < n; ++i) {
      if (mask_[i]) continue;
      region[0].observations += 1;
      total += w[ev][i];
      const int qi = ev == kEventM ? quals[i] : static_cast<uint8_t>(ev == kEventI ? bi[i] : bd[i]);
      // A quality above the top row still counts in region[0], so the total can exceed the sum of
      // the quality cells.
      if (qi > kMaxQualityIndex) continue;
      // Errors are kept as whole multiples of 1 / kErrorUnit, so sums do not depend on the order
      // of reads; region[0] rounds once per read, the other cells once per base.
      const int64_t err = static_cast<int64_t>(std::rint(w[ev][i] * kErrorUnit));
      RecalCell& qc = region[1 + qi];
      RecalCell& cc = region[1 + kQualityRows + qi * ctxCols + ctx[i]];
      RecalCell& yc = region[1 + kQualityRows + kQualityRows * ctxCols + qi * cycleColumns_ + cyc[i]];
      qc.observations += 1;
      qc.errors += err;
      cc.observations += 1;
      cc.errors += err;
      yc.observations += 1;
      yc.errors += err;
    }
    region[0].errors += static_cast<int64_t>(std::rint(total * kErrorUnit));
  }
  return true;
}

}  // namespace qcal
}  // namespace galvorin
