#!/usr/bin/env bash
# bench_cram_inputs.sh BUILD [DATADIR] [PAIRS]: ReadWriter copy throughput at -t 8 from a
# CRAM and from the same reads as BAM,
#   driver -t 8 -r ref.fa -i reads.cram --algo ReadWriter out.bam
#   driver -t 8 -r ref.fa -i reads.bam  --algo ReadWriter out.bam
# beside samtools making the same BAM from the CRAM,
#   samtools view -@8 -b -T ref.fa -o peer.bam reads.cram
# on scripts/data/make_bam.sh data (500,000 pairs by default; the CRAM by samtools, 3.0,
# indexed). Prints seconds (best of 3), reads/s and the ratios; then the CramRef lock
# waits of 1 to 8 walker threads decoding the CRAM by region (bench_readdata BM_CramWalkers).
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
build=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-data-cram-inputs}
pairs=${3:-500000}
bash "$here/data/make_bam.sh" "$data" "$pairs" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ref="$data/ref.fa"
cram="$work/reads.cram"
samtools view -@8 -C -T "$ref" -o "$cram" "$data/reads.bam"
samtools index "$cram"
reads=$(samtools view -c "$data/reads.bam")
from_cram=$(best "$build/driver" -t 8 -r "$ref" -i "$cram" --algo ReadWriter "$work/c.bam")
from_bam=$(best "$build/driver" -t 8 -r "$ref" -i "$data/reads.bam" --algo ReadWriter "$work/b.bam")
peer=$(best samtools view -@8 -b -T "$ref" -o "$work/peer.bam" "$cram")
[ "$(samtools view -c "$work/c.bam")" = "$reads" ] || { echo "the CRAM copy lost reads" >&2; exit 1; }
printf '%-22s %9s %12s\n' run seconds reads/s
for row in "driver-from-cram $from_cram" "driver-from-bam $from_bam" "samtools-view-cram $peer"; do
  set -- $row
  printf '%-22s %9.3f %12.0f\n' "$1" "$2" "$(echo "$reads / $2" | bc -l)"
done
printf 'reads: %d; cram/bam time ratio %.2f; samtools/driver-from-cram throughput ratio %.2f\n' "$reads" \
  "$(echo "$from_cram / $from_bam" | bc -l)" "$(echo "$peer / $from_cram" | bc -l)"
GALVORIN_BENCH_CRAM="$cram" GALVORIN_BENCH_REF="$ref" "$build/bench/bench_readdata" --benchmark_filter=BM_CramWalkers \
  --benchmark_min_time=0.5 --benchmark_counters_tabular=true
