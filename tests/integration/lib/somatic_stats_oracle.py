#!/usr/bin/env python3
"""Reference values for the shared somatic statistics, from scipy and numpy.

    somatic_stats_oracle.py power E C T W DEPTH F...   per depth 0..DEPTH and fraction F:
                                                     "depth fraction power", the
                                                     threshold count searched here and
                                                     the tail from scipy.stats.binom
    somatic_stats_oracle.py median < LINES             per line of integers: numpy
                                                     median and MAD ("-1 -1" for none)
    somatic_stats_oracle.py ranksum < LINES            per line "x,...;y,...": the z of
                                                     scipy.stats.mannwhitneyu, x against
                                                     y (exact when both have at most 9
                                                     values, mid-p; with ties over
                                                     every arrangement of the pooled
                                                     values), else asymptotic
"""
import math
import sys

import numpy as np
from scipy.stats import binom, mannwhitneyu, norm, permutation_test


def threshold(n, e, c, t):
    """Smallest alternate count whose LOD reaches t, and the share of the count below."""
    def p_ref(g):
        return e * g + (1 - e) * (1 - g)

    def p_alt(g):
        return (1 - e) * g + e * (1 - g)

    last = 0.0
    for i in range(n + 1):
        f = i / n if n else float("nan")
        if n == 0:
            return -1, None
        f0 = c if f > c else f
        lod = ((n - i) * (math.log10(p_ref(f)) - math.log10(p_ref(f0))) +
               i * (math.log10(p_alt(f)) - math.log10(p_alt(f0))))
        if lod >= t:
            return i, 1 - (t - last) / (lod - last)
        last = lod
    return -1, None


def power(args):
    e, c, t, w = (float(a) for a in args[:4])
    depth = int(args[4])
    fractions = [float(a) for a in args[5:]]
    for n in range(depth + 1):
        k, share = threshold(n, e, c, t)
        for f in fractions:
            if k < 0:
                value = 0.0
            else:
                p = (1 - e) * f + w * e * (1 - f)
                value = binom.sf(k - 1, n, p)
                if k > 0:
                    value += share * binom.pmf(k - 1, n, p)
            print(n, repr(f), repr(float(value)))


def median():
    for line in sys.stdin:
        x = np.array([int(v) for v in line.split()], dtype=np.float64)
        if x.size == 0:
            print("-1 -1")
            continue
        m = np.median(x)
        print(repr(float(m)), repr(float(np.median(np.abs(x - m)))))


def ranksum():
    for line in sys.stdin:
        xs, ys = line.strip().split(";")
        x = [float(v) for v in xs.split(",")]
        y = [float(v) for v in ys.split(",")]
        if len(x) <= 9 and len(y) <= 9 and len(set(x + y)) < len(x) + len(y):
            # Ties: scipy's exact U distribution assumes none, so the exact null
            # distribution of U comes from every arrangement of the pooled values.
            def u(a, b):
                return mannwhitneyu(a, b).statistic
            below = permutation_test((x, y), u, permutation_type="independent", alternative="less",
                                     n_resamples=math.inf).pvalue
            above = permutation_test((x, y), u, permutation_type="independent", alternative="greater",
                                     n_resamples=math.inf).pvalue
            print(repr(float(norm.ppf((below + 1 - above) / 2))))
        elif len(x) <= 9 and len(y) <= 9:
            below = mannwhitneyu(x, y, alternative="less", method="exact").pvalue
            above = mannwhitneyu(x, y, alternative="greater", method="exact").pvalue
            # P(U <= u) and P(U >= u) overlap in P(U = u): the mid-p is their mean
            # distance from the two tails.
            print(repr(float(norm.ppf((below + 1 - above) / 2))))
        else:
            p = mannwhitneyu(x, y, alternative="less", method="asymptotic", use_continuity=True).pvalue
            print(repr(float(norm.ppf(p))))


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "power":
        power(sys.argv[2:])
    elif mode == "median":
        median()
    elif mode == "ranksum":
        ranksum()
    else:
        sys.exit("unknown mode " + mode)
