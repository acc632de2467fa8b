#!/usr/bin/env bash
# compare_long_indels.sh <driver> <dir> [--depth 30] [--seed 48] [--quick]
#
# Long insertions and deletions (30-50, 51-100 and 101-200 bases, inside and outside
# tandem repeats, het and hom) of the haplotype callers side by side, on the seeded
# long-event set of scripts/data/make_long_indel_data.sh (art_illumina 2x150, bwa mem;
# made in <dir>/data when missing):
#   Lumenvar          driver -t 8 -r ref.fa -i s1.bam --algo Lumenvar      (assemble_mode 8)
#   Lumenvar_rt       the same with --assemble_mode 0                     (read threading)
#   Vadeduzode        driver -t 8 -r ref.fa -i s1.bam --algo Vadeduzode
# Every set and the truth go through bcftools norm -m -any -f ref.fa; then
# scripts/lib/indel_length_table.py prints recall, precision and F1 per type and length
# class (exact match of CHROM, POS, REF, ALT). --quick uses a 600 kb genome.
set -uo pipefail
usage() { echo "usage: compare_long_indels.sh <driver> <dir> [--depth N] [--seed N] [--quick]" >&2; exit 2; }
[ $# -ge 2 ] || usage
driver=$(readlink -f "$1"); dir=$2; shift 2
depth=30 seed=48 lengths=1000000,600000,400000
while [ $# -gt 0 ]; do
  case $1 in
    --depth) depth=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --quick) lengths=400000,200000; shift ;;
    *) usage ;;
  esac
done
[ -x "$driver" ] || { echo "compare_long_indels.sh: $driver is not an executable" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir" && cd "$dir" || exit 2
bash "$here/data/make_long_indel_data.sh" data --depth "$depth" --seed "$seed" --lengths "$lengths" \
  --length-classes 30-50,51-100,101-200 --min-gap 600 --rate 0.004 \
  || { echo "compare_long_indels.sh: no data set" >&2; exit 1; }
ref=data/ref.fa bam=data/s1.bam
sets=()
for s in Lumenvar Lumenvar_rt Vadeduzode; do
  case $s in
    Lumenvar) args=(--algo Lumenvar) ;;
    Lumenvar_rt) args=(--algo Lumenvar --assemble_mode 0) ;;
    Vadeduzode) args=(--algo Vadeduzode) ;;
  esac
  t0=$(date +%s.%N)
  "$driver" -t 8 -r $ref -i $bam "${args[@]}" $s.vcf.gz 2>$s.log || { tail $s.log >&2; exit 1; }
  t=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  bcftools norm -m -any -f $ref $s.vcf.gz -Oz -o $s.norm.vcf.gz 2>$s.norm.log || { tail $s.norm.log >&2; exit 1; }
  echo "$s: ${args[*]}, -t 8: $t s"
  sets+=(--set "$s=$s.norm.vcf.gz")
done
bcftools norm -m -any -f $ref data/truth.vcf.gz -Oz -o truth.norm.vcf.gz 2>truth.norm.log || exit 1
echo "data: $(zcat data/truth.vcf.gz | grep -vc '^#') planted variants, depth $depth, seed $seed, genome $lengths"
/usr/bin/python3 "$here/lib/indel_length_table.py" --truth truth.norm.vcf.gz "${sets[@]}" \
  --classes 30-50,51-100,101-200 --by-type --tsv table.tsv
