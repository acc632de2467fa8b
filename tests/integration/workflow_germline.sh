#!/usr/bin/env bash
# scripts/workflow/germline.smk with Snakemake's local executor on two small seeded
# donors cut into seven shards: the joined duplicate-marked reads, the merged duplicate
# metrics, recalibration tables and gVCFs, and the joint VCF have the data lines of the
# same steps run whole in one process each. The cluster profile is checked by a dry run.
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
  BWA_THREADS=4 bash "$src/scripts/data/make_germline_data.sh" data $s --lengths 150000,100000 --depth 20 \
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
grep -q '^gvcf_shard *14 ' dry.log || { cat dry.log; fail "the dry run plans no 14 gVCF shard jobs"; }
snakemake -s "$smk" --configfile config.yaml --cores 4 >run.log 2>&1 || { tail -40 run.log; fail "snakemake run"; }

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
echo "workflow_germline: 54 jobs over 7 shards equal the whole runs ($(wc -l <w.txt) joint records)"
