#!/usr/bin/env bash
# DEdurarudaze2's region pipeline on a seeded tumor/normal pair (scripts/data/
# make_somatic_dataset.py: somatic SNVs, MNVs, indels of 1-30 bases and repeat indels
# at tumor fractions 0.05-0.4; art_illumina 2x150, tumor 60x, normal 30x; bwa mem):
# the VCF header holds the caller's lines, the sample columns in name order and the
# tumor_sample / normal_sample lines (bcftools); the haplotype BAM passes samtools
# quickcheck and index and scripts/check/check_somatic_hapbam.py (tags, HAPLOTYPE flag and
# MAPQ, CIGARs consuming the bases, reads' indels where bcftools norm puts them) and its
# haplotypes carry most planted events; -t 1 = -t 8 record for record; two --shard
# runs give the unsharded haplotype records; the tumor-only run drops the normal column;
# the calls pass vcf-validator and scripts/check/check_somatic_records.py and find every planted event at tumor fraction >= 0.2
# (scripts/compare/score_somatic_calls.py) with few calls where nothing is planted;
# under dbgloc flag 64 the per-locus lines equal an independent pysam model of the
# counts and gates.
# Usage: somatic_regions.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools bcftools art_illumina; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

$py "$src/scripts/data/make_somatic_dataset.py" d --length 60000 --seed 5 --threads 4
ref=d/ref.fa
common=(--algo DEdurarudaze2 --tumor_sample TUMOR --normal_sample NORMAL --germline_vcf d/germline.vcf.gz
        --pon d/pon.vcf.gz)
run() {  # threads, output VCF, haplotype BAM, driver and algorithm options...
  local t=$1 vcf=$2 bam=$3
  shift 3
  "$driver" -t "$t" -r $ref -i d/tumor.bam -i d/normal.bam "$@" --bam_output "$bam" "$vcf" 2>"$vcf.err" \
    || { cat "$vcf.err"; fail "run -t $t $*"; }
}
run 8 t8.vcf.gz t8.bam "${common[@]}"
run 1 t1.vcf.gz t1.bam "${common[@]}"

# Header: the caller's lines, no default INFO annotations, columns NORMAL then TUMOR.
h=$(bcftools view -h t8.vcf.gz)
for id in ECNT NLOD N_ART_LOD IN_PON TLOD POP_AF P_GERMLINE; do
  grep -q "^##INFO=<ID=$id," <<<"$h" || fail "no INFO $id line"
done
for id in AF GQ GT PL; do grep -q "^##FORMAT=<ID=$id," <<<"$h" || fail "no FORMAT $id line"; done
for id in AC AN MQ QD FS SOR; do
  ! grep -q "^##INFO=<ID=$id," <<<"$h" || fail "default INFO $id left on"
done
grep -q '^##tumor_sample=TUMOR$' <<<"$h" || fail "tumor_sample line"
grep -q '^##normal_sample=NORMAL$' <<<"$h" || fail "normal_sample line"
[ "$(tail -1 <<<"$h" | cut -f10-)" = "$(printf 'NORMAL\tTUMOR')" ] || fail "columns: $(tail -1 <<<"$h")"

# The haplotype BAM.
samtools quickcheck t8.bam || fail "quickcheck"
cp t8.bam copy.bam && samtools index copy.bam || fail "samtools index"
$py "$src/scripts/check/check_somatic_hapbam.py" t8.bam $ref d/truth.vcf.gz --min-found 0.85 >check.txt \
  || { cat check.txt; fail "haplotype BAM check"; }
cat check.txt
cmp -s <(samtools view t1.bam) <(samtools view t8.bam) || fail "-t 1 and -t 8 haplotype BAMs differ"
cmp -s <(bcftools view -H t1.vcf.gz) <(bcftools view -H t8.vcf.gz) || fail "-t 1 and -t 8 VCFs differ"

# Two shards joined: the same haplotype and read records.
run 4 p1.vcf.gz p1.bam --shard chr1:1-30000 "${common[@]}"
run 4 p2.vcf.gz p2.bam --shard chr1:30001-60000 "${common[@]}"
"$driver" --algo DEdurarudaze2 --merge merged.vcf.gz p1.vcf.gz p2.vcf.gz 2>/dev/null || fail "merge"
cmp -s <(bcftools view -H merged.vcf.gz) <(bcftools view -H t8.vcf.gz) || fail "merged shards differ"
cmp -s <(samtools view p1.bam; samtools view p2.bam) <(samtools view t8.bam) \
  || fail "shards' haplotype records differ from the unsharded run"

# Tumor-only: one column and no normal line.
samtools view -b -o tonly.bam d/tumor.bam && samtools index tonly.bam
"$driver" -t 8 -r $ref -i tonly.bam --algo DEdurarudaze2 --tumor_sample TUMOR --germline_vcf d/germline.vcf.gz \
  tonly.vcf.gz 2>/dev/null || fail "tumor-only run"
h=$(bcftools view -h tonly.vcf.gz)
[ "$(tail -1 <<<"$h" | cut -f10-)" = "TUMOR" ] || fail "tumor-only columns"
! grep -q '^##normal_sample' <<<"$h" || fail "normal_sample line in tumor-only mode"

# Calls against the planted truth: every event at tumor fraction >= 0.2 is called (an
# MNV may come as a deletion plus an insertion spelling the same bases), and where
# nothing is planted only a few calls of two reads sharing a sequencing error appear.
# Tumor-only runs also call the donor's germline variants, which are left out there.
[ "$(bcftools view -H t8.vcf.gz | wc -l)" -gt 0 ] || fail "no calls"
vcf-validator t8.vcf.gz >validator.txt 2>&1 || { cat validator.txt; fail "vcf-validator"; }
[ ! -s validator.txt ] || { cat validator.txt; fail "vcf-validator complaints"; }
bcftools query -f '%ECNT %TLOD %NLOD [%GT ]\n' t8.vcf.gz | awk '
  $1 < 1 || $2 < 3.0 || $3 < 2.2 || $4 != "0/0" || $5 !~ /^0\/1(\/[0-9])*$/ { bad++ }
  END { exit bad > 0 }' || fail "record values outside the selection"
score() {  # calls, extra scorer options...
  local v=$1
  shift
  $py "$src/scripts/compare/score_somatic_calls.py" "$v" $ref d/truth.vcf.gz --min-recall 1.0 --max-false 3 "$@" \
    >"$v.score" || { cat "$v.score"; fail "calls of $v against the truth"; }
  cat "$v.score"
}
score t8.vcf.gz
score tonly.vcf.gz --germline d/germline_truth.vcf.gz
# Per record: F1R2 + F2R1 = AD per allele, SA_POST_PROB sums to 1, nothing inf or nan.
for v in t8.vcf.gz tonly.vcf.gz; do
  $py "$src/scripts/check/check_somatic_records.py" $v --tumor TUMOR >$v.records || { cat $v.records; fail "records of $v"; }
done
bcftools view tonly.vcf.gz >/dev/null || fail "bcftools view of the tumor-only calls"
# Phasing: the planted MNVs called as adjacent SNVs share a phase set (PID of the first,
# PGT 0|1); without phasing neither key nor header line appears.
bcftools query -f '%POS [%PID ]\n' -s TUMOR t8.vcf.gz | awk '$2 != "." { n[$2]++ } END {
  for (p in n) if (n[p] > 1) shared++; exit !(shared > 0) }' || fail "no phase set with several records"
bcftools query -f '[%PID ]%ECNT\n' -s TUMOR t8.vcf.gz | awk '$1 != "." { if ($1 in e && e[$1] != $2) bad++; e[$1] = $2 }
  $2 >= 2 { multi++ } END { exit bad > 0 || multi == 0 }' || fail "ECNT of the records of one region"
run 8 nophase.vcf.gz nophase.bam "${common[@]}" --phasing 0
! bcftools view -h nophase.vcf.gz | grep -q 'ID=PID,' || fail "PID header line with phasing off"
! bcftools view -H nophase.vcf.gz | grep -q 'PID' || fail "PID values with phasing off"
# Debug flag 0x100 over the planted MNV at 2501-2503: each event lists its alleles and
# haplotypes and prints its three log-odds lines.
dbgloc="chr1:2490-2510#256" "$driver" -t 2 -r $ref -i d/tumor.bam -i d/normal.bam "${common[@]}" \
  --normal_contamination_frac 0.1 dbg.vcf.gz 2>dbg.err || { cat dbg.err; fail "dbgloc 0x100 run"; }
for line in "Events at loc 2501" "org read likelihoods per allele" "contaminationDownsampling for sample NORMAL" \
  "read filtered by contamination downsample" "tumor read filtered by overlapping reads"; do
  grep -q "^$line" dbg.err || fail "no '$line' line under dbgloc 0x100"
done
for t in tumor normal "normal artifact"; do
  [ "$(grep -c "^Calculated $t LOD :" dbg.err)" -ge 3 ] || fail "fewer than 3 '$t LOD' lines"
done
# Contamination downsampling on both samples keeps the calls sound and the strong ones.
run 8 contam.vcf.gz contam.bam "${common[@]}" --tumor_contamination_frac 0.02 --normal_contamination_frac 0.02
$py "$src/scripts/check/check_somatic_records.py" contam.vcf.gz --tumor TUMOR >contam.records \
  || { cat contam.records; fail "records with contamination downsampling"; }
$py "$src/scripts/compare/score_somatic_calls.py" contam.vcf.gz $ref d/truth.vcf.gz --min-recall 1.0 --max-false 3 \
  --min-taf 0.3 >contam.score || { cat contam.score; fail "calls with contamination downsampling"; }
vcf-validator tonly.vcf.gz >validator.txt 2>&1 || { cat validator.txt; fail "vcf-validator tumor-only"; }
[ ! -s validator.txt ] || { cat validator.txt; fail "vcf-validator complaints (tumor-only)"; }

# dbgloc flag 64: the "At locus" and "Locus" lines of 2 kb windows equal an independent
# pysam model of the counts and gates (lib/somatic_locus_oracle.py); tumor/normal
# windows with planted events, and tumor-only windows of 2x75 reads over fragments of
# 90 +- 20 (most shorter than two reads) against the germline resource.
oracle() {  # tag, region, tumor BAM, normal BAM or -, driver options...
  local tag=$1 region=$2 tb=$3 nb=$4
  shift 4
  local inputs=(-i $tb)
  [ "$nb" = - ] || inputs+=(-i $nb)
  dbgloc="chr1:$region#64" "$driver" -t 2 -r $dref "${inputs[@]}" "$@" $tag.vcf.gz 2>$tag.err \
    || { cat $tag.err; fail "dbgloc run $tag"; }
  grep -E '^(At locus|Locus)' $tag.err >$tag.ours || true
  $py "$src/tests/integration/lib/somatic_locus_oracle.py" $dref $tb $nb chr1 ${region%-*} ${region#*-} \
    --germline d2/germline.vcf.gz --pon $dpon >$tag.oracle
  [ -s $tag.ours ] || fail "no locus lines for $region"
  diff $tag.ours $tag.oracle >$tag.diff || { head $tag.diff; fail "locus lines of $tag differ from the model"; }
}
$py "$src/scripts/data/make_somatic_dataset.py" d2 --length 20000 --seed 9 --read-length 75 --fragment 90,20 --threads 4
dref=$ref dpon=d/pon.vcf.gz
oracle tn1 2001-4000 d/tumor.bam d/normal.bam "${common[@]}"
oracle tn2 14001-16000 d/tumor.bam d/normal.bam "${common[@]}"
dref=d2/ref.fa dpon=d2/pon.vcf.gz
oracle to1 1-2000 d2/tumor.bam - --algo DEdurarudaze2 --tumor_sample TUMOR --germline_vcf d2/germline.vcf.gz \
  --pon d2/pon.vcf.gz
oracle to2 10001-12000 d2/tumor.bam - --algo DEdurarudaze2 --tumor_sample TUMOR --germline_vcf d2/germline.vcf.gz \
  --pon d2/pon.vcf.gz
grep -q 'not active due to germline af' to1.ours to2.ours || fail "no germline gate met"
! grep -q '^At locus' t8.vcf.gz.err || fail "locus lines without dbgloc"
echo "OK"
