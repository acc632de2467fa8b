#!/usr/bin/env bash
# bench_wgs_artifact.sh DRIVER [DATADIR] [PAIRS]: coverage and artifact metrics
# throughput on the BAM of make_wgs_bam.sh (100,000 pairs of 150 bases over 1 Mb: 30x):
#   driver -t 8 --algo WgsMetricsAlgo            beside Picard CollectWgsMetrics, also
#                                                with USE_FAST_ALGORITHM=true
#   driver -t 8 --algo SequenceArtifactMetricsAlgo beside Picard
#                                                CollectSequencingArtifactMetrics
#   all beside samtools stats -@8
# Prints the best of 3 wall-clock runs of each in reference Mb/s and the ratios, and
# the peak memory (maximum resident set) of the artifact run at context sizes 1 and 3.
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-wgs}
pairs=${3:-100000}
bash "$here/data/make_wgs_bam.sh" "$data" "$pairs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ref=$data/ref.fa
in=$data/wgs.bam
mb=$(awk '{n += $2} END {print n / 1e6}' "$ref.fai")

peak() {  # maximum resident set in MB of one run
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1
  echo "$(($(cat "$work/rss") / 1024))"
}

wgs=$(best "$driver" -t 8 -r "$ref" -i "$in" --algo WgsMetricsAlgo "$work/w.txt")
art=$(best "$driver" -t 8 -r "$ref" -i "$in" --algo SequenceArtifactMetricsAlgo "$work/a")
pwgs=$(best picard-tools CollectWgsMetrics R="$ref" I="$in" O="$work/p.wgs")
pfast=$(best picard-tools CollectWgsMetrics R="$ref" I="$in" O="$work/p.fast" USE_FAST_ALGORITHM=true)
part=$(best picard-tools CollectSequencingArtifactMetrics R="$ref" I="$in" O="$work/p.art" USE_OQ=false)
stats=$(best samtools stats -@8 -r "$ref" "$in")
row() { printf '%-48s %10.3f %10.2f\n' "$1" "$2" "$(echo "$mb / $2" | bc -l)"; }
echo "input: $in, $(samtools view -c "$in") reads over $mb Mb"
printf '%-48s %10s %10s\n' run seconds Mb/s
row "driver -t 8 WgsMetricsAlgo" "$wgs"
row "picard CollectWgsMetrics" "$pwgs"
row "picard CollectWgsMetrics USE_FAST_ALGORITHM" "$pfast"
row "driver -t 8 SequenceArtifactMetricsAlgo" "$art"
row "picard CollectSequencingArtifactMetrics" "$part"
row "samtools stats -@8" "$stats"
printf 'WgsMetricsAlgo: %.1fx Picard, %.1fx Picard fast, %.2fx samtools stats\n' "$(echo "$pwgs / $wgs" | bc -l)" \
  "$(echo "$pfast / $wgs" | bc -l)" "$(echo "$stats / $wgs" | bc -l)"
printf 'SequenceArtifactMetricsAlgo: %.1fx Picard, %.2fx samtools stats\n' "$(echo "$part / $art" | bc -l)" \
  "$(echo "$stats / $art" | bc -l)"
for c in 1 3; do
  echo "artifact peak memory at context_size $c: $(peak "$driver" -t 8 -r "$ref" -i "$in" --algo SequenceArtifactMetricsAlgo \
    --context_size $c "$work/m$c") MB (WgsMetricsAlgo alone: $(peak "$driver" -t 8 -r "$ref" -i "$in" --algo WgsMetricsAlgo "$work/m.txt") MB)"
done
