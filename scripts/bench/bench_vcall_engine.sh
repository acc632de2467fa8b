#!/usr/bin/env bash
# bench_vcall_engine.sh BUILD_DIR [SITES_PER_CONTIG]: the calling engine end to end.
# A seeded single-sample site list (three 1 Mb contigs, SNPs and indels with log10
# genotype likelihoods, 40,000 sites per contig by default) is called by _TestCaller
# (BUILD_DIR/tests/testdriver, -t 1 and -t 8, VCF) beside `bcftools call -m` on the
# same sites written with PL (and the allele shares QS that its multiallelic model
# reads). Prints the call counts and their overlap, the best of 3 wall-clock runs,
# sites/s and the ratios.
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
build=$(readlink -f "$1")
per=${2:-40000}
tool=$build/tests/testdriver
[ -x "$tool" ] || { echo "bench_vcall_engine: $tool not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - "$per" <<'PY'
import random, sys
per = int(sys.argv[1])
rng = random.Random(1919)
contigs = [('chr1', 1000000), ('chr2', 1000000), ('chr3', 1000000)]
seqs = {n: ''.join(rng.choice('ACGT') for _ in range(l)) for n, l in contigs}
with open('ref.fa', 'w') as f:
    for n, l in contigs:
        f.write('>%s\n' % n)
        s = seqs[n]
        for i in range(0, l, 60):
            f.write(s[i:i + 60] + '\n')
head = '##fileformat=VCFv4.2\n' + ''.join('##contig=<ID=%s,length=%d>\n' % c for c in contigs)
gl = open('sites.vcf', 'w')
pl = open('sites_pl.vcf', 'w')
gl.write(head + '##FORMAT=<ID=GL,Number=G,Type=Float,Description="log10 likelihoods">\n')
pl.write(head + '##INFO=<ID=QS,Number=R,Type=Float,Description="Allele quality share">\n'
         '##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Phred likelihoods">\n')
for f in (gl, pl):
    f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n')
for n, l in contigs:
    s = seqs[n]
    step = l // per
    for i in range(per):
        p = i * step + rng.randrange(step - 5)
        r = s[p]
        if rng.random() < 0.8:
            ref, alt = r, rng.choice([b for b in 'ACGT' if b != r])
        elif rng.random() < 0.5:
            ref, alt = s[p:p + 3], r
        else:
            ref, alt = r, r + rng.choice('ACGT')
        copies = rng.choice([0, 0, 0, 1, 2])
        depth = rng.randrange(3, 40)
        v = [-0.3 * depth * abs(g - copies) for g in range(3)]
        gl.write('%s\t%d\t.\t%s\t%s\t.\t.\t.\tGL\t%s\n' % (n, p + 1, ref, alt, ','.join('%.2f' % x for x in v)))
        qs = '%.1f,%.1f' % (1 - copies / 2, copies / 2)
        pl.write('%s\t%d\t.\t%s\t%s\t.\t.\tQS=%s\tPL\t%s\n' % (n, p + 1, ref, alt, qs, ','.join(str(int(round(-10 * x))) for x in v)))
gl.close()
pl.close()
with open('s1.sam', 'w') as f:
    f.write('@HD\tVN:1.6\tSO:coordinate\n' + ''.join('@SQ\tSN:%s\tLN:%d\n' % c for c in contigs))
    f.write('@RG\tID:g0\tSM:S1\n')
    for n, _ in contigs:
        f.write('r%s\t0\t%s\t100\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g0\n' % (n, n))
PY
samtools faidx ref.fa
samtools view -b -o s1.bam s1.sam && samtools index s1.bam
bgzip -f sites.vcf && tabix -f -p vcf sites.vcf.gz
bgzip -f sites_pl.vcf
sites=$((per * 3))


ours() { "$tool" -t "$1" -r ref.fa -i s1.bam --algo _TestCaller --sites sites.vcf.gz "out$1.vcf.gz"; }
t1=$(best ours 1)
t8=$(best ours 8)
peer=$(best bcftools call -m -Oz -o peer.vcf.gz sites_pl.vcf.gz)
calls=$(zcat out8.vcf.gz | grep -vc '^#' || true)
peerCalls=$(bcftools view -H -i 'GT!="0/0" && GT!="./."' peer.vcf.gz | wc -l)
# Like for like: bcftools calls at our calling threshold (QUAL >= 30), and the sites
# that both call.
bcftools view -H -i 'QUAL>=30 && GT!="0/0" && GT!="./."' peer.vcf.gz | cut -f 1,2 | sort > peer.sites
zcat out8.vcf.gz | grep -v '^#' | cut -f 1,2 | sort > ours.sites
peerConf=$(wc -l < peer.sites)
both=$(comm -12 ours.sites peer.sites | wc -l)
printf 'sites: %d; calls: ours %d, bcftools call -m %d (%d at QUAL >= 30); called by both: %d\n' \
  "$sites" "$calls" "$peerCalls" "$peerConf" "$both"
printf '_TestCaller -t 1:     %6.3f s  %10.0f sites/s\n' "$t1" "$(echo "$sites / $t1" | bc -l)"
printf '_TestCaller -t 8:     %6.3f s  %10.0f sites/s\n' "$t8" "$(echo "$sites / $t8" | bc -l)"
printf 'bcftools call -m:     %6.3f s  %10.0f sites/s\n' "$peer" "$(echo "$sites / $peer" | bc -l)"
printf 'ratio (bcftools time / ours): -t 1 %.2f, -t 8 %.2f\n' "$(echo "$peer / $t1" | bc -l)" "$(echo "$peer / $t8" | bc -l)"
