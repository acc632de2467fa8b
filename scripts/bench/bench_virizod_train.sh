#!/usr/bin/env bash
# VIRizodTrain beside scikit-learn's RandomForestClassifier and OpenCV's cv2.ml.RTrees
# (no surrogates) on one seeded set: N calls (default 200,000; 10 % indels) with 20
# INFO features F0..F19 (normal values, 3 % missing), label 1 when
# F0 + 2 F1 + 3 F2 + 4 F3 + 5 F4 plus noise is positive; the truth set holds the
# positives. Every tool trains one forest per type on all rows (Training_Percentage
# 1.5) with 100 trees, depth 15, 5 active variables, nodes of at most 5 rows left as
# leaves. The peers get missing values imputed by the column median (scikit-learn 1.2
# and OpenCV without surrogates take none). Held-out AUCs on a second seeded set of
# N/4 calls with the same imputation: ours from VIRizodApply's ML_PROB (two
# decimals), theirs from their probabilities; ours also on that set with its values
# missing.
#
# Usage: scripts/bench/bench_virizod_train.sh [build-dir] [calls] [trees]
set -euo pipefail
build=$(readlink -f "${1:-build}")
n=${2:-200000}
trees=${3:-100}
driver=$build/driver
[ -x "$driver" ] || { echo "bench_virizod_train: build the driver first" >&2; exit 1; }
# shellcheck source=lib/bench_common.sh
source "$(dirname "$0")/../lib/bench_common.sh"
bench_tmpdir bench_vtrain
py=/usr/bin/python3

bench_model_keys

"$py" - "$n" <<'PY'
import sys
import numpy as np
n = int(sys.argv[1])
length = 20 * n + 1000
with open("ref.fa", "w") as f:
    f.write(">c1\n")
    line = "A" * 60 + "\n"
    f.write(line * (length // 60) + "A" * (length % 60) + "\n")
def make(stem, seed, n, fill=None):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, 20)).astype(np.float32)
    s = X[:, :5] @ np.arange(1, 6, dtype=np.float32) + 2 * rng.normal(size=n)
    y = (s > 0).astype(int)
    miss = rng.random_sample((n, 20)) < 0.03
    if fill is not None:
        X[miss] = np.broadcast_to(fill, X.shape)[miss]
        miss[:] = False
    indel = rng.random_sample(n) < 0.1
    head = ["##fileformat=VCFv4.2", "##contig=<ID=c1,length=%d>" % length]
    head += ['##INFO=<ID=F%d,Number=1,Type=Float,Description="f">' % j for j in range(20)]
    head.append('##FORMAT=<ID=GT,Number=1,Type=String,Description="g">')
    calls = open(stem + ".calls.vcf", "w")
    truth = open(stem + ".truth.vcf", "w")
    calls.write("\n".join(head + ["#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNORMAL\tTUMOR"]) + "\n")
    truth.write("\n".join(head[:2] + ["#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"]) + "\n")
    rows = open(stem + ".rows.tsv", "w")
    for i in range(n):
        pos = 20 * i + 10
        ref, alt = ("A", "C") if not indel[i] else ("AT", "A")
        info = ";".join("F%d=%.6g" % (j, X[i, j]) for j in range(20) if not miss[i, j])
        calls.write("c1\t%d\t.\t%s\t%s\t50\tPASS\t%s\tGT\t0/0\t0/1\n" % (pos, ref, alt, info))
        if y[i]:
            truth.write("c1\t%d\t.\t%s\t%s\t50\tPASS\t.\n" % (pos, ref, alt))
        rows.write("%d\t%d\t%s\n" % (y[i], int(indel[i]), "\t".join("nan" if miss[i, j] else "%.6g" % X[i, j]
                                                                   for j in range(20))))
make("train", 1, n)
make("held", 2, n // 4)
a = np.loadtxt("train.rows.tsv", dtype=np.float64)[:, 2:]
make("filled", 2, n // 4, fill=np.nanmedian(a, axis=0).astype(np.float32))
PY
samtools faidx ref.fa
for f in train.calls train.truth held.calls filled.calls; do bgzip -f $f.vcf && tabix -p vcf $f.vcf.gz; done
feat=$(seq -s, -f 'F%g' 0 19)
cat >p.json <<EOF
{"TruthVCF":"train.truth.vcf.gz","InputVCF":"train.calls.vcf.gz","Model_Params_File":"m.model","Features":"$feat",
 "Preset_Params":{"max_num_of_tree_in_the_forest":$trees,"max_depth":15,"min_sample_count":5,"nactive_vars":5,
 "Training_Percentage":1.5}}
EOF
secs() { local a b; a=$(date +%s.%N); "$@" >/dev/null 2>&1; b=$(date +%s.%N); echo "$b - $a" | bc; }
declare -A t
for th in 8 1; do
  t[ours$th]=$(secs "$driver" -t $th -r ref.fa --algo VIRizodTrain --param p.json)
  "$driver" -t 8 -r ref.fa --algo VIRizodApply --vcf held.calls.vcf.gz --model m.model held$th.vcf.gz >/dev/null 2>&1
  bcftools query -f '%INFO/ML_PROB\n' held$th.vcf.gz >ours$th.prob
  "$driver" -t 8 -r ref.fa --algo VIRizodApply --vcf filled.calls.vcf.gz --model m.model filled$th.vcf.gz >/dev/null 2>&1
  bcftools query -f '%INFO/ML_PROB\n' filled$th.vcf.gz >filled$th.prob
done
"$py" - "$trees" "${t[ours1]}" "${t[ours8]}" <<'PY'
import sys, time
import numpy as np
import cv2
from sklearn.ensemble import RandomForestClassifier
from sklearn.metrics import roc_auc_score
trees, ours1, ours8 = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
def load(stem):
    a = np.loadtxt(stem + ".rows.tsv", dtype=np.float64)
    return a[:, 2:].astype(np.float32), a[:, 0].astype(int), a[:, 1].astype(int)
X, y, kind = load("train")
H, hy, hkind = load("held")
med = np.nanmedian(X, axis=0)
def fill(A):
    A = A.copy()
    idx = np.where(np.isnan(A))
    A[idx] = med[idx[1]]
    return A
Xf, Hf = fill(X), fill(H)
res = {}
for jobs in (1, 8):
    start = time.time()
    prob = np.zeros(len(H))
    for k in (0, 1):
        rf = RandomForestClassifier(n_estimators=trees, max_depth=15, min_samples_split=6, max_features=5,
                                    n_jobs=jobs, random_state=0).fit(Xf[kind == k], y[kind == k])
        prob[hkind == k] = rf.predict_proba(Hf[hkind == k])[:, 1]
    res["sklearn -j%d" % jobs] = (time.time() - start, roc_auc_score(hy, prob))
start = time.time()
prob = np.zeros(len(H))
for k in (0, 1):
    rt = cv2.ml.RTrees_create()
    rt.setMaxDepth(15); rt.setMinSampleCount(5); rt.setActiveVarCount(5); rt.setUseSurrogates(False)
    rt.setCalculateVarImportance(True); rt.setTermCriteria((cv2.TERM_CRITERIA_MAX_ITER, trees, 0))
    rt.train(cv2.ml.TrainData_create(Xf[kind == k], cv2.ml.ROW_SAMPLE, y[kind == k].astype(np.int32)))
    votes = rt.predict(Hf[hkind == k], flags=cv2.ml.DTREES_PREDICT_SUM)[1].ravel()
    prob[hkind == k] = votes / trees
res["cv2.ml.RTrees"] = (time.time() - start, roc_auc_score(hy, prob))
for th, secs in ((1, ours1), (8, ours8)):
    p = np.loadtxt("ours%d.prob" % th)
    q = np.loadtxt("filled%d.prob" % th)
    res["ours -t %d" % th] = (secs, roc_auc_score(hy, q))
    print("ours -t %d on the held-out set with its missing values (NaN, as the filter walks them): AUC %.4f"
          % (th, roc_auc_score(hy, p)))
print("%d training calls x 20 features x %d trees (per type: SNP and INDEL), held-out %d calls" % (len(X), trees, len(H)))
for name, (secs, auc) in res.items():
    print("%-16s %8.1f s   AUC %.4f   ratio to ours -t 1: %.2f" % (name, secs, auc, secs / ours1))
PY
