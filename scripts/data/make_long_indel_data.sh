#!/usr/bin/env bash
# make_long_indel_data.sh OUTDIR [--depth 20] [--seed 48] [make_long_indel_dataset.py options...]
# The hard indel set: scripts/data/make_long_indel_dataset.py plants SNVs and 1-50 base
# indels (inside and outside tandem repeats, het and hom) into a random reference with
# segmental duplications; art_illumina simulates 2x150 HiSeq 2500 reads (fragments of
# 350 +- 50) from each haplotype at half the depth; bwa mem aligns them under
# @RG ID:s1 SM:s1. Writes OUTDIR/ref.fa(.fai), OUTDIR/s1.bam(.bai) and
# OUTDIR/truth.vcf.gz(.tbi). Reuses OUTDIR when it is complete for the same options.
# BWA_THREADS sets bwa mem's threads (default 8); the output does not depend on it.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: make_long_indel_data.sh OUTDIR [--depth N] [--seed N] [generator options]" >&2; exit 2; }
out=$1; shift
depth=20 seed=48 gen=()
while [ $# -gt 0 ]; do
  case $1 in
    --depth) depth=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) gen+=("$1"); shift ;;
  esac
done
for t in art_illumina bwa samtools bcftools tabix; do
  command -v $t >/dev/null || { echo "make_long_indel_data.sh: $t is not installed (scripts/install-deps.sh)" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")/.." && pwd)
params="depth=$depth seed=$seed ${gen[*]:-}"
if [ -s "$out/s1.bam.bai" ] && [ -s "$out/truth.vcf.gz.tbi" ] && [ "$(cat "$out/params" 2>/dev/null)" = "$params" ]; then
  exit 0
fi
mkdir -p "$out"
work=$(mktemp -d "$out/.gen.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/data/make_long_indel_dataset.py" "$work" --seed "$seed" ${gen[@]+"${gen[@]}"}
half=$(awk -v d="$depth" 'BEGIN { printf "%g", d / 2 }')
for h in 1 2; do
  art_illumina -ss HS25 -i "$work/hap$h.fa" -p -l 150 -f "$half" -m 350 -s 50 -rs $((seed * 10 + h)) -na \
    -o "$work/h${h}_" >"$work/art$h.log" 2>&1 || { tail "$work/art$h.log" >&2; exit 1; }
done
cat "$work/h1_1.fq" "$work/h2_1.fq" > "$work/r1.fq"
cat "$work/h1_2.fq" "$work/h2_2.fq" > "$work/r2.fq"
bwa index "$work/ref.fa" >/dev/null 2>&1
# -K fixes the batch size, so that insert-size estimates (and so the alignments) do not
# depend on the thread count.
bwa mem -t "${BWA_THREADS:-8}" -K 10000000 -R '@RG\tID:s1\tSM:s1' "$work/ref.fa" "$work/r1.fq" "$work/r2.fq" \
  2>"$work/bwa.log" | samtools sort -@2 -o "$work/s1.bam" - 2>/dev/null || { tail "$work/bwa.log" >&2; exit 1; }
samtools index "$work/s1.bam"
samtools faidx "$work/ref.fa"
bcftools sort -Oz -o "$work/truth.vcf.gz" "$work/truth.vcf" 2>/dev/null
tabix -f -p vcf "$work/truth.vcf.gz"
mv "$work/ref.fa" "$work/ref.fa.fai" "$work/s1.bam" "$work/truth.vcf.gz" "$out/"
mv "$work/s1.bam.bai" "$work/truth.vcf.gz.tbi" "$out/"
echo "$params" > "$out/params"
