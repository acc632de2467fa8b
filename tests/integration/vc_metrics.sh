#!/usr/bin/env bash
# CollectVCMetrics beside Picard's CollectVariantCallingMetrics: bcftools calls of three
# simulated donors on one reference, with scripted multi-allelic, complex, multi-base
# and filtered records, against a dbSNP of a third of the sites plus covering decoy
# deletions; columns matched by name. Then the intended differences, each on its own
# fixture with both tools' values: lower-case SNPs count as transversions, haploid
# genotypes as no calls. Thread and shard independence; the refused runs leave no files.
# Usage: vc_metrics.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
picard() { java -jar /usr/share/java/picard.jar CollectVariantCallingMetrics "$@" >/dev/null 2>&1; }
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
for s in 1 2 3; do
  BWA_THREADS=2 bash "$src/scripts/make_germline_data.sh" d S$s --lengths 120000,50000 --seed 21 --donor-seed $s \
    --depth 15 --snv-share 0.6 --rate 0.004 --min-gap 30
done
samtools dict d/ref.fa >d/ref.dict 2>/dev/null
bcftools mpileup -a AD,DP -f d/ref.fa d/S1.bam d/S2.bam d/S3.bam 2>/dev/null | bcftools call -mv -o called.vcf 2>/dev/null

# Scripted records at sites with no call, and dbSNP (every third call, the scripted
# ones, and a deletion one base before every seventh call that covers its start).
$py - d/ref.fa called.vcf <<'PY'
import sys
ref, called = sys.argv[1], sys.argv[2]
seq, name = {}, None
for l in open(ref):
    if l.startswith(">"):
        name = l[1:].split()[0]; seq[name] = []
    else:
        seq[name].append(l.strip())
seq = {k: "".join(v) for k, v in seq.items()}
head = [l for l in open(called) if l.startswith("#")]
recs = [l.rstrip("\n").split("\t") for l in open(called) if not l.startswith("#")]
taken = {(r[0], int(r[1])) for r in recs}
other = {"A": "C", "C": "G", "G": "T", "T": "A"}
def free(c, p):
    return all((c, q) not in taken for q in range(p - 5, p + 6))
def bases(c, p, n):
    return seq[c][p - 1:p - 1 + n]
extra, special = [], {"lower": [], "haploid": []}
fmt = "GT:PL:DP:AD"
spots = [(c, p) for c in sorted(seq) for p in range(200, len(seq[c]) - 200, 997) if free(c, p) and "N" not in bases(c, p, 6)]
kinds = ["multi", "multi_db", "complex", "complex_db", "mnp", "filt_snp", "filt_indel", "filt_mnp", "homref", "nocall"]
db = []
for i, (c, p) in enumerate(spots[:len(kinds) * 6]):
    k = kinds[i % len(kinds)]
    r = bases(c, p, 1); x = other[r]; y = other[x]
    if k.startswith("multi"):
        row = [c, str(p), ".", r, x + "," + y, "50", ".", ".", fmt, "1/2:0:9:0,4,5", "0/1:0:9:5,4,0", "0/0:0:9:9,0,0"]
        if k == "multi_db": db.append((c, p, r, x))
    elif k.startswith("complex"):
        r4 = bases(c, p, 4)
        row = [c, str(p), ".", r4, r + "," + r4[:2], "50", ".", ".", fmt, "0/1:0:9:4,5,0", "0/2:0:9:4,0,5", "./.:.:.:."]
        if k == "complex_db": db.append((c, p, r4, r))
    elif k == "mnp":
        r2 = bases(c, p, 2)
        row = [c, str(p), ".", r2, other[r2[0]] + other[r2[1]], "50", ".", ".", fmt, "0/1:0:9:4,5", "0/0:0:9:9,0", "0/0:0:9:9,0"]
    elif k == "filt_snp":
        row = [c, str(p), ".", r, x, "5", "LowQual", ".", fmt, "0/1:0:9:4,5", "1/1:0:9:0,9", "0/0:0:9:9,0"]
    elif k == "filt_indel":
        row = [c, str(p), ".", r, r + "T", "5", "PASS;LowQual", ".", fmt, "0/1:0:9:4,5", "0/0:0:9:9,0", "0/0:0:9:9,0"]
    elif k == "filt_mnp":
        r2 = bases(c, p, 2)
        row = [c, str(p), ".", r2, other[r2[0]] + other[r2[1]], "5", "q10", ".", fmt, "0/1:0:9:4,5", "0/0:0:9:9,0", "0/0:0:9:9,0"]
    elif k == "homref":
        row = [c, str(p), ".", r, x, "50", ".", ".", fmt, "0/0:0:9:9,0", "0/0:0:9:9,0", "0/0:0:9:9,0"]
    else:
        row = [c, str(p), ".", r, x, "50", "PASS", ".", fmt, "./.:.:.:.", "./.:.:.:.", "./.:.:.:."]
    extra.append(row)
# The intended differences, each on a copy of its own.
lower = spots[len(kinds) * 6:len(kinds) * 6 + 6]
for j, (c, p) in enumerate(lower):
    r = bases(c, p, 1)
    ti = {"A": "G", "G": "A", "C": "T", "T": "C"}[r]
    special["lower"].append([c, str(p), ".", r.lower(), ti.lower(), "50", ".", ".", fmt, "0/1:0:9:4,5", "0/0:0:9:9,0", "0/0:0:9:9,0"])
    special["haploid"].append([c, str(p), ".", r, ti, "50", ".", ".", fmt, "1:0:9:0,9", "0/0:0:9:9,0", "0/1:0:9:5,4"])
for i, r in enumerate(recs):
    if i % 3 == 0:
        db.append((r[0], int(r[1]), r[3], r[4].split(",")[0]))
    if i % 7 == 1 and int(r[1]) > 2:
        p = int(r[1]) - 1
        db.append((r[0], p, bases(r[0], p, 4), bases(r[0], p, 1)))
key = lambda r: (sorted(seq).index(r[0]), int(r[1]))
def write(path, rows):
    with open(path, "w") as o:
        o.write("".join(head))
        for row in sorted(rows, key=key):
            o.write("\t".join(row) + "\n")
write("calls.vcf", recs + extra)
write("lower.vcf", recs + special["lower"])
write("haploid.vcf", recs + special["haploid"])
with open("dbsnp.vcf", "w") as o:
    o.write("".join(l for l in head if l.startswith("##fileformat") or l.startswith("##contig")))
    o.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    for c, p, r, a in sorted(db, key=lambda t: (sorted(seq).index(t[0]), t[1])):
        o.write("%s\t%d\trs%d\t%s\t%s\t.\t.\t.\n" % (c, p, p, r, a))
print("%d calls, %d scripted records, %d dbSNP records" % (len(recs), len(extra), len(db)))
PY
for v in calls lower haploid dbsnp; do bgzip -f $v.vcf && tabix -f -p vcf $v.vcf.gz; done

run() { "$driver" "$@" 2>err.txt || { cat err.txt >&2; fail "driver $*"; }; }
run -t 4 -r d/ref.fa --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz ours
picard I=calls.vcf.gz DBSNP=dbsnp.vcf.gz O=pic SEQUENCE_DICTIONARY=d/ref.dict || fail "Picard failed"
$py "$src/tests/integration/lib/compare_vc_metrics.py" ours pic || fail "the metrics differ from Picard's"
grep -v '^#' ours.variant_calling_summary_metrics | head -2

# Lower-case SNPs: six a>g style transitions on top of the calls; we count them as
# transversions (only the upper-case pairs are transitions), Picard as transitions.
run -r d/ref.fa --algo CollectVCMetrics -v lower.vcf.gz -d dbsnp.vcf.gz lo
picard I=lower.vcf.gz DBSNP=dbsnp.vcf.gz O=plo SEQUENCE_DICTIONARY=d/ref.dict || fail "Picard failed"
titv=$($py - lo plo <<'PY'
import sys
def row(p):
    rows = [l.rstrip("\n").rstrip("\t").split("\t") for l in open(p + ".variant_calling_summary_metrics") if l.strip() and not l.startswith("#")]
    return dict(zip(rows[0], rows[1]))
lo, plo = (row(p) for p in sys.argv[1:])
# Both count the six as novel SNPs; ours adds them to the transversions, Picard to the
# transitions.
assert lo["NOVEL_SNPS"] == plo["NOVEL_SNPS"], (lo, plo)
assert float(lo["NOVEL_TITV"]) < float(plo["NOVEL_TITV"]), (lo, plo)
print(lo["NOVEL_TITV"], plo["NOVEL_TITV"])
PY
) || fail "lower-case fixture"
read -r ours_titv pic_titv <<<"$titv"
[ "$ours_titv" != "$pic_titv" ] || fail "lower-case SNPs: Ti/Tv should differ from Picard's ($ours_titv)"
$py "$src/tests/integration/lib/compare_vc_metrics.py" lo plo "NOVEL_TITV=$ours_titv/$pic_titv" || fail "lower-case fixture: other columns differ"

# Haploid genotypes: "1" reads as no call, so S1's six hom-var calls are not its own.
run -r d/ref.fa --algo CollectVCMetrics -v haploid.vcf.gz -d dbsnp.vcf.gz hap
$py - ours hap <<'PY' || fail "haploid fixture"
import sys
def rows(p):
    t = [l.rstrip("\n").rstrip("\t").split("\t") for l in open(p + ".variant_calling_detail_metrics") if l.strip() and not l.startswith("#")]
    return {r[0]: dict(zip(t[0], r)) for r in t[1:]}
a, b = rows(sys.argv[1]), rows(sys.argv[2])
assert a["S1"]["TOTAL_SNPS"] == b["S1"]["TOTAL_SNPS"], "haploid calls counted for S1"
assert int(b["S3"]["TOTAL_SNPS"]) == int(a["S3"]["TOTAL_SNPS"]) + 6, "S3's het calls missing"
PY

# The same files at any thread count and step (the command line aside).
run -t 1 -r d/ref.fa --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz t1
run -t 8 --traverse_param 7000/50 -r d/ref.fa --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz t8
for s in summary detail; do
  for o in t1 t8; do
    cmp -s <(tail -n +2 ours.variant_calling_${s}_metrics) <(tail -n +2 $o.variant_calling_${s}_metrics) || fail "$o $s differs"
  done
done

# Refused runs name what is missing and leave no files behind.
expect() {
  local want=$1; shift
  if "$driver" "$@" >/dev/null 2>err.txt; then fail "accepted: $*"; fi
  grep -qF -- "$want" err.txt || { cat err.txt >&2; fail "expected \"$want\" for: $*"; }
}
expect "CollectVCMetrics: no reference dbSNP file" -r d/ref.fa --algo CollectVCMetrics -v calls.vcf.gz nodb
expect "CollectVCMetrics: no vcf file for analysis" -r d/ref.fa --algo CollectVCMetrics -d dbsnp.vcf.gz novcf
expect "CollectVCMetrics: missing output file" -r d/ref.fa --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz
expect "CollectVCMetrics: extra argument after output" -r d/ref.fa --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz a b
expect "CollectVCMetrics: Missing reference" --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz noref
expect "CollectVCMetrics: cannot open file $tmp/no/dir/x.variant_calling_summary_metrics" -r d/ref.fa \
  --algo CollectVCMetrics -v calls.vcf.gz -d dbsnp.vcf.gz "$tmp/no/dir/x"
ls nodb.* novcf.* noref.* 2>/dev/null && fail "a refused run left metrics files"
echo "vc_metrics: ok"
