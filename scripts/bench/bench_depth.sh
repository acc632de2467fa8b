#!/usr/bin/env bash
# bench_depth.sh DRIVER [BEFORE_DRIVER] [DATADIR] [PAIRS] [THREADS...]: the depth metrics
# beside their fastest peers on the BAM of make_wgs_bam.sh over 10.2 Mbp (three contigs
# of 4.08, 3.4 and 2.72 Mbp; 1,020,000 pairs of 150 bases: 30x, 2.04 M reads), at each
# thread count T of THREADS (default 1 4 8):
#   driver -t T --algo WgsMetricsAlgo            beside mosdepth -n -t T
#   driver -t T --algo CoverageMetrics [--omit_base_output]
#                                                beside samtools depth -a -@T
# and, given BEFORE_DRIVER (a build of an earlier commit, or "" for none), the same runs
# of it, so that a speed change shows beside its baseline; the outputs of both builds
# are compared too (they must be equal). Every run is pinned with taskset to the same
# T cores (from BENCH_FIRST_CORE, default 0). Runs alternate between the tools, best
# of 3 wall times each, with the user+system CPU seconds of the best run's tool from
# /usr/bin/time and the highest peak memory of its runs; WgsMetricsAlgo's wall and CPU
# are also given as ratios to mosdepth's, CoverageMetrics' CPU and memory as ratios to
# samtools depth -a's.
set -euo pipefail
driver=$(readlink -f "$1")
before=${2:+$(readlink -f "$2")}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/best_of.sh
source "$here/lib/best_of.sh"
data=${3:-/tmp/galvorin-bench-depth}
pairs=${4:-1020000}
shift $(($# < 4 ? $# : 4))
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(1 4 8)
first=${BENCH_FIRST_CORE:-0}
WGS_DATASET_OPTS="--length 4080000" bash "$here/data/make_wgs_bam.sh" "$data" "$pairs"
command -v mosdepth >/dev/null || { echo "bench_depth: mosdepth missing" >&2; exit 2; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
ref=$data/ref.fa; in=$data/wgs.bam
mb=$(awk '{n += $2} END {print n / 1e6}' "$ref.fai")
echo "input: $in, $(samtools view -c "$in") reads over $mb Mb, $(nproc) cores"

ratios=(); covRatios=()
for t in "${threads[@]}"; do
  pin="taskset -c $first-$((first + t - 1))"
  names=(); cmds=()
  add() { names+=("$1"); cmds+=("$pin $2"); }
  add "mosdepth -n -t $t" "mosdepth -n -t $t $work/md $in"
  add "samtools depth -a -@$t" "samtools depth -a -@$t -o $work/sd.txt $in"
  for d in ${before:+before:$before} now:$driver; do
    n=${d%%:*}; b=${d#*:}
    add "$n: WgsMetricsAlgo" "$b -t $t -r $ref -i $in --algo WgsMetricsAlgo $work/$n.wgs.txt"
    add "$n: CoverageMetrics" "$b -t $t -r $ref -i $in --algo CoverageMetrics $work/$n.cov/depth"
    add "$n: CoverageMetrics --omit_base_output" \
      "$b -t $t -r $ref -i $in --algo CoverageMetrics --omit_base_output $work/$n.omit/depth"
  done
  mkdir -p "$work"/{before,now}.{cov,omit}
  unset wall cpu mem
  declare -A wall cpu mem
  for round in 1 2 3; do
    for k in "${!cmds[@]}"; do keep_best "$k" sh -c "${cmds[$k]}"; done
  done
  echo
  echo "$t threads, pinned to cores $first-$((first + t - 1)):"
  printf '%-46s %8s %8s %8s %9s\n' run wall_s cpu_s Mb/s peak_MiB
  for k in "${!cmds[@]}"; do
    printf '%-46s %8.2f %8.2f %8.2f %9.1f\n' "${names[$k]}" "${wall[$k]}" "${cpu[$k]}" \
      "$(echo "$mb / ${wall[$k]}" | bc -l)" "$(echo "${mem[$k]} / 1024" | bc -l)"
  done
  for k in "${!cmds[@]}"; do
    case ${names[$k]} in
      *": WgsMetricsAlgo")
        ratios+=("$(printf '%-22s -t %-2s wall %5.2fx  cpu %5.2fx' "${names[$k]}" "$t" \
          "$(echo "${wall[$k]} / ${wall[0]}" | bc -l)" "$(echo "${cpu[$k]} / ${cpu[0]}" | bc -l)")") ;;
      *": CoverageMetrics")
        covRatios+=("$(printf '%-22s -t %-2s cpu %5.2fx  memory %5.2fx' "${names[$k]}" "$t" \
          "$(echo "${cpu[$k]} / ${cpu[1]}" | bc -l)" "$(echo "${mem[$k]} / ${mem[1]}" | bc -l)")") ;;
    esac
  done
done
echo
echo "WgsMetricsAlgo against mosdepth -n at the same threads and cores:"
printf '  %s\n' "${ratios[@]}"
echo "CoverageMetrics against samtools depth -a at the same threads and cores:"
printf '  %s\n' "${covRatios[@]}"
# The per-locus table beside samtools depth -a: equal depths at every position it
# reports (it leaves out positions whose reference base is N).
bad=$(awk -v peer="$work/sd.txt" -F'\t' 'FNR > 1 {
    while ((getline line < peer) > 0) { split(line, p, "\t"); if (p[1] ":" p[2] == $1) { bad += p[3] != $2; break } }
  } END { print bad + 0 }' "$work/now.cov/depth")
echo "per-locus depths differing from samtools depth -a: $bad"
if [ -n "$before" ]; then
  same=yes
  grep -v '^#' "$work/before.wgs.txt" | cmp -s - <(grep -v '^#' "$work/now.wgs.txt") || same=no
  for f in "$work"/before.cov/*; do cmp -s "$f" "$work/now.cov/$(basename "$f")" || same=no; done
  echo "outputs of both builds equal: $same"
fi
