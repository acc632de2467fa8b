#!/usr/bin/env bash
# make_germline_data.sh OUTDIR SAMPLE [make_indel_dataset.py options...]: a seeded diploid
# donor for germline calling. scripts/data/make_indel_dataset.py plants SNVs and indels (het
# and hom) into a random reference and simulates paired reads from the two haplotypes;
# they are aligned with bwa mem under the read group ID and SM SAMPLE (PL ILLUMINA, which
# QualCal needs), sorted and indexed: OUTDIR/ref.fa(.fai), OUTDIR/SAMPLE.bam(.bai) and the planted truth
# OUTDIR/SAMPLE.truth.vcf.gz(.tbi). Several donors over one reference: the same --seed
# with a --donor-seed each, the first donor's too (without one the donor's draws come
# from --seed and so shape the reference). Reuses OUTDIR/SAMPLE.* when already complete.
# BWA_THREADS sets bwa mem's threads (default 4).
set -euo pipefail
out=$1; sample=$2
shift 2
here=$(cd "$(dirname "$0")/.." && pwd)
[ -s "$out/$sample.truth.vcf.gz.tbi" ] && [ -s "$out/$sample.bam.bai" ] && exit 0
mkdir -p "$out"
work=$(mktemp -d "$out/.gen.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/data/make_indel_dataset.py" "$work" --truth-vcf "$sample" "$@"
if [ -s "$out/ref.fa" ]; then
  cmp -s "$work/ref.fa" "$out/ref.fa" || { echo "make_germline_data.sh: $out/ref.fa is another reference than these options give; a second donor over one reference needs the first donor's --seed and a --donor-seed, and the first donor made with a --donor-seed too" >&2; exit 1; }
else
  mv "$work/ref.fa" "$out/ref.fa"
fi
[ -s "$out/ref.fa.fai" ] || samtools faidx "$out/ref.fa"
cp "$out/ref.fa" "$work/ref.fa"
bwa index "$work/ref.fa" >/dev/null 2>&1
bwa mem -t "${BWA_THREADS:-4}" -R "@RG\tID:$sample\tSM:$sample\tPL:ILLUMINA" "$work/ref.fa" \
  "$work/reads_1.fq" "$work/reads_2.fq" 2>"$work/bwa.log" \
  | samtools sort -@2 -o "$work/$sample.bam" - 2>/dev/null || { tail "$work/bwa.log" >&2; exit 1; }
samtools index "$work/$sample.bam"
bcftools sort -Oz -o "$work/$sample.truth.vcf.gz" "$work/truth.vcf" 2>/dev/null
tabix -f -p vcf "$work/$sample.truth.vcf.gz"
mv "$work/$sample.bam.bai" "$work/$sample.bam" "$work/$sample.truth.vcf.gz" "$work/$sample.truth.vcf.gz.tbi" "$out/"
# the index last, so that an interrupted move is not taken as complete
touch "$out/$sample.bam.bai" "$out/$sample.truth.vcf.gz.tbi"
