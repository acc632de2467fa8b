#!/usr/bin/env bash
# bench_gvcf_cpu.sh DRIVER [DIR]: what gVCF mode costs beyond VCF mode. Vadeduzode runs
# at -t 8 pinned to eight cores, VCF and gVCF alternating, on a seeded 30x diploid donor
# of typical density (scripts/data/make_germline_data.sh, 3 Mb, about one variant per
# kilobase; DIR is reused when complete) and on the denser 200 kb donor of
# bench_vadeduzode_gvcf.sh (DIR/dense). Prints the least user+system CPU seconds of 3
# runs of each and gVCF CPU as a multiple of VCF CPU. BASELINE=DRIVER2 runs a second
# driver the same way in the same rounds, so that the two sets of ratios share the
# machine's load.
set -euo pipefail
driver=$(readlink -f "$1")
base=${BASELINE:+$(readlink -f "$BASELINE")}
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-$(mktemp -d)}
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -n "${2:-}" ] || rm -rf "$dir"' EXIT
source "$here/lib/bench_common.sh"
# shellcheck source=lib/best_of.sh
source "$here/lib/best_of.sh"
bench_typical_donor "$dir"
bench_dense_donor "$dir/dense"
declare -A cpu
drivers=(ours)
[ -z "$base" ] || drivers+=(baseline)
for _ in 1 2 3; do
  for who in "${drivers[@]}"; do
    d=$driver
    [ "$who" = ours ] || d=$base
    for donor in typical dense; do
      if [ $donor = typical ]; then ref=$dir/ref.fa bam=$dir/S.bam; else ref=$dir/dense/ref.fa bam=$dir/dense/in.bam; fi
      keep_least_cpu "$who $donor vcf" taskset -c 0-7 "$d" -t 8 -r "$ref" -i "$bam" --algo Vadeduzode "$out/o.vcf.gz"
      keep_least_cpu "$who $donor gvcf" taskset -c 0-7 "$d" -t 8 -r "$ref" -i "$bam" --algo Vadeduzode --emit_mode gvcf \
        "$out/o.g.vcf.gz"
    done
  done
done
printf '%-9s %-8s %10s %10s %8s\n' driver donor "VCF CPU s" "gVCF CPU s" "ratio"
for who in "${drivers[@]}"; do
  for donor in typical dense; do
    awk -v w="$who" -v d="$donor" -v v="${cpu[$who $donor vcf]}" -v g="${cpu[$who $donor gvcf]}" \
      'BEGIN { printf "%-9s %-8s %10.2f %10.2f %8.2f\n", w, d, v, g, g / v }'
  done
done
