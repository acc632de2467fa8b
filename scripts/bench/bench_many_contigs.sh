#!/usr/bin/env bash
# bench_many_contigs.sh DRIVER [DIR] [CONTIGS] [ALGOS...]: what the contig count costs in
# memory. The reads of scripts/data/make_bam.sh (1 Mbp over three contigs, 40,000 pairs;
# DIR is reused when complete) go through each algorithm of ALGOS (default
# CoverageMetrics WgsMetricsAlgo; GCBias, ReadWriter and Vadeduzode are given the outputs
# they need) at -t 4 on their own reference and on that reference
# plus CONTIGS (default 50000) seeded contigs of 100 to 400 bases without reads (an
# assembly's unplaced scaffolds, a transcriptome), the BAM header naming them all.
# BENCH_BEFORE=DRIVER2 (a build of an earlier commit) runs the same pair in the same
# rounds, and its outputs are compared with DRIVER's (they must be equal). Three rounds
# by turns, pinned to BENCH_CORES (default 0-3). Prints per algorithm and side the best
# wall time and the highest peak memory on each reference and their ratio.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-/tmp/galvorin-bench-many-contigs}
count=${3:-50000}
shift $(($# < 3 ? $# : 3))
algos=("$@")
[ ${#algos[@]} -gt 0 ] || algos=(CoverageMetrics WgsMetricsAlgo)
before=${BENCH_BEFORE:+$(readlink -f "$BENCH_BEFORE")}
source "$here/lib/best_of.sh"
source "$here/lib/bench_common.sh"
bash "$here/data/make_bam.sh" "$dir/d" 40000 >/dev/null
many=$dir/many_$count
if [ ! -s "$many/reads.bam.bai" ]; then
  mkdir -p "$many"
  bench_add_scaffolds "$dir/d/ref.fa" "$many/ref.fa" "$count"
  bench_reheader "$dir/d/reads.bam" "$many/ref.fa" "$many/reads.bam"
fi
cores=${BENCH_CORES:-0-3}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
declare -A wall cpu mem
sides="now:$driver${before:+ before:$before}"
out() { echo "$work/$1.$2.$3.out"; }  # side ref algo
# The outputs of the current folder as text, in name order, without the command-line
# records and header lines (compressed and BAM outputs decoded; their indexes left out).
bench_plain_outputs() {
  local f
  for f in $(find . -type f ! -name '*.tbi' ! -name '*.bai' ! -name '*.csi' | sort); do
    case $f in
      *.bam) samtools view -h "$f" | grep -v '^@PG' ;;
      *.gz) zcat "$f" | grep -v '^#' ;;
      *) grep -v '^#' "$f" ;;
    esac
  done
}
for algo in "${algos[@]}"; do
  for _ in 1 2 3; do
    for side in $sides; do
      n=${side%%:*}; b=${side#*:}
      for ref in few many; do
        if [ $ref = few ]; then r=$dir/d/ref.fa; i=$dir/d/reads.bam; else r=$many/ref.fa; i=$many/reads.bam; fi
        o=$(out "$n" $ref "$algo"); rm -rf "$o"; mkdir -p "$o"
        case $algo in  # the algorithms whose outputs are not one plain file
          GCBias) args=(--summary "$o/summary.txt" "$o/out") ;;
          ReadWriter) args=("$o/out.bam") ;;
          Vadeduzode) args=("$o/out.vcf.gz") ;;
          *) args=("$o/out") ;;
        esac
        keep_best "$algo.$n.$ref" taskset -c "$cores" "$b" -t 4 -r "$r" -i "$i" --algo "$algo" "${args[@]}"
      done
    done
  done
done
printf '%-16s %-7s %10s %10s %10s %10s %8s\n' algorithm side few_wall few_MiB many_wall many_MiB memory
for algo in "${algos[@]}"; do
  for side in $sides; do
    n=${side%%:*}
    printf '%-16s %-7s %10.2f %10.1f %10.2f %10.1f %7.2fx\n' "$algo" "$n" "${wall[$algo.$n.few]}" \
      "$(echo "${mem[$algo.$n.few]} / 1024" | bc -l)" "${wall[$algo.$n.many]}" \
      "$(echo "${mem[$algo.$n.many]} / 1024" | bc -l)" "$(echo "${mem[$algo.$n.many]} / ${mem[$algo.$n.few]}" | bc -l)"
  done
  if [ -n "$before" ]; then
    for ref in few many; do
      same=yes
      diff -rq <(cd "$(out now $ref "$algo")" && bench_plain_outputs) <(cd "$(out before $ref "$algo")" && bench_plain_outputs) \
        >/dev/null || same=no
      echo "$algo: outputs of both builds equal ($ref contigs): $same"
    done
  fi
done
