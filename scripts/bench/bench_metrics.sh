#!/usr/bin/env bash
# bench_metrics.sh DRIVER [DATADIR] [PAIRS]: read-metrics throughput on one generated
# BAM (scripts/data/make_bam.sh, 500,000 pairs by default):
#   driver -t 8 --algo AlignmentStat                  beside Picard CollectAlignmentSummaryMetrics
#   driver -t 8 with all five read metrics in one pass beside Picard CollectMultipleMetrics
#                                                         (the five matching programs)
#   both beside samtools stats -@8
# Prints the best of 3 wall-clock runs of each, reads/s and the ratios.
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
reads=$(samtools view -c "$in")
[ -s "${ref%.fa}.dict" ] || picard-tools CreateSequenceDictionary R="$ref" O="${ref%.fa}.dict" >/dev/null 2>&1


aln=$(best "$driver" -t 8 -r "$ref" -i "$in" --algo AlignmentStat "$work/aln.txt")
five=$(best "$driver" -t 8 -r "$ref" -i "$in" --algo AlignmentStat "$work/a.txt" --algo MeanQualityByCycle "$work/m.txt" \
  --algo QualDistribution "$work/q.txt" --algo BaseDistributionByCycle "$work/b.txt" --algo QualityYield "$work/y.txt")
paln=$(best picard-tools CollectAlignmentSummaryMetrics R="$ref" I="$in" O="$work/p.aln" VALIDATION_STRINGENCY=SILENT)
pfive=$(best picard-tools CollectMultipleMetrics R="$ref" I="$in" O="$work/p" VALIDATION_STRINGENCY=SILENT \
  PROGRAM=null PROGRAM=CollectAlignmentSummaryMetrics PROGRAM=MeanQualityByCycle \
  PROGRAM=QualityScoreDistribution PROGRAM=CollectBaseDistributionByCycle PROGRAM=CollectQualityYieldMetrics)
stats=$(best samtools stats -@8 -r "$ref" "$in")

row() { printf '%-44s %10.3f %12.0f\n' "$1" "$2" "$(echo "$reads / $2" | bc -l)"; }
echo "input: $in, $reads reads"
printf '%-44s %10s %12s\n' run seconds reads/s
row "driver -t 8 AlignmentStat" "$aln"
row "driver -t 8 five read metrics" "$five"
row "picard CollectAlignmentSummaryMetrics" "$paln"
row "picard CollectMultipleMetrics (five)" "$pfive"
row "samtools stats -@8" "$stats"
printf 'AlignmentStat vs Picard: %.2fx faster; vs samtools stats: %.2fx\n' "$(echo "$paln / $aln" | bc -l)" \
  "$(echo "$stats / $aln" | bc -l)"
printf 'five metrics vs Picard CollectMultipleMetrics: %.2fx faster; vs samtools stats: %.2fx\n' \
  "$(echo "$pfive / $five" | bc -l)" "$(echo "$stats / $five" | bc -l)"
