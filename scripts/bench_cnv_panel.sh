#!/usr/bin/env bash
# Panel decomposition beside numpy on a seeded targets x 100 log-normal matrix:
# bench_cnv_panel (our buildPanel: thin SVD, pseudo-inverse, rank choice, reduced
# SVD) and numpy.linalg.svd(full_matrices=False), the pseudo-inverse from its factors,
# the same rank rule and numpy.linalg.pinv of the reduced matrix, on the same shape.
# Usage: scripts/bench_cnv_panel.sh [build dir] [targets]
set -euo pipefail
build=${1:-build}
targets=${2:-200000}
GALVORIN_CNV_PANEL_TARGETS=$targets "$build/bench/bench_cnv_panel" --benchmark_min_time=1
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
