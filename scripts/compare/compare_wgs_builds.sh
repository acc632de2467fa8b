#!/usr/bin/env bash
# compare_wgs_builds.sh BEFORE_DRIVER DRIVER [DATADIR]: the metrics files of
# WgsMetricsAlgo from two builds (an earlier commit and this one) must be equal byte for
# byte without their command-line header line, for a change that must not change them.
# Three sets (make_wgs_bam.sh seeds 23 and 5: duplicates marked, low mapping
# qualities, unpaired reads, N runs, no-calls, qualities from 2; make_bam.sh seed 9:
# 100-base reads as bwa aligns them), each at -t 1 and -t 8 with every filter and
# switch moved: the cap binding in the unfiltered pileup (20 and 1 at 30x), minimum
# base qualities of 0, 30 and 200, unpaired reads counted, intervals that start inside
# reads, small steps. Prints the differing runs and exits 1, else "equal". About two
# minutes once the sets exist (DATADIR, default /tmp/galvorin-wgs-builds, keeps them).
set -euo pipefail
before=$(readlink -f "$1"); now=$(readlink -f "$2")
data=${3:-/tmp/galvorin-wgs-builds}
here=$(cd "$(dirname "$0")/.." && pwd)
WGS_DATASET_OPTS="--length 4080000" bash "$here/data/make_wgs_bam.sh" "$data/s23" 1020000 23
WGS_DATASET_OPTS="--length 600000" bash "$here/data/make_wgs_bam.sh" "$data/s5" 150000 5
bash "$here/data/make_bam.sh" "$data/b9" 120000 9 --readlen 100 >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
bad=0 runs=0
for set in s23/wgs.bam s5/wgs.bam b9/reads.bam; do
  bam=$data/$set; ref=$(dirname "$bam")/ref.fa
  while IFS='|' read -r driverOptions algoOptions; do
    for t in 1 8; do
      for d in before now; do
        # shellcheck disable=SC2086
        "${!d}" -t $t $driverOptions -r "$ref" -i "$bam" --algo WgsMetricsAlgo $algoOptions "$work/$d.txt" \
          2>"$work/err" || { echo "$d failed: $set -t $t $driverOptions $algoOptions: $(cat "$work/err")"; exit 1; }
      done
      runs=$((runs + 1))
      cmp -s <(tail -n +2 "$work/before.txt") <(tail -n +2 "$work/now.txt") \
        || { echo "differ: $set -t $t $driverOptions $algoOptions"; bad=1; }
    done
  done <<'CASES'
|--base_qual_histogram true
|--coverage_cap 20 --base_qual_histogram true
|--coverage_cap 1
|--min_base_qual 0 --min_map_qual 0
|--min_base_qual 30 --include_unpaired true
|--min_base_qual 200
--interval chr1:1000-250000 --interval chr1:249000-260000 --interval chr2:5000-90000|--base_qual_histogram true
--traverse_param 10000/100|--coverage_cap 40
CASES
done
[ $bad = 0 ] && echo "equal ($runs runs)"
exit $bad
