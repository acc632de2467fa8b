#!/usr/bin/env bash
# The germline model filter against oracles on a seeded two-contig call set made to
# reach every feature's edge cases (tests/integration/lib/germline_calls.py):
#   - every record's feature row equals an independent Python version
#     (tests/integration/lib/germline_features.py) byte for byte;
#   - with a scikit-learn model (trained on a seeded feature table, written as model
#     text), a hand-written model that picks the class by QUAL (ties included) and one
#     whose classes all tie, every ML_PROB, FILTER and GT (bcftools query) equals the
#     Python tree evaluator's verdict on the oracle's vectors;
#   - bcftools reads the output, tabix -l its index; -t 1 = -t 8 = steps of 100 and
#     100000; --shard outputs joined = the unsharded records; re-applying the filter to
#     its own output replaces its header lines and ML_PROB;
#   - the failure table, each with its exact message and no output left behind.
# Model files are sealed with a key pair made here by openssl (never committed).
# Usage: revedovivuduz.sh <driver> <build-dir>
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
lib=$src/tests/integration/lib
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
export PYTHONPATH=$lib:$src/scripts/lib
. $lib/germline_verdicts.sh

make_keys k1
make_keys k2
use_keys k1

$py $lib/germline_calls.py calls.vcf ref.fa 7
samtools faidx ref.fa
bgzip -c calls.vcf >calls.vcf.gz && tabix -p vcf calls.vcf.gz
n=$(grep -vc '^#' calls.vcf)

# --- features: byte for byte, and the edge cases still reached
check_features calls.vcf.gz
for need in ",inf," ",-inf," ",nan," ",-nan," ",-999,"; do grep -qF -- "$need" ours.rows || fail "no $need in the rows"; done

# --- models
$py - <<'PY'
import json, random
import numpy as np
from sklearn.ensemble import GradientBoostingClassifier
import germline_features as g
from sklearn_model_text import model_text

def tree(i, body):
    return "Tree=%d\n%s\nis_linear=0\nshrinkage=1\n\n\n" % (i, body)

def head(names):
    return ("tree\nversion=v3\nnum_class=4\nnum_tree_per_iteration=4\nlabel_index=0\nmax_feature_idx=%d\n"
            "objective=multiclass num_class:4\nfeature_names=%s\n\n" % (len(names) - 1, " ".join(names)))

def leaf(v):
    return ("num_leaves=1\nnum_cat=0\nsplit_feature=\nsplit_gain=\nthreshold=\ndecision_type=\nleft_child=\n"
            "right_child=\nleaf_value=%r" % v)

# The class by QUAL: <= 100 false, <= 300 heterozygous, <= 600 homozygous, <= 900 other,
# above 900 heterozygous and homozygous tied (the lower wins); NaN reads as 0.
def by_qual():
    body = []
    for c in range(4):
        leaves = [2.0 if i == c else 0.0 for i in range(4)] + [2.0 if c in (1, 2) else 0.0]
        body.append(tree(c, "num_leaves=5\nnum_cat=0\nsplit_feature=0 0 0 0\nsplit_gain=1 1 1 1\n"
                            "threshold=100 300 600 900\ndecision_type=0 0 0 0\nleft_child=-1 -2 -3 -4\n"
                            "right_child=1 2 3 -5\nleaf_value=" + " ".join(repr(x) for x in leaves)))
    return head(["QUAL"]) + "".join(body) + "end of trees\n"

def ties(names):
    return head(names) + "".join(tree(c, leaf(0.0)) for c in range(4)) + "end of trees\n"

def payload(path, snp, indel, snp_list=None, indel_list=None, model_id="M1"):
    p = {"model_ID": model_id, "algo_name": "Lumenvar", "algo_param": "", "SNP_model": snp, "INDEL_model": indel}
    if snp_list is not None:
        p["SNP_features"] = snp_list
    if indel_list is not None:
        p["INDEL_features"] = indel_list
    open(path, "w").write(json.dumps(p))

# A seeded training table: the oracle's vectors of a larger call set of the same kind,
# non-finite values as -999, labels from QUAL and GQ with seeded noise.
import subprocess
subprocess.check_call(["/usr/bin/python3", g.__file__.replace("germline_features.py", "germline_calls.py"),
                       "train.vcf", "train.fa", "11", "400"])
rows = g.feature_rows(open("train.vcf").read())
rnd = random.Random(5)
indel_list = ["RU", "QUAL", "GC", "DB_present", "MQ", "AD_diff_DP", "NB_100", "RU_A_r", "NB_QUAL_MEAN_1000"]
def table(indel, names):
    X, y = [], []
    for f, v, n in rows:
        if f["indel"] != indel:
            continue
        idx = {k: i for i, k in enumerate(n)}
        X.append([float(v[idx[k]]) if np.isfinite(v[idx[k]]) else -999.0 for k in names])
        q = float(f["qual"]) if np.isfinite(f["qual"]) else 0.0
        y.append((int(q // 150) + (1 if int(f["GQ"]) > 50 else 0) + (rnd.random() < 0.2)) % 4)
    return np.array(X), np.array(y)
models = {}
for indel, names in ((False, g.BASE + g.SNP_ONLY), (True, indel_list)):
    X, y = table(indel, names)
    assert len(set(y)) == 4, "every class in the training labels"
    clf = GradientBoostingClassifier(n_estimators=25, max_depth=3, learning_rate=0.3, init="zero", random_state=3)
    clf.fit(X, y)
    models[indel] = model_text(clf, names)
payload("sk.json", models[False], models[True], None, indel_list)
payload("qual.json", by_qual(), by_qual(), ["QUAL"], ["QUAL"])
payload("ties.json", ties(g.BASE + g.SNP_ONLY), ties(g.COMMON + g.INDEL_ONLY), None, [])
open("sk.snp.txt", "w").write(models[False])
PY
for m in sk qual ties; do "$tool" seal $m.bin $m.json; done

run() { "$driver" "$@" 2>err.txt || { tail -5 err.txt >&2; fail "driver $*"; }; }
for m in sk qual ties; do
  run -t 8 -r ref.fa --algo REVEdoviVuduz -m $m.bin -v calls.vcf.gz $m.vcf.gz
  grep -qx "Output File $m.vcf.gz is produced" err.txt || fail "no output line: $(tail -3 err.txt)"
  bcftools view $m.vcf.gz >/dev/null 2>bv.err || { cat bv.err >&2; fail "bcftools view cannot read $m.vcf.gz"; }
  [ "$(tabix -l $m.vcf.gz | tr '\n' ' ')" = "c1 c2 " ] || fail "tabix -l $m.vcf.gz: $(tabix -l $m.vcf.gz)"
  expect $m.json calls.vcf.gz >$m.want
  query $m.vcf.gz >$m.ours
  compare $m.want $m.ours
  [ "$(wc -l <$m.ours)" -eq "$n" ] || fail "$m: $(wc -l <$m.ours) of $n records written"
done
# The QUAL model reaches every verdict: each class, the 1/2 exemption, the tie.
grep -q $'MLrejected\t' qual.ours || fail "no rejected record"
for gt in 0/1 1/1 1/2; do cut -f5 qual.ours | grep -qxF $gt || fail "no GT $gt under the QUAL model"; done
# Phased calls of classes 1 and 2 lose their phase; a phased 1|2 is no exemption.
[ "$(awk -F'\t' '$1 == "c1" && ($2 == 5000 || $2 == 5999) {print $5}' qual.ours | tr '\n' ' ')" = "0/1 0/1 " ] \
  || fail "phased 0|1 and 1|2 of class 1 are not written 0/1"
cut -f4 qual.ours | sort -u | wc -l | grep -qvx 1 || fail "one ML_PROB for every record"
awk -F'\t' '$4 == "0.25"' ties.ours | wc -l | grep -qx "$n" || fail "tied classes: not every record rejected at 0.25"
grep -c MLrejected ties.ours | grep -qx "$n" || fail "tied classes: not every record rejected"
bcftools view -h qual.vcf.gz | grep -qx '##FILTER=<ID=MLrejected,Description="Rejected by machine learning model">' \
  || fail "FILTER header line"
bcftools view -h qual.vcf.gz \
  | grep -qx '##INFO=<ID=ML_PROB,Number=1,Type=Float,Description="Machine learning reject probability">' \
  || fail "INFO header line"
echo "verdicts: $n records under three models equal to the evaluator"

# --- threads, steps, shards: the same records
body() { bcftools view -H "$1"; }
for t in "1" "8 --traverse_param 100000/100" "8 --traverse_param 20000/100000" "3 --traverse_param 1000/100"; do
  run -t $t -r ref.fa --algo REVEdoviVuduz -m sk.bin -v calls.vcf.gz t.vcf.gz
  cmp -s <(body sk.vcf.gz) <(body t.vcf.gz) || fail "-t $t records differ from -t 8"
done
run -t 4 -r ref.fa --shard c1:1-3450 --algo REVEdoviVuduz -m sk.bin -v calls.vcf.gz p1.vcf.gz
run -t 4 -r ref.fa --shard c1:3451-20000 --shard c2 --algo REVEdoviVuduz -m sk.bin -v calls.vcf.gz p2.vcf.gz
cmp -s <(body sk.vcf.gz) <(body p1.vcf.gz; body p2.vcf.gz) || fail "--shard outputs joined differ from the whole run"
echo "identity: -t 1 = -t 8 = steps of 100 and 100000 = shards joined"

# --- re-applied to its own output: one set of its header lines, ML_PROB replaced
run -t 2 -r ref.fa --algo REVEdoviVuduz -m qual.bin -v sk.vcf.gz again.vcf.gz
for key in '##FILTER=<ID=MLrejected' '##INFO=<ID=ML_PROB' '##GalvorinCommandLine.REVEdoviVuduz'; do
  [ "$(bcftools view -h again.vcf.gz | grep -c "^$key")" -eq 1 ] || fail "re-applied: $key repeated"
done
cmp -s <(query again.vcf.gz | cut -f4) <(cut -f4 qual.ours) || fail "re-applied: ML_PROB not replaced by the new value"
# A double quote in an argument stays inside the header's quoted command line.
run -r ref.fa --algo REVEdoviVuduz -m qual.bin -v calls.vcf.gz 'q"1.vcf.gz'
bcftools view -h 'q"1.vcf.gz' | grep -F '##GalvorinCommandLine.REVEdoviVuduz=' | grep -qF 'q\"1.vcf.gz"' \
  || fail "quote in the command line: $(bcftools view -h 'q"1.vcf.gz' | grep CommandLine)"

# --- failures: exact messages, non-zero exit, no output
cp calls.vcf nosample.vcf
awk -F'\t' 'BEGIN{OFS="\t"} /^##/ {print; next} {NF=8; print}' calls.vcf >sites.vcf
grep -v '^##GalvorinModelID' calls.vcf >noid.vcf
awk -F'\t' 'BEGIN{OFS="\t"} /^#/ {print; next} !d {sub(/^0\/1/, "0/1/1", $10); d=1} {print}' calls.vcf >triploid.vcf
sed '0,/;MQ=[0-9.]*/s//;MQ=abc/' calls.vcf >badmq.vcf
sed 's/##contig=<ID=c2,length=8000>/##contig=<ID=c2,length=8001>/' calls.vcf >badcontig.vcf
# Records the output would copy broken: one cut before its sample column, one whose
# QUAL is no number.
awk -F'\t' 'BEGIN{OFS="\t"} /^#/ {print; next} ++k == 5 {NF=8} {print}' calls.vcf >cutrec.vcf
awk -F'\t' 'BEGIN{OFS="\t"} /^#/ {print; next} ++k == 3 {$6 = "12abc"} {print}' calls.vcf >badqual.vcf
for v in sites noid triploid badmq badcontig cutrec badqual; do bgzip -f $v.vcf && tabix -f -p vcf $v.vcf.gz; done
$py - <<'PY'
import json
base = json.load(open("qual.json"))
def save(name, p):
    open(name + ".json", "w").write(p if isinstance(p, str) else json.dumps(p))
def without(k):
    p = dict(base); del p[k]; return p
def withv(**kw):
    p = dict(base); p.update(kw); return p
save("noparam", without("algo_param"))
save("array", [base])
save("idnum", withv(model_ID=5))
save("emptyid", withv(model_ID=""))
save("listnotarray", withv(SNP_features="QUAL"))
save("listnum", withv(INDEL_features=["QUAL", 3]))
save("badjson", "{\"model_ID\": ")
save("other", withv(model_ID="M2"))
save("unknownname", withv(SNP_features=["RU"]))
three = ("tree\nversion=v3\nnum_class=3\nnum_tree_per_iteration=3\nlabel_index=0\nmax_feature_idx=0\n"
         "objective=multiclass num_class:3\nfeature_names=QUAL\n\n" + "".join(
             "Tree=%d\nnum_leaves=1\nnum_cat=0\nsplit_feature=\nsplit_gain=\nthreshold=\ndecision_type=\n"
             "left_child=\nright_child=\nleaf_value=0\nis_linear=0\nshrinkage=1\n\n\n" % i for i in range(3))
         + "end of trees\n")
save("classes", withv(SNP_model=three))
two = ("tree\nversion=v3\nnum_class=4\nnum_tree_per_iteration=4\nlabel_index=0\nmax_feature_idx=1\n"
       "objective=multiclass num_class:4\nfeature_names=QUAL DP\n\n" + "".join(
           "Tree=%d\nnum_leaves=1\nnum_cat=0\nsplit_feature=\nsplit_gain=\nthreshold=\ndecision_type=\n"
           "left_child=\nright_child=\nleaf_value=0\nis_linear=0\nshrinkage=1\n\n\n" % i for i in range(4))
       + "end of trees\n")
save("reordered", withv(SNP_model=two, SNP_features=["DP", "QUAL"]))
save("columns", withv(INDEL_features=["QUAL", "MQ"]))
save("garbled", withv(INDEL_model="tree\nnum_class=4\n"))
PY
for m in noparam array idnum emptyid listnotarray listnum badjson other unknownname classes reordered columns garbled; do
  "$tool" seal $m.bin $m.json
done
printf 'not a model\n' >plain.bin
grep '^#' qual.bin >header.bin
head -c $(( $(wc -c <qual.bin) / 2 )) qual.bin >cut.bin
head -c 900 /dev/urandom >random.bin
use_keys k2 && "$tool" seal otherkey.bin qual.json && use_keys k1
A="--algo REVEdoviVuduz"
R="-r ref.fa"
cases=(
  "$R $A -m none.bin -v calls.vcf.gz o.vcf.gz|REVEdoviVuduz: Cannot access the model file"
  "$R $A -m qual.bin -v none.vcf.gz o.vcf.gz|none.vcf.gz"
  "$R $A -m qual.bin -v badcontig.vcf.gz o.vcf.gz|REVEdoviVuduz: Contigs in vcf badcontig.vcf.gz are not compatible with reference"
  "$R $A -m qual.bin -v calls.vcf.gz --bogus 1 o.vcf.gz|REVEdoviVuduz: unkown option"
  "$R $A -m qual.bin -v calls.vcf.gz|REVEdoviVuduz:missing output file"
  "$R $A -m qual.bin -v calls.vcf.gz o.vcf.gz p.vcf.gz|REVEdoviVuduz: extra argument after output"
  "$A -m qual.bin -v calls.vcf.gz o.vcf.gz|REVEdoviVuduz: Missing reference"
  "$R $A -m qual.bin o.vcf.gz|REVEdoviVuduz: no vcf file for analysis"
  "$R $A -v calls.vcf.gz o.vcf.gz|REVEdoviVuduz: no model file is provided"
  "$R $A -m plain.bin -v calls.vcf.gz o.vcf.gz|plain.bin: Failed to load the model file."
  "$R $A -m plain.bin -v calls.vcf.gz o.vcf.gz|Failed to decode model data of plain.bin: it holds no sealed model data"
  "$R $A -m otherkey.bin -v calls.vcf.gz o.vcf.gz|Failed to decode model data of otherkey.bin: the sealed data does not open"
  "$R $A -m header.bin -v calls.vcf.gz o.vcf.gz|Failed to decode model data of header.bin: it holds no sealed model data"
  "$R $A -m cut.bin -v calls.vcf.gz o.vcf.gz|Failed to decode model data of cut.bin: "
  "$R $A -m random.bin -v calls.vcf.gz o.vcf.gz|Failed to decode model data of random.bin: "
  "$R $A -m qual.bin -v cutrec.vcf.gz o.vcf.gz|Wrong number of sample columns in vcf file cutrec.vcf.gz, at the line of "
  "$R $A -m qual.bin -v badqual.vcf.gz o.vcf.gz|Invalid QUAL 12abc in vcf file badqual.vcf.gz, at the line of "
  "$R $A -m noparam.bin -v calls.vcf.gz o.vcf.gz|REVEdoviVuduz: The Model File is invalid. Missing required inputs in Model Parameters File."
  "$R $A -m array.bin -v calls.vcf.gz o.vcf.gz|REVEdoviVuduz: The Model File is invalid. Missing required inputs in Model Parameters File."
  "$R $A -m idnum.bin -v calls.vcf.gz o.vcf.gz|type must be string, but is number"
  "$R $A -m listnotarray.bin -v calls.vcf.gz o.vcf.gz|type must be array, but is string"
  "$R $A -m listnum.bin -v calls.vcf.gz o.vcf.gz|type must be string, but is number"
  "$R $A -m badjson.bin -v calls.vcf.gz o.vcf.gz|REVEdoviVuduz: model file badjson.bin: parse error - "
  "$R $A -m other.bin -v calls.vcf.gz o.vcf.gz|REVEdoviVuduz: The Model ID does not match. Please check your VCF input."
  "$R $A -m qual.bin -v noid.vcf.gz o.vcf.gz|REVEdoviVuduz: The Lumenvar output VCF does not contain a model ID. Please include the model file when running Lumenvar."
  "$R $A -m qual.bin -v sites.vcf.gz o.vcf.gz|REVEdoviVuduz: input VCF has no sample column"
  "$R $A -m qual.bin -v triploid.vcf.gz o.vcf.gz|REVEdoviVuduz: only accept diploid calls "
  "$R $A -m classes.bin -v calls.vcf.gz o.vcf.gz|REVEdoviVuduz: the SNP model has 3 classes, 4 expected"
  "$R $A -m reordered.bin -v calls.vcf.gz o.vcf.gz|REVEdoviVuduz: the SNP model's feature_names (QUAL DP) differ from the model file's SNP_features (DP QUAL)"
  "$R $A -m columns.bin -v calls.vcf.gz o.vcf.gz|REVEdoviVuduz: the INDEL model reads 1 features, but its feature list gives 2"
  "$R $A -m garbled.bin -v calls.vcf.gz o.vcf.gz|REVEdoviVuduz: the INDEL model does not load: "
  "$R $A -m unknownname.bin -v calls.vcf.gz o.vcf.gz|DNAModel: model file does not match the software version. You may want to use a newer software version."
  "$R $A -m qual.bin -v badmq.vcf.gz o.vcf.gz|REVEdoviVuduz: badmq.vcf.gz: INFO MQ value \"abc\" at c1:11 is not a number"
)
for c in "${cases[@]}"; do
  args=${c%%|*} want=${c#*|}
  rm -f o.vcf.gz o.vcf.gz.tbi
  if "$driver" $args 2>err.txt; then fail "accepted: $args"; fi
  grep -qF -- "$want" err.txt || { cat err.txt >&2; fail "$args: no \"$want\""; }
  [ ! -e o.vcf.gz ] || fail "$args: left an output"
done
# A model without an ID is applied to a call set that names none; the empty list of
# the ties model takes the whole vector.
run $R $A -m emptyid.bin -v noid.vcf.gz o.vcf.gz
[ "$(body o.vcf.gz | wc -l)" -eq "$n" ] || fail "model_ID \"\": records missing"
# A header without records gives the header alone; a first record without GT passes the
# ploidy test.
grep '^#' calls.vcf | bgzip >empty.vcf.gz && tabix -p vcf empty.vcf.gz
run $R $A -m qual.bin -v empty.vcf.gz o.vcf.gz
[ "$(body o.vcf.gz | wc -l)" -eq 0 ] && bcftools view -h o.vcf.gz | grep -q '^##INFO=<ID=ML_PROB' \
  || fail "header-only input"
awk -F'\t' 'BEGIN{OFS="\t"} /^#/ {print; next} !d {$9 = "DP"; $10 = "7"; d = 1} {print}' calls.vcf | bgzip >nogt.vcf.gz
tabix -p vcf nogt.vcf.gz
run $R $A -m qual.bin -v nogt.vcf.gz o.vcf.gz
[ "$(body o.vcf.gz | wc -l)" -eq "$n" ] || fail "first record without GT"
echo "failures: ${#cases[@]} cases with their messages"

# --- help: the usage text byte for byte, nothing opened
"$driver" -h --algo REVEdoviVuduz 2>help.txt >/dev/null || fail "help run"
printf '%s\n' 'Usage for REVEdoviVuduz: ' ' driver -r reference.fasta [driver_options] \' \
  '        --algo REVEdoviVuduz [algo_options] --vcf/v input.vcf \' '        --model/-m model.file output.vcf ' '' \
  'Options for REVEdoviVuduz:' '  -m, --model           Model File' \
  '  -v, --vcf             Input VCF file for model prediction' >help.want
cmp help.txt help.want || { diff help.txt help.want >&2; fail "usage text"; }
echo OK
