#!/usr/bin/env bash
# The learned somatic filter end to end on a seeded tumor/normal call set
# (tests/integration/lib/somatic_forest.py):
#   - our forest walk against scikit-learn's RandomForestClassifier on a seeded table
#     (fully grown trees: the vote share is its probability);
#   - VIRizodApply with a model of scikit-learn forests (SNP) and hand-written trees
#     ("gt" splits, "not_in", stumps; INDEL): bcftools reads the output and its index,
#     the header has the three added lines, every ML_PROB and FILTER equals the Python
#     evaluator's (features and tree walk in Python), the bodies without ML_PROB and
#     FILTER equal the input's, the positive count equals the output's, -t 1 = -t 8;
#     where all primary splits are "le", OpenCV's cv2.ml.RTrees votes agree;
#   - the failure table, each with its exact message.
# Model files are sealed with a key pair made here by openssl (never committed).
# Usage: virizod_apply.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
for t in bcftools tabix bgzip samtools openssl; do
  command -v $t >/dev/null || { echo "FAIL: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
$py -c 'import sklearn, numpy' || { echo "FAIL: python3-sklearn/python3-numpy are missing" >&2; exit 1; }
tool=$build/tests/modeltool
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
export PYTHONPATH=$src/tests/integration/lib
. "$src/tests/integration/lib/model_keys.sh"

model_keys

# --- the forest against scikit-learn
$py - <<'PY'
import numpy as np
from sklearn.ensemble import RandomForestClassifier
import somatic_forest as sf
rng = np.random.RandomState(11)
X = rng.normal(size=(600, 5)).astype(np.float32)
y = ((X[:, 0] + 0.5 * X[:, 1] * X[:, 2] + 0.3 * rng.normal(size=600)) > 0).astype(int)
rf = RandomForestClassifier(n_estimators=40, random_state=3).fit(X, y)
open("sk.yml", "w").write(sf.forest_yaml(sf.sklearn_trees(rf), 5))
T = rng.normal(size=(300, 5)).astype(np.float32)
T[:5] = X[:5]  # training rows sit on the thresholds' edges
np.savetxt("rows.tsv", T, delimiter="\t", fmt="%.9g")
with open("sk.prob", "w") as f:
    for p in rf.predict_proba(T)[:, 1]:
        f.write("%.9g\n" % p)
PY
$tool forest sk.yml rows.tsv >ours.prob
$py - <<'PY' || fail "forest probabilities differ from scikit-learn"
a = [float(x) for x in open("ours.prob")]
b = [float(x) for x in open("sk.prob")]
assert len(a) == len(b) == 300, (len(a), len(b))
bad = [(i, x, y) for i, (x, y) in enumerate(zip(a, b)) if abs(x - y) > 1e-6]
assert not bad, bad[:5]
PY

# --- the call set, reference and model
$py - <<'PY'
import somatic_forest as sf
sf.tn_vcf("tn.vcf", 5, 400, extra_contig=("cX", 5000))
with open("ref.fa", "w") as f:
    for name, n in (("c1", 200000), ("c2", 150000)):
        f.write(">%s\n" % name)
        for i in range(0, n, 60):
            f.write("A" * min(60, n - i) + "\n")
PY
samtools faidx ref.fa
bgzip -c tn.vcf >tn.vcf.gz && tabix -p vcf tn.vcf.gz
$py - <<'PY'
import json, math, random
import numpy as np
from sklearn.ensemble import RandomForestClassifier
import somatic_forest as sf
rows = [sf.features(l) for l in open("tn.vcf") if not l.startswith("#")]
X = np.array([[0.0 if math.isnan(v) else v for v in r] for r in rows], dtype=np.float32)
rnd = np.random.RandomState(2)
y = ((X[:, 0] > 20) ^ (rnd.random_sample(len(X)) < 0.2)).astype(int)
rf = RandomForestClassifier(n_estimators=100, random_state=1).fit(X, y)
snp = sf.sklearn_trees(rf)
L = lambda c: ("leaf", c)
# Indels: "gt" splits (NaN goes left), "not_in" on DP, stumps, a depth-4 chain.
indel = [
    ("gt", 0, 10.0, L(1), L(0)),
    ("le", 1, 100.0, ("gt", 2, 0.5, L(1), ("not_in", 1, [0, 1, 2, 50], L(1), L(0))), L(0)),
    ("in", 1, [7, 8, 9, 10, 11, 12], L(1), ("le", 4, 150.0, ("gt", 3, 0.3, L(1), ("le", 5, 5.0, L(0), L(1))), L(0))),
    L(1),
    ("le", 0, 30.0, L(0), L(1)),
]
model = {"Features": ",".join(sf.FEATURES),
         "Models": {"SNP": {"cutoff": 0.5, "ModelType": "RF", "RF": sf.forest_yaml(snp, 6)},
                    "INDEL": {"cutoff": 0.4, "RF": sf.forest_yaml(indel, 6)}}}
json.dump(model, open("filt.json", "w"), sort_keys=True, separators=(",", ":"))
json.dump({"snp": snp, "indel": indel, "cut": [0.5, 0.4]}, open("trees.json", "w"))
PY
$tool seal filt.model filt.json

# --- the main path
run() { nice "$driver" "$@"; }
run -t 8 -r ref.fa --algo VIRizodApply --vcf tn.vcf.gz --model filt.model out.vcf.gz >stdout 2>stderr ||
  { cat stderr >&2; fail "the run failed"; }
grep -qx "Output File out.vcf.gz is produced" stdout || fail "no output line: $(cat stdout)"
grep -q "contig cX is not in the reference; its 7 records are not written" stderr || fail "no warning for cX: $(cat stderr)"
bcftools view -h out.vcf.gz >head.txt || fail "bcftools cannot read the output"
grep -qx '##FILTER=<ID=MLrejected,Description="Rejected by machine learning model">' head.txt || fail "FILTER line"
grep -qx '##INFO=<ID=ML_PROB,Number=1,Type=Float,Description="Machine learning probability">' head.txt || fail "INFO line"
sed -E 's/Date="[^"]*"/Date="D"/' head.txt | grep -q '^##GalvorinCommandLine.VIRizodApply=<ID=VIRizodApply,Version="galvorin-genomics-201808.05",Date="D",CommandLine=".* --algo VIRizodApply --vcf tn.vcf.gz --model filt.model out.vcf.gz">$' ||
  fail "command-line line: $(grep CommandLine head.txt)"
tabix -l out.vcf.gz | tr '\n' ' ' | grep -qx 'c1 c2 ' || fail "index contigs: $(tabix -l out.vcf.gz)"
bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%INFO/ML_PROB\t%FILTER\n' out.vcf.gz >ours.tsv
$py - <<'PY' || fail "ML_PROB/FILTER differ from the Python evaluator"
import json
import somatic_forest as sf
t = json.load(open("trees.json"))
want = []
for line in open("tn.vcf"):
    if line.startswith("#"):
        continue
    c = line.split("\t")
    if c[0] == "cX":
        continue
    alts = c[4].split(",")
    kind = 0 if len(c[3]) == 1 and len(alts[0]) == 1 else 1
    p = sf.forest_prob(t["snp"] if kind == 0 else t["indel"], sf.features(line))
    filt = [] if c[6] in ("PASS", ".") else c[6].split(";")
    import numpy as np
    if np.float32(p) > np.float32(t["cut"][kind]):
        filt = filt or ["PASS"]
    else:
        filt = filt + ["MLrejected"]
    want.append("\t".join([c[0], c[1], c[3], c[4], "%.2f" % p, ";".join(sorted(filt))]))
got = [l.rstrip("\n") for l in open("ours.tsv")]
got = ["\t".join(l.split("\t")[:4] + ["%.2f" % float(l.split("\t")[4]), ";".join(sorted(l.split("\t")[5].split(";")))]) for l in got]
assert len(got) == len(want), (len(got), len(want))
bad = [(g, w) for g, w in zip(got, want) if g != w]
assert not bad, bad[:5]
print("records", len(want), "positives", sum("MLrejected" not in w for w in want))
PY
# OpenCV's own reader of the schema agrees where it can: the SNP forest's primary splits
# are all "le", and rows without a missing value never reach a surrogate.
if $py -c 'import cv2' 2>/dev/null; then
  $py - <<'PY' || fail "cv2.ml.RTrees votes differ from ours"
import json, math
import cv2, numpy as np
import somatic_forest as sf
m = json.load(open("filt.json"))
open("snp.yml", "w").write(m["Models"]["SNP"]["RF"])
fs = cv2.FileStorage("snp.yml", cv2.FILE_STORAGE_READ)
rt = cv2.ml.RTrees_create()
rt.read(fs.getNode("my_model"))
ours = {}
for l in open("ours.tsv"):
    c = l.split("\t")
    ours[(c[0], c[1], c[3])] = float(c[4])
rows, keys = [], []
for line in open("tn.vcf"):
    c = line.split("\t")
    if line.startswith("#") or c[0] == "cX" or len(c[3]) != 1 or len(c[4].split(",")[0]) != 1:
        continue
    f = sf.features(line)
    if all(math.isfinite(v) for v in f):
        rows.append(f)
        keys.append((c[0], c[1], c[4]))
votes = rt.predict(np.array(rows, dtype=np.float32), flags=cv2.ml.DTREES_PREDICT_SUM)[1].ravel()
assert len(rows) > 300, len(rows)
bad = [(k, v, ours[k]) for k, v in zip(keys, votes) if "%.2f" % (v / 100) != "%.2f" % ours[k]]
assert not bad, bad[:5]
PY
fi
npos=$(bcftools view -H out.vcf.gz | grep -vc MLrejected || true)
grep -qx "Total predicted positive cases: $npos, out of total $(bcftools view -H out.vcf.gz | wc -l) records. The rate is .*" stdout ||
  fail "summary: $(tail -1 stdout) (positives $npos)"
# Bodies equal the input's once ML_PROB and FILTER are gone (QUAL "." reads 0).
bcftools annotate -x INFO/ML_PROB,FILTER out.vcf.gz | bcftools view -H >body.out
bcftools annotate -x FILTER tn.vcf.gz | bcftools view -H -t c1,c2 | awk -F'\t' 'BEGIN{OFS="\t"} $6=="." {$6="0"} {print}' >body.in
$py - <<'PY' || fail "bodies differ"
def norm(l):
    c = l.rstrip("\n").split("\t")
    c[5] = "%.2f" % float(c[5])
    return c
a = [norm(l) for l in open("body.out")]
b = [norm(l) for l in open("body.in")]
assert len(a) == len(b), (len(a), len(b))
bad = [(x, y) for x, y in zip(a, b) if x != y]
assert not bad, bad[:3]
PY

# -t 1 = -t 8 = small shards and steps (deletions reach over step ends) = --shard parts
body() { bcftools view -H "$1"; }
for t in "1" "3 --traverse_param 1000/100" "8 --traverse_param 20000/37"; do
  run -t $t -r ref.fa --algo VIRizodApply --vcf tn.vcf.gz --model filt.model one.vcf.gz >stdout1 2>/dev/null
  cmp -s <(body out.vcf.gz) <(body one.vcf.gz) || fail "-t $t records differ from -t 8"
  diff <(tail -1 stdout) <(tail -1 stdout1) || fail "-t $t summary differs"
done
run -t 4 -r ref.fa --shard c1:1-90000 --algo VIRizodApply --vcf tn.vcf.gz --model filt.model p1.vcf.gz >/dev/null 2>&1
run -t 4 -r ref.fa --shard c1:90001-200000 --shard c2 --algo VIRizodApply --vcf tn.vcf.gz --model filt.model \
  p2.vcf.gz >/dev/null 2>&1
bcftools concat -Oz -o joined.vcf.gz p1.vcf.gz p2.vcf.gz 2>/dev/null
cmp -s <(body out.vcf.gz) <(body joined.vcf.gz) || fail "--shard parts joined differ from the whole run"
# 200 random regions read through our index as through one tabix makes.
cp out.vcf.gz re.vcf.gz && tabix -p vcf re.vcf.gz
$py - <<'PY' >regions.txt
import random
r = random.Random(9)
for _ in range(200):
    c, n = r.choice([("c1", 200000), ("c2", 150000)])
    a = r.randint(1, n - 1)
    print("%s:%d-%d" % (c, a, min(n, a + r.randint(1, 5000))))
PY
while read -r reg; do
  cmp -s <(tabix out.vcf.gz "$reg") <(tabix re.vcf.gz "$reg") || fail "region $reg reads differently"
done <regions.txt
# An input without records: the extended header alone, 0 of 0 and a rate of nan.
grep '^#' tn.vcf | bgzip -c >empty.vcf.gz && tabix -p vcf empty.vcf.gz
run -r ref.fa --algo VIRizodApply --vcf empty.vcf.gz --model filt.model e.vcf.gz >stdout2 2>/dev/null
grep -qx "Total predicted positive cases: 0, out of total 0 records. The rate is .*nan" stdout2 ||
  fail "empty input summary: $(cat stdout2)"
[ "$(bcftools view -H e.vcf.gz | wc -l)" = 0 ] && bcftools view -h e.vcf.gz | grep -q ML_PROB || fail "empty output"
# No shard walked at all (--passthru): the header alone and a rate of 0.000000.
run --passthru -r ref.fa --algo VIRizodApply --vcf tn.vcf.gz --model filt.model pt.vcf.gz >stdout3 2>/dev/null
grep -qx "Total predicted positive cases: 0, out of total 0 records. The rate is 0.000000" stdout3 ||
  fail "passthru summary: $(cat stdout3)"
[ "$(bcftools view -H pt.vcf.gz | wc -l)" = 0 ] || fail "passthru output has records"

# --- failures: exact messages, non-zero exit
expect() {  # expect MESSAGE ARGS...: the run fails and prints MESSAGE
  local want=$1; shift
  if run "$@" >/dev/null 2>err; then fail "no failure for: $*"; fi
  grep -qF -- "$want" err || fail "for $*: wanted \"$want\", got: $(cat err)"
}
A=(-r ref.fa --algo VIRizodApply)
expect "VIRizodApply: Cannot access the model file" "${A[@]}" --vcf tn.vcf.gz --model nothere.model o.vcf.gz
expect "VIRizodApply:missing output file" "${A[@]}" --vcf tn.vcf.gz --model filt.model
expect "VIRizodApply: extra argument after output" "${A[@]}" --vcf tn.vcf.gz --model filt.model a.vcf.gz b.vcf.gz
expect "VIRizodApply: no vcf file for analysis" "${A[@]}" --model filt.model o.vcf.gz
expect "VIRizodApply: no model file is provided" "${A[@]}" --vcf tn.vcf.gz o.vcf.gz
expect "VIRizodApply: unkown option" "${A[@]}" --vcf tn.vcf.gz --model filt.model --bogus 1 o.vcf.gz
expect "Error: VIRizodApply: Missing reference" --algo VIRizodApply --vcf tn.vcf.gz --model filt.model o.vcf.gz
printf '>c1\n%s\n' AAAA >short.fa && samtools faidx short.fa
expect "VIRizodApply: Contigs in vcf tn.vcf.gz are not compatible with reference" -r short.fa --algo VIRizodApply \
  --vcf tn.vcf.gz --model filt.model o.vcf.gz
echo "not a model" >bad.model
expect "bad.model: Failed to load the model file." "${A[@]}" --vcf tn.vcf.gz --model bad.model o.vcf.gz
expect "Failed to decode model data of bad.model: it holds no sealed model data" "${A[@]}" --vcf tn.vcf.gz \
  --model bad.model o.vcf.gz
# A model sealed for another key does not open either.
make_keys k2
GALVORIN_MODEL_CERT=$PWD/k2.cert.der $tool seal other.model filt.json
expect "Failed to decode model data of other.model: the sealed data does not open" "${A[@]}" --vcf tn.vcf.gz \
  --model other.model o.vcf.gz
mkmodel() {  # mkmodel NAME PYTHON-EDIT: filt.json edited as m, sealed as NAME.model
  $py -c "import json; m = json.load(open('filt.json')); $2; json.dump(m, open('$1.json', 'w'))"
  $tool seal $1.model $1.json
}
mkmodel nocut "del m['Models']['SNP']['cutoff']"
expect "type must be number, but is null" "${A[@]}" --vcf tn.vcf.gz --model nocut.model o.vcf.gz
mkmodel badfeat "m['Models']['INDEL']['Features'] = 'TLOD,,DP,QUAL,TLOD,DP,'"
expect "Failed to parse expression . Please use Galvorin Somarix tumor/normal vcf as input." "${A[@]}" \
  --vcf tn.vcf.gz --model badfeat.model o.vcf.gz
mkmodel unknown "m['Features'] = m['Features'].replace('DP', 'NLOD', 1)"
expect "Unknown info field NLOD. Please use Galvorin Somarix tumor/normal vcf as input." "${A[@]}" \
  --vcf tn.vcf.gz --model unknown.model o.vcf.gz
mkmodel fewer "m['Models']['SNP']['Features'] = 'TLOD,DP'"
expect "fewer.model: SNP forest: the forest reads 6 variables but 2 features are given" "${A[@]}" --vcf tn.vcf.gz --model fewer.model o.vcf.gz
mkmodel three "m['Models']['INDEL']['RF'] = m['Models']['INDEL']['RF'].replace('nclasses: 2', 'nclasses: 3')"
expect "three.model: INDEL forest: the forest has 3 classes, not 2" "${A[@]}" --vcf tn.vcf.gz --model three.model o.vcf.gz
expect "Failed to open vcf file missing.vcf.gz: No such file or directory" "${A[@]}" --vcf missing.vcf.gz --model filt.model o.vcf.gz
[ ! -e o.vcf.gz ] || fail "a failed run left its output"
echo PASS
