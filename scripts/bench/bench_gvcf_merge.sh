#!/usr/bin/env bash
# bench_gvcf_merge.sh DRIVER [DIR] [THREADS]: the cost of joining gVCF parts. The typical
# donor of the caller benchmarks (3 Mb at 30x, DIR reused when complete) is called by
# Vadeduzode --emit_mode gvcf in four --shard parts, which `--algo Vadeduzode --merge`
# joins at -t THREADS (default 4), pinned to BENCH_CORES (default 0-3). BENCH_BEFORE=
# DRIVER2 (a build of an earlier release) makes its own parts and joins them in the same
# rounds; the joined records of both must be equal. BENCH_SAME_PARTS=1: DRIVER2 joins
# DRIVER's parts instead, so that only the joins differ, and the joined files must be
# the same bytes. BENCH_LENGTHS=L1,L2 (default 2000000,1000000): a donor of two
# contigs of those lengths instead (made in DIR), its shards cut in the same
# proportions. Prints the best wall time of five alternating rounds, the CPU seconds of
# that run, the parts' records and the ratio.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-/tmp/galvorin-bench-gvcf-merge}
threads=${3:-4}
before=${BENCH_BEFORE:+$(readlink -f "$BENCH_BEFORE")}
cores=${BENCH_CORES:-0-3}
source "$here/lib/best_of.sh"
source "$here/lib/bench_common.sh"
lengths=${BENCH_LENGTHS:-2000000,1000000}
if [ "$lengths" = 2000000,1000000 ]; then
  bench_typical_donor "$dir"
else
  BWA_THREADS=${BWA_THREADS:-8} bash "$here/data/make_germline_data.sh" "$dir" S --lengths "$lengths" --depth 30 \
    --rate 0.001 >/dev/null
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
l1=${lengths%%,*}; l2=${lengths#*,}
q1=$((l1 * 3 / 8)); q2=$((l1 * 3 / 4)); q3=$((l2 / 4))
shards=("--shard chr1:1-$q1" "--shard chr1:$((q1 + 1))-$q2" "--shard chr1:$((q2 + 1))-$l1 --shard chr2:1-$q3"
  "--shard chr2:$((q3 + 1))-$l2 --shard NO_COOR")
sides="now:$driver${before:+ before:$before}"
for side in $sides; do
  n=${side%%:*}; b=${side#*:}
  if [ "$n" = before ] && [ -n "${BENCH_SAME_PARTS:-}" ]; then
    for k in 0 1 2 3; do
      ln -s "$work/now.part$k.g.vcf.gz" "$work/before.part$k.g.vcf.gz"
      ln -s "$work/now.part$k.g.vcf.gz.tbi" "$work/before.part$k.g.vcf.gz.tbi"
    done
    continue
  fi
  for k in 0 1 2 3; do
    # shellcheck disable=SC2086
    "$b" -t 8 -r "$dir/ref.fa" -i "$dir/S.bam" ${shards[$k]} --algo Vadeduzode --emit_mode gvcf \
      "$work/$n.part$k.g.vcf.gz" >/dev/null 2>&1 || { echo "bench_gvcf_merge: part $k of $n failed" >&2; exit 1; }
  done
done
declare -A wall cpu
for _ in 1 2 3 4 5; do
  for side in $sides; do
    n=${side%%:*}; b=${side#*:}
    rm -f "$work/$n.joined.g.vcf.gz"*
    keep_best "$n" taskset -c "$cores" "$b" -t "$threads" --algo Vadeduzode --merge "$work/$n.joined.g.vcf.gz" \
      "$work/$n".part{0,1,2,3}.g.vcf.gz
  done
done
records=$(zcat "$work"/now.part{0,1,2,3}.g.vcf.gz | grep -vc '^#')
printf '%-7s %8s %8s %10s\n' side wall_s cpu_s records
for side in $sides; do
  n=${side%%:*}
  printf '%-7s %8.3f %8.2f %10d\n' "$n" "${wall[$n]}" "${cpu[$n]}" "$records"
done
if [ -n "$before" ]; then
  same=yes
  cmp -s <(zcat "$work/now.joined.g.vcf.gz" | grep -v '^##') <(zcat "$work/before.joined.g.vcf.gz" | grep -v '^##') || same=no
  echo "joined records of both builds equal: $same"
  if [ -n "${BENCH_SAME_PARTS:-}" ]; then
    cmp -s "$work/now.joined.g.vcf.gz" "$work/before.joined.g.vcf.gz" && same=yes || same=no
    echo "joined files of both builds the same bytes: $same"
  fi
  awk -v a="${wall[now]}" -v b="${wall[before]}" 'BEGIN { printf "wall time now / before: %.2f\n", a / b }'
fi
