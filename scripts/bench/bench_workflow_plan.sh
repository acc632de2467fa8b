#!/usr/bin/env bash
# bench_workflow_plan.sh [SAMPLES] [PER_SAMPLE] [SHARD_SIZE]: how long Snakemake takes,
# and how much memory, to plan scripts/workflow/germline.smk for a cohort, with no data:
# SAMPLES generated sample names (default 1000) with empty BAM files, a human-like
# reference index (the 24 chromosomes at GRCh38 lengths and 3,342 small contigs of
# seeded lengths, 500 b to 400 kb, as alts and decoys are), per_sample PER_SAMPLE
# ("whole", the default, or "shards") and SHARD_SIZE bases per shard (default
# 50000000). Prints the jobs planned, the wall time and the peak memory of the dry run
# (snakemake -n), with the job count per rule.
set -euo pipefail
n=${1:-1000}
mode=${2:-whole}
size=${3:-50000000}
here=$(cd "$(dirname "$0")/../.." && pwd)
command -v snakemake >/dev/null || { echo "snakemake is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian package time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The reference index: names and lengths are all a plan reads.
{
  i=0
  for len in 248956422 242193529 198295559 190214555 181538259 170805979 159345973 145138636 138394717 \
    133797422 135086622 133275309 114364328 107043718 101991189 90338345 83257441 80373285 58617616 \
    64444167 46709983 50818468; do
    i=$((i + 1))
    printf 'chr%d\t%d\t0\t60\t61\n' $i $len
  done
  printf 'chrX\t156040895\t0\t60\t61\nchrY\t57227415\t0\t60\t61\n'
  awk 'BEGIN { srand(118); for (k = 1; k <= 3342; k++)
    printf "chrUn_%05d\t%d\t0\t60\t61\n", k, int(exp(log(500) + rand() * (log(400000) - log(500)))) }'
} >ref.fa.fai
touch ref.fa known.vcf.gz
mkdir bams
{
  printf 'driver: /opt/galvorin/bin/driver\nreference: %s/ref.fa\nknown: %s/known.vcf.gz\n' "$work" "$work"
  printf 'shard_size: %s\nper_sample: %s\nthreads: 8\nout: %s/out\nsamples:\n' "$size" "$mode" "$work"
  for s in $(seq -f 'S%04g' 1 "$n"); do
    : >bams/$s.bam
    printf '  %s: %s/bams/%s.bam\n' $s "$work" $s
  done
} >config.yaml

/usr/bin/time -f '%e %M' -o time.txt snakemake -n -s "$here/scripts/workflow/germline.smk" --configfile config.yaml \
  --cores 8 >plan.log 2>&1 || { tail -20 plan.log; exit 1; }
jobs=$(awk '$1 == "total" { print $2; exit }' plan.log)
read -r secs kb <time.txt
echo "samples $n, per_sample $mode, shard size $size, $(wc -l <ref.fa.fai) contigs"
awk '/^Job stats/ { on = 1; next } on && $2 ~ /^[0-9]+$/ { printf "  %-16s %8d\n", $1, $2 } on && $1 == "total" { exit }' plan.log
awk -v j="$jobs" -v s="$secs" -v kb="$kb" -v n="$n" 'BEGIN {
  printf "planned %d jobs (%.1f per sample) in %.1f s wall, peak memory %.0f MB\n", j, j / n, s, kb / 1024 }'
