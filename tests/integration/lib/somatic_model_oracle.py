#!/usr/bin/env python3
"""Reference values for the somatic allele-fraction model and its quadrature, from
scipy and numpy.

    somatic_model_oracle.py digamma X...        scipy.special.digamma of each X
    somatic_model_oracle.py evidence FILE       per line "nRead nAllele values...":
                                                log10 evidence (flat prior), then the
                                                per-ALT log odds, by a numpy version of
                                                the mean-field fit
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
    elif mode == "leggauss":
        for n in range(1, int(sys.argv[2]) + 1):
            x, w = np.polynomial.legendre.leggauss(n)
            print(" ".join("%.17g" % v for v in x))
            print(" ".join("%.17g" % v for v in w))


if __name__ == "__main__":
    main()
