#!/usr/bin/env bash
# The call-set metrics on one generated set. CollectVCMetrics beside Picard's
# CollectVariantCallingMetrics: bcftools calls of three
# simulated donors on one reference, with scripted multi-allelic, complex, multi-base
# and filtered records, against a dbSNP of a third of the sites plus covering decoy
# deletions; columns matched by name. Lower-case SNPs count as Picard counts them (the
# VCF reader takes either case); haploid genotypes are no calls, an intended difference
# on a fixture of its own. VariantEvaluator beside bcftools stats and isec where the two
# define the same counts, its report layout, a golden report of a 20-record fixture and
# the empty report without comp tracks. Thread and shard independence of both; refused
# runs leave no files.
# Usage: call_set_metrics.sh <driver> <build-dir>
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
  BWA_THREADS=2 bash "$src/scripts/data/make_germline_data.sh" d S$s --lengths 120000,50000 --seed 21 --donor-seed $s \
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

# Lower-case SNPs: six a>g style transitions on top of the calls. The VCF reader takes
# bases in either case, so they count as transitions, as Picard counts them.
run -r d/ref.fa --algo CollectVCMetrics -v lower.vcf.gz -d dbsnp.vcf.gz lo
picard I=lower.vcf.gz DBSNP=dbsnp.vcf.gz O=plo SEQUENCE_DICTIONARY=d/ref.dict || fail "Picard failed"
$py "$src/tests/integration/lib/compare_vc_metrics.py" lo plo || fail "lower-case fixture differs from Picard"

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

# ---------------------------------------------------------------- VariantEvaluator
ve() { run -t 4 -r d/ref.fa --algo VariantEvaluator "$@"; }
# Biallelic, upper-case, anchored indels: where bcftools stats counts what we count.
$py - called.vcf <<'PY'
import sys
out = open("bi.vcf", "w")
for l in open(sys.argv[1]):
    if l.startswith("#"):
        out.write(l); continue
    f = l.split("\t")
    if "," in f[4] or (len(f[3]) > 1 and len(f[4]) > 1):
        continue
    out.write(l)
PY
bcftools view -v snps bi.vcf -Oz -o snps.vcf.gz 2>/dev/null && tabix -f -p vcf snps.vcf.gz
bcftools view -v snps d/S1.truth.vcf.gz -Oz -o truth_snps.vcf.gz 2>/dev/null && tabix -f -p vcf truth_snps.vcf.gz
bgzip -f bi.vcf && tabix -f -p vcf bi.vcf.gz
ve --eval bi.vcf.gz --dbsnp dbsnp.vcf.gz --known dbsnp r_bi.txt
ve --eval snps.vcf.gz --name truth --comp truth_snps.vcf.gz r_snps.txt
bcftools stats -s - bi.vcf.gz >stats.txt 2>/dev/null
bcftools stats -s - snps.vcf.gz >stats_snps.txt 2>/dev/null
bcftools isec -c all -n=2 -w1 snps.vcf.gz truth_snps.vcf.gz 2>/dev/null | grep -vc '^#' >isec.txt || true
PYTHONPATH=$src/tests/integration/lib $py - <<'PY' || fail "VariantEvaluator differs from bcftools"
import gatk_report as g
t = g.load("r_bi.txt")
k = dict(CompRod="dbsnp", EvalRod="eval", Novelty="all")
cv, titv = g.row(t, "CountVariants", **k), g.row(t, "TiTvVariantEvaluator", **k)
sn, tstv, idd, sis = {}, None, {}, None
for l in open("stats.txt"):
    f = l.rstrip("\n").split("\t")
    if f[0] == "SN": sn[f[2]] = int(f[3])
    elif f[0] == "TSTV": tstv = (int(f[2]), int(f[3]))
    elif f[0] == "IDD": idd[int(f[2])] = int(f[3])
    elif f[0] == "SiS" and f[2] == "1": sis = int(f[3])
bad = []
def check(what, ours, theirs):
    if str(ours) != str(theirs):
        bad.append("%s: ours %s, bcftools %s" % (what, ours, theirs))
check("SNPs", cv["nSNPs"], sn["number of SNPs:"])
check("Ti", titv["nTi"], tstv[0])
check("Tv", titv["nTv"], tstv[1])
check("SNP singletons", cv["nSingletons"], sis)
total = sum(n for L, n in idd.items() if abs(L) <= 10)
hist = {int(r["Length"]): r["Freq"] for r in t["IndelLengthHistogram"] if all(r[c] == v for c, v in k.items())}
for L in list(range(-10, 0)) + list(range(1, 11)):
    check("indel length %d" % L, hist[L], "%.2f" % (idd.get(L, 0) / total))
s = g.load("r_snps.txt")
co = g.row(s, "CompOverlap", CompRod="truth", EvalRod="eval", Novelty="all")
check("SNP sites at comp", co["nVariantsAtComp"], open("isec.txt").read().strip())
# bcftools' per-sample het and hom-var counts are of SNP genotypes.
psc = [l.rstrip("\n").split("\t") for l in open("stats_snps.txt") if l.startswith("PSC")]
cs = g.row(s, "CountVariants", CompRod="truth", EvalRod="eval", Novelty="all")
check("SNP hets summed over samples", cs["nHets"], sum(int(f[5]) for f in psc))
check("SNP hom-vars summed over samples", cs["nHomVar"], sum(int(f[4]) for f in psc))
if bad:
    raise SystemExit("\n".join(bad))
print("VariantEvaluator: %s SNPs, Ti/Tv %s/%s, %d indels of -10..10, %s SNPs at comp: as bcftools" %
      (cv["nSNPs"], titv["nTi"], titv["nTv"], total, co["nVariantsAtComp"]))
PY

# Without a comp track: the eight tables and no row.
ve --eval bi.vcf.gz r_none.txt
PYTHONPATH=$src/tests/integration/lib $py -c '
import gatk_report as g
t = g.load("r_none.txt")
assert len(t) == 8 and all(not rows for rows in t.values()), t
' || fail "the report without comp tracks"

# Any thread count and step: the same report.
run -t 1 -r d/ref.fa --algo VariantEvaluator --eval calls.vcf.gz --dbsnp dbsnp.vcf.gz --name truth --comp d/S1.truth.vcf.gz r1.txt
run -t 8 --traverse_param 7000/50 -r d/ref.fa --algo VariantEvaluator --eval calls.vcf.gz --dbsnp dbsnp.vcf.gz \
  --name truth --comp d/S1.truth.vcf.gz r8.txt
cmp -s r1.txt r8.txt || fail "the VariantEvaluator report depends on threads or steps"

# The golden report of a 20-record fixture: two eval tracks, a known dbSNP and a
# comparison set, with pairs at one start, partial and exact matches, unmatched comp
# records, filtered, symbolic, multi-allelic and sites-only records.
fx=$src/tests/data/varcal
cp "$fx/ref.fa" fx.fa && samtools faidx fx.fa
for v in eval_a eval_b comp dbsnp; do bgzip -c "$fx/$v.vcf" >fx_$v.vcf.gz && tabix -f -p vcf fx_$v.vcf.gz; done
run -r fx.fa --algo VariantEvaluator --name A --eval fx_eval_a.vcf.gz --name B --eval fx_eval_b.vcf.gz \
  --dbsnp fx_dbsnp.vcf.gz --known dbsnp --name truth --comp fx_comp.vcf.gz golden.txt
diff "$fx/golden_report.txt" golden.txt >golden.diff || { cat golden.diff >&2; fail "the golden report differs"; }
PYTHONPATH=$src/tests/integration/lib $py -c 'import gatk_report as g; g.load("golden.txt")' || fail "golden report layout"

expect "VariantEvaluator: no evaluation track" -r d/ref.fa --algo VariantEvaluator --dbsnp dbsnp.vcf.gz r.txt
expect "VariantEvaluator: --known truth names no comp track" -r d/ref.fa --algo VariantEvaluator --eval bi.vcf.gz \
  --known truth r.txt
expect "VariantEvaluator: missing output file" -r d/ref.fa --algo VariantEvaluator --eval bi.vcf.gz
expect "VariantEvaluator: Missing reference" --algo VariantEvaluator --eval bi.vcf.gz r.txt
[ ! -e r.txt ] || fail "a refused run left a report"
echo "call_set_metrics: ok"
