#!/usr/bin/env bash
# bench_readwriter.sh DRIVER [DATADIR] [PAIRS]: copy throughput of
#   driver -t 8 -r ref.fa -i reads.bam --algo ReadWriter out.bam   (BAM + BAI)
# beside
#   samtools view -@8 -b --write-index -o peer.bam##idx##peer.bam.bai reads.bam
# on the same input (scripts/data/make_bam.sh data, 500,000 pairs by default). Prints
# reads/s and output MB/s of each (best of 3 wall-clock runs) and their ratio.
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
reads=$(samtools view -c "$data/reads.bam")


ours=$(best "$driver" -t 8 -r "$data/ref.fa" -i "$data/reads.bam" --algo ReadWriter "$work/out.bam")
peer=$(best samtools view -@8 -b --write-index -o "$work/peer.bam##idx##$work/peer.bam.bai" "$data/reads.bam")
samtools quickcheck "$work/out.bam" "$work/peer.bam"
osize=$(stat -c %s "$work/out.bam")
psize=$(stat -c %s "$work/peer.bam")
printf '%-10s %10s %12s %12s %12s\n' tool seconds reads/s MB/s output
printf '%-10s %10.3f %12.0f %12.1f %12d\n' driver "$ours" "$(echo "$reads / $ours" | bc -l)" \
  "$(echo "$osize / 1000000 / $ours" | bc -l)" "$osize"
printf '%-10s %10.3f %12.0f %12.1f %12d\n' samtools "$peer" "$(echo "$reads / $peer" | bc -l)" \
  "$(echo "$psize / 1000000 / $peer" | bc -l)" "$psize"
printf 'reads: %d; driver/samtools throughput ratio: %.2f\n' "$reads" "$(echo "$peer / $ours" | bc -l)"
