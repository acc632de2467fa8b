#!/usr/bin/env bash
# bench_alloc_share.sh DRIVER [DIR]: the allocator's share of a Vadeduzode -t 8 profile.
# On the seeded 30x typical-density donor of bench_gvcf_cpu.sh (DIR, reused when
# complete) and its dense 200 kb donor (DIR/dense), in VCF and gVCF mode, `perf record`
# samples the run (3 runs each, the least share kept: a busy machine only adds samples
# elsewhere) and the script prints the share of the samples in the C library's and the
# C++ runtime's allocation and release functions. BASELINE=DRIVER2 profiles a second
# driver in the same rounds. Needs perf with access to user-space samples.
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
declare -A share
profile() {  # key cmd...: one profiled run; keeps the least allocator share under key
  local k=$1 s
  shift
  perf record -q -F 2000 -o "$out/perf.data" "$@" >/dev/null 2>&1 || { echo "bench_alloc_share: failed: $*" >&2; exit 1; }
  s=$(perf report -i "$out/perf.data" --no-children --sort dso,sym --percent-limit 0 2>/dev/null | awk '
    $1 ~ /%$/ && ($2 ~ /^libc\.so/ || $2 ~ /^libstdc\+\+/) {
      sym = $0
      sub(/.*\[\.\] /, "", sym)
      if (sym ~ /^(malloc|free|cfree|calloc|realloc|_int_malloc|_int_free|_int_realloc|_int_memalign|unlink_chunk|malloc_consolidate|sysmalloc|tcache_|__libc_malloc|__libc_free|__libc_calloc|__libc_realloc|operator new|operator delete|_Znwm|_ZdlPv|aligned_alloc|posix_memalign|memalign)/)
        t += $1 + 0 }
    END { printf "%.2f", t }')
  if [ -z "${share[$k]:-}" ] || awk -v a="$s" -v b="${share[$k]}" 'BEGIN { exit !(a < b) }'; then share[$k]=$s; fi
}
drivers=(ours)
[ -z "$base" ] || drivers+=(baseline)
for _ in 1 2 3; do
  for who in "${drivers[@]}"; do
    d=$driver
    [ "$who" = ours ] || d=$base
    for donor in typical dense; do
      if [ $donor = typical ]; then ref=$dir/ref.fa bam=$dir/S.bam; else ref=$dir/dense/ref.fa bam=$dir/dense/in.bam; fi
      profile "$who $donor vcf" "$d" -t 8 -r "$ref" -i "$bam" --algo Vadeduzode "$out/o.vcf.gz"
      profile "$who $donor gvcf" "$d" -t 8 -r "$ref" -i "$bam" --algo Vadeduzode --emit_mode gvcf "$out/o.g.vcf.gz"
    done
  done
done
printf '%-9s %-8s %-5s %s\n' driver donor mode "malloc/free %"
for who in "${drivers[@]}"; do
  for donor in typical dense; do
    for mode in vcf gvcf; do printf '%-9s %-8s %-5s %s\n' "$who" $donor $mode "${share[$who $donor $mode]}"; done
  done
done
