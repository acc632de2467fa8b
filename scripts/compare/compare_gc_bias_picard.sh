#!/usr/bin/env bash
# compare_gc_bias_picard.sh DRIVER [pairs] [seed]: GCBias beside Picard
# CollectGcBiasMetrics at all four accumulation levels with ALSO_IGNORE_DUPLICATES, on
# a generated BAM whose pairs are spread over four read groups (two samples, three
# libraries, each with a PU), one pair in twenty copied under a new name so that
# Picard MarkDuplicates marks duplicates.
# Detail rows are compared by (level, reads used, unit, GC), summary rows by unit,
# values at the coarser printed precision. Rules for the intended differences:
#   - Picard prints rows for GC percents without windows (all zero); they have no
#     counterpart here and must be all zero;
#   - a positive dropout at GC 50 is added to GC_DROPOUT here as well as to
#     AT_DROPOUT: GC_DROPOUT must equal Picard's plus that dropout, recomputed from
#     the detail rows.
# Prints "match" or the differing cells and exits 1; also the two run times.
set -euo pipefail
driver=$(readlink -f "$1"); pairs=${2:-20000}; seed=${3:-17}
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT; cd "$tmp"
bash "$here/data/make_bam.sh" data "$pairs" "$seed" >/dev/null
ref=data/ref.fa
samtools view -h data/reads.bam | awk -F'\t' -v OFS='\t' '
  /^@RG/ { next }
  /^@PG/ && !rg { rg = 1
    print "@RG\tID:A\tSM:s1\tLB:l1\tPU:u1\tPL:ILLUMINA"; print "@RG\tID:B\tSM:s1\tLB:l2\tPU:u2\tPL:ILLUMINA"
    print "@RG\tID:C\tSM:s2\tLB:l3\tPU:u3\tPL:ILLUMINA"; print "@RG\tID:D\tSM:s2\tLB:l3\tPU:u4\tPL:ILLUMINA" }
  /^@/ { print; next }
  { h = 0; for (i = 1; i <= length($1); i++) h = (h * 31 + index("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_:-.", substr($1, i, 1))) % 1000003
    for (i = 12; i <= NF; i++) if ($i ~ /^RG:Z:/) $i = "RG:Z:" substr("ABCD", h % 4 + 1, 1)
    print
    if (h % 20 == 0) { $1 = $1 "_copy"; print } }' | samtools sort -o rg.bam - 2>/dev/null
picard-tools MarkDuplicates I=rg.bam O=in.bam M=dup.txt >/dev/null 2>&1
samtools index in.bam
s=$(date +%s.%N)
"$driver" -t 8 -r $ref -i in.bam --algo GCBias --summary ours.sum --accum_level SAMPLE,LIBRARY,READ_GROUP \
  --also_ignore_duplicates ours.gc 2>/dev/null
m=$(date +%s.%N)
picard-tools CollectGcBiasMetrics I=in.bam O=picard.gc CHART=picard.pdf S=picard.sum R=$ref \
  METRIC_ACCUMULATION_LEVEL=ALL_READS METRIC_ACCUMULATION_LEVEL=SAMPLE METRIC_ACCUMULATION_LEVEL=LIBRARY \
  METRIC_ACCUMULATION_LEVEL=READ_GROUP ALSO_IGNORE_DUPLICATES=true >/dev/null 2>&1
e=$(date +%s.%N)
echo "time: driver -t 8 $(echo "$m - $s" | bc) s, Picard $(echo "$e - $m" | bc) s; duplicates $(samtools view -c -f 1024 in.bam)"
python3 - <<'PY'
import math, sys
def table(path):
    lines = [l.rstrip('\n') for l in open(path)]
    k = next(i for i, l in enumerate(lines) if l.startswith('ACCUMULATION_LEVEL'))
    head = lines[k].rstrip('\t').split('\t')
    rows = []
    for l in lines[k + 1:]:
        if not l.strip(): break
        rows.append(dict(zip(head, l.split('\t'))))
    return rows
def same(a, b):
    x, y = float(a), float(b)
    d = min(len(a.split('.')[1]) if '.' in a else 0, len(b.split('.')[1]) if '.' in b else 0)
    return abs(x - y) <= 0.5 * 10 ** -d + 1e-9
def unit(r): return (r['ACCUMULATION_LEVEL'], r['READS_USED'], r['SAMPLE'], r['LIBRARY'], r['READ_GROUP'])
bad = cells = 0
ours, theirs = table('ours.gc'), table('picard.gc')
index = {unit(r) + (r['GC'],): r for r in theirs}
cols = ['WINDOWS', 'READ_STARTS', 'MEAN_BASE_QUALITY', 'NORMALIZED_COVERAGE', 'ERROR_BAR_WIDTH']
seen = set()
gc50 = {}
for r in ours:
    k = unit(r) + (r['GC'],)
    seen.add(k)
    t = index.get(k)
    if t is None: print('detail %s only here' % (k,)); bad += 1; continue
    for c in cols:
        cells += 1
        if not same(r[c], t[c]): print('detail %s %s: ours %s, Picard %s' % (k, c, r[c], t[c])); bad += 1
for k, t in index.items():
    if k not in seen and any(float(t[c]) != 0 for c in cols): print('detail %s only in Picard' % (k,)); bad += 1
# GC-50 dropout per unit from our detail rows.
tw, tr = {}, {}
for r in ours:
    u = unit(r); tw[u] = tw.get(u, 0) + int(r['WINDOWS']); tr[u] = tr.get(u, 0) + int(r['READ_STARTS'])
for r in ours:
    if r['GC'] == '50':
        u = unit(r)
        d = (int(r['WINDOWS']) / tw[u] - int(r['READ_STARTS']) / tr[u]) * 100
        gc50[u] = d if d > 0 else 0.0
ts = {unit(r): r for r in table('picard.sum')}
os_ = table('ours.sum')
if len(os_) != len(ts): print('summary: %d rows here, %d in Picard' % (len(os_), len(ts))); bad += 1
for r in os_:
    t = ts.get(unit(r))
    if t is None: print('summary %s only here' % (unit(r),)); bad += 1; continue
    for c in ['WINDOW_SIZE', 'TOTAL_CLUSTERS', 'ALIGNED_READS', 'AT_DROPOUT', 'GC_DROPOUT', 'GC_NC_0_19', 'GC_NC_20_39',
              'GC_NC_40_59', 'GC_NC_60_79', 'GC_NC_80_100']:
        cells += 1
        want = t[c]
        if c == 'GC_DROPOUT': want = repr(float(t[c]) + gc50.get(unit(r), 0.0))
        if not same(r[c], want) and not (c == 'GC_DROPOUT' and abs(float(r[c]) - float(want)) < 1e-5):
            print('summary %s %s: ours %s, Picard %s (+ GC 50: %s)' % (unit(r), c, r[c], t[c], want)); bad += 1
print('units %d, GC-50 dropouts added %d' % (len(os_), sum(1 for v in gc50.values() if v > 0)))
print('gc bias: %d cells compared, %s' % (cells, 'match' if not bad else 'differences'))
sys.exit(1 if bad else 0)
PY
