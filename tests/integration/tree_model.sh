#!/usr/bin/env bash
# The gradient-boosted tree reader against two oracles: an evaluator written from the
# decision rules (tests/integration/lib/tree_model_eval.py) on hand-written models that
# reach every decision case, equal to the last digit; and scikit-learn's
# GradientBoostingClassifier written as model text (scripts/lib/sklearn_model_text.py),
# whose predict_proba modeltool must match within 1e-12 on float32-exact rows.
# Usage: tree_model.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
$py -c 'import sklearn, numpy' || { echo "FAIL: python3-sklearn/python3-numpy are missing (scripts/install-deps.sh)" >&2; exit 1; }
tool=$build/tests/modeltool
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Hand-written models: every missing type with and without default-left, a two-word
# bitset (categories 0 and 33), one-leaf trees, CRLF line ends; rows with NaN, +-inf,
# 0, +-1e-36, values either side of LightGBM's zero (1e-35f), categories in (-1, 0) and
# values equal to thresholds.
$py - "$tmp" <<'PY'
import itertools, os, sys
out = sys.argv[1]
head = ("tree\nversion=v3\nnum_class=4\nnum_tree_per_iteration=4\nlabel_index=0\nmax_feature_idx=2\n"
        "objective=multiclass num_class:4\nfeature_names=a b c\n\n")
def tree(i, body):
    return "Tree=%d\n%s\nis_linear=0\nshrinkage=1\n\n\n" % (i, body)
trees = []
n = 0
# Per class, two iterations: numerical stumps and a three-split tree of every
# decision_type, a categorical split over categories {0, 1, 5, 33}, one-leaf trees.
kinds = [0, 2, 4, 6, 8, 10]
for it in range(2):
    for c in range(4):
        k = kinds[(it * 4 + c) % len(kinds)]
        k2 = kinds[(it * 4 + c + 3) % len(kinds)]
        if c == 3 and it == 1:
            body = "num_leaves=1\nnum_cat=0\nsplit_feature=\nsplit_gain=\nthreshold=\ndecision_type=\nleft_child=\nright_child=\nleaf_value=0.375"
        elif c == 2:
            body = ("num_leaves=3\nnum_cat=1\nsplit_feature=2 0\nsplit_gain=1 1\nthreshold=0 0.5\n"
                    "decision_type=1 %d\nleft_child=-1 -2\nright_child=1 -3\nleaf_value=%r %r %r\n"
                    "cat_boundaries=0 2\ncat_threshold=35 2" % (k, 0.7 + it, -0.3, 0.11 * (it + 1)))
        else:
            body = ("num_leaves=4\nnum_cat=0\nsplit_feature=0 1 2\nsplit_gain=1 1 1\nthreshold=0 1.5 -1e-300\n"
                    "decision_type=%d %d %d\nleft_child=1 -1 -3\nright_child=2 -2 -4\n"
                    "leaf_value=%r %r %r %r" % (k, k2, k, 0.25 * c - it, -0.5 + c, 1.25 * it, 0.0625 * (c + 1)))
        trees.append(tree(n, body))
        n += 1
text = head + "".join(trees) + "end of trees\n\nfeature_importances:\na=3\n"
open(os.path.join(out, "hand.txt"), "w").write(text)
open(os.path.join(out, "hand_crlf.txt"), "w", newline="").write(text.replace("\n", "\r\n"))
vals = ["nan", "inf", "-inf", "0", "-0", "1e-36", "-1e-36", "1.5", "0.5", "-1e-300", "1", "5", "33", "32", "2147483648", "-1", "7.9",
        "-0.5", "-0.999", "-1.5", "1.00000001e-35", "-1.00000001e-35", "1.0000001e-35", "-1e-38"]
rows = []
for a, b, c in itertools.product(["nan", "0", "1e-36", "-1e-36", "0.5", "-2", "inf"], ["nan", "1.5", "-inf", "1e-36", "2"], vals):
    rows.append("\t".join([a, b, c]))
open(os.path.join(out, "hand.tsv"), "w").write("\n".join(rows) + "\n")
PY
"$tool" predict "$tmp/hand.txt" "$tmp/hand.tsv" >"$tmp/hand.ours"
"$tool" predict "$tmp/hand_crlf.txt" "$tmp/hand.tsv" >"$tmp/hand_crlf.ours"
cmp -s "$tmp/hand.ours" "$tmp/hand_crlf.ours" || { echo "FAIL: CRLF model text predicts differently" >&2; exit 1; }
PYTHONPATH=$src/tests/integration/lib $py - "$tmp" <<'PY'
import os, sys, tree_model_eval as ev
d = sys.argv[1]
model = ev.load(open(os.path.join(d, "hand.txt")).read())
rows = [[float(x) for x in l.split("\t")] for l in open(os.path.join(d, "hand.tsv")).read().split("\n") if l]
ours = open(os.path.join(d, "hand.ours")).read().split("\n")
bad = 0
for i, r in enumerate(rows):
    want = "\t".join("%.17g" % p for p in ev.predict(model, r))
    if ours[i] != want:
        bad += 1
        if bad < 5:
            print("row %d %r: ours %s, oracle %s" % (i, r, ours[i], want))
if bad:
    sys.exit("FAIL: %d of %d hand-model rows differ from the rule evaluator" % (bad, len(rows)))
print("hand models: %d rows equal to the rule evaluator at %%.17g" % len(rows))
PY

# Trained: seeded, init='zero', depth 3, 40 stages, float32-exact rows; all four labels,
# and training rows lacking labels written as a four-class model (num_class=4): one label
# absent, two absent (scikit-learn's two-label log-odds trees), the first label absent.
PYTHONPATH=$src/scripts/lib:$src/tests/integration/lib $py - "$tmp" "$tool" <<'PY'
import os, subprocess, sys
import numpy as np
from sklearn.ensemble import GradientBoostingClassifier
import sklearn_model_text, tree_model_eval as ev
d, tool = sys.argv[1], sys.argv[2]
rng = np.random.RandomState(7)
n, f = 1500, 6
X = rng.normal(size=(n, f)).astype(np.float32)
X[:, 3] = np.round(X[:, 3] * 3).astype(np.float32)  # ties at thresholds
y = (np.digitize(X[:, 0] + 0.5 * X[:, 1] * X[:, 2] + 0.3 * rng.normal(size=n), [-0.8, 0.0, 0.8])).astype(int)
T = rng.normal(size=(400, f)).astype(np.float32)
T[:, 3] = np.round(T[:, 3] * 3).astype(np.float32)
rows = os.path.join(d, "sk.tsv")
with open(rows, "w") as o:
    for r in T.astype(np.float64):
        o.write("\t".join(repr(float(v)) for v in r) + "\n")
# (labels kept, num_class given to model_text)
cases = [((0, 1, 2, 3), None), ((0, 1, 2, 3), 4), ((0, 1, 2), 4), ((1, 2), 4), ((1, 2, 3), 4)]
for labels, num_class in cases:
    keep = np.isin(y, labels)
    clf = GradientBoostingClassifier(n_estimators=40, max_depth=3, learning_rate=0.2, init="zero", random_state=3)
    clf.fit(X[keep], y[keep])
    text = sklearn_model_text.model_text(clf, ["f%d" % i for i in range(f)], num_class=num_class)
    path = os.path.join(d, "sk.txt")
    open(path, "w").write(text)
    ours = subprocess.run([tool, "predict", path, rows], check=True, capture_output=True, text=True).stdout.split("\n")
    got = np.array([[float(v) for v in l.split("\t")] for l in ours if l])
    want = np.zeros((len(T), 4))
    want[:, list(clf.classes_)] = clf.predict_proba(T)
    if got.shape != want.shape:
        sys.exit("FAIL: labels %s: modeltool gives %s probabilities, not %s" % (labels, got.shape, want.shape))
    worst = float(np.max(np.abs(got - want)))
    if worst > 1e-12:
        sys.exit("FAIL: labels %s: modeltool differs from predict_proba by %g" % (labels, worst))
    model = ev.load(text)
    for i, r in enumerate(T.astype(np.float64)):
        if ours[i] != "\t".join("%.17g" % p for p in ev.predict(model, list(r))):
            sys.exit("FAIL: labels %s: row %d differs from the rule evaluator" % (labels, i))
    info = subprocess.run([tool, "info", path], check=True, capture_output=True, text=True).stdout
    assert "iterations\t40" in info, info
    print("sklearn model (labels %s as 4 classes, 40 stages): 400 rows within %g of predict_proba, equal to the evaluator"
          % (",".join(map(str, labels)), worst))
PY

# Damaged model text: an error naming the file, never a crash.
printf 'tree\nnum_class=4\n' >"$tmp/cut.txt"
if "$tool" predict "$tmp/cut.txt" "$tmp/hand.tsv" >/dev/null 2>"$tmp/err"; then
  echo "FAIL: a cut model text was accepted" >&2; exit 1
fi
grep -q "Model text $tmp/cut.txt" "$tmp/err" || { echo "FAIL: the error does not name the file:" >&2; cat "$tmp/err" >&2; exit 1; }
echo "tree_model: ok"
