#!/usr/bin/env bash
# bench_python.sh DRIVER [DATADIR] [PAIRS] [THREADS]: the Python algorithm's overheads
# on the BAM of make_bam.sh (two contigs of 1 Mbp and 0.5 Mbp, PAIRS pairs of 150-base
# reads, 200,000 by default: about 40x):
#   step calls/s   a script whose step does nothing, one call per base, at -t 1 and -t THREADS
#   reads/s        a script counting the reads that start in each step (fetch_reads)
#   positions/s    coverage() over every step of 1000 bases, at -t 1 and -t THREADS,
#                  beside pysam count_coverage over the whole genome (one thread)
# Best of 3 wall times each. The machine may be shared: figures are indicative.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/best_of.sh
source "$here/lib/best_of.sh"
data=${2:-/tmp/galvorin-bench-python}
pairs=${3:-200000}
t=${4:-8}
bash "$here/data/make_bam.sh" "$data" "$pairs" 11 --lengths 1000000,500000 --readlen 150 >/dev/null
script=$(cd "$here/.." && pwd)/bench/algo/script/steps.py
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
ref=$data/ref.fa; in=$data/reads.bam
bases=$(awk '{n += $2} END {print n}' "$ref.fai")
reads=$(samtools view -c -F 0x704 "$in")
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.3g", n / s }'; }

for th in 1 "$t"; do
  s=$(best "$driver" -t "$th" -r "$ref" -i "$in" --traverse_param 100000/1 --algo Python "$script" Count steps "$work/steps")
  calls=$(cat "$work/steps")
  echo "step calls/s, -t $th, empty step, 1-base steps: $(rate "$calls" "$s") ($calls calls in ${s}s)"
  # The walk itself at 1-base steps, with a built-in algorithm: what the script adds is
  # the difference.
  s=$(best "$driver" -t "$th" -r "$ref" -i "$in" --traverse_param 100000/1 --algo ReadWriter "$work/rw.bam")
  echo "  baseline, ReadWriter at 1-base steps, -t $th: ${s}s"
done
s=$(best "$driver" -t "$t" -r "$ref" -i "$in" --algo Python "$script" Count reads "$work/reads")
echo "reads/s, -t $t, count reads per step: $(rate "$reads" "$s") ($(cat "$work/reads") reads in ${s}s)"
for th in 1 "$t"; do
  s=$(best "$driver" -t "$th" -r "$ref" -i "$in" --traverse_param 10000000/1000 --algo Python "$script" Count depth "$work/depth")
  echo "coverage positions/s, -t $th: $(rate "$bases" "$s") (${s}s)"
done
cat >"$work/pysam_cov.py" <<'PY'
import sys
import pysam
with pysam.AlignmentFile(sys.argv[1]) as bam:
    for contig, length in zip(bam.references, bam.lengths):
        bam.count_coverage(contig, 0, length, quality_threshold=0, read_callback="all")
PY
s=$(best /usr/bin/python3 "$work/pysam_cov.py" "$in")
echo "pysam count_coverage positions/s (one thread): $(rate "$bases" "$s") (${s}s)"
