#!/usr/bin/env bash
# bench_vudazered.sh DRIVER [DIR]: the pileup caller end to end on a seeded 30x diploid
# donor with planted SNVs and indels (scripts/data/make_realign_data.sh, 1.2 Mb by default;
# DIR is reused when complete) at -t 1 and -t 8, SNPs only and with --var_type both,
# beside `bcftools mpileup | bcftools call -m` on the same BAM (one thread each, as it
# runs; it calls SNPs and indels). Prints the best of 3 wall-clock runs, reference
# Mbases/s per thread and the ratios. The pileup alone: build/bench/bench_algo --benchmark_filter=BM_SnpPileup.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-$(mktemp -d)}
[ -n "${2:-}" ] || trap 'rm -rf "$dir"' EXIT
BWA_THREADS=${BWA_THREADS:-8} bash "$here/data/make_realign_data.sh" "$dir" 21 --lengths 600000,400000,200000 >/dev/null
ref=$dir/ref.fa in=$dir/in.bam
bases=$(awk '{s += $2} END {print s}' "$ref.fai")
best() {  # best wall seconds of 3 runs of "$@"
  local b=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    b=$(awk -v a="$b" -v d="$(echo "$t1 - $t0" | bc)" 'BEGIN { print (a == "" || d < a) ? d : a }')
  done
  echo "$b"
}
out=$(mktemp -d)
ours1=$(best "$driver" -t 1 -r "$ref" -i "$in" --algo Vudazered "$out/a.vcf.gz")
ours8=$(best "$driver" -t 8 -r "$ref" -i "$in" --algo Vudazered "$out/b.vcf.gz")
both1=$(best "$driver" -t 1 -r "$ref" -i "$in" --algo Vudazered --var_type both "$out/d.vcf.gz")
both8=$(best "$driver" -t 8 -r "$ref" -i "$in" --algo Vudazered --var_type both "$out/e.vcf.gz")
peer=$(best sh -c "bcftools mpileup -f '$ref' '$in' 2>/dev/null | bcftools call -m -v -Oz -o '$out/c.vcf.gz'")
rm -rf "$out"
awk -v n="$bases" -v o1="$ours1" -v o8="$ours8" -v b1="$both1" -v b8="$both8" -v p="$peer" 'BEGIN {
  printf "reference bases %d (30x)\n", n
  printf "Vudazered snp  -t 1  %6.2f s  %7.2f Mbases/s/thread\n", o1, n / o1 / 1e6
  printf "Vudazered snp  -t 8  %6.2f s  %7.2f Mbases/s/thread\n", o8, n / o8 / 8e6
  printf "Vudazered both -t 1  %6.2f s  %7.2f Mbases/s/thread\n", b1, n / b1 / 1e6
  printf "Vudazered both -t 8  %6.2f s  %7.2f Mbases/s/thread\n", b8, n / b8 / 8e6
  printf "bcftools             %6.2f s  %7.2f Mbases/s/thread\n", p, n / p / 1e6
  printf "per thread: snp -t 1 is %.1fx bcftools, -t 8 is %.1fx\n", p / o1, p / o8 / 8
  printf "per thread: both -t 1 is %.1fx bcftools, -t 8 is %.1fx\n", p / b1, p / b8 / 8
}'
