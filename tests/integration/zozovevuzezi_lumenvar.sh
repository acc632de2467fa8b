#!/usr/bin/env bash
# The germline model's road end to end on a small seeded 30x donor: Lumenvar calls with
# the model's annotations; a comparison VCF of the calls against the planted variants
# (bcftools isec: shared TP, calls only FP, planted only FN); ZOZOvevuZezi's tables
# equal the Python labelling; a 4-class scikit-learn model trained on them, written as
# model text and packed with the annotations as algo_param; Lumenvar --model gives the
# same records plus ##GalvorinModelID; REVEdoviVuduz gives each call the evaluator's
# ML_PROB. Model files are sealed with a key pair made here by openssl.
# Usage: zozovevuzezi_lumenvar.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
for t in bwa samtools bcftools tabix bgzip openssl; do
  command -v $t >/dev/null || { echo "FAIL: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
$py -c 'import sklearn, numpy, pandas' || { echo "FAIL: python3-sklearn/numpy/pandas are missing" >&2; exit 1; }
tool=$build/tests/modeltool
lib=$src/tests/integration/lib
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
export PYTHONPATH=$lib:$src/scripts/lib
. $lib/germline_verdicts.sh
run() { "$driver" "$@" 2>err.txt || { tail -5 err.txt >&2; fail "driver $*"; }; }

model_keys

BWA_THREADS=4 bash "$src/scripts/data/make_germline_data.sh" data A --lengths 30000,20000 --seed 9 --depth 30 \
  --snv-share 0.6 --rate 0.004 --min-gap 25 --donor-seed 2 >/dev/null
ref=data/ref.fa
ann=UDP,NBQ,ReadPosEndDist,Entropy,GC,RU

run -t 8 -r $ref -i data/A.bam --algo Lumenvar --annotation $ann calls.vcf.gz
bcftools isec -p isec -Oz data/A.truth.vcf.gz calls.vcf.gz 2>/dev/null
$py - <<'PY'
import gzip
def body(p):
    return [l.rstrip("\n").split("\t") for l in gzip.open(p, "rt") if not l.startswith("#")]
def gt(c):
    keys = c[8].split(":") if len(c) > 9 else []
    return c[9].split(":")[keys.index("GT")] if "GT" in keys else "./."
head = [l.rstrip("\n") for l in gzip.open("calls.vcf.gz", "rt") if l.startswith("##contig")]
recs = []
for c in body("isec/0003.vcf.gz"):  # calls shared with the planted variants
    recs.append((c, "%s:TP" % "./.", "%s:TP" % gt(c)))
truth_gt = {(c[0], c[1], c[3], c[4]): gt(c) for c in body("isec/0002.vcf.gz")}
recs = [(c, "%s:TP" % truth_gt.get((c[0], c[1], c[3], c[4]), "./."), q) for c, _, q in recs]
for c in body("isec/0001.vcf.gz"):  # calls only
    recs.append((c, "./.:N", "%s:FP" % gt(c)))
for c in body("isec/0000.vcf.gz"):  # planted only
    recs.append((c, "%s:FN" % gt(c), "./.:."))
order = [l.split("ID=")[1].split(",")[0] for l in head]
recs.sort(key=lambda r: (order.index(r[0][0]), int(r[0][1])))
with open("cmp.vcf", "w") as f:
    f.write("##fileformat=VCFv4.2\n" + "\n".join(head) + "\n")
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
            '##FORMAT=<ID=BD,Number=1,Type=String,Description="Decision">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY\n")
    for c, t, q in recs:
        f.write("\t".join(c[:5] + [".", ".", ".", "GT:BD", t, q]) + "\n")
PY
bgzip -c cmp.vcf >cmp.vcf.gz && tabix -p vcf cmp.vcf.gz
zcat calls.vcf.gz >calls.vcf
run -t 8 -r $ref --algo ZOZOvevuZezi --vcf calls.vcf.gz --truth cmp.vcf.gz train
$py $lib/truth_labels.py expect calls.vcf cmp.vcf want
for t in SNP INDEL; do cmp -s train.$t want.$t || fail "train.$t differs from the Python labelling"; done
rows=$(($(cat train.SNP train.INDEL | wc -l) - 2))
[ $rows -gt 30 ] || fail "only $rows labelled Lumenvar calls"

$py - "$ann" <<'PY'
import json, sys
import numpy as np
import pandas as pd
from sklearn.ensemble import GradientBoostingClassifier
from sklearn_model_text import model_text
p = {"model_ID": "L9", "algo_name": "Lumenvar", "algo_param": "--annotation " + sys.argv[1],
     "SNP_model": "SNP.txt", "INDEL_model": "INDEL.txt"}
for t in ("SNP", "INDEL"):
    d = pd.read_csv("train." + t)
    names = list(d.columns[3:])
    X = d[names].to_numpy(dtype=float)
    X[~np.isfinite(X)] = -999.0
    y = d.TRUTH.to_numpy()
    # A classifier of four classes needs each class once; a class this small call set
    # lacks is given by copies of its first row.
    for c in range(4):
        if c not in y:
            X, y = np.vstack([X, X[:1]]), np.append(y, c)
    clf = GradientBoostingClassifier(n_estimators=10, max_depth=3, learning_rate=0.3, init="zero", random_state=3)
    clf.fit(X, y)
    open(t + ".txt", "w").write(model_text(clf, names))
    p[t + "_features"] = names
json.dump(p, open("pack.json", "w"))
q = dict(p)
q["SNP_model"], q["INDEL_model"] = open("SNP.txt").read(), open("INDEL.txt").read()
json.dump(q, open("payload.json", "w"))
PY
run --algo ZOZOvevuZezi --param pack.json model.bin
run -t 8 -r $ref -i data/A.bam --algo Lumenvar --annotation $ann --model model.bin with.vcf.gz
bcftools view -h with.vcf.gz | grep -qx '##GalvorinModelID=L9' || fail "Lumenvar --model wrote no ##GalvorinModelID=L9"
cmp -s <(bcftools view -H calls.vcf.gz) <(bcftools view -H with.vcf.gz) || fail "Lumenvar --model changed the records"
run -t 8 -r $ref --algo REVEdoviVuduz -m model.bin -v with.vcf.gz out.vcf.gz
expect payload.json with.vcf.gz >want.txt
query out.vcf.gz >ours.txt
compare want.txt ours.txt
echo "end to end: $rows labelled rows, $(wc -l <ours.txt) Lumenvar calls predicted as the evaluator does"
