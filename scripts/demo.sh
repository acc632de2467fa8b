#!/usr/bin/env bash
# Installs the dependencies, builds driver and runs a real job: a seeded synthetic
# genome with simulated read pairs aligned by bwa mem (scripts/data/make_bam.sh) is copied
# by the ReadWriter algorithm into a new BAM file with its index, which samtools
# checks; the read counts and file sizes of input and output are printed. Then
# Vadeduzode and Lumenvar call a seeded diploid donor's planted variants, held against
# the truth.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${GALVORIN_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target driver
"$build/driver" --version

data=${GALVORIN_DEMO_DIR:-$build/demo}
bash "$root/scripts/data/make_bam.sh" "$data"
rm -f "$data/out.bam" "$data/out.bam.bai"
"$build/driver" -t 8 -r "$data/ref.fa" -i "$data/reads.bam" --algo ReadWriter "$data/out.bam"
samtools quickcheck -v "$data/out.bam"
[ -s "$data/out.bam.bai" ] || { echo "demo: index $data/out.bam.bai was not written" >&2; exit 1; }

in_reads=$(samtools view -c "$data/reads.bam")
out_reads=$(samtools view -c "$data/out.bam")
echo
echo "input : $data/reads.bam  $in_reads reads, $(stat -c %s "$data/reads.bam") bytes"
echo "output: $data/out.bam  $out_reads reads, $(stat -c %s "$data/out.bam") bytes"
echo "index : $data/out.bam.bai  $(stat -c %s "$data/out.bam.bai") bytes"
samtools idxstats "$data/out.bam"
if [ "$in_reads" != "$out_reads" ]; then
  echo "demo: read counts differ" >&2
  exit 1
fi
echo "demo: ReadWriter copied every read; samtools quickcheck passed"

# Variant calling on a seeded diploid donor with planted SNVs and indels (the copy above
# has sequencing errors only): the calls are held against the planted truth.
donor=$data/donor
BWA_THREADS=8 bash "$root/scripts/data/make_germline_data.sh" "$donor" sample1 --snv-share 0.5
# One line per allele, left-aligned, with an unphased, ordered genotype.
alleles() {
  bcftools norm -m -both -f "$donor/ref.fa" "$1" 2>/dev/null \
    | bcftools query -f '%CHROM %POS %REF %ALT [%GT]\n' \
    | awk '{ split($5, g, /[\/|]/); if (g[1] > g[2]) { t = g[1]; g[1] = g[2]; g[2] = t }; print $1, $2, $3, $4, g[1] "/" g[2] }' \
    | sort -u
}
planted=$(alleles "$donor/sample1.truth.vcf.gz" | wc -l)
for caller in Vadeduzode Lumenvar; do
  calls=$donor/calls.$caller.vcf.gz
  rm -f "$calls" "$calls.tbi"
  "$build/driver" -t 8 -r "$donor/ref.fa" -i "$donor/sample1.bam" --algo $caller "$calls"
  bcftools norm -c e -f "$donor/ref.fa" "$calls" -o /dev/null
  called=$(alleles "$calls" | wc -l)
  found=$(comm -12 <(alleles "$donor/sample1.truth.vcf.gz") <(alleles "$calls") | wc -l)
  echo
  echo "$caller: $calls  $called alleles called, $found of $planted planted ones with their genotype"
  { bcftools view -H "$calls" || true; } | head -5 | cut -f1-6,10
  if [ $((found * 100)) -lt $((planted * 95)) ]; then
    echo "demo: $caller found fewer than 95 % of the planted variants" >&2
    exit 1
  fi
done
echo "demo: Vadeduzode and Lumenvar called the donor's planted variants; bcftools accepts the VCFs"
