#!/usr/bin/env bash
# compare_hs_picard.sh DRIVER [fold] [seed]: HsMetricAlgo beside Picard CollectHsMetrics
# (same defaults) on a generated capture experiment: a seeded genome with GC-varied
# stretches, art_illumina pairs from the target regions (cut with samtools faidx -r,
# `fold` x coverage, 30 by default) and from a short-insert library whose mates
# overlap, a light off-target background, 8 % of the pairs copied as duplicates,
# bwa mem with a read group, duplicates marked by Picard MarkDuplicates, and the lists
# made by Picard BedToIntervalList. Two runs: distinct target and bait lists, and the
# bait list alone (Picard given it as targets and baits, the driver as --baits_list only).
#
# Every summary column that both print must be equal at the printed digit (the less
# precise of the two), and the histogram equal line by line (count with
# high_quality_coverage_count, baseq_count with unfiltered_baseq_count). The intended
# differences, each with its rule:
#   - BAIT_SET: here the bait file name loses its directory, then the extension at the
#     last '.'; Picard cuts at the first '.'. The bait list is named so that the two
#     differ (exome.baits.v2.interval_list: exome.baits.v2 here, exome in Picard), and
#     each value is checked against its own rule;
#   - HS_PENALTY_*X: the on-target bases of supplementary records whose mate is mapped
#     count here in the pair bases behind the penalty's mean coverage,
#     not in Picard; when the BAM has such records over the targets (counted here with
#     pysam) the six penalties are reported, not failed;
#   - Picard's extra columns (BAIT_SET aside: PF_BASES, MEDIAN/MAX/MIN_TARGET_COVERAGE,
#     PCT_EXC_ADAPTER, HET_SNP_*, SAMPLE, LIBRARY, READ_GROUP, ...) have no counterpart
#     and are listed, not compared.
# Prints the cells compared and "match", or the differing cells and exits 1; also
# both run times.
set -euo pipefail
driver=$(readlink -f "$1"); fold=${2:-30}; seed=${3:-23}
# KEEP=dir keeps the generated data and both outputs there.
if [ -n "${KEEP:-}" ]; then tmp=$KEEP; mkdir -p "$tmp"; else tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT; fi
cd "$tmp"
command -v art_illumina >/dev/null || { echo "compare_hs_picard: art_illumina missing (art-nextgen-simulation-tools)" >&2; exit 2; }

python3 - "$seed" <<'PY'
import random, sys
random.seed(int(sys.argv[1]))
contigs = [('chrA', 300000), ('chrB', 200000), ('chrC', 120000)]
with open('ref.fa', 'w') as fa:
    for name, n in contigs:
        s = []
        while len(s) < n:
            gc = random.choice((0.25, 0.35, 0.45, 0.55, 0.65))
            for _ in range(random.randint(500, 4000)):
                s.append(random.choice('GC') if random.random() < gc else random.choice('AT'))
        s = ''.join(s[:n]); fa.write('>%s\n' % name)
        for i in range(0, n, 60): fa.write(s[i:i + 60] + '\n')
t = open('targets.bed', 'w'); b = open('exome.baits.v2.bed', 'w'); r = open('regions.txt', 'w')
for name, n in contigs:
    p = 2000
    while True:
        p += random.randint(800, 6000); size = random.randint(80, 400)
        if p + size + 2000 > n: break
        t.write('%s\t%d\t%d\tt%d\n' % (name, p, p + size, p))
        # Baits cover their target with a margin; some targets have two abutting
        # baits, some baits have no target.
        if random.random() < 0.2:
            mid = p + size // 2
            b.write('%s\t%d\t%d\tb%d\n%s\t%d\t%d\tc%d\n' % (name, p - 40, mid, p, name, mid, p + size + 40, p))
        else:
            b.write('%s\t%d\t%d\tb%d\n' % (name, p - 40, p + size + 40, p))
        if random.random() < 0.1:
            b.write('%s\t%d\t%d\tx%d\n' % (name, p + size + 600, p + size + 720, p))
        r.write('%s:%d-%d\n' % (name, max(1, p - 150), p + size + 150))
PY
samtools faidx ref.fa
samtools faidx -r regions.txt ref.fa >targets.fa
picard-tools CreateSequenceDictionary R=ref.fa O=ref.dict >/dev/null 2>&1
sort -k1,1 -k2,2n exome.baits.v2.bed -o exome.baits.v2.bed
picard-tools BedToIntervalList I=targets.bed O=targets.interval_list SD=ref.dict >/dev/null 2>&1
picard-tools BedToIntervalList I=exome.baits.v2.bed O=exome.baits.v2.interval_list SD=ref.dict >/dev/null 2>&1
art_illumina -ss HS25 -i targets.fa -p -l 100 -f "$fold" -m 220 -s 40 -rs "$seed" -o cap -na -q >/dev/null 2>&1
art_illumina -ss HS25 -i targets.fa -p -l 100 -f 5 -m 140 -s 15 -rs $((seed + 1)) -o short -na -q >/dev/null 2>&1
art_illumina -ss HS25 -i ref.fa -p -l 100 -f 0.3 -m 300 -s 50 -rs $((seed + 2)) -o bg -na -q >/dev/null 2>&1
python3 - "$seed" <<'PY'
import random, sys
random.seed(int(sys.argv[1]) + 5)
def records(path):
    with open(path) as f:
        while True:
            r = [f.readline() for _ in range(4)]
            if not r[0]: return
            yield r
o1, o2 = open('all_1.fq', 'w'), open('all_2.fq', 'w')
k = 0
for prefix in ('cap', 'short', 'bg'):
    for a, b in zip(records(prefix + '1.fq'), records(prefix + '2.fq')):
        copies = 2 if random.random() < 0.08 else 1
        for c in range(copies):
            k += 1
            o1.write('@p%d/1\n%s+\n%s' % (k, a[1], a[3])); o2.write('@p%d/2\n%s+\n%s' % (k, b[1], b[3]))
PY
bwa index ref.fa >/dev/null 2>&1
bwa mem -t 8 -R '@RG\tID:g1\tSM:s1\tPL:ILLUMINA\tLB:lib1' ref.fa all_1.fq all_2.fq 2>/dev/null | samtools sort -@4 -o sorted.bam - 2>/dev/null
picard-tools MarkDuplicates I=sorted.bam O=in.bam M=dup.txt >/dev/null 2>&1
samtools index in.bam
echo "input: $(samtools view -c in.bam) records, $(samtools view -c -f 0x400 in.bam) duplicates, $(grep -vc '^@' targets.interval_list) targets, $(grep -vc '^@' exome.baits.v2.interval_list) baits"

status=0
for run in distinct:targets.interval_list one:exome.baits.v2.interval_list; do
  name=${run%%:*}; tl=${run#*:}
  s=$(date +%s.%N)
  # One list is given here as --baits_list alone, which then serves as the targets too.
  lists="--targets_list $tl --baits_list exome.baits.v2.interval_list"
  [ "$name" = one ] && lists="--baits_list exome.baits.v2.interval_list"
  "$driver" -t 8 -r ref.fa -i in.bam --algo HsMetricAlgo $lists "ours.$name.txt" 2>/dev/null
  m=$(date +%s.%N)
  picard-tools CollectHsMetrics BAIT_INTERVALS=exome.baits.v2.interval_list TARGET_INTERVALS="$tl" R=ref.fa I=in.bam \
    O="picard.$name.txt" >/dev/null 2>&1
  e=$(date +%s.%N)
  echo "$name lists: driver -t 8 $(echo "$m - $s" | bc) s, Picard $(echo "$e - $m" | bc) s"
  /usr/bin/python3 - "ours.$name.txt" "picard.$name.txt" exome.baits.v2.interval_list "$tl" <<'PY' || status=1
import math, os, sys
import pysam
ours_path, picard_path, bait_path, target_path = sys.argv[1:5]
# Supplementary records, mate mapped, not duplicates, over a target: the rule behind
# the intended HS_PENALTY difference.
targets = {}
for l in open(target_path):
    if l.startswith('@'): continue
    f = l.split('\t'); targets.setdefault(f[0], []).append((int(f[1]) - 1, int(f[2])))
supp = 0
for r in pysam.AlignmentFile('in.bam'):
    if r.is_supplementary and r.is_paired and not r.mate_is_unmapped and not r.is_duplicate and not r.is_unmapped:
        supp += any(s < r.reference_end and r.reference_start < e for s, e in targets.get(r.reference_name, ()))
o = [l.rstrip('\n') for l in open(ours_path)]
ours = dict(zip(o[1].split('\t')[:-1], o[2].split('\t')[:-1]))
k = o.index('coverage\tcount\tbaseq_count')
ohist = [l.split('\t') for l in o[k + 1:] if l]
p = [l.rstrip('\n') for l in open(picard_path)]
i = next(j for j, l in enumerate(p) if l.startswith('## METRICS CLASS'))
theirs = dict(zip(p[i + 1].split('\t'), p[i + 2].split('\t')))
i = next(j for j, l in enumerate(p) if l.startswith('## HISTOGRAM'))
hh = p[i + 1].split('\t')
thist = [dict(zip(hh, l.split('\t'))) for l in p[i + 2:] if l.strip()]

def unit(s):
    m, _, e = s.lower().partition('e')
    d = len(m.split('.')[1]) if '.' in m else 0
    return 10.0 ** ((int(e) if e else 0) - d)
def same(a, b):
    if a == b: return True
    try: x, y = float(a), float(b)
    except ValueError: return False
    if math.isnan(x) or math.isnan(y): return math.isnan(x) and math.isnan(y)
    return abs(x - y) <= 0.5 * max(unit(a), unit(b)) * (1 + 1e-9) + 1e-15
bad = cells = 0
base = os.path.basename(bait_path)
if ours['BAIT_SET'] != base[:base.rfind('.')] or theirs['BAIT_SET'] != base.split('.')[0]:
    print('BAIT_SET: ours %s, Picard %s for %s' % (ours['BAIT_SET'], theirs['BAIT_SET'], base)); bad += 1
for col, v in ours.items():
    if col == 'BAIT_SET': continue
    if col not in theirs: print('not in Picard: %s' % col); continue
    cells += 1
    if col.startswith('HS_PENALTY_') and supp and not same(v, theirs[col]):
        print('%s: ours %s, Picard %s (intended: %d supplementary records over targets)' % (col, v, theirs[col], supp))
        continue
    if not same(v, theirs[col]): print('%s: ours %s, Picard %s' % (col, v, theirs[col])); bad += 1
extra = sorted(c for c in theirs if c not in ours)
print('Picard only (not compared): %s' % ' '.join(extra))
if len(ohist) != len(thist):
    print('histogram: %d lines here, %d in Picard' % (len(ohist), len(thist))); bad += 1
for a, b in zip(ohist, thist):
    want = [b['coverage_or_base_quality'], b['high_quality_coverage_count'], b['unfiltered_baseq_count']]
    cells += 3
    if a != want: print('histogram: ours %s, Picard %s' % (a, want)); bad += 1
print('%s: %d cells compared, %s' % (ours_path, cells, 'match' if not bad else '%d differences' % bad))
sys.exit(1 if bad else 0)
PY
done
exit $status
