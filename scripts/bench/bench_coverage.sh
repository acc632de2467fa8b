#!/usr/bin/env bash
# bench_coverage.sh DRIVER [DATADIR] [PAIRS]: depth-of-coverage throughput of
#   driver -t 8 -r ref.fa -i reads.bam --algo CoverageMetrics [--omit_base_output] depth
# with the input's one read group and with its reads spread over 20 read groups (20
# samples), beside
#   samtools depth -a -@8, samtools stats -@8 and bedtools genomecov -d
# on the same BAM (scripts/data/make_bam.sh data, 500,000 pairs over 1 Mb by default).
# Prints the best wall time of 3 runs, reference Mb/s and the ratio to samtools depth.
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-data}
pairs=${3:-500000}
bash "$here/data/make_bam.sh" "$data" "$pairs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ref=$data/ref.fa
mb=$(awk '{s += $2} END {printf "%.6f", s / 1000000}' "$ref.fai")

# The same reads in 20 read groups, each its own sample.
samtools view -h "$data/reads.bam" | awk -v OFS='\t' '
  /^@RG/ { for (i = 1; i <= 20; i++) print "@RG", "ID:rg" i, "SM:sample" i, "LB:lib" i, "PL:ILLUMINA"; next }
  /^@/ { print; next }
  { h = 0; n = split($1, c, ""); for (i = 1; i <= n; i++) h = (h * 31 + index("0123456789abcdefghijklmnopqrstuvwxyz", c[i])) % 20
    for (i = 12; i <= NF; i++) if ($i ~ /^RG:Z:/) $i = "RG:Z:rg" (h + 1)
    print }' | samtools view -@4 -b -o "$work/rg20.bam" - && samtools index "$work/rg20.bam"


peer=$(best samtools depth -a -@8 -o "$work/sd.txt" "$data/reads.bam")
rows=()
add() { rows+=("$1|$2"); }
add "samtools depth -a -@8" "$peer"
add "samtools stats -@8" "$(best samtools stats -@8 "$data/reads.bam")"
add "bedtools genomecov -d" "$(best sh -c "bedtools genomecov -d -ibam '$data/reads.bam' >'$work/bg.txt'")"
for bam in reads.bam:1 rg20.bam:20; do
  f=${bam%%:*}; n=${bam#*:}
  [ "$f" = reads.bam ] && in=$data/reads.bam || in=$work/$f
  add "CoverageMetrics, $n RG" "$(best "$driver" -t 8 -r "$ref" -i "$in" --algo CoverageMetrics "$work/d$n")"
  add "CoverageMetrics, $n RG, --omit_base_output" \
    "$(best "$driver" -t 8 -r "$ref" -i "$in" --algo CoverageMetrics --omit_base_output "$work/o$n")"
  # The default 1 Mb shards leave most walkers idle on a small genome.
  add "CoverageMetrics, $n RG, 100 kb shards" \
    "$(best "$driver" -t 8 --traverse_param 100000/1000 -r "$ref" -i "$in" --algo CoverageMetrics "$work/s$n")"
done
printf '%-44s %9s %9s %10s\n' tool seconds Mb/s vs_depth
for r in "${rows[@]}"; do
  t=${r#*|}
  printf '%-44s %9.3f %9.2f %10.2f\n' "${r%%|*}" "$t" "$(echo "$mb / $t" | bc -l)" "$(echo "$peer / $t" | bc -l)"
done
echo "reference: $mb Mb; vs_depth = samtools depth time / tool time (above 1: faster than samtools depth)"
