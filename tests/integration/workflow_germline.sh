#!/usr/bin/env bash
# scripts/workflow/germline.smk with Snakemake's local executor on two small seeded
# donors whose reference has two long contigs cut into seven shards and 30 short ones
# grouped, whole, into three: the joined duplicate-marked reads, the merged duplicate
# metrics, recalibration tables and gVCFs, and the joint VCF have the data lines of the
# same steps run whole in one process each. The cluster profile is checked by a dry run,
# and a dry run over a reference of 600 small contigs plans jobs by shard size, not by
# contig, each driver job with its -t.
set -u
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:?}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v snakemake >/dev/null || fail "snakemake is not installed (scripts/install-deps.sh installs it)"
cd "$tmp"

for s in A B; do
  case $s in A) d=1 ;; B) d=2 ;; esac
  BWA_THREADS=4 bash "$src/scripts/data/make_germline_data.sh" data $s --lengths 150000,100000$(printf ',3000%.0s' {1..30}) --depth 20 \
    --seed 98 --donor-seed $d >/dev/null || fail "data for $s"
  # The recalibration tables need the platform of the read group.
  samtools view -H data/$s.bam | sed 's/^@RG.*/&\tPL:ILLUMINA/' >h.sam
  samtools reheader h.sam data/$s.bam >data/$s.pl.bam && mv data/$s.pl.bam data/$s.bam && samtools index data/$s.bam
done
cat >config.yaml <<CFG
driver: $driver
reference: $tmp/data/ref.fa
samples:
  A: $tmp/data/A.bam
  B: $tmp/data/B.bam
known: $tmp/data/A.truth.vcf.gz
shard_size: 40000
threads: 2
out: $tmp/out
CFG
smk=$src/scripts/workflow/germline.smk
snakemake -n -s "$smk" --configfile config.yaml --profile "$src/scripts/workflow/cluster" >dry.log 2>&1 \
  || { cat dry.log; fail "dry run with the cluster profile"; }
grep -q '^gvcf_shard *20 ' dry.log || { cat dry.log; fail "the dry run plans no 20 gVCF shard jobs"; }

# Many small contigs: 150 kb and 100 kb (4 + 3 shards of 40 kb), then 600 of 1 kb, 40 to a
# shard (15 shards): per sample 3 jobs a shard and 5 others, then the joint call and all.
mkdir many
{ printf 'c1\t150000\t0\t60\t61\nc2\t100000\t0\t60\t61\n'
  for i in $(seq 1 600); do printf 'u%d\t1000\t0\t60\t61\n' $i; done; } >many/ref.fa.fai
touch many/ref.fa many/A.bam many/B.bam many/known.vcf.gz
sed -e "s|$tmp/data/ref.fa|$tmp/many/ref.fa|; s|$tmp/data/\([AB]\).bam|$tmp/many/\1.bam|" \
    -e "s|$tmp/data/A.truth.vcf.gz|$tmp/many/known.vcf.gz|; s|$tmp/out|$tmp/many/out|" config.yaml >many.yaml
snakemake -n -p -s "$smk" --configfile many.yaml --cores 4 >many.log 2>&1 || { cat many.log; fail "dry run, 600 contigs"; }
jobs=$(awk '$1 == "total" { print $2; exit }' many.log)
[ "$jobs" = $((2 * (3 * 22 + 5) + 2)) ] || { grep -A12 '^Job stats' many.log; fail "600 small contigs plan $jobs jobs, not 144"; }
grep -c -- '--shard u' many.log >/dev/null || fail "no job takes the small contigs"
awk -v d="$driver" 'index($0, d " ") == 1 && $2 != "-t" { bad = 1; print } END { exit bad }' many.log ||
  fail "a driver job without -t"
grep -q -- "--shard u1:1-1000 --shard u2:1-1000 .*--shard u40:1-1000 --algo" many.log &&
  ! grep -q -- "--shard u40:1-1000 --shard u41:1-1000" many.log || fail "the small contigs are not grouped by 40"
snakemake -s "$smk" --configfile config.yaml --cores 4 >run.log 2>&1 || { tail -40 run.log; fail "snakemake run"; }
ran=$(grep -c '^rule ' run.log)

# The same steps, each run whole.
run() { "$driver" "$@" 2>>single.err || { cat single.err; fail "driver $*"; }; }
mkdir single
for s in A B; do
  run -t 4 -r data/ref.fa -i data/$s.bam --algo DadarAdodivoze single/$s.score.txt.gz
  run -t 4 -r data/ref.fa -i data/$s.bam --algo Dedup --score_info single/$s.score.txt.gz \
    --metrics single/$s.metrics.txt single/$s.bam
  run -t 4 -r data/ref.fa -i single/$s.bam --algo QualCal -k data/A.truth.vcf.gz single/$s.table
  run -t 4 -r data/ref.fa -i single/$s.bam -q single/$s.table --algo Vadeduzode --emit_mode gvcf single/$s.g.vcf.gz
done
run -t 4 -r data/ref.fa --algo ZAVAdaziv -v single/A.g.vcf.gz -v single/B.g.vcf.gz single/joint.vcf.gz

# same <what> <whole> <sharded> <lines>: equal data lines, and enough of them to mean something.
same() {
  local what=$1 whole=$2 parts=$3 min=$4
  [ "$(wc -l <"$whole")" -ge "$min" ] || fail "$what: only $(wc -l <"$whole") data lines in the whole run"
  cmp -s "$whole" "$parts" || { diff "$whole" "$parts" | head; fail "$what: the sharded workflow differs from the whole run"; }
}
data() { case $1 in *.bam) samtools view "$1" ;; *.gz) zcat "$1" | grep -v '^#' ;; *) grep -v '^#' "$1" ;; esac; }
for s in A B; do
  data single/$s.bam >w.txt; data out/$s/dedup.bam >p.txt; same "$s reads" w.txt p.txt 10000
  [ "$(samtools view -c -f 1024 out/$s/dedup.bam)" -gt 0 ] || fail "$s: no read is marked duplicate"
  data single/$s.metrics.txt >w.txt; data out/$s/dedup_metrics.txt >p.txt; same "$s duplicate metrics" w.txt p.txt 3
  data single/$s.table >w.txt; data out/$s/recal.table >p.txt; same "$s recalibration table" w.txt p.txt 100
  awk -F'\t' '$1 == "'$s'" && $2 == "M" && $5 > 1000000 { ok = 1 } END { exit !ok }' out/$s/recal.table \
    || fail "$s: the recalibration table counts no bases"
  data single/$s.g.vcf.gz >w.txt; data out/$s/$s.g.vcf.gz >p.txt; same "$s gVCF" w.txt p.txt 500
done
data single/joint.vcf.gz >w.txt; data out/joint.vcf.gz >p.txt; same "joint VCF" w.txt p.txt 500
echo "workflow_germline: $ran jobs over 10 shards equal the whole runs ($(wc -l <w.txt) joint records)"
