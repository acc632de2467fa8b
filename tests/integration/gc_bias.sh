#!/usr/bin/env bash
# GCBias through the driver on a hand-made reference whose window values are known:
# the windows counted (none at position 0, none from L - 100 on, none on a contig of
# 101 bases), the lookup of forward reads at pos + 1 and of reverse reads at
# end - 100, a forward one-base read on a step's last base, duplicates left out of the
# UNIQUE twin, the two headed files, the same tables at -t 1, -t 8 and 100-base steps,
# windows of an --interval run, windows of read-less contigs, and the refused command
# lines.
# Usage: gc_bias.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

# c1 (300): A x150, G x33, A x67, G x50. Counted windows start at 1..199:
#   GC 0 at 1..50; GC 1..32 at 51..82; GC 33 at 83..183 (101); GC 34..49 at 184..199.
python3 -c "print('>c1'); print('A'*150 + 'G'*33 + 'A'*67 + 'G'*50); print('>c3'); print('G'*101)" >ref.fa
samtools faidx ref.fa
{
  printf '@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:300\n@SQ\tSN:c3\tLN:101\n@RG\tID:g1\tSM:s1\tLB:l1\n'
  while read -r name flag contig pos cigar; do
    n=${cigar%M}
    printf '%s\t%s\t%s\t%s\t60\t%s\t*\t0\t0\t%s\t%s\tRG:Z:g1\n' "$name" "$flag" "$contig" "$pos" "$cigar" \
      "$(printf 'A%.0s' $(seq "$n"))" "$(printf 'I%.0s' $(seq "$n"))"
  done <<'READS'
f41 0 c1 42 10M
f81 0 c1 82 10M
f82 0 c1 83 10M
rev_early 16 c1 51 10M
rev199 16 c1 290 10M
rev200 16 c1 291 10M
dup81 1024 c1 82 10M
unm 4 c1 101 10M
one99 0 c1 100 1M
short 0 c3 11 10M
READS
} | samtools sort -o in.bam - 2>/dev/null
samtools index in.bam

run() {  # prefix, driver options...
  local p=$1; shift
  "$driver" "$@" -r ref.fa -i in.bam --algo GCBias --summary "$p.sum" --also_ignore_duplicates "$p.gc" 2>"$p.err" \
    || { cat "$p.err" >&2; fail "driver $*"; }
}
run t2 -t 2
# Detail rows with windows: level, reads used, GC, windows, read starts.
got=$(awk -F'\t' 'NR > 2 && NF > 1 && ($3 == 0 || $3 == 1 || $3 == 32 || $3 == 33 || $3 == 49) {print $1 "|" $2 "|" $3 "|" $4 "|" $5}' t2.gc)
expected="All Reads|ALL|0|50|3
All Reads|ALL|1|1|0
All Reads|ALL|32|1|2
All Reads|ALL|33|101|2
All Reads|ALL|49|1|1
All Reads|UNIQUE|0|50|3
All Reads|UNIQUE|1|1|0
All Reads|UNIQUE|32|1|1
All Reads|UNIQUE|33|101|2
All Reads|UNIQUE|49|1|1"
[ "$got" = "$expected" ] || fail "detail rows:
$got"
[ "$(awk -F'\t' 'NR > 2 && NF > 1 && $1 == "All Reads" && $2 == "ALL" {w += $4; n++} END {print n, w}' t2.gc)" = "50 199" ] \
  || fail "windows: $(awk -F'\t' 'NR > 2 && NF > 1 && $2 == "ALL" {w += $4; n++} END {print n, w}' t2.gc)"
# Summary: every read but the unmapped one is aligned; the duplicate leaves the twin.
[ "$(awk -F'\t' 'NR > 2 && NF > 1 {print $1 "|" $2 "|" $3 "|" $4 "|" $5}' t2.sum)" = "All Reads|ALL|100|10|9
All Reads|UNIQUE|100|9|8" ] || fail "summary: $(cat t2.sum)"
header="#GalvorinCommandLine: $driver -t 2 -r ref.fa -i in.bam --algo GCBias --summary t2.sum --also_ignore_duplicates t2.gc"
[ "$(head -1 t2.gc)" = "$header" ] && [ "$(head -1 t2.sum)" = "$header" ] || fail "headers: $(head -1 t2.gc)"
[ -z "$(tail -1 t2.gc)" ] && [ -z "$(tail -1 t2.sum)" ] || fail "tables not closed by an empty line"
[ "$(sed -n 2p t2.gc | tail -c 2 | od -An -c | tr -d ' \n')" = '\t\n' ] || fail "detail title ends without a tab"

# --- the same tables however the genome is cut (100-base steps roll the windows on)
run t1 -t 1
run tp -t 8 --traverse_param 10000/100
for p in t1 tp; do
  cmp <(tail -n +2 t2.gc) <(tail -n +2 $p.gc) || fail "$p detail differs"
  cmp <(tail -n +2 t2.sum) <(tail -n +2 $p.sum) || fail "$p summary differs"
done
# --- only windows starting in a traversed shard: 1..99 of the first 100 bases; the
# reads starting there keep their lookups (one99's window at 100 included)
"$driver" -r ref.fa -i in.bam --interval c1:1-100 --algo GCBias --summary iv.sum iv.gc 2>iv.err || fail "interval run"
[ "$(awk -F'\t' 'NR > 2 && NF > 1 {w += $4; r += $5} END {print w, r}' iv.gc)" = "99 5" ] \
  || fail "interval: $(awk -F'\t' 'NR > 2 && NF > 1 {w += $4; r += $5} END {print w, r}' iv.gc)"
[ "$(awk -F'\t' 'NR > 2 && $3 == 33 {print $5}' iv.gc)" = 2 ] || fail "interval: GC 33 read starts"

# --- read-less contigs count their windows too, first and last in the reference and
# beside the one with reads, however many shards each walker takes: 199 windows on
# every 300-base contig (the engines keep the counts of read-less shards themselves)
python3 -c "
import random
rng = random.Random(3)
print('>s0'); print(''.join(rng.choice('ACGT') for _ in range(300)))
print('>c1'); print('A'*150 + 'G'*33 + 'A'*67 + 'G'*50)
for k in range(1, 40): print('>s%d' % k); print(''.join(rng.choice('ACGT') for _ in range(300)))
" >many.fa
samtools faidx many.fa
samtools view -h in.bam | awk -v OFS='\t' 'NR == 1 { print; while ((getline l < "many.fa.fai") > 0) { split(l, f, "\t"); print "@SQ", "SN:" f[1], "LN:" f[2] } next }
  /^@SQ/ || $3 == "c3" { next } { print }' | samtools view -b -o many.bam - && samtools index many.bam
for r in "m1:-t 1" "m4:-t 4" "mp:-t 8 --traverse_param 100/100"; do
  "$driver" ${r#*:} -r many.fa -i many.bam --algo GCBias --summary ${r%%:*}.sum ${r%%:*}.gc 2>${r%%:*}.err ||
    { cat ${r%%:*}.err >&2; fail "read-less contigs run ${r#*:}"; }
  [ "$(awk -F'\t' 'NR > 2 && NF > 1 && $2 == "ALL" {w += $4} END {print w}' ${r%%:*}.gc)" = $((199 * 41)) ] ||
    fail "read-less contigs ${r#*:}: windows $(awk -F'\t' 'NR > 2 && NF > 1 && $2 == "ALL" {w += $4} END {print w}' ${r%%:*}.gc)"
done
for p in m4 mp; do
  cmp <(tail -n +2 m1.gc) <(tail -n +2 $p.gc) || fail "read-less contigs: $p detail differs"
  cmp <(tail -n +2 m1.sum) <(tail -n +2 $p.sum) || fail "read-less contigs: $p summary differs"
done

bash "$src/scripts/data/make_bam.sh" data 4000 5 >/dev/null
for r in "g8:-t 8" "g1:-t 1" "gp:-t 8 --traverse_param 10000/100"; do
  "$driver" ${r#*:} -r data/ref.fa -i data/reads.bam --algo GCBias --summary ${r%%:*}.sum --accum_level SAMPLE,LIBRARY \
    ${r%%:*}.gc 2>/dev/null || fail "generated run ${r#*:}"
done
[ "$(awk 'NR > 2 && NF > 1' g8.gc | wc -l)" -gt 20 ] || fail "generated set: few detail rows"
for p in g1 gp; do
  cmp <(tail -n +2 g8.gc) <(tail -n +2 $p.gc) || fail "generated $p detail differs"
  cmp <(tail -n +2 g8.sum) <(tail -n +2 $p.sum) || fail "generated $p summary differs"
done

# --- refused command lines: status 1, the message, no output left behind
while IFS='|' read -r args message; do
  set +e; "$driver" -r ref.fa -i in.bam --algo GCBias $args 2>o.err; st=$?; set -e
  [ $st = 1 ] && grep -qF -- "$message" o.err || fail "$args: status $st, $(cat o.err)"
  [ ! -e o.gc ] && [ ! -e o.sum ] || fail "$args left an output"
done <<'CASES'
--summary o.sum --x o.gc|GCBias: invalid option ?
--summary o.sum|GCBias: missing output file
o.gc|GCBias: missing option --summary
CASES
"$driver" --help algo GCBias >help.txt 2>&1 || true
grep -q -- '--algo GCBias --summary gc_summary.txt gc_metrics.txt' help.txt && grep -q -- '--also_ignore_duplicates' help.txt \
  || fail "usage: $(cat help.txt)"
echo OK
