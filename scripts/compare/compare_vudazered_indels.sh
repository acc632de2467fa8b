#!/usr/bin/env bash
# compare_vudazered_indels.sh <driver> <dir> [--depth 20] [--seed 48] [--reuse-peers]
#
# Indel calling of the Vudazered beside bcftools on the seeded hard set of
# scripts/data/make_long_indel_data.sh (segmental duplications, 1-50 base indels inside and
# outside tandem repeats, art_illumina 2x150, bwa mem; made in <dir>/data when missing):
#   ours      driver -t 8 -r ref.fa -i s1.bam --algo Vudazered --var_type both
#   bcftools  bcftools mpileup -f ref.fa s1.bam | bcftools call -mv
# Both sets and the truth go through bcftools norm -m -any -f ref.fa; then
# scripts/lib/indel_length_table.py prints recall, precision and F1 per length class
# (exact match of CHROM, POS, REF, ALT), side by side, and the misses by type and repeat.
# --reuse-peers keeps an earlier bcftools run in <dir>.
set -uo pipefail
usage() { echo "usage: compare_vudazered_indels.sh <driver> <dir> [--depth N] [--seed N] [--reuse-peers]" >&2; exit 2; }
[ $# -ge 2 ] || usage
driver=$(readlink -f "$1"); dir=$2; shift 2
depth=20 seed=48 reuse=0
while [ $# -gt 0 ]; do
  case $1 in
    --depth) depth=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --reuse-peers) reuse=1; shift ;;
    *) usage ;;
  esac
done
[ -x "$driver" ] || { echo "compare_vudazered_indels.sh: $driver is not an executable" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir" && cd "$dir" || exit 2
bash "$here/data/make_long_indel_data.sh" data --depth "$depth" --seed "$seed" || { echo "compare_vudazered_indels.sh: no data set" >&2; exit 1; }
ref=data/ref.fa bam=data/s1.bam
now() { date +%s.%N; }
t0=$(now)
"$driver" -t 8 -r $ref -i $bam --algo Vudazered --var_type both ours.vcf.gz 2>ours.log || { tail ours.log >&2; exit 1; }
t_ours=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
if [ $reuse = 0 ] || [ ! -s bcf.vcf.gz ]; then
  bcftools mpileup -f $ref $bam 2>bcf.log | bcftools call -mv -Oz -o bcf.vcf.gz 2>>bcf.log || { tail bcf.log >&2; exit 1; }
fi
for s in ours bcf; do
  bcftools norm -m -any -f $ref $s.vcf.gz -Oz -o $s.norm.vcf.gz 2>$s.norm.log || { tail $s.norm.log >&2; exit 1; }
done
bcftools norm -m -any -f $ref data/truth.vcf.gz -Oz -o truth.norm.vcf.gz 2>truth.norm.log || exit 1
echo "data: $(zcat data/truth.vcf.gz | grep -vc '^#') planted variants, depth $depth, seed $seed; Vudazered -t 8: $t_ours s"
/usr/bin/python3 "$here/lib/indel_length_table.py" --truth truth.norm.vcf.gz \
  --set Vudazered=ours.norm.vcf.gz --set bcftools=bcf.norm.vcf.gz --tsv table.tsv
