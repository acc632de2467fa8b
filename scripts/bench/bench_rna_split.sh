#!/usr/bin/env bash
# RNASplitReadsAtJunction reads/s at -t 8 beside `samtools view -@8 -b` (a plain BAM
# rewrite of the same input) on a seeded hisat2-aligned RNA set.
#   scripts/bench/bench_rna_split.sh build/driver [scale]
set -euo pipefail
driver=$(realpath "$1"); scale=${2:-40}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$here/data/make_rna_dataset.py" --seed 5 --scale "$scale"
samtools faidx ref.fa
hisat2-build -p 8 -q ref.fa idx >/dev/null 2>&1
hisat2 -p 8 --no-unal -x idx -U reads.fq --rg-id rg1 --rg SM:s1 --rg PL:ILLUMINA 2>/dev/null \
  | samtools sort -@4 -o in.bam - 2>/dev/null
samtools index in.bam
n=$(samtools view -c in.bam)
t0=$(date +%s.%N)
"$driver" -t 8 -r ref.fa -i in.bam --algo RNASplitReadsAtJunction --reassign_mapq 60:50 out.bam 2>/dev/null
t1=$(date +%s.%N)
samtools view -@8 -b -o copy.bam in.bam
t2=$(date +%s.%N)
perl -e 'my ($n,$a,$b,$c)=@ARGV; printf "%d reads: split %.0f reads/s, samtools view -b %.0f reads/s, ratio %.2f\n",
  $n, $n/($b-$a), $n/($c-$b), ($c-$b)/($b-$a)' "$n" "$t0" "$t1" "$t2"
