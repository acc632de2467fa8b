#!/usr/bin/env bash
# bench_cram_blocks.sh BUILD [DATADIR] [PAIRS]: reading and decompressing every block
# of a CRAM,
#   BUILD/tests/cram_inspect blocks --quiet x.cram
# beside samtools decoding the same file to uncompressed BAM,
#   samtools view -u -o /dev/null x.cram
# (which also decodes the records, so it is an upper bound of what samtools spends on
# blocks), for a samtools 3.0 CRAM (rANS) and a 2.1 one (gzip) of scripts/data/make_bam.sh
# data (200,000 pairs by default). Prints seconds (best of 3) and raw MB/s.
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
build=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-data-cram}
pairs=${3:-200000}
bash "$here/data/make_bam.sh" "$data" "$pairs" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
samtools view -C -T "$data/ref.fa" -o "$work/v30.cram" "$data/reads.bam"
samtools view -C -T "$data/ref.fa" --output-fmt-option version=2.1 -o "$work/v21.cram" "$data/reads.bam"
printf '%-6s %12s %10s %10s %12s\n' file raw_MB ours_s samtools_s ours_MB/s
for v in v30 v21; do
  f="$work/$v.cram"
  raw=$("$build/tests/cram_inspect" blocks --quiet "$f" | sed 's/.*raw_bytes=\([0-9]*\).*/\1/')
  ours=$(best "$build/tests/cram_inspect" blocks --quiet "$f")
  peer=$(best samtools view -u -o /dev/null "$f")
  printf '%-6s %12.1f %10.3f %10.3f %12.1f\n' "$v" "$(echo "$raw / 1000000" | bc -l)" "$ours" "$peer" \
    "$(echo "$raw / 1000000 / $ours" | bc -l)"
done
