#!/usr/bin/env bash
# Installs the dependencies, builds driver and runs a real job: a seeded synthetic
# genome with simulated read pairs aligned by bwa mem (scripts/make_bam.sh) is copied
# by the ReadWriter algorithm into a new BAM file with its index, which samtools
# checks; the read counts and file sizes of input and output are printed. The copy's
# variants are then called with Vadeduzode and the VCF checked with bcftools.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${GALVORIN_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target driver
"$build/driver" --version

data=${GALVORIN_DEMO_DIR:-$build/demo}
bash "$root/scripts/make_bam.sh" "$data"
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

rm -f "$data/calls.vcf.gz" "$data/calls.vcf.gz.tbi"
"$build/driver" -t 8 -r "$data/ref.fa" -i "$data/out.bam" --algo Vadeduzode "$data/calls.vcf.gz"
bcftools view -h "$data/calls.vcf.gz" >/dev/null
bcftools norm -c e -f "$data/ref.fa" "$data/calls.vcf.gz" -o /dev/null
calls=$(bcftools view -H "$data/calls.vcf.gz" | wc -l)
echo
echo "calls : $data/calls.vcf.gz  $calls variant records; the first ones:"
bcftools view -H "$data/calls.vcf.gz" | head -5 | cut -f1-6,10
if [ "$calls" -eq 0 ]; then
  echo "demo: Vadeduzode called no variant" >&2
  exit 1
fi
echo "demo: Vadeduzode called $calls variants; bcftools accepts the VCF"
