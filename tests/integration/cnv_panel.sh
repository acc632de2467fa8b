#!/usr/bin/env bash
# CNV panel of normals end to end: twelve normals simulated by art_illumina and aligned
# with bwa mem (scripts/data/make_cnv_data.sh) give pon.h5 with --create_pon; h5dump -H
# lists exactly the 18 datasets, and an h5py + numpy oracle redoes the column
# division, both filters, the decomposition, the tangent file and the variances from
# pon.h5.targetWeights; the panel built again from that matrix with --coverage (and
# with -t 1) is the same file to h5diff; --pon --dump_pon writes the creation dumps
# byte for byte, also from a copy h5py wrote; counting against the panel's targets
# gives the same matrix; a matrix with one sample waving along a contig gets that
# sample flagged with the oracle's line and left out of the panel; --no_qc writes no
# quality-control file; a file that is not HDF5 given to --pon, two BAM samples and a
# two-sample matrix end the run with their messages and a non-zero status.
# Usage: cnv_panel.sh <driver> <build-dir>
set -euo pipefail
driver=$(readlink -f "$1")
build=$(readlink -f "$2")
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
oracle="/usr/bin/python3 $src/tests/algo/cnv/panel_oracle.py"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

data=$build/cnv_panel_data
bash "$src/scripts/data/make_cnv_data.sh" "$data" 12 2 17 200000 450 >/dev/null 2>&1
cd "$tmp"
bams=()
for k in $(seq 1 12); do bams+=(-i "$data/N$k.bam"); done
run() { "$driver" "$@" 2>log.txt || { cat log.txt >&2; fail "driver $*"; }; }

run -r "$data/ref.fa" "${bams[@]}" --algo CNV --target "$data/t.bed" --debug 1 --create_pon pon.h5
for f in pon.h5 pon.h5.targetWeights pon.h5.tn.tsv pon.h5.betaHats.txt pon.h5.preTangent.txt pon.h5.QC.tn.tsv \
  pon.h5.QC.logNorm.txt pon.h5.QC.norm.txt pon.h5_inverse.txt pon.h5.QC_targetVar.txt; do
  [ -s "$f" ] || fail "no $f"
done
grep -qx "Saving panel of normals to pon.h5." log.txt || fail "no saving line"
grep -qx "Starting QC with 12 eigen-samples." log.txt || fail "QC eigen-samples line"
grep -q "is suspicious" log.txt && fail "a flat normal was flagged: $(grep "is suspicious" log.txt)"

datasets=$(h5dump -H pon.h5 | grep -c 'DATASET "')
[ "$datasets" -eq 18 ] || fail "h5dump lists $datasets datasets"
h5dump -d /version/values pon.h5 | grep -q '(0): 6$' || fail "version: $(h5dump -d /version/values pon.h5)"
out=$($oracle pon pon.h5) || fail "oracle: $out"

# The same normals as a read-count matrix, and on one thread: the same panel.
run -r "$data/ref.fa" --algo CNV --coverage pon.h5.targetWeights --create_pon cov.h5
h5diff pon.h5 cov.h5 >/dev/null || fail "the panel from --coverage differs: $(h5diff pon.h5 cov.h5 | head -5)"
run -t 1 -r "$data/ref.fa" "${bams[@]}" --algo CNV --target "$data/t.bed" --create_pon t1.h5
h5diff pon.h5 t1.h5 >/dev/null || fail "-t 1 gives another panel"

# The loaded panel's dump equals the created one's; its targets count as before.
run -r "$data/ref.fa" "${bams[@]}" --algo CNV --pon pon.h5 --dump_pon --create_coverage again.tsv
for f in pon.h5_*.txt; do cmp "$f" "again.tsv.pon${f#pon.h5}" || fail "dump ${f#pon.h5_} differs"; done
cmp pon.h5.targetWeights again.tsv || fail "counts over the panel's targets differ"
$oracle without pon.h5 none py.h5 || fail "h5py copy"
run -r "$data/ref.fa" --algo CNV --coverage pon.h5.targetWeights --pon py.h5 --dump_pon --create_coverage py.tsv
for f in pon.h5_*.txt; do cmp "$f" "py.tsv.pon${f#pon.h5}" || fail "dump of the h5py copy: ${f#pon.h5_} differs"; done

# One normal waves along chr2 (and lacks a few chr3 targets, so the filters keep it out
# of the decomposition and the projection cannot absorb the wave).
$oracle wavy wavy.tsv 79
$oracle suspicious wavy.tsv >expected.txt
[ "$(wc -l <expected.txt)" -eq 1 ] || fail "the oracle flags $(wc -l <expected.txt) samples"
run -r "$data/ref.fa" --algo CNV --coverage wavy.tsv --create_pon --debug 1 wavy.h5
grep -Fxf expected.txt log.txt >/dev/null || fail "expected $(cat expected.txt); got $(grep "is suspicious" log.txt)"
grep -qx "1 sample columns are removed." log.txt || fail "removal line"
out=$($oracle pon wavy.h5) || fail "oracle on the wavy panel: $out"
/usr/bin/python3 -c "
import h5py, sys
names = [x.decode() for x in h5py.File('wavy.h5', 'r')['fnt_control_matrix/axis0'][()]]
sys.exit(0 if len(names) == 11 and 'N7' not in names else 1)" || fail "N7 is still in the panel"

run -r "$data/ref.fa" --algo CNV --coverage wavy.tsv --create_pon --no_qc --debug 1 noqc.h5
ls noqc.h5.QC* >/dev/null 2>&1 && fail "--no_qc wrote quality-control files"
grep -q "is suspicious" log.txt && fail "--no_qc flagged a sample"

refused() {  # expected-line... -- driver arguments
  local lines=()
  while [ "$1" != -- ]; do lines+=("$1"); shift; done
  shift
  if "$driver" "$@" 2>log.txt; then fail "accepted: $*"; fi
  for l in "${lines[@]}"; do grep -qxF "$l" log.txt || { cat log.txt >&2; fail "no line '$l' for: $*"; }; done
}
refused "Failed to open Panel of Normals input file." "Error context: file $data/t.bed" -- \
  -r "$data/ref.fa" --algo CNV --coverage pon.h5.targetWeights --pon "$data/t.bed" --create_coverage x.tsv
refused "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples." -- \
  -r "$data/ref.fa" -i "$data/N1.bam" -i "$data/N2.bam" --algo CNV --target "$data/t.bed" --create_pon two.h5
cut -f1-6 pon.h5.targetWeights >two.tsv
refused "Only 2 samples left after filtering." "Not enough samples left to create Panel of Normals. Exiting..." -- \
  -r "$data/ref.fa" --algo CNV --coverage two.tsv --create_pon two.h5
[ -e two.h5 ] && fail "a failed panel build left its file"
# A reference that names a contig otherwise than the panel: the run says how many of the
# panel's targets it cannot place, once; the intact reference draws no such line.
sed 's/^>chr3$/>3/' "$data/ref.fa" >renamed.fa && samtools faidx renamed.fa
run -r renamed.fa --algo CNV --coverage pon.h5.targetWeights --pon pon.h5 --create_coverage renamed.tsv
n3=$(awk -F'\t' '$1 == "chr3"' pon.h5.targetWeights | wc -l)
all=$(grep -vc '^#\|^contig' pon.h5.targetWeights)
want="Warning: CNV: $n3 of the $all targets of the panel of normals pon.h5 are on contigs the reference lacks (the first on chr3)"
[ "$(grep -cxF "$want" log.txt)" = 1 ] || fail "want once '$want', got: $(grep Warning log.txt)"
run -r "$data/ref.fa" --algo CNV --coverage pon.h5.targetWeights --pon pon.h5 --create_coverage intact.tsv
! grep -q "contigs the reference lacks" log.txt || fail "the intact reference warns: $(grep Warning log.txt)"
echo ok
