#!/usr/bin/env bash
# scripts/workflow/germline.smk with Snakemake's local executor on two small seeded
# donors whose reference has two long contigs cut into seven shards and 30 short ones
# grouped, whole, into three: the joined duplicate-marked reads, the merged duplicate
# metrics, recalibration tables and gVCFs, and the joint VCF joined from its region
# shards have the data lines of the same steps run whole in one process each. Dry runs
# check the cluster profile's plan, and over a reference of 600 small contigs, jobs
# planned by shard size, not by contig, each driver job with its -t, with the
# per-sample steps cut into shards or one job per sample and step.
# Then the cluster profile against a stand-in Slurm (tests/integration/lib/fake_slurm.sh),
# each sample's steps one job: its status command maps Slurm's states to Snakemake's
# three words; a job the scheduler kills at its memory limit (and again on its retry)
# fails the workflow, naming the rule and the Slurm job ids, instead of hanging; an
# interrupted workflow cancels the job it left running; and the rerun completes with
# outputs equal to the whole runs.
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
grep -q '^joint_shard *10 ' dry.log || { cat dry.log; fail "the dry run plans no 10 joint shard jobs"; }

# Many small contigs: 150 kb and 100 kb (4 + 3 shards of 40 kb), then 600 of 1 kb, 40 to a
# shard (15 shards): per sample 3 jobs a shard and 5 others, then the gVCF list, a joint
# job a shard, the joint merge and all.
mkdir many
{ printf 'c1\t150000\t0\t60\t61\nc2\t100000\t0\t60\t61\n'
  for i in $(seq 1 600); do printf 'u%d\t1000\t0\t60\t61\n' $i; done; } >many/ref.fa.fai
touch many/ref.fa many/A.bam many/B.bam many/known.vcf.gz
sed -e "s|$tmp/data/ref.fa|$tmp/many/ref.fa|; s|$tmp/data/\([AB]\).bam|$tmp/many/\1.bam|" \
    -e "s|$tmp/data/A.truth.vcf.gz|$tmp/many/known.vcf.gz|; s|$tmp/out|$tmp/many/out|" config.yaml >many.yaml
snakemake -n -p -s "$smk" --configfile many.yaml --cores 4 >many.log 2>&1 || { cat many.log; fail "dry run, 600 contigs"; }
jobs=$(awk '$1 == "total" { print $2; exit }' many.log)
[ "$jobs" = $((2 * (3 * 22 + 5) + 22 + 3)) ] || { grep -A16 '^Job stats' many.log; fail "600 small contigs plan $jobs jobs, not 167"; }
grep -c -- '--shard u' many.log >/dev/null || fail "no job takes the small contigs"
awk -v d="$driver" 'index($0, d " ") == 1 && $2 != "-t" { bad = 1; print } END { exit bad }' many.log ||
  fail "a driver job without -t"
grep -q -- "--shard u1:1-1000 --shard u2:1-1000 .*--shard u40:1-1000 --algo" many.log &&
  ! grep -q -- "--shard u40:1-1000 --shard u41:1-1000" many.log || fail "the small contigs are not grouped by 40"
grep -q -- "--shard u41:1-1000 .*--shard u80:1-1000 --algo ZAVAdaziv .* - < .*/joint/gvcfs.list" many.log ||
  fail "the joint step is not cut into the same shards, reading the gVCF list"
# One job per sample and step: 4 per sample, whatever the shards; the joint step still cut.
snakemake -n -p -s "$smk" --configfile many.yaml --config per_sample=whole --cores 4 >whole.log 2>&1 ||
  { cat whole.log; fail "dry run, one job per sample"; }
jobs=$(awk '$1 == "total" { print $2; exit }' whole.log)
[ "$jobs" = $((2 * 4 + 22 + 3)) ] || { grep -A16 '^Job stats' whole.log; fail "one job per sample plans $jobs jobs, not 33"; }
! grep -q -- "-i [^ ]*/[AB].bam --shard\|dedup.bam --shard" whole.log || fail "a per-sample job of per_sample=whole takes a shard"
grep -q '^joint_shard *22 ' whole.log || fail "per_sample=whole does not cut the joint step"
snakemake -n -s "$smk" --configfile many.yaml --config per_sample=some --cores 4 >bad.log 2>&1 &&
  fail "per_sample=some is taken"
grep -q 'per_sample is .some.: it must be "shards" or "whole"' bad.log || { cat bad.log; fail "per_sample=some: no clear error"; }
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
records=$(wc -l <w.txt)

# ---- The cluster profile against a stand-in Slurm, each sample's steps one job.
mkdir bin slurm crun
for c in sbatch sacct squeue scontrol scancel; do ln -s "$src/tests/integration/lib/fake_slurm.sh" bin/$c; done
export FAKE_SLURM_DIR=$tmp/slurm
status=$src/scripts/workflow/cluster/slurm-status.sh
# STATE|ACCOUNTING|WORD: the state Slurm holds, whether sacct knows the job, what Snakemake is told.
while IFS='|' read -r state acct want; do
  rm -f slurm/900.*
  [ -z "$state" ] || echo "$state" >slurm/900.state
  [ "$acct" = yes ] || touch slurm/900.noacct
  got=$(PATH=$tmp/bin:$PATH "$status" '900;fake' 2>status.err)
  [ "$got" = "$want" ] || fail "a job in state '$state' (accounting: $acct) is '$got', not '$want'"
  [ "$want" != failed ] || grep -q "Slurm .*900" status.err || fail "state '$state': the status command does not say why"
done <<'TABLE'
COMPLETED|yes|success
RUNNING|yes|running
PENDING|yes|running
COMPLETING|yes|running
REQUEUED|yes|running
SUSPENDED|yes|running
CANCELLED by 0|yes|failed
TIMEOUT|yes|failed
OUT_OF_MEMORY|yes|failed
NODE_FAIL|yes|failed
FAILED|yes|failed
PREEMPTED|yes|failed
BOOT_FAIL|yes|failed
DEADLINE|yes|failed
COMPLETED|no|success
TIMEOUT|no|failed
RUNNING|no|running
|no|failed
TABLE
rm -f slurm/900.*
# Shards of 100 kb: chr1 in two, chr2 and the small contigs one each (fewer jobs to submit).
sed -e "s|$tmp/out\$|$tmp/cout|; s|^shard_size: .*|shard_size: 100000|" config.yaml >cluster.yaml
echo "per_sample: whole" >>cluster.yaml
# CI=true: Snakemake asks for job states every second instead of every ten.
cluster() { (cd crun && PATH=$tmp/bin:$PATH CI=true timeout -k 10 300 snakemake -s "$smk" --configfile ../cluster.yaml \
  --profile "$src/scripts/workflow/cluster" "$@"); }

FAKE_SLURM_KILL='gvcf_sample:sample=B' cluster >killed.log 2>&1
rc=$?
# 124, 137: still waiting at the timeout.
[ $rc != 124 ] && [ $rc != 137 ] || { tail -20 killed.log; fail "a job killed by the scheduler hangs the workflow"; }
[ $rc != 0 ] || fail "the workflow succeeds though a job was killed"
[ "$(wc -l <slurm/killed)" = 2 ] || fail "not one job and its retry were killed: $(cat slurm/killed)"
for id in $(cat slurm/killed); do
  awk -v id="cluster_jobid: $id;fake" '/^Error in rule/ { rule = $4 } index($0, id) { print rule; exit }' killed.log |
    grep -qx 'gvcf_sample:' || { tail -30 killed.log; fail "the error does not name rule gvcf_sample with Slurm job $id"; }
  grep -q "Slurm job $id ended OUT_OF_MEMORY" killed.log || fail "the status command does not say job $id ran out of memory"
done
[ ! -e cout/B/B.g.vcf.gz ] && [ -e cout/A/A.g.vcf.gz ] || fail "the killed job left an output, or the other one has none"

# Interrupted (Ctrl-C: SIGINT to the process group) while a job runs: the cancel command
# cancels it. Snakemake runs in a group of its own with no timeout around it (a timeout
# would pass the interrupt on a second time); a watchdog ends it instead.
set -m
(cd crun && PATH=$tmp/bin:$PATH CI=true FAKE_SLURM_HOLD='gvcf_sample:sample=B' exec snakemake -s "$smk" \
  --configfile ../cluster.yaml --profile "$src/scripts/workflow/cluster") >cancel.log 2>&1 &
pid=$!
set +m
stop() { kill -INT -- -$pid; for _ in $(seq 1 60); do kill -0 $pid 2>/dev/null || return 0; sleep 1; done
  kill -KILL -- -$pid; return 1; }
for _ in $(seq 1 120); do [ -s slurm/held ] && break; sleep 1; done
[ -s slurm/held ] || { stop; fail "the rerun submits no job for the gVCF of B"; }
held=$(cat slurm/held)
for _ in $(seq 1 30); do [ "$(cat slurm/$held.state)" = RUNNING ] && break; sleep 1; done
sleep 2
stop || { tail -20 cancel.log; fail "the interrupted workflow does not end"; }
wait $pid
grep -qx "$held" slurm/cancelled 2>/dev/null && [ "$(cat slurm/$held.state)" = CANCELLED ] ||
  { tail -20 cancel.log; fail "the interrupted workflow does not cancel Slurm job $held"; }
grep -q "Terminating processes on user request" cancel.log || { tail -20 cancel.log; fail "the interrupt is not taken"; }

cluster >rerun.log 2>&1 || { tail -30 rerun.log; fail "the rerun after the killed job"; }
for s in A B; do
  data single/$s.bam >w.txt; data cout/$s/dedup.bam >p.txt; same "cluster: $s reads" w.txt p.txt 10000
  data single/$s.metrics.txt >w.txt; data cout/$s/dedup_metrics.txt >p.txt; same "cluster: $s duplicate metrics" w.txt p.txt 3
  data single/$s.table >w.txt; data cout/$s/recal.table >p.txt; same "cluster: $s recalibration table" w.txt p.txt 100
  data single/$s.g.vcf.gz >w.txt; data cout/$s/$s.g.vcf.gz >p.txt; same "cluster: $s gVCF" w.txt p.txt 500
done
data single/joint.vcf.gz >w.txt; data cout/joint.vcf.gz >p.txt; same "cluster: joint VCF" w.txt p.txt 500
echo "workflow_germline: $ran jobs over 10 shards equal the whole runs ($records joint records); on the stand-in Slurm a killed job fails the run naming it, an interrupt cancels job $held, the rerun equals the whole runs"
