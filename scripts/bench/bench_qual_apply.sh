#!/usr/bin/env bash
# bench_qual_apply.sh DRIVER [DATADIR] [PAIRS]: the cost of applying a recalibration
# table while reads are read. On the scripts/data/make_bam.sh set (150,000 pairs by default:
# 30x over its 1 Mb genome) it times, best of 3 wall-clock runs each,
#   driver -t 8 -r ref.fa -i reads.bam --algo ReadWriter out.bam
#   driver -t 8 -r ref.fa -i reads.bam -q table.txt --algo ReadWriter out.bam
#   the same with --read_filter QualCalFilter,table=table.txt,indel=false instead of -q
#   (base qualities only: -q adds BI and BD to every read, whose compression dominates)
#   samtools view -@8 -b -o peer.bam reads.bam
# (the table made by QualCal on the same reads) and prints their ratios.
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-qcal}
pairs=${3:-150000}
bash "$here/data/make_bam.sh" "$data" "$pairs" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$driver" -t 8 -r "$data/ref.fa" -i "$data/reads.bam" --algo QualCal "$work/table.txt" 2>/dev/null


plain=$(best "$driver" -t 8 -r "$data/ref.fa" -i "$data/reads.bam" --algo ReadWriter "$work/plain.bam")
applied=$(best "$driver" -t 8 -r "$data/ref.fa" -i "$data/reads.bam" -q "$work/table.txt" --algo ReadWriter "$work/q.bam")
noindel=$(best "$driver" -t 8 -r "$data/ref.fa" -i "$data/reads.bam" \
  --read_filter "QualCalFilter,table=$work/table.txt,indel=false" --algo ReadWriter "$work/qm.bam")
peer=$(best samtools view -@8 -b -o "$work/peer.bam" "$data/reads.bam")
samtools quickcheck "$work/plain.bam" "$work/q.bam" "$work/qm.bam" "$work/peer.bam"
reads=$(samtools view -c "$data/reads.bam")
printf '%-22s %10s %12s\n' run seconds reads/s
for row in "ReadWriter:$plain" "ReadWriter -q:$applied" "ReadWriter indel=false:$noindel" \
           "samtools view -@8 -b:$peer"; do
  printf '%-22s %10.3f %12.0f\n' "${row%%:*}" "${row##*:}" "$(echo "$reads / ${row##*:}" | bc -l)"
done
printf 'reads: %d; -q / plain: %.2f; indel=false / plain: %.2f; -q / samtools: %.2f; plain / samtools: %.2f\n' \
  "$reads" "$(echo "$applied / $plain" | bc -l)" "$(echo "$noindel / $plain" | bc -l)" \
  "$(echo "$applied / $peer" | bc -l)" "$(echo "$plain / $peer" | bc -l)"
