#!/usr/bin/env bash
# bench_somarix_calls.sh DRIVER [DATADIR] [LENGTH]: the composite caller's whole run
# (SNV/indel detector and SV evidence, SV solve and the final merge) at -t 8 beside
# freebayes in pooled-continuous mode on the same tumor and normal BAMs, best of 3 each;
# then the run's timers: "call_region" (the per-event caller: downsampling, overlap
# rule, statistics, filters, annotators, phasing, writing) against the summed stage
# timers and against wall x threads, with the other top stages; and one --syn_mode run.
# Data: scripts/data/make_somatic_pair.py --length LENGTH --seed 3 (default 1000000; tumor
# 60x, normal 30x, 2x150).
#
# The peer is run as a user calling somatic variants on a pooled tumor/normal pair would:
#   freebayes -f ref.fa --pooled-continuous --pooled-discrete --genotype-qualities
#     --report-genotype-likelihood-max --allele-balance-priors-off --min-repeat-entropy 1
#     -F 0.03 -C 2 tumor.bam normal.bam
# (-F 0.03: the planted tumor fractions go down to 0.05). freebayes has no threads, so
# it is also timed as eight processes over eight equal, abutting regions of the genome
# (freebayes -r takes 0-based half-open regions), their records joined in order: the
# way its users parallelise it. Both figures are printed.
set -euo pipefail
driver=$(readlink -f "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
data=${2:-/tmp/galvorin-bench-somarix-calls}
len=${3:-1000000}
[ -s "$data/tumor.bam.bai" ] || /usr/bin/python3 "$here/data/make_somatic_pair.py" "$data" --length "$len" --seed 3
command -v freebayes >/dev/null || { echo "freebayes not installed" >&2; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
d=$data
threads=8
min() { awk -v a="$1" -v b="$2" 'BEGIN {print (b == "" || a < b) ? a : b}'; }
elapsed() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN {print e - s}'; }
records() { zcat -f "$1" | grep -vc '^#' || true; }
echo "load: $(uptime)"

somarix() {  # output, driver options (one word list), algorithm options...: wall seconds;
  local o=$1 opts=$2 start  # stderr (the timer lines) in output.err
  shift 2
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  "$driver" --progress 2 -t $threads $opts -r $d/ref.fa -i $d/tumor.bam -i $d/normal.bam --algo Somarix --tumor_sample TUMOR \
    --normal_sample NORMAL "$@" "$o" 2>"$o.err"
  elapsed "$start"
}
# Best of 3; the timers reported are those of the fastest run.
best_of_3() {  # name, driver options (one word list), algorithm options...
  local name=$1 best= w
  shift
  for i in 1 2 3; do
    w=$(somarix $work/$name.try.vcf.gz "$@")
    if [ -z "$best" ] || awk -v a="$w" -v b="$best" 'BEGIN {exit !(a < b)}'; then
      best=$w
      mv $work/$name.try.vcf.gz $work/$name.vcf.gz
      mv $work/$name.try.vcf.gz.err $work/$name.err
    fi
  done
  echo "$best"
}

fb=(--pooled-continuous --pooled-discrete --genotype-qualities --report-genotype-likelihood-max
    --allele-balance-priors-off --min-repeat-entropy 1 -F 0.03 -C 2)
# Eight abutting regions of equal length over the genome (a region may span contigs'
# ends: it is cut into one region per contig).
awk -v k=$threads '{ c[NR] = $1; l[NR] = $2; t += $2 } END {
  per = int((t + k - 1) / k); part = 0; used = 0
  for (i = 1; i <= NR; i++) for (s = 0; s < l[i]; s = e) {
    e = s + per - used; if (e > l[i]) e = l[i]
    printf "%d\t%s:%d-%d\n", part, c[i], s, e
    used += e - s; if (used == per) { part++; used = 0 } } }' $d/ref.fa.fai >$work/parts.txt
freebayes_split() {
  mkdir -p $work/fb
  cut -f1 $work/parts.txt | sort -un | xargs -P $threads -I{} sh -c \
    "awk -F'\t' -v p={} '\$1 == p {print \$2}' $work/parts.txt | while read -r r; do
       freebayes -f $d/ref.fa ${fb[*]} -r \"\$r\" $d/tumor.bam $d/normal.bam; done >$work/fb/{}.vcf"
  { grep '^#' $work/fb/0.vcf; for f in $(cut -f1 $work/parts.txt | sort -un); do grep -v '^#' $work/fb/$f.vcf || true; done; } \
    >$work/fb_split.vcf
}

b_fb=; b_fbs=
b_run=$(best_of_3 run "")
for i in 1 2 3; do
  start=$(date +%s.%N)
  freebayes -f $d/ref.fa "${fb[@]}" $d/tumor.bam $d/normal.bam >$work/fb.vcf
  b_fb=$(min "$(elapsed $start)" "$b_fb")
  start=$(date +%s.%N)
  freebayes_split
  b_fbs=$(min "$(elapsed $start)" "$b_fbs")
done
b_syn=$(best_of_3 syn "" --syn_mode)
# Without the SV detector the driver may cut the genome finer (a 1 Mb contig into
# 100 kb shards); the whole run keeps its 1 Mb shards, as the SV evidence depends on
# the cut. For comparison the whole run is also timed at a given 100 kb cut.
b_snv=$(best_of_3 snv "" --disable_detector sv)
b_cut=$(best_of_3 cut "--traverse_param 100000")

awk -v r="$b_run" -v s="$b_syn" -v sn="$b_snv" -v cu="$b_cut" -v f="$b_fb" -v p="$b_fbs" -v t=$threads -v n="$(records $work/run.vcf.gz)" \
  -v ns="$(records $work/syn.vcf.gz)" -v nf="$(records $work/fb.vcf)" -v np="$(records $work/fb_split.vcf)" 'BEGIN {
  printf "Somarix -t %d: %.2f s (%d records); --syn_mode: %.2f s (%d records)\n", t, r, n, s, ns
  printf "Somarix -t %d --disable_detector sv: %.2f s; whole run with --traverse_param 100000: %.2f s\n", t, sn, cu
  printf "freebayes --pooled-continuous, one process: %.2f s (%d records); ratio peer / ours %.2f\n", f, nf, f / r
  printf "freebayes --pooled-continuous, %d regions in %d processes: %.2f s (%d records); ratio peer / ours %.2f\n",
    t, t, p, np, p / r }'

# The stage timers that do not nest in one another: active-locus detection ("fetch_ref",
# "fetch", "calc", "tracker"), region calling ("clip_region", "assemble_region",
# "trim_region", "calc_region", which holds "build_variants", a second "clip_region",
# "pairhmm", "realign" and "call_region"), the walkers' read cache ("advance"), the SV
# evidence ("SVTrav") and, after the traversal, the SV solve ("DCResolve") and the
# final merge ("vcfmerge"). Each is summed over the threads ("real" column).
timers() {  # name, wall
  awk -v w="$2" -v t=$threads -v name="$1" '
    $3 == "calls" { v[substr($1, 1, length($1) - 1)] = $(NF - 1); c[substr($1, 1, length($1) - 1)] = $2 }
    END {
      n = split("fetch_ref fetch calc tracker clip_region assemble_region trim_region calc_region advance SVTrav DCResolve vcfmerge", top, " ")
      for (i = 1; i <= n; i++) sum += v[top[i]]
      printf "%s: call_region %.3f s over %d regions: %.1f%% of the summed stage timers (%.2f s), %.1f%% of wall x threads (%.2f s); idle %.2f s\n",
        name, v["call_region"], c["call_region"], 100 * v["call_region"] / sum, sum, 100 * v["call_region"] / (w * t), w * t, v["idle"]
      m = split("pairhmm realign assemble_region calc clip_region advance SVTrav DCResolve call_region", show, " ")
      line = "  top:"
      for (i = 1; i <= m; i++) line = line sprintf(" %s %.2f s (%.0f%%)", show[i], v[show[i]], 100 * v[show[i]] / sum)
      print line
    }' "$work/$1.err"
}
body() { zcat "$1" | grep -v '^#'; }
shards() { grep -c ' finished in ' "$1" || true; }
cmp -s <(body $work/run.vcf.gz) <(body $work/snv.vcf.gz) && echo "SNV/indel records: the same without the SV detector" ||
  echo "SNV/indel records: DIFFER without the SV detector (SV records in the whole run?)"
cmp -s <(body $work/run.vcf.gz) <(body $work/cut.vcf.gz) && echo "whole run at 100 kb shards: the same records" ||
  echo "whole run at 100 kb shards: records DIFFER"
timers run "$b_run"
timers syn "$b_syn"
timers snv "$b_snv"
echo "shards: whole run $(shards $work/run.err), without the SV detector $(shards $work/snv.err)"
