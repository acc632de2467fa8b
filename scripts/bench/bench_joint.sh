#!/usr/bin/env bash
# bench_joint.sh DRIVER [SAMPLES]: joint genotyping of SAMPLES (default 100) seeded
# generated gVCFs (two contigs, 500 kb, reference blocks, shared and private variants;
# tests/integration/lib/gvcf_fixture.py --random) by `ZAVAdaziv -t 8` beside
# `bcftools merge -g ref.fa` on the same files. Prints the best of 3 wall-clock runs of
# each, the merged sites x samples per second and the ratio.
set -euo pipefail
driver=$(readlink -f "$1")
n=${2:-100}
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$here/tests/integration/lib/gvcf_fixture.py" --random . "$n" 1919
for f in S*.g.vcf; do bgzip -f "$f" && tabix -p vcf "$f.gz"; done
samtools faidx ref.fa
ls S*.g.vcf.gz | sort -V >list

best() {  # best CMD...: the shortest wall time of 3 runs, in seconds
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    b=$(awk -v b="$b" -v t="$(echo "$e - $s" | bc)" 'BEGIN { print (b == "" || t < b) ? t : b }')
  done
  echo "$b"
}
ours=$(best "$driver" -t 8 -r ref.fa --algo ZAVAdaziv joint.vcf.gz $(cat list))
"$driver" -t 8 -r ref.fa --algo ZAVAdaziv joint.vcf.gz - <list 2>/dev/null
peer=$(best bcftools merge --threads 8 -g ref.fa -l list -Oz -o merged.vcf.gz)
bcftools merge --threads 8 -g ref.fa -l list -Oz -o merged.vcf.gz
sites=$(bgzip -dc joint.vcf.gz | grep -vc '^#')
psites=$(bgzip -dc merged.vcf.gz | grep -vc '^#')
awk -v n="$n" -v s="$sites" -v ps="$psites" -v o="$ours" -v p="$peer" 'BEGIN {
  printf "ZAVAdaziv -t 8:       %8.2f s  %d sites  %.0f site-samples/s\n", o, s, s * n / o
  printf "bcftools merge -g:    %8.2f s  %d records  %.0f record-samples/s\n", p, ps, ps * n / p
  printf "wall-time ratio ZAVAdaziv / bcftools merge: %.2f\n", o / p
}'
