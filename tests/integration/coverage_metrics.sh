#!/usr/bin/env bash
# CoverageMetrics through the driver.
#   - a hand-written fixture (short fragments, mates that agree and disagree, mates
#     with one start, deletions under a mate's bases, N reference bases, quality and
#     mapping-quality bounds, two read groups of one sample) against a brute-force pysam
#     oracle of the per-locus table, byte for byte, for count types 0, 1 and 2;
#   - every other table rebuilt from the per-locus table by a second oracle (interval
#     and gene overlaps from a refGene fixture, with and without one count per
#     transcript) under the default, a log and a linear binning;
#   - a simulated two-sample BAM against samtools depth (total and per sample, -J
#     for --include_del, -s for --count_type 1);
#   - identical files at -t 1, -t 8 and 100-base steps, no temporary file left, the
#     omit options, the {sample, library} header and the refused command lines.
# Usage: coverage_metrics.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
lib=$src/tests/integration/lib
py=/usr/bin/python3  # the interpreter that has pysam
for tool in samtools "$py"; do command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }; done
"$py" -c 'import pysam' || { echo "missing pysam"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

# ------------------------------------------------------------------ fixture
"$py" - <<'PY' >ref.fa
import random
rng = random.Random(11)
c1 = [rng.choice("ACGT") for _ in range(400)]
c1[200:210] = "N" * 10           # no rows there unless --include_ref_N
c1[215] = "R"                    # any non-ACGT letter is skipped too
print(">c1"); print("".join(c1))
print(">c2"); print("".join(rng.choice("ACGT") for _ in range(150)))
PY
samtools faidx ref.fa
rgs='@RG\tID:g1\tSM:S1\tLB:L1|@RG\tID:g2\tSM:S2\tLB:L2|@RG\tID:g3\tSM:S1\tLB:L3|@RG\tID:g4\tSM:S3\tLB:L1'
"$py" "$lib/coverage_fixture.py" ref.fa "$rgs" >fx.sam <<'READS'
# name flag contig pos mapq cigar mpos isize rg bases quals
# an 80-base fragment read from both ends: both count only 31..110
sf 99 c1 31 60 100M 11 80 g1 ref I
sf 147 c1 11 60 100M 31 -80 g1 ref I
# overlapping mates that agree (101..110 shared), fragment 110
ov 99 c1 51 60 60M 101 110 g1 ref I
ov 147 c1 101 60 60M 51 -110 g1 ref I
# mates that disagree at 3 shared positions; the mate has a low-quality base there too
od 99 c1 121 60 60M 171 110 g2 ref I
od 147 c1 171 60 60M 121 -110 g2 ref:1=N,4=A,7=C q:25
# mates with one start
ss 99 c1 241 60 40M 241 40 g3 ref I
ss 147 c1 241 60 40M 241 -40 g3 ref:5=T I
# a deletion of the first mate under the second mate's bases
pd 99 c1 271 60 50M2D10M 321 110 g2 ref I
pd 147 c1 321 50 60M 271 -110 g2 ref I
# single reads: deletion, insertion and clips, IUPAC and N bases, no qualities
del 0 c1 261 60 20M3D20M 0 0 g4 ref I
ins 16 c1 181 40 5S20M2I20M3S 0 0 g1 ref:7=R,9=N ramp
noq 0 c1 191 60 30M 0 0 g2 ref *
# mapping qualities 0 and 255 count; duplicates, secondary and QC-failed reads do not
mq0 0 c1 301 0 30M 0 0 g1 ref ramp
mq255 16 c1 311 255 30M 0 0 g3 ref q:35
dup 1024 c1 301 60 30M 0 0 g1 ref I
sec 256 c1 301 60 30M 0 0 g1 ref I
qcf 512 c1 301 60 30M 0 0 g1 ref I
sup 2048 c1 351 60 30M 0 0 g2 ref I
c2a 0 c2 1 60 80M 0 0 g1 ref ramp
c2b 16 c2 51 60 100M 0 0 g4 ref:10=A,11=C,12=G I
READS
samtools sort -o fx.bam fx.sam 2>/dev/null
samtools index fx.bam
printf 'c1\t0\t180\nc1\t190\t400\nc2\t0\t150\n' >fx.bed
# genes: GA over c1:1-180 (2 transcripts, one non-coding and dropped), GB with 3
# transcripts in c1:191-400, GC with its exon in the gap 181-190 only, GD on a contig
# that no interval holds
"$py" - <<'PY' >genes.txt
rows = [
    ("NM_1", "c1", "+", 10, 150, 20, 140, 2, "10,100,", "60,150,", "GA", "cmpl", "cmpl"),
    ("NR_1", "c1", "+", 10, 150, 10, 10, 1, "10,", "150,", "GA", "none", "none"),
    ("NM_2", "c1", "-", 200, 390, 210, 380, 2, "200,300,", "250,390,", "GB", "cmpl", "cmpl"),
    ("NM_3", "c1", "-", 220, 390, 230, 380, 1, "220,", "390,", "GB", "cmpl", "incmpl"),
    ("NM_4", "c1", "-", 260, 300, 265, 295, 1, "260,", "300,", "GB", "cmpl", "cmpl"),
    ("NM_5", "c1", "+", 170, 195, 182, 188, 1, "182,", "188,", "GC", "cmpl", "cmpl"),
    ("NM_6", "c9", "+", 1, 50, 5, 45, 1, "1,", "50,", "GD", "cmpl", "cmpl"),
]
for i, r in enumerate(rows):
    frames = ",".join("0" for _ in range(r[7])) + ","
    print("\t".join(map(str, (i,) + r[:10] + (0,) + r[10:] + (frames,))))
PY

run() {  # name, driver and algorithm options... (output path last)
  local name=$1; shift
  mkdir -p "$(dirname "${@: -1}")"
  "$driver" "$@" 2>"$name.err" || { cat "$name.err" >&2; fail "driver run $name: $*"; }
}

# --- per-locus table against the pysam oracle, byte for byte
parts=(--partition sample --partition sample,library --partition readgroup)
for ct in 0 1 2; do
  run ct$ct -t 2 -r ref.fa -i fx.bam --interval fx.bed --algo CoverageMetrics "${parts[@]}" --count_type $ct \
    --print_base_counts --include_del ct$ct/depth
  "$py" "$lib/coverage_locus_oracle.py" fx.bam ref.fa --bed fx.bed "${parts[@]}" --count-type $ct --print-base-counts \
    --include-del >ct$ct.expected
  cmp ct$ct/depth ct$ct.expected || { diff ct$ct/depth ct$ct.expected | head -20; fail "per-locus table, count type $ct"; }
done
# duplicates and secondary reads pass with --read_flag_mask; unmapped and QC-failed ones never do
run pass -r ref.fa -i fx.bam --interval fx.bed --algo CoverageMetrics --read_flag_mask pass=all --print_base_counts pass/depth
"$py" "$lib/coverage_locus_oracle.py" fx.bam ref.fa --bed fx.bed --flag-mask 0x204 --print-base-counts >pass.expected
cmp pass/depth pass.expected || { diff pass/depth pass.expected | head; fail "per-locus table, --read_flag_mask pass=all"; }
[ "$(awk -F'\t' '$1 == "c1:305" {print $2 "/" $4}' pass/depth)" = 4/3 ] || fail "pass=all: $(grep '^c1:305' pass/depth)"
cmp -s ct0/depth ct1/depth && fail "count types 0 and 1 agree on overlapping mates"
cmp -s ct1/depth ct2/depth && fail "count types 1 and 2 agree on disagreeing mates"
# the 80-base fragment: nothing before 31 on c1 but the trimmed mate
[ "$(awk -F'\t' '$1 ~ /^c1:(30|31|50|51)$/ {print $1 "=" $2}' ct0/depth | tr '\n' ' ')" \
  = "c1:30=0 c1:31=2 c1:50=2 c1:51=3 " ] || fail "short fragment: $(awk -F'\t' '$1 ~ /^c1:(30|31|50|51)$/' ct0/depth)"
grep -q '^c1:20[1-9]	\|^c1:216	' ct0/depth && fail "rows at N reference bases"
bounds=(--min_base_qual 20 --max_base_qual 30 --min_map_qual 20 --max_map_qual 59)
for r in "bounds2:--count_type 2 --ignore_del_sites:--count-type 2 --ignore-del-sites" \
         "refn:--count_type 0 --include_ref_N:--count-type 0 --include-ref-n"; do
  IFS=: read -r name extra oracle_extra <<<"$r"
  # shellcheck disable=SC2086
  run "$name" -r ref.fa -i fx.bam --interval fx.bed --algo CoverageMetrics "${bounds[@]}" $extra --print_base_counts \
    "$name/depth"
  # shellcheck disable=SC2086
  "$py" "$lib/coverage_locus_oracle.py" fx.bam ref.fa --bed fx.bed --min-base-qual 20 --max-base-qual 30 \
    --min-map-qual 20 --max-map-qual 59 $oracle_extra --print-base-counts >"$name.expected"
  cmp "$name/depth" "$name.expected" || { diff "$name/depth" "$name.expected" | head; fail "per-locus table, $extra"; }
done
grep -q '^c1:201	' refn/depth && grep -q '^c1:216	' refn/depth || fail "--include_ref_N has no row at an N base"

# --- every other table from the per-locus one, with genes
for pt in "" --overlapping_transcript_count_multiple; do
  d=genes$pt
  run "g$pt" -r ref.fa -i fx.bam --interval fx.bed --algo CoverageMetrics --partition sample --partition library \
    --cov_thresh 2 --cov_thresh 1 --gene_list genes.txt $pt "$d/depth"
  mkdir -p "$d.expected"
  "$py" "$lib/coverage_tables_oracle.py" "$d/depth" fx.bam ref.fa "$d.expected" --bed fx.bed --partition sample \
    --partition library --cov-thresh 2 --cov-thresh 1 --gene-list genes.txt ${pt:+--per-transcript}
  for f in "$d.expected"/*; do cmp "$f" "$d/$(basename "$f")" || fail "table $(basename "$f")$pt"; done
  [ "$(ls "$d" | wc -l)" = $(( $(ls "$d.expected" | wc -l) + 1 )) ] || fail "extra files: $(ls "$d")"
done
cut -f1-3 genes/depth.sample_gene_summary | tr '\t\n' ', ' | grep -q '^Gene,total_coverage,average_coverage UNKNOWN,' \
  || fail "gene summary starts: $(head -2 genes/depth.sample_gene_summary)"
grep -q '^GC	0	0.00	0	0.00	1	1	1	0.0	0.0' genes/depth.sample_gene_summary || fail "a gene without intervals"
cmp -s genes/depth.sample_gene_summary genes--overlapping_transcript_count_multiple/depth.sample_gene_summary \
  && fail "one count per transcript changes nothing"

# --- the {sample, library} header with two read groups
samtools view -h fx.bam | grep -v 'ID:g3\|ID:g4\|RG:Z:g3\|RG:Z:g4' | samtools view -b -o two.bam - && samtools index two.bam
run hdr -r ref.fa -i two.bam --algo CoverageMetrics --partition library --partition sample --partition sample, --print_base_counts hdr/depth
[ "$(head -1 hdr/depth)" = "$(printf 'Locus\tTotal_Depth\tsample_Average_Depth\tlibrary_Average_Depth\tS1_Depth\tS1_base_counts\tS2_Depth\tS2_base_counts\tS1_lb_L1_Depth\tS1_lb_L1_base_counts\tS2_lb_L2_Depth\tS2_lb_L2_base_counts')" ] \
  || fail "header: $(head -1 hdr/depth)"

# --- a simulated two-sample BAM against samtools depth
bash "$src/scripts/data/make_bam.sh" sim 6000 3 --lengths 30000,20000,10000 >/dev/null
samtools view -h sim/reads.bam | "$py" -c '
import sys, zlib
for line in sys.stdin:
    if line.startswith("@RG"):
        print("@RG\tID:rgA\tSM:S1\tLB:L1\tPL:ILLUMINA\n@RG\tID:rgB\tSM:S2\tLB:L2\tPL:ILLUMINA")
        continue
    if line.startswith("@"):
        sys.stdout.write(line); continue
    f = line.rstrip("\n").split("\t")
    rg = "rgA" if zlib.crc32(f[0].encode()) % 2 else "rgB"
    print("\t".join(x if not x.startswith("RG:Z:") else "RG:Z:" + rg for x in f))
' | samtools view -b -o two_samples.bam - && samtools index two_samples.bam
printf 'chr1\t100\t9000\nchr1\t12000\t29990\nchr2\t0\t20000\nchr3\t5000\t5200\n' >t.bed
samtools view -b -r rgA -o s1.bam two_samples.bam && samtools index s1.bam
samtools view -b -r rgB -o s2.bam two_samples.bam && samtools index s2.bam
for mode in ":" "-J:--include_del" "-s:--count_type 1"; do
  sopt=${mode%%:*}; [ "$sopt" = "" ] && sopt=""
  dopt=${mode#*:}
  # shellcheck disable=SC2086
  run sim -t 8 -r sim/ref.fa -i two_samples.bam --interval t.bed --algo CoverageMetrics $dopt sim/depth
  # shellcheck disable=SC2086
  samtools depth -a $sopt -b t.bed two_samples.bam | awk '{print $1 ":" $2 "\t" $3}' >peer.txt
  tail -n +2 sim/depth | cut -f1,2 | cmp - peer.txt || fail "Total_Depth differs from samtools depth $sopt"
  for s in 1 2; do
    # shellcheck disable=SC2086
    samtools depth -a $sopt -b t.bed s$s.bam | awk '{print $1 ":" $2 "\t" $3}' >peer$s.txt
    tail -n +2 sim/depth | cut -f1,$((3 + s)) | cmp - peer$s.txt || fail "S$s depth differs from samtools depth $sopt"
  done
done
[ "$(head -1 sim/depth)" = "$(printf 'Locus\tTotal_Depth\tsample_Average_Depth\tS1_Depth\tS2_Depth')" ] || fail "sim header"
# A shard's rows beyond its memory share go through its temporary file, which the merge
# has the kernel copy into a file output; into a pipe it cannot, and copies by blocks.
run spill_file -t 8 -r sim/ref.fa -i two_samples.bam --interval t.bed --algo CoverageMetrics spill/depth
mkdir -p piped && (cd piped && "$driver" -t 8 -r ../sim/ref.fa -i ../two_samples.bam --interval ../t.bed \
  --algo CoverageMetrics - 2>../spill_pipe.err | cat >rows.txt) || fail "driver run to a pipe"
cmp spill/depth piped/rows.txt || fail "rows written to a pipe differ from those written to a file"
[ "$(awk -F'\t' 'NR > 1 && $4 > 0 && $5 > 0' sim/depth | wc -l)" -gt 10000 ] || fail "sim: too few covered positions"

# --- the tables of the simulated set under three binnings
for b in "default:" "log:--histogram_high 10000 --histogram_bin_count 20" \
         "linear:--histogram_scale linear --histogram_low 0 --histogram_high 60 --histogram_bin_count 25"; do
  name=${b%%:*}; opts=${b#*:}
  # shellcheck disable=SC2086
  run "bins_$name" -t 8 -r sim/ref.fa -i two_samples.bam --interval t.bed --algo CoverageMetrics --partition sample \
    --partition library --cov_thresh 10 --cov_thresh 20 --gene_list "$src/tests/data/coverage_genes.txt" $opts "b_$name/depth"
  oracle_opts=$(echo "$opts" | sed 's/--histogram_high/--high/; s/--histogram_bin_count/--bins/; s/--histogram_scale/--scale/; s/--histogram_low/--low/')
  mkdir -p "b_$name.expected"
  # shellcheck disable=SC2086
  "$py" "$lib/coverage_tables_oracle.py" "b_$name/depth" two_samples.bam sim/ref.fa "b_$name.expected" --bed t.bed \
    --partition sample --partition library --cov-thresh 10 --cov-thresh 20 --gene-list "$src/tests/data/coverage_genes.txt" \
    $oracle_opts
  for f in "b_$name.expected"/*; do cmp "$f" "b_$name/$(basename "$f")" || fail "$name binning: $(basename "$f")"; done
  [ "$(ls "b_$name" | wc -l)" = 15 ] || fail "$name binning: files $(ls "b_$name")"
done
grep -q 'gte_0	gte_1	gte_2	gte_3	gte_4	gte_5	gte_7	gte_10	gte_16' b_log/depth.sample_cumulative_coverage_counts \
  || fail "log bins: $(head -1 b_log/depth.sample_cumulative_coverage_counts)"

# --- however the genome is cut: the same files, nothing left behind
for r in "t1:-t 1" "t8:-t 8" "tp:-t 8 --traverse_param 10000/100"; do
  name=${r%%:*}
  # shellcheck disable=SC2086
  run "$name" ${r#*:} -r sim/ref.fa -i two_samples.bam --interval t.bed --algo CoverageMetrics --partition sample \
    --partition library --gene_list "$src/tests/data/coverage_genes.txt" --count_type 2 "cut_$name/depth"
done
for name in t8 tp; do
  for f in cut_t1/*; do cmp "$f" "cut_$name/$(basename "$f")" || fail "$name: $(basename "$f") differs from -t 1"; done
  [ "$(ls cut_$name | wc -l)" = "$(ls cut_t1 | wc -l)" ] || fail "$name: files $(ls cut_$name)"
done
[ "$(ls cut_t1 | wc -l)" = 15 ] || fail "files: $(ls cut_t1)"
# the shard parts go to the job directory when there is one, and are gone after the run
mkdir jobs
GALVORIN_TMPDIR=$tmp/jobs run jobdir -t 4 --traverse_param 10000/1000 -r sim/ref.fa -i two_samples.bam --interval t.bed \
  --algo CoverageMetrics --partition sample --partition library --gene_list "$src/tests/data/coverage_genes.txt" \
  --count_type 2 cut_job/depth
[ -z "$(ls -A jobs)" ] || fail "left in the job directory: $(ls -R jobs)"
for f in cut_t1/*; do cmp "$f" "cut_job/$(basename "$f")" || fail "job directory run: $(basename "$f") differs"; done
# without one they go beside the output under unique names, never over a user's file
mkdir -p mine && for n in 0 1 2 3; do echo keep >"mine/depth_$n"; done
run mine -t 4 --traverse_param 10000/1000 -r sim/ref.fa -i two_samples.bam --interval t.bed --algo CoverageMetrics mine/depth
for n in 0 1 2 3; do [ "$(cat "mine/depth_$n")" = keep ] || fail "mine/depth_$n overwritten"; done
[ "$(ls mine | tr '\n' ' ')" = "depth depth.sample_cumulative_coverage_counts depth.sample_cumulative_coverage_proportions depth.sample_interval_statistics depth.sample_interval_summary depth.sample_statistics depth.sample_summary depth_0 depth_1 depth_2 depth_3 " ] \
  || fail "left beside the output: $(ls mine)"

# --- omit options: the per-locus file is created empty, the others as asked
run omit -r ref.fa -i fx.bam --interval fx.bed --algo CoverageMetrics --omit_base_output --omit_locus_stat omit/depth
[ -e omit/depth ] && [ ! -s omit/depth ] || fail "--omit_base_output: depth not empty"
[ "$(ls omit | tr '\n' ' ')" = "depth depth.sample_interval_statistics depth.sample_interval_summary depth.sample_statistics depth.sample_summary " ] \
  || fail "omit files: $(ls omit)"
mkdir -p o2
cmp omit/depth.sample_summary <("$driver" -r ref.fa -i fx.bam --interval fx.bed --algo CoverageMetrics o2/depth 2>/dev/null && cat o2/depth.sample_summary) \
  || fail "--omit_base_output changes the summary"
run omit2 -r ref.fa -i fx.bam --algo CoverageMetrics --omit_sample_stat --omit_interval_stat omit2/depth
[ "$(ls omit2 | tr '\n' ' ')" = "depth depth.sample_cumulative_coverage_counts depth.sample_cumulative_coverage_proportions " ] \
  || fail "omit2 files: $(ls omit2)"

# --- refused command lines: status 1, the message, nothing left behind
mkdir bad
while IFS='|' read -r args message; do
  set +e
  # shellcheck disable=SC2086
  "$driver" -r ref.fa -i fx.bam --algo CoverageMetrics $args 2>bad.err
  st=$?
  set -e
  [ $st = 1 ] && grep -qF -- "$message" bad.err || fail "$args: status $st, $(cat bad.err)"
  [ -z "$(ls bad)" ] || fail "$args left $(ls bad)"
done <<'CASES'
--partition readgroup,sample bad/depth|CoverageMetrics: unsupported partition readgroup,sample, readgroup cannot combine with the others
--partition ,sample bad/depth|CoverageMetrics: unknown partition ,sample
--histogram_scale LOG bad/depth|CoverageMetrics: unknown histogram_scale LOG
--histogram_low -1 bad/depth|CoverageMetrics: histogram_low must be 0 or more, not -1
--histogram_high 1 --histogram_low 1 bad/depth|CoverageMetrics: histogram_high (1) must be above histogram_low (1) on the log scale
--histogram_bin_count 0 --histogram_scale linear bad/depth|CoverageMetrics: histogram_bin_count must be 1 or more, not 0
--gene_list bad/nothing.txt bad/depth|CoverageMetrics: failed to load bad/nothing.txt
--read_flag_mask drop=nonsense bad/depth|read_flag_mask: Invalid value "drop=nonsense"
|CoverageMetrics: missing output file
bad/depth bad/other|CoverageMetrics: extra argument after output
CASES
set +e; "$driver" -r ref.fa --algo CoverageMetrics bad/depth 2>bad.err; st=$?; set -e
[ $st = 1 ] && grep -qF 'CoverageMetrics: Missing bam input' bad.err || fail "no input: $st $(cat bad.err)"
"$driver" --help algo CoverageMetrics >help.txt 2>&1 || true
grep -qF -- '--algo CoverageMetrics [algo_options] depth' help.txt && grep -q -- '--cov_thresh' help.txt \
  && ! grep -q -- 'overlapping_transcript_count_multiple\|read_flag_mask' help.txt || fail "usage: $(cat help.txt)"
echo OK
