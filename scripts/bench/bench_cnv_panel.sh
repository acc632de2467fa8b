#!/usr/bin/env bash
# Panel decomposition beside numpy on a seeded targets x 100 log-normal matrix:
# bench_algo BM_BuildPanel (our buildPanel: thin SVD, pseudo-inverse, rank choice, reduced
# SVD) and numpy.linalg.svd(full_matrices=False), the pseudo-inverse from its factors,
# the same rank rule and numpy.linalg.pinv of the reduced matrix, on the same shape;
# then the panel file's write (BM_WritePanel) beside h5py writing the same 18 datasets
# (shapes, variable-length strings) from ready arrays.
# Usage: scripts/bench/bench_cnv_panel.sh [build dir] [targets] [targets for the write]
set -euo pipefail
build=${1:-build}
targets=${2:-200000}
write_targets=${3:-20000}
GALVORIN_CNV_PANEL_TARGETS=$targets "$build/bench/bench_algo" --benchmark_filter=BM_BuildPanel --benchmark_min_time=1
/usr/bin/python3 - "$targets" <<'PY'
import sys, time
import numpy as np
m = int(sys.argv[1])
a = np.random.default_rng(78).normal(0, 0.3, (m, 100))
t = time.perf_counter()
u, s, vt = np.linalg.svd(a, full_matrices=False)
pinv = (vt.T / s) @ u.T
l = int(np.argmin(s > 0.7 * s.mean())) or len(s)
red = u[:, :l] * s[:l]
np.linalg.pinv(red, rcond=0)
print("numpy svd + pinv + reduced pinv, %d x 100: %.3f s" % (m, time.perf_counter() - t))
PY
GALVORIN_CNV_PANEL_TARGETS=$write_targets "$build/bench/bench_algo" --benchmark_filter=BM_WritePanel --benchmark_min_time=1
/usr/bin/python3 - "$write_targets" <<'PY'
import os, sys, tempfile, time
import h5py
import numpy as np
m, n = int(sys.argv[1]), 100
rng = np.random.default_rng(78)
mat = [rng.normal(0, 0.3, (n, m)) for _ in range(5)]
flat = [x for i in range(m) for x in ("chr1", str(1000 * i + 1), str(1000 * i + 200))]
names = ["T%d" % i for i in range(m)]
samples = ["N%d" % j for j in range(n)]
vec = np.ones(m)
text = h5py.string_dtype()
fd, path = tempfile.mkstemp(suffix=".h5")
os.close(fd)
times = []
for _ in range(5):
    t = time.perf_counter()
    with h5py.File(path, "w") as f:
        f["version/values"] = np.array([6.0])
        f["num_target_cols/values"] = np.array([3.0])
        for ds in ("targets/block0_values", "raw_targets/block0_values", "log_normals_targets/block0_values"):
            f.create_dataset(ds, data=flat, dtype=text)
        f["target_factors/values"] = vec
        f["target_variances/block0_values"] = vec
        for ds, a in zip(("fnt_control_matrix", "log_normals", "log_normals_pinv", "reduced_pon", "reduced_pon_pinv"), mat):
            f[ds + "/block0_values"] = a
        for ds in ("target_factors/index", "raw_targets/index", "reduced_pon/axis1"):
            f.create_dataset(ds, data=names, dtype=text)
        f.create_dataset("fnt_control_matrix/axis0", data=samples, dtype=text)
        f.create_dataset("log_normals/block0_items", data=samples, dtype=text)
        f["log_normals_singular_values/block0_values"] = np.ones(n)
    times.append(time.perf_counter() - t)
os.remove(path)
print("h5py write of the 18 datasets, %d targets x %d samples: mean %.1f ms, best %.1f ms (5 runs)"
      % (m, n, 1000 * sum(times) / len(times), 1000 * min(times)))
PY
