#!/usr/bin/env bash
# What Lumenvar's own options do to its calls on a seeded 30x diploid donor (planted
# SNVs and indels): --var_type snp keeps the SNPs of the default run and no indel,
# --var_type indel the indels and no SNP; --trim_str_errors 1 and 2 (fragments past long
# single-base repeats trimmed for assembly, then for genotyping too) keep the REFs right
# and lose no more than 1 % of the planted variants the default run finds.
# Usage: lumenvar_options.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools bcftools tabix; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>"$tmp/err.txt" || { tail -20 "$tmp/err.txt" >&2; fail "driver $*"; }; }
calls() {  # VCF [bcftools query -i expression]: one "chrom pos ref alt gt" line per record
  bcftools query ${2:+-i "$2"} -f '%CHROM %POS %REF %ALT [%GT]\n' "$1" | sort
}

BWA_THREADS=4 bash "$src/scripts/data/make_germline_data.sh" data s1 --lengths 100000,60000 --seed 17 --depth 30 \
  --snv-share 0.6 --rate 0.003 --min-gap 25 >/dev/null
ref=data/ref.fa bam=data/s1.bam
run -t 8 -r $ref -i $bam --algo Lumenvar all.vcf.gz
for t in snp indel; do
  run -t 8 -r $ref -i $bam --algo Lumenvar --var_type $t $t.vcf.gz
  other=$([ $t = snp ] && echo indels || echo snps)
  [ "$(bcftools view -H -v $other $t.vcf.gz | wc -l)" -eq 0 ] || fail "--var_type $t wrote $other"
  want=$(calls all.vcf.gz "TYPE=\"$t\"" | wc -l)
  kept=$(comm -12 <(calls all.vcf.gz "TYPE=\"$t\"") <(calls $t.vcf.gz) | wc -l)
  [ "$want" -gt 50 ] || fail "too few ${t}s in the default run: $want"
  [ $((kept * 100)) -ge $((want * 99)) ] || fail "--var_type $t keeps $kept of the default run's $want"
done

norm() { bcftools norm -m -both -f $ref "$1" 2>/dev/null | bcftools query -f '%CHROM %POS %REF %ALT\n' | sort -u; }
truth=$(norm data/s1.truth.vcf.gz)
found_default=$(comm -12 <(echo "$truth") <(norm all.vcf.gz) | wc -l)
for level in 1 2; do
  run -t 8 -r $ref -i $bam --algo Lumenvar --trim_str_errors $level str$level.vcf.gz
  bcftools norm -c e -f $ref str$level.vcf.gz -o /dev/null 2>norm.err || { cat norm.err >&2; fail "REF mismatch"; }
  found=$(comm -12 <(echo "$truth") <(norm str$level.vcf.gz) | wc -l)
  [ $((found * 100)) -ge $((found_default * 99)) ] \
    || fail "--trim_str_errors $level finds $found planted variants, the default run $found_default"
  echo "trim_str_errors $level: $found of $(echo "$truth" | wc -l) planted variants (default $found_default)"
done
echo "OK"
