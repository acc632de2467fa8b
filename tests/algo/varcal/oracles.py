#!/usr/bin/env python3
"""The recalibration statistics of varcaltool against independent oracles.

1. Log10 densities of MultivariateGaussian against scipy's multivariate normal.
2. The variational constant of a Gaussian against the same formula with scipy's
   digamma.
3. Whole trainings (positive and negative model, scores with missing values in both
   marginalisation modes, culprits) against a Python version of the same model written
   here with its own port of the Java generator: every responsibility, weight, mean,
   score and culprit must agree to 1e-9; and the scores of 1 and 8 pool threads must be
   byte-identical to those without a pool.
4. The positive model against scikit-learn's BayesianGaussianMixture with the same
   priors on well separated clusters: matched means and weights agree within the
   tolerances stated below.

Usage: oracles.py path/to/varcaltool. Prints one line per check, then
"N passed, N failed", and exits non-zero on any failure.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.special import digamma
from scipy.stats import multivariate_normal

TOOL = sys.argv[1]
LN10 = math.log(10.0)
DBL_MAX = sys.float_info.max
passed = 0
failed = 0


def check(ok, what):
    global passed, failed
    if ok:
        passed += 1
        print("ok   " + what)
    else:
        failed += 1
        print("FAIL " + what)


def run(args, stdin=None):
    r = subprocess.run([TOOL] + args, input=stdin, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("varcaltool %s failed: %s" % (" ".join(args), r.stderr))
    return r.stdout


def close(a, b, tol):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    if math.isinf(a) or math.isinf(b):
        return a == b
    return abs(a - b) <= tol * max(1.0, abs(b))


def spd(rng, n):
    a = rng.normal(size=(n, n))
    return a @ a.T + 0.3 * np.eye(n)


# ---------------------------------------------------------------- 1. densities
def check_densities():
    rng = np.random.default_rng(541)
    text, expected = [], []
    for n in range(1, 7):
        for _ in range(3):
            mu = rng.normal(size=n)
            cov = spd(rng, n)
            pts = rng.normal(size=(20, n)) * 2
            text.append("%d %s %s 20 %s" % (n, " ".join(map(repr, mu)), " ".join(map(repr, cov.ravel())),
                                             " ".join(map(repr, pts.ravel()))))
            expected.extend(multivariate_normal(mu, cov).logpdf(pts) / LN10)
    got = [float(v) for v in run(["logpdf"], "\n".join(text) + "\n").split()]
    worst = max(abs(a - b) for a, b in zip(got, expected))
    check(len(got) == len(expected) and all(close(a, b, 1e-12) for a, b in zip(got, expected)),
          "log10 densities of %d points in 1..6 dimensions equal scipy's / ln 10 to 1e-12 (worst %.2e)"
          % (len(expected), worst))


# ---------------------------------------------------------------- 2. digamma
def check_vb_constant():
    rng = np.random.default_rng(542)
    text, expected = [], []
    for n in range(1, 7):
        for _ in range(4):
            sigma = spd(rng, n)
            hp_a = n + rng.uniform(0.1, 1e4)
            hp_b = rng.uniform(0.5, 1e4)
            hp_lambda = rng.uniform(1e-3, 1e4)
            total = hp_lambda + rng.uniform(0, 1e4)
            text.append("%d %s %r %r %r %r" % (n, " ".join(map(repr, sigma.ravel())), hp_a, hp_b, hp_lambda, total))
            s = sum(digamma((hp_a - j) * 0.5) for j in range(n))
            lndet = 2 * sum(math.log(v) for v in np.diag(np.linalg.cholesky(sigma)))
            l = (s - lndet + n * 0.6931471805599453) * 0.5
            expected.append((l + (digamma(hp_lambda) - digamma(total)) + (-n / (2 * hp_b))) / 2.302585092994046)
    got = [float(v) for v in run(["vbconst"], "\n".join(text) + "\n").split()]
    worst = max(abs(a - b) for a, b in zip(got, expected))
    check(len(got) == len(expected) and all(close(a, b, 1e-12) for a, b in zip(got, expected)),
          "variational constants (digamma terms) of %d Gaussians equal scipy.special.digamma's to 1e-12 (worst %.2e)"
          % (len(expected), worst))


# ---------------------------------------------------------------- 3. the model in Python
MASK = (1 << 48) - 1


class JavaRandom:
    def __init__(self, seed):
        self.set_seed(seed)

    def set_seed(self, seed):
        self.state = (seed ^ 0x5DEECE66D) & MASK
        self.have = False

    def next(self, bits):
        self.state = (self.state * 0x5DEECE66D + 0xB) & MASK
        r = self.state >> (48 - bits)
        return r - (1 << 32) if r >= (1 << 31) else r

    def next_double(self):
        return ((self.next(26) << 27) + self.next(27)) * 2.0 ** -53

    def next_long(self):
        v = ((self.next(32) << 32) + self.next(32)) & ((1 << 64) - 1)
        return v - (1 << 64) if v >= (1 << 63) else v

    def next_gaussian(self):
        if self.have:
            self.have = False
            return self.cached
        while True:
            p = 2 * self.next_double() - 1
            q = 2 * self.next_double() - 1
            s = p * p + q * q
            if 0 < s < 1:
                break
        m = math.sqrt(-2 * math.log(s) / s)
        self.cached = q * m
        self.have = True
        return p * m


def lg10(v):
    """log10 as C computes it: -inf for 0, NaN below."""
    if math.isnan(v) or v < 0:
        return math.nan
    return -math.inf if v == 0 else math.log10(v)


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= (1 << 31) else v


class Params:
    def __init__(self, **kw):
        self.shrinkage, self.dirichlet, self.prior_counts = 1.0, 0.001, 20.0
        self.kmeans_iter, self.max_iter, self.min_iter = 100, 150, 2
        self.iter_for_marginal, self.iter_for_marginal_mode = 20, 0
        self.prob_tol, self.min_accept_lod, self.bad_lod_thresh = 0.002, -2000.0, -5.0
        self.consistent, self.partsize = 0, 131072
        for k, v in kw.items():
            setattr(self, k, v)


class Comp:
    def __init__(self, n, p):
        self.mu = np.zeros(n)
        self.sigma = np.zeros((n, n))
        self.hp_a, self.hp_b, self.hp_lambda = p.prior_counts, p.shrinkage, p.dirichlet
        self.prob_sum = 0.0
        self.P = None
        self.const = 0.0

    def score(self, x):
        d = x - self.mu
        return self.const - 0.21714724095162588 * float(d @ self.P @ d)


def chol_ok(m):
    try:
        return np.linalg.cholesky(m)
    except np.linalg.LinAlgError:
        return None


def log_sum10(ts):
    m = max(ts)
    if m == -math.inf:
        return -math.inf
    return m + lg10(sum(10.0 ** (t - m) for t in ts))


class Model:
    def __init__(self, k, n, p, rng):
        self.k, self.n, self.p, self.rng = k, n, p, rng
        self.comps = [Comp(n, p) for _ in range(k)]
        self.weights = [math.log10(1.0 / k)] * k
        self.resp = [np.zeros(0) for _ in range(k)]
        self.ready = False
        self.valid = True

    def random_mu(self, c):
        c.mu = np.array([8 * self.rng.next_double() - 4 for _ in range(self.n)])

    def train(self, X):
        p, n = self.p, self.n
        for c in self.comps:
            self.random_mu(c)
        for _ in range(p.kmeans_iter):
            assign = []
            for x in X:
                best, a = DBL_MAX, None
                for k, c in enumerate(self.comps):
                    d = 0.0
                    for i in range(n):
                        d += (c.mu[i] - x[i]) ** 2
                    if d < best:
                        best, a = d, k
                assign.append(a)
            sums = [np.zeros(n) for _ in self.comps]
            counts = [0] * self.k
            for x, a in zip(X, assign):
                if a is not None:
                    sums[a] = sums[a] + x
                    counts[a] += 1
            for k, c in enumerate(self.comps):
                if counts[k]:
                    c.mu = sums[k] / counts[k]
                else:
                    self.random_mu(c)
        for c in self.comps:
            c.prob_sum = 1.0 / self.k
            L = np.zeros((n, n))
            for col in range(n):
                for row in range(col, n):
                    u = self.rng.next_double()
                    neg = self.rng.next(1) == 1
                    L[row, col] = (1.25 * u + 0.55) * (-1.0 if neg else 1.0)
            c.sigma = L @ L.T
        m0, s0 = np.zeros(n), np.eye(n) / 200.0
        for i in range(p.max_iter):
            self.estep(X)
            self.maximize(X, m0, s0, p.shrinkage, p.dirichlet, p.prior_counts, False)
            delta = self.update_weights()
            if i >= p.min_iter - 1 and delta < p.prob_tol:
                break
        self.maximize(X, np.zeros(n), np.zeros((n, n)), 0.0, 0.0, 0.0, True)
        for c in self.comps:
            self.regularize(c, 1e-4)
        self.update_weights()

    def estep(self, X):
        total = sum(c.hp_lambda for c in self.comps)
        n = self.n
        for c in self.comps:
            c.P = c.hp_a * np.linalg.inv(c.sigma)
            s = sum(digamma((c.hp_a - j) * 0.5) for j in range(n))
            f = chol_ok(c.sigma)
            lndet = 2 * float(np.sum(np.log(np.diag(f)))) if f is not None else -708.3964185322641
            l = (s - lndet + n * math.log(2)) * 0.5
            c.const = (l + (digamma(c.hp_lambda) - digamma(total)) - n / (2 * c.hp_b)) / LN10
        if len(X) == 0:
            self.resp = [np.zeros(0) for _ in self.comps]
            return
        Ls = np.array([[c.score(x) for x in X] for c in self.comps])
        m = Ls.max(axis=0)
        e = 10.0 ** (Ls - m)
        r = e / e.sum(axis=0)
        self.resp = [r[k] for k in range(self.k)]

    def maximize(self, X, m0, s0, beta0, alpha0, nu0, ml):
        n = self.n
        for k, c in enumerate(self.comps):
            w = self.resp[k] if len(X) else np.zeros(0)
            ps = (0.0 if ml else 1e-10) + float(np.sum(w))
            ps = max(ps, 1e-10)
            xbar = (w @ X if len(X) else np.zeros(n)) / ps
            dw = ps / (beta0 + ps)
            shrink = dw * beta0 * np.outer(xbar - m0, xbar - m0)
            D = X - xbar if len(X) else np.zeros((0, n))
            scatter = (D * w[:, None]).T @ D if len(X) else np.zeros((n, n))
            c.sigma = scatter + s0 + shrink
            c.mu = dw * xbar + (1 - dw) * m0
            c.prob_sum = ps
            if not ml:
                c.hp_a, c.hp_b, c.hp_lambda = nu0 + ps, beta0 + ps, alpha0 + ps
            else:
                c.sigma = c.sigma / ps

    def regularize(self, c, eps):
        n = self.n
        if c.prob_sum < 1e-10:
            c.prob_sum = 1e-10
            c.sigma = np.eye(n) * eps
        for _ in range(n):
            if chol_ok(c.sigma) is not None:
                return
            c.sigma = c.sigma + np.eye(n) * eps

    def update_weights(self):
        total = sum(c.prob_sum for c in self.comps)
        w = [lg10(c.prob_sum / total) for c in self.comps]
        m = max(w)
        u = [10.0 ** (v - m) for v in w]
        U = sum(u)
        w = [lg10(v / U) for v in u]
        delta = sum(abs(a - b) for a, b in zip(self.weights, w))
        self.weights = w
        return delta

    # scoring
    def prepare(self):
        n = self.n
        for c in self.comps:
            c.P = np.linalg.inv(c.sigma)
            f = chol_ok(c.sigma)
            logdet = 2 * float(np.sum(np.log10(np.diag(f)))) if f is not None else -307.6526555685888
            c.const = -n * 0.5 * 0.798179868358115 - 0.5 * logdet
        self.ready = True

    def terms(self, x):
        return [w + c.score(x) for w, c in zip(self.weights, self.comps)]

    def evaluate_datum(self, d, rng):
        if any(d["missing"]):
            return self.marginalized(d, rng)
        return log_sum10(self.terms(d["x"]))

    def marginalized(self, d, rng):
        x, miss = d["x"], d["missing"]
        total, count = 0.0, 0

        def once():
            ts = self.terms(x)
            m = max(ts)
            return 0.0 if m == -math.inf else 10.0 ** m * sum(10.0 ** (t - m) for t in ts)

        if self.p.iter_for_marginal_mode == 0:
            for a in range(self.n):
                if miss[a]:
                    for _ in range(self.p.iter_for_marginal):
                        x[a] = rng.next_gaussian()
                        total += once()
                        count += 1
        else:
            for _ in range(self.p.iter_for_marginal * sum(miss)):
                for a in range(self.n):
                    if miss[a]:
                        x[a] = rng.next_gaussian()
                total += once()
                count += 1
        return lg10(total / count) if count else math.nan

    def evaluate(self, data, contrastive):
        if not self.ready:
            self.prepare()
        ps = self.p.partsize
        chunks = (len(data) - 1) // ps + 1 if len(data) else (1 if ps > 1 else 0)
        if self.p.consistent:
            gens = [self.rng] * chunks
        else:
            m = s32(self.rng.next_long())
            b = s32(0x9E3779B9 + m * 64 + (m >> 2))
            gens = [JavaRandom(s32(m ^ (b + c))) for c in range(chunks)]
        for c in range(chunks):
            for d in data[c * ps:(c + 1) * ps]:
                if not self.valid:
                    break
                e = self.evaluate_datum(d, gens[c])
                if math.isnan(e):
                    self.valid = False
                    break
                if not contrastive:
                    d["lod"] = e
                elif abs(d["lod"]) > DBL_MAX:
                    d["lod"] = (gens[c].next_double() + 1.0) * self.p.min_accept_lod
                else:
                    d["lod"] = (d["prior"] - e) + d["lod"]

    def marginal(self, d, a):
        if d["missing"][a]:
            return math.nan
        ts = []
        for w, c in zip(self.weights, self.comps):
            s = c.sigma[a, a]
            z = (d["x"][a] - c.mu[a]) / s
            ts.append(w - 0.21714724095162588 * z * z - math.log10(2.5066282746310002 * s))
        return log_sum10(ts)


def culprits(data, pos, neg):
    for d in data:
        best, c = DBL_MAX, -1
        for a in range(len(d["x"])):
            p, q = pos.marginal(d, a), neg.marginal(d, a)
            if not math.isnan(p) and not math.isnan(q) and p - q < best:
                best, c = p - q, a
        d["culprit"] = c


def python_fit(rows, pos_k, neg_k, seed, p):
    rng = JavaRandom(seed)
    for _ in range(801):
        rng.next(32)
    data = [{"training": t, "prior": pr, "x": np.array(x, dtype=float), "missing": [math.isnan(v) for v in x],
             "lod": 0.0} for t, pr, x in rows]
    n = len(rows[0][2])
    for a in range(n):
        for d in data:
            if d["missing"][a]:
                d["x"][a] = 0.1 * rng.next_gaussian()
    train = [d for d in data if d["training"]]
    pos = Model(pos_k, n, p, rng)
    pos.train(np.array([d["x"] for d in train]).reshape(len(train), n))
    pos_snapshot = snapshot(pos)
    pos.evaluate(data, False)
    bad = [d for d in data if math.isfinite(d["lod"]) and d["lod"] < p.bad_lod_thresh]
    neg = Model(min(neg_k, pos_k), n, p, rng)
    neg.train(np.array([d["x"] for d in bad]).reshape(len(bad), n))
    neg_snapshot = snapshot(neg)
    neg.evaluate(data, True)
    ok = pos.valid and neg.valid
    if ok:
        culprits(data, pos, neg)
    return pos_snapshot, neg_snapshot, len(bad), data, ok


def snapshot(m):
    return {"weight": list(m.weights), "mu": [list(c.mu) for c in m.comps],
            "sigma": [list(c.sigma.ravel()) for c in m.comps], "resp": [list(r) for r in m.resp]}


def parse_fit(text):
    models = {"pos": {"weight": [], "mu": [], "sigma": [], "resp": []},
              "neg": {"weight": [], "mu": [], "sigma": [], "resp": []}}
    lods, negative, failed_run = [], None, False
    for line in text.splitlines():
        f = line.split()
        if not f:
            continue
        if f[0] in models and len(f) >= 3 and f[1] in models[f[0]]:
            vals = [float(v) for v in f[3:]]
            models[f[0]][f[1]].append(vals[0] if f[1] == "weight" else vals)
        elif f[0] == "lod":
            lods.append((f[2], int(f[3])))
        elif f[0] == "negative":
            negative = int(f[1])
        elif line == "VarCal failed":
            failed_run = True
    return models, negative, lods, failed_run


def make_rows(seed, count, n, missing_rate):
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-2, 2, size=(3, n))
    rows = []
    for i in range(count):
        if i % 10 == 9:  # scattered outliers feed the negative model
            x = rng.uniform(-4, 4, size=n)
        else:
            x = centres[i % 3] + 0.4 * rng.normal(size=n)
        x = [math.nan if rng.uniform() < missing_rate else float(v) for v in x]
        if all(math.isnan(v) for v in x) and i % 2:
            x[0] = 0.5
        rows.append((1 if rng.uniform() < 0.7 else 0, float(rng.normal() * 0.3 - 0.23), x))
    return rows


def compare_models(ours, theirs, name, tol):
    bad = []
    for key in ("weight", "mu", "sigma", "resp"):
        a, b = ours[key], theirs[key]
        if len(a) != len(b):
            bad.append("%s %s: %d vs %d components" % (name, key, len(a), len(b)))
            continue
        for k, (x, y) in enumerate(zip(a, b)):
            xs = x if isinstance(x, list) else [x]
            ys = y if isinstance(y, list) else [y]
            if len(xs) != len(ys) or not all(close(u, v, tol) for u, v in zip(xs, ys)):
                worst = max((abs(u - v) for u, v in zip(xs, ys)), default=math.inf)
                bad.append("%s %s[%d] (worst %.3g)" % (name, key, k, worst))
    return bad


def check_independent_model(tmp):
    configs = [
        # n, K+, K-, points, missing, extra parameters
        (1, 2, 1, 200, 0.0, {"bad_lod_thresh": -1.5}),
        (2, 3, 2, 300, 0.1, {"consistent": 1, "bad_lod_thresh": -2.5}),
        (3, 4, 2, 500, 0.15, {"bad_lod_thresh": -3.5}),
        (3, 4, 2, 400, 0.15, {"iter_for_marginal_mode": 1, "consistent": 1}),
        (4, 4, 3, 500, 0.1, {"iter_for_marginal_mode": 1, "partsize": 97}),
        (4, 2, 2, 250, 0.2, {"consistent": 1, "partsize": 50, "bad_lod_thresh": -4.0}),
    ]
    for idx, (n, kp, kn, count, miss, extra) in enumerate(configs):
        rows = make_rows(1000 + idx, count, n, miss)
        path = os.path.join(tmp, "table%d.txt" % idx)
        with open(path, "w") as f:
            for t, pr, x in rows:
                f.write("%d %r %s\n" % (t, pr, " ".join("nan" if math.isnan(v) else repr(v) for v in x)))
        seed = 47382911 + idx
        args = ["fit", "--pos", str(kp), "--neg", str(kn), "--seed", str(seed)]
        for k, v in extra.items():
            args += ["--set", "%s=%s" % (k, v)]
        ours_text = run(args + [path])
        ours, neg_count, lods, failed_run = parse_fit(ours_text)
        p = Params(**extra)
        pos_s, neg_s, py_neg, data, ok = python_fit(rows, kp, kn, seed, p)
        what = "model n=%d K=%d/%d N=%d missing=%.2f %s(%d negative)" % (n, kp, kn, count, miss,
                                                                       extra or "", py_neg)
        if py_neg < 5:
            problems_setup = ["the negative model has fewer than 5 data: the case shows nothing"]
        else:
            problems_setup = []
        problems = problems_setup + compare_models(ours["pos"], pos_s, "pos", 1e-9) + \
            compare_models(ours["neg"], neg_s, "neg", 1e-9)
        if neg_count != py_neg:
            problems.append("negative set %s vs %d" % (neg_count, py_neg))
        if failed_run or not ok:
            problems.append("a model became invalid")
        else:
            if len(lods) != len(data):
                problems.append("%d lods vs %d" % (len(lods), len(data)))
            for i, ((lod, culprit), d) in enumerate(zip(lods, data)):
                if not close(float(lod), d["lod"], 1e-9):
                    problems.append("lod %d: %s vs %r" % (i, lod, d["lod"]))
                    break
                if culprit != d["culprit"]:
                    problems.append("culprit %d: %d vs %d" % (i, culprit, d["culprit"]))
                    break
        check(not problems, what + " equals the Python version to 1e-9" +
              ("" if not problems else ": " + "; ".join(problems[:5])))
        # The pool changes nothing: the same text with 1 and 8 threads.
        for threads in (1, 8):
            check(run(args + ["--threads", str(threads), path]) == ours_text,
                  what + " prints the same bytes with %d pool threads" % threads)


# ---------------------------------------------------------------- 5. tranches
TYPE_NAMES = ["NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"]


def python_tranches(data, targets, model):
    """The tranche rows as written from the rules: data sorted by score (NaN lowest),
    the first non-NaN position whose running truth sensitivity reaches 1 - t/100."""
    nan_first = [d for d in data if math.isnan(d[0])] + sorted((d for d in data if not math.isnan(d[0])),
                                                              key=lambda d: d[0])
    truth_count = sum(1 for d in data if d[1])
    running = [0.0] * len(nan_first)
    c = 0
    for i in range(len(nan_first) - 1, -1, -1):
        c += 1 if nan_first[i][1] else 0
        running[i] = 1 - c / truth_count if truth_count else math.nan
    rows = []
    for t in sorted(targets):
        thr = 1 - t / 100
        k = next((i for i in range(len(nan_first)) if not math.isnan(nan_first[i][0]) and running[i] >= thr), None)
        if k is None:
            continue
        if t < 0 or t > 100:
            raise ValueError("Target false discovery rate(FDS) is unreasonable %f" % t)
        cut = nan_first[k][0]
        nk = nn = kti = ktv = nti = ntv = acc = calls = 0
        for lod, truth, known, snp, ti in data:
            if lod >= cut:
                if known:
                    nk += 1
                    if snp:
                        if ti:
                            kti += 1
                        else:
                            ktv += 1
                else:
                    nn += 1
                    if ti:
                        nti += 1
                    else:
                        ntv += 1
                if truth:
                    calls += 1
                    acc += 1
            elif truth:
                acc += 1
        rows.append((t, nk, nn, kti / ktv if ktv else 0.0, nti / ntv if ntv else 0.0, cut, acc, calls))
    name = TYPE_NAMES[model % 4]
    out = ["# Variant quality score tranches file", "# Version number 5",
           "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
           "accessibleTruthSites,callsAtTruthSites,truthSensitivity"]
    prev = 0.0
    for t, nk, nn, kt, nt, cut, acc, calls in rows:
        out.append("%.2f,%d,%d,%.4f,%.4f,%.4f,VQSRTranche%s%.2fto%.2f,%s,%d,%d,%.4f"
                   % (t, nk, nn, kt, nt, cut, name, prev, t, name, acc, calls, calls / acc if acc > 0 else 0.0))
        prev = t
    return "\n".join(out) + "\n"


def check_tranches(tmp):
    cases = []
    rng = np.random.default_rng(203)
    for idx in range(6):
        n = [0, 1, 50, 400, 2000, 300][idx]
        rows = []
        for _ in range(n):
            lod = float(np.round(rng.normal() * 3, 1 if idx == 5 else 6))  # idx 5: many ties
            if rng.uniform() < 0.02:
                lod = math.nan
            snp = rng.uniform() < 0.7
            rows.append((lod, rng.uniform() < 0.3, rng.uniform() < 0.5, snp, snp and rng.uniform() < 0.66))
        cases.append((rows, [100, 99.9, 99, 90, 0, -5, 99, 90], 1 + idx % 3))
    cases.append(([(1.0, False, True, True, True)] * 5, [100, 90], 1))  # no truth site
    for i, (rows, targets, model) in enumerate(cases):
        path = os.path.join(tmp, "t%d.tranches" % i)
        text = "".join("%s %d %d %d %d\n" % ("nan" if math.isnan(r[0]) else repr(r[0]), r[1], r[2], r[3], r[4])
                       for r in rows)
        listing = run(["tranches", str(model), ",".join(map(str, targets)), path], text)
        with open(path) as f:
            ours = f.read()
        expected = python_tranches(rows, targets, model)
        names = [line.split()[0] for line in listing.splitlines()]
        written = [line.split(",")[6] for line in ours.splitlines()[3:]]
        check(ours == expected and names == written[::-1],
              "tranches of %d data (model %s, targets %s) equal the Python rows byte for byte, read back reversed"
              % (len(rows), TYPE_NAMES[model], targets))
    r = subprocess.run([TOOL, "tranches", "1", "100.5", os.path.join(tmp, "bad")], input="1 1 0 1 1\n",
                       capture_output=True, text=True)
    check(r.returncode != 0 and "Target false discovery rate(FDS) is unreasonable 100.500000" in r.stderr,
          "target 100.5 is refused with the out-of-range message")


# ---------------------------------------------------------------- 4. scikit-learn
def check_sklearn(tmp):
    try:
        from sklearn.mixture import BayesianGaussianMixture
    except ImportError:
        check(False, "scikit-learn is installed (python3-sklearn)")
        return
    rng = np.random.default_rng(7)
    n, k = 3, 3
    centres = np.array([[-3.0, 0.0, 1.0], [2.0, 2.5, -1.0], [1.0, -3.0, 2.0]])
    sizes = [1200, 700, 400]
    X = np.vstack([c + 0.5 * rng.normal(size=(s, n)) for c, s in zip(centres, sizes)])
    path = os.path.join(tmp, "sk.txt")
    with open(path, "w") as f:
        for x in X:
            f.write("1 0 %s\n" % " ".join(repr(float(v)) for v in x))
    ours, _, _, _ = parse_fit(run(["fit", "--pos", str(k), "--neg", "1", "--set", "prob_tol=1e-6",
                                   "--set", "max_iter=500", path]))
    our_mu = np.array(ours["pos"]["mu"])
    our_w = 10.0 ** np.array(ours["pos"]["weight"])
    sk = BayesianGaussianMixture(n_components=k, covariance_type="full",
                                 weight_concentration_prior_type="dirichlet_distribution",
                                 weight_concentration_prior=0.001, mean_precision_prior=1.0,
                                 mean_prior=np.zeros(n), degrees_of_freedom_prior=20.0,
                                 covariance_prior=np.eye(n) / 200.0, max_iter=500, tol=1e-8,
                                 random_state=3, init_params="kmeans").fit(X)
    # Match each of scikit-learn's components to our nearest mean. Tolerances: means
    # within 0.02 (the prior pulls scikit-learn's means toward 0 by about 1/N_k of the
    # distance; ours are the final maximum-likelihood means), weights within 0.01.
    worst_mu, worst_w, used = 0.0, 0.0, set()
    for j in range(k):
        d = np.linalg.norm(our_mu - sk.means_[j], axis=1)
        i = int(np.argmin(d))
        used.add(i)
        worst_mu = max(worst_mu, float(d[i]))
        worst_w = max(worst_w, abs(float(our_w[i]) - float(sk.weights_[j])))
    check(len(used) == k and worst_mu < 0.02 and worst_w < 0.01,
          "three separated clusters: means within 0.02 (worst %.4f) and weights within 0.01 (worst %.4f) of "
          "scikit-learn's BayesianGaussianMixture" % (worst_mu, worst_w))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for step in (check_densities, check_vb_constant, lambda: check_independent_model(tmp),
                     lambda: check_sklearn(tmp), lambda: check_tranches(tmp)):
            try:
                step()
            except Exception as e:  # a crash of one oracle is a failure, not a stop
                check(False, "%s raised %s: %s" % (getattr(step, "__name__", "step"), type(e).__name__, e))
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
