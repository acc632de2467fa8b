#!/usr/bin/env bash
# Every algorithm's outputs under the same guarantees (issue 83):
#  1. A table of runs whose output is one of the run's inputs (each kind: the reads
#     and their index, the reference and its index, --dbsnp, --given, -v and the
#     positional gVCFs, -k, -q, --score_info, --metrics, --targets_list, --before,
#     --interval, --gene_list, --bam_output, --merge partials) or another output of the
#     run: each is refused with status 1 and a message naming both, before anything is
#     opened, and the folder stays byte for byte as it was.
#  2. For every algorithm that writes files: after a successful run, a run over a
#     truncated input, a run stopped by SIGINT, one stopped by SIGTERM and one whose
#     disk is full (a small tmpfs filled up; where no tmpfs can be mounted, a file-size
#     limit makes the writes fail) leave the earlier outputs byte for byte, and no
#     temporary file, shard part or folder behind.
#  3. A URL password on the command line appears in no header of the callers' VCFs
#     (##GalvorinCommandLine) nor in their messages; that of an input read over HTTP
#     (a loopback server) in no output file nor log of a somatic run either.
# Side files count as outputs too (--area_info, VIRizodTrain's Tuning_Info and
# Model_Params_File, the tables named after a ZOZOvevuZezi or TNcnv output, VarCal's
# --plot_file and --tranches_file, --merge outputs against their partials), and CRAM
# outputs keep their earlier file and indexes like BAM ones.
#  4. An output the run cannot make (a folder it may not write, a missing folder, a
#     path under a plain file, a name too long for the names kept beside it) is
#     refused before the walk with the system's reason, whichever algorithm writes it;
#     a BAM, CRAM or VCF input given as a FIFO, a process substitution or standard
#     input is refused as a pipe, and an interval file given that way is read.
# Usage: output_guards.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in samtools bgzip tabix; do command -v $t >/dev/null || { echo "missing $t"; exit 1; }; done
tmp=$(mktemp -d)
mnt=""
cleanup() {
  [ -n "$mnt" ] && umount "$mnt" 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"

failures=0
passes=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
# Names, sizes and checksums of everything in a folder, hidden files included.
snapshot() { (cd "$1" && find . -mindepth 1 -printf '%P %s\n' | sort && find . -type f -exec md5sum {} + | sort -k2); }
# inodes DIR [NAMES]: "name inode" of the files named (default: every visible file of
# DIR). A run's commit renames its outputs over the earlier ones, so their inodes tell
# whether it has begun, even when the new bytes equal the old.
inodes() {
  local dir=$1 names=${2:-$(cd "$1" && find . -maxdepth 1 -type f -not -name '.*' -printf '%P\n' | sort)} n
  for n in $names; do echo "$n $(stat -c %i "$dir/$n" 2>/dev/null || echo -)"; done
}
crash() { grep -qE "Sanitizer|runtime error:|Segmentation|Aborted|terminate called" "$1"; }

# ------------------------------------------------------------------ inputs
bash "$src/scripts/data/make_bam.sh" data 8000 5 --contigs 2 --length 150000 >/dev/null
mkdir in
cp data/ref.fa data/ref.fa.fai data/reads.bam data/reads.bam.bai in/
cd in
run0() { "$driver" "$@" 2>../setup.err || { cat ../setup.err; echo "FAIL: setup: driver $*"; exit 1; }; }
run0 -t 4 -r ref.fa -i reads.bam --algo Vudazered --var_type both known.vcf.gz
zcat known.vcf.gz > known.vcf
run0 -t 4 -r ref.fa -i reads.bam --interval chr1:1-60000 --algo Vadeduzode --emit_mode gvcf s1.g.vcf.gz
run0 -t 4 -i reads.bam --algo DadarAdodivoze score.txt.gz
run0 -t 4 -r ref.fa -i reads.bam --algo QualCal -k known.vcf.gz t.table
run0 -t 4 -r ref.fa -i reads.bam --shard chr1:1-150000 --algo QualCal -k known.vcf.gz part.table
printf '@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:150000\n@SQ\tSN:chr2\tLN:112500\nchr1\t1\t150000\t+\tt1\nchr2\t1\t112500\t+\tt2\n' \
  > targets.interval_list
printf 'chr1\t0\t150000\n' > targets.bed
printf '#LIBRARY lib1\n0 reads 10\n' > dup.part.txt
cp "$src/tests/data/coverage_genes.txt" genes.txt
head -c $(( $(stat -c %s reads.bam) * 2 / 3 )) reads.bam > cut.bam
cp reads.bam.bai cut.bam.bai
head -c $(( $(stat -c %s s1.g.vcf.gz) / 2 )) s1.g.vcf.gz > cut.g.vcf.gz
cp s1.g.vcf.gz.tbi cut.g.vcf.gz.tbi
# A tumor/normal pair: the reads under two sample names.
samtools addreplacerg -r ID:t -r SM:TUMOR -o T.bam reads.bam && samtools index T.bam
samtools addreplacerg -r ID:n -r SM:NORMAL -o N.bam reads.bam && samtools index N.bam
head -c $(( $(stat -c %s T.bam) * 2 / 3 )) T.bam > cutT.bam
cp T.bam.bai cutT.bam.bai
zcat known.vcf.gz | bgzip > p2.vcf.gz && tabix -p vcf p2.vcf.gz
cd ..

# ------------------------------------------------------------------ 1. refusals
# refuse <stderr text> -- args...: run in in/, status 1, the text in stderr, the folder
# unchanged, no crash report.
refuse() {
  local want=$1
  shift 2
  local before
  before=$(snapshot in)
  set +e
  (cd in && "$driver" "$@" >../r.out 2>../r.err </dev/null)
  local rc=$?
  set -e
  if [ $rc -ne 1 ]; then fail "driver $*: exit $rc, want 1: $(tail -3 r.err)"; return; fi
  if ! grep -qF -- "$want" r.err; then fail "driver $*: stderr lacks '$want': $(tail -3 r.err)"; return; fi
  if crash r.err; then fail "driver $*: crash report"; return; fi
  if [ "$(snapshot in)" != "$before" ]; then
    fail "driver $*: the folder changed"
    diff <(echo "$before") <(snapshot in) | head >&2 || true
    return
  fi
  pass
}
is_input="is the input file"
is_index="of the input file"
R="-t 2 -r ref.fa -i reads.bam"
refuse "Output file reads.bam $is_input reads.bam" -- $R --algo ReadWriter reads.bam
refuse "Output file ./reads.bam $is_input reads.bam" -- $R --algo ReadWriter ./reads.bam
refuse "Output file reads.bam.bai is the index reads.bam.bai $is_index reads.bam" -- $R --algo ReadWriter reads.bam.bai
refuse "Output file reads.bai is the index reads.bai $is_index reads.bam" -- $R --algo ReadWriter reads.bai
refuse "Output file ref.fa $is_input ref.fa" -- $R --algo ReadWriter ref.fa
refuse "Output file ref.fa.fai is the index ref.fa.fai $is_index ref.fa" -- $R --algo AlignmentStat ref.fa.fai
refuse "Output file reads.bam $is_input reads.bam" -- $R --algo Vadeduzode reads.bam
refuse "Output file known.vcf.gz $is_input known.vcf.gz" -- $R --algo Vadeduzode --dbsnp known.vcf.gz known.vcf.gz
refuse "Output file known.vcf $is_input known.vcf" -- $R --algo Vadeduzode --dbsnp known.vcf known.vcf
refuse "Output file known.vcf.gz.tbi is the index known.vcf.gz.tbi $is_index known.vcf.gz" -- \
  $R --algo Vadeduzode --dbsnp known.vcf.gz known.vcf.gz.tbi
refuse "Output file known.vcf.gz $is_input known.vcf.gz" -- $R --algo Vadeduzode --given known.vcf.gz known.vcf.gz
refuse "Output file reads.bam $is_input reads.bam" -- $R --algo Vadeduzode --bam_output reads.bam o.vcf.gz
refuse "Output file known.vcf.gz $is_input known.vcf.gz" -- $R --algo Vudazered --dbsnp known.vcf.gz known.vcf.gz
refuse "Output file known.vcf.gz $is_input known.vcf.gz" -- $R --algo Vudazered --given known.vcf.gz known.vcf.gz
refuse "Output file s1.g.vcf.gz $is_input s1.g.vcf.gz" -- -r ref.fa --algo ZAVAdaziv -v s1.g.vcf.gz s1.g.vcf.gz
refuse "Output file s1.g.vcf.gz $is_input s1.g.vcf.gz" -- -r ref.fa --algo ZAVAdaziv s1.g.vcf.gz s1.g.vcf.gz
refuse "Output file known.vcf.gz $is_input known.vcf.gz" -- \
  -r ref.fa --algo ZAVAdaziv --dbsnp known.vcf.gz -v s1.g.vcf.gz known.vcf.gz
refuse "Output file s1.g.vcf.gz $is_input s1.g.vcf.gz" -- --algo Vadeduzode --merge s1.g.vcf.gz s1.g.vcf.gz
refuse "Output file score.txt.gz $is_input score.txt.gz" -- -t 2 -i reads.bam --algo Dedup --score_info score.txt.gz score.txt.gz
refuse "Output file reads.bam $is_input reads.bam" -- -t 2 -i reads.bam --algo Dedup --score_info score.txt.gz \
  --metrics reads.bam o.bam
refuse "Output file reads.bam $is_input reads.bam" -- -t 2 -i reads.bam --algo DadarAdodivoze reads.bam
refuse "Output file dup.part.txt $is_input dup.part.txt" -- --algo Dedup --merge dup.part.txt dup.part.txt
refuse "Output file known.vcf.gz $is_input known.vcf.gz" -- $R --algo QualCal -k known.vcf.gz known.vcf.gz
refuse "Output file known.vcf.gz $is_input known.vcf.gz" -- $R --algo Realigner -k known.vcf.gz known.vcf.gz
refuse "Output file t.table $is_input t.table" -- $R -q t.table --algo ReadWriter t.table
refuse "Output file t.table $is_input t.table" -- $R --read_filter QualCalFilter,table=t.table --algo ReadWriter t.table
refuse "Output file t.table $is_input t.table" -- --algo QualCal --plot --before t.table t.table
refuse "Output file part.table $is_input part.table" -- --algo QualCal --merge part.table part.table
refuse "Output file targets.interval_list $is_input targets.interval_list" -- \
  $R --algo HsMetricAlgo --targets_list targets.interval_list targets.interval_list
refuse "Output file targets.bed $is_input targets.bed" -- $R --interval targets.bed --algo AlignmentStat targets.bed
refuse "Output file genes.txt $is_input genes.txt" -- $R --algo CoverageMetrics --gene_list genes.txt genes.txt
refuse "Output file known.vcf.gz $is_input known.vcf.gz" -- -r ref.fa --algo VariantEvaluator --eval known.vcf.gz known.vcf.gz
# Side files: area tables, training reports and models, tables named after an output,
# plots and tranches, merged partials.
S="-t 2 -r ref.fa -i T.bam -i N.bam"
TN="--tumor_sample TUMOR --normal_sample NORMAL"
refuse "Output file T.bam $is_input T.bam" -- $S --algo DEvuroderadu $TN --area_info T.bam o.vcf.gz
refuse "Output file N.bam.bai is the index N.bam.bai $is_index N.bam" -- \
  $S --algo DEvuroderadu $TN --area_info N.bam.bai o.vcf.gz
refuse "Output file o.vcf.gz is written twice in one run" -- $S --algo DEvuroderadu $TN --area_info o.vcf.gz o.vcf.gz
refuse "Output file T.bam $is_input T.bam" -- $S --algo Somarix $TN --disable_detector sv --area_info T.bam o.vcf.gz
refuse "Output file known.vcf.gz $is_input known.vcf.gz" -- --algo Somarix --merge known.vcf.gz known.vcf.gz p2.vcf.gz
refuse "Output file p2.vcf.gz.tbi is the index p2.vcf.gz.tbi $is_index p2.vcf.gz" -- \
  --algo Somarix --merge p2.vcf.gz.tbi known.vcf.gz p2.vcf.gz
refuse "Output file p2.vcf.gz $is_input p2.vcf.gz" -- --algo Somarix --merge_sv_data p2.vcf.gz known.vcf.gz p2.vcf.gz
V="-t 2 -r ref.fa --algo VarCal --vcf known.vcf.gz --resource known.vcf.gz --resource_param t,known=false,training=true,truth=true,prior=10 --annotation QD"
refuse "Output file known.vcf.gz $is_input known.vcf.gz" -- $V --tranches_file known.vcf.gz o.vcf.gz
refuse "Output file known.vcf.gz.tbi is the index known.vcf.gz.tbi $is_index known.vcf.gz" -- \
  $V --tranches_file t.tr --plot_file known.vcf.gz.tbi o.vcf.gz
refuse "Output file t.tr is written twice in one run" -- $V --tranches_file t.tr --plot_file t.tr o.vcf.gz
echo earlier > in/k.SNP
refuse "Output file k.SNP is written twice in one run" -- \
  $R --algo ZOZOvevuZezi --vcf known.vcf.gz k --algo AlignmentStat k.SNP
rm in/k.SNP
# VIRizodTrain needs a certificate to seal its model for before it runs.
. "$src/tests/integration/lib/model_keys.sh"
(cd in && make_keys k)
export GALVORIN_MODEL_CERT=$PWD/in/k.cert.der
printf '{"TruthVCF":"known.vcf.gz","InputVCF":"known.vcf.gz","Model_Params_File":"%s","Tuning_Info":"%s","Features":"DP"}' \
  m.model known.vcf.gz > in/tuning.json
refuse "Output file known.vcf.gz $is_input known.vcf.gz" -- -r ref.fa --algo VIRizodTrain --param tuning.json
printf '{"TruthVCF":"known.vcf.gz","InputVCF":"known.vcf.gz","Model_Params_File":"%s","Features":"DP"}' \
  model.json > in/model.json
refuse "Output file model.json $is_input model.json" -- -r ref.fa --algo VIRizodTrain --param model.json
rm in/tuning.json in/model.json in/k.*
unset GALVORIN_MODEL_CERT
# Another output of the run, under its own name, an index's or another spelling.
refuse "Output file o.vcf.gz is written twice in one run" -- $R --algo Vadeduzode o.vcf.gz --algo Vudazered o.vcf.gz
refuse "Output file o.bam.bai is written twice in one run" -- $R --algo ReadWriter o.bam --algo QualCal o.bam.bai
refuse "Output file ./n.txt is written twice in one run" -- $R --algo AlignmentStat n.txt --algo QualDistribution ./n.txt
echo "refusals: $passes passed"

# ------------------------------------------------------------------ 2. earlier outputs
# One line per algorithm: its arguments, @IN for the reads (or the gVCF), @O for the
# output folder.
algos=(
  "-t 1 -r ref.fa -i @IN --algo ReadWriter @O/o.bam"
  "-t 1 -i @IN --algo DadarAdodivoze @O/s.txt.gz"
  "-t 1 -i @IN --algo Dedup --score_info in/score.txt.gz --metrics @O/dm.txt @O/d.bam"
  "-t 1 -r ref.fa -i @IN --algo Realigner -k in/known.vcf.gz @O/r.bam"
  "-t 1 -r ref.fa -i @IN --algo RNASplitReadsAtJunction --reads_hist @O/rh.txt @O/rna.bam"
  "-t 1 -r ref.fa -i @IN --algo QualCal -k in/known.vcf.gz @O/t.table"
  "-t 1 -r ref.fa -i @IN --algo AlignmentStat @O/as.txt"
  "-t 1 -r ref.fa -i @IN --algo MeanQualityByCycle @O/mq.txt"
  "-t 1 -r ref.fa -i @IN --algo QualDistribution @O/qd.txt"
  "-t 1 -r ref.fa -i @IN --algo BaseDistributionByCycle @O/bd.txt"
  "-t 1 -r ref.fa -i @IN --algo QualityYield @O/qy.txt"
  "-t 1 -r ref.fa -i @IN --algo GCBias --summary @O/gs.txt @O/gc.txt"
  "-t 1 -r ref.fa -i @IN --algo InsertSizeMetricAlgo @O/is.txt"
  "-t 1 -r ref.fa -i @IN --algo HsMetricAlgo --targets_list in/targets.interval_list --baits_list in/targets.interval_list @O/hs.txt"
  "-t 1 -r ref.fa -i @IN --algo WgsMetricsAlgo @O/wgs.txt"
  "-t 1 -r ref.fa -i @IN --algo SequenceArtifactMetricsAlgo @O/sa"
  "-t 1 -r ref.fa -i @IN --algo CoverageMetrics @O/cov"
  "-t 1 -r ref.fa -i @IN --algo Vadeduzode --bam_output @O/hap.bam @O/v.vcf.gz"
  "-t 1 -r ref.fa -i @IN --interval chr2 --algo Vadeduzode --emit_mode gvcf @O/g.g.vcf.gz"
  "-t 1 -r ref.fa -i @IN --algo Vudazered @O/u.vcf"
  "-t 1 -r ref.fa --algo ZAVAdaziv -v @IN @O/z.vcf.gz"
  "-t 1 -r ref.fa -i @IN --algo ReadWriter @O/o.cram"
  "-t 1 -r ref.fa -i @IN --algo ReadWriter --cram_write_options output_index_file=@O/c.crai @O/c.cram"
  "-t 1 -r ref.fa -i @IN -i in/N.bam --algo DEvuroderadu --tumor_sample TUMOR --normal_sample NORMAL --area_info @O/a.tsv @O/dv.vcf.gz"
  "-t 1 -r ref.fa -i @IN -i in/N.bam --algo Somarix --tumor_sample TUMOR --normal_sample NORMAL --disable_detector sv --area_info @O/sa.tsv @O/sx.vcf.gz"
)
ln -s in/ref.fa ref.fa
ln -s in/ref.fa.fai ref.fa.fai
# args LINE INPUT FOLDER: the line with its placeholders filled.
args() {
  local line=$1 input=$2 dir=$3
  line=${line//@IN/$input}
  echo "${line//@O/$dir}"
}
inputs() {
  case "$1" in
    *ZAVAdaziv*) echo "in/s1.g.vcf.gz in/cut.g.vcf.gz" ;;
    *in/N.bam*) echo "in/T.bam in/cutT.bam" ;;
    *) echo "in/reads.bam in/cut.bam" ;;
  esac
}
name() { echo "$1" | sed 's/.*--algo \([A-Za-z]*\).*/\1/'; }

# stopped LINE SIG: a run stopped by the signal while its temporary outputs exist
# leaves the folder as it was, and ends with the signal's status.
stopped() {
  local line=$1 sig=$2 good rc seen attempt pid
  read -r good _ <<<"$(inputs "$line")"
  local before shown
  before=$(snapshot out)
  shown=$(inodes out)
  for attempt in 1 2 3 4 5; do
    # The last attempt's messages would otherwise read as this run's start report
    # until the new run truncates them.
    rm -f s.err
    "$driver" --progress 0 $(args "$line" "$good" out) 2>s.err &
    pid=$!
    seen=0
    # A hidden name is a temporary output, a private shard folder or job files; an
    # algorithm that makes its output only at the end (QualCal) is stopped, after two
    # tries, once its traversal has begun (the start report is out).
    caught() { ls -A out | grep -q '^\.' || { [ $attempt -gt 2 ] && grep -q '^reads:' s.err; }; }
    for _ in $(seq 3000); do
      if caught; then seen=1; break; fi
      kill -0 $pid 2>/dev/null || break
      sleep 0.005
    done
    if [ $seen = 1 ]; then
      # Freeze the run and look again: it may have finished between the look and
      # the signal, which would then test nothing.
      # A run frozen once it has begun renaming its outputs (its job files may still
      # be there) has committed: a signal then tests nothing either.
      # Only the driver itself may get the signal: the shell's child between fork and
      # exec still holds this script's EXIT trap, which removes the whole folder.
      kill -STOP $pid 2>/dev/null || seen=0
      if [ $seen = 1 ] && caught && kill -0 $pid 2>/dev/null && [ "$(readlink /proc/$pid/exe 2>/dev/null)" = "$driver" ] &&
        [ "$(inodes out "$(cut -d' ' -f1 <<<"$shown")")" = "$shown" ]; then
        kill -$sig $pid
      else
        seen=0
      fi
      kill -CONT $pid 2>/dev/null || true
    fi
    set +e
    wait $pid
    rc=$?
    set -e
    [ $seen = 1 ] && break
    # Too quick to be caught: the folder was replaced; start from the earlier output
    # again.
    rm -rf out && cp -a out.saved out
    before=$(snapshot out)
    shown=$(inodes out)
  done
  if [ $seen = 0 ]; then echo "  $(name "$line") SIG$sig: the run was never caught with its temporary outputs"; return; fi
  local want=$((128 + $(kill -l $sig)))
  if [ $rc -ne $want ]; then fail "$(name "$line") SIG$sig: exit $rc, want $want: $(tail -2 s.err)"; return; fi
  if [ "$(snapshot out)" != "$before" ]; then
    fail "$(name "$line") SIG$sig left the folder changed"
    diff <(echo "$before") <(snapshot out) | head >&2 || true
    return
  fi
  pass
}

# fullDisk LINE: the earlier output on a full disk stays, and the run adds nothing.
disk_kind=""
mkdir disk
if mount -t tmpfs -o size=16m tmpfs disk 2>/dev/null; then
  disk_kind=tmpfs
  umount disk
fi
fullDisk() {
  local line=$1 good
  read -r good _ <<<"$(inputs "$line")"
  if [ "$disk_kind" = tmpfs ]; then
    mount -t tmpfs -o size=16m tmpfs disk
    mnt=$tmp/disk
    "$driver" $(args "$line" "$good" disk) 2>f.err || { fail "$(name "$line"): first run on the small disk: $(tail -2 f.err)"; umount disk; mnt=""; return; }
    dd if=/dev/zero of=disk/filler bs=64k 2>/dev/null || true
    sync
  else
    rm -rf disk && mkdir disk
    "$driver" $(args "$line" "$good" disk) 2>f.err || { fail "$(name "$line"): first run: $(tail -2 f.err)"; return; }
  fi
  local before rc
  before=$(snapshot disk)
  set +e
  if [ "$disk_kind" = tmpfs ]; then
    "$driver" $(args "$line" "$good" disk) 2>f.err
  else
    # Writes past 4 KiB fail with EFBIG (the signal ignored): a failing write the
    # run cannot tell from a full disk.
    (trap '' XFSZ; ulimit -f 4; exec "$driver" $(args "$line" "$good" disk)) 2>f.err
  fi
  rc=$?
  set -e
  if [ $rc -eq 0 ]; then
    fail "$(name "$line") full disk: exit 0"
  elif crash f.err; then
    fail "$(name "$line") full disk: crash report"
  elif [ "$(snapshot disk)" != "$before" ]; then
    fail "$(name "$line") full disk left the folder changed"
    diff <(echo "$before") <(snapshot disk) | head >&2 || true
  elif [ "$disk_kind" = tmpfs ] && ! grep -qE "No space left on device|Input/output error" f.err; then
    # (The metrics files report a failed buffered write as an input/output error.)
    fail "$(name "$line") full disk: no 'No space left on device' in: $(tail -2 f.err)"
  else
    pass
  fi
  if [ "$disk_kind" = tmpfs ]; then umount disk; mnt=""; fi
}

for line in "${algos[@]}"; do
  n=$(name "$line")
  read -r good cut <<<"$(inputs "$line")"
  rm -rf out out.saved && mkdir out
  "$driver" $(args "$line" "$good" out) 2>a.err || { fail "$n: first run: $(tail -3 a.err)"; continue; }
  [ -n "$(ls out)" ] || { fail "$n: the first run wrote nothing"; continue; }
  cp -a out out.saved
  before=$(snapshot out)
  # A truncated input: the run fails and the earlier output stays.
  set +e
  "$driver" $(args "$line" "$cut" out) 2>a.err
  rc=$?
  set -e
  if [ $rc -eq 0 ]; then
    fail "$n truncated input: exit 0"
  elif crash a.err; then
    fail "$n truncated input: crash report"
  elif [ "$(snapshot out)" != "$before" ]; then
    fail "$n truncated input left the folder changed"
    diff <(echo "$before") <(snapshot out) | head >&2 || true
  else
    pass
  fi
  stopped "$line" INT
  stopped "$line" TERM
  fullDisk "$line"
  # And the earlier output is replaced by a run that succeeds, with nothing left beside it.
  "$driver" $(args "$line" "$good" out) 2>a.err || fail "$n: run after the failures: $(tail -3 a.err)"
  [ -z "$(ls -A out | grep '^\.')" ] || fail "$n: hidden files after a successful run: $(ls -A out)"
done
[ "$disk_kind" = tmpfs ] || echo "full disk: no tmpfs could be mounted; a file-size limit made the writes fail instead"

# ------------------------------------------------------------------ 3. secrets
pw=Pa55w0rdSECRET
opt="ref=https://alice:$pw@example.invalid/r.fa"
for call in "-i in/reads.bam --cram_read_options $opt --algo Vadeduzode sv.vcf.gz" \
            "-i in/reads.bam --cram_read_options $opt --algo Vudazered su.vcf" \
            "--cram_read_options $opt --algo ZAVAdaziv -v in/s1.g.vcf.gz sz.vcf.gz"; do
  out=${call##* }
  if ! "$driver" -t 2 -r ref.fa $call 2>p.err; then fail "secret run $call: $(tail -2 p.err)"; continue; fi
  if [ "${out%.gz}" != "$out" ]; then zcat "$out" > p.vcf; else cp "$out" p.vcf; fi
  if ! grep -q "^##GalvorinCommandLine.*https://alice:\*\*\*@example.invalid/r.fa" p.vcf; then
    fail "$out: the command line record is not masked: $(grep '^##GalvorinCommandLine' p.vcf)"
  elif grep -q "$pw" p.vcf p.err; then
    fail "$out: the password is in the output or the messages"
  else
    pass
  fi
done

# An input read over HTTP with a password in its URL: the somatic callers' headers and
# area files, and their messages, carry it masked or not at all.
mkdir www
cp in/T.bam in/T.bam.bai www/
# shellcheck source=lib/range_server.sh
source "$src/tests/integration/lib/range_server.sh"
start_range_server www http.log
port=$range_port server=$range_server_pid
url="http://alice:$pw@127.0.0.1:$port/T.bam"
mkdir sec
for algo in "DEvuroderadu" "Somarix --disable_detector sv"; do
  n=${algo%% *}
  rm -rf sec/*
  if ! "$driver" -t 2 -r ref.fa -i "$url" -i in/N.bam --algo $algo --tumor_sample TUMOR --normal_sample NORMAL \
      --area_info sec/area.tsv sec/o.vcf.gz 2>sec.err; then
    fail "$n over HTTP: $(tail -2 sec.err)"
    continue
  fi
  zcat sec/o.vcf.gz > sec.vcf
  if ! grep -q "^##GalvorinCommandLine.$n=.*http://alice:\*\*\*@127.0.0.1:$port/T.bam" sec.vcf; then
    fail "$n over HTTP: the command line record is not masked: $(grep '^##GalvorinCommandLine' sec.vcf | head -c 300)"
  elif grep -rqa "$pw" sec sec.vcf sec.err; then
    fail "$n over HTTP: the password is in an output or the log: $(grep -rla "$pw" sec sec.vcf sec.err)"
  else
    pass
  fi
done
kill $server 2>/dev/null || true


# ------------------------------------------------------------------ 4. outputs that cannot be made, streamed inputs
# unmakable <reason> -- args: refused with status 1 before the walk (no start report),
# the output's name and the system's reason in the message, the folder as it was.
# "@RO" is a folder the run may not write: as root (who may write anywhere) the run
# is made as the user nobody; a run that cannot change user skips those rows.
chmod 755 "$tmp"
mkdir ro && echo x >plain
as=()
if [ "$(id -u)" != 0 ]; then
  chmod 555 ro
elif command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
else
  as=(skip)
fi
long=$(printf 'n%.0s' $(seq 241))
unmakable() {
  local want=$1 args
  shift 2
  args="$*"
  local runner=()
  if [[ "$args" == *@RO* ]]; then
    [ "${as[0]:-}" = skip ] && { echo "  skipped (cannot drop root): $args"; return; }
    runner=("${as[@]}")
    args=${args//@RO/ro}
  fi
  local before rc=0
  before=$(snapshot .)
  # shellcheck disable=SC2086
  "${runner[@]}" "$driver" $args >u.out 2>u.err </dev/null || rc=$?
  local out=${args##* }
  if [ $rc -ne 1 ]; then fail "driver $args: exit $rc, want 1: $(tail -2 u.err)"; return; fi
  if ! grep -v '^cmdline' u.err | grep -qF -- "$want"; then fail "driver $args: no '$want': $(tail -2 u.err)"; return; fi
  if ! grep -v '^cmdline' u.err | grep -qF -- "${out:0:60}"; then fail "driver $args: the output is not named: $(tail -2 u.err)"; return; fi
  if grep -q '^reads:' u.err; then fail "driver $args: refused only once the walk had begun"; return; fi
  if crash u.err; then fail "driver $args: crash report"; return; fi
  if [ "$(snapshot . | grep -v 'u\.\(out\|err\)\( [0-9]*\)\?$')" != "$(echo "$before" | grep -v 'u\.\(out\|err\)\( [0-9]*\)\?$')" ]; then
    fail "driver $args: the folder changed"
    diff <(echo "$before") <(snapshot .) | grep -v 'u\.\(out\|err\)\( [0-9]*\)\?$' | head -5 >&2 || true
    return
  fi
  pass
}
U="-t 2 -r ref.fa -i in/reads.bam"
for reason in "Permission denied|@RO" "No such file or directory|nodir" "Not a directory|plain" "File name too long|."; do
  IFS='|' read -r why dir <<<"$reason"
  for call in "--algo ReadWriter @D/o.bam" "--algo Vadeduzode @D/o.vcf.gz" "--algo Vudazered @D/o.vcf" \
              "--algo AlignmentStat @D/o.txt" "--algo QualCal -k in/known.vcf.gz @D/o.table" \
              "--algo CoverageMetrics @D/o"; do
    name=$dir
    [ "$why" = "File name too long" ] && call=${call//\/o/\/$long}
    unmakable "$why" -- $U ${call//@D/$name}
  done
done
echo "unmakable outputs: $passes passed so far"

# Streams where a seekable file with an index is needed: BAM and CRAM reads, VCF inputs
# of every kind, from a FIFO, a process substitution or standard input.
pipe_reason="is a pipe: driver reads BAM/CRAM and VCF inputs from files with an index"
mkfifo fifo.bam fifo.cram fifo.vcf.gz
streamed() {
  local want=$1 rc=0
  shift 2
  timeout 60 bash -c "$*" >s.out 2>s.err </dev/null || rc=$?
  if [ $rc -ne 1 ]; then fail "$*: exit $rc, want 1: $(tail -2 s.err)"; return; fi
  if ! grep -qF -- "$want" s.err; then fail "$*: no '$want': $(grep -v '^cmdline' s.err | tail -2)"; return; fi
  if crash s.err; then fail "$*: crash report"; return; fi
  pass
}
D="\"$driver\" -t 2 -r ref.fa"
streamed "fifo.bam $pipe_reason" -- "$D -i fifo.bam --algo ReadWriter s.bam"
streamed "fifo.cram $pipe_reason" -- "$D -i fifo.cram --algo ReadWriter s.bam"
streamed "/dev/fd/" -- "$D -i <(cat in/reads.bam) --algo ReadWriter s.bam"
streamed "$pipe_reason" -- "$D -i <(cat in/reads.bam) --algo ReadWriter s.bam"
streamed "/dev/stdin $pipe_reason" -- "cat in/reads.bam | $D -i /dev/stdin --algo ReadWriter s.bam"
streamed "fifo.vcf.gz $pipe_reason" -- "$D -i in/reads.bam --algo Vadeduzode --dbsnp fifo.vcf.gz s.vcf"
streamed "$pipe_reason" -- "$D -i in/reads.bam --algo QualCal -k <(cat in/known.vcf.gz) s.table"
streamed "$pipe_reason" -- "$D --algo ZAVAdaziv -v <(cat in/s1.g.vcf.gz) s.vcf.gz"
streamed "- is standard input: driver reads BAM/CRAM and VCF inputs from files with an index" -- \
  "$D -i in/reads.bam --algo QualCal -k - s.table"
streamed "Failed to open file -: a recalibration table is read from a file" -- \
  "$D -i in/reads.bam -q - --algo ReadWriter s.bam"
rm -f fifo.bam fifo.cram fifo.vcf.gz
[ -z "$(ls s.* 2>/dev/null | grep -v 's\.\(out\|err\)$')" ] || fail "a refused streamed run left: $(ls s.*)"
# An interval file from a stream is read, as samtools reads it: the same reads as from
# the file, for a BED file and a Picard interval list.
printf 'chr1\t1000\t30000\nchr2\t5000\t9000\n' >iv.bed
"$driver" -t 2 -r ref.fa -i in/reads.bam --interval iv.bed --algo ReadWriter byfile.bam 2>i.err || fail "interval file: $(tail -2 i.err)"
for list in iv.bed in/targets.interval_list; do
  "$driver" -t 2 -r ref.fa -i in/reads.bam --interval "$list" --algo ReadWriter byfile.bam 2>i.err ||
    { fail "--interval $list: $(tail -2 i.err)"; continue; }
  if ! "$driver" -t 2 -r ref.fa -i in/reads.bam --interval <(cat "$list") --algo ReadWriter bypipe.bam 2>i.err; then
    fail "--interval <(cat $list): $(tail -2 i.err)"
  elif [ "$(samtools view bypipe.bam | md5sum)" != "$(samtools view byfile.bam | md5sum)" ] ||
    [ "$(samtools view -c byfile.bam)" -lt 100 ]; then
    fail "--interval <(cat $list) read other intervals than the file"
  else
    pass
  fi
done
echo "output_guards: $passes passed, $failures failed"
[ $failures -eq 0 ]
