#!/usr/bin/env bash
# The composite caller's SNV/indel records on a seeded tumor/normal pair
# (scripts/data/make_somatic_pair.py, 60 kb, 39 planted SNVs, MNVs, deletions, insertions and
# STR changes at tumor fractions 0.05 to 0.4): bcftools reads the output and its index;
# after atomising both sides (bcftools norm -a -m-), bcftools isec finds most planted
# alleles among the PASS records, every planted SNV/indel of fraction 0.2 or more, and
# no PASS record away from a planted event (an MNV may come out as an equivalent pair of
# indels); -t 1 and -t 8 give the same records, area-info lines and haplotype BAM
# records (also with 5 kb shards); --shard runs cut through called regions and joined by --merge give the
# records of one run; dbSNP IDs reach the records; given alleles give one record per
# planted event; --ann_entropy puts HENTROPY on every record; PASS records carry AD, QSS,
# the orientation counts and FOXOG, with AD checked against samtools counts; dbgloc flag
# 0x100 lists a site and turns on the annotators' traces without changing a record. With
# --syn_mode too: -t 1 = -t 8 and --shard + --merge = one run (records and header). On
# every record, with and without --syn_mode, scripts/check/check_somarix_records.py (AD within
# the reads over REF, orientation counts within AD alt, PASS NLOD thresholds) passes and
# catches a doctored record; bcftools view and vcf-validator accept the files;
# --filter_str_contraction 1 filters exactly the one-unit contractions of multi-base units.
# Usage: somarix_calls.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools art_illumina bcftools tabix; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
py=/usr/bin/python3; [ -x $py ] || py=python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
records() { zcat "$1" | grep -v '^#' || true; }

$py "$src/scripts/data/make_somatic_pair.py" d --length 60000 --seed 71 --threads 4 >gen.log 2>&1 || { cat gen.log; fail "data"; }
in=(-r d/ref.fa -i d/tumor.bam -i d/normal.bam)
som=(--algo Somarix --tumor_sample TUMOR --normal_sample NORMAL)
run() {  # threads, output, driver and algorithm options...
  local t=$1 out=$2
  shift 2
  "$driver" -t "$t" "${in[@]}" "$@" "$out" 2>"$out.err" || { cat "$out.err" >&2; fail "run -t $t $* $out"; }
}

run 8 t8.vcf.gz "${som[@]}" --bam_output h8.bam --area_info a8.tsv
run 1 t1.vcf.gz "${som[@]}" --bam_output h1.bam --area_info a1.tsv
# Shards of 5 kb in one run: every join meets the pieces on both sides.
run 8 ts.vcf.gz --traverse_param 5000/1000 "${som[@]}" --bam_output hs.bam --area_info as.tsv
cmp -s <(records t1.vcf.gz) <(records ts.vcf.gz) || fail "5 kb shards give other records"
cmp -s a1.tsv as.tsv || fail "5 kb shards give other area-info lines"
cmp -s <(samtools view h1.bam) <(samtools view hs.bam) || fail "5 kb shards give other haplotype BAM records"
# A shard without reads makes no area or haplotype BAM part: with the reads of chr1's
# first 12 kb alone, the later shards make none, and the first shard's lines and
# records stay as they were.
. "$src/tests/integration/lib/shard_files.sh"
if can_trace; then
  for s in tumor normal; do samtools view -b -o d/$s.part.bam d/$s.bam chr1:1-12000 && samtools index d/$s.part.bam; done
  traced all.trace "$driver" -t 8 --traverse_param 5000/1000 "${in[@]}" "${som[@]}" --bam_output ps.all.bam \
    --area_info ps.all.tsv ps.all.vcf.gz 2>ps.err || { cat ps.err; fail "traced run"; }
  traced part.trace "$driver" -t 8 --traverse_param 5000/1000 -r d/ref.fa -i d/tumor.part.bam -i d/normal.part.bam \
    "${som[@]}" --bam_output ps.part.bam --area_info ps.part.tsv ps.part.vcf.gz 2>ps.err || { cat ps.err; fail "traced run on 12 kb"; }
  for part in ps.%s.bam_ ps.%s.tsv_; do
    all=$(files_created all.trace "$(printf $part all)") some=$(files_created part.trace "$(printf $part part)")
    [ "$some" -gt 0 ] && [ "$some" -lt $((all / 2)) ] || fail "$part parts: $some for 12 kb of reads, $all for all"
  done
  awk '$1 == "chr1" && $3 < 4000' ps.all.tsv >first.tsv
  [ -s first.tsv ] || fail "no area lines in the first shard"
  cmp -s <(awk '$1 == "chr1" && $3 < 4000' ps.part.tsv) first.tsv || fail "area lines of the first shard differ"
  cmp -s <(samtools view ps.part.bam chr1:1-4000) <(samtools view ps.all.bam chr1:1-4000) ||
    fail "haplotype records of the first shard differ"
else
  echo "note: strace cannot trace here; the area and haplotype BAM parts are not checked"
fi
bcftools view t8.vcf.gz >/dev/null 2>bcf.txt || { cat bcf.txt >&2; fail "bcftools cannot read the output"; }
[ "$(bcftools view -H t8.vcf.gz chr1:20000-40000 2>/dev/null | wc -l)" = \
  "$(records t8.vcf.gz | awk -F'\t' '$2 >= 20000 && $2 <= 40000' | wc -l)" ] || fail "index queries"
cmp -s <(records t1.vcf.gz) <(records t8.vcf.gz) || fail "-t 1 and -t 8 give different records"
cmp -s a1.tsv a8.tsv || fail "-t 1 and -t 8 give different area-info lines"
[ "$(awk -F'\t' 'NR > 1 && NF == 11' a8.tsv | wc -l)" -gt 30 ] || fail "too few area-info lines"
cmp -s <(samtools view h1.bam) <(samtools view h8.bam) || fail "-t 1 and -t 8 give different haplotype BAM records"
samtools quickcheck h8.bam || fail "haplotype BAM"
# dbgloc flag 0x100 around a called SNV: the site listing, and from then on the depth
# and quality-sum annotators' lines; the traces change no record.
snv=$(records t8.vcf.gz | awk -F'\t' '$7 == "PASS" && length($4) == 1 && length($5) == 1 {print $1 ":" $2; exit}')
[ -n "$snv" ] || fail "no PASS SNV to trace"
dbgloc="${snv%:*}:$((${snv#*:} - 5))-$((${snv#*:} + 5))#256" "$driver" -t 2 "${in[@]}" "${som[@]}" dbg.vcf.gz \
  2>dbg.err || { cat dbg.err >&2; fail "dbgloc 0x100 run"; }
for line in "Events at loc ${snv#*:}" "org read likelihoods per allele" "AD alt for TUMOR : R" "QSS alt : "; do
  grep -q "^$line" dbg.err || fail "no '$line' line under dbgloc 0x100"
done
cmp -s <(records t8.vcf.gz) <(records dbg.vcf.gz) || fail "debug traces changed the records"
if grep -q '^AD alt\|^QSS alt' t8.vcf.gz.err; then fail "annotator traces without dbgloc"; fi
[ "$(samtools view -c h8.bam)" -gt 1000 ] || fail "haplotype BAM records"
# Every record is a called SNV/indel with a FILTER of PASS or of reasons.
records t8.vcf.gz | awk -F'\t' '$7 == "" || $7 == "." || $8 !~ /(^|;)TLOD=/ { bad = 1 } END { exit bad }' ||
  fail "a record without FILTER or TLOD"

# Planted alleles against PASS calls, both atomised.
atomise() {  # in, out, view options...
  local i=$1 o=$2
  shift 2
  bcftools view "$@" -v snps,indels,mnps "$i" -Ou | bcftools norm -f d/ref.fa -a -m- -Ou 2>/dev/null |
    bcftools norm -f d/ref.fa -d exact -Oz -o "$o" 2>/dev/null
  tabix -f -p vcf "$o"
}
atomise d/truth.vcf.gz truth.n.vcf.gz
atomise t8.vcf.gz calls.n.vcf.gz -f PASS
bcftools isec -c none -p isec truth.n.vcf.gz calls.n.vcf.gz
planted=$(grep -vc '^#' isec/0000.vcf isec/0002.vcf | awk -F: '{ s += $2 } END { print s }')
found=$(grep -vc '^#' isec/0002.vcf || true)
extra=$(grep -vc '^#' isec/0001.vcf || true)
echo "planted alleles $planted, found $found, PASS calls not planted $extra"
[ "$found" -ge 30 ] || fail "only $found of $planted planted alleles found"
[ "$extra" -le 4 ] || fail "$extra PASS calls not planted"
missed=$(grep -v '^#' isec/0000.vcf | grep -E 'TAF=0\.[234]' | grep -v 'CLASS=MNV' || true)
[ -z "$missed" ] || fail "planted events of fraction 0.2 or more missed: $missed"
# A PASS call that is not planted lies within 3 bases of a planted event.
while IFS=$'\t' read -r c p _; do
  near=$(records d/truth.vcf.gz | awk -F'\t' -v c="$c" -v p="$p" '$1 == c && $2 - p <= 3 && p - $2 <= 3' | wc -l)
  [ "$near" -gt 0 ] || fail "PASS call at $c:$p away from every planted event"
done < <(grep -v '^#' isec/0001.vcf)

# Shards cutting through called regions (the insertion at 20501, the MNV at 40001), with
# the known-site files, joined by --merge: the records of one run.
res=(--dbsnp d/dbsnp.vcf.gz --cosmic d/cosmic.vcf.gz --pon d/pon.vcf.gz)
joined_shards() {  # part prefix, merged output, algorithm options...
  local pre=$1 out=$2 i=1 shard
  shift 2
  for shard in chr1:1-20505 chr1:20506-40002 chr1:40003-60000; do
    run 2 "$pre$i.vcf.gz" --shard "$shard" "${som[@]}" --disable_detector sv "${res[@]}" "$@"
    i=$((i + 1))
  done
  "$driver" --algo Somarix --merge "$out" "${pre}1.vcf.gz" "${pre}2.vcf.gz" "${pre}3.vcf.gz" 2>"$out.err" ||
    { cat "$out.err" >&2; fail "--merge into $out"; }
}
run 4 one.vcf.gz "${som[@]}" --disable_detector sv "${res[@]}"
joined_shards p m.vcf.gz
[ -n "$(records one.vcf.gz)" ] || fail "no records with the known-site files"
cmp -s <(records one.vcf.gz) <(records m.vcf.gz) || fail "--shard runs and --merge give other records"
records one.vcf.gz | cut -f3 | grep -q '^rs' || fail "no dbSNP ID on a record"
# The same with --syn_mode: -t 1 = -t 8, and the three shards joined = one run.
run 8 syn.vcf.gz "${som[@]}" --disable_detector sv "${res[@]}" --syn_mode
run 1 syn1.vcf.gz "${som[@]}" --disable_detector sv "${res[@]}" --syn_mode
[ -n "$(records syn.vcf.gz)" ] || fail "no records with --syn_mode"
cmp -s <(records syn.vcf.gz) <(records syn1.vcf.gz) || fail "--syn_mode: -t 1 and -t 8 give different records"
joined_shards sp sm.vcf.gz --syn_mode
cmp -s <(records syn.vcf.gz) <(records sm.vcf.gz) || fail "--syn_mode: --shard runs and --merge give other records"
# The header too (the LOWMQ lines), but for the command line, which names the shard.
meta() { zcat "$1" | grep '^##' | grep -v '^##GalvorinCommandLine'; }
cmp -s <(meta syn.vcf.gz) <(meta sm.vcf.gz) || fail "--syn_mode: the merged header differs from one run's"
# Every record, not only PASS, with and without --syn_mode (check_somarix_records.py:
# AD against the sample's reads over the REF span at the caller's minimum mapping quality,
# 20 or 6 in syn mode; orientation counts within AD alt; without syn mode a PASS has NLOD
# of at least 2.20, 5.50 at a dbSNP site not in COSMIC); bcftools and vcf-validator (which
# reports its complaints on its output, exiting 0) accept the files.
bams=(TUMOR=d/tumor.bam NORMAL=d/normal.bam)
known=(--dbsnp d/dbsnp.vcf.gz --cosmic d/cosmic.vcf.gz)
$py "$src/scripts/check/check_somarix_records.py" one.vcf.gz "${bams[@]}" "${known[@]}" --nlod >chk.txt ||
  { cat chk.txt >&2; fail "record checks"; }
grep -q ' [1-9][0-9]* PASS at dbSNP sites not in COSMIC' chk.txt || fail "no PASS at a dbSNP site: $(cat chk.txt)"
$py "$src/scripts/check/check_somarix_records.py" syn.vcf.gz "${bams[@]}" --min-mapq 6 >chk.txt ||
  { cat chk.txt >&2; fail "record checks, --syn_mode"; }
# The checker itself catches each fault: a PASS record with NLOD 1.00, AD raised by 500 and
# ALT_F1R2 above AD alt.
records one.vcf.gz >one.txt
read -r bc bp < <(awk -F'\t' '$7 == "PASS" { print $1, $2; exit }' one.txt)
zcat one.vcf.gz | awk -F'\t' -v OFS='\t' -v c="$bc" -v p="$bp" '
  $1 == c && $2 == p {
    sub(/;NLOD=[^;]*/, ";NLOD=1.00", $8)
    n = split($9, k, ":"); split($10, v, ":")
    for (i = 1; i <= n; i++) {
      if (k[i] == "AD") { split(v[i], ad, ","); v[i] = ad[1] + 500 "," ad[2] }
      if (k[i] == "ALT_F1R2") { v[i] = 1000 }
    }
    $10 = v[1]; for (i = 2; i <= n; i++) $10 = $10 ":" v[i]
  } 1' | bgzip >bad.vcf.gz
tabix -p vcf bad.vcf.gz
if $py "$src/scripts/check/check_somarix_records.py" bad.vcf.gz "${bams[@]}" "${known[@]}" --nlod >chk.txt; then
  fail "the record checker passed a doctored record"
fi
for want in "TUMOR: AD" "ALT_F1R2 1000" "PASS with NLOD 1.0"; do
  grep -q "$want" chk.txt || fail "the record checker missed '$want': $(cat chk.txt)"
done
if command -v vcf-validator >/dev/null; then
  for f in one.vcf.gz syn.vcf.gz t8.vcf.gz; do
    vcf-validator "$f" >val.txt 2>&1 || { cat val.txt >&2; fail "vcf-validator exits non-zero on $f"; }
    [ ! -s val.txt ] || { head val.txt >&2; fail "vcf-validator complains about $f"; }
  done
fi
for f in one.vcf.gz syn.vcf.gz; do
  bcftools view "$f" >/dev/null 2>bcf.txt && [ ! -s bcf.txt ] || { cat bcf.txt >&2; fail "bcftools view on $f"; }
done
# --filter_str_contraction 1: str_contraction exactly on the records whose repeat of a unit
# longer than one base loses one unit (the two planted contractions, of TG and TC, among
# them; a G homopolymer losing a base is not one); nothing else changes. Off by default.
run 4 str.vcf.gz "${som[@]}" --filter_str_contraction 1
cmp -s <(records t8.vcf.gz | cut -f1-6,8-) <(records str.vcf.gz | cut -f1-6,8-) ||
  fail "--filter_str_contraction changed more than FILTER"
records t8.vcf.gz | cut -f7 | grep -q str_contraction && fail "str_contraction without --filter_str_contraction"
records str.vcf.gz | awk -F'\t' '
  { rpa = ""; ru = ""; n = split($8, kv, ";")
    for (i = 1; i <= n; i++) { if (kv[i] ~ /^RPA=/) rpa = substr(kv[i], 5); if (kv[i] ~ /^RU=/) ru = substr(kv[i], 4) }
    split(rpa, c, ","); want = rpa != "" && c[1] - c[2] == 1 && length(ru) > 1
    got = $7 ~ /(^|;)str_contraction(;|$)/
    if (want != got) { print "str_contraction at " $2 " " $4 ">" $5 " RPA=" rpa " RU=" ru ": " $7; bad = 1 }
    hits += got }
  END { if (hits < 2) { print hits " str_contraction records"; bad = 1 } exit bad }' >str.txt ||
  fail "$(cat str.txt)"
# Given alleles: one record per planted event, at its position and with its alleles.
run 4 given.vcf.gz "${som[@]}" --disable_detector sv --given d/truth.vcf.gz
cmp -s <(records given.vcf.gz | cut -f1,2,4,5) <(records d/truth.vcf.gz | cut -f1,2,4,5) ||
  fail "given alleles: not one record per planted event"
# --ann_entropy: the tumor and normal entropies of the region on every record.
run 4 ent.vcf.gz "${som[@]}" --disable_detector sv --ann_entropy
[ -n "$(records ent.vcf.gz)" ] || fail "no records with --ann_entropy"
records ent.vcf.gz | awk -F'\t' '$9 !~ /(^|:)HENTROPY(:|$)/ { bad = 1 } END { exit bad }' ||
  fail "a record without HENTROPY"
# The detector's annotators on every PASS record, per sample: AD, QSS, the four pair
# orientation counts and FOXOG; the orientation counts stay within AD's ALT count, an
# SNV's FOXOG is the share of ALT reads in the orientation its REF base (A or C: F2R1,
# else F1R2) points to, an indel's is ".". AD against samtools: REF + ALT at most the
# sample's reads over the REF span (an annotation read need only overlap it); at an SNV,
# where a simulated read nearly always decides for an allele, most of those reads, and
# an ALT count that of the reads with the ALT base there, or one fewer.
records t8.vcf.gz | awk -F'\t' '$7 == "PASS"' >pass.txt
[ -s pass.txt ] || fail "no PASS records"
while IFS=$'\t' read -r c p _ r a _ _ _ fmt tum nor; do
  for s in tumor normal; do
    v=$tum; [ $s = normal ] && v=$nor
    $py - "$fmt" "$v" "$r" "$a" >vals.txt <<'PY' || fail "$c:$p $s: $(cat vals.txt)"
import sys
keys = sys.argv[1].split(":"); vals = dict(zip(keys, sys.argv[2].split(":"))); ref, alt = sys.argv[3], sys.argv[4]
need = ["AD", "QSS", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG"]
missing = [k for k in need if k not in vals]
if missing: print("missing", missing); sys.exit(1)
ad = [int(x) for x in vals["AD"].split(",")]; qss = vals["QSS"].split(",")
if len(ad) != 2 or len(qss) != 2: print("AD/QSS not two values"); sys.exit(1)
f1, f2 = int(vals["ALT_F1R2"]), int(vals["ALT_F2R1"])
if f1 + f2 > ad[1]: print("orientation counts above AD alt"); sys.exit(1)
if len(ref) == 1 and len(alt) == 1 and f1 + f2 > 0:
    want = "%.3f" % ((f2 if ref in "AC" else f1) / (f1 + f2))
else:
    want = "."
if vals["FOXOG"] != want: print("FOXOG", vals["FOXOG"], "expected", want); sys.exit(1)
print(ad[0], ad[1])
PY
    read -r adr ada <vals.txt
    dp=$(samtools view -c -F 0x704 d/$s.bam "$c:$p-$((p + ${#r} - 1))")
    [ $((adr + ada)) -le "$dp" ] || fail "$c:$p $s: AD $adr,$ada above the $dp reads over REF"
    if [ ${#r} = 1 ] && [ ${#a} = 1 ]; then
      [ $((10 * (adr + ada))) -ge $((9 * dp)) ] || fail "$c:$p $s: AD $adr,$ada far below the $dp reads over it"
      n=$(samtools mpileup -Q 0 -q 0 -B --ff 0x704 -r "$c:$p-$p" d/$s.bam 2>/dev/null | cut -f5 |
        tr -d -c "$a${a,,}" | wc -c)
      [ "$ada" -le "$n" ] && [ "$ada" -ge $((n - 1)) ] || fail "$c:$p $s: AD alt $ada, $n reads with $a"
    fi
  done
done <pass.txt
echo "somarix_calls: ok"
