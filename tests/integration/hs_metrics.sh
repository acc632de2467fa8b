#!/usr/bin/env bash
# HsMetricAlgo through the driver: a hand-written capture fixture whose summary
# columns and histogram rows are known (overlapping mates clipped, a duplicate pair in
# the bait counts only, near and off-bait reads, low mapping quality, QC-failed,
# secondary and unplaced reads, merged targets, BAIT_SET from a name with two dots);
# one list serving as both; coverage_cap; a target past its contig's end (GC of the
# part inside, territory as listed); identical files at -t 1, -t 8 and small
# steps; HS_LIBRARY_SIZE beside an independent root of the Lander-Waterman equation
# (scipy brentq, pairs counted with pysam); the usage text and every refused command
# line with its message.
# Usage: hs_metrics.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 -c "
import random; random.seed(3)
for name, n in (('chr1', 5000), ('chr2', 3000)):
    s = ''.join(random.choice('ACGT') for _ in range(n)); print('>' + name); [print(s[i:i+60]) for i in range(0, n, 60)]" >ref.fa
samtools faidx ref.fa
H=$'@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:3000'
# Targets [1000, 1100) and [1089, 1200) join into [1000, 1200); [3000, 3100).
printf '%s\nchr1\t1001\t1100\t+\tt1\nchr1\t1090\t1200\t+\tt2\nchr1\t3001\t3100\t+\tt3\n' "$H" >targets.interval_list
printf '%s\nchr1\t951\t1250\t+\tb1\nchr1\t2951\t3150\t+\tb2\n' "$H" >my.baits.interval_list
b=$(printf 'ACGT%.0s' $(seq 13) | cut -c1-50); q=$(printf 'I%.0s' $(seq 50))
{
  printf '@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:3000\n@RG\tID:g\tSM:s\n'
  while read -r name flag contig pos mapq mcontig mpos; do
    cigar=50M; [ "$contig" = '*' ] && cigar='*'
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t0\t%s\t%s\tRG:Z:g\n' "$name" "$flag" "$contig" "$pos" "$mapq" "$cigar" \
      "$mcontig" "$mpos" $b $q
  done <<'READS'
p1 99 chr1 1001 60 = 1031
p1 147 chr1 1031 60 = 1001
p2 1123 chr1 1001 60 = 1031
p2 1171 chr1 1031 60 = 1001
off 0 chr2 101 60 * 0
near 0 chr1 1301 60 * 0
lowq 0 chr1 3001 10 * 0
qc 512 chr1 1001 60 * 0
sec 256 chr1 1001 60 * 0
un 4 * 0 0 * 0
READS
} | samtools sort -o in.bam - 2>/dev/null
samtools index in.bam

"$driver" -t 2 -r ref.fa -i in.bam --algo HsMetricAlgo --targets_list targets.interval_list \
  --baits_list my.baits.interval_list hs.txt 2>err.txt || { cat err.txt >&2; fail "fixture run"; }
[ "$(head -1 hs.txt)" = "#GalvorinCommandLine: $driver -t 2 -r ref.fa -i in.bam --algo HsMetricAlgo --targets_list targets.interval_list --baits_list my.baits.interval_list hs.txt" ] ||
  fail "header: $(head -1 hs.txt)"
python3 - <<'PY' || fail "fixture summary or histogram"
import sys
lines = open('hs.txt').read().split('\n')
title, row = lines[1], lines[2]
assert title.endswith('\t') and row.endswith('\t'), 'summary lines end with a tab'
cols = dict(zip(title.split('\t')[:-1], row.split('\t')[:-1]))
assert len(cols) == 50, len(cols)
want = {
    'BAIT_SET': 'my.baits', 'GENOME_SIZE': '8000', 'BAIT_TERRITORY': '500', 'TARGET_TERRITORY': '300',
    'BAIT_DESIGN_EFFICIENCY': '0.6', 'TOTAL_READS': '9', 'PF_READS': '8', 'PF_UNIQUE_READS': '6',
    'PCT_PF_READS': '0.888889', 'PCT_PF_UQ_READS': '0.666667', 'PF_UQ_READS_ALIGNED': '5',
    'PCT_PF_UQ_READS_ALIGNED': '0.833333', 'PF_BASES_ALIGNED': '350', 'PF_UQ_BASES_ALIGNED': '250',
    'ON_BAIT_BASES': '250', 'NEAR_BAIT_BASES': '50', 'OFF_BAIT_BASES': '50', 'ON_TARGET_BASES': '80',
    'PCT_SELECTED_BASES': '0.857143', 'PCT_OFF_BAIT': '0.142857', 'ON_BAIT_VS_SELECTED': '0.833333',
    'MEAN_BAIT_COVERAGE': '0.5', 'MEAN_TARGET_COVERAGE': '0.266667', 'PCT_USABLE_BASES_ON_BAIT': '0.625',
    'PCT_USABLE_BASES_ON_TARGET': '0.2', 'FOLD_ENRICHMENT': '11.4286', 'ZERO_CVG_TARGETS_PCT': '0.333333',  # one of the three listed
    'PCT_EXC_DUPE': '0.285714', 'PCT_EXC_MAPQ': '0.142857', 'PCT_EXC_BASEQ': '0', 'PCT_EXC_OVERLAP': '0.0571429',
    'PCT_EXC_OFF_TARGET': '0.285714', 'FOLD_80_BASE_PENALTY': '0', 'PCT_TARGET_BASES_1X': '0.266667',
    'PCT_TARGET_BASES_2X': '0', 'HS_LIBRARY_SIZE': '1',
}
bad = [(k, v, cols.get(k)) for k, v in want.items() if cols.get(k) != v]
if bad: print('summary (column, expected, got):', bad); sys.exit(1)
assert lines[3] == '', 'empty line after the summary'
assert lines[4] == 'coverage\tcount\tbaseq_count', lines[4]
hist = lines[5:5 + 201]
assert [h.split('\t')[0] for h in hist] == [str(i) for i in range(201)], 'coverage 0 .. 200'
expect = {0: '0\t220\t0', 1: '1\t80\t0', 40: '40\t0\t80', 200: '200\t0\t0'}
for i, text in expect.items():
    assert hist[i] == text, (i, hist[i])
assert sum(int(h.split('\t')[1]) for h in hist) == 300
assert lines[206] == '' and lines[207:] == [''], lines[206:]
PY

# --- one list as both: the baits stand for the targets too
"$driver" -r ref.fa -i in.bam --algo HsMetricAlgo --baits_list my.baits.interval_list one.txt 2>/dev/null || fail "baits only"
col() { awk -F'\t' -v c="$2" 'NR == 2 { for (i = 1; i <= NF; i++) k[i] = $i } NR == 3 { for (i = 1; i <= NF; i++) if (k[i] == c) print $i }' "$1"; }
[ "$(col one.txt TARGET_TERRITORY)" = 500 ] && [ "$(col one.txt BAIT_DESIGN_EFFICIENCY)" = 1 ] || fail "baits only: $(sed -n 3p one.txt)"
"$driver" -r ref.fa -i in.bam --algo HsMetricAlgo --targets_list targets.interval_list t.txt 2>/dev/null || fail "targets only"
[ "$(col t.txt BAIT_TERRITORY)" = 300 ] && [ "$(col t.txt BAIT_SET)" = targets ] || fail "targets only: $(sed -n 3p t.txt)"

# --- options: the cap sizes the histogram; clipping off keeps the overlap; FALSE is false
"$driver" -r ref.fa -i in.bam --algo HsMetricAlgo --baits_list my.baits.interval_list --coverage_cap 5 \
  --clip_overlapping_reads FALSE --min_base_qual 41 c5.txt 2>/dev/null || fail "cap 5"
[ "$(sed -n '/^coverage/,$p' c5.txt | sed '1d;/^$/d' | wc -l)" = 6 ] || fail "cap 5: $(cat c5.txt)"
[ "$(col c5.txt PCT_EXC_OVERLAP)" = 0 ] && [ "$(col c5.txt ON_TARGET_BASES)" = 0 ] || fail "clip off, quality 41: $(sed -n 3p c5.txt)"

# --- the per-target depth dump
debugDump=1 "$driver" -r ref.fa -i in.bam --algo HsMetricAlgo --targets_list targets.interval_list \
  --baits_list my.baits.interval_list dd.txt 2>dd.err || fail "debugDump run"
grep -q '^chr1:1001-1200:80:1, 1, ' dd.err && [ "$(grep -c '^chr1:' dd.err)" = 1 ] || fail "debugDump: $(grep chr dd.err | cut -c1-80)"

# --- a target that runs past its contig's end: its GC fraction is that of the part
# inside the contig, its territory the listed length. The start is picked so that the
# inside part is GC-rich while the same count over the listed length would be AT-rich;
# the uncovered target's whole share then goes to GC_DROPOUT and none to AT_DROPOUT.
python3 - ref.fa <<'PY' >past.expected || fail "past-the-end fixture"
import sys
seqs, name = {}, None
for l in open(sys.argv[1]):
    l = l.strip()
    if l.startswith('>'): name = l[1:]; seqs[name] = ''
    else: seqs[name] += l
gc = lambda s: sum(c in 'GCgc' for c in s) / len(s)
c2 = seqs['chr2']
pct = lambda s: int(gc(s) * 100 + 0.5)  # halves up, as the GC bins take them
g1 = pct(seqs['chr1'][1000:1200])
start = next(s for s in range(2600, len(c2) - 20) if pct(c2[s:]) not in range(g1 - 1, g1 + 2)
             and gc(c2[s:]) >= 0.52 and gc(c2[s:]) * (len(c2) - s) / (3100 - s) < 0.5)
g2 = pct(c2[start:])
assert g1 != g2 and g2 > 50, (g1, g2)
with open('past.interval_list', 'w') as f:
    f.write('@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:3000\n')
    f.write('chr1\t1001\t1200\t+\tin\nchr2\t%d\t3100\t+\tpast\n' % (start + 1))
listed = 3100 - start
print('%d %.6f' % (200 + listed, 100.0 * listed / (200 + listed)))
PY
"$driver" -r ref.fa -i in.bam --algo HsMetricAlgo --baits_list past.interval_list past.txt 2>/dev/null || fail "past-the-end run"
read -r territory gcdrop <past.expected
[ "$(col past.txt TARGET_TERRITORY)" = "$territory" ] && [ "$(col past.txt AT_DROPOUT)" = 0 ] &&
  python3 -c "import sys; a, b = map(float, sys.argv[1:]); sys.exit(abs(a - b) > 1e-4 * b)" "$(col past.txt GC_DROPOUT)" "$gcdrop" ||
  fail "past the contig end: want territory $territory, GC_DROPOUT $gcdrop; got $(sed -n 3p past.txt)"

# --- refused command lines: status 1, the message, no output left behind
refused() {  # expected-message, then the --algo group
  local want=$1; shift
  set +e; "$driver" -r ref.fa -i in.bam --algo HsMetricAlgo "$@" r.txt >r.out 2>r.err; local st=$?; set -e
  [ $st = 1 ] || fail "$*: status $st"
  grep -qF -- "$want" r.err || fail "$*: message $(cat r.err)"
  [ ! -e r.txt ] || fail "$*: refused run left its output"
}
printf 'chr1\t1000\t1100\n' >t.bed
refused "HsMetricAlgo: invalid interval list file t.bed" --targets_list t.bed --baits_list my.baits.interval_list
refused "HsMetricAlgo: missing options --targets_list and --baits_list"
refused "HsMetricAlgo: cannot open interval list file nope.il" --targets_list nope.il
refused "HsMetricAlgo: clip_overlapping_reads possible values: {true, false} " --baits_list my.baits.interval_list --clip_overlapping_reads no
grep -q 'possible values: {true, false} $' r.err || fail "clip message lost its trailing blank: $(cat -A r.err)"
for v in 70000 -1 abc ''; do
  refused "HsMetricAlgo: coverage_cap must be a whole number from 0 to 32767, got '$v'" --baits_list my.baits.interval_list --coverage_cap "$v"
done
refused "HsMetricAlgo: invalid option ?" --baits_list my.baits.interval_list --x
printf '@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:4000\n@SQ\tSN:chr2\tLN:3000\nchr1\t1\t10\t+\tx\n' >wrong.interval_list
refused "HsMetricAlgo: the contig lists in baits list and reference file are not matched" --targets_list targets.interval_list --baits_list wrong.interval_list
refused "HsMetricAlgo: the contig lists in target list and reference file are not matched" --targets_list wrong.interval_list --baits_list my.baits.interval_list
set +e; "$driver" -i in.bam --algo HsMetricAlgo --baits_list my.baits.interval_list r.txt 2>r.err; st=$?; set -e
[ $st = 1 ] && grep -q 'HsMetricAlgo: Missing reference' r.err || fail "no reference: $st $(cat r.err)"
# The output is opened before the lists are read: an unwritable output is the first complaint.
set +e; "$driver" -r ref.fa -i in.bam --algo HsMetricAlgo --targets_list t.bed /nonexistent/dir/o.txt 2>r.err; set -e
grep -q 'HsMetricAlgo: cannot open file /nonexistent/dir/o.txt' r.err && ! grep -q 'invalid interval list' r.err || fail "order: $(cat r.err)"

"$driver" --help algo HsMetricAlgo >help.txt 2>&1 || true
grep -q -- '--algo HsMetricAlgo --targets_list targets --baits_list baits \\$' help.txt &&
  grep -q '^Options for HsMetricAlgo:$' help.txt && grep -q 'coverage_cap' help.txt || fail "usage: $(cat help.txt)"

# --- a generated capture-like set: the same file however the genome is cut
bash "$src/scripts/data/make_bam.sh" data 6000 5 >/dev/null
python3 - data/ref.fa.fai <<'PY' >gen.interval_list
import random, sys
random.seed(11)
rows = [l.split('\t') for l in open(sys.argv[1])]
print('@HD\tVN:1.6')
for r in rows: print('@SQ\tSN:%s\tLN:%s' % (r[0], r[1]))
for r in rows:
    p = 1
    while p < int(r[1]) - 400:
        p += random.randint(300, 3000); n = random.randint(60, 300)
        if p + n < int(r[1]): print('%s\t%d\t%d\t+\tt%d' % (r[0], p, p + n, p))
PY
samtools view -h data/reads.bam | awk -F'\t' -v OFS='\t' '/^@/ { print; next } { if (NR % 7 == 0 && int($2 / 1024) % 2 == 0) $2 += 1024; print }' |
  samtools view -b -o gen.bam - && samtools index gen.bam
for run in "t8:-t 8" "t1:-t 1" "tp:-t 8 --traverse_param 10000/100"; do
  "$driver" ${run#*:} -r data/ref.fa -i gen.bam --algo HsMetricAlgo --targets_list gen.interval_list ${run%%:*}.txt 2>/dev/null || fail "run ${run#*:}"
done
[ "$(col t8.txt PF_UQ_READS_ALIGNED)" -gt 1000 ] || fail "generated set: $(sed -n 3p t8.txt)"
cmp <(tail -n +2 t8.txt) <(tail -n +2 t1.txt) || fail "-t 1 and -t 8 differ"
cmp <(tail -n +2 t8.txt) <(tail -n +2 tp.txt) || fail "--traverse_param 10000/100 differs"

# HS_LIBRARY_SIZE: selected pairs counted here from the records, the root found by brentq.
# The Debian interpreter carries python3-scipy and python3-pysam when another comes first.
py=
for p in python3 /usr/bin/python3; do "$p" -c 'import scipy, pysam' 2>/dev/null && { py=$p; break; }; done
if [ -n "$py" ]; then
  "$py" - gen.bam gen.interval_list "$(col t8.txt HS_LIBRARY_SIZE)" <<'PY' || fail "library size"
import math, sys, pysam
from scipy.optimize import brentq
bam, lst, ours = sys.argv[1], sys.argv[2], int(sys.argv[3])
baits = {}
for l in open(lst):
    if l.startswith('@'): continue
    c, s, e = l.split('\t')[:3]
    baits.setdefault(c, []).append((int(s) - 1, int(e)))
n = c_ = 0
for r in pysam.AlignmentFile(bam):
    f = r.flag
    if f & 0x100 or f & 0x800 or f & 0x200 or f & 0x4: continue
    if not (f & 1 and f & 0x40) or f & 0x8: continue
    if not any(max(s - 250, r.reference_start) < min(e + 250, r.reference_end) for s, e in baits.get(r.reference_name, [])):
        continue
    n += 1
    if not f & 0x400: c_ += 1
assert n > c_ > 0, (n, c_)
x = brentq(lambda x: c_ / x - 1 + math.exp(-n / x), c_ * (1 + 1e-9), c_ * 1e9)
print('selected pairs %d, unique %d, brentq %.2f, ours %d' % (n, c_, x, ours))
assert abs(ours - x) <= 1, 'HS_LIBRARY_SIZE off the root'
PY
else
  echo "SKIP: scipy or pysam missing, library size not checked against brentq"
fi
echo OK
