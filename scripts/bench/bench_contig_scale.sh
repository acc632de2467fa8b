#!/usr/bin/env bash
# bench_contig_scale.sh DRIVER [DIR] [COUNTS] [INTERVALS]: what the shape of a job costs,
# beside the peers.
#
# Contigs: the reads of scripts/data/make_bam.sh on one 1 Mbp contig (40,000 pairs; DIR
# reused when complete) on their own reference and on that reference plus read-less
# seeded scaffolds of 100 to 400 bases (a draft assembly), COUNTS contigs in all
# (default "1 12500 50000 1000000"), the BAM header naming them all. Each algorithm of
# BENCH_ALGOS (default CoverageMetrics AlignmentStat GCBias QualityYield ReadWriter
# WgsMetricsAlgo Vadeduzode) runs at -t 4: its set-up time (a run over the first 1,000
# bases of the contig with reads: the work left is the set-up), its whole run's wall
# time and peak memory, and the ratio of that memory to the one-contig reference's.
# The peers on the same files: samtools depth -a for CoverageMetrics and bcftools
# mpileup | bcftools call for Vadeduzode.
#
# Intervals: one 20 Mbp contig with reads in 500 stretches, and BEDs of INTERVALS
# (default "1000 10000 100000") intervals of 100 bases spread over it; CoverageMetrics
# at -t 1, 2 and 8 prints its peak memory and the ratio to -t 1 (the shard plan of more
# than one walker keeps per range the stretches inside it).
#
# BENCH_BEFORE=DRIVER2 (a build of an earlier commit) runs every row too and its
# outputs are compared with DRIVER's (but the command-line records); BENCH_TIMEOUT (default
# 600 s) ends a run that takes longer (it prints "timeout"). Pinned to BENCH_CORES
# (default 0-3); the best wall time of BENCH_ROUNDS (default 2) alternating rounds.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-/tmp/galvorin-bench-contig-scale}
read -r -a counts <<<"${3:-1 12500 50000 1000000}"
read -r -a intervals <<<"${4:-1000 10000 100000}"
read -r -a algos <<<"${BENCH_ALGOS:-CoverageMetrics AlignmentStat GCBias QualityYield ReadWriter WgsMetricsAlgo Vadeduzode}"
before=${BENCH_BEFORE:+$(readlink -f "$BENCH_BEFORE")}
cores=${BENCH_CORES:-0-3}
rounds=${BENCH_ROUNDS:-2}
limit=${BENCH_TIMEOUT:-600}
source "$here/lib/bench_common.sh"
bash "$here/data/make_bam.sh" "$dir/one" 40000 7 --contigs 1 --length 1000000 >/dev/null
first=$(cut -f1 "$dir/one/ref.fa.fai" | head -n 1)
reference() {  # COUNT -> the folder of that reference and its reads
  local n=$1 d=$dir/contigs_$1
  if [ "$n" -le 1 ]; then echo "$dir/one"; return; fi
  if [ ! -s "$d/reads.bam.bai" ]; then
    mkdir -p "$d"
    bench_add_scaffolds "$dir/one/ref.fa" "$d/ref.fa" "$((n - 1))"
    bench_reheader "$dir/one/reads.bam" "$d/ref.fa" "$d/reads.bam"
  fi
  echo "$d"
}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
sides="now:$driver${before:+ before:$before}"
declare -A wall mem
# `measure KEY cmd...`: keeps the best wall time and the highest peak memory (MiB) under
# KEY; a run past the time limit is kept as "timeout", a failing one ends the script.
measure() {
  local k=$1 f e m rc=0
  shift
  f=$(mktemp)
  timeout "$limit" /usr/bin/time -f '%e %M' -o "$f" taskset -c "$cores" "$@" >/dev/null 2>"$work/err" || rc=$?
  if [ "$rc" = 124 ]; then wall[$k]=timeout; mem[$k]=timeout; rm -f "$f"; return; fi
  [ "$rc" = 0 ] || { echo "bench_contig_scale: failed: $*" >&2; tail -n 5 "$work/err" >&2; exit 1; }
  read -r e m <"$f"
  rm -f "$f"
  m=$(awk -v m="$m" 'BEGIN { printf "%.1f", m / 1024 }')
  if [ "${wall[$k]:-timeout}" = timeout ] || awk -v a="$e" -v b="${wall[$k]}" 'BEGIN { exit !(a < b) }'; then wall[$k]=$e; fi
  if [ "${mem[$k]:-timeout}" = timeout ] || awk -v a="$m" -v b="${mem[$k]}" 'BEGIN { exit !(a > b) }'; then mem[$k]=$m; fi
}
algoArgs() {  # ALGO OUTDIR -> the algorithm's arguments
  case $1 in
    GCBias) echo "--algo GCBias --summary $2/summary.txt $2/out.txt" ;;
    ReadWriter) echo "--algo ReadWriter $2/out.bam" ;;
    Vadeduzode) echo "--algo Vadeduzode $2/out.vcf.gz" ;;
    *) echo "--algo $1 $2/out" ;;
  esac
}
same() {  # two output folders -> yes/no: the same files, but the command-line records
  local a=$1 b=$2 f
  for f in $(cd "$a" && find . -type f ! -name '*.tbi' ! -name '*.bai' ! -name '*.csi' | sort); do
    [ -f "$b/$f" ] || { echo no; return; }
    case $f in
      *.gz) cmp -s <(zcat "$a/$f" | grep -v CommandLine) <(zcat "$b/$f" | grep -v CommandLine) || { echo no; return; } ;;
      *.bam) cmp -s <(samtools view -h "$a/$f" | grep -v '^@PG') <(samtools view -h "$b/$f" | grep -v '^@PG') ||
        { echo no; return; } ;;
      *) cmp -s <(grep -v CommandLine "$a/$f") <(grep -v CommandLine "$b/$f") || { echo no; return; } ;;
    esac
  done
  echo yes
}
echo "== contigs: set-up time, whole run and peak memory per algorithm (-t 4)"
printf '%-16s %-7s %9s %9s %9s %9s %8s %s\n' algorithm side contigs setup_s run_s peak_MiB vs_one same
for algo in "${algos[@]}"; do
  for n in "${counts[@]}"; do
    d=$(reference "$n")
    for _ in $(seq "$rounds"); do
      for side in $sides; do
        s=${side%%:*}; b=${side#*:}
        o=$work/$s.$algo.$n; rm -rf "$o" "$o.setup"; mkdir -p "$o" "$o.setup"
        # shellcheck disable=SC2046
        measure "$s.$algo.$n.setup" "$b" -t 4 -r "$d/ref.fa" -i "$d/reads.bam" --interval "$first:1-1000" $(algoArgs "$algo" "$o.setup")
        # shellcheck disable=SC2046
        measure "$s.$algo.$n" "$b" -t 4 -r "$d/ref.fa" -i "$d/reads.bam" $(algoArgs "$algo" "$o")
      done
    done
    for side in $sides; do
      s=${side%%:*}
      ratio=$(awk -v a="${mem[$s.$algo.$n]}" -v b="${mem[$s.$algo.${counts[0]}]}" \
        'BEGIN { if (a == "timeout" || b == "timeout") print "-"; else printf "%.2fx", a / b }')
      eq=-
      [ -z "$before" ] || [ "${wall[now.$algo.$n]}" = timeout ] || [ "${wall[before.$algo.$n]:-timeout}" = timeout ] ||
        eq=$(same "$work/now.$algo.$n" "$work/before.$algo.$n")
      printf '%-16s %-7s %9s %9s %9s %9s %8s %s\n' "$algo" "$s" "$n" "${wall[$s.$algo.$n.setup]}" "${wall[$s.$algo.$n]}" \
        "${mem[$s.$algo.$n]}" "$ratio" "$eq"
    done
  done
done
for n in "${counts[@]}"; do
  d=$(reference "$n")
  if command -v samtools >/dev/null; then
    for _ in $(seq "$rounds"); do measure "depth.$n" samtools depth -a -o "$work/depth.txt" "$d/reads.bam"; done
    printf '%-16s %-7s %9s %9s %9s %9s\n' "samtools depth" peer "$n" - "${wall[depth.$n]}" "${mem[depth.$n]}"
  fi
  if command -v bcftools >/dev/null; then
    for _ in $(seq "$rounds"); do
      measure "call.$n" bash -c "bcftools mpileup -f '$d/ref.fa' '$d/reads.bam' 2>/dev/null | bcftools call -mv -Oz -o '$work/call.vcf.gz'"
    done
    printf '%-16s %-7s %9s %9s %9s %9s\n' "bcftools call" peer "$n" - "${wall[call.$n]}" "${mem[call.$n]}"
  fi
done

echo "== intervals: one 20 Mbp contig, reads in 500 stretches; CoverageMetrics peak memory by -t"
big=$dir/stretches
if [ ! -s "$big/reads.bam.bai" ]; then
  mkdir -p "$big"
  python3 - "$big" <<'PY'
import random, sys
out = sys.argv[1]
rng = random.Random(5)
length = 20_000_000
seq = "".join(rng.choices("ACGT", k=length))
with open(out + "/ref.fa", "w") as f:
    f.write(">big\n")
    for i in range(0, length, 60):
        f.write(seq[i:i + 60] + "\n")
with open(out + "/reads.sam", "w") as f:
    f.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:big\tLN:%d\n@RG\tID:rg1\tSM:s1\tPL:ILLUMINA\tLB:lib1\n" % length)
    n = 0
    for s in range(500):
        start = s * (length // 500) + 1000
        for k in range(60):
            p = start + k * 20
            n += 1
            f.write("r%d\t0\tbig\t%d\t60\t100M\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n" % (n, p + 1, seq[p:p + 100], "I" * 100))
PY
  samtools faidx "$big/ref.fa"
  samtools sort -o "$big/reads.bam" "$big/reads.sam" 2>/dev/null
  samtools index "$big/reads.bam"
  rm -f "$big/reads.sam"
fi
printf '%-16s %-7s %9s %4s %9s %9s %8s %s\n' algorithm side intervals -t run_s peak_MiB vs_t1 same
for count in "${intervals[@]}"; do
  bed=$big/targets_$count.bed
  [ -s "$bed" ] || awk -v n="$count" 'BEGIN { step = int(20000000 / n); for (i = 0; i < n; i++) printf "big\t%d\t%d\n", i * step, i * step + 100 }' >"$bed"
  for _ in $(seq "$rounds"); do
    for side in $sides; do
      s=${side%%:*}; b=${side#*:}
      for t in 1 2 8; do
        o=$work/$s.plan.$count.$t; rm -rf "$o"; mkdir -p "$o"
        measure "$s.plan.$count.$t" "$b" -t "$t" -r "$big/ref.fa" -i "$big/reads.bam" --interval "$bed" --algo CoverageMetrics "$o/out"
      done
    done
  done
  for side in $sides; do
    s=${side%%:*}
    for t in 1 2 8; do
      ratio=$(awk -v a="${mem[$s.plan.$count.$t]}" -v b="${mem[$s.plan.$count.1]}" \
        'BEGIN { if (a == "timeout" || b == "timeout") print "-"; else printf "%.2fx", a / b }')
      eq=$(same "$work/$s.plan.$count.$t" "$work/now.plan.$count.1")
      printf '%-16s %-7s %9s %4s %9s %9s %8s %s\n' CoverageMetrics "$s" "$count" "$t" "${wall[$s.plan.$count.$t]}" \
        "${mem[$s.plan.$count.$t]}" "$ratio" "$eq"
    done
  done
done
