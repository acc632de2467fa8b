#!/usr/bin/env bash
# Zero-length CIGAR elements (0M, 0I, 0D, 0N, 0P, 0=, 0X between elements; 0M, 0I,
# 0D, 0S, 0H at the ends) are legal and cover nothing: every CIGAR walker must give
# the results of the same reads without them. A seeded bwa-aligned BAM and its copy
# with such elements in every mapped read go through each algorithm of the table
# (metrics, pileups, callers, realignment, splitting, the CRAM and BAM writers); the
# outputs must be equal, record files compared with the elements taken out of CIGAR
# and MC (a realigned read keeps the CIGAR it came with). A CRAM written from the
# copy must read back in samtools as the records did.
# Usage: zero_length_cigar.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3  # the interpreter that has pysam
lib=$src/tests/integration/lib/zero_length_cigar.py
for tool in samtools "$py"; do command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }; done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
bash "$src/scripts/data/make_bam.sh" data 3000 5 >/dev/null
"$py" "$lib" add data/reads.bam zero.bam 3
samtools index zero.bam
n=$(samtools view zero.bam | cut -f6 | grep -c '\(^\|[^0-9]\)0[MIDNSHP=X]' || true)
[ "$n" -gt 3000 ] || { echo "FAIL: only $n reads got zero-length elements" >&2; exit 1; }
{ printf '@HD\tVN:1.6\n'; awk '{print "@SQ\tSN:"$1"\tLN:"$2}' data/ref.fa.fai
  printf 'chr1\t1001\t200000\t+\tt1\nchr2\t5001\t100000\t+\tt2\n'; } >t.interval_list

# name | algorithm and options (OUT stands for the output prefix)
rows='coverage|CoverageMetrics OUT/cov
alignment_stat|AlignmentStat OUT/stat.txt
wgs|WgsMetricsAlgo OUT/wgs.txt
insert_size|InsertSizeMetricAlgo OUT/ins.txt
gc_bias|GCBias --summary OUT/gcsum.txt OUT/gc.txt
hs|HsMetricAlgo --targets_list t.interval_list --baits_list t.interval_list OUT/hs.txt
artifacts|SequenceArtifactMetricsAlgo OUT/seqart
cycle|MeanQualityByCycle OUT/mqc.txt
qual_cal|QualCal OUT/qcal.table
realigner|Realigner OUT/realign.bam
rna_split|RNASplitReadsAtJunction OUT/rnasplit.bam
vudazered|Vudazered OUT/vud.vcf.gz
vadeduzode|Vadeduzode OUT/vad.vcf.gz
lumenvar|Lumenvar OUT/lumen.vcf.gz
devuroderadu|DEvuroderadu --tumor_sample sample1 OUT/dev.vcf.gz
dedurarudaze2|DEdurarudaze2 --tumor_sample sample1 OUT/dedura.vcf.gz
somarix|Somarix --tumor_sample sample1 OUT/somarix.vcf.gz
vevez|VEvez --tumor_sample sample1 OUT/vevez.vcf.gz
bam|ReadWriter OUT/copy.bam
cram|ReadWriter OUT/copy.cram'

# The content of one output: record files and VCFs without their headers.
content() {
  case $1 in
    *.bam | *.cram) samtools view -T data/ref.fa "$1" | "$py" "$lib" norm ;;
    *.vcf.gz) zcat "$1" | grep -v '^##' ;;
    *) grep -v '^#\|^@' "$1" || true ;;
  esac
}

fail=0
while IFS='|' read -r name args; do
  for in in plain zero; do
    mkdir -p "$in/$name"
    bam=data/reads.bam; [ $in = zero ] && bam=zero.bam
    # shellcheck disable=SC2086
    if ! "$driver" -t 4 -r data/ref.fa -i $bam --algo ${args//OUT/$in/$name} 2>"$in/$name.err"; then
      echo "FAIL $name: the driver failed on the $in input"; sed 's/^/  /' "$in/$name.err" | tail -3; fail=1
    fi
  done
  for f in $(cd "plain/$name" && ls | grep -v '\.tbi$\|\.bai$\|\.crai$'); do
    if ! cmp -s <(content "plain/$name/$f") <(content "zero/$name/$f"); then
      echo "FAIL $name: $f differs with zero-length elements:"
      { diff <(content "plain/$name/$f") <(content "zero/$name/$f") || true; } | head -4 | cut -c1-200; fail=1
    fi
  done
done <<<"$rows"
# samtools reads our CRAM of the zero-length copy as it reads the copy itself.
if ! cmp -s <(samtools view zero.bam | "$py" "$lib" norm) <(content zero/cram/copy.cram); then
  echo "FAIL cram: samtools reads other records back"; fail=1
fi
[ $fail = 0 ] || exit 1
echo "zero_length_cigar: $(wc -l <<<"$rows") algorithms give the same results with zero-length CIGAR elements"
