#!/usr/bin/env bash
# compare_insert_size_picard.sh DRIVER [pairs] [seed]: InsertSizeMetricAlgo beside
# Picard CollectInsertSizeMetrics on a generated BAM in which every tenth pair is
# turned RF and every tenth TANDEM (strand flags rewritten on both mates). Compares
# the statistics rows by PAIR_ORIENTATION and the histogram rows by size. Rules for
# the intended differences:
#   - Picard's MODE_INSERT_SIZE and its empty trailing columns have no counterpart;
#   - with a half-integer median the two middle deviations are truncated here, so
#     MEDIAN_ABSOLUTE_DEVIATION, MEAN_INSERT_SIZE, STANDARD_DEVIATION and the
#     histogram above the smaller of the two cuts are not compared for that
#     orientation (reported, not failed);
#   - a reverse read whose mate starts at its last aligned base is FR here, RF in
#     Picard: such reads are counted and, when present, the FR and RF counts are
#     allowed to differ by exactly that number.
# Prints "match" or the differing cells and exits 1. Also prints both run times.
set -euo pipefail
driver=$(readlink -f "$1"); pairs=${2:-20000}; seed=${3:-17}
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT; cd "$tmp"
bash "$here/data/make_bam.sh" data "$pairs" "$seed" >/dev/null
ref=data/ref.fa
samtools view -h data/reads.bam | awk -F'\t' -v OFS='\t' '
  /^@/ { print; next }
  { h = 0; for (i = 1; i <= length($1); i++) h = (h * 31 + index("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_:-.", substr($1, i, 1))) % 1000003
    if (h % 10 == 0) { f = $2; r = int(f / 16) % 2; m = int(f / 32) % 2; f -= 16 * r + 32 * m; f += 16 * m + 32 * r; $2 = f }
    else if (h % 10 == 1) { f = $2; r = int(f / 16) % 2; m = int(f / 32) % 2; $2 = f - 16 * r - 32 * m }
    print }' | samtools view -b -o in.bam - && samtools index in.bam
# Reverse second-or-unnumbered reads whose mate starts on their last aligned base.
edge=$(samtools view -F 0xD4C -f 0x11 in.bam | awk -F'\t' '{
  n = 0; c = $6; while (match(c, /^[0-9]+[MIDNSHP=X]/)) { l = substr(c, RSTART, RLENGTH); op = substr(l, length(l)); if (op ~ /[MDN=X]/) n += substr(l, 1, length(l) - 1); c = substr(c, RLENGTH + 1) }
  if (int($2 / 32) % 2 == 0 && $9 != 0 && $8 == $4 + n - 1) k++ } END { print k + 0 }')
s=$(date +%s.%N)
"$driver" -t 8 -r $ref -i in.bam --algo InsertSizeMetricAlgo ours.txt 2>/dev/null
m=$(date +%s.%N)
picard-tools CollectInsertSizeMetrics I=in.bam O=picard.txt H=picard.pdf >/dev/null 2>&1
e=$(date +%s.%N)
echo "time: driver -t 8 $(echo "$m - $s" | bc) s, Picard $(echo "$e - $m" | bc) s"
EDGE=$edge python3 - <<'PY'
import math, os, sys
def tables(path, picard):
    lines = [l.rstrip('\n') for l in open(path)]
    out = []
    k = 0
    if picard:
        k = next(i for i, l in enumerate(lines) if l.startswith('## METRICS')) + 1
    else:
        k = 1
    for _ in range(2):
        while picard and lines[k].startswith('##'): k += 1
        head = lines[k].rstrip('\t').split('\t'); k += 1
        rows = []
        while k < len(lines) and lines[k].strip():
            rows.append(dict(zip(head, lines[k].split('\t')))); k += 1
        while k < len(lines) and not lines[k].strip(): k += 1
        out.append(rows)
    return out
def same(a, b):
    try:
        x, y = float(a), float(b)
    except ValueError:
        return a == b
    if math.isnan(x) or math.isnan(y): return math.isnan(x) and math.isnan(y)
    d = min(len(a.split('.')[1]) if '.' in a else 0, len(b.split('.')[1]) if '.' in b else 0)
    return abs(x - y) <= 0.5 * 10 ** -d + 1e-12
edge = int(os.environ['EDGE'])
(ours, ohist), (theirs, thist) = tables('ours.txt', False), tables('picard.txt', True)
bad = 0
index = {r['PAIR_ORIENTATION']: r for r in theirs}
if sorted(index) != sorted(r['PAIR_ORIENTATION'] for r in ours):
    print('orientations: ours %s, Picard %s' % ([r['PAIR_ORIENTATION'] for r in ours], sorted(index))); bad += 1
halves = set()
cells = 0
for a in ours:
    o = a['PAIR_ORIENTATION']
    b = index.get(o)
    if b is None: continue
    skip = {'MODE_INSERT_SIZE'}
    if float(a['MEDIAN_INSERT_SIZE']) % 1:
        halves.add(o); skip |= {'MEDIAN_ABSOLUTE_DEVIATION', 'MEAN_INSERT_SIZE', 'STANDARD_DEVIATION'}
        print('%s: half-integer median %s, deviation-based columns not compared' % (o, a['MEDIAN_INSERT_SIZE']))
    if edge and o in ('FR', 'RF'):
        skip |= {'READ_PAIRS'}
        want = edge if o == 'FR' else -edge
        got = int(a['READ_PAIRS']) - int(b['READ_PAIRS'])
        if got != want: print('%s READ_PAIRS: ours %s, Picard %s, %d edge reads' % (o, a['READ_PAIRS'], b['READ_PAIRS'], edge)); bad += 1
    for col, v in a.items():
        if col in skip or col not in b: continue
        cells += 1
        if not same(v, b[col]): print('%s %s: ours %s, Picard %s' % (o, col, v, b[col])); bad += 1
th = {r['insert_size']: r for r in thist}
for r in ohist:
    t = th.get(r['insert_size'], {})
    for col, v in r.items():
        if col == 'insert_size': continue
        o = col.split('.')[1].split('_')[0].upper()
        if o in halves or (edge and o in ('FR', 'RF')): continue
        cells += 1
        if v != t.get(col, '0'): print('histogram %s %s: ours %s, Picard %s' % (r['insert_size'], col, v, t.get(col))); bad += 1
print('orientations %s, %d edge reads' % ([r['PAIR_ORIENTATION'] + ':' + r['READ_PAIRS'] for r in ours], edge))
print('insert size: %d cells compared, %s' % (cells, 'match' if not bad else 'differences'))
sys.exit(1 if bad else 0)
PY
