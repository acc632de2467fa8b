#!/usr/bin/env bash
# bench_gvcf_empty_reference.sh DRIVER [DIR] [EXTRA_MBP] [CONTIGS]: what reference without
# reads costs a call. The reads of scripts/data/make_bam.sh (1 Mbp, 40,000 pairs; DIR is
# reused when complete) are called by Vadeduzode at -t 4, in gVCF and in VCF mode, on
# their own reference and on that reference plus EXTRA_MBP (default 100) of seeded
# random sequence without reads split into CONTIGS contigs (default 1; 3000 gives the
# many-decoy case). CONTIGS "within" gives the read-less sequence inside the reads'
# contig instead: reads of one 1.2 Mbp contig (48,000 pairs) against that contig
# lengthened by EXTRA_MBP (a panel or a partial capture on a whole chromosome).
# Both sides of a mode run by turns, three rounds, pinned to the same cores
# (BENCH_CORES, default 0-3); BENCH_SHARD=N gives both sides shards of N bases (by
# default the driver cuts the stretches with reads finer, into 100 kb shards, on both
# sides: the stretches without reads, whole contigs or the rest of one, do not count
# toward its plan and keep 1 Mb shards). BENCH_BEFORE=DRIVER2 (a build of an earlier
# commit) runs its two sides in the same rounds, so that a change shows beside its
# baseline, and compares the outputs of both builds (they must be equal).
# Prints per mode the best wall time, the user+system CPU of that run, the walkers' idle
# seconds of that run (the driver's "idle" timer: pool threads waiting for work) and the
# highest peak memory of each side, their ratios, whether the records on the reads'
# stretch are the same and how many lines the sequence without reads has.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-/tmp/galvorin-bench-gvcf-empty}
mbp=${3:-100}
contigs=${4:-1}
source "$here/lib/best_of.sh"
source "$here/lib/bench_common.sh"
before=${BENCH_BEFORE:+$(readlink -f "$BENCH_BEFORE")}
if [ "$contigs" = within ]; then
  reads=$dir/d1
  bash "$here/data/make_bam.sh" "$reads" 48000 7 --contigs 1 --length 1200000 >/dev/null
else
  reads=$dir/d
  bash "$here/data/make_bam.sh" "$reads" 40000 >/dev/null
fi
big=$dir/big_${mbp}_$contigs
if [ ! -s "$big/reads.bam.bai" ]; then
  mkdir -p "$big"
  python3 - "$reads/ref.fa" "$big/ref.fa" "$mbp" "$contigs" <<'PY'
import random, sys
src, out, mbp, contigs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rng = random.Random(5)
with open(out, "w") as f:
    f.write(open(src).read())
    if contigs == "within":  # the one contig goes on
        s = "".join(rng.choices("ACGT", k=mbp * 1000000))
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")
    else:
        each = mbp * 1000000 // int(contigs)
        for c in range(int(contigs)):
            f.write(">empty%d\n" % (c + 1))
            s = "".join(rng.choices("ACGT", k=each))
            for i in range(0, len(s), 60):
                f.write(s[i:i + 60] + "\n")
PY
  bench_reheader "$reads/reads.bam" "$big/ref.fa" "$big/reads.bam"
fi
# The records compared: those of the read contigs, or of the reads' stretch but its
# last 10 kb (a gVCF block reaching the short contig's end goes on in the long one).
readEnd=$(awk 'NR == 1 { print $2 }' "$reads/ref.fa.fai")
keep() {
  if [ "$contigs" = within ]; then awk -v e=$((readEnd - 10000)) '!/^#/ && $2 < e'; else grep -v '^#' | grep -v '^empty'; fi
}
extra() {
  if [ "$contigs" = within ]; then awk -v e="$readEnd" '!/^#/ && $2 > e' | wc -l; else grep -c '^empty' || true; fi
}
cores=${BENCH_CORES:-0-3}
shard=()
[ -n "${BENCH_SHARD:-}" ] && shard=(--traverse_param "$BENCH_SHARD")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
declare -A wall cpu mem idle
run() {  # run KEY DRIVER REF BAM MODE OUT
  local f=$work/t e u s m
  taskset -c "$cores" /usr/bin/time -f '%e %U %S %M' -o "$f" "$2" -t 4 "${shard[@]}" -r "$3" -i "$4" --algo Vadeduzode \
    --emit_mode "$5" "$6" >/dev/null 2>"$work/err" || { echo "$(basename "$0"): failed: $2 on $4 ($5)" >&2; exit 1; }
  read -r e u s m < "$f"
  if [ -z "${wall[$1]:-}" ] || awk -v a="$e" -v b="${wall[$1]}" 'BEGIN { exit !(a < b) }'; then
    wall[$1]=$e
    cpu[$1]=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
    idle[$1]=$(awk '$1 == "idle:" { print $(NF - 1) }' "$work/err")
  fi
  if [ -z "${mem[$1]:-}" ] || [ "$m" -gt "${mem[$1]}" ]; then mem[$1]=$m; fi
}
sides="now:$driver${before:+ before:$before}"
label="+ $mbp Mbp without reads ($contigs contigs)"
[ "$contigs" = within ] && label="+ $mbp Mbp without reads in the contig"
printf '%-8s %-46s %8s %8s %8s %10s\n' mode run wall_s cpu_s idle_s peak_MB
for mode in gvcf variant; do
  for _ in 1 2 3; do
    for side in $sides; do
      n=${side%%:*}; b=${side#*:}
      run "$mode.$n.base" "$b" "$reads/ref.fa" "$reads/reads.bam" "$mode" "$work/$n.base.$mode.vcf.gz"
      run "$mode.$n.big" "$b" "$big/ref.fa" "$big/reads.bam" "$mode" "$work/$n.big.$mode.vcf.gz"
    done
  done
  for side in $sides; do
    n=${side%%:*}
    printf '%-8s %-46s %8s %8s %8s %10.1f\n' "$mode" "$n: reads' reference" "${wall[$mode.$n.base]}" \
      "${cpu[$mode.$n.base]}" "${idle[$mode.$n.base]:-?}" "$(echo "${mem[$mode.$n.base]} / 1024" | bc -l)"
    printf '%-8s %-46s %8s %8s %8s %10.1f\n' "$mode" "$n: $label" "${wall[$mode.$n.big]}" \
      "${cpu[$mode.$n.big]}" "${idle[$mode.$n.big]:-?}" "$(echo "${mem[$mode.$n.big]} / 1024" | bc -l)"
    awk -v a="${wall[$mode.$n.big]}" -v b="${wall[$mode.$n.base]}" -v c="${mem[$mode.$n.big]}" \
      -v d="${mem[$mode.$n.base]}" -v e="${cpu[$mode.$n.big]}" -v f="${cpu[$mode.$n.base]}" -v m="$mode" -v n="$n" \
      'BEGIN { printf "%-8s %s: time ratio %.2f, CPU ratio %.2f, memory ratio %.2f\n", m, n, a / b, e / f, c / d }'
    same=yes
    cmp -s <(zcat "$work/$n.base.$mode.vcf.gz" | keep) <(zcat "$work/$n.big.$mode.vcf.gz" | keep) || same=no
    echo "$mode     $n: records on the reads' stretch equal: $same; lines on the sequence without reads:" \
      "$(zcat "$work/$n.big.$mode.vcf.gz" | extra)"
  done
  if [ -n "$before" ]; then
    for ref in base big; do
      same=yes
      cmp -s <(zcat "$work/now.$ref.$mode.vcf.gz" | grep -v '^#') <(zcat "$work/before.$ref.$mode.vcf.gz" | grep -v '^#') ||
        same=no
      echo "$mode     outputs of both builds equal ($ref reference): $same"
    done
  fi
done
