#!/usr/bin/env bash
# VIRizodTrain end to end on seeded truth/call pairs (scripts/data/make_virizod_training.py):
#   - the dumped rows (labels and feature values, per type, in genome order) equal a
#     Python recomputation from bcftools query of truth and calls, each call once;
#   - the validation rows are the ones a C program's srand(1024)/rand() shuffle picks,
#     and the cutoff is the Youden maximiser of their dumped predictions;
#   - the model loads in VIRizodApply, whose ML_PROB equals a Python walk of the
#     model's own forests, and OpenCV's cv2.ml.RTrees reads them with the same votes;
#     the same seed gives the same content, -t 4 = -t 8 = other shard and step sizes,
#     and -t 1
#     (one forest from one seed) loads too;
#   - help text, and the table of construction errors with their exact messages.
# Usage: virizod_train.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
for t in bcftools tabix bgzip samtools openssl cc; do
  command -v $t >/dev/null || { echo "FAIL: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
$py -c 'import cv2, numpy' || { echo "FAIL: python3-opencv/python3-numpy are missing" >&2; exit 1; }
tool=$build/tests/modeltool
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
export PYTHONPATH=$src/tests/integration/lib
run() { nice "$driver" "$@"; }
. "$src/tests/integration/lib/model_keys.sh"

model_keys

$py "$src/scripts/data/make_virizod_training.py" . 5 400 2
for f in calls0 calls1 truth0 truth1; do bgzip -f $f.vcf && tabix -p vcf $f.vcf.gz; done
samtools faidx ref.fa
FEATURES='TLOD,DP,AD<1>[1]/(AD<1>[0]+AD<1>[1]),AF<1>,QUAL,AD<0>[1]-AD<0>[0]%3'
params() {  # params FILE EXTRA-JSON-MEMBERS
  printf '{"TruthVCF":"truth0.vcf.gz,truth1.vcf.gz","InputVCF":"calls0.vcf.gz,calls1.vcf.gz",'\
'"Model_Params_File":"%s","Features":"%s","Preset_Params":{"max_num_of_tree_in_the_forest":30}%s}\n' \
    "${1%.json}.model" "$FEATURES" "$2" >"$1"
}
params p.json ',"Tuning_Info":"tune.txt"'
mkdir dump
GALVORIN_VIRIZOD_TRAIN_DUMP=$PWD/dump run -t 8 -r ref.fa --algo VIRizodTrain --param p.json >out.txt 2>err.txt ||
  { cat err.txt >&2; fail "the training run failed"; }
grep -qx "Start building SNP Model." err.txt && grep -qx "Start building INDEL Model." err.txt || fail "no start lines"
# Two trees finishing at the same moment may share a step's line, so a run can print fewer
# than ten, and a tree that passes its step while the line before is printed may print the
# same figure again; what must hold is that each model prints one to ten, never falling.
awk '/^Start building (SNP|INDEL) Model\.$/ { if (m++) { if (n < 1) bad = 1 } n = 0; last = 0; next }
     /^progress [0-9]+% $/ { v = $2 + 0; if (!m || v < last || v > 100 || ++n > 10) bad = 1; last = v }
     END { exit (bad || m != 2 || n < 1) }' err.txt || fail "progress lines: $(grep '^progress\|^Start' err.txt)"
$tool open p.model head.txt pay.json
grep -Eqx '##Created on [0-9]{4}-[1-9][0-9]?-[1-9][0-9]? by Galvorin Inc ' head.txt || fail "header: $(cat head.txt)"

# --- rows and labels against Python
for k in 0 1; do
  bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\n' truth$k.vcf.gz >truth$k.tsv
  bgzip -dc calls$k.vcf.gz | grep -v '^#' >calls$k.body
done
$py - <<'PY' || fail "rows differ from the Python recomputation"
import math
import somatic_forest as sf
want = {0: [[], []], 1: [[], []]}
for k in (0, 1):
    truth = [l.rstrip("\n").split("\t") for l in open("truth%d.tsv" % k)]
    calls = [l.rstrip("\n") for l in open("calls%d.body" % k)]
    # (contig, start, end, tag, ...): the truth record of a start and end comes first.
    recs = []
    for c, pos, ref, alt in truth:
        s = int(pos) - 1
        recs.append((c, s, s + len(ref), 0, ref, alt, None))
    for line in calls:
        col = line.split("\t")
        s = int(col[1]) - 1
        recs.append((col[0], s, s + len(col[3]), 1, col[3], col[4], line))
    order = {"c1": 0, "c2": 1}
    recs.sort(key=lambda r: (order[r[0]], r[1], r[2], r[3]))
    last = {}
    for c, s, e, tag, ref, alt, line in recs:
        if tag == 0:
            last[c] = (s, e, ref, alt)
            continue
        t = last.get(c)
        label = int(t is not None and s < t[1] and t[0] < e and ref == t[2] and alt == t[3])
        kind = 0 if len(ref) == 1 and len(alt) == 1 else 1
        want[kind][k].append(((order[c], s, e, k), label, sf.features(line)))
def same(g, w):
    _, label, values = w
    vals = [float(x) for x in g[1:]]
    return int(g[0]) == label and len(vals) == len(values) and all(
        (math.isnan(a) and math.isnan(b)) or abs(a - b) <= 1e-9 * max(1, abs(b)) for a, b in zip(vals, values))
for kind, name in ((0, "SNP"), (1, "INDEL")):
    got = [l.rstrip("\n").split("\t") for l in open("dump/%s.rows.tsv" % name)]
    # One genome order over both pairs (the first pair first at one start and end),
    # whatever the steps: the training draws from the rows by their rank.
    rows = sorted(want[kind][0] + want[kind][1], key=lambda w: w[0])
    assert len(got) == len(rows), (name, len(got), len(rows))
    for i, (g, w) in enumerate(zip(got, rows)):
        assert same(g, w), (name, i, g, w)
    print(name, len(got), "rows,", sum(w[1] for w in rows), "labelled 1")
PY

# --- the shuffle against the C library's rand(), the cutoff against the predictions
cat >rand.c <<'C'
#include <stdio.h>
#include <stdlib.h>
int main(void) { srand(1024); for (int i = 0; i < 20000; ++i) printf("%d\n", rand()); return 0; }
C
cc -O1 -o rand rand.c && ./rand >rand.txt
$py - <<'PY' || fail "validation rows or cutoffs differ"
import json, math
import numpy as np
draws = iter(int(x) for x in open("rand.txt"))
def shuffle(lst):
    for i in range(1, len(lst)):
        j = next(draws) % (i + 1)
        lst[i], lst[j] = lst[j], lst[i]
m = json.load(open("pay.json"))["Models"]
cut = [np.float32(0.02)]
while True:
    c = np.float32(float(cut[-1]) + 0.02)
    if c > np.float32(0.98):
        break
    cut.append(c)
assert len(cut) == 49
for name in ("SNP", "INDEL"):
    labels = [int(l.split("\t")[0]) for l in open("dump/%s.rows.tsv" % name)]
    n = len(labels)
    order = list(range(n))
    shuffle(order)
    t = math.ceil(0.8 * n)
    p = np.float32(sum(labels) / n)
    if float(p) < 0.2 or float(p) > 0.8:
        train = order[:t]
        pos = [r for r in train if labels[r] == 1]
        neg = [r for r in train if labels[r] == 0]
        shuffle(neg if len(pos) < len(neg) else pos)
    val = [l.split("\t") for l in open("dump/%s.validation.tsv" % name)]
    assert [int(v[0]) for v in val] == order[t:], name
    pred = [np.float32(float(v[2])) for v in val]
    y = [int(v[1]) for v in val]
    best, bestp = np.float32(0), np.float32(0)
    for c in cut:
        tp = sum(1 for a, b in zip(pred, y) if a > c and b == 1)
        fn = sum(1 for a, b in zip(pred, y) if not a > c and b == 1)
        tn = sum(1 for a, b in zip(pred, y) if not a > c and b == 0)
        fp = sum(1 for a, b in zip(pred, y) if a > c and b == 0)
        perf = np.float32(np.float32(tp) / np.float32(tp + fn)) + np.float32(np.float32(tn) / np.float32(tn + fp)) - np.float32(1)
        if not math.isnan(perf) and perf > bestp:
            best, bestp = c, perf
    assert float(best) == m[name]["cutoff"], (name, best, m[name]["cutoff"])
    assert best > 0, name
    print(name, "cutoff", best, "Youden", bestp)
PY
grep -q "^\*\*\*\*\*\*\*Best cutoff chosen is " tune.txt || fail "no best-cutoff line"
[ "$(grep -c '^============cutoff is  ' tune.txt)" = 98 ] || fail "tuning blocks: $(grep -c '^============cutoff is' tune.txt)"

# --- the model in VIRizodApply against a Python walk of its own forests
run -t 8 -r ref.fa --algo VIRizodApply --vcf calls0.vcf.gz --model p.model out.vcf.gz >apply.txt 2>/dev/null ||
  fail "VIRizodApply does not take the model"
bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%INFO/ML_PROB\t%FILTER\n' out.vcf.gz >ours.tsv
$py - <<'PY' || fail "ML_PROB differs from the Python walk"
import json
import cv2, numpy as np
import somatic_forest as sf
m = json.load(open("pay.json"))["Models"]
def trees(text):
    open("f.yml", "w").write(text)
    fs = cv2.FileStorage("f.yml", cv2.FILE_STORAGE_READ)
    out = []
    tn = fs.getNode("my_model").getNode("trees")
    for t in range(tn.size()):
        nodes = tn.at(t).getNode("nodes")
        it = iter(range(nodes.size()))
        def build():
            nd = nodes.at(next(it))
            sp = nd.getNode("splits")
            if sp.empty():
                return ("leaf", int(nd.getNode("norm_class_idx").real()))
            s = sp.at(0)
            kind = "le" if not s.getNode("le").empty() else "gt"
            left = build()
            right = build()
            return (kind, int(s.getNode("var").real()), s.getNode(kind).real(), left, right)
        out.append(build())
    return out
forests = [trees(m["SNP"]["RF"]), trees(m["INDEL"]["RF"])]
cuts = [m["SNP"]["cutoff"], m["INDEL"]["cutoff"]]
got = [l.rstrip("\n").split("\t") for l in open("ours.tsv")]
body = [l.rstrip("\n") for l in open("calls0.body")]
assert len(got) == len(body), (len(got), len(body))
for g, line in zip(got, body):
    col = line.split("\t")
    kind = 0 if len(col[3]) == 1 and len(col[4].split(",")[0]) == 1 else 1
    p = sf.forest_prob(forests[kind], sf.features(line))
    assert "%.2f" % float(g[4]) == "%.2f" % p, (g, p)
    assert ("MLrejected" in g[5]) == (not np.float32(p) > np.float32(cuts[kind])), (g, p, cuts[kind])
print("records", len(got))
PY
grep -q "^Total predicted positive cases: " apply.txt || fail "no apply summary"
# OpenCV's own reader takes the forests too: on rows without a missing value (no
# surrogate involved) its votes are ours.
$py - "$tool" <<'PY' || fail "cv2.ml.RTrees votes differ from ours"
import json, math, subprocess, sys
import cv2, numpy as np
import somatic_forest as sf
m = json.load(open("pay.json"))["Models"]
body = [l for l in open("calls0.body")]
for name in ("SNP", "INDEL"):
    open("f.yml", "w").write(m[name]["RF"])
    rt = cv2.ml.RTrees_create()
    fs = cv2.FileStorage("f.yml", cv2.FILE_STORAGE_READ)
    rt.read(fs.getNode("my_model"))
    rows = []
    for line in body:
        c = line.split("\t")
        if (len(c[3]) == 1 and len(c[4]) == 1) == (name == "SNP"):
            f = sf.features(line)
            if all(math.isfinite(v) for v in f):
                rows.append(f)
    X = np.array(rows, dtype=np.float32)
    np.savetxt("r.tsv", X, delimiter="\t", fmt="%.9g")
    ours = [float(x) for x in subprocess.check_output([sys.argv[1], "forest", "f.yml", "r.tsv"]).split()]
    votes = rt.predict(X, flags=cv2.ml.DTREES_PREDICT_SUM)[1].ravel()
    assert len(rows) > 200, (name, len(rows))
    bad = [(i, v, o) for i, (v, o) in enumerate(zip(votes, ours)) if abs(v / 30 - o) > 1e-6]
    assert not bad, (name, bad[:5])
PY

# --- reproducibility
payload() { $tool open "$1" /dev/null "$2"; }
run -t 8 -r ref.fa --algo VIRizodTrain --param p.json >/dev/null 2>&1 && payload p.model again.json
cmp -s pay.json again.json || fail "the same seed gave another model"
params q.json ''
run -t 4 -r ref.fa --algo VIRizodTrain --param q.json >/dev/null 2>&1 && payload q.model t4.json
cmp -s pay.json t4.json || fail "-t 4 differs from -t 8"
# Other shard and step grids feed the same rows in the same order.
for cut in 1000/10 7000/300; do
  run -t 8 --traverse_param $cut -r ref.fa --algo VIRizodTrain --param q.json >/dev/null 2>&1 &&
    payload q.model cut.json
  cmp -s pay.json cut.json || fail "--traverse_param $cut gave another model than the default cut"
done
run -t 8 -r ref.fa --algo VIRizodTrain --param q.json --seed 7 >/dev/null 2>&1 && payload q.model s7.json
! cmp -s pay.json s7.json || fail "--seed 7 gave the default seed's model"
run -t 1 -r ref.fa --algo VIRizodTrain --param q.json >err1.txt 2>&1 && payload q.model t1.json
! grep -q '^progress [0-9]*% $' err1.txt || fail "progress lines on one thread"
run -t 1 -r ref.fa --algo VIRizodApply --vcf calls1.vcf.gz --model q.model o1.vcf.gz >/dev/null 2>&1 ||
  fail "the one-thread model does not load"
run -t 1 -r ref.fa --algo VIRizodTrain --param q.json >/dev/null 2>&1 && payload q.model t1b.json
cmp -s t1.json t1b.json || fail "-t 1 is not reproducible"

# --- help and errors
run -h --algo VIRizodTrain >help.txt 2>&1 || true
grep -qF -- "--param/-p modelParam.json" help.txt && grep -q "Model Parameter File" help.txt &&
  grep -q "RandomTrees Seed" help.txt || fail "help: $(cat help.txt)"
! run --help algo 2>&1 | grep -q VIRizodTrain || fail "VIRizodTrain is listed in the help"
expect() {  # expect MESSAGE ARGS...: the run fails and prints MESSAGE
  local want=$1; shift
  if run "$@" >/dev/null 2>err; then fail "no failure for: $*"; fi
  grep -qF -- "$want" err || fail "for $*: wanted \"$want\", got: $(cat err)"
}
T=(-r ref.fa --algo VIRizodTrain)
# A call file without INFO DP, as a caller that writes its depths per sample only: the
# refusal names that file, what it lacks and what it has.
bgzip -dc calls1.vcf.gz | grep -v '^##INFO=<ID=DP,' | sed 's/DP=[0-9]*;//' | bgzip -c >nodp.vcf.gz
tabix -p vcf nodp.vcf.gz
json() { printf '%s\n' "$2" >"$1"; }
base='"TruthVCF":"truth0.vcf.gz","InputVCF":"calls0.vcf.gz","Model_Params_File":"e.model"'
F='"Features":"TLOD,DP"'
while IFS='|' read -r name body want; do
  json "$name.json" "$body"
  expect "$want" "${T[@]}" --param "$name.json"
done <<CASES
notobject|[1,2]|notobject.json: the parameter file holds no JSON object
malformed|{"TruthVCF":|malformed.json: [json.exception.parse_error.101]
notruth|{"InputVCF":"calls0.vcf.gz",$F}|Missing required inputs in Model Parameters File.
counts|{"TruthVCF":"truth0.vcf.gz,truth1.vcf.gz","InputVCF":"calls0.vcf.gz",$F}|VIRizodTrain: Number of thruth VCF files do not match number of training VCF files.
blank|{"TruthVCF":"truth0.vcf.gz,truth1.vcf.gz","InputVCF":"calls0.vcf.gz, calls1.vcf.gz",$F,"Model_Params_File":"e.model"}|Failed to open vcf file  calls1.vcf.gz
nomodel|{"TruthVCF":"truth0.vcf.gz","InputVCF":"calls0.vcf.gz",$F}|VIRizodTrain: Please provide a path to output model file by adding Model_Params_File.
snponly|{$base,"FeaturesSNP":"TLOD"}|VIRizodTrain: Features should be specified in Model Parameters File.
typed|{$base,$F,"Preset_Params":{"use_surrogates":1}}|typed.json: [json.exception.type_error.302] type must be boolean, but is number
typedstr|{$base,$F,"Preset_Params":{"max_depth":"7"}}|typedstr.json: [json.exception.type_error.302] type must be number, but is string
notext|{$base,"Features":5}|notext.json: [json.exception.type_error.302] type must be string, but is number
notrees|{$base,$F,"Preset_Params":{"max_num_of_tree_in_the_forest":0}}|VIRizodTrain: max_num_of_tree_in_the_forest must be at least 1 (0)
nosplit|{$base,$F,"Preset_Params":{"Training_Percentage":0}}|VIRizodTrain: Training_Percentage must be above 0
badfeature|{$base,"Features":"NLOD"}|Unknown info field NLOD: calls0.vcf.gz declares no INFO field NLOD (its numeric INFO fields: DP, TLOD). Please use Galvorin Somarix tumor/normal vcf as input.
badformat|{$base,"Features":"TLOD,FA<1>"}|Unknown genotype field FA: calls0.vcf.gz declares no FORMAT field FA (its numeric FORMAT fields: AD, AF, DP). Please use
badsample|{$base,"Features":"TLOD,AD<2>[1]"}|Invalid sample index 2: calls0.vcf.gz has 2 sample column(s), numbered from 0 (NORMAL, TUMOR). Please use
secondfile|{"TruthVCF":"truth0.vcf.gz,truth1.vcf.gz","InputVCF":"calls0.vcf.gz,nodp.vcf.gz","Model_Params_File":"e.model",$F}|Unknown info field DP: nodp.vcf.gz declares no INFO field DP (its numeric INFO fields: TLOD). Please use
notcompiled|{$base,"Features":"TLOD,a b"}|Failed to parse expression a b. Please use Galvorin Somarix tumor/normal vcf as input.
notuning|{$base,$F,"Tuning_Info":"/nonexistent/t.txt"}|Failed to open the tuning info file to write.
CASES
expect "VIRizodTrain: unkown option" "${T[@]}" --param p.json --bogus 1
expect "VIRizodTrain: extra argument" "${T[@]}" --param p.json out.model
expect "Error: VIRizodTrain: Missing reference" --algo VIRizodTrain --param p.json
expect "VIRizodTrain: no param file available" "${T[@]}"
expect "VIRizodTrain: Failed to open file nothere.json: No such file or directory" "${T[@]}" --param nothere.json
printf '>c1\n%s\n' AAAA >short.fa && samtools faidx short.fa
expect "VIRizodTrain: Contigs in vcf truth0.vcf.gz are not compatible with reference" -r short.fa --algo VIRizodTrain \
  --param p.json
# Parameter details that pass: a fraction truncates, an integer percentage is the
# default split, "Features" wins over "FeaturesSNP", a trailing comma names no file.
json ok.json "{\"TruthVCF\":\"truth0.vcf.gz,\",\"InputVCF\":\"calls0.vcf.gz,\",\"Model_Params_File\":\"ok.model\",$F,\"FeaturesSNP\":\"NLOD\",\"Tuning_Info\":\"ok.txt\",\"Preset_Params\":{\"max_depth\":7.9,\"Training_Percentage\":1,\"max_num_of_tree_in_the_forest\":3,\"use_surrogates\":false}}"
run -t 2 "${T[@]}" --param ok.json >/dev/null 2>err || { cat err >&2; fail "ok.json does not train"; }
grep -q "^Params used: max depth: 7, .*use surrogates: 0, .*max num of tree in the forest: 3, " ok.txt ||
  fail "params line: $(grep '^Params' ok.txt)"
! grep -q "^Testing data performance" ok.txt || fail "a test part with the default split"
# A run whose writes fail (a file-size limit standing in for a full disk, its signal
# ignored) keeps the earlier model and tuning report byte for byte, and leaves nothing
# beside them.
cp ok.model ok.model.was
cp ok.txt ok.txt.was
set +e
(trap '' XFSZ; ulimit -f 2; exec "$driver" -t 2 "${T[@]}" --param ok.json >/dev/null 2>err)
rc=$?
set -e
[ $rc -ne 0 ] || fail "a training whose writes fail: exit 0"
cmp -s ok.model ok.model.was && cmp -s ok.txt ok.txt.was || fail "a training whose writes fail changed the earlier files"
[ -z "$(ls -A | grep '^\.ok\.')" ] || fail "a training whose writes fail left $(ls -A | grep '^\.ok\.')"
# A type without calls is named instead of training on nothing.
bgzip -dc calls0.vcf.gz | awk -F'\t' '/^#/ || length($4) == 1 && length($5) == 1' | bgzip -c >snps.vcf.gz
tabix -p vcf snps.vcf.gz
json snps.json "{\"TruthVCF\":\"truth0.vcf.gz\",\"InputVCF\":\"snps.vcf.gz\",\"Model_Params_File\":\"s.model\",$F,\"Preset_Params\":{\"max_num_of_tree_in_the_forest\":3}}"
expect "VIRizodTrain: no INDEL calls were collected to train on" -t 2 "${T[@]}" --param snps.json
[ ! -e s.model ] || fail "a failed training wrote a model"
echo PASS
