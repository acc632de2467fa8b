#!/usr/bin/env bash
# DEvuroderadu on a seeded tumor/normal pair (scripts/data/make_somatic_pair.py, 60 kb,
# seed 5: planted somatic SNVs, MNVs, indels and repeat indels at tumor fractions
# 0.05-0.4, dbSNP IDs, COSMIC and panel records): one ALT per record, every record
# with a FILTER value, bcftools and vcf-validator accept the output, the IDs equal those
# bcftools annotate gives from the dbSNP file, PASS records find every planted event at
# tumor fraction >= 0.2, the area table's ratios and entropy bounds recompute and its
# lines are in genome order, -t 1 = -t 8, and two shards + --merge give the unsharded
# records and, joined in shard order, the unsharded area table.
# Usage: devuroderadu_calls.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
for t in bwa samtools bcftools art_illumina vcf-validator; do
  command -v $t >/dev/null || { echo "SKIP: $t not installed"; exit 0; }
done
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

$py "$src/scripts/data/make_somatic_pair.py" d --length 60000 --seed 5 --threads 4 >gen.log 2>&1 || { cat gen.log; fail "data"; }
common=(--algo DEvuroderadu --tumor_sample TUMOR --normal_sample NORMAL -d d/dbsnp.vcf.gz --cosmic d/cosmic.vcf.gz
        --pon d/pon.vcf.gz)
run() {  # threads, output VCF, area file, driver and algorithm options...
  local t=$1 vcf=$2 area=$3
  shift 3
  "$driver" -t "$t" -r d/ref.fa -i d/tumor.bam -i d/normal.bam "$@" --area_info "$area" "$vcf" 2>"$vcf.err" \
    || { cat "$vcf.err"; fail "run -t $t $*"; }
}
run 8 t8.vcf.gz t8.area "${common[@]}"
run 1 t1.vcf.gz t1.area "${common[@]}"

# Header: the FILTER lines in order, tumor column first, no strand-bias lines by default.
h=$(bcftools view -h t8.vcf.gz)
filters=$(grep '^##FILTER' <<<"$h" | sed 's/^##FILTER=<ID=\([^,]*\),.*/\1/' | tr '\n' ' ')
want="PASS alt_allele_in_normal clustered_events germline_risk homologous_mapping_event multi_event_alt_allele_in_normal panel_of_normals str_contraction t_lod_fstar triallelic_site low_t_alt_frac "
[ "$filters" = "$want" ] || fail "FILTER lines: $filters"
! grep -q 'strand_artifact\|TLOD_FWD' <<<"$h" || fail "strand-bias lines without --filter_strand_bias"
[ "$(tail -1 <<<"$h" | cut -f10-)" = "$(printf 'TUMOR\tNORMAL')" ] || fail "columns: $(tail -1 <<<"$h")"
for id in DB ECNT HCNT MAX_ED MIN_ED NLOD PON TLOD; do
  grep -q "^##INFO=<ID=$id," <<<"$h" || fail "no INFO $id line"
done

# Records: validators, one ALT, FILTER set, ECNT/MIN_ED/MAX_ED consistent.
bcftools view t8.vcf.gz >/dev/null 2>bv.err || { cat bv.err; fail "bcftools view"; }
[ ! -s bv.err ] || { cat bv.err; fail "bcftools warnings"; }
vcf-validator t8.vcf.gz >vv.txt 2>&1 || true
[ ! -s vv.txt ] || { head vv.txt; fail "vcf-validator"; }
n=$(bcftools view -H t8.vcf.gz | wc -l)
[ "$n" -ge 20 ] || fail "only $n records"
bcftools query -f '%ALT\t%FILTER\t%INFO/ECNT\t%INFO/MIN_ED\t%INFO/MAX_ED\n' t8.vcf.gz | awk -F'\t' '
  $1 ~ /,/ { print "multi-ALT " $0; bad = 1 }
  $2 == "." || $2 == "" { print "no FILTER " $0; bad = 1 }
  $3 == 1 && ($4 != "." || $5 != ".") { print "one event with distances " $0; bad = 1 }
  $3 > 1 && ($4 == "." || $4 > $5) { print "distances " $0; bad = 1 }
  $3 > 1 && $5 > 2 && $2 !~ /clustered_events/ { print "no clustered_events " $0; bad = 1 }
  END { exit bad }' || fail "record checks"

# dbSNP IDs: the ones bcftools annotate gives from the same file.
bcftools annotate -x ID t8.vcf.gz -Oz -o noid.vcf.gz && bcftools index -t noid.vcf.gz
bcftools annotate -a d/dbsnp.vcf.gz -c ID noid.vcf.gz -Oz -o peer.vcf.gz
cmp -s <(bcftools query -f '%POS %REF %ALT %ID\n' peer.vcf.gz) <(bcftools query -f '%POS %REF %ALT %ID\n' t8.vcf.gz) \
  || fail "IDs differ from bcftools annotate"
[ "$(bcftools view -H -i 'INFO/DB=1' t8.vcf.gz | wc -l)" -ge 1 ] || fail "no dbSNP record flagged DB"
[ "$(bcftools view -H -i 'INFO/DB=1 && ID="."' t8.vcf.gz | wc -l)" -eq 0 ] || fail "DB without an ID"

# Calls against the planted list: every event at fraction >= 0.2 among all records, and
# among the PASS records all but those the filters exist for (a three-base MNV is three
# records of one region, homologous_mapping_event; a repeat contraction by one unit,
# str_contraction): a regression floor of 17/19.
$py "$src/scripts/compare/score_somatic_calls.py" t8.vcf.gz d/ref.fa d/truth.vcf.gz --min-taf 0.2 --min-recall 1.0 --max-false 3 \
  >score_all.txt 2>&1 || { cat score_all.txt; fail "recall of all records"; }
bcftools view -f PASS t8.vcf.gz -Oz -o pass.vcf.gz
$py "$src/scripts/compare/score_somatic_calls.py" pass.vcf.gz d/ref.fa d/truth.vcf.gz --min-taf 0.2 --min-recall 0.89 \
  >score.txt 2>&1 || { cat score.txt; fail "PASS recall"; }
cat score.txt
grep '^missed' score.txt | while read -r _ site cls taf; do
  pos=${site#*:}
  f=$(bcftools query -r "chr1:$pos" -f '%FILTER\n' t8.vcf.gz | head -1)
  case "$cls:$f" in
    MNV:*homologous_mapping_event* | STR:*str_contraction*) ;;
    *) fail "PASS record missing at $site ($cls, FILTER $f)" ;;
  esac
done
echo "FILTER values:"
bcftools query -f '%FILTER\n' t8.vcf.gz | tr ';' '\n' | sort | uniq -c

# Area table: header, ratios recomputed, entropy within [0, ln(total)], genome order.
head -1 t8.area | cmp -s - <(printf '#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\tentropy\thap_cnt\tphase_span\n') \
  || fail "area header"
[ "$(wc -l <t8.area)" -ge 10 ] || fail "few area lines"
tail -n +2 t8.area | awk -F'\t' '
  NF != 11 { print "fields " $0; bad = 1 }
  $4 <= 0 || $5 + $6 > $4 { print "counts " $0; bad = 1 }
  sprintf("%f", $5 / $4) != $7 || sprintf("%f", $6 / $4) != $8 { print "ratios " $0; bad = 1 }
  $9 < 0 || $9 > log($4) + 1e-6 { print "entropy " $0; bad = 1 }
  $2 > $3 || $2 < last { print "order " $0; bad = 1 }
  { last = $2 }
  END { exit bad }' || fail "area lines"

# Threads and shards.
cmp -s <(bcftools view -H t1.vcf.gz) <(bcftools view -H t8.vcf.gz) || fail "-t 1 and -t 8 records differ"
cmp -s t1.area t8.area || fail "-t 1 and -t 8 area tables differ"
run 4 p1.vcf.gz p1.area --shard chr1:1-30000 "${common[@]}" --bam_output p1.bam
run 4 p2.vcf.gz p2.area --shard chr1:30001-60000 "${common[@]}" --bam_output p2.bam
run 4 whole.vcf.gz whole.area "${common[@]}" --bam_output whole.bam
samtools quickcheck whole.bam || fail "haplotype BAM"
cmp -s <(samtools view p1.bam; samtools view p2.bam) <(samtools view whole.bam) \
  || fail "shards' haplotype records differ from the unsharded run"
"$driver" --algo DEvuroderadu --merge merged.vcf.gz p1.vcf.gz p2.vcf.gz 2>/dev/null || fail "merge"
cmp -s <(bcftools view -H merged.vcf.gz) <(bcftools view -H t8.vcf.gz) || fail "merged shards differ"
cmp -s <(cat p1.area; tail -n +2 p2.area) t8.area || fail "joined shard area tables differ"
# A shard without an active region makes no area or haplotype BAM part: with the reads
# of chr1's first 12 kb alone, the later shards make none, and the first shards' lines
# and records stay as they were.
. "$src/tests/integration/lib/shard_files.sh"
if can_trace; then
  for s in tumor normal; do samtools view -b -o d/$s.part.bam d/$s.bam chr1:1-12000 && samtools index d/$s.part.bam; done
  for n in all part; do
    in=(-i d/tumor.bam -i d/normal.bam)
    [ $n = all ] || in=(-i d/tumor.part.bam -i d/normal.part.bam)
    traced $n.trace "$driver" -t 8 --traverse_param 5000/500 -r d/ref.fa "${in[@]}" "${common[@]}" \
      --bam_output ps.$n.bam --area_info ps.$n.area ps.$n.vcf.gz 2>ps.err || { cat ps.err; fail "traced run ($n)"; }
  done
  for part in ps.%s.bam_ ps.%s.area_; do
    all=$(files_created all.trace "$(printf $part all)") some=$(files_created part.trace "$(printf $part part)")
    [ "$some" -gt 0 ] && [ "$some" -lt $((all / 2)) ] || fail "$part parts: $some for 12 kb of reads, $all for all"
  done
  awk '$1 == "chr1" && $3 < 6000' ps.all.area >first.area
  [ -s first.area ] || fail "no area lines in the first shard"
  cmp -s <(awk '$1 == "chr1" && $3 < 6000' ps.part.area) first.area || fail "area lines of the first shard differ"
  cmp -s <(samtools view ps.part.bam chr1:1-6000) <(samtools view ps.all.bam chr1:1-6000) ||
    fail "haplotype records of the first shard differ"
else
  echo "note: strace cannot trace here; the area and haplotype BAM parts are not checked"
fi

# Strand-bias switch: bit 0 of the value.
run 8 sb2.vcf.gz sb2.area "${common[@]}" --filter_strand_bias 2
! bcftools view -h sb2.vcf.gz | grep -q strand_artifact || fail "--filter_strand_bias 2 turned the filter on"
run 8 sb3.vcf.gz sb3.area "${common[@]}" --filter_strand_bias 3
bcftools view -h sb3.vcf.gz | grep -q '^##FILTER=<ID=strand_artifact' || fail "--filter_strand_bias 3 left it off"
[ "$(bcftools view -H -i 'INFO/TUMOR_SB_POWER_FWD>=0' sb3.vcf.gz | wc -l)" -ge 1 ] || fail "no strand-bias values"

# Clustered-read-position switch: its FILTER line and the read-position values of the
# tumor's alternate reads. The per-sample rank sums are never on by default.
run 8 pir.vcf.gz pir.area "${common[@]}" --filter_clustered_read_position 1
bcftools view -h pir.vcf.gz | grep -q '^##FILTER=<ID=clustered_read_position' || fail "no clustered_read_position line"
[ "$(bcftools view -H -i 'INFO/MEDIAN_LEFT_OFFSET>=0 && INFO/MAD_RIGHT_OFFSET>=0' pir.vcf.gz | wc -l)" -ge 20 ] \
  || fail "few records with read positions"
! bcftools view -h t8.vcf.gz | grep -q 'MEDIAN_LEFT_OFFSET\|RankSumPS\|NBQPS' || fail "off-by-default keys in the header"
[ "$(bcftools view -H -i 'FMT/QSS[0:1]>0 && FMT/ALT_F1R2[0]+FMT/ALT_F2R1[0]>0' t8.vcf.gz | wc -l)" -ge 20 ] \
  || fail "few records with tumor QSS and orientation counts"

# dbgloc flag 64: the three passes' "At locus" / "Locus" lines equal an independent pysam
# model (lib/devuroderadu_locus_oracle.py) over two 2 kb stretches with planted events.
for reg in 2001-4000 14001-16000; do
  dbgloc="chr1:$reg#64" "$driver" -t 2 -r d/ref.fa -i d/tumor.bam -i d/normal.bam "${common[@]}" dbg.vcf.gz \
    2>dbg.err || { cat dbg.err; fail "dbgloc run"; }
  grep -E '^(At locus|Locus)' dbg.err >ours.txt || true
  [ -s ours.txt ] || fail "no locus lines for $reg"
  grep -q 'is active after check normal' ours.txt || fail "no locus passed the normal gate in $reg"
  $py "$src/tests/integration/lib/devuroderadu_locus_oracle.py" d/ref.fa d/tumor.bam d/normal.bam chr1 \
    ${reg%-*} ${reg#*-} ours.txt || fail "locus lines of $reg differ from the model"
done

# dbgloc flag 0x100: the per-event listing of a region with a planted event.
dbgloc="chr1:3990-4010#256" "$driver" -t 2 -r d/ref.fa -i d/tumor.bam -i d/normal.bam "${common[@]}" ev.vcf.gz \
  2>ev.err || { cat ev.err; fail "dbgloc 0x100 run"; }
for line in "Events at loc" "Calculated allelic fraction :" "Calculated tumorGLs :" "Calculated normalGLs :" \
  "NORMAL_LOD_THRESHOLD" "dbsnp f cosmic t germlineAtRisk f" "numPass 1 call_alt_idx 0" \
  "annotation read likelihoods per allele" "ANN R" "normalRefCnt=" "AD alt for TUMOR : R" "QSS alt : "; do
  grep -q "^$line" ev.err || fail "no '$line' line under dbgloc 0x100"
done

# A failed write of the area table fails the run and leaves no output.
if "$driver" -t 2 -r d/ref.fa -i d/tumor.bam -i d/normal.bam "${common[@]}" --area_info /dev/full full.vcf.gz \
  2>full.err; then
  fail "a run whose area table could not be written reported success"
fi
grep -q 'DEvuroderadu: Failed to close file /dev/full: No space left on device' full.err || { cat full.err; fail "close error"; }
[ ! -e full.vcf.gz ] || fail "output left after a failed run"
echo "OK"
