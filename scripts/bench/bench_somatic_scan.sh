#!/usr/bin/env bash
# bench_somatic_scan.sh DRIVER [DATADIR] [LENGTH]: DEdurarudaze2's window scan (read
# fetch, tumor/normal evidence counts, the active-locus test and the tracker) in
# positions per second beside samtools mpileup over the same tumor and normal BAMs.
# Data: scripts/data/make_somatic_dataset.py --length LENGTH (default 1000000; tumor 60x,
# normal 30x, 2x150). The driver runs single-threaded with no assembler
# (--assemble_mode 5), and the scan's share is read from its "fetch", "calc" and
# "tracker" timers (BAM decoding is the walker's, outside them), and the whole run is
# timed too; samtools mpileup -B -Q 0 -q 20 -f ref.fa tumor.bam normal.bam is
# timed whole. Best of 3 each.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-somatic}
len=${3:-1000000}
[ -s "$data/tumor.bam.bai" ] || /usr/bin/python3 "$here/data/make_somatic_dataset.py" "$data" --length "$len" --seed 3
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
d=$data
best_scan=; best_mp=; best_run=
for i in 1 2 3; do
  start=$(date +%s.%N)
  "$driver" -t 1 -r $d/ref.fa -i $d/tumor.bam -i $d/normal.bam --algo DEdurarudaze2 --tumor_sample TUMOR \
    --normal_sample NORMAL --assemble_mode 5 $work/o.vcf.gz 2>$work/err
  r=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {print e - s}')
  best_run=$(awk -v a="$r" -v b="$best_run" 'BEGIN {print (b == "" || a < b) ? a : b}')
  s=$(awk '$1 == "fetch:" || $1 == "calc:" || $1 == "tracker:" {t += $(NF - 1)} END {print t}' $work/err)
  best_scan=$(awk -v a="$s" -v b="$best_scan" 'BEGIN {print (b == "" || a < b) ? a : b}')
  start=$(date +%s.%N)
  samtools mpileup -B -Q 0 -q 20 -f $d/ref.fa $d/tumor.bam $d/normal.bam >/dev/null 2>&1
  m=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {print e - s}')
  best_mp=$(awk -v a="$m" -v b="$best_mp" 'BEGIN {print (b == "" || a < b) ? a : b}')
done
n=$(awk '{n += $2} END {print n}' $d/ref.fa.fai)
awk -v n="$n" -v s="$best_scan" -v m="$best_mp" -v r="$best_run" 'BEGIN {
  printf "positions %d\nscanWindow (timers): %.3f s, %.0f positions/s\n", n, s, n / s
  printf "whole run (BAM decoding, scan, regions without assembly): %.3f s, %.0f positions/s\n", r, n / r
  printf "samtools mpileup: %.3f s, %.0f positions/s\n", m, n / m
  printf "ratio scan / mpileup: %.2f; whole run / mpileup: %.2f\n", m / s, m / r }'
