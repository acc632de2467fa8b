#!/usr/bin/env bash
# The read metrics algorithms run through the driver: the file layout (header line,
# title and row endings, empty lines), the recorded command line, thread-count and
# step-size independence, the refused --shard run, usage texts, and a hand-written
# fixture whose counts are known (unplaced, QC-fail, secondary, supplementary reads,
# a read without qualities, a read running past the contig end).
# Usage: read_metrics.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

fail() { echo "FAIL: $*" >&2; exit 1; }
all_five() {  # prefix, driver options...
  local p=$1; shift
  "$driver" "$@" --algo AlignmentStat "$p.aln" --algo MeanQualityByCycle "$p.mq" --algo QualDistribution "$p.qd" \
    --algo BaseDistributionByCycle "$p.bd" --algo QualityYield "$p.qy" 2>"$p.err" || { cat "$p.err" >&2; fail "driver $*"; }
}

bash "$src/scripts/data/make_bam.sh" data 4000 5 >/dev/null
ref=data/ref.fa
in=data/reads.bam

# --- identical tables however the genome is cut (the command-line line aside)
all_five t8 -t 8 -r $ref -i $in
all_five t1 -t 1 -r $ref -i $in
all_five tp -t 8 -r $ref -i $in --traverse_param 10000/100
for k in aln mq qd bd qy; do
  cmp <(tail -n +2 t8.$k) <(tail -n +2 t1.$k) || fail "$k: -t 1 and -t 8 differ"
  cmp <(tail -n +2 t8.$k) <(tail -n +2 tp.$k) || fail "$k: --traverse_param 10000/100 differs"
  [ "$(head -1 t8.$k)" = "#GalvorinCommandLine: $driver -t 8 -r $ref -i $in --algo $(grep -o -- "--algo [A-Za-z]* t8.$k" <<<"--algo AlignmentStat t8.aln --algo MeanQualityByCycle t8.mq --algo QualDistribution t8.qd --algo BaseDistributionByCycle t8.bd --algo QualityYield t8.qy" | cut -d' ' -f2-)" ] \
    || fail "$k header: $(head -1 t8.$k)"
done
# Every read once: the yield's read count is the BAM's primary+secondary+supplementary
# minus the two kinds the defaults leave out.
[ "$(awk 'NR==3{print $1}' t8.qy)" = "$(samtools view -c -F 0x900 $in)" ] || fail "QualityYield TOTAL_READS"
[ "$(awk -F'\t' '$1=="PAIR"{print $2}' t8.aln)" = "$(samtools view -c -F 0x900 -f 1 $in)" ] || fail "AlignmentStat PAIR TOTAL_READS"

# --- layout: title lines end with a tab where the tables say so; endings of mq and qd
[ "$(sed -n 2p t8.mq)" = "$(printf 'CYCLE\tMEAN_QUALITY\t')" ] || fail "mq title"
[ "$(sed -n 2p t8.qd)" = "$(printf 'QUALITY\tCOUNT_OF_Q\t')" ] || fail "qd title"
[ "$(sed -n 2p t8.bd)" = "$(printf 'READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N')" ] || fail "bd title"
for k in mq qd; do
  [ "$(tail -c 5 t8.$k | od -An -c | tr -d ' ')" = '\t\n\n\n\n' ] || fail "$k: last row then three line ends"
done
for k in aln bd qy; do
  [ "$(tail -c 2 t8.$k | od -An -c | tr -d ' ')" = '\n\n' ] || fail "$k: one empty line closes the table"
done
[ "$(sed -n 3p t8.qy | tail -c 2 | od -An -c | tr -d ' ')" = '\t\n' ] || fail "qy row ends with a tab"

# --- a hand-written fixture with known counts
cat > small.fa <<'FA'
>c1
ACGTACGTACGTACGTACGTCCCCCCCCCC
FA
samtools faidx small.fa
cat > small.sam <<'SAM'
@HD	VN:1.6	SO:coordinate
@SQ	SN:c1	LN:30
@RG	ID:g	SM:s
p1	99	c1	1	60	10M	=	5	14	ACGTACGTAC	IIIIIIIIII	RG:Z:g
f1	512	c1	3	60	5M	*	0	0	GTACG	IIIII	RG:Z:g
s1	256	c1	3	60	5M	*	0	0	GTACG	IIIII	RG:Z:g
x1	2048	c1	3	60	5M	*	0	0	GTACG	IIIII	RG:Z:g
p1	147	c1	5	60	10M	=	1	-14	ACGTACGTAC	IIIIIIIIII	RG:Z:g
nq	0	c1	11	60	6M	*	0	0	ACGTAC	*	RG:Z:g
end	0	c1	21	60	15M	*	0	0	CCCCCCCCCCAAAAA	IIIIIIIIIIIIIII	RG:Z:g
u1	4	*	0	0	*	*	0	0	AATGATACGGCGACCACCGA	IIIIIIIIIIIIIIIIIIII	RG:Z:g
SAM
samtools view -b -o small.bam small.sam 2>/dev/null
samtools index small.bam
"$driver" -t 2 -r small.fa -i small.bam --algo AlignmentStat --adapter_seq '' s.aln --algo QualityYield s.qy \
  --algo QualDistribution s.qd --algo MeanQualityByCycle s.mq 2>s.err || { cat s.err >&2; fail "fixture run"; }
grep -q -- "--algo AlignmentStat --adapter_seq '' s.aln\$" s.aln || fail "AlignmentStat shows an empty argument as ''"
# Rows printed: pairs exist and so do unpaired reads.
[ "$(awk -F'\t' 'NR>2 && NF>1{printf "%s,", $1}' s.aln)" = "FIRST_OF_PAIR,SECOND_OF_PAIR,PAIR,UNPAIRED," ] || fail "aln rows"
# UNPAIRED: f1 (QC fail), nq, end, u1 = 4 reads, 3 PF, 2 aligned; "end" runs 5 bases past
# the contig end: 5 mismatches; the adapter list is empty.
unp=$(awk -F'\t' '$1=="UNPAIRED"' s.aln)
col() { awk -F'\t' -v c="$1" '{print $c}' <<<"$unp"; }
[ "$(col 2),$(col 3),$(col 6)" = "4,3,2" ] || fail "UNPAIRED counts: $unp"
[ "$(col 8)" = 21 ] || fail "UNPAIRED aligned bases: $(col 8)"
[ "$(col 22)" = 0.000000 ] || fail "empty adapter list: PCT_ADAPTER $(col 22)"
# Yield: 5 primary reads with qualities ('I' = 40) and one without; u1 is unplaced.
[ "$(sed -n 3p s.qy)" = "$(printf '6\t5\t11\t66\t61\t60\t55\t60\t55\t120\t110\t')" ] || fail "yield: $(sed -n 3p s.qy)"
[ "$(sed -n 3p s.qd)" = "$(printf '40\t55\t')" ] || fail "quality distribution: $(sed -n 3,9p s.qd)"
# Mean quality: cycles 1..20 from first-of-pair and unpaired reads, then the
# second-of-pair block from 21; no quality came from the read without them.
[ "$(sed -n 3p s.mq)" = "$(printf '1\t40.000000\t')" ] || fail "mq cycle 1"
[ "$(awk -F'\t' '$1==21{print $2}' s.mq)" = 40.000000 ] || fail "second-of-pair cycles start after the longest read"

# --- refused and failed runs leave no file
set +e
"$driver" -r small.fa -i small.bam --shard 1/2 --algo AlignmentStat sh.aln 2>sh.err; st=$?
set -e
[ $st = 1 ] || fail "--shard status $st (a set-up error)"
grep -q '^Algo AlignmentStat does not support sharded traversal mode$' sh.err || fail "--shard message"
[ ! -e sh.aln ] || fail "--shard run left its output"
for a in "MeanQualityByCycle --x" "QualDistribution --pf_reads_only true" ; do
  set +e; "$driver" -r small.fa -i small.bam --algo $a o.txt 2>o.err; st=$?; set -e
  [ $st = 1 ] && grep -q "${a%% *}: unknown option" o.err || fail "$a: status $st, $(cat o.err)"
  [ ! -e o.txt ] || fail "$a left its output"
done
set +e; "$driver" -r small.fa -i small.bam --algo BaseDistributionByCycle --aligned_reads_only TRUE o.txt 2>o.err; st=$?; set -e
[ $st = 1 ] && grep -q 'BaseDistributionByCycle: set true or false for argument aligned_reads_only' o.err || fail "TRUE refused"
set +e; "$driver" -i small.bam --algo QualityYield o.txt 2>o.err; st=$?; set -e
[ $st = 1 ] && grep -q 'Error: QualityYield: Missing reference' o.err || fail "missing reference: $(cat o.err)"

# --- usage: an empty option set prints no heading
"$driver" --help algo MeanQualityByCycle >help.txt 2>&1 || true
grep -q 'mq_metrics.txt' help.txt || fail "MeanQualityByCycle usage"
! grep -q 'Options for' help.txt || fail "empty option set printed a heading"
"$driver" --help algo QualityYield >help.txt 2>&1 || true
grep -q -- '--include_supplementary' help.txt || fail "QualityYield option help"
echo "read metrics: ok"
