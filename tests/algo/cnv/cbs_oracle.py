#!/usr/bin/python3
"""Independent versions of the segmentation's numerical pieces, on numpy, scipy and
Python's math functions, for cbs_test.cpp and segments_test.cpp.

  boundary NPERM ALPHA ETA     the stopping table, one entry per line
  tail                         lines "b n delta grid tol" on stdin -> p per line
  smooth FILE                  FILE: lines "contig value"; prints the trimmed SD
                               (0.025), then the smoothed values, then the trimmed
                               SD of the smoothed values
"""
import ctypes
import functools
import math
import sys

import numpy as np
from scipy.stats import norm

LOWEST = -1.7976931348623157e308


# The crossing probabilities steer the trial errors from row to row, and a last-bit
# difference there can move a later entry by one: ln C is taken exactly as the C++ side
# takes it (log10 factorials summed up to 200, the C library's lgamma beyond, times
# ln 10), with the C library's exp and log.
_libm = ctypes.CDLL('libm.so.6')
_libm.lgamma.restype = ctypes.c_double
_libm.lgamma.argtypes = [ctypes.c_double]
_FACTS = [0.0]
for _i in range(1, 201):
    _FACTS.append(_FACTS[-1] + math.log10(_i))


def log10_factorial(n):
    return _FACTS[n] if n < len(_FACTS) else _libm.lgamma(n + 1.0) * 0.4342944819032518


def ln_choose(a, b):
    if a < b:
        return LOWEST
    a, b = int(a), int(b)
    return (log10_factorial(a) - log10_factorial(b) - log10_factorial(a - b)) * 2.302585092994046


def ln_choose_exact(a, b):
    return math.lgamma(a + 1) - math.lgamma(b + 1) - math.lgamma(a - b + 1)


def safe_log(x):
    return math.log(x) if x > 0 else (-math.inf if x == 0 else math.nan)


# The bisections of one row's trial errors probe many of the same points.
@functools.lru_cache(maxsize=None)
def hyper_cdf(e, total, marked, drawn):
    # P(X <= e), X the marked items among `drawn` of `total`: a sum of the few terms
    # in log space (scipy's hypergeom.cdf is far too slow for the table's calls).
    base = ln_choose_exact(total, drawn)
    lo = max(0, drawn + marked - total)
    terms = [math.exp(ln_choose_exact(marked, x) + ln_choose_exact(total - marked, drawn - x) - base)
             for x in range(lo, e + 1)]
    return math.fsum(terms)


def exact_cdf(e, total, marked, drawn):
    # The same in integers, correctly rounded: for the comparisons that lie too close
    # to the trial error for the log-space sum to decide.
    lo = max(0, drawn + marked - total)
    num = sum(math.comb(marked, x) * math.comb(total - marked, drawn - x) for x in range(lo, e + 1))
    return min(1.0, num / math.comb(total, drawn))


def fill_row(big, k, row, eta):
    lo = 1
    for e in range(k):
        if big - lo <= 1:
            row[e] = big
        else:
            bl, bh = lo, big
            while bh - bl >= 2:
                mid = (bl + bh) // 2
                p = 0.0
                if not e < k + mid - big:
                    p = min(1.0, max(0.0, hyper_cdf(e, big, k, mid)))
                    if abs(p - eta) <= 1e-8 * eta:
                        p = exact_cdf(e, big, k, mid)
                if p <= eta:
                    bh = mid
                else:
                    bl = mid
            row[e] = bh
        lo = row[e] + 1
    L = ln_choose(big, k)

    ex = math.exp
    p = ex(ln_choose(big - row[0], k) - L)
    if k > 1:
        p += ex(safe_log(row[0]) + ln_choose(big - row[1], k - 1) - L)
    if k > 2:
        z = ln_choose(big - row[2], k - 2) - L
        p += ex(safe_log(row[0]) + safe_log(row[0] - 1) - math.log(2) + z)
        p += ex(safe_log(row[0]) + safe_log(row[1] - row[0]) + z)
    for e in range(3, k):
        m = row[e - 3]
        z = ln_choose(big - row[e], k - e) - L
        p += ex(ln_choose(m, e) + z)
        p += ex(ln_choose(m, e - 1) + safe_log(row[e - 1] - m) + z)
        p += ex(ln_choose(m, e - 2) + safe_log(row[e - 2] - m) + safe_log(row[e - 1] - row[e - 2]) + z)
        p += ex(ln_choose(m, e - 2) + safe_log(row[e - 2] - m) + safe_log(row[e - 2] - m - 1) - math.log(2) + z)
    return p


def boundary(nperm, alpha, eta):
    rows = int(math.floor(nperm * alpha) + 1)
    table = []
    table.append([nperm - int(nperm * eta)])
    eta0 = eta
    for k in range(2, rows + 1):
        row = [0] * k
        eta_hi = 1.1 * eta0
        p_hi = fill_row(nperm, k, row, eta_hi)
        eta_lo = 0.25 * eta0
        p_lo = fill_row(nperm, k, row, eta_lo)
        while (eta_hi - eta_lo) / eta_lo > 0.01:
            eta0 = eta_lo + (eta - p_lo) * (eta_hi - eta_lo) / (p_hi - p_lo)
            p = fill_row(nperm, k, row, eta0)
            if p > eta:
                eta_hi, p_hi = eta0, p
            else:
                eta_lo, p_lo = eta0, p
        table.append(row)
    return [v for row in table for v in row]


def phi(z):
    # Python's erfc: scipy's per-call overhead made this the slow part.
    return math.erfc(-z / math.sqrt(2)) / 2


def nu(x, tol):
    if x <= 0.01:
        return math.exp(-0.583 * x)
    l0 = math.log(2) - 2 * math.log(x)
    lam = l0 - 2 * phi(-x * math.sqrt(1) / 2) / 1 - 2 * phi(-x * math.sqrt(2) / 2) / 2
    if abs((lam - l0) / lam) > tol:
        d, terms = 3, 2
        while True:
            prev = lam
            for _ in range(terms):
                lam -= 2 * phi(-x * math.sqrt(d) / 2) / d
                d += 1
            terms *= 2
            if abs((lam - prev) / lam) <= tol:
                break
    return math.exp(lam)


def tail(b, n, delta, grid, tol):
    dd = (0.5 - delta) / grid
    c = b / math.sqrt(n)

    def q(y):
        return 8 * y / (1 - 4 * y * y) + 2 * math.log((1 + 2 * y) / (1 - 2 * y))
    s = 0.0
    for i in range(1, grid + 1):
        t = 0.5 + (i - 0.5) * dd
        l = 0.5 + (i - 1) * dd
        x = c / math.sqrt(t * (1 - t))
        s += nu(x, tol) ** 2 * (q(l + dd - 0.5) - q(l - 0.5))
    return 0.19947114 * b ** 3 * math.exp(-b * b / 2) * s


def trimmed_sd(x, trim):
    a = norm.ppf(1 - trim)
    k = np.arange(10000)
    h = -a + (2 * k + 1) * a / 10000
    g = np.sum(norm.pdf(h) * h * h / (1 - 2 * trim) * 2 * a / 10000)
    d = np.sort(np.abs(np.diff(x)))
    keep = int(math.floor((len(x) - 1) * (1 - 2 * trim) + 0.5))
    v = np.sum(d[:keep] ** 2 * 0.5 / keep)
    return math.sqrt(v / g)


def smooth(contigs, x):
    s0 = trimmed_sd(x, 0.025)
    far, shift = 4 * s0, 2 * s0
    out = x.copy()
    runs, a = [], 0
    for i in range(1, len(x) + 1):
        if i == len(x) or contigs[i] != contigs[a]:
            runs.append((a, i))
            a = i
    for a, b in runs:
        for i in range(a, b):
            lo, hi = max(a, i - 10), min(b - 1, i + 10)
            others = [x[j] for j in range(lo, hi + 1) if j != i]
            if any(abs(x[i] - v) <= far for v in others):
                continue
            up = min([100 * far] + [x[i] - v for v in others])
            down = min([100 * far] + [v - x[i] for v in others])
            if up <= 0 and down <= 0:
                continue
            m = float(np.median(x[lo:hi + 1]))
            if up > 0:
                out[i] = m + shift
            if down > 0:
                out[i] = m - shift
    return s0, out


def main():
    cmd = sys.argv[1]
    if cmd == 'boundary':
        for v in boundary(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])):
            print(v)
    elif cmd == 'tail':
        for line in sys.stdin:
            b, n, delta, grid, tol = line.split()
            print('%.17g' % tail(float(b), int(n), float(delta), int(grid), float(tol)))
    elif cmd == 'smooth':
        contigs, values = [], []
        with open(sys.argv[2]) as f:
            for line in f:
                c, v = line.split()
                contigs.append(c)
                values.append(float.fromhex(v))
        x = np.array(values)
        s0, out = smooth(contigs, x)
        print('%.17g' % s0)
        for v in out:
            print('%.17g' % v)
        print('%.17g' % trimmed_sd(out, 0.025))
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main()
