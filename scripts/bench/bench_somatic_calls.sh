#!/usr/bin/env bash
# bench_somatic_calls.sh DRIVER [DATADIR] [LENGTH]: DEdurarudaze2 end to end at -t 8
# beside `bcftools mpileup -a AD -Q 0 -q 1 -f ref.fa tumor.bam normal.bam | bcftools
# call -mv` over the same BAMs, best of 3 each; and the call stage alone (the
# "call_region" timer: per-event alleles, downsampling, overlap rule, log odds,
# annotators, phasing, writing) in records and regions per second.
# Data: scripts/data/make_somatic_dataset.py --length LENGTH --seed 3 (default 1000000).
# Then the record checks and the bcftools sanity comparison of the last run.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-somatic}
len=${3:-1000000}
[ -s "$data/tumor.bam.bai" ] || /usr/bin/python3 "$here/data/make_somatic_dataset.py" "$data" --length "$len" --seed 3
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
d=$data
best() { awk -v a="$1" -v b="$2" 'BEGIN {print (b == "" || a < b) ? a : b}'; }
elapsed() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN {print e - s}'; }
b_run=; b_call=; b_peer=
for i in 1 2 3; do
  start=$(date +%s.%N)
  "$driver" -t 8 -r $d/ref.fa -i $d/tumor.bam -i $d/normal.bam --algo DEdurarudaze2 --tumor_sample TUMOR \
    --normal_sample NORMAL --germline_vcf $d/germline.vcf.gz --pon $d/pon.vcf.gz $work/o.vcf.gz 2>$work/err
  b_run=$(best "$(elapsed $start)" "$b_run")
  b_call=$(best "$(awk '$1 == "call_region:" {print $(NF - 1)}' $work/err)" "$b_call")
  start=$(date +%s.%N)
  bcftools mpileup -a AD -Q 0 -q 1 -f $d/ref.fa $d/tumor.bam $d/normal.bam 2>/dev/null | bcftools call -mv \
    -o $work/peer.vcf 2>/dev/null
  b_peer=$(best "$(elapsed $start)" "$b_peer")
done
records=$(bcftools view -H $work/o.vcf.gz | wc -l)
# The timer counts region calls; the records are what those regions produced.
regions=$(awk '$1 == "call_region:" {print $2}' $work/err)
awk -v r="$b_run" -v c="$b_call" -v p="$b_peer" -v n="$records" -v g="$regions" 'BEGIN {
  printf "DEdurarudaze2 -t 8: %.2f s; bcftools mpileup | call -mv: %.2f s; ratio peer / ours %.2f\n", r, p, p / r
  printf "call stage (call_region, summed over threads): %.3f s for %d regions, %d records: %.0f records/s, %.0f regions/s\n",
    c, g, n, n / c, g / c }'
/usr/bin/python3 "$here/check/check_somatic_records.py" $work/o.vcf.gz --tumor TUMOR | tail -1
/usr/bin/python3 "$here/compare/compare_somatic_bcftools.py" $work/o.vcf.gz $d/ref.fa $d/tumor.bam $d/normal.bam | grep -v '^ad gap'
