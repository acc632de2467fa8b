"""numpy oracle for the panel-of-normals preparation.

  panel_oracle.py make DIR SEED   writes DIR/normals.tsv: Poisson counts x target
                                  capture x sample depth, divided by column totals,
                                  with one zero-heavy sample and one zero-heavy target
  panel_oracle.py check DIR       redoes both filters and the decomposition on
                                  DIR/normals.tsv and compares with what the C++ side
                                  wrote into DIR; exits 1 and names every mismatch
  panel_oracle.py pon PANEL       checks a panel the driver made with --create_pon
                                  --debug 1 from its own PANEL.targetWeights: column
                                  division, both filters, the decomposition, the
                                  datasets and their shapes, PANEL.tn.tsv and the
                                  target variances
  panel_oracle.py wavy OUT SEED   writes a 12-sample count matrix on three contigs in
                                  which N7 waves along chr2 (and misses a few chr3
                                  targets, so the filters leave it out of the panel)
  panel_oracle.py suspicious M    prints the lines of the samples the quality-control
                                  pass flags in count matrix M
"""
import sys

import numpy as np

TARGETS, SAMPLES = 240, 14


def make(out, seed):
    rng = np.random.default_rng(seed)
    capture = rng.gamma(4.0, 25.0, TARGETS)
    depth = rng.uniform(0.6, 1.6, SAMPLES)
    counts = rng.poisson(np.outer(capture, depth)).astype(float)
    counts[rng.random(TARGETS) < 0.25, 3] = 0  # zero-heavy sample
    counts[17, rng.random(SAMPLES) < 0.5] = 0  # zero-heavy target
    counts[rng.integers(0, TARGETS, 6), rng.integers(0, SAMPLES, 6)] = 0  # scattered
    counts[40:44, 9] *= 9  # a few high values for the tail cut
    values = counts / counts.sum(axis=0)
    with open(out + "/normals.tsv", "w") as f:
        f.write("##fileFormat  = tsv\n##title= Read counts per target and sample\n")
        f.write("contig\tstart\tstop\tname\t" + "\t".join("N%d" % j for j in range(SAMPLES)) + "\n")
        for i in range(TARGETS):
            f.write("chr1\t%d\t%d\tT%d\t" % (1000 * i, 1000 * i + 150, i))
            f.write("\t".join("%.17g" % v for v in values[i]) + "\n")


def pct(v, p):
    return np.percentile(v, p, method="weibull")


def round_half_away(x):
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def four_digits(x):
    x = x.copy()
    scale = np.ones_like(x)
    small = (x > 1e-10) & (x < 1)
    while small.any():
        x[small] *= 10
        scale[small] *= 10
        small = (x > 1e-10) & (x < 1)
    return round_half_away(1000 * x) / 1000 / scale


def low_median(a, percentile=25):
    """Rounding, the low-median cut and the division by the target factors: the
    factor-normalised matrix, its factors and the mask of the targets kept."""
    a = four_digits(a)
    med = np.median(a, axis=1)
    thr = pct(med, percentile)
    keep = ~((med - thr) / thr < -1e-5)
    a, factors = a[keep], med[keep]
    a = np.where(factors[:, None] == 0, 0, a / np.where(factors == 0, 1, factors)[:, None])
    return a, factors, keep


def panel_filters(a):
    """The filter-and-normalise pass on a factor-normalised matrix: the log-normal
    matrix, the mask of its targets (rows of a) and the indexes of its samples."""
    rows, cols = np.arange(a.shape[0]), np.arange(a.shape[1])
    zero = np.abs(a) < 1e-10
    keep = zero.sum(axis=0) <= np.ceil(2 * a.shape[0] / 100)
    a, cols = a[:, keep], cols[keep]
    zero = np.abs(a) < 1e-10
    keep = zero.sum(axis=1) <= np.ceil(a.shape[1] * 5 / 100)
    a, rows = a[keep], rows[keep]
    cm = np.median(a, axis=0)
    keep = (cm >= pct(cm, 2.5)) & (cm <= pct(cm, 97.5))
    a, cols = a[:, keep], cols[keep]
    a = a.copy()
    for r in range(a.shape[0]):
        z = np.abs(a[r]) < 1e-10
        if z.any() and not z.all():
            a[r, z] = np.median(a[r, ~z])
    lo, hi = pct(a.ravel(), 0.1), pct(a.ravel(), 99.9)
    a = np.clip(a, lo, hi)
    a = np.log2(a / np.median(a, axis=0))
    return a - np.median(np.median(a, axis=0)), rows, cols


def filters(a):
    a, factors, _ = low_median(a)
    ln, _, _ = panel_filters(a)
    return ln, factors


def tangent_of(counts, red, red_pinv):
    """W - R(R+Z) of a count matrix whose rows are the panel's targets."""
    y = counts / counts.mean(axis=0)
    with np.errstate(divide="ignore", invalid="ignore"):
        w = np.where(y < 1e-9, -29.897352853986263, np.log2(y))
    w = w - np.median(w, axis=0)
    z = np.where(w <= -28.897352853986263, 0, w)
    return w - red @ (red_pinv @ z), w


def comparer(bad):
    """close(name, got, ref, tol, relative): appends a line to bad when they differ."""
    def close(name, got, ref, tol, relative=False):
        if got.shape != ref.shape:
            bad.append("%s: shape %s, numpy %s" % (name, got.shape, ref.shape))
            return
        err = np.abs(got - ref)
        if relative:
            err = err / np.maximum(np.abs(ref), 1e-300)
        if not err.max(initial=0) <= tol:
            bad.append("%s: max error %g > %g" % (name, err.max(), tol))
    return close


def load(path):
    return np.loadtxt(path, ndmin=2)


def check_file(d, want, factors, s, pinv, red, red_pinv, close, bad):
    import h5py

    m, n = want.shape
    l = red.shape[1]
    raw_n = TARGETS
    fnt_m = factors.shape[0]
    shapes = {
        "version/values": (1,), "num_target_cols/values": (1,),
        "targets/block0_values": (3 * fnt_m,), "raw_targets/block0_values": (3 * raw_n,),
        "log_normals_targets/block0_values": (3 * m,), "target_factors/values": (fnt_m,),
        "target_variances/block0_values": (m,), "fnt_control_matrix/block0_values": (SAMPLES, fnt_m),
        "log_normals/block0_values": (n, m), "log_normals_pinv/block0_values": (n, m),
        "reduced_pon/block0_values": (l, m), "reduced_pon_pinv/block0_values": (l, m),
        "target_factors/index": (fnt_m,), "raw_targets/index": (raw_n,), "reduced_pon/axis1": (m,),
        "fnt_control_matrix/axis0": (SAMPLES,), "log_normals/block0_items": (n,),
        "log_normals_singular_values/block0_values": (min(m, n),),
    }
    with h5py.File(d + "/pon.h5", "r") as f:
        found = {}
        f.visititems(lambda name, obj: found.__setitem__(name, obj.shape) if isinstance(obj, h5py.Dataset) else None)
        if found != shapes:
            bad.append("datasets %s, expected %s" % (sorted(found.items()), sorted(shapes.items())))
            return
        if f["version/values"][0] != 6.0 or f["num_target_cols/values"][0] != 3.0:
            bad.append("version or num_target_cols")
        close("h5 log_normals", f["log_normals/block0_values"][()].T, want, 1e-12)
        close("h5 factors", f["target_factors/values"][()], factors, 1e-12, True)
        close("h5 singular values", f["log_normals_singular_values/block0_values"][()], s, 1e-9, True)
        close("h5 pinv", f["log_normals_pinv/block0_values"][()], pinv, 0)
        close("h5 reduced_pon", f["reduced_pon/block0_values"][()].T, red, 0)
        close("h5 reduced_pon_pinv", f["reduced_pon_pinv/block0_values"][()], red_pinv, 0)
        raw = [x.decode() for x in f["raw_targets/block0_values"][()]]
        names = [x.decode() for x in f["raw_targets/index"][()]]
        if raw[:6] != ["chr1", "1", "150", "chr1", "1001", "1150"] or names[:2] != ["T0", "T1"]:
            bad.append("raw targets %s %s" % (raw[:6], names[:2]))
        if [x.decode() for x in f["fnt_control_matrix/axis0"][()]] != ["N%d" % j for j in range(SAMPLES)]:
            bad.append("fnt sample names")
        if len(set(x.decode() for x in f["log_normals/block0_items"][()])) != n:
            bad.append("log_normals sample names")


def check(d):
    raw = np.loadtxt(d + "/normals.tsv", comments="#", skiprows=3, usecols=range(4, 4 + SAMPLES))
    want, factors = filters(raw)
    bad = []

    close = comparer(bad)

    close("factors", load(d + "/factors.txt").ravel(), factors, 1e-12, True)
    close("log_normals", load(d + "/log_normals.txt"), want, 1e-12)
    u, s, vt = np.linalg.svd(want, full_matrices=False)
    close("singular values", load(d + "/singular.txt").ravel(), s, 1e-9, True)
    pinv = load(d + "/pinv.txt")  # n x m
    close("pinv @ log_normals", pinv @ want, np.linalg.pinv(want, rcond=0) @ want, 1e-9)
    close("pinv", pinv, np.linalg.pinv(want, rcond=0), 1e-9)
    l = int(open(d + "/rank.txt").read())
    auto = 0
    while auto < len(s) and s[auto] > 0.7 * s.mean():
        auto += 1
    if l != auto:
        bad.append("rank %d, numpy %d" % (l, auto))
    red = load(d + "/reduced.txt")  # m x l
    red_pinv = load(d + "/reduced_pinv.txt")  # l x m
    ref = u[:, :l] * s[:l]
    close("reduced @ reduced_pinv", red @ red_pinv, ref @ np.linalg.pinv(ref, rcond=0), 1e-9)
    close("|reduced|", np.abs(red), np.abs(ref), 1e-9)
    counts = load(d + "/counts.txt")
    tangent, w = tangent_of(counts, red, red_pinv)
    if not (w <= -28.897352853986263).any():
        bad.append("no floored value: the fixture does not reach the floor")
    close("tangent", load(d + "/tangent.txt"), tangent, 1e-9)
    check_file(d, want, factors, s, load(d + "/pinv.txt"), red, red_pinv, close, bad)
    for line in bad:
        print(line)
    print("checked %d x %d, rank %d" % (want.shape[0], want.shape[1], l))
    return 1 if bad else 0


def without(src, dataset, out):
    """Copies the panel file src to out without one dataset."""
    import h5py

    with h5py.File(src, "r") as f, h5py.File(out, "w") as g:
        def copy(name, obj):
            if isinstance(obj, h5py.Dataset) and name != dataset:
                g.create_dataset(name, data=obj[()], dtype=obj.dtype)
        f.visititems(copy)


def read_matrix(path):
    targets, rows, samples = [], [], []
    for line in open(path):
        if line.startswith("#"):
            continue
        f = line.rstrip("\n").split("\t")
        if f[0] == "contig":
            samples = f[4:]
            continue
        targets.append((f[0], int(f[1]), int(f[2]), f[3]))
        rows.append([float(x) for x in f[4:4 + len(samples)]])
    return targets, samples, np.array(rows)


def divide_by_totals(a):
    """Each sample over its total: partial sums cut to whole numbers, the total taken
    to single precision."""
    totals = []
    for c in range(a.shape[1]):
        t = 0.0
        for v in a[:, c]:
            t = float(np.trunc(t + v))
        totals.append(np.float64(np.float32(t)))
    return a / np.array(totals)


def flat_targets(ts):
    return [x for t in ts for x in (t[0], str(t[1] + 1), str(t[2]))]


def check_panel(prefix):
    import h5py

    targets, samples, raw = read_matrix(prefix + ".targetWeights")
    fnt, factors, keep = low_median(divide_by_totals(raw))
    fnt_targets = [t for t, k in zip(targets, keep) if k]
    bad = []

    close = comparer(bad)

    def strings(ds):
        return [x.decode() for x in ds[()]]

    with h5py.File(prefix, "r") as f:
        kept = strings(f["fnt_control_matrix/axis0"])  # after quality control
        fnt = fnt[:, [samples.index(x) for x in kept]]
        ln, rows, cols = panel_filters(fnt)
        ln_targets = [fnt_targets[r] for r in rows]
        m, n = ln.shape
        l = f["reduced_pon/block0_values"].shape[0]
        shapes = {
            "version/values": (1,), "num_target_cols/values": (1,),
            "targets/block0_values": (3 * len(fnt_targets),), "raw_targets/block0_values": (3 * len(targets),),
            "log_normals_targets/block0_values": (3 * m,), "target_factors/values": (len(fnt_targets),),
            "target_variances/block0_values": (m,), "fnt_control_matrix/block0_values": (len(kept), len(fnt_targets)),
            "log_normals/block0_values": (n, m), "log_normals_pinv/block0_values": (n, m),
            "reduced_pon/block0_values": (l, m), "reduced_pon_pinv/block0_values": (l, m),
            "target_factors/index": (len(fnt_targets),), "raw_targets/index": (len(targets),),
            "reduced_pon/axis1": (m,), "fnt_control_matrix/axis0": (len(kept),), "log_normals/block0_items": (n,),
            "log_normals_singular_values/block0_values": (min(m, n),),
        }
        found = {}
        f.visititems(lambda name, obj: found.__setitem__(name, obj.shape) if isinstance(obj, h5py.Dataset) else None)
        if found != shapes:
            print("datasets %s, expected %s" % (sorted(found.items()), sorted(shapes.items())))
            return 1
        if f["version/values"][0] != 6.0 or f["num_target_cols/values"][0] != 3.0:
            bad.append("version or num_target_cols")
        if strings(f["raw_targets/block0_values"]) != flat_targets(targets) or \
                strings(f["raw_targets/index"]) != [t[3] for t in targets]:
            bad.append("raw targets")
        if strings(f["targets/block0_values"]) != flat_targets(fnt_targets) or \
                strings(f["target_factors/index"]) != [t[3] for t in fnt_targets]:
            bad.append("factor targets")
        if strings(f["log_normals_targets/block0_values"]) != flat_targets(ln_targets) or \
                strings(f["reduced_pon/axis1"]) != [t[3] for t in ln_targets]:
            bad.append("log-normal targets")
        if strings(f["log_normals/block0_items"]) != [kept[c] for c in cols]:
            bad.append("log-normal samples")
        close("factors", f["target_factors/values"][()], factors, 1e-12, True)
        close("fnt_control_matrix", f["fnt_control_matrix/block0_values"][()].T, fnt, 1e-12)
        close("log_normals", f["log_normals/block0_values"][()].T, ln, 1e-12)
        u, sv, vt = np.linalg.svd(ln, full_matrices=False)
        close("singular values", f["log_normals_singular_values/block0_values"][()], sv, 1e-9, True)
        pinv = f["log_normals_pinv/block0_values"][()]
        close("log_normals_pinv @ log_normals", pinv @ ln, np.linalg.pinv(ln, rcond=0) @ ln, 1e-9)
        auto = 0
        while auto < len(sv) and sv[auto] > 0.7 * sv.mean():
            auto += 1
        if l != auto:
            bad.append("rank %d, numpy %d" % (l, auto))
        red = f["reduced_pon/block0_values"][()].T
        red_pinv = f["reduced_pon_pinv/block0_values"][()]
        ref = u[:, :l] * sv[:l]
        close("reduced_pon @ reduced_pon_pinv", red @ red_pinv, ref @ np.linalg.pinv(ref, rcond=0), 1e-9)
        # every remaining normal over the panel's targets, from the stored datasets
        counts = fnt[rows]
        tangent, w = tangent_of(counts, red, red_pinv)
        close("target variances", f["target_variances/block0_values"][()], tangent.var(axis=1, ddof=1), 1e-9, True)
    tn_targets, tn_samples, tn = read_matrix(prefix + ".tn.tsv")
    if tn_samples != kept or [(t[0], t[1] - 1, t[2], t[3]) for t in tn_targets] != ln_targets:
        bad.append(".tn.tsv labels")
    # "%g" keeps six significant digits
    close(".tn.tsv", tn, tangent, 1e-9 + 5e-6 * np.abs(tangent).max())
    _, _, pre = read_matrix(prefix + ".preTangent.txt")
    close(".preTangent.txt", pre, w, 1e-9 + 5e-6 * np.abs(w).max())
    for line in bad:
        print(line)
    print("checked %d x %d, rank %d" % (m, n, l))
    return 1 if bad else 0


def make_wavy(out, seed):
    rng = np.random.default_rng(seed)
    per, samples = 100, 12
    capture = rng.gamma(6.0, 30.0, 3 * per)
    depth = rng.uniform(0.7, 1.4, samples)
    mean = np.outer(capture, depth)
    wave = 1 + 0.5 * np.sin(2 * np.pi * np.arange(per) / per)
    mean[per:2 * per, 7] *= wave
    counts = rng.poisson(mean)
    counts[2 * per + rng.choice(per, 20, replace=False), 7] = 0
    with open(out, "w") as f:
        f.write("contig\tstart\tstop\tname\t" + "\t".join("N%d" % j for j in range(samples)) + "\n")
        for i in range(3 * per):
            f.write("chr%d\t%d\t%d\tT%03d\t" % (1 + i // per, 1000 * (i % per), 1000 * (i % per) + 200, i))
            f.write("\t".join(str(v) for v in counts[i]) + "\n")


def suspicious(path):
    """The quality-control pass: a panel of min(20, samples, targets) eigen-samples,
    every normal against it, and the quarter-median test per block."""
    targets, samples, raw = read_matrix(path)
    e = min(20, raw.shape[0], raw.shape[1])
    fnt, _, keep = low_median(divide_by_totals(raw))
    fnt_targets = [t for t, k in zip(targets, keep) if k]
    ln, rows, _ = panel_filters(fnt)
    u, sv, _ = np.linalg.svd(ln, full_matrices=False)
    l = min(e, len(sv))
    red = u[:, :l] * sv[:l]
    tangent, _ = tangent_of(fnt[rows], red, np.linalg.pinv(red, rcond=0))
    contigs = [fnt_targets[r][0] for r in rows]
    active = [True] * len(samples)

    def examine(name, first, h):
        v = 2.0 ** tangent[first:first + h]
        c = np.median(v)
        q = h // 4
        for j in range(len(samples)):
            if not active[j]:
                continue
            for t in range(4):
                b = np.median(v[t * h // 4:t * h // 4 + q, j])
                if abs(b - c) >= 0.12:
                    print("Sample #%d %s is suspicious at contig %s with partial median %g larger than %g."
                          % (j, samples[j], name, b - c, 0.12))
                    active[j] = False
                    break

    current, start = None, 0
    for i, contig in enumerate(contigs):
        if current is None:
            current, start = contig, i
            continue
        last = i + 1 == len(contigs)
        if not last and contig == current:
            continue
        end = i + 1 if last else i
        if end - start < 4:
            continue
        examine(current, start, end - start)
        current, start = contig, i


if __name__ == "__main__":
    if sys.argv[1] == "without":
        without(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "pon":
        sys.exit(check_panel(sys.argv[2]))
    elif sys.argv[1] == "wavy":
        make_wavy(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "suspicious":
        suspicious(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2]))
