#!/usr/bin/env bash
# Every merge of --shard parts joins the whole job of one run or refuses. A seeded
# germline donor (scripts/data/make_germline_data.sh: 30 + 20 kb, 30x) and a seeded
# tumor/normal pair (scripts/data/make_somatic_pair.py: 40 kb) are cut into three parts,
# the middle one across a contig edge where there are two contigs. For every merge kind
# (Vadeduzode VCF and gVCF, Lumenvar, Vudazered, ZAVAdaziv, DEdurarudaze2, DEvuroderadu,
# VEvez's VCF, call_stats and wiggle parts, Somarix's calls and both SV evidence files,
# QualCal's tables, Dedup's metrics) one table row each:
#   - all parts: joined, exit 0;
#   - the first, the middle, the last part left out: refused with exit 1 (Somarix's
#     merges too), naming the bases left out and the parts beside them, no output left;
#   - the middle part taken from a run of another BAM (the same sample, fewer reads): refused
#     with exit 1, naming the other input.
# The joined calls of the germline callers (VCF and gVCF) equal their whole runs'.
# Then: a gVCF part from a run of other options; gVCF parts re-compressed with bgzip
# and indexed with tabix, and rewritten by bcftools, join to the original parts' records
# (or are refused; never blocks lost); parts of the version before (no job record)
# merge as before.
# Usage: merge_parts.sh <driver> <build-dir>
# The shard sets, their messages and the inputs are read by name (split, rows).
# shellcheck disable=SC2034
set -euo pipefail
# A command that stops the script under set -e names itself (its output may be hidden).
trap 'echo "FAIL: line $LINENO stopped the test: $BASH_COMMAND" >&2' ERR
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools bcftools bgzip tabix art_illumina python3; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
# MERGE_PARTS_DIR keeps the data and outputs in that folder for a look.
# shellcheck source=lib/work_dir.sh
source "$src/tests/integration/lib/work_dir.sh"
enter_work_dir MERGE_PARTS_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }
failures=0
bad() { echo "BAD: $*" >&2; failures=$((failures + 1)); }
jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))

BWA_THREADS=$jobs bash "$src/scripts/data/make_germline_data.sh" g A --lengths 30000,20000 --seed 46 \
  --donor-seed 3 --snv-share 0.6 --min-gap 60 >/dev/null
[ -s s/tumor.bam.bai ] || /usr/bin/python3 "$src/scripts/data/make_somatic_pair.py" s --length 40000 --seed 11 \
  --spacing 700 --purity 0.7 --threads $jobs >s.log 2>&1 || { cat s.log; fail "somatic data"; }
# Platforms for the recalibration tables; another BAM of the same samples: fewer reads.
samtools addreplacerg -w -r '@RG\tID:A\tSM:A\tPL:ILLUMINA' -m overwrite_all -o g/A.pl.bam g/A.bam 2>/dev/null
samtools view -b -s 7.9 -o g/other.bam g/A.pl.bam
samtools view -b -s 7.9 -o s/other.bam s/tumor.bam
for b in g/A.pl.bam g/other.bam s/other.bam; do samtools index $b; done
"$driver" -t 4 -r g/ref.fa -i g/A.pl.bam --algo Vadeduzode --emit_mode gvcf g/whole.g.vcf.gz 2>/dev/null
"$driver" -t 4 -r g/ref.fa -i g/other.bam --algo Vadeduzode --emit_mode gvcf g/other.g.vcf.gz 2>/dev/null
"$driver" -t 4 -r g/ref.fa -i g/A.pl.bam --algo DadarAdodivoze g/score.txt.gz 2>/dev/null
"$driver" -t 4 -r g/ref.fa -i g/other.bam --algo DadarAdodivoze g/other.score.txt.gz 2>/dev/null

gshards=("--shard chr1:1-15000" "--shard chr1:15001-30000 --shard chr2:1-10000" "--shard chr2:10001-20000")
sshards=("--shard chr1:1-13000" "--shard chr1:13001-26000" "--shard chr1:26001-40000")
gfirst="chr1:1-15000 (15000 bases" glast="chr2:10001-20000 (10000 bases"
gmiddle="everything after chr1:15000 and before chr2:10001 (25000 bases"
sfirst="chr1:1-13000 (13000 bases" slast="chr1:26001-40000 (14000 bases" smiddle="chr1:13001-26000 (13000 bases"
pair=(--tumor_sample TUMOR --normal_sample NORMAL)
gin=(-r g/ref.fa -i g/A.pl.bam) gother=(-r g/ref.fa -i g/other.bam)
sin=(-r s/ref.fa -i s/tumor.bam -i s/normal.bam) sother=(-r s/ref.fa -i s/other.bam -i s/normal.bam)

# split NAME SET INPUTS OTHER-INPUTS ALGO-ARGS...: the three --shard runs of NAME into
# NAME/p0..p2 and the middle one over the other inputs into NAME/x1; the placeholder P
# in the arguments becomes each run's prefix (its outputs).
split() {
  local name=$1 set=$2
  local -n in=$3 other=$4
  shift 4
  local -n shards=${set}shards
  rm -rf $name && mkdir $name
  local i
  for i in 0 1 2; do
    # shellcheck disable=SC2086
    "$driver" -t 2 "${in[@]}" ${shards[i]} "${@//P/$name/p$i}" 2>$name/p$i.err || { cat $name/p$i.err; fail "$name part $i"; }
  done
  # shellcheck disable=SC2086
  "$driver" -t 2 "${other[@]}" ${shards[1]} "${@//P/$name/x1}" 2>$name/x1.err || { cat $name/x1.err; fail "$name other part"; }
}
# rows NAME SET ALGO EXT OTHER-INPUT MERGE-ARGS...: the table's rows for the parts
# NAME/{p0,p1,p2,x1}.EXT joined by "--algo ALGO MERGE-ARGS OUT PARTS".
rows() {
  local name=$1 set=$2 algo=$3 ext=$4 other=$5
  shift 5
  local first=${set}first last=${set}last middle=${set}middle
  local p0=$name/p0.$ext p1=$name/p1.$ext p2=$name/p2.$ext x1=$name/x1.$ext
  row "$name: all parts" 0 "" "$@" $name/all.$ext $p0 $p1 $p2
  # On one thread a VCF part's records are checked as they are read, not ahead: the
  # same bytes joined.
  row "$name: all parts at -t 1" 0 "" -t 1 "$@" $name/all1.$ext $p0 $p1 $p2
  case $ext in
    *vcf.gz) cmp -s $name/all.$ext $name/all1.$ext || bad "$name: the parts joined at -t 1 differ from their join on every core" ;;
  esac
  row "$name: the first part left out" 1 \
    "$algo: no partial file covers ${!first} of the job before $p1, the first part given: a part left out?)" \
    "$@" $name/no_first.$ext $p1 $p2
  row "$name: the last part left out" 1 \
    "$algo: no partial file covers ${!last} of the job after $p1, the last part given: a part left out?)" \
    "$@" $name/no_last.$ext $p0 $p1
  row "$name: the middle part left out" 1 "$algo: no partial file covers ${!middle} between $p0 and $p2: a part left out?)" \
    "$@" $name/no_middle.$ext $p0 $p2
  row "$name: a part of another BAM" 1 \
    "$algo: partial file $x1 comes from another run than $p0: it has \"input $other: " \
    "$@" $name/mixed.$ext $p0 $x1 $p2
}
# row TITLE STATUS MESSAGE ALGO-ARGS... OUTPUT PARTS...: a merge run that ends with
# STATUS, says MESSAGE (when given) and, when refused, leaves no output.
row() {
  local title=$1 want=$2 message=$3
  shift 3
  local args=("$@") out status=0 count=
  # The output is the first argument that follows the merge options (and a thread count).
  for out in "${args[@]}"; do
    if [ -n "$count" ]; then count=; continue; fi
    case $out in -t) count=1 ;; --*|Vadeduzode|Lumenvar|Vudazered|ZAVAdaziv|DEdurarudaze2|DEvuroderadu|VEvez|Somarix|QualCal|Dedup) ;; *) break ;; esac
  done
  "$driver" "${args[@]}" 2>row.err || status=$?
  if [ $status -ne $want ]; then
    bad "$title: exit $status, not $want: $(grep -v '^[a-z ]*:  *[0-9]' row.err | tail -1)"
    return
  fi
  if [ -n "$message" ] && ! grep -qF -- "$message" row.err; then
    bad "$title: no \"$message\" in: $(tail -1 row.err)"
  fi
  if [ $want -ne 0 ] && [ -e "$out" ]; then bad "$title: the refused merge left $out"; fi
  if [ $want -eq 0 ] && [ ! -s "$out" ]; then bad "$title: no output $out"; fi
}

body() { bcftools view -H "$1" 2>/dev/null; }
for c in Vadeduzode Lumenvar Vudazered; do
  split $c g gin gother --algo $c P.vcf.gz
  rows $c g $c vcf.gz other.bam --algo $c --merge
  "$driver" -t 4 "${gin[@]}" --algo $c $c/whole.vcf.gz 2>/dev/null
  cmp -s <(body $c/whole.vcf.gz) <(body $c/all.vcf.gz) || bad "$c: the joined parts differ from the whole run"
done
split gvcf g gin gother --algo Vadeduzode --emit_mode gvcf P.g.vcf.gz
rows gvcf g Vadeduzode g.vcf.gz other.bam --algo Vadeduzode --merge
# The joint caller's other input: the gVCF of the other BAM.
mkdir -p ZAVAdaziv && rm -f ZAVAdaziv/*
for i in 0 1 2 x; do
  if [ $i = x ]; then io=(${gshards[1]} --algo ZAVAdaziv -v g/other.g.vcf.gz) o=ZAVAdaziv/x1
  else io=(${gshards[i]} --algo ZAVAdaziv -v g/whole.g.vcf.gz) o=ZAVAdaziv/p$i; fi
  "$driver" -t 2 -r g/ref.fa "${io[@]}" $o.vcf.gz 2>$o.err || { cat $o.err; fail "ZAVAdaziv part $o"; }
done
rows ZAVAdaziv g ZAVAdaziv vcf.gz other.g.vcf.gz --algo ZAVAdaziv --merge
split QualCal g gin gother --algo QualCal -k g/A.truth.vcf.gz P.table
rows QualCal g QualCal table other.bam --algo QualCal --merge
# The other BAM's part takes its own scores. The last part has the unplaced reads too
# (--shard NO_COOR); q2 is that part without them, u a part of the unplaced reads only.
mkdir -p Dedup && rm -f Dedup/*
for i in 0 1 2 x q u; do
  case $i in
    x) io=(-i g/other.bam ${gshards[1]} --algo Dedup --score_info g/other.score.txt.gz) o=Dedup/x1 ;;
    2) io=(-i g/A.pl.bam ${gshards[2]} --shard NO_COOR --algo Dedup --score_info g/score.txt.gz) o=Dedup/p2 ;;
    q) io=(-i g/A.pl.bam ${gshards[2]} --algo Dedup --score_info g/score.txt.gz) o=Dedup/q2 ;;
    u) io=(-i g/A.pl.bam --shard NO_COOR --algo Dedup --score_info g/score.txt.gz) o=Dedup/u ;;
    *) io=(-i g/A.pl.bam ${gshards[i]} --algo Dedup --score_info g/score.txt.gz) o=Dedup/p$i ;;
  esac
  "$driver" -t 2 "${io[@]}" --metrics $o.txt $o.bam 2>$o.err || { cat $o.err; fail "Dedup part $o"; }
done
rows Dedup g Dedup txt other.bam --algo Dedup --merge
"$driver" -t 2 -i g/A.pl.bam --algo Dedup --score_info g/score.txt.gz --metrics Dedup/whole.txt Dedup/whole.bam 2>/dev/null
cmp -s <(grep -v '^#' Dedup/whole.txt) <(grep -v '^#' Dedup/all.txt) || bad "Dedup: the joined metrics differ from the whole run's"
row "Dedup: the NO_COOR part left out" 1 \
  "Dedup: no partial file holds the unplaced reads (the NO_COOR shard) of the job (the part run with --shard NO_COOR left out?)" \
  --algo Dedup --merge Dedup/no_unplaced.txt Dedup/p0.txt Dedup/p1.txt Dedup/q2.txt
row "Dedup: the NO_COOR shard in two parts" 1 \
  "Dedup: partial files Dedup/p2.txt and Dedup/u.txt both hold the unplaced reads (the NO_COOR shard; each part of a split is given once)" \
  --algo Dedup --merge Dedup/twice.txt Dedup/p0.txt Dedup/p1.txt Dedup/p2.txt Dedup/u.txt
row "Dedup: the NO_COOR part given twice" 1 \
  "Dedup: partial files Dedup/u.txt and Dedup/u.txt both hold the unplaced reads" \
  --algo Dedup --merge Dedup/twice.txt Dedup/p0.txt Dedup/p1.txt Dedup/q2.txt Dedup/u.txt Dedup/u.txt
# A part cut at a line, and one with a counter line lost (its reads counted as none).
head -n 5 Dedup/p1.txt >Dedup/short1.txt
sed '/^0 reads /d' Dedup/p1.txt >Dedup/lost1.txt
row "Dedup: a part cut at a line" 1 \
  "Dedup: partial file Dedup/short1.txt is cut short: it has no end line (\"#GalvorinPartEnd=<Lines=N>\") after its 2 counter lines (a part that lost its tail: run that part again)" \
  --algo Dedup --merge Dedup/short.txt Dedup/p0.txt Dedup/short1.txt Dedup/p2.txt
row "Dedup: a counter line lost" 1 \
  "Dedup: partial file Dedup/lost1.txt holds $(($(grep -c '^[0-9]' Dedup/p1.txt) - 1)) counter lines where its run wrote $(grep -c '^[0-9]' Dedup/p1.txt) (a part that lost lines: run that part again)" \
  --algo Dedup --merge Dedup/lost.txt Dedup/p0.txt Dedup/lost1.txt Dedup/p2.txt
# A part cut inside its record line (a copy that stopped early) is cut short.
head -c $(( $(grep -b -m1 '^#GalvorinShards' Dedup/p1.txt | cut -d: -f1) + 40 )) Dedup/p1.txt >Dedup/cut1.txt
row "Dedup: a part cut inside its record line" 1 \
  "Dedup: partial file Dedup/cut1.txt is cut short inside its shard record line" \
  --algo Dedup --merge Dedup/cut.txt Dedup/p0.txt Dedup/cut1.txt Dedup/p2.txt

for c in DEdurarudaze2 DEvuroderadu; do
  split $c s sin sother --algo $c "${pair[@]}" P.vcf.gz
  rows $c s $c vcf.gz other.bam --algo $c --merge
done
split VEvez s sin sother --algo VEvez "${pair[@]}" --call_stats_out P.cs --power_out P.wig P.vcf.gz
rows VEvez s VEvez vcf.gz other.bam --algo VEvez --merge --merge_vcf
rows VEvez s VEvez cs other.bam --algo VEvez --merge --merge_txt
rows VEvez s VEvez wig other.bam --algo VEvez --merge --merge_txt
# A wiggle part cut at a line (a copy that stopped early), and one with a value line
# lost inside a block, which would shift every later value of the block.
head -n 7000 VEvez/p1.wig >VEvez/c1.wig
sed '500d' VEvez/p1.wig >VEvez/d1.wig
row "VEvez wiggle: a part cut at a line" 1 \
  "VEvez: partial file VEvez/c1.wig is cut short: it has no end line (\"#GalvorinPartEnd=<Values=N>\") after its 6997 values (the last at chr1:19997) (a part that lost its tail: run that part again)" \
  --algo VEvez --merge --merge_txt VEvez/c.wig VEvez/p0.wig VEvez/c1.wig VEvez/p2.wig
row "VEvez wiggle: a value line lost" 1 \
  "VEvez: partial file VEvez/d1.wig holds 12999 values (the last at chr1:25999) where its run wrote 13000 (a part that lost lines: run that part again)" \
  --algo VEvez --merge --merge_txt VEvez/d.wig VEvez/p0.wig VEvez/d1.wig VEvez/p2.wig
split Somarix s sin sother --algo Somarix "${pair[@]}" --sv_data_tmp_output P.data.vcf.gz \
  --sv_mate_tmp_output P.mat.vcf.gz P.vcf.gz
rows Somarix s Somarix vcf.gz other.bam --algo Somarix --merge
rows Somarix s Somarix data.vcf.gz other.bam --algo Somarix --merge_sv_data
rows Somarix s Somarix mat.vcf.gz other.bam --algo Somarix --merge_sv_mate

# A gVCF part of a run of other options.
"$driver" -t 2 "${gin[@]}" ${gshards[1]} --algo Vadeduzode --emit_mode gvcf --min_base_qual 20 gvcf/q1.g.vcf.gz \
  2>gvcf/q1.err || { cat gvcf/q1.err; fail "gvcf part of other options"; }
row "gvcf: a part of other options" 1 \
  "Vadeduzode: partial file gvcf/q1.g.vcf.gz comes from another run than gvcf/p0.g.vcf.gz: it has \"options: -r IN -i IN --algo Vadeduzode --emit_mode gvcf --min_base_qual 20 OUT\" where gvcf/p0.g.vcf.gz has \"options: -r IN -i IN --algo Vadeduzode --emit_mode gvcf OUT\"" \
  --algo Vadeduzode --merge gvcf/q.g.vcf.gz gvcf/p0.g.vcf.gz gvcf/q1.g.vcf.gz gvcf/p2.g.vcf.gz

# gVCF parts re-compressed and indexed by the field's tools: the same records as the
# parts themselves, or refused; the joined file indexes and reads.
for i in 0 1 2; do
  zcat gvcf/p$i.g.vcf.gz | bgzip >gvcf/r$i.g.vcf.gz && tabix -p vcf gvcf/r$i.g.vcf.gz
  cp gvcf/p$i.g.vcf.gz gvcf/t$i.g.vcf.gz && tabix -p vcf gvcf/t$i.g.vcf.gz
done
for k in r t; do
  row "gvcf: parts indexed by tabix ($k)" 0 "" --algo Vadeduzode --merge gvcf/$k.g.vcf.gz gvcf/${k}0.g.vcf.gz \
    gvcf/${k}1.g.vcf.gz gvcf/${k}2.g.vcf.gz
  [ -s gvcf/$k.g.vcf.gz ] && cmp -s <(body gvcf/all.g.vcf.gz) <(body gvcf/$k.g.vcf.gz) ||
    bad "gvcf: parts indexed by tabix ($k) join to $(diff <(body gvcf/all.g.vcf.gz) <(body gvcf/$k.g.vcf.gz) | grep -c '^<') lines fewer or other"
done
cmp -s <(body g/whole.g.vcf.gz) <(body gvcf/all.g.vcf.gz) || bad "gvcf: the joined parts differ from the whole run"
rewritten=0
for i in 0 1 2; do
  bcftools view -Oz -o gvcf/b$i.g.vcf.gz gvcf/p$i.g.vcf.gz 2>/dev/null && tabix -p vcf gvcf/b$i.g.vcf.gz &&
    rewritten=$((rewritten + 1)) || true
done
if [ $rewritten -eq 3 ]; then
  if "$driver" --algo Vadeduzode --merge gvcf/b.g.vcf.gz gvcf/b0.g.vcf.gz gvcf/b1.g.vcf.gz gvcf/b2.g.vcf.gz 2>b.err; then
    cmp -s <(body gvcf/all.g.vcf.gz) <(body gvcf/b.g.vcf.gz) || bad "gvcf: parts rewritten by bcftools join to other records"
  else
    [ $? -eq 1 ] && [ ! -e gvcf/b.g.vcf.gz ] || bad "gvcf: the refused merge of rewritten parts: $(tail -1 b.err)"
  fi
fi

# Parts of the version before: no job record, only their own shards.
mkdir -p old
for i in 0 1 2; do
  zcat Vadeduzode/p$i.vcf.gz | sed -E 's/^(##GalvorinShards=<Regions="[^"]*",Genome="[^"]*").*>$/\1>/' | bgzip \
    >old/p$i.vcf.gz
  tabix -p vcf old/p$i.vcf.gz
done
row "the version before: all parts" 0 "" --algo Vadeduzode --merge old/all.vcf.gz old/p0.vcf.gz old/p1.vcf.gz old/p2.vcf.gz
row "the version before: the last part left out" 0 "" --algo Vadeduzode --merge old/no_last.vcf.gz old/p0.vcf.gz \
  old/p1.vcf.gz
row "the version before beside this one" 1 \
  "Vadeduzode: partial file Vadeduzode/p2.vcf.gz records the job its run was part of, while old/p0.vcf.gz does not" \
  --algo Vadeduzode --merge old/mixed.vcf.gz old/p0.vcf.gz old/p1.vcf.gz Vadeduzode/p2.vcf.gz

# Parts written by the release before (commit 1f8409b8; tests/data/parts_before): its
# first part's first contig is one block, written as a record, followed by another
# contig. They join as that release joined them.
for c in vadeduzode lumenvar; do
  kept=$src/tests/data/parts_before/$c
  mkdir -p before && cp $kept.p[012].g.vcf.gz $kept.p[012].g.vcf.gz.tbi before/
  row "the release before: $c gVCF parts" 0 "" --algo ${c^} --merge before/$c.g.vcf.gz before/$c.p0.g.vcf.gz \
    before/$c.p1.g.vcf.gz before/$c.p2.g.vcf.gz
  [ -s before/$c.g.vcf.gz ] && cmp -s <(body $kept.merged.g.vcf.gz) <(body before/$c.g.vcf.gz) ||
    bad "the release before: $c gVCF parts join to $(diff <(body $kept.merged.g.vcf.gz) <(body before/$c.g.vcf.gz) | grep -c '^[<>]') lines other than that release's merge"
done

# A gVCF part that lost its tail (a copy cut at a line), re-compressed and indexed
# again: its index agrees with it, its blocks stop short of its shard's end.
# awk, not head, reads the whole stream: zcat must not die of a closed pipe (pipefail).
zcat gvcf/p2.g.vcf.gz | awk -v n=$(( $(zcat gvcf/p2.g.vcf.gz | wc -l) - 200 )) 'NR <= n' | bgzip >gvcf/c2.g.vcf.gz
tabix -p vcf gvcf/c2.g.vcf.gz
last=$(zcat gvcf/c2.g.vcf.gz | grep -v '^#' | tail -1 | awk -F'\t' '{e=$2; if (match($8, /END=[0-9]+/)) e=substr($8, RSTART+4, RLENGTH-4); print $1":"e}')
# On one thread the merge reads each record's columns in its record check; on more,
# where the records are checked ahead, it reads them itself.
for t in 1 4; do
  row "gvcf: a part cut at a line, re-compressed and indexed (-t $t)" 1 \
    "Vadeduzode: partial file gvcf/c2.g.vcf.gz is cut short: its blocks and records reach $last only, short of the end of its shard chr2:10001-20000" \
    -t $t --algo Vadeduzode --merge gvcf/c.g.vcf.gz gvcf/p0.g.vcf.gz gvcf/p1.g.vcf.gz gvcf/c2.g.vcf.gz
done

# VCF parts rewritten by bcftools view (its own header lines added, the values
# written its way; it stops with an error at the block line that ends each part, after
# the last record) and indexed again join to the parts' records. A gVCF part, which
# starts with a block line, keeps its header only, with a line bcftools adds: it is
# refused saying how to make it again.
for c in Vadeduzode Lumenvar Vudazered DEdurarudaze2 DEvuroderadu; do
  for i in 0 1 2; do
    bcftools view -Oz -o $c/b$i.vcf.gz $c/p$i.vcf.gz 2>/dev/null || true
    tabix -f -p vcf $c/b$i.vcf.gz
  done
  row "$c: parts rewritten by bcftools view" 0 "" --algo $c --merge $c/b.vcf.gz $c/b0.vcf.gz $c/b1.vcf.gz $c/b2.vcf.gz
  [ -s $c/b.vcf.gz ] && cmp -s <(body $c/all.vcf.gz) <(body $c/b.vcf.gz) || bad "$c: parts rewritten by bcftools view join to other records"
done
bcftools view -Oz -o gvcf/h2.g.vcf.gz gvcf/p2.g.vcf.gz 2>/dev/null || true
tabix -f -p vcf gvcf/h2.g.vcf.gz
row "gvcf: a part rewritten by bcftools view" 1 \
  "(rewritten by another tool, ##bcftools_viewCommand: merge the part as its run wrote it, or run that part again)" \
  --algo Vadeduzode --merge gvcf/h.g.vcf.gz gvcf/p0.g.vcf.gz gvcf/p1.g.vcf.gz gvcf/h2.g.vcf.gz

# Parts whose lines end in CR LF (rewritten by another program, compressed and indexed
# again) join as the parts themselves: the first, the middle, the last or every part,
# for every merge of VCF parts; the joined file has no CR and the records of the join
# of the parts as their runs wrote them.
records() { zcat "$1" | grep -v '^#' || true; }
while read -r name ext args; do
  for which in 0 1 2 012; do
    parts=()
    for i in 0 1 2; do
      if [ "${which#*$i}" != "$which" ]; then
        zcat $name/p$i.$ext | sed 's/$/\r/' | bgzip >$name/cr$i.$ext && tabix -f -p vcf $name/cr$i.$ext
        parts+=($name/cr$i.$ext)
      else
        parts+=($name/p$i.$ext)
      fi
    done
    # shellcheck disable=SC2086
    row "$name: CR LF line ends in part(s) $which" 0 "" $args $name/crlf.$ext "${parts[@]}"
    [ -s $name/crlf.$ext ] && [ "$(zcat $name/crlf.$ext | grep -c $'\r' || true)" = 0 ] &&
      cmp -s <(records $name/all.$ext) <(records $name/crlf.$ext) ||
      bad "$name: parts with CR LF line ends ($which) join to other lines than the parts themselves"
  done
done <<'KINDS'
Vadeduzode vcf.gz --algo Vadeduzode --merge
Lumenvar vcf.gz --algo Lumenvar --merge
Vudazered vcf.gz --algo Vudazered --merge
gvcf g.vcf.gz --algo Vadeduzode --merge
ZAVAdaziv vcf.gz --algo ZAVAdaziv --merge
DEdurarudaze2 vcf.gz --algo DEdurarudaze2 --merge
DEvuroderadu vcf.gz --algo DEvuroderadu --merge
VEvez vcf.gz --algo VEvez --merge --merge_vcf
Somarix vcf.gz --algo Somarix --merge
Somarix data.vcf.gz --algo Somarix --merge_sv_data
Somarix mat.vcf.gz --algo Somarix --merge_sv_mate
KINDS

# One job over a reference past 64 KiB (a seeded donor of 50 + 40 kb), its parts made
# with the options spelled otherwise, from other folders, with a reference changed
# in one base past its first 64 KiB (same name and size), and a job of two disjoint
# intervals.
BWA_THREADS=$jobs bash "$src/scripts/data/make_germline_data.sh" r A --lengths 50000,40000 --seed 52 --depth 12 \
  --donor-seed 4 >/dev/null
mkdir -p r/alt r/changed rj
cp r/ref.fa r/ref.fa.fai r/A.bam r/A.bam.bai r/alt/
cp r/ref.fa.fai r/changed/
# The base at 80,000 of the file (on chr2) changed, in the case it has.
/usr/bin/python3 -c "
import sys
b = bytearray(open('r/ref.fa', 'rb').read())
i = 80000
while chr(b[i]) not in 'ACGTacgt': i += 1
b[i] = ord({'A': 'C', 'C': 'G', 'G': 'T', 'T': 'A'}[chr(b[i]).upper()].lower() if b[i] > 96 else {'A': 'C', 'C': 'G', 'G': 'T', 'T': 'A'}[chr(b[i])])
open('r/changed/ref.fa', 'wb').write(b)"
cmp -s r/ref.fa r/changed/ref.fa && fail "the changed reference"
[ "$(stat -c %s r/ref.fa)" = "$(stat -c %s r/changed/ref.fa)" ] || fail "the changed reference's size"
printf 'chr1\t0\t10000\nchr1\t30000\t40000\n' >rj/two.bed
rshards=("--shard chr1:1-25000" "--shard chr1:25001-50000 --shard chr2:1-15000" "--shard chr2:15001-40000")
for kind in vcf gvcf; do
  if [ $kind = gvcf ]; then e=g.vcf.gz mode=(--emit_mode gvcf) joined=--emit_mode=gvcf; else e=vcf.gz mode=() joined=; fi
  for c in Vadeduzode Lumenvar; do
    [ $kind = gvcf ] || [ $c = Vadeduzode ] || continue
    d=rj/$c.$kind && mkdir -p $d
    "$driver" -t 4 -r r/ref.fa -i r/A.bam --algo $c "${mode[@]}" $d/whole.$e 2>/dev/null
    # shellcheck disable=SC2086
    "$driver" -t 2 -r r/ref.fa -i r/A.bam ${rshards[0]} --algo $c "${mode[@]}" $d/p0.$e 2>/dev/null
    # shellcheck disable=SC2086
    "$driver" -t 2 -i r/alt/A.bam --temp_d rj ${rshards[1]} -r r/alt/ref.fa --algo $c ${joined:-"${mode[@]}"} $d/p1.$e \
      2>$d/p1.err || { cat $d/p1.err; fail "$d: a part of other spellings"; }
    # shellcheck disable=SC2086
    "$driver" -t2 --reference=r/ref.fa --input r/A.bam ${rshards[2]} --algo $c "${mode[@]}" $d/p2.$e 2>/dev/null
    # The middle part run over the changed reference in the place of the first (the
    # reference re-masked in place), then put back.
    cp r/changed/ref.fa r/ref.fa
    # shellcheck disable=SC2086
    "$driver" -t 2 -r r/ref.fa -i r/A.bam ${rshards[1]} --algo $c "${mode[@]}" $d/x1.$e 2>/dev/null || true
    cp r/alt/ref.fa r/ref.fa
    # shellcheck disable=SC2086
    "$driver" -t 2 -r r/ref.fa -i r/A.bam ${rshards[2]} --algo $c "${mode[@]}" $d/q2.$e 2>/dev/null
    row "$c $kind: parts of other spellings and folders" 0 "" --algo $c --merge $d/all.$e $d/p0.$e $d/p1.$e $d/p2.$e
    [ -s $d/all.$e ] && cmp -s <(body $d/whole.$e) <(body $d/all.$e) || bad "$c $kind: the joined parts of other spellings differ from the whole run"
    row "$c $kind: a part of another reference of the same name and size" 1 \
      "$c: partial file $d/x1.$e comes from another run than $d/p0.$e: it has \"reference ref.fa: " \
      --algo $c --merge $d/mixed.$e $d/p0.$e $d/x1.$e $d/q2.$e
    # The job of two disjoint ranges, a part each; the bases between belong to none.
    "$driver" -t 4 -r r/ref.fa -i r/A.bam --interval rj/two.bed --algo $c "${mode[@]}" $d/iwhole.$e 2>/dev/null
    for i in 0 1; do
      "$driver" -t 2 -r r/ref.fa -i r/A.bam --interval rj/two.bed --shard chr1:$((i * 30000 + 1))-$((i * 30000 + 10000)) \
        --algo $c "${mode[@]}" $d/i$i.$e 2>$d/i$i.err || { cat $d/i$i.err; fail "$d: interval part $i"; }
    done
    row "$c $kind: a job of two disjoint intervals, a part each" 0 "" --algo $c --merge $d/iall.$e $d/i0.$e $d/i1.$e
    [ -s $d/iall.$e ] && cmp -s <(body $d/iwhole.$e) <(body $d/iall.$e) || bad "$c $kind: the joined interval parts differ from the whole run"
    row "$c $kind: the second interval's part left out" 1 \
      "$c: no partial file covers chr1:30001-40000 (10000 bases of the job after $d/i0.$e, the last part given: a part left out?)" \
      --algo $c --merge $d/ino.$e $d/i0.$e
  done
done

[ $failures -eq 0 ] || fail "$failures rows"
echo "OK: every merge kind joins its whole job and refuses a first or last part left out and a part of another run"
