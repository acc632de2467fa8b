#!/usr/bin/env bash
# bench_cram_write.sh BUILD [DATADIR] [PAIRS]: writing a CRAM,
#   BUILD/driver -t N -r ref.fa -i reads.bam --algo ReadWriter out.cram   (N = 1, 4, 8)
# beside
#   samtools view [-@N] -C -T ref.fa -o out.cram reads.bam
# (the driver also writes the .crai and .bai; samtools writes no index), on three inputs
# whose qualities make the block methods win differently:
#   plain  scripts/data/make_bam.sh reads (PAIRS pairs, 200,000 by default), one quality;
#   qc     the same with --qc: each read its own qualities (rANS wins the QS block);
#   donor  the 30x typical-density donor of the caller benchmarks (3 Mb, 900,000 reads),
#          whose two reads of a pair store the same quality string, which deflate finds
#          and rANS cannot: a deflate that searches harder than level 5 wins there.
# BENCH_INPUT=REF.fa:READS.bam runs that one input instead of the three (named "given"; no
# data set is built, and the M5 fill is left out).
# The -t N runs and samtools -@N are pinned to N cores from BENCH_FIRST_CORE (default 0),
# the one-thread runs to that core.
# Prints per input and writer the seconds (best of 3), the peak resident MB (median of 3), the output
# bytes, and the ratios ours/samtools of one-thread time, -t 8 time, peak memory at
# each thread count and size. Every output is checked to hold the input's records (columns 1-11 equal,
# tags as sets), at both thread counts. Then the @SQ M5 fill of a CRAM header (a reads-
# free BAM over a 3 x 60 Mb genome) beside `samtools dict`.
# The bytes of each series: scripts/compare/cram_series_sizes.py ours.cram peer.cram.
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
# shellcheck source=lib/bench_common.sh
source "$(dirname "$0")/../lib/bench_common.sh"
build=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-data-cram-write}
pairs=${3:-200000}
first=${BENCH_FIRST_CORE:-0}
given=${BENCH_INPUT:-}
if [ -n "$given" ]; then
  sets=(given)
else
  sets=(plain qc donor)
  bash "$here/data/make_bam.sh" "$data" "$pairs" >/dev/null
  bash "$here/data/make_bam.sh" "$data/qc" "$pairs" 7 --qc >/dev/null
  bench_typical_donor "$data/donor"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peak_mb() {  # median peak resident MB of three runs of the command (one run varies with the pipeline's timing)
  for _ in 1 2 3; do
    /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1 || { echo "$(basename "$0"): failed: $*" >&2; exit 1; }
    cat "$work/rss"
  done | sort -n | awk 'NR == 2 { printf "%.1f", $1 / 1024 }'
}
records() {  # the records of a BAM or CRAM as text, tags sorted, without the PG tag the writer drops
  samtools view --no-PG -T "$2" "$1" | /usr/bin/python3 -c '
import sys
for line in sys.stdin:
    f = line.rstrip("\n").split("\t")
    sys.stdout.write("\t".join(f[:11] + sorted(t for t in f[11:] if not t.startswith("PG:Z:"))) + "\n")'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-6s %-14s %9s %9s %8s %11s\n' input writer records seconds peak_MB bytes
declare -A sec mem size
for set in "${sets[@]}"; do
  case $set in
    given) ref=${given%%:*} bam=${given#*:} ;;
    plain) ref=$data/ref.fa bam=$data/reads.bam ;;
    qc) ref=$data/qc/ref.fa bam=$data/qc/reads.bam ;;
    donor) ref=$data/donor/ref.fa bam=$data/donor/S.bam ;;
  esac
  n=$(samtools view -c "$bam")
  records "$bam" "$ref" >"$work/in.sam"
  for w in t1 t4 t8 s1 s4 s8; do
    k=${w:1}
    case $w in
      t1) cmd=(taskset -c "$first" "$build/driver" -t 1 -r "$ref" -i "$bam" --algo ReadWriter "$work/$w.cram")
        name="driver -t 1" ;;
      t*) cmd=(taskset -c "$first-$((first + k - 1))" "$build/driver" -t "$k" -r "$ref" -i "$bam" --algo ReadWriter
        "$work/$w.cram") name="driver -t $k" ;;
      s1) cmd=(taskset -c "$first" samtools view -C -T "$ref" -o "$work/$w.cram" "$bam") name="samtools" ;;
      s*) cmd=(taskset -c "$first-$((first + k - 1))" samtools view -@"$k" -C -T "$ref" -o "$work/$w.cram" "$bam")
        name="samtools -@$k" ;;
    esac
    sec[$w]=$(best "${cmd[@]}")
    mem[$w]=$(peak_mb "${cmd[@]}")
    size[$w]=$(stat -c %s "$work/$w.cram")
    if [ "${w:0:1}" = t ] && ! cmp -s "$work/in.sam" <(records "$work/$w.cram" "$ref"); then
      echo "$(basename "$0"): $set: the CRAM of driver -t ${w:1} does not hold the input's records" >&2
      exit 1
    fi
    printf '%-6s %-14s %9d %9.3f %8s %11d\n' "$set" "$name" "$n" "${sec[$w]}" "${mem[$w]}" "${size[$w]}"
  done
  printf '%-6s ours/samtools: one-thread time %s, -t 8 time %s, peak memory -t 1 %s -t 4 %s -t 8 %s, size %s\n' \
    "$set" "$(ratio "${sec[t1]}" "${sec[s1]}")" "$(ratio "${sec[t8]}" "${sec[s8]}")" "$(ratio "${mem[t1]}" "${mem[s1]}")" \
    "$(ratio "${mem[t4]}" "${mem[s4]}")" "$(ratio "${mem[t8]}" "${mem[s8]}")" "$(ratio "${size[t8]}" "${size[s8]}")"
done

[ -z "$given" ] || exit 0

# M5 fill: a genome of three 60 Mb contigs and a BAM of a single read.
/usr/bin/python3 - "$work/g.fa" <<'PY'
import random, sys
rng = random.Random(1)
table = bytes(b"ACGT"[i & 3] for i in range(256))
with open(sys.argv[1], "wb") as f:
    for c in ("g1", "g2", "g3"):
        f.write(b">%s\n" % c.encode())
        seq = rng.randbytes(60000000).translate(table)
        f.write(b"\n".join(seq[i:i + 60] for i in range(0, len(seq), 60)) + b"\n")
PY
samtools faidx "$work/g.fa"
{
  printf '@HD\tVN:1.6\tSO:coordinate\n'
  awk '{printf "@SQ\tSN:%s\tLN:%s\n", $1, $2}' "$work/g.fa.fai"
  printf '@RG\tID:rg1\tSM:s1\n'
  printf 'r1\t0\tg1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n'
} | samtools view -b -o "$work/g.bam" -
samtools index "$work/g.bam"
ours=$(best "$build/driver" -t 8 -r "$work/g.fa" -i "$work/g.bam" --algo ReadWriter "$work/g.cram")
dict=$(best samtools dict -o "$work/g.dict" "$work/g.fa")
printf '%-16s %9.3f s (driver, whole run)   samtools dict %9.3f s   ratio %.2f\n' "M5 fill 180 Mb" "$ours" "$dict" \
  "$(echo "$dict / $ours" | bc -l)"
