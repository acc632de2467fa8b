#!/usr/bin/env bash
# The composite caller's active-locus detection and region pieces, driven through the
# traversal by the test-only _SomarixRegions (build/tests/testdriver), on a seeded
# tumor/normal pair (scripts/data/make_somatic_pair.py, 60 kb): the pieces are the same for
# -t 1 and -t 8 and for the union of three --shard runs; every "At locus" line of a
# 5 kb interval equals an independent pysam model of the three passes
# (scripts/check/check_somarix_active.py), at the default fraction and with every covered
# locus traced; most planted events lie inside a piece. With --bam_output each piece is
# also called (assembly, trimming, likelihoods, realignment) into the haplotype BAM:
# it passes samtools quickcheck and index and picard ValidateSamFile (beyond the
# HAPLOTYPE records' own flag and mate fields, the inputs' missing PL and the mates of
# cut reads), its ZH/ZR tags have the region form, its reads' indels stand where
# bcftools norm puts them (scripts/check/check_somatic_hapbam.py) and its haplotypes carry
# most planted events; -t 1, -t 8 and shards of 5 kb give the same records, with no
# region written twice at a shard join.
# Usage: somarix_regions.sh <driver> <build-dir>
set -euo pipefail
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tdriver=$(readlink -f "$2/tests/testdriver")
[ -x "$tdriver" ] || { echo "SKIP: $tdriver not built"; exit 0; }
for t in bwa samtools art_illumina; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

$py "$src/scripts/data/make_somatic_pair.py" d --length 60000 --seed 71 --threads 4 >gen.log 2>&1 || { cat gen.log; fail "data"; }
run() {  # threads, output, driver and algorithm options...
  local t=$1 out=$2
  shift 2
  "$tdriver" -t "$t" -r d/ref.fa -i d/tumor.bam -i d/normal.bam "$@" --algo _SomarixRegions \
    --tumor_sample TUMOR --normal_sample NORMAL --disable_detector sv "${extra[@]}" "$out" 2>"$out.err" \
    || { cat "$out.err"; fail "run -t $t $*"; }
}
extra=()
run 1 t1.bed
run 8 t8.bed
[ -s t1.bed ] || fail "no region pieces"
cmp t1.bed t8.bed || fail "-t 1 and -t 8 give different pieces"
run 2 s1.bed --shard chr1:1-20000
run 2 s2.bed --shard chr1:20001-41000
run 2 s3.bed --shard chr1:41001-60000
cat s1.bed s2.bed s3.bed | cmp - t1.bed || fail "the --shard runs do not join into the ordinary run's pieces"

extra=(--trace tr.txt)
run 4 w.bed --interval chr1:20001-25000
$py "$src/scripts/check/check_somarix_active.py" d/ref.fa d/tumor.bam d/normal.bam tr.txt chr1 20001 25000 \
  || fail "default detection differs from the model"
extra=(--trace tr0.txt --min_tumor_allele_frac 0)
run 4 w0.bed --interval chr1:20001-25000
n=$(wc -l <tr0.txt)
[ "$n" -gt 4000 ] || fail "only $n traced lines with every covered locus traced"
$py "$src/scripts/check/check_somarix_active.py" d/ref.fa d/tumor.bam d/normal.bam tr0.txt chr1 20001 25000 0 \
  || fail "detection of every covered locus differs from the model"

extra=(--bam_output h1.bam)
run 1 b1.bed
extra=(--bam_output h8.bam)
run 8 b8.bed
extra=(--bam_output hs.bam)
run 8 bs.bed --traverse_param 5000/1000
samtools quickcheck h1.bam || fail "quickcheck"
samtools index h8.bam || fail "samtools index"
cmp <(samtools view h1.bam) <(samtools view h8.bam) || fail "-t 1 and -t 8 give different haplotype BAM records"
cmp <(samtools view h1.bam) <(samtools view hs.bam) || fail "5 kb shards give different haplotype BAM records"
# Both shards of a join call a piece that reaches over it; the join keeps one copy.
uniq bs.bed | cmp - b1.bed || fail "5 kb shards call other pieces"
dup=$(samtools view hs.bam | awk '$1 == "HAPLOTYPE"' | grep -o 'ZH:Z:[^[:space:]]*' | sort | uniq -d | head -1)
[ -z "$dup" ] || fail "haplotype $dup written twice"
bad=$(samtools view h1.bam | grep -o 'Z[HR]:Z:[^[:space:]]*' | cut -d: -f3 \
      | grep -cvE '^A[0-9]+_[0-9]+_H-?[0-9]+(_R[0-9]+)?$' || true)
[ "$bad" = 0 ] || fail "$bad tags not of the region form"
[ "$(samtools view h1.bam | awk '$1 != "HAPLOTYPE"' | grep -vc 'ZR:Z:' || true)" = 0 ] || fail "read without ZR"
if command -v picard-tools >/dev/null; then
  picard-tools ValidateSamFile I=h1.bam MODE=SUMMARY SKIP_MATE_VALIDATION=true IGNORE=INVALID_FLAG_FIRST_OF_PAIR \
    IGNORE=INVALID_MATE_REF_INDEX IGNORE=INVALID_UNPAIRED_MATE_REFERENCE IGNORE=MISSING_PLATFORM_VALUE >val.txt 2>&1 || true
  grep -q "^ERROR" val.txt && { grep "^ERROR" val.txt | head -3; fail "ValidateSamFile found errors"; }
  grep -q "ValidateSamFile done" val.txt || { tail -3 val.txt; fail "ValidateSamFile did not run"; }
fi
$py "$src/scripts/check/check_somatic_hapbam.py" h1.bam d/ref.fa d/truth.vcf.gz --min-found 0.8 >check.txt \
  || { cat check.txt; fail "haplotype BAM check"; }
grep "^found" check.txt

# Planted events inside a piece (35 of 39 at this seed; the misses are 1-3 base
# insertions at tumor fractions 0.05 and 0.1).
inside=$($py - t1.bed d/truth.vcf.gz <<'PY'
import gzip, sys
pieces = [l.split() for l in open(sys.argv[1])]
ev = [l.split("\t") for l in gzip.open(sys.argv[2], "rt") if not l.startswith("#")]
hit = sum(any(c == r[0] and int(s) <= int(r[1]) - 1 < int(e) for c, s, e in pieces) for r in ev)
print(hit, len(ev))
PY
)
set -- $inside
echo "planted events inside a piece: $1 of $2"
[ $(( $1 * 10 )) -ge $(( $2 * 8 )) ] || fail "only $1 of $2 planted events inside a piece"
echo PASS
