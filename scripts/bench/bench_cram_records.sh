#!/usr/bin/env bash
# bench_cram_records.sh BUILD [DATADIR] [PAIRS]: decoding every record of a CRAM on one
# thread (blocks, codecs, features against the reference, MD/NM, mates, BAM records),
#   BUILD/tests/cram_inspect view --count -r ref.fa x.cram
# beside samtools decoding the same file to uncompressed BAM,
#   samtools view -u -o /dev/null -T ref.fa x.cram
# (which also writes the BAM records it decoded), for a samtools 3.0 CRAM (rANS) and a
# gzip-only 3.0 one of scripts/data/make_bam.sh data (200,000 pairs by default). Prints
# seconds (best of 3), records/s and the ratio samtools/ours.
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
ref="$data/ref.fa"
samtools view -C -T "$ref" -o "$work/rans.cram" "$data/reads.bam"
samtools view -C -T "$ref" --output-fmt-option use_rans=0 -o "$work/gzip.cram" "$data/reads.bam"
printf '%-5s %10s %9s %11s %12s %14s %7s\n' file records ours_s samtools_s ours_rec/s samtools_rec/s ratio
for v in rans gzip; do
  f="$work/$v.cram"
  n=$("$build/tests/cram_inspect" view --count -r "$ref" "$f")
  ours=$(best "$build/tests/cram_inspect" view --count -r "$ref" "$f")
  peer=$(best samtools view -u -o /dev/null -T "$ref" "$f")
  printf '%-5s %10d %9.3f %11.3f %12.0f %14.0f %7.2f\n' "$v" "$n" "$ours" "$peer" "$(echo "$n / $ours" | bc -l)" \
    "$(echo "$n / $peer" | bc -l)" "$(echo "$peer / $ours" | bc -l)"
done
