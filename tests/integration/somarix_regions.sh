#!/usr/bin/env bash
# The composite caller's active-locus detection and region pieces, driven through the
# traversal by the test-only _SomarixRegions (build/tests/testdriver), on a seeded
# tumor/normal pair (scripts/make_somatic_pair.py, 60 kb): the pieces are the same for
# -t 1 and -t 8 and for the union of three --shard runs; every "At locus" line of a
# 5 kb interval equals an independent pysam model of the three passes
# (scripts/check_somarix_active.py), at the default fraction and with every covered
# locus traced; most planted events lie inside a piece.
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

$py "$src/scripts/make_somatic_pair.py" d --length 60000 --seed 71 --threads 4 >gen.log 2>&1 || { cat gen.log; fail "data"; }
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
$py "$src/scripts/check_somarix_active.py" d/ref.fa d/tumor.bam d/normal.bam tr.txt chr1 20001 25000 \
  || fail "default detection differs from the model"
extra=(--trace tr0.txt --min_tumor_allele_frac 0)
run 4 w0.bed --interval chr1:20001-25000
n=$(wc -l <tr0.txt)
[ "$n" -gt 4000 ] || fail "only $n traced lines with every covered locus traced"
$py "$src/scripts/check_somarix_active.py" d/ref.fa d/tumor.bam d/normal.bam tr0.txt chr1 20001 25000 0 \
  || fail "detection of every covered locus differs from the model"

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
