#!/usr/bin/env bash
# The SV engine end to end in syn_mode (_SVCall: VAva embedded, then DetectSVs) on the
# seeded set of scripts/data/make_sv_dataset.py, with coverage files packed from
# `samtools depth -a` (scripts/data/make_bpu.py): the header byte for byte (tumor then normal
# column; one column tumor-only), bcftools reads the file, every planted DEL, DUP and INV
# is called at both ends within 20 bases and nothing else (scripts/compare/score_sv_calls.py),
# -t 1 = -t 8 byte for byte, the debug echo, nothing left behind with or without a job
# directory, also when a stage fails on a damaged coverage file, and the refusals. Also
# the default mode, with read-pair clustering and without it (pairend_mode 0): BND pairs
# and INS (scripts/compare/score_bnd_calls.py), also from one BAM holding both read groups.
# Usage: sv_detect.sh <driver> <build-dir>
set -euo pipefail
build=$(readlink -f "$2")
tool=$build/tests/testdriver
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
py=/usr/bin/python3; [ -x $py ] || py=python3
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
$py "$src/scripts/data/make_sv_dataset.py" data --seed 17 --threads 4 >/dev/null
mkdir cov
for s in tumor normal; do
  samtools depth -a data/$s.bam | $py "$src/scripts/data/make_bpu.py" cov/$s || fail "make_bpu $s"
done
in=(-r data/ref.fa -i data/tumor.bam -i data/normal.bam)
# svcall OUTPUT DRIVER-OPTIONS... -- ALGO-OPTIONS...
svcall() {
  local out=$1 drv=(); shift
  while [ "$1" != -- ]; do drv+=("$1"); shift; done
  shift
  "$tool" "${drv[@]}" "${in[@]}" --algo _SVCall --tumor_sample TUMOR --syn_mode "$@" "$out"
}
pair=(--normal_sample NORMAL --coverage_prefix cov/tumor --coverage_prefix cov/normal)

mkdir run8 run1
svcall run8/sv.vcf.gz -t 8 -- "${pair[@]}" 2>err8.txt || { cat err8.txt >&2; fail "-t 8"; }
svcall run1/sv.vcf.gz -t 1 -- "${pair[@]}" 2>err1.txt || { cat err1.txt >&2; fail "-t 1"; }
cmp -s run8/sv.vcf.gz run1/sv.vcf.gz || fail "-t 1 and -t 8 differ"
[ "$(ls -A run8 | tr '\n' ' ')" = "sv.vcf.gz sv.vcf.gz.tbi " ] || fail "files beside the output: $(ls -A run8)"
grep -qx "SV detections with DEL INV DUP " err8.txt || fail "no type line"

header() {
  cat <<'EOF'
##fileformat=VCFv4.1
##INFO=<ID=CIPOS,Number=2,Type=Integer,Description="Confidence interval around POS for imprecise variants">
##INFO=<ID=CIEND,Number=2,Type=Integer,Description="Confidence interval around END for imprecise variants">
##INFO=<ID=END,Number=1,Type=Integer,Description="End position of the variant described in this record">
##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description="Imprecise structural variation">
##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type of structural variant">
##INFO=<ID=SVLEN,Number=.,Type=Integer,Description="Difference in length between REF and ALT alleles">
##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description="Somatic mutation in primary">
##INFO=<ID=VAF,Number=1,Type=Float,Description="Variant Allele Frequency">
##INFO=<ID=DPR,Number=1,Type=Float,Description="Avg Depth in Region (+/- 1bp)">
##INFO=<ID=MATEID,Number=1,Type=String,Description="Breakend mate">
##INFO=<ID=CHR2,Number=1,Type=String,Description="Contig of the other end of a junction between two contigs">
##INFO=<ID=POS2,Number=1,Type=Integer,Description="Position of the other end of a junction between two contigs">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Read counts of the reference and the alternate allele">
##FILTER=<ID=q30,Description="Quality below 30">
##ALT=<ID=INV,Description="Inversion">
##ALT=<ID=DUP,Description="Duplication">
##ALT=<ID=DEL,Description="Deletion">
##ALT=<ID=INS,Description="Insertion">
##ALT=<ID=FUS,Description="Junction between two contigs">
##ALT=<ID=BND,Description="Breakend">
EOF
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s\n' "$1"
}
cmp -s <(zcat run8/sv.vcf.gz | grep '^#') <(header $'TUMOR\tNORMAL') || fail "header differs"
bcftools view run8/sv.vcf.gz >/dev/null 2>bcf.err || { cat bcf.err >&2; fail "bcftools cannot read the SV file"; }
! grep -v -e "FORMAT 'AD'" -e "FILTER 'q[0-9]*'" bcf.err | grep -c . >/dev/null || { cat bcf.err >&2; fail "bcftools warnings"; }
$py "$src/scripts/compare/score_sv_calls.py" data/truth.tsv run8/sv.vcf.gz --floor DEL=5,DUP=5,INV=5 --max-extra 0 >score.txt ||
  { cat score.txt >&2; fail "planted events"; }
# Every line an imprecise record with its empty tumor and normal columns.
[ "$(zcat run8/sv.vcf.gz | grep -v '^#' | awk -F'\t' 'NF != 11 || $9 != "GT" || $10 != "./." || $11 != "./."' | wc -l)" = 0 ] ||
  fail "record columns"

# Tumor only: one sample column, every planted event still called.
mkdir only
"$tool" -t 4 -r data/ref.fa -i data/tumor.bam --algo _SVCall --tumor_sample TUMOR --syn_mode only/sv.vcf 2>e.txt ||
  { cat e.txt >&2; fail "tumor only"; }
cmp -s <(grep '^#' only/sv.vcf) <(header TUMOR) || fail "tumor-only header differs"
[ "$(grep -v '^#' only/sv.vcf | awk -F'\t' 'NF != 10 || $10 != "./."' | wc -l)" = 0 ] || fail "tumor-only columns"
# (Without the normal's reads a few breakpoints move by a base.)
$py "$src/scripts/compare/score_sv_calls.py" data/truth.tsv only/sv.vcf --floor DEL=5,DUP=5,INV=5 --max-extra 0 >score.txt ||
  { cat score.txt >&2; fail "tumor-only calls"; }

# Debug mode: the echoes, the counts and the SV counter.
svcall dbg.vcf -t 2 -- "${pair[@]}" --sv_debug 2>dbg.txt || { cat dbg.txt >&2; fail "debug run"; }
for want in "Input params: " $'\tminReadPairSupport=10' $'\tNormal sample=NORMAL' "Final params: " \
  "With MapQ threshold -1, there are " "After BND pairng: Current mem: " "Identified 15 SVs"; do
  grep -qF -- "$want" dbg.txt || { cat dbg.txt >&2; fail "debug output lacks \"$want\""; }
done
cmp -s dbg.vcf <(zcat run8/sv.vcf.gz) || fail "debug mode changed the calls"

# A job directory: nothing left in it; a stage that fails (a coverage "file" that is a
# directory) leaves nothing anywhere, with or without one.
mkdir jobs tmprun
svcall tmprun/sv.vcf.gz -t 8 --temp_dir jobs -- "${pair[@]}" 2>e.txt || { cat e.txt >&2; fail "--temp_dir"; }
cmp -s tmprun/sv.vcf.gz run8/sv.vcf.gz || fail "--temp_dir changed the output"
[ -z "$(ls -A jobs)" ] || fail "left in the job directory: $(ls -A jobs)"
mkdir -p damaged/t_chr2.bpu failed
for job in "--temp_dir jobs" ""; do
  # shellcheck disable=SC2086
  if svcall failed/sv.vcf.gz -t 8 $job -- --normal_sample NORMAL --coverage_prefix damaged/t \
    --coverage_prefix cov/normal 2>e.txt; then fail "a damaged coverage file was accepted ($job)"; fi
  grep -qF "Failed to read coverage file damaged/t_chr2.bpu" e.txt || { cat e.txt >&2; fail "message ($job)"; }
  [ -z "$(find failed jobs -mindepth 1)" ] || fail "left after a failing run ($job): $(find failed jobs -mindepth 1)"
  [ "$(ls -A damaged)" = t_chr2.bpu ] || fail "left beside the coverage files: $(ls -A damaged)"
done

# Default mode without pair-end mode: breakend pairs (both reciprocal translocations,
# and the other planted junctions as BND) and insertions written directly; every BND has
# its mate, -t 1 = -t 8 byte for byte.
mkdir def8 def1
for t in 8 1; do
  "$tool" -t $t "${in[@]}" --algo _SVCall --tumor_sample TUMOR --normal_sample NORMAL --pairend_mode 0 \
    def$t/sv.vcf.gz 2>errd$t.txt || { cat errd$t.txt >&2; fail "default mode -t $t"; }
done
cmp -s def8/sv.vcf.gz def1/sv.vcf.gz || fail "default mode: -t 1 and -t 8 differ"
grep -qx "SV detections with FUS " errd8.txt || fail "default mode: no type line"
bcftools view def8/sv.vcf.gz >/dev/null 2>bcf.txt || { cat bcf.txt >&2; fail "bcftools cannot read the BND file"; }
[ ! -s bcf.txt ] || { cat bcf.txt >&2; fail "bcftools warns on the BND file"; }
$py "$src/scripts/compare/score_bnd_calls.py" data/truth.tsv data/breakpoints.tsv def8/sv.vcf.gz --floor TRA=2,INS=6 \
  --max-extra 0 >score_def.txt || { cat score_def.txt >&2; fail "default mode calls"; }
[ "$(ls -A def8 | tr '\n' ' ')" = "sv.vcf.gz sv.vcf.gz.tbi " ] || fail "default mode: files beside the output: $(ls -A def8)"

# The default mode: read pairs counted into the breakend and insertion pairs. Every
# planted junction is a BND pair with its read pairs; only the insertions long enough
# to leave reads with unmapped mates on both sides have the read-pair support asked for.
# The same calls from one BAM holding both read groups, and at -t 1.
samtools merge -f -o one.bam data/tumor.bam data/normal.bam && samtools index one.bam || fail "samtools merge"
mkdir pe8 pe1 one
"$tool" -t 8 "${in[@]}" --algo _SVCall --tumor_sample TUMOR --normal_sample NORMAL pe8/sv.vcf.gz 2>erp8.txt ||
  { cat erp8.txt >&2; fail "pair-end mode -t 8"; }
"$tool" -t 1 "${in[@]}" --algo _SVCall --tumor_sample TUMOR --normal_sample NORMAL pe1/sv.vcf.gz 2>erp1.txt ||
  { cat erp1.txt >&2; fail "pair-end mode -t 1"; }
"$tool" -t 8 -r data/ref.fa -i one.bam --algo _SVCall --tumor_sample TUMOR --normal_sample NORMAL one/sv.vcf.gz \
  2>erpo.txt || { cat erpo.txt >&2; fail "pair-end mode, one BAM"; }
cmp -s pe8/sv.vcf.gz pe1/sv.vcf.gz || fail "pair-end mode: -t 1 and -t 8 differ"
cmp -s <(zcat pe8/sv.vcf.gz) <(zcat one/sv.vcf.gz) || fail "pair-end mode: one BAM differs from two"
grep -q "VAva 3rd stage: progress 100%" erp8.txt || { cat erp8.txt >&2; fail "no read-pair progress line"; }
bcftools view pe8/sv.vcf.gz >/dev/null 2>bcf.txt || { cat bcf.txt >&2; fail "bcftools cannot read the pair-end file"; }
[ ! -s bcf.txt ] || { cat bcf.txt >&2; fail "bcftools warns on the pair-end file"; }
$py "$src/scripts/compare/score_bnd_calls.py" data/truth.tsv data/breakpoints.tsv pe8/sv.vcf.gz --floor TRA=2,INS=2 \
  --max-extra 0 >score_pe.txt || { cat score_pe.txt >&2; fail "pair-end mode calls"; }
[ "$(ls -A pe8 | tr '\n' ' ')" = "sv.vcf.gz sv.vcf.gz.tbi " ] || fail "pair-end mode: files beside the output: $(ls -A pe8)"

# Realignment with bwa (scripts/data/sv_align_bwa.sh) against a reference in a directory
# named "ref dir;1": the clips of the translocation ends (FUS enabled in syn_mode; the
# pairing stage leaves them to read-pair clustering, which syn_mode skips) come back
# as imprecise FUS records, one per end; the other calls are those without the
# aligner; no realignment file is left in the job directory; -t 1 = -t 8.
mkdir "ref dir;1" ra8 ra1 rajobs
cp data/ref.fa* "ref dir;1/"
for t in 8 1; do
  "$tool" -t $t -r "ref dir;1/ref.fa" -i data/tumor.bam -i data/normal.bam --temp_dir rajobs --algo _SVCall \
    --tumor_sample TUMOR --normal_sample NORMAL --syn_mode --svtype DEL,INV,DUP,FUS \
    --sv_map_cmd "$src/scripts/data/sv_align_bwa.sh" ra$t/sv.vcf.gz 2>era$t.txt || { cat era$t.txt >&2; fail "realignment -t $t"; }
done
cmp -s ra8/sv.vcf.gz ra1/sv.vcf.gz || fail "realignment: -t 1 and -t 8 differ"
[ -z "$(ls -A rajobs)" ] || fail "left in the job directory after realignment: $(ls -A rajobs)"
[ "$(zcat ra8/sv.vcf.gz | grep -c $'\t<FUS>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=FUS;')" = 4 ] ||
  { zcat ra8/sv.vcf.gz >&2; fail "realignment: not one FUS record per translocation end"; }
cmp -s <(zcat ra8/sv.vcf.gz | grep -v '^#' | grep -v $'\t<FUS>\t') <(zcat run8/sv.vcf.gz | grep -v '^#') ||
  fail "realignment changed the other calls"

# A deletion with one end in a segmental duplicate (make_sv_dataset.py --segdups): only
# realignment places it. syn_mode: an imprecise DEL, all planted events called and
# nothing else; the default mode: an imprecise record from the unique end's clip (its
# copy lies on chr1, so FUS) that is not there without the aligner; -t 1 = -t 8.
$py "$src/scripts/data/make_sv_dataset.py" sd --seed 17 --segdups --threads 4 >/dev/null
sdcall() {
  "$tool" -t "$1" -r sd/ref.fa -i sd/tumor.bam -i sd/normal.bam --algo _SVCall --tumor_sample TUMOR \
    --normal_sample NORMAL "${@:3}" "$2" 2>esd.txt || { cat esd.txt >&2; fail "segmental duplicate: ${*:3}"; }
}
sdcall 8 sd/syn.vcf.gz --syn_mode --sv_map_cmd "$src/scripts/data/sv_align_bwa.sh"
$py "$src/scripts/compare/score_sv_calls.py" sd/truth.tsv sd/syn.vcf.gz --floor DEL=6,DUP=5,INV=5 --max-extra 0 >score.txt ||
  { cat score.txt >&2; fail "segmental duplicate, syn_mode"; }
sdcall 8 sd/pe8.vcf.gz --sv_map_cmd "$src/scripts/data/sv_align_bwa.sh"
sdcall 1 sd/pe1.vcf.gz --sv_map_cmd "$src/scripts/data/sv_align_bwa.sh"
sdcall 8 sd/none.vcf.gz
cmp -s sd/pe8.vcf.gz sd/pe1.vcf.gz || fail "segmental duplicate: -t 1 and -t 8 differ"
imprecise() { zcat "$1" | grep -v '^#' | grep -c ';IMPRECISE;' || true; }
[ "$(imprecise sd/pe8.vcf.gz)" -ge 1 ] && [ "$(imprecise sd/none.vcf.gz)" = 0 ] ||
  fail "segmental duplicate: no imprecise record in the default mode"
bcftools view sd/pe8.vcf.gz >/dev/null 2>bcf.txt && [ ! -s bcf.txt ] || { cat bcf.txt >&2; fail "bcftools, realigned"; }
[ "$(ls -A sd | grep -c -e '\.fq$' -e '\.sam$' -e unsorted -e realign)" = 0 ] || fail "realignment files left: $(ls -A sd)"

# Refusals: a clear message, a non-zero exit and no output.
expect() {
  local want=$1; shift
  if "$tool" "$@" >/dev/null 2>e.txt; then fail "accepted: $*"; fi
  grep -qF -- "$want" e.txt || { cat e.txt >&2; fail "expected \"$want\""; }
  [ -z "$(ls -A failed)" ] || fail "output left after: $*"
}
expect "_SVCall: sv_map_cmd: Aligner command has an unclosed quote" "${in[@]}" --algo _SVCall --tumor_sample TUMOR \
  --syn_mode --sv_map_cmd "bwa 'mem" failed/x.vcf
# An aligner that fails fails the run, naming itself, and leaves nothing behind.
expect 'Aligner "false" exited with status 1' "${in[@]}" --algo _SVCall --tumor_sample TUMOR --normal_sample NORMAL \
  --syn_mode --sv_map_cmd false failed/x.vcf
expect "_SVCall: unmatched sample name" "${in[@]}" --algo _SVCall --tumor_sample TUMOR --syn_mode failed/x.vcf
echo "sv_detect: ok"
