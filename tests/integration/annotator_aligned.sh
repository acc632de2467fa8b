#!/usr/bin/env bash
# Read-based annotations of _TestCaller on realistic reads: pairs from
# scripts/data/make_dataset.py (QC-style qualities, a repeat copied between contigs, chimeric
# pairs; 175 bp reads on ~350 bp fragments, so about half the mates overlap) with
# heterozygous and homozygous SNVs put into the reads of three samples, aligned with
# bwa mem. Sample genotype likelihoods come from each sample's read counts at the site.
# Against independent peers:
# - DP of both read modes equals the depth of `samtools mpileup -Q0 -q0 --ff 0 -A -B`,
#   MQ the RMS MAPQ of the reads `samtools view` gives (none has a short insert, is a
#   duplicate or a secondary alignment) and MQ0 their count of MAPQ 0;
# - SAC, and in gVCF mode SB, AS_RAW_MQRankSum and AS_RAW_ReadPosRankSum, of read
#   entries equal the counts and samples pysam collects under the same read rules;
# - MQRankSum and ReadPosRankSum of pileup calls equal the midrank z of the samples
#   pysam collects (tests/integration/rank_sum_oracle.py);
# - AC, AN and AF equal `bcftools +fill-tags -- -t AC,AN,AF` on our own genotypes;
# and every output is the same at -t 1 and at -t 8 on 2 kb shards (run under
# ThreadSanitizer by scripts/test.sh with GALVORIN_SANITIZE=1).
# Usage: annotator_aligned.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
here=$(dirname "$(readlink -f "$0")")
root=${GALVORIN_SOURCE_DIR:-$(readlink -f "$here/../..")}
tool=$build/tests/testdriver
[ -x "$tool" ] || { echo "annotator_aligned: $tool not built" >&2; exit 1; }
py=/usr/bin/python3
for t in bwa samtools bcftools; do
  command -v $t >/dev/null || { echo "annotator_aligned: SKIP, $t not installed"; exit 0; }
done
"$py" -c 'import pysam, scipy.stats' 2>/dev/null || { echo "annotator_aligned: SKIP, no pysam/scipy for $py"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$py" "$root/scripts/data/make_dataset.py" data --lengths 30000,20000 --pairs 4300 --readlen 175 --seed 2020 --qc
samtools faidx data/ref.fa
bwa index data/ref.fa 2>/dev/null
bwa mem -t 4 data/ref.fa data/reads_1.fq data/reads_2.fq 2>/dev/null | samtools sort -o first.bam - 2>/dev/null
samtools index first.bam

# Genotypes per sample and site; a read of sample s (pair number mod 3) shows the ALT
# at a site by its fragment's haplotype, so both mates of a fragment agree.
"$py" - <<'PY'
import random
import pysam
rng = random.Random(2021)
ref = pysam.FastaFile('data/ref.fa')
comp = {'A': 'T', 'C': 'G', 'G': 'C', 'T': 'A', 'N': 'N'}
sites = []
for chrom, length in (('chr1', 30000), ('chr2', 20000)):
    for p in range(400, length - 400, 331):
        r = ref.fetch(chrom, p, p + 1)
        alt = rng.choice([b for b in 'ACGT' if b != r])
        gts = [rng.choice([0, 1, 1, 1, 2]) for _ in range(3)]
        sites.append((chrom, p, r, alt, gts))
bam = pysam.AlignmentFile('first.bam')
edits = {}  # (pair, mate) -> {index in the read as sequenced: base}
for chrom, p, r, alt, gts in sites:
    for rd in bam.fetch(chrom, p, p + 1):
        if rd.is_secondary or rd.is_supplementary or rd.is_unmapped:
            continue
        q = dict((rp, qp) for qp, rp in rd.get_aligned_pairs(matches_only=True)).get(p)
        if q is None:
            continue
        pair = int(rd.query_name[4:])
        g = gts[pair % 3]
        hap = (pair * 2654435761 + p) % 2
        if not (g == 2 or (g == 1 and hap == 1)):
            continue
        n = rd.infer_read_length()
        lead = rd.cigartuples[0][1] if rd.cigartuples[0][0] == 5 else 0
        i = q + lead
        b = alt
        if rd.is_reverse:
            i, b = n - 1 - i, comp[alt]
        edits.setdefault((pair, 1 if rd.is_read1 else 2), {})[i] = b
for mate in (1, 2):
    outs = [open('s%d_%d.fq' % (s, mate), 'w') for s in range(3)]
    with open('data/reads_%d.fq' % mate) as f:
        while True:
            rec = [f.readline() for _ in range(4)]
            if not rec[0]:
                break
            pair = int(rec[0][5:].split()[0])
            seq = list(rec[1].rstrip('\n'))
            for i, b in edits.get((pair, mate), {}).items():
                if i < len(seq):
                    seq[i] = b
            rec[1] = ''.join(seq) + '\n'
            outs[pair % 3].write(''.join(rec))
    for o in outs:
        o.close()
open('sites.list', 'w').write(''.join('%s\t%d\t%s\t%s\n' % (c, p + 1, r, a) for c, p, r, a, _ in sites))
PY
for s in 0 1 2; do
  bwa mem -t 4 -R "@RG\tID:g$s\tSM:S$s" data/ref.fa s${s}_1.fq s${s}_2.fq 2>/dev/null |
    samtools sort -o s$s.bam - 2>/dev/null
done
# The few pairs with an insert of at most 100 are left out: the annotators narrow such
# reads to their fragment, which samtools does not.
samtools merge -f merged.bam s0.bam s1.bam s2.bam
samtools view -h -e 'tlen == 0 || tlen > 100 || tlen < -100' -o reads.bam merged.bam && samtools index reads.bam
samtools view -h -e 'tlen == 0 || tlen > 100 || tlen < -100' -o s0f.bam s0.bam && mv s0f.bam s0.bam
[ "$(samtools view -c -f 0x500 reads.bam)" = 0 ] || fail "the fixture has secondary or duplicate alignments"
n=$(samtools view reads.bam | awk '$9 != 0 && $9 >= -100 && $9 <= 100' | wc -l)
[ "$n" = 0 ] || fail "the fixture has $n reads with an insert size of at most 100"
n=$(samtools view -c -q 1 -f 0x2 reads.bam)
[ "$n" -gt 6000 ] || fail "too few properly paired reads: $n"

# Likelihoods per sample from its read counts at the site (base error 1%).
"$py" - <<'PY'
import math
import pysam
bam = pysam.AlignmentFile('reads.bam')
with open('sites.vcf', 'w') as f:
    f.write('##fileformat=VCFv4.2\n##contig=<ID=chr1,length=30000>\n##contig=<ID=chr2,length=20000>\n')
    f.write('##FORMAT=<ID=GL,Number=G,Type=Float,Description="log10 likelihoods">\n')
    f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS0\tS1\tS2\n')
    for line in open('sites.list'):
        chrom, pos, ref, alt = line.split()
        p = int(pos) - 1
        n = {s: [0, 0] for s in ('g0', 'g1', 'g2')}
        for col in bam.pileup(chrom, p, p + 1, truncate=True, min_base_quality=0, stepper='nofilter',
                              ignore_overlaps=False, ignore_orphans=False):
            for pr in col.pileups:
                if pr.is_del or pr.is_refskip:
                    continue
                b = pr.alignment.query_sequence[pr.query_position]
                if b in (ref, alt):
                    n[pr.alignment.get_tag('RG')][b == alt] += 1
        gls = []
        for s in ('g0', 'g1', 'g2'):
            r, a = n[s]
            ok, err = math.log10(0.99), math.log10(0.01)
            gl = [r * ok + a * err, (r + a) * math.log10(0.5), r * err + a * ok]
            top = max(gl)
            gls.append(','.join('%.2f' % (x - top) for x in gl))
        f.write('%s\t%s\t.\t%s\t%s\t.\t.\t.\tGL\t%s\n' % (chrom, pos, ref, alt, '\t'.join(gls)))
PY
bgzip -f sites.vcf && tabix -f -p vcf sites.vcf.gz

# gVCF takes one sample: S0 alone.
bcftools view -s S0 -Oz -o sites0.vcf.gz sites.vcf.gz && tabix -f -p vcf sites0.vcf.gz
samtools index s0.bam

# -t 8 runs on 2 kb shards, so that all eight walkers share the caller's annotators.
run() {  # run NAME BAM SITES ARGS...: runs at -t 1 and -t 8, the outputs must be the same
  local name=$1 bam=$2 sites=$3; shift 3
  for t in "1" "8 --traverse_param 2000/100"; do
    # shellcheck disable=SC2086
    "$tool" -t $t -r data/ref.fa -i "$bam" --algo _TestCaller --sites "$sites" "$@" "$name${t%% *}.vcf.gz" \
      >run.log 2>&1 || { cat run.log >&2; fail "_TestCaller $* -t $t"; }
  done
  cmp <(zcat "${name}1.vcf.gz" | grep -v '^##GalvorinCommandLine') <(zcat "${name}8.vcf.gz" | grep -v '^##GalvorinCommandLine') ||
    fail "$name: -t 1 and -t 8 differ"
}
run pileup reads.bam sites.vcf.gz --reads pileup
run entries reads.bam sites.vcf.gz --reads entries
run sac reads.bam sites.vcf.gz --reads entries --annotation SAC
run gvcf s0.bam sites0.vcf.gz --reads entries --emit_mode gvcf --annotation SAC,SB,AS_RAW_MQRankSum,AS_RAW_ReadPosRankSum
run none reads.bam sites.vcf.gz

# DP, MQ and MQ0 against samtools.
for mode in pileup entries; do
  bcftools query -f '%CHROM:%POS\t%INFO/DP\t%INFO/MQ\t%INFO/MQ0\n' "${mode}8.vcf.gz" >"$mode.tsv"
done
cut -f1 pileup.tsv | while read -r site; do
  d=$(samtools mpileup -Q0 -q0 --ff 0 -A -B -r "$site-${site#*:}" reads.bam 2>/dev/null | awk '{print $4}')
  samtools view reads.bam "$site-${site#*:}" |
    awk -v s="$site" -v d="${d:-0}" '{n++; if ($5 != 255) {m++; q += $5 * $5} if ($5 == 0) z++}
      END {printf "%s\t%d\t%.2f\t%d\t%d\n", s, d, m ? sqrt(q / m) : 0, z, n}'
done >peer.tsv
"$py" - <<'PY' || fail "DP/MQ/MQ0 differ from samtools"
peer = {l.split('\t')[0]: l.rstrip('\n').split('\t') for l in open('peer.tsv')}
for mode in ('pileup', 'entries'):
    rows = [l.rstrip('\n').split('\t') for l in open(mode + '.tsv')]
    assert len(rows) > 100, (mode, len(rows))
    zeros = 0
    for site, dp, mq, mq0 in rows:
        p = peer[site]
        assert dp == p[1] == p[4], (mode, site, dp, p)
        assert abs(float(mq) - float(p[2])) < 0.006, (mode, site, mq, p)
        if mode == 'pileup' or mq0 != '.':
            assert mq0 == p[3], (mode, site, mq0, p)
        zeros += p[3] != '0'
    assert zeros > 3, 'too few sites with MAPQ 0 reads: %d' % zeros
    print(mode, 'DP/MQ/MQ0 agree with samtools on', len(rows), 'calls,', zeros, 'with MAPQ 0 reads')
PY

# SAC, SB and the rank-sum samples against pysam (both mates of a fragment count).
bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t.\t.[\t%SAC]\n' sac8.vcf.gz >sac.tsv
bcftools query -i 'ALT!="<NON_REF>"' -f '%CHROM\t%POS\t%REF\t%ALT\t%INFO/AS_RAW_MQRankSum\t%INFO/AS_RAW_ReadPosRankSum[\t%SAC\t%SB]\n' \
  gvcf8.vcf.gz >sac.g.tsv
bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%INFO/MQRankSum\t%INFO/ReadPosRankSum\n' pileup8.vcf.gz >ranks.tsv
ORACLE_DIR=$here "$py" - <<'PY' || fail "SAC, SB or the rank sums differ from pysam"
import math, os, sys
from collections import Counter
import pysam
sys.path.insert(0, os.environ['ORACLE_DIR'])
from rank_sum_oracle import rank_z
bam = pysam.AlignmentFile('reads.bam')
groups = ['g0', 'g1', 'g2']

def collect(chrom, p, ref, alt, min_bq=0, only=None):
    """Per sample the SAC counts; over all samples (or sample `only`) the MQ and
    read-position samples."""
    sac = {g: [0, 0, 0, 0] for g in groups}
    mq, rp = ([], []), ([], [])
    overlapping = 0
    names = Counter()
    for r in bam.fetch(chrom, p, p + 1):
        if r.flag & (0x4 | 0x100 | 0x400 | 0x200):
            continue
        q = dict((rpos, qp) for qp, rpos in r.get_aligned_pairs(matches_only=True)).get(p)
        if q is None:
            continue
        names[r.query_name] += 1
        b = r.query_sequence[q]
        allele = 0 if b == ref else 1 if b == alt else -1
        if allele < 0:
            continue
        sac[r.get_tag('RG')][2 * allele + r.is_reverse] += 1
        if r.mapping_quality in (0, 255) or r.query_qualities[q] < min_bq or only not in (None, r.get_tag('RG')):
            continue
        n = r.query_length
        mq[allele].append(r.mapping_quality)
        rp[allele].append(q if q < n // 2 else n - 1 - q)
    overlapping = sum(1 for v in names.values() if v > 1)
    return sac, mq, rp, overlapping

def raw(samples):
    return '|'.join(','.join('%d,%d' % vc for vc in sorted(Counter(s).items())) for s in samples)

overlap_sites = 0
for name in ('sac.tsv', 'sac.g.tsv'):
    rows = [l.rstrip('\n').split('\t') for l in open(name)]
    assert len(rows) > (40 if name == 'sac.g.tsv' else 100), (name, len(rows))
    both = 0
    for row in rows:
        chrom, pos, ref, alt, mqraw, rpraw = row[:6]
        gvcf = name == 'sac.g.tsv'
        sac, mq, rp, overlapping = collect(chrom, int(pos) - 1, ref, alt, only='g0' if gvcf else None)
        overlap_sites += overlapping > 0 and not gvcf
        for k, g in enumerate(groups[:1] if gvcf else groups):
            got = row[6 + 2 * k] if gvcf else row[6 + k]
            assert [int(v) for v in got.split(',')] == sac[g], (name, chrom, pos, g, 'SAC', got, sac[g])
            if gvcf:
                sb = row[7 + 2 * k]
                assert [int(v) for v in sb.split(',')] == sac[g], (chrom, pos, g, 'SB', sb, sac[g])
            both += all(v > 0 for v in sac[g])
        if gvcf:
            assert mqraw == raw(mq), (chrom, pos, 'AS_RAW_MQRankSum', mqraw, raw(mq))
            assert rpraw == raw(rp), (chrom, pos, 'AS_RAW_ReadPosRankSum', rpraw, raw(rp))
    assert both > (20 if name == 'sac.g.tsv' else 50), 'too few sample sites with every SAC cell counted: %d' % both
    print(name, 'agrees with pysam on', len(rows), 'calls')
assert overlap_sites > 40, 'too few sites with both mates of a fragment: %d' % overlap_sites

checked = 0
for chrom, pos, ref, alt, mqz, rpz in (l.rstrip('\n').split('\t') for l in open('ranks.tsv')):
    _, mq, rp, _ = collect(chrom, int(pos) - 1, ref, alt, min_bq=6)
    for got, (refs, alts) in ((mqz, mq), (rpz, rp)):
        want = rank_z(-1, alts, refs)
        if math.isnan(want):
            assert got == '.', (chrom, pos, got, refs, alts)
            continue
        assert got != '.' and abs(float(got) - want) < 0.0015, (chrom, pos, got, want)
        checked += 1
assert checked > 100, checked
print('MQRankSum and ReadPosRankSum agree with the pysam samples on', checked, 'values;',
      overlap_sites, 'sites have both mates of a fragment')
PY

# AC/AN/AF beside bcftools' from the same GT column.
bcftools query -f '%CHROM:%POS\t%INFO/AC\t%INFO/AN\t%INFO/AF\n' none8.vcf.gz >ours.tsv
bcftools annotate -x INFO/AC,INFO/AN,INFO/AF none8.vcf.gz -Oz -o stripped.vcf.gz
bcftools +fill-tags stripped.vcf.gz -- -t AC,AN,AF | bcftools query -f '%CHROM:%POS\t%INFO/AC\t%INFO/AN\t%INFO/AF\n' >fill.tsv
"$py" - <<'PY' || fail "AC/AN/AF differ from bcftools +fill-tags"
ours = [l.rstrip('\n').split('\t') for l in open('ours.tsv')]
peer = [l.rstrip('\n').split('\t') for l in open('fill.tsv')]
assert len(ours) == len(peer) and len(ours) > 100, (len(ours), len(peer))
for o, p in zip(ours, peer):
    assert o[:3] == p[:3] and abs(float(o[3]) - float(p[3])) < 0.0005, (o, p)
acs = set(o[1] for o in ours)
assert len(acs) >= 5, acs
print('AC/AN/AF agree with bcftools +fill-tags on', len(ours), 'calls, AC values', sorted(acs))
PY
echo "annotator_aligned: ok"
