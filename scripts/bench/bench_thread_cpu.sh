#!/usr/bin/env bash
# bench_thread_cpu.sh DRIVER [DIR]: what eight walkers cost in CPU over one. On the
# seeded 30x typical-density donor of bench_gvcf_cpu.sh (DIR, reused when complete) the
# callers (Vadeduzode, Lumenvar, Vudazered) and QualCal run pinned to the same eight
# cores at -t 1, at -t 8, and at -t 8 with the shards held at 1 Mb (--traverse_param
# 1000000: on a genome this small -t 8 cuts finer shards for balance, and every shard
# reads its edges again), alternating, 3 rounds. The donor's read group has no
# platform, so QualCal counts no read there and its row measures the read path alone;
# "QualCal PL" runs it on the same reads with PL:ILLUMINA added to the read group
# (DIR/S.pl.bam), counting every read. Prints the least user+system CPU seconds of each
# and the -t 8 CPU as a multiple of the -t 1 CPU.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-$(mktemp -d)}
out=$(mktemp -d)
trap 'rm -rf "$out"; [ -n "${2:-}" ] || rm -rf "$dir"' EXIT
source "$here/lib/bench_common.sh"
# shellcheck source=lib/best_of.sh
source "$here/lib/best_of.sh"
bench_typical_donor "$dir"
if [ ! -s "$dir/S.pl.bam.bai" ]; then
  samtools view -H "$dir/S.bam" | sed '/^@RG/{/\tPL:/!s/$/\tPL:ILLUMINA/}' >"$out/pl.sam"
  samtools reheader "$out/pl.sam" "$dir/S.bam" >"$out/S.pl.bam"
  samtools index "$out/S.pl.bam"
  mv "$out/S.pl.bam" "$dir/S.pl.bam" && mv "$out/S.pl.bam.bai" "$dir/S.pl.bam.bai"
fi
declare -A cpu
algos=(Vadeduzode Lumenvar Vudazered QualCal "QualCal PL")
for _ in 1 2 3; do
  for a in "${algos[@]}"; do
    o=$out/${a// /_}.vcf.gz bam=$dir/S.bam
    [ "${a%% *}" != QualCal ] || o=$out/${a// /_}.table
    [ "$a" != "QualCal PL" ] || bam=$dir/S.pl.bam
    run=(taskset -c 0-7 "$driver" -r "$dir/ref.fa" -i "$bam" --algo "${a%% *}" "$o")
    keep_least_cpu "$a 1" "${run[@]:0:4}" -t 1 "${run[@]:4}"
    keep_least_cpu "$a 8" "${run[@]:0:4}" -t 8 "${run[@]:4}"
    keep_least_cpu "$a 8cut" "${run[@]:0:4}" -t 8 --traverse_param 1000000 "${run[@]:4}"
  done
done
printf '%-11s %9s %9s %14s %9s %14s\n' algorithm "-t 1 s" "-t 8 s" "-t 8, 1 Mb s" "8 / 1" "8, 1 Mb / 1"
for a in "${algos[@]}"; do
  awk -v a="$a" -v x="${cpu[$a 1]}" -v y="${cpu[$a 8]}" -v z="${cpu[$a 8cut]}" \
    'BEGIN { printf "%-11s %9.2f %9.2f %14.2f %9.3f %14.3f\n", a, x, y, z, y / x, z / x }'
done
