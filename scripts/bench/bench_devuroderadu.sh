#!/usr/bin/env bash
# bench_devuroderadu.sh DRIVER [DATADIR] [LENGTH]: DEvuroderadu end to end at -t 8
# beside DEdurarudaze2 and `bcftools mpileup -a AD -Q 0 -q 1 -f ref.fa tumor.bam
# normal.bam | bcftools call -mv` over the same BAMs, best of 3 each; and the three-pass
# active-locus test alone (the "calc" timer of the window scan) in positions per second
# beside `samtools mpileup` over both BAMs.
# Data: scripts/data/make_somatic_pair.py --length LENGTH --seed 3 (default 1000000).
# Then the PASS recall against the planted list and the FILTER values of the last run.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-devu}
len=${3:-1000000}
[ -s "$data/dbsnp.vcf.gz.tbi" ] || /usr/bin/python3 "$here/data/make_somatic_pair.py" "$data" --length "$len" --seed 3
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
d=$data
best() { awk -v a="$1" -v b="$2" 'BEGIN {print (b == "" || a < b) ? a : b}'; }
elapsed() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN {print e - s}'; }
b_run=; b_calc=; b_d2=; b_peer=; b_pile=
for i in 1 2 3; do
  start=$(date +%s.%N)
  "$driver" -t 8 -r $d/ref.fa -i $d/tumor.bam -i $d/normal.bam --algo DEvuroderadu --tumor_sample TUMOR \
    --normal_sample NORMAL -d $d/dbsnp.vcf.gz --cosmic $d/cosmic.vcf.gz --pon $d/pon.vcf.gz \
    --area_info $work/area.tsv $work/o.vcf.gz 2>$work/err
  b_run=$(best "$(elapsed $start)" "$b_run")
  b_calc=$(best "$(awk '$1 == "calc:" {print $(NF - 1)}' $work/err)" "$b_calc")
  start=$(date +%s.%N)
  "$driver" -t 8 -r $d/ref.fa -i $d/tumor.bam -i $d/normal.bam --algo DEdurarudaze2 --tumor_sample TUMOR \
    --normal_sample NORMAL --germline_vcf $d/germline.vcf.gz --pon $d/pon.vcf.gz $work/d2.vcf.gz 2>/dev/null
  b_d2=$(best "$(elapsed $start)" "$b_d2")
  start=$(date +%s.%N)
  bcftools mpileup -a AD -Q 0 -q 1 -f $d/ref.fa $d/tumor.bam $d/normal.bam 2>/dev/null | bcftools call -mv \
    -o $work/peer.vcf 2>/dev/null
  b_peer=$(best "$(elapsed $start)" "$b_peer")
  start=$(date +%s.%N)
  samtools mpileup -f $d/ref.fa $d/tumor.bam $d/normal.bam 2>/dev/null >/dev/null
  b_pile=$(best "$(elapsed $start)" "$b_pile")
done
positions=$(awk '!/^>/ {n += length($0)} END {print n}' $d/ref.fa)
records=$(bcftools view -H $work/o.vcf.gz | wc -l)
awk -v r="$b_run" -v c="$b_calc" -v d2="$b_d2" -v p="$b_peer" -v m="$b_pile" -v n="$records" -v L="$positions" 'BEGIN {
  printf "DEvuroderadu -t 8: %.2f s (%d records); DEdurarudaze2 -t 8: %.2f s; bcftools mpileup | call -mv: %.2f s\n", r, n, d2, p
  printf "ratios: DEdurarudaze2 / DEvuroderadu %.2f, bcftools / DEvuroderadu %.2f\n", d2 / r, p / r
  printf "three-pass test (calc, summed over threads): %.3f s, %.0f positions/s; samtools mpileup %.2f s, %.0f positions/s; ratio %.2f\n",
    c, L / c, m, L / m, (L / c) / (L / m) }'
bcftools view -f PASS $work/o.vcf.gz -Oz -o $work/pass.vcf.gz
/usr/bin/python3 "$here/compare/score_somatic_calls.py" $work/pass.vcf.gz $d/ref.fa $d/truth.vcf.gz --min-taf 0.2 --min-recall 0 \
  --max-false 1000000 || true
/usr/bin/python3 "$here/compare/compare_somatic_bcftools.py" $work/o.vcf.gz $d/ref.fa $d/tumor.bam $d/normal.bam | grep -v '^ad gap'
echo "FILTER values:"
bcftools query -f '%FILTER\n' $work/o.vcf.gz | tr ';' '\n' | sort | uniq -c
