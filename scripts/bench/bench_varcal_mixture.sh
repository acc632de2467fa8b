#!/usr/bin/env bash
# The recalibration mixture's training beside scikit-learn's BayesianGaussianMixture on
# one seeded matrix: 10^6 rows of 6 annotations from 8 clusters, 8 components, the
# model's priors (Dirichlet 0.001, mean precision 1, mean 0, 20 degrees of freedom,
# covariance I/200). Ours runs as bench/algo/varcal/gaussian_mixture_bench.cpp without
# a pool and with 1 and 8 pool threads; scikit-learn runs with k-means initialisation,
# n_init 1 and the same iteration cap. Both report wall time, EM iterations and the
# time per iteration (scikit-learn's tolerance is on its lower bound, ours on the
# weights, so the iteration counts differ; the per-iteration times compare).
#
# Usage: scripts/bench/bench_varcal_mixture.sh [build-dir] [rows]
set -euo pipefail
build=$(readlink -f "${1:-build}")
rows=${2:-1000000}
bench=$build/bench/bench_algo
[ -x "$bench" ] || { echo "bench_varcal_mixture: $bench not built" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
py=/usr/bin/python3

"$py" - "$tmp/matrix.f64" "$rows" <<'PY'
import sys
import numpy as np
rng = np.random.default_rng(54)
centres = 2 * rng.normal(size=(8, 6))
labels = rng.integers(0, 8, size=int(sys.argv[2]))
x = centres[labels] + 0.6 * rng.normal(size=(labels.size, 6))
x.astype("<f8").tofile(sys.argv[1])
PY

echo "== ours (gaussian_mixture_bench, $rows rows)"
VARCAL_BENCH_MATRIX=$tmp/matrix.f64 "$bench" --benchmark_filter=BM_TrainMixture 2>&1 | grep BM_

echo "== scikit-learn BayesianGaussianMixture"
# OPENBLAS_CORETYPE slows numpy's kernels; unset here only, for the peer's fair time.
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$py" - "$tmp/matrix.f64" <<'PY'
import sys, time
import numpy as np
from sklearn.mixture import BayesianGaussianMixture
try:
    from threadpoolctl import threadpool_info
    print("blas:", ", ".join("%s %s threads=%s" % (i.get("internal_api"), i.get("architecture"), i.get("num_threads"))
                             for i in threadpool_info()))
except ImportError:
    pass
x = np.fromfile(sys.argv[1], dtype="<f8").reshape(-1, 6)
m = BayesianGaussianMixture(n_components=8, covariance_type="full",
                            weight_concentration_prior_type="dirichlet_distribution",
                            weight_concentration_prior=0.001, mean_precision_prior=1.0, mean_prior=np.zeros(6),
                            degrees_of_freedom_prior=20.0, covariance_prior=np.eye(6) / 200.0,
                            max_iter=150, tol=1e-3, n_init=1, init_params="kmeans", random_state=0)
t = time.time()
m.fit(x)
wall = time.time() - t
print("sklearn rows=%d wall=%.2fs em_iterations=%d s_per_em_iteration=%.3f converged=%s"
      % (x.shape[0], wall, m.n_iter_, wall / m.n_iter_, m.converged_))
PY
