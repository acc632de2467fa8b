#!/usr/bin/env bash
# bench_qual_cal.sh DRIVER [DATADIR] [PAIRS]: QualCal on one generated BAM
# (scripts/data/make_bam.sh, 150,000 pairs by default: 30x over its 1 Mb genome, the set
# bench_qual_apply.sh uses too): reads/s at -t 1 and -t 8, and the BAQ rate (read
# bases/s at -t 1) beside `samtools calmd -r`, which computes BAQ of the same reads on
# one thread. Prints the ratios, and, where perf can record, the share of the one-thread
# run's samples spent in the BAQ forward-backward.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-qcal}
pairs=${3:-150000}
bash "$here/data/make_bam.sh" "$data" "$pairs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ref=$data/ref.fa
in=$data/reads.bam
reads=$(samtools view -c -F 0x904 "$in")
bases=$(samtools view -F 0x904 "$in" | awk '{ n += length($10) } END { print n }')
wall() {  # seconds of one run of "$@"
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "bench_qual_cal: failed: $*" >&2; exit 1; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
t1=$(wall "$driver" -t 1 -r "$ref" -i "$in" --algo QualCal "$work/t1.table")
t8=$(wall "$driver" -t 8 -r "$ref" -i "$in" --algo QualCal "$work/t8.table")
tc=$(wall sh -c "samtools calmd -r -b \"$in\" \"$ref\" > \"$work/calmd.bam\"")
printf 'QualCal: %d reads, %.0f reads/s at -t 1, %.0f reads/s at -t 8\n' "$reads" \
  "$(echo "$reads / $t1" | bc -l)" "$(echo "$reads / $t8" | bc -l)"
printf 'bases/s on one thread: QualCal (BAQ and counting) %.0f, samtools calmd -r (BAQ only) %.0f, ratio %.2f\n' \
  "$(echo "$bases / $t1" | bc -l)" "$(echo "$bases / $tc" | bc -l)" "$(echo "$tc / $t1" | bc -l)"
if command -v perf >/dev/null && perf record -q -o "$work/perf.data" -- "$driver" -t 1 -r "$ref" -i "$in" \
    --algo QualCal "$work/perf.table" >/dev/null 2>&1; then
  share=$(perf report -i "$work/perf.data" --stdio --sort symbol 2>/dev/null |
    awk '/baqGlocal/ { gsub("%", "", $1); s += $1 } END { printf "%.1f", s }')
  printf 'share of the -t 1 run in BAQ (perf samples): %s%%\n' "$share"
fi
