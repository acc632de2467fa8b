#!/usr/bin/env bash
# bench_gvcf_empty_reference.sh DRIVER [DIR] [EXTRA_MBP] [CONTIGS]: what reference without
# reads costs a call. The reads of scripts/data/make_bam.sh (1 Mbp, 40,000 pairs; DIR is
# reused when complete) are called by Vadeduzode at -t 4, in gVCF and in VCF mode, on
# their own reference and on that reference plus EXTRA_MBP (default 100) of seeded
# random sequence without reads split into CONTIGS contigs (default 1; 3000 gives the
# many-decoy case). Both sides of a mode run by turns, three rounds, pinned to the same
# cores (BENCH_CORES, default 0-3); BENCH_SHARD=N gives both sides shards of N bases (by
# default the driver cuts the read contigs finer, into 100 kb shards, on both sides: the
# contigs without reads do not count toward its plan and keep 1 Mb shards).
# Prints per mode the best wall time, the user+system CPU of that run, the walkers' idle
# seconds of that run (the driver's "idle" timer: pool threads waiting for work) and the
# highest peak memory of each side, their ratios, whether the records on the read
# contigs are the same and how many lines the contigs without reads have.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${2:-/tmp/galvorin-bench-gvcf-empty}
mbp=${3:-100}
contigs=${4:-1}
source "$here/lib/best_of.sh"
bash "$here/data/make_bam.sh" "$dir/d" 40000 >/dev/null
big=$dir/big_${mbp}_$contigs
if [ ! -s "$big/reads.bam.bai" ]; then
  mkdir -p "$big"
  python3 - "$dir/d/ref.fa" "$big/ref.fa" "$mbp" "$contigs" <<'PY'
import random, sys
src, out, mbp, contigs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(5)
with open(out, "w") as f:
    f.write(open(src).read())
    each = mbp * 1000000 // contigs
    for c in range(contigs):
        f.write(">empty%d\n" % (c + 1))
        s = "".join(rng.choices("ACGT", k=each))
        for i in range(0, len(s), 60):
            f.write(s[i:i + 60] + "\n")
PY
  samtools faidx "$big/ref.fa"
  { samtools view -H "$dir/d/reads.bam" | grep -v '^@PG'
    awk '$1 ~ /^empty/ { print "@SQ\tSN:" $1 "\tLN:" $2 }' "$big/ref.fa.fai"; } \
    | awk '/^@SQ/ { sq = sq $0 "\n"; next } { other = other $0 "\n" } END { printf "%s%s", other, sq }' > "$big/h.sam"
  samtools reheader "$big/h.sam" "$dir/d/reads.bam" > "$big/reads.bam"
  samtools index "$big/reads.bam"
fi
cores=${BENCH_CORES:-0-3}
shard=()
[ -n "${BENCH_SHARD:-}" ] && shard=(--traverse_param "$BENCH_SHARD")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
declare -A wall cpu mem idle
run() {  # run KEY REF BAM MODE OUT
  local f=$work/t e u s m
  taskset -c "$cores" /usr/bin/time -f '%e %U %S %M' -o "$f" "$driver" -t 4 "${shard[@]}" -r "$2" -i "$3" --algo Vadeduzode \
    --emit_mode "$4" "$5" >/dev/null 2>"$work/err" || { echo "$(basename "$0"): failed: $driver on $3 ($4)" >&2; exit 1; }
  read -r e u s m < "$f"
  if [ -z "${wall[$1]:-}" ] || awk -v a="$e" -v b="${wall[$1]}" 'BEGIN { exit !(a < b) }'; then
    wall[$1]=$e
    cpu[$1]=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
    idle[$1]=$(awk '$1 == "idle:" { print $(NF - 1) }' "$work/err")
  fi
  if [ -z "${mem[$1]:-}" ] || [ "$m" -gt "${mem[$1]}" ]; then mem[$1]=$m; fi
}
printf '%-8s %-36s %8s %8s %8s %10s\n' mode run wall_s cpu_s idle_s peak_MB
for mode in gvcf variant; do
  for _ in 1 2 3; do
    run "$mode.base" "$dir/d/ref.fa" "$dir/d/reads.bam" "$mode" "$work/base.$mode.vcf.gz"
    run "$mode.big" "$big/ref.fa" "$big/reads.bam" "$mode" "$work/big.$mode.vcf.gz"
  done
  printf '%-8s %-36s %8s %8s %8s %10.1f\n' "$mode" "reads' reference" "${wall[$mode.base]}" "${cpu[$mode.base]}" \
    "${idle[$mode.base]:-?}" "$(echo "${mem[$mode.base]} / 1024" | bc -l)"
  printf '%-8s %-36s %8s %8s %8s %10.1f\n' "$mode" "+ $mbp Mbp without reads ($contigs contigs)" "${wall[$mode.big]}" \
    "${cpu[$mode.big]}" "${idle[$mode.big]:-?}" "$(echo "${mem[$mode.big]} / 1024" | bc -l)"
  awk -v a="${wall[$mode.big]}" -v b="${wall[$mode.base]}" -v c="${mem[$mode.big]}" -v d="${mem[$mode.base]}" \
    -v e="${cpu[$mode.big]}" -v f="${cpu[$mode.base]}" -v m="$mode" \
    'BEGIN { printf "%-8s time ratio %.2f, CPU ratio %.2f, memory ratio %.2f\n", m, a / b, e / f, c / d }'
  same=yes
  cmp -s <(zcat "$work/base.$mode.vcf.gz" | grep -v '^#') \
    <(zcat "$work/big.$mode.vcf.gz" | grep -v '^#' | grep -v '^empty') || same=no
  echo "$mode     records on the read contigs equal: $same; lines on the contigs without reads:" \
    "$(zcat "$work/big.$mode.vcf.gz" | grep -c '^empty' || true)"
done
