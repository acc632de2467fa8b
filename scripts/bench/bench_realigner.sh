#!/usr/bin/env bash
# bench_realigner.sh DRIVER [lengths] [dir]: reads per second of the Realigner
# (driver -t 8 --algo Realigner -k known.vcf.gz) beside picard FixMateInformation
# (ADD_MATE_CIGAR=true) and samtools calmd -@8 over the same input, best of three
# each, on the seeded 30x indel dataset of scripts/data/make_realign_data.sh; and the
# consensus search's share of the realigner's time (its timers beside the whole run).
set -euo pipefail
# shellcheck source=lib/best_of.sh
source "$(dirname "$0")/../lib/best_of.sh"
driver=$(readlink -f "$1"); lengths=${2:-2000000,1000000}; dir=${3:-$(mktemp -d)}
here=$(cd "$(dirname "$0")/.." && pwd)
data=$dir/realign_${lengths//,/_}
bash "$here/data/make_realign_data.sh" "$data" 11 --lengths "$lengths" >/dev/null
in=$data/in.bam
reads=$(samtools view -c "$in")
ours=$(best "$driver" -t 8 -r "$data/ref.fa" -i "$in" --algo Realigner -k "$data/known.vcf.gz" "$dir/out.bam")
fixmate=$(best java -jar /usr/share/java/picard.jar FixMateInformation I="$in" O="$dir/fixmate.bam" \
  ADD_MATE_CIGAR=true ASSUME_SORTED=true VALIDATION_STRINGENCY=SILENT)
calmd=$(best bash -c "samtools calmd -@8 -b '$in' '$data/ref.fa' > '$dir/calmd.bam'")
"$driver" -t 8 -r "$data/ref.fa" -i "$in" --algo Realigner -k "$data/known.vcf.gz" "$dir/out.bam" 2> "$dir/timers.txt"
awk -v r="$reads" -v a="$ours" -v b="$fixmate" -v c="$calmd" 'BEGIN {
  printf "reads %d\nRealigner -t 8: %.3f s, %.0f reads/s\npicard FixMateInformation: %.3f s, %.0f reads/s (ratio ours/peer %.2f)\nsamtools calmd -@8: %.3f s, %.0f reads/s (ratio ours/peer %.2f)\n",
    r, a, r / a, b, r / b, b / a, c, r / c, c / a }'
# Timer lines: "name: N calls U user S sys R real"; user time summed over walkers.
awk '$1 ~ /^(cleanReads_findBestCon|cleanReads_findBestConCoop|cleanReads_findBestConChunk|cleanRead|execTargetAlign|execCreateTarget|overall):$/ {
    for (i = 1; i <= NF; i++) if ($(i+1) == "user") u[$1] = $i }
  END {
    search = u["cleanReads_findBestCon:"] + u["cleanReads_findBestConChunk:"]
    printf "consensus search: %.3f s user of %.3f s overall user (%.1f%%); cleaning %.3f s, target creation %.3f s\n",
      search, u["overall:"], 100 * search / (u["overall:"] > 0 ? u["overall:"] : 1), u["cleanRead:"], u["execCreateTarget:"] }' "$dir/timers.txt"
