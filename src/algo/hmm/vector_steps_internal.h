// Row steps of the vector engines over a lane traits type V (T, W, register R, loadu,
// storeu, set1, add, mul, select). Included after kernel_internal.h by the units built
// with SSE4.1 or AVX flags, inside their own HMM_ISA_NS.
//
// A range of count columns is cut into count / W blocks, taken from the end where the
// scalar step starts, and count mod W single columns computed by the scalar step after
// them. Lanes are never padded and nothing outside the range is loaded. The serial
// parts (FY/BY chains in the read-major layout, the running insertion values in the
// haplotype-major one) go lane after lane through a small stack array.
#ifndef HMM_ISA_NS
#error "define HMM_ISA_NS before including vector_steps_internal.h"
#endif

namespace galvorin {
namespace HMM_ISA_NS {

template <typename V>
struct VectorStepsRH {
  using T = typename V::T;
  using R = typename V::R;
  static constexpr int W = V::W;
  using E = EngineRH<T>;

  static void fwd(E& g, int i, int c0, int c1, char rb, const char* hap) {
    const size_t st = g.stride;
    const T* fmPrev = g.FM + (i - 1) * st;
    T* fmCur = g.FM + i * st;
    const T* fyPrev = g.FY + (i - 1) * st;
    T* fyCur = g.FY + i * st;
    const T* xsrc = i == 1 ? g.FM : g.FX;
    __builtin_prefetch(fmCur + c0, 1, 3);
    __builtin_prefetch(fmPrev + c0, 0, 3);
    __builtin_prefetch(fyCur + c0, 1, 3);
    __builtin_prefetch(fyPrev + c0, 0, 3);
    __builtin_prefetch(g.FX + c0, 1, 3);
    const T* r = g.rec + (i - 1) * E::kRecord;
    const R pm = V::set1(g.pm[i - 1]), px = V::set1(g.px[i - 1]);
    const R mm = V::set1(r[E::kMM]), gm = V::set1(r[E::kGM]), mx = V::set1(r[E::kMX]);
    const R xx = V::set1(r[E::kXX]), my = V::set1(r[E::kMY]);
    const T yy = r[E::kYY];
    const int blocks = (c1 - c0 + 1) / W;
    int c = c0;
    for (int b = 0; b < blocks; ++b, c += W) {
      const R xold = V::loadu(xsrc + c - 1);
      const R fmp = V::loadu(fmPrev + c - 1);
      const R fyp = V::loadu(fyPrev + c - 1);
      const R em = V::select(hap + c - 1, rb, false, pm, px);
      V::storeu(fmCur + c, V::mul(em, V::add(V::mul(mm, fmp), V::mul(gm, V::add(xold, fyp)))));
      V::storeu(g.FX + c - 1, V::add(V::mul(mx, fmp), V::mul(xx, xold)));
      alignas(32) T t[W];
      V::storeu(t, V::mul(my, V::loadu(fmCur + c - 1)));
      for (int k = 0; k < W; ++k) fyCur[c + k] = yy * fyCur[c + k - 1] + t[k];
    }
    if (c <= c1) ScalarStepsRH<T>::fwd(g, i, c, c1, rb, hap);
  }

  static void bwd(E& g, int L, int i, int c0, int c1, char rb, int H, const char* hap) {
    const size_t st = g.stride;
    const int jr = L - i;
    const T* bmPrev = g.BM + (jr - 1) * st;
    T* bmCur = g.BM + jr * st;
    T* byCur = g.BY + jr * st;
    const T* bxsrc = jr == 1 ? g.BM : g.BX;
    __builtin_prefetch(bmCur + c0, 1, 3);
    __builtin_prefetch(bmPrev + c0, 0, 3);
    __builtin_prefetch(byCur + c0, 1, 3);
    __builtin_prefetch(g.BY + (jr - 1) * st + c0, 0, 3);
    __builtin_prefetch(g.BX + c0, 1, 3);
    const T* r = g.rec + i * E::kRecord;
    const R pm = V::set1(g.pm[i]), px = V::set1(g.px[i]);
    const R mm = V::set1(r[E::kMM]), gm = V::set1(r[E::kGM]), mx = V::set1(r[E::kMX]);
    const R xx = V::set1(r[E::kXX]);
    const T* rp = i >= 1 ? g.rec + (i - 1) * E::kRecord : r;
    const R myp = V::set1(rp[E::kMY]);
    const T yyp = rp[E::kYY];
    const int blocks = (c1 - c0 + 1) / W;
    int c = c0;
    for (int b = 0; b < blocks; ++b, c += W) {
      const R bmp = V::loadu(bmPrev + c - 1);
      const R bxp = V::loadu(bxsrc + c);
      // Backward columns run from the haplotype's end: lane k holds base H - c - k.
      const R em = V::select(hap + H - c - W + 1, rb, true, pm, px);
      const R mmf = V::mul(V::mul(mm, bmp), em);
      const R gmf = V::mul(V::mul(gm, bmp), em);
      R bm;
      if (i >= 1) {
        alignas(32) T t[W];
        V::storeu(t, gmf);
        for (int k = 0; k < W; ++k) byCur[c + k] = t[k] + yyp * byCur[c + k - 1];
        bm = V::add(V::add(V::mul(mx, bxp), V::mul(myp, V::loadu(byCur + c - 1))), mmf);
      } else {
        V::storeu(byCur + c, gmf);
        bm = V::add(V::mul(mx, bxp), mmf);
      }
      V::storeu(bmCur + c, bm);
      V::storeu(g.BX + c, V::add(gmf, V::mul(xx, bxp)));
    }
    if (c <= c1) ScalarStepsRH<T>::bwd(g, L, i, c, c1, rb, H, hap);
  }
};

template <typename V>
struct VectorStepsHR {
  using T = typename V::T;
  using R = typename V::R;
  static constexpr int W = V::W;
  using E = EngineHR<T>;

  static void fwd(E& g, int r, int L, const char* read, char hb) {
    const size_t st = g.stride;
    const T* fmPrev = g.FM + (r - 1) * st;
    T* fmCur = g.FM + r * st;
    const T* fyPrev = g.FY + (r - 1) * st;
    T* fyCur = g.FY + r * st;
    const int blocks = L / W;
    T x = 0;
    int p = 0;
    for (int b = 0; b < blocks; ++b, p += W) {
      const R fmp = V::loadu(fmPrev + p);
      alignas(32) T prod[W];
      alignas(32) T xs[W + 1];
      V::storeu(prod, V::mul(V::loadu(g.mx + p), fmp));
      xs[0] = x;
      for (int k = 0; k < W; ++k) xs[k + 1] = g.xx[p + k] * xs[k] + prod[k];
      const R em = V::select(read + p, hb, false, V::loadu(g.pm + p), V::loadu(g.px + p));
      const R xv = V::loadu(xs);
      const R fm = V::mul(em, V::add(V::mul(V::loadu(g.mm + p), fmp),
                                     V::mul(V::loadu(g.gm + p), V::add(xv, V::loadu(fyPrev + p)))));
      V::storeu(fmCur + p + 1, fm);
      V::storeu(fyCur + p + 1, V::add(V::mul(V::loadu(g.my + p), V::loadu(fmPrev + p + 1)),
                                      V::mul(V::loadu(g.yy + p), V::loadu(fyPrev + p + 1))));
      x = xs[W];
    }
    g.FX[r - 1] = ScalarStepsHR<T>::fwdTail(g, r, p, L, x, read, hb);
  }

  static void bwd(E& g, int r, int L, const char* read, char hb) {
    const size_t st = g.stride;
    const T* bmPrev = g.BM + (r - 1) * st;
    T* bmCur = g.BM + r * st;
    const T* byPrev = g.BY + (r - 1) * st;
    T* byCur = g.BY + r * st;
    const int m = (L - 1) % W;
    T bx = g.start;
    for (int q = L - W; q > m; q -= W) {
      const R bmp = V::loadu(bmPrev + q + 1);
      const R em = V::select(read + q, hb, false, V::loadu(g.pm + q), V::loadu(g.px + q));
      const R mmf = V::mul(V::mul(V::loadu(g.mm + q), bmp), em);
      const R gmf = V::mul(V::mul(V::loadu(g.gm + q), bmp), em);
      alignas(32) T t[W];
      alignas(32) T bxs[W];
      V::storeu(t, gmf);
      for (int k = W - 1; k >= 0; --k) {
        bxs[k] = bx;
        bx = t[k] + g.xx[q + k] * bx;
      }
      const R byp = V::loadu(byPrev + q);
      V::storeu(bmCur + q,
                V::add(V::add(V::mul(V::loadu(g.mx + q), V::loadu(bxs)), V::mul(V::loadu(g.my + q - 1), byp)),
                       mmf));
      V::storeu(byCur + q, V::add(gmf, V::mul(V::loadu(g.yy + q - 1), byp)));
    }
    ScalarStepsHR<T>::bwdTail(g, r, m, bx, read, hb);
  }
};

}  // namespace HMM_ISA_NS
}  // namespace galvorin
