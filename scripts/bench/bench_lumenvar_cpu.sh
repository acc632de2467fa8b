#!/usr/bin/env bash
# bench_lumenvar_cpu.sh DRIVER [DIR] [THREADS]: Lumenvar's CPU beside Vadeduzode's on the
# seeded 30x typical-density donor of bench_gvcf_cpu.sh (DIR, reused when complete), at
# -t THREADS (default 2), both pinned to the same cores (BENCH_CORES, default 0-1), by
# turns, 5 rounds. BENCH_BEFORE=DRIVER2 (a build of an earlier commit) runs its
# Lumenvar in the same rounds, and its records are compared with DRIVER's (they must be
# equal). Prints the median and the least user+system CPU seconds of each, and
# Lumenvar's median CPU as a multiple of Vadeduzode's and of the earlier build's.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-/tmp/galvorin-bench-donor}
threads=${3:-2}
before=${BENCH_BEFORE:+$(readlink -f "$BENCH_BEFORE")}
cores=${BENCH_CORES:-0-1}
source "$here/lib/bench_common.sh"
bench_typical_donor "$dir"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
declare -A runs
names=("Lumenvar" "Vadeduzode")
[ -z "$before" ] || names+=("Lumenvar, before")
for _ in 1 2 3 4 5; do
  for n in "${names[@]}"; do
    case $n in
      Lumenvar) d=$driver a=Lumenvar o=$work/now.vcf.gz ;;
      Vadeduzode) d=$driver a=Vadeduzode o=$work/vad.vcf.gz ;;
      *) d=$before a=Lumenvar o=$work/before.vcf.gz ;;
    esac
    f=$work/time
    taskset -c "$cores" /usr/bin/time -f '%U %S' -o "$f" "$d" -t "$threads" -r "$dir/ref.fa" -i "$dir/S.bam" \
      --algo "$a" "$o" >/dev/null 2>&1 || { echo "$(basename "$0"): failed: $d --algo $a" >&2; exit 1; }
    runs[$n]="${runs[$n]:-} $(awk '{ printf "%.2f", $1 + $2 }' "$f")"
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
least() { tr ' ' '\n' <<<"$1" | grep . | sort -g | head -1; }
echo "donor: $dir, -t $threads, cores $cores, $(zcat "$work/now.vcf.gz" | grep -vc '^#') Lumenvar records"
printf '%-18s %10s %10s  %s\n' run median_cpu least_cpu "all runs"
for n in "${names[@]}"; do
  printf '%-18s %10s %10s  %s\n' "$n" "$(median "${runs[$n]}")" "$(least "${runs[$n]}")" "${runs[$n]}"
done
awk -v l="$(median "${runs[Lumenvar]}")" -v v="$(median "${runs[Vadeduzode]}")" \
  'BEGIN { printf "Lumenvar / Vadeduzode CPU (medians): %.3f\n", l / v }'
if [ -n "$before" ]; then
  awk -v l="$(median "${runs[Lumenvar]}")" -v b="$(median "${runs["Lumenvar, before"]}")" \
    'BEGIN { printf "Lumenvar now / before CPU (medians): %.3f\n", l / b }'
  same=yes
  cmp -s <(zcat "$work/now.vcf.gz" | grep -v '^#') <(zcat "$work/before.vcf.gz" | grep -v '^#') || same=no
  echo "Lumenvar records of both builds equal: $same"
fi
