#!/usr/bin/env bash
# compare_wgs_picard.sh DRIVER [pairs] [seed]: WgsMetricsAlgo beside Picard
# CollectWgsMetrics (INCLUDE_BQ_HISTOGRAM=true, every other option at its default,
# which ours share) on the BAM of make_wgs_bam.sh (30x at the default 100000 pairs:
# duplicates, unpaired reads, N runs, overlapping mates, varied qualities). Every
# shared summary column must agree at the coarser printed precision, HET_SNP_SENSITIVITY
# and HET_SNP_Q included, and every histogram line must be equal. Rules for the
# intended differences, each also shown on its own fixture:
#   - MAD_COVERAGE at a half-integer median: ours truncates the two middle deviations
#     before halving them (depths 10 and 11 give 0); it must equal that rule applied to
#     the histogram, and where the median is whole it must equal Picard's;
#   - Picard's extra columns: PCT_EXC_ADAPTER must be 0 (the reads carry no adapters);
#     the FOLD_*_BASE_PENALTY columns have no counterpart.
# Prints "match" or the differing cells and exits 1; also the run times (ours at -t 8,
# Picard, and Picard USE_FAST_ALGORITHM=true, timed only: its overlap counting differs
# from Picard's own default).
set -euo pipefail
driver=$(readlink -f "$1"); pairs=${2:-100000}; seed=${3:-23}
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT; cd "$tmp"
data=${WGS_DATA:-data}
bash "$here/data/make_wgs_bam.sh" "$data" "$pairs" "$seed"; [ "$data" = data ] || ln -s "$data" data
t() { local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
ours=$(t "$driver" -t 8 -r data/ref.fa -i data/wgs.bam --algo WgsMetricsAlgo --base_qual_histogram true ours.txt)
picard=$(t picard-tools CollectWgsMetrics R=data/ref.fa I=data/wgs.bam O=picard.txt INCLUDE_BQ_HISTOGRAM=true)
fast=$(t picard-tools CollectWgsMetrics R=data/ref.fa I=data/wgs.bam O=fast.txt INCLUDE_BQ_HISTOGRAM=true USE_FAST_ALGORITHM=true)
echo "time: driver -t 8 ${ours} s, Picard ${picard} s, Picard fast ${fast} s"

# The MAD fixture: two positions at depths 10 and 11.
printf '>m\nACGTA\n' >mad.fa; samtools faidx mad.fa; samtools dict mad.fa >mad.dict 2>/dev/null
{
  printf '@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:m\tLN:5\n@RG\tID:g\tSM:s\tLB:l\n'
  for i in $(seq 10); do printf 'a%d\t99\tm\t2\t60\t2M\t=\t2\t2\tCG\tII\tRG:Z:g\n' "$i"; done
  printf 'b\t99\tm\t3\t60\t1M\t=\t3\t1\tG\tI\tRG:Z:g\n'
} | samtools sort -o mad.bam - 2>/dev/null
samtools index mad.bam
"$driver" -r mad.fa -i mad.bam --interval m:2-3 --algo WgsMetricsAlgo --include_unpaired true mad_ours.txt 2>/dev/null
printf '@HD\tVN:1.6\n@SQ\tSN:m\tLN:5\nm\t2\t3\t+\t.\n' >mad.interval_list
picard-tools CollectWgsMetrics R=mad.fa I=mad.bam O=mad_picard.txt INTERVALS=mad.interval_list COUNT_UNPAIRED=true >/dev/null 2>&1

python3 - <<'PY'
import sys
def table(path):
    lines = [l.rstrip('\n') for l in open(path)]
    k = next(i for i, l in enumerate(lines) if l.startswith('GENOME_TERRITORY'))
    row = dict(zip(lines[k].rstrip('\t').split('\t'), lines[k + 1].rstrip('\t').split('\t')))
    h = next(i for i, l in enumerate(lines) if l.startswith('coverage'))
    hist = [l.split('\t') for l in lines[h + 1:] if l.strip()]
    return row, hist
def same(a, b):
    x, y = float(a), float(b)
    if x == y: return True
    # ours: 5 significant digits; Picard: 6 decimals
    sig = abs(x) * 5e-5 if x != 0 else 0
    return abs(x - y) <= max(sig, 5e-7) + 5e-7
def mad_rule(hist):
    depth = [(int(h[0]), int(h[1])) for h in hist]
    n = sum(c for _, c in depth)
    def at(pairs, r):
        s = 0
        for k, c in pairs:
            s += c
            if s >= r: return k
    lo, hi = ((n + 1) // 2, (n + 1) // 2) if n % 2 else (n // 2, n // 2 + 1)
    med = (at(depth, lo) + at(depth, hi)) / 2
    dev = {}
    for k, c in depth: dev[abs(k - med)] = dev.get(abs(k - med), 0) + c
    dev = sorted(dev.items())
    return med, (int(at(dev, lo)) + int(at(dev, hi))) / 2
bad = 0
for name, o, p in (('30x set', 'ours.txt', 'picard.txt'),):
    (ours, oh), (theirs, th) = table(o), table(p)
    for c, v in ours.items():
        if c not in theirs: print('%s: %s only here' % (name, c)); bad += 1; continue
        if c == 'MAD_COVERAGE' and float(ours['MEDIAN_COVERAGE']) % 1: continue
        if not same(v, theirs[c]): print('%s %s: ours %s, Picard %s' % (name, c, v, theirs[c])); bad += 1
    med, mad = mad_rule(oh)
    if float(ours['MAD_COVERAGE']) != mad: print('%s MAD: ours %s, rule %s' % (name, ours['MAD_COVERAGE'], mad)); bad += 1
    if float(theirs['PCT_EXC_ADAPTER']) != 0: print('%s: PCT_EXC_ADAPTER %s' % (name, theirs['PCT_EXC_ADAPTER'])); bad += 1
    extra = set(theirs) - set(ours) - {'PCT_EXC_ADAPTER', 'FOLD_80_BASE_PENALTY', 'FOLD_90_BASE_PENALTY', 'FOLD_95_BASE_PENALTY'}
    if extra: print('%s: unexpected Picard columns %s' % (name, sorted(extra))); bad += 1
    if oh != [h[:len(oh[0])] for h in th[:len(oh)]] or len(oh) != len(th):
        print('%s: histograms differ' % name); bad += 1
    print('%s: mean %s, median %s, sensitivity %s (Picard %s), Q %s' % (name, ours['MEAN_COVERAGE'], ours['MEDIAN_COVERAGE'],
          ours['HET_SNP_SENSITIVITY'], theirs['HET_SNP_SENSITIVITY'], ours['HET_SNP_Q']))
(mo, _), (mp, _) = table('mad_ours.txt'), table('mad_picard.txt')
if (mo['MEDIAN_COVERAGE'], mo['MAD_COVERAGE']) != ('10.5', '0') or float(mp['MEDIAN_COVERAGE']) != 10.5:
    print('MAD fixture: ours median %s MAD %s, Picard median %s MAD %s' % (mo['MEDIAN_COVERAGE'], mo['MAD_COVERAGE'],
          mp['MEDIAN_COVERAGE'], mp['MAD_COVERAGE'])); bad += 1
else:
    print('MAD fixture (depths 10, 11): ours 0, Picard %s' % mp['MAD_COVERAGE'])
print('match' if not bad else '%d differences' % bad)
sys.exit(1 if bad else 0)
PY
