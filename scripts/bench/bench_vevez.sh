#!/usr/bin/env bash
# bench_vevez.sh DRIVER [DATADIR] [LENGTH] [THREADS]: a whole VEvez run (VCF, call_stats
# and the five wiggle tracks) beside bcftools mpileup -a AD | bcftools call -m over the
# same tumor/normal pair, wall time, best of 3 each.
# Data: scripts/data/make_somatic_pair.py --length LENGTH (default 2000000; tumor 60x,
# normal 30x, 2x150). The driver runs at THREADS (default 8); bcftools mpileup has no
# threads of its own for pileups, so it runs as one pipeline (--threads for its
# compression only).
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-vevez}
len=${3:-2000000}
threads=${4:-8}
[ -s "$data/normal.bam.bai" ] || /usr/bin/python3 "$here/data/make_somatic_pair.py" "$data" --length "$len" --seed 3 --threads "$threads"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
d=$data
best_run=; best_bc=
for i in 1 2 3; do
  start=$(date +%s.%N)
  "$driver" -t "$threads" -r $d/ref.fa -i $d/tumor.bam -i $d/normal.bam --algo VEvez --tumor_sample TUMOR \
    --normal_sample NORMAL --dbsnp $d/dbsnp.vcf.gz --cosmic $d/cosmic.vcf.gz --pon $d/pon.vcf.gz \
    --call_stats_out $work/cs.txt --stdcov_out $work/std.wig --q20cov_out $work/q20.wig --power_out $work/pow.wig \
    --tumor_depth_out $work/td.wig --normal_depth_out $work/nd.wig $work/o.vcf.gz 2>$work/err >/dev/null
  r=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {print e - s}')
  best_run=$(awk -v a="$r" -v b="$best_run" 'BEGIN {print (b == "" || a < b) ? a : b}')
  start=$(date +%s.%N)
  bcftools mpileup -f $d/ref.fa -a AD $d/tumor.bam $d/normal.bam 2>/dev/null | bcftools call -m -Oz -o $work/bc.vcf.gz 2>/dev/null
  m=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {print e - s}')
  best_bc=$(awk -v a="$m" -v b="$best_bc" 'BEGIN {print (b == "" || a < b) ? a : b}')
done
n=$(awk '{n += $2} END {print n}' $d/ref.fa.fai)
awk -v n="$n" -v r="$best_run" -v m="$best_bc" -v t="$threads" 'BEGIN {
  printf "positions %d\nVEvez -t %d: %.3f s, %.0f positions/s\n", n, t, r, n / r
  printf "bcftools mpileup -a AD | call -m: %.3f s, %.0f positions/s\n", m, n / m
  printf "ratio bcftools / VEvez: %.2f\n", m / r }'
