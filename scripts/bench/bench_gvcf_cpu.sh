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
bench_typical_donor "$dir"
bench_dense_donor "$dir/dense"
declare -A cpu
least() {  # key cmd...: one run; keeps the least user+system CPU seconds under key
  local k=$1 f u s c
  shift
  f=$(mktemp)
  /usr/bin/time -f '%U %S' -o "$f" "$@" >/dev/null 2>&1 || { rm -f "$f"; echo "bench_gvcf_cpu: failed: $*" >&2; exit 1; }
  read -r u s <"$f"
  rm -f "$f"
  c=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
  if [ -z "${cpu[$k]:-}" ] || awk -v a="$c" -v b="${cpu[$k]}" 'BEGIN { exit !(a < b) }'; then cpu[$k]=$c; fi
}
drivers=(ours)
[ -z "$base" ] || drivers+=(baseline)
for _ in 1 2 3; do
  for who in "${drivers[@]}"; do
    d=$driver
    [ "$who" = ours ] || d=$base
    for donor in typical dense; do
      if [ $donor = typical ]; then ref=$dir/ref.fa bam=$dir/S.bam; else ref=$dir/dense/ref.fa bam=$dir/dense/in.bam; fi
      least "$who $donor vcf" taskset -c 0-7 "$d" -t 8 -r "$ref" -i "$bam" --algo Vadeduzode "$out/o.vcf.gz"
      least "$who $donor gvcf" taskset -c 0-7 "$d" -t 8 -r "$ref" -i "$bam" --algo Vadeduzode --emit_mode gvcf \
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
