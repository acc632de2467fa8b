#!/usr/bin/env bash
# make_realign_data.sh OUTDIR [seed] [make_indel_dataset.py options...]: the realigner's
# test data: scripts/data/make_indel_dataset.py, aligned with bwa mem, sorted and indexed
# (OUTDIR/ref.fa, OUTDIR/in.bam), and the known sites called from that BAM by bcftools
# (OUTDIR/known.vcf.gz with its .tbi). Reuses OUTDIR when already complete.
set -euo pipefail
out=$1; seed=${2:-11}
shift $(($# < 2 ? $# : 2))
here=$(cd "$(dirname "$0")/.." && pwd)
[ -s "$out/known.vcf.gz.tbi" ] && exit 0
mkdir -p "$out"
/usr/bin/python3 "$here/data/make_indel_dataset.py" "$out" --seed "$seed" "$@"
bwa index "$out/ref.fa" >/dev/null 2>&1
samtools faidx "$out/ref.fa"
bwa mem -t "${BWA_THREADS:-4}" -R '@RG\tID:rg1\tSM:sample1\tPL:ILLUMINA\tLB:lib1' "$out/ref.fa" \
  "$out/reads_1.fq" "$out/reads_2.fq" 2>/dev/null | samtools sort -@2 -o "$out/in.bam" - 2>/dev/null
samtools index "$out/in.bam"
bcftools mpileup -Ou -f "$out/ref.fa" "$out/in.bam" 2>/dev/null | bcftools call -mv -Oz -o "$out/known.vcf.gz" 2>/dev/null
tabix -p vcf "$out/known.vcf.gz"
rm -f "$out"/reads_[12].fq "$out"/ref.fa.{amb,ann,bwt,pac,sa}
