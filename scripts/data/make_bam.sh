#!/usr/bin/env bash
# make_bam.sh OUTDIR [pairs] [seed] [make_dataset.py options...]: a seeded synthetic
# genome with simulated reads, aligned with bwa mem, coordinate-sorted and indexed with
# samtools: OUTDIR/ref.fa(.fai) and OUTDIR/reads.bam(.bai). Reuses OUTDIR when already
# complete. BWA_MEM_OPTS adds bwa mem options (-a: secondary alignments too).
set -euo pipefail
out=$1; pairs=${2:-100000}; seed=${3:-7}
shift $(($# < 3 ? $# : 3))
here=$(cd "$(dirname "$0")/.." && pwd)
[ -s "$out/reads.bam.bai" ] && exit 0
mkdir -p "$out"
python3 "$here/data/make_dataset.py" "$out" --pairs "$pairs" --seed "$seed" "$@"
bwa index "$out/ref.fa" >/dev/null 2>&1
samtools faidx "$out/ref.fa"
bwa mem ${BWA_MEM_OPTS:-} -t "$(nproc)" -R '@RG\tID:rg1\tSM:sample1\tPL:ILLUMINA\tLB:lib1' "$out/ref.fa" \
  "$out/reads_1.fq" "$out/reads_2.fq" 2>/dev/null \
  | samtools sort -@4 -o "$out/reads.bam" - 2>/dev/null
samtools index "$out/reads.bam"
rm -f "$out"/reads_[12].fq "$out"/ref.fa.{amb,ann,bwt,pac,sa}
