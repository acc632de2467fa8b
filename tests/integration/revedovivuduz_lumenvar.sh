#!/usr/bin/env bash
# The germline model's road end to end on a small seeded donor: Lumenvar run with a
# model file records its model_ID (##GalvorinModelID); REVEdoviVuduz with that model
# copies every call with ML_PROB, FILTER and GT equal to the Python evaluator on the
# oracle's features of the Lumenvar calls (whose feature rows equal the oracle's byte
# for byte); the genotypes the model changed carry recounted AC, AF and AN
# (vcf-validator is silent); bcftools and tabix read the output; -t 1 = -t 8; a model of
# another ID is refused. Model files are sealed with a key pair made here by openssl.
# Usage: revedovivuduz_lumenvar.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
for t in bwa samtools bcftools tabix openssl vcf-validator; do
  command -v $t >/dev/null || { echo "FAIL: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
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

BWA_THREADS=4 bash "$src/scripts/data/make_germline_data.sh" data A --lengths 30000,20000 --seed 5 --depth 20 \
  --snv-share 0.6 --rate 0.004 --min-gap 25 --donor-seed 1 >/dev/null
ref=data/ref.fa

# A model choosing its class from QUAL and DP, so that every class occurs on real calls.
$py - <<'PY'
import json
def stumps(feature, thresholds, names):
    head = ("tree\nversion=v3\nnum_class=4\nnum_tree_per_iteration=4\nlabel_index=0\nmax_feature_idx=%d\n"
            "objective=multiclass num_class:4\nfeature_names=%s\n\n" % (len(names) - 1, " ".join(names)))
    trees = []
    for c in range(4):
        leaves = [1.5 if i == c else 0.0 for i in range(4)]
        trees.append("Tree=%d\nnum_leaves=4\nnum_cat=0\nsplit_feature=%d %d %d\nsplit_gain=1 1 1\nthreshold=%s\n"
                     "decision_type=0 0 0\nleft_child=-1 -2 -3\nright_child=1 2 -4\nleaf_value=%s\nis_linear=0\n"
                     "shrinkage=1\n\n\n" % (c, feature, feature, feature, " ".join(map(str, thresholds)),
                                            " ".join(map(repr, leaves))))
    return head + "".join(trees) + "end of trees\n"
for ident in ("L1", "L2"):
    p = {"model_ID": ident, "algo_name": "Lumenvar", "algo_param": "",
         "SNP_model": stumps(1, [300, 600, 900], ["DP", "QUAL"]), "SNP_features": ["DP", "QUAL"],
         "INDEL_model": stumps(0, [200, 400, 700], ["QUAL"]), "INDEL_features": ["QUAL"]}
    open(ident + ".json", "w").write(json.dumps(p))
PY
"$tool" seal L1.bin L1.json
"$tool" seal L2.bin L2.json

run -t 8 -r $ref -i data/A.bam --algo Lumenvar --model L1.bin calls.vcf.gz
bcftools view -h calls.vcf.gz | grep -qx '##GalvorinModelID=L1' || fail "Lumenvar --model wrote no ##GalvorinModelID=L1"
n=$(bcftools view -H calls.vcf.gz | wc -l)
[ "$n" -gt 20 ] || fail "only $n Lumenvar calls"
check_features calls.vcf.gz

run -t 8 -r $ref --algo REVEdoviVuduz -m L1.bin -v calls.vcf.gz out.vcf.gz
grep -qx "Output File out.vcf.gz is produced" err.txt || fail "no output line"
bcftools view out.vcf.gz >/dev/null 2>bv.err || { cat bv.err >&2; fail "bcftools view cannot read the output"; }
[ -n "$(tabix -l out.vcf.gz)" ] || fail "tabix -l lists no contig"
expect L1.json calls.vcf.gz >want.txt
query out.vcf.gz >ours.txt
compare want.txt ours.txt
classes=$(cut -f3 ours.txt | sort | uniq -c | tr -s ' ' | tr '\n' ';')
echo "verdicts: $n Lumenvar calls equal to the evaluator ($classes)"
# The calls themselves are copied: same sites, alleles and QUAL.
cmp -s <(bcftools query -f '%CHROM %POS %REF %ALT %QUAL\n' calls.vcf.gz) \
  <(bcftools query -f '%CHROM %POS %REF %ALT %QUAL\n' out.vcf.gz) || fail "sites differ from the input"

# Genotypes the model changed carry their recounted AC, AF and AN (vcf-validator reads
# them against the GTs), and the header says what the model rewrites.
vcf-validator out.vcf.gz 2>&1 | grep -v 'Not required but highly recommended' > validator.txt || true
[ ! -s validator.txt ] || { head validator.txt >&2; fail "vcf-validator on the REVEdoviVuduz output"; }
bcftools view -h out.vcf.gz | grep -q '^##REVEdoviVuduz=<ID=GT,Description="The first sample.s GT follows the model.s class' \
  || fail "no header line on the rewritten genotypes"
counts() { bcftools query -f '%CHROM %POS %ALT [%GT] %INFO/AC %INFO/AF %INFO/AN\n' "$1"; }
paste -d' ' <(counts calls.vcf.gz) <(counts out.vcf.gz) | awk '
  $4 != $11 { changed++
    n = split($11, g, /[\/|]/); an = 0; ac = 0
    for (i = 1; i <= n; i++) if (g[i] != ".") { an++; if (g[i] == "1") ac++ }
    if ($3 !~ /,/ && ($12 != ac || $14 != an || ($13 + 0) - ac / an > 0.0005 || ac / an - ($13 + 0) > 0.0005)) { print; bad++ } }
  $4 == $11 && ($5 != $12 || $6 != $13 || $7 != $14) { print "unchanged GT, other counts:", $0; bad++ }
  END { print changed + 0 > "changed.txt"; exit bad > 0 }' > counts.bad || { head counts.bad >&2; fail "AC, AF, AN do not follow the genotypes"; }
[ "$(cat changed.txt)" -gt 0 ] || fail "the model changed no genotype; the counts went untested"
echo "counts: $(cat changed.txt) rewritten genotypes with their AC, AF and AN; vcf-validator clean"

run -t 1 -r $ref --algo REVEdoviVuduz -m L1.bin -v calls.vcf.gz t1.vcf.gz
cmp -s <(bcftools view -H out.vcf.gz) <(bcftools view -H t1.vcf.gz) || fail "-t 1 differs from -t 8"

if "$driver" -r $ref --algo REVEdoviVuduz -m L2.bin -v calls.vcf.gz o.vcf.gz 2>err.txt; then fail "L2 accepted"; fi
grep -qx 'REVEdoviVuduz: The Model ID does not match. Please check your VCF input.' err.txt \
  || { cat err.txt >&2; fail "another model ID"; }
echo OK
