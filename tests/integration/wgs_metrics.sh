#!/usr/bin/env bash
# WgsMetricsAlgo through the driver on a hand-written fixture whose file is known line
# by line: overlapping mates counted once, a duplicate pair, a low-mapping-quality
# duplicate counted under mapping quality only, an unpaired read and one whose mate is
# unmapped, a read over an N run (only its real-base positions count), low base
# qualities and a no-call, and secondary, QC-failed and unmapped records that change
# nothing; the cap (default and 1) with its histogram table; the same file at -t 1,
# -t 8 and small steps on a generated set, an --interval run, and the refused command
# lines; every count of a seeded set of odd reads beside wgs_counts_oracle.py. When
# Picard is installed, its CollectWgsMetrics must agree on the fixture.
# Usage: wgs_metrics.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 -c "
import random
random.seed(3)
s = ''.join(random.choice('ACGT') for _ in range(100))
print('>c1'); print(s[:40] + 'N' * 10 + s[50:])" >ref.fa
samtools faidx ref.fa
seq1=$(sed -n 2p ref.fa)
{
  printf '@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:100\n@RG\tID:g\tSM:s\tLB:l\n'
  # name flag pos mapq mate-pos tlen bases quals ("-": the reference's bases, all I)
  while read -r name flag pos mapq mpos tlen seq qual; do
    [ "$seq" = - ] && seq=$(echo "$seq1" | cut -c"$pos-$((pos + 9))" | tr N A)
    [ "$qual" = - ] && qual=IIIIIIIIII
    printf '%s\t%s\tc1\t%s\t%s\t10M\t=\t%s\t%s\t%s\t%s\tRG:Z:g\n' "$name" "$flag" "$pos" "$mapq" "$mpos" "$tlen" "$seq" "$qual"
  done <<'READS'
p1 99 1 60 6 15 - -
p1 147 6 60 1 -15 - -
dup 1123 21 60 31 20 - -
dup 1171 31 60 21 -20 - -
lowmq 1123 21 10 31 20 - -
lowmq 147 31 60 21 -20 - -
single 0 51 60 0 0 - -
mateless 73 61 60 61 0 - -
nrun 99 36 60 56 30 - -
nrun 147 56 60 36 -30 - -
lowq 99 71 60 81 20 - IIIII+++##
lowq 147 81 60 71 -20 ACGTNACGTA -
second 355 1 60 6 15 - -
qcfail 611 1 60 6 15 - -
READS
  printf 'unmapped\t4\tc1\t90\t0\t*\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g\n'
} | samtools sort -o in.bam - 2>/dev/null
samtools index in.bam

"$driver" -t 2 -r ref.fa -i in.bam --algo WgsMetricsAlgo --base_qual_histogram true wgs.txt 2>err.txt \
  || { cat err.txt >&2; fail "fixture run"; }
[ "$(head -1 wgs.txt)" = "#GalvorinCommandLine: $driver -t 2 -r ref.fa -i in.bam --algo WgsMetricsAlgo --base_qual_histogram true wgs.txt" ] \
  || fail "header: $(head -1 wgs.txt)"
# Depths: 1 at 1-15 (the mates' overlap 6-10 once), 31-35, 56-65, 71-75, 81-90 but the
# no-call at 85; 2 at 36-40; N at 41-50. Excluded: mapping quality 10, duplicates 20,
# unpaired 20, base quality 3 + 2 + 1, overlap 5, of 54 + 61 bases.
printf -v expected '%s\t' 90 0.6 0.59587 1 1 0.086957 0.17391 0.17391 0.052174 0.043478 0 0.53043 0.54444 0 0 0 0 0 0 0 0 0 0 0 0 0
[ "$(sed -n 3p wgs.txt | cut -f1-26)" = "${expected%$'\t'}" ] || fail "summary: $(sed -n 3p wgs.txt)"
[ "$(sed -n 3p wgs.txt | awk -F'\t' '{print NF, $NF == "", ($27 > 0 && $27 < 1)}')" = "29 1 1" ] \
  || fail "summary line: 28 tab-ended fields, a sensitivity in (0, 1): $(sed -n 3p wgs.txt)"
[ -z "$(sed -n 4p wgs.txt)" ] && [ "$(sed -n 5p wgs.txt)" = $'coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t' ] \
  || fail "histogram title: $(sed -n 4,5p wgs.txt)"
# Histogram: every depth 0..250; the unfiltered pileup holds 3 bases of quality 10 and
# 60 of quality 40 (the overlap twice, the no-call too, not the two of quality 2).
[ "$(wc -l <wgs.txt)" = $((5 + 251)) ] && [ -n "$(tail -c 2 wgs.txt | tr -d '\n')" ] || fail "histogram lines / empty line at the end"
[ "$(awk -F'\t' 'NR > 5 && ($2 > 0 || $3 > 0)' wgs.txt | tr '\t\n' ' |')" = "0 41 0|1 44 0|2 5 0|10 0 3|40 0 60|" ] \
  || fail "histogram: $(awk -F'\t' 'NR > 5 && ($2 > 0 || $3 > 0)' wgs.txt)"

# Cap 1: the depth-2 positions count once and 5 bases go to PCT_EXC_CAPPED; the
# unfiltered pileup keeps one base at the overlap positions.
"$driver" -r ref.fa -i in.bam --algo WgsMetricsAlgo --coverage_cap 1 --base_qual_histogram true cap.txt 2>/dev/null || fail "cap run"
[ "$(sed -n 3p cap.txt | cut -f2,11,12)" = $'0.54444\t0.043478\t0.57391' ] || fail "capped: $(sed -n 3p cap.txt)"
[ "$(tail -n +6 cap.txt | tr '\t\n' ' |')" = "0 41 0|1 49 0|" ] || fail "capped histogram: $(tail -n +6 cap.txt)"
# Without the switch no quality column; unpaired reads counted with include_unpaired.
"$driver" -r ref.fa -i in.bam --algo WgsMetricsAlgo --include_unpaired true --min_map_qual 0 --sample_size 0 un.txt 2>/dev/null \
  || fail "unpaired run"
[ "$(sed -n 5p un.txt)" = $'coverage\thigh_quality_coverage_count\t' ] && [ "$(sed -n 6p un.txt | awk -F'\t' '{print NF}')" = 2 ] \
  || fail "no quality column: $(sed -n 5,6p un.txt)"
# MAPQ 0 lets the low-quality duplicate through to the duplicate test (30 bases); sample size 0
# gives sensitivity 0 and Q -0.
[ "$(sed -n 3p un.txt | cut -f6,7,8,27,28)" = $'0\t0.26087\t0\t0\t-0' ] || fail "include_unpaired: $(sed -n 3p un.txt)"

# An empty argument is shown as nothing after its blank; as a number it reads 0.
"$driver" -r ref.fa -i in.bam --algo WgsMetricsAlgo --sample_size '' e.txt 2>/dev/null || fail "empty argument"
[ "$(head -1 e.txt)" = "#GalvorinCommandLine: $driver -r ref.fa -i in.bam --algo WgsMetricsAlgo --sample_size  e.txt" ] \
  && [ "$(sed -n 3p e.txt | cut -f27,28)" = $'0\t-0' ] || fail "empty argument: $(head -3 e.txt)"

if command -v picard-tools >/dev/null 2>&1; then
  samtools dict ref.fa >ref.dict 2>/dev/null
  picard-tools CollectWgsMetrics R=ref.fa I=in.bam O=picard.txt INCLUDE_BQ_HISTOGRAM=true >/dev/null 2>&1 || fail "Picard run"
  python3 - wgs.txt picard.txt <<'PY' || fail "Picard disagrees on the fixture"
import sys
def table(path):
    lines = [l.rstrip('\n') for l in open(path)]
    k = next(i for i, l in enumerate(lines) if l.startswith('GENOME_TERRITORY'))
    head = lines[k].rstrip('\t').split('\t')
    row = dict(zip(head, lines[k + 1].rstrip('\t').split('\t')))
    h = next(i for i, l in enumerate(lines) if l.startswith('coverage'))
    return row, [l.split('\t') for l in lines[h + 1:] if l.strip()]
(ours, oh), (theirs, th) = table(sys.argv[1]), table(sys.argv[2])
bad = [c for c in ours if c in theirs and abs(float(ours[c]) - float(theirs[c])) > 1e-4 * max(1, abs(float(theirs[c])))]
bad += ['histogram'] if oh != th else []
print(' '.join(bad)) if bad else None
sys.exit(1 if bad else 0)
PY
fi

# --- the same file however the genome is cut
bash "$src/scripts/data/make_bam.sh" data 6000 7 >/dev/null
for r in "g8:-t 8" "g1:-t 1" "gp:-t 8 --traverse_param 10000/100"; do
  "$driver" ${r#*:} -r data/ref.fa -i data/reads.bam --algo WgsMetricsAlgo --base_qual_histogram true ${r%%:*}.txt 2>/dev/null \
    || fail "generated run ${r#*:}"
done
awk -F'\t' 'NR == 3 && $1 > 100000 && $2 > 1 {ok = 1} END {exit !ok}' g8.txt || fail "generated set: $(sed -n 3p g8.txt)"
for p in g1 gp; do cmp <(tail -n +2 g8.txt) <(tail -n +2 $p.txt) || fail "generated $p differs"; done
# Two intervals on one contig, the second starting inside reads of the first: each
# read's excluded bases count once.
"$driver" -r ref.fa -i in.bam --interval c1:1-25 --interval c1:26-100 --algo WgsMetricsAlgo iv.txt 2>/dev/null || fail "interval run"
cmp <(tail -n +3 wgs.txt | head -1 | cut -f1-26) <(tail -n +3 iv.txt | head -1 | cut -f1-26) || fail "intervals: $(sed -n 3p iv.txt)"

# One interval starting inside reads: those that start before it are judged by its
# first step with their whole aligned length (the low-mapping-quality duplicate at 21
# under PCT_EXC_MAPQ, 10 bases; the duplicate pair at 21 and 31 under PCT_EXC_DUPE,
# 20 bases), so the two fractions stay in the ratio 1 : 2.
"$driver" -r ref.fa -i in.bam --interval c1:25-100 --algo WgsMetricsAlgo iv1.txt 2>/dev/null || fail "one-interval run"
sed -n 3p iv1.txt | awk -F'\t' '{exit !($1 == 66 && $6 > 0 && ($7 - 2 * $6) ^ 2 < 1e-8)}' || fail "interval inside reads: $(sed -n 3p iv1.txt)"

# Mates whose overlap holds a low-quality base, and a supplementary alignment of the
# first read that overlaps the second: the low base counts under PCT_EXC_BASEQ and not
# as overlap, the supplementary groups with its name. Depth 1 at 1-20; 29 good bases,
# so 9 overlapping (7-10 and 11-15) and 1 low, of 20 + 10 bases.
{
  printf '@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:100\n@RG\tID:g\tSM:s\tLB:l\n'
  printf 'q\t99\tc1\t1\t60\t10M\t=\t6\t15\t%s\tIIIIIIIIII\tRG:Z:g\n' "$(echo "$seq1" | cut -c1-10)"
  printf 'q\t147\tc1\t6\t60\t10M\t=\t1\t-15\t%s\t+IIIIIIIII\tRG:Z:g\n' "$(echo "$seq1" | cut -c6-15)"
  printf 'q\t2147\tc1\t11\t60\t10M\t=\t6\t0\t%s\tIIIIIIIIII\tRG:Z:g\n' "$(echo "$seq1" | cut -c11-20)"
} | samtools sort -o ov.bam - 2>/dev/null
samtools index ov.bam
"$driver" -r ref.fa -i ov.bam --algo WgsMetricsAlgo ov.txt 2>/dev/null || fail "overlap run"
printf -v expected '%s\t' 90 0.22222 0.41807 0 0 0 0 0 0.033333 0.3 0 0.33333 0.22222
[ "$(sed -n 3p ov.txt | cut -f1-13)" = "${expected%$'\t'}" ] || fail "overlap fixture: $(sed -n 3p ov.txt)"

# --- every count beside the reads worked out position by position (the oracle), on
# seeded reads of every shape the counting meets, at two step sizes and thread counts
python3 "$src/tests/integration/wgs_counts_oracle.py" make oracle
samtools sort -o oracle/m.bam oracle/m.sam 2>/dev/null && samtools index oracle/m.bam && samtools faidx oracle/m.fa
for r in "-t 2" "-t 3 --traverse_param 700/100"; do
  "$driver" $r -r oracle/m.fa -i oracle/m.bam --algo WgsMetricsAlgo --base_qual_histogram true oracle.txt 2>o.err \
    || fail "oracle set $r: $(cat o.err)"
  python3 "$src/tests/integration/wgs_counts_oracle.py" check oracle/m.sam oracle/m.fa oracle.txt 250 >o.err \
    || fail "oracle set $r: $(cat o.err)"
done

# --- refused command lines: status 1, the message, no output left behind
while IFS='|' read -r args message; do
  set +e; "$driver" -r ref.fa -i in.bam --algo WgsMetricsAlgo $args 2>o.err; st=$?; set -e
  [ $st = 1 ] && grep -qF -- "$message" o.err || fail "$args: status $st, $(cat o.err)"
  [ ! -e o.txt ] || fail "$args left an output"
done <<'CASES'
--coverage_cap 0 o.txt|WgsMetricsAlgo: coverage_cap should be a positive number
--include_unpaired TRUE o.txt|WgsMetricsAlgo: set true or false for argument include_unpaired
--base_qual_histogram yes o.txt|WgsMetricsAlgo: set true or false for argument base_qual_histogram
--bogus 1 o.txt|WgsMetricsAlgo: invalid option?
|WgsMetricsAlgo: missing output file
o.txt extra|WgsMetricsAlgo: extra argument after output
CASES
set +e; "$driver" -t 2 --shard 1/2 -r ref.fa -i in.bam --algo WgsMetricsAlgo o.txt 2>o.err; st=$?; set -e
[ $st != 0 ] && grep -q 'does not support' o.err && [ ! -e o.txt ] || fail "--shard: $st $(cat o.err)"
set +e; "$driver" -i in.bam --algo WgsMetricsAlgo o.txt 2>o.err; st=$?; set -e
[ $st = 1 ] && grep -qF "Missing reference" o.err || fail "no reference: $st $(cat o.err)"
"$driver" --help algo WgsMetricsAlgo >help.txt 2>&1 || true
grep -qF -- 'coverage_cap ' help.txt && grep -qF 'wgs_metrics.txt' help.txt || fail "usage: $(cat help.txt)"
echo OK
