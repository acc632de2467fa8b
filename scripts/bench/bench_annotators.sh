#!/usr/bin/env bash
# bench_annotators.sh BUILD_DIR: calls/s of _TestCaller with the default annotations and
# the reads over each site (--reads pileup, and --reads entries; VCF and gVCF) beside
# `bcftools mpileup -a AD,DP,SP | bcftools call -m` restricted to the same sites, on
# seeded single-sample reads at 30x and 1,000x. Prints the best of 3 wall-clock runs
# and the ratios (bcftools time / ours).
set -euo pipefail
build=$(readlink -f "$1")
tool=$build/tests/testdriver
[ -x "$tool" ] || { echo "bench_annotators: $tool not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

best() {
  local b=""
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N)
    bash -c "$1" >/dev/null 2>&1 || { echo "bench_annotators: failed: $1" >&2; exit 1; }
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

for depth in 30 1000; do
  python3 - "$depth" <<'PY'
import random, sys
depth = int(sys.argv[1])
rng = random.Random(depth)
L = 200000 if depth == 30 else 20000
ref = ''.join(rng.choice('ACGT') for _ in range(L))
open('ref.fa', 'w').write('>chr1\n' + '\n'.join(ref[i:i + 60] for i in range(0, L, 60)) + '\n')
sites = list(range(200, L - 200, 100))
alt = {p: rng.choice([b for b in 'ACGT' if b != ref[p]]) for p in sites}
with open('sites.vcf', 'w') as f:
    f.write('##fileformat=VCFv4.2\n##contig=<ID=chr1,length=%d>\n' % L)
    f.write('##FORMAT=<ID=GL,Number=G,Type=Float,Description="log10 likelihoods">\n')
    f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n')
    for p in sites:
        f.write('chr1\t%d\t.\t%s\t%s\t.\t.\t.\tGL\t-6.00,0.00,-6.00\n' % (p + 1, ref[p], alt[p]))
with open('sites.tsv', 'w') as f:
    for p in sites:
        f.write('chr1\t%d\t%s,%s\n' % (p + 1, ref[p], alt[p]))
n = depth * L // 100
starts = sorted(rng.randrange(0, L - 100) for _ in range(n))
with open('reads.sam', 'w') as f:
    f.write('@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:%d\n@RG\tID:g1\tSM:S1\n' % L)
    for i, pos in enumerate(starts):
        seq = ''.join(alt[q] if q in alt and rng.random() < 0.5 else ref[q] for q in range(pos, pos + 100))
        f.write('r%d\t%d\tchr1\t%d\t60\t100M\t*\t0\t0\t%s\t%s\tRG:Z:g1\n' % (i, 16 if i % 2 else 0, pos + 1, seq, 'I' * 100))
PY
  samtools faidx ref.fa
  samtools view -b -o reads.bam reads.sam && samtools index reads.bam && rm reads.sam
  bgzip -f sites.vcf && tabix -f -p vcf sites.vcf.gz
  bgzip -f sites.tsv && tabix -f -s1 -b2 -e2 sites.tsv.gz
  calls=$(zcat sites.vcf.gz | grep -vc '^#')
  peer=$(best "bcftools mpileup -a AD,DP,SP -d 100000 -f ref.fa -T sites.tsv.gz reads.bam | bcftools call -m -C alleles -T sites.tsv.gz -Oz -o peer.vcf.gz")
  printf '%5dx, %d sites: bcftools mpileup | call -m   %7.3f s %9.0f calls/s\n' "$depth" "$calls" "$peer" "$(echo "$calls / $peer" | bc -l)"
  for mode in pileup entries; do
    for emit in variant gvcf; do
      out=out.vcf.gz
      [ $emit = gvcf ] && out=out.g.vcf.gz
      t=$(best "$tool -t 8 -r ref.fa -i reads.bam --algo _TestCaller --reads $mode --emit_mode $emit --sites sites.vcf.gz $out")
      printf '%5dx  _TestCaller --reads %-7s %-7s -t 8  %7.3f s %9.0f calls/s  ratio %.2f\n' "$depth" "$mode" "$emit" "$t" \
        "$(echo "$calls / $t" | bc -l)" "$(echo "$peer / $t" | bc -l)"
    done
  done
done
