#!/usr/bin/env bash
# Long insertions and deletions (30-200 bases) on a small seeded long-event set: in its
# default mode (the multi-k-mer assembler) Lumenvar finds the 101-200 base deletions and
# insertions at least as well as the Vadeduzode on the same reads, with no more false
# long indels; every class stays at its floor. The full comparison is
# scripts/compare/compare_long_indels.sh.
# Usage: lumenvar_long_indels.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in art_illumina bwa samtools bcftools tabix; do
  command -v $t >/dev/null || { echo "FAIL: $t not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
BWA_THREADS=4 bash "$src/scripts/data/make_long_indel_data.sh" data --depth 30 --seed 7 --lengths 300000,200000 \
  --length-classes 30-50,51-100,101-200 --min-gap 600 --rate 0.004 >/dev/null
ref=data/ref.fa
for s in Lumenvar Vadeduzode; do
  "$driver" -t 4 -r $ref -i data/s1.bam --algo $s $s.vcf.gz 2>$s.log || { tail -5 $s.log >&2; fail "$s run"; }
  bcftools norm -m -any -f $ref $s.vcf.gz -Oz -o $s.norm.vcf.gz 2>/dev/null
done
bcftools norm -m -any -f $ref data/truth.vcf.gz -Oz -o truth.norm.vcf.gz 2>/dev/null
/usr/bin/python3 "$src/scripts/lib/indel_length_table.py" --truth truth.norm.vcf.gz --set Lumenvar=Lumenvar.norm.vcf.gz \
  --set Vadeduzode=Vadeduzode.norm.vcf.gz --classes 30-50,51-100,101-200 --by-type --tsv table.tsv > table.txt
cat table.txt | head -9
val() { awk -F'\t' -v c="$1" -v s="$2" -v f="$3" 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  $1 == c && $2 == s { print $col[f] }' table.tsv; }
for c in "del 101-200" "ins 101-200"; do
  [ "$(val "$c" Lumenvar truth)" -ge 20 ] || fail "$c: only $(val "$c" Lumenvar truth) planted; the check needs more"
  [ "$(val "$c" Lumenvar TP)" -ge "$(val "$c" Vadeduzode TP)" ] \
    || fail "$c: Lumenvar finds $(val "$c" Lumenvar TP), the Vadeduzode $(val "$c" Vadeduzode TP)"
done
for c in "del indel" "ins indel"; do
  [ "$(val "$c" Lumenvar FP)" -le "$(val "$c" Vadeduzode FP)" ] \
    || fail "$c: Lumenvar makes $(val "$c" Lumenvar FP) false calls, the Vadeduzode $(val "$c" Vadeduzode FP)"
done
# Floors a little below what the default mode reached here.
awk -F'\t' '$2 == "Lumenvar" && (($1 ~ /^del/ && $6 < 0.9) || ($1 ~ /^ins (30-50|51-100)/ && $6 < 0.8) ||
  ($1 == "ins 101-200" && $6 < 0.5)) { print; bad = 1 } END { exit bad }' table.tsv || fail "Lumenvar below its recall floors"
echo "OK: long events of Lumenvar's default mode beside the Vadeduzode"
