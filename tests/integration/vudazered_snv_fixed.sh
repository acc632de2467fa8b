#!/usr/bin/env bash
# Vudazered with --var_type both on a seeded 1 Mb diploid donor (scripts/data/make_indel_dataset.py,
# 20x, bwa mem with a fixed batch size so that the alignments do not depend on the
# thread count): its SNV records must be those of the build the fixture was made with,
# tests/data/vudazered/snv_1mb.tsv.gz (CHROM POS REF ALT QUAL and the sample column of
# every SNV record) and snv_1mb.md5 (md5 of the whole record lines): changes to indel
# discovery and calling must leave every SNV call, genotype and annotation as it was.
# Remake the fixture only for a change that is meant to move SNV calls:
#   vudazered_snv_fixed.sh <driver> <build-dir> --remake
# Usage: vudazered_snv_fixed.sh <driver> <build-dir> [--remake]
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
fixture=$src/tests/data/vudazered
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 "$src/scripts/data/make_indel_dataset.py" sim --lengths 600000,400000 --depth 20 --seed 48 \
  --snv-share 0.5 --rate 0.003 --min-gap 40 >/dev/null
samtools faidx sim/ref.fa
bwa index sim/ref.fa >/dev/null 2>&1
bwa mem -t 4 -K 10000000 -R '@RG\tID:s1\tSM:s1' sim/ref.fa sim/reads_1.fq sim/reads_2.fq 2>/dev/null |
  samtools sort -o in.bam - 2>/dev/null
samtools index in.bam
"$driver" -t 4 -r sim/ref.fa -i in.bam --algo Vudazered --var_type both out.vcf.gz 2>err.txt || { cat err.txt >&2; fail "driver"; }
# SNV records: one REF base and one-base ALTs only (indel records carry longer alleles).
zcat out.vcf.gz | grep -v '^#' | awk -F'\t' '{ n = split($5, a, ","); ok = length($4) == 1
  for (i = 1; i <= n; i++) if (length(a[i]) != 1) ok = 0; if (ok) print }' > snv.txt
[ "$(wc -l < snv.txt)" -ge 500 ] || fail "only $(wc -l < snv.txt) SNV records"
cut -f1,2,4,5,6,10 snv.txt > snv.tsv
if [ "${3:-}" = --remake ]; then
  gzip -9n < snv.tsv > "$fixture/snv_1mb.tsv.gz"
  md5sum < snv.txt | cut -d' ' -f1 > "$fixture/snv_1mb.md5"
  echo "remade $fixture/snv_1mb.tsv.gz ($(wc -l < snv.tsv) records)"
  exit 0
fi
if ! cmp -s <(zcat "$fixture/snv_1mb.tsv.gz") snv.tsv; then
  diff <(zcat "$fixture/snv_1mb.tsv.gz") snv.tsv | head -20 >&2
  fail "SNV calls or genotypes moved ($(diff <(zcat "$fixture/snv_1mb.tsv.gz") snv.tsv | grep -c '^[<>]') lines differ)"
fi
[ "$(md5sum < snv.txt | cut -d' ' -f1)" = "$(cat "$fixture/snv_1mb.md5")" ] || fail "SNV records moved in INFO or FORMAT"
echo "$(wc -l < snv.tsv) SNV records as in the fixture"
