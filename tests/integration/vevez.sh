#!/usr/bin/env bash
# VEvez on a seeded tumor/normal pair (scripts/data/make_somatic_pair.py: planted SNVs at
# tumor fractions 0.05-0.4 among MNVs and indels, germline variants, dbSNP with IDs,
# COSMIC, a panel of normals with AC=2,3 and AC=2,3;AF=0.1; art_illumina 2x150, tumor
# 60x, normal 30x, bwa mem): bcftools view and vcf-validator read the VCF; the
# call_stats counts, depth and power tracks equal independent models and every planted
# SNV at fraction >= 0.2 passes (lib/vevez_check.py, beside bcftools mpileup | call on
# the tumor); -t 1 = -t 8 for all outputs byte for byte; two --shard runs joined by
# --merge (vcf and txt) equal the unsharded VCF records and call_stats; dbgloc traces
# change no output.
# Usage: vevez.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools bcftools art_illumina vcf-validator; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

$py "$src/scripts/data/make_somatic_pair.py" d --length 120000 --seed 5 --threads 4 >/dev/null
common=(-r d/ref.fa -i d/tumor.bam -i d/normal.bam --algo VEvez --tumor_sample TUMOR --normal_sample NORMAL
        --dbsnp d/dbsnp.vcf.gz --cosmic d/cosmic.vcf.gz --pon d/pon.vcf.gz)
outs() { echo --call_stats_out $1/cs.txt --stdcov_out $1/std.wig --q20cov_out $1/q20.wig --power_out $1/pow.wig \
  --tumor_depth_out $1/td.wig --normal_depth_out $1/nd.wig; }
mkdir -p t8 t1 sa sb
"$driver" -t 8 "${common[@]}" $(outs t8) t8/out.vcf.gz 2>t8/err || { cat t8/err; fail "driver -t 8"; }
"$driver" -t 1 "${common[@]}" $(outs t1) t1/out.vcf.gz 2>t1/err || { cat t1/err; fail "driver -t 1"; }
test -s t8/out.vcf.gz.tbi || fail "no index"
for f in cs.txt std.wig q20.wig pow.wig td.wig nd.wig; do cmp t1/$f t8/$f || fail "-t 1 and -t 8 differ in $f"; done
cmp <(bcftools view -H t1/out.vcf.gz) <(bcftools view -H t8/out.vcf.gz) || fail "-t 1 and -t 8 records differ"
bcftools view t8/out.vcf.gz >/dev/null || fail "bcftools view"
vcf-validator t8/out.vcf.gz 2>&1 | tee t8/validator | grep -c . >/dev/null && { cat t8/validator; fail "vcf-validator"; } || true

# Split runs joined.
"$driver" -t 4 --shard chr1:1-61000 "${common[@]}" --call_stats_out sa/cs.txt sa/out.vcf.gz 2>/dev/null
"$driver" -t 4 --shard chr1:61001-120000 "${common[@]}" --call_stats_out sb/cs.txt sb/out.vcf.gz 2>/dev/null
"$driver" --algo VEvez --merge merged.vcf.gz sa/out.vcf.gz sb/out.vcf.gz >/dev/null 2>&1 || fail "--merge vcf"
"$driver" --algo VEvez --merge --merge_txt merged.txt sa/cs.txt sb/cs.txt >/dev/null 2>&1 || fail "--merge txt"
cmp merged.txt t8/cs.txt || fail "merged call_stats differ"
cmp <(bcftools view -H merged.vcf.gz) <(bcftools view -H t8/out.vcf.gz) || fail "merged records differ"

# Diagnostics never change results.
mkdir -p dbg
dbgloc="chr1:16001-16100,chr1:30001#7" "$driver" -t 8 "${common[@]}" --call_stats_out dbg/cs.txt dbg/out.vcf.gz \
  >/dev/null 2>dbg/err || fail "debug run"
grep -q '^debugLevel=7 at chr1:16000$' dbg/err || fail "no debug trace"
grep -q '^c final tumor pileup at 16000$' dbg/err || fail "no pileup listing"
# The likelihood trace: each normal vector listed is the last running sum fed to it,
# and every fed element names a base, qualities and its running count.
/usr/bin/python3 - dbg/err <<'PY' || fail "likelihood trace"
import re, sys
lines = open(sys.argv[1]).read().split("\n")
blocks = fed = 0
last = None
for i, l in enumerate(lines):
    if l.startswith("c calc normal likelihood at locus"):
        last, fed = None, 0
    m = re.match(r"likelihood after update with base [ACGT] qual \d+ mapqual \d+ cnt (\d+)$", l)
    if m:
        fed += 1
        assert int(m.group(1)) == fed or int(m.group(1)) == 1, l
        fed = int(m.group(1))
        last = lines[i + 1]
        assert len(last.split()) == 10, last
    if l.startswith("c normal likelihood at locus"):
        assert last is not None and lines[i + 1] == last, (l, lines[i + 1], last)
        blocks += 1
assert blocks > 0, "no normal likelihood listed"
assert any(l.startswith("c calc contaminant likelihood at locus") for l in lines)
assert any(re.match(r"c tumorLOD at locus \d+ alt [ACGT] is -?\d+\.\d{6}$", l) for l in lines)
assert any(l.startswith("refHetHom[]=") for l in lines)
PY
cmp dbg/cs.txt t8/cs.txt || fail "dbgloc changed call_stats"
cmp <(bcftools view -H dbg/out.vcf.gz) <(bcftools view -H t8/out.vcf.gz) || fail "dbgloc changed the records"

# Peers and the independent models.
samtools depth -a -s -q 5 -Q 1 d/tumor.bam > t8/depth.tumor
samtools depth -a -s -q 5 -Q 1 d/normal.bam > t8/depth.normal
bcftools mpileup -f d/ref.fa -a AD d/tumor.bam 2>/dev/null | bcftools call -mv 2>/dev/null > t8/peer.vcf
$py "$src/tests/integration/lib/vevez_check.py" d t8

# Depths of 1024 and more: 20 renamed copies of the tumor reads of 1 kb, tumor only.
mkdir -p deep
samtools view -H d/tumor.bam > deep/h.sam
for c in $(seq 1 20); do
  samtools view d/tumor.bam chr1:20001-21000 | awk -v c=$c 'BEGIN {OFS = "\t"} {$1 = $1 "_" c; print}'
done | cat deep/h.sam - | samtools sort -o deep/deep.bam - 2>/dev/null
samtools index deep/deep.bam
"$driver" -t 8 -r d/ref.fa -i deep/deep.bam --interval chr1:20001-21000 --algo VEvez --tumor_sample TUMOR \
  --power_out deep/pow.wig --tumor_depth_out deep/td.wig deep/out.vcf >/dev/null 2>&1 || fail "deep run"
$py "$src/tests/integration/lib/vevez_check.py" --tumor-only-power deep

# The detailed VCF: reasons joined by ';', NLOD and TLOD.
"$driver" -t 8 "${common[@]}" --more_info_in_vcf more.vcf >/dev/null 2>&1 || fail "detailed run"
grep -v '^#' more.vcf | awk -F'\t' '$7 ~ /;/' | grep -c . >/dev/null || fail "no record with two reasons joined by ';'"
grep -v '^#' more.vcf | awk -F'\t' '$7 != "PASS" && $8 !~ /NLOD=.*TLOD=/' | grep -c . >/dev/null && fail "a record without NLOD/TLOD"
echo "vevez: ok"
