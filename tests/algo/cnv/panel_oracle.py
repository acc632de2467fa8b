"""numpy oracle for the panel-of-normals preparation.

  panel_oracle.py make DIR SEED   writes DIR/normals.tsv: Poisson counts x target
                                  capture x sample depth, divided by column totals,
                                  with one zero-heavy sample and one zero-heavy target
  panel_oracle.py check DIR       redoes both filters and the decomposition on
                                  DIR/normals.tsv and compares with what the C++ side
                                  wrote into DIR; exits 1 and names every mismatch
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


def filters(a):
    a = four_digits(a)
    med = np.median(a, axis=1)
    thr = pct(med, 25)
    keep = ~((med - thr) / thr < -1e-5)
    a, factors = a[keep], med[keep]
    a = np.where(factors[:, None] == 0, 0, a / np.where(factors == 0, 1, factors)[:, None])
    zero = np.abs(a) < 1e-10
    a = a[:, zero.sum(axis=0) <= np.ceil(2 * a.shape[0] / 100)]
    zero = np.abs(a) < 1e-10
    a = a[zero.sum(axis=1) <= np.ceil(a.shape[1] * 5 / 100)]
    cm = np.median(a, axis=0)
    a = a[:, (cm >= pct(cm, 2.5)) & (cm <= pct(cm, 97.5))]
    for r in range(a.shape[0]):
        z = np.abs(a[r]) < 1e-10
        if z.any() and not z.all():
            a[r, z] = np.median(a[r, ~z])
    lo, hi = pct(a.ravel(), 0.1), pct(a.ravel(), 99.9)
    a = np.clip(a, lo, hi)
    a = np.log2(a / np.median(a, axis=0))
    return a - np.median(np.median(a, axis=0)), factors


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

    def close(name, got, ref, tol, relative=False):
        if got.shape != ref.shape:
            bad.append("%s: shape %s, numpy %s" % (name, got.shape, ref.shape))
            return
        err = np.abs(got - ref)
        if relative:
            err = err / np.maximum(np.abs(ref), 1e-300)
        if not err.max(initial=0) <= tol:
            bad.append("%s: max error %g > %g" % (name, err.max(), tol))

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
    y = counts / counts.mean(axis=0)
    with np.errstate(divide="ignore"):
        w = np.where(y < 1e-9, -29.897352853986263, np.log2(y))
    w = w - np.median(w, axis=0)
    if not (w <= -28.897352853986263).any():
        bad.append("no floored value: the fixture does not reach the floor")
    z = np.where(w <= -28.897352853986263, 0, w)
    close("tangent", load(d + "/tangent.txt"), w - red @ (red_pinv @ z), 1e-9)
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


if __name__ == "__main__":
    if sys.argv[1] == "without":
        without(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(check(sys.argv[2]))
