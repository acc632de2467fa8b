#!/usr/bin/env bash
# compare_metrics_picard.sh DRIVER [pairs] [seed]: runs the five read metrics of the
# QC pass on a generated BAM beside their Picard tools and compares the tables,
# columns by name and rows by key: counts exactly, other values at the coarser of the
# two printed precisions. Intended differences, each skipped by rule:
#   - forward-strand C>T is no mismatch here: PF_MISMATCH_RATE, PF_HQ_ERROR_RATE,
#     PF_HQ_MEDIAN_MISMATCHES and BAD_CYCLES are not compared;
#   - cycles without bases print NaN rows here, Picard prints none;
#   - the empty OQ tables have no Picard counterpart; Picard's extra columns neither.
# Prints "match" per table, or the differing cells and exits 1.
set -euo pipefail
driver=$(readlink -f "$1"); pairs=${2:-20000}; seed=${3:-17}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT; cd "$tmp"
bash "$here/make_bam.sh" data "$pairs" "$seed" >/dev/null
ref=data/ref.fa; in=data/reads.bam
"$driver" -t 8 -r $ref -i $in --algo AlignmentStat aln.txt --algo MeanQualityByCycle mq.txt \
  --algo QualDistribution qd.txt --algo BaseDistributionByCycle bd.txt --algo QualityYield qy.txt 2>/dev/null
p="picard-tools"
$p CollectAlignmentSummaryMetrics R=$ref I=$in O=p_aln.txt >/dev/null 2>&1
$p MeanQualityByCycle I=$in O=p_mq.txt CHART=p_mq.pdf PF_READS_ONLY=true >/dev/null 2>&1
$p QualityScoreDistribution I=$in O=p_qd.txt CHART=p_qd.pdf PF_READS_ONLY=true >/dev/null 2>&1
$p CollectBaseDistributionByCycle I=$in O=p_bd.txt CHART=p_bd.pdf >/dev/null 2>&1
$p CollectQualityYieldMetrics I=$in O=p_qy.txt USE_ORIGINAL_QUALITIES=false >/dev/null 2>&1
python3 - <<'PY'
import math, sys
def table(path, picard):
    lines = [l.rstrip('\n') for l in open(path)]
    if picard:
        i = next(k for k, l in enumerate(lines) if l.startswith('## METRICS') or l.startswith('## HISTOGRAM'))
        lines = lines[i + 1:]
    else:
        lines = lines[1:]
    head = lines[0].rstrip('\t').split('\t')
    rows = []
    for l in lines[1:]:
        if not l.strip(): break
        rows.append(dict(zip(head, l.rstrip('\t').split('\t'))))
    return rows
def same(a, b):
    try:
        x, y = float(a), float(b)
    except ValueError:
        return a == b
    if math.isnan(x) or math.isnan(y): return math.isnan(x) and math.isnan(y)
    if '.' not in a and '.' not in b: return x == y
    d = min(len(a.split('.')[1]) if '.' in a else 0, len(b.split('.')[1]) if '.' in b else 0)
    return abs(x - y) <= 0.5 * 10 ** -d + 1e-12
skip = {'PF_MISMATCH_RATE', 'PF_HQ_ERROR_RATE', 'PF_HQ_MEDIAN_MISMATCHES', 'BAD_CYCLES'}
bad = 0
for name, key in (('aln', 'CATEGORY'), ('mq', 'CYCLE'), ('qd', 'QUALITY'), ('bd', 'CYCLE'), ('qy', None)):
    ours, theirs = table(name + '.txt', False), table('p_' + name + '.txt', True)
    if key is None:
        pairs = list(zip(ours, theirs))
    else:
        index = {r[key]: r for r in theirs}
        pairs = []
        for r in ours:
            if r[key] in index: pairs.append((r, index[r[key]]))
            elif not any(v.lower().endswith('nan') for v in r.values()):
                print('%s: row %s only here' % (name, r[key])); bad += 1
        if len(pairs) != len(theirs):
            print('%s: %d Picard rows without a counterpart' % (name, len(theirs) - len(pairs))); bad += 1
    n = 0
    for a, b in pairs:
        for col in a:
            if col in skip or col not in b: continue
            n += 1
            if not same(a[col], b[col]):
                print('%s %s %s: ours %s, Picard %s' % (name, a.get(key, ''), col, a[col], b[col])); bad += 1
    print('%s: %d cells compared, %s' % (name, n, 'match' if not bad else 'differences'))
sys.exit(1 if bad else 0)
PY
