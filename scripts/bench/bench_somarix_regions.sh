#!/usr/bin/env bash
# bench_somarix_regions.sh BUILD_DIR [DATADIR] [LENGTH]: the composite caller's
# active-locus detection in loci per second beside samtools mpileup -B -q 20 -Q 15 over
# the same tumor and normal BAMs, and its region calling (assembly, trimming,
# likelihoods, realignment into the haplotype BAM) in regions per second with the
# "pairhmm" share, at -t 1 and -t 8. Both run through the test-only _SomarixRegions of
# BUILD_DIR/tests/testdriver (the caller's detector frame is not there yet).
# Data: scripts/data/make_somatic_pair.py --length LENGTH (default 1000000, seed 3; tumor
# 60x, normal 30x, 2x150). Detection time is its timers' ("fetch_ref", "fetch", "calc",
# "tracker"; BAM decoding is the walker's, outside them); best of 3 each.
set -euo pipefail
tdriver=$(readlink -f "$1/tests/testdriver")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-somarix}
len=${3:-1000000}
[ -s "$data/tumor.bam.bai" ] || /usr/bin/python3 "$here/data/make_somatic_pair.py" "$data" --length "$len" --seed 3
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
d=$data
timer() { awk -v n="$1:" '$1 == n {print $(NF - 1)}' "$2"; }
min() { awk -v a="$1" -v b="$2" 'BEGIN {print (b == "" || a < b) ? a : b}'; }
run() {  # threads, driver options (one word list), algorithm options...
  local t=$1 opts=$2
  shift 2
  "$tdriver" -t "$t" $opts -r $d/ref.fa -i $d/tumor.bam -i $d/normal.bam --algo _SomarixRegions --tumor_sample TUMOR \
    --normal_sample NORMAL --disable_detector sv "$@" $work/o.bed 2>$work/err
}
best_det=; best_mp=
for i in 1 2 3; do
  run 1 ""
  s=$(awk '$1 == "fetch_ref:" || $1 == "fetch:" || $1 == "calc:" || $1 == "tracker:" {t += $(NF - 1)} END {print t}' $work/err)
  best_det=$(min "$s" "$best_det")
  start=$(date +%s.%N)
  samtools mpileup -B -q 20 -Q 15 -f $d/ref.fa $d/tumor.bam $d/normal.bam >/dev/null 2>&1
  m=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {print e - s}')
  best_mp=$(min "$m" "$best_mp")
done
n=$(awk '{n += $2} END {print n}' $d/ref.fa.fai)
regions=$(wc -l <$work/o.bed)
awk -v n="$n" -v s="$best_det" -v m="$best_mp" 'BEGIN {
  printf "loci %d\ndetection (timers): %.3f s, %.0f loci/s\n", n, s, n / s
  printf "samtools mpileup -B -q 20 -Q 15: %.3f s, %.0f loci/s\nratio detection / mpileup: %.2f\n", m, n / m, m / s }'
# A region's likelihoods are one call unless it has more than phmm_chunk_size cells, so
# threads share the work by shards: -t 8 is run with the driver's shards and with
# shards of 100 kb.
for cfg in "1" "8" "8 --traverse_param 100000/1000"; do
  t=${cfg%% *}
  opts=${cfg#"$t"}
  best=; share=
  for i in 1 2 3; do
    start=$(date +%s.%N)
    run $t "$opts" --bam_output $work/h.bam
    w=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {print e - s}')
    if [ -z "$best" ] || awk -v a="$w" -v b="$best" 'BEGIN {exit !(a < b)}'; then
      best=$w
      share=$(awk -v p="$(timer pairhmm $work/err)" -v w="$w" 'BEGIN {printf "%.0f%%", 100 * p / w}')
    fi
  done
  awk -v r="$regions" -v w="$best" -v c="$cfg" -v s="$share" 'BEGIN {
    printf "-t %s: %d regions in %.3f s, %.1f regions/s, pairhmm (summed over threads) %s of the wall time\n", c, r, w, r / w, s }'
done
