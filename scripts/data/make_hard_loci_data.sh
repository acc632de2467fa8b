#!/usr/bin/env bash
# make_hard_loci_data.sh OUTDIR [--length N] [--seed N] [--samples N] [--depth N] [--spacing N]
#
# A seeded diploid data set of the loci that are hard for a haplotype caller
# (scripts/data/plant_hard_loci.py: deletions, insertions and tandem duplications of 30-200
# bases, MNPs of 2-4 bases, SNVs and indels inside 80-160 base tandem repeats, dense
# clusters), read by art_illumina (HiSeq 2500 profile, 2x150, fragments of 350 +- 30,
# --depth/2 from each haplotype) and aligned with bwa mem under read group and sample
# S1, S2, ... Writes OUTDIR/ref.fa(.fai), OUTDIR/<sample>.bam(.bai), the truth
# OUTDIR/<sample>.truth.vcf.gz(.tbi) and OUTDIR/sites.tsv. Reuses a complete OUTDIR made
# with the same options. BWA_THREADS sets bwa mem's threads (default 8).
set -euo pipefail
usage() { echo "usage: make_hard_loci_data.sh OUTDIR [--length N] [--seed N] [--samples N] [--depth N] [--spacing N]" >&2; exit 2; }
[ $# -ge 1 ] || usage
out=$1; shift
length=2000000 seed=47 samples=1 depth=25 spacing=1500
while [ $# -gt 0 ]; do
  case $1 in
    --length) length=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --samples) samples=$2; shift 2 ;;
    --depth) depth=$2; shift 2 ;;
    --spacing) spacing=$2; shift 2 ;;
    *) usage ;;
  esac
done
for t in art_illumina bwa samtools bcftools tabix; do
  command -v $t >/dev/null || { echo "make_hard_loci_data.sh: $t is not installed (scripts/install-deps.sh)" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")/.." && pwd)
params="length=$length seed=$seed samples=$samples depth=$depth spacing=$spacing"
if [ -s "$out/params" ]; then
  [ "$(cat "$out/params")" = "$params" ] || { echo "make_hard_loci_data.sh: $out was made with $(cat "$out/params")" >&2; exit 2; }
  [ -s "$out/S$samples.bam.bai" ] && exit 0
fi
mkdir -p "$out"
work=$(mktemp -d "$out/.gen.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/data/plant_hard_loci.py" "$work" --length "$length" --seed "$seed" --samples "$samples" --spacing "$spacing"
mv "$work/ref.fa" "$work/sites.tsv" "$out/"
samtools faidx "$out/ref.fa"
cp "$out/ref.fa" "$work/ref.fa"
bwa index "$work/ref.fa" >/dev/null 2>&1
half=$(awk -v d="$depth" 'BEGIN { printf "%g", d / 2 }')
for i in $(seq 1 "$samples"); do
  s=S$i
  for h in 1 2; do
    art_illumina -ss HS25 -i "$work/$s.hap$h.fa" -p -l 150 -f "$half" -m 350 -s 30 -rs $((seed * 100 + i * 10 + h)) \
      -na -q -o "$work/${s}_h${h}_" >/dev/null 2>&1
    for e in 1 2; do
      # Both haplotypes name their reads after the same contigs: keep the names apart.
      awk -v p="h${h}_" 'NR % 4 == 1 { sub(/^@/, "@" p) } { print }' "$work/${s}_h${h}_$e.fq" >> "$work/${s}_$e.fq"
      rm "$work/${s}_h${h}_$e.fq"
    done
  done
  bwa mem -t "${BWA_THREADS:-8}" -R "@RG\tID:$s\tSM:$s" "$work/ref.fa" "$work/${s}_1.fq" "$work/${s}_2.fq" 2>"$work/bwa.log" \
    | samtools sort -@2 -o "$work/$s.bam" - 2>/dev/null || { tail "$work/bwa.log" >&2; exit 1; }
  samtools index "$work/$s.bam"
  rm "$work/${s}_1.fq" "$work/${s}_2.fq"
  bcftools sort -Oz -o "$work/$s.truth.vcf.gz" "$work/truth.$s.vcf" 2>/dev/null
  tabix -f -p vcf "$work/$s.truth.vcf.gz"
  mv "$work/$s.bam" "$work/$s.bam.bai" "$work/$s.truth.vcf.gz" "$work/$s.truth.vcf.gz.tbi" "$out/"
done
echo "$params" > "$out/params"
