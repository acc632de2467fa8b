#!/usr/bin/env bash
# bench_local_assembly.sh ASMTOOL [WINDOWS]: local assembly throughput on 300-bp regions
# at 60x. Seeded windows with planted variants (plant_variants.py, 300-bp windows,
# 200 by default), 150-bp pairs from the planted haplotype and the reference
# (art_illumina, 30x each), aligned with bwa mem. Times, on one thread:
#   asmtool assemble --mode rt   (read threading, k 10,25)
#   asmtool assemble --mode mk   (multi-k-mer)
#   freebayes -f ref.fa -t regions.bed   on the same BAM and regions
# Prints regions/s per core for each, the ratio to freebayes, and the assemblers' timer
# breakdown (best of 3 wall-clock runs).
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
asm=$(readlink -f "$1")
windows=${2:-200}
here=$(cd "$(dirname "$0")/.." && pwd)
for t in art_illumina bwa samtools freebayes bc; do
  command -v $t >/dev/null || { echo "bench_local_assembly: $t is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$here/data/plant_variants.py" data --seed 7 --windows "$windows" --min-len 300 --max-len 300 >/dev/null
samtools faidx data/ref.fa
bwa index data/ref.fa 2>/dev/null
awk '{print ">" $1 "_alt\n" $3}' data/haplotypes.tsv > alt.fa
cat data/ref.fa alt.fa > both.fa
# Reads of 150 bases need their template: simulate from each haplotype padded by the
# window itself, then align to the windows.
art_illumina -ss HS25 -i both.fa -p -l 150 -f 30 -m 250 -s 20 -rs 11 -na -q -o sim_ >/dev/null 2>&1
bwa mem -t 8 -R '@RG\tID:a\tSM:sim' data/ref.fa sim_1.fq sim_2.fq 2>/dev/null | samtools sort -o x.bam - 2>/dev/null
samtools index x.bam
awk '{print $1 ":1-" $2}' data/ref.fa.fai > regions.txt
awk '{print $1 "\t0\t" $2}' data/ref.fa.fai > regions.bed
n=$(wc -l < regions.txt)

rt=$(best "$asm" assemble --mode rt -r data/ref.fa -i x.bam --regions regions.txt --kmer-sizes 10,25 -t 1)
mk=$(best "$asm" assemble --mode mk -r data/ref.fa -i x.bam --regions regions.txt --kmer-sizes 10,25 -t 1)
fb=$(best freebayes -f data/ref.fa -t regions.bed x.bam)
printf "%d regions of 300 bp at %sx\n" "$n" "$(samtools depth -a x.bam | awk '{s+=$3} END {printf "%.0f", s/NR}')"
printf "rt:        %6.2f s  %8.1f regions/s per core  %5.2fx freebayes\n" "$rt" "$(echo "$n / $rt" | bc -l)" "$(echo "$fb / $rt" | bc -l)"
printf "mk:        %6.2f s  %8.1f regions/s per core  %5.2fx freebayes\n" "$mk" "$(echo "$n / $mk" | bc -l)" "$(echo "$fb / $mk" | bc -l)"
printf "freebayes: %6.2f s  %8.1f regions/s\n" "$fb" "$(echo "$n / $fb" | bc -l)"
for m in rt mk; do
  echo "timers of $m:"
  "$asm" assemble --mode $m -r data/ref.fa -i x.bam --regions regions.txt --kmer-sizes 10,25 -t 1 --timers 2>&1 >/dev/null \
    | grep -E 'assemble|checkGraph|findHaplotype|estimateParameter|kmerpath|selectHaplotype|KMerFactory' || true
done
