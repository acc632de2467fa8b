#!/usr/bin/env bash
# The germline model's training side on a seeded two-contig call set
# (tests/integration/lib/germline_calls.py) and seeded comparison VCFs
# (tests/integration/lib/truth_labels.py):
#   - both training tables equal byte for byte the Python labelling of the same calls
#     (rules and features written independently), with truth files, with INFO LABEL,
#     with default and with given feature lists; pandas reads 74 / 77 columns; POS is
#     bcftools' POS - 1;
#   - -t 1 = -t 8 = steps of 100 and 100000; --shard tables' rows joined = unsharded;
#   - packing: the payload equals Python's compact sorted JSON, the header holds today's
#     date; the round trip tables -> scikit-learn -> model texts -> pack -> REVEdoviVuduz
#     gives each call the evaluator's ML_PROB;
#   - the failure table, each with its exact message and a non-zero exit.
# Model files are sealed with a key pair made here by openssl (never committed).
# Usage: zozovevuzezi.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
for t in bcftools tabix bgzip samtools openssl; do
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
gz() { bgzip -c $1.vcf >$1.vcf.gz && tabix -f -p vcf $1.vcf.gz; }

model_keys

$py $lib/germline_calls.py calls.vcf ref.fa 7 400
samtools faidx ref.fa
$py $lib/truth_labels.py truth calls.vcf truth.vcf 11
$py $lib/truth_labels.py truth calls.vcf three.vcf 11 3
$py $lib/truth_labels.py label calls.vcf labelled.vcf 5
for v in calls truth three labelled; do gz $v; done

same() {  # same STEM WANT_STEM WHAT
  for t in SNP INDEL; do
    cmp -s $1.$t $2.$t || { diff $1.$t $2.$t | head -4 >&2; fail "$3: $1.$t differs from the Python labelling"; }
  done
}

# --- truth labels: every rule, ties, a record one base early, Q FN, no record
run -t 8 -r ref.fa --algo ZOZOvevuZezi --vcf calls.vcf.gz --truth truth.vcf.gz train
$py $lib/truth_labels.py expect calls.vcf truth.vcf want
same train want "truth labels"
for l in 0 1 2 3; do cut -d, -f1 train.SNP train.INDEL | grep -qx $l || fail "no label $l in the tables"; done
$py - <<'PY'
import pandas as pd
for t, n in (("SNP", 74), ("INDEL", 77)):
    d = pd.read_csv("train." + t)
    assert d.shape[1] == n, "%s: %d columns" % (t, d.shape[1])
    assert list(d.columns[:7]) == ["TRUTH", "CHROM", "POS", "QUAL", "MQRankSum", "FS", "MQ"], list(d.columns[:7])
    assert list(d.columns[-2:]) == (["REF_ALT_inter", "AC_MLEAF_inter"] if t == "SNP" else ["RU_T_r", "RU"])
    assert len(d) > 20 and d.TRUTH.min() >= 0, (t, len(d))
PY
# POS is the VCF POS less one; every row names a call.
bcftools query -f '%CHROM,%POS\n' calls.vcf.gz | sort -u >pos.vcf
tail -qn +2 train.SNP train.INDEL | awk -F, '{print $2 "," $3 + 1}' | sort -u | comm -23 - pos.vcf >stray
[ ! -s stray ] || fail "rows whose POS + 1 is no call: $(head -2 stray)"
echo "truth labels: $(($(cat train.SNP train.INDEL | wc -l) - 2)) rows equal to the Python labelling"

# --- given lists (both keys), one key only (the defaults), LABEL mode
echo '{"SNP_features": ["QUAL", "GC", "DB_present", "REF_ALT_inter"], "INDEL_features": ["RU", "NB_100", "QUAL"]}' \
  >lists.json
run -r ref.fa --algo ZOZOvevuZezi --param lists.json -v calls.vcf.gz -t truth.vcf.gz lists
$py $lib/truth_labels.py expect calls.vcf truth.vcf wantlists lists.json
same lists wantlists "given lists"
[ "$(head -1 lists.SNP)" = "TRUTH,CHROM,POS,QUAL,GC,DB_present,REF_ALT_inter" ] || fail "header: $(head -1 lists.SNP)"
echo '{"SNP_features": ["QUAL"]}' >onekey.json
run -r ref.fa --algo ZOZOvevuZezi --param onekey.json -v calls.vcf.gz -t truth.vcf.gz onekey
same onekey want "one list key"
run -t 4 -r ref.fa --algo ZOZOvevuZezi --vcf labelled.vcf.gz label
$py $lib/truth_labels.py expect labelled.vcf - wantlabel
same label wantlabel "INFO LABEL"
# Neither input: header lines only; a list option is cut at commas, the last one wins.
run -r ref.fa --algo ZOZOvevuZezi empty
[ "$(cat empty.SNP empty.INDEL | wc -l)" = 2 ] || fail "no inputs: more than the header lines"
run -r ref.fa --algo ZOZOvevuZezi --vcf nothere.vcf.gz --vcf labelled.vcf.gz, last
same last wantlabel "the last --vcf"
echo "lists, LABEL mode and option lists: equal to the Python labelling"

# --- threads, steps, shards
for t in "1" "8 --traverse_param 100000/100" "8 --traverse_param 20000/100000" "3 --traverse_param 1000/100"; do
  run -t $t -r ref.fa --algo ZOZOvevuZezi --vcf calls.vcf.gz --truth truth.vcf.gz t
  same t want "-t $t"
done
run -t 4 -r ref.fa --shard c1:1-3450 --algo ZOZOvevuZezi --vcf calls.vcf.gz --truth truth.vcf.gz p1
run -t 4 -r ref.fa --shard c1:3451-20000 --shard c2 --algo ZOZOvevuZezi --vcf calls.vcf.gz --truth truth.vcf.gz p2
for t in SNP INDEL; do
  cmp -s <(tail -n +2 want.$t) <(tail -n +2 p1.$t; tail -n +2 p2.$t) || fail "--shard $t rows joined differ"
done
echo "identity: -t 1 = -t 8 = steps of 100 and 100000 = shards joined"
# A call at 0-based 5,000,500, near the middle of a 1,000-base step, written once.
$py - <<'PY'
with open("big.fa", "w") as f:
    f.write(">big\n" + ("ACGTTGCAAC" * 6 + "\n") * (5_002_020 // 60))
head, line = [], None
for l in open("calls.vcf"):
    c = l.rstrip("\n").split("\t")
    if l.startswith("##contig"):
        continue
    if l.startswith("#CHROM"):
        head += ["##contig=<ID=big,length=5002020>", '##INFO=<ID=LABEL,Number=1,Type=String,Description="L">']
    if l.startswith("#"):
        head.append(l.rstrip("\n"))
    elif line is None and len(c[3]) == 1 and len(c[4]) == 1:
        c[0], c[1], c[3] = "big", "5000501", "ACGTTGCAAC"[5000500 % 10]
        c[4] = "A" if c[3] != "A" else "C"
        c[7] += ";LABEL=1"
        line = "\t".join(c)
open("big.vcf", "w").write("\n".join(head + [line]) + "\n")
PY
samtools faidx big.fa
gz big
for t in "8" "8 --traverse_param 1000000/1000" "2 --traverse_param 2000000/1000"; do
  run -t $t -r big.fa --algo ZOZOvevuZezi --vcf big.vcf.gz big
  [ "$(tail -qn +2 big.SNP big.INDEL | cut -d, -f1-3)" = "1,big,5000500" ] || fail "-t $t: the call at 5000500: $(tail -qn +2 big.SNP | cut -c1-30)"
done

# --- round trip: tables -> scikit-learn -> model texts -> pack -> REVEdoviVuduz
$py - <<'PY'
import json
import numpy as np
import pandas as pd
from sklearn.ensemble import GradientBoostingClassifier
from sklearn_model_text import model_text
for t in ("SNP", "INDEL"):
    d = pd.read_csv("train." + t)
    names = list(d.columns[3:])
    X = d[names].to_numpy(dtype=float)
    X[~np.isfinite(X)] = -999.0
    clf = GradientBoostingClassifier(n_estimators=15, max_depth=3, learning_rate=0.3, init="zero", random_state=3)
    clf.fit(X, d.TRUTH.to_numpy())
    assert len(clf.classes_) == 4, (t, clf.classes_)
    open(t + ".txt", "w").write(model_text(clf, names))
p = {"model_ID": "M1", "algo_name": "Lumenvar", "algo_param": "--annotation UDP,NBQ",
     "SNP_model": "SNP.txt", "INDEL_model": "INDEL.txt", "extra": 1,
     "SNP_features": list(pd.read_csv("train.SNP").columns[3:]),
     "INDEL_features": list(pd.read_csv("train.INDEL").columns[3:])}
json.dump(p, open("pack.json", "w"))
want = {k: v for k, v in p.items() if k != "extra"}
want["SNP_model"] = open("SNP.txt").read()
want["INDEL_model"] = open("INDEL.txt").read()
open("want.payload", "w").write(json.dumps(want, separators=(",", ":"), sort_keys=True, ensure_ascii=False))
json.dump(want, open("roundtrip.json", "w"))
PY
run --algo ZOZOvevuZezi --param pack.json model.bin
"$tool" open model.bin got.header got.payload || fail "the packed file does not open"
cmp -s got.payload want.payload || fail "payload differs from json.dumps(sort_keys=True): $(head -c 200 got.payload)"
printf '##Created on %s by Galvorin Inc \n' "$(date +%Y-%-m-%-d)" | cmp -s - got.header \
  || fail "model header: $(cat got.header)"
run -t 4 -r ref.fa --algo REVEdoviVuduz -m model.bin -v calls.vcf.gz pred.vcf.gz
expect roundtrip.json calls.vcf.gz >pred.want
query pred.vcf.gz >pred.ours
compare pred.want pred.ours
echo "round trip: $(wc -l <pred.ours) calls predicted as the evaluator does from the packed model"
# Without lists the payload has none.
$py -c 'import json; p = json.load(open("pack.json")); del p["SNP_features"], p["INDEL_features"]; json.dump(p, open("nolists.json", "w"))'
run --algo ZOZOvevuZezi --param nolists.json nolists.bin
"$tool" open nolists.bin h.txt nolists.payload
$py -c 'import json, sys; p = json.load(open("nolists.payload")); sys.exit(sorted(p) != ["INDEL_model", "SNP_model", "algo_name", "algo_param", "model_ID"])' \
  || fail "payload without lists: $(head -c 100 nolists.payload)"

# --- failures: exact messages, non-zero exit
$py - <<'PY'
import json
p = json.load(open("pack.json"))
def save(name, **kw):
    q = dict(p); q.update(kw)
    json.dump({k: v for k, v in q.items() if v is not None}, open(name + ".json", "w"))
save("noparam", algo_param=None)
save("idnum", model_ID=5)
save("listtext", SNP_features="QUAL")
save("listnum", INDEL_features=["QUAL", 3])
save("missingmodel", SNP_model="nothere.txt")
# Model texts that would pack a model that never loads: empty, and cut in the middle.
open("empty.txt", "w").close()
text = open(p["INDEL_model"]).read()
open("cut.txt", "w").write(text[:len(text) // 2])
save("emptymodel", SNP_model="empty.txt")
save("cutmodel", INDEL_model="cut.txt")
open("array.json", "w").write("[1]")
open("bad.json", "w").write('{"SNP_features": ')
json.dump({"SNP_features": ["QUAL", "NOPE"], "INDEL_features": []}, open("unknown.json", "w"))
json.dump({"SNP_features": "QUAL", "INDEL_features": []}, open("trainlisttext.json", "w"))
PY
awk -F'\t' 'BEGIN{OFS="\t"} /^##/ {print; next} {NF=8; print}' calls.vcf >sites.vcf
sed 's/##contig=<ID=c2,length=8000>/##contig=<ID=c2,length=8001>/' calls.vcf >badcontig.vcf
awk -F'\t' 'BEGIN{OFS="\t"} /^#/ {print; next} $1 == "c1" && !d {sub(/LABEL=[^;\t]*/, "LABEL=x"); if ($8 !~ /LABEL/) $8 = $8 ";LABEL=x"; d=1} {print}' \
  labelled.vcf >badlabel.vcf
for v in sites badcontig badlabel; do gz $v; done
# Reads without a reference: a traversal run that lacks one.
printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:20000\n@SQ\tSN:c2\tLN:8000\n@RG\tID:r\tSM:s\n' \
  | samtools view -b -o e.bam - && samtools index e.bam
A=ZOZOvevuZezi
T="--vcf calls.vcf.gz --truth truth.vcf.gz"
while IFS='|' read -r want args; do
  set +e
  eval "\"$driver\" $args" >out.txt 2>err.txt
  rc=$?
  set -e
  [ $rc -ne 0 ] || fail "exit 0 for: $args"
  grep -qF -- "$want" err.txt || fail "for '$args' want '$want', got: $(grep -v '^cmdline' err.txt | head -3)"
done <<EOF
$A: unkown option|-r ref.fa --algo $A --bogus 1 o
$A:missing output file|-r ref.fa --algo $A $T
$A: extra argument after output|-r ref.fa --algo $A $T o1 o2
Error: $A: Missing reference|-i e.bam --algo $A $T o
$A: Number of truth VCF files do not match number of training VCF files.|-r ref.fa --algo $A --truth truth.vcf.gz --vcf calls.vcf.gz,calls.vcf.gz o
$A: Contigs in vcf badcontig.vcf.gz are not compatible with reference|-r ref.fa --algo $A --vcf badcontig.vcf.gz o
$A: Contigs in vcf badcontig.vcf.gz are not compatible with reference|-r ref.fa --algo $A --vcf calls.vcf.gz --truth badcontig.vcf.gz o
$A: sites.vcf.gz: input VCF has no sample column|-r ref.fa --algo $A --vcf sites.vcf.gz o
$A: Failed to open output file nodir/o.SNP: No such file or directory|-r ref.fa --algo $A $T nodir/o
$A: missing parameter file|-r ref.fa --algo $A --param nothere.json $T o
$A: parameter file bad.json: parse error - |-r ref.fa --algo $A --param bad.json $T o
$A: parameter file trainlisttext.json: type must be array, but is string|-r ref.fa --algo $A --param trainlisttext.json $T o
DNAModel: model file does not match the software version. You may want to use a newer software version.|-r ref.fa --algo $A --param unknown.json $T o
truth vcf is problematic|-r ref.fa --algo $A --vcf calls.vcf.gz --truth three.vcf.gz o
stol|-r ref.fa --algo $A --vcf badlabel.vcf.gz o
$A: missing parameter file|--algo $A --param nothere.json m.bin
$A: missing parameter file|--algo $A m.bin
$A: parameter file bad.json: parse error - |--algo $A --param bad.json m.bin
$A: parameter file noparam.json: type must be string, but is null|--algo $A --param noparam.json m.bin
$A: parameter file idnum.json: type must be string, but is number|--algo $A --param idnum.json m.bin
$A: parameter file array.json: cannot use operator[] with array|--algo $A --param array.json m.bin
$A: parameter file listtext.json: type must be array, but is string|--algo $A --param listtext.json m.bin
$A: parameter file listnum.json: type must be string, but is number|--algo $A --param listnum.json m.bin
$A: cannot read the SNP_model file nothere.txt: No such file or directory|--algo $A --param missingmodel.json m.bin
$A: the SNP model does not load: |--algo $A --param emptymodel.json m.bin
(SNP_model file empty.txt of parameter file emptymodel.json)|--algo $A --param emptymodel.json m.bin
$A: the INDEL model does not load: |--algo $A --param cutmodel.json m.bin
(INDEL_model file cut.txt of parameter file cutmodel.json)|--algo $A --param cutmodel.json m.bin
$A: Failed to open output file nodir/m.bin: No such file or directory|--algo $A --param pack.json nodir/m.bin
EOF
[ ! -e m.bin ] || fail "a failed packing left a model file"
# A table that cannot be written whole ends the run naming the file (the file-size
# limit makes the writes fail; the signal it would send is ignored).
set +e
(trap '' XFSZ; ulimit -f 16; "$driver" -r ref.fa --algo $A $T full >out.txt 2>err.txt)
rc=$?
set -e
[ $rc -ne 0 ] || fail "a table cut short by the file-size limit: exit 0"
grep -qE "^$A: failed to write .*full[^ ]*\.(SNP|INDEL): File too large" err.txt || fail "write error: $(grep $A err.txt | tail -2)"
# Earlier tables of the same name survive a training that fails and one cut short, and
# nothing is left beside them.
mkdir keep
cp train.SNP keep/k.SNP
cp train.INDEL keep/k.INDEL
set +e
"$driver" -r ref.fa --algo $A --vcf calls.vcf.gz --truth three.vcf.gz keep/k >out.txt 2>err.txt
rc1=$?
(trap '' XFSZ; ulimit -f 16; "$driver" -r ref.fa --algo $A $T keep/k >out.txt 2>err.txt)
rc2=$?
set -e
[ $rc1 -ne 0 ] && [ $rc2 -ne 0 ] || fail "failed trainings into keep/k: exit $rc1 and $rc2"
cmp -s keep/k.SNP train.SNP && cmp -s keep/k.INDEL train.INDEL || fail "a failed training changed the earlier tables"
[ "$(ls -A keep | tr '\n' ' ')" = "k.INDEL k.SNP " ] || fail "a failed training left files: $(ls -A keep)"
echo "failures: messages exact, earlier tables kept"

# --- help: the usage text byte for byte, and the group is hidden
"$driver" -h --algo $A 2>help.txt >/dev/null || fail "help run"
printf '%s\n' "Usage for $A: " ' driver -r reference.fasta [driver_options] \' \
  "        --algo $A [algo_options] --vcf/v input.vcf \\" '        --truth/-t truth.vcf output.vcf ' '' \
  "Options for $A:" '  -t, --truth           Truth File' '  -v, --vcf             Input VCF file for model prediction' \
  '  -p, --param           Model Parameter File' >help.want
cmp help.txt help.want || { diff help.txt help.want >&2; fail "usage text"; }
! "$driver" --help 2>&1 | grep -q "_DNAModelTrain_" || fail "the group shows in the help listing"
echo "help: usage exact, group hidden"
