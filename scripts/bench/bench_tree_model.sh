#!/usr/bin/env bash
# Gradient-boosted tree prediction beside scikit-learn on the same model and rows: a
# seeded 4-class GradientBoostingClassifier (73 features, 200 stages, 31 leaves a tree)
# written as model text, then rows/s of bench_algo BM_PredictRows (one thread) and of
# predict_proba over the same 20,000 rows.
# Usage: scripts/bench/bench_tree_model.sh <build-dir>
set -euo pipefail
build=$(readlink -f "${1:-build}")
src=$(cd "$(dirname "$0")/../.." && pwd)
py=/usr/bin/python3; [ -x $py ] || py=python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
PYTHONPATH=$src/scripts/lib OMP_NUM_THREADS=1 $py - "$tmp" <<'PY'
import os, sys, time
import numpy as np
from sklearn.ensemble import GradientBoostingClassifier
import sklearn_model_text
d = sys.argv[1]
rng = np.random.RandomState(11)
n, f = 6000, 73
X = rng.normal(size=(n, f)).astype(np.float32)
y = np.digitize(X[:, 0] + X[:, 1] * X[:, 2] - X[:, 5] + 0.5 * rng.normal(size=n), [-1, 0, 1])
t0 = time.time()
clf = GradientBoostingClassifier(n_estimators=200, max_leaf_nodes=31, learning_rate=0.1, init="zero",
                                 random_state=5, subsample=0.5).fit(X, y)
print("trained in %.1f s" % (time.time() - t0))
open(os.path.join(d, "m.txt"), "w").write(sklearn_model_text.model_text(clf, ["f%d" % i for i in range(f)]))
T = rng.normal(size=(20000, f)).astype(np.float32)
np.savetxt(os.path.join(d, "rows.tsv"), T.astype(np.float64), delimiter="\t", fmt="%.9g")
best = 1e9
for _ in range(3):
    t0 = time.time()
    clf.predict_proba(T)
    best = min(best, time.time() - t0)
print("sklearn predict_proba: %.0f rows/s (%d rows, best of 3)" % (len(T) / best, len(T)))
PY
GALVORIN_TREE_MODEL=$tmp/m.txt GALVORIN_TREE_ROWS=$tmp/rows.tsv "$build/bench/bench_algo" --benchmark_filter=BM_PredictRows --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'BM_|rows'
