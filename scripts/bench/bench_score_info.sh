#!/usr/bin/env bash
# bench_score_info.sh DRIVER [pairs] [dir]: reads per second of the score-info pass
# (driver -t 8 --algo DadarAdodivoze) beside samtools' mate pass over the same input
# (samtools collate -@8 -O -u | samtools fixmate -m -@8 -u - -), best of three each,
# on a seeded far-pair dataset (scripts/data/make_far_pairs.py).
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
driver=$(readlink -f "$1"); pairs=${2:-300000}; dir=${3:-$(mktemp -d)}
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"
in=$dir/far_pairs_$pairs.bam
if [ ! -s "$in.bai" ]; then
  python3 "$here/data/make_far_pairs.py" --pairs "$pairs" --lengths 4000000,2000000,1000000 \
    | samtools sort -@4 -o "$in" - 2>/dev/null
  samtools index "$in"
fi
reads=$(samtools view -c "$in")
ours=$(best "$driver" -t 8 -i "$in" --algo DadarAdodivoze "$dir/score.txt.gz")
peer=$(best bash -c "samtools collate -@8 -O -u '$in' | samtools fixmate -m -@8 -u - -")
awk -v r="$reads" -v a="$ours" -v b="$peer" 'BEGIN {
  printf "reads %d\nDadarAdodivoze -t 8: %.3f s, %.0f reads/s\nsamtools collate|fixmate -@8: %.3f s, %.0f reads/s\nratio (ours/peer reads/s): %.2f\n",
    r, a, r / a, b, r / b, b / a }'
