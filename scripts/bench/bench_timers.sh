#!/usr/bin/env bash
# bench_timers.sh DRIVER [DIR]: what the profiling timers cost. On a seeded 30x diploid
# donor (scripts/data/make_germline_data.sh, 3 Mb, about one variant per kilobase; DIR is
# reused when complete) Lumenvar and Vadeduzode run at -t 4 pinned to the same four
# cores, alternating, best of 3 by wall time; prints each one's CPU seconds, Lumenvar's
# CPU as a multiple of Vadeduzode's, and the kernel reads of thread CPU time that
# Lumenvar's timers make (strace -c), with their share of its CPU at the cost of one read
# measured in a tight loop.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-$(mktemp -d)}
[ -n "${2:-}" ] || trap 'rm -rf "$dir"' EXIT
source "$here/lib/best_of.sh"
source "$here/lib/bench_common.sh"
bench_typical_donor "$dir"
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -n "${2:-}" ] || rm -rf "$dir"' EXIT
declare -A wall cpu
for _ in 1 2 3; do
  for a in Vadeduzode Lumenvar; do
    keep_best $a taskset -c 0-3 "$driver" -t 4 -r "$dir/ref.fa" -i "$dir/S.bam" --algo $a "$out/$a.vcf.gz"
  done
done
reads=$(strace -f -c -e trace=getrusage "$driver" -t 4 -r "$dir/ref.fa" -i "$dir/S.bam" --algo Lumenvar \
  "$out/s.vcf.gz" 2>&1 >/dev/null | awk '$NF == "getrusage" { print $(NF-1) }')
# One read's cost, from a tight loop of them.
cat > "$out/read.c" <<'C'
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>
int main(void) {
  struct rusage ru; struct timespec a, b; const int n = 1000000;
  clock_gettime(CLOCK_MONOTONIC, &a);
  for (int i = 0; i < n; ++i) getrusage(RUSAGE_THREAD, &ru);
  clock_gettime(CLOCK_MONOTONIC, &b);
  printf("%.9f\n", ((b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9) / n);
  return 0;
}
C
cc -O2 -o "$out/read" "$out/read.c"
per=$("$out/read")
printf '%-12s %8s %8s\n' algorithm "wall s" "CPU s"
for a in Vadeduzode Lumenvar; do printf '%-12s %8s %8s\n' $a "${wall[$a]}" "${cpu[$a]}"; done
awk -v l="${cpu[Lumenvar]}" -v v="${cpu[Vadeduzode]}" -v r="${reads:-0}" -v p="$per" 'BEGIN {
  printf "Lumenvar CPU / Vadeduzode CPU: %.2f\n", l / v
  printf "timer reads of thread CPU time in one Lumenvar run: %d (at most %.2f %% of its CPU)\n", r, 100 * r * p / l }'
