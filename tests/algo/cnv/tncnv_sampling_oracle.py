#!/usr/bin/python3
"""Independent reference values for the TNcnv sampling tests.

Re-implements the 48-bit generator, the exponential deviate and the slice sampler
from their descriptions (not from our C++), checks the generator's state steps
against the C library's own erand48, and prints the expected tables of
tests/algo/cnv/tncnv_sampling_test.cpp: run it and compare when changing them.
"""
import ctypes
import math

import numpy as np
from scipy import optimize, stats

MASK = (1 << 48) - 1
MULT = 0x5DEECE66D


class Gen:
    def __init__(self, state):
        self.s = state

    def step(self):
        self.s = (self.s * MULT + 11) & MASK
        return self.s

    def next_double(self):
        s1 = self.step()
        s2 = self.step()
        return ((s1 >> 22) * (1 << 27) + (s2 >> 21)) * 2.0 ** -53

    def next_bit(self):
        return self.step() >> 47


def check_against_libc(state, steps=1000):
    """erand48 applies the same affine step to its 48-bit buffer."""
    libc = ctypes.CDLL("libc.so.6")
    libc.erand48.restype = ctypes.c_double
    xsubi = (ctypes.c_ushort * 3)(state & 0xFFFF, (state >> 16) & 0xFFFF, (state >> 32) & 0xFFFF)
    g = Gen(state)
    for _ in range(steps):
        libc.erand48(xsubi)
        mine = g.step()
        theirs = xsubi[0] | (xsubi[1] << 16) | (xsubi[2] << 32)
        assert mine == theirs, (mine, theirs)


def table():
    q, s, term = [], 0.0, 1.0
    for j in range(1, 20):
        term *= math.log(2) / j
        s += term
        q.append(s)
        if s >= 1.0:
            break
    return q


Q = table()


def exponential(g, mean):
    a = 0.0
    u = g.next_double()
    while u < 0.5:
        u = 2 * u
        a += Q[0]
    u = 2 * u - 1
    if u <= Q[0]:
        return mean * (a + u)
    i = 0
    umin = g.next_double()
    while True:
        i += 1
        umin = min(umin, g.next_double())
        if u <= Q[i]:
            break
    return mean * (a + umin * Q[0])


def clamp(v, lo, hi):
    if math.isnan(v):
        return v
    return min(hi - 1e-10, max(lo + 1e-10, v))


def slice_sample(g, f, lower, upper, start, w):
    x = clamp(start, lower, upper)
    z = f(x) - exponential(g, 1.0)
    L = x - g.next_double() * w
    R = L + w
    fL = f(L) if L > lower else -math.inf
    fR = f(R) if R < upper else -math.inf
    n = 0
    while n < 16 and (fL > z or fR > z):
        n += 1
        d = R - L
        if g.next_bit() == 1:
            L -= d
            fL = f(L) if L > lower else -math.inf
        else:
            R += d
            fR = f(R) if R < upper else -math.inf
    c = L + g.next_double() * (R - L)
    for _ in range(100):
        if lower < c < upper and f(c) > z:
            return clamp(c, lower, upper)
        if c < x:
            L = c
        else:
            R = c
        c = L + g.next_double() * (R - L)
    return clamp(c, lower, upper)


def main():
    seed = 0x5DEECE647
    check_against_libc(seed)
    g = Gen(seed)
    print("first doubles", [repr(g.next_double()) for _ in range(3)])
    g = Gen(seed)
    print("first bits", [g.next_bit() for _ in range(8)])
    g = Gen(seed)
    print("deviates", [repr(exponential(g, 1.0)) for _ in range(8)])
    g = Gen(seed)
    xs = [exponential(g, 2.5) for _ in range(100000)]
    print("mean/var of 1e5 deviates, mean 2.5:", np.mean(xs), np.var(xs))

    g = Gen(seed)
    x, chain = 0.3, []
    for _ in range(6):
        x = slice_sample(g, lambda v: -0.5 * v * v, -5, 5, x, 1.0)
        chain.append(repr(x))
    print("normal chain from 0.3, width 1:", chain)
    g = Gen(seed)
    x, chain = 0.5, []
    for _ in range(6):
        x = slice_sample(g, lambda v: math.log(v) + 4 * math.log(1 - v), 0, 1, x, 0.2)
        chain.append(repr(x))
    print("beta(2,5) chain from 0.5, width 0.2:", chain)

    samples = [0.31, -1.2, 2.5, 0.0, 0.7, 1.1, -0.4, 3.3, 0.9, 0.05, 1.7]
    print("weibull deciles of", samples)
    print([repr(v) for v in np.percentile(samples, range(10, 100, 10), method="weibull")])

    rng = np.random.default_rng(7)
    sk = np.round(rng.gamma(3.0, 1.0, 100), 4)
    print("skewed samples (100):", ",".join(repr(float(v)) for v in sk))
    n, sd = len(sk), np.std(sk, ddof=1)
    h = 1.06 * sd * n ** -0.2
    kde = lambda x: np.mean(np.exp(-0.5 * ((x - sk) / h) ** 2)) / (h * math.sqrt(2 * math.pi))
    res = optimize.minimize_scalar(lambda x: -kde(x), bounds=(sk.min(), sk.max()), method="bounded",
                                   options={"xatol": 1e-9})
    grid = np.linspace(sk.min(), sk.max(), 200001)
    best = grid[np.argmax([kde(v) for v in grid])]
    print("KDE mode: bounded", res.x, "grid", best, "tolerance", 0.01 * abs(best) + 0.01 * (sk.max() - sk.min()))
    s = np.sort(sk)
    k = int(math.floor(0.95 * n))
    widths = [(s[r + k] - s[r], r) for r in range(n - k)]
    wmin = min(w for w, _ in widths)
    r = min(r for w, r in widths if w == wmin)
    print("HPD 95 %:", repr(float(s[r])), repr(float(s[r + k])))
    print("deciles:", [repr(float(v)) for v in np.percentile(sk, range(10, 100, 10), method="weibull")])

    g = Gen(seed)
    x, draws = 0.0, []
    for _ in range(20000):
        x = slice_sample(g, lambda v: -0.5 * v * v, -5, 5, x, 2.5)
        draws.append(x)
    print("KS vs truncnorm(-5, 5), 20000 chain draws:", stats.kstest(draws, stats.truncnorm(-5, 5).cdf))


if __name__ == "__main__":
    main()


def copy_ratio_chain(segments, iterations):
    """The copy-ratio chain from its description, on fixed target values."""
    from scipy.special import betaincinv
    values = [v for s in segments for v in s]
    n_targets = len(values)
    lo, hi = min(values), max(values)
    means, variances = [], []
    for s in segments:
        m = sum(s) / len(s) if s else math.nan
        means.append(m)
        if len(s) >= 2:
            dev = [x - m for x in s]
            variances.append((sum(d * d for d in dev) - sum(dev) ** 2 / len(s)) / (len(s) - 1))
    v0 = sum(variances) / len(variances)
    var_width = math.sqrt(2 * v0 / n_targets) / 10
    mean_width = math.sqrt(len(segments) * v0 / n_targets)
    log_outlier = -math.log(hi - lo)
    var, pi = v0, 0.05
    bits = [[False] * len(s) for s in segments]
    g = Gen(0x5DEECE647)
    out = []
    for _ in range(iterations):
        def lv(v):
            t = 0.0
            for s, m, b in zip(segments, means, bits):
                for x, o in zip(s, b):
                    if not o:
                        t += -(x - m) ** 2 / (2 * v) - 0.5 * math.log(v)
            return t
        var = slice_sample(g, lv, 1e-10, 10, var, var_width)
        o = sum(sum(b) for b in bits)
        pi = float(betaincinv(5 + o, 95 + n_targets - o, g.next_double()))
        for k, s in enumerate(segments):
            if not s:
                means[k] = math.nan
                continue
            b = bits[k]
            lm = lambda m: sum(-(x - m) ** 2 / (2 * var) for x, oo in zip(s, b) if not oo)
            means[k] = slice_sample(g, lm, lo, hi, means[k], mean_width)
        c = (math.log(pi) + log_outlier) * math.log10(math.e)
        for k, s in enumerate(segments):
            for i, x in enumerate(s):
                n = (math.log(1 - pi) - 0.5 * math.log(2 * math.pi * var) - (x - means[k]) ** 2 / (2 * var)) * math.log10(math.e)
                mx = max(c, n)
                p = 10 ** (c - mx) / (10 ** (c - mx) + 10 ** (n - mx))
                bits[k][i] = p > g.next_double()
        out.append((var, pi, list(means), sum(sum(b) for b in bits)))
    return out


if __name__ == "__main__":
    segs = [[0.1, -0.2, 0.05, 0.3, -0.1, 0.0], [1.0, 1.2, 0.9, 1.1, 3.5], [], [0.5]]
    for it in copy_ratio_chain(segs, 5):
        print("copy-ratio iteration:", repr(it[0]), repr(it[1]), [repr(m) for m in it[2]], "outliers", it[3])


def allele_fraction_chain(segments, iterations):
    """The allele-fraction chain from its description over the tests' binomial stand-in
    likelihood (binomial at f or 1 - f, or uniform at the outlier probability, weak
    normal priors on the two bias parameters), started from its grid fit."""
    # The C library's lgamma, as the stand-in calls it (Python's own differs in the
    # last bits, which the second differences of the slice widths magnify).
    libm = ctypes.CDLL("libm.so.6")
    libm.lgamma.restype = ctypes.c_double
    libm.lgamma.argtypes = [ctypes.c_double]
    lgamma = libm.lgamma

    def seg_ll(s, pi, f):
        t = 0.0
        for alt, ref in segments[s]:
            n = alt + ref
            logc = lgamma(n + 1.0) - lgamma(alt + 1.0) - lgamma(ref + 1.0)
            a = math.exp(logc + alt * math.log(f) + ref * math.log(1 - f))
            b = math.exp(logc + ref * math.log(f) + alt * math.log(1 - f))
            t += math.log((1 - pi) * 0.5 * (a + b) + pi / (n + 1))
        return t

    mb, bv, pi = 1.0, 0.05, 0.01
    fr = []
    for s in range(len(segments)):
        best, arg = -math.inf, 0.5
        if segments[s]:
            for k in range(1, 501):
                ll = seg_ll(s, pi, k / 1000.0)
                if ll > best:
                    best, arg = ll, k / 1000.0
        fr.append(arg)

    def total(m, v, p):
        # Summed in the stand-in's order: the slice widths come from second
        # differences at a step of 1e-6, which magnify rounding differences.
        t = -(m - 1) * (m - 1) / (2 * 0.01) - (v - 0.05) * (v - 0.05) / (2 * 0.001)
        for s in range(len(segments)):
            t += seg_ll(s, p, fr[s])
        return t

    def width(f, x):
        h = min(0.5 * abs(x), 1e-6)
        d2 = (f(x + h) - 2 * f(x) + f(x - h)) / (h * h)
        return math.sqrt(-1 / d2) if d2 < 0 else abs(x) / 10

    w_mb = width(lambda x: total(x, bv, pi), mb)
    w_bv = width(lambda x: total(mb, x, pi), bv)
    w_pi = width(lambda x: total(mb, bv, x), pi)
    w_f = [width(lambda f: seg_ll(s, pi, f), fr[s]) for s in range(len(segments))]
    g = Gen(0x5DEECE647)
    out = []
    for _ in range(iterations):
        mb = slice_sample(g, lambda x: total(x, bv, pi), 0, 5, mb, w_mb)
        bv = slice_sample(g, lambda x: total(mb, x, pi), 0, 1, bv, w_bv)
        pi = slice_sample(g, lambda x: total(mb, bv, x), 0, 0.1, pi, w_pi)
        nxt = [slice_sample(g, lambda f: seg_ll(s, pi, f), 0, 0.5, fr[s], w_f[s]) if segments[s] else math.nan
               for s in range(len(segments))]
        fr = nxt
        out.append((mb, bv, pi, list(fr)))
    return out


if __name__ == "__main__":
    af = [[(30, 30), (25, 35), (33, 27), (28, 32)], [(6, 54), (52, 8), (5, 55)], []]
    print("allele-fraction grid fit and chain:")
    for it in allele_fraction_chain(af, 3):
        print("allele-fraction iteration:", [repr(v) for v in it[:3]], [repr(f) for f in it[3]])
