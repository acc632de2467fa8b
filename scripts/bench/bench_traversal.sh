#!/usr/bin/env bash
# bench_traversal.sh DRIVER [BEFORE_DRIVER] [DATADIR] [ROUNDS]: how the walkers scale to
# the end of a run. On a seeded 10.2 Mbp diploid donor at 30x (make_germline_data.sh:
# contigs of 5.0, 3.5 and 1.7 Mbp, the 11 default shards that leave walkers idle at
# -t 8) it runs QualCal, Vadeduzode and Vadeduzode --emit_mode gvcf at -t 1 and -t 8,
# best of ROUNDS (3) wall times each, runs alternating, with the CPU seconds of the
# best run, and prints the speed-up of -t 8 over -t 1. Given BEFORE_DRIVER (a build of
# an earlier commit) its -t 8 runs (and one -t 1 run each) are timed beside, and the
# data lines of both builds are compared (they must be equal).
set -euo pipefail
driver=$(readlink -f "$1")
before=${2:+$(readlink -f "$2")}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/best_of.sh
source "$here/lib/best_of.sh"
data=${3:-/tmp/galvorin-bench-traversal}
rounds=${4:-3}
BWA_THREADS=${BWA_THREADS:-8} bash "$here/data/make_germline_data.sh" "$data" S --lengths 5000000,3500000,1700000 \
  --seed 46 --donor-seed 1 --depth 30
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
ref=$data/ref.fa; in=$data/S.bam
bcftools view -Oz -o "$work/known.vcf.gz" "$data/S.truth.vcf.gz" 2>/dev/null && tabix -p vcf "$work/known.vcf.gz"
# QualCal skips read groups without a platform, so without one it would time only the
# reading: its copy of the BAM names the platform.
samtools view -H "$in" | sed '/^@RG/{/\tPL:/!s/$/\tPL:ILLUMINA/}' >"$work/pl.sam"
samtools reheader "$work/pl.sam" "$in" >"$work/pl.bam" && samtools index "$work/pl.bam"

names=(); cmds=(); once=()
add() { names+=("$1"); cmds+=("$2"); once+=("${3:-}"); }
for d in now:$driver ${before:+before:$before}; do
  n=${d%%:*}; b=${d#*:}
  for t in 1 8; do
    o=$work/$n.t$t
    first=; [ "$n" = before ] && [ $t = 1 ] && first=1
    add "$n: QualCal -t $t" "$b -t $t -r $ref -i $work/pl.bam --algo QualCal -k $work/known.vcf.gz $o.qcal.txt" $first
    add "$n: Vadeduzode -t $t" "$b -t $t -r $ref -i $in --algo Vadeduzode $o.vcf.gz" $first
    add "$n: Vadeduzode gvcf -t $t" "$b -t $t -r $ref -i $in --algo Vadeduzode --emit_mode gvcf $o.g.vcf.gz" $first
  done
done
declare -A wall cpu
for round in $(seq "$rounds"); do
  for k in "${!cmds[@]}"; do
    [ -n "${once[$k]}" ] && [ "$round" -gt 1 ] && continue
    keep_best "$k" sh -c "${cmds[$k]}"
  done
done
echo "input: $in, $(samtools view -c "$in") reads, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %8s %8s %9s\n' run wall_s cpu_s speed-up
for k in "${!cmds[@]}"; do
  up=
  case ${names[$k]} in
    *"-t 8")
      for j in "${!cmds[@]}"; do
        [ "${names[$j]}" = "${names[$k]% -t 8} -t 1" ] && up=$(awk -v a="${wall[$j]}" -v b="${wall[$k]}" 'BEGIN { printf "%.2f", a / b }')
      done ;;
  esac
  printf '%-34s %8.2f %8.2f %9s\n' "${names[$k]}" "${wall[$k]}" "${cpu[$k]}" "$up"
done
body() { case $1 in *.txt) cat "$1" ;; *) bcftools view -H "$1" ;; esac; }
same=yes
for f in "$work"/now.t8.*; do
  case $f in *.tbi) continue ;; esac
  x=${f#"$work"/now.t8.}
  for g in "$work"/now.t1.$x ${before:+"$work"/before.t8.$x "$work"/before.t1.$x}; do
    cmp -s <(body "$f") <(body "$g") || { echo "data lines differ: $(basename "$f") $(basename "$g")"; same=no; }
  done
done
echo "data lines of every run equal: $same"
