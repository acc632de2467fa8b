#!/usr/bin/env bash
# Read-based annotations through _TestCaller on seeded reads (soft clips, deletions,
# MAPQ 0 and 255, both strands): in pileup mode DP equals the depth of
# `samtools mpileup -Q0 -q0 --ff 0 -A -B`, MQ the RMS mapping quality of the reads
# `samtools view` gives over the site (MAPQ 255 left out) and MQ0 their count of MAPQ 0;
# read-entry mode gives the same DP and MQ, and SAC, SB and the AS_RAW_ rank-sum samples
# the counts pysam makes under the same read rules; both modes are the same at -t 1 and
# -t 8; the pileup calls' MQRankSum and ReadPosRankSum are the midrank z of the samples
# pysam collects.
# Usage: annotator_reads.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
here=$(dirname "$(readlink -f "$0")")
tool=$build/tests/testdriver
[ -x "$tool" ] || { echo "annotator_reads: $tool not built" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 - <<'PY'
import random
rng = random.Random(2021)
L = 4000
ref = ''.join(rng.choice('ACGT') for _ in range(L))
open('ref.fa', 'w').write('>chr1\n' + '\n'.join(ref[i:i + 60] for i in range(0, L, 60)) + '\n')
sites = list(range(300, L - 300, 150))
alt = {p: rng.choice([b for b in 'ACGT' if b != ref[p]]) for p in sites}
with open('sites.vcf', 'w') as f:
    f.write('##fileformat=VCFv4.2\n##contig=<ID=chr1,length=%d>\n' % L)
    f.write('##FORMAT=<ID=GL,Number=G,Type=Float,Description="log10 likelihoods">\n')
    f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n')
    for p in sites:
        f.write('chr1\t%d\t.\t%s\t%s\t.\t.\t.\tGL\t-6.00,0.00,-6.00\n' % (p + 1, ref[p], alt[p]))
reads = []
for i in range(1500):
    kind = rng.random()
    pos = rng.randrange(0, L - 120)
    if kind < 0.15:
        cigar, span, qlen, clip = '5S55M', 55, 60, 5
    elif kind < 0.3:
        cigar, span, qlen, clip = '25M3D35M', 63, 60, 0
    else:
        cigar, span, qlen, clip = '60M', 60, 60, 0
    seq = list(rng.choice('ACGT') for _ in range(clip))
    r, q = pos, 0
    for op_len, op in [(int(x[:-1]), x[-1]) for x in __import__('re').findall(r'\d+[MSD]', cigar)]:
        if op == 'S':
            continue
        if op == 'D':
            r += op_len
            continue
        for _ in range(op_len):
            b = ref[r]
            if r in alt and rng.random() < 0.4:
                b = alt[r]
            seq.append(b)
            r += 1
    mapq = rng.choice([0, 20, 37, 60, 60, 255])
    flag = 16 if rng.random() < 0.5 else 0
    reads.append((pos, 'r%d' % i, flag, mapq, cigar, ''.join(seq)))
reads.sort()
with open('reads.sam', 'w') as f:
    f.write('@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:%d\n@RG\tID:g1\tSM:S1\n' % L)
    for pos, name, flag, mapq, cigar, seq in reads:
        f.write('%s\t%d\tchr1\t%d\t%d\t%s\t*\t0\t0\t%s\t%s\tRG:Z:g1\n' % (name, flag, pos + 1, mapq, cigar, seq, 'I' * len(seq)))
open('sites.txt', 'w').write(''.join('%d\n' % (p + 1) for p in sites))
PY
samtools faidx ref.fa
samtools view -b -o reads.bam reads.sam && samtools index reads.bam
bgzip -f sites.vcf && tabix -f -p vcf sites.vcf.gz

for mode in pileup entries; do
  # -t 8 on 500 bp shards, so that all eight walkers share the caller's annotators.
  for t in "1" "8 --traverse_param 500/50"; do
    # shellcheck disable=SC2086
    "$tool" -t $t -r ref.fa -i reads.bam --algo _TestCaller --reads $mode --sites sites.vcf.gz "$mode${t%% *}.vcf.gz" \
      >"run.log" 2>&1 || { cat run.log >&2; fail "_TestCaller --reads $mode -t $t"; }
  done
  cmp <(zcat "${mode}1.vcf.gz" | grep -v '^##GalvorinCommandLine') <(zcat "${mode}8.vcf.gz" | grep -v '^##GalvorinCommandLine') ||
    fail "$mode: -t 1 and -t 8 differ"
  bcftools query -f '%POS\t%INFO/DP\t%INFO/MQ\t%INFO/MQ0\n' "${mode}8.vcf.gz" >"$mode.tsv"
done

# The peers' numbers per site.
while read -r p; do
  d=$(samtools mpileup -Q0 -q0 --ff 0 -A -B -r "chr1:$p-$p" reads.bam 2>/dev/null | awk '{print $4}')
  samtools view reads.bam "chr1:$p-$p" |
    awk -v p="$p" -v d="${d:-0}" '{n++; if ($5 != 255) {m++; s += $5 * $5} if ($5 == 0) z++}
      END {printf "%d\t%d\t%.2f\t%d\t%d\n", p, d, m ? sqrt(s / m) : 0, z, n}'
done <sites.txt >peer.tsv

python3 - <<'PY' || fail "DP/MQ/MQ0 differ from samtools"
peer = {l.split('\t')[0]: l.rstrip('\n').split('\t') for l in open('peer.tsv')}
for mode in ('pileup', 'entries'):
    rows = [l.rstrip('\n').split('\t') for l in open(mode + '.tsv')]
    assert len(rows) > 10, (mode, len(rows))
    for pos, dp, mq, mq0 in rows:
        p = peer[pos]
        assert dp == p[1] == p[4], (mode, pos, dp, p)
        assert abs(float(mq) - float(p[2])) < 0.006, (mode, pos, mq, p)
        if mode == 'pileup' or mq0 != '.':
            assert mq0 == p[3], (mode, pos, mq0, p)
    print(mode, 'DP/MQ/MQ0 agree on', len(rows), 'calls')
PY
# Strand bias and rank sums reach the pileup calls.
n=$(bcftools view -H pileup8.vcf.gz | { grep -c 'FS=.*SOR=' || true; })
[ "$n" -gt 10 ] || fail "pileup calls without FS and SOR: $n"
n=$(bcftools view -H pileup8.vcf.gz | { grep -c 'ReadPosRankSum=' || true; })
[ "$n" -gt 10 ] || fail "pileup calls without ReadPosRankSum: $n"
# SAC, and in gVCF mode SB and the rank-sum samples AS_RAW_MQRankSum and
# AS_RAW_ReadPosRankSum, of read entries (each read counted by the allele its base at
# the site shows, on its strand; MAPQ 0 and 255 left out of the rank sums) against
# pysam under the same rules.
"$tool" -t 8 -r ref.fa -i reads.bam --algo _TestCaller --reads entries --annotation SAC --sites sites.vcf.gz \
  sac.vcf.gz >run.log 2>&1 || { cat run.log >&2; fail "_TestCaller --annotation SAC"; }
"$tool" -t 8 -r ref.fa -i reads.bam --algo _TestCaller --reads entries --emit_mode gvcf \
  --annotation SAC,SB,AS_RAW_MQRankSum,AS_RAW_ReadPosRankSum --sites sites.vcf.gz sac.g.vcf.gz >run.log 2>&1 ||
  { cat run.log >&2; fail "_TestCaller --emit_mode gvcf --annotation SAC,SB,..."; }
bcftools query -f '%POS\t%REF\t%ALT\t.\t.[\t%SAC\t.]\n' sac.vcf.gz >sac.tsv
bcftools query -i 'ALT!="<NON_REF>"' -f '%POS\t%REF\t%ALT\t%INFO/AS_RAW_MQRankSum\t%INFO/AS_RAW_ReadPosRankSum[\t%SAC\t%SB]\n' \
  sac.g.vcf.gz >sac.g.tsv
/usr/bin/python3 - <<'PY' || fail "SAC, SB or the rank-sum samples differ from pysam"
from collections import Counter
import pysam
bam = pysam.AlignmentFile('reads.bam')

def raw(samples):
    return '|'.join(','.join('%d,%d' % vc for vc in sorted(Counter(s).items())) for s in samples)

for name in ('sac.tsv', 'sac.g.tsv'):
    rows = [l.rstrip('\n').split('\t') for l in open(name)]
    assert len(rows) > 10, (name, len(rows))
    for pos, ref, alt, mqraw, rpraw, sac, sb in rows:
        p = int(pos) - 1
        want = [0, 0, 0, 0]
        mq, rp = ([], []), ([], [])
        for r in bam.fetch('chr1', p, p + 1):
            if r.flag & (0x4 | 0x100 | 0x400 | 0x200):
                continue
            q = dict((rpos, qp) for qp, rpos in r.get_aligned_pairs(matches_only=True)).get(p)
            if q is None:
                continue
            b = r.query_sequence[q]
            allele = 0 if b == ref else 1 if b == alt else -1
            if allele < 0:
                continue
            want[2 * allele + r.is_reverse] += 1
            if r.mapping_quality not in (0, 255):
                n = r.query_length
                mq[allele].append(r.mapping_quality)
                rp[allele].append(q if q < n // 2 else n - 1 - q)
        assert [int(v) for v in sac.split(',')] == want, (name, pos, 'SAC', sac, want)
        if name == 'sac.g.tsv':
            assert [int(v) for v in sb.split(',')] == want, (name, pos, 'SB', sb, want)
            assert mqraw == raw(mq), (pos, 'AS_RAW_MQRankSum', mqraw, raw(mq))
            assert rpraw == raw(rp), (pos, 'AS_RAW_ReadPosRankSum', rpraw, raw(rp))
    assert sum(1 for r in rows if all(int(v) > 0 for v in r[5].split(','))) > 5, 'too few sites with every SAC cell counted'
    print(name, 'agrees with pysam on', len(rows), 'calls')
PY
# MQRankSum and ReadPosRankSum of the pileup calls: ALT against REF samples of the
# reads pysam gives over the site (MAPQ 0 and 255 left out, base quality at least 6,
# read position the distance to the nearer read end, soft clips counted), z from the
# midrank oracle.
bcftools query -f '%POS\t%REF\t%ALT\t%INFO/MQRankSum\t%INFO/ReadPosRankSum\n' pileup8.vcf.gz >ranks.tsv
ORACLE_DIR=$here /usr/bin/python3 - <<'PY' || fail "rank sums differ from the pysam samples"
import math, os, sys
import pysam
sys.path.insert(0, os.environ['ORACLE_DIR'])
from rank_sum_oracle import rank_z
bam = pysam.AlignmentFile('reads.bam')
rows = [l.rstrip('\n').split('\t') for l in open('ranks.tsv')]
checked = 0
for pos, ref, alt, mqz, rpz in rows:
    p = int(pos) - 1
    mq, rp = ([], []), ([], [])
    for r in bam.fetch('chr1', p, p + 1):
        if r.flag & (0x4 | 0x100 | 0x400 | 0x200) or r.mapping_quality in (0, 255):
            continue
        q = dict((rpos, qp) for qp, rpos in r.get_aligned_pairs(matches_only=True)).get(p)
        if q is None or r.query_qualities[q] < 6:
            continue
        b = r.query_sequence[q]
        side = 0 if b == ref else 1 if b == alt else -1
        if side < 0:
            continue
        n = r.query_length
        mq[side].append(r.mapping_quality)
        rp[side].append(q if q < n // 2 else n - 1 - q)
    for got, (refs, alts) in ((mqz, mq), (rpz, rp)):
        want = rank_z(-1, alts, refs)
        if math.isnan(want):
            assert got == '.', (pos, got, refs, alts)
            continue
        assert got != '.' and abs(float(got) - want) < 0.0015, (pos, got, want, refs, alts)
        checked += 1
assert checked > 20, checked
print('MQRankSum and ReadPosRankSum agree with the pysam samples on', checked, 'values')
PY
echo "annotator_reads: ok"
