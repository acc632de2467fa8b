#!/usr/bin/env bash
# compare_bgzf.sh DRIVER [DATADIR [PAIRS]] [-- THREADS...]: BGZF and BAM copy cost of
# the driver beside the field's tools on the same scripts/data/make_bam.sh input.
#
#   inflate  one-thread decompression of reads.bam: `driver` cannot decompress alone,
#            so the figure is bench_readdata BM_BgzfDecompress (in memory) beside
#            `bgzip -dc` (and `libdeflate-gunzip -c` where installed)
#   copy     driver -t N ... --algo ReadWriter out.bam (BAM + BAI) beside
#            samtools view [-@N] -b --write-index, for each N (default 1 2 4 8 all)
#
# Each figure is the best of 3 runs, the copy's alternating with the peer's; CPU is
# user + sys of the same run (GNU time), so the ratios hold on a busy machine better
# than wall time does. Also checks both outputs (quickcheck, bgzip -t, equal records),
# that our record blocks are the same bytes at every thread count, and prints sizes
# and peak RSS.
# Demo-sized input by default (100,000 pairs); PAIRS=1000000 gives the 2 M-read set.
# GENOME=wide spreads the reads over six contigs of 21 Mb in all (10x at 2 M reads):
# at the default 1 Mb shard size that is 22 shards, so -t 8 has work for every
# walker, where the default 1 Mb genome is 3 shards. Use a DATADIR of its own.
set -euo pipefail
driver=$(readlink -f "$1")
shift
here=$(cd "$(dirname "$0")/.." && pwd)
data=/tmp/galvorin-bench-data
pairs=100000
if [ $# -gt 0 ] && [ "$1" != "--" ]; then data=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != "--" ]; then pairs=$1; shift; fi
[ "${1:-}" = "--" ] && shift
threads=("$@")
[ ${#threads[@]} -eq 0 ] && threads=(1 2 4 8 "$(nproc)")
case "${GENOME:-}" in
  "") bash "$here/data/make_bam.sh" "$data" "$pairs" ;;
  wide) bash "$here/data/make_bam.sh" "$data" "$pairs" 7 --lengths 6000000,5000000,4000000,3000000,2000000,1000000 ;;
  *) echo "compare_bgzf.sh: GENOME is wide or unset, not $GENOME" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# once CMD...: prints "wall cpu rss_kb" of one run (GNU time).
once() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    cat "$work/err" >&2
    return 1
  }
  read -r w u s m <"$work/time"
  awk -v w="$w" -v u="$u" -v s="$s" -v m="$m" 'BEGIN { printf "%.3f %.3f %d", w, u + s, m }'
}
# better A B: the "wall cpu rss" line of the two with the lower wall time.
better() {
  if [ -z "$1" ] || awk -v a="${2%% *}" -v b="${1%% *}" 'BEGIN { exit !(a < b) }'; then echo "$2"; else echo "$1"; fi
}
# best CMD...: the fastest of 3 runs.
best() {
  local b="" line
  for _ in 1 2 3; do
    line=$(once "$@") || return 1
    b=$(better "$b" "$line")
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
bench=$(dirname "$driver")/bench/bench_readdata
if [ -x "$bench" ]; then
  GALVORIN_BGZF_BENCH_BGZF=$bam "$bench" --benchmark_filter=BM_BgzfDecompress --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "Decompress.*(median|mean)" || true
fi

echo "== ReadWriter copy with index beside samtools view -b --write-index"
printf '%-4s %9s %9s %9s %9s %7s %7s %10s %10s %11s %11s\n' t wall_ours wall_peer cpu_ours cpu_peer wall_x cpu_x rss_ours rss_peer size_ours size_peer
for t in "${threads[@]}"; do
  peer_threads=()
  [ "$t" -gt 1 ] && peer_threads=(-@"$t")
  # Side by side in alternation, best of 3 each: a busy spell on a shared machine then
  # slows both tools rather than one of them.
  ours="" peer=""
  for _ in 1 2 3; do
    line=$(once "$driver" -t "$t" -r "$data/ref.fa" -i "$bam" --algo ReadWriter "$work/out.bam") || exit 1
    ours=$(better "$ours" "$line")
    line=$(once samtools view "${peer_threads[@]}" -b --write-index \
      -o "$work/peer.bam##idx##$work/peer.bam.bai" "$bam") || exit 1
    peer=$(better "$peer" "$line")
  done
  samtools quickcheck "$work/out.bam" "$work/peer.bam"
  bgzip -t "$work/out.bam"
  if [ "$(samtools view "$work/out.bam" | md5sum)" != "$(samtools view "$work/peer.bam" | md5sum)" ]; then
    echo "records differ at -t $t" >&2
    exit 1
  fi
  # The record blocks must not depend on the thread count (the header holds the
  # command line, so it does).
  body=$(python3 "$here/lib/bgzf_body_md5.py" "$work/out.bam")
  first_body=${first_body:-$body}
  if [ "$body" != "$first_body" ]; then
    echo "record blocks at -t $t differ from those at -t ${threads[0]}" >&2
    exit 1
  fi
  read -r wo co ro <<<"$ours"
  read -r wp cp rp <<<"$peer"
  printf '%-4s %9s %9s %9s %9s %7s %7s %9dk %9dk %11d %11d\n' "$t" "$wo" "$wp" "$co" "$cp" \
    "$(ratio "$wo" "$wp")" "$(ratio "$co" "$cp")" "$ro" "$rp" \
    "$(stat -c %s "$work/out.bam")" "$(stat -c %s "$work/peer.bam")"
done
