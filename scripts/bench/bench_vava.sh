#!/usr/bin/env bash
# The VAva evidence pass on a seeded tumor/normal set (scripts/data/make_sv_dataset.py;
# --lengths scales the genome) beside the I/O floor of the same BAMs (samtools view
# -@T -c over both) and beside delly call (tumor and normal, one thread: delly has no
# thread option for one sample pair). Reads/s = reads of both BAMs / wall seconds,
# best of 3.
# Usage: scripts/bench/bench_vava.sh <build-dir> [lengths] [threads]
set -euo pipefail
build=$(readlink -f "${1:-build}")
lengths=${2:-2000000,1500000,500000}
threads=${3:-8}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/best_of.sh
source "$here/lib/best_of.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
/usr/bin/python3 "$here/data/make_sv_dataset.py" . --seed 23 --lengths "$lengths" --threads "$threads" >/dev/null
reads=$(( $(samtools view -c tumor.bam) + $(samtools view -c normal.bam) ))
ours=$(best "$build/driver" -t "$threads" -r ref.fa -i tumor.bam -i normal.bam --algo VAva --tumor_sample TUMOR \
  --normal_sample NORMAL sv)
floor=$(best bash -c "samtools view -@$threads -c tumor.bam && samtools view -@$threads -c normal.bam")
delly=NA
if command -v delly >/dev/null; then
  delly=$(best delly call -g ref.fa -o delly.bcf tumor.bam normal.bam)
fi
rate() { echo "$reads / $1" | bc -l | awk '{printf "%.0f", $1}'; }
printf 'reads %s (genome %s)\n' "$reads" "$lengths"
printf 'VAva -t %s: %s s, %s reads/s\n' "$threads" "$ours" "$(rate "$ours")"
printf 'samtools view -@%s -c: %s s, %s reads/s; VAva / floor time %.2f\n' "$threads" "$floor" "$(rate "$floor")" \
  "$(echo "$ours / $floor" | bc -l)"
[ "$delly" = NA ] || printf 'delly call: %s s, %s reads/s; delly / VAva time %.2f\n' "$delly" "$(rate "$delly")" \
  "$(echo "$delly / $ours" | bc -l)"
