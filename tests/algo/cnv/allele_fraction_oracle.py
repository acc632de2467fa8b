#!/usr/bin/python3
"""scipy versions of the allele-fraction fit and the two-sample KS statistic.

    allele_fraction_oracle.py fit SITES   -> "meanBias biasVariance outlierProbability f1 f2 ..."
    allele_fraction_oracle.py ks X Y      -> the ks_2samp statistic of two files of numbers

SITES: one line per site "segment alt ref" (segments numbered from 0 in order). The fit
is the same alternation as the C++ one, with scipy's bounded minimize_scalar in place
of our Brent search (xatol 1e-5, so its answer is the tighter one).
"""
import sys

import numpy as np
from scipy.optimize import minimize_scalar
from scipy.special import betainc, gammaln
from scipy.stats import ks_2samp


def het_ll(alt, ref, a, b, f):
    n = alt + ref
    g = 1 - f
    w = g * (alt - a + 1) + b * f
    lam = (np.sqrt(w * w + 4 * b * f * g * (a + ref - 1)) - w) / (2 * b * g)
    den = g * lam + f
    k = n * g * g / den ** 2 - (a + ref - 1) / lam ** 2
    rho = 1 - k * lam ** 2
    tau = -k * lam
    return (a * np.log(b) - gammaln(a) + alt * np.log(f) + ref * np.log(g) + (a + ref - rho) * np.log(lam)
            + (tau - b) * lam - n * np.log(den) + gammaln(rho) - rho * np.log(tau))


def seg_ll(alt, ref, mu, var, pi, f):
    if len(alt) == 0:
        return 0.0
    a, b = mu * mu / var, mu / var
    o = np.log(pi) + gammaln(alt + 1) + gammaln(ref + 1) - gammaln(alt + ref + 2)
    x = np.log((1 - pi) / 2) + het_ll(alt, ref, a, b, f)
    y = np.log((1 - pi) / 2) + het_ll(alt, ref, a, b, 1 - f)
    m = np.maximum(np.maximum(x, y), o)
    return float(np.sum(m + np.log(np.exp(o - m) + np.exp(x - m) + np.exp(y - m))))


def maximise(fun, lo, hi):
    return minimize_scalar(lambda v: -fun(v), bounds=(lo, hi), method="bounded", options={"xatol": 1e-5}).x


def fit(path):
    rows = np.loadtxt(path, ndmin=2)
    nseg = int(rows[:, 0].max()) + 1
    segs = [(rows[rows[:, 0] == s, 1], rows[rows[:, 0] == s, 2]) for s in range(nseg)]
    fr = []
    for alt, ref in segs:
        p = betainc(alt + 1, ref + 1, 0.5)
        fr.append((1 + np.sum((1 - p) * ref + p * alt)) / (np.sum(alt + ref) + 2))
    mu, var, pi = 1.0, 0.1, 0.01
    total = lambda m, v, q: sum(seg_ll(a, r, m, v, q, f) for (a, r), f in zip(segs, fr))
    prev = None
    for k in range(1, 51):
        m2 = maximise(lambda x: total(x, var, pi), 0, 5)
        v2 = maximise(lambda x: total(mu, x, pi), 0, 1)
        p2 = maximise(lambda x: total(mu, var, x), 0, 0.1)
        mu, var, pi = m2, v2, p2
        fr = [maximise(lambda x: seg_ll(a, r, mu, var, pi, x), 0, 0.5) for a, r in segs]
        ll = total(mu, var, pi)
        if k >= 2 and abs(ll - prev) < 0.5:
            break
        prev = ll
    print(" ".join("%.10g" % v for v in [mu, var, pi] + fr))


if __name__ == "__main__":
    if sys.argv[1] == "fit":
        fit(sys.argv[2])
    else:
        x, y = np.loadtxt(sys.argv[2], ndmin=1), np.loadtxt(sys.argv[3], ndmin=1)
        print("%.17g" % ks_2samp(x, y).statistic)
