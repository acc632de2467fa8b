#!/usr/bin/env bash
# bench_hs.sh DRIVER [DATADIR] [PAIRS]: HsMetricAlgo throughput on one generated BAM
# (scripts/data/make_bam.sh, 500,000 pairs by default) with seeded targets over about 5 %
# of the genome (baits: the targets padded by 50 bases):
#   driver -t 8 --algo HsMetricAlgo   beside Picard CollectHsMetrics (same lists)
#   and samtools stats -@8 -t targets.bed (its target-restricted statistics)
# Prints the best of 3 wall-clock runs of each, aligned bases/s (PF_BASES_ALIGNED of
# the driver's table over the time) and the ratios.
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
in=$data/reads.bam
[ -s "${ref%.fa}.dict" ] || picard-tools CreateSequenceDictionary R="$ref" O="${ref%.fa}.dict" >/dev/null 2>&1
python3 - "$ref.fai" "$work" <<'PY'
import random, sys
random.seed(5)
fai, work = sys.argv[1:3]
t, b = open(work + '/targets.bed', 'w'), open(work + '/baits.bed', 'w')
for l in open(fai):
    name, n = l.split('\t')[0], int(l.split('\t')[1])
    p = 1000
    while True:
        p += random.randint(2000, 6000); size = random.randint(100, 300)
        if p + size + 1000 > n: break
        t.write('%s\t%d\t%d\n' % (name, p, p + size)); b.write('%s\t%d\t%d\n' % (name, p - 50, p + size + 50))
PY
for x in targets baits; do
  picard-tools BedToIntervalList I="$work/$x.bed" O="$work/$x.interval_list" SD="${ref%.fa}.dict" >/dev/null 2>&1
done


ours=$(best "$driver" -t 8 -r "$ref" -i "$in" --algo HsMetricAlgo --targets_list "$work/targets.interval_list" \
  --baits_list "$work/baits.interval_list" "$work/hs.txt")
picard=$(best picard-tools CollectHsMetrics BAIT_INTERVALS="$work/baits.interval_list" \
  TARGET_INTERVALS="$work/targets.interval_list" R="$ref" I="$in" O="$work/p.txt" VALIDATION_STRINGENCY=SILENT)
stats=$(best samtools stats -@8 -t "$work/targets.bed" -r "$ref" "$in")
bases=$(awk -F'\t' 'NR == 2 { for (i = 1; i <= NF; i++) if ($i == "PF_BASES_ALIGNED") c = i } NR == 3 { print $c }' "$work/hs.txt")

row() { printf '%-40s %10.3f %14.0f\n' "$1" "$2" "$(echo "$bases / $2" | bc -l)"; }
echo "input: $in, $bases aligned bases, $(wc -l <"$work/targets.bed") targets"
printf '%-40s %10s %14s\n' run seconds "aligned bases/s"
row "driver -t 8 HsMetricAlgo" "$ours"
row "picard CollectHsMetrics" "$picard"
row "samtools stats -@8 -t targets.bed" "$stats"
printf 'HsMetricAlgo vs Picard: %.2fx faster; vs samtools stats: %.2fx\n' "$(echo "$picard / $ours" | bc -l)" \
  "$(echo "$stats / $ours" | bc -l)"
