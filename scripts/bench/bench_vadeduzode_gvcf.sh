#!/usr/bin/env bash
# bench_vadeduzode_gvcf.sh DRIVER [DIR]: the Vadeduzode gVCF run at -t 8 beside
# `bcftools mpileup -g 10 -f ref.fa` (its gVCF-style reference blocks), and beside that
# piped into `bcftools call -m -g 10`, on one seeded
# 30x BAM (scripts/data/make_realign_data.sh, 200 kb, or DIR when it holds ref.fa and
# in.bam). Prints the best of 3 wall-clock runs of each, positions/s and the ratios.
# GERMLINE_CALLER names another caller of the same engine (default Vadeduzode).
set -euo pipefail
caller=${GERMLINE_CALLER:-Vadeduzode}
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
work=${2:-$(mktemp -d)}
[ -n "${2:-}" ] || trap 'rm -rf "$work"' EXIT
bash "$here/data/make_realign_data.sh" "$work" 31 --lengths 150000,50000 >/dev/null
cd "$work"
bases=$(awk '{s += $2} END {print s}' ref.fa.fai)
best() {  # command...; prints the best wall time of 3 runs in seconds
  local b=999999 t
  for _ in 1 2 3; do
    local s0 s1
    s0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    s1=$(date +%s.%N)
    t=$(awk -v a="$s0" -v b="$s1" 'BEGIN {print b - a}')
    b=$(awk -v a="$b" -v t="$t" 'BEGIN {print (t < a) ? t : a}')
  done
  echo "$b"
}
ours=$(best "$driver" -t 8 -r ref.fa -i in.bam --algo $caller --emit_mode gvcf out.g.vcf.gz)
peer=$(best bcftools mpileup -g 10 -f ref.fa -Oz -o peer.vcf.gz in.bam)
peer2=$(best bash -c 'bcftools mpileup -g 10 -f ref.fa -Ou in.bam | bcftools call -m -g 10 -Oz -o called.g.vcf.gz')
awk -v o="$ours" -v p="$peer" -v q="$peer2" -v n="$bases" -v c="$caller" 'BEGIN {
  printf "%s gvcf -t 8: %.2f s, %.0f positions/s\n", c, o, n / o
  printf "bcftools mpileup -g 10: %.2f s, %.0f positions/s\n", p, n / p
  printf "bcftools mpileup -g 10 | bcftools call -m -g 10: %.2f s, %.0f positions/s\n", q, n / q
  printf "ratio (ours / bcftools mpileup): %.2f\n", o / p
  printf "ratio (ours / bcftools mpileup | call): %.2f\n", o / q }'
