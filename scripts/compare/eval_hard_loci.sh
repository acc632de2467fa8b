#!/usr/bin/env bash
# eval_hard_loci.sh <driver> <dir> [--length 2000000] [--seed 47] [--depth 25] [--reuse-peers]
#                   [--together] [--dense-seed 9] [-- extra Vadeduzode options]
#
# The Vadeduzode at hard loci beside its peers. In <dir>/data scripts/data/make_hard_loci_data.sh
# makes a seeded diploid donor S1 (deletions, insertions and tandem duplications of
# 30-200 bases, MNPs, SNVs and indels in 80-160 base tandem repeats, dense clusters;
# art_illumina 2x150, bwa mem). Then
#   ours      driver -t 8 -r ref.fa -i S1.bam --algo Vadeduzode ours.vcf.gz
#   joint     the gVCF (--emit_mode gvcf) genotyped by driver --algo ZAVAdaziv
#   bcftools  bcftools mpileup -f ref.fa S1.bam | bcftools call -mv   (QUAL >= 20)
#   freebayes freebayes -f ref.fa in 8 slices                          (QUAL >= 20)
# each split and left-aligned by bcftools norm -m -any -f ref.fa, and
# scripts/lib/hard_loci_score.py prints recall, precision and F1 per class side by side
# (score.tsv), with the false insertions whose bases are nearby reference.
#
# --together: a second set in <dir>/dense (scripts/data/make_germline_data.sh, three donors
# S1-S3 on one reference, reference seed --dense-seed, --rate 0.01 --min-gap 8) is called with -i S1 -i S2 -i S3
# and each sample alone; prints, per sample, the sites (ALT-carrying genotype) called
# alone but not together.
# --reuse-peers keeps the peer calls of an earlier run in <dir>.
set -uo pipefail
usage() { echo "usage: eval_hard_loci.sh <driver> <dir> [--length N] [--seed N] [--depth N] [--reuse-peers] [--together] [--dense-seed N] [-- VADEDUZODE_OPTIONS]" >&2; exit 2; }
[ $# -ge 2 ] || usage
driver=$(readlink -f "$1"); dir=$2; shift 2
length=2000000 seed=47 depth=25 reuse=0 together=0 dense_seed=9 extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --length) length=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --depth) depth=$2; shift 2 ;;
    --reuse-peers) reuse=1; shift ;;
    --together) together=1; shift ;;
    --dense-seed) dense_seed=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) usage ;;
  esac
done
[ -x "$driver" ] || { echo "eval_hard_loci.sh: $driver is not an executable" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
for t in bcftools freebayes samtools bwa tabix art_illumina; do
  command -v $t >/dev/null || { echo "eval_hard_loci.sh: $t is not installed (scripts/install-deps.sh)" >&2; exit 2; }
done
mkdir -p "$dir" && cd "$dir" || exit 2
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

bash "$here/data/make_hard_loci_data.sh" data --length "$length" --seed "$seed" --depth "$depth" ||
  { echo "eval_hard_loci.sh: the data set was not made" >&2; exit 1; }
ref=data/ref.fa bam=data/S1.bam

t0=$(now)
"$driver" -t 8 -r $ref -i $bam --algo Vadeduzode "${extra[@]}" ours.vcf.gz 2>ours.log || { echo "Vadeduzode failed (ours.log)" >&2; exit 1; }
t_ours=$(secs $t0 "$(now)")
t0=$(now)
"$driver" -t 8 -r $ref -i $bam --algo Vadeduzode "${extra[@]}" --emit_mode gvcf ours.g.vcf.gz 2>ours.g.log &&
  "$driver" -t 8 -r $ref --algo ZAVAdaziv joint.vcf.gz ours.g.vcf.gz 2>joint.log || { echo "gVCF run failed (ours.g.log, joint.log)" >&2; exit 1; }
t_joint=$(secs $t0 "$(now)")

if [ $reuse = 0 ] || [ ! -s fb.vcf.gz ] || [ ! -s bcf.vcf.gz ]; then
  rm -rf fbparts && mkdir fbparts
  awk -v n=8 '{ len[NR] = $2; name[NR] = $1; tot += $2 }
    END { per = int((tot + n - 1) / n); part = 0; room = per
      for (c = 1; c <= NR; c++) { at = 0
        while (at < len[c]) { take = len[c] - at; if (take > room) take = room
          printf "%s\t%d\t%d\n", name[c], at, at + take > "fbparts/p" part ".bed"
          at += take; room -= take
          if (room == 0 && part < n - 1) { part++; room = per } } } }' $ref.fai
  pids=()
  for b in fbparts/p*.bed; do freebayes -f $ref -t "$b" $bam > "${b%.bed}.vcf" 2>"${b%.bed}.log" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p"; done
  ls fbparts/p*.vcf | sort -V > fbparts/list
  bcftools concat -f fbparts/list -Ou 2>/dev/null | bcftools sort -Ou -T fbparts 2>/dev/null |
    bcftools norm -d exact -Oz -o fb.vcf.gz 2>/dev/null
  bcftools mpileup -f $ref $bam 2>bcf.log | bcftools call -mv -Oz -o bcf.vcf.gz 2>>bcf.log
fi

for s in ours joint fb bcf; do
  bcftools norm -m -any -f $ref $s.vcf.gz -Oz -o $s.norm.vcf.gz 2>$s.norm.log ||
    { echo "bcftools norm of $s failed ($s.norm.log)" >&2; exit 1; }
done
bcftools norm -m -any -f $ref data/S1.truth.vcf.gz -Oz -o truth.norm.vcf.gz 2>truth.norm.log
echo "data: $(awk '{ n += $2 } END { print n }' $ref.fai) bases, depth $depth, seed $seed;" \
  "Vadeduzode ${extra[*]:-(defaults)} $t_ours s, gVCF + ZAVAdaziv $t_joint s"
/usr/bin/python3 "$here/lib/hard_loci_score.py" --ref $ref --sites data/sites.tsv --truth truth.norm.vcf.gz \
  --set vadeduzode=ours.norm.vcf.gz --set gvcf_joint=joint.norm.vcf.gz \
  --set bcftools=bcf.norm.vcf.gz@20 --set freebayes=fb.norm.vcf.gz@20 --tsv score.tsv

[ $together = 1 ] || exit 0
# --- three samples called together against each alone
echo
BWA_THREADS=8 bash "$here/data/make_germline_data.sh" dense S1 --seed $dense_seed --donor-seed 1 --rate 0.01 --min-gap 8 &&
BWA_THREADS=8 bash "$here/data/make_germline_data.sh" dense S2 --seed $dense_seed --donor-seed 2 --rate 0.01 --min-gap 8 &&
BWA_THREADS=8 bash "$here/data/make_germline_data.sh" dense S3 --seed $dense_seed --donor-seed 3 --rate 0.01 --min-gap 8 ||
  { echo "eval_hard_loci.sh: the dense set was not made" >&2; exit 1; }
"$driver" -t 8 -r dense/ref.fa -i dense/S1.bam -i dense/S2.bam -i dense/S3.bam --algo Vadeduzode "${extra[@]}" \
  dense/together.vcf.gz 2>dense/together.log || { echo "together run failed" >&2; exit 1; }
bcftools norm -m -any -f dense/ref.fa dense/together.vcf.gz -Oz -o dense/together.norm.vcf.gz 2>/dev/null
for s in S1 S2 S3; do
  "$driver" -t 8 -r dense/ref.fa -i dense/$s.bam --algo Vadeduzode "${extra[@]}" dense/$s.alone.vcf.gz 2>dense/$s.alone.log
  bcftools norm -m -any -f dense/ref.fa dense/$s.alone.vcf.gz -Oz -o dense/$s.alone.norm.vcf.gz 2>/dev/null
  bcftools norm -m -any -f dense/ref.fa dense/$s.truth.vcf.gz -Oz -o dense/$s.truth.norm.vcf.gz 2>/dev/null
  # ALT-carrying sites of one sample: CHROM POS REF ALT with the sample's genotype.
  carried() { bcftools view -s "$2" -Ou "$1" 2>/dev/null | bcftools view -i 'GT="alt"' -H 2>/dev/null | cut -f1,2,4,5 | sort -u; }
  carried dense/$s.alone.norm.vcf.gz $s > dense/$s.alone.sites
  carried dense/together.norm.vcf.gz $s > dense/$s.together.sites
  zcat dense/$s.truth.norm.vcf.gz | grep -v '^#' | cut -f1,2,4,5 | sort -u > dense/$s.truth.sites
  echo "$s: truth $(wc -l < dense/$s.truth.sites), alone finds $(comm -12 dense/$s.alone.sites dense/$s.truth.sites | wc -l)," \
    "together finds $(comm -12 dense/$s.together.sites dense/$s.truth.sites | wc -l);" \
    "true sites found alone but not together: $(comm -12 dense/$s.alone.sites dense/$s.truth.sites | comm -23 - dense/$s.together.sites | wc -l)"
done
