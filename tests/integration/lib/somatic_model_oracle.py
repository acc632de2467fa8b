#!/usr/bin/env python3
"""Reference values for the somatic allele-fraction model and its quadrature, from
scipy and numpy.

    somatic_model_oracle.py digamma X...        scipy.special.digamma of each X
    somatic_model_oracle.py evidence FILE       per line "nRead nAllele values...":
                                                log10 evidence (flat prior), then the
                                                per-ALT log odds, by a numpy version of
                                                the mean-field fit
    somatic_model_oracle.py strand NF AF NR AR  strand-artifact posteriors (scipy
                                                quadrature) and MAP fractions
    somatic_model_oracle.py leggauss N          numpy leggauss nodes, then weights, of
                                                orders 1 to N
"""
import sys

import numpy as np
from scipy.special import digamma, gammaln

LOG10E = 0.4342944819032518


def exp_log10(a):
    return (digamma(a) - digamma(a.sum())) * LOG10E


def resp(L, a):
    x = L + exp_log10(a)
    x = x - x.max(axis=1, keepdims=True)
    p = 10.0 ** x
    return p / p.sum(axis=1, keepdims=True)


def posterior(L, prior):
    post = np.ones(len(prior))
    for _ in range(1000):
        nxt = resp(L, post).sum(axis=0) + prior
        d = np.abs(nxt - post).sum()
        post = nxt
        if d < 0.001:
            break
    return post


def norm(a):
    return (gammaln(a.sum()) - gammaln(a).sum()) * LOG10E


def evidence(L):
    prior = np.ones(L.shape[1])
    post = posterior(L, prior)
    u = resp(L, post)
    ent = np.where(u >= 1e-8, u * np.log10(np.where(u > 0, u, 1.0)), 0.0)
    return norm(prior) - norm(post) + (u * L).sum() - ent.sum()


def main():
    mode = sys.argv[1]
    if mode == "digamma":
        for x in sys.argv[2:]:
            print("%.17g" % digamma(float(x)))
    elif mode == "evidence":
        for line in open(sys.argv[2]):
            v = line.split()
            r, a = int(v[0]), int(v[1])
            L = np.array([float(x) for x in v[2:]]).reshape(r, a)
            e = evidence(L)
            lods = [e - evidence(np.delete(L, j, axis=1)) for j in range(1, a)]
            print(" ".join("%.17g" % x for x in [e] + lods))
    elif mode == "strand":
        # Posteriors by scipy quadrature of the same integrals; MAP fractions on the
        # grid k / 1000 with numpy's Gauss-Legendre nodes for the strength.
        from scipy import integrate
        from scipy.stats import binom, beta
        nf, af, nr, ar = (int(x) for x in sys.argv[2:6])
        n = nf + nr
        pe = beta(1, 6).pdf
        L0 = integrate.quad(lambda f: binom.pmf(af, nf, f) * binom.pmf(ar, nr, f), 0, 1, limit=200)[0]
        Lf = integrate.dblquad(lambda e, f: binom.pmf(af, nf, f + (1 - f) * e) * binom.pmf(ar, nr, f) * pe(e),
                               0, 1, 0, 1)[0]
        Lr = integrate.dblquad(lambda e, f: binom.pmf(af, nf, f) * binom.pmf(ar, nr, f + (1 - f) * e) * pe(e),
                               0, 1, 0, 1)[0]
        post = np.array([0.025 * Lf, 0.025 * Lr, 0.95 * L0])
        post /= post.sum()
        N = min((n + 5) // 2 + 1, 100)
        x, w = np.polynomial.legendre.leggauss(N)
        e = (x + 1) / 2
        f = np.arange(1001) / 1000.0
        g = f[:, None] + (1 - f[:, None]) * e[None, :]
        F = (0.5 * w * binom.pmf(af, nf, g) * binom.pmf(ar, nr, f)[:, None] * pe(e)).sum(axis=1)
        R = (0.5 * w * binom.pmf(af, nf, f)[:, None] * binom.pmf(ar, nr, g) * pe(e)).sum(axis=1)
        print(" ".join("%.17g" % v for v in list(post) + [f[np.argmax(F)], f[np.argmax(R)]]))
    elif mode == "leggauss":
        for n in range(1, int(sys.argv[2]) + 1):
            x, w = np.polynomial.legendre.leggauss(n)
            print(" ".join("%.17g" % v for v in x))
            print(" ".join("%.17g" % v for v in w))


if __name__ == "__main__":
    main()
