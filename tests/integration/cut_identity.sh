#!/usr/bin/env bash
# Every caller writes the same records at any cut. A seeded tumor/normal pair
# (scripts/data/make_somatic_pair.py: 200 kb, tumor 60x at purity 0.7, an event every
# 700 bases) and a germline donor (scripts/data/make_germline_data.sh: 150 + 50 kb, 30x)
# are called whole (-t 1, one shard per contig), at -t 8 (the finer cut where the driver
# takes it), at --traverse_param 10000, and as --shard parts joined with --merge. The
# parts end every 10-20 kb (seeded) and at seeded positions: the middle of active
# regions (dbgloc "@" lines), calls of the whole run and the base after them. Compared:
# the data lines of every VCF and gVCF, the area-info lines, the call_stats lines, and
# the haplotype BAM records as a set (the joined file must also index); the parts'
# haplotype records together are the whole run's, so no region is called by two parts
# and none is lost. A merge of the parts with one left out is refused, naming its bases.
# Callers: DEdurarudaze2, DEvuroderadu, Somarix (no SV detector),
# VEvez, Vadeduzode (VCF and gVCF), Lumenvar, Vudazered, ZAVAdaziv; VAva at -t 1 / -t 8.
# Long insertions and deletions: a seeded 200 kb donor of 30-200 base indels
# (scripts/data/make_long_indel_data.sh, 30x) in gVCF mode, where reads soft-clipped
# far over the reference beside them and calls inside deletions meet the cuts, with
# Vadeduzode and Lumenvar at -t 1, -t 2 (cut at 96 KiB), 1 kb shards (with the haplotype
# BAM) and --shard parts joined with --merge; and a 100 kb donor of them where an active run
# is exactly --max_region_size 170 long, at the default step and at a step of 70.
# Usage: cut_identity.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools bcftools art_illumina python3; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
# CUT_IDENTITY_DIR keeps the data and outputs in that folder for a look.
# shellcheck source=lib/work_dir.sh
source "$src/tests/integration/lib/work_dir.sh"
enter_work_dir CUT_IDENTITY_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
failures=0
bad() { echo "DIFF: $*" >&2; failures=$((failures + 1)); }

[ -s s/tumor.bam.bai ] || /usr/bin/python3 "$src/scripts/data/make_somatic_pair.py" s --length 200000 --seed 11 \
  --spacing 700 --purity 0.7 --threads $jobs >s.log 2>&1 || { cat s.log; fail "somatic data"; }
BWA_THREADS=$jobs bash "$src/scripts/data/make_germline_data.sh" g A --lengths 150000,50000 --seed 46 \
  --donor-seed 3 --snv-share 0.6 --min-gap 60 >/dev/null
sin=(-r s/ref.fa -i s/tumor.bam -i s/normal.bam)
gin=(-r g/ref.fa -i g/A.bam)
body() { bcftools view -H "$1"; }
txt() { grep -v '^#' "$1" || true; }
hap() { samtools view "$1" | sort; }

# Cut lists: parts "contig:from-to" ending after 0-based position c, for each cut c.
cuts() {  # fai, regions file (contig start end), calls file (contig pos), seed
  python3 - "$@" <<'EOF'
import random, sys
fai, regions, calls, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
rng = random.Random(seed)
lengths = [(l.split()[0], int(l.split()[1])) for l in open(fai)]
cuts = set()
for c, n in lengths:
    p = rng.randrange(10000, 20001)
    while p < n:
        cuts.add((c, p))
        p += rng.randrange(10000, 20001)
regs = [(l.split()[0], (int(l.split()[1]) + int(l.split()[2])) // 2) for l in open(regions)]
calls = [(l.split()[0], int(l.split()[1])) for l in open(calls)]
cuts.update(rng.sample(regs, min(8, len(regs))))
for c, p in rng.sample(calls, min(6, len(calls))):
    cuts.update([(c, p - 1), (c, p)])
for c, n in lengths:
    last = 0
    for p in sorted(p for cc, p in cuts if cc == c and 0 < p < n):
        print("%s:%d-%d" % (c, last + 1, p))
        last = p
    print("%s:%d-%d" % (c, last + 1, n))
EOF
}

# run NAME ALGO INPUT-ARRAY-NAME [algo options...]: the whole, -t 8 and 10 kb runs of
# one caller into NAME.{whole,t8,tp}.vcf.gz, with the caller's other outputs named by
# the options through the placeholder OUT (replaced by the run's prefix).
run_modes() {
  local name=$1 algo=$2 inv=$3
  shift 3
  local -n inputs=$inv
  local mode opts
  for mode in whole t8 tp; do
    case $mode in
      whole) opts=(-t 1) ;;
      t8) opts=(-t 8) ;;
      tp) opts=(-t 8 --traverse_param 10000) ;;
    esac
    "$driver" "${opts[@]}" "${inputs[@]}" --algo $algo "${@//OUT/$name.$mode}" $name.$mode.vcf.gz \
      2>$name.$mode.err || { cat $name.$mode.err; fail "$name $mode"; }
  done
}
# parts NAME ALGO INPUT-ARRAY-NAME CUT-LIST [algo options...]: one --shard run per part
# into NAME.parts/pNNNN.vcf.gz (OUT as above, per part), joined with --merge.
run_parts() {
  local name=$1 algo=$2 inv=$3 list=$4
  shift 4
  local -n inputs=$inv
  rm -rf $name.parts && mkdir $name.parts
  local i=0 part o
  : >$name.cmds
  while read -r part; do
    i=$((i + 1))
    printf -v o '%s.parts/p%04d' $name $i
    local cmd=("$driver" -t 2 "${inputs[@]}" --shard "$part" --algo $algo "${@//OUT/$o}" $o.vcf.gz)
    printf '%q ' "${cmd[@]}" >>$name.cmds
    printf '2>%q || { cat %q; exit 255; }\n' $o.err $o.err >>$name.cmds
  done <$list
  xargs -P $jobs -d '\n' -n 1 sh -c <$name.cmds || fail "a --shard run of $name"
  "$driver" --algo $algo --merge $name.joined.vcf.gz $name.parts/p*.vcf.gz 2>$name.merge.err \
    || { cat $name.merge.err; fail "--merge of $name"; }
  refuses_gap $name $algo $list vcf.gz
}
# refuses_gap NAME ALGO CUT-LIST EXT [merge options...]: the merge of NAME.parts/p*.EXT
# with a part left out (one from the middle of a contig) is refused, naming the bases
# that part held, and writes nothing.
refuses_gap() {
  local name=$1 algo=$2 list=$3 ext=$4
  shift 4
  local parts=($name.parts/p*.$ext) shards k
  mapfile -t shards <$list
  for ((k = ${#parts[@]} / 2; k + 1 < ${#parts[@]}; k++)); do
    [ "${shards[k - 1]%%:*}" = "${shards[k]%%:*}" ] && [ "${shards[k]%%:*}" = "${shards[k + 1]%%:*}" ] && break
  done
  if "$driver" --algo $algo --merge "$@" $name.gap.$ext "${parts[@]:0:k}" "${parts[@]:k+1}" 2>$name.gap.err; then
    fail "$name: --merge $* without ${parts[k]} (${shards[k]}) succeeded"
  fi
  grep -qF "$algo: no partial file covers ${shards[k]} (" $name.gap.err &&
    grep -qF " bases between ${parts[k - 1]} and ${parts[k + 1]}: a part left out?)" \
    $name.gap.err || { tail -3 $name.gap.err; fail "$name: the merge without ${parts[k]} does not name ${shards[k]}"; }
  [ ! -e $name.gap.$ext ] || fail "$name: the refused merge $* left an output"
}
compare_vcf() {  # name [modes compared with the whole run: t8 tp joined]
  local n=$1 m
  shift
  for m in ${*:-t8 tp joined}; do
    [ -e $n.$m.vcf.gz ] || continue
    diff <(body $n.whole.vcf.gz) <(body $n.$m.vcf.gz) >$n.$m.diff \
      || { head -6 $n.$m.diff >&2; bad "$n: $m differs from the whole run in $(grep -c '^[<>]' $n.$m.diff) lines"; }
  done
}
compare_hap() {  # name [modes: t8 tp]
  local n=$1 m
  shift
  for m in ${*:-t8 tp}; do
    cmp -s <(hap $n.whole.bam) <(hap $n.$m.bam) \
      || bad "$n: $m haplotype BAM has $(samtools view -c $n.$m.bam) records, the whole run $(samtools view -c $n.whole.bam)"
    samtools index -o $n.$m.check.bai $n.$m.bam 2>/dev/null || bad "$n: the $m haplotype BAM does not index"
  done
  cmp -s <(hap $n.whole.bam) <(for b in $n.parts/p*.bam; do samtools view $b; done | sort) \
    || bad "$n: the parts' haplotype records differ from the whole run's"
}

# Seeded positions: active regions of DEdurarudaze2 and Vadeduzode, and calls.
dbgloc='*' "$driver" -t 8 "${sin[@]}" --algo DEdurarudaze2 --tumor_sample TUMOR --normal_sample NORMAL sreg.vcf.gz \
  2>&1 >/dev/null | sed -n 's/^@\([^:]*\):\([0-9]*\)-\([0-9]*\) .*/\1 \2 \3/p' >s.regions
dbgloc='*' "$driver" -t 8 "${gin[@]}" --algo Vadeduzode greg.vcf.gz 2>&1 >/dev/null \
  | sed -n 's/^@\([^:]*\):\([0-9]*\)-\([0-9]*\) .*/\1 \2 \3/p' >g.regions
[ -s s.regions ] && [ -s g.regions ] || fail "no active region"
body sreg.vcf.gz | cut -f1,2 | tr '\t' ' ' >s.calls
body greg.vcf.gz | cut -f1,2 | tr '\t' ' ' >g.calls
cuts s/ref.fa.fai s.regions s.calls 94 >s.cuts
cuts g/ref.fa.fai g.regions g.calls 95 >g.cuts
echo "somatic: $(wc -l <s.cuts) parts, $(wc -l <s.calls) calls; germline: $(wc -l <g.cuts) parts, $(wc -l <g.calls) calls"

pair=(--tumor_sample TUMOR --normal_sample NORMAL)
for c in DEdurarudaze2 DEvuroderadu; do
  extra=(--bam_output OUT.bam)
  [ $c = DEvuroderadu ] && extra+=(--area_info OUT.area)
  run_modes $c $c sin "${pair[@]}" "${extra[@]}"
  run_parts $c $c sin s.cuts "${pair[@]}" --bam_output OUT.bam
  compare_vcf $c
  compare_hap $c
done
for m in t8 tp; do
  cmp -s <(txt DEvuroderadu.whole.area) <(txt DEvuroderadu.$m.area) || bad "DEvuroderadu: $m area info differs"
done

run_modes Somarix Somarix sin "${pair[@]}" --disable_detector sv --bam_output OUT.bam --area_info OUT.area
run_parts Somarix Somarix sin s.cuts "${pair[@]}" --disable_detector sv --bam_output OUT.bam
compare_vcf Somarix
compare_hap Somarix
for m in t8 tp; do
  cmp -s <(txt Somarix.whole.area) <(txt Somarix.$m.area) || bad "Somarix: $m area info differs"
done

run_modes VEvez VEvez sin "${pair[@]}" --call_stats_out OUT.cs
run_parts VEvez VEvez sin s.cuts "${pair[@]}" --call_stats_out OUT.cs
"$driver" --algo VEvez --merge --merge_txt VEvez.joined.cs VEvez.parts/p*.cs 2>/dev/null || fail "VEvez --merge_txt"
refuses_gap VEvez VEvez s.cuts cs --merge_txt
compare_vcf VEvez
for m in t8 tp joined; do
  cmp -s <(txt VEvez.whole.cs) <(txt VEvez.$m.cs) || bad "VEvez: $m call_stats differ"
done

run_modes Vadeduzode Vadeduzode gin
run_parts Vadeduzode Vadeduzode gin g.cuts
compare_vcf Vadeduzode
run_modes Vadeduzode.g Vadeduzode gin --emit_mode gvcf
run_parts Vadeduzode.g Vadeduzode gin g.cuts --emit_mode gvcf
compare_vcf Vadeduzode.g
for c in Lumenvar Vudazered; do
  run_modes $c $c gin
  run_parts $c $c gin g.cuts
  compare_vcf $c
done

BWA_THREADS=$jobs bash "$src/scripts/data/make_long_indel_data.sh" li --depth 30 --seed 21 --lengths 200000 \
  --length-classes 30-50,51-100,101-200 --min-gap 300 --rate 0.006 >/dev/null
lin=(-r li/ref.fa -i li/s1.bam)
dbgloc='*' "$driver" -t 8 "${lin[@]}" --algo Vadeduzode lreg.vcf.gz 2>&1 >/dev/null \
  | sed -n 's/^@\([^:]*\):\([0-9]*\)-\([0-9]*\) .*/\1 \2 \3/p' >li.regions
body lreg.vcf.gz | cut -f1,2 | tr '\t' ' ' >li.calls
cuts li/ref.fa.fai li.regions li.calls 96 >li.cuts
for c in Vadeduzode Lumenvar; do
  n=$c.li
  # A haplotype BAM keeps the default cut at -t 2, so only the other runs write one.
  for mode in whole t2 tp1k; do
    case $mode in
      whole) opts=(-t 1 "${lin[@]}" --algo $c --bam_output $n.whole.bam) ;;
      t2) opts=(-t 2 "${lin[@]}" --algo $c) ;;
      tp1k) opts=(-t 4 --traverse_param 1000 "${lin[@]}" --algo $c --bam_output $n.tp1k.bam) ;;
    esac
    "$driver" "${opts[@]}" --emit_mode gvcf $n.$mode.vcf.gz 2>$n.$mode.err || { cat $n.$mode.err; fail "$n $mode"; }
  done
  run_parts $n $c lin li.cuts --emit_mode gvcf --bam_output OUT.bam
  compare_vcf $n t2 tp1k joined
  compare_hap $n tp1k
done
echo "long indels: $(wc -l <li.cuts) parts, $(wc -l <li.calls) calls"

# A region of exactly the maximum size: on this 100 kb long-indel donor an active run of
# 170 bases (a 68-base deletion) is one region whether the step that ends it has added
# the activity after it or not, at the default step and at a step of 70.
BWA_THREADS=$jobs bash "$src/scripts/data/make_long_indel_data.sh" lm --depth 30 --seed 22 --lengths 100000 \
  --length-classes 30-50,51-100,101-200 --min-gap 300 --rate 0.006 >/dev/null
for c in Vadeduzode Lumenvar; do
  n=$c.lm
  for mode in step1000 step70; do
    opts=(-t 4)
    [ $mode = step70 ] && opts+=(--traverse_param 1000000/70)
    "$driver" "${opts[@]}" -r lm/ref.fa -i lm/s1.bam --algo $c --max_region_size 170 $n.$mode.vcf.gz 2>$n.$mode.err ||
      { cat $n.$mode.err; fail "$n $mode"; }
  done
  diff <(body $n.step1000.vcf.gz) <(body $n.step70.vcf.gz) >$n.diff ||
    { head -4 $n.diff >&2; bad "$n: --max_region_size 170 at a step of 70 differs from the default step"; }
done

zin=(-r g/ref.fa)
run_modes ZAVAdaziv ZAVAdaziv zin -v Vadeduzode.g.whole.vcf.gz
run_parts ZAVAdaziv ZAVAdaziv zin g.cuts -v Vadeduzode.g.whole.vcf.gz
compare_vcf ZAVAdaziv

# VAva's evidence files are per thread count only (its clip clusters follow the step).
for t in 1 8; do
  "$driver" -t $t "${sin[@]}" --algo VAva "${pair[@]}" VAva.t$t 2>VAva.t$t.err || { cat VAva.t$t.err; fail "VAva -t $t"; }
done
for f in data mat; do
  cmp -s <(zcat VAva.t1.$f.vcf.gz | grep -v '^#') <(zcat VAva.t8.$f.vcf.gz | grep -v '^#') || bad "VAva: -t 8 $f differs"
done

[ $failures -eq 0 ] || fail "$failures comparisons differ"
echo "OK: $(wc -l <s.cuts) somatic and $(wc -l <g.cuts) germline parts; every caller's records equal the whole run's"
