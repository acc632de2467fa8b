# Shared by the germline model filter's tests (sourced; needs $py, $tool, fail and
# PYTHONPATH holding tests/integration/lib and scripts/lib).
#   check_features VCF        modeltool's feature rows (ours.rows) = germline_features.py
#   expect PAYLOAD.json VCF   per record "CHROM POS FILTER ML_PROB GT p0" from the
#                             oracle's vectors and the rule evaluator of the model text
#   query OUT.vcf.gz          the same columns of an output (without p0)
#   model_keys, make_keys, use_keys   key pairs for sealing models (model_keys.sh)
#   compare WANT OURS         equal, ML_PROB off by 0.01 only on a rounding boundary

check_features() {
  "$tool" features "$1" >ours.rows || fail "modeltool features $1"
  $py - "$1" <<'PY'
import gzip, sys
import germline_features as g
path = sys.argv[1]
text = (gzip.open if path.endswith(".gz") else open)(path, "rt").read()
rows = g.feature_rows(text)
want = "".join(g.row_text(v, n, f["chrom"], f["pos"]) for f, v, n in rows)
ours = open("ours.rows").read()
if want != ours:
    for i, (a, b) in enumerate(zip(want.split("\n"), ours.split("\n"))):
        if a != b:
            print("row %d\n  oracle %s\n  ours   %s" % (i, a, b))
            break
    sys.exit("FAIL: feature rows of %s differ from the Python version" % path)
print("features: %d rows (%d indel) of %s equal to the oracle" % (len(rows), sum(f["indel"] for f, _, _ in rows), path))
PY
}

expect() {
  $py - "$1" "$2" <<'PY'
import gzip, json, sys
import germline_features as g, tree_model_eval as ev
p = json.load(open(sys.argv[1]))
path = sys.argv[2]
text = (gzip.open if path.endswith(".gz") else open)(path, "rt").read()
models = {False: ev.load(p["SNP_model"]), True: ev.load(p["INDEL_model"])}
lists = {False: p.get("SNP_features", g.BASE + g.SNP_ONLY), True: p.get("INDEL_features", g.BASE + g.INDEL_ONLY)}
gts = []
for l in text.split("\n"):
    if not l or l.startswith("#"):
        continue
    c = l.split("\t")
    keys, vals = c[8].split(":"), c[9].split(":")
    gt = vals[keys.index("GT")] if "GT" in keys and keys.index("GT") < len(vals) else "./."
    gts.append("./." if gt == "." else gt)
for (f, v, n), gt in zip(g.feature_rows(text), gts):
    names = lists[f["indel"]] or n
    idx = {k: i for i, k in enumerate(n)}
    probs = ev.predict(models[f["indel"]], [float(v[idx[k]]) for k in names])
    cls = 0
    for c in range(1, 4):
        if probs[c] > probs[cls]:
            cls = c
    if gt != "1/2" and cls in (1, 2):
        # The caller's alternate allele stays: the lowest one its genotype names.
        alts = [int(a) for a in gt.replace("|", "/").split("/") if a.isdigit() and int(a) > 0]
        x = min(alts) if alts else 1
        gt = "0/%d" % x if cls == 1 else "%d/%d" % (x, x)
    print("%s\t%d\t%s\t%.2f\t%s\t%.6f" % (f["chrom"], f["pos"] + 1, "MLrejected" if cls == 0 else ".", probs[0], gt,
                                          probs[0]))
PY
}

# ML_PROB as written (bcftools query prints a Float its own way); the rest as bcftools
# reads it.
query() {
  paste <(bcftools query -f '%CHROM\t%POS\t%FILTER\n' "$1") \
    <(zcat "$1" | grep -v '^#' | cut -f8 | tr ';' '\n' | awk '/^ML_PROB=/ {print substr($0, 9)}') \
    <(bcftools query -f '[%GT]\n' "$1")
}

compare() {
  $py - "$1" "$2" <<'PY'
import sys
want = [l.split("\t") for l in open(sys.argv[1]).read().split("\n") if l]
ours = [l.split("\t") for l in open(sys.argv[2]).read().split("\n") if l]
if len(want) != len(ours):
    sys.exit("FAIL: %s: %d records expected, %d written" % (sys.argv[2], len(want), len(ours)))
for w, o in zip(want, ours):
    same = w[:3] == o[:3] and w[4] == o[4]
    frac = float(w[5]) * 100 % 1
    boundary = abs(frac - 0.5) < 1e-6
    if not same or (w[3] != o[3] and not (boundary and abs(float(w[3]) - float(o[3])) < 0.0101)):
        sys.exit("FAIL: %s: want %s, ours %s" % (sys.argv[2], w[:5], o))
PY
}

# shellcheck source=model_keys.sh
. "$(dirname "${BASH_SOURCE[0]}")/model_keys.sh"
