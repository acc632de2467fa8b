// The likelihood kernel shared by the scalar and the vector engines: reuse of the
// previous haplotype's rows, the split at e, the join and start terms, the result and
// the debug lines, with the row steps supplied by a Steps type. The scalar row steps
// (ScalarSteps) are here too; the vector units supply their own.
//
// Each unit that includes this defines HMM_ISA_NS first and includes <cstdio>,
// <cmath> and engine.h itself: everything here lands in a namespace of that unit, so
// code compiled with SSE4.1/AVX flags is never merged with the plain copies.
#ifndef HMM_ISA_NS
#error "define HMM_ISA_NS before including kernel_internal.h"
#endif

namespace galvorin {
namespace HMM_ISA_NS {

// Emission rule: the agreeing probability for equal bytes or an 'N' on either side.
inline bool basesAgree(char r, char h) { return r == h || r == 'N' || h == 'N'; }

struct SplitPlan {
  int P;  // forward positions kept
  int S;  // backward positions kept
  int e;  // split position
  int B;  // backward positions: hapLen - e
};

template <typename G>
SplitPlan planSplit(G& g, int H, const char* hap) {
  SplitPlan s{0, 0, 0, 0};
  if (g.prevHap) {
    const int maxP = g.fwdCount < H ? g.fwdCount : H;
    while (s.P < maxP && hap[s.P] == g.prevHap[s.P]) ++s.P;
    const int maxS = g.bwdCount < H ? g.bwdCount : H;
    while (s.S < maxS && hap[H - 1 - s.S] == g.prevHap[g.prevHapLen - 1 - s.S]) ++s.S;
  }
  if (s.P + s.S < H) {
    s.e = s.P + (H - s.P - s.S + 1) / 2;
    s.B = H - s.e;
    g.fwdCount = s.e;
    g.bwdCount = s.B;
  } else {
    s.e = s.P;
    s.B = H - s.P;
    g.fwdCount = s.P;
    g.bwdCount = s.S;
  }
  g.prevHap = hap;
  g.prevHapLen = H;
  return s;
}

template <typename T>
double finishResult(const PairHmmEngine& g, double sum, int H) {
  return std::log10(static_cast<double>(g.maxHapLen) * (sum / H)) -
         static_cast<double>(EngineConstants<T>::kLog10Initial);
}

// ---- read-major layout ----

template <typename T>
struct ScalarStepsRH {
  // Forward read row i (read position i-1) over haplotype columns c0..c1.
  static void fwd(EngineRH<T>& g, int i, int c0, int c1, char rb, const char* hap) {
    const size_t st = g.stride;
    const T* fmPrev = g.FM + (i - 1) * st;
    T* fmCur = g.FM + i * st;
    const T* fyPrev = g.FY + (i - 1) * st;
    T* fyCur = g.FY + i * st;
    // The first row's previous insertion row is zero, as FM's row 0 is.
    const T* xsrc = i == 1 ? g.FM : g.FX;
    const T* r = g.rec + (i - 1) * EngineRH<T>::kRecord;
    const T pm = g.pm[i - 1], px = g.px[i - 1];
    const T mm = r[EngineRH<T>::kMM], gm = r[EngineRH<T>::kGM], mx = r[EngineRH<T>::kMX];
    const T xx = r[EngineRH<T>::kXX], my = r[EngineRH<T>::kMY], yy = r[EngineRH<T>::kYY];
    for (int j = c0; j <= c1; ++j) {
      const T xold = xsrc[j - 1];
      const T em = basesAgree(rb, hap[j - 1]) ? pm : px;
      fmCur[j] = em * (mm * fmPrev[j - 1] + gm * (xold + fyPrev[j - 1]));
      g.FX[j - 1] = mx * fmPrev[j - 1] + xx * xold;
      fyCur[j] = my * fmCur[j - 1] + yy * fyCur[j - 1];
    }
  }
  // Backward row of read position i (row L - i) over backward columns c0..c1.
  static void bwd(EngineRH<T>& g, int L, int i, int c0, int c1, char rb, int H, const char* hap) {
    const size_t st = g.stride;
    const int jr = L - i;
    const T* bmPrev = g.BM + (jr - 1) * st;
    T* bmCur = g.BM + jr * st;
    T* byCur = g.BY + jr * st;
    // At the read's end BX equals BM's row 0 (both START).
    const T* bxsrc = jr == 1 ? g.BM : g.BX;
    const T* r = g.rec + i * EngineRH<T>::kRecord;
    const T pm = g.pm[i], px = g.px[i];
    const T mm = r[EngineRH<T>::kMM], gm = r[EngineRH<T>::kGM], mx = r[EngineRH<T>::kMX];
    const T xx = r[EngineRH<T>::kXX];
    const T* rp = i >= 1 ? g.rec + (i - 1) * EngineRH<T>::kRecord : r;
    const T myp = rp[EngineRH<T>::kMY], yyp = rp[EngineRH<T>::kYY];
    for (int c = c0; c <= c1; ++c) {
      const T em = basesAgree(rb, hap[H - c]) ? pm : px;
      const T f = em * bmPrev[c - 1];
      const T bxp = bxsrc[c];
      if (i >= 1) {
        bmCur[c] = mm * f + mx * bxp + myp * byCur[c - 1];
        byCur[c] = gm * f + yyp * byCur[c - 1];
      } else {
        bmCur[c] = mm * f + mx * bxp;
        byCur[c] = gm * f;
      }
      g.BX[c] = gm * f + xx * bxp;
    }
  }
};

template <typename T, typename Steps>
double kernelRH(EngineRH<T>& g, int L, const char* read, int H, const char* hap, bool debug) {
  const SplitPlan s = planSplit(g, H, hap);
  const size_t st = g.stride;
  const T start = g.start;
  if (s.e > s.P)
    for (int i = 1; i <= L; ++i) Steps::fwd(g, i, s.P + 1, s.e, read[i - 1], hap);
  double sum = 0;
  const T* fmL = g.FM + L * st;
  for (int j = 1; j <= s.e; ++j) {
    const T pair = fmL[j] + g.FX[j - 1];
    sum += static_cast<double>(pair);
    if (debug) {
      fprintf(stderr, "fx[%d,%d] = %f\n", L, j - 1, static_cast<double>(g.FX[j - 1]));
      fprintf(stderr, "fm[%d,%d] = %f\n", L, j, static_cast<double>(fmL[j]));
    }
  }
  if (s.S == 0) {
    // Haplotype exhausted: only insertions to the read's end remain.
    T bx = start;
    for (int jr = 1; jr <= L; ++jr) {
      const T* r = g.rec + (L - jr) * EngineRH<T>::kRecord;
      g.BM[jr * st] = r[EngineRH<T>::kMX] * bx;
      bx = r[EngineRH<T>::kXX] * bx;
      g.BX[0] = bx;
      g.BY[jr * st] = 0;
    }
  }
  if (s.B > s.S)
    for (int i = L - 1; i >= 0; --i) Steps::bwd(g, L, i, s.S + 1, s.B, read[i], H, hap);
  const double dstart = static_cast<double>(start);
  for (int i = L - 1; i >= 1; --i) {
    const T bm = g.BM[(L - i) * st + s.B], by = g.BY[(L - i) * st + s.B];
    const T fm = g.FM[i * st + s.e], fy = g.FY[i * st + s.e];
    sum += static_cast<double>(bm) / dstart * static_cast<double>(fm);
    sum += static_cast<double>(by) / dstart * static_cast<double>(fy);
    if (debug) {
      fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", i, s.e, static_cast<double>(fm), L - i, s.B,
              static_cast<double>(bm));
      fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", i, s.e, static_cast<double>(fy), L - i, s.B,
              static_cast<double>(by));
    }
  }
  for (int k = 1; k <= s.B; ++k) {
    const T by = g.BY[L * st + k];
    sum += static_cast<double>(by);
    if (debug) fprintf(stderr, "by[%d,%d] = %f\n", L, k, static_cast<double>(by));
  }
  if (debug) fprintf(stderr, "sum = %f\n", sum);
  return finishResult<T>(g, sum, H);
}

// ---- haplotype-major layout ----

template <typename T>
struct ScalarStepsHR {
  // Read positions from..L-1 of forward row r, with the running insertion value x of
  // position `from`; returns the value at the read's end.
  static T fwdTail(EngineHR<T>& g, int r, int from, int L, T x, const char* read, char hb) {
    const size_t st = g.stride;
    const T* fmPrev = g.FM + (r - 1) * st;
    T* fmCur = g.FM + r * st;
    const T* fyPrev = g.FY + (r - 1) * st;
    T* fyCur = g.FY + r * st;
    for (int k = from; k < L; ++k) {
      const T em = basesAgree(read[k], hb) ? g.pm[k] : g.px[k];
      fmCur[k + 1] = em * (g.mm[k] * fmPrev[k] + g.gm[k] * (x + fyPrev[k]));
      fyCur[k + 1] = g.my[k] * fmPrev[k + 1] + g.yy[k] * fyPrev[k + 1];
      x = g.mx[k] * fmPrev[k] + g.xx[k] * x;
    }
    return x;
  }
  static void fwd(EngineHR<T>& g, int r, int L, const char* read, char hb) {
    g.FX[r - 1] = fwdTail(g, r, 0, L, T(0), read, hb);
  }
  // Columns from down to 1 of backward row r with running value bx, then column 0.
  static void bwdTail(EngineHR<T>& g, int r, int from, T bx, const char* read, char hb) {
    const size_t st = g.stride;
    const T* bmPrev = g.BM + (r - 1) * st;
    T* bmCur = g.BM + r * st;
    const T* byPrev = g.BY + (r - 1) * st;
    T* byCur = g.BY + r * st;
    for (int k = from; k >= 1; --k) {
      const T em = basesAgree(read[k], hb) ? g.pm[k] : g.px[k];
      const T f = em * bmPrev[k + 1];
      bmCur[k] = g.mm[k] * f + g.mx[k] * bx + g.my[k - 1] * byPrev[k];
      byCur[k] = g.gm[k] * f + g.yy[k - 1] * byPrev[k];
      bx = g.gm[k] * f + g.xx[k] * bx;
    }
    const T em = basesAgree(read[0], hb) ? g.pm[0] : g.px[0];
    const T f = em * bmPrev[1];
    bmCur[0] = g.mm[0] * f + g.mx[0] * bx;
    byCur[0] = g.gm[0] * f;
  }
  static void bwd(EngineHR<T>& g, int r, int L, const char* read, char hb) {
    bwdTail(g, r, L - 1, g.start, read, hb);
  }
};

template <typename T, typename Steps>
double kernelHR(EngineHR<T>& g, int L, const char* read, int H, const char* hap, bool debug) {
  const SplitPlan s = planSplit(g, H, hap);
  const size_t st = g.stride;
  const T start = g.start;
  for (int r = s.P + 1; r <= s.e; ++r) Steps::fwd(g, r, L, read, hap[r - 1]);
  double sum = 0;
  for (int j = 1; j <= s.e; ++j) {
    const T fm = g.FM[j * st + L];
    const T pair = fm + g.FX[j - 1];
    sum += static_cast<double>(pair);
    if (debug) {
      fprintf(stderr, "fx[%d,%d] = %f\n", L, j - 1, static_cast<double>(g.FX[j - 1]));
      fprintf(stderr, "fm[%d,%d] = %f\n", L, j, static_cast<double>(fm));
    }
  }
  if (s.S == 0) {
    T bx = start;
    for (int k = L - 1; k >= 0; --k) {
      g.BM[k] = g.mx[k] * bx;
      bx = g.xx[k] * bx;
      g.BY[k] = 0;
    }
  }
  for (int r = s.S + 1; r <= s.B; ++r) Steps::bwd(g, r, L, read, hap[H - r]);
  const double dstart = static_cast<double>(start);
  for (int i = L - 1; i >= 1; --i) {
    const T bm = g.BM[s.B * st + i], by = g.BY[s.B * st + i];
    const T fm = g.FM[s.e * st + i], fy = g.FY[s.e * st + i];
    sum += static_cast<double>(bm) / dstart * static_cast<double>(fm);
    sum += static_cast<double>(by) / dstart * static_cast<double>(fy);
    if (debug) {
      fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", i, s.e, static_cast<double>(fm), L - i, s.B,
              static_cast<double>(bm));
      fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", i, s.e, static_cast<double>(fy), L - i, s.B,
              static_cast<double>(by));
    }
  }
  for (int k = 1; k <= s.B; ++k) {
    const T by = g.BY[k * st];
    sum += static_cast<double>(by);
    if (debug) fprintf(stderr, "by[%d,%d] = %f\n", L, k, static_cast<double>(by));
  }
  if (debug) fprintf(stderr, "sum = %f\n", sum);
  return finishResult<T>(g, sum, H);
}

}  // namespace HMM_ISA_NS
}  // namespace galvorin
