#include "algo/assembler/smith_waterman.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/sw_simd.h"

namespace galvorin {

const SWWeights default_sw_weights = {200, -150, -260, -11};
const std::string alignmentPad(10, 'N');

namespace {

// Run states of the walk and their CIGAR ops.
enum RunState { kRunM = 0, kRunI = 1, kRunD = 2, kRunS = 3 };
constexpr uint32_t kRunOp[4] = {kCigarM, kCigarI, kCigarD, kCigarS};

// Runs arrive from the end of the alignment towards its start; equal neighbours merge
// and the vector is reversed once the walk is done.
void pushRun(Cigar* out, int state, int64_t len) {
  if (len <= 0) return;
  const uint32_t op = kRunOp[state];
  if (!out->empty() && cigarOp(out->back()) == op)
    out->back() += uint32_t(len) << 4;
  else
    out->push_back(cigarElem(uint32_t(len), op));
}

struct Walk {
  Cigar* out;
  int state = kRunM;
  int64_t run = 0;
  void step(int s, int64_t len) {
    if (s == state) {
      run += len;
      return;
    }
    pushRun(out, state, run);
    state = s;
    run = len;
  }
};

void checkLengths(int32_t refLen, int32_t readLen) {
  if (refLen <= 0) throw std::runtime_error("strlen(reference) == 0");
  if (readLen <= 0) throw std::runtime_error("strlen(read) == 0");
}

struct EndCell {
  int32_t i, j;
  int64_t overhang;
};

// The end-cell rules shared by every traceback: the last column (the later row wins
// ties), then, unless the reference end is free, the bottom row (greater, or equal and
// nearer the diagonal). LOCAL scans every cell the same way.
template <class Cell>
EndCell findEnd(int32_t strategy, int32_t n, int32_t m, Cell H) {
  if (strategy == END_TO_END) return {n, m, 0};
  EndCell best{0, m, 0};
  if (strategy == LOCAL) {
    int32_t bestScore = std::numeric_limits<int32_t>::min();
    for (int32_t i = 0; i <= n; ++i)
      for (int32_t j = 0; j <= m; ++j) {
        const int32_t v = H(i, j);
        if (v > bestScore || (v == bestScore && std::abs(i - j) < std::abs(best.i - best.j))) {
          bestScore = v;
          best = {i, j, int64_t(m) - j};
        }
      }
    return best;
  }
  int32_t bestScore = H(0, m);
  for (int32_t i = 0; i <= n; ++i)
    if (H(i, m) >= bestScore) {
      bestScore = H(i, m);
      best.i = i;
    }
  if (strategy == FREE_REFERENCE_END) return best;
  for (int32_t j = 0; j <= m; ++j) {
    const int32_t v = H(n, j);
    if (v > bestScore || (v == bestScore && std::abs(n - j) < std::abs(best.i - best.j))) {
      bestScore = v;
      best = {n, j, int64_t(m) - j};
    }
  }
  return best;
}

// Overhang at the end of the read: S under SOFTCLIP (and LOCAL), else part of the
// last aligned run.
void startWalk(Walk& w, int32_t strategy, int64_t overhang) {
  if (strategy == SOFTCLIP || strategy == LOCAL) {
    pushRun(w.out, kRunS, overhang);
  } else {
    w.run = overhang;
  }
}

// What the walk leaves at the start of the alignment.
void finishWalk(Walk& w, SWResult* res, int32_t strategy, int32_t i, int32_t j) {
  if (strategy == SOFTCLIP || strategy == LOCAL) {
    pushRun(w.out, w.state, w.run);
    pushRun(w.out, kRunS, j);
    res->alignment_offset = i;
  } else if (strategy == OVERHANG_AS_MATCH) {
    // The leftover read bases join the first run when it is aligned bases; after a
    // gap run they stand as their own M, so the CIGAR still spans the whole read.
    if (w.state == kRunM) {
      pushRun(w.out, kRunM, w.run + j);
    } else {
      pushRun(w.out, w.state, w.run);
      pushRun(w.out, kRunM, j);
    }
    res->alignment_offset = i - j;
  } else {
    pushRun(w.out, w.state, w.run);
    if (i > 0)
      pushRun(w.out, kRunD, i);
    else
      pushRun(w.out, kRunI, j);
    res->alignment_offset = 0;
  }
  std::reverse(w.out->begin(), w.out->end());
}

// ---- scalar, alphabet and marked fills over a full direction matrix ----

enum class FillKind { kScalar, kAlphabet, kMarked };

// Storage of the direction matrices, uninitialised: the fills write every cell.
struct DirArea {
  std::unique_ptr<int32_t[]> words;
  std::unique_ptr<uint8_t[]> bytes;
  size_t wordCap = 0, byteCap = 0;
  void reserve(size_t cells, bool marked) {
    if (wordCap < 2 * cells) {
      words.reset();
      words.reset(new int32_t[2 * cells]);
      wordCap = 2 * cells;
    }
    if (marked && byteCap < cells) {
      bytes.reset();
      bytes.reset(new uint8_t[cells]);
      byteCap = cells;
    }
  }
};

// The aligners are built afresh for each of many short alignments a region (soft-clip
// texts, haplotype CIGARs), so matrices up to this many cells stay with the thread
// between calls instead of being allocated, faulted in and zeroed every time; larger
// ones are released when the call ends.
constexpr size_t kKeptDirCells = size_t(1) << 17;

struct DirMatrices {
  int64_t stride = 0;
  int32_t* H = nullptr;
  int32_t* Dir = nullptr;
  uint8_t* tied = nullptr;  // marked fill: the cell carries the tie marker
  DirArea own;
  int32_t h(int32_t i, int32_t j) const { return H[i * stride + j]; }
  void carve(size_t cells, bool marked) {
    static thread_local DirArea kept;
    DirArea& a = cells <= kKeptDirCells ? kept : own;
    a.reserve(cells, marked);
    H = a.words.get();
    Dir = H + cells;
    tied = marked ? a.bytes.get() : nullptr;
  }
};

void directionFill(DirMatrices& M, FillKind kind, bool floorZero, const char* ref, int32_t n, const char* read,
                   int32_t m, const SWWeights& wt, int32_t strategy, const char* alphabet, int32_t alphabetLen) {
  const int64_t S = int64_t(m) + 1;
  M.stride = S;
  const size_t cells = size_t(int64_t(n) + 1) * size_t(S);
  M.carve(cells, kind == FillKind::kMarked);
  int32_t* H = M.H;
  int32_t* D = M.Dir;
  // Row 0 and column 0 are the borders, 0 unless the strategy penalises them; the
  // fills write every other cell.
  std::fill(H, H + S, 0);
  std::fill(D, D + S, 0);
  if (M.tied) std::fill(M.tied, M.tied + S, 0);
  for (int64_t i = 1; i <= n; ++i) {
    H[i * S] = 0;
    D[i * S] = 0;
    if (M.tied) M.tied[i * S] = 0;
  }

  // Alphabet scores: letters outside the alphabet take index alphabetLen and never match.
  std::vector<int32_t> index(256, alphabetLen);
  if (kind == FillKind::kAlphabet)
    for (int32_t k = 0; k < alphabetLen; ++k) index[(unsigned char)alphabet[k]] = k;
  auto subst = [&](char r, char q) -> int32_t {
    if (kind == FillKind::kAlphabet) {
      const int32_t a = index[(unsigned char)r], b = index[(unsigned char)q];
      return a == b && a < alphabetLen ? wt.match : wt.mismatch;
    }
    return r == q ? wt.match : wt.mismatch;
  };

  if (strategy == END_TO_END || strategy == FREE_REFERENCE_END) {
    const bool dirBorders = kind != FillKind::kAlphabet;
    for (int32_t j = 1; j <= m; ++j) {
      H[j] = wt.gap_open + (j - 1) * wt.gap_extend;
      if (dirBorders) D[j] = -j;
    }
    for (int32_t i = 1; i <= n; ++i) {
      H[i * S] = wt.gap_open + (i - 1) * wt.gap_extend;
      if (dirBorders) D[i * S] = i;
    }
  }
  // The fills that compare bytes run in lanes where the CPU has them; the loop below
  // stays the reference, and serves a forced scalar width, the alphabet engine and
  // weights where extending a gap costs more than opening one.
  if (kind != FillKind::kAlphabet && wt.gap_open <= wt.gap_extend) {
    const SwSimd width = swSimdActive();
    if (width != SwSimd::kScalar) {
      swDirectionFill(ref, n, read, m, wt, floorZero, width, H, D, M.tied);
      return;
    }
  }
  std::vector<int32_t> V(size_t(S), kSwSentinel), KV(size_t(S), 0);
  for (int32_t i = 1; i <= n; ++i) {
    int32_t G = kSwSentinel, KG = 0;
    int32_t* hr = H + i * S;
    const int32_t* hp = hr - S;
    int32_t* dr = D + i * S;
    const char rc = ref[i - 1];
    for (int32_t j = 1; j <= m; ++j) {
      const int32_t diag = hp[j - 1] + subst(rc, read[j - 1]);
      V[j] += wt.gap_extend;
      if (hp[j] + wt.gap_open > V[j]) {
        V[j] = hp[j] + wt.gap_open;
        KV[j] = 1;
      } else {
        ++KV[j];
      }
      G += wt.gap_extend;
      if (hr[j - 1] + wt.gap_open > G) {
        G = hr[j - 1] + wt.gap_open;
        KG = 1;
      } else {
        ++KG;
      }
      int32_t v, d;
      bool tie = false;
      if (kind == FillKind::kMarked) {
        if (V[j] > G) {
          if (diag >= V[j]) v = diag, d = 0, tie = diag == V[j];
          else v = V[j], d = KV[j];
        } else {
          if (diag >= G) v = diag, d = 0, tie = diag == G;
          else v = G, d = -KG, tie = true;  // every horizontal cell carries the marker
        }
        M.tied[i * S + j] = tie;
      } else if (diag >= V[j] && diag >= G) {
        v = diag, d = 0;
      } else if (G >= V[j]) {
        v = G, d = -KG;
      } else {
        v = V[j], d = KV[j];
      }
      if (floorZero && v < 0) v = 0;
      hr[j] = v;
      dr[j] = d;
    }
  }
}

void directionTraceback(SWResult* res, const DirMatrices& M, int32_t n, int32_t m, int32_t strategy) {
  const EndCell end = findEnd(strategy, n, m, [&](int32_t i, int32_t j) { return M.h(i, j); });
  res->score = M.h(end.i, end.j);
  res->end_row = end.i;
  res->end_col = end.j;
  Walk w{res->cigar_out};
  startWalk(w, strategy, end.overhang);
  int32_t i = end.i, j = end.j;
  const bool marked = M.tied != nullptr;
  while (i > 0 && j > 0) {
    const int64_t at = i * M.stride + j;
    if (strategy == LOCAL && M.H[at] == 0) break;
    const int32_t d = M.Dir[at];
    if (marked && M.tied[at]) res->alt_path_2000 = true;
    if (d >= 1000 || d <= -1000) res->alt_path_1000 = true;
    if (d > 0) {
      w.step(kRunD, d);
      i -= d;
    } else if (d < 0) {
      w.step(kRunI, -int64_t(d));
      j += d;
    } else {
      w.step(kRunM, 1);
      --i, --j;
    }
  }
  finishWalk(w, res, strategy, i, j);
}

// ---- vector engine's retracing traceback ----

void retrace(SWResult* res, const char* ref, int32_t n, const char* read, int32_t m, const SWWeights& wt,
             int32_t strategy, const int32_t* H, const int32_t* E, const int32_t* F, const int32_t* prof, int64_t W) {
  auto h = [&](int32_t i, int32_t j) { return H[i * W + j]; };
  const EndCell end = findEnd(strategy, n, m, h);
  res->score = h(end.i, end.j);
  res->end_row = end.i;
  res->end_col = end.j;
  Walk w{res->cigar_out};
  startWalk(w, strategy, end.overhang);
  int32_t i = end.i, j = end.j;
  while (i > 0 || j > 0) {
    if (j == 0) {
      w.step(kRunD, i);
      i = 0;
    } else if (i == 0) {
      w.step(kRunI, j);
      j = 0;
    } else {
      const int32_t here = h(i, j);
      const int32_t s = prof[swProfileRow((unsigned char)ref[i - 1]) * W + j - 1];
      if (h(i - 1, j - 1) + s == here) {
        w.step(kRunM, 1);
        --i, --j;
      } else if (here == F[i * W + j]) {
        int32_t k = 1;
        while (F[i * W + j - k] == here - k * wt.gap_extend) ++k;
        w.step(kRunI, k);
        j -= k;
      } else {
        int32_t k = 1;
        while (E[(i - k) * W + j] == here - k * wt.gap_extend) ++k;
        w.step(kRunD, k);
        i -= k;
      }
    }
    if (!(i > 0 && j > 0)) break;
  }
  finishWalk(w, res, strategy, i, j);
}

}  // namespace

SWPairwiseAlignment::~SWPairwiseAlignment() { std::free(work_buffer); }

void SWPairwiseAlignment::align(SWResult* res, const char* ref, int32_t n, const char* read, int32_t m,
                                const SWWeights* wt, const char* alphabet, int32_t alphabetLen) {
  checkLengths(n, m);
  if (scalar_mode || alphabet || overhand_strategy == LOCAL) {
    DirMatrices M;
    const FillKind kind = alphabet && !scalar_mode ? FillKind::kAlphabet : FillKind::kScalar;
    directionFill(M, kind, scalar_mode || overhand_strategy == LOCAL, ref, n, read, m, *wt, overhand_strategy, alphabet,
                  alphabetLen);
    directionTraceback(res, M, n, m, overhand_strategy);
    return;
  }
  // Sizes in 64 bits: the capacity field holds 32 bits, and a need beyond it must fail
  // rather than wrap into an undersized area.
  const int64_t W = swRowWidth(m);
  const int64_t need = (3 * (int64_t(n) + 1) + 5) * W + 4;
  if (need + 512 > int64_t(std::numeric_limits<uint32_t>::max()))
    throw std::runtime_error("Smith-Waterman work area of " + std::to_string(need) + " words for a " +
                             std::to_string(n) + " x " + std::to_string(m) + " alignment exceeds its 32-bit capacity");
  if (work_capacity < need) {
    std::free(work_buffer);
    work_buffer = nullptr;
    work_capacity = 0;
    void* p = std::malloc(size_t(need + 512) * sizeof(int32_t));
    if (!p) throw std::bad_alloc();
    work_buffer = static_cast<int32_t*>(p);
    work_capacity = uint32_t(need + 512);
  }
  int32_t* area = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(work_buffer) + 15) & ~uintptr_t(15));
  const int64_t rows = (int64_t(n) + 1) * W;
  int32_t* H = area;
  int32_t* E = H + rows;
  int32_t* F = E + rows;
  int32_t* prof = F + rows;
  swVectorFill(ref, n, read, m, *wt, overhand_strategy, swSimdActive(), H, E, F, prof);
  retrace(res, ref, n, read, m, *wt, overhand_strategy, H, E, F, prof, W);
}

void SWPairwiseAlignmentWithAlterPath::align(SWResult* res, const char* ref, int32_t n, const char* read, int32_t m,
                                             const SWWeights* wt, const char* alphabet, int32_t alphabetLen) {
  checkLengths(n, m);
  DirMatrices M;
  FillKind kind = FillKind::kMarked;
  if (scalar_mode) kind = FillKind::kScalar;
  else if (alphabet) kind = FillKind::kAlphabet;
  directionFill(M, kind, scalar_mode, ref, n, read, m, *wt, overhand_strategy, alphabet, alphabetLen);
  // No LOCAL handling in this variant: its end cell follows the SOFTCLIP scans.
  const int32_t strategy = overhand_strategy == LOCAL ? SOFTCLIP : overhand_strategy;
  directionTraceback(res, M, n, m, strategy);
}

// ---- prefix-anchored aligner ----

namespace {

void prependM(Cigar* c, int64_t p) {
  if (p <= 0) return;
  if (!c->empty() && cigarOp(c->front()) == kCigarM)
    c->front() += uint32_t(p) << 4;
  else
    c->insert(c->begin(), cigarElem(uint32_t(p), kCigarM));
}
void appendM(Cigar* c, int64_t s) {
  if (s <= 0) return;
  if (!c->empty() && cigarOp(c->back()) == kCigarM)
    c->back() += uint32_t(s) << 4;
  else
    c->push_back(cigarElem(uint32_t(s), kCigarM));
}

// Could the indel that follows the prefix [0, p) move into it?
bool leftJunction(const Cigar& c, const char* ref, const char* read, int32_t p) {
  if (p <= 0 || c.empty()) return false;
  const int64_t L = cigarLen(c.front());
  switch (cigarOp(c.front())) {
    case kCigarI: return ref[p - 1] == read[p - 1 + L];
    case kCigarD: return read[p - 1] == ref[p - 1 + L];
    default: return false;
  }
}

// Could the indel before the suffix of length s move into it?
bool rightJunction(const Cigar& c, const char* ref, int32_t refLen, const char* read, int32_t readLen, int32_t s) {
  if (s <= 0 || c.empty()) return false;
  const int64_t L = cigarLen(c.back());
  switch (cigarOp(c.back())) {
    case kCigarI: {
      const int64_t a = int64_t(refLen) - 1 - s, b = int64_t(readLen) - 1 - s - L;
      return a >= 0 && b >= 0 && ref[a] == read[b];
    }
    case kCigarD: {
      const int64_t a = int64_t(readLen) - 1 - s, b = int64_t(refLen) - 1 - s - L;
      return a >= 0 && b >= 0 && read[a] == ref[b];
    }
    default: return false;
  }
}

}  // namespace

void SWPairwiseAlignmentPrefix::plain(SWResult* res, const char* ref, int32_t refLen, const char* read, int32_t readLen,
                                      const SWWeights* wt, const char* alphabet, int32_t alphabetLen) {
  SWPairwiseAlignment sw(prefix_mode == LOCAL, prefix_mode);
  sw.align(res, ref, refLen, read, readLen, wt, alphabet, alphabetLen);
}

void SWPairwiseAlignmentPrefix::align(SWResult* res, const char* ref, int32_t refLen, const char* read, int32_t readLen,
                                      const SWWeights* wt, const char* alphabet, int32_t alphabetLen) {
  Cigar* out = res->cigar_out;
  const bool alter = alter_path_1 || alter_path_2 || alter_path_3;
  // The middle parts: the marked aligner when asked for, else the plain engines.
  auto middle = [&](int32_t strategy, const char* r, int32_t rn, const char* q, int32_t qn) {
    if (alter) {
      SWPairwiseAlignmentWithAlterPath sw(false, strategy);
      sw.align(res, r, rn, q, qn, wt, alphabet, alphabetLen);
    } else {
      SWPairwiseAlignment sw(false, strategy);
      sw.align(res, r, rn, q, qn, wt, alphabet, alphabetLen);
    }
  };
  auto run = [&]() {
    bool both;
    if (prefix_mode == 2) both = false;
    else if (prefix_mode == 1) both = true;
    else if (refLen >= 10 && !std::memcmp(ref, "NNNNNNNNNN", 10)) both = true;
    else return plain(res, ref, refLen, read, readLen, wt, alphabet, alphabetLen);
    const int32_t mn = std::min(refLen, readLen);
    int32_t p = 0;
    while (p < mn && ref[p] == read[p]) ++p;
    if (p == readLen) {
      appendM(out, readLen);
      res->alignment_offset = 0;
      return;
    }
    if (p == refLen) {
      out->push_back(cigarElem(uint32_t(readLen - p), kCigarI));
      res->junction_shiftable = p > 0 && leftJunction(*out, ref, read, p);
      prependM(out, p);
      res->alignment_offset = 0;
      return;
    }
    if (limit_prefix) {
      const int32_t d = std::abs(refLen - readLen);
      if (d >= p) return plain(res, ref, refLen, read, readLen, wt, alphabet, alphabetLen);
      p -= d;
    } else if (p == 0) {
      return plain(res, ref, refLen, read, readLen, wt, alphabet, alphabetLen);
    }
    if (!both || ref[refLen - 1] != read[readLen - 1]) {
      middle(FREE_REFERENCE_END, ref + p, refLen - p, read + p, readLen - p);
      res->junction_shiftable = leftJunction(*out, ref, read, p);
      prependM(out, p);
      res->alignment_offset = 0;
      res->score += wt->match * p;
      return;
    }
    int32_t s = 0;
    while (s < mn && ref[refLen - 1 - s] == read[readLen - 1 - s]) ++s;
    const int32_t pp = std::min(p, mn - s);
    const int32_t rm = refLen - pp - s, qm = readLen - pp - s;
    if (rm == 0) {
      if (qm > 0) out->push_back(cigarElem(uint32_t(qm), kCigarI));
    } else if (qm == 0) {
      out->push_back(cigarElem(uint32_t(rm), kCigarD));
    } else {
      middle(END_TO_END, ref + pp, rm, read + pp, qm);
      res->score += wt->match * (pp + s);
    }
    const bool left = leftJunction(*out, ref, read, pp);
    prependM(out, pp);
    const bool right = rightJunction(*out, ref, refLen, read, readLen, s);
    appendM(out, s);
    res->junction_shiftable = left || right;
    res->alignment_offset = 0;
  };
  run();
  if (redo_on_flags && (res->alt_path_1000 || res->alt_path_2000 || res->junction_shiftable)) {
    out->clear();
    *res = SWResult{};
    res->cigar_out = out;
    plain(res, ref, refLen, read, readLen, wt, alphabet, alphabetLen);
  }
}

// ---- two-sided method over the caller's regions ----
//
// Forward rows (haplotype prefix against the reference) are filled up to the row after
// the cut; backward rows (the reversed problem: haplotype suffix against the reference
// read from its end) cover the rest. A cell lies on an optimal path only when its
// forward score plus the best suffix from it reaches the best total, and the best
// suffix is at most the backward score plus what continuing a gap instead of opening
// it saves. Below the cut the forward recurrence is therefore run only over the cells
// passing that test (the rest count as unreachable): every optimal path keeps inside
// them, so their scores, directions and gap lengths, and the end cell, are those of a
// full forward fill, which the traceback then reads as usual.

namespace {

constexpr int32_t kUnreached = kSwSentinel;

struct ForwardCell {
  int32_t h, v, vl, d;
};

inline void forwardStep(const SWWeights& wt, char hc, char rc, int32_t hUp, int32_t vUp, int32_t vlUp, int32_t hDiag,
                        int32_t& G, int32_t& KG, int32_t hLeft, ForwardCell& out) {
  G += wt.gap_extend;
  if (hLeft + wt.gap_open > G) {
    G = hLeft + wt.gap_open;
    KG = 1;
  } else {
    ++KG;
  }
  const int32_t A = vUp + wt.gap_extend, B = hUp + wt.gap_open;
  if (A >= B) {
    out.v = A;
    out.vl = vlUp + 1;
  } else {
    out.v = B;
    out.vl = 1;
  }
  const int32_t diag = hDiag + (hc == rc ? wt.match : wt.mismatch);
  if (diag >= out.v && diag >= G) {
    out.h = diag;
    out.d = 0;
  } else if (out.v >= G) {
    out.h = out.v;
    out.d = -out.vl;
  } else {
    out.h = G;
    out.d = KG;
  }
}

}  // namespace

void SWPairwiseAlignment::alignTwoSided(SWResult* res, const char* ref, int32_t R, const char* hap, int32_t L,
                                        const SWWeights* wt, const TwoSidedRegions& g, int32_t keepRows,
                                        int32_t cutRow, int32_t backFrom, int32_t suffixRows) {
  if (overhand_strategy != SOFTCLIP) throw std::runtime_error("Should not use overhand_strategy other than SOFTCLIP");
  checkLengths(R, L);
  const bool twoSided = suffixRows > 2;
  if (!twoSided && cutRow != L)
    throw std::invalid_argument("alignTwoSided: without a backward side the cut row must be the last row");
  if (twoSided && (suffixRows >= L || cutRow != L - suffixRows))
    throw std::invalid_argument("alignTwoSided: the cut row must be the haplotype length minus the suffix rows");
  if (keepRows < 0 || keepRows > L || backFrom < 1)
    throw std::invalid_argument("alignTwoSided: reuse rows outside the haplotype");
  const int64_t S = int64_t(R) + 1;
  int32_t* Hf = g.hf;
  int32_t* Vf = g.vf;
  int32_t* Df = g.df;
  int32_t* VL = g.vfLen;
  // Full forward rows: all of them for a one-sided call, else up to the row after the
  // cut (the first row whose suffix the backward side covers).
  const int32_t lastFull = twoSided ? cutRow + 1 : L;
  for (int64_t i = std::max(keepRows, 0) + 1; i <= lastFull; ++i) {
    int32_t* h = Hf + i * S;
    const int32_t* hp = h - S;
    int32_t* v = Vf + i * S;
    const int32_t* vp = v - S;
    int32_t* vl = VL + i * S;
    const int32_t* vlp = vl - S;
    int32_t* d = Df + i * S;
    const char hc = hap[i - 1];
    int32_t G = kSwSentinel, KG = 0;
    h[0] = 0;
    ForwardCell c;
    for (int64_t j = 1; j <= R; ++j) {
      forwardStep(*wt, hc, ref[j - 1], hp[j], vp[j], vlp[j], hp[j - 1], G, KG, h[j - 1], c);
      h[j] = c.h, v[j] = c.v, vl[j] = c.vl, d[j] = c.d;
    }
  }

  std::vector<std::vector<int32_t>> reachedCols;  // per row below the full rows
  auto inRegion = [&](int64_t i, int64_t j) { return g.reached[i * S + j] != 0; };
  if (twoSided) {
    // Backward rows backFrom .. suffixRows - 1; only their scores are needed here.
    const int32_t r0 = suffixRows - 1;
    int32_t* Hb = g.hb;
    int32_t* Vb = g.vb;
    for (int64_t r = backFrom; r <= r0; ++r) {
      int32_t* h = Hb + r * S;
      const int32_t* hp = h - S;
      int32_t* v = Vb + r * S;
      const int32_t* vp = v - S;
      const char hc = hap[L - r];
      int32_t u = -1000000000;
      h[0] = 0;
      for (int64_t j = 1; j <= R; ++j) {
        u = std::max(u + wt->gap_extend, h[j - 1] + wt->gap_open);
        v[j] = std::max(vp[j] + wt->gap_extend, hp[j] + wt->gap_open);
        const int32_t w = hp[j - 1] + (hc == ref[R - j] ? wt->match : wt->mismatch);
        h[j] = std::max(std::max(u, v[j]), w);
      }
    }
    auto suffixBound = [&](int64_t i, int64_t j) {
      return int64_t(Hb[(L - i) * S + (R - j)]) + std::max(0, wt->gap_extend - wt->gap_open);
    };
    // A lower bound of the best total: a forward prefix joined to a backward suffix at
    // the first backward-covered row is a path (two gaps meeting there would score
    // better merged).
    const int64_t c1 = lastFull;
    int64_t total = std::numeric_limits<int64_t>::min();
    for (int64_t j = 1; j <= R; ++j) total = std::max(total, int64_t(Hf[c1 * S + j]) + Hb[(L - c1) * S + (R - j)]);
    reachedCols.resize(size_t(L + 1));
    for (int64_t j = 1; j <= R; ++j)
      if (Hf[c1 * S + j] + suffixBound(c1, j) >= total) reachedCols[c1].push_back(int32_t(j));
    for (int32_t j : reachedCols[c1]) g.reached[c1 * S + j] = 1;
    for (int64_t i = c1 + 1; i <= L; ++i) {
      const std::vector<int32_t>& above = reachedCols[i - 1];
      std::vector<int32_t>& here = reachedCols[i];
      // Candidates: below or diagonally below a cell of the row above, column 1 (next to
      // the border), and right of a cell of this row (added while sweeping).
      std::vector<int32_t> cand;
      cand.reserve(above.size() * 2 + 1);
      cand.push_back(1);
      for (int32_t j : above) {
        cand.push_back(j);
        if (j < R) cand.push_back(j + 1);
      }
      std::sort(cand.begin(), cand.end());
      cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
      const char hc = hap[i - 1];
      int32_t G = kSwSentinel, KG = 0;
      int64_t prevJ = 0;  // column of the last cell of this row taken into the region
      size_t k = 0;
      int64_t j = cand.empty() ? R + 1 : cand[0];
      while (j <= R) {
        const bool upIn = inRegion(i - 1, j);
        const bool diagIn = j == 1 || inRegion(i - 1, j - 1);
        const bool leftIn = j == 1 || prevJ == j - 1;
        if (!leftIn) G = kSwSentinel, KG = 0;
        const int32_t hUp = upIn ? Hf[(i - 1) * S + j] : kUnreached;
        const int32_t vUp = upIn ? Vf[(i - 1) * S + j] : kUnreached;
        const int32_t vlUp = upIn ? VL[(i - 1) * S + j] : 0;
        const int32_t hDiag = j == 1 ? 0 : diagIn ? Hf[(i - 1) * S + j - 1] : kUnreached;
        const int32_t hLeft = j == 1 ? 0 : leftIn ? Hf[i * S + j - 1] : kUnreached;
        ForwardCell c;
        forwardStep(*wt, hc, ref[j - 1], hUp, vUp, vlUp, hDiag, G, KG, hLeft, c);
        const bool keep = int64_t(c.h) + suffixBound(i, j) >= total;
        if (keep) {
          Hf[i * S + j] = c.h, Vf[i * S + j] = c.v, VL[i * S + j] = c.vl, Df[i * S + j] = c.d;
          g.reached[i * S + j] = 1;
          here.push_back(int32_t(j));
          prevJ = j;
        }
        // Next column: the next candidate, or the right neighbour of a kept cell.
        while (k < cand.size() && cand[k] <= j) ++k;
        const int64_t nextCand = k < cand.size() ? cand[k] : R + 1;
        j = keep ? std::min<int64_t>(j + 1, nextCand) : nextCand;
      }
    }
  }
  auto value = [&](int64_t i, int64_t j) -> int32_t {
    if (twoSided && i > lastFull && !inRegion(i, j)) return kUnreached;
    return Hf[i * S + j];
  };
  // End cell: the best of the last haplotype row (later column on ties), then the last
  // reference column (greater, or equal and nearer the diagonal).
  int32_t bi = L, bj = 1;
  int32_t best = value(L, 1);
  for (int32_t j = 1; j <= R; ++j)
    if (value(L, j) >= best) best = value(L, j), bj = j;
  int64_t overhang = 0;
  for (int32_t i = 1; i <= L; ++i) {
    const int32_t v = value(i, R);
    if (v > best || (v == best && std::abs(R - i) < std::abs(bj - bi))) {
      best = v;
      bi = i, bj = R;
      overhang = int64_t(L) - i;
    }
  }
  res->score = best;
  Walk w{res->cigar_out};
  pushRun(w.out, kRunS, overhang);
  int32_t i = bi, j = bj;
  bool lost = false;
  while (i > 0 && j > 0) {
    if (twoSided && i > lastFull && !inRegion(i, j)) {
      lost = true;  // cannot happen: every optimal path stays inside the region
      break;
    }
    const int32_t d = Df[i * S + j];
    if (d > 0) {
      w.step(kRunD, d);
      j -= d;
    } else if (d < 0) {
      w.step(kRunI, -int64_t(d));
      i += d;
    } else {
      w.step(kRunM, 1);
      --i, --j;
    }
  }
  for (size_t r = 0; r < reachedCols.size(); ++r)
    for (int32_t c : reachedCols[r]) g.reached[r * S + c] = 0;
  if (lost) throw std::logic_error("alignTwoSided: the traceback left the joined region");
  pushRun(w.out, w.state, w.run);
  pushRun(w.out, kRunS, i);
  res->alignment_offset = j;
  std::reverse(w.out->begin(), w.out->end());
}

}  // namespace galvorin
