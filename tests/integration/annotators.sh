#!/usr/bin/env bash
# The default annotations of calls made by _TestCaller on a seeded three-sample site
# list: AC, AN and AF equal what `bcftools +fill-tags -- -t AC,AN,AF` computes from our
# own genotypes, every call carries the default INFO keys its inputs allow, and the
# output is the same at -t 1 and -t 8.
# Usage: annotators.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
tool=$build/tests/testdriver
[ -x "$tool" ] || { echo "annotators: $tool not built" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 - <<'PY'
import random
rng = random.Random(2020)
contigs = [('chr1', 60000), ('chr2', 40000)]
seqs = {n: ''.join(rng.choice('ACGT') for _ in range(l)) for n, l in contigs}
with open('ref.fa', 'w') as f:
    for n, l in contigs:
        f.write('>%s\n' % n)
        for i in range(0, l, 60):
            f.write(seqs[n][i:i + 60] + '\n')
samples = ['S1', 'S2', 'S3']
with open('sites.vcf', 'w') as f:
    f.write('##fileformat=VCFv4.2\n' + ''.join('##contig=<ID=%s,length=%d>\n' % c for c in contigs))
    f.write('##FORMAT=<ID=GL,Number=G,Type=Float,Description="log10 likelihoods">\n')
    f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t' + '\t'.join(samples) + '\n')
    for n, l in contigs:
        s = seqs[n]
        for p in range(50, l - 50, 200):
            r = s[p]
            alts = [b for b in 'ACGT' if b != r]
            rng.shuffle(alts)
            k = 1 if rng.random() < 0.8 else 2
            na = k + 1
            cols = []
            for _ in samples:
                if rng.random() < 0.1:
                    cols.append(','.join(['0'] * (na * (na + 1) // 2)))  # no evidence
                    continue
                a, b = sorted((rng.randrange(na), rng.randrange(na)))
                depth = rng.randrange(4, 30)
                gl = []
                for j2 in range(na):
                    for j1 in range(j2 + 1):
                        d = (j1 != a) + (j2 != b) if (j1, j2) != (a, b) else 0
                        gl.append(-0.3 * depth * d)
                # GL order: j2 outer, j1 inner (VCF genotype order)
                cols.append(','.join('%.2f' % x for x in gl))
            f.write('%s\t%d\t.\t%s\t%s\t.\t.\t.\tGL\t%s\n' % (n, p + 1, r, ','.join(alts[:k]), '\t'.join(cols)))
with open('s.sam', 'w') as f:
    f.write('@HD\tVN:1.6\tSO:coordinate\n' + ''.join('@SQ\tSN:%s\tLN:%d\n' % c for c in contigs))
    for i, sm in enumerate(samples):
        f.write('@RG\tID:g%d\tSM:%s\n' % (i, sm))
    for i, _ in enumerate(samples):
        f.write('r%d\t0\tchr1\t10\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g%d\n' % (i, i))
PY
samtools faidx ref.fa
samtools sort -o s.bam s.sam 2>/dev/null && samtools index s.bam
bgzip -f sites.vcf && tabix -f -p vcf sites.vcf.gz

for t in 1 8; do
  "$tool" -t $t -r ref.fa -i s.bam --algo _TestCaller --sites sites.vcf.gz "out$t.vcf.gz" >"run$t.log" 2>&1 ||
    { cat "run$t.log" >&2; fail "_TestCaller -t $t"; }
done
cmp <(zcat out1.vcf.gz | grep -v '^##GalvorinCommandLine') <(zcat out8.vcf.gz | grep -v '^##GalvorinCommandLine') ||
  fail "-t 1 and -t 8 outputs differ"

calls=$(bcftools view -H out8.vcf.gz | wc -l)
[ "$calls" -gt 100 ] || fail "too few calls: $calls"
# Our AC/AN/AF beside bcftools' from the same GT column.
bcftools query -f '%CHROM:%POS\t%INFO/AC\t%INFO/AN\t%INFO/AF\n' out8.vcf.gz >ours.tsv
bcftools annotate -x INFO/AC,INFO/AN,INFO/AF out8.vcf.gz -Oz -o stripped.vcf.gz
bcftools +fill-tags stripped.vcf.gz -- -t AC,AN,AF | bcftools query -f '%CHROM:%POS\t%INFO/AC\t%INFO/AN\t%INFO/AF\n' >peer.tsv
python3 - <<'PY' || fail "AC/AN/AF differ from bcftools +fill-tags"
ours = [l.rstrip('\n').split('\t') for l in open('ours.tsv')]
peer = [l.rstrip('\n').split('\t') for l in open('peer.tsv')]
assert len(ours) == len(peer) and ours, (len(ours), len(peer))
bad = 0
for o, p in zip(ours, peer):
    if o[0] != p[0] or o[1] != p[1] or o[2] != p[2]:
        bad += 1
    elif [round(float(x), 3) for x in o[3].split(',')] != [round(float(x), 3) for x in p[3].split(',')]:
        bad += 1
    if bad and bad < 5:
        print('differs:', o, p)
assert bad == 0, bad
print('AC/AN/AF agree on', len(ours), 'calls')
PY
# Every call with a called sample carries the genotype-based default keys.
missing=$(bcftools view -H -i 'AN>0' out8.vcf.gz | { grep -vc 'MLEAC=' || true; })
[ "$missing" -eq 0 ] || fail "$missing calls without MLEAC"
echo "annotators: ok ($calls calls)"
