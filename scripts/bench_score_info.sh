#!/usr/bin/env bash
# bench_score_info.sh DRIVER [pairs] [dir]: reads per second of the score-info pass
# (driver -t 8 --algo DadarAdodivoze) beside samtools' mate pass over the same input
# (samtools collate -@8 -O -u | samtools fixmate -m -@8 -u - -), best of three each,
# on a seeded far-pair dataset (scripts/make_far_pairs.py).
set -euo pipefail
driver=$(readlink -f "$1"); pairs=${2:-300000}; dir=${3:-$(mktemp -d)}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
in=$dir/far_pairs_$pairs.bam
if [ ! -s "$in.bai" ]; then
  python3 "$here/make_far_pairs.py" --pairs "$pairs" --lengths 4000000,2000000,1000000 \
    | samtools sort -@4 -o "$in" - 2>/dev/null
  samtools index "$in"
fi
reads=$(samtools view -c "$in")
best() {  # command...: the best wall time of three runs, in seconds
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    b=$(echo "$s $e $b" | awk '{t=$2-$1; if ($3=="" || t<$3) print t; else print $3}')
  done
  echo "$b"
}
ours=$(best "$driver" -t 8 -i "$in" --algo DadarAdodivoze "$dir/score.txt.gz")
peer=$(best bash -c "samtools collate -@8 -O -u '$in' | samtools fixmate -m -@8 -u - -")
awk -v r="$reads" -v a="$ours" -v b="$peer" 'BEGIN {
  printf "reads %d\nDadarAdodivoze -t 8: %.3f s, %.0f reads/s\nsamtools collate|fixmate -@8: %.3f s, %.0f reads/s\nratio (ours/peer reads/s): %.2f\n",
    r, a, r / a, b, r / b, b / a }'
