#!/usr/bin/env bash
# bench_tncnv_counts.sh DRIVER [DATADIR] [LENGTH] [FOLD] [TARGETS]: TNcnv's het-site
# counting on a seeded tumor/normal pair (make_tncnv_pair.sh: two contigs of LENGTH
# bases, 1,000,000 by default, FOLD 15 per haplotype, TARGETS 2000 targets) beside
#   samtools mpileup -A -B -x -q 30 -Q 20 --ff 0xF04 -d 0 -l t.bed (both BAMs, one
#   process each, in parallel: the pileups the het files are recounted from)
# Prints the best of 3 wall times of `driver -t 1` and `-t 8` and of the mpileup
# pair, the ratios, and whether the recount (tests/algo/cnv/het_recount.py) gives the
# same files. The driver's time includes its finish (the SNP segmentation, whose first
# use builds the segmentation's stopping table, and the join with the copy-ratio
# segments), so the counting itself is the difference to a run's "done" timer.
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
here=$(cd "$(dirname "$0")/.." && pwd)
driver=$(readlink -f "$1")
data=${2:-/tmp/galvorin-bench-tncnv}
length=${3:-1000000}; fold=${4:-15}; targets=${5:-2000}
bash "$here/data/make_tncnv_pair.sh" "$data" 81 "$length" "$fold" "$targets"
awk 'BEGIN { print "contig\tstart\tstop\tname\tT" } { print $1 "\t" $2 + 1 "\t" $3 "\t" $4 "\t0.1" }' \
  "$data/t.bed" > "$data/T.seg.tn.tsv"
printf 'Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n' > "$data/T.seg"
run() {  # threads
  "$driver" -t "$1" -r "$data/ref.fa" -i "$data/T.bam" -i "$data/N.bam" --interval "$data/t.bed" --algo TNcnv \
    --tumor_sample T --normal_sample N --tan_normal "$data/T.seg.tn.tsv" --cnv "$data/T.seg" "$data/tn"
}
pileups() {
  local sample
  for sample in T N; do
    samtools mpileup -A -B -x -q 30 -Q 20 --ff 0xF04 -d 0 -l "$data/t.bed" -f "$data/ref.fa" "$data/$sample.bam" \
      > "$data/$sample.pileup" 2>/dev/null &
  done
  wait
}
t1=$(best run 1)
t8=$(best run 8)
tp=$(best pileups)
/usr/bin/python3 "$here/../tests/algo/cnv/het_recount.py" "$data/ref.fa" "$data/t.bed" "$data/T.bam" "$data/N.bam" \
  "$data/rc"
same=no
cmp -s "$data/rc_normal.het" "$data/tn_normal.het" && cmp -s "$data/rc_tumor.het" "$data/tn_tumor.het" && same=yes
echo "reads: $(samtools view -c "$data/T.bam") tumor, $(samtools view -c "$data/N.bam") normal;" \
  "het sites: $(($(wc -l < "$data/tn_normal.het") - 1)) normal, $(wc -l < "$data/tn_tumor.het") tumor"
echo "driver -t 1: ${t1}s  driver -t 8: ${t8}s  samtools mpileup (2 BAMs in parallel): ${tp}s"
awk -v a="$t1" -v b="$t8" -v p="$tp" 'BEGIN { printf "ratio mpileup / driver: -t 1 %.2f, -t 8 %.2f\n", p / a, p / b }'
echo "recount equal: $same"
