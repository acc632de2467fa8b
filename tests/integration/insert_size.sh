#!/usr/bin/env bash
# InsertSizeMetricAlgo through the driver: a hand-written fixture whose file is known
# line by line (first reads, duplicates, secondary, supplementary, unmapped mates, zero
# and unpaired reads left out; a QC-failed read counted; all three orientations; a
# reverse read whose mate starts on its last base; the trim at median + 10 MAD in the
# histogram), identical files at -t 1, -t 8 and small steps, the usage text and the
# refused option.
# Usage: insert_size.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 -c "import random; random.seed(1); s=''.join(random.choice('ACGT') for _ in range(2000)); print('>chr1'); [print(s[i:i+60]) for i in range(0, 2000, 60)]" >small.fa
samtools faidx small.fa
q=IIIIIIIIII; b=ACGTACGTAC
{
  printf '@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:2000\n@RG\tID:g\tSM:s\n'
  while read -r name flag pos mpos tlen; do
    printf '%s\t%s\tchr1\t%s\t60\t10M\t=\t%s\t%s\t%s\t%s\tRG:Z:g\n' "$name" "$flag" "$pos" "$mpos" "$tlen" $b $q
  done <<'READS'
a1 99 100 291 200
a1 147 291 100 -200
a2 99 100 291 200
a2 147 291 100 -200
a3 99 100 291 200
a3 147 291 100 -200
qc 99 100 291 200
qc 659 291 100 -200
b1 99 100 301 210
b1 147 301 100 -210
e1 97 109 100 10
e1 145 100 109 -10
r1 81 100 301 210
r1 161 301 100 -210
r2 81 100 301 210
r2 161 301 100 -210
t1 65 100 391 300
t1 129 391 100 -300
d1 1171 291 100 -200
s1 403 291 100 -200
u1 2195 291 100 -200
m1 153 291 100 -200
z1 147 291 100 0
n1 144 291 100 -200
READS
} | samtools sort -o small.bam - 2>/dev/null
samtools index small.bam

"$driver" -t 2 -r small.fa -i small.bam --algo InsertSizeMetricAlgo is.txt 2>err.txt || { cat err.txt >&2; fail "fixture run"; }
fr_sd=$(python3 -c "import math; v=[10,200,200,200,200]; m=sum(v)/5; print('%f' % math.sqrt(sum((x-m)**2 for x in v)/4))")
T=$'\t'
expected="#GalvorinCommandLine: $driver -t 2 -r small.fa -i small.bam --algo InsertSizeMetricAlgo is.txt
MEDIAN_INSERT_SIZE${T}MEDIAN_ABSOLUTE_DEVIATION${T}MIN_INSERT_SIZE${T}MAX_INSERT_SIZE${T}MEAN_INSERT_SIZE${T}STANDARD_DEVIATION${T}READ_PAIRS${T}PAIR_ORIENTATION${T}WIDTH_OF_10_PERCENT${T}WIDTH_OF_20_PERCENT${T}WIDTH_OF_30_PERCENT${T}WIDTH_OF_40_PERCENT${T}WIDTH_OF_50_PERCENT${T}WIDTH_OF_60_PERCENT${T}WIDTH_OF_70_PERCENT${T}WIDTH_OF_80_PERCENT${T}WIDTH_OF_90_PERCENT${T}WIDTH_OF_99_PERCENT
200.000000${T}0.000000${T}10${T}210${T}162.000000${T}${fr_sd}${T}6${T}FR${T}1${T}1${T}1${T}1${T}1${T}1${T}21${T}21${T}381${T}381
300.000000${T}0.000000${T}300${T}300${T}300.000000${T}nan${T}1${T}TANDEM${T}1${T}1${T}1${T}1${T}1${T}1${T}1${T}1${T}1${T}1
210.000000${T}0.000000${T}210${T}210${T}210.000000${T}0.000000${T}2${T}RF${T}1${T}1${T}1${T}1${T}1${T}1${T}1${T}1${T}1${T}1

insert_size${T}All_Reads.fr_count${T}All_Reads.tandem_count${T}All_Reads.rf_count
10${T}1${T}0${T}0
200${T}4${T}0${T}0
210${T}0${T}0${T}2
300${T}0${T}1${T}0
"
diff <(printf '%s\n' "$expected") <(sed 's/\t-nan\t/\tnan\t/' is.txt) || fail "fixture file differs (expected < > got)"

# --- no pairs: both titles, no rows
samtools view -b -o none.bam <(samtools view -h small.bam | awk '/^@/ || $2 < 128') && samtools index none.bam
"$driver" -r small.fa -i none.bam --algo InsertSizeMetricAlgo none.txt 2>/dev/null || fail "run without pairs"
[ "$(sed -n '3p;4p;5p' none.txt | cat -A)" = "\$
insert_size\$
\$" ] || fail "file without pairs: $(cat -A none.txt)"

# --- the same file however the genome is cut
bash "$src/scripts/data/make_bam.sh" data 4000 5 >/dev/null
for run in "t8:-t 8" "t1:-t 1" "tp:-t 8 --traverse_param 10000/100"; do
  "$driver" ${run#*:} -r data/ref.fa -i data/reads.bam --algo InsertSizeMetricAlgo ${run%%:*}.txt 2>/dev/null || fail "run ${run#*:}"
done
[ "$(awk 'NR==3{print $8}' t8.txt)" = FR ] || fail "generated set: no FR row"
cmp <(tail -n +2 t8.txt) <(tail -n +2 t1.txt) || fail "-t 1 and -t 8 differ"
cmp <(tail -n +2 t8.txt) <(tail -n +2 tp.txt) || fail "--traverse_param 10000/100 differs"

# --- usage and refused option
"$driver" --help algo InsertSizeMetricAlgo >help.txt 2>&1 || true
grep -q $'^\t\t  --algo InsertSizeMetricAlgo is_metrics$' help.txt || fail "usage: $(cat -A help.txt)"
! grep -q 'Options for' help.txt || fail "empty option set printed a heading"
set +e; "$driver" -r small.fa -i small.bam --algo InsertSizeMetricAlgo --x o.txt 2>o.err; st=$?; set -e
[ $st = 1 ] && grep -q 'InsertSizeMetricAlgo: unknown option' o.err || fail "--x: status $st, $(cat o.err)"
[ ! -e o.txt ] || fail "refused run left its output"
echo OK
