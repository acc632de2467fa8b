#!/usr/bin/env bash
# compare_artifact_picard.sh DRIVER [pairs] [seed]: SequenceArtifactMetricsAlgo beside
# Picard CollectSequencingArtifactMetrics (USE_OQ=false, DB_SNP the same known sites,
# every other option at the default both share) at CONTEXT_SIZE 0, 1 and 2, and
# ConvertSequencingArtifactToOxoG for the .oxog_metrics (rows compared by CONTEXT), and
# at context size 1 with INCLUDE_UNPAIRED=true and with TANDEM_READS=true,
# on the BAM of make_wgs_bam.sh (G>T errors as first reads read them). Counts must
# be equal, rates equal at six decimals, Q-scores equal (Picard's unrounded oxoG
# Q-scores rounded to the nearest integer). Intended differences: the error summary is
# per library here (Picard sums the libraries; the set has one library), and a rate is
# printed as six decimals of the rate rounded in single precision, so a rate within
# float precision of a half in its seventh decimal may print one unit above Picard's
# (checked against the exact rate recomputed from the row's counts); and where a
# context has ALT_OXO_BASES <= ALT_NONOXO_BASES, OXIDATION_ERROR_RATE and OXIDATION_Q
# are the pre-adapter rate and Q-score here (the 1e-10 floor, written 0.000000, and
# Q 100), while ConvertSequencingArtifactToOxoG computes
# max(ALT_OXO - ALT_NONOXO, 1) / TOTAL_BASES: Picard's cells must then be that value.
# Prints "match" or the differing cells and exits 1; also the run times.
set -euo pipefail
driver=$(readlink -f "$1"); pairs=${2:-100000}; seed=${3:-23}
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT; cd "$tmp"
data=${WGS_DATA:-data}
bash "$here/data/make_wgs_bam.sh" "$data" "$pairs" "$seed"; [ "$data" = data ] || ln -s "$data" data
for c in 0 1 2; do
  s=$(date +%s.%N)
  "$driver" -t 8 -r data/ref.fa -i data/wgs.bam --algo SequenceArtifactMetricsAlgo --dbsnp data/dbsnp.vcf.gz \
    --context_size $c ours$c 2>/dev/null
  m=$(date +%s.%N)
  picard-tools CollectSequencingArtifactMetrics I=data/wgs.bam O=picard$c R=data/ref.fa DB_SNP=data/dbsnp.vcf.gz \
    USE_OQ=false CONTEXT_SIZE=$c >/dev/null 2>&1
  picard-tools ConvertSequencingArtifactToOxoG INPUT_BASE=picard$c OUTPUT_BASE=picard$c R=data/ref.fa >/dev/null 2>&1
  e=$(date +%s.%N)
  echo "context $c time: driver -t 8 $(echo "$m - $s" | bc) s, Picard $(echo "$e - $m" | bc) s (with the oxoG conversion)"
done
# Unpaired reads and tandem pairs, at context size 1.
for v in "unpaired:--include_unpaired true:INCLUDE_UNPAIRED=true" "tandem:--tandem_reads true:TANDEM_READS=true"; do
  IFS=: read -r n ours_opt picard_opt <<<"$v"
  "$driver" -t 8 -r data/ref.fa -i data/wgs.bam --algo SequenceArtifactMetricsAlgo $ours_opt ours_$n 2>/dev/null
  picard-tools CollectSequencingArtifactMetrics I=data/wgs.bam O=picard_$n R=data/ref.fa USE_OQ=false $picard_opt >/dev/null 2>&1
  picard-tools ConvertSequencingArtifactToOxoG INPUT_BASE=picard_$n OUTPUT_BASE=picard_$n R=data/ref.fa >/dev/null 2>&1
done
python3 - <<'PY'
import math, sys
def rows(path, key):
    lines = [l.rstrip('\n') for l in open(path) if not l.startswith('#')]
    lines = [l for l in lines if l.strip()]
    head = lines[0].rstrip('\t').split('\t')
    out = {}
    for l in lines[1:]:
        r = dict(zip(head, l.rstrip('\t').split('\t')))
        out[tuple(r[k] for k in key)] = r
    return head, out
import struct
def fl(x): return struct.unpack('f', struct.pack('f', x))[0]
def float_rule(r):  # our printed rate: six decimals of the rate rounded in single precision
    v = fl(r * 1e6)
    return '%.6f' % ((math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)) / 1e6)
def frac(a, b): return a / b if b else 0.0
def exact(col, r):  # the unrounded rate of a cell, from the counts of its row
    g = lambda k: int(r[k])
    fwd = lambda: max(frac(g('FWD_CXT_ALT_BASES'), g('FWD_CXT_ALT_BASES') + g('FWD_CXT_REF_BASES')), 1e-10)
    rev = lambda: max(frac(g('REV_CXT_ALT_BASES'), g('REV_CXT_ALT_BASES') + g('REV_CXT_REF_BASES')), 1e-10)
    cref = lambda: max(frac(g('C_REF_ALT_BASES'), g('C_REF_ALT_BASES') + g('C_REF_REF_BASES')), 1e-10)
    gref = lambda: max(frac(g('G_REF_ALT_BASES'), g('G_REF_ALT_BASES') + g('G_REF_REF_BASES')), 1e-10)
    if 'PRO_ALT_BASES' in r:
        return max(frac(g('PRO_ALT_BASES') - g('CON_ALT_BASES'), g('PRO_REF_BASES') + g('PRO_ALT_BASES') + g('CON_REF_BASES') + g('CON_ALT_BASES')), 1e-10)
    if col == 'FWD_ERROR_RATE': return fwd()
    if col == 'REV_ERROR_RATE': return rev()
    if 'FWD_CXT_ALT_BASES' in r: return max(fwd() - rev(), 1e-10)
    if col == 'SUBSTITUTION_RATE': return frac(g('ALT_COUNT'), g('ALT_COUNT') + g('REF_COUNT'))
    if col == 'OXIDATION_ERROR_RATE': return max(frac(g('ALT_OXO_BASES') - g('ALT_NONOXO_BASES'), g('TOTAL_BASES')), 1e-10)
    if col == 'C_REF_OXO_ERROR_RATE': return max(cref() - gref(), 1e-10)
    if col == 'G_REF_OXO_ERROR_RATE': return max(gref() - cref(), 1e-10)
    return None
intended = 0
def same(col, a, b, row):
    global intended
    if col in ('OXIDATION_ERROR_RATE', 'OXIDATION_Q') and int(row['ALT_OXO_BASES']) <= int(row['ALT_NONOXO_BASES']):
        total = int(row['TOTAL_BASES'])
        if total == 0: return a == ('0.000000' if col.endswith('RATE') else '100')
        picard = 1.0 / total
        if col.endswith('RATE'):
            ok = a == '0.000000' and abs(float(b) - picard) < 5e-7 + 1e-12
        else:
            ok = a == '100' and abs(float(b) - -10 * math.log10(picard)) < 1e-6
        intended += ok
        return ok
    if col.endswith('_Q') or col.endswith('QSCORE'):
        return float(a) == math.floor(float(b) + 0.5)
    if 'RATE' in col:
        if abs(float(a) - float(b)) < 5e-7 + 1e-12: return True
        # Intended: a rate whose seventh decimal is (nearly) 5 may round the other way
        # in single precision; ours must be that rounding of the exact rate.
        r = exact(col, row)
        if r is not None and a == float_rule(r) and abs(float(a) - float(b)) < 1.5e-6 and abs(r * 1e6 % 1 - 0.5) < 1e-3:
            intended += 1
            return True
        return False
    return a == b
bad = cells = 0
tables = [('pre_adapter_detail_metrics', ('LIBRARY', 'REF_BASE', 'ALT_BASE', 'CONTEXT')),
          ('bait_bias_detail_metrics', ('LIBRARY', 'REF_BASE', 'ALT_BASE', 'CONTEXT')),
          ('pre_adapter_summary_metrics', ('LIBRARY', 'REF_BASE', 'ALT_BASE')),
          ('bait_bias_summary_metrics', ('LIBRARY', 'REF_BASE', 'ALT_BASE')),
          ('error_summary_metrics', ('REF_BASE', 'ALT_BASE')),
          ('oxog_metrics', ('LIBRARY', 'CONTEXT'))]
for c in (0, 1, 2, '_unpaired', '_tandem'):
    for t, key in tables:
        oh, ours = rows('ours%s.%s' % (c, t), key)
        ph, theirs = rows('picard%s.%s' % (c, t), key)
        if oh != ph: print('c=%s %s: titles differ' % (c, t)); bad += 1
        if set(ours) != set(theirs): print('c=%s %s: rows differ (%d here, %d Picard)' % (c, t, len(ours), len(theirs))); bad += 1
        for k, r in ours.items():
            p = theirs.get(k)
            if p is None: continue
            for col in oh:
                cells += 1
                if not same(col, r[col], p[col], r):
                    bad += 1
                    if bad < 20: print('c=%s %s %s %s: ours %s, Picard %s' % (c, t, k, col, r[col], p[col]))
    o = rows('ours%s.pre_adapter_summary_metrics' % c, ('REF_BASE', 'ALT_BASE'))[1][('G', 'T')]
    print('c=%s: %d cells; OxoG pre-adapter Q %s (worst %s), Gref bait-bias Q %s' % (
        c, cells, o['TOTAL_QSCORE'], o['WORST_CXT'],
        rows('ours%s.bait_bias_summary_metrics' % c, ('REF_BASE', 'ALT_BASE'))[1][('G', 'T')]['TOTAL_QSCORE']))
print('single-precision roundings and oxoG cells without oxidation excess (intended): %d' % intended)
print('match' if not bad else '%d differences' % bad)
sys.exit(1 if bad else 0)
PY
