#!/usr/bin/env bash
# compare_bgzf.sh DRIVER [DATADIR [PAIRS]] [-- THREADS...]: BGZF and BAM copy cost of
# the driver beside the field's tools on the same scripts/make_bam.sh input.
#
#   inflate  one-thread decompression of reads.bam: `driver` cannot decompress alone,
#            so the figure is bench_bgzf BM_BgzfDecompress (in memory) beside
#            `bgzip -dc` (and `libdeflate-gunzip -c` where installed)
#   copy     driver -t N ... --algo ReadWriter out.bam (BAM + BAI) beside
#            samtools view [-@N] -b --write-index, for each N (default 1 2 4 8 all)
#
# Each figure is the best of 3 runs; CPU is user + sys of the same run (GNU time), so
# the ratios hold on a busy machine better than wall time does. Also checks both
# outputs (quickcheck, bgzip -t, equal records) and prints sizes and peak RSS.
# Demo-sized input by default (100,000 pairs); PAIRS=1000000 gives the 2 M-read set.
set -euo pipefail
driver=$(readlink -f "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
data=/tmp/galvorin-bench-data
pairs=100000
if [ $# -gt 0 ] && [ "$1" != "--" ]; then data=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != "--" ]; then pairs=$1; shift; fi
[ "${1:-}" = "--" ] && shift
threads=("$@")
[ ${#threads[@]} -eq 0 ] && threads=(1 2 4 8 "$(nproc)")
bash "$here/make_bam.sh" "$data" "$pairs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# best CMD...: prints "wall cpu rss_kb" of the fastest of 3 runs.
best() {
  local b=""
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
      cat "$work/err" >&2
      return 1
    }
    read -r w u s m <"$work/time"
    local line
    line=$(awk -v w="$w" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.3f %.3f %d", w, u + s, m }')
    if [ -z "$b" ] || awk -v a="${line%% *}" -v b="${b%% *}" 'BEGIN { exit !(a < b) }'; then b=$line; fi
  done
  echo "$b"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

bam=$data/reads.bam
echo "input: $bam ($(stat -c %s "$bam") bytes)"

echo "== one-thread inflate"
ibytes=$(bgzip -dc "$bam" | wc -c)
peer=$(best bgzip -dc "$bam")
printf '%-22s %8s s  %8.1f MB/s\n' "bgzip -dc" "${peer%% *}" "$(awk -v b="$ibytes" -v t="${peer%% *}" 'BEGIN { print b / 1e6 / t }')"
if command -v libdeflate-gunzip >/dev/null; then
  ld=$(best sh -c "libdeflate-gunzip -c < '$bam'")
  printf '%-22s %8s s  %8.1f MB/s\n' "libdeflate-gunzip -c" "${ld%% *}" "$(awk -v b="$ibytes" -v t="${ld%% *}" 'BEGIN { print b / 1e6 / t }')"
fi
bench=$(dirname "$driver")/bench/bench_bgzf
if [ -x "$bench" ]; then
  GALVORIN_BGZF_BENCH_BGZF=$bam "$bench" --benchmark_filter=BM_BgzfDecompress --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "Decompress.*(median|mean)" || true
fi

echo "== ReadWriter copy with index beside samtools view -b --write-index"
printf '%-4s %9s %9s %9s %9s %7s %7s %10s %10s %11s %11s\n' t wall_ours wall_peer cpu_ours cpu_peer wall_x cpu_x rss_ours rss_peer size_ours size_peer
for t in "${threads[@]}"; do
  ours=$(best "$driver" -t "$t" -r "$data/ref.fa" -i "$bam" --algo ReadWriter "$work/out.bam")
  if [ "$t" -le 1 ]; then
    peer=$(best samtools view -b --write-index -o "$work/peer.bam##idx##$work/peer.bam.bai" "$bam")
  else
    peer=$(best samtools view -@"$t" -b --write-index -o "$work/peer.bam##idx##$work/peer.bam.bai" "$bam")
  fi
  samtools quickcheck "$work/out.bam" "$work/peer.bam"
  bgzip -t "$work/out.bam"
  if [ "$(samtools view "$work/out.bam" | md5sum)" != "$(samtools view "$work/peer.bam" | md5sum)" ]; then
    echo "records differ at -t $t" >&2
    exit 1
  fi
  read -r wo co ro <<<"$ours"
  read -r wp cp rp <<<"$peer"
  printf '%-4s %9s %9s %9s %9s %7s %7s %9dk %9dk %11d %11d\n' "$t" "$wo" "$wp" "$co" "$cp" \
    "$(ratio "$wo" "$wp")" "$(ratio "$co" "$cp")" "$ro" "$rp" \
    "$(stat -c %s "$work/out.bam")" "$(stat -c %s "$work/peer.bam")"
done
